// The page's one global state object and the readings every screen derives
// from it. The rule for every writer: change `state`, then render. A few
// owner preferences survive a reload in local storage under versioned keys;
// every write there is best effort and a bad stored shape reads as default.

import { loadDisplayPreferences, persistDisplayPreferences } from './first-run-model.js';
import { deriveAttestedProjection } from './readiness-model.js';
import { initialProvisionState } from './provision-model.js';

/**
 * The New orvik flow before any visit: the initial value of
 * `state.recruitment`, and what each visit of the roster's screen starts
 * again from. The catalog (none until a load verifies one) is kept across
 * visits by the screen.
 */
export function initialRecruitmentState() {
  return { step: 'gallery', catalogPhase: 'loading', catalogError: '', name: '', template: '', division: '', note: '',
    selectedCodename: '', customCodename: '', suggestions: [], selectedTemplateId: '', pending: false, blankStart: false,
    cardDraft: {}, error: '', createdOrvikId: '', runtimeNote: '', cardPatchNote: '', iconLettersNote: '',
    iconLetters: '', iconLettersEdited: false };
}

const CHATS_KEY = 'quillmere.desktop.chats.v1';
const JOURNAL_KEY = 'quillmere.desktop.journal.v2';
const BOARD_KEY = 'quillmere.desktop.orviks.v1';
const DEFAULT_CHAT_LIST_WIDTH = 330;
const BOARD_SORTS = new Set(['custom', 'recent', 'name']);
const JOURNAL_PRESENTATIONS = new Set(['individual', 'grouped']);

function pageStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function readStored(key) {
  try {
    const text = pageStorage()?.getItem(key);
    return typeof text === 'string' ? JSON.parse(text) : null;
  } catch {
    return null;
  }
}

function writeStored(key, value) {
  try {
    pageStorage()?.setItem(key, JSON.stringify(value));
  } catch {
    // Best effort: the in-memory value stays in force for this run.
  }
}

const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// The Chats list is as wide as saved, clamped to the window measured at load.
function readChatListWidthPreference(value) {
  const width = Number.isFinite(value) ? value : DEFAULT_CHAT_LIST_WIDTH;
  const windowWidth = Number(globalThis.window?.innerWidth);
  const max = Number.isFinite(windowWidth) && windowWidth > 0 ? windowWidth : width;
  return Math.max(0, Math.min(width, max));
}

let chatPrefs = null;
export function loadChatPrefs() {
  if (chatPrefs) return chatPrefs;
  const stored = readStored(CHATS_KEY);
  const raw = isPlainObject(stored) ? stored : {};
  chatPrefs = {
    pinned: isPlainObject(raw.pinned) ? raw.pinned : {},
    muted: isPlainObject(raw.muted) ? raw.muted : {},
    groupNotif: isPlainObject(raw.groupNotif) ? raw.groupNotif : {},
    wrapUps: raw.wrapUps !== false,
    listWidth: readChatListWidthPreference(raw.listWidth),
    collabPanelWidth: Number.isFinite(raw.collabPanelWidth) ? raw.collabPanelWidth : 0,
  };
  return chatPrefs;
}

let journalPrefs = null;
function journalRoutePrefs(value) {
  const presentation = JOURNAL_PRESENTATIONS.has(value?.presentation) ? value.presentation : 'individual';
  const kinds = Array.isArray(value?.kinds) ? value.kinds.filter((k) => typeof k === 'string') : [];
  return { presentation, kinds };
}
export function loadJournalPrefs() {
  if (journalPrefs) return journalPrefs;
  const raw = readStored(JOURNAL_KEY);
  journalPrefs = {};
  if (isPlainObject(raw)) {
    for (const [id, value] of Object.entries(raw)) if (isPlainObject(value)) journalPrefs[id] = journalRoutePrefs(value);
  }
  return journalPrefs;
}
export function persistJournalPrefs(orvikId, route) {
  const id = String(orvikId ?? '').trim();
  if (!id) return;
  loadJournalPrefs()[id] = journalRoutePrefs(route);
  writeStored(JOURNAL_KEY, journalPrefs);
}

let boardPrefs = null;
export function loadOrvikBoardPrefs() {
  if (boardPrefs) return boardPrefs;
  const stored = readStored(BOARD_KEY);
  const raw = isPlainObject(stored) ? stored : {};
  boardPrefs = {
    sort: BOARD_SORTS.has(raw.sort) ? raw.sort : 'custom',
    order: Array.isArray(raw.order) ? raw.order.map(String) : [],
  };
  return boardPrefs;
}

const displayPrefs = loadDisplayPreferences(pageStorage());

export const state = {
  // Owned by the frame.
  view: 'chats',
  theme: displayPrefs.theme,
  search: '',
  statusFilter: 'all',
  projection: null,
  projectionError: '',
  projectionEvents: [],
  workspaceSubscription: { targetId: '', connectedId: '', state: 'idle', error: '' },
  workspaceConnectingSince: null,
  selectedOrvikId: '',
  lifecycleEvents: {},
  orvikLifecycle: {},
  readRetry: {},
  projectionGeneration: 0,
  systemsGroup: 'connect',
  alertsExpanded: false,
  now: Date.now(),
  toast: null,
  externalOpen: null,
  firstRun: {},
  // Bot runtime.
  daemonLiveness: { byId: {}, keepaliveById: {}, willRetryById: {}, attentionById: {}, starting: {}, checking: false,
    refreshRequested: false, checkedAtMs: 0, attemptedAtMs: 0 },
  agentdEntrypoint: { entrypoint: null, loading: false, loaded: false, at: 0, error: '' },
  runtimeAcquisition: { owner_device: { state: 'idle' }, network: { state: 'idle' }, offline_update: { state: 'idle' } },
  // Nothing is claimed until the application has answered; the one switch
  // that defaults on is Keep my ORviks available.
  agentdRuntime: { status: null, error: '', loaded: false, loading: false, repairing: false, result: null,
    startingChecks: 0, startingTimedOut: false, repairError: '' },
  legacyRuntime: { inventory: null, receipt: null, error: '', loaded: false, loading: false, archiving: false },
  autostart: { enabled: false, supported: false, message: '', error: '', loaded: false, loading: false, saving: false,
    pending: null },
  keepalive: { enabled: true, error: '', loaded: false, loading: false, saving: false, pending: null },
  // Provisioning and host integrations.
  provision: initialProvisionState(),
  connectAnotherToolHostId: '',
  hostIntegrations: {},
  localNetwork: {},
  network: { status: null, error: '', loaded: false, loading: false, busy: false, confirm: null },
  upgrade: {},
  // The removal panel: the chosen mode, the previewed plan, the box, the
  // last answer shown and the removal the page follows.
  uninstall: { mode: 'remove', plan: null, loadedMode: '', requestId: 0, loading: false, busy: false, confirmOpen: false,
    confirmation: '', result: null, error: '', pendingReportPath: '', pendingDeadlineUnixMs: 0, pendingGeneration: '',
    pendingOwnerToken: '', pendingPlanDigest: '', mutationAdmissionLocked: false, cancelBusy: false },
  installVerify: {},
  updateCheck: {},
  cliAlignment: {},
  versionCheck: {},
  installLocation: {},
  versionNudgeDismissed: false,
  // Conversations and contacts (and the group rooms' view state).
  chats: {
    pinned: loadChatPrefs().pinned,
    muted: loadChatPrefs().muted,
    groupNotif: loadChatPrefs().groupNotif,
    wrapUps: loadChatPrefs().wrapUps,
    listWidth: loadChatPrefs().listWidth,
    collabPanelWidth: loadChatPrefs().collabPanelWidth,
    digestOpen: {},
    // The connect card: one record per orvik, and the orvik whose card is open as a modal.
    connect: {},
    handoffView: '',
    // Group rooms: reads by data key (orvik id + ":" + group id) or by
    // orvik id, deliveries by exact key, composer state by row key.
    groups: {},
    groupLists: {},
    groupMembers: {},
    groupBroadcasts: {},
    groupBroadcastRecovery: {},
    groupDisband: {},
    groupDrafts: {},
    groupDraftSegments: {},
    groupMentionPick: '',
    groupMentionQuery: '',
    groupMentionAt: -1,
    groupSendPending: {},
    groupResent: null,
    sendAs: {},
  },
  composerResetTokens: {},
  conversationJumpNonce: 0,
  contactsInviteByOrvik: {},
  selectMode: false,
  selectionDeleteConfirm: null,
  briefExtras: {},
  contactsByOrvik: {},
  contactHistory: {},
  contactHydration: {},
  selectedContactByOrvik: {},
  contactDrafts: {},
  contactSendPending: {},
  continuation: {},
  contactListGenerationByOrvik: {},
  // File transfers, quarantine, feedback and backup.
  backupRestoreOpen: false,
  sysMoveOpen: '',
  fileAction: {},
  fileResources: {},
  transferOfferSettlements: {},
  contactFiles: {},
  contactFileSendPending: {},
  contactFileError: {},
  quarantine: {},
  kvdAddConfirmFor: '',
  kvdAddOpenFrom: '',
  kvdAddPending: {},
  kvdKnownAbsentByOrvik: {},
  feedbackReceiptsByOrvik: {},
  feedbackSendPending: {},
  feedbackSettlementsByOrvik: {},
  feedbackTextByReceipt: {},
  backup: { selectedId: '', includeJournal: false, returnToProfileId: '' },
  restore: {},
  // Roster, profile and skills.
  teamTemplate: { byOrvikId: {} },
  skillFlow: null,
  identityExpanded: false,
  rosterArchivedOpen: false,
  rosterRestoredHighlight: '',
  orvikBoard: { sort: loadOrvikBoardPrefs().sort, order: loadOrvikBoardPrefs().order, drag: null, announce: '' },
  orvikDefault: {},
  prof: {},
  cardEditingByOrvik: {},
  cardDrafts: {},
  cardSavePending: {},
  orvikRenaming: '',
  orvikNameDrafts: {},
  orvikRenamePending: {},
  iconLetters: {},
  defaultOrvik: { phase: 'idle', landingId: '' },
  recruitment: initialRecruitmentState(),
  orvikGovernance: {},
  // Focus, owner line and tasks.
  fieldOffices: {},
  fieldErrors: {},
  ownerLines: {},
  ownerLineErrors: {},
  orderDrafts: {},
  // One task send at a time for the whole page.
  orderPending: false,
  orderReceipts: {},
  ownerTask: {},
  ownerLinePending: {},
  journalViews: {},
  journalRoutes: {},
  journalRendered: {},
  journalRevealAtoms: {},
  journalDestination: null,
  journalReturn: null,
  taskFiles: {},
  dutyTab: 'all',
  dutyFilters: {},
  // AI-app sessions and reception.
  readinessRetryBusy: {},
  activationAttestations: {},
  selectedHostKind: 'claude-code',
  sessionContext: {},
  sessionContextFacet: {},
  sessionContextConfirm: null,
  sessionContextBusy: {},
  sessionDetails: {},
  sessionArchives: {},
  readinessSessions: {},
  readinessRecoveryAttempts: {},
  sessionRelease: { target: null, pending: false },
  sessionReleaseFocus: null,
  activity: {},
  connectSeatOrvikId: '',
  connectAppHostId: '',
  connectAppMenuOpen: false,
  connectAppsExpanded: false,
  seatRules: {},
  launchApps: {},
  reception: {},
  publicContact: {},
  // Notifications: the store and the panel's view state (filled when the
  // pipeline is installed) and the task alert link status.
  taskNotify: { payload: null, loading: false, loaded: false },
  notifications: {},
  // Linked devices and online account.
  pairNudgeDismissed: false,
  ownerDevices: { filterStatus: 'all', loading: false, loaded: false },
  ownerDeviceTeamSync: {},
  ownerLink: {},
};

// The repaint a module below the frame asks for after changing `state`. The
// frame installs its `render` here when it loads, so no such module imports
// the frame; before that there is nothing to repaint.
let repaint = () => {};

export function installRepaint(render) {
  repaint = typeof render === 'function' ? render : () => {};
}

export function requestRender() {
  repaint();
}

// The reads a paint starts together (a room opening asks its history,
// members, settings and delivery records at once) repaint together: each
// read started in the same task joins one batch, and the batch repaints
// once, when the last of its reads has settled and one of them changed
// something. `joinRepaint()` answers the settle call of one read; a module
// that repaints through its own hook names it (`joinRepaint(paint)`), and its
// reads batch apart from the others.
let openBatches = null;

export function joinRepaint(paint = null) {
  if (!openBatches) {
    const fresh = new Map();
    openBatches = fresh;
    queueMicrotask(() => { if (openBatches === fresh) openBatches = null; });
  }
  let batch = openBatches.get(paint);
  if (!batch) {
    batch = { pending: 0, changed: false };
    openBatches.set(paint, batch);
  }
  batch.pending += 1;
  let settled = false;
  return (changed = true) => {
    if (settled) return;
    settled = true;
    batch.pending -= 1;
    if (changed) batch.changed = true;
    if (batch.pending > 0 || !batch.changed) return;
    batch.changed = false;
    if (typeof paint === 'function') paint();
    else repaint();
  };
}

/** Every navigation and Systems group switch returns the permission journey to rest. */
export function resetNotificationPermissionPhase() {
  if (state.notifications) state.notifications.permissionPhase = 'idle';
}

export function persistChatPrefs() {
  const chats = state.chats;
  const record = {
    pinned: chats.pinned, muted: chats.muted, groupNotif: chats.groupNotif, wrapUps: chats.wrapUps !== false,
    listWidth: chats.listWidth, collabPanelWidth: Number.isFinite(chats.collabPanelWidth) ? chats.collabPanelWidth : 0,
  };
  chatPrefs = { ...record };
  writeStored(CHATS_KEY, record);
}

export function persistOrvikBoardPrefs() {
  boardPrefs = { sort: state.orvikBoard.sort, order: [...state.orvikBoard.order] };
  writeStored(BOARD_KEY, boardPrefs);
}

export function persistCurrentDisplayPreferences() {
  persistDisplayPreferences(pageStorage(), { version: 3, theme: state.theme });
}

// Before the first paint the theme follows the system colour scheme; this
// first setting is not written. A later change is written and repainted.
export function applySystemTheme(matchMedia = globalThis.window?.matchMedia) {
  const query = typeof matchMedia === 'function' ? matchMedia.call(globalThis.window, '(prefers-color-scheme: light)') : null;
  state.theme = query?.matches ? 'day' : 'dark';
  return query;
}

export function followSystemTheme(render, matchMedia = globalThis.window?.matchMedia) {
  const query = applySystemTheme(matchMedia);
  query?.addEventListener?.('change', (event) => {
    const theme = event.matches ? 'day' : 'dark';
    // The same scheme reported again writes and repaints nothing.
    if (theme === state.theme) return;
    state.theme = theme;
    persistCurrentDisplayPreferences();
    render();
  });
}

// ---------------------------------------------------------------------------
// Derived readings: recomputed on every call, nothing cached (but the roster
// rows, below).

// Each id's hue is worked out once: every new snapshot maps every row again.
const hues = new Map();

export function hueFor(id) {
  const key = String(id || 'orvik');
  let hue = hues.get(key);
  if (hue === undefined) {
    let h = 0;
    for (const ch of key) h = (h * 31 + ch.charCodeAt(0)) % 360;
    hue = 120 + (h % 92);
    if (hues.size >= 20000) hues.clear();
    hues.set(key, hue);
  }
  return hue;
}

export function ageLabel(ms, now = state.now) {
  if (!ms) return 'No activity yet';
  const d = Math.max(0, now - ms);
  if (d < 60_000) return `${Math.max(1, Math.round(d / 1_000))}s ago`;
  if (d < 3_600_000) return `${Math.round(d / 60_000)}m ago`;
  if (d < 86_400_000) return `${Math.round(d / 3_600_000)}h ago`;
  return `${Math.round(d / 86_400_000)}d ago`;
}

// Date.toLocaleString with options builds a new formatter on every call, far
// dearer than the formatting: a list of thousands of times shares one.
let timeFormat = null;

export function timeLabel(value, inSeconds = false) {
  const n = Number(value);
  if (!value || !Number.isFinite(n) || n === 0) return 'unknown time';
  const ms = inSeconds || n <= 10_000_000_000 ? n * 1000 : n;
  const date = new Date(ms);
  if (Number.isNaN(date.getTime())) return date.toLocaleString();
  timeFormat ??= new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
  return timeFormat.format(date);
}

export function formatBytes(bytes) {
  if (bytes === undefined || bytes === null || !Number.isFinite(Number(bytes))) return 'Unknown';
  const units = ['B', 'KB', 'MB', 'GB'];
  let value = Number(bytes);
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const shown = value >= 10 || unit === 0 ? String(Math.round(value)) : value.toFixed(1);
  return `${shown} ${units[unit]}`;
}

// The first character, a whole code point, upper-cased; the rest as it stands.
export function capitalizeWord(word) {
  const text = String(word ?? '');
  const [first = ''] = text;
  return first.toUpperCase() + text.slice(first.length);
}

const isArchivedRow = (row) => row?.archived === true || row?.status === 'archived';

function liveBindingNames(row) {
  if (row.status === 'off' || isArchivedRow(row)) return [];
  const bindings = Array.isArray(row.bindings) ? row.bindings : [];
  return bindings.filter((b) => b && (b.live === true || b.state === 'live'))
    .map((b) => (typeof b.host_program === 'string' && b.host_program && !b.host_identity_disputed
      ? b.host_program : 'AI app'));
}

function deployExpiry(row) {
  const intent = Array.isArray(row.deploy_intents) ? row.deploy_intents[0] : null;
  if (!intent) return null;
  if (intent.expires_at) return intent.expires_at;
  const ttl = Number.isFinite(intent.ttl_secs) ? intent.ttl_secs : 1800;
  return Number(intent.created_at) + ttl * 1000;
}

function lastJournalOf(row) {
  const journal = row.last_journal ?? (Array.isArray(row.journal) ? row.journal.at(-1) : null);
  return journal?.summary || journal?.text || journal?.title || 'no journal yet';
}

// How a roster row without working boundaries reads: the roster area
// installs its legacy state at start.
export const rosterRowHooks = { boundaryState: () => ({}) };

// The rows of one roster at one second of the page clock. Every surface of
// a paint asks for them, many once per orvik: kept, a paint maps them once.
// Each caller gets its own list of the shared rows; a list made again (a new
// roster, or the clock's next second) is a new list. A row's mapping reads
// nothing but its snapshot row and the legacy boundary reading, and the data
// store keeps a snapshot row that did not change between its reads, so each
// mapped row is kept while both stand: a new roster maps only its changed
// rows.
let botsHeld = { roster: [], now: undefined, rows: [], byId: null, mappedWith: null };

function heldBots() {
  const roster = Array.isArray(state.projection?.roster) ? state.projection.roster : [];
  if (botsHeld.roster !== roster || botsHeld.now !== state.now) {
    const before = botsHeld.mappedWith === rosterRowHooks.boundaryState ? botsHeld : null;
    botsHeld = { roster, now: state.now, rows: botRows(roster, before), byId: null,
      mappedWith: rosterRowHooks.boundaryState };
  }
  return botsHeld;
}

export function bots() {
  return heldBots().rows.slice();
}

/** The roster row of one orvik id (trimmed), or null: the first row with that id, as a search of `bots()` finds it. */
export function botById(orvikId) {
  const held = heldBots();
  if (!held.byId) {
    held.byId = new Map();
    for (const row of held.rows) {
      const id = String(row?.orvik_id ?? '').trim();
      if (!held.byId.has(id)) held.byId.set(id, row);
    }
  }
  return held.byId.get(String(orvikId ?? '').trim()) ?? null;
}

// Each mapped row's snapshot row, which the board's cards compare between paints.
const snapshotRows = new WeakMap();

/** The snapshot's own row a row of `bots()` was made from. */
export function snapshotRowOf(bot) {
  return snapshotRows.get(bot) ?? bot;
}

// A row standing where it stood in the last roster keeps its mapping; a row
// where another orvik stood may have moved, and is looked for through the
// last roster, indexed only then.
function botRows(roster, before) {
  let moved = null;
  return roster.map((row, at) => {
    const was = before?.roster[at];
    if (was === row) return before.rows[at];
    if (before && row !== null && typeof row === 'object' && was?.orvik_id !== row.orvik_id) {
      moved ??= new Map(before.roster.map((one, i) => [one, before.rows[i]]));
      const mapped = moved.get(row);
      if (mapped) return mapped;
    }
    const mapped = botRow(row);
    if (row !== null && typeof row === 'object') snapshotRows.set(mapped, row);
    return mapped;
  });
}

function botRow(row) {
  const unread = Number(row.unread_count) || 0;
  const liveBindingCount = Number(row.live_binding_count) || 0;
  const lastActivityMs = [row.last_activity_ms, row.latest_message_at_ms, row.last_seen_ms]
    .find((v) => Number(v) !== 0 && Number.isFinite(Number(v))) ?? null;
  return {
    ...row,
    codename: row.display_name || row.orvik_id,
    division: row.division || 'Ungrouped',
    role: row.role || 'ORvik',
    focus: row.focus || 'No focus set',
    manualFocus: typeof row.focus === 'string' ? row.focus : '',
    ringStatus: row.status === 'archived' ? 'off' : row.status || 'off',
    hue: hueFor(row.orvik_id),
    unread,
    liveBindingCount,
    needsRoleCard: (Number(row.card_version) || 0) === 0,
    unattended: unread > 0 && liveBindingCount === 0 && row.status !== 'archived' && row.archived !== true,
    boundary_state: row.boundary_state ?? rosterRowHooks.boundaryState(),
    brains: liveBindingNames(row),
    lastActivityMs: lastActivityMs === null ? null : Number(lastActivityMs),
    // Read at each use: a kept row's label follows the page clock's tick.
    get lastActivity() { return ageLabel(this.lastActivityMs); },
    lastJournal: lastJournalOf(row),
    deployExpiresAt: deployExpiry(row),
    storageBytes: typeof row.storage_bytes === 'number' ? row.storage_bytes : null,
    daemonVersion: row.daemon_version || '',
  };
}

export function selectedBot() {
  const rows = bots();
  return rows.find((row) => row.orvik_id === state.selectedOrvikId) ?? rows[0] ?? null;
}

export function firstActiveBot(snapshot) {
  const roster = Array.isArray(snapshot?.roster) ? snapshot.roster : [];
  return roster.find((row) => !isArchivedRow(row)) ?? null;
}

// Whether a mapped row is on duty by its attested status (a duty check's
// evidence, never the daemon's word alone); null while the binding store
// cannot be read. The title bar falls back to this count until the Chats
// list gives its own; the presence-based duty reading is task-duty's
// botIsOnDuty.
function attestedOnDuty(row) {
  if (!row || isArchivedRow(row)) return false;
  if (state.projection?.binding_store_state === 'unavailable') return null;
  return row.status === 'on';
}

function metricsOf(rows) {
  let total = 0;
  let onDuty = 0;
  let unread = 0;
  let storageBytes = 0;
  for (const row of rows) {
    if (!isArchivedRow(row)) {
      total += 1;
      if (attestedOnDuty(row) === true) onDuty += 1;
    }
    unread += Number(row.unread) || 0;
    storageBytes += Number(row.storageBytes) || 0;
  }
  return { total, onDuty, unread, storageBytes };
}

// The frame asks for the roster's figures on every paint: they are made
// once per mapping of the roster and state of the bindings.
let metricsHeld = { rows: null, bindings: undefined, metrics: null };

export function summaryMetrics(rows) {
  if (rows) return metricsOf(rows);
  const all = heldBots().rows;
  const bindings = state.projection?.binding_store_state;
  if (metricsHeld.rows !== all || metricsHeld.bindings !== bindings) {
    metricsHeld = { rows: all, bindings, metrics: metricsOf(all) };
  }
  return { ...metricsHeld.metrics };
}

// The roster's live orviks by trimmed id: what a phone's coverage counts against.
export function liveOrvikIdSet() {
  const ids = new Set();
  for (const row of bots()) {
    const id = String(row?.orvik_id ?? '').trim();
    if (id && !isArchivedRow(row)) ids.add(id);
  }
  return ids;
}

const defaultInviteState = () => ({ open: false, draft: '', busy: false, error: '', errorAction: '', recovery: false,
  generation: 0 });

export function contactsInviteStateFor(orvikId) {
  const id = String(orvikId ?? '').trim();
  if (!id) return defaultInviteState();
  state.contactsInviteByOrvik[id] ??= defaultInviteState();
  return state.contactsInviteByOrvik[id];
}

export function updateContactsInviteState(orvikId, patch) {
  const id = String(orvikId ?? '').trim();
  if (!id) return null;
  const next = { ...contactsInviteStateFor(id), ...(patch ?? {}) };
  state.contactsInviteByOrvik[id] = next;
  return next;
}

// The focus orvik of a snapshot: one with an active connection, else one
// with a live binding, else the default one, else the first.
export function chooseFocusBot(snapshot) {
  const roster = Array.isArray(snapshot?.roster) ? snapshot.roster : [];
  const active = new Set((Array.isArray(snapshot?.active_connections) ? snapshot.active_connections : [])
    .map((row) => row?.orvik_id));
  return roster.find((row) => active.has(row.orvik_id))
    ?? roster.find((row) => Number(row.live_binding_count) > 0)
    ?? roster.find((row) => row.is_default === true || (Boolean(row.orvik_id) && row.orvik_id === snapshot?.default_orvik))
    ?? roster[0] ?? null;
}

// The daemon's own snapshot of the last publication, and the attested one
// made of it: a new duty verdict re-statuses the roster at once, without
// waiting for the next poll.
let attested = { daemon: null, projection: null };

/**
 * Puts the attested snapshot in `state.projection`: the daemon's roster
 * re-statused from the duty checks' evidence, which every surface reads.
 * Given no snapshot, the one last published (or, when something else has
 * put a snapshot there since, that one) is re-statused.
 */
export function attestProjection(snapshot = attested.projection === state.projection ? attested.daemon : state.projection) {
  state.projection = deriveAttestedProjection(snapshot, state.activationAttestations);
  attested = { daemon: snapshot, projection: state.projection };
  return state.projection;
}

// What one publication of the data store does to the frame's keys.
export function applyStorePublication(payload, now = Date.now()) {
  const snapshot = attestProjection(payload?.snapshot ?? null);
  state.projectionError = payload?.error ?? '';
  state.projectionGeneration += 1;
  state.projectionEvents = payload?.daemonEvents ?? [];
  state.lifecycleEvents = payload?.lifecycleEvents ?? {};
  state.orvikLifecycle = payload?.orvikLifecycle ?? {};
  state.fieldOffices = payload?.fieldOffices ?? {};
  state.fieldErrors = payload?.fieldErrors ?? {};
  state.ownerLines = payload?.ownerLines ?? {};
  state.ownerLineErrors = payload?.ownerLineErrors ?? {};
  if (payload?.workspaceSubscription) state.workspaceSubscription = payload.workspaceSubscription;
  const subscription = state.workspaceSubscription;
  if (subscription.state === 'connecting' && subscription.targetId) {
    if (state.workspaceConnectingSince?.targetId !== subscription.targetId) {
      state.workspaceConnectingSince = { targetId: subscription.targetId, atMs: now };
    }
  } else {
    state.workspaceConnectingSince = null;
  }
  const roster = Array.isArray(snapshot?.roster) ? snapshot.roster : [];
  if (roster.length && !roster.some((row) => row.orvik_id === state.selectedOrvikId)) {
    const byId = roster.find((row) => row.orvik_id === snapshot.default_orvik);
    const chosen = chooseFocusBot(snapshot) ?? byId ?? firstActiveBot(snapshot) ?? roster[0];
    state.selectedOrvikId = chosen.orvik_id;
  }
}

/**
 * The backup form's Journal box is off again: in the state and in the live
 * document, so a later backup never carries a choice made for another one.
 */
export function clearBackupJournalChoice() {
  state.backup = { ...state.backup, includeJournal: false };
  const box = globalThis.document?.getElementById?.('backup-include-journal');
  if (box) box.checked = false;
}
