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
export const cleanText = (value) => (typeof value === 'string' ? value.trim() : '');
export const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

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
