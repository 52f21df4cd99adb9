// The one boundary between raw failures and the words the owner reads.
// Daemon and system detail (paths, sockets, ids, codes, engine exceptions)
// never reaches the screen: the owner gets a plain sentence and the raw text
// goes to the local diagnostics log through the registered sink.

export const DEFAULT_ERROR_FALLBACK = "That ORvik is offline or can't be reached right now.";
export const SERVICE_ALERT_FALLBACK =
  'Quillmere cannot reach part of the local service right now. Your data stays on this device; try again in a moment.';
const CAUGHT_ERROR_FALLBACK = "That didn't work. Try again.";
const READ_FALLBACK = 'This information could not be read just now.';

const SINK_LINE_LIMIT = 1024;
const VISIBLE_LIMIT = 160;
const MAX_DEPTH = 6;
const PERSON_FIELDS = ['user_message', 'userMessage'];
const WRAPPER_FIELDS = ['message', 'error', 'reason', 'detail', 'details', 'cause'];
const PROVENANCES = new Set(['pre_gate', 'handler', 'transport', 'bridge']);

const INTERNAL_PATTERNS = [
  /\bacl\b/i, /\bsocket\b/i, /\buds\b/i, /\bipc\b/i, /\bjsonrpc\b/i, /\bmcp\b/i, /\bsqlite\b/i,
  /\btoken\b/i, /\bpubkey\b/i, /\benoent\b/i, /\beconnrefused\b/i, /\betimedout\b/i, /\bnote_id\b/i,
  /\bbinding_id\b/i, /\btask_id\b/i, /\bbucket\b/i, /rate.?limit/i, /stack trace/i, /daemon socket/i,
  /http \d{3}/i, /\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b/i,
  /[/\\]\.?quillmere\b/i, /[/\\]users[/\\]/i,
  // Home folders on this platform live under /home rather than /Users: the
  // folder as a path's own segment, not "home" inside words such as
  // "work/home/travel".
  /(?<![A-Za-z0-9_])\/home\//, /\b[a-z]:\\/i, /\bspawn\b/i, /permission denied/i,
  /os error \d+/i, /no such file or directory/i, /can't find variable/i, /is not defined/i,
  /\breferenceerror\b/i, /\btypeerror\b/i, /\bsyntaxerror\b/i, /\brangeerror\b/i, /is not a function/i,
  /is not an object/i, /cannot read propert/i, /\bundefined is not\b/i, /\bnull is not\b/i,
  /failed to fetch/i, /\bload failed\b/i, /\bnetworkerror\b/i, /status code \d{3}/i, /\bschema\b/i,
  /schema_version/i, /\bsome\([^)]*\)/i,
  // An object that reached a text field as its bare type name.
  /\[object \w+\]/i,
  // The backend's JSON library: its name, its exception labels, and the
  // bytes its parse errors quote after "; last read: '" (an ordinary
  // sentence may well say "last read:").
  /\bnlohmann\b/i, /\bjson\.exception\b/i, /; last read: '/,
  // The backend's own reader and its wrappers: a reply that did not parse
  // ("parse contact_list result: the answer is not valid JSON at line 1,
  // column 14", "parse daemon response: duplicate key").
  /\bnot valid JSON at line \d+, column \d+/i, /^parse \S.*\b(?:result|response):/,
  // A native program's last words: the C++ runtime's text for an uncaught
  // exception, and the standard library's type names.
  /terminate called after throwing/i, /\bstd::[a-z_]/i,
  /\bbinding store\b/i, /\bbindings\.json\b/i, /invalid type:/i,
  // The daemon link's own words for an exchange that went wrong: the reply's
  // shape, the stream's opening (a stage with its error kind in brackets),
  // the stream's time limits and a tool answer that could not be unwrapped.
  /\bhad no HTTP body\b/i, /\binvalid HTTP status\b/i, /\bhas no [a-z]+ endpoint$/i, /\blocal TCP endpoint\b/i,
  /^[a-z]+ failed \([A-Za-z]+(?:, port vacant)?\):/, /^set (?:TCP|local) [a-z]+ timeout:/,
  /^[a-z][a-z0-9_]* returned (?:no content|no text content|a non-object response)$/, /^tool call failed$/i,
  /^(?:open event stream|read event headers|read event stream|liveness probe failed):/,
];
const ERROR_CODE = /\bE[A-Z]{2,}\b/;
// A bare machine code (a protocol's "recovery_required:not_acknowledged", an
// enum word such as "service_busy") is no sentence for the owner.
const MACHINE_CODE = /^(?=[a-z0-9:]*_)[a-z0-9_:]+$/;
const ABSOLUTE_PATH = /(?:^|[\s"'`(=])\/[A-Za-z0-9_.-]+\/[A-Za-z0-9_.~-]+/;

// Secrets are cut out of every line before it is handed to the log: the
// backend redacts as well, but a token in a raw failure must not depend on it.
const SECRET_KEY = String.raw`(?:[A-Za-z]+[_-])*(?:token|password|passphrase|passwd|secret|api[_-]?key|` +
  String.raw`(?:pairing|connect|invite|verification|otp|auth|access)[_-]?code)`;
const SECRET_JSON_VALUE = new RegExp(String.raw`("${SECRET_KEY}"\s*:\s*)"(?:[^"\\]|\\.)*"`, 'gi');
const SECRET_ASSIGNMENT = new RegExp(String.raw`(\b${SECRET_KEY}\b\s*[:=]\s*)(?!\[redacted\])[^\s,;&"')]+`, 'gi');
const BEARER = /\b(Bearer\s+)[^\s,;"')]+/gi;
const SECRET_QUERY = new RegExp(String.raw`([?&]${SECRET_KEY}=)[^&\s#"')]+`, 'gi');
// Long runs of hex digits are the shape of bearer tokens and keys even when
// no key name stands in front of them.
const HEX_RUN = /\b[0-9a-fA-F]{32,}\b/g;

export function redactSecrets(text) {
  return String(text)
    .replace(SECRET_JSON_VALUE, '$1"[redacted]"')
    .replace(BEARER, '$1[redacted]')
    .replace(SECRET_QUERY, '$1[redacted]')
    .replace(SECRET_ASSIGNMENT, '$1[redacted]')
    .replace(HEX_RUN, '[redacted]');
}

let diagnosticsSink = null;

export function setDiagnosticsSink(sink) {
  diagnosticsSink = typeof sink === 'function' ? sink : null;
}

function reportToSink(surface, raw) {
  if (!diagnosticsSink) return;
  try {
    diagnosticsSink(surface, redactSecrets(String(raw)).slice(0, SINK_LINE_LIMIT));
  } catch {
    // A broken log loses the line and nothing else.
  }
}

function collapse(text) {
  return String(text).replace(/\s+/g, ' ').trim();
}

export function isInternalDetail(text) {
  return INTERNAL_PATTERNS.some((p) => p.test(text)) || ERROR_CODE.test(text) || ABSOLUTE_PATH.test(text)
    || MACHINE_CODE.test(text);
}

export function presentError(message, fallback = DEFAULT_ERROR_FALLBACK, surface = 'error') {
  const text = message === undefined || message === null || message === false ? '' : collapse(message);
  if (!text) return '';
  if (isInternalDetail(text)) {
    reportToSink(surface, text);
    return fallback;
  }
  return Array.from(text).slice(0, VISIBLE_LIMIT).join('');
}

export function presentServiceAlert(message) {
  return presentError(message, SERVICE_ALERT_FALLBACK, 'service-alert');
}

function readField(value, field) {
  try {
    return value[field];
  } catch {
    return undefined;
  }
}

const isObject = (value) => value !== null && (typeof value === 'object' || typeof value === 'function');

function naturalText(value, field = '') {
  if (typeof value !== 'string') return '';
  const text = collapse(value);
  if (!text || /\[object object\]/i.test(text)) return '';
  if (/^[a-z0-9]+(?:_[a-z0-9]+)+$/.test(text)) return '';
  if (field === 'reason' && /^[A-Za-z0-9_.:-]+$/.test(text)) return '';
  return text;
}

// A field meant for a person wins over a technical outer message.
function preferredSearch(value, depth, seen) {
  if (!isObject(value) || seen.has(value) || depth > MAX_DEPTH) return '';
  seen.add(value);
  for (const field of PERSON_FIELDS) {
    const text = naturalText(readField(value, field));
    if (text) return text;
  }
  for (const field of WRAPPER_FIELDS) {
    const inner = readField(value, field);
    if (!isObject(inner)) continue;
    const text = preferredSearch(inner, depth + 1, seen);
    if (text) return text;
  }
  return '';
}

function ordinarySearch(value, depth, seen, field = '') {
  const own = naturalText(value, field);
  if (own) return own;
  if (!isObject(value) || seen.has(value) || depth > MAX_DEPTH) return '';
  seen.add(value);
  if (value instanceof Error) {
    const text = naturalText(readField(value, 'message'));
    if (text) return text;
  }
  for (const inner of [...PERSON_FIELDS, ...WRAPPER_FIELDS]) {
    const text = ordinarySearch(readField(value, inner), depth + 1, seen, inner);
    if (text) return text;
  }
  return '';
}

export function caughtErrorText(value) {
  return preferredSearch(value, 0, new Set()) || ordinarySearch(value, 0, new Set());
}

export function normalizeReadFailure(failure) {
  if (!isObject(failure)) {
    return {
      kind: 'legacy', code: null, legacy_message: caughtErrorText(failure), typed_message: '',
      data: null, wait_seconds: null, provenance: null,
    };
  }
  const kind = readField(failure, 'kind');
  const code = readField(failure, 'code');
  const legacy = readField(failure, 'legacy_message');
  const typed = readField(failure, 'typed_message');
  const data = readField(failure, 'data');
  const wait = readField(failure, 'wait_seconds');
  const provenance = readField(failure, 'provenance');
  return {
    kind: typeof kind === 'string' && kind ? kind : 'legacy',
    code: typeof code === 'string' ? code : null,
    legacy_message: typeof legacy === 'string' ? legacy : caughtErrorText(failure),
    typed_message: typeof typed === 'string' ? typed : '',
    data: data === undefined ? null : data,
    wait_seconds: Number.isSafeInteger(wait) && wait >= 0 ? wait : null,
    provenance: PROVENANCES.has(provenance) ? provenance : null,
  };
}

export function presentReadFailure(rejection, fallback = READ_FALLBACK) {
  const failure = normalizeReadFailure(rejection);
  const legacy = collapse(failure.legacy_message);
  const typed = failure.typed_message;
  const rateLimited = failure.code === 'rate_limited';
  // The typed sentence replaces the legacy one on screen; the replaced text
  // must still reach the log.
  if ((rateLimited || (typed && typed !== failure.legacy_message)) && legacy) reportToSink('read', legacy);
  if (rateLimited) {
    const n = failure.wait_seconds;
    if (n === null) return 'This ORvik is busy. Please try again in a moment.';
    return `This ORvik is busy. Please wait ${n} ${n === 1 ? 'second' : 'seconds'}.`;
  }
  return presentError(typed || failure.legacy_message, fallback, 'read') || fallback;
}

export function presentCaughtError(value, fallback = CAUGHT_ERROR_FALLBACK, surface = 'error') {
  if (isObject(value) && ('legacy_message' in value || readField(value, 'code') === 'rate_limited')) {
    return presentReadFailure(value, fallback);
  }
  const text = caughtErrorText(value);
  return text ? presentError(text, fallback, surface) || fallback : fallback;
}

// One rule drives the send button, its hint and the submit guard, so an
// enabled button can never silently do nothing.
export function validateTaskDraft({ hasTeammate = false, body = '', pending = false } = {}) {
  if (pending) return { ok: false, reason: 'sending', hint: 'Sending…' };
  if (!hasTeammate) return { ok: false, reason: 'no-teammate', hint: 'Choose an ORvik first.' };
  if (!String(body ?? '').trim()) return { ok: false, reason: 'empty', hint: 'Describe one task before sending.' };
  return { ok: true, reason: '', hint: '' };
}
