// What an orvik's AI-app sessions leave on this device, as the page reads it:
// the recording switches and the storage figure of the Activity records
// section with the reading's generations and freshness, the switch write and
// the records delete; the session and connection rows of Session details with
// their program identity, identity tiers and record counts; the kept copies of
// one session, the keep answer, the copy preview and the session delete's
// choices. Pure: no timers, no globals, no calls. A value that cannot be
// established is never drawn as known.

import { T } from './vocab.js';
import { DISPUTED_PROGRAM_NOTE, UNNAMED_PROGRAM_LABEL, hostProgramView } from './readiness-model.js';

export { DISPUTED_PROGRAM_NOTE, UNNAMED_PROGRAM_LABEL, hostProgramView };

export const CAPTURE_KINDS = Object.freeze(['context', 'file', 'skills']);
export const PROGRAM_CHECK_PENDING_LABEL = 'Checking…';
export const PROGRAM_CHECK_FAILED_LABEL = "Couldn't check";

const KIND_WORDS = Object.freeze({
  context: Object.freeze({ title: 'Conversations', body: 'What you and this ORvik said to each other.' }),
  file: Object.freeze({ title: 'Files', body: 'Files it opened or changed while working.' }),
  skills: Object.freeze({ title: 'Skills', body: 'Which of its skills it used, and when.' }),
});

const HOST_COVERAGE = Object.freeze({
  'claude-code': Object.freeze(['context']),
  openclaw: Object.freeze([]), hermes: Object.freeze([]), cursor: Object.freeze([]), windsurf: Object.freeze([]),
  'vscode-copilot': Object.freeze([]), zed: Object.freeze([]), cline: Object.freeze([]),
});

export const STORAGE_ALERT_BYTES = 1_073_741_824;
export const SUMMARY_READ_MAX_AGE_MS = 30_000;

export const ACTIVITY_STORAGE_TITLE = 'Session summaries stored on this device';
export const ACTIVITY_STORAGE_CHATS_NOTE = 'Your Chats with this ORvik are saved separately and are not counted here.';
export const SUMMARIES_OFF_EMPTY_NOTE = `Nothing is saved here, and saving is off. ${ACTIVITY_STORAGE_CHATS_NOTE}`;
export const SUMMARIES_ON_WAITING_NOTE = `Nothing has been written down yet. ${ACTIVITY_STORAGE_CHATS_NOTE}`;
const NEUTRAL_ZERO_NOTE = `No AI-session summaries or kept session copies are saved. ${ACTIVITY_STORAGE_CHATS_NOTE}`;
export const STORAGE_FIGURE_UNKNOWN_NOTE = "Quillmere couldn't read how much is saved here.";
export const SUMMARY_SWITCH_TITLE = 'Save AI-session summaries';
export const SUMMARY_SWITCH_BODY = 'When a supported AI tool works as this ORvik, it can leave a short summary of what it did.'
  + ' This does not change your Chats history.';
export const ACTIVITY_DELETE_SCOPE_NOTE = 'Your Chats, contacts, received files and any encrypted backup file are not touched.';
export const FACET_DELETE_TAKES_KEPT_COPIES_NOTE = 'Any copies you kept of these sessions go too.';
export const RECORDING_READ_FAILED_NOTE = 'Could not read the recording settings.';
export const SUMMARY_BEHIND_NOTE = 'Checking this again…';
export const SUMMARY_REFRESH_FAILED_NOTE = "Quillmere couldn't check this again just now, so this is what it read earlier.";
export const SWITCH_WRITE_UNCONFIRMED_NOTE = "Quillmere couldn't confirm whether that was saved, so it's checking the setting again.";
export const SWITCH_WRITE_REFUSED_NOTE = 'That setting could not be saved.';
const SWITCH_ON_NOTE = 'Recording this again from now on.';
const SWITCH_OFF_NOTE = "Stops recording this. What's already saved stays until you delete it.";

export const READ_TRIGGERS = Object.freeze(['view_open', 'manual_retry', 'owner_write', 'ingest_observed']);
export const STALE_REASONS = Object.freeze(['owner_write', 'ingest_observed', 'refresh_failed']);

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');
const whole = (value) => (typeof value === 'number' && Number.isFinite(value) ? Math.trunc(value) : 0);
const unwrap = (answer) => (isRecord(answer) && answer.data !== undefined && answer.data !== null ? answer.data : answer);
const listOf = (value) => (Array.isArray(value) ? value : []);

// ---------------------------------------------------------------------------
// Kinds, coverage and sizes

export function kindWords(kind) {
  return KIND_WORDS[kind] ?? null;
}

export function coveredKinds(hostId) {
  const key = trimmed(hostId);
  return Object.hasOwn(HOST_COVERAGE, key) ? [...HOST_COVERAGE[key]] : [];
}

export function formatBytes(value) {
  let n = typeof value === 'number' && Number.isFinite(value) ? Math.max(0, value) : 0;
  if (n < 1024) return `${n} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let unit = 0;
  n /= 1024;
  while (n >= 1024 && unit < units.length - 1) {
    n /= 1024;
    unit += 1;
  }
  return `${n < 10 ? n.toFixed(1) : Math.round(n)} ${units[unit]}`;
}

export function storageFigure(value) {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) return Object.freeze({ known: false, bytes: 0 });
  return Object.freeze({ known: true, bytes: Math.trunc(value) });
}

export function storageNotice(figure, recording) {
  if (!figure?.known) {
    return Object.freeze({ over: false, empty: false, known: false, text: STORAGE_FIGURE_UNKNOWN_NOTE });
  }
  if (figure.bytes === 0) {
    const text = recording === true ? SUMMARIES_ON_WAITING_NOTE : recording === false ? SUMMARIES_OFF_EMPTY_NOTE
      : NEUTRAL_ZERO_NOTE;
    return Object.freeze({ over: false, empty: true, known: true, text });
  }
  const size = formatBytes(figure.bytes);
  const over = figure.bytes >= STORAGE_ALERT_BYTES;
  const text = over
    ? `${size} used by summaries and session copies on this device. Nothing is deleted automatically — you can clear some below.`
    : `${size} used by summaries and session copies on this device.`;
  return Object.freeze({ over, empty: false, known: true, text: `${text} ${ACTIVITY_STORAGE_CHATS_NOTE}` });
}

// ---------------------------------------------------------------------------
// The reading

export function unwrapSessionContext(answer) {
  const payload = unwrap(answer);
  if (isRecord(payload) && (Object.hasOwn(payload, 'categories') || Object.hasOwn(payload, 'storage_bytes'))) {
    return { data: payload, error: '' };
  }
  return { data: null, error: RECORDING_READ_FAILED_NOTE };
}

export function switchStates(payload) {
  const categories = isRecord(payload?.categories) ? payload.categories : {};
  return CAPTURE_KINDS.map((kind) => Object.freeze({ kind, title: KIND_WORDS[kind].title, body: KIND_WORDS[kind].body,
    enabled: categories[kind] !== false }));
}

export function sessionContextFreshness(entry, nowMs = null) {
  const e = isRecord(entry) ? entry : {};
  const requestGeneration = whole(e.requestGeneration);
  const answerGeneration = whole(e.answerGeneration);
  const answeredAtMs = whole(e.answeredAtMs);
  const attemptedAtMs = whole(e.attemptedAtMs);
  const clock = typeof nowMs === 'number' && Number.isFinite(nowMs) && nowMs > 0 ? nowMs : null;
  const since = (at) => (at > 0 && clock !== null ? Math.max(0, Math.trunc(clock - at)) : null);
  const refreshError = trimmed(e.refreshError);
  const declared = STALE_REASONS.includes(e.staleReason) ? e.staleReason : '';
  const staleReason = declared || (refreshError ? 'refresh_failed' : '');
  return Object.freeze({ requestGeneration, answerGeneration, answeredAtMs, attemptedAtMs, asOfKnown: answeredAtMs > 0,
    ageMs: since(answeredAtMs), sinceAttemptMs: since(attemptedAtMs),
    hasReading: e.data !== null && e.data !== undefined && answerGeneration > 0, inFlight: e.loading === true,
    stale: Boolean(staleReason), staleReason, refreshError });
}

export function activityRecordsView(entry) {
  const e = isRecord(entry) ? entry : {};
  const freshness = sessionContextFreshness(e);
  const hasData = isRecord(e.data);
  const failed = Boolean(trimmed(e.error)) || (e.loaded === true && !hasData);
  if (failed || !hasData) {
    return Object.freeze({ state: failed ? 'read_failed' : 'pending', readFailed: failed, pending: !failed,
      switchState: null, notice: null, canDelete: false, summary: '', freshness });
  }
  const switchState = switchStates(e.data)[0];
  const figure = storageFigure(e.data.storage_bytes);
  const notice = storageNotice(figure, switchState.enabled);
  let state;
  if (!figure.known) state = 'size_unknown';
  else if (figure.bytes > 0) state = switchState.enabled ? 'on_data' : 'off_data';
  else state = switchState.enabled ? 'on_waiting' : 'off_empty';
  const tail = state === 'on_waiting' ? ' · nothing saved yet' : state === 'off_empty' ? ' · nothing saved' : '';
  return Object.freeze({ state, readFailed: false, pending: false, switchState, notice,
    canDelete: figure.known && figure.bytes > 0, summary: `${switchState.enabled ? 'Summaries on' : 'Summaries off'}${tail}`,
    freshness });
}

export function summaryFreshnessNotice(view) {
  const freshness = view?.freshness;
  if (!freshness?.hasReading || !freshness.stale) return '';
  return freshness.refreshError ? SUMMARY_REFRESH_FAILED_NOTE : SUMMARY_BEHIND_NOTE;
}

export function beginSessionContextRead(entry) {
  const e = isRecord(entry) ? entry : {};
  return { ...e, requestGeneration: whole(e.requestGeneration) + 1, loading: true };
}

export function sessionContextReadPlan(entry, trigger, nowMs = null, maxAgeMs = undefined) {
  const ceiling = typeof maxAgeMs === 'number' && maxAgeMs >= 0 ? maxAgeMs : SUMMARY_READ_MAX_AGE_MS;
  const e = isRecord(entry) ? entry : {};
  const freshness = sessionContextFreshness(e, nowMs);
  const supersedes = freshness.inFlight ? freshness.requestGeneration : 0;
  const plan = (read, force, reason) => Object.freeze({ read, force, reason, supersedes });
  if (!READ_TRIGGERS.includes(trigger)) return plan(false, false, 'unknown_trigger');
  if (trigger !== 'view_open') return plan(true, true, trigger);
  if (freshness.inFlight) return plan(false, false, 'in_flight');
  const clock = typeof nowMs === 'number' && Number.isFinite(nowMs) && nowMs > 0;
  if (!freshness.hasReading) {
    if (freshness.attemptedAtMs === 0) return plan(true, false, 'first_read');
    if (!clock) return plan(false, false, 'age_unknown');
    return freshness.sinceAttemptMs >= ceiling ? plan(true, true, 'retry_after_failure') : plan(false, false, 'retry_too_soon');
  }
  if (freshness.stale) return plan(true, true, freshness.staleReason);
  if (!clock || freshness.ageMs === null) return plan(false, false, 'age_unknown');
  return freshness.ageMs >= ceiling ? plan(true, true, 'aged') : plan(false, false, 'fresh');
}

export function invalidateSessionContext(entry, reason) {
  const e = isRecord(entry) ? entry : {};
  return { ...e, staleReason: STALE_REASONS.includes(reason) ? reason : 'ingest_observed',
    staleAtGeneration: whole(e.requestGeneration) };
}

function failureText(failure) {
  if (typeof failure === 'string') return failure.trim();
  return trimmed(failure?.message);
}

/** `answer`: {generation, reply} or {generation, failure}, with `atMs`. */
export function applySessionContextAnswer(entry, answer) {
  const e = isRecord(entry) ? entry : {};
  const generation = whole(answer?.generation);
  const current = whole(e.requestGeneration);
  if (generation <= 0) return { entry: e, applied: false, reason: 'no_generation' };
  if (generation !== current) return { entry: e, applied: false, reason: generation > current ? 'unasked' : 'superseded' };
  const at = whole(answer?.atMs);
  const next = { ...e, attemptedAtMs: at > 0 ? at : whole(e.attemptedAtMs) };
  if (Object.hasOwn(answer, 'failure')) {
    const text = failureText(answer.failure) || RECORDING_READ_FAILED_NOTE;
    if (sessionContextFreshness(e).hasReading) {
      return { entry: { ...next, loading: false, refreshError: text }, applied: true, reason: 'refresh_failed' };
    }
    return { entry: { ...next, loading: false, loaded: true, data: null, error: text, refreshError: '', staleReason: '',
      staleAtGeneration: 0 }, applied: true, reason: 'read_failed' };
  }
  const { data, error } = unwrapSessionContext(answer?.reply);
  const clears = generation > whole(e.staleAtGeneration);
  Object.assign(next, { loading: false, loaded: true, data, error, refreshError: '', answerGeneration: generation,
    answeredAtMs: data ? (at > 0 ? at : whole(e.answeredAtMs)) : whole(e.answeredAtMs) });
  if (clears) Object.assign(next, { staleReason: '', staleAtGeneration: 0 });
  return { entry: next, applied: true, reason: data ? 'answered' : 'read_failed' };
}

// ---------------------------------------------------------------------------
// The switch write

export function failureHttpStatus(failure) {
  const text = typeof failure === 'string' ? failure : String(failure?.message ?? '');
  const daemon = /(?:^|\W)daemon returned HTTP (\d{3})(?!\w)/.exec(text);
  if (daemon) return Number(daemon[1]);
  const dev = /Projection request failed \((\d{3})\)/.exec(text);
  if (dev) return Number(dev[1]);
  const own = failure?.status;
  return typeof own === 'number' && Number.isInteger(own) && own >= 100 && own <= 599 ? own : 0;
}

export function switchConsequence(enabled) {
  return enabled ? SWITCH_ON_NOTE : SWITCH_OFF_NOTE;
}

/** `result`: {reply} or {failure}. */
export function switchWriteOutcome(requested, previous, result, status = undefined) {
  const common = { mustReread: true, staleReason: 'owner_write' };
  if (!result || !Object.hasOwn(result, 'failure')) {
    const payload = unwrap(result?.reply);
    const message = trimmed(payload?.message) || switchConsequence(requested);
    return Object.freeze({ ...common, outcome: 'saved', settled: true, enabled: requested, message, detail: '',
      storage: storageFigure(payload?.storage_bytes), tone: requested ? 'green' : '' });
  }
  const given = typeof status === 'number' && status >= 100 && status <= 599 ? status : failureHttpStatus(result.failure);
  const refused = given >= 400 && given <= 499;
  return Object.freeze({ ...common, outcome: refused ? 'refused' : 'unconfirmed', settled: refused,
    enabled: refused ? previous : null, message: refused ? SWITCH_WRITE_REFUSED_NOTE : SWITCH_WRITE_UNCONFIRMED_NOTE,
    detail: failureText(result.failure), storage: storageFigure(undefined), tone: 'amber' });
}

export function applySwitchWriteReceipt(entry, kind, outcome) {
  const marked = invalidateSessionContext(entry, outcome?.staleReason);
  if (kind && typeof outcome?.enabled === 'boolean' && isRecord(marked.data)) {
    const categories = isRecord(marked.data.categories) ? marked.data.categories : {};
    marked.data = { ...marked.data, categories: { ...categories, [kind]: outcome.enabled } };
  }
  return marked;
}

// ---------------------------------------------------------------------------
// The records delete

export function deleteRequestFor(orvikId, kind, sessionId, hostId, since, until) {
  const request = { orvikId: String(orvikId ?? '') };
  if (typeof kind === 'string' && kind && kind !== 'all') request.kind = kind;
  const session = trimmed(sessionId);
  if (session) {
    request.sessionId = session;
    const host = trimmed(hostId);
    if (host) request.hostKind = host;
  }
  const time = (value) => typeof value === 'number' && Number.isFinite(value) && value > 0;
  if (time(since)) request.since = Math.trunc(since);
  if (time(until)) request.until = Math.trunc(until);
  return request;
}

export function deleteIsEverything(request) {
  return !request?.kind && !request?.sessionId && request?.since === undefined && request?.until === undefined;
}

export function deleteConfirmation(request, name = 'this ORvik') {
  if (deleteIsEverything(request)) return `Delete everything recorded for ${name}? This can't be undone.`;
  const parts = [];
  if (request.kind) parts.push((KIND_WORDS[request.kind]?.title ?? request.kind).toLowerCase());
  if (request.sessionId) parts.push('this session');
  if (request.since !== undefined || request.until !== undefined) parts.push('this time range');
  return `Delete the recorded ${parts.join(' · ')} for ${name}? This can't be undone.`;
}

// ---------------------------------------------------------------------------
// Session details: program identity, tiers, levels and rows

export const OTHER_RECORD_TITLE = 'Other activity';
const NO_REFERENCE_NOTE = 'This one started before Quillmere began tagging connections, so it has no tag to quote yet.';
const NO_TRANSCRIPT_NOTE = 'This tool left no file of this session on disk, so there is nothing to keep.';
const RECORDS_EMPTY_NOTE = 'Nothing was written down for this session.';

const TIERS = Object.freeze({
  session: Object.freeze({ tier: 'session', exact: true, label: 'Exact session',
    body: 'This tool handed over the exact session it was working in.', tone: 'green' }),
  workspace: Object.freeze({ tier: 'workspace', exact: false, label: 'Folder only',
    body: 'This tool named the folder it was working in, not the session. A folder outlives any one session, so this row'
      + ' cannot tell you which session it was.', tone: 'amber' }),
  unknown: Object.freeze({ tier: 'unknown', exact: false, label: 'Not identified',
    body: 'Nothing here identifies the session. It is listed because it happened, not as a claim about which session it was.',
    tone: 'amber' }),
});

const LEVELS = Object.freeze({
  session: Object.freeze({ level: 'session', exact: true, label: 'Session on record',
    body: 'Quillmere has the exact session this app is working in.' }),
  workspace: Object.freeze({ level: 'workspace', exact: false, label: 'Folder only',
    body: 'This app named the folder it is working in, but not the session. A folder outlives any one piece of work, so'
      + ' this cannot tell you which one is on the other end.' }),
  connection: Object.freeze({ level: 'connection', exact: false, label: 'Connection only',
    body: 'This app is connected. Nothing it has sent says which piece of work is on the other end.' }),
});


export function identityTierView(quality) {
  return typeof quality === 'string' && Object.hasOwn(TIERS, quality) ? TIERS[quality] : TIERS.unknown;
}

export function connectionLevelView(level) {
  return typeof level === 'string' && Object.hasOwn(LEVELS, level) ? LEVELS[level] : LEVELS.connection;
}

const epochMs = (value) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.trunc(value) : 0);

export function connectionRowView(row) {
  const r = isRecord(row) ? row : {};
  const declared = connectionLevelView(r.identity_level);
  const sessionReference = trimmed(r.session_reference);
  const exact = declared.exact && r.exact_session_available === true && Boolean(sessionReference);
  const level = declared.exact && !exact ? LEVELS.connection : declared;
  const reference = trimmed(r.connection_reference);
  const program = hostProgramView(r);
  const retired = Boolean(r.retired);
  const live = r.live === true && !retired;
  const connectedAtMs = epochMs(r.connected_at_ms);
  return Object.freeze({ bindingId: trimmed(r.binding_id), reference, noReferenceNote: reference ? '' : NO_REFERENCE_NOTE,
    copyValue: exact ? sessionReference : reference, programName: program.name, isProgram: program.isProgram,
    disputed: program.disputed, programNote: program.note, hostId: trimmed(r.host_id), level: level.level, exact,
    levelLabel: level.label, levelBody: level.body, sessionReference: exact ? sessionReference : '', connectedAtMs,
    connectedKnown: connectedAtMs > 0, lastActiveMs: epochMs(r.last_active_ms), live, retired,
    stateLabel: live ? 'Connected now' : retired ? 'Ended' : 'Stopped answering' });
}

export function connectionRows(payload) {
  return listOf(unwrap(payload)?.connections).map(connectionRowView);
}

export function sessionRowView(row) {
  const r = isRecord(row) ? row : {};
  const identity = identityTierView(r.identity_quality);
  const program = hostProgramView(r);
  const transcript = trimmed(r.transcript_path);
  return Object.freeze({ sessionId: trimmed(r.session_id), hostKind: trimmed(r.host_kind), programName: program.name,
    isProgram: program.isProgram, disputed: program.disputed, programNote: program.note, identity,
    tag: identity.exact ? trimmed(r.session_reference) : '', workspacePath: trimmed(r.workspace_path),
    canArchive: Boolean(transcript), noTranscriptNote: transcript ? '' : NO_TRANSCRIPT_NOTE,
    sizeText: formatBytes(r.transcript_bytes), firstSeenAt: epochMs(r.first_seen_at), lastSeenAt: epochMs(r.last_seen_at),
    seated: r.seated === true });
}

export function sessionRows(payload) {
  return listOf(unwrap(payload)?.sessions).map(sessionRowView);
}

export function recordSummary(records) {
  const list = listOf(records);
  const buckets = new Map([...CAPTURE_KINDS, ''].map((kind) => [kind, { count: 0, bytes: 0 }]));
  for (const record of list) {
    const kind = CAPTURE_KINDS.includes(record?.kind) ? record.kind : '';
    const bucket = buckets.get(kind);
    bucket.count += 1;
    const size = record?.byte_len;
    if (typeof size === 'number' && Number.isFinite(size) && size >= 0) bucket.bytes += size;
  }
  const kinds = [...buckets].filter(([, bucket]) => bucket.count > 0).map(([kind, bucket]) => Object.freeze({
    kind: kind || 'other', title: kind ? KIND_WORDS[kind].title : OTHER_RECORD_TITLE, count: bucket.count,
    bytes: bucket.bytes }));
  return Object.freeze({ total: list.length, kinds, empty: list.length === 0, emptyNote: RECORDS_EMPTY_NOTE });
}

/** The row key: the session id, then a colon and the host kind when known. */
export function sessionRowKey(sessionId, hostKind) {
  const id = String(sessionId ?? '');
  const host = String(hostKind ?? '');
  return host ? `${id}:${host}` : id;
}

/** Splits a two-part attribute at its last colon. */
export function splitSessionAttr(value) {
  const text = String(value ?? '');
  const at = text.lastIndexOf(':');
  return at < 0 ? [text, ''] : [text.slice(0, at), text.slice(at + 1)];
}

// ---------------------------------------------------------------------------
// Kept copies and the session delete

export const ACTIVITY_BACKUP_EXCLUSION_NOTE = `${T('activityRecords')} and any copies you kept never travel with a backup;`
  + ' they stay on this device only. The Journal goes in only when you include it.';
export const TRANSCRIPT_PREVIEW_CHARS = 20_000;

function archiveList(reply) {
  if (Array.isArray(reply)) return reply;
  return listOf(unwrap(reply)?.archives);
}

export function archiveHeaderView(header) {
  const h = isRecord(header) ? header : {};
  const scanClass = trimmed(h.scan_hit);
  const truncated = Boolean(h.truncated);
  const bodyPresent = h.body_present !== false;
  return Object.freeze({ revision: whole(h.revision), capturedAt: whole(h.captured_at), sizeText: formatBytes(h.archived_bytes),
    bodyPresent, truncated, scanClass,
    acknowledgedNote: scanClass ? `You chose to keep this copy after the check flagged a ${scanClass}.` : '',
    truncationNote: truncated ? 'This session was longer than one copy can hold, so only its beginning was kept.' : '',
    goneNote: bodyPresent ? '' : 'The words of this copy were deleted. Only the record that it was once kept remains.' });
}

export function keptTranscripts(reply) {
  return archiveList(reply).map(archiveHeaderView);
}

/** Whether some kept copy still has its words. */
export function hasKeptTranscript(reply) {
  return keptTranscripts(reply).some((view) => view.bodyPresent);
}

export function keptTranscriptCount(reply) {
  return keptTranscripts(reply).filter((view) => view.bodyPresent).length;
}

export function archiveOutcomeView(answer) {
  const payload = unwrap(answer);
  const outcome = trimmed(payload?.outcome);
  if (outcome === 'confirmation_required') {
    const scanClass = trimmed(payload?.scan_hit);
    const message = scanClass
      ? `The check found something shaped like a ${scanClass} in this session. A kept copy stays on this device until you`
        + ' delete it, and the locked backup file never carries it. Keep it anyway?'
      : 'The check wants you to look at this session before a copy is kept. Keep it anyway?';
    return Object.freeze({ outcome, ok: false, needsConfirmation: true, scanClass,
      sourceSha256: trimmed(payload?.source_sha256), message });
  }
  if (outcome === 'created') {
    return Object.freeze({ outcome, ok: true, needsConfirmation: false, message: 'Kept a copy of this session on this device.' });
  }
  if (outcome === 'unchanged') {
    return Object.freeze({ outcome, ok: true, needsConfirmation: false,
      message: 'This session already had an identical copy — nothing new was kept.' });
  }
  return Object.freeze({ outcome, ok: false, needsConfirmation: false,
    message: 'Quillmere could not tell whether that was kept. Check the copies listed for this session.' });
}

export function transcriptPreview(body, archivedBytes) {
  const words = typeof body === 'string' ? body : '';
  const figure = storageFigure(archivedBytes);
  const size = figure.known ? `${formatBytes(figure.bytes)} is saved on this device.` : '';
  if (!words) return Object.freeze({ text: '', cut: false, notice: 'This copy has no text in it.' });
  // Cut at a code point, so a surrogate pair is never split.
  if (words.length > TRANSCRIPT_PREVIEW_CHARS) {
    let end = TRANSCRIPT_PREVIEW_CHARS;
    const code = words.charCodeAt(end - 1);
    if (code >= 0xd800 && code <= 0xdbff) end -= 1;
    return Object.freeze({ text: words.slice(0, end), cut: true,
      notice: `Showing the beginning of this copy.${size ? ` ${size}` : ''}` });
  }
  return Object.freeze({ text: words, cut: false, notice: size });
}

export function keptTranscriptDeleteConfirmation(count) {
  return count > 1 ? `Delete the ${count} copies kept for this session? This can't be undone.`
    : "Delete the copy kept for this session? This can't be undone.";
}

// Narrowest first.
export const SESSION_DELETE_SCOPES = Object.freeze(['kept_copies', 'activity', 'everything']);
const [KEPT_COPIES_SCOPE, ACTIVITY_SCOPE, EVERYTHING_SCOPE] = SESSION_DELETE_SCOPES;

/** `keptCount`: kept headers of the session (tombstones included). */
export function sessionDeleteChoices(keptCount, seated) {
  const kept = Number(keptCount) > 0;
  return Object.freeze([
    Object.freeze({ scope: KEPT_COPIES_SCOPE, label: 'Only the kept copies', available: kept,
      note: kept ? '' : 'No copies are kept for this session.' }),
    Object.freeze({ scope: ACTIVITY_SCOPE, label: "This session's activity records", available: true, note: 'Kept copies stay.' }),
    Object.freeze({ scope: EVERYTHING_SCOPE, label: 'Everything this device keeps about this session', available: seated !== true,
      note: seated === true ? 'This session is still connected. Disconnect it first, then delete its history.' : '' }),
  ]);
}

export function defaultSessionDeleteScope(choices) {
  return (choices.find((choice) => choice.available) ?? choices[0])?.scope ?? '';
}

export function sessionDeleteSelection(keptCount, seated, checkedScope, chosenScope) {
  const choices = sessionDeleteChoices(keptCount, seated);
  const available = (scope) => choices.some((choice) => choice.scope === scope && choice.available);
  const scope = available(checkedScope) ? checkedScope : available(chosenScope) ? chosenScope
    : defaultSessionDeleteScope(choices);
  return Object.freeze({ scope, choices, blocked: !available(scope) });
}

export function sessionDeleteConfirmation(scope, count) {
  if (scope === 'activity') return "Delete this session's activity records from this device? Kept copies stay. This can't be undone.";
  if (scope === 'everything') {
    return 'Delete everything this device keeps about this session: its details, activity records and kept copies? The'
      + " app's own files, backups you already made and Journal entries are not changed. This can't be undone.";
  }
  return keptTranscriptDeleteConfirmation(count);
}
