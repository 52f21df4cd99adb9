// The official feedback line's receipts as the owner reads them, and where a
// single send came to rest when its answer was lost. Pure: plain values in,
// frozen values out; only newFeedbackOperationId draws on randomness.
//
// Rules kept throughout: the only prose taken from a receipt is the daemon's
// own `message`; arrival with the team is claimed only from
// `received_by_quillmere === true`; a retry is offered only when the daemon
// says `retryable`; a lost answer settles as "unconfirmed" and is read back
// under the act's operation id, never sent again under a new one.

export const FEEDBACK_LINE_CONTACT_ID = 'feedback-agent';
export const FEEDBACK_OPERATION_ID_FIELD = 'client_operation_id';

/** Exactly the feedback line's id: another letter case or spaces are another contact. */
export const isFeedbackLineContact = (contactId = '') => contactId === FEEDBACK_LINE_CONTACT_ID;


export const FEEDBACK_LINE_STATES = Object.freeze(['queued_locally', 'awaiting_channel', 'sent_to_quillmere', 'needs_attention']);
export const FEEDBACK_LINE_RECEIPT_PHASES = Object.freeze(['queued', 'retrying', 'sent', 'needs_attention', 'received', 'unknown']);
export const FEEDBACK_SETTLEMENT_OUTCOMES = Object.freeze(['saved_on_device', 'sending', 'sent', 'received', 'needs_attention',
  'unconfirmed', 'refused']);

const LEGACY_RETRY_LINE = 'This earlier feedback item cannot be retried exactly. Send it again as a new message.';
const UNCONFIRMED_LINE = "Couldn't confirm whether it was saved";

const STATE_VIEWS = Object.freeze({
  queued_locally: { phase: 'queued', word: 'Queued', badgeClass: 'queued' },
  awaiting_channel: { phase: 'retrying', word: 'Retrying', badgeClass: 'queued' },
  sent_to_quillmere: { phase: 'sent', word: 'Sent', badgeClass: '' },
  needs_attention: { phase: 'needs_attention', word: 'Needs attention', badgeClass: 'retry' },
});
const RECEIVED = { phase: 'received', word: 'The team has it', badgeClass: 'ok' };

const SETTLEMENTS = Object.freeze({
  queued: { outcome: 'saved_on_device', status: 'Saved on this device', tone: 'amber' },
  retrying: { outcome: 'sending', status: 'Sending to Quillmere', tone: 'amber' },
  sent: { outcome: 'sent', status: 'Sent to Quillmere', tone: 'green' },
  received: { outcome: 'received', status: 'The team has it', tone: 'green' },
  needs_attention: { outcome: 'needs_attention', status: 'Needs attention', tone: 'amber' },
});

const NOT_RECEIPTS = new Set(['not_found', 'disabled', 'legacy_unrecoverable']);
const RETRYABLE_REFUSALS = new Set(['not_found']);

const WIRE_STATES = Object.freeze({
  queued_local: 'queued_locally',
  sending: 'queued_locally',
  sent_to_relay: 'sent_to_quillmere',
  relay_routed: 'sent_to_quillmere',
  mesh_delivered: 'sent_to_quillmere',
  lan_delivered: 'sent_to_quillmere',
  sent: 'sent_to_quillmere',
  delivered: 'sent_to_quillmere',
  failed: 'needs_attention',
});

const ENVELOPE = /^\[Feedback:(general|bug|feature|question)\] ([\s\S]*)$/;
const EXACT_ID = /^[0-9a-f]{32}$/;

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value) => (typeof value === 'string' ? value : '');
const trimmed = (value) => text(value).trim();
const freeze = (value) => Object.freeze(value);

// Every view stands in one of the six phases and every settlement ends in one
// of the outcomes: anything else is a fault of this module, never a word to show.
function receiptView(fields) {
  if (!FEEDBACK_LINE_RECEIPT_PHASES.includes(fields.phase)) throw new TypeError(`not a feedback phase: ${fields.phase}`);
  return freeze(fields);
}
function settlementOf(fields) {
  if (!FEEDBACK_SETTLEMENT_OUTCOMES.includes(fields.outcome)) throw new TypeError(`not a feedback outcome: ${fields.outcome}`);
  return freeze(fields);
}

const UNREADABLE = receiptView({
  kind: 'unreadable', phase: 'unknown', word: '', line: '', confirmed: false, canRetry: false, stillTrying: false,
  receiptId: '', operationId: '', historyMessageId: '', wireMessageId: '', nextAction: null, badgeClass: '', correlatable: false,
});

export const isExactFeedbackOperationId = (value) => typeof value === 'string' && EXACT_ID.test(value);

/** The record's operation id when it is exact, else the empty text. */
export function feedbackOperationIdOf(record) {
  const id = isObject(record) ? text(record[FEEDBACK_OPERATION_ID_FIELD]).trim() : '';
  return isExactFeedbackOperationId(id) ? id : '';
}

export function feedbackReceiptTextKey(orvikId, receiptId) {
  const orvik = trimmed(orvikId);
  const receipt = trimmed(receiptId);
  return orvik && receipt ? `${orvik}\u0000${receipt}` : '';
}

/** The body without the transport envelope; lookalikes stay whole. */
export function feedbackLineDisplayText(body) {
  const value = text(body);
  const match = ENVELOPE.exec(value);
  return match ? match[2] : value;
}

export function feedbackLineNextAction(tool) {
  return trimmed(tool) === 'feedback_contact_add' ? freeze({ tool: 'feedback_contact_add', label: 'Add kvd' }) : null;
}

export function feedbackLineReceiptView(record) {
  if (!isObject(record)) return UNREADABLE;
  const status = trimmed(record.status);
  if (NOT_RECEIPTS.has(status)) return receiptView({ ...UNREADABLE, kind: status, line: text(record.message) });
  const state = trimmed(record.state);
  const receiptId = trimmed(record.receipt_id);
  const stateView = FEEDBACK_LINE_STATES.includes(state) ? STATE_VIEWS[state] : null;
  if (!stateView || !receiptId) return UNREADABLE;
  const confirmed = record.received_by_quillmere === true;
  const look = confirmed ? RECEIVED : stateView;
  const exact = isExactFeedbackOperationId(receiptId);
  const legacy = state === 'needs_attention' && record.retryable === true && !exact;
  return receiptView({
    kind: 'receipt',
    phase: look.phase,
    word: look.word,
    line: legacy ? LEGACY_RETRY_LINE : text(record.message),
    confirmed,
    canRetry: record.retryable === true && exact,
    stillTrying: record.will_retry_automatically === true,
    receiptId,
    operationId: feedbackOperationIdOf(record),
    historyMessageId: trimmed(record.history_message_id),
    wireMessageId: trimmed(record.wire_message_id) || trimmed(record.message_id),
    nextAction: feedbackLineNextAction(record.next_tool),
    badgeClass: look.badgeClass,
    correlatable: false,
  });
}

export function feedbackLineReceiptList(answer) {
  const rows = isObject(answer) && Array.isArray(answer.receipts) ? answer.receipts : [];
  return freeze(rows.map(feedbackLineReceiptView).filter((view) => view.kind === 'receipt'));
}

export function feedbackReadbackAnswer(answer) {
  if (!isObject(answer)) return freeze({ rows: freeze([]), absentOperationId: '' });
  if (Array.isArray(answer.receipts)) return freeze({ rows: feedbackLineReceiptList(answer), absentOperationId: '' });
  const view = feedbackLineReceiptView(answer);
  if (view.kind === 'receipt') return freeze({ rows: freeze([view]), absentOperationId: '' });
  const absent = trimmed(answer.status) === 'not_found' ? feedbackOperationIdOf(answer) : '';
  return freeze({ rows: freeze([]), absentOperationId: absent });
}

export function feedbackLineStateForDeliveryState(stamp) {
  const key = trimmed(stamp).toLowerCase();
  return Object.prototype.hasOwnProperty.call(WIRE_STATES, key) ? WIRE_STATES[key] : '';
}

export function feedbackLineWireView(stamp) {
  const state = feedbackLineStateForDeliveryState(stamp);
  if (!state) return UNREADABLE;
  const look = STATE_VIEWS[state];
  return receiptView({ ...UNREADABLE, kind: 'wire', phase: look.phase, word: look.word, badgeClass: look.badgeClass });
}

/** The views whose durable history row has not landed among the loaded rows. */
export function pendingFeedbackReceipts(views, historyRows) {
  const ids = new Set((Array.isArray(historyRows) ? historyRows : [])
    .map((row) => trimmed(row?.message_id) || trimmed(row?.id)).filter(Boolean));
  return freeze((Array.isArray(views) ? views : []).filter((view) => !view?.historyMessageId || !ids.has(view.historyMessageId)));
}

function platformRandom() {
  return typeof globalThis.crypto === 'object' ? globalThis.crypto : null;
}

export function newFeedbackOperationId(source = platformRandom()) {
  if (source && typeof source.randomUUID === 'function') return source.randomUUID().replace(/-/g, '').toLowerCase();
  if (source && typeof source.getRandomValues === 'function') {
    const bytes = source.getRandomValues(new Uint8Array(16));
    return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
  }
  throw new Error('no randomness source available to mint a feedback operation id');
}

export function feedbackSendAttempt(orvikId = '', text_ = '', operationId = '', receiptId = '', source = undefined) {
  return freeze({
    orvikId: trimmed(orvikId),
    text: typeof text_ === 'string' ? text_ : '',
    operationId: isExactFeedbackOperationId(operationId) ? operationId : newFeedbackOperationId(source),
    receiptId: trimmed(receiptId),
  });
}

function operationRow(attempt, line, canRetry, correlatable) {
  return receiptView({
    ...UNREADABLE, kind: 'operation', line, canRetry, receiptId: attempt.receiptId, operationId: attempt.operationId,
    correlatable,
  });
}

function unconfirmed(attempt, { needsReadback, canRetry = true, exactReadbackAvailable = true }) {
  return settlementOf({
    outcome: 'unconfirmed', orvikId: attempt.orvikId, operationId: attempt.operationId,
    status: UNCONFIRMED_LINE, line: '', tone: 'amber', keepDraft: true, canRetry,
    retryOperationId: canRetry ? attempt.operationId : '', retryReceiptId: attempt.receiptId, retryText: attempt.text,
    needsReadback, confirmed: false, exactReadbackAvailable, receipt: null,
    row: operationRow(attempt, UNCONFIRMED_LINE, canRetry, exactReadbackAvailable),
  });
}

function settledFromReceipt(attempt, view, exactReadbackAvailable) {
  const look = SETTLEMENTS[view.phase];
  const keepDraft = look.outcome === 'needs_attention' && !view.canRetry;
  return settlementOf({
    outcome: look.outcome, orvikId: attempt.orvikId, operationId: attempt.operationId, status: look.status,
    line: view.line, tone: look.tone, keepDraft, canRetry: view.canRetry,
    retryOperationId: view.canRetry ? attempt.operationId : '',
    retryReceiptId: view.canRetry ? view.receiptId : '', retryText: keepDraft ? attempt.text : '',
    needsReadback: false, confirmed: true, exactReadbackAvailable, receipt: view,
    row: freeze({ ...view, operationId: attempt.operationId }),
  });
}

function refused(attempt, record) {
  const canRetry = RETRYABLE_REFUSALS.has(trimmed(record?.status));
  const line = text(record?.message);
  return settlementOf({
    outcome: 'refused', orvikId: attempt.orvikId, operationId: attempt.operationId, status: 'Not accepted', line,
    tone: 'amber', keepDraft: true, canRetry, retryOperationId: canRetry ? attempt.operationId : '',
    retryReceiptId: attempt.receiptId, retryText: attempt.text, needsReadback: false, confirmed: false,
    exactReadbackAvailable: true, receipt: null, row: operationRow(attempt, line || 'Not accepted', canRetry, true),
  });
}

export function settleFeedbackSend(attempt, reply) {
  const act = attempt ?? {};
  if (!act.operationId) {
    return unconfirmed({ orvikId: '', operationId: '', text: '', receiptId: '' }, { needsReadback: false, canRetry: false });
  }
  const named = trimmed(reply?.orvikId);
  const crossed = Boolean(named) && named !== act.orvikId;
  const kind = reply?.kind;
  if (kind === 'transport_error' || (!kind && reply?.record === undefined && reply?.payload === undefined)) {
    return unconfirmed(act, { needsReadback: true });
  }
  if (kind === 'refused') return crossed ? unconfirmed(act, { needsReadback: true }) : refused(act, reply.record);
  if (kind === 'receipt') {
    const view = feedbackLineReceiptView(reply.record);
    const stamped = trimmed(reply.record?.orvik_id);
    const forAct = !(stamped && stamped !== act.orvikId) && (!view.operationId || view.operationId === act.operationId);
    if (crossed || view.kind !== 'receipt' || !forAct) return unconfirmed(act, { needsReadback: true });
    return settledFromReceipt(act, view, Boolean(view.operationId));
  }
  if (kind === 'readback') {
    if (!named || crossed) return unconfirmed(act, { needsReadback: false });
    const answer = feedbackReadbackAnswer(reply.payload);
    const found = answer.rows.find((view) => view.operationId && view.operationId === act.operationId);
    if (found) return settledFromReceipt(act, found, true);
    const exact = answer.absentOperationId
      ? answer.absentOperationId === act.operationId
      : answer.rows.length === 0 || answer.rows.some((view) => Boolean(view.operationId));
    return unconfirmed(act, { needsReadback: false, canRetry: true, exactReadbackAvailable: exact });
  }
  return unconfirmed(act, { needsReadback: true });
}

export function feedbackRetryRequest(settlement) {
  if (settlement?.canRetry !== true) return null;
  const receiptId = text(settlement.retryReceiptId);
  return freeze({
    orvikId: text(settlement.orvikId), operationId: text(settlement.retryOperationId), receiptId,
    text: receiptId ? '' : text(settlement.retryText),
  });
}

const sameAct = (row, incoming) => (Boolean(incoming.operationId) && incoming.operationId === row?.operationId)
  || (Boolean(incoming.receiptId) && incoming.receiptId === row?.receiptId);

export function mergeFeedbackOperationRows(rows, incoming) {
  const list = Array.isArray(rows) ? rows : [];
  if (!isObject(incoming)) return freeze([...list]);
  const first = list.findIndex((row) => sameAct(row, incoming));
  if (first < 0) return freeze([incoming, ...list]);
  // An arrival is durable: when any row of the act already has it, an
  // unconfirmed row cannot take its place, whichever of them stood first.
  const arrived = incoming.confirmed === true ? null : list.find((row) => sameAct(row, incoming) && row?.confirmed === true);
  const winner = arrived ?? incoming;
  const out = [];
  list.forEach((row, index) => {
    if (index === first) out.push(winner);
    else if (!sameAct(row, incoming)) out.push(row);
  });
  return freeze(out);
}

export function mergeFeedbackOperationRowList(rows, incoming) {
  const entries = (Array.isArray(incoming) ? incoming : []).filter(isObject);
  let out = freeze([...(Array.isArray(rows) ? rows : [])]);
  if (entries.length === 0) return out;
  for (let index = entries.length - 1; index >= 0; index -= 1) out = mergeFeedbackOperationRows(out, entries[index]);
  if (out.some((row) => row?.kind === 'receipt')) {
    out = freeze(out.filter((row) => !(row?.kind === 'operation' && row.correlatable !== true)));
  }
  return out;
}
