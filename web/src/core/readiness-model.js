// The readiness rules: the banner of an unreadable binding store, the
// bounds on the workspace connect and disconnect calls, the connect card's
// model, the session rows, the Readiness card's verdict and chips, the
// duty-aware roster and the duty contract an AI app is granted.

import { T } from './vocab.js';

const BINDING_STORE_BODIES = Object.freeze({
  update_required: "Quillmere needs an update before it can read this device's ORviks. Until then, which ORviks are online is unknown — nothing was removed.",
  retry: "Quillmere could not check this device's ORviks just now. Which ORviks are online is unknown; try again in a moment.",
});
const BINDING_STORE_OTHER = "Part of this device's ORvik data cannot be read safely right now. Which ORviks are online is unknown — your data stays on this device.";

// An unreadable binding store means who is on duty is unknown, never an
// empty roster; the banner says so. Nothing for any other snapshot.
export function bindingStoreAlert(snapshot) {
  if (snapshot?.binding_store_state !== 'unavailable') return null;
  const recovery = String(snapshot.binding_store_recovery ?? '').toLowerCase() || 'recovery_options';
  return { recovery, body: Object.hasOwn(BINDING_STORE_BODIES, recovery) ? BINDING_STORE_BODIES[recovery] : BINDING_STORE_OTHER };
}

// Bounds on the workspace connect and disconnect calls: a healthy first
// start of an orvik's daemon takes up to 20 s, so a call that has not
// answered in 25 s turns into a failure the owner can retry instead of a
// workspace that says "starting" for good.

export const WORKSPACE_CONNECT_TIMEOUT_MS = 25_000;
const TIMEOUT_MESSAGE = "This workspace could not reach this ORvik's local service in time.";

function validLimit(timeoutMs) {
  if (typeof timeoutMs !== 'number' || !(timeoutMs > 0)) throw new Error('A workspace time limit must be a positive number.');
  return timeoutMs;
}

function raceTimer(promise, timeoutMs, timers) {
  return new Promise((resolve, reject) => {
    const handle = timers.setTimer(() => reject(new Error(TIMEOUT_MESSAGE)), timeoutMs);
    promise.then(
      (value) => { timers.clearTimer(handle); resolve(value); },
      (failure) => { timers.clearTimer(handle); reject(failure); },
    );
  });
}

const defaultTimers = {
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (handle) => clearTimeout(handle),
};

// One shared call per orvik; each caller waits at most `timeoutMs`. A
// connect that lands after every caller gave up is undone through
// `onLateSuccess`, and the next call for that orvik waits for that clean-up.
export function withWorkspaceConnectTimeout(connect, {
  timeoutMs = WORKSPACE_CONNECT_TIMEOUT_MS, onLateSuccess, setTimer, clearTimer,
} = {}) {
  if (typeof connect !== 'function') throw new Error('A workspace connect function is required.');
  if (typeof onLateSuccess !== 'function') throw new Error('A late-success handler is required.');
  const limit = validLimit(timeoutMs);
  const timers = { setTimer: setTimer ?? defaultTimers.setTimer, clearTimer: clearTimer ?? defaultTimers.clearTimer };
  const inFlight = new Map();
  const cleanups = new Map();

  function startShared(orvikId) {
    const flight = { waiting: 0 };
    flight.promise = Promise.resolve().then(() => connect(orvikId));
    flight.promise.then(
      (answer) => {
        inFlight.delete(orvikId);
        if (flight.waiting > 0) return;
        const cleanup = Promise.resolve()
          .then(() => onLateSuccess(answer, orvikId))
          .catch(() => {})
          .finally(() => { if (cleanups.get(orvikId) === cleanup) cleanups.delete(orvikId); });
        cleanups.set(orvikId, cleanup);
      },
      () => { inFlight.delete(orvikId); },
    );
    inFlight.set(orvikId, flight);
    return flight;
  }

  return async function boundedConnect(orvikId, ...rest) {
    const cleanup = cleanups.get(orvikId);
    if (cleanup) await cleanup;
    const flight = inFlight.get(orvikId) ?? startShared(orvikId, ...rest);
    flight.waiting += 1;
    try {
      return await raceTimer(flight.promise, limit, timers);
    } finally {
      flight.waiting -= 1;
    }
  };
}

// A disconnect that answers late is simply ignored.
export function withWorkspaceDisconnectTimeout(disconnect, {
  timeoutMs = WORKSPACE_CONNECT_TIMEOUT_MS, setTimer, clearTimer,
} = {}) {
  if (typeof disconnect !== 'function') throw new Error('A workspace disconnect function is required.');
  const limit = validLimit(timeoutMs);
  const timers = { setTimer: setTimer ?? defaultTimers.setTimer, clearTimer: clearTimer ?? defaultTimers.clearTimer };
  return (orvikId, ...rest) => raceTimer(Promise.resolve().then(() => disconnect(orvikId, ...rest)), limit, timers);
}

// Whether a workspace start has outlasted its minute.

export const WORKSPACE_CONNECT_BUDGET_MS = 60_000;

/** Exhausted once a minute has passed since this very orvik's connecting stamp. */
export function workspaceConnectBudgetView({ subscription = null, targetId = '', connectingSince = 0, now = Date.now() } = {}) {
  const mine = subscription?.targetId === targetId && subscription?.state === 'connecting' && Number(connectingSince) > 0;
  return { exhausted: mine && now - Number(connectingSince) >= WORKSPACE_CONNECT_BUDGET_MS };
}

// ---------------------------------------------------------------------------
// The connect card's model and the connection message: which connect code
// answers count, what the card says in each state, its three steps, and the
// text the owner copies into an AI app's chat. Pure: each function takes its
// inputs and answers a frozen value.

export const CONNECT_CODE_STATES = Object.freeze(['issued', 'claimed', 'used', 'revoked', 'expired']);
export const CONNECT_CARD_STATES = Object.freeze(['loading', 'ready', 'copied', 'connecting', 'connected', 'expired',
  'revoked', 'error']);
export const CONNECT_NOTE_MAX_CHARS = 280;
export const CONNECT_NOTE_PREFIX = 'Note from me: ';
export const CONNECT_CARD_TITLE = 'Connect an AI app';
export const CONNECT_METHOD_NOT_READY_DETAIL = "Quillmere isn't handing over a message for this app yet.";
export const SYS_CONNECT_DESTINATION = 'Settings → AI apps';
export const MCP_SERVER_NAME = 'quillmere';
export const MCP_SERVER_ARGS = Object.freeze(['mcp-server']);
export const HANDOFF_ROUTE = Object.freeze({ mcp: 'mcp', shell: 'shell', needsSetup: 'needs_setup' });
const CONNECT_TOOL = 'orvik_connect';

export const CONNECT_CARD_UI = Object.freeze({
  subtitle: 'Put one of your ORviks to work inside an AI session.',
  chooseFirst: 'Choose an ORvik first.',
  copy: 'Copy connection message',
  checking: 'Checking this connection…',
  existingSessions: 'Your existing sessions will stay connected.',
  missingTool: 'Help if your chat can’t find Quillmere',
  methodCli: 'Connects by a shell command',
  methodNote: "Use this only when the connection tool can't identify this app's sessions. It does not connect the app's tools.",
  methodFallback: 'Tool first, then a shell command',
  methodFallbackNote: "The message asks the AI to use the Quillmere tool and gives it a command for when the tool can't"
    + " identify this session. The command does not connect the app's tools.",
  replace: 'Replace connection message…',
  replaceTitle: 'Replace the unused message?',
  replaceDetail: 'Anyone holding the previous message will need the new one. Existing connected sessions will stay connected.',
  replaceConfirm: 'Replace message',
  replaceCancel: 'Keep current message',
});

const RECOVERABLE_STATUS_CATEGORIES = new Set(['service_busy', 'transport_timeout']);
const CODE_ALPHABET = /^[0-9A-HJKMNP-TV-Z]+$/;
const cleanText = (value) => (typeof value === 'string' ? value.trim() : '');
const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/** Whether `body` is made only of the characters of codes and public ids (0-9, A-Z without I, L, O, U). */
export function isPublicIdAlphabet(body) {
  return typeof body === 'string' && CODE_ALPHABET.test(body);
}

/** A frozen copy of a connect code answer about this attempt of this orvik, else null. */
export function settledConnectStatus(status, connectCodeId, orvikId) {
  if (!isRecord(status)) return null;
  const attempt = cleanText(connectCodeId);
  const orvik = cleanText(orvikId);
  if (!attempt || status.connect_code_id !== attempt) return null;
  if (!orvik || status.orvik_id !== orvik) return null;
  const state = cleanText(status.state);
  if (!CONNECT_CODE_STATES.includes(state)) return null;
  return Object.freeze({ ...status, state });
}

/** Why the last paste of a settled answer was refused: {kind, retryable}, or null. The app it named is never kept. */
export function connectRejectionView(answer) {
  const rejection = answer?.last_rejection;
  if (!isRecord(rejection)) return null;
  const reason = cleanText(rejection.reason);
  if (!reason) return null;
  let kind = 'unknown';
  if (reason === 'session_lane_capacity') kind = 'retry';
  else if (['session_not_identified', 'session_identity_unverified', 'session_identity_conflict'].includes(reason)) {
    kind = 'setup';
  }
  return Object.freeze({ kind, retryable: kind === 'retry' });
}

/** A connect code in its display form "QM-XXXX-XXXX", or ''. */
export function normalizeConnectCode(value) {
  if (typeof value !== 'string') return '';
  const plain = value.toUpperCase().replace(/[^A-Z0-9]/g, '');
  if (!plain.startsWith('QM')) return '';
  const body = plain.slice(2);
  if (body.length !== 8 || !isPublicIdAlphabet(body)) return '';
  return `QM-${body.slice(0, 4)}-${body.slice(4)}`;
}

/** A finite positive millisecond time as local "HH:MM", else ''. */
export function formatConnectExpiry(ms) {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms <= 0) return '';
  const at = new Date(ms);
  if (Number.isNaN(at.getTime())) return '';
  return `${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}`;
}

/** The 16 characters of a public orvik id, or ''. */
export function normalizeFullPublicOrvikId(value) {
  if (typeof value !== 'string') return '';
  let id = value.trim().replace(/[a-z]/g, (ch) => ch.toUpperCase());
  if (id.startsWith('QM-')) id = id.slice(3);
  if (id.includes('-')) {
    const groups = id.split('-');
    if (groups.length !== 4 || groups.some((group) => group.length !== 4)) return '';
    id = groups.join('');
  }
  return id.length === 16 && isPublicIdAlphabet(id) ? id : '';
}

/** The display form "QM-XXXX-XXXX-XXXX-XXXX", or ''. */
export function formatPublicOrvikId(value) {
  const id = normalizeFullPublicOrvikId(value);
  return id ? `QM-${id.match(/.{4}/g).join('-')}` : '';
}

const UNSAFE_PATH_CHARACTERS = /["'`$\r\n;|&<>]/;
const posixAbsolute = (path) => path.startsWith('/');
const windowsAbsolute = (path) => /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('\\\\');

/** A plain absolute path (POSIX or Windows) with something below its root. */
export function isAbsoluteBinaryPath(value) {
  const path = cleanText(value);
  if (!path || path.startsWith('~') || UNSAFE_PATH_CHARACTERS.test(path)) return false;
  if (posixAbsolute(path)) return path.replace(/^\/+/, '') !== '';
  if (/^[A-Za-z]:[\\/]/.test(path)) return path.slice(3).replace(/^[\\/]+/, '') !== '';
  if (path.startsWith('\\\\')) return path.slice(2).replace(/^[\\/]+/, '') !== '';
  return false;
}

const SHELL_NAMES = Object.freeze({ posix: 'a POSIX shell (sh/bash/zsh)', powershell: 'PowerShell',
  cmd: 'Command Prompt (cmd.exe)' });
const RECEIPT_SUFFIX = ' mcp-server';

function receiptBinary(commandLine) {
  const line = cleanText(commandLine);
  if (!line.endsWith(RECEIPT_SUFFIX)) return '';
  const binary = line.slice(0, -RECEIPT_SUFFIX.length).trim();
  return binary && !/[\r\n]/.test(binary) ? binary : '';
}

const unquoted = (binary) => binary.replace(/^["']|["']$/g, '');

/** How the message may name a command that connects this session. */
export function handoffRouteView({ toolsVisible = false, shellAvailable = null, binaryPath = '', binaryVerified = false,
  shellKind = '', shellCommandLine = '' } = {}) {
  const path = cleanText(binaryPath);
  const kind = cleanText(shellKind).toLowerCase();
  const knownKind = Object.hasOwn(SHELL_NAMES, kind) ? kind : '';
  const receipt = receiptBinary(shellCommandLine);
  const looked = path || unquoted(receipt);
  const absoluteLooking = posixAbsolute(looked) || windowsAbsolute(looked);
  const installUsable = binaryVerified === true
    && ((receipt !== '' && absoluteLooking) || isAbsoluteBinaryPath(path))
    && (kind !== 'cmd' || windowsAbsolute(looked));
  const familyAgrees = knownKind === 'posix' ? posixAbsolute(looked)
    : knownKind === 'cmd' ? windowsAbsolute(looked) : knownKind === 'powershell';
  const commandUsable = installUsable && shellAvailable === true && knownKind !== '' && familyAgrees;
  const install = {
    binaryPath: path,
    shellKind: knownKind,
    commandPrefix: knownKind === 'powershell' ? '& ' : '',
    shellCommandLine: receipt ? cleanText(shellCommandLine) : '',
  };
  const invocation = receipt || `${install.commandPrefix}"${path}"`;
  if (toolsVisible === true) {
    return Object.freeze({ route: HANDOFF_ROUTE.mcp, readinessLabel: 'Ready via MCP',
      detail: 'This program can already see the Quillmere tools.', ...install,
      binaryInvocation: commandUsable ? invocation : '' });
  }
  if (commandUsable) {
    return Object.freeze({ route: HANDOFF_ROUTE.shell, readinessLabel: 'Ready via shell',
      detail: 'This program has no Quillmere tools, but it can run the installed command.', ...install,
      binaryInvocation: invocation });
  }
  return Object.freeze({ route: HANDOFF_ROUTE.needsSetup, readinessLabel: 'Needs setup',
    detail: 'Quillmere is not connected to this program yet, and there is no command it can run instead.',
    binaryPath: '', shellKind: '', commandPrefix: '', shellCommandLine: '', binaryInvocation: '' });
}

// A route handed in is never a finished command: it is derived again from
// the values it carries.
function rederivedRoute(route) {
  if (!isRecord(route) || ![HANDOFF_ROUTE.mcp, HANDOFF_ROUTE.shell].includes(route.route)) {
    return handoffRouteView({});
  }
  return handoffRouteView({ toolsVisible: route.route === HANDOFF_ROUTE.mcp, shellAvailable: true,
    binaryPath: route.binaryPath, binaryVerified: true, shellKind: route.shellKind,
    shellCommandLine: route.shellCommandLine });
}

/** The server entry an AI app is set up with: only for a verified, plain absolute path. */
export function mcpServerTuple(binaryPath, binaryVerified, hostId) {
  const command = cleanText(binaryPath);
  const host = cleanText(hostId);
  if (binaryVerified !== true || !isAbsoluteBinaryPath(command)) {
    return Object.freeze({ available: false, name: MCP_SERVER_NAME, command: '', args: [], env: {}, hostIdKnown: Boolean(host) });
  }
  return Object.freeze({ available: true, name: MCP_SERVER_NAME, command, args: [...MCP_SERVER_ARGS],
    env: host ? { QUILLMERE_HOST_KIND: host } : {}, hostIdKnown: Boolean(host) });
}

const orvikName = (bot) => cleanText(bot?.display_name) || cleanText(bot?.codename);

const TOOL_SENTENCE = `Call the Quillmere tool ${CONNECT_TOOL} with this code, then follow the role and working rules it returns. `;
const TOOL_BOUNDARY = "Use only this app's normal tool discovery; do not read configuration files, inspect processes,"
  + ' launch Quillmere yourself, or suggest where to click.';
const NO_CODE_INSTRUCTION = '(For the AI tool reading this — there is no Quillmere connect code in this message, so it'
  + ' gives you no seat and you should not try to take one. Ask me to open this ORvik in Quillmere and copy its connect'
  + ' text, then do exactly what that text says. Do not search this computer for Quillmere, do not guess at a command,'
  + " and do not change this app's settings.)";

function instructionFor({ hasCode, method, route, fallback, code }) {
  if (!hasCode) return { text: NO_CODE_INSTRUCTION, commandFallback: false };
  const cliRoute = route.route === HANDOFF_ROUTE.shell && route.binaryInvocation !== '';
  const shell = SHELL_NAMES[route.shellKind] ?? '';
  const command = `${route.binaryInvocation} orvik connect ${code}`;
  if (method === 'cli') {
    if (!cliRoute) {
      return { text: 'A verified command is not available. Use the connection tool or check app setup before continuing.',
        commandFallback: false };
    }
    return { text: "First verify that this app naturally gives commands a stable identity for this exact task. "
      + 'Do not set, inject, invent or copy a session identity. If this cannot be verified, tell me why and stop. '
      + `Then, in ${shell}, run ${command} and follow the role and working rules it returns. `
      + 'Use this exact path; do not search for another command. Confirm the ORvik only after a successful connection. '
      + 'If the connection fails, tell me why and stop. A command-line result does not mean the Quillmere tools are'
      + ' connected to this session.', commandFallback: false };
  }
  if (fallback === true && cliRoute) {
    return { text: TOOL_SENTENCE + 'If you have no Quillmere tool, or the tool says the session was not identified, or the'
      + ` tool call needs an approval this session cannot get, then in ${shell}, run ${command} and follow the role and`
      + ' working rules it returns. If a person refused the Quillmere tool call or a rule forbids it, do not run the'
      + ' command; tell me why and stop. Use this exact command; do not search for another one, and do not set, invent'
      + ' or copy a session identity. Confirm the ORvik only after a successful connection. If the connection fails,'
      + ' tell me why and stop. A command-line result does not mean the Quillmere tools are connected to this session.'
      + ` Apart from that one command, ${TOOL_BOUNDARY.charAt(0).toLowerCase()}${TOOL_BOUNDARY.slice(1)}`,
    commandFallback: true };
  }
  return { text: `${TOOL_SENTENCE}Confirm the ORvik only after a successful connection. If the tool is unavailable or`
    + ` the connection fails, tell me why and stop. ${TOOL_BOUNDARY}`, commandFallback: false };
}

/** The owner's note as its one last line: white space collapsed, capped, prefixed; '' when nothing is left. */
export function connectNoteLine(note) {
  const words = typeof note === 'string' ? note.replace(/\s+/g, ' ').trim() : '';
  return words ? CONNECT_NOTE_PREFIX + [...words].slice(0, CONNECT_NOTE_MAX_CHARS).join('').trim() : '';
}

/**
 * The connection message for `bot`: identity, code and instruction lines
 * rebuilt on every call, then the owner's note, always last and prefixed.
 */
export function connectHandoffView(bot, { publicId = '', code = '', expiresAtMs = 0, optionalNote = '', route = null,
  connectionMethod = 'mcp', commandFallback = false } = {}) {
  const name = orvikName(bot) || cleanText(bot?.orvik_id) || 'this ORvik';
  const shownId = formatPublicOrvikId(publicId);
  const handle = shownId ? `Quillmere ID: ${shownId}` : `ID: ${cleanText(bot?.orvik_id)}`;
  const identity = `In this session, act as my ORvik “${name}” (${handle}).`;
  const shownCode = normalizeConnectCode(code);
  const until = formatConnectExpiry(expiresAtMs);
  const codeLine = !shownCode ? '' : until ? `Connect code: ${shownCode} (valid until ${until}, one use).`
    : `Connect code: ${shownCode} (one use).`;
  const method = connectionMethod === 'cli' ? 'cli' : 'mcp';
  const derived = rederivedRoute(route);
  const cliRouteAvailable = derived.route === HANDOFF_ROUTE.shell && derived.binaryInvocation !== '';
  const instruction = instructionFor({ hasCode: codeLine !== '', method, route: derived, fallback: commandFallback,
    code: shownCode });
  const note = connectNoteLine(optionalNote);
  return Object.freeze({
    identity, code: codeLine, instruction: instruction.text, note,
    hasCode: codeLine !== '',
    methodAvailable: method === 'mcp' || cliRouteAvailable,
    cliRouteAvailable,
    commandFallback: instruction.commandFallback,
    text: [identity, codeLine, instruction.text, note].filter(Boolean).join('\n'),
  });
}

const NOTICE_STILL_LIVE = 'The previous message may still work for the rest of its validity period. Existing connected'
  + ' sessions stay connected.';
const NOTICE_REPLACED = 'Previous message replaced. Copy and paste this new one. Existing connected sessions stay connected.';

const REJECTION_WORDS = Object.freeze({
  retry: ['That app was busy', () => 'Too many chats in that app were using Quillmere at once, so your code was not'
    + " used. Close some of that app's chats or reopen it, then paste the same message again. This card updates on its own."],
  setup: ['That app could not tell which chat this was', (who) => "Your code was not used. Finish setting up that app's"
    + ` session connection, then paste the same message into the chat you want ${who} to work in. This card updates on its own.`],
  unknown: ['That app could not confirm the chat', (who) => "Your code was not used. Check that app's setup, then paste"
    + ` the same message into the chat you want ${who} to work in. This card updates on its own.`],
});

/** What the card shows and allows, from its record and the clock; the first rule that holds wins. */
export function connectCardView({ phase = 'loading', error = '', connectCodeId = '', code = '', expiresAtMs = 0,
  status = null, statusError = '', statusCategory = '', orvikId = '', displayName = '', copied = false, replaced = false,
  previousCodeStillLive = false, nowMs = 0 } = {}) {
  const settled = settledConnectStatus(status, connectCodeId, orvikId);
  const shownCode = normalizeConnectCode(code);
  const category = cleanText(statusCategory);
  const readError = cleanText(statusError);
  const readFailed = category !== '' || readError !== '';
  const mintFailed = phase === 'error';
  const rejection = settled ? connectRejectionView(settled) : null;
  const expiry = typeof expiresAtMs === 'number' && Number.isFinite(expiresAtMs) ? expiresAtMs : 0;
  let state;
  if (mintFailed) state = 'error';
  else if (settled?.state === 'used') state = 'connected';
  else if (settled?.state === 'revoked') state = 'revoked';
  else if (settled?.state === 'expired') state = 'expired';
  else if (settled?.state === 'claimed') state = 'connecting';
  else if (!shownCode) state = phase === 'loading' ? 'loading' : 'error';
  else if (readFailed) state = 'error';
  else if (expiry > 0 && nowMs >= expiry) state = 'expired';
  else if (rejection) state = 'identity_unconfirmed';
  else state = copied === true ? 'copied' : 'ready';

  const terminal = ['connected', 'expired', 'revoked'].includes(state);
  const stalledRead = readFailed && !RECOVERABLE_STATUS_CATEGORIES.has(category);
  const statusStalled = stalledRead && !terminal;
  const copyable = shownCode !== '' && ['ready', 'copied', 'identity_unconfirmed'].includes(state) && !readFailed;
  const program = state === 'connected' ? cleanText(settled?.trusted_program_name) : '';
  const who = cleanText(displayName) || 'this ORvik';
  const errorKind = mintFailed || !shownCode ? 'mint' : 'status';
  const errorMessage = errorKind === 'mint' ? cleanText(error) : readError;
  const paste = `Paste it into the AI session you want ${who} to work in.`;
  let headline;
  let detail;
  switch (state) {
  case 'loading':
    [headline, detail] = ['Preparing your connection message…', 'This only takes a moment.'];
    break;
  case 'ready':
    [headline, detail] = ['Ready to connect this session', `${paste} Nothing connects until that session uses the message.`];
    break;
  case 'copied':
    [headline, detail] = ['Waiting for your AI session', `${paste} This card updates on its own.`];
    break;
  case 'connecting':
    headline = 'Connecting…';
    detail = readFailed ? `A session picked this code up. Quillmere can’t check on it right now — ${readError || 'try again in a moment.'}`
      : 'A session has picked this code up.';
    break;
  case 'connected':
    [headline, detail] = [program ? `Connected · ${program}` : 'Connected', `The connection to ${who} is confirmed for this session.`];
    break;
  case 'expired':
    [headline, detail] = ['This connection message expired',
      'Get a new connection message and paste it into the session you want to connect.'];
    break;
  case 'revoked':
    [headline, detail] = ['This connection message was replaced',
      'Get a new connection message. Existing connected sessions stay connected.'];
    break;
  case 'identity_unconfirmed': {
    const [title, words] = REJECTION_WORDS[rejection.kind];
    [headline, detail] = [title, words(who)];
    break;
  }
  default:
    if (errorKind === 'mint') {
      [headline, detail] = ['Could not prepare a connection message',
        errorMessage || 'Quillmere couldn’t reach this ORvik just now. Try again.'];
    } else {
      [headline, detail] = ['Connection status is unavailable', errorMessage
        || 'We could not confirm whether this session connected. Check again before replacing its message.'];
    }
  }
  return Object.freeze({
    state, headline, detail,
    code: shownCode,
    expiresAt: formatConnectExpiry(expiry),
    program,
    copyEnabled: copyable,
    replaceEnabled: copyable,
    newCodeEnabled: terminal,
    newMessageLabel: state === 'connected' ? 'Connect another session…'
      : state === 'expired' || state === 'revoked' ? 'Get a new connection message' : '',
    retryLabel: shownCode ? 'Check again' : 'Try again',
    retryEnabled: state === 'error' || state === 'identity_unconfirmed' || (readFailed && !terminal),
    polling: !terminal && shownCode !== '' && !stalledRead && !mintFailed,
    statusStalled,
    identityRejection: state === 'identity_unconfirmed' ? rejection : null,
    terminal,
    replacedNotice: previousCodeStillLive === true ? NOTICE_STILL_LIVE : replaced === true && !terminal ? NOTICE_REPLACED : '',
    errorKind,
    errorMessage: state === 'error' || statusStalled ? errorMessage : '',
  });
}

/** The orviks the card may choose: not archived, named alike ones told apart by public id. */
export function connectOrvikOptions(roster) {
  const rows = (Array.isArray(roster) ? roster : [])
    .filter((row) => isRecord(row) && row.archived !== true && row.status !== 'archived' && cleanText(row.orvik_id));
  const labels = rows.map((row) => orvikName(row) || 'ORvik');
  return Object.freeze(rows.map((row, index) => {
    const shared = labels.filter((label) => label === labels[index]).length > 1;
    const publicId = formatPublicOrvikId(row.quillmere_id);
    return Object.freeze({ value: cleanText(row.orvik_id),
      label: shared && publicId ? `${labels[index]} · ${publicId}` : labels[index] });
  }));
}

const appProgramName = (row) => cleanText(row?.hostName) || cleanText(row?.host_name);

/**
 * The card's three steps from its view, the Copy verdict, the record, the
 * orvik, the chosen app row and every row. `message` is the connection
 * message view (its method and command fallback); `appSetUpHost` the host
 * the chosen app can be set up as, when it offers that.
 */
export function connectCardSteps({ card, admission = null, record = {}, bot = null, appRow = null, rows = [],
  message = null, appSetUpHost = '' } = {}) {
  const chosen = Boolean(bot);
  const allowed = admission?.allowed === true;
  const who = orvikName(bot) || 'this ORvik';
  const appName = allowed && appRow ? appProgramName(appRow) : '';
  const paste = `Paste it into the ${appName ? `${appName} session` : 'AI session'} you want ${who} to work in.`;
  const state = card.state;
  const mintError = state === 'error' && !card.code;
  const connected = state === 'connected';
  const checking = record.checkingReplacement === true || record.checkingRecovery === true;
  const busy = record.minting === true || checking;
  const step1 = Object.freeze({ state: chosen && allowed ? 'done' : 'active' });

  let primary = null;
  if (!connected) {
    let action = 'copy';
    let label = CONNECT_CARD_UI.copy;
    if (mintError) [action, label] = ['retry', 'Try again'];
    else if (state === 'expired' || state === 'revoked') [action, label] = ['newcode', 'Get a new connection message'];
    else if (state === 'copied' || state === 'identity_unconfirmed') label = 'Copy again';
    let enabled = chosen && !busy && (mintError || card.newCodeEnabled || (card.copyEnabled && allowed));
    if (action === 'copy' && message && message.methodAvailable !== true) enabled = false;
    primary = Object.freeze({ action, label, enabled });
  }
  let hint = '';
  if (!chosen) hint = CONNECT_CARD_UI.chooseFirst;
  else if (checking) hint = CONNECT_CARD_UI.checking;
  else if (connected) hint = 'One message connects one session.';
  else if (mintError || state === 'expired' || state === 'revoked') hint = '';
  else if (!allowed) hint = CONNECT_METHOD_NOT_READY_DETAIL;
  else if (state === 'loading') hint = 'Preparing your connection message…';
  else hint = card.expiresAt ? `Single use · Valid until ${card.expiresAt}` : 'Single use';
  const ownWords = mintError || state === 'expired' || state === 'revoked';
  const cliNote = chosen && allowed && !card.terminal && admission?.route === 'cli'
    ? Object.freeze(message?.commandFallback === true
      ? { title: `${CONNECT_CARD_UI.methodFallback}.`, text: CONNECT_CARD_UI.methodFallbackNote }
      : { title: `${CONNECT_CARD_UI.methodCli}.`, text: CONNECT_CARD_UI.methodNote })
    : null;
  const step2 = Object.freeze({
    state: step1.state !== 'done' ? ''
      : ['loading', 'ready', 'expired', 'revoked'].includes(state) || mintError ? 'active' : 'done',
    primary,
    mark: connected ? 'Message used' : chosen && allowed && record.copied === true ? 'Copied' : '',
    hint,
    headline: ownWords ? card.headline : '',
    detail: ownWords ? card.detail : '',
    danger: mintError,
    folds: chosen && allowed && !card.terminal && state !== 'loading' && !mintError,
    cliNote,
    missingTool: chosen && record.connectionMethod !== 'cli' && record.connectionToolMissing !== true
      && !card.terminal && state !== 'loading' && !mintError,
    replacedNotice: card.replacedNotice,
  });

  const idle = !chosen || ['loading', 'ready', 'expired', 'revoked'].includes(state) || mintError;
  const everyRow = Array.isArray(rows) ? rows : [];
  let fine = '';
  if (!connected && allowed) fine = cleanText(appRow?.capabilityDetail?.sessionCheck?.note);
  if (connected && card.program) {
    const row = appRow && appProgramName(appRow) === card.program ? appRow : everyRow.length === 1 ? everyRow[0] : null;
    if (row) {
      fine = row.capabilityDetail?.duty?.style === 'resident'
        ? `${card.program} can be started again on its own, so ${who} can wait on standby between the things you send.`
        : `Each ${card.program} session is one shift. When it’s done, anything you send waits for the next one you start.`;
    }
  }
  const retry = !idle && card.retryEnabled ? Object.freeze({ label: card.retryLabel }) : null;
  const step3 = Object.freeze({
    state: idle ? '' : connected ? 'done' : 'active',
    headline: idle ? paste : card.headline,
    detail: idle ? 'Nothing connects until that session uses the message.'
      : state === 'copied' && !card.statusStalled && appName ? `${paste} This card updates on its own.` : card.detail,
    fine,
    spinner: !idle && (state === 'copied' || state === 'connecting') && !card.statusStalled && !retry,
    danger: !idle && (state === 'identity_unconfirmed' || state === 'error'),
    retry,
    newSession: connected ? Object.freeze({ label: 'Connect another session…', note: CONNECT_CARD_UI.existingSessions }) : null,
    setUp: card.identityRejection && card.identityRejection.kind !== 'retry' && !card.terminal && allowed
      && cleanText(appSetUpHost) ? Object.freeze({ label: 'Complete app setup', host: cleanText(appSetUpHost) }) : null,
  });
  return Object.freeze({ step1, step2, step3, primaryCount: primary ? 1 : 0 });
}

// ---------------------------------------------------------------------------
// Readiness session rows: the AI-app chats connected to an orvik now, the
// seat recovery of a chat that can no longer be matched safely, the pickup
// of one session, the chat header's reachability line and where a waiting
// task stands. A list that was not read is "not read", never empty; a row
// this build cannot read poisons the count; identities are matched only by
// the daemon's safe references.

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

/**
 * Whether the work of a previous seat still stands in the way of this one:
 * settled (nothing does) or unverified, with a retry that counts its attempts.
 */
export function bindingRecoveryView(input) {
  const unverified = (body, attempts) => {
    const count = typeof attempts === 'number' && Number.isFinite(attempts) ? Math.max(0, Math.floor(attempts)) : 0;
    const stuck = count >= FENCE_RETRY_LIMIT;
    return Object.freeze({ kind: 'unverified', blocks: true, clearedBy: 'retry', retryable: true,
      title: stuck ? 'Still can\'t check this' : 'Can\'t verify yet',
      body: stuck ? `${body} Quillmere has tried ${count} times. Opening that ORvik directly is the way to see where its work got to.`
        : body,
      actions: Object.freeze(stuck ? [Object.freeze({ id: 'retry', label: 'Try once more' }), Object.freeze({ id: 'review', label: 'Review' })]
        : [Object.freeze({ id: 'retry', label: 'Retry' })]) });
  };
  if (!isRecord(input)) {
    return unverified('Quillmere could not read what the previous ORvik was doing, so it cannot say yet whether anything is still open.', 0);
  }
  const prior = cleanText(input.priorOrvikName);
  const priorName = prior || 'that ORvik';
  const priorPossessive = prior ? `${prior}'s` : 'that ORvik\'s';
  const target = cleanText(input.targetOrvikName) || 'the one you asked for';
  const settled = (body) => Object.freeze({ kind: 'none', blocks: false, title: 'Ready to switch', body, actions: Object.freeze([]),
    selectionSource: input.selectionSource ?? null });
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

// ---------------------------------------------------------------------------
// The Readiness card's verdict: one status word, one sentence and at most
// two actions, decided only from what was measured. An input nobody read
// stays unknown; it never becomes "Not connected" or "Installed".

export const RECOVERY = Object.freeze({ updateRequired: 'update_required', setupRequired: 'setup_required', retry: 'retry',
  repairOptions: 'repair_options', recoveryOptions: 'recovery_options' });
export const SERVICE_RECHECK_FAST_MS = 1_000;
export const SERVICE_RECHECK_SLOW_MS = 5_000;
export const SERVICE_RECHECK_FAST_ATTEMPTS = 5;
export const WAKE_CHIP_STATES = Object.freeze(['ready', 'waiting', 'unknown']);
export const DEFAULT_HOST_KIND = 'claude-code';

/**
 * The service probe's next step: a settled check (not failed, not
 * starting) resets the count; otherwise the count grows and the probe looks
 * again after 1 s, from the fifth attempt after 5 s, without end. Only a
 * genuine `starting` is ever called timed out.
 */
export function nextServiceCheck({ serviceState = '', serviceError = '', attempts = 0 } = {}) {
  const stateWord = String(serviceState ?? '').trim().toLowerCase();
  if (!serviceError && stateWord !== 'starting') return Object.freeze({ attempts: 0, startingTimedOut: false, recheckInMs: 0 });
  const previous = Math.max(0, Math.floor(Number(attempts) || 0));
  const next = previous + 1;
  return Object.freeze({ attempts: next, startingTimedOut: stateWord === 'starting' && next >= SERVICE_RECHECK_FAST_ATTEMPTS,
    recheckInMs: next < SERVICE_RECHECK_FAST_ATTEMPTS ? SERVICE_RECHECK_FAST_MS : SERVICE_RECHECK_SLOW_MS });
}

/** With a list (an empty one included) the host must be on it; without one only claude-code counts. */
export function hostOnAutomaticConnectAxis(hostIntegrationSupported, hostKind = DEFAULT_HOST_KIND) {
  const kind = String(hostKind ?? '').trim() || DEFAULT_HOST_KIND;
  if (Array.isArray(hostIntegrationSupported)) return hostIntegrationSupported.some((host) => String(host ?? '').trim() === kind);
  return kind === DEFAULT_HOST_KIND;
}

const ON_DUTY_FIELDS = ['session_attached', 'identity_selected', 'runtime_healthy', 'bound', 'owner_line_ready'];

export function activationIsOnDuty(evidence) {
  return Boolean(evidence) && typeof evidence === 'object' && ON_DUTY_FIELDS.every((field) => evidence[field] === true);
}

const action = (key, label) => Object.freeze({ key, label });
const COPY_FOR_TASK = 'Copy for this task';
const DOWNGRADES = Object.freeze({
  reselect: [action('reselect', 'Choose this ORvik again'), 'This task is connected to a different ORvik.', ''],
  retry_attestation: [action('retry-attestation', 'Check again'), "This ORvik's local service is not responding to this task.",
    RECOVERY.retry],
  repair: [action('retry-attestation', 'Check again'),
    "This ORvik's local data needs attention before this task can continue. Checking again is safe.", RECOVERY.recoveryOptions],
  finish_duty_check: [action('finish-duty-check', 'Finish duty check'), 'This task has not answered the latest duty check yet.', ''],
  reattest: [action('reattest', 'Reconnect this task'), 'This task reconnected and needs a fresh duty check.', ''],
  copy_handoff: [action('copy', COPY_FOR_TASK), 'This task has not completed its connection to this ORvik.', ''],
  claim_task: [action('copy', COPY_FOR_TASK), "This ORvik is connected, but this task hasn't reached its chat yet.", ''],
});

// What evidence that is not on duty asks for: its recovery first, then its next action.
function downgrade(evidence) {
  const recovery = String(evidence?.recovery ?? '').toLowerCase();
  if (recovery === RECOVERY.updateRequired) {
    return [null, "Quillmere needs an update before it can read this ORvik's data. Update Quillmere, then come back.",
      RECOVERY.updateRequired];
  }
  if (recovery === RECOVERY.retry) {
    return [action('retry-attestation', 'Check again'), "Quillmere could not check this ORvik's data just now.", RECOVERY.retry];
  }
  const next = String(evidence?.next_action ?? '').toLowerCase();
  return Object.hasOwn(DOWNGRADES, next) ? DOWNGRADES[next] : DOWNGRADES.copy_handoff;
}

const unattached = (evidence) => !evidence || typeof evidence !== 'object' || evidence.session_attached === undefined
  || evidence.session_attached === null;

export function activationActionKey(evidence) {
  if (activationIsOnDuty(evidence)) return '';
  if (unattached(evidence)) return 'copy';
  return downgrade(evidence)[0]?.key ?? '';
}

const view = (key, label, body = '', primary = null, secondary = null, recovery = '') => Object.freeze({
  key, label, body, action: primary, secondaryAction: secondary, recovery });

const SERVICE_NOT_READY = Object.freeze({
  missing: ['Quillmere needs to be installed before this workspace can connect.', RECOVERY.setupRequired],
  version_too_old: ['Quillmere needs an update before this workspace can connect.', RECOVERY.updateRequired],
  not_running: ['The local Quillmere service is not running.', RECOVERY.repairOptions],
  error: ['Quillmere could not check the local service.', RECOVERY.retry],
});

/**
 * The Readiness card's verdict. A measured answer about this orvik outranks
 * the app-wide probe both ways, and an install blocker outranks any
 * per-orvik probe.
 */
export function deriveReadiness({ serviceStatus = null, serviceLoading = false, serviceError = '', serviceTimedOut = false,
  liveness = '', workspace = null, orvikId = '', liveBindings = 0, evidence = null, hostKind = DEFAULT_HOST_KIND,
  hostIntegrationState = 'unknown', hostChecking = false, hostIntegrationSupported = undefined, hostName = '',
  resetConfirmOpen = false, provisionPhase = '', connectRequested = false } = {}) {
  const stateWord = String(serviceStatus?.state ?? '').trim().toLowerCase();
  const blocked = stateWord === 'missing' || stateWord === 'version_too_old';
  const running = !blocked && liveness === 'running';
  const stopped = !blocked && liveness === 'stopped';
  if (!running) {
    if (serviceLoading || (!serviceStatus && !serviceError)) {
      return view('connecting', 'Connecting…', 'Checking the local Quillmere service.');
    }
    if (stopped) {
      return view('needs-attention', 'Waking up', "This ORvik's own service isn't answering yet. Quillmere keeps checking"
        + ' — you can also check again now.', action('retry', 'Check again'), null, RECOVERY.retry);
    }
    if (serviceError || serviceTimedOut) {
      const body = serviceTimedOut
        ? "Quillmere still doesn't have a clear answer about this ORvik. It keeps checking on its own — you can also check again now."
        : "Quillmere couldn't finish its last check on this ORvik. It keeps checking on its own — you can also check again now.";
      return view('check-again', 'Checking hit a snag', body, action('retry', 'Check again'), null, RECOVERY.retry);
    }
    if (stateWord === 'starting') return view('connecting', 'Connecting…', 'The local Quillmere service is starting.');
    if (stateWord !== 'ready') {
      const [body, recovery] = Object.hasOwn(SERVICE_NOT_READY, stateWord) ? SERVICE_NOT_READY[stateWord]
        : ['The local Quillmere service is not ready.', RECOVERY.repairOptions];
      const primary = recovery === RECOVERY.retry ? action('retry', 'Check again') : action('resolve-setup', 'Resolve setup');
      return view('needs-attention', 'Needs attention', body, primary, null, recovery);
    }
  }
  const integration = String(hostIntegrationState ?? '').trim() || 'unknown';
  const name = String(hostName ?? '').trim();
  const connection = name ? `${name} connection` : 'Agent connection';
  if (hostOnAutomaticConnectAxis(hostIntegrationSupported, hostKind)) {
    if (hostChecking) return view('connecting', T('agentConnecting'), 'Checking the Agent connection on this device.');
    if (integration === 'blocked' && resetConfirmOpen) {
      return view('needs-attention', `${T('agentReset')}?`, `This clears the old ${connection} on this device and sets up a fresh`
        + ' one. Your saved ORviks and message history stay untouched.', action('reset-host-confirm', T('agentReset')),
      action('reset-host-cancel', 'Not now'));
    }
    if (integration === 'blocked') {
      return view('needs-attention', T('agentAttention'), `Quillmere couldn't safely update the ${connection} on this device.`
        + ' Resetting it clears the old connection and sets up a fresh one.', action('reset-host', T('agentReset')));
    }
    if (integration !== 'router_ready' && connectRequested && provisionPhase === 'failed') {
      return view('needs-attention', T('agentAttention'), 'Quillmere tried to connect your Agent on this device and couldn\'t finish.',
        action('connect-host', 'Try again'), null, RECOVERY.retry);
    }
    if (integration !== 'router_ready') {
      return view('needs-attention', 'Connect', 'Quillmere is running, but your Agent is not connected to it yet.',
        action('connect-host', 'Connect'));
    }
  }
  const target = String(orvikId ?? '').trim();
  if (workspace?.state === 'error' && target && String(workspace.targetId ?? '').trim() === target) {
    const second = (Number(liveBindings) || 0) <= 0 ? action('copy', T('agentCopyLabel')) : null;
    return view('needs-attention', 'Needs attention', "This workspace could not reach this ORvik's local service. Try again, or"
      + ' use the instructions below to start working with it now.', action('retry', 'Try again'), second, RECOVERY.retry);
  }
  if (unattached(evidence)) return view('ready', 'Ready for a new or connected task', '', action('copy', T('agentCopyLabel')));
  if (activationIsOnDuty(evidence)) {
    return view('on-duty', 'On duty', 'This task is connected to this ORvik and can receive and answer your work.');
  }
  const [primary, body, recovery] = downgrade(evidence);
  return view('needs-attention', 'Needs attention', body, primary, null, recovery);
}

/** Whether the card also offers the short note to paste by hand, and its words. */
export function manualSetupFallback({ readiness = null, hostIntegrationSupported = undefined, hostKind = DEFAULT_HOST_KIND,
  hostIntegrationState = 'unknown', provisionPhase = '' } = {}) {
  const offered = [readiness?.action, readiness?.secondaryAction].filter(Boolean);
  const troubled = !hostOnAutomaticConnectAxis(hostIntegrationSupported, hostKind) || hostIntegrationState === 'blocked'
    || provisionPhase === 'failed';
  const available = !offered.some((one) => one.key === 'copy') && (troubled || offered.length === 0);
  return Object.freeze({
    available,
    summary: troubled ? 'Having trouble?' : 'Connect another Agent?',
    label: 'Manual setup',
    body: troubled
      ? 'Set this up by hand instead: copy the short note below and paste it into the Agent program you want to use on this'
        + ' computer. Come back to this page afterwards — it says who is connected as soon as that Agent answers.'
      : 'Copy the short note below and paste it into another Agent program on this computer to have it work with this ORvik'
        + ' too. Come back to this page afterwards — it lists everyone connected as soon as that Agent answers.',
  });
}

// ---------------------------------------------------------------------------
// The duty-aware roster. The daemon's roster never infers duty from a
// binding: a row is put on duty only on exact activation evidence, and every
// surface reads the roster made here. The result depends on the arguments
// alone; what is kept below only lets an unchanged row, roster and snapshot
// come back as the same objects, so screens that keep their work per row
// (thousands of orviks) redo only the rows whose status moved.

const attestedRows = new WeakMap(); // a daemon row → { evidence, row }: its last re-statused copy and what made it
const attestedRosters = new WeakMap(); // a daemon roster → its last re-statused roster
const attestedSnapshots = new WeakMap(); // a daemon snapshot → its last attested copy

function attestedStatus(row, onDuty) {
  const said = String(row.status ?? '').trim().toLowerCase();
  if (row.archived === true || said === 'archived') return 'archived';
  if (onDuty) return 'on';
  if (row.deploy_requested === true || said === 'requested') return 'requested';
  if (said === 'on' || said === 'standby') return 'standby';
  return 'off';
}

// The evidence of an orvik's activation state: its `evidence`, or the state itself.
function evidenceOf(states, row) {
  if (states === null) return null;
  const id = String(row.orvik_id ?? '').trim();
  if (!id || !Object.hasOwn(states, id)) return null;
  const entry = states[id];
  return isRecord(entry) && Object.hasOwn(entry, 'evidence') ? entry.evidence : entry;
}

function attestedRow(row, states) {
  if (!isRecord(row)) return row;
  const evidence = evidenceOf(states, row);
  const held = attestedRows.get(row);
  if (held !== undefined && held.evidence === evidence) return held.row;
  const status = attestedStatus(row, activationIsOnDuty(evidence));
  const onDuty = status === 'on';
  const actionKey = activationActionKey(evidence);
  const kept = held?.row;
  const made = kept && kept.status === status && kept.attested_on_duty === onDuty && kept.readiness_action_key === actionKey
    ? kept : { ...row, status, attested_on_duty: onDuty, readiness_action_key: actionKey };
  attestedRows.set(row, { evidence, row: made });
  return made;
}

/** The snapshot with each roster row re-statused from the activation states by orvik id. */
export function deriveAttestedProjection(snapshot, activationStates) {
  if (!isRecord(snapshot) || !Array.isArray(snapshot.roster)) return snapshot;
  // Most orviks never had a duty check: with none at all, no row looks for evidence.
  const states = isRecord(activationStates) && Object.keys(activationStates).length ? activationStates : null;
  const rows = snapshot.roster.map((row) => attestedRow(row, states));
  const was = attestedRosters.get(snapshot.roster);
  const same = was !== undefined && was.length === rows.length && rows.every((row, at) => row === was[at]);
  const roster = same ? was : rows;
  if (!same) attestedRosters.set(snapshot.roster, roster);
  const held = attestedSnapshots.get(snapshot);
  if (held?.roster === roster) return held;
  const made = { ...snapshot, roster };
  attestedSnapshots.set(snapshot, made);
  return made;
}

// ---------------------------------------------------------------------------
// The duty contract an AI app is granted: resident only on the exact
// contract; anything partial, unknown or absent is the single shift. Model
// polling is never allowed.

const RESIDENT_DUTY = Object.freeze({ style: 'resident', mode: 'park_event_watcher', taskDelivery: 'wake_on_task',
  modelPollingAllowed: false });
const SINGLE_SHIFT_DUTY = Object.freeze({ style: 'single_shift', mode: 'hand_back',
  taskDelivery: 'durable_until_next_shift', modelPollingAllowed: false });

export function normalizeDutyContract(block) {
  if (!isRecord(block)) return SINGLE_SHIFT_DUTY;
  const guidance = block.standby_guidance;
  const resident = block.duty_style === 'resident' && block.background_reinvoke_supported === true
    && block.single_shift !== true && isRecord(guidance) && guidance.mode === 'park_event_watcher'
    && guidance.task_delivery === 'wake_on_task' && guidance.model_polling_allowed === false;
  return resident ? RESIDENT_DUTY : SINGLE_SHIFT_DUTY;
}

const countOf = (value) => (typeof value === 'number' && Number.isFinite(value) ? Math.max(0, Math.floor(value)) : null);
const stampOf = (value) => ((typeof value === 'string' && value.trim()) || (typeof value === 'number' && Number.isFinite(value))
  ? value : null);
const chip = (id, label, stateWord, detail, actionable = false) => Object.freeze({ id, label, state: stateWord, detail,
  actionable });

/** The two outcome chips: the agent connection and the open tasks. */
export function wakeRouteChips({ standbySessions = null, pendingTasks = null, pendingSummary = '', pendingOpenable = false,
  drivingNow = null, generation = null } = {}) {
  const pending = countOf(pendingTasks);
  let tasks;
  if (pending === null) tasks = chip('owner_tasks', 'Tasks', 'unknown', 'Not reported');
  else if (pending === 0) tasks = chip('owner_tasks', 'Tasks', 'ready', 'None');
  else {
    tasks = chip('owner_tasks', `Open tasks · ${pending}`, 'waiting', String(pendingSummary ?? '').trim() || `${pending} open`,
      pendingOpenable === true);
  }
  const reported = countOf(standbySessions);
  const live = drivingNow?.read === true ? countOf(drivingNow.connectedCount) : null;
  let count = reported;
  if (live !== null) {
    const a = stampOf(drivingNow.generation);
    const b = stampOf(generation);
    if (a === null || b === null || a !== b) count = null;
    else if (reported === null && live === 0) count = null;
    else count = Math.max(reported ?? 0, live);
  }
  let agent;
  if (count === null) agent = chip('agent_connection', 'Agent connection', 'unknown', 'Not reported');
  else if (count === 0) agent = chip('agent_connection', 'Agent connection', 'waiting', 'Not connected');
  else agent = chip('agent_connection', 'Agent connection', 'ready', count === 1 ? 'Connected' : `${count} connected`);
  return Object.freeze([agent, tasks]);
}
