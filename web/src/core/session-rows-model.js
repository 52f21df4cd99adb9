// Readiness session rows: the AI-app chats connected to an orvik now, the
// seat recovery of a chat that can no longer be matched safely, the pickup
// of one session, the chat header's reachability line and where a waiting
// task stands. A list that was not read is "not read", never empty; a row
// this build cannot read poisons the count; identities are matched only by
// the daemon's safe references.

import { cleanText, isRecord, settledConnectStatus, SYS_CONNECT_DESTINATION } from './connect-card-model.js';

// Program identity, as every screen that names an AI program from a daemon
// row reads it: a disputed or missing name is no name.
export const UNNAMED_PROGRAM_LABEL = 'Unknown AI app';
export const DISPUTED_PROGRAM_NOTE = "Quillmere can't confirm which app this is, so it isn't naming one.";

export function hostProgramView(row) {
  const disputed = Boolean(row?.host_identity_disputed);
  const name = cleanText(row?.host_program);
  if (disputed || !name) {
    return Object.freeze({ name: UNNAMED_PROGRAM_LABEL, kind: 'unknown', isProgram: false, disputed,
      note: disputed ? DISPUTED_PROGRAM_NOTE : '' });
  }
  const kind = cleanText(row?.host_program_kind) || 'unknown';
  return Object.freeze({ name, kind, isProgram: kind === 'named', disputed: false, note: '' });
}

export const READINESS_SESSION_SCHEMA = 'quillmere.readiness_session.v1';
export const SEAT_RECOVERY_ROW_SCHEMA = 'quillmere.seat-recovery-row.v1';
export const SEAT_RECOVERY_READ_SCHEMA = 'quillmere.seat-recovery-read.v1';
export const SESSION_NOT_IDENTIFIED_LABEL = 'Session not identified';
export const UNIDENTIFIED_PROGRAM_LABEL = 'Agent program not identified';
export const COPY_SESSION_ID_LABEL = 'Copy session ID';
export const SESSION_RECEIVE_LABEL = 'Automatic task pickup';
export const SESSION_RECEIVE_STATES = Object.freeze(['receiving', 'not_enabled', 'waiting', 'turn_boundary', 'failed',
  'unknown', 'offline', 'resuming', 'busy_elsewhere', 'configured']);

const SESSION_REF = /^SESS-[0-9A-F]{8}$/;
const CONNECTION_REF = /^CONN-[0-9A-F]{8}$/;
const GENERATION = /^sr1:[0-9a-f]{32}$/;
const lower = (value) => cleanText(value).toLowerCase();
const positive = (value) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0);
const validSessionRef = (value) => (typeof value === 'string' && SESSION_REF.test(value) ? value : '');
const validConnectionRef = (value) => (typeof value === 'string' && CONNECTION_REF.test(value) ? value : '');

const SEAT_WORDS_EN = Object.freeze({
  reference: 'Chat reference', copy: 'Copy chat reference', working: 'Working now', idle: 'Not active',
  saved: 'Saved choice kept', changed: 'Folder changed', reconnect: 'Reconnect this chat',
  unknown: "Couldn't check this chat just now", blocked: 'This connection is no longer available',
  pending: 'This connection is being updated', unverified: "Couldn't verify this connection",
  disconnected: "This chat isn't connected", retry: 'Check again', automatic: 'Reconnect from this Agent chat',
  checking: 'Message used. Checking this chat…', restored: 'This chat is reconnected',
  another: 'This message connected another chat', noRef: "Couldn't identify which chat used this message",
  waiting: 'Paste the message into this chat, then wait for the connection check.',
});
const SEAT_WORDS_ZH = Object.freeze({
  reference: '对话引用', copy: '复制对话引用', working: '正在工作', idle: '未活动', saved: '已保留保存的选择',
  changed: '文件夹已更改', reconnect: '重新连接此对话', unknown: '暂时无法检查此对话', blocked: '此连接已不可用',
  pending: '此连接正在更新', unverified: '无法验证此连接', disconnected: '此对话未连接', retry: '再次检查',
  automatic: '从此代理对话重新连接', checking: '消息已使用。正在检查此对话…', restored: '此对话已重新连接',
  another: '此消息连接了另一个对话', noRef: '无法确定哪个对话使用了此消息', waiting: '将消息粘贴到此对话中，然后等待连接检查。',
});

/** The seat recovery words: English unless the locale is "zh-CN" or "zh". */
export const seatRecoveryWords = (locale = 'en') => (locale === 'zh' || locale === 'zh-CN' ? SEAT_WORDS_ZH : SEAT_WORDS_EN);

const RECOVERY_FIELDS = Object.freeze(['schema', 'orvik_id', 'session_reference', 'generation', 'authority',
  'identity_integrity', 'directory_instance', 'selection', 'recovery_route', 'reason', 'next_step', 'identity_disclosure']);
const ROW_FIELDS = Object.freeze(['schema', 'status', 'orvik_id', 'program_name', 'program_kind', 'program_identity_disputed',
  'selection_source', 'session_reference', 'connection_reference', 'bound_at_ms', 'last_active_ms', 'requires_reselection',
  'connect_code_issuer', 'seat_source', 'seat_rule_id', 'receive']);

/** The rows kept for drawing: listed fields only, never the raw session id; none when not a list. */
export function safeReadinessSessions(sessions) {
  if (!Array.isArray(sessions)) return null;
  return Object.freeze(sessions.map((row) => {
    if (!isRecord(row)) return Object.freeze({});
    const kept = {};
    for (const key of ROW_FIELDS) if (Object.hasOwn(row, key)) kept[key] = row[key];
    if (isRecord(row.seat_recovery)) {
      const recovery = {};
      for (const key of RECOVERY_FIELDS) if (Object.hasOwn(row.seat_recovery, key)) recovery[key] = row.seat_recovery[key];
      kept.seat_recovery = Object.freeze(recovery);
    }
    return Object.freeze(kept);
  }));
}

export function seatRecoveryReadComplete(read) {
  return isRecord(read) && cleanText(read.schema) === SEAT_RECOVERY_READ_SCHEMA && read.state === 'complete'
    && read.reason === 'none';
}

const AUTHORITIES = ['saved_owner', 'saved_agent_host', 'none', 'revoked', 'retired', 'archived', 'fenced', 'pending', 'unknown'];
const INTEGRITIES = ['same', 'different', 'unknown', 'not_checked'];
const DIRECTORIES = ['same', 'replaced', 'unknown', 'not_checked'];
const SELECTIONS = ['usable', 'needs_recovery', 'unverified', 'not_connected', 'blocked', 'unknown'];
const ROUTES = ['owner_connect_code', 'agent_host_retry', 'none', 'unknown'];
const NEXT_STEPS = ['open_connect_card', 'retry_read', 'agent_host_retry', 'none'];
const REASONS = ['none', 'no_saved_selection', 'revoked', 'retired', 'archived', 'security_fence', 'authority_pending',
  'directory_replaced', 'identity_changed', 'missing_stamp', 'protected_proof_required', 'store_unreadable',
  'registry_unreadable', 'identity_unreadable', 'session_not_identified', 'ambiguous_row', 'reference_collision',
  'generation_unavailable', 'source_mismatch', 'snapshot_changed', 'read_limit', 'read_timeout', 'service_unavailable',
  'unsupported_platform'];

/** One row's seat recovery: its selection checked against its own evidence, and whether it offers a reconnect. */
export function seatRecoveryRowView(row, { read = true, orvikId = '', locale = 'en' } = {}) {
  const words = seatRecoveryWords(locale);
  const record = isRecord(row?.seat_recovery) ? row.seat_recovery : {};
  const expected = cleanText(orvikId) || cleanText(row?.orvik_id);
  const rowSchema = cleanText(row?.schema) === READINESS_SESSION_SCHEMA;
  const recordSchema = cleanText(record.schema) === SEAT_RECOVERY_ROW_SCHEMA;
  const reference = validSessionRef(row?.session_reference);
  const recordReference = record.session_reference === null ? null : validSessionRef(record.session_reference);
  const generation = record.generation === null ? null : (typeof record.generation === 'string' && GENERATION.test(record.generation)
    ? record.generation : undefined);
  const inScope = rowSchema && recordSchema && record.orvik_id === expected && row?.orvik_id === expected
    && (reference ? recordReference === reference : record.session_reference === null);
  const blocked = (rowSchema && row?.requires_reselection === true)
    || (inScope && ['fenced', 'revoked', 'retired', 'archived', 'pending'].includes(record.authority));
  const valid = read === true && rowSchema && recordSchema && expected !== '' && record.orvik_id === expected
    && row?.orvik_id === expected && record.identity_disclosure === 'safe_reference_only' && REASONS.includes(record.reason)
    && AUTHORITIES.includes(record.authority) && INTEGRITIES.includes(record.identity_integrity)
    && DIRECTORIES.includes(record.directory_instance) && SELECTIONS.includes(record.selection)
    && ROUTES.includes(record.recovery_route) && NEXT_STEPS.includes(record.next_step)
    && (record.session_reference === null || recordReference !== '') && (recordReference ?? '') === reference
    && generation !== undefined;
  let selection = blocked ? 'blocked' : valid ? record.selection : 'unknown';
  const saved = record.authority === 'saved_owner' || record.authority === 'saved_agent_host';
  const comparable = record.identity_integrity === 'same' || record.identity_integrity === 'unknown';
  const stamped = reference !== '' && typeof generation === 'string';
  if (selection === 'usable' && !(stamped && saved && comparable && record.directory_instance === 'same'
    && record.reason === 'none' && record.next_step === 'none' && record.recovery_route === 'none')) selection = 'unknown';
  if (selection === 'needs_recovery' && !(stamped && saved && comparable && record.directory_instance === 'replaced'
    && record.reason === 'directory_replaced'
    && ((record.recovery_route === 'owner_connect_code' && record.next_step === 'open_connect_card')
      || (record.authority === 'saved_agent_host' && record.recovery_route === 'agent_host_retry'
        && record.next_step === 'agent_host_retry')))) selection = 'unknown';
  if (selection === 'unverified' && !(stamped && saved && record.identity_integrity === 'different'
    && ['same', 'unknown'].includes(record.directory_instance) && record.reason === 'identity_changed'
    && record.recovery_route === 'owner_connect_code' && record.next_step === 'open_connect_card')) selection = 'unknown';
  const next = ['needs_recovery', 'unverified'].includes(selection) && valid && stamped
    && record.next_step === 'open_connect_card' && record.recovery_route === 'owner_connect_code' ? 'open_connect_card' : 'none';
  let label = '';
  if (selection === 'blocked') label = record.authority === 'pending' ? words.pending : words.blocked;
  else if (selection === 'needs_recovery') label = words.changed;
  else if (selection === 'unverified') label = words.unverified;
  else if (selection === 'not_connected') label = words.disconnected;
  else if (selection !== 'usable') label = words.unknown;
  return Object.freeze({ selection, reference, generation: typeof generation === 'string' ? generation : null, next, label,
    savedLabel: saved ? words.saved : '', actionLabel: words.reconnect, valid });
}

// ---- pickup -----------------------------------------------------------------

const RECEIVER_STATES = Object.freeze({
  connected: ['receiving', 'Tasks reach this session automatically.'],
  submitting: ['receiving', 'Tasks reach this session automatically.'],
  registered: ['waiting', 'Not ready yet — waiting on this app\'s session or permission.'],
  error: ['failed', 'Quillmere could not keep automatic pickup working here.'],
  offline: ['offline', 'Not reachable — this conversation isn\'t running in its app now. Tasks wait until it\'s back.'],
  recovering: ['resuming', 'Resuming — reopening this session to deliver waiting tasks.'],
  writer_held: ['busy_elsewhere', 'Not ready here — this conversation is open in another window.'],
});
const NOT_REPORTED = 'Not reported.';
const CODEX_HELP = Object.freeze({ title: 'Continue this chat in Codex Desktop',
  body: 'Finish the current turn in the original Codex client, then use its normal /quit command. Wait for Codex to release'
    + ' it, then open the same saved chat in Codex Desktop. Opening /app only navigates to the chat. Keep the saved Quillmere'
    + ' choice.' });
const pickup = (state, detail, extra = {}) => Object.freeze({ id: 'session_receive', label: SESSION_RECEIVE_LABEL, state,
  detail, actionable: false, ...extra });

/** Whether a task sent now would reach this one session. */
export function sessionReceiveView({ mode = null, leg = null, trust = null, receiver, legHost = null, legSetUpName = null } = {}) {
  if (receiver !== undefined && receiver !== null) {
    if (!isRecord(receiver)) return pickup('unknown', NOT_REPORTED);
    const state = lower(receiver.state);
    if (state === 'configured') {
      const queue = isRecord(receiver.task_queue) ? receiver.task_queue : {};
      const resume = queue.background_resume;
      const help = receiver.receiver_source === 'codex_queue' ? { continuationHelp: CODEX_HELP } : {};
      if (queue.queue_readiness !== 'available' || !['reachable', 'unavailable', 'unknown'].includes(resume)) {
        return pickup('unknown', NOT_REPORTED, help);
      }
      const detail = resume === 'reachable' ? 'Background task delivery is set up. Each task shows when the chat picks it up.'
        : resume === 'unavailable' ? "Tasks can be queued. The app's background service is unavailable; continue the same chat"
          + ' to check its waiting tasks.'
          : "Task delivery is set up. Availability of the app's background service has not been confirmed.";
      return pickup('configured', detail, help);
    }
    const known = Object.hasOwn(RECEIVER_STATES, state) ? RECEIVER_STATES[state] : null;
    return known ? pickup(known[0], known[1]) : pickup('unknown', NOT_REPORTED);
  }
  const declared = lower(mode);
  const notEnabled = 'This app picks up tasks only while you are using it.';
  if (declared === 'none') return pickup('not_enabled', notEnabled);
  if (declared === 'turn-boundary') {
    if (leg === 'satisfied') {
      return trust === 'not_recorded' ? pickup('waiting', 'Not ready yet — waiting on this app\'s session or permission.')
        : pickup('turn_boundary', 'Picks up waiting tasks when the current reply finishes.');
    }
    if (leg === 'unsatisfied' && cleanText(legHost)) {
      const named = cleanText(legSetUpName);
      return pickup('not_enabled', named ? `${notEnabled} To have waiting tasks handed over when a reply finishes, `
        + `set up ${named} in ${SYS_CONNECT_DESTINATION}.` : notEnabled);
    }
    if (leg === 'unsatisfied') return pickup('waiting', 'Not ready yet — waiting on this app\'s session or permission.');
    return pickup('unknown', NOT_REPORTED);
  }
  return pickup('unknown', NOT_REPORTED);
}

function rowHandle(row, rawId) {
  for (const value of [row?.connection_reference, row?.session_reference]) {
    const handle = cleanText(value);
    if (handle && handle !== rawId) return handle;
  }
  return '';
}

/** Per-program facts joined to rows by their safe handles; a handle seen twice reads unknown for both. */
export function sessionReceiveProjection({ sessions, legForHost = () => null, trustForHost = () => null,
  legHostForHost = () => null, setUpNameForHost = () => null } = {}) {
  if (!Array.isArray(sessions)) return null;
  const byKey = Object.create(null);
  const seen = new Set();
  const answer = (fn, host) => cleanText(fn(host)) || null;
  for (const row of sessions) {
    if (!isRecord(row) || cleanText(row.schema) !== READINESS_SESSION_SCHEMA) continue;
    const handle = rowHandle(row, typeof row.session_id === 'string' ? row.session_id.trim() : '');
    if (!handle) continue;
    if (seen.has(handle)) {
      byKey[handle] = Object.freeze({ unreadable: true });
      continue;
    }
    seen.add(handle);
    if (!isRecord(row.receive)) continue;
    const host = cleanText(row.receive.host);
    byKey[handle] = Object.freeze({ mode: row.receive.mode ?? null, leg: answer(legForHost, host),
      trust: answer(trustForHost, host), legHost: answer(legHostForHost, host),
      legSetUpName: answer(setUpNameForHost, host), receiver: row.receive.receiver });
  }
  return Object.freeze({ byKey: Object.freeze(byKey) });
}

function receiveFor(receive, key) {
  const entry = key && receive?.byKey && Object.hasOwn(receive.byKey, key) ? receive.byKey[key] : null;
  if (!entry || entry.unreadable) return sessionReceiveView({ receiver: 'unreadable' });
  return sessionReceiveView(entry);
}

const ISSUERS = Object.freeze({
  desktop: ['app', 'Connect code made in the Quillmere app or by another program on this computer'],
  cli: ['terminal', 'Connect code made with a terminal command'],
});
function connectedWith(issuer) {
  const found = typeof issuer === 'string' && Object.hasOwn(ISSUERS, issuer) ? ISSUERS[issuer] : null;
  return found ?? ['unrecorded', 'Connect code source not recorded'];
}

// The program through the one reader every screen names programs with: a
// name the daemon disputes is no name.
function programOf(row) {
  const program = hostProgramView({ host_program: row?.program_name, host_program_kind: row?.program_kind,
    host_identity_disputed: row?.program_identity_disputed });
  return { programName: program.isProgram ? program.name : UNIDENTIFIED_PROGRAM_LABEL, programIdentified: program.isProgram,
    disputed: program.disputed, programNote: program.note };
}

/** The "Driving now" rows of an orvik's Readiness card and what can be counted. */
export function readinessDrivingNow({ sessions = null, generation = null, receive = null, requireSeatRecovery = false,
  seatRecoveryRead = null, orvikId = '', locale = 'en' } = {}) {
  if (!Array.isArray(sessions)) {
    return Object.freeze({ read: false, generation: null, rows: [], unidentifiedCount: 0,
      unidentifiedLabel: SESSION_NOT_IDENTIFIED_LABEL, unreadableCount: 0, connectedCount: null });
  }
  const words = seatRecoveryWords(locale);
  const rows = [];
  let unidentified = 0;
  let unreadable = requireSeatRecovery && !seatRecoveryReadComplete(seatRecoveryRead) ? 1 : 0;
  const complete = seatRecoveryReadComplete(seatRecoveryRead);
  // How often each reference occurs, tallied once: a long list is not scanned per row.
  const tally = (list) => {
    const seen = new Map();
    for (const one of list) seen.set(one, (seen.get(one) ?? 0) + 1);
    return seen;
  };
  const refs = sessions.map((row) => validSessionRef(row?.session_reference));
  const conns = sessions.map((row) => validConnectionRef(row?.connection_reference));
  const refCounts = tally(refs);
  const connCounts = tally(conns);
  const count = (list, value) => (list === refs ? refCounts : connCounts).get(value) ?? 0;
  sessions.forEach((row, position) => {
    if (!isRecord(row) || cleanText(row.schema) !== READINESS_SESSION_SCHEMA) {
      unreadable += 1;
      return;
    }
    const status = lower(row.status);
    const rawId = typeof row.session_id === 'string' ? row.session_id.trim() : '';
    const dormant = status === 'historical' && row.requires_reselection === false
      && row.selection_source === 'explicit_owner' && row.copy_session_id === true && rawId !== '';
    if (requireSeatRecovery) {
      const view = seatRecoveryRowView(row, { read: complete, orvikId, locale });
      const duplicate = (view.reference && count(refs, view.reference) > 1)
        || (conns[position] && count(conns, conns[position]) > 1);
      const selection = duplicate ? 'unknown' : view.selection;
      const recovery = duplicate ? Object.freeze({ ...view, selection: 'unknown', next: 'none', generation: null,
        label: words.unknown }) : view;
      if (selection === 'unknown') unreadable += 1;
      const live = !duplicate && selection === 'usable' && status === 'active' && row.requires_reselection !== true;
      const key = duplicate ? `unknown-seat-${position}` : conns[position] || view.reference || `seat-${position}`;
      const [withKey, withLabel] = connectedWith(row.connect_code_issuer);
      const code = cleanText(row.seat_source) === 'connect_code';
      rows.push(Object.freeze({
        key, receive: conns[position] || view.reference ? receiveFor(receive, key) : receiveFor(null, ''), ...programOf(row),
        sessionId: view.reference, sessionIdKnown: view.reference !== '', sessionIdLabel: words.reference,
        canCopy: !duplicate && view.reference !== '', copyLabel: words.copy, copyAccessibleName: words.copy,
        copyValue: duplicate ? '' : view.reference, live, dormantSelection: selection === 'usable' && !live,
        stateLabel: live ? words.working : selection === 'usable' ? words.idle : recovery.label,
        connectedWith: code ? withKey : '', connectedWithLabel: code ? withLabel : '',
        boundAtMs: positive(row.bound_at_ms), boundAtKnown: positive(row.bound_at_ms) > 0,
        lastActiveMs: positive(row.last_active_ms), lastActiveKnown: positive(row.last_active_ms) > 0,
        recovery, seatSource: typeof row.seat_source === 'string' ? row.seat_source : '',
        seatRuleId: typeof row.seat_rule_id === 'string' ? row.seat_rule_id : '',
      }));
      return;
    }
    if ((status === 'historical' && !dormant) || row.requires_reselection === true) return;
    const exact = (status === 'active' || dormant) && rawId !== '' && typeof row.session_id === 'string'
      && row.copy_session_id === true;
    if (!exact) {
      unidentified += 1;
      return;
    }
    const program = programOf(row);
    const handle = rowHandle(row, rawId);
    const [withKey, withLabel] = connectedWith(row.connect_code_issuer);
    rows.push(Object.freeze({
      key: handle || `row-${position}`, receive: handle ? receiveFor(receive, handle) : receiveFor(null, ''), ...program,
      sessionId: rawId, sessionIdKnown: true, sessionIdLabel: 'Session ID', canCopy: true, copyLabel: COPY_SESSION_ID_LABEL,
      copyAccessibleName: program.programIdentified ? `Copy session ID for ${program.programName}` : COPY_SESSION_ID_LABEL,
      copyValue: rawId, live: !dormant, dormantSelection: dormant, stateLabel: dormant ? 'Not active' : 'Working now',
      connectedWith: withKey, connectedWithLabel: withLabel,
      boundAtMs: positive(row.bound_at_ms), boundAtKnown: positive(row.bound_at_ms) > 0,
      lastActiveMs: positive(row.last_active_ms), lastActiveKnown: positive(row.last_active_ms) > 0,
    }));
  });
  const live = rows.filter((row) => row.live).length;
  return Object.freeze({ read: true, generation, rows: Object.freeze(rows), unidentifiedCount: unidentified,
    unidentifiedLabel: SESSION_NOT_IDENTIFIED_LABEL, unreadableCount: unreadable,
    connectedCount: unreadable > 0 ? null : live + unidentified });
}

// ---- what blocks another seat ---------------------------------------------

const FENCE_RETRY_LIMIT = 3;

/** The kinds of a fence view: nothing in the way, or not verified yet. */
export const BINDING_RECOVERY = Object.freeze({ none: 'none', unverified: 'unverified' });
/** The one selection source that ever carried authority; the fence still never decides on it. */
export const AUTHORITATIVE_SELECTION_SOURCE = 'explicit_owner';

const fenceAction = (key, label) => Object.freeze({ key, label });

/**
 * Whether the work of a previous seat still stands in the way of this one:
 * settled (nothing does) or unverified, with a retry that counts its attempts.
 * Neither is ever stored: the next read decides afresh.
 */
export function bindingRecoveryView(input) {
  const selectionSource = isRecord(input) ? input.selectionSource ?? null : null;
  const unverified = (body, attempts) => {
    const count = typeof attempts === 'number' && Number.isFinite(attempts) ? Math.max(0, Math.floor(attempts)) : 0;
    const stuck = count >= FENCE_RETRY_LIMIT;
    return Object.freeze({ kind: BINDING_RECOVERY.unverified, blocksSwitch: true, durable: false, clearedBy: 'retry',
      retryable: true, title: stuck ? 'Still can\'t check this' : 'Can\'t verify yet',
      body: stuck ? `${body} Quillmere has tried ${count} times. Opening that ORvik directly is the way to see where its work got to.`
        : body,
      actions: Object.freeze(stuck ? [fenceAction('retry', 'Try once more'), fenceAction('review', 'Review')]
        : [fenceAction('retry', 'Retry')]),
      selectionSource });
  };
  if (!isRecord(input)) {
    return unverified('Quillmere could not read what the previous ORvik was doing, so it cannot say yet whether anything is still open.', 0);
  }
  const prior = cleanText(input.priorOrvikName);
  const priorName = prior || 'that ORvik';
  const priorPossessive = prior ? `${prior}'s` : 'that ORvik\'s';
  const target = cleanText(input.targetOrvikName) || 'the one you asked for';
  const settled = (body) => Object.freeze({ kind: BINDING_RECOVERY.none, blocksSwitch: false, durable: false, clearedBy: '',
    retryable: false, title: 'Ready to switch', body, actions: Object.freeze([]), selectionSource });
  const attempts = input.verifyAttempts;
  const current = cleanText(input.currentSessionId);
  const recovery = cleanText(input.recoverySessionId);
  if (!current || !recovery) {
    return unverified(`Quillmere can't tell whether ${priorPossessive} unfinished work belongs to this Agent session or another one.`,
      attempts);
  }
  if (current !== recovery) {
    return settled(`That earlier ${priorName} work belongs to a different Agent session, so it does not affect this one.`
      + ` Switching to ${target} now.`);
  }
  if (input.authorityReachable !== true) {
    return unverified(`Quillmere couldn't reach ${priorName} to check whether anything is still open. Quillmere has changed nothing.`,
      attempts);
  }
  const finished = input.taskState === 'absent' || input.taskState === 'terminal';
  if ((finished && input.receipt) || input.pendingCount === 0) return settled(`${priorName} has nothing open. Switching to ${target} now.`);
  if (finished) return unverified(`${priorName} reports no task, but Quillmere has nothing that confirms it finished.`, attempts);
  return unverified(`Quillmere can't tell what ${priorName} is doing with that task yet.`, attempts);
}

/** How a reconnect attempt settled, in three checks. */
export function seatRecoverySettlement({ target = null, status = null, attempt = '', orvikId = '', rows = null,
  readEpoch = null, readPending = false, locale = 'en' } = {}) {
  const words = seatRecoveryWords(locale);
  const say = (state, extra = {}) => Object.freeze({ state, label: words[state], ...extra });
  const settled = settledConnectStatus(status, attempt, orvikId);
  if (!isRecord(target) || cleanText(target.orvikId) !== cleanText(orvikId) || !validSessionRef(target.reference)
    || !GENERATION.test(String(target.generation ?? '')) || !cleanText(attempt) || target.attempt !== attempt
    || settled?.state !== 'used') return say('waiting');
  const used = validSessionRef(settled.binding_reference);
  if (!used) return say('noRef', { state: 'unknown' });
  if (used !== target.reference) return say('another');
  const receipt = target.usedReadEpoch;
  const newer = typeof receipt === 'number' && typeof readEpoch === 'number' && readEpoch > receipt;
  const pendingOrUnverified = () => (readPending ? say('checking')
    : say('unverified', typeof receipt === 'number' ? { retryRead: true, retryLabel: words.retry } : {}));
  if (!newer || !Array.isArray(rows)) return pendingOrUnverified();
  const matching = rows.filter((row) => row?.recovery?.reference === target.reference || row?.sessionId === target.reference);
  if (matching.length === 1 && matching[0].recovery?.selection === 'usable' && matching[0].recovery?.generation) {
    return say('restored');
  }
  return pendingOrUnverified();
}

// ---- the chat header's reach and where a waiting task stands ---------------

const REACH_CLASSES = Object.freeze({ receiving: 'reachable', resuming: 'resuming', waiting: 'waiting',
  busy_elsewhere: 'busy', offline: 'offline', failed: 'failed' });
const upperFirst = (text) => text.charAt(0).toUpperCase() + text.slice(1);
const REACH_WORDS = Object.freeze({
  reachable: ['Picks up tasks', null],
  resuming: ['Resuming', (app) => `${upperFirst(app)} is reopening this conversation to deliver waiting tasks.`],
  waiting: ['Not ready yet', (app) => `${upperFirst(app)} is still getting this conversation ready for tasks.`],
  busy: ['Not ready yet', (app) => `This conversation is open in another window, so ${app} can't take tasks here yet.`],
  offline: ['Not reachable', (app) => `${upperFirst(app)} isn't running this conversation right now. New tasks wait here until you open it again.`],
  failed: ['Pickup stopped', (app) => `Automatic pickup stopped working in ${app}. Open this ORvik's Readiness to check it.`],
  unknown: ['Pickup unknown', null],
});

/** The chat header's line about whether a task sent now is picked up: {key, word, sentence}, or null. */
export function reachabilityView({ candidates = null, standbySessions = null, appNameFor = () => '' } = {}) {
  if (!Array.isArray(candidates) || candidates.some((row) => !isRecord(row) || !('receiver' in row))) return null;
  if (typeof standbySessions === 'number' && standbySessions > 0) return null;
  const capable = candidates.filter((row) => row.state === 'active' && row.retired === false
    && row.host_identity_disputed === false && (row.receive_mode === 'native-plugin-notice' || isRecord(row.receiver)));
  if (capable.length === 0) return null;
  const classed = capable.map((row) => {
    const state = isRecord(row.receiver) ? sessionReceiveView({ receiver: row.receiver }).state : 'unknown';
    return { row, key: REACH_CLASSES[state] ?? 'unknown' };
  });
  const has = (key) => classed.some((one) => one.key === key);
  let key = ['reachable', 'resuming', 'waiting', 'busy'].find(has);
  if (!key) key = has('unknown') ? 'unknown' : classed.every((one) => one.key === 'offline') ? 'offline' : 'failed';
  const names = classed.filter((one) => one.key === key).map((one) => cleanText(appNameFor(one.row)));
  const named = names.length > 0 && names[0] !== '' && names.every((name) => name === names[0]) ? names[0] : '';
  const [word, sentence] = REACH_WORDS[key];
  return Object.freeze({ key, word, sentence: sentence ? sentence(named || 'its app') : '' });
}

const OWNER_TASK_STATES = Object.freeze(['queued', 'sent', 'delivered', 'waiting_owner', 'replied', 'withdrawn',
  'cancel_sent', 'ended_without_reply']);
const TASK_STATUS_TEXT = Object.freeze({
  replied: 'This task has a reply.',
  withdrawn: 'This task was withdrawn. No chat that could answer it has it.',
  cancel_sent: 'A cancel message was sent to the chat. Any reply will show here.',
  waiting_owner: 'This task is waiting for your approval.',
  delivered: 'This task was delivered to the chat.',
  ended_without_reply: 'This task ended without a reply.',
});
const RESUME_TEXT = Object.freeze({
  output_incomplete: ['unverified', 'Details of the last background-resume attempt were unavailable.'],
  no_persistent_server: ['warning', 'On the last attempt to resume this chat, Codex reported that its background service was'
    + ' unavailable. Continue the same saved chat to check its waiting tasks.'],
  writer_held: ['warning', 'On the last attempt to resume this chat, Codex reported that another connection held it.'
    + ' Continue the same saved chat when you are ready.'],
  other_warning: ['warning', 'Codex reported a warning on the last attempt to resume this chat. The accepted task remains saved.'],
});

function resumeExplanation(resume) {
  if (!isRecord(resume) || !Number.isInteger(resume.observed_at_ms) || resume.observed_at_ms < 0) return '';
  const found = Object.hasOwn(RESUME_TEXT, resume.reason_code) ? RESUME_TEXT[resume.reason_code] : null;
  return found && found[0] === resume.evidence ? found[1] : '';
}

/**
 * {kind, text}: where a task stands, or a draft would. `statusOf` reads the
 * core's owner-task statement (the owner line's reader); the observation is
 * read first, and its own candidates are never joined with another moment's.
 */
export function taskWaitExplanation({ context = 'queued', task = null, candidates = null, targetBindings = null,
  receive = null, trust = null, entry = null, observation = null, standbySessions = null, statusOf = () => null } = {}) {
  const saved = context === 'queued' ? 'Task saved. ' : '';
  const result = (kind, text) => Object.freeze({ kind, text });
  const statement = observation?.owner_state ?? task?.owner_state;
  const reading = statement !== undefined && statement !== null ? statusOf(statement) : null;
  if (reading?.status === 'update') return result('update', 'Update Quillmere to see where this task stands.');
  const delivery = typeof task?.delivery === 'string' && OWNER_TASK_STATES.includes(task.delivery) ? task.delivery : '';
  const status = reading?.known ? reading.status : delivery;
  const needs = observation?.delivery?.still_needs_delivery === true;
  if (Object.hasOwn(TASK_STATUS_TEXT, status)) return result(status, TASK_STATUS_TEXT[status]);
  if (status === 'sent') {
    const resume = needs ? resumeExplanation(observation?.delivery?.resume) : '';
    return result('sent', `This task was sent. Quillmere can't confirm the chat has it yet.${resume ? ` ${resume}` : ''}`);
  }
  if (needs && observation?.delivery?.signal === 'effect_unconfirmed') {
    return result('unconfirmed', "Task saved. Quillmere hasn't confirmed that a conversation received it yet. It is still waiting.");
  }
  if (needs && observation?.delivery?.signal === 'unreachable') {
    return result('unreachable', "Task saved. Quillmere couldn't reach a conversation for it yet, so it is still waiting."
      + " Check this ORvik's Readiness.");
  }
  const list = observation ? observation.candidates : targetBindings ?? candidates;
  const readable = Array.isArray(list) && list.every((row) => isRecord(row) && typeof row.state === 'string'
    && typeof row.retired === 'boolean' && typeof row.host_identity_disputed === 'boolean' && typeof row.live === 'boolean');
  const unknown = (conversation) => result('unknown', `${saved}Quillmere can't confirm how ${conversation || 'your conversations'}`
    + `${conversation ? ' picks' : ' pick'} up tasks right now. Check this ORvik's Readiness.`);
  if (!readable) return unknown('');
  const legal = list.filter((row) => row.state === 'active' && !row.retired && !row.host_identity_disputed);
  if (legal.length === 0) {
    return result('unconnected', `${saved}Connect a conversation from this ORvik's page, then ask it to check for waiting tasks.`);
  }
  const one = legal.length === 1 ? legal[0] : null;
  const conversation = one ? (cleanText(one.host_program) ? `this ${cleanText(one.host_program)} conversation` : 'this conversation') : '';
  const oneReceive = one ? sessionReceiveView({ mode: one.receive_mode, receiver: one.receiver ?? undefined }) : null;
  if (oneReceive?.state === 'receiving') return result('receiving', `${saved}Tasks reach ${conversation} automatically.`);
  if (typeof standbySessions === 'number' && standbySessions > 0) {
    return result('standing_by', `${saved}This ORvik is online and a chat is standing by for it.`);
  }
  if (one && one.live === false && one.durable_selection === true) {
    return result('inactive', `${saved}The saved choice is still valid. Continue the same saved conversation, then ask it to`
      + ' check for waiting tasks.');
  }
  if (one && one.live === true && receive === 'turn_boundary' && trust === 'recorded' && entry === 'available') {
    return result('turn_boundary', context === 'queued' ? `It will be checked the next time you continue ${conversation}.`
      : `Continue ${conversation} to check for waiting tasks.`);
  }
  return unknown(conversation);
}
