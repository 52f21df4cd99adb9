// The Chats list as pure functions: one key per conversation, which rows
// exist, their clusters and order, what the filter and search keep, and the
// words a row wears. Nothing here mutates its input or reads the clock;
// callers pass `nowMs`.

import { identityHue, IDENTITY_HUES } from '../core/identity-hue.js';
import { fileAttention } from '../core/file-attention-model.js';

export { identityHue, IDENTITY_HUES };
// The exact-read rules are part of the list model's surface.
export * from './read-exact-model.js';

export const SERVICE_ACCOUNT_CONTACT_ID = 'feedback-agent';
export const SERVICE_ACCOUNT_WORDS = Object.freeze({ official: 'Official SA', other: 'SA' });
export const FILE_OFFER_ACTIVITY_KIND = 'file_offer_pending';
export const FILE_OFFER_ACTIVITY_STATES = Object.freeze(['pending', 'accepted', 'declined']);
export const DIRECT_UNREAD_UNKNOWN_TIP = "Can't tell right now what you haven't seen here";
export const GLOBAL_MESSAGE_SEARCH_MIN_CHARS = 2;
export const GLOBAL_MESSAGE_SEARCH_LIMIT = 4;
export const GLOBAL_MESSAGE_SEARCH_DEBOUNCE_MS = 250;
export const GLOBAL_MESSAGE_SEARCH_ALL_FAILED_NOTICE =
  "Message search isn't available across your ORviks right now. Conversation-name search still works.";

const text = (value) => (typeof value === 'string' ? value : '');
const list = (value) => (Array.isArray(value) ? value : []);

// ---- keys -------------------------------------------------------------

export const directKey = (orvikId) => `dl:${orvikId}`;
export const contactKey = (identity, contactId) => `c:${identity}:${contactId}`;
export const groupKey = (groupId) => `g:${groupId}`;
export const requestKey = (orvikId, requestId) => `rq:${orvikId}:${requestId}`;

/** The kind and ids of a key; an unknown form has an empty kind. */
export function parseConversationKey(key) {
  const value = text(key);
  const split = (rest) => {
    const at = rest.indexOf(':');
    return at < 0 ? [rest, ''] : [rest.slice(0, at), rest.slice(at + 1)];
  };
  if (value.startsWith('dl:')) return { kind: 'direct', key: value, orvikId: value.slice(3) };
  if (value.startsWith('g:')) return { kind: 'group', key: value, groupId: value.slice(2) };
  if (value.startsWith('rq:')) {
    const [orvikId, requestId] = split(value.slice(3));
    return { kind: 'request', key: value, orvikId, requestId };
  }
  if (value.startsWith('c:')) {
    const [identity, contactId] = split(value.slice(2));
    return { kind: 'contact', key: value, identity, contactId };
  }
  return { kind: '', key: value };
}

// ---- presence ---------------------------------------------------------

const isArchived = (bot) => bot?.archived === true || bot?.status === 'archived';
const positive = (value) => typeof value === 'number' && Number.isFinite(value) && value > 0;

function lastActivityMs(bot) {
  for (const value of [bot?.last_activity_ms, bot?.latest_message_at_ms, bot?.last_seen_ms]) {
    if (typeof value === 'number' && Number.isFinite(value) && value !== 0) return value;
  }
  return 0;
}

function activityAge(at, nowMs) {
  if (!at || typeof nowMs !== 'number' || at > nowMs) return 'active just now';
  const minutes = Math.floor((nowMs - at) / 60_000);
  if (minutes < 1) return 'active just now';
  if (minutes < 60) return `active ${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `active ${hours}h ago`;
  return `active ${Math.floor(hours / 24)}d ago`;
}

function dutyAge(at, nowMs) {
  if (!at || typeof nowMs !== 'number' || at > nowMs) return 'offline';
  const days = Math.floor((nowMs - at) / 86_400_000);
  if (days === 0) return 'last active today';
  if (days === 1) return 'last active yesterday';
  return `last active ${days} days ago`;
}

/**
 * One orvik's presence: `key` on, recent, off or unknown, its word and basis.
 * Presence tells a live connection, read from the standby sessions the live
 * probe counted; a duty check's verdict (`attested_on_duty`) speaks to duty
 * and the row's status, and never turns a connected orvik "Offline".
 */
export function presenceView(bot, nowMs) {
  if (isArchived(bot)) return { key: 'off', word: 'Offline', basis: 'archived' };
  const sessions = bot?.standby_sessions;
  if (typeof sessions === 'number' && sessions > 0) return { key: 'on', word: 'Online', basis: 'connected now' };
  if (positive(bot?.live_binding_count)) {
    return { key: 'recent', word: 'Active recently', basis: activityAge(lastActivityMs(bot), nowMs) };
  }
  if (typeof sessions !== 'number') return { key: 'unknown', word: 'Unknown', basis: "can't tell right now" };
  return { key: 'off', word: 'Offline', basis: dutyAge(lastActivityMs(bot), nowMs) };
}

/** The words the Chats surfaces use for a presence; never "Offline" for what is not known. */
export function chatPresenceWord(presence) {
  const key = presence?.key;
  if (key === 'on') return { key, word: 'Online' };
  if (key === 'standby' || key === 'quiet') return { key, word: 'Away' };
  if (key === 'off') return { key, word: 'Offline' };
  if (key === 'recent') {
    const match = /^active (\d+)([mhd]) ago$/.exec(text(presence?.basis));
    if (!match) return { key, word: 'last active just now' };
    const n = Number(match[1]);
    if (match[2] === 'm') return { key, word: `last active ${n} min ago` };
    if (match[2] === 'h') return { key, word: `last active ${n} h ago` };
    return { key, word: n === 1 ? 'last active 1 day ago' : `last active ${n} days ago` };
  }
  return { key: 'unknown', word: 'Status not reported yet' };
}

export function chatOnlineCount(roster, nowMs) {
  return list(roster).filter((bot) => !isArchived(bot) && presenceView(bot, nowMs).key === 'on').length;
}

const TICKS = Object.freeze({
  Sending: 'clock', 'Still unconfirmed': 'clock', Queued: 'clock', Sent: 'one', Delivered: 'two',
  'In their inbox': 'two', Read: 'read',
});

/** The mark beside the owner's last sent message, from the word shown. */
export function chatDeliveryTick(word) {
  const kind = Object.hasOwn(TICKS, word) ? TICKS[word] : '';
  return { kind, label: kind ? word : '' };
}

export function dutyVerdictView(bot) {
  const { key } = presenceView(bot, undefined);
  if (key === 'on') return { onDuty: true, basis: 'live_standby' };
  if (key === 'recent') return { onDuty: true, basis: 'recent_session' };
  if (key === 'unknown') return { onDuty: null, basis: 'unknown' };
  return { onDuty: false, basis: 'off' };
}

// ---- order ------------------------------------------------------------

// Made when first used, so the page's start-up does not pay for it.
let collator;
const botName = (bot) => text(bot?.display_name) || text(bot?.codename) || text(bot?.orvik_id);
const time = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

export const isRowPinned = (row, pinned) => pinned?.[row?.key] === true;

// Names lower-cased once each: every new snapshot brings the same names again.
const lowerNames = new Map();
function lowerName(name) {
  let lower = lowerNames.get(name);
  if (lower === undefined) {
    if (lowerNames.size >= 20000) lowerNames.clear();
    lower = name.toLocaleLowerCase();
    lowerNames.set(name, lower);
  }
  return lower;
}

function compareDirectPlaces(a, b) {
  if (a.isDefault !== b.isDefault) return a.isDefault ? -1 : 1;
  if (a.pinned !== b.pinned) return a.pinned ? -1 : 1;
  if (a.time !== b.time) return b.time - a.time;
  const byName = (collator ??= new Intl.Collator(undefined, { sensitivity: 'accent' })).compare(a.name, b.name);
  if (byName !== 0) return byName;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

const samePlace = (a, b) => a.isDefault === b.isDefault && a.pinned === b.pinned && a.time === b.time
  && a.name === b.name && a.id === b.id;

// The last few orders made (the list, the rail and the search each ask with
// their own rows), each with its places by row key. Every new snapshot makes
// every Direct row again, mostly where it stood: a call whose rows stand in a
// held order takes it, the few rows that moved are placed again by search,
// and only rows that join or leave, or places that tie, sort the list whole.
const DIRECT_ORDERS_HELD = 4;
const RE_PLACED_AT_MOST = 16;
const directOrders = [];

function orderFromHeld(held, places, byKey) {
  const moved = [];
  for (const place of places) {
    const was = held.byKey.get(place.key);
    if (!was) return null;
    if (!samePlace(was, place)) {
      if (moved.length >= RE_PLACED_AT_MOST) return null;
      moved.push(place);
    }
  }
  const gone = new Set(moved.map((place) => place.key));
  const out = moved.length ? held.sorted.filter((place) => !gone.has(place.key)) : held.sorted.slice();
  for (const place of moved) {
    let low = 0;
    let high = out.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      const order = compareDirectPlaces(out[mid], place);
      if (order === 0) return null;
      if (order < 0) low = mid + 1;
      else high = mid;
    }
    out.splice(low, 0, place);
  }
  return out.map((place) => byKey.get(place.key));
}

/** The Direct lines: default first, pinned, latest activity, name, id. */
export function sortDirectLines(rows, { defaultOrvikId = '', pinned = {} } = {}) {
  // Each row's place is read once, not once per comparison: a roster of
  // thousands would otherwise lower-case its names tens of thousands of times.
  const places = list(rows).map((row) => ({
    row, key: row?.key, isDefault: defaultOrvikId !== '' && row.bot?.orvik_id === defaultOrvikId,
    pinned: isRowPinned(row, pinned), time: time(row.lastActivityAt), name: lowerName(botName(row.bot)),
    id: text(row.bot?.orvik_id),
  }));
  const byKey = new Map();
  const ids = new Set();
  for (const place of places) {
    byKey.set(place.key, place);
    ids.add(place.id);
  }
  // Rows without a key or an orvik of their own (whose places could tie)
  // are sorted whole every time.
  const keyed = byKey.size === places.length && ids.size === places.length && !byKey.has(undefined);
  if (!keyed) return places.sort(compareDirectPlaces).map((place) => place.row);
  let sorted = null;
  let at = 0;
  for (; at < directOrders.length && !sorted; at += 1) {
    if (directOrders[at].sorted.length === places.length) sorted = orderFromHeld(directOrders[at], places, byKey);
  }
  if (sorted) directOrders.splice(at - 1, 1);
  else sorted = places.sort(compareDirectPlaces);
  directOrders.unshift({ sorted, byKey });
  if (directOrders.length > DIRECT_ORDERS_HELD) directOrders.pop();
  return sorted.map((place) => place.row);
}

// Pinned first, then the latest activity; ties keep their input order.
// Each row's place is read once, not once per comparison.
const sortRows = (rows, pinned) => rows
  .map((row, at) => ({ row, at, pinned: isRowPinned(row, pinned), time: time(row.lastActivityAt) }))
  .sort((a, b) => (a.pinned !== b.pinned ? (a.pinned ? -1 : 1) : b.time - a.time || a.at - b.at))
  .map((entry) => entry.row);

// ---- file offers ------------------------------------------------------

function normalizeOfferActivity(activity) {
  if (activity?.activity_kind !== FILE_OFFER_ACTIVITY_KIND) return null;
  if (!FILE_OFFER_ACTIVITY_STATES.includes(activity.activity_state)) return null;
  const orvikId = (text(activity.identity) || text(activity.orvik_id)).trim();
  const contactId = text(activity.contact_id).trim();
  const offerId = text(activity.offer_id).trim();
  const fileName = text(activity.file_name).trim();
  if (!orvikId || !contactId || !offerId || !fileName) return null;
  const createdAt = typeof activity.created_at === 'number' && Number.isFinite(activity.created_at)
    && activity.created_at > 0 ? activity.created_at : 0;
  const preview = text(activity.preview);
  return {
    orvikId, contactId, offerId, fileName, state: activity.activity_state, createdAt, preview,
    timed: createdAt > 0 && preview !== '', activity,
  };
}

/** The pending file offers of one conversation and the one that speaks for it. */
export function fileOfferConversationActivity(activities, { orvikId = '', contactId = '', generation } = {}) {
  const empty = { badgeCount: 0, pendingOfferIds: [], lastActivityAt: 0, preview: '', activity: null, untimedPendingCount: 0 };
  if (!text(orvikId) || !text(contactId) || !list(activities).length) return empty;
  const merged = new Map();
  for (const raw of list(activities)) {
    if (generation !== undefined && raw?.generation !== generation
      && !(raw?.generation === undefined && raw?.activity_state === 'pending')) continue;
    const offer = normalizeOfferActivity(raw);
    if (!offer || offer.orvikId !== orvikId || offer.contactId !== contactId) continue;
    const held = merged.get(offer.offerId);
    if (!held) {
      merged.set(offer.offerId, offer);
      continue;
    }
    // A late pending sighting never undoes a decision already seen.
    if (offer.state === 'pending' && held.state !== 'pending') continue;
    const createdAt = held.createdAt || offer.createdAt;
    const preview = offer.preview || held.preview;
    merged.set(offer.offerId, { ...offer, createdAt, preview, timed: createdAt > 0 && preview !== '' });
  }
  const offers = [...merged.values()];
  const pending = offers.filter((offer) => offer.state === 'pending');
  let speaker = null;
  for (const offer of offers) {
    if (!offer.timed) continue;
    if (!speaker || offer.createdAt > speaker.createdAt
      || (offer.createdAt === speaker.createdAt && offer.offerId > speaker.offerId)) speaker = offer;
  }
  return {
    badgeCount: pending.length,
    pendingOfferIds: pending.map((offer) => offer.offerId),
    lastActivityAt: speaker ? speaker.createdAt : 0,
    preview: speaker ? speaker.preview : '',
    activity: speaker ? speaker.activity : null,
    untimedPendingCount: pending.filter((offer) => !offer.timed).length,
  };
}

// ---- rows -------------------------------------------------------------

export function teammateUnreadTip(orvikName) {
  return `${text(orvikName) || 'Your ORvik'} hasn't read this yet`;
}

export function serviceAccountWord(contact) {
  if (contact?.contact_class !== 'service_account') return '';
  const badge = contact.service_account;
  const official = badge && typeof badge === 'object' && !Array.isArray(badge)
    && badge.account_type === 'official' && badge.verified === true;
  return official ? SERVICE_ACCOUNT_WORDS.official : SERVICE_ACCOUNT_WORDS.other;
}

export function serviceAccountMergeKey({ contact, feedbackLine, name, key } = {}) {
  if (feedbackLine) return 'feedback-line';
  const handle = text(contact?.quillmere_id_short);
  if (handle) return `sa:${handle}:${text(name)}`;
  return `row:${text(key)}`;
}

// Each row's marked copy, kept while its mark holds: a row that did not
// change is the same object from one paint to the next.
const ambiguityMarked = new WeakMap();

/** Each row marked when another row has its name under a different carrier. */
export function withCarrierAmbiguity(rows) {
  const carriers = new Map();
  const names = list(rows).map((row) => folded(text(row?.name).trim()));
  list(rows).forEach((row, at) => {
    const name = names[at];
    if (!name) return;
    if (!carriers.has(name)) carriers.set(name, new Set());
    carriers.get(name).add(row.identity);
  });
  return list(rows).map((row, at) => {
    const name = names[at];
    const ambiguous = name !== '' && carriers.get(name).size > 1;
    const held = row && typeof row === 'object' ? ambiguityMarked.get(row) : undefined;
    if (held?.carrierAmbiguous === ambiguous) return held;
    const marked = { ...row, carrierAmbiguous: ambiguous };
    if (row && typeof row === 'object') ambiguityMarked.set(row, marked);
    return marked;
  });
}

// What another part of the page reads of connection requests; until that
// part is installed there are none.
const NO_REQUESTS = Object.freeze({ view: () => null, countByOrvik: () => ({}) });

// Lower-casing with the locale's rules is slow enough to dominate a search
// over thousands of rows; names repeat across paints, so each is folded once.
const foldedNames = new Map();
function folded(name) {
  let value = foldedNames.get(name);
  if (value === undefined) {
    if (foldedNames.size > 50_000) foldedNames.clear();
    value = name.toLocaleLowerCase();
    foldedNames.set(name, value);
  }
  return value;
}

// Each orvik's contact list by contact id, the first row of an id winning,
// so a long list is read once rather than once per conversation; kept with
// the list (and its length, so rows added in place are seen) across builds.
const contactIndexes = new WeakMap();
function contactIndex(rows) {
  if (!Array.isArray(rows)) return new Map();
  const held = contactIndexes.get(rows);
  if (held?.length === rows.length) return held.byId;
  const byId = new Map();
  for (const row of rows) if (!byId.has(row?.contact_id)) byId.set(row?.contact_id, row);
  contactIndexes.set(rows, { length: rows.length, byId });
  return byId;
}

// Each summary row's contact row with what it was built from.
const contactRowsBuilt = new WeakMap();

/**
 * Every row the Chats list can show, before the filter and the search: the
 * costly part of the model, which a paint asking for several filters or
 * searches (the list, its unfiltered rollups) builds once.
 */
export function buildChatRows({
  rows = [], directRows = null, roster = [], pairingRequests = [], fileOfferActivities = [],
  fileOfferSettlements = [], fileAttentionGeneration, hiddenGroups = [], contactRowsOf = () => null,
  requests = NO_REQUESTS,
} = {}) {
  const directLoaded = Array.isArray(directRows);
  const directById = new Map();
  for (const row of list(directRows)) if (text(row?.identity)) directById.set(row.identity, row);
  const requestCounts = requests.countByOrvik(list(pairingRequests)) ?? {};

  const direct = [];
  for (const bot of list(roster)) {
    if (isArchived(bot)) continue;
    const id = text(bot?.orvik_id);
    const line = directById.get(id);
    const count = Number(requestCounts[id] ?? 0) || 0;
    direct.push({
      kind: 'direct', key: directKey(id), bot,
      unread: line ? Math.max(0, Math.floor(Number(line.owner_unread) || 0)) : null,
      unreadKnown: Boolean(line), directLoaded,
      ownerReadAt: typeof line?.owner_read_at === 'number' ? line.owner_read_at : null,
      lastActivityAt: line?.last_activity_at ?? null,
      preview: line?.last_message_preview ?? null,
      pairingActionCount: count,
      pairingActionTone: count > 0 ? 'amber' : '',
      pairingActionLabel: count === 0 ? ''
        : count === 1 ? '1 connection request waiting for your decision'
          : `${count} connection requests waiting for your decision`,
    });
  }

  const groupsById = new Map();
  const contacts = [];
  const contactRowCache = new Map();
  const contactRowFor = (identity, contactId) => {
    let byId = contactRowCache.get(identity);
    if (!byId) {
      byId = contactIndex(contactRowsOf(identity));
      contactRowCache.set(identity, byId);
    }
    return byId.get(contactId) ?? null;
  };
  for (const row of list(rows)) {
    if (row?.kind === 'group') {
      const id = text(row.conversation_id);
      const held = groupsById.get(id);
      const unread = Number(row.owner_unread_count) || 0;
      const teammate = Number(row.teammate_unread_count) || 0;
      if (!held) {
        groupsById.set(id, {
          kind: 'group', key: groupKey(id), groupId: id, name: text(row.display_name) || 'Group',
          myBots: [row.identity], unread, unreadByCarrier: { [row.identity]: unread }, teammateUnread: teammate,
          lastActivityAt: row.last_activity_at ?? null, preview: row.last_message_preview ?? null,
        });
        continue;
      }
      // Every carrier holds the same messages: the larger count, never the sum.
      held.myBots.push(row.identity);
      held.unread = Math.max(held.unread, unread);
      held.unreadByCarrier[row.identity] = unread;
      held.teammateUnread = Math.max(held.teammateUnread, teammate);
      if (time(row.last_activity_at) > time(held.lastActivityAt)) {
        held.lastActivityAt = row.last_activity_at;
        held.preview = row.last_message_preview ?? held.preview;
      }
    } else if (row?.kind === 'contact') {
      const identity = text(row.identity);
      const contactId = text(row.conversation_id);
      const contact = contactRowFor(identity, contactId);
      // A summary row built before from the same offers, answers and contact
      // is the same row again: one changed conversation builds one row.
      const held = contactRowsBuilt.get(row);
      // The generation picks offers alone: without any, it changes nothing.
      if (held && held.offers === fileOfferActivities
        && (held.generation === fileAttentionGeneration || !list(fileOfferActivities).length)
        && held.settlements === fileOfferSettlements && held.contact === contact) {
        contacts.push(held.built);
        continue;
      }
      const offers = fileOfferConversationActivity(fileOfferActivities,
        { orvikId: identity, contactId, generation: fileAttentionGeneration });
      const laterOffer = offers.activity && offers.lastActivityAt > time(row.last_activity_at);
      const attention = fileAttention(offers.pendingOfferIds, fileOfferSettlements,
        { orvikId: identity, contactId, generation: fileAttentionGeneration }, row.owner_unread_count);
      const feedbackLine = contactId === SERVICE_ACCOUNT_CONTACT_ID;
      const key = contactKey(identity, contactId);
      const name = text(row.display_name) || 'New contact';
      const device = row.owner_device;
      const built = {
        kind: 'contact', key, identity, contactId, name,
        sa: contact?.contact_class === 'service_account' || feedbackLine, feedbackLine,
        saWord: serviceAccountWord(contact),
        saMergeKey: serviceAccountMergeKey({ contact, feedbackLine, name, key }),
        ownerDevice: device && typeof device === 'object' && !Array.isArray(device) ? { ...device } : null,
        unread: attention.unread, unreadKnown: attention.unreadKnown,
        teammateUnread: Number(row.teammate_unread_count) || 0,
        lastActivityAt: laterOffer ? offers.lastActivityAt : row.last_activity_at ?? null,
        preview: laterOffer ? offers.preview : row.last_message_preview ?? null,
        actionBadge: attention.decisionCount, actionLabel: attention.decisionLabel, actionText: attention.decisionText,
        latestAction: offers.activity,
      };
      if (row && typeof row === 'object') {
        contactRowsBuilt.set(row, { offers: fileOfferActivities, generation: fileAttentionGeneration,
          settlements: fileOfferSettlements, contact, built });
      }
      contacts.push(built);
    }
  }

  const hidden = new Set(list(hiddenGroups).map((id) => text(id).trim()).filter(Boolean));
  const requestRows = [];
  for (const raw of list(pairingRequests)) {
    const view = requests.view(raw);
    if (!view || view.state !== 'pending') continue;
    requestRows.push({ ...view, kind: 'request', key: requestKey(view.orvikId, view.requestId) });
  }
  return { direct, groups: [...groupsById.values()], hidden, contacts, requestRows };
}

// Which rows the filter (orvik ids set true) and the search (on names) keep.
function keepRule(filterSet, search) {
  const selected = new Set(Object.keys(filterSet ?? {}).filter((id) => filterSet[id] === true));
  const query = text(search).trim().toLocaleLowerCase();
  return {
    passesFilter: (...ids) => selected.size === 0 || ids.some((id) => selected.has(id)),
    passesSearch: (name) => query === '' || folded(text(name)).includes(query),
  };
}

// The clusters of rows built by `buildChatRows`, kept by the filter and the search, in their orders.
function chatClustersOfRows({ direct, groups: allGroups, hidden, contacts, requestRows },
  { pinned = {}, defaultOrvikId = '', filterSet = {}, search = '' } = {}) {
  const { passesFilter, passesSearch } = keepRule(filterSet, search);

  const directLines = sortDirectLines(direct.filter((row) => {
    const id = text(row.bot?.orvik_id);
    return passesFilter(id) && passesSearch(text(row.bot?.display_name) || id);
  }), { defaultOrvikId, pinned });
  const hiddenRows = allGroups.filter((group) => hidden.has(group.groupId));
  const groups = allGroups.filter((group) => !hidden.has(group.groupId)
    && passesFilter(...group.myBots) && passesSearch(group.name));
  const requestsKept = requestRows.filter((view) => passesFilter(view.orvikId) && passesSearch(view.name));
  const kept = contacts.filter((row) => passesFilter(row.identity) && passesSearch(row.name));
  const ownerPhones = kept.filter((row) => row.ownerDevice);
  const serviceAccounts = kept.filter((row) => !row.ownerDevice && row.sa);
  const ordinary = withCarrierAmbiguity(kept.filter((row) => !row.ownerDevice && !row.sa));

  return {
    directLines,
    directNavigation: [...directLines],
    groups: sortRows(groups, pinned),
    conversations: sortRows([...ordinary, ...requestsKept], pinned),
    ownerPhones: sortRows(ownerPhones, pinned),
    serviceAccounts: sortRows(serviceAccounts, pinned),
    hiddenGroups: sortRows(hiddenRows, pinned),
  };
}

// Where a row goes in a cluster in the row sort's order: the first place
// whose row sorts after it; -1 when a row of the same rank stands there,
// whose order against it only the rows' input order decides.
function sortedPlace(rows, row, pinned) {
  const rank = (one) => [isRowPinned(one, pinned) ? 1 : 0, time(one.lastActivityAt)];
  const [pin, at] = rank(row);
  const after = (one) => {
    const [p, t] = rank(one);
    return p !== pin ? p < pin : t < at;
  };
  let low = 0;
  let high = rows.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (after(rows[mid])) high = mid;
    else low = mid + 1;
  }
  if (low > 0) {
    const [p, t] = rank(rows[low - 1]);
    if (p === pin && t === at) return -1;
  }
  return low;
}

// The one place of a key in a cluster; -1 when it is not there or not alone.
function onlyPlaceOf(rows, key) {
  let found = -1;
  for (let i = 0; i < rows.length; i += 1) {
    if (rows[i].key !== key) continue;
    if (found >= 0) return -1;
    found = i;
  }
  return found;
}

/**
 * The clusters `buildChatClusters` made, after some contact rows were
 * replaced by new rows of the same conversation (`changes`: pairs of the row
 * before and after): each new row takes its old row's place, or the place
 * the row sort gives it. One changed conversation among thousands costs a
 * search, not a build. Null when the change is not of that kind (a row joins
 * or leaves a cluster, its name or carrier changes, or it would tie with
 * another row); the caller then builds the clusters whole.
 */
export function patchChatClusters(clusters, changes, { pinned = {}, filterSet = {}, search = '' } = {}) {
  const { passesFilter, passesSearch } = keepRule(filterSet, search);
  const out = { ...clusters };
  const copied = new Set();
  for (const [before, after] of changes) {
    if (before?.kind !== 'contact' || after?.kind !== 'contact' || before.key !== after.key
      || before.identity !== after.identity || before.name !== after.name
      || Boolean(before.ownerDevice) !== Boolean(after.ownerDevice) || before.sa !== after.sa) return null;
    if (!passesFilter(after.identity) || !passesSearch(after.name)) continue;
    const name = after.ownerDevice ? 'ownerPhones' : after.sa ? 'serviceAccounts' : 'conversations';
    if (!copied.has(name)) {
      out[name] = out[name].slice();
      copied.add(name);
    }
    const rows = out[name];
    const at = onlyPlaceOf(rows, after.key);
    if (at < 0) return null;
    let row = after;
    if (name === 'conversations') {
      // Same name, same carrier: the same mark as before.
      const ambiguous = rows[at].carrierAmbiguous === true;
      const held = ambiguityMarked.get(after);
      row = held?.carrierAmbiguous === ambiguous ? held : { ...after, carrierAmbiguous: ambiguous };
      ambiguityMarked.set(after, row);
    }
    rows.splice(at, 1);
    const place = sortedPlace(rows, row, pinned);
    if (place < 0) return null;
    rows.splice(place, 0, row);
  }
  return out;
}

/** Rows, roster and requests as the keyed clusters of the Chats list. */
/**
 * The list's clusters. A caller that holds the rows `buildChatRows` made
 * for these inputs hands them in, so a new search or filter sorts and keeps
 * them without building them again.
 */
export function buildChatClusters(input = {}, rows = buildChatRows(input)) {
  return chatClustersOfRows(rows, input);
}

// ---- message search ---------------------------------------------------

/** The query to send, or '' below two code points. */
export function globalMessageSearchQuery(value) {
  const trimmed = text(value).trim();
  return [...trimmed].length >= GLOBAL_MESSAGE_SEARCH_MIN_CHARS ? trimmed : '';
}

/** One pending search at a time; answers of older schedules are not current. */
export function createGlobalMessageSearchGate({
  setTimer = (fn, ms) => setTimeout(fn, ms), clearTimer = (handle) => clearTimeout(handle),
} = {}) {
  let timer = null;
  let generation = 0;
  const invalidate = () => {
    if (timer !== null) clearTimer(timer);
    timer = null;
    generation += 1;
    return generation;
  };
  return {
    invalidate,
    schedule(callback, delay = GLOBAL_MESSAGE_SEARCH_DEBOUNCE_MS) {
      const mine = invalidate();
      timer = setTimer(() => {
        timer = null;
        if (mine === generation) callback(mine);
      }, delay);
      return mine;
    },
    isCurrent: (value) => value === generation,
  };
}

const wholeAtLeastZero = (value) => Math.max(0, Math.floor(Number(value) || 0));

export function globalMessageSearchCoverage(answer) {
  const searchedOrviks = wholeAtLeastZero(answer?.searched_orviks);
  const failedOrviks = Math.min(searchedOrviks, wholeAtLeastZero(answer?.failed_orviks));
  const availableOrviks = searchedOrviks - failedOrviks;
  const failedOrvikIds = [];
  for (const entry of list(answer?.errors)) {
    const id = text(entry?.orvik_id).trim();
    if (id && !failedOrvikIds.includes(id)) failedOrvikIds.push(id);
  }
  return {
    searchedOrviks, failedOrviks, availableOrviks,
    partial: failedOrviks > 0,
    allFailed: searchedOrviks > 0 && availableOrviks === 0,
    canClaimNoMatches: availableOrviks > 0 && failedOrviks === 0,
    failedOrvikIds,
  };
}

function joinParts(parts) {
  if (parts.length <= 1) return parts[0] ?? '';
  return `${parts.slice(0, -1).join(', ')} and ${parts[parts.length - 1]}`;
}

export function globalMessageSearchNotice(coverage, roster, { hasResults = false } = {}) {
  if (!coverage?.partial) return '';
  if (coverage.allFailed) return GLOBAL_MESSAGE_SEARCH_ALL_FAILED_NOTICE;
  const names = [];
  let others = 0;
  for (const id of list(coverage.failedOrvikIds)) {
    const bot = list(roster).find((row) => row?.orvik_id === id);
    const name = text(bot?.codename) || text(bot?.display_name);
    if (name && names.length < 3) names.push(name);
    else others += 1;
  }
  let subject;
  if (names.length === 0 && others === 0) subject = 'Some ORviks';
  else if (names.length === 0) subject = others === 1 ? 'One of your ORviks' : `${others} of your ORviks`;
  else subject = joinParts(others > 0 ? [...names, others === 1 ? '1 other' : `${others} others`] : names);
  return `${subject} couldn't be searched right now. ${hasResults
    ? 'Results from the ORviks that answered are shown.'
    : 'No matches were found on the ORviks that answered.'}`;
}

export function normalizeGlobalMessageSearchRows(answer) {
  const hits = [];
  for (const row of list(answer?.results)) {
    const orvikId = text(row?.orvik_id).trim();
    const messageId = text(row?.message_id).trim();
    const contactId = text(row?.contact_id).trim();
    if (!orvikId || !messageId || !contactId) continue;
    hits.push({
      orvikId, messageId, contactId, direction: row.direction, snippet: row.match_snippet, createdAt: row.created_at,
    });
  }
  hits.sort((a, b) => time(b.createdAt) - time(a.createdAt)
    || a.orvikId.localeCompare(b.orvikId) || a.messageId.localeCompare(b.messageId));
  const seen = new Set();
  const out = [];
  for (const hit of hits) {
    const pair = `${hit.orvikId}\u0000${hit.messageId}`;
    if (seen.has(pair)) continue;
    seen.add(pair);
    out.push(hit);
    if (out.length === GLOBAL_MESSAGE_SEARCH_LIMIT) break;
  }
  return out;
}
