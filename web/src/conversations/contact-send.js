// Sending as an orvik from a contact conversation: the press of Send, the
// words kept as unsent items when the daily sending allowance is used up,
// and Send again once it has reset. A write whose answer may be lost is never
// sent again on its own: the words stay "Not sent" in the box and only the
// owner's press sends anew. Only Send again carries an identity
// (`resend:` and the item's id), stable across presses and restarts.

import { state, bots } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { presentError } from '../core/error-presentation.js';
import { durableSendMessageId } from '../runtime/ignition-hydration.js';
import {
  allowanceBackSince, endedUsedUpResetsAt, notResendableLine, notSentResetsAt, sendAgainView,
} from '../core/official-account-resend.js';
import { FEEDBACK_LINE_CONTACT_ID } from '../core/feedback-line-receipt.js';
import { clearComposerDraft } from './contact-composer.js';
import { composerEnv } from './composer-pieces.js';
import { messageDeliveryState } from './visible-delivery-tracker.js';
import { streamMetaRow } from './contact-stream.js';
import { streamTimeMarkup } from '../core/conversation-stream-model.js';

export const SELF_CONTACT_ID = '__self__';
const SEND_FALLBACK = 'The message could not be sent. Your text is kept — try again.';
const SEND_AGAIN_FALLBACK = 'The message could not be sent. It is kept here — try again.';

/**
 * What the send needs of the rest of the page, bound once by the wiring:
 * the store's `sendAs` and `getError`, the repaint, a toast, the read-back of
 * a sent message, the delivery recheck, the clock,
 * the open contact conversation and the phones a Direct line may send to.
 */
export const sendEnv = {
  store: null,
  render: () => {},
  toast: (title, body, tone) => { state.toast = { title, body, tone }; },
  beginContactHydration: () => {},
  syncDelivery: () => {},
  sendFeedback: null,
  now: () => Date.now(),
  openContactRow: () => null, // a guard: Send goes out only from the box of the open conversation
  sendablePhoneIds: () => [],
  // The conversation's file tray, once the file send composer is installed.
  fileCount: () => 0,
  sendFiles: async () => 0,
};

const text = (value) => String(value ?? '').trim();
const chats = () => state.chats;
export const conversationKey = (orvikId, contactId) => `${orvikId}::${contactId}`;
export const activeBot = (orvikId) => bots().find((row) => row.orvik_id === orvikId && row.archived !== true
  && row.status !== 'archived') ?? null;
const orvikWords = (bot) => text(bot?.codename) || text(bot?.display_name) || 'your ORvik';

function setPending(on) {
  state.contactSendPending = on === true;
}

// ---------------------------------------------------------------------------
// Unsent items

function unsentList(key) {
  if (!chats().allowanceUnsent || typeof chats().allowanceUnsent !== 'object') chats().allowanceUnsent = {};
  return chats().allowanceUnsent[key] ?? [];
}

export function holdAllowanceUnsent(orvikId, contactId, words, resetsAt, draftKind = '', unsentId = '') {
  const key = conversationKey(orvikId, contactId);
  const items = [...unsentList(key)];
  const now = sendEnv.now();
  const at = unsentId ? items.findIndex((item) => item.id === unsentId) : -1;
  if (at >= 0) items[at] = { ...items[at], resetsAt, refusedAtMs: now };
  else {
    items.push({ id: `unsent-${now.toString(36)}-${items.length + 1}`, body: words, resetsAt, atMs: now,
      refusedAtMs: now, draftKind });
  }
  chats().allowanceUnsent[key] = items;
  sendEnv.toast('Not sent', sendAgainView(resetsAt, now, false).line, 'amber');
}

export function dropAllowanceUnsent(orvikId, contactId, words, unsentId = '') {
  const key = conversationKey(orvikId, contactId);
  const items = unsentList(key).filter((item) => item.id !== unsentId && item.body !== words);
  if (items.length) chats().allowanceUnsent[key] = items;
  else delete chats().allowanceUnsent[key];
}

const backFor = (refusedAtMs) => allowanceBackSince(chats().allowanceBackAtMs, refusedAtMs);

function sendAgainControls({ orvikId, contactId, itemId = '', messageId = '', resetsAt, refusedAtMs }) {
  const now = sendEnv.now();
  const view = sendAgainView(resetsAt, now, backFor(refusedAtMs));
  const token = `${conversationKey(orvikId, contactId)}::${itemId || messageId}`;
  const busy = chats().sendAgainPending === token;
  const disabled = !view.ready || Boolean(chats().sendAgainPending) || state.contactSendPending === true;
  const target = itemId ? ` data-send-again-item="${escapeHtml(itemId)}"` : ` data-send-again-message="${escapeHtml(messageId)}"`;
  const waiting = view.ready ? '' : ` data-send-again-at-ms="${view.resetsAtMs}"`;
  const dismiss = itemId ? '<button type="button" class="quiet-action" data-action="send-again-dismiss"'
    + ` data-send-again-orvik="${escapeHtml(orvikId)}" data-send-again-contact="${escapeHtml(contactId)}"`
    + ` data-send-again-item="${escapeHtml(itemId)}">Dismiss</button>` : '';
  return '<div class="send-again" data-send-again>'
    + `<p class="send-again-line" role="status">${escapeHtml(view.line)}</p>`
    + `<button type="button" class="primary-action" data-action="send-again" data-send-again-orvik="${escapeHtml(orvikId)}"`
    + ` data-send-again-contact="${escapeHtml(contactId)}"${target}${waiting} aria-label="${escapeHtml(view.ariaLabel)}"`
    + `${disabled ? ' disabled' : ''}>${busy ? 'Sending…' : escapeHtml(view.label)}</button>${dismiss}</div>`;
}

/** One outgoing bubble per unsent item, after the conversation's own rows. */
export function allowanceUnsentRows(orvikId, contactId) {
  return unsentList(conversationKey(orvikId, contactId)).map((item) => '<div class="msg out"'
    + ` data-allowance-unsent="${escapeHtml(item.id)}"><div class="bubble">${escapeHtml(item.body)}</div>`
    + streamMetaRow(`${streamTimeMarkup(item.atMs)}<span class="deliv retry">Not sent</span>`)
    + sendAgainControls({ orvikId, contactId, itemId: item.id, resetsAt: item.resetsAt, refusedAtMs: item.refusedAtMs })
    + '</div>').join('');
}

const markKey = (orvikId, contactId, messageId) => `${conversationKey(orvikId, contactId)}::${messageId}`;

/** Under a sent message the service ended on a used-up allowance. */
export function sentMessageSendAgain(row, orvikId, contactId) {
  const resetsAtOwn = endedUsedUpResetsAt(row?.send_quota);
  if (resetsAtOwn === null || !messageDeliveryState(row).includes('fail')) return '';
  const messageId = text(row?.message_id) || text(row?.id);
  if (!messageId) return '';
  const key = markKey(orvikId, contactId, messageId);
  const mark = chats().sendAgain?.[key] ?? {};
  if (!chats().endedSeenAtMs) chats().endedSeenAtMs = {};
  if (!chats().endedSeenAtMs[key]) chats().endedSeenAtMs[key] = sendEnv.now();
  if (mark.resent) return '<p class="send-again-line" role="status">You sent this again.</p>';
  const resetsAt = mark.resetsAt ?? resetsAtOwn;
  const refusedAtMs = mark.refusedAtMs ?? chats().endedSeenAtMs[key];
  if (String(row?.content_type ?? '').trim().toLowerCase() !== 'text') {
    return `<p class="send-again-line" role="status">${escapeHtml(notResendableLine(resetsAt, sendEnv.now(),
      backFor(refusedAtMs)))}</p>`;
  }
  return sendAgainControls({ orvikId, contactId, messageId, resetsAt, refusedAtMs });
}

// ---------------------------------------------------------------------------
// The press of Send

function findTarget(button) {
  const phoneOrvik = button.getAttribute('data-send-orvik');
  const phoneContact = button.getAttribute('data-send-contact');
  if (phoneOrvik !== null || phoneContact !== null) {
    const bot = activeBot(text(phoneOrvik));
    const contactId = bot && sendEnv.sendablePhoneIds(bot.orvik_id).includes(text(phoneContact))
      ? text(phoneContact) : SELF_CONTACT_ID;
    return { bot, contactId, draftKind: 'phone' };
  }
  const row = sendEnv.openContactRow();
  const box = button.closest('.v7-box')?.querySelector('[data-contact-input]');
  if (row && box && box.getAttribute('data-contact-input') === conversationKey(row.identity, row.contactId)) {
    return { bot: activeBot(row.identity), contactId: row.contactId, draftKind: 'contact' };
  }
  return { bot: null, contactId: SELF_CONTACT_ID, draftKind: 'contact' };
}

function landed(orvikId, contactId, draftKind, words, messageId) {
  const key = conversationKey(orvikId, contactId);
  clearComposerDraft(draftKind, key);
  dropAllowanceUnsent(orvikId, contactId, words);
  sendEnv.beginContactHydration(orvikId, contactId, messageId, words);
  sendEnv.syncDelivery();
}

export async function sendFromComposer(button) {
  if (state.contactSendPending === true) return;
  const { bot, contactId, draftKind } = findTarget(button);
  if (!bot || contactId === SELF_CONTACT_ID) {
    if (draftKind === 'phone') sendEnv.toast('Not sent', "That phone can't take messages right now.", 'amber');
    else sendEnv.toast('Choose a contact', 'Open a contact conversation before sending.', 'amber');
    sendEnv.render();
    return;
  }
  const orvikId = bot.orvik_id;
  const key = conversationKey(orvikId, contactId);
  const words = String(state.contactDrafts?.[key] ?? '').trim();
  if (contactId !== FEEDBACK_LINE_CONTACT_ID && sendEnv.fileCount(orvikId, contactId) > 0) {
    // The files first, the box read-only meanwhile; the words follow only
    // when they are still what stood in the box at the press. A tray still
    // sending or still pricing a file sends nothing, words included: they
    // would leave before the files they came with.
    const tray = composerEnv.trayState({ orvikId, targetKind: 'contact', targetId: contactId }) ?? {};
    if (tray.busy === true || tray.ready === false) return;
    state.conversationJumpNonce = (Number(state.conversationJumpNonce) || 0) + 1;
    setPending(true);
    sendEnv.render();
    try {
      await sendEnv.sendFiles(orvikId, contactId);
    } finally {
      setPending(false);
      sendEnv.render();
    }
    if (!words || String(state.contactDrafts?.[key] ?? '').trim() !== words) return;
  }
  if (!words) {
    sendEnv.toast('Nothing to send', `Write a message before sending as ${orvikWords(bot)}.`, 'amber');
    sendEnv.render();
    return;
  }
  state.conversationJumpNonce = (Number(state.conversationJumpNonce) || 0) + 1;
  if (contactId === FEEDBACK_LINE_CONTACT_ID) {
    if (typeof sendEnv.sendFeedback === 'function') await sendEnv.sendFeedback(bot, contactId, words);
    else sendEnv.render();
    return;
  }
  setPending(true);
  sendEnv.render();
  try {
    const answer = await sendEnv.store.sendAs(orvikId, contactId, words);
    const messageId = durableSendMessageId(answer);
    const resetsAt = notSentResetsAt(answer);
    // Without its durable id a send cannot be followed to its row, so even a
    // "sent" answer lacking one is a failure: the words stay in the box.
    if (messageId) landed(orvikId, contactId, draftKind, words, messageId);
    else if (resetsAt !== null) holdAllowanceUnsent(orvikId, contactId, words, resetsAt, draftKind);
    else {
      sendEnv.toast('Not sent', presentError(sendEnv.store.getError?.() ?? '', SEND_FALLBACK) || SEND_FALLBACK, 'danger');
    }
  } finally {
    setPending(false);
    sendEnv.render();
  }
}

// ---------------------------------------------------------------------------
// Send again and Dismiss

export async function sendAgain(button) {
  const orvikId = text(button.getAttribute('data-send-again-orvik'));
  const contactId = text(button.getAttribute('data-send-again-contact'));
  const itemId = text(button.getAttribute('data-send-again-item'));
  const messageId = text(button.getAttribute('data-send-again-message'));
  if (!activeBot(orvikId) || chats().sendAgainPending || state.contactSendPending === true) return;
  const key = conversationKey(orvikId, contactId);
  let words = '';
  let resetsAt = null;
  let refusedAtMs = 0;
  let draftKind = '';
  if (itemId) {
    const item = unsentList(key).find((one) => one.id === itemId);
    if (!item) return;
    ({ body: words, resetsAt, refusedAtMs, draftKind } = item);
  } else {
    const row = (state.contactHistory?.[key]?.rows ?? []).find((one) => (text(one?.message_id) || text(one?.id)) === messageId);
    const mark = chats().sendAgain?.[markKey(orvikId, contactId, messageId)] ?? {};
    if (!row || mark.resent || !messageDeliveryState(row).includes('fail')
      || String(row.content_type ?? '').trim().toLowerCase() !== 'text') return;
    words = String(row.body ?? '').trim();
    resetsAt = mark.resetsAt ?? endedUsedUpResetsAt(row.send_quota);
    refusedAtMs = mark.refusedAtMs ?? chats().endedSeenAtMs?.[markKey(orvikId, contactId, messageId)] ?? 0;
  }
  if (!words || resetsAt === null || !sendAgainView(resetsAt, sendEnv.now(), backFor(refusedAtMs)).ready) return;
  chats().sendAgainPending = `${key}::${itemId || messageId}`;
  setPending(true);
  sendEnv.render();
  try {
    const answer = await sendEnv.store.sendAs(orvikId, contactId, words, `resend:${itemId || messageId}`);
    const durable = durableSendMessageId(answer);
    const again = notSentResetsAt(answer);
    if (durable) {
      if (draftKind && String(state.contactDrafts?.[key] ?? '').trim() === words) clearComposerDraft(draftKind, key);
      dropAllowanceUnsent(orvikId, contactId, words, itemId);
      if (messageId) chats().sendAgain = { ...(chats().sendAgain ?? {}), [markKey(orvikId, contactId, messageId)]: { resent: true } };
      sendEnv.beginContactHydration(orvikId, contactId, durable, words);
      sendEnv.syncDelivery();
    } else if (again !== null) {
      if (itemId) holdAllowanceUnsent(orvikId, contactId, words, again, draftKind, itemId);
      else {
        chats().sendAgain = { ...(chats().sendAgain ?? {}),
          [markKey(orvikId, contactId, messageId)]: { resetsAt: again, refusedAtMs: sendEnv.now() } };
        sendEnv.toast('Not sent', sendAgainView(again, sendEnv.now(), false).line, 'amber');
      }
    } else {
      sendEnv.toast('Not sent', presentError(sendEnv.store.getError?.() ?? '', SEND_AGAIN_FALLBACK) || SEND_AGAIN_FALLBACK,
        'danger');
    }
  } finally {
    chats().sendAgainPending = '';
    setPending(false);
    sendEnv.render();
  }
}

export function dismissUnsent(button) {
  const orvikId = text(button.getAttribute('data-send-again-orvik'));
  const contactId = text(button.getAttribute('data-send-again-contact'));
  const itemId = text(button.getAttribute('data-send-again-item'));
  const key = conversationKey(orvikId, contactId);
  const items = unsentList(key).filter((item) => item.id !== itemId);
  if (items.length) chats().allowanceUnsent[key] = items;
  else delete chats().allowanceUnsent[key];
  sendEnv.render();
}
