// The AI programs on this computer as the page sees them: one view per row
// the local service reported, the words and buttons each row gets, and the
// connect verdict on the app the owner chose. Everything here is pure:
// values in, plain objects out. No program is judged by its name; every
// fact about a program comes from the service's rows.

import { mcpServerTuple, normalizeDutyContract } from '../core/readiness-model.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// The one text reading of a raw field: missing or false is empty, anything
// else becomes text with its white space collapsed and its ends trimmed.
export function normText(value) {
  if (value === undefined || value === null || value === false) return '';
  return String(value).replace(/\s+/g, ' ').trim();
}

const textOnly = (value) => (typeof value === 'string' ? normText(value) : '');

// ---------------------------------------------------------------------------
// Stages and actions

export const STAGE_VIEW = Object.freeze({
  not_detected: Object.freeze({ label: 'Not on this computer', tone: 'muted', resident: false }),
  not_set_up: Object.freeze({ label: 'Not set up', tone: 'warning', resident: true }),
  setup_incomplete: Object.freeze({ label: 'Setup incomplete', tone: 'warning', resident: true }),
  configured: Object.freeze({ label: 'Configured', tone: 'ok', resident: true }),
  connected_now: Object.freeze({ label: 'Connected now', tone: 'ok', resident: true }),
  blocked: Object.freeze({ label: 'Setup stopped', tone: 'danger', resident: true }),
});
const UNKNOWN_STAGE = Object.freeze({ label: 'Checking…', tone: 'muted', resident: true });

export const ACTION_VIEW = Object.freeze({
  none: Object.freeze({ label: '', behavior: '' }),
  set_up_host: Object.freeze({ label: 'Set up', behavior: 'setUp' }),
  complete_setup: Object.freeze({ label: 'Finish setup', behavior: 'setUp' }),
  open_new_session_in_host: Object.freeze({ label: 'Check again', behavior: 'recheck' }),
  open_host_once: Object.freeze({ label: 'Check again', behavior: 'recheck' }),
  not_available_on_this_system: Object.freeze({ label: 'Check again', behavior: 'recheck' }),
  fix_host_permissions: Object.freeze({ label: 'Set up again', behavior: 'setUp' }),
  repair_host_config: Object.freeze({ label: 'Set up again', behavior: 'setUp' }),
  reconnect_with_existing_setup: Object.freeze({ label: 'Check again', behavior: 'recheck' }),
  try_again: Object.freeze({ label: 'Try again', behavior: 'setUp' }),
  copy_diagnostics: Object.freeze({ label: 'Copy diagnostics', behavior: 'copyDiagnostics' }),
});

const own = (table, key) => (Object.prototype.hasOwnProperty.call(table, key) ? table[key] : null);

const AXIS_VIEW = Object.freeze({
  on_axis: { state: 'available', detail: '' },
  off_axis: { state: 'unavailable', detail: 'Quillmere does not set this app up for you.' },
  unsupported_on_this_os: { state: 'unavailable', detail: 'Quillmere cannot set this app up on this kind of computer yet.' },
});
const UNKNOWN_AXIS = { state: 'unknown', detail: "Quillmere hasn't checked this yet." };

const legsOf = (capability) => (isObject(capability) && Array.isArray(capability.legs) ? capability.legs : []);
const legStatus = (leg) => (isObject(leg) ? normText(leg.status) : '');

/** Whether Quillmere can set up the program a capability block describes. */
export function setupAvailability(capability) {
  const block = isObject(capability) ? capability : null;
  const word = block ? normText(block.setup_axis) : '';
  const known = own(AXIS_VIEW, word);
  const axis = known ? word : 'unknown';
  const view = known ?? UNKNOWN_AXIS;
  const explained = legsOf(block).find((leg) => legStatus(leg) === 'not_applicable' && normText(leg?.detail));
  return { axis, state: view.state, detail: explained ? normText(explained.detail) : view.detail };
}

const INSTALL_STATES = new Set(['current', 'migration_pending', 'legacy_layout', 'not_set_up', 'residue']);
const PROFILE_CHANGES = new Set(['updated', 'removed_automation', 'removed_switched_off', 'left_unchanged']);
const TOOL_APPROVALS = new Set(['recorded', 'not_recorded', 'unknown']);

function vrqInstallStateOf(raw) {
  const profile = isObject(raw.vrq_target) && typeof raw.vrq_target.profile === 'string'
    ? normText(raw.vrq_target.profile) : '';
  const record = raw.vrq_install_state;
  if (!profile || !isObject(record) || !INSTALL_STATES.has(record.state)) return null;
  const others = Array.isArray(record.other_profiles) ? record.other_profiles : [];
  const otherProfiles = others
    .filter((entry) => isObject(entry) && typeof entry.profile === 'string' && entry.profile.trim()
      && PROFILE_CHANGES.has(entry.change))
    .map((entry) => ({ profile: normText(entry.profile), change: entry.change }));
  return { state: record.state, otherProfiles };
}

function toolApprovalOf(value) {
  if (value === undefined || value === null || value === '') return '';
  return TOOL_APPROVALS.has(value) ? value : 'unknown';
}

const archivedOrvik = (orvik) => orvik?.archived === true || orvik?.status === 'archived';

function connectedNamesFor(host, roster) {
  const names = [];
  for (const orvik of Array.isArray(roster) ? roster : []) {
    if (!isObject(orvik) || archivedOrvik(orvik)) continue;
    const bindings = Array.isArray(orvik.bindings) ? orvik.bindings : [];
    const bound = bindings.some((b) => isObject(b) && b.live === true && b.retired !== true
      && b.host_identity_disputed !== true && b.host_program_kind === 'named' && normText(b.host_id) === host);
    const name = normText(orvik.codename) || normText(orvik.display_name);
    if (bound && name) names.push(name);
  }
  return names;
}

function sessionComponentMissing(raw, stage) {
  return stage === 'setup_incomplete' && normText(raw.reason_code) === 'session_component_missing'
    && legsOf(raw.capability).some((leg) => isObject(leg) && normText(leg.id) === 'router_entry'
      && legStatus(leg) === 'unsatisfied');
}

function rowView(raw, roster) {
  const host = normText(raw.host);
  if (!host) return null;
  const targetId = normText(raw.target_id);
  const stage = normText(raw.stage);
  const vrqTarget = isObject(raw.vrq_target) ? raw.vrq_target : null;
  const catalogueOnly = !stage && isObject(raw.capability);
  const stageView = own(STAGE_VIEW, stage) ?? UNKNOWN_STAGE;
  const actionKind = normText(raw.next_action_kind);
  const action = own(ACTION_VIEW, actionKind) ?? { label: '', behavior: '' };
  let statusLabel = stageView.label;
  let statusTone = stageView.tone;
  let actionLabel = action.label;
  if (catalogueOnly && setupAvailability(raw.capability).state === 'unavailable') {
    statusLabel = 'Unavailable for setup';
    statusTone = 'muted';
  } else if (sessionComponentMissing(raw, stage)) {
    statusLabel = 'Not set up';
    if (action.behavior === 'setUp') actionLabel = 'Set up';
  }
  const receiveLeg = normText(raw.stop_hook);
  const view = {
    host,
    key: targetId || host,
    targetId,
    vrqTarget,
    profileReload: normText(raw.profile_reload) || 'unknown',
    runtimeObservations: Array.isArray(raw.runtime_observations) ? raw.runtime_observations : [],
    hostName: normText(raw.host_name) || host,
    stage,
    detected: raw.detected === true,
    resident: catalogueOnly ? false : stageView.resident,
    statusLabel,
    statusTone,
    nextAction: normText(raw.next_action),
    actionKind,
    actionLabel,
    actionBehavior: action.behavior,
    liveAttachment: normText(raw.live_attachment),
    capability: raw.capability,
    diagnostics: normText(raw.blocked_detail),
    receiveLeg,
    receiveApproval: normText(raw.hook_trust),
    toolApproval: toolApprovalOf(raw.tool_trust),
    setupMessage: normText(raw.setup_message),
    reloadPending: isObject(raw.session_adapter) && raw.session_adapter.reload_pending === true,
  };
  if (stage === 'connected_now' && !vrqTarget) {
    const names = connectedNamesFor(host, roster);
    if (names.length) view.connectedNames = names;
  }
  if (receiveLeg && normText(raw.stop_hook_host)) view.receiveLegHost = normText(raw.stop_hook_host);
  const installState = vrqInstallStateOf(raw);
  if (installState) view.vrqInstallState = installState;
  return view;
}

/** The one reader of the service's host rows. */
export function hostIntegrationRows(source, roster = []) {
  if (!Array.isArray(source)) return [];
  return source.map((raw) => rowView(isObject(raw) ? raw : {}, roster)).filter(Boolean);
}

export function hostRowForId(rows, hostId) {
  const wanted = normText(hostId).toLowerCase();
  if (!wanted || !Array.isArray(rows)) return null;
  return rows.find((row) => normText(row?.host).toLowerCase() === wanted) ?? null;
}

export function ownerSetUpName(row) {
  const name = normText(row?.hostName);
  if (!row || row.detected !== true || row.actionBehavior !== 'setUp' || !name || name === row.host) return '';
  return name;
}

// ---------------------------------------------------------------------------
// Task pickup

const missesPickup = (row) => normText(row?.receiveLeg).toLowerCase() === 'unsatisfied';

export function taskPickupSetUp(row, rows) {
  if (!missesPickup(row)) return null;
  const owner = row.receiveLegHost ? hostRowForId(rows, row.receiveLegHost) : row;
  if (!owner || normText(owner.host).toLowerCase() !== 'claude-code' || owner.detected !== true) return null;
  if (!['configured', 'connected_now'].includes(owner.stage) || !missesPickup(owner) || owner.receiveLegHost) return null;
  const whose = owner.hostName !== owner.host ? `${owner.hostName}'s` : "that app's";
  return {
    host: owner.key || owner.host,
    label: 'Turn on task pickup',
    note: `Lets waiting tasks be handed over when a reply finishes. It changes only ${whose} own settings.`,
    failed: 'Task pickup could not be turned on.',
    canCopyDetails: Boolean(owner.setupMessage || owner.diagnostics),
  };
}

// ---------------------------------------------------------------------------
// Set up by hand

export const MCP_SHARED_HOST_ID_NOTE = "Quillmere doesn't have a name to file this program under yet, so it will share"
  + ' one connection record with any other program you set up this way. Give it a short name below if you want them'
  + ' kept apart.';
// The sentences count the values drawn under them: the environment is one
// of them only when there is something in it, so an unnamed program gets two.
// A fixed "three" above two drawn lines would send the owner looking for a
// value that is not there.
const VALUE_COUNT_WORDS = Object.freeze({ 2: 'two', 3: 'three' });
export const mcpConfigFormatNote = (count = 3) => "MCP does not define where each AI program keeps its server list, so"
  + ` Quillmere can't fill that in for a program it doesn't know. Give these ${VALUE_COUNT_WORDS[count]} values to the`
  + ' program the way its own setup asks for them.';
export const MCP_CONFIG_FORMAT_NOTE = mcpConfigFormatNote(3);
const UNAVAILABLE_BODY = "Quillmere can't confirm where it is installed on this computer, so it has nothing safe to hand"
  + ' another program yet. Repair the installation from Settings ▸ About & updates, then come back.';
const tupleBody = (count) => "Quillmere doesn't have setup steps for this program, but it can still connect. Give it"
  + ` these ${VALUE_COUNT_WORDS[count]} values:`;

// The server record handed to a program is the connection message's own.
export { mcpServerTuple };

export function connectAnotherToolHostId(typed) {
  return String(typed ?? '').toLowerCase().replace(/[^a-z0-9._-]/g, '').slice(0, 40);
}

function readbackOf(toolsVisible) {
  if (toolsVisible === true) return { state: 'ready', label: 'Quillmere tools visible' };
  if (toolsVisible === false) return { state: 'waiting', label: 'Not visible yet' };
  return { state: 'unknown', label: 'Not checked yet' };
}

export function connectAnotherToolView({ host = '', rows = [], binaryPath = '', binaryVerified = false,
  toolsVisible = null } = {}) {
  const hostId = normText(host);
  const known = hostId && Array.isArray(rows) ? rows.find((row) => row?.host === hostId) ?? null : null;
  const restartStep = known ? `Restart or reload ${known.hostName} so it picks up the connection.`
    : 'Restart or reload that program so it picks up the connection.';
  const base = { hostName: hostId, readback: readbackOf(toolsVisible), restartStep, formatNote: MCP_CONFIG_FORMAT_NOTE,
    actionLabel: '', actionBehavior: '', tuple: null, hostIdKnown: Boolean(hostId) };
  if (known) {
    return { ...base, kind: 'known_host', hostName: known.hostName, key: known.key,
      body: known.nextAction || `Quillmere knows ${known.hostName}, but didn't get its setup steps just now.`,
      actionLabel: known.actionLabel, actionBehavior: known.actionBehavior };
  }
  const tuple = mcpServerTuple(typeof binaryPath === 'string' ? binaryPath.trim() : '', binaryVerified, hostId);
  if (!tuple.available) return { ...base, kind: 'unavailable', body: UNAVAILABLE_BODY };
  const count = Object.keys(tuple.env).length ? 3 : 2;
  return { ...base, kind: 'neutral_tuple', body: tupleBody(count), formatNote: mcpConfigFormatNote(count),
    hostIdKnown: tuple.hostIdKnown, tuple: { command: tuple.command, args: tuple.args, env: tuple.env } };
}

// ---------------------------------------------------------------------------
// When the list is read again

export const HOST_REFRESH_FRESH_MS = 10_000;

export function hostRefreshDecision({ reason = 'card_open', nowMs = 0, loadedAtMs = 0, loading = false } = {}) {
  if (loading) return reason === 'connected' ? 'queue' : 'skip';
  if (reason === 'connected' || reason === 'manual') return 'load';
  const fresh = loadedAtMs > 0 && nowMs - loadedAtMs < HOST_REFRESH_FRESH_MS;
  return fresh ? 'skip' : 'load';
}

// ---------------------------------------------------------------------------
// The connect verdict: what the connect card may say and offer about an app

// Up to this many choices are drawn as chips; more become a list.
export const CONNECT_CHIP_LIMIT = 6;
export const CONNECT_ANY_APP_CHOICE = 'compatible';
export const CONNECT_OTHER_APP_CHOICE = 'other';
export const CONNECT_UNKNOWN_TARGET_LABEL = 'Any compatible AI app';
export const CONNECT_OTHER_APP_LABEL = 'Another app (set up by hand)…';
export const CONNECT_FIRST_BINDING_LEGS = Object.freeze(['router_entry', 'session_adapter']);
export const CONNECT_BLOCKED_LABEL = "Can't connect yet";
export const CONNECT_BLOCKED_REASON = "This version of Quillmere can't connect this app's chats yet. Setting it up"
  + " again, reopening it or trying a new message won't change that.";
export const CONNECT_UNKNOWN_TARGET_NOTE = "Quillmere doesn't know which app this is for. It works in any app that can"
  + ' tell Quillmere which session is talking.';
export const TASK_CONTINUATION_HOST = 'claude-code';

const SESSION_PRODUCERS = Object.freeze({
  built_in: 'ready', adapter_required: 'waiting', adapter_installed: 'unknown', adapter_ready: 'ready',
  unverified: 'unknown', not_wired: 'waiting', blocked: 'waiting',
});
const TOOL_CHECKS = Object.freeze({ visible: 'ready', not_visible: 'waiting', known_issue: 'waiting' });
const COMMAND_PRODUCERS = new Set(['built_in', 'unverified', 'not_wired']);
const CHAT_TOOLS = new Set(['expected', 'may_be_missing']);
const LEG_STATES = Object.freeze({ satisfied: 'ready', unsatisfied: 'waiting' });

function stepRows(block) {
  if (!isObject(block) || !Array.isArray(block.legs)) return [];
  const rows = [];
  for (const leg of block.legs) {
    if (legStatus(leg) === 'not_applicable') continue;
    const number = rows.length + 1;
    const id = isObject(leg) ? normText(leg.id) : '';
    const malformed = !id || typeof leg?.required !== 'boolean';
    rows.push({
      id: id || `step_${number}`,
      title: isObject(leg) ? normText(leg.title) : '',
      required: !(isObject(leg) && leg.required === false),
      state: malformed ? 'unknown' : own(LEG_STATES, legStatus(leg)) ?? 'unknown',
      detail: isObject(leg) ? normText(leg.detail) : '',
    });
  }
  return rows;
}

const blockStatus = (block, name) => (isObject(block?.[name]) && typeof block[name].status === 'string'
  ? normText(block[name].status) : '');

/** What one program's capability block says; an explicitly given block wins over the row's. */
export function hostCapabilityDetail(options = {}) {
  const explicit = Object.prototype.hasOwnProperty.call(options, 'capability');
  const block = explicit ? options.capability : options.row?.capability;
  const read = isObject(block);
  const producer = read ? blockStatus(block, 'session_producer') : '';
  const session = own(SESSION_PRODUCERS, producer) ?? 'unknown';
  const tools = own(TOOL_CHECKS, read ? blockStatus(block, 'tool_check') : '') ?? 'unknown';
  const command = read ? blockStatus(block, 'command_producer') : '';
  const chatTools = read && typeof block.chat_tools === 'string' ? normText(block.chat_tools) : '';
  let outlook = 'unknown';
  if (session === 'waiting' || tools === 'waiting') outlook = 'waiting';
  else if (session === 'ready' && tools === 'ready') outlook = 'ready';
  const rows = stepRows(read ? block : null);
  return {
    read,
    availability: setupAvailability(read ? block : null),
    legs: { rows, count: rows.length },
    session: { state: session },
    tools: { state: tools },
    outlook: { state: outlook },
    // What the app may promise between sessions: the daemon's duty block, read strictly.
    duty: normalizeDutyContract(read ? block.duty : null),
    paths: {
      tool: own(SESSION_PRODUCERS, producer) ? producer : 'unknown',
      command: COMMAND_PRODUCERS.has(command) ? command : 'unknown',
      chatTools: CHAT_TOOLS.has(chatTools) ? chatTools : 'unknown',
    },
  };
}

const detailOf = (row) => (row?.capabilityDetail ?? hostCapabilityDetail({ row }));

const TASK_CONTINUATION_NOTE = 'Helps a running session pick up waiting tasks. Not required for manual use.';

/** Where the owner gives the approval an installed leg still waits for. */
export function taskContinuationApprovalNote(hostName) {
  const named = normText(hostName) || 'this app';
  return `Approve Quillmere in ${named} to let it hand a waiting task to a session `
    + 'as that session finishes a reply.';
}

/**
 * The note of a leg held in another program's setup: the ordinary note while
 * the leg is not known to be missing; a missing one names the setup it comes
 * from when that is known.
 */
export function taskContinuationBorrowedNote(installed, setUpName) {
  if (installed !== false) return TASK_CONTINUATION_NOTE;
  const name = normText(setUpName);
  return name ? `Comes from setting up ${name}. ${TASK_CONTINUATION_NOTE}` : 'This app picks up tasks only while you are using it.';
}

// The task-continuation chip of a row: the row's own leg word wins over the
// older flag of the task notification status.
export function taskContinuationDetail({ stopHookInstalled = null, hostName = '', receiveLeg = '', hookTrust = '',
  host = '', legHost = '', legSetUpName = '' } = {}) {
  const leg = normText(receiveLeg).toLowerCase();
  let installed = null;
  if (leg) installed = leg === 'satisfied' ? true : leg === 'unsatisfied' ? false : null;
  else if (typeof stopHookInstalled === 'boolean') installed = stopHookInstalled;
  // Only a recorded "not_recorded" demotes; an unread or unknown trust never does.
  const awaitingApproval = installed === true && normText(hookTrust).toLowerCase() === 'not_recorded';
  const detail = awaitingApproval ? 'Waiting for your approval'
    : installed === true ? 'Installed' : installed === false ? 'Not installed' : 'Not reported';
  const name = normText(hostName);
  let note = TASK_CONTINUATION_NOTE;
  if (awaitingApproval) note = taskContinuationApprovalNote(name);
  else if (normText(legHost)) note = taskContinuationBorrowedNote(installed, legSetUpName);
  return {
    id: 'stop_hook',
    label: name ? `${name} task continuation` : 'Task continuation',
    state: awaitingApproval ? 'waiting' : installed === true ? 'ready' : installed === false ? 'waiting' : 'unknown',
    detail,
    awaitingApproval,
    host: normText(host) || TASK_CONTINUATION_HOST,
    note,
  };
}

function setupDetailsFor(row, rows, stopHookInstalled) {
  if (row.receiveLeg) {
    const owner = row.receiveLegHost ? hostRowForId(rows, row.receiveLegHost) : null;
    return [taskContinuationDetail({ hostName: row.hostName, receiveLeg: row.receiveLeg,
      hookTrust: row.receiveApproval, host: row.host, legHost: row.receiveLegHost ?? '',
      legSetUpName: owner ? ownerSetUpName(owner) : '' })];
  }
  if (row.host === TASK_CONTINUATION_HOST) {
    return [taskContinuationDetail({ stopHookInstalled, hostName: row.hostName, host: row.host })];
  }
  return [];
}

/** The AI apps panel: the apps the owner has, other apps, apps unavailable for setup. */
export function connectYourAgentPanel({ rows = [], stopHookInstalled = null } = {}) {
  const list = Array.isArray(rows) ? rows : [];
  const apps = [];
  const otherApps = [];
  const unavailableApps = [];
  for (const row of list) {
    const view = { ...row, capabilityDetail: hostCapabilityDetail({ row }),
      setupDetails: setupDetailsFor(row, list, stopHookInstalled) };
    const availability = view.capabilityDetail.availability;
    if (row.resident) apps.push(view);
    else if (availability.state !== 'unavailable') otherApps.push(view);
    else if (row.stage || availability.axis !== 'off_axis') unavailableApps.push(view);
  }
  const group = (groupRows, collapsed) => ({ rows: groupRows, collapsed, count: groupRows.length });
  return { apps: group(apps, false), otherApps: group(otherApps, true), unavailableApps: group(unavailableApps, true) };
}

export function connectPanelRows(panel) {
  return [...(panel?.apps?.rows ?? []), ...(panel?.otherApps?.rows ?? []), ...(panel?.unavailableApps?.rows ?? [])];
}

const pickerPriority = (row) => (row.stage === 'configured' || row.stage === 'connected_now' ? 0 : row.detected ? 1 : 2);

export function connectAppList(rows) {
  return (Array.isArray(rows) ? rows : []).map((row, at) => ({ row, at }))
    .sort((a, b) => pickerPriority(a.row) - pickerPriority(b.row) || a.at - b.at)
    .map(({ row }) => row);
}

export function connectTargetVariant(profile) {
  const word = normText(profile);
  if (word === 'desktop') return 'Desktop app';
  if (word === 'web') return 'Browser';
  return word;
}

const targetProfile = (row) => (isObject(row?.vrqTarget) ? normText(row.vrqTarget.profile) : '');
const targetHome = (row) => (isObject(row?.vrqTarget) ? normText(row.vrqTarget.home) : '');

export function connectAppLabel(row, rows = []) {
  const baseName = normText(row?.hostName);
  const profile = targetProfile(row);
  const name = row?.vrqTarget && profile ? `${baseName} · ${profile}` : baseName;
  const homes = new Set((Array.isArray(rows) ? rows : [])
    .filter((other) => other?.host === row?.host && other?.vrqTarget && targetProfile(other) === profile)
    .map(targetHome).filter(Boolean));
  const location = row?.vrqTarget && homes.size > 1 ? targetHome(row) : '';
  return { name, baseName, variant: row?.vrqTarget ? connectTargetVariant(profile) : '', location,
    label: location ? `${name} · ${location}` : name };
}

// ---------------------------------------------------------------------------
// The route of a connection message

const overrideOf = (word) => (normText(word).toLowerCase() === 'cli' ? 'cli' : 'mcp');

export function connectRouteFor({ session = '', command = '', binaryVerified = false } = {},
  { named = false, readable = false, override = 'mcp' } = {}) {
  const chosen = overrideOf(override);
  const commandProven = named === true && readable === true && command === 'built_in' && binaryVerified === true;
  if (commandProven && session === 'not_wired') {
    return { method: 'cli', automatic: true, commandProven, commandRecovery: false };
  }
  return { method: chosen, automatic: false, commandProven, commandRecovery: commandProven && chosen === 'mcp' };
}

export function connectRouteForRow(row, { connectionMethod = 'mcp', binaryVerified = false } = {}) {
  if (!row) return connectRouteFor({}, { named: false, override: connectionMethod });
  const detail = detailOf(row);
  return connectRouteFor({ session: detail.paths.tool, command: detail.paths.command, binaryVerified },
    { named: true, readable: detail.read, override: connectionMethod });
}

const namesNoApp = (choice) => {
  const value = normText(choice);
  return !value || value === CONNECT_ANY_APP_CHOICE || value === CONNECT_OTHER_APP_CHOICE;
};

export function connectCommandFallback(row, { chosenHostId = '', connectionMethod = 'mcp', binaryVerified = false } = {}) {
  if (!row) return namesNoApp(chosenHostId);
  const route = connectRouteForRow(row, { connectionMethod, binaryVerified });
  return route.automatic || (route.commandProven && detailOf(row).paths.chatTools === 'may_be_missing');
}

export function connectAppSetUpHost(row) {
  if (!row || row.actionBehavior !== 'setUp' || detailOf(row).paths.tool === 'not_wired') return '';
  return row.key || row.host || '';
}

// ---------------------------------------------------------------------------
// Admission: whether the message may be handed over at all, and why not

function genericAdmission({ connectionMethod, connectionToolMissing }) {
  const route = overrideOf(connectionMethod);
  const verdict = { allowed: true, label: CONNECT_UNKNOWN_TARGET_LABEL, reason: CONNECT_UNKNOWN_TARGET_NOTE,
    recovery: '', route, target: 'unknown', claimsReady: false, setUpHost: '' };
  if (route === 'cli') {
    return { ...verdict, allowed: false, recovery: 'use_mcp',
      reason: 'Choose the app you are connecting before using a command.' };
  }
  if (connectionToolMissing === true) {
    return { ...verdict, allowed: false, reason: "Check this app's setup, or choose the app you are connecting." };
  }
  return verdict;
}

const FIRST_BINDING_FALLBACK = Object.freeze({
  session_adapter: "Set up this app's session connection component.",
  router_entry: 'Add Quillmere to this app before connecting a session.',
});

export function connectAppAdmission(row, { connectionMethod = 'mcp', cliAvailable = false, cliRouteAvailable = false,
  chosenHostId = '', connectionToolMissing = false } = {}) {
  if (!row) {
    if (!namesNoApp(chosenHostId)) {
      return { allowed: false, label: 'Checking…', reason: "Quillmere can't check that app right now. Check your apps again.",
        recovery: '', route: overrideOf(connectionMethod), target: 'app', claimsReady: false, setUpHost: '' };
    }
    return genericAdmission({ connectionMethod, connectionToolMissing });
  }
  const detail = detailOf(row);
  const names = Array.isArray(row.connectedNames) && row.connectedNames.length ? row.connectedNames.join(', ') : 'an ORvik';
  const label = row.stage === 'connected_now' ? `Connected to ${names}`
    : row.stage === 'configured' ? 'Set up' : row.statusLabel;
  const setupIrrelevant = detail.paths.tool === 'not_wired';
  const fix = row.actionBehavior === 'setUp' && !setupIrrelevant ? row.key || row.host : '';
  const verified = cliAvailable === true || cliRouteAvailable === true;
  const route = connectRouteForRow(row, { connectionMethod, binaryVerified: verified });
  const refuse = (reason, extra = {}) => ({ allowed: false, label, reason, recovery: '', route: route.method,
    target: 'app', claimsReady: false, setUpHost: fix, ...extra });
  const refuseToolRoute = (problem) => {
    let reason = `${problem} Check app setup.`;
    if (route.commandRecovery) reason = `${problem} Check app setup or choose an advanced connection method.`;
    else if (detail.paths.command === 'built_in' && !verified) reason = `${problem} A verified command is not available on this computer.`;
    else if (setupIrrelevant) reason = problem;
    return refuse(reason, { recovery: route.commandRecovery ? 'use_cli' : '' });
  };

  if (detail.availability.state === 'unavailable') return refuse(detail.availability.detail, { setUpHost: '' });
  if (detail.paths.tool === 'blocked' && !(route.method === 'cli' && route.commandProven)) {
    return refuse(CONNECT_BLOCKED_REASON, { label: CONNECT_BLOCKED_LABEL, setUpHost: '' });
  }
  if (row.stage === 'not_detected') {
    return refuse(row.nextAction || 'Open this AI app on this computer, then press Refresh.', { setUpHost: '' });
  }
  const binding = detail.legs.rows.filter((step) => CONNECT_FIRST_BINDING_LEGS.includes(step.id)
    && !(setupIrrelevant && step.id === 'router_entry'));
  const readable = binding.length > 0 && binding.every((step) => step.state !== 'unknown');
  const waiting = binding.find((step) => step.state === 'waiting');
  if (waiting) {
    const reason = (fix ? row.nextAction : waiting.detail) || FIRST_BINDING_FALLBACK[waiting.id];
    return refuse(reason, waiting.id === 'session_adapter' ? { label: 'Session component needs setup' } : {});
  }
  if (route.method === 'cli') {
    const recovery = !route.commandProven && !route.automatic ? 'use_mcp' : '';
    let reason = 'This app has not been confirmed to identify its sessions for commands.';
    if (route.commandProven) reason = 'The AI session must verify that this app identifies the current task for commands.';
    else if (!verified) reason = 'A verified command is not available on this computer.';
    return { allowed: route.commandProven, label, reason, recovery, route: route.method, target: 'app',
      claimsReady: false, setUpHost: '' };
  }
  // A connected app has been set up as much as a configured one.
  const configured = row.stage === 'configured' || row.stage === 'connected_now';
  if (!readable && !configured && row.stage && !setupIrrelevant) {
    return refuse(row.nextAction || 'Finish app setup before connecting a session.');
  }
  if (connectionToolMissing === true) {
    let reason = 'This conversation has no connection tool. Check app setup.';
    if (route.commandRecovery) {
      reason = 'This conversation has no connection tool. Check app setup, or connect with a command instead.'
        + " This app's commands identify the exact conversation.";
    } else if (setupIrrelevant) reason = 'This conversation has no connection tool.';
    return refuse(reason, { recovery: route.commandRecovery ? 'use_cli' : '' });
  }
  if (detail.session.state === 'waiting') {
    return refuseToolRoute("The current connection tools cannot identify this app's sessions yet.");
  }
  if (detail.tools.state === 'waiting') return refuseToolRoute('The current connection tools are not ready for this app.');
  const ready = readable && detail.outlook.state === 'ready';
  const claimsReady = ready && (!row.toolApproval || row.toolApproval === 'recorded');
  return { allowed: true, label, route: route.method, target: 'app', recovery: '', setUpHost: '', claimsReady,
    reason: claimsReady ? 'App setup does not confirm the tools are available in the session where you paste this message.'
      : "Quillmere hasn't confirmed a session in this app yet. Using this message once is how it finds out." };
}

// ---------------------------------------------------------------------------
// The picker and the notices of the card's first step

export function connectAppOptions({ panel = null, expanded = false, loading = false } = {}) {
  const apps = connectAppList(panel?.apps?.rows ?? []);
  const others = [...connectAppList(panel?.otherApps?.rows ?? []), ...connectAppList(panel?.unavailableApps?.rows ?? [])];
  const everyRow = connectPanelRows(panel);
  const entries = [{ kind: 'choice', value: CONNECT_ANY_APP_CHOICE, label: CONNECT_UNKNOWN_TARGET_LABEL, muted: true,
    status: '', tone: '' }];
  if (loading) entries.push({ kind: 'note', text: 'Checking the AI apps on this computer…' });
  for (const row of expanded ? [...apps, ...others] : apps) {
    entries.push({ kind: 'choice', value: row.key || row.host, ...connectAppLabel(row, everyRow), muted: false,
      status: connectAppAdmission(row).label, tone: row.statusTone });
  }
  if (!expanded && others.length) entries.push({ kind: 'expand', label: 'Show all apps…' });
  entries.push({ kind: 'divider' });
  entries.push({ kind: 'choice', value: CONNECT_OTHER_APP_CHOICE, label: CONNECT_OTHER_APP_LABEL, muted: true,
    status: '', tone: '' });
  return entries;
}

export function connectSetUpScopeNote(hostName) {
  const name = normText(hostName) || 'this app';
  return `Set up once for ${name} on this computer. All your ORviks can use it. `
    + "It doesn't connect any session by itself. It never edits your personal instructions.";
}

const RECOVERY_LABELS = Object.freeze({ use_mcp: 'Use the connection tool', use_cli: 'Use command line (advanced)' });
const OTHER_PROFILE_TEXT = Object.freeze({
  updated: (q) => `Quillmere also updated the ${q} profile.`,
  removed_automation: (q) => `Quillmere was removed from the ${q} profile because that profile runs tasks on its own.`,
  removed_switched_off: (q) => `Quillmere was removed from the ${q} profile because you had switched it off there.`,
  left_unchanged: (q) => `Quillmere couldn't change the ${q} profile, so it was left as it was.`,
});

const notice = (kind, tone, text, fine = '', actions = []) => ({ kind, tone, text, fine, actions });

function vrqInstallNotices(row, name, skipMigration) {
  const install = row.vrqInstallState;
  const profile = targetProfile(row);
  const out = [];
  if (install.state === 'migration_pending' && profile && !skipMigration) {
    out.push(notice('vrq_migration_pending', 'neutral', `Reopen ${name} to finish updating the ${profile} profile.`));
  }
  if (install.state === 'residue' && profile) {
    out.push(notice('vrq_residue', 'warning', `Quillmere couldn't update the ${profile} profile.`,
      `Fix or remove Quillmere in that profile's settings in ${name}.`));
  }
  for (const other of install.otherProfiles ?? []) {
    const text = own(OTHER_PROFILE_TEXT, other.change);
    if (text) out.push(notice('vrq_other_profile', 'neutral', text(other.profile)));
  }
  return out;
}

export function connectStepOneNotices({ hostsError = '', row = null, admission = null, setupResult = '', setupError = '',
  terminal = false } = {}) {
  const out = [];
  if (normText(hostsError)) out.push(notice('read_error', 'warning', normText(hostsError)));
  const name = normText(row?.hostName);
  if (admission && admission.allowed === false && !terminal) {
    const actions = [];
    if (admission.setUpHost) {
      actions.push({ kind: 'setup', host: admission.setUpHost, label: row?.actionLabel || 'Complete app setup' });
    } else if (row?.actionBehavior === 'copyDiagnostics') {
      actions.push({ kind: 'diagnostics', host: row.key || row.host, label: 'Copy diagnostics' });
    }
    if (own(RECOVERY_LABELS, admission.recovery)) {
      actions.push({ kind: 'recovery', recovery: admission.recovery, label: RECOVERY_LABELS[admission.recovery] });
    }
    out.push({ ...notice('admission', 'warning', admission.reason,
      admission.setUpHost ? connectSetUpScopeNote(name) : '', actions), result: setupResult, error: setupError });
  } else if (setupResult || setupError) {
    out.push({ ...notice('setup_result', setupError ? 'warning' : 'neutral', setupError || setupResult),
      result: setupResult, error: setupError });
  }
  if (!row) return out;
  const detail = detailOf(row);
  if (row.actionBehavior === 'setUp' && !admission?.setUpHost && !terminal && detail.paths.tool === 'not_wired') {
    out.push(notice('optional_setup', 'neutral',
      `Optional: Set up adds the Quillmere tools to ${name || 'this app'}. Connecting a session here doesn't need it.`,
      connectSetUpScopeNote(name), [{ kind: 'setup', host: row.key || row.host, label: row.actionLabel || 'Set up' }]));
  }
  const allowed = admission?.allowed === true;
  const reloadShown = allowed && row.reloadPending === true;
  if (reloadShown) {
    let fine = `If ${name} was open when it was set up or updated, quit and reopen it before you paste.`;
    if (row.vrqTarget && row.profileReload === 'live') fine = 'Refresh after this app has loaded its updated setup.';
    else if (row.vrqTarget && row.profileReload !== 'restart') fine = 'Check this app’s setup instructions before you paste.';
    out.push(notice('reload', 'neutral', `Quillmere hasn’t seen ${name} load its current setup yet.`, fine));
  }
  if (row.vrqInstallState) {
    out.push(...vrqInstallNotices(row, name, reloadShown && row.profileReload === 'restart'));
  }
  if (allowed && row.toolApproval === 'not_recorded') {
    out.push(notice('tool_approval', 'neutral', `${name} hasn't trusted Quillmere yet.`, row.nextAction));
  } else if (allowed && row.toolApproval === 'unknown') {
    out.push(notice('tool_approval', 'neutral', `Quillmere couldn't confirm that ${name} trusts it.`, row.nextAction));
  }
  if (allowed) {
    for (const chip of row.setupDetails ?? []) {
      if (chip?.awaitingApproval) out.push(notice('approval', 'neutral', `${chip.label} · ${chip.detail}.`, chip.note));
    }
  }
  return out;
}
