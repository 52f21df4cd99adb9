// The right-hand pane of Chats when a contact conversation is selected: it
// reads the conversation's history into `state.contactHistory` and draws the
// head, the one stream of messages, files, connection events and shared
// skills, the messages just sent and still being read back, the unsent items,
// the service and loading notices, and the composer.

import { state, bots } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { presentReadFailure } from '../core/error-presentation.js';
import { createListWindow, listBodyIn, listWindowFamily } from '../frame/list-window.js';
import { isSelected } from '../frame/selection-model.js';
import {
  contactHistoryPresentation, contactRetryToken, mergeConnectionEventsById, mergeHistoryRowsByMessageId, pendingHydrationBubbles,
} from '../runtime/ignition-hydration.js';
import {
  contactHistoryErrorCard, conversationLoadingReceipt, conversationScroll, liveUpdatesStartingReceipt, journalSummaryLine,
  ux7ConversationHead, v6EventCards, workspaceFailureCard, workspaceStartingReceipt,
} from '../frame/conversation-pieces.js';
import { conversationIdentityHead } from './chats-rows.js';
import { feedbackLineDisplayText, isFeedbackLineContact } from '../core/feedback-line-receipt.js';
import {
  deliveryTick, keepUnchangedRows, sameJsonValue, streamTimeMarkup,
} from '../core/conversation-stream-model.js';
import {
  forgetContactStreamRows, keptContactStreamRows, messageMoreButton, streamMetaRow,
} from './contact-stream.js';
import { messageDeliveryState } from './visible-delivery-tracker.js';
import { chatContactComposer } from './contact-composer.js';
import { allowanceUnsentRows, sentMessageSendAgain } from './contact-send.js';
import { contactHistoryKey } from './contact-hydration.js';
import { CONVERSATION_STREAM_FOLLOW_PX } from './stream-place.js';
import { contactDeliveryBadge, feedbackLineBadge } from './contacts-cache.js';
import {
  contactFileProjection, refreshContactFileOffers, sharedHeldRowKeys, v6ConversationFileOfferCard, v6FileRow,
} from './contact-files.js';

export { contactHistoryKey };

const SELF_CONTACT_ID = '__self__';
const OPEN_FAILED = 'Could not open this conversation.';

/**
 * What the pane borrows, bound once by the wiring: the store's scoped read,
 * the repaint, the hydration records, the ignition gate, the delivery
 * tracker, and the reads and words of neighbours not drawn here.
 */
export const paneEnv = {
  store: null,
  render: () => {},
  noteHydrationRead: () => {},
  forgetSettledHydration: () => 0,
  igniting: () => false,
  failed: () => false,
  recoveryMessage: () => '',
  isUnconfirmed: () => false,
  unconfirmedIds: () => [], // (scope) -> the ids of that conversation's messages marked unconfirmed
  loadContactList: () => {},
  loadContactFiles: () => {},
  contactFiles: (orvikId, contactId) => state.contactFiles?.[contactHistoryKey(orvikId, contactId)]?.rows ?? [],
  phoneView: () => null,
  isOwnerPhone: () => false,
  // Says that a message-search jump could not be honoured (the words of the read's failure, if any).
  searchJumpMissed: () => {},
  fileCards: () => '', // (orvikId, contactId) -> html of the file send cards after the stream
  fileErrorCard: () => '', // (row) -> html of a file send that failed to start
  collaborationCards: () => '', // (row) -> html of the chat's collaboration cards
  collaborationCover: () => '', // (row) -> html of the opened collaboration over the chat, or ''
  // The feedback line's receipts, kept by the line itself.
  feedbackReceipt: () => null, // (orvikId, messageId) -> the receipt view of one sent row, or null
  feedbackCards: () => [], // (orvikId, historyRows) -> html of the line's receipt cards after its history
};

const text = (value) => (typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '');
const list = (value) => (Array.isArray(value) ? value : []);
const rowId = (row) => text(row?.message_id) || text(row?.id);

// ---------------------------------------------------------------------------
// Reading one conversation

// The loader's own bookkeeping, per conversation data key: a read in
// flight and its promise, the exact message id that flight asked for, the
// exact ids asked for while it flew (in arrival order), and a forced re-read
// asked for meanwhile.
const pendingContactHistoryLoads = new Set();
const pendingContactHistoryPromises = new Map();
const activeContactHistoryMessageIds = new Map();
const pendingContactHistoryMessageIds = new Map();
const pendingContactHistoryForce = new Set();

function entryOf(key) {
  if (!state.contactHistory || typeof state.contactHistory !== 'object') state.contactHistory = {};
  return state.contactHistory[key] ?? null;
}

/** The read of that conversation in flight, if any. */
export const pendingContactHistoryRead = (orvikId, contactId) =>
  pendingContactHistoryPromises.get(contactHistoryKey(text(orvikId), text(contactId))) ?? null;

// The message the owner jumped to from message search, while the jump (or,
// once reached, its route back) still names this conversation on screen: the
// read asks for it so the row is loaded and stays loaded.
function searchTarget(orvik, contact) {
  if (isFeedbackLineContact(contact)) return null;
  const chats = state.chats ?? {};
  const jump = chats.messageJump;
  if (jump && text(jump.orvikId) === orvik && text(jump.contactId) === contact && text(jump.messageId)) {
    return { id: text(jump.messageId), jump: true, silent: jump.silentOnMiss === true };
  }
  const stack = Array.isArray(chats.searchRouteStack) ? chats.searchRouteStack : [];
  const focus = stack.at(-1)?.focus;
  if (!focus || text(focus.orvikId) !== orvik || text(focus.contactId) !== contact || !text(focus.messageId)) return null;
  const shown = state.view === 'chats' && (chats.selected === `c:${orvik}:${contact}`
    || (chats.selected === `dl:${orvik}` && paneEnv.isOwnerPhone(orvik, contact)));
  return shown ? { id: text(focus.messageId), jump: false, silent: true } : null;
}

const jumpNamesConversation = (orvik, contact) => {
  const jump = state.chats?.messageJump;
  return Boolean(jump) && text(jump.orvikId) === orvik && text(jump.contactId) === contact;
};

// The histories read are kept for the conversations opened last, so going
// back to one draws it at once; a session that opens many does not keep them
// all. The open conversation (and the owner's phones on its open Direct
// line) and any being read are kept whatever their age.
export const CONTACT_HISTORIES_HELD = 8;
const historyTurns = new Map();

function keepRecentHistories() {
  const held = state.contactHistory;
  const keys = Object.keys(held);
  if (keys.length <= CONTACT_HISTORIES_HELD) return;
  const selected = text(state.chats?.selected);
  const shown = (key) => {
    const [orvik, ...rest] = key.split('::');
    const contact = rest.join('::');
    return selected === `c:${orvik}:${contact}` || (selected === `dl:${orvik}` && paneEnv.isOwnerPhone(orvik, contact));
  };
  const oldestFirst = keys.sort((a, b) => (historyTurns.get(a) ?? 0) - (historyTurns.get(b) ?? 0));
  let over = keys.length - CONTACT_HISTORIES_HELD;
  for (const key of oldestFirst) {
    if (over <= 0) break;
    if (pendingContactHistoryLoads.has(key) || shown(key)) continue;
    delete held[key];
    historyTurns.delete(key);
    over -= 1;
  }
}

let historyTurn = 0;

export function loadContactHistory(orvikId, contactId, force = false, hydrateMessageId = '') {
  const orvik = text(orvikId);
  const contact = text(contactId);
  if (!orvik || !contact || contact === SELF_CONTACT_ID || !paneEnv.store) return undefined;
  const key = contactHistoryKey(orvik, contact);
  const before = entryOf(key);
  // An exact-message miss must not erase a conversation-wide failure already on screen.
  const heldError = before?.error ?? '';
  // The feedback line takes plain forced refreshes: its unsent feedback has no row to read.
  const exact = isFeedbackLineContact(contact) ? '' : text(hydrateMessageId);
  const forced = force || (isFeedbackLineContact(contact) && Boolean(text(hydrateMessageId)));
  if (!forced && !exact && (before?.loaded || before?.error)) return undefined;
  if (pendingContactHistoryLoads.has(key)) {
    if (exact && exact !== activeContactHistoryMessageIds.get(key)) {
      const ids = pendingContactHistoryMessageIds.get(key) ?? [];
      if (!ids.includes(exact)) ids.push(exact);
      pendingContactHistoryMessageIds.set(key, ids);
    }
    if (forced && !exact) pendingContactHistoryForce.add(key);
    return pendingContactHistoryPromises.get(key);
  }
  state.contactHistory[key] = {
    rows: list(before?.rows), connectionEvents: list(before?.connectionEvents),
    skillActivities: list(before?.skillActivities), fileOfferActivities: list(before?.fileOfferActivities),
    loading: true, loaded: before?.loaded === true, error: heldError,
  };
  activeContactHistoryMessageIds.set(key, exact);
  const search = exact ? null : searchTarget(orvik, contact);
  const target = exact || search?.id || '';
  const flight = (async () => {
    let answer = null;
    try {
      answer = await paneEnv.store.contactHistory(orvik, contact, target);
    } catch {
      answer = null;
    }
    const held = state.contactHistory[key];
    let found = false;
    let failure = null;
    let unchanged = false;
    if (answer && typeof answer === 'object') {
      const rows = list(answer.messages);
      const events = list(answer.connection_events);
      const skills = list(answer.skill_activities);
      const offers = list(answer.file_offer_activities);
      found = Boolean(target) && rows.some((row) => rowId(row) === target);
      // What the read left as it was keeps its objects, so the stream draws only what changed.
      const same = (before, after) => (sameJsonValue(before, after) ? before : after);
      state.contactHistory[key] = exact ? {
        rows: keepUnchangedRows(held.rows, mergeHistoryRowsByMessageId(held.rows, rows), rowId),
        connectionEvents: same(held.connectionEvents, mergeConnectionEventsById(held.connectionEvents, events)),
        // An exact read answers about one message, not that nobody waits on a file any more.
        skillActivities: skills.length ? same(held.skillActivities, skills) : held.skillActivities,
        fileOfferActivities: offers.length ? same(held.fileOfferActivities, offers) : held.fileOfferActivities,
        loading: false, loaded: true, error: '',
      } : {
        rows: keepUnchangedRows(held.rows, mergeHistoryRowsByMessageId([], rows), rowId),
        connectionEvents: same(held.connectionEvents, events), skillActivities: same(held.skillActivities, skills),
        fileOfferActivities: same(held.fileOfferActivities, offers), loading: false, loaded: true, error: '',
      };
      const next = state.contactHistory[key];
      const settled = paneEnv.forgetSettledHydration(key, next.rows);
      // A plain re-read that found the conversation as it stands draws the
      // very screen shown: nothing draws the read while it runs, and the
      // answers kept are the very lists held.
      unchanged = !exact && !target && !settled && held.loaded === true && !held.error
        && (next.rows === held.rows || (!next.rows.length && !held.rows.length))
        && next.connectionEvents === held.connectionEvents && next.skillActivities === held.skillActivities
        && next.fileOfferActivities === held.fileOfferActivities;
      historyTurn += 1;
      historyTurns.set(key, historyTurn);
      keepRecentHistories();
    } else {
      failure = paneEnv.store.getReadState?.(orvik, `history:${contact}${target ? `:message:${target}` : ''}`)?.error;
      state.contactHistory[key] = {
        ...held, loading: false, loaded: held.loaded === true,
        error: exact ? heldError : (failure ? presentReadFailure(failure, OPEN_FAILED) : '') || OPEN_FAILED,
      };
    }
    if (exact) paneEnv.noteHydrationRead(orvik, contact, exact, found);
    if (search?.jump && !found) {
      const jump = state.chats?.messageJump;
      if (jump && text(jump.messageId) === search.id && jumpNamesConversation(orvik, contact)) state.chats.messageJump = null;
      if (!search.silent) paneEnv.searchJumpMissed(failure ? presentReadFailure(failure, '') : '');
    }
    if (!unchanged) paneEnv.render();
    return answer;
  })();
  pendingContactHistoryLoads.add(key);
  pendingContactHistoryPromises.set(key, flight);
  flight.finally(() => {
    pendingContactHistoryLoads.delete(key);
    pendingContactHistoryPromises.delete(key);
    activeContactHistoryMessageIds.delete(key);
    const ids = pendingContactHistoryMessageIds.get(key) ?? [];
    // The owner's jump rides a waiting forced read before any waiting exact id.
    if (pendingContactHistoryForce.has(key) && jumpNamesConversation(orvik, contact)) {
      pendingContactHistoryForce.delete(key);
      loadContactHistory(orvik, contact, true);
      return;
    }
    const next = ids.shift();
    if (!ids.length) pendingContactHistoryMessageIds.delete(key);
    if (next) loadContactHistory(orvik, contact, false, next);
    else if (pendingContactHistoryForce.delete(key)) loadContactHistory(orvik, contact, true);
  });
  return flight;
}

// ---------------------------------------------------------------------------
// Bubbles and cards

const bodyOf = (row) => (typeof row?.body === 'string' && row.body !== '' ? row.body : String(row?.preview ?? ''));
const bubbleBody = (body) => (body ? `<div class="bubble">${escapeHtml(body)}</div>`
  : '<span class="bubble-missing">The text of this message wasn\'t saved.</span>');

// A row read once is drawn once: its bubble is kept with the row object and
// what else it depends on, so a repaint of a long conversation only builds
// the bubbles that changed. A Send again block follows the clock and is
// never kept.
const bubbleMemo = new WeakMap();

export function v6ContactBubble(message, orvikId, contactId, phone, row) {
  const outgoing = message?.direction === 'outgoing';
  const id = rowId(message);
  const unconfirmed = outgoing && paneEnv.isUnconfirmed({ orvikId, contactId }, id);
  const scope = `${orvikId}:${contactId}`;
  const selected = state.selectMode?.on === true && state.selectMode?.scope === scope
    && isSelected(state.selectMode.selection, id);
  // The feedback line's badges follow its receipts, which change without the row.
  const keep = message && typeof message === 'object' && !message.send_quota && !isFeedbackLineContact(contactId);
  const signature = `${scope}|${row?.runEnd !== false}|${unconfirmed}|${selected}`;
  if (keep) {
    const held = bubbleMemo.get(message);
    if (held?.signature === signature) return held.html;
  }
  const html = contactBubbleMarkup(message, orvikId, contactId, { outgoing, id, unconfirmed, selected, row });
  if (keep) bubbleMemo.set(message, { signature, html });
  return html;
}

function contactBubbleMarkup(message, orvikId, contactId, { outgoing, id, unconfirmed, selected, row }) {
  let mark = '';
  const line = isFeedbackLineContact(contactId);
  const receipt = line && outgoing ? paneEnv.feedbackReceipt(orvikId, id) : null;
  if (outgoing) {
    mark = unconfirmed
      ? deliveryTick('Still unconfirmed', { tone: 'queued', attrs: 'data-delivery-unconfirmed="true"' })
      : line ? feedbackLineBadge(messageDeliveryState(message), receipt)
        : contactDeliveryBadge(messageDeliveryState(message), contactId, null, null, { escape: escapeHtml });
  }
  // A held piece of feedback the daemon may send again offers its Try again on the durable row.
  const retry = receipt?.canRetry && receipt.receiptId ? '<button type="button" class="quiet-action small"'
    + ` data-feedback-retry="${escapeHtml(receipt.receiptId)}">Try again</button>` : '';
  const identity = id && orvikId ? ` tabindex="-1" aria-haspopup="menu" data-cv-mid="c:${escapeHtml(orvikId)}:`
    + `${escapeHtml(contactId)}:${escapeHtml(id)}"` : '';
  const warning = !outgoing && message?.content_warning === true
    ? '<small role="note">Read this message with care.</small>' : '';
  const again = outgoing && message?.send_quota ? sentMessageSendAgain(message, orvikId, contactId) : '';
  return `<div class="msg ${outgoing ? 'out' : 'in'}${selected ? ' selected' : ''}"${identity}>`
    + `${messageMoreButton()}${bubbleBody(line ? feedbackLineDisplayText(bodyOf(message)) : bodyOf(message))}${warning}`
    + `${streamMetaRow(streamTimeMarkup(message?.created_at, row) + mark)}${retry}${again}</div>`;
}

/** A message just sent whose durable row has not arrived; it never disappears by itself. */
export function v6PendingSendBubble(record, orvikId, contactId, retryToken) {
  const mark = record.failed
    ? '<span class="deliv retry">This message hasn\'t shown up here yet</span>'
      + `<button type="button" class="quiet-action" data-cv-hydration-retry="${escapeHtml(retryToken)}">Check again</button>`
    : deliveryTick('Saving…', { tone: 'queued' });
  return `<div class="msg out" data-pending-send="${escapeHtml(record.messageId)}">${bubbleBody(record.body)}`
    + `${streamMetaRow(streamTimeMarkup(record.createdAt) + mark)}</div>`;
}

export function v6SkillActivityCard(projection, orvikId, contactId) {
  const detail = projection?.detail;
  const id = text(detail?.message_id);
  if (!id) return '';
  const title = String(detail.title ?? '');
  const action = detail.primary_action?.id === 'view-shared-skill'
    ? `<button type="button" class="quiet-action" data-cv-skillreceived="${escapeHtml(`${orvikId}:${id}`)}"`
      + ` data-skill-name="${escapeHtml(title || 'Shared skill')}">${escapeHtml(detail.primary_action.label)}</button>` : '';
  return `<div class="msg ${detail.direction === 'outgoing' ? 'out' : 'in'}" data-skill-activity-card="true"`
    + ` tabindex="-1" aria-haspopup="menu" data-cv-mid="c:${escapeHtml(orvikId)}:${escapeHtml(contactId)}:${escapeHtml(id)}"`
    + ` data-skill-activity="${escapeHtml(id)}" data-skill-activity-name="${escapeHtml(title)}">`
    + `<div class="bubble skill-card"><div class="skill-card-head"><span aria-hidden="true">🎁</span> <b>${escapeHtml(title)}</b></div>`
    + `<p data-skill-activity-status>${escapeHtml(detail.status_line ?? '')}</p>${action}</div>`
    + `${streamMetaRow(streamTimeMarkup(detail.created_at))}</div>`;
}

export function v6ConnectionEventRow(event) {
  const id = text(event?.event_id) || text(event?.eventId);
  const body = text(event?.body);
  if (!id || !body) return '';
  return `<div class="receipt" data-connection-event="${escapeHtml(id)}">${escapeHtml(body)}</div>`;
}

// ---------------------------------------------------------------------------
// The head

const SA_TIPS = Object.freeze({
  official: 'An official Quillmere service account, verified on this computer.',
  other: 'A service account: an automated account, not a person.',
});

export function serviceAccountWordMarkup(word) {
  if (!word) return '';
  const kind = word === 'Official SA' ? 'official' : 'other';
  return ` <span class="sa-badge tip" data-sa-word="${kind}" title="${escapeHtml(SA_TIPS[kind])}">${escapeHtml(word)}</span>`;
}

export function contactConversationHead(row, bot) {
  const codename = text(bot?.codename) || text(bot?.display_name) || text(row?.identity);
  const { title, mark } = conversationIdentityHead(row, bot, 40);
  const sub = row?.ownerDevice ? 'Your phone' : `${codename}'s contact`;
  return ux7ConversationHead(row.key, title, mark, sub, serviceAccountWordMarkup(row.saWord), { subNames: [codename] });
}

export const summaryLine = (body) => journalSummaryLine(body).line;

// ---------------------------------------------------------------------------
// The pane

// ---------------------------------------------------------------------------
// A long conversation draws the rows near its view (list-window.js): its
// newest rows while the reader follows them, else the rows around the one
// the reader is on, held still by the stream's place (stream-place.js) or,
// for a row without a message (a file), by the window.

function contactScroller(doc) {
  const box = doc?.getElementById?.('convoScroll');
  return box?.hasAttribute('data-contacts-stream') ? box : null;
}

// Rows drawn wherever they are: the message a jump goes to and the one whose menu is open.
function keptContactRows(orvikId, contactId, places) {
  const ids = [];
  const jump = state.chats?.messageJump;
  if (jump && text(jump.orvikId) === orvikId && text(jump.contactId) === contactId) ids.push(text(jump.messageId));
  const menu = state.chats?.ctxMenu;
  const address = `c:${orvikId}:${contactId}:`;
  if (menu?.type === 'msg' && text(menu.mid).startsWith(address)) ids.push(text(menu.mid).slice(address.length));
  const wanted = ids.filter(Boolean).flatMap((id) => [`message:${id}`, `skill_activity:${id}`]);
  const kept = new Set();
  if (!wanted.length) return kept;
  for (const place of places) {
    if (wanted.some((key) => place.key === key || place.key.startsWith(`${key}#`))) kept.add(place.key);
  }
  return kept;
}

// A conversation's kept stream goes with its window.
const contactWindows = listWindowFamily((key, orvikId, contactId) => {
  const listKey = `contact-stream:${key}`;
  return createListWindow({
    list: { listKey, tag: 'div', attrs: 'class="v7-stream"' },
    scroller: contactScroller, body: (doc) => listBodyIn(contactScroller(doc), listKey),
    kept: (doc, places) => keptContactRows(orvikId, contactId, places), rowHeight: 60, gapClass: 'stream-gap',
    followsReader: true, keepsReader: true, followsEnd: CONVERSATION_STREAM_FOLLOW_PX,
  });
}, 8, (key, orvikId, contactId, rowKey) => forgetContactStreamRows(rowKey));

/** After a paint (once the stream's place is set) or a scroll: the rows near each contact stream's view. */
export function redrawContactStreamWindows(event = null, doc = globalThis.document) {
  contactWindows.redraw(event, doc);
}

const answered = (read) => read?.loaded === true || Boolean(read?.error);

/**
 * Whether a contact conversation still waits for the first answer of its
 * messages or its files. Its first paint waits for both alike: drawn as each
 * answers, an offer card would stand alone at the top and be pushed down by
 * the messages that came before it.
 */
export function contactConversationFirstRead(key) {
  const files = state.contactFiles?.[key];
  return !answered(state.contactHistory?.[key]) || (files?.loading === true && !answered(files));
}

function emptyHero(title, body = '') {
  return `<div class="empty-hero"><h2>${escapeHtml(title)}</h2>${body ? `<p>${escapeHtml(body)}</p>` : ''}</div>`;
}

/**
 * A conversation's history read waiting on its orvik's read lane, or
 * settled: the conversation already on screen says so, its loaded messages
 * kept. Answers whether what it shows changed.
 */
export function noteHistoryReadState(orvikId, contactId, readState) {
  const entry = state.contactHistory?.[contactHistoryKey(text(orvikId), text(contactId))];
  if (!entry) return false;
  entry.readState = readState;
  const failed = readState?.phase === 'waiting' || readState?.phase === 'failed';
  const error = failed ? (readState.error ? presentReadFailure(readState.error, OPEN_FAILED) : '') || OPEN_FAILED : '';
  if ((entry.error ?? '') === error) return false;
  entry.error = error;
  return true;
}

export function chatContactPane(row) {
  const orvikId = text(row?.identity);
  const contactId = text(row?.contactId);
  const bot = bots().find((one) => one.orvik_id === orvikId);
  if (!bot) {
    return `<div class="conversation-layout"><section class="convo-pane">${emptyHero('This ORvik is gone')}</section></div>`;
  }
  const phoneView = row.ownerDevice ? paneEnv.phoneView(row, orvikId) : null;
  const name = row.ownerDevice && text(phoneView?.label) ? text(phoneView.label) : String(row.name ?? '');
  const shown = { ...row, name };
  const key = contactHistoryKey(orvikId, contactId);

  paneEnv.loadContactList(orvikId);
  loadContactHistory(orvikId, contactId);
  paneEnv.loadContactFiles(orvikId, contactId);
  refreshContactFileOffers(orvikId, contactId);

  const firstRead = contactConversationFirstRead(key);
  const entry = firstRead ? { error: state.contactHistory?.[key]?.error ?? '' } : state.contactHistory?.[key] ?? {};
  // Each saved file once, an accepted offer's row under its card's identity; the open offers follow the stream.
  const files = firstRead ? { historyRows: [], offerCards: [], fileCardIds: {} } : contactFileProjection(orvikId, contactId);
  // The phone's own files are one device's sends: each is its own row.
  const sharedHeld = sharedHeldRowKeys(orvikId, files.historyRows, { counted: !row.ownerDevice });
  const draw = (item, annotated) => {
    if (item.kind === 'message') return v6ContactBubble(item.message, orvikId, contactId, phoneView, annotated);
    if (item.kind === 'file') {
      return v6FileRow(item.file, { cardId: files.fileCardIds[String(item.file?.transfer_id ?? '').trim()],
        contactName: name, run: annotated, orvikId, contactId, sharedHeld });
    }
    if (item.kind === 'connection_event') return v6ConnectionEventRow(item.event);
    if (item.kind === 'skill_activity') return v6SkillActivityCard(item.projection, orvikId, contactId);
    return '';
  };
  // A bubble reads the selection and the unconfirmed marks besides its
  // message; a file row, a message offering Send again and the feedback
  // line's badges follow records of their own and are drawn on every paint.
  const line = isFeedbackLineContact(contactId);
  const { items, rows, since } = keptContactStreamRows(row.key, {
    messages: entry.rows, files: files.historyRows, events: entry.connectionEvents, skills: entry.skillActivities, name,
    context: [orvikId, contactId, state.selectMode, paneEnv.unconfirmedIds({ orvikId, contactId }).join('\n')],
    draw, reusable: (item) => !line && item.kind !== 'file' && !(item.kind === 'message' && item.message?.send_quota),
  });
  const waiting = pendingHydrationBubbles(state.contactHydration?.[key], entry.rows);
  const feedbackCards = row.feedbackLine || line ? paneEnv.feedbackCards(orvikId, entry.rows) : [];
  const igniting = paneEnv.igniting(orvikId);
  const igniteFailed = paneEnv.failed(orvikId);
  const fileCards = firstRead ? '' : paneEnv.fileCards(orvikId, contactId);
  const shows = contactHistoryPresentation(entry, { rowCount: items.length + waiting.length + files.offerCards.length
    + feedbackCards.length + (fileCards ? 1 : 0),
    igniting, igniteFailed });
  const collaborations = paneEnv.collaborationCards(row);
  const cover = paneEnv.collaborationCover(row);
  const body = [
    igniteFailed ? workspaceFailureCard(bot, paneEnv.recoveryMessage(orvikId)) : '',
    shows.showReadError ? contactHistoryErrorCard(entry.error, orvikId, contactId) : '',
    paneEnv.fileErrorCard(row),
    contactWindows.of(key, orvikId, contactId, row.key).markup(rows, globalThis.document, since),
    feedbackCards.join(''),
    files.offerCards.map(v6ConversationFileOfferCard).join(''),
    fileCards,
    waiting.map((record) => v6PendingSendBubble(record, orvikId, contactId,
      contactRetryToken(orvikId, contactId, record.messageId))).join(''),
    allowanceUnsentRows(orvikId, contactId),
    shows.showStarting ? (igniting ? workspaceStartingReceipt(bot) : conversationLoadingReceipt()) : '',
    shows.showLiveReconnecting ? liveUpdatesStartingReceipt(bot) : '',
    v6EventCards(bot, contactId),
    collaborations,
    shows.showEmpty && !collaborations ? emptyHero('No messages yet',
      `Start the conversation — your first message goes out as ${text(bot.codename) || orvikId}.`) : '',
  ].join('');
  const status = row.ownerDevice && phoneView
    ? `<p class="owner-phone-status" data-owner-phone-status>${escapeHtml([phoneView.status, phoneView.lastHeard,
      phoneView.nextStep].map(text).filter(Boolean).join(' · '))}</p>` : '';
  const zone = row.ownerDevice || row.feedbackLine ? '' : ` data-file-drop-zone="conversation:${escapeHtml(row.key)}"`;
  // An opened collaboration covers the chat: the chat stays laid out under
  // it, out of sight and out of reach of the pointer and the keyboard.
  return '<div class="conversation-layout" data-stable-key="pane:contact">'
    + `<section class="convo-pane"${cover ? ' data-collab-covered' : ''}><div class="collab-underneath"${cover ? ' inert' : ''}>`
    + `${contactConversationHead(shown, bot)}${status}`
    + conversationScroll(` data-contacts-stream${zone}`, body, Boolean(cover))
    + `${chatContactComposer(shown, bot, { phoneView })}</div>${cover}</section></div>`;
}
