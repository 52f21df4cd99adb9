// Sending a task once. Every act of sending gets one identity, minted before
// its first attempt and reused by every retry of the same draft; an edited
// draft is a different act. A lost answer is never a failure: what became
// of the act is read back under its identity, never found out by sending
// again. Pure functions over frozen records.

const OWNER_TASK_OPERATION_ID_FIELD = 'client_operation_id';
export const OWNER_TASK_DEFAULT_KIND = 'agenda';
export const OWNER_TASK_SUBMIT_OUTCOMES = Object.freeze(['accepted', 'not_filed', 'refused', 'conflict', 'unconfirmed']);
export const OWNER_TASK_READBACK_DELAY_MS = 600;
export const OWNER_TASK_ABSENCE_SETTLE_MS = 10_000;
export const OWNER_TASK_AUTOMATIC_READS = 6;
export const OWNER_TASK_SAVING_FOLLOW_MS = 120_000;
export const OWNER_TASK_READ_BACKOFF_MAX_MS = 8_000;

export const TASK_ATTACHMENT_UNREADABLE =
  "One of the attached files can't be read any more. Remove it or choose it again, then send.";
export const OWNER_TASK_DUPLICATE_DETAIL = 'Quillmere already had this task, so it was not sent twice.';
export const OWNER_TASK_CHECK_AGAIN_DETAIL = 'Select Check status to check again.';
export const OWNER_TASK_CANNOT_CHECK_DETAIL =
  "Quillmere can't check on this task right now. Select Try again to send it again.";

const TEXTS = Object.freeze({
  __proto__: null,
  accepted: { status: 'Sent', detail: 'Quillmere has this task. That does not mean your ORvik has acted on it yet.' },
  not_filed: { status: 'Not sent', detail: 'Quillmere does not have this task. You can send it again.' },
  refused: { status: 'Not sent', detail: 'Quillmere did not accept this task.' },
  conflict: {
    status: 'Not sent',
    detail: 'Quillmere already saved a different task for this send. Send this one again as a new task.',
  },
  unconfirmed: {
    status: "Couldn't confirm this task was saved",
    detail: 'Quillmere is checking whether this task was saved before offering to send it again.',
  },
});

const OPERATION_ID = /^[0-9a-f]{32}$/;
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value) => (typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value));

export const isExactOwnerTaskOperationId = (value) => typeof value === 'string' && OPERATION_ID.test(value);

/** A fresh identity from the platform's cryptographic randomness; there is no weaker fallback. */
export function newOwnerTaskOperationId(random = globalThis.crypto) {
  if (typeof random?.randomUUID === 'function') return random.randomUUID().replace(/-/g, '').toLowerCase();
  if (typeof random?.getRandomValues === 'function') {
    const bytes = random.getRandomValues(new Uint8Array(16));
    return [...bytes].map((byte) => byte.toString(16).padStart(2, '0')).join('');
  }
  throw new Error('no randomness source available to mint an owner task operation id');
}

function draftFiles(files) {
  if (files === undefined || files === null) return [];
  if (!Array.isArray(files)) throw new Error('owner task draft files must be a list — refusing to guess what was attached');
  return files.map((entry, index) => {
    if (!isObject(entry) || !text(entry.path).trim()) {
      throw new Error(`owner task draft file #${index} carries no usable path — refusing to drop it silently`);
    }
    return entry;
  });
}

/** The fingerprint an identity is armed for: orvik, kind, words and the files in order. */
export function ownerTaskDraftFingerprint(draft) {
  return JSON.stringify([
    text(draft?.orvikId).trim(),
    text(draft?.kind).trim() || OWNER_TASK_DEFAULT_KIND,
    text(draft?.body),
    (Array.isArray(draft?.files) ? draft.files : []).map((file) => text(file?.path).trim()),
  ]);
}

/** The composer's contents with the identity armed for exactly them (or none). */
export function ownerTaskDraft({ orvikId, kind, body, files, operationId = '', operationFingerprint = '' } = {}) {
  const contents = {
    orvikId: text(orvikId).trim(),
    kind: text(kind).trim() || OWNER_TASK_DEFAULT_KIND,
    body: text(body),
    files: Object.freeze(draftFiles(files)),
  };
  const armed = isExactOwnerTaskOperationId(operationId) && operationFingerprint === ownerTaskDraftFingerprint(contents);
  return Object.freeze({
    ...contents,
    operationId: armed ? operationId : '',
    operationFingerprint: armed ? operationFingerprint : '',
  });
}

export const ownerTaskDraftIsSendable = (draft) => Boolean(text(draft?.orvikId).trim() && text(draft?.body).trim());

/** The draft after an edit; the identity survives only an edit that changed nothing it was armed for. */
export function reviseOwnerTaskDraft(draft, patch = {}) {
  return ownerTaskDraft({ ...draft, ...patch, operationId: draft?.operationId, operationFingerprint: draft?.operationFingerprint });
}

/** Clears `operationId` from the draft, only when the draft still carries that very identity. */
export function retireOwnerTaskOperationId(draft, operationId) {
  if (!draft || !operationId || draft.operationId !== operationId) return draft;
  return ownerTaskDraft({ ...draft, operationId: '', operationFingerprint: '' });
}

export function ownerTaskSubmitAttempt({ orvikId, kind, body, files, operationId } = {}) {
  if (!isExactOwnerTaskOperationId(operationId)) {
    throw new Error('an owner task attempt must carry the identity its draft was armed under — use armOwnerTaskSubmit to mint one');
  }
  return Object.freeze({
    orvikId: text(orvikId).trim(),
    kind: text(kind).trim() || OWNER_TASK_DEFAULT_KIND,
    body: text(body),
    files: Object.freeze([...(Array.isArray(files) ? files : [])]),
    operationId,
  });
}

/** The armed draft and its attempt, or null when nothing is sendable; arms only an unarmed draft. */
export function armOwnerTaskSubmit(draft, random) {
  const current = ownerTaskDraft(draft ?? {});
  if (!ownerTaskDraftIsSendable(current)) return null;
  const armed = current.operationId ? current : ownerTaskDraft({
    ...current, operationId: newOwnerTaskOperationId(random), operationFingerprint: ownerTaskDraftFingerprint(current),
  });
  return Object.freeze({ draft: armed, attempt: ownerTaskSubmitAttempt(armed) });
}

const VERDICTS = Object.freeze({
  __proto__: null,
  accepted: 'committed', not_filed: 'not_executed', refused: 'not_executed', conflict: 'not_executed',
});

/** The three-state verdict of an outcome: committed, not_executed or unknown. */
export const ownerTaskWriteVerdict = (outcome) => VERDICTS[outcome] ?? 'unknown';

function settlement(attempt, outcome, fields = {}) {
  const retry = fields.canRetry === true;
  // Only a committed write clears the draft; only an unknown one is unconfirmed.
  const verdict = ownerTaskWriteVerdict(outcome);
  return Object.freeze({
    outcome,
    orvikId: text(attempt?.orvikId),
    operationId: isExactOwnerTaskOperationId(attempt?.operationId) ? attempt.operationId : '',
    status: TEXTS[outcome].status,
    line: '',
    tone: verdict === 'committed' ? 'green' : 'amber',
    keepDraft: verdict !== 'committed',
    confirmed: verdict !== 'unknown',
    duplicate: false,
    canRetry: retry,
    retryOperationId: retry ? attempt.operationId : '',
    retryBody: retry ? text(attempt.body) : '',
    retryKind: retry ? text(attempt.kind) : '',
    retryFiles: retry ? Object.freeze([...(attempt.files ?? [])]) : Object.freeze([]),
    requiresNewOperationId: false,
    needsReadback: false,
    automaticChecksEnded: false,
    exactReadbackAvailable: true,
    taskId: '',
    createdAt: null,
    ...fields,
  });
}

// An unconfirmed act may be tried again by hand under its own identity (the
// daemon files one act once); the read it owes is still offered first.
const unconfirmed = (attempt, fields = {}) => settlement(attempt, 'unconfirmed', { canRetry: true, ...fields });
const owedRead = (attempt) => unconfirmed(attempt, { needsReadback: true });
// A read that proves nothing yet, where only reading on can tell: no retry.
const owedReadOnly = (attempt) => unconfirmed(attempt, { needsReadback: true, canRetry: false });

function acceptedNote(attempt, note, duplicate) {
  return settlement(attempt, 'accepted', {
    duplicate,
    exactReadbackAvailable: Boolean(text(note?.[OWNER_TASK_OPERATION_ID_FIELD])),
    taskId: text(note.note_id),
    createdAt: typeof note.created_at === 'number' && Number.isFinite(note.created_at) ? note.created_at : null,
  });
}

/** The parts of an operation-status read: identity named, resolution, finding and support. */
export function ownerTaskReadbackAnswer(payload) {
  const data = isObject(payload) ? payload : {};
  const named = text(data.operation_id ?? data.client_operation_id);
  const state = text(data.state);
  const unresolved = !(state === '' || state === 'committed' || state === 'absent');
  const note = isObject(data.note) && text(data.note.note_id) ? data.note : null;
  const found = !unresolved && (data.found === true || note !== null);
  const absent = !unresolved && data.found === false && !found && Boolean(named);
  const carriesIdentities = data.supported !== false && (Boolean(named) || note !== null);
  return Object.freeze({ named, state, unresolved, note, found, absent, carriesIdentities });
}

/** One settlement per answer; the first matching rule wins. */
export function settleOwnerTaskSubmit(attempt, answer) {
  if (!isExactOwnerTaskOperationId(attempt?.operationId)) {
    return settlement({ ...attempt, operationId: '' }, 'unconfirmed', { orvikId: '', operationId: '' });
  }
  const kind = answer?.kind;
  if (kind === 'transport_error'
    || (!kind && !answer?.note && !answer?.payload && !answer?.refusal && !answer?.conflict)) return owedRead(attempt);
  // A read that reached no daemon is unattributed; any other answer must
  // name this act's orvik.
  const readKind = kind === 'readback' || kind === 'readback_refused';
  const by = text(answer?.orvikId);
  if ((readKind ? by !== '' : true) && by !== attempt.orvikId) return owedRead(attempt);
  switch (kind) {
    case 'accepted': {
      const note = answer.note;
      const operation = text(note?.[OWNER_TASK_OPERATION_ID_FIELD]);
      if (!isObject(note) || !text(note.note_id) || (operation && operation !== attempt.operationId)) return owedRead(attempt);
      return acceptedNote(attempt, note, answer.write === 'existing');
    }
    case 'refused':
      return settlement(attempt, 'refused', {
        line: text(answer.refusal?.message), canRetry: answer.refusal?.can_retry === true,
      });
    case 'conflict':
      return settlement(attempt, 'conflict', { line: text(answer.conflict?.message), requiresNewOperationId: true });
    case 'readback_refused':
      if (!text(answer.orvikId)) return owedReadOnly(attempt);
      return unconfirmed(attempt, { exactReadbackAvailable: false });
    case 'readback': {
      if (!by) return owedReadOnly(attempt);
      const read = ownerTaskReadbackAnswer(answer.payload);
      if (read.unresolved) return owedReadOnly(attempt);
      const filed = read.note && text(read.note[OWNER_TASK_OPERATION_ID_FIELD]) === attempt.operationId;
      if (filed) return acceptedNote(attempt, read.note, true);
      if (read.note) return owedReadOnly(attempt);
      if (read.absent && read.named === attempt.operationId) return settlement(attempt, 'not_filed', { canRetry: true });
      if (read.carriesIdentities) return owedReadOnly(attempt);
      return unconfirmed(attempt, { exactReadbackAvailable: false });
    }
    default:
      return owedRead(attempt);
  }
}

const isSettlement = (value) => isObject(value) && OWNER_TASK_SUBMIT_OUTCOMES.includes(value.outcome);

/** A late answer can never turn a confirmed act back into an unconfirmed or another one. */
export function advanceOwnerTaskSettlement(previous, next) {
  if (!isSettlement(next)) return previous ?? null;
  if (!isSettlement(previous)) return next;
  if (previous.operationId !== next.operationId) return next;
  if (!previous.confirmed) return next;
  if (previous.outcome === next.outcome) return next;
  return previous;
}

export function ownerTaskAutomaticChecksEnded(value) {
  if (!isSettlement(value) || value.outcome !== 'unconfirmed' || !value.needsReadback) return value;
  return Object.freeze({ ...value, automaticChecksEnded: true });
}

export function ownerTaskReadbackRequest(value) {
  if (!isSettlement(value) || !value.needsReadback || !value.operationId) return null;
  return Object.freeze({ orvikId: value.orvikId, operationId: value.operationId });
}

export function ownerTaskRetryRequest(value) {
  if (!isSettlement(value) || !value.canRetry || !value.retryOperationId) return null;
  return Object.freeze({
    orvikId: value.orvikId, kind: value.retryKind, body: value.retryBody, files: value.retryFiles,
    operationId: value.retryOperationId,
  });
}

/** What the pane shows of a settlement: status, detail, tone and at most one action. */
export function ownerTaskSubmitView(value) {
  if (!isSettlement(value)) return null;
  let detail = TEXTS[value.outcome].detail;
  if (value.line) detail = value.line;
  else if (value.outcome === 'accepted' && value.duplicate) detail = OWNER_TASK_DUPLICATE_DETAIL;
  else if (value.outcome === 'unconfirmed' && value.exactReadbackAvailable && value.automaticChecksEnded) {
    detail = OWNER_TASK_CHECK_AGAIN_DETAIL;
  } else if (value.outcome === 'unconfirmed' && !value.exactReadbackAvailable && value.canRetry) {
    detail = OWNER_TASK_CANNOT_CHECK_DETAIL;
  }
  const check = value.needsReadback && value.exactReadbackAvailable;
  return Object.freeze({
    status: value.status,
    detail,
    tone: value.tone,
    canRetry: value.canRetry,
    needsReadback: value.needsReadback,
    actionLabel: check ? 'Check status' : value.canRetry ? 'Try again' : '',
    keepDraft: value.keepDraft,
  });
}
