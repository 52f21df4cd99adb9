// A contact conversation's one stream: which rows may be drawn at all (a
// machine envelope or a content type this view cannot draw never is), the
// messages, files, connection events and shared skills merged oldest first,
// the visit's unread mark, and the stream's markup through the pure model.

import { state } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { rowHtml } from '../frame/keyed-list.js';
import {
  READABLE_BODY_CONTENT_TYPES, beforeUnreadRow, mergeStreamRecords, replacedInPlace, streamDividers, streamRecordRuns,
  streamTimeline, streamUnreadAt, unreadStartRow,
} from '../core/conversation-stream-model.js';
import { mergeConnectionEventsById } from '../runtime/ignition-hydration.js';
import { isStreamRecord, streamRecordRunMarkup } from '../frame/conversation-pieces.js';
import { skillPackageProjection } from '../core/skill-object-model.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const idText = (value) => (typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '');

/** The background sync envelope, well typed in all four members; anything else is the owner's to read. */
export function isMachineEnvelopeBody(body) {
  if (typeof body !== 'string') return false;
  const trimmed = body.trim();
  if (!trimmed.startsWith('{')) return false;
  let value;
  try {
    value = JSON.parse(trimmed);
  } catch {
    return false;
  }
  if (!isObject(value)) return false;
  return typeof value.kind === 'string' && value.kind !== ''
    && Number.isInteger(value.v) && value.v >= 0 && value.v <= 65_535
    && Number.isInteger(value.as_of) && value.as_of >= 0
    && Object.hasOwn(value, 'payload');
}

/** The content type is judged first, so a control type added later fails closed. */
export function isInternalConversationRow(row) {
  const type = String(row?.content_type ?? '').trim().toLowerCase();
  if (!READABLE_BODY_CONTENT_TYPES.includes(type)) return true;
  const body = typeof row?.body === 'string' && row.body !== '' ? row.body : row?.preview;
  return isMachineEnvelopeBody(body);
}

const timeOf = (value) => {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
};

/** Oldest first; rows of one second keep the daemon's newest-first page reversed. */
export function conversationRows(rows) {
  const kept = (Array.isArray(rows) ? rows : []).filter((row) => !isInternalConversationRow(row)).reverse();
  // The sort is stable: rows of one time keep their order.
  return kept.sort((a, b) => timeOf(a?.created_at) - timeOf(b?.created_at));
}

export function skillActivityItems(activities, contactName) {
  const items = [];
  const seen = new Set();
  for (const activity of Array.isArray(activities) ? activities : []) {
    const projection = skillPackageProjection({ ...activity, counterparty_name: contactName });
    if (!projection || seen.has(projection.key)) continue;
    seen.add(projection.key);
    items.push({ kind: 'skill_activity', projection, at: projection.detail.created_at });
  }
  return items;
}

export function conversationStream(messages, files, events, skills, contactName) {
  const items = [
    ...conversationRows(messages).map((message) => ({ kind: 'message', message, at: message?.created_at })),
    ...(Array.isArray(files) ? files : []).map((file) => ({ kind: 'file', file, at: file?.created_at })),
    ...mergeConnectionEventsById([], events).map((event) => ({ kind: 'connection_event', event, at: event?.created_at })),
    ...skillActivityItems(skills, contactName),
  ];
  // The sort is stable: items of one time keep their order.
  return items.sort((a, b) => timeOf(a.at) - timeOf(b.at));
}

export function contactStreamAuthor(item) {
  if (item?.kind === 'message') return item.message?.direction === 'outgoing' ? 'out' : 'in';
  if (item?.kind === 'file') return item.file?.direction === 'outgoing' ? 'out' : 'in';
  return '';
}

const ID_FIELDS = ['message_id', 'entry_id', 'id', 'local_id', 'transfer_id'];

/** The stable key a stream row is pinned by; empty when the row has no id. */
export function streamItemKey(item) {
  if (!item) return '';
  if (isStreamRecord(item)) return item.key ? `stream-record:${item.key}` : '';
  const inner = item.kind === 'message' ? item.message : item.kind === 'file' ? item.file
    : item.kind === 'connection_event' ? item.event : item.kind === 'skill_activity' ? item.projection?.detail : item;
  let id = '';
  for (const field of ID_FIELDS) {
    id = idText(inner?.[field]);
    if (id) break;
  }
  if (!id && item.kind === 'connection_event') id = idText(inner?.event_id);
  return id ? `${item.kind}:${id}` : '';
}

// ---------------------------------------------------------------------------
// The visit's unread mark

/** Called when the selection moves to a conversation: the divider is counted once, for this visit. */
export function noteConversationOpened(row, now = Date.now()) {
  const count = Number(row?.unread);
  state.chats.streamUnread = {
    key: String(row?.key ?? ''), count: Number.isFinite(count) && count >= 0 ? count : 0, beforeMs: now + 5_000,
    anchor: '',
  };
  state.chats.trayRefused = {};
}

export function streamUnreadMark(key) {
  const mark = state.chats?.streamUnread;
  if (mark && mark.key === key) return mark;
  return { key, count: 0, beforeMs: 0, anchor: '' };
}

// The first drawing of a visit fixes its divider to the item it stands
// before, so nothing that lands later moves it.
function anchorUnreadMark(mark, item) {
  if (item && mark === state.chats?.streamUnread && mark.count > 0 && !mark.anchor) mark.anchor = streamItemKey(item);
}

export function streamMetaRow(inner) {
  return inner ? `<div class="meta">${inner}</div>` : '';
}

export function messageMoreButton() {
  return '<button type="button" class="v7-msg-more" data-cv-msgmore="true" aria-haspopup="menu"'
    + ' aria-label="Message actions" title="More">⋯</button>';
}

/** Closes every open "⋯" disclosure but the one to keep. */
export function closeV7MoreMenus(keep = null, root = globalThis.document) {
  for (const open of root?.querySelectorAll?.('details.v7-more[open]') ?? []) if (open !== keep) open.open = false;
}

// ---------------------------------------------------------------------------
// The stream's markup

/**
 * The stream as rows `{ key, html }`, each one element carrying its
 * `data-stable-key`, so a long conversation repaints only the rows that
 * changed; dividers travel inside the row they stand before.
 */
export function conversationStreamEntries(items, {
  key = '', at = (item) => item?.at, author = contactStreamAuthor, incoming = () => false, draw = () => '',
  records = [], mark = streamUnreadMark(key),
} = {}) {
  const list = Array.isArray(records) && records.length
    ? mergeStreamRecords(items, records, { at: (x) => (isStreamRecord(x) ? x.created_at : at(x)) }) : items;
  const rows = streamTimeline(list, {
    at: (x) => (isStreamRecord(x) ? x.created_at : at(x)),
    author: (x) => (isStreamRecord(x) ? '' : author(x)),
    incoming: (x) => !isStreamRecord(x) && incoming(x) === true,
    unreadCount: mark.count, unreadBeforeMs: mark.beforeMs, nowMs: Number(state.now) || Date.now(),
    unreadAnchor: mark.anchor, keyOf: streamItemKey,
  });
  anchorUnreadMark(mark, rows.find((row) => row.unreadStart)?.item);
  const paint = (row) => (isStreamRecord(row.item) ? row.item.draw() : draw(row.item, row));
  const used = new Set();
  return streamRecordRuns(rows, {
    isRecord: isStreamRecord, standsAlone: (item) => item.waiting || item.alone, keyOf: streamItemKey,
  }).map((entry, index) => {
    let rowKey = entry.fold ? `fold:${entry.key}` : streamItemKey(entry.item) || `row:${index}`;
    if (used.has(rowKey)) rowKey = `${rowKey}#${index}`;
    used.add(rowKey);
    return new StreamRow(rowKey, entry, paint);
  });
}

/** The stream's HTML, every row of `conversationStreamEntries` in its order, each with its dividers. */
export function conversationStreamMarkup(items, options = {}) {
  return conversationStreamEntries(items, options).map(rowHtml).join('');
}

// ---------------------------------------------------------------------------
// A timeline's rows kept between paints

const sameAnnotation = (a, b) => a.day === b.day && a.runStart === b.runStart && a.runEnd === b.runEnd
  && a.unreadStart === b.unreadStart;

/**
 * `conversationStreamEntries` of a long timeline, kept between paints:
 * `held` is what the last call answered for this stream (or null), `items`
 * the timeline now, `options` as `conversationStreamEntries` takes them.
 * While nothing else the rows follow changed (the unread mark, the day, no
 * records among the items), an item replaced in place (same key, time,
 * author and side) takes its row's place, and items added after the last
 * get rows of their own with the last row's run and day looked at again;
 * every other row stays and is drawn again by this paint's drawing. Any
 * other change makes the rows again. Answers `{ rows, ... }`, the next
 * call's `held`.
 */
export function keptStreamEntries(held, items, options = {}) {
  const {
    key = '', at = (item) => item?.at, author = contactStreamAuthor, incoming = () => false, draw = () => '',
    records = [],
  } = options;
  const mark = streamUnreadMark(key);
  const nowMs = Number(state.now) || Date.now();
  const signOf = () => `${key}\u0001${mark.count}\u0001${mark.beforeMs}\u0001${mark.anchor}\u0001${new Date(nowMs).toDateString()}`;
  const sign = signOf();
  const list = Array.isArray(items) ? items : [];
  const plain = !(Array.isArray(records) && records.length);
  // Without an unread divider, or with one fixed to its row already, a row's
  // place depends on its neighbours alone.
  const markSettled = mark.count === 0 || (mark.anchor !== '' && held?.unreadPlaced === true);
  const kept = plain && markSettled && held?.sign === sign
    ? keepRows(held, list, { at, author, incoming, draw, nowMs }) : null;
  if (kept) return kept;
  const rows = conversationStreamEntries(list, options);
  const stepped = plain && rows.length === list.length && rows.every((row, i) => row.entry.item === list[i]);
  // Signed once the first drawing of a visit fixed the divider to its row:
  // signed before, the visit's next paint made every row again.
  return { rows, items: list, sign: signOf(), stepped, keys: stepped ? new Set(rows.map((row) => row.key)) : null,
    unreadPlaced: rows.some((row) => row.entry.unreadStart === true), since: null };
}

function keepRows(held, list, { at, author, incoming, draw, nowMs }) {
  const before = held.items;
  if (!held.stepped || list.length < before.length || !before.length) return null;
  const same = (a, b) => streamItemKey(a) === streamItemKey(b) && at(a) === at(b) && author(a) === author(b)
    && (incoming(a) === true) === (incoming(b) === true);
  const changed = [];
  for (let i = 0; i < before.length; i += 1) {
    const item = list[i];
    if (item === before[i]) continue;
    if (isStreamRecord(item) || isStreamRecord(before[i]) || !same(before[i], item)) return null;
    changed.push(i);
  }
  let tail = null;
  const from = Math.max(0, before.length - 2);
  if (list.length > before.length) {
    // The rows added, with the last one before them (its run may end no
    // more) and the one before that (the day and run it continues).
    const added = list.slice(from);
    if (added.some(isStreamRecord)) return null;
    tail = streamTimeline(added, {
      at, author: (x) => author(x), incoming: (x) => incoming(x) === true, nowMs, keyOf: streamItemKey,
    });
  }
  // The rows stay from paint to paint, drawn by the paint that asks; rows
  // made otherwise are taken over once.
  const painter = held.painter ?? { paint: null, generation: 0 };
  painter.paint = (row) => draw(row.item, row);
  painter.generation += 1;
  let rows = held.painter ? held.rows : held.rows.map((row) => new StreamRow(row.key, row.entry, null, painter));
  // Rows kept from the last paint, some replaced in place: the list drawing
  // them is told which, so it looks at no other row.
  const since = rows === held.rows && !tail ? { rows: held.rows, changed } : null;
  if (!changed.length && !tail) return { ...held, rows, painter, since };
  if (rows === held.rows) rows = rows.slice();
  for (const i of changed) rows[i] = new StreamRow(rows[i].key, { ...rows[i].entry, item: list[i] }, null, painter);
  if (tail) {
    const last = before.length - 1;
    const lastEntry = tail[last - from];
    if (!sameAnnotation(lastEntry, rows[last].entry)) rows[last] = new StreamRow(rows[last].key, lastEntry, null, painter);
    // The keys move on with the rows: the stream before is not kept.
    const { keys } = held;
    for (let i = before.length; i < list.length; i += 1) {
      let rowKey = streamItemKey(list[i]) || `row:${i}`;
      if (keys.has(rowKey)) rowKey = `${rowKey}#${i}`;
      keys.add(rowKey);
      rows.push(new StreamRow(rowKey, tail[i - from], null, painter));
    }
  }
  return { ...held, rows, items: list, painter, since };
}

// The row is its inner markup in a keyed wrapper, so the inner markup is its
// version; a bubble drawn once is the same string on every paint, and the
// same string compares at no cost. It is drawn when first asked: a long
// stream drawn near its view never draws the rows beyond.
class StreamRow {
  // `painter`, when given, is a stream's drawing shared by its rows across
  // paints (`{ paint, generation }`): a row kept for a later paint is drawn
  // again by that paint's drawing, when first asked.
  constructor(key, entry, paint, painter = null) {
    this.key = key;
    this.entry = entry;
    this.paint = paint;
    this.painter = painter;
    this.paintedIn = painter?.generation;
    this.inner = null;
    this.drawn = undefined;
  }

  fresh() {
    const { painter } = this;
    if (painter && this.paintedIn !== painter.generation) {
      this.paintedIn = painter.generation;
      this.inner = null;
      this.drawn = undefined;
    }
  }

  // The keyed list keeps a row's whole markup on the row (`rowHtml`): for this paint only.
  get html() {
    this.fresh();
    return this.drawn;
  }

  set html(value) {
    this.fresh();
    this.drawn = value;
  }

  get version() {
    this.fresh();
    const { entry } = this;
    const paint = this.painter?.paint ?? this.paint;
    this.inner ??= entry.fold ? streamDividers(entry.rows[0]) + streamRecordRunMarkup(entry, paint)
      : streamDividers(entry) + paint(entry);
    return this.inner;
  }

  draw() {
    return `<div class="v7-row" data-stable-key="${escapeHtml(this.key)}">${this.version}</div>`;
  }

  /** The same row in the same place of the timeline, showing another item. */
  withItem(item, draw) {
    const entry = { ...this.entry, item };
    return new StreamRow(this.key, entry, (row) => draw(row.item, row));
  }

  /** The same row to be drawn again by `paint` (one paint's drawing, shared by its rows). */
  again(paint) {
    return new StreamRow(this.key, this.entry, paint);
  }

  /** The same row and item, drawn by the same drawing, with its place in the timeline annotated as `entry`. */
  annotated(entry) {
    return new StreamRow(this.key, entry, this.paint, this.painter);
  }
}

// ---------------------------------------------------------------------------
// The stream kept between paints

// Per conversation: what its rows were made from and the rows made. The
// history answer is replaced whenever the daemon's rows change and an
// unchanged message keeps its object, so a row made for one message object
// stands for its drawing until that object, its place in the timeline or
// what its drawing reads besides (`context`) changes. A repaint whose
// messages or files were replaced in place (same key, time and direction, so
// the timeline around them stands) makes rows for those alone; any other
// change makes the stream again, keeping each row whose message and place
// did not change. The rows are made without the visit's unread mark, which
// is put on as they are handed out: a visit makes the divider's row and the
// one before it, no other.
const keptStreams = new Map();
const KEPT_STREAMS = 8;
// The stream of a conversation the owner left, kept under the history rows
// it was made from, so it goes with that history: the conversation opened
// again before a read replaced them makes no row again.
const leftStreams = new WeakMap();

/** The owner left the conversation `key`: its stream stays only with the history it was made from. */
export function forgetContactStreamRows(key) {
  const kept = keptStreams.get(key);
  keptStreams.delete(key);
  if (Array.isArray(kept?.messages)) {
    // The places of its records stay with it: opened again, its first paint
    // would otherwise look through every record to find them.
    leftStreams.set(kept.messages, { key, kept: { ...kept, since: null, shown: null, unreadAt: null } });
  }
}

function heldStream(key, messages) {
  const held = keptStreams.get(key);
  if (held || !Array.isArray(messages)) return held;
  const left = leftStreams.get(messages);
  if (left?.key !== key) return undefined;
  leftStreams.delete(messages);
  return left.kept;
}

const sameValues = (a, b) => a.length === b.length && a.every((value, i) => value === b[i]);

// The same record in the same place of the timeline: its key, its time and
// its side are what the timeline orders and runs by.
const keepsPlace = (kind, hidden = () => false) => (before, after) => before !== null && typeof before === 'object'
  && after !== null && typeof after === 'object'
  && streamItemKey({ kind, [kind]: before }) === streamItemKey({ kind, [kind]: after })
  && before.created_at === after.created_at && before.direction === after.direction
  && hidden(before) === hidden(after);
const messageKeepsPlace = keepsPlace('message', isInternalConversationRow);
const fileKeepsPlace = keepsPlace('file');

// The records of one kind replaced in place since the stream was made: their
// indexes, none when the list is the same one, null when it changed otherwise.
const recordsReplaced = (before, after, same) => (before === after ? [] : replacedInPlace(before, after, same));

// What a row stands for besides its drawing's other inputs: its item's data
// and its place in the timeline.
const sourceOf = (item) => item?.message ?? item?.file ?? item?.event ?? null;
const samePlace = (a, b) => a.day === b.day && a.runStart === b.runStart && a.runEnd === b.runEnd
  && a.unreadStart === b.unreadStart;
const isRecordItem = (item) => item.kind === 'message' || item.kind === 'file';
const incomingItem = (item) => item.kind === 'message' && item.message?.direction !== 'outgoing';
const NO_MARK = Object.freeze({ key: '', count: 0, beforeMs: 0, anchor: '' });

// Where each message and file object stands in the stream.
const recordPlaces = (items) => {
  const itemAt = new Map();
  items.forEach((item, at) => {
    if (isRecordItem(item)) itemAt.set(sourceOf(item), at);
  });
  return itemAt;
};

/**
 * A contact conversation's stream rows, kept between paints under `key` (the
 * conversation key): `{ items, rows, since }`, `items` the stream's items,
 * `rows` its rows for a keyed list and `since` what the list may tell the
 * paint about them. `context` lists every value the drawing reads besides
 * the item and its place; `reusable(item)` is false for an item whose drawing
 * follows something else, which is drawn again on every paint.
 */
export function keptContactStreamRows(key, {
  messages, files, events, skills, name = '', context = [], draw = () => '', reusable = () => true,
} = {}) {
  const day = new Date(Number(state.now) || Date.now()).toDateString();
  const fileRows = Array.isArray(files) ? files : [];
  const inputs = [events, skills, name, day, ...context];
  const held = heldStream(key, messages);
  const sameInputs = held && sameValues(held.inputs, inputs);
  // The file rows are gathered afresh on every paint: the same rows are the same files.
  const sameFiles = sameInputs && sameValues(held.files, fileRows);
  let replaced = null;
  if (sameInputs && held.stepped) {
    const changedMessages = recordsReplaced(held.messages, messages, messageKeepsPlace);
    const changedFiles = changedMessages && (sameFiles ? [] : replacedInPlace(held.files, fileRows, fileKeepsPlace));
    if (changedFiles) replaced = { messages: changedMessages, files: changedFiles };
  }
  let kept;
  if (replaced) kept = replaceItems(held, messages, fileRows, replaced, draw, reusable);
  else kept = buildStream(held, sameFiles, { messages, files, events, skills, name, draw, reusable });
  kept.inputs = inputs;
  kept.files = fileRows;
  const { rows, since } = markUnread(kept, held, streamUnreadMark(key));
  keptStreams.delete(key);
  keptStreams.set(key, kept);
  // The conversations visited last are kept; an older one is made again when opened.
  if (keptStreams.size > KEPT_STREAMS) keptStreams.delete(keptStreams.keys().next().value);
  return { items: kept.items, rows, since };
}

// The messages and files replaced in place get new rows, and so do the rows
// whose drawing follows something else; every other row stays and is not
// looked at.
function replaceItems(held, messages, files, replaced, draw, reusable) {
  const items = held.items.slice();
  const rows = held.rows.slice();
  // The stream before is never asked where its records stand again: its map moves on with the rows.
  const itemAt = held.itemAt ?? recordPlaces(held.items);
  const redrawn = new Set(held.redrawn);
  const changed = new Set();
  const put = (before, after, item) => {
    const at = itemAt.get(before);
    if (at === undefined) return;
    items[at] = item;
    itemAt.delete(before);
    itemAt.set(after, at);
    rows[at] = rows[at].withItem(item, draw);
    if (reusable(item)) redrawn.delete(at);
    else redrawn.add(at);
    changed.add(at);
  };
  for (const index of replaced.messages) {
    const message = messages[index];
    put(held.messages[index], message, { kind: 'message', message, at: message.created_at });
  }
  for (const index of replaced.files) {
    const file = files[index];
    put(held.files[index], file, { kind: 'file', file, at: file.created_at });
  }
  // Thousands of file rows may follow records of their own: one drawing serves them all.
  const paint = (row) => draw(row.item, row);
  for (const at of redrawn) {
    if (!changed.has(at)) rows[at] = rows[at].again(paint);
    changed.add(at);
  }
  // What was replaced keeps its key, time and side: the unread divider stands where it stood.
  return { messages, items, rows, itemAt, redrawn: [...redrawn], stepped: true, unreadAt: held.unreadAt,
    shown: held.shown, since: { rows: held.rows, changed: [...changed] } };
}

function buildStream(held, sameInputs, { messages, files, events, skills, name, draw, reusable }) {
  const items = conversationStream(messages, files, events, skills, name);
  const fresh = conversationStreamEntries(items, {
    at: (item) => item.at, author: contactStreamAuthor, incoming: incomingItem, draw, mark: NO_MARK,
  });
  const before = new Map(sameInputs ? held.rows.map((row) => [row.key, row]) : []);
  const rows = fresh.map((row) => {
    const old = before.get(row.key);
    const source = sourceOf(row.entry.item);
    return old && source && sourceOf(old.entry.item) === source && samePlace(old.entry, row.entry)
      && reusable(row.entry.item) ? old : row;
  });
  const itemAt = recordPlaces(items);
  const redrawn = [];
  let records = 0;
  items.forEach((item, at) => {
    if (isRecordItem(item)) records += 1;
    if (!reusable(item)) redrawn.push(at);
  });
  // The same keys in the same order: the list is told which rows are new.
  let since = null;
  if (held && held.rows.length === rows.length && rows.every((row, i) => row.key === held.rows[i].key)) {
    const changed = [];
    rows.forEach((row, i) => {
      if (row !== held.rows[i]) changed.push(i);
    });
    since = { rows: held.rows, changed };
  }
  // One row per item keeps the rows and items in step (a stream of folds does
  // not), and one place per message or file object tells where a replaced one stood.
  const stepped = fresh.length === items.length && fresh.every((row, i) => row.entry.item === items[i])
    && itemAt.size === records;
  return { messages, items, rows, itemAt, redrawn, stepped, unreadAt: null, shown: held?.shown ?? null, since };
}

// The visit's unread mark put on the rows made without it. A contact stream
// has no records to fold, so its rows are its items, one for one: the
// divider's row and the one before it are annotated for the mark (and kept
// while the mark and those rows stand); every other row is the one made.
// What the list is told changed is counted from the rows handed out last.
function markUnread(kept, held, mark) {
  const { items, rows: made } = kept;
  const signOf = (one) => `${one.count}\u0001${one.beforeMs}\u0001${one.anchor}`;
  const at = kept.unreadAt?.sign === signOf(mark) ? kept.unreadAt.at : streamUnreadAt(items, {
    incoming: incomingItem, unreadCount: mark.count, unreadBeforeMs: mark.beforeMs, unreadAnchor: mark.anchor,
    keyOf: streamItemKey,
  });
  anchorUnreadMark(mark, items[at]);
  // Taken once the mark holds its row: the visit's next paint finds the divider
  // where it stands instead of looking for its row through the whole stream.
  kept.unreadAt = { sign: signOf(mark), at };
  const last = kept.shown;
  const rows = at < 0 ? made : made.slice();
  const put = (index, annotate) => {
    rows[index] = last?.at === at && last.made[index] === made[index] ? last.rows[index]
      : made[index].annotated(annotate(made[index].entry));
  };
  if (at >= 0) put(at, unreadStartRow);
  if (at > 0) put(at - 1, beforeUnreadRow);
  kept.shown = { rows, made, at };
  if (!kept.since || !last || kept.since.rows !== last.made) return { rows, since: null };
  const changed = new Set(kept.since.changed);
  for (const index of [last.at - 1, last.at, at - 1, at]) {
    if (index >= 0 && rows[index] !== last.rows[index]) changed.add(index);
  }
  return { rows, since: { rows: last.rows, changed: [...changed].sort((a, b) => a - b) } };
}

// ---------------------------------------------------------------------------
// What a bulk selection may act on

/** Messages and skill cards; never file rows, whose deletion would orphan the received file. */
export function selectableMessages(items) {
  const rows = [];
  for (const item of Array.isArray(items) ? items : []) {
    if (item?.kind === 'message') {
      const id = idText(item.message?.message_id) || idText(item.message?.id);
      if (!id) continue;
      const body = typeof item.message?.body === 'string' && item.message.body !== '' ? item.message.body
        : String(item.message?.preview ?? '');
      rows.push({ id, kind: 'message', atMs: timeOf(item.message?.created_at) * 1000, text: body });
    } else if (item?.kind === 'skill_activity') {
      const id = idText(item.projection?.detail?.message_id);
      if (!id) continue;
      rows.push({ id, kind: 'skill', atMs: timeOf(item.at) * 1000, text: '', label: item.projection.detail.title });
    }
  }
  return rows;
}
