// What the rail has chosen in Chats and what waits for the owner: one
// orvik, Groups or All, the roster in the board's order, the waiting
// requests and decisions of each orvik counted once per request list, and
// every orvik's roll-up of its contact conversations.

import { T } from '../core/vocab.js';
import { state } from '../core/app-state.js';
import { chatsHooks, NO_DECISIONS } from './chats-hooks.js';
import { activeRoster } from './chats-data.js';
import { boardWithDefault } from '../core/orvik-board-model.js';

const text = (value) => (typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value));
const list = (value) => (Array.isArray(value) ? value : []);
const chats = () => state.chats;
const whole = (value) => Math.max(0, Math.floor(Number(value) || 0));

// ---------------------------------------------------------------------------
// The rail

/** One orvik id when exactly one is filtered, else Groups or All. */
export function chatRailSelection() {
  const c = chats();
  const ids = Object.keys(c.filterSet ?? {}).filter((id) => c.filterSet[id] === true);
  if (ids.length === 1) return ids[0];
  return c.railView === 'groups' ? 'groups' : 'all';
}

export function setChatRail(selection) {
  const c = chats();
  const wanted = text(selection) || 'all';
  if (wanted === 'all' || wanted === 'groups') {
    c.filterSet = {};
    c.railView = wanted;
  } else {
    c.filterSet = { [wanted]: true };
    c.railView = 'orvik';
  }
  c.railSelection = wanted;
}

/**
 * The Team board's sequence in the owner's own order, whatever lens the
 * board shows: the default orvik first, then the saved order, an orvik the
 * order does not hold yet after the rest in roster order.
 */
export function chatRailRoster() {
  return boardWithDefault(activeRoster(), text(state.projection?.default_orvik), 'custom', state.orvikBoard?.order).ordered;
}

// ---------------------------------------------------------------------------
// What waits

// The waiting requests of every orvik, counted once per request list: the
// list's items stand while no request changes, and the rail asks once per
// orvik. A list with other items (a request answered, one come in) is
// counted again.
let requestCountsHeld = { requests: null, rows: [], counts: new Map() };

export function requestCounts() {
  const requests = chatsHooks.requests;
  if (!requests) return null;
  const rows = list(chatsHooks.pairingRequestRows());
  const held = requestCountsHeld;
  if (held.requests === requests && held.rows.length === rows.length && held.rows.every((row, at) => row === rows[at])) {
    return held.counts;
  }
  const counts = new Map(Object.entries(requests.countByOrvik(rows) ?? {}));
  requestCountsHeld = { requests, rows, counts };
  return counts;
}

/** The connection requests of one orvik that wait for the owner's decision. */
export function pairingRequestCount(orvikId, counts = requestCounts()) {
  if (!counts || !orvikId) return 0;
  return whole(counts.get(orvikId));
}

export function directLineDecisionCounts(bot, counts = requestCounts()) {
  const own = chatsHooks.directLineDecisionCounts(bot) ?? NO_DECISIONS;
  const approvals = whole(own.approvals);
  const requests = Math.max(whole(own.requests), pairingRequestCount(text(bot?.orvik_id), counts));
  const collaborations = whole(own.collaborations);
  const phoneProblems = whole(own.phoneProblems);
  const tasksToCheck = whole(own.tasksToCheck);
  return { approvals, requests, collaborations, phoneProblems, tasksToCheck,
    total: approvals + requests + collaborations + phoneProblems + tasksToCheck };
}

/** How many things wait for the owner in one orvik's Direct line. */
export function directLineWaitingCount(bot, counts = requestCounts()) {
  return directLineDecisionCounts(bot, counts).total;
}

export function directLineDecisionNouns(counts) {
  const task = T('taskNoun');
  const nouns = [];
  const add = (n, one, many) => { if (n > 0) nouns.push(`${n} ${n === 1 ? one : many}`); };
  add(counts.approvals, 'approval', 'approvals');
  add(counts.requests, 'connection request', 'connection requests');
  add(counts.collaborations, 'collaboration', 'collaborations');
  add(counts.phoneProblems, 'phone to pair again', 'phones to pair again');
  add(counts.tasksToCheck, `${task} to check`, `${task}s to check`);
  return nouns;
}

const joinWords = (words) => (words.length <= 1 ? words.join('')
  : `${words.slice(0, -1).join(', ')} and ${words[words.length - 1]}`);

export function directLineWaitingSentence(counts) {
  const nouns = directLineDecisionNouns(counts);
  if (!nouns.length) return '';
  return `${joinWords(nouns)}${counts.total === 1 ? ' is waiting for you' : ' are waiting for you'}`;
}

export const waitingTip = (n) => (n === 1 ? '1 thing is waiting for you' : `${n} things are waiting for you`);

// Every orvik's roll-up from one pass over a cluster pair, kept while the
// clusters are the same lists (the rail, the count and each Direct row ask).
const rollups = new WeakMap();
export const NO_ROLLUP = Object.freeze({ waiting: 0, waitingRows: Object.freeze([]), fresh: false });

export function rollupsOf(clusters) {
  const held = rollups.get(clusters.conversations);
  if (held?.serviceAccounts === clusters.serviceAccounts) return held.byOrvik;
  const byOrvik = new Map();
  for (const rows of [clusters.conversations, clusters.serviceAccounts]) {
    for (const row of rows) {
      if (row.kind !== 'contact') continue;
      let one = byOrvik.get(row.identity);
      if (!one) {
        one = { waiting: 0, waitingRows: [], fresh: false };
        byOrvik.set(row.identity, one);
      }
      const badge = whole(row.actionBadge);
      if (badge > 0) {
        one.waiting += badge;
        one.waitingRows.push(row);
      }
      if (whole(row.unread) > 0) one.fresh = true;
    }
  }
  rollups.set(clusters.conversations, { serviceAccounts: clusters.serviceAccounts, byOrvik });
  return byOrvik;
}

/** What one orvik's contact conversations hold for the owner, never its groups. */
export function chatContactRollup(orvikId, clusters) {
  const one = rollupsOf(clusters).get(orvikId) ?? NO_ROLLUP;
  return { waiting: one.waiting, waitingRows: [...one.waitingRows], fresh: one.fresh };
}

