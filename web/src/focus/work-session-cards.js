// The quiet "Work session" records of the Direct line: at the end of each of
// the last two work sessions that ended today, the digest of that window,
// read once per page life, folded until pressed. The journal keeps
// everything; a digest that fails or is empty draws nothing.

import { persistChatPrefs, state, timeLabel } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { showToast } from '../frame/navigation.js';
import { desktopShiftDigest } from '../core/projection-api.js';
import {
  isWorkSessionSummaryOpen, toggleWorkSessionSummaryOpen, workSessionsShownToday, workSessionSummaryCardMarkup,
  workSessionSummaryHeader, workSessionSummaryKey,
} from '../conversations/work-session-summary-model.js';
import { streamRecord } from '../frame/conversation-pieces.js';
import { directLinePaneEnv } from './direct-line-pane.js';
import { buildDutySessions, journalSummaryLine } from './duty-log-model.js';

// Filled by the install page/features.js calls; the digest read, toast and clock are test seams.
export const workSessionEnv = {
  digest: (args) => desktopShiftDigest(args),
  render: () => {},
  toast: (title, body, tone) => showToast(title, body, tone),
  now: () => Number(state.now) || Date.now(),
};

const chats = () => {
  state.chats ??= {};
  state.chats.digests ??= {};
  state.chats.digestOpen ??= {};
  return state.chats;
};

export const shiftDigestKeyFor = (orvikId, fromSecs, toSecs) => workSessionSummaryKey({ orvikId, fromSecs, toSecs });

/** Reads one window's digest once per page life; a failure stays failed and draws nothing. */
export function loadShiftDigest(orvikId, fromSecs, toSecs) {
  const key = shiftDigestKeyFor(orvikId, fromSecs, toSecs);
  if (!key) return;
  const digests = chats().digests;
  if (digests[key]?.loading || digests[key]?.loaded) return;
  digests[key] = { loading: true, loaded: false, data: null, error: '' };
  Promise.resolve()
    .then(() => workSessionEnv.digest({ orvikId, fromSecs, toSecs }))
    .then((answer) => { digests[key] = { loading: false, loaded: true, data: answer ?? null, error: '' }; },
      () => { digests[key] = { loading: false, loaded: true, data: null, error: 'unavailable' }; })
    .finally(() => workSessionEnv.render());
}

const codenameOf = (bot) => String(bot?.codename ?? '').trim() || 'this ORvik';

function panelMarkup(bot, session, window, digest, range) {
  const items = (list, mark) => (Array.isArray(list) ? list : [])
    .map((item) => `<li>${mark} ${escapeHtml(journalSummaryLine(item?.text).line)}</li>`).join('');
  const truncated = digest.truncated === true
    ? '<p class="small-muted wrap-card-note">Long session — this card shows the first part; the journal holds everything.</p>' : '';
  const orvikId = escapeHtml(String(bot.orvik_id));
  return `<ul class="wrap-card-list">${items(digest.delivered, '✅')}${items(digest.decided, '⚖️')}</ul>${truncated}`
    + `<button type="button" class="wfoot" data-cv-worklog="${orvikId}" data-cv-worklog-session="${escapeHtml(session.bindingId)}"`
    + ` data-cv-worklog-from="${window.fromSecs}" data-cv-worklog-to="${window.toSecs}"`
    + ` aria-label="${escapeHtml(`Open the full work log for ${codenameOf(bot)}, ${range}`)}">Open the full work log`
    + '<span aria-hidden="true"> →</span></button>';
}

const countOf = (list) => (Array.isArray(list) ? list.length : null);

/**
 * The cards of the orvik's sessions that ended today (at most the last
 * two). With `records` (the Direct line's stream) each drawn card joins it
 * as a stream record and the answer is empty; otherwise the cards joined.
 */
export function shiftDigestCards(bot, field, records) {
  if (!bot?.orvik_id || !field || chats().wrapUps === false) return '';
  const now = workSessionEnv.now();
  const cards = [];
  for (const session of workSessionsShownToday(buildDutySessions({ field, bot }), now)) {
    const window = { fromSecs: Math.floor(session.startedAtMs / 1000), toSecs: Math.floor(session.endedAtMs / 1000) };
    const key = shiftDigestKeyFor(String(bot.orvik_id), window.fromSecs, window.toSecs);
    loadShiftDigest(String(bot.orvik_id), window.fromSecs, window.toSecs);
    const digest = chats().digests[key]?.data;
    if (!digest || typeof digest !== 'object' || digest.empty === true) continue;
    const range = `${timeLabel(session.startedAtMs)} – ${timeLabel(session.endedAtMs)}`;
    const open = isWorkSessionSummaryOpen(chats().digestOpen, key);
    const header = workSessionSummaryHeader({ key, open, deliveredCount: countOf(digest.delivered),
      decidedCount: countOf(digest.decided), rangeLabel: range });
    const card = workSessionSummaryCardMarkup(header, open ? panelMarkup(bot, session, window, digest, range) : '');
    if (!card) continue;
    if (Array.isArray(records)) {
      records.push(streamRecord(`work-session:${session.bindingId}:${session.endedAtMs}`, window.toSecs, false, false,
        () => `<div class="v7-rec v7-rec-ws">${card}</div>`));
    } else {
      cards.push(card);
    }
  }
  return Array.isArray(records) ? '' : cards.join('');
}

/** Folds or opens one card. */
export function toggleWorkSessionCard(key) {
  chats().digestOpen = toggleWorkSessionSummaryOpen(chats().digestOpen, String(key ?? ''));
  workSessionEnv.render();
}

const SWITCHED = Object.freeze({
  on: ['Work session summaries on', 'A summary lands in each line after a work session ends.', 'green'],
  off: ['Work session summaries off', 'The journal keeps everything either way.', ''],
});

/** The Settings switch: "on" or "off" is the value it sets; the choice is stored and confirmed. */
export function setWorkSessionSummaries(value) {
  const on = value === 'on';
  chats().wrapUps = on;
  persistChatPrefs();
  workSessionEnv.toast(...SWITCHED[on ? 'on' : 'off']);
  workSessionEnv.render();
}

/** Registers the cards' presses; called once at start. */
export function installWorkSessionCards({ dispatchHooks, render, digest } = {}) {
  if (typeof render === 'function') workSessionEnv.render = render;
  if (typeof digest === 'function') workSessionEnv.digest = digest;
  directLinePaneEnv.streamRecords = (bot, field) => {
    const records = [];
    shiftDigestCards(bot, field, records);
    return records;
  };
  dispatchHooks?.conversationCases.push({ selector: '[data-cv-digest]',
    handle: (element) => toggleWorkSessionCard(element.getAttribute('data-cv-digest')) },
  { selector: '[data-cv-wrapups]', handle: (element) => setWorkSessionSummaries(element.getAttribute('data-cv-wrapups')) });
}
