// The connect card's seat rules, one entry per orvik: which AI apps may take
// a seat, read again after each settled readiness read, and the owner's
// edits of them.

import { bots } from '../core/app-state.js';
import {
  isAppLabel, SEAT_RULES_FRESH_MS, seatRuleCardView, seatRuleEditNotice, seatRuleListRead, seatRuleNoticeHolds,
  seatRuleReadAfterEdit, seatRuleRefusalNotice, seatRuleSectionMarkup,
} from './seat-rule-model.js';
import { readinessReadSettled } from './readiness-sessions.js';
import { env, esc, hostRowsNow, isRecord, namesOf, rosterBot, S, text, usableBot } from './connect-state.js';

// ---------------------------------------------------------------------------
// Seat rules: one entry per orvik

function seatRuleEntries() {
  if (!isRecord(S().seatRules)) S().seatRules = {};
  return S().seatRules;
}

export function seatRulesEntry(orvikId) {
  const id = text(orvikId);
  if (!id) return null;
  const entries = seatRuleEntries();
  if (!Object.hasOwn(entries, id)) {
    entries[id] = { loading: false, loaded: false, read: null, error: '', generation: null, requestEpoch: 0,
      rereadPending: false, busyApp: '', notice: null, noticeAt: '', expanded: false, endedRuleIds: new Set(),
      endedAfterRead: 0, endedReadEntry: null, readAt: 0 };
  }
  return entries[id];
}

export async function loadSeatRules(orvikId, force = false) {
  const id = text(orvikId);
  const entry = seatRulesEntry(id);
  if (!entry) return;
  if (entry.loading) {
    if (force) entry.rereadPending = true;
    return;
  }
  const generation = S().projectionGeneration ?? null;
  if (!force && entry.loaded && entry.generation === generation && env.now() - entry.readAt < SEAT_RULES_FRESH_MS) return;
  entry.requestEpoch += 1;
  const epoch = entry.requestEpoch;
  entry.loading = true;
  let answer;
  let failure = null;
  try {
    answer = await env.listSeatRules({ orvikId: id });
  } catch (error) {
    failure = error ?? {};
  }
  if (seatRuleEntries()[id] !== entry || entry.requestEpoch !== epoch) return;
  if (failure) {
    entry.read = null;
    entry.error = env.presentError(failure, "Quillmere couldn't read these settings just now.")
      || "Quillmere couldn't read these settings just now.";
  } else {
    entry.read = seatRuleListRead(answer, { orvikId: id });
    entry.error = entry.read.ok ? '' : "Quillmere couldn't read these settings just now.";
    if (entry.notice && !seatRuleNoticeHolds(entry.notice, entry.read)) entry.notice = null;
  }
  entry.loading = false;
  entry.loaded = true;
  entry.readAt = env.now();
  entry.generation = (S().projectionGeneration ?? null) === generation ? generation : null;
  if (entry.rereadPending) {
    entry.rereadPending = false;
    void loadSeatRules(id, true);
    return;
  }
  env.render();
}

const SEAT_RULE_KINDS = new Set(['allow', 'switch_on', 'switch_off', 'remove']);

export async function runSeatRuleEdit(orvikId, app, kind, origin = 'card') {
  const id = text(orvikId);
  const entry = seatRulesEntry(id);
  if (!entry || !usableBot(id) || !SEAT_RULE_KINDS.has(kind) || entry.busyApp || !isAppLabel(app)) return;
  const before = entry.read?.ok ? entry.read.rules.find((rule) => rule.app === app) ?? null : null;
  entry.busyApp = app;
  entry.notice = null;
  entry.noticeAt = origin;
  env.render();
  let endedSeat = false;
  try {
    const answer = kind === 'allow' ? await env.seatRuleAllow({ orvikId: id, app })
      : kind === 'remove' ? await env.seatRuleRemove({ orvikId: id, app })
        : await env.seatRuleSwitch({ orvikId: id, app, enabled: kind === 'switch_on' });
    entry.notice = seatRuleEditNotice(answer, { kind, app, before, bot: rosterBot(id), bots: env.roster(),
      hostRows: hostRowsNow() });
    endedSeat = entry.notice.endedSeat === true;
    for (const [other, otherEntry] of Object.entries(seatRuleEntries())) if (other !== id) otherEntry.notice = null;
    entry.read = seatRuleReadAfterEdit(entry.read, answer, { app, orvikId: id });
    entry.requestEpoch += 1;
    entry.loading = false;
    entry.rereadPending = false;
  } catch (failure) {
    const refused = ['server_rejected', 'invalid_input'].includes(failure?.category)
      || text(failure?.code).startsWith('seat_rule_');
    entry.notice = seatRuleRefusalNotice(env.presentError(failure, ''), { refused });
  }
  entry.busyApp = '';
  if ((kind === 'allow' || kind === 'switch_on') && before) entry.endedRuleIds.delete(before.ruleId);
  if (endedSeat && before) {
    // The hold lasts until a readiness read issued after this answer lands.
    entry.endedRuleIds.add(before.ruleId);
    entry.endedReadEntry = S().readinessSessions?.[id] ?? null;
    entry.endedAfterRead = Number(entry.endedReadEntry?.requestEpoch) || 0;
  }
  await loadSeatRules(id, true);
  env.loadReadinessSessions(id, true);
  if (endedSeat) env.refreshProjection();
  env.render();
}

/**
 * After a completed readiness read of an orvik: the ended-seat hold ends when
 * that read was issued after the edit, or the readiness entry it counted on
 * was dropped and read again.
 */
export function settleEndedRuleSeats(orvikId, requestEpoch) {
  const entry = seatRuleEntries()[text(orvikId)];
  if (!entry || entry.endedRuleIds.size === 0) return;
  const readiness = S().readinessSessions?.[text(orvikId)] ?? null;
  if (Number(requestEpoch) > entry.endedAfterRead || readiness !== entry.endedReadEntry) {
    entry.endedRuleIds.clear();
    entry.endedReadEntry = null;
    entry.endedAfterRead = 0;
  }
}

/** Whether a seat that came from this rule is shown as ended ("Disconnected"). */
export function seatRuleEndedFor(orvikId, ruleId) {
  const entry = seatRuleEntries()[text(orvikId)];
  return Boolean(entry && text(ruleId) && entry.endedRuleIds.has(text(ruleId)));
}

/** The notice of a press made from the "AI sessions" list, drawn there. */
export function seatRuleStatusNotice(orvikId) {
  const entry = seatRuleEntries()[text(orvikId)];
  const notice = entry?.noticeAt === 'status' ? entry.notice : null;
  if (!notice?.text) return '';
  return `<div class="drive-note seat-rule-notice${notice.tone === 'error' ? ' connect-error' : ''}"`
    + ` data-seat-rule-notice="${esc(notice.tone)}" role="status">${esc(notice.text)}</div>`;
}

// Each completed readiness read settles the hold and reads the rules again.
readinessReadSettled.push((orvikId, requestEpoch) => {
  settleEndedRuleSeats(orvikId, requestEpoch);
  if (seatRuleEntries()[orvikId]) void loadSeatRules(orvikId, true);
});

export function seatRuleSectionFor(bot, locked) {
  const id = text(bot?.orvik_id);
  const entry = seatRulesEntry(id);
  void loadSeatRules(id);
  const view = seatRuleCardView({ read: entry.read, loading: entry.loading && entry.read === null, error: entry.error, bot,
    bots: env.roster(), hostRows: S().hostIntegrations?.loaded ? hostRowsNow() : null, busyApp: entry.busyApp,
    notice: entry.noticeAt === 'card' ? entry.notice : null, expanded: entry.expanded });
  // A rule may name another orvik this app connects to.
  const others = (entry.read?.rules ?? []).map((rule) => rosterBot(rule?.orvikId)).filter(Boolean);
  return seatRuleSectionMarkup(view, { orvikId: id, locked, names: namesOf(bot, ...others) });
}
