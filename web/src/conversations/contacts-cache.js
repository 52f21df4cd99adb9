// One cached contact list per orvik, filled from desktop_contact_list, and
// everything that names a contact in owner-facing text or asks whether a
// contact exists. A list answers for an orvik only once a read that began
// after the last contact write has settled (list generations); a failed or
// held-back read keeps the last good rows on screen as background.

import { state as pageState } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { feedbackLineWireView } from '../core/feedback-line-receipt.js';
import { deliveryTick, keepUnchangedRows } from '../core/conversation-stream-model.js';
import { noteAsks } from '../core/asked-fields.js';

export const INBOX_CONTACT_REFRESH_DEBOUNCE_MS = 100;
export const CONTACT_HISTORY_REFETCH_MS = 500;
export const KVD_CONTACT_ID = 'feedback-agent';
const SELF_CONTACT_ID = '__self__';
const READ_FALLBACK = "That ORvik is offline or can't be reached right now.";

const text = (value) => (value === undefined || value === null ? '' : String(value));
const keyOf = (orvikId, contactId) => `${text(orvikId)}::${text(contactId)}`;
const orvikOf = (bot) => text(bot?.orvik_id ?? bot?.orvikId ?? bot);

// Naming a contact in owner-facing text: always from the cached lists of the
// page, so a raw contact id never reaches the screen.

const cachedRows = (orvikId) => {
  const rows = pageState.contactsByOrvik?.[orvikId]?.rows;
  return Array.isArray(rows) ? rows : [];
};

/** The bot's orvik's name for the contact, trimmed; empty when none is cached. */
export function contactNameOrEmpty(bot, contactId) {
  const row = cachedRows(orvikOf(bot)).find((entry) => text(entry?.contact_id) === text(contactId));
  return text(row?.name).trim();
}

export const contactDisplayName = (bot, contactId) => contactNameOrEmpty(bot, contactId) || 'them';

/**
 * The first name any orvik here knows the contact by, in the order the lists
 * were first cached; never the id. It starts no read: a sharer nobody knows
 * stays unnamed.
 */
export function sharedTemplateSenderName(contactId) {
  const id = text(contactId).trim();
  if (!id) return '';
  for (const entry of Object.values(pageState.contactsByOrvik ?? {})) {
    for (const row of Array.isArray(entry?.rows) ? entry.rows : []) {
      const name = text(row?.name).trim();
      if (text(row?.contact_id) === id && name && name !== id) return name;
    }
  }
  return '';
}

/** The composer draft of the conversation; empty without a bot or a contact, and for the self contact. */
export function contactDraftFor(bot, contactId) {
  const orvik = orvikOf(bot);
  if (!orvik || !text(contactId) || contactId === SELF_CONTACT_ID) return '';
  return text(pageState.contactDrafts?.[keyOf(orvik, contactId)]);
}

/**
 * The delivery word of an outgoing message from the daemon's state; no word
 * for a state it does not know. An unconfirmed state is never a delivery.
 */
export function contactDeliveryWord(deliveryState) {
  const state = text(deliveryState).toLowerCase();
  if (!state) return '';
  if (state.includes('fail')) return 'Not delivered';
  if (state === 'read') return 'Read';
  if (['peer_received', 'mesh_delivered', 'lan_delivered'].includes(state)) return 'Delivered';
  if (state === 'delivered' || (state.includes('confirm') && !state.includes('unconfirm'))) return 'Delivered';
  if (state.includes('relay') || state.includes('routed') || state === 'sent') return 'Sent';
  if (state.includes('queued') || state.includes('local') || state.includes('sending')) return 'Sending';
  return '';
}

/**
 * The badge of one outgoing message. The official feedback line reads its
 * durable receipt (else the wire view of the state) through `feedbackWireView`.
 */
export function contactDeliveryBadge(deliveryState, contactId, receipt = null, _ownerDevice = null,
  { feedbackWireView = () => null, escape = (value) => text(value) } = {}) {
  if (text(contactId) === KVD_CONTACT_ID) {
    const view = receipt ?? feedbackWireView(deliveryState);
    if (!view?.word) return '';
    const badge = view.badgeClass ? ` ${escape(view.badgeClass)}` : '';
    const title = view.line ? ` title="${escape(view.line)}"` : '';
    return `<span class="deliv${badge}" data-feedback-receipt="${escape(view.phase ?? '')}"${title}>`
      + `${view.confirmed ? '✓ ' : ''}${escape(view.word)}</span>`;
  }
  const word = contactDeliveryWord(deliveryState);
  if (!word) return '';
  if (word === 'Not delivered') return deliveryTick(word, { tone: 'retry' });
  return deliveryTick(word, { tone: word === 'Sending' ? 'queued' : word === 'Read' ? 'read' : 'ok' });
}

/** The feedback line's badge: the receipt's view, else the wire view of the stamp. */
export const feedbackLineBadge = (stamp, receipt = null) => contactDeliveryBadge(stamp, KVD_CONTACT_ID, receipt, null,
  { feedbackWireView: feedbackLineWireView, escape: escapeHtml });

// The entry an orvik's list has while it is read again: the rows, whether
// they were ever read and what they settled stay as they were, and the list
// reads as loading with no error.
function readingEntry(old) {
  const entry = { rows: old?.rows, loading: true, loaded: old?.loaded === true,
    settledGeneration: old?.settledGeneration ?? null, error: '' };
  return { entry, asked: noteAsks(entry, 'loading', 'error') };
}

/**
 * The page's contact caches over `state`. `contactList(orvikId)` is the data
 * store's read (the answer, or null keeping the raw failure for
 * `contactReadError`); `defer` and `igniting` are the workspace gate;
 * `present` the error presentation; `paint` repaints; `forceHistory` the read
 * the history refetch timers owe; `openContact(orvikId)` is
 * the contact open in that orvik's workspace and `showsPhone(orvikId,
 * contactId)` whether that contact is one of the phones inside its open
 * Direct line.
 */
export function createContactsCache({
  state, contactList, contactReadError = () => '', defer = () => false, igniting = () => false,
  present = (message) => text(message), paint = () => {}, paintsBegun = () => NaN,
  forceHistory = () => {}, openContact = () => '', showsPhone = () => false, setTimer = (fn, ms) => setTimeout(fn, ms), clearTimer = (id) => clearTimeout(id),
}) {
  const pendingContactListLoads = new Set();
  const pendingContactListForce = new Set();
  const inboxContactRefreshTimers = new Map();
  const contactHistoryRefetchTimers = new Map();

  const entries = () => {
    if (!state.contactsByOrvik) state.contactsByOrvik = {};
    return state.contactsByOrvik;
  };
  const generation = (orvikId) => Number(state.contactListGenerationByOrvik?.[orvikId] ?? 0);
  const rowsOf = (orvikId) => {
    const rows = entries()[orvikId]?.rows;
    return Array.isArray(rows) ? rows : [];
  };

  async function loadContacts(orvikId, force = false) {
    const id = text(orvikId);
    if (!id) return;
    if (defer(id, { kind: 'contacts', force })) {
      if (igniting(id)) {
        const old = entries()[id];
        entries()[id] = { rows: old?.rows, loading: true, loaded: false, settledGeneration: null, error: '' };
      }
      return;
    }
    const old = entries()[id];
    if (!force && old?.loaded === true) return;
    if (pendingContactListLoads.has(id)) {
      if (force) pendingContactListForce.add(id);
      return;
    }
    pendingContactListLoads.add(id);
    const started = generation(id);
    const paintsBefore = paintsBegun();
    const reading = readingEntry(old);
    entries()[id] = reading.entry;
    try {
      const answer = await contactList(id);
      if (generation(id) === started) {
        const current = entries()[id] ?? {};
        const answered = answer !== null && answer !== undefined;
        // Rows that read as they were stay the same objects, so what was
        // built from them holds.
        const rows = answered && Array.isArray(answer.contacts)
          ? keepUnchangedRows(current.rows, answer.contacts, (row) => text(row?.contact_id)) : current.rows;
        const kvdBefore = state.kvdKnownAbsentByOrvik?.[id];
        if (answered) {
          if (!state.kvdKnownAbsentByOrvik) state.kvdKnownAbsentByOrvik = {};
          const hasKvd = Array.isArray(answer.contacts) && answer.contacts.some((row) => text(row?.contact_id) === KVD_CONTACT_ID);
          if (hasKvd) delete state.kvdKnownAbsentByOrvik[id];
          else state.kvdKnownAbsentByOrvik[id] = true;
        }
        const next = {
          rows,
          loading: false,
          loaded: answered ? true : current.loaded === true,
          settledGeneration: answered ? started : (current.settledGeneration ?? null),
          error: answered ? '' : (present(contactReadError(id), READ_FALLBACK) || 'Could not load contacts.'),
        };
        entries()[id] = next;
        // A re-read that found the list as it stood would paint the very
        // screen shown (each return to an orvik's chats re-reads its
        // contacts), unless a paint since it began drew the list as read
        // then: "checking" while it ran, or without the error it answers again.
        const unchanged = old && next.rows === old.rows && next.loaded === (old.loaded === true)
          && next.settledGeneration === (old.settledGeneration ?? null) && next.error === text(old.error)
          && kvdBefore === state.kvdKnownAbsentByOrvik?.[id] && old.loading !== true;
        const drawnReading = paintsBegun() !== paintsBefore
          && (reading.asked('loading') || (reading.asked('error') && next.error !== ''));
        if (!unchanged || drawnReading) paint();
      }
    } catch {
      // The store's read never throws; a failure is its null answer.
    } finally {
      pendingContactListLoads.delete(id);
      if (pendingContactListForce.delete(id)) loadContacts(id, true);
    }
  }

  function scheduleInboxContactsRefresh(orvikId, delay = INBOX_CONTACT_REFRESH_DEBOUNCE_MS) {
    const id = text(orvikId).trim();
    if (!id || inboxContactRefreshTimers.has(id)) return;
    inboxContactRefreshTimers.set(id, setTimer(() => {
      inboxContactRefreshTimers.delete(id);
      loadContacts(id, true);
    }, delay));
  }

  function scheduleContactHistoryRefetch(orvikId, contactId, delay = CONTACT_HISTORY_REFETCH_MS) {
    const key = keyOf(orvikId, contactId);
    if (contactHistoryRefetchTimers.has(key)) return;
    contactHistoryRefetchTimers.set(key, setTimer(() => {
      contactHistoryRefetchTimers.delete(key);
      forceHistory(text(orvikId), text(contactId));
    }, delay));
  }

  /**
   * A message event: the sender's conversation is read again after its
   * burst, only where it is on screen (the reads of one not shown wait for
   * its opening, which reads it anyway).
   */
  function scheduleInboxHistoryRefetch(orvikId, event) {
    const id = text(orvikId).trim();
    const data = event?.payload?.data ?? event?.payload ?? {};
    const sender = text(data?.sender_id).trim() || text(data?.contact_id).trim();
    if (!id || !sender) return;
    const open = text(openContact(id)).trim();
    if ((open === sender && open !== SELF_CONTACT_ID) || showsPhone(id, sender)) scheduleContactHistoryRefetch(id, sender);
  }

  function contactListSettled(orvikId) {
    const entry = entries()[text(orvikId)];
    return Boolean(entry) && entry.loaded === true && Number(entry.settledGeneration) === generation(text(orvikId))
      && entry.settledGeneration !== null && entry.settledGeneration !== undefined;
  }

  function advanceContactListGeneration(orvikId) {
    const id = text(orvikId);
    if (!state.contactListGenerationByOrvik) state.contactListGenerationByOrvik = {};
    state.contactListGenerationByOrvik[id] = generation(id) + 1;
  }

  function removeCachedContact(orvikId, contactId) {
    const entry = entries()[text(orvikId)];
    if (!entry || !Array.isArray(entry.rows)) return;
    entry.rows = entry.rows.filter((row) => text(row?.contact_id) !== text(contactId));
  }

  return {
    loadContacts, scheduleInboxContactsRefresh, scheduleContactHistoryRefetch,
    scheduleInboxHistoryRefetch,
    contactListSettled, advanceContactListGeneration, removeCachedContact, rowsOf,
  };
}
