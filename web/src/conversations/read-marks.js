// Read cursors from the page: when a conversation is written read, its one
// quiet retry, and the badge hold that keeps a read conversation's badge
// cleared exactly as long as the app can vouch for the write.
//
// A hold (`state.chats.readOverrides[key]`) subtracts what the owner just
// read; it starts unsettled, is dated by the summaries generation once the
// write is recorded, and is released by the first summaries answer whose
// request left after that, or at once when the write failed.

import { state, requestRender } from '../core/app-state.js';
import { desktopConversationMarkRead, desktopOwnerLineMarkRead } from '../core/projection-api.js';
import { readExactCarrierAdjustedUnread } from './read-exact-model.js';
import { fillChatsHooks } from './chats-hooks.js';
import { loadConversationSummaries } from './chats-summaries.js';

export const READ_OVERRIDE_UNSETTLED = -1;
export const READ_UPGRADE_REQUIRED_ERROR = 'This needs an update before it can mark messages as read.';
export const READ_MARK_RETRY_MS = 5_000;

// What the marks ask of the rest of the page; the exact-read driver and the
// summaries loader fill their entries when they are installed, tests their
// own.
export const readMarksEnv = {
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  render: () => requestRender(),
  loadSummaries: (force) => loadConversationSummaries(force),
  markConversation: desktopConversationMarkRead,
  markDirectLine: desktopOwnerLineMarkRead,
  readExactOwnsRow: () => false,
  readExactOpenMixed: () => {},
  readExactNoteLegacyRefusal: (orvikId, rowKey, error) => {
    throw error;
  },
};

const chats = () => {
  state.chats ??= {};
  return state.chats;
};
const overrides = () => {
  const c = chats();
  if (!c.readOverrides || typeof c.readOverrides !== 'object') c.readOverrides = {};
  return c.readOverrides;
};
const str = (value) => (typeof value === 'string' ? value : '');

export function isReadUpgradeRequiredError(error) {
  const text = typeof error === 'string' ? error : error?.message;
  return text === READ_UPGRADE_REQUIRED_ERROR;
}

export function readOverrideGeneration() {
  const generation = Number(chats().summariesGeneration);
  return Number.isFinite(generation) ? generation : 0;
}

export function markReadOverride(key, seen) {
  const count = Number(seen);
  overrides()[key] = { settledFrom: READ_OVERRIDE_UNSETTLED, seen: Number.isFinite(count) && count > 0 ? Math.floor(count) : 0 };
}

// Whether each hold took anything off its row's count when it was last
// applied, as the list was last made: a hold that went on drawing nothing
// (the count read since is already down) goes without a repaint.
const holdsDrawing = new WeakMap();
const drawing = (hold) => holdsDrawing.get(hold) !== false;

// The row as drawn under its hold, if it has one.
function applyReadOverride(row) {
  const hold = row ? overrides()[row.key] : undefined;
  if (!hold) return row;
  const unread = readOverrideAdjustedUnread(row);
  if (typeof hold === 'object') holdsDrawing.set(hold, unread !== (Number(row.unread) || 0));
  return { ...row, unread };
}

export function readOverrideAdjustedUnread(row) {
  const unread = Number(row?.unread) || 0;
  const hold = row ? overrides()[row.key] : undefined;
  if (!hold) return unread;
  if (row.kind === 'direct' && row.unreadKnown !== true) return unread;
  if (hold.seenByCarrier && row.unreadByCarrier) return readExactCarrierAdjustedUnread(row, hold.seenByCarrier);
  return Math.max(0, unread - (Number(hold.seen) || 0));
}

export function settleReadOverride(key, recorded) {
  const all = overrides();
  const hold = all[key];
  if (!hold || hold.seenByCarrier) return;
  if (!recorded) {
    delete all[key];
    if (drawing(hold)) readMarksEnv.render();
    return;
  }
  hold.settledFrom = readOverrideGeneration() + 1;
  readMarksEnv.loadSummaries(true);
}

/** Lets go of the holds the summaries of `generation` settle; whether any that went was drawing. */
export function retireReadOverrides(generation) {
  const all = overrides();
  let retired = false;
  for (const [key, hold] of Object.entries(all)) {
    const from = hold?.settledFrom;
    const goes = typeof from !== 'number' || !Number.isFinite(from)
      || (from !== READ_OVERRIDE_UNSETTLED && from <= generation);
    if (!goes) continue;
    delete all[key];
    retired ||= drawing(hold);
  }
  return retired;
}

/** Runs a write with one retry 5 s after a failure that is not final. */
export async function markReadWithRetry(attempt) {
  try {
    return await attempt();
  } catch (error) {
    if (isReadUpgradeRequiredError(error)) throw error;
  }
  await readMarksEnv.wait(READ_MARK_RETRY_MS);
  return attempt();
}

const hasUnread = (row) => Number.isFinite(Number(row?.unread)) && Number(row.unread) !== 0;

// Settles the row recorded at the first carrier that succeeds, and not
// recorded only once every carrier failed after its retry.
function writeCarriers(row, carriers, attemptFor) {
  let left = carriers.length;
  let settled = false;
  return Promise.all(carriers.map((carrier) => markReadWithRetry(() => attemptFor(carrier).catch(
    (error) => readMarksEnv.readExactNoteLegacyRefusal(carrier, row.key, error),
  )).then(() => {
    if (!settled) {
      settled = true;
      settleReadOverride(row.key, true);
    }
  }, () => {
    left -= 1;
    if (left === 0 && !settled) {
      settled = true;
      settleReadOverride(row.key, false);
    }
  })));
}

export function markConversationRead(row) {
  if (row?.kind !== 'contact' && row?.kind !== 'group') return undefined;
  if (!hasUnread(row) || chats().coveredChat === row.key) return undefined;
  if (readMarksEnv.readExactOwnsRow(row)) return readMarksEnv.readExactOpenMixed(row);
  const carriers = (row.kind === 'contact' ? [row.identity] : Array.isArray(row.myBots) ? row.myBots : []).filter((id) => str(id));
  if (!carriers.length) return undefined;
  const conversationId = row.kind === 'contact' ? row.contactId : row.groupId;
  markReadOverride(row.key, row.unread);
  return writeCarriers(row, carriers, (orvikId) => readMarksEnv.markConversation({
    orvikId, conversationKind: row.kind, conversationId,
  }));
}

export function markDirectLineRead(row) {
  const orvikId = str(row?.bot?.orvik_id);
  if (row?.kind !== 'direct' || !orvikId || row.unreadKnown !== true || !hasUnread(row)) return undefined;
  if (readMarksEnv.readExactOwnsRow(row)) return readMarksEnv.readExactOpenMixed(row);
  markReadOverride(row.key, row.unread);
  return writeCarriers(row, [orvikId], () => readMarksEnv.markDirectLine({ orvikId }));
}

/** Fills the Chats hooks: opening a row writes its cursor, the list shows the holds. */
export function installReadMarks() {
  fillChatsHooks({
    readOverrideGeneration,
    retireReadOverrides,
    applyReadOverride,
    readOverrideKeys: () => Object.keys(overrides()).filter((key) => overrides()[key]),
    markConversationRead: (row) => (row?.kind === 'direct' ? markDirectLineRead(row) : markConversationRead(row)),
    markPhoneRead: (row) => markConversationRead(row),
  });
}
