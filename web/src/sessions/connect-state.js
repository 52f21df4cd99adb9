// The connect card's records: what the card needs from around it, one
// record per orvik serving both places the card is drawn, and the
// connection message with the Copy verdict of each AI app.

import { bots, state as pageState } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { displayCaughtError } from '../core/main-wording.js';
import { showToast } from '../frame/navigation.js';
import { handoffRouteFor as entrypointRoute } from '../runtime/runtime-panel.js';
import {
  desktopConnectCodeCreate, desktopConnectCodeRevokeUnused, desktopConnectCodeStatus, desktopLaunchApp,
  desktopLaunchAppsList, desktopSeatRuleAllow, desktopSeatRuleRemove, desktopSeatRulesList, desktopSeatRuleSwitch,
} from '../core/projection-api.js';
import { connectCardView, connectHandoffView, handoffRouteView } from '../core/readiness-model.js';
import {
  CONNECT_ANY_APP_CHOICE, CONNECT_OTHER_APP_CHOICE, connectAppAdmission, connectCommandFallback, connectRouteForRow,
  normText,
} from '../provision/host-integrations-model.js';
import { connectCopyGate } from './seat-rule-model.js';
import { loadReadinessSessions } from './readiness-sessions.js';

export const CONNECT_POLL_MS = 2_000;

export const esc = escapeHtml;
export const text = (value) => (typeof value === 'string' ? value.trim() : '');
export const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// What the card needs from around it. The entry module installs the real
// ones; the defaults keep the card usable where nothing is installed.
export const env = {
  state: pageState,
  render: () => {},
  roster: () => (pageState.projection ? bots() : []),
  now: () => Date.now(),
  setTimer: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimer: (handle) => globalThis.clearTimeout(handle),
  nextFrame: (fn) => (globalThis.requestAnimationFrame ? globalThis.requestAnimationFrame(fn) : globalThis.setTimeout(fn, 0)),
  writeClipboard: (value) => globalThis.navigator.clipboard.writeText(value),
  toast: showToast,
  presentError: displayCaughtError,
  createCode: desktopConnectCodeCreate,
  readCode: desktopConnectCodeStatus,
  revokeUnused: desktopConnectCodeRevokeUnused,
  listSeatRules: desktopSeatRulesList,
  seatRuleAllow: desktopSeatRuleAllow,
  seatRuleSwitch: desktopSeatRuleSwitch,
  seatRuleRemove: desktopSeatRuleRemove,
  listLaunchApps: desktopLaunchAppsList,
  launchApp: desktopLaunchApp,
  // The AI apps tab: its rows, their read, the app field of step 1 and its list.
  hostRows: () => [],
  loadHostIntegrations: () => {},
  loadAgentdEntrypoint: () => {},
  appField: () => '',
  hostRowsMarkup: () => '',
  taskPickupMarkup: () => '',
  refreshProjection: () => {},
  loadReadinessSessions,
};

export const S = () => env.state;

// ---------------------------------------------------------------------------
// Records

export const RECORD_DEFAULTS = Object.freeze({
  note: '', connectionMethod: 'mcp', showMessage: false, showNote: false, showMore: false, replaceConfirm: false,
  connectCodeId: '', code: '', expiresAtMs: 0, phase: 'loading', error: '', status: null, statusError: '',
  statusCategory: '', copied: false, replaced: false, previousCodeStillLive: false, minting: false, statusRead: null,
  connectedRefreshAttempt: '', checkingReplacement: false, checkingRecovery: false, connectionToolMissing: false,
  recoveryGeneration: 0, firstLaunch: false, recoveryTarget: null,
});

export function connectRecords() {
  const chats = S().chats ?? (S().chats = {});
  if (!isRecord(chats.connect)) chats.connect = {};
  return chats.connect;
}

/** The card record of an orvik; created with the defaults when `create` is set; none for an empty id. */
export function connectStateFor(orvikId, create = false) {
  const id = text(orvikId);
  if (!id) return null;
  const records = connectRecords();
  if (!Object.hasOwn(records, id) && create) records[id] = { ...RECORD_DEFAULTS };
  return Object.hasOwn(records, id) ? records[id] : null;
}

export const botName = (bot) => text(bot?.codename) || text(bot?.display_name);
// The names the given orviks go by, for the card's sentences to isolate.
export const namesOf = (...orviks) => orviks.flatMap((bot) => [text(bot?.codename), text(bot?.display_name)]).filter(Boolean);
export const rosterBot = (orvikId) => env.roster().find((row) => text(row?.orvik_id) === text(orvikId)) ?? null;
const archived = (bot) => bot?.archived === true || bot?.status === 'archived';
export const usableBot = (orvikId) => {
  const bot = rosterBot(orvikId);
  return bot && !archived(bot) ? bot : null;
};

/** The card view of an orvik's record. */
export function connectCardFor(bot) {
  const record = connectStateFor(bot?.orvik_id, true);
  return connectCardView({ ...record, orvikId: text(bot?.orvik_id), displayName: botName(bot), nowMs: Number(S().now) || env.now() });
}

export function systemsTabShown() {
  return S().view === 'systems' && S().systemsGroup === 'connect';
}

/** Whether the card of this orvik is on screen: its modal, or (no modal) the Systems tab with it chosen. */
export function connectCardVisibleFor(orvikId) {
  const id = text(orvikId);
  if (!id) return false;
  const modal = text(S().chats?.handoffView);
  if (modal) return modal === id;
  return systemsTabShown() && text(S().connectSeatOrvikId) === id;
}

// ---------------------------------------------------------------------------
// The message and the Copy verdict

export const rowKey = (row) => row?.key || row?.host || '';

// The AI-app rows' views, built once per answer and roster rather than for
// every question a paint asks of them.
let rowsMemo = { source: undefined, projection: undefined, rows: [] };
export function hostRowsNow() {
  const source = S().hostIntegrations?.rows;
  const projection = S().projection;
  if (rowsMemo.source !== source || rowsMemo.projection !== projection || source === undefined) {
    rowsMemo = { source, projection, rows: env.hostRows() };
  }
  return rowsMemo.rows;
}

export function chosenChoice() {
  return normText(S().connectAppHostId) || CONNECT_ANY_APP_CHOICE;
}

export function chosenAppRow() {
  const chosen = chosenChoice();
  if (chosen === CONNECT_ANY_APP_CHOICE || chosen === CONNECT_OTHER_APP_CHOICE) return null;
  return hostRowsNow().find((row) => rowKey(row) === chosen) ?? null;
}

export function entrypoint() {
  return isRecord(S().agentdEntrypoint) ? S().agentdEntrypoint : {};
}

const handoffRouteFor = () => handoffRouteView(entrypointRoute());

const binaryVerified = () => entrypoint().entrypoint?.agentd?.state === 'verified';

/** The options of the message: rebuilt on every call, never stored. */
export function connectHandoffOptionsFor(bot) {
  const record = connectStateFor(bot?.orvik_id, true);
  const row = chosenAppRow();
  const route = handoffRouteFor();
  const chooser = connectRouteForRow(row, { connectionMethod: record.connectionMethod,
    binaryVerified: binaryVerified() || route.binaryInvocation !== '' });
  return { publicId: bot?.quillmere_id ?? '', code: record.code, expiresAtMs: record.expiresAtMs, optionalNote: record.note,
    route, connectionMethod: chooser.automatic ? 'mcp' : chooser.method,
    commandFallback: connectCommandFallback(row, { chosenHostId: chosenChoice(), connectionMethod: record.connectionMethod,
      binaryVerified: binaryVerified() }) };
}

export const connectHandoffFor = (bot) => connectHandoffView(bot, connectHandoffOptionsFor(bot));
export const connectHandoffTextFor = (bot) => connectHandoffFor(bot).text;

// What every verdict of one paint shares: whether a verified command exists.
function commandFacts() {
  return { cliAvailable: binaryVerified(), cliRouteAvailable: handoffRouteFor().binaryInvocation !== '' };
}

export function admissionFor(row, record, chosen, facts = commandFacts()) {
  return connectAppAdmission(row, { connectionMethod: record.connectionMethod, ...facts, chosenHostId: chosen,
    connectionToolMissing: record.connectionToolMissing });
}

/** The verdict that gates Copy. */
export function connectMethodAdmission(bot) {
  const record = connectStateFor(bot?.orvik_id, true);
  const chosen = chosenChoice();
  const facts = commandFacts();
  const verdict = admissionFor(chosenAppRow(), record, chosen, facts);
  if (verdict.target === 'app' || verdict.allowed !== true || chosen === CONNECT_OTHER_APP_CHOICE) return verdict;
  const hosts = isRecord(S().hostIntegrations) ? S().hostIntegrations : {};
  const gate = connectCopyGate({ rows: hostRowsNow(), loaded: hosts.loaded === true, loading: hosts.loading === true,
    error: hosts.error, admissionFor: (row) => admissionFor(row, record, rowKey(row), facts) });
  return gate.allowed ? verdict : { ...verdict, allowed: false, reason: gate.reason, state: gate.state };
}
