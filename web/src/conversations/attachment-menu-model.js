// The paperclip menu of every Chats composer as one pure state model. It
// decides whether an intent may close the menu (never while a file pick, a
// skill review or a Confirm runs), keeps outcomes the owner has not seen
// under the exact conversation and orvik they belong to, says where focus
// goes after each close, and mints the ids that fence every answer so a
// late answer can never settle a live operation. No timers, no page, no
// daemon: an intent against a frozen state gives the next state and what
// the caller must do.

export const ATTACHMENT_MENU_PHASES = Object.freeze(['idle', 'open', 'previewing', 'confirming', 'error', 'settled']);
export const ATTACHMENT_MENU_ACTION_KINDS = Object.freeze(['files', 'preview', 'confirm']);
export const ATTACHMENT_MENU_FOCUS = Object.freeze({ NONE: 'none', TRIGGER: 'trigger', MENU: 'menu' });
export const ATTACHMENT_MENU_REFUSALS = Object.freeze([
  'invalid_target', 'already_open', 'already_closed', 'not_open', 'in_flight', 'review_in_hand', 'no_review',
  'unknown_kind', 'already_settled', 'nothing_to_acknowledge', 'nothing_to_cancel', 'unknown_intent',
]);

const { NONE, TRIGGER, MENU } = ATTACHMENT_MENU_FOCUS;
const EMPTY_OWNER = Object.freeze({ conversationKey: '', orvikId: '' });
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value) => (typeof value === 'string' ? value.trim() : '');
const inFlight = (phase) => phase === 'previewing' || phase === 'confirming';
const owed = (entry) => inFlight(entry.phase) || Boolean(entry.review) || Boolean(entry.receipt);
const actionable = (entry) => Boolean(entry.review) && entry.phase !== 'settled';

const CONTROL = /[\u0000-\u001f\u007f]/;
const raw = (value) => (typeof value === 'string' ? value : '');

function ownerOf(target) {
  // A control character (NUL above all) in a half could make two pairs spell one key. It is looked
  // for before trimming, which would take a line break or a tab at either end away unseen.
  if (CONTROL.test(raw(target?.conversationKey) + raw(target?.orvikId))) return null;
  const owner = { conversationKey: text(target?.conversationKey), orvikId: text(target?.orvikId) };
  if (!owner.conversationKey || !owner.orvikId) return null;
  return owner;
}
const keyOf = (owner) => `${owner.conversationKey}\u0000${owner.orvikId}`;
const sameOwner = (a, b) => a.conversationKey === b.conversationKey && a.orvikId === b.orvikId;

function reviewOf(raw) {
  const previewId = text(raw?.previewId ?? raw?.preview_id);
  if (!previewId) return null;
  return Object.freeze({ previewId, name: text(raw?.name ?? raw?.skill_name) || 'Shared skill' });
}

const highestId = (entry) => Math.max(
  Number.isInteger(entry?.request?.id) ? entry.request.id : 0,
  Number.isInteger(entry?.receipt?.requestId) ? entry.receipt.requestId : 0,
);

function build(fields) {
  let top = highestId(fields);
  for (const entry of Object.values(fields.retained)) top = Math.max(top, highestId(entry));
  return Object.freeze({
    phase: fields.phase,
    owner: Object.freeze({ ...fields.owner }),
    request: fields.request ? Object.freeze({ ...fields.request }) : null,
    review: fields.review ?? null,
    receipt: fields.receipt ? Object.freeze({ ...fields.receipt }) : null,
    retained: Object.freeze({ ...fields.retained }),
    nextRequestId: Math.max(fields.nextRequestId, top + 1),
  });
}

export function createAttachmentMenuState() {
  return build({ phase: 'idle', owner: EMPTY_OWNER, request: null, review: null, receipt: null, retained: {}, nextRequestId: 1 });
}

function accepted(state) {
  const nullOrObject = (value) => value === null || isObject(value);
  return isObject(state) && ATTACHMENT_MENU_PHASES.includes(state.phase) && isObject(state.owner)
    && nullOrObject(state.request) && nullOrObject(state.review) && nullOrObject(state.receipt)
    && isObject(state.retained) && Number.isInteger(state.nextRequestId) && state.nextRequestId >= 1;
}

const live = (state) => ({ phase: state.phase, owner: state.owner, request: state.request, review: state.review, receipt: state.receipt });

// The live menu blanked, its owed entry kept under its owner.
function retire(state) {
  const retained = { ...state.retained };
  if (state.phase !== 'idle' && owed(state)) retained[keyOf(state.owner)] = Object.freeze(live(state));
  return { ...state, phase: 'idle', owner: EMPTY_OWNER, request: null, review: null, receipt: null, retained };
}

const outcome = (state, extra = {}) => ({
  state, changed: true, opened: false, closed: false, refused: '', focus: NONE, handoff: null, requestId: null, ...extra,
});
// Every refusal is one of the listed reasons: a reason outside the list is a
// fault of this model, never an answer to give.
const refuse = (state, reason) => {
  if (!ATTACHMENT_MENU_REFUSALS.includes(reason)) throw new TypeError(`not an attachment menu refusal: ${reason}`);
  return { ...outcome(state), changed: false, refused: reason };
};

function open(state, target) {
  const owner = ownerOf(target);
  if (!owner) return refuse(state, 'invalid_target');
  if (state.phase !== 'idle') {
    if (sameOwner(state.owner, owner)) return refuse(state, 'already_open');
    if (inFlight(state.phase)) return refuse(state, 'in_flight');
  }
  const next = retire(state);
  const key = keyOf(owner);
  const kept = next.retained[key];
  if (kept) {
    delete next.retained[key];
    Object.assign(next, live(kept), { owner, phase: kept.phase === 'idle' ? 'open' : kept.phase });
  } else Object.assign(next, { owner, phase: 'open' });
  return outcome(build(next), { opened: true, focus: MENU });
}

function dismiss(state, focus) {
  if (state.phase === 'idle') return refuse(state, 'already_closed');
  if (inFlight(state.phase)) return refuse(state, 'in_flight');
  const { receipt } = state;
  const handoff = receipt ? {
    kind: receipt.kind, code: receipt.code, line: receipt.line, owner: state.owner, retained: true, transient: true,
  } : null;
  return outcome(build(retire(state)), { closed: true, focus, handoff });
}

function conversationChange(state, target) {
  const owner = ownerOf(target);
  if (!owner) return refuse(state, 'invalid_target');
  if (state.phase === 'idle') return refuse(state, 'already_closed');
  if (sameOwner(state.owner, owner)) return refuse(state, 'already_open');
  return outcome(build(retire(state)), { closed: true, focus: NONE });
}

function actionStart(state, kind) {
  if (!ATTACHMENT_MENU_ACTION_KINDS.includes(kind)) return refuse(state, 'unknown_kind');
  if (state.phase === 'idle') return refuse(state, 'not_open');
  if (inFlight(state.phase)) return refuse(state, 'in_flight');
  if (kind === 'preview' && actionable(state)) return refuse(state, 'review_in_hand');
  if (kind === 'confirm' && !state.review) return refuse(state, 'no_review');
  if (kind === 'confirm' && state.phase === 'settled') return refuse(state, 'already_settled');
  const id = state.nextRequestId;
  const next = {
    ...state,
    phase: kind === 'confirm' ? 'confirming' : 'previewing',
    request: { id, kind, previewId: kind === 'confirm' ? state.review.previewId : '' },
    review: kind === 'preview' && state.phase === 'settled' ? null : state.review,
    receipt: null,
    nextRequestId: id + 1,
  };
  return outcome(build(next), { requestId: id });
}

function matches(entry, id, previewId) {
  const request = entry.request;
  if (!request || request.id !== id) return false;
  if (request.kind !== 'confirm') return true;
  const wanted = request.previewId || entry.review?.previewId || '';
  return !wanted || !previewId || wanted === previewId;
}

function settle(entry, answer) {
  const { kind, id } = entry.request;
  const code = text(answer.code);
  const line = text(answer.line);
  const ok = answer.result === 'ok';
  const receipt = (receiptKind, fallback, retryable) => ({
    kind: receiptKind, code: code || fallback, line, retryable, requestId: id,
    previewId: kind === 'confirm' ? entry.request.previewId : '',
  });
  const next = { ...entry, request: null };
  if (kind === 'files') {
    Object.assign(next, ok ? { phase: 'open', receipt: null } : { phase: 'error', receipt: receipt('error', 'files_failed', false) });
  } else if (kind === 'preview') {
    const review = ok ? reviewOf(answer.review) : null;
    if (review) Object.assign(next, { phase: 'open', review, receipt: null });
    else Object.assign(next, { phase: 'error', review: null, receipt: receipt('error', ok ? 'preview_unreadable' : 'preview_failed', false) });
  } else if (ok) Object.assign(next, { phase: 'settled', receipt: receipt('settled', 'imported', false) });
  else if (answer.result === 'repreview') Object.assign(next, { phase: 'error', review: null, receipt: receipt('error', 'repreview_required', false) });
  else Object.assign(next, { phase: 'error', receipt: receipt('error', 'confirm_unconfirmed', true) });
  return next;
}

function actionSettle(state, intent) {
  const id = Number.isInteger(intent.requestId) && intent.requestId >= 1 ? intent.requestId : 0;
  const previewId = text(intent.previewId);
  if (matches(state, id, previewId)) {
    return outcome(build({ ...state, ...settle(live(state), intent) }), { requestId: id });
  }
  for (const [key, entry] of Object.entries(state.retained)) {
    if (!matches(entry, id, previewId)) continue;
    const retained = { ...state.retained };
    const settled = settle(entry, intent);
    if (owed(settled)) retained[key] = Object.freeze(settled);
    else delete retained[key];
    return outcome(build({ ...state, retained }), { requestId: id });
  }
  return { ...outcome(state), changed: false };
}

function acknowledge(state) {
  if (state.phase === 'idle' || !state.receipt) return refuse(state, 'nothing_to_acknowledge');
  const review = state.receipt.kind === 'settled' ? null : state.review;
  return outcome(build({ ...state, phase: 'open', receipt: null, review }), { focus: MENU });
}

function cancel(state) {
  if (state.phase === 'idle') return refuse(state, 'not_open');
  if (state.phase === 'confirming') return refuse(state, 'in_flight');
  if (state.phase === 'previewing') return outcome(build({ ...state, phase: 'open', request: null }), { focus: MENU });
  if (!state.review && !state.receipt) return refuse(state, 'nothing_to_cancel');
  return outcome(build({ ...state, phase: 'open', review: null, receipt: null }), { focus: MENU });
}

export function attachmentMenuReduce(current, intent) {
  const step = reduce(current, intent);
  // A refusal or a stale answer hands back the very state it was given.
  return !step.changed && accepted(current) ? { ...step, state: current } : step;
}

function reduce(current, intent) {
  const state = accepted(current) ? build({ ...current, retained: { ...current.retained } }) : createAttachmentMenuState();
  const type = text(intent?.type);
  const target = { conversationKey: intent?.conversationKey, orvikId: intent?.orvikId };
  switch (type) {
    case 'open': return open(state, target);
    case 'toggle': {
      const owner = ownerOf(target);
      if (owner && state.phase !== 'idle' && sameOwner(state.owner, owner)) return dismiss(state, TRIGGER);
      return open(state, target);
    }
    case 'escape': return dismiss(state, TRIGGER);
    case 'outsideClick': return dismiss(state, intent.intoFocusable ? NONE : TRIGGER);
    case 'conversationChange': return conversationChange(state, target);
    case 'actionStart': return actionStart(state, text(intent.kind));
    case 'actionSettle': return actionSettle(state, intent);
    case 'acknowledge': return acknowledge(state);
    case 'cancel': return cancel(state);
    default: return refuse(state, 'unknown_intent');
  }
}

export function attachmentMenuOwedReceipts(state) {
  if (!accepted(state)) return [];
  const out = [];
  if (state.phase !== 'idle' && owed(state)) out.push({ owner: state.owner, phase: state.phase, receipt: state.receipt, live: true });
  for (const entry of Object.values(state.retained)) {
    out.push({ owner: entry.owner, phase: entry.phase, receipt: entry.receipt, live: false });
  }
  return out;
}

export function attachmentMenuView(current) {
  const state = accepted(current) ? current : createAttachmentMenuState();
  const isOpen = state.phase !== 'idle';
  const busy = inFlight(state.phase);
  const review = actionable(state);
  return {
    open: isOpen,
    phase: state.phase,
    owner: state.owner,
    review: state.review,
    receipt: state.receipt,
    busy,
    dismissible: isOpen && !busy,
    dismissBlockedReason: isOpen && busy ? 'in_flight' : '',
    filePickEnabled: isOpen && !busy,
    skillPickEnabled: isOpen && !busy && !review,
    confirmEnabled: isOpen && !busy && review,
    cancelEnabled: isOpen && state.phase !== 'confirming' && (Boolean(state.review) || Boolean(state.receipt) || busy),
    receiptLine: state.receipt?.line ?? '',
    trigger: { ariaExpanded: isOpen ? 'true' : 'false', ariaHasPopup: 'menu' },
    owed: attachmentMenuOwedReceipts(state),
  };
}
