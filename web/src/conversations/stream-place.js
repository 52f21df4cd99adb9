// Keeps each conversation stream's scroll place right across repaints. A
// conversation opens on its newest row; a reader following the newest row is
// carried down to new rows; a reader in the history keeps the row they are
// reading exactly where it is on screen; a stream rebuilt for the same
// conversation in the same stay goes back to that row; a stream whose box
// changes size (the window shrinks) keeps a following reader on its newest
// row. A reading is taken before the paint touches the document and the
// place is applied after. Contact conversations and group rooms alike.

import { state } from '../core/app-state.js';
import { queryOutsideRows } from '../frame/keyed-list.js';

export const CONVERSATION_STREAM_SELECTOR = '[data-contacts-stream], [data-contacts-self-stream], [data-group-stream]';
export const CONVERSATION_STREAM_FOLLOW_PX = 48;

/** What the place needs of the Chats screen: the selected key and the rows the stream shows. */
export const placeEnv = {
  selectedKey: () => String(state.chats?.selected ?? ''),
  // The rows the selected conversation shows, and the waiting bubbles of a contact conversation.
  streamRows: () => ({ rows: [], waiting: null }),
};

// The element's state as of the last paint, kept off the document because
// the morph strips any attribute the template does not emit.
const conversationStreamMemo = new WeakMap();
let conversationStreamPlace = null;
let conversationStay = 0;
let conversationStaySelection = '';

// The newest time of a list of rows, found once per list: every paint asks.
const newestTimes = new WeakMap();
function newestOf(list) {
  if (!newestTimes.has(list)) newestTimes.set(list, list.reduce((max, row) => Math.max(max, Number(row?.created_at) || 0), 0));
  return newestTimes.get(list);
}

export function conversationStreamSignature() {
  if (state.view !== 'chats') return '';
  const key = placeEnv.selectedKey();
  if (!key) return '';
  const { rows, waiting } = placeEnv.streamRows(key);
  const list = Array.isArray(rows) ? rows : [];
  let signature = `chats::${key}::${list.length}::${newestOf(list)}`;
  if (Array.isArray(waiting)) {
    signature += `::hydrating=${waiting.length}:${waiting.map((record) => `${record.messageId}:${record.failed ? 1 : 0}`)
      .join(',')}`;
  }
  return `${signature}::${Number(state.conversationJumpNonce) || 0}`;
}

/** A non-empty selection other than the last one starts a new stay; blinking empty is no change. */
export function currentConversationStay() {
  const selection = placeEnv.selectedKey();
  if (selection && selection !== conversationStaySelection) {
    conversationStay += 1;
    conversationStaySelection = selection;
  }
  return conversationStay;
}

/** On a change of screen: coming back to Chats opens the conversation on its newest row. */
export function forgetConversationStreamPlace() {
  conversationStreamPlace = null;
  conversationStaySelection = '';
}

export const conversationStreamGap = (stream) => stream.scrollHeight - stream.clientHeight - stream.scrollTop;

export function conversationStreamReading(stream, memo) {
  const gap = conversationStreamGap(stream);
  const near = gap <= CONVERSATION_STREAM_FOLLOW_PX;
  const resting = !near && memo?.following === true
    && stream.scrollTop >= (Number(memo.scrollTop) || 0) - CONVERSATION_STREAM_FOLLOW_PX;
  return { gap, resting, following: near || resting };
}

/** The first row whose bottom is below the stream's top edge, found by bisection. */
export function conversationStreamAnchor(stream) {
  if (stream.scrollTop <= 1) return { top: true };
  const rows = Array.from(stream.querySelectorAll('[data-cv-mid]'));
  const top = stream.getBoundingClientRect().top;
  let low = 0;
  let high = rows.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (rows[mid].getBoundingClientRect().bottom > top) high = mid;
    else low = mid + 1;
  }
  let at = low;
  while (at < rows.length) {
    const box = rows[at].getBoundingClientRect();
    if (box.bottom - box.top > 0) break;
    at += 1;
  }
  if (at >= rows.length) return { scrollTop: stream.scrollTop };
  return { mid: rows[at].getAttribute('data-cv-mid'), offset: rows[at].getBoundingClientRect().top - top,
    scrollTop: stream.scrollTop };
}

// The streams the last place was kept for: the only ones with a memo to
// read, so a reading needs no walk of the page.
let pinnedStreams = [];

export function readConversationStreams(root = globalThis.document) {
  const readings = [];
  for (const stream of pinnedStreams) {
    if (!stream.isConnected || !root.contains(stream) || !stream.matches(CONVERSATION_STREAM_SELECTOR)) continue;
    const memo = conversationStreamMemo.get(stream);
    if (!memo) continue;
    const reading = conversationStreamReading(stream, memo);
    const one = { stream, key: memo.key, jump: memo.jump, stay: memo.stay, ...reading,
      place: reading.following ? null : conversationStreamAnchor(stream) };
    readings.push(one);
    conversationStreamPlace = { key: one.key, jump: one.jump, stay: one.stay, following: one.following,
      place: one.place };
  }
  return readings;
}

const cssEscape = (value) => (globalThis.CSS?.escape ? globalThis.CSS.escape(value)
  : String(value).replace(/["\\]/g, '\\$&'));

export function restoreConversationStreamPlace(stream, place) {
  if (!place) return;
  let target = null;
  if (place.top) target = 0;
  else if (place.mid) {
    const row = stream.querySelector(`[data-cv-mid="${cssEscape(place.mid)}"]`);
    if (row) {
      const offset = row.getBoundingClientRect().top - stream.getBoundingClientRect().top;
      target = stream.scrollTop + offset - place.offset;
    }
  }
  if (target === null && Number.isFinite(place.scrollTop)) target = place.scrollTop;
  if (target === null) return;
  const max = Math.max(0, stream.scrollHeight - stream.clientHeight);
  target = Math.min(max, Math.max(0, target));
  // A paint that changed nothing above the reader never cuts into a scroll in progress.
  if (Math.abs(stream.scrollTop - target) >= 1) stream.scrollTop = target;
}

// Where the reader scrolled to: following the newest row if near it.
function noteStreamScroll(stream, memo) {
  memo.following = conversationStreamGap(stream) <= CONVERSATION_STREAM_FOLLOW_PX;
  memo.scrollTop = stream.scrollTop;
}

// A stream's box that changes size moves nothing by itself: a shrinking
// window would push a following reader's newest row out of view below. A
// box a repaint made into another pane's scroller (the Direct line takes
// over a contact's) follows nothing: that pane keeps its own place.
let resizes = null;
function watchSize(stream) {
  const Observer = globalThis.ResizeObserver;
  if (typeof Observer !== 'function') return;
  resizes ??= new Observer((entries) => {
    for (const { target } of entries) {
      const memo = conversationStreamMemo.get(target);
      if (!target.isConnected || !memo || !target.matches(CONVERSATION_STREAM_SELECTOR)) continue;
      // A scroll made in this very frame (a jump to a task while the box
      // grows) has not reached the scroll listener yet: the reader is where
      // it put them, not on the newest row the memo last saw.
      if (Math.abs(target.scrollTop - memo.scrollTop) >= 1) noteStreamScroll(target, memo);
      if (memo.following !== true) continue;
      if (conversationStreamGap(target) >= 1) target.scrollTop = target.scrollHeight;
      memo.scrollTop = target.scrollTop;
    }
  });
  resizes.observe(stream);
}

/** `streams`, when given, are the streams under `root` as found after this paint's morph. */
export function pinConversationStreamsToLatest(root = globalThis.document, readings = [], streams = null) {
  if (!conversationStreamSignature()) return;
  const key = `chats::${placeEnv.selectedKey()}`;
  const jump = Number(state.conversationJumpNonce) || 0;
  const stay = currentConversationStay();
  const same = (one) => one && one.key === key && one.jump === jump && one.stay === stay;
  pinnedStreams = streams ?? queryOutsideRows(root, CONVERSATION_STREAM_SELECTOR);
  for (const stream of pinnedStreams) {
    const memo = conversationStreamMemo.get(stream);
    const reading = readings.find((one) => one.stream === stream);
    let place = null;
    let pin = true;
    if (memo && reading && same(memo)) {
      if (!reading.following) place = reading.place;
      else pin = reading.resting || conversationStreamGap(stream) - reading.gap >= 1;
    } else if (!memo && same(conversationStreamPlace) && !conversationStreamPlace.following) {
      place = conversationStreamPlace.place;
    }
    if (place) restoreConversationStreamPlace(stream, place);
    else if (pin && conversationStreamGap(stream) >= 1) stream.scrollTop = stream.scrollHeight;
    if (!memo) watchSize(stream);
    conversationStreamMemo.set(stream, {
      key, jump, stay,
      following: place ? conversationStreamGap(stream) <= CONVERSATION_STREAM_FOLLOW_PX : true,
      scrollTop: stream.scrollTop,
    });
  }
}

/** Keeps the memo current between paints, as the reader scrolls. */
export function installStreamScrollListener(doc = globalThis.document) {
  doc.addEventListener('scroll', (event) => {
    const stream = event.target;
    if (!stream || stream.nodeType !== 1) return;
    const memo = conversationStreamMemo.get(stream);
    if (memo) noteStreamScroll(stream, memo);
  }, { capture: true, passive: true });
}
