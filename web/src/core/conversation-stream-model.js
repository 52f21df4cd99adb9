// How one conversation reads, whatever its kind: times and day labels, the
// one timeline with its day dividers, the single unread divider and the runs
// of one sender, records merged in at their time and folded when quiet, the
// delivery word drawn as a tick, and the file card's small helpers. Pure
// functions: nothing here decides delivery, unread or file state; it words
// what the rows already say.

import { escapeHtml } from './markup.js';

export const STREAM_RUN_GAP_MS = 300_000;
// The width of the one centred reading column of every conversation and its composer.
export const STREAM_COLUMN_MAX_PX = 760;
export const STREAM_RECORD_RUN_MIN = 3;
export const READABLE_BODY_CONTENT_TYPES = Object.freeze(['', 'text', 'markdown', 'json', 'imageinline']);

const LATEST_MS = 8_640_000_000_000_000;
const SECONDS_BELOW = 100_000_000_000;

// ---------------------------------------------------------------------------
// Time and labels

/** Milliseconds of a time given in seconds or milliseconds; 0 is "no usable time". */
export function streamMs(value) {
  let n = NaN;
  if (typeof value === 'number') n = value;
  else if (typeof value === 'string' && value.trim() !== '') n = Number(value);
  if (!Number.isFinite(n) || n <= 0) return 0;
  const ms = Math.round(n < SECONDS_BELOW ? n * 1000 : n);
  return ms > LATEST_MS ? 0 : ms;
}

// The local day of the last time asked, with where it starts and ends: a
// stream asks in time order, so most times fall in the day just asked.
let dayHeld = { from: 0, to: 0, key: '' };

/** The local calendar day of a time (ms), as a key: equal keys, the same day. */
export const streamDayKey = (ms) => dayKey(ms);

const dayKey = (ms) => {
  if (ms >= dayHeld.from && ms < dayHeld.to) return dayHeld.key;
  const d = new Date(ms);
  const key = `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
  const from = new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const to = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
  if (Number.isFinite(from) && Number.isFinite(to)) dayHeld = { from, to, key };
  return key;
};

// One formatter of each kind for the page's life: a long stream formats a
// label per row, and making a formatter costs far more than using one. Each
// is made when first used, as the page's first screen may draw no stream.
let dayFormat;
let dayYearFormat;
let timeFormat;
const DAY_FORMAT = () => (dayFormat ??= new Intl.DateTimeFormat('en-US', { weekday: 'short', month: 'short',
  day: 'numeric' }));
const DAY_YEAR_FORMAT = () => (dayYearFormat ??= new Intl.DateTimeFormat('en-US', { weekday: 'short', month: 'short',
  day: 'numeric', year: 'numeric' }));
const TIME_FORMAT = () => (timeFormat ??= new Intl.DateTimeFormat('en-US', { hour: 'numeric', minute: '2-digit' }));

export function streamDayLabel(ms, nowMs = Date.now()) {
  if (!ms) return '';
  const day = new Date(ms);
  const now = new Date(nowMs);
  if (dayKey(ms) === dayKey(nowMs)) return 'Today';
  // The calendar day before, found by the calendar rather than by 24 hours,
  // so a daylight-saving night still has its yesterday.
  const before = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1, 12);
  if (dayKey(ms) === dayKey(before.getTime())) return 'Yesterday';
  return (day.getFullYear() === now.getFullYear() ? DAY_FORMAT() : DAY_YEAR_FORMAT()).format(day);
}

export function streamTimeLabel(value) {
  const ms = streamMs(value);
  if (!ms) return '';
  return TIME_FORMAT().format(ms);
}

/** The time of a run is written once, under its last row. */
export function streamTimeMarkup(value, row) {
  if (row && !row.runEnd) return '';
  const label = streamTimeLabel(value);
  return label ? `<span class="mtime">${escapeHtml(label)}</span>` : '';
}

export function streamDayDivider(label) {
  if (!label) return '';
  const text = escapeHtml(label);
  return `<div class="v7-day" role="separator" data-v7-day="${text}"><span>${text}</span></div>`;
}

export function streamUnreadDivider(flag) {
  return flag ? '<div class="v7-unread" role="separator" data-v7-unread="true"><span>Unread messages</span></div>' : '';
}

export function streamDividers(row) {
  return streamDayDivider(row?.day ?? '') + streamUnreadDivider(row?.unreadStart === true);
}

export function streamRunLabel(count, open) {
  const n = Math.max(0, Math.floor(Number(count) || 0));
  return `${n} ${n === 1 ? 'update' : 'updates'} · ${open ? 'Hide' : 'Show'}`;
}

/** What is said after "You approved:" for a request the daemon words as "Will …". */
export function recordRequestPhrase(text) {
  let phrase = String(text ?? '').replace(/\s+/g, ' ').trim();
  const will = /^Will (\S)/.exec(phrase);
  if (will) phrase = will[1].toLowerCase() + phrase.slice(will[0].length);
  if (phrase.endsWith('.')) phrase = phrase.slice(0, -1);
  return phrase;
}

// ---------------------------------------------------------------------------
// Timeline and runs

/**
 * Annotates items in reading order with `day`, `runStart`, `runEnd` and
 * `unreadStart`.
 */
export function streamTimeline(items, {
  at = (item) => item?.at, author = () => '', incoming = () => false, unreadCount = 0, unreadBeforeMs = 0,
  nowMs = Date.now(), unreadAnchor = '', keyOf = () => '',
} = {}) {
  const list = Array.isArray(items) ? items : [];
  const times = list.map((item) => streamMs(at(item)));
  const authors = list.map((item) => String(author(item) ?? ''));
  const unreadAt = streamUnreadAt(list, { at, incoming, unreadCount, unreadBeforeMs, unreadAnchor, keyOf });
  let lastDay = '';
  const rows = list.map((item, index) => {
    let day = '';
    if (times[index]) {
      const key = dayKey(times[index]);
      if (key !== lastDay) {
        day = streamDayLabel(times[index], nowMs);
        lastDay = key;
      }
    }
    return { item, day, runStart: true, runEnd: true, unreadStart: index === unreadAt };
  });
  for (let i = 1; i < rows.length; i += 1) {
    const row = rows[i];
    const gap = times[i] - times[i - 1];
    const joins = authors[i] !== '' && authors[i] === authors[i - 1] && times[i] > 0 && times[i - 1] > 0
      && dayKey(times[i]) === dayKey(times[i - 1]) && !row.day && !row.unreadStart
      && gap >= 0 && gap <= STREAM_RUN_GAP_MS;
    if (joins) {
      rows[i - 1].runEnd = false;
      row.runStart = false;
    }
  }
  return rows;
}

/**
 * Where the unread divider stands among `items` in reading order (-1: it
 * does not): at the item its anchor names, else at the `unreadCount`-th
 * incoming item from the end among those timed before `unreadBeforeMs`
 * (untimed ones count). The options are `streamTimeline`'s.
 */
export function streamUnreadAt(items, {
  at = (item) => item?.at, incoming = () => false, unreadCount = 0, unreadBeforeMs = 0, unreadAnchor = '',
  keyOf = () => '',
} = {}) {
  const list = Array.isArray(items) ? items : [];
  if (unreadAnchor) {
    // Looked for from the newest end, where the divider stands: a long
    // stream is not walked from its first message on every paint.
    for (let index = list.length - 1; index >= 0; index -= 1) if (keyOf(list[index]) === unreadAnchor) return index;
  }
  if (!Number.isSafeInteger(unreadCount) || unreadCount < 1) return -1;
  const cutoff = Number.isFinite(unreadBeforeMs) && unreadBeforeMs > 0 ? unreadBeforeMs : null;
  let counted = 0;
  for (let index = list.length - 1; index >= 0; index -= 1) {
    const item = list[index];
    if (!incoming(item)) continue;
    const ms = streamMs(at(item));
    if (ms !== 0 && cutoff !== null && ms > cutoff) continue;
    counted += 1;
    if (counted === unreadCount) return index;
  }
  return -1;
}

/**
 * A row `streamTimeline` annotated with no unread mark, as it is annotated
 * with the divider standing before it (`unreadStartRow`) or right after it
 * (`beforeUnreadRow`): the divider ends the run before it and opens one of
 * its own, and touches no other row.
 */
export const unreadStartRow = (row) => ({ ...row, unreadStart: true, runStart: true });
export const beforeUnreadRow = (row) => ({ ...row, runEnd: true });

/** Records merged in at their time: after an item of the same second, never on top when untimed. */
export function mergeStreamRecords(items, records, { at = (item) => item?.at } = {}) {
  const list = Array.isArray(items) ? items : [];
  const all = Array.isArray(records) ? records : [];
  const timed = [];
  const untimed = [];
  all.forEach((record, order) => {
    const ms = streamMs(at(record));
    if (ms) timed.push({ record, ms, order });
    else untimed.push(record);
  });
  timed.sort((a, b) => a.ms - b.ms || a.order - b.order);
  const out = [];
  let next = 0;
  for (const item of list) {
    const ms = streamMs(at(item));
    if (ms) {
      while (next < timed.length && timed[next].ms < ms) out.push(timed[next++].record);
    }
    out.push(item);
  }
  while (next < timed.length) out.push(timed[next++].record);
  return out.concat(untimed);
}

/** Quiet records three or more in a row fold into one line; every other row stands alone. */
export function streamRecordRuns(rows, {
  isRecord = () => false, standsAlone = () => false, keyOf = () => '', min = STREAM_RECORD_RUN_MIN,
} = {}) {
  const out = [];
  let held = [];
  const flush = () => {
    if (held.length >= min) out.push({ fold: true, key: keyOf(held[0].item), rows: held });
    else out.push(...held);
    held = [];
  };
  for (const row of Array.isArray(rows) ? rows : []) {
    const quiet = isRecord(row.item) && !standsAlone(row.item);
    if (!quiet) {
      flush();
      out.push(row);
      continue;
    }
    if (row.day || row.unreadStart) flush();
    held.push(row);
  }
  flush();
  return out;
}

// ---------------------------------------------------------------------------
// Rows kept between reads and paints

/** Where `next` is `previous` with some entries replaced by ones that keep their place: those indexes, else null. */
export function replacedInPlace(previous, next, keepsPlace) {
  if (!Array.isArray(previous) || !Array.isArray(next) || previous.length !== next.length) return null;
  const changed = [];
  for (let i = 0; i < next.length; i += 1) {
    if (previous[i] === next[i]) continue;
    if (!keepsPlace(previous[i], next[i])) return null;
    changed.push(i);
  }
  return changed;
}

/** Whether two values read from JSON hold the same data. */
export function sameJsonValue(a, b) {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => Object.hasOwn(b, key) && sameJsonValue(a[key], b[key]));
}

/**
 * A newly read list with every row that holds the same data as the row of
 * the same id read before given back as that earlier object: a repaint
 * tells an unchanged row by its object, so a read that changed one row
 * leaves one row to draw. A read that changed nothing gives back `before`.
 */
export function keepUnchangedRows(before, after, idOf) {
  const next = Array.isArray(after) ? after : [];
  if (!Array.isArray(before) || !before.length) return next;
  const held = new Map();
  for (const row of before) {
    const id = idOf(row);
    if (id && !held.has(id)) held.set(id, row);
  }
  const kept = next.map((row) => {
    const old = held.get(idOf(row));
    return old !== undefined && old !== row && sameJsonValue(old, row) ? old : row;
  });
  // Nothing changed at all: the list read before stands.
  return kept.length === before.length && kept.every((row, i) => row === before[i]) ? before : kept;
}

// ---------------------------------------------------------------------------
// Delivery ticks

export const TICK_KINDS = Object.freeze({
  Sending: 'clock',
  'Saving…': 'clock',
  'Sending…': 'clock',
  Sent: 'sent',
  Delivered: 'delivered',
  Read: 'read',
});

export function deliveryTickKind(word) {
  return typeof word === 'string' && Object.hasOwn(TICK_KINDS, word) ? TICK_KINDS[word] : '';
}

const STROKE = 'fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"';
const TICK_ICONS = Object.freeze({
  clock: `<svg aria-hidden="true" focusable="false" width="16" height="16" viewBox="0 0 16 16" ${STROKE}>`
    + '<circle cx="8" cy="8" r="6"/><path d="M8 4.5V8l2.5 1.5"/></svg>',
  sent: `<svg aria-hidden="true" focusable="false" width="16" height="16" viewBox="0 0 16 16" ${STROKE}>`
    + '<path d="M3 8.5l3 3 7-7"/></svg>',
  double: `<svg aria-hidden="true" focusable="false" width="20" height="16" viewBox="0 0 20 16" ${STROKE}>`
    + '<path d="M2 8.5l3 3 7-7"/><path d="M8 11.5l7-7"/></svg>',
});

/** A delivery word: known words become a tick that keeps the word as its name; others stay letters. */
export function deliveryTick(word, { tone = '', attrs = '' } = {}) {
  if (!word) return '';
  const text = escapeHtml(word);
  const toneClass = tone ? ` ${escapeHtml(tone)}` : '';
  const extra = attrs ? ` ${attrs}` : '';
  const kind = deliveryTickKind(word);
  if (!kind) return `<span class="deliv${toneClass}"${extra}>${text}</span>`;
  const icon = kind === 'clock' ? TICK_ICONS.clock : kind === 'sent' ? TICK_ICONS.sent : TICK_ICONS.double;
  return `<span class="deliv v7-tick v7-tick--${kind}${toneClass}" role="img" aria-label="${text}" title="${text}"`
    + ` data-v7-tick="${kind}"${extra}>${icon}</span>`;
}

// ---------------------------------------------------------------------------
// File card helpers

export function fileTypeLetters(name) {
  const text = String(name ?? '');
  const segment = text.slice(Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\')) + 1);
  const dot = segment.lastIndexOf('.');
  if (dot <= 0 || dot === segment.length - 1) return 'FILE';
  const letters = segment.slice(dot + 1).replace(/[^A-Za-z0-9]/g, '').toUpperCase();
  if (!letters) return 'FILE';
  return letters.length <= 4 ? letters : letters.slice(0, 3);
}

/** A long name cut in its middle by code points, keeping the extension whole at the end. */
export function middleEllipsis(name, max = 34) {
  const points = Array.from(String(name ?? ''));
  if (points.length <= max) return points.join('');
  const dot = points.lastIndexOf('.');
  const extension = dot > 0 && points.length - dot <= 8 ? points.length - dot : 0;
  const end = Math.max(extension + 4, Math.floor((max - 1) / 3));
  const start = Math.max(1, max - 1 - end);
  return `${points.slice(0, start).join('')}…${points.slice(points.length - end).join('')}`;
}

export function byteProgressLabel(done, total, format) {
  if (typeof format !== 'function' || !Number.isFinite(done) || !Number.isFinite(total) || total <= 0 || done < 0) {
    return '';
  }
  return `${format(Math.min(done, total))} of ${format(total)}`;
}
