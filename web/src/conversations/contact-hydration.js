// Messages just sent, between the send's answer and the arrival of their
// durable rows. Each one is a record in `state.contactHydration`; its exact
// read-back runs at once and then after each miss on a bounded backoff, and
// only when the bound is spent does its bubble say it has not shown up.
// Any read that brings the row drops the record.

import {
  contactRetryToken, parseContactRetryToken, postSendHydrationOutcome, settledHydrationIds,
} from '../runtime/ignition-hydration.js';

export const contactHistoryKey = (orvikId, contactId) => `${orvikId}::${contactId}`;

const text = (value) => String(value ?? '').trim();

/**
 * `read(orvikId, contactId, messageId)` is the conversation's exact read;
 * `render` repaints. The clock and timers are injectable for tests.
 */
export function createContactHydration({
  state, read, render = () => {}, now = () => Date.now(),
  setTimer = (fn, ms) => globalThis.setTimeout(fn, ms), clearTimer = (id) => globalThis.clearTimeout(id),
}) {
  // One pending timer per record, keyed by the contact key, a colon and the message id.
  const contactHydrationTimers = new Map();
  const timerKey = (contactKey, messageId) => `${contactKey}:${messageId}`;
  const records = () => {
    if (!state.contactHydration || typeof state.contactHydration !== 'object') state.contactHydration = {};
    return state.contactHydration;
  };

  function stopTimer(contactKey, messageId) {
    const key = timerKey(contactKey, messageId);
    if (contactHydrationTimers.has(key)) clearTimer(contactHydrationTimers.get(key));
    contactHydrationTimers.delete(key);
  }

  function dropContactHydration(contactKey, messageId) {
    stopTimer(contactKey, messageId);
    const bucket = records()[contactKey];
    if (!bucket) return;
    delete bucket[messageId];
    if (!Object.keys(bucket).length) delete records()[contactKey];
  }

  function exactRead(orvikId, contactId, messageId) {
    try {
      Promise.resolve(read(orvikId, contactId, messageId)).catch(() => {});
    } catch {
      // The read reports its own outcome through `noteContactHydrationRead`.
    }
  }

  function beginContactHydration(orvikId, contactId, messageId, body) {
    const orvik = text(orvikId);
    const contact = text(contactId);
    const id = text(messageId);
    // A send that returned no id is a send failure with its own receipt.
    if (!orvik || !contact || !id) return false;
    const contactKey = contactHistoryKey(orvik, contact);
    stopTimer(contactKey, id);
    const bucket = records()[contactKey] ?? {};
    bucket[id] = { messageId: id, body: String(body ?? ''), createdAt: now(), attempts: 0, failed: false };
    records()[contactKey] = bucket;
    exactRead(orvik, contact, id);
    return true;
  }

  function noteContactHydrationRead(orvikId, contactId, messageId, found) {
    const contactKey = contactHistoryKey(text(orvikId), text(contactId));
    const id = text(messageId);
    const record = records()[contactKey]?.[id];
    if (!record) return;
    const outcome = postSendHydrationOutcome(record, { found });
    if (outcome.settled) {
      dropContactHydration(contactKey, id);
      return;
    }
    record.attempts = outcome.attempts;
    record.failed = outcome.failed;
    stopTimer(contactKey, id);
    if (outcome.retryInMs === null) return;
    const key = timerKey(contactKey, id);
    contactHydrationTimers.set(key, setTimer(() => {
      contactHydrationTimers.delete(key);
      exactRead(text(orvikId), text(contactId), id);
    }, outcome.retryInMs));
  }

  /** After any successful read: the records whose rows arrived go, with their timers. */
  // How many it let go of.
  function forgetSettledHydration(contactKey, rows) {
    const bucket = records()[contactKey];
    if (!bucket) return 0;
    const ids = settledHydrationIds(bucket, rows);
    for (const id of ids) dropContactHydration(contactKey, id);
    return ids.length;
  }

  /** "Check again": the one message restarts its budget; the room is not reloaded. */
  function retry(token) {
    const parts = parseContactRetryToken(token, 3);
    if (!parts.length) {
      render();
      return false;
    }
    const [orvikId, contactId, messageId] = parts;
    const record = records()[contactHistoryKey(orvikId, contactId)]?.[messageId];
    if (record) {
      record.attempts = 0;
      record.failed = false;
    }
    render();
    exactRead(orvikId, contactId, messageId);
    return true;
  }

  const token = (orvikId, contactId, messageId) => contactRetryToken(orvikId, contactId, messageId);

  return {
    beginContactHydration, noteContactHydrationRead, forgetSettledHydration, dropContactHydration, retry, token,
    pendingTimers: () => contactHydrationTimers.size,
  };
}
