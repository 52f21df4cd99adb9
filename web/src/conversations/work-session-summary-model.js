// The quiet card at the end of an orvik's finished work session: its key,
// its stable ids, the folded header's counts, one native header button that
// keeps its identity folded or open, its markup, which cards are open (page
// memory only), and the words of the Chats setting that turns them on.

import { escapeHtml } from '../core/markup.js';

export const WORK_SESSION_SUMMARY_LABEL = 'Work session';
export const WORK_SESSION_SUMMARY_ICON = '🗒';
export const WORK_SESSION_SUMMARY_ACTION_ATTRIBUTE = 'data-cv-digest';
export const WORK_SESSION_SUMMARY_CARD_KEY_PREFIX = 'work-session-summary';
export const WORK_SESSION_SUMMARY_PERSISTENCE = 'process-ephemeral';
export const WORK_SESSION_SUMMARY_ACTIVATION_KEYS = Object.freeze(['Enter', ' ']);

/** Whether a key press activates a control: `{ activates, reason, doubleFire }`. */
export function workSessionSummaryKeyboardActivation({ tag, role, tabIndex, keydownShim, disabled, key } = {}) {
  const answer = (activates, reason, doubleFire = false) => ({ activates, reason, doubleFire });
  if (disabled === true) return answer(false, 'disabled');
  const pressed = key === 'Space' || key === 'Spacebar' ? ' ' : key;
  if (!WORK_SESSION_SUMMARY_ACTIVATION_KEYS.includes(pressed)) return answer(false, 'other-key');
  // A native button turns the key into a click itself; a second handler fires it twice.
  if (String(tag ?? '').toLowerCase() === 'button') return answer(true, 'native-button', Boolean(keydownShim));
  const index = tabIndex === null || tabIndex === undefined || tabIndex === '' ? NaN : Number(tabIndex);
  if (!Number.isFinite(index) || index < 0) return answer(false, 'not-focusable');
  if (!keydownShim) return answer(false, 'no-keyboard-handler');
  return answer(true, role === 'button' ? 'shim' : 'shim-without-role');
}

// The header is a native button with no key handler of its own: each
// activation key reaches it once, as the button's own click.
const HEADER_KEYBOARD_ACTIVATION = WORK_SESSION_SUMMARY_ACTIVATION_KEYS.every((key) => {
  const { activates, reason, doubleFire } = workSessionSummaryKeyboardActivation({ tag: 'button', key, keydownShim: false });
  return activates && reason === 'native-button' && !doubleFire;
}) ? 'native' : 'none';

const BUTTON_STYLE = [
  'appearance:none', 'background:none', 'border:0', 'font-family:inherit', 'font-style:inherit', 'line-height:inherit',
  'letter-spacing:inherit', 'color:inherit', 'text-align:left', 'width:100%', 'display:flex', 'align-items:baseline',
  'gap:8px', 'cursor:pointer',
].join(';');

export function workSessionSummaryKey({ orvikId, fromSecs, toSecs } = {}) {
  const id = typeof orvikId === 'string' ? orvikId.trim() : '';
  if (!id || !Number.isInteger(fromSecs) || !Number.isInteger(toSecs) || fromSecs < 0 || toSecs < fromSecs) return '';
  return `${id}:${fromSecs}:${toSecs}`;
}

function fnv1a(text) {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

export function workSessionSummaryDomId(key) {
  if (!key) return '';
  const readable = String(key).replace(/[^A-Za-z0-9]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 48).toLowerCase();
  return `${WORK_SESSION_SUMMARY_CARD_KEY_PREFIX}-${readable ? `${readable}-` : ''}${fnv1a(String(key))}`;
}

const counted = (value) => (typeof value === 'number' && Number.isFinite(value) && value >= 0 ? Math.floor(value) : null);

export function workSessionSummaryCounts({ deliveredCount = null, decidedCount = null } = {}) {
  const delivered = counted(deliveredCount);
  const decided = counted(decidedCount);
  if (delivered === null && decided === null) return '';
  const parts = [];
  if (delivered === null) parts.push('tasks not counted');
  else if (delivered > 0) parts.push(`${delivered} ${delivered === 1 ? 'task' : 'tasks'} done`);
  if (decided === null) parts.push('decisions not counted');
  else if (decided > 0) parts.push(`${decided} ${decided === 1 ? 'decision' : 'decisions'}`);
  return parts.join(', ');
}

export function workSessionSummaryHeader({ key, open, deliveredCount, decidedCount, rangeLabel } = {}) {
  const domId = workSessionSummaryDomId(key);
  if (!domId) return null;
  const expanded = open === true;
  const detail = expanded ? String(rangeLabel ?? '').trim() : workSessionSummaryCounts({ deliveredCount, decidedCount });
  return Object.freeze({
    key,
    domId,
    controlId: `${domId}-toggle`,
    panelId: `${domId}-panel`,
    cardStableKey: `${WORK_SESSION_SUMMARY_CARD_KEY_PREFIX}:${key}`,
    tag: 'button',
    type: 'button',
    actionAttribute: WORK_SESSION_SUMMARY_ACTION_ATTRIBUTE,
    actionValue: key,
    expanded,
    ariaExpanded: expanded ? 'true' : 'false',
    ariaControls: expanded ? `${domId}-panel` : '',
    panelRole: 'region',
    panelLabelledBy: `${domId}-toggle`,
    label: WORK_SESSION_SUMMARY_LABEL,
    detail,
    hint: expanded ? 'Hide' : 'Show',
    accessibleName: detail ? `${WORK_SESSION_SUMMARY_LABEL}: ${detail}` : WORK_SESSION_SUMMARY_LABEL,
    className: expanded ? 'wrap-card-toggle wtitle' : 'wrap-card-toggle',
    detailClassName: expanded ? 'wtime' : 'wsummary',
    keyboardActivation: HEADER_KEYBOARD_ACTIVATION,
    synthesizeKeydown: false,
    interactiveChildren: false,
    persistence: WORK_SESSION_SUMMARY_PERSISTENCE,
  });
}

export function workSessionSummaryHeaderMarkup(contract) {
  if (!contract) return '';
  const controls = contract.ariaControls ? ` aria-controls="${escapeHtml(contract.ariaControls)}"` : '';
  const detail = contract.detail ? `<span class="${contract.detailClassName}">${escapeHtml(contract.detail)}</span>` : '';
  const dot = contract.expanded ? '' : '<span aria-hidden="true">·</span>';
  return `<button type="button" class="${contract.className}" id="${escapeHtml(contract.controlId)}"`
    + ` ${WORK_SESSION_SUMMARY_ACTION_ATTRIBUTE}="${escapeHtml(contract.key)}" aria-expanded="${contract.ariaExpanded}"${controls}`
    + ` style="${BUTTON_STYLE}"><span aria-hidden="true">${WORK_SESSION_SUMMARY_ICON}</span>`
    + `<span>${escapeHtml(contract.label)}${contract.detail ? ':' : ''}</span>${detail}${dot}`
    + `<span class="lnk" aria-hidden="true" style="margin-left:auto">${escapeHtml(contract.hint)}</span></button>`;
}

export function workSessionSummaryCardMarkup(contract, panelHtml = '') {
  if (!contract) return '';
  const panel = contract.expanded
    ? `<div class="wrap-card-panel" id="${escapeHtml(contract.panelId)}" role="region" aria-labelledby="${escapeHtml(contract.controlId)}">${panelHtml}</div>`
    : '';
  return `<div class="ccard" data-stable-key="${escapeHtml(contract.cardStableKey)}"><div class="wrap-card ${contract.expanded ? 'open' : 'folded'}">`
    + `${workSessionSummaryHeaderMarkup(contract)}${panel}</div></div>`;
}

export function createWorkSessionSummaryOpenState(initial) {
  const map = {};
  if (initial && typeof initial === 'object') {
    for (const [key, value] of Object.entries(initial)) if (key && value === true) map[key] = true;
  }
  return map;
}

export const isWorkSessionSummaryOpen = (map, key) => Boolean(key) && map?.[key] === true;

export function toggleWorkSessionSummaryOpen(map, key) {
  if (!key) return map;
  const next = createWorkSessionSummaryOpenState(map);
  if (next[key] === true) delete next[key];
  else next[key] = true;
  return next;
}

/** The sessions whose cards may show: attributed, ended today by `nowMs`, at most the last two. */
export function workSessionsShownToday(sessions, nowMs) {
  const midnight = new Date(nowMs);
  midnight.setHours(0, 0, 0, 0);
  return (Array.isArray(sessions) ? sessions : [])
    .filter((one) => Number(one?.startedAtMs) > 0 && !one.unattributed
      && Number(one.endedAtMs) >= midnight.getTime() && Number(one.endedAtMs) <= nowMs)
    .sort((a, b) => a.endedAtMs - b.endedAtMs)
    .slice(-2);
}

/** The words of the Chats setting for work session summaries; `line` is the word table's line noun. */
export function workSessionSummaryRow(line) {
  return {
    title: 'Work session summaries',
    body: `Show a summary in each ORvik's ${line} after a work session ends. Empty sessions are skipped. Applies to all your ORviks.`,
  };
}
