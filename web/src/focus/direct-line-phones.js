// The owner's phones in a Direct line. A phone has no conversation page of
// its own: its conversation with the orvik is folded into the orvik's line,
// each message and file at its own time and marked with the phone it came
// from or went to; a phone that can no longer reach the orvik becomes a card
// after the newest message; texts the sending allowance refused stay in the
// line; and the box that writes to a phone opens from the line.

import { state, bots, botById } from '../core/app-state.js';
import { escapeHtml, isolatedText } from '../core/markup.js';
import { chatClusters } from '../conversations/chats-clusters.js';
import { openConversation } from '../conversations/chats-opening.js';
import { chatsHooks, fillChatsHooks } from '../conversations/chats-hooks.js';
import { directKey, parseConversationKey } from '../conversations/conversation-list-model.js';
import { conversationStream } from '../conversations/contact-stream.js';
import { contactHistoryKey } from '../conversations/contact-hydration.js';
import { contactFileProjection, v6FileRow } from '../conversations/contact-files.js';
import { v6ContactBubble, v6PendingSendBubble } from '../conversations/contact-pane.js';
import { allowanceUnsentRows } from '../conversations/contact-send.js';
import { contactFileCards, contactFileItem, contactFileTray } from '../conversations/file-send-install.js';
import { deliveryStillPending } from '../conversations/visible-delivery-tracker.js';
import {
  attachMenuEnv, attachMenuOpenFor, attachMenuStatusRow, attachMenuView, closeAttachMenuForAction,
} from '../conversations/attachment-menu.js';
import { traySendGate, v7AttachButton, v7MenuItem, v7SendButton, v7Tray } from '../conversations/composer-pieces.js';
import { composerHooks, contactComposerSendPending } from '../conversations/contact-composer.js';
import { deliveryScopeHooks } from '../conversations/contact-conversation.js';
import { contactRetryToken, ownerPhoneCardView, pendingHydrationBubbles } from '../runtime/ignition-hydration.js';
import { ownerPhoneHomeFirstUseTargets, ownerPhoneProblemCards } from '../devices/owner-phone-surface-model.js';
import { T } from '../core/vocab.js';
import {
  directLinePhoneHasProblem, directLinePhoneProblemCopy, directLinePhoneProblemKey,
} from './direct-line-model.js';
import { directLinePaneEnv } from './direct-line-pane.js';

const text = (value) => (value === undefined || value === null ? '' : String(value).trim());
const list = (value) => (Array.isArray(value) ? value : []);
const codenameOf = (bot) => text(bot?.codename);

/** What the phones ask of the rest of the page: filled by the install page/features.js calls; the frame is a test seam. */
export const phonesEnv = {
  render: () => {},
  setRail: () => {},
  closeAttachMenu: () => {},
  requestFrame: (step) => globalThis.requestAnimationFrame?.(step),
};

// ---------------------------------------------------------------------------
// Which phones belong to a line

// The rail asks every orvik's phones on every paint: the unfiltered rows are
// built and grouped by orvik once per summaries answer, clock tick and content
// of the read overrides (edited in place, so compared as text: a phone just
// read stops counting as unread at once).
let phoneMemo = null;

// Most paints hold no override: an empty set is known without writing it out.
const overridesText = (all) => (Object.keys(all).length ? JSON.stringify(all) : '{}');

function phoneRowsByOrvik() {
  const summaries = state.chats?.summaries ?? null;
  const tick = state.now;
  const overrides = overridesText(state.chats?.readOverrides ?? {});
  if (phoneMemo && phoneMemo.summaries === summaries && phoneMemo.tick === tick && phoneMemo.overrides === overrides) {
    return phoneMemo.byOrvik;
  }
  const byOrvik = new Map();
  for (const row of summaries ? list(chatClusters({ filterSet: {}, search: '', directOrder: false }).ownerPhones) : []) {
    const id = text(row?.identity);
    if (!byOrvik.has(id)) byOrvik.set(id, []);
    byOrvik.get(id).push(row);
  }
  phoneMemo = { summaries, tick, overrides, byOrvik };
  return byOrvik;
}

/** The owner-phone rows of one orvik, regardless of the list's filters or search. */
export function directLinePhoneRows(orvikId) {
  const id = text(orvikId);
  if (!id) return [];
  return [...(phoneRowsByOrvik().get(id) ?? [])];
}

/** Messages of the orvik's phones not yet read, the read overrides already applied. */
export function directLinePhoneUnread(orvikId) {
  return directLinePhoneRows(orvikId).reduce((sum, row) => sum + Math.max(0, Number(row?.unread) || 0), 0);
}

/** The phone's conversation view, from the liveness already read (never a probe: the rail asks on every paint). */
export function directLinePhoneView(row, orvikId) {
  return ownerPhoneCardView(row, orvikId, false) ?? null;
}

export const ownerPhoneDeviceRows = () => list(state.ownerDevices?.payload?.devices);

// Which orviks have phones to count comes of the phones of a Home and the
// phone conversations (the summaries with their read overrides); a number
// moves whenever those are others than last seen.
let phonesSeen = { devices: undefined, summaries: undefined, overrides: '', generation: 0 };

function phonesGeneration() {
  const devices = state.ownerDevices?.payload?.devices;
  const summaries = state.chats?.summaries ?? null;
  const overrides = overridesText(state.chats?.readOverrides ?? {});
  const seen = phonesSeen;
  if (seen.devices !== devices || seen.summaries !== summaries || seen.overrides !== overrides) {
    phonesSeen = { devices, summaries, overrides, generation: seen.generation + 1 };
  }
  return phonesSeen.generation;
}

// An orvik with no phone row and no phone of a Home has none to pair again
// until those change; one with phones is counted at every paint.
const hasPhones = (orvikId) => ownerPhoneDeviceRows().length > 0 || phoneRowsByOrvik().has(text(orvikId));

const dismissed = () => {
  state.chats ??= {};
  state.chats.phoneProblemDismissed ??= {};
  return state.chats.phoneProblemDismissed;
};

/**
 * The phones that need the owner, in order: the orvik's phone rows whose
 * view is a problem, then the Home first-use targets that cannot reach it
 * or are not allowed to; without those put away with "Not now". The cards
 * and the waiting count read this one list.
 */
export function directLinePhoneProblems(bot) {
  const orvikId = text(bot?.orvik_id);
  if (!orvikId) return [];
  const rows = directLinePhoneRows(orvikId);
  const devices = ownerPhoneDeviceRows();
  // The rail asks every orvik on every paint: one with no phone row and no phone of a Home has none.
  if (!rows.length && !devices.length) return [];
  const items = [];
  for (const row of rows) {
    const view = directLinePhoneView(row, orvikId);
    if (!directLinePhoneHasProblem(view)) continue;
    items.push({ row, view, home: null, id: text(view?.deviceId) || text(row?.contactId) });
  }
  // Phones of a Home without a conversation here: only those this orvik's
  // own daemon says cannot reach it, or may not, become cards.
  const { targets } = ownerPhoneHomeFirstUseTargets({ devices, phoneRows: rows, orvikId,
    codename: codenameOf(bot) });
  for (const home of ownerPhoneProblemCards(targets, codenameOf(bot))) {
    items.push({ row: null, view: null, home, id: text(home.deviceId) });
  }
  const away = dismissed();
  return items.map((item) => ({ ...item, key: directLinePhoneProblemKey(item) })).filter((item) => away[item.key] !== true);
}

/** One phone that needs the owner: Pair again, or Not now for this state of this phone. */
export function directLinePhoneProblemCard(bot, item) {
  const orvikId = text(bot?.orvik_id);
  const copy = directLinePhoneProblemCopy(item, codenameOf(bot));
  const home = item.home ? ` data-phone-problem-home="${escapeHtml(text(item.home.action))}"` : '';
  return `<article class="event-card phone-problem-card" data-phone-problem="${escapeHtml(item.id)}"${home} tabindex="-1">`
    + '<p class="phone-problem-tag">Phone</p>'
    + `<p class="event-card-title">${escapeHtml(copy.title)}</p><p>${escapeHtml(copy.body)}</p>`
    + '<div class="event-card-actions">'
    + `<button type="button" class="btn btn-sm btn-primary" data-cv-jumpsystems="pair">${escapeHtml(copy.primary)}</button>`
    + `<button type="button" class="btn btn-sm" data-cv-phoneproblem-later="${escapeHtml(item.id)}"`
    + ` data-cv-phoneproblem-orvik="${escapeHtml(orvikId)}">${escapeHtml(copy.secondary)}</button></div></article>`;
}

/** "Not now": looks the card up again among the current problems and puts that state of that phone away. */
export function putPhoneProblemAway(orvikId, id) {
  const bot = bots().find((one) => text(one?.orvik_id) === text(orvikId));
  const item = bot ? directLinePhoneProblems(bot).find((one) => one.id === text(id)) : null;
  if (item) dismissed()[item.key] = true;
  phonesEnv.render();
}

/** The phones the owner can write to: their producer's own verdict, never guessed here. */
export function directLineSendablePhones(orvikId) {
  const out = [];
  for (const row of directLinePhoneRows(orvikId)) {
    const view = directLinePhoneView(row, orvikId);
    if (view?.canSend === true) out.push({ row, view });
  }
  return out;
}

/** Whether a phone's conversation is on screen: the Chats view shows the orvik's line and the phone is one of its. */
export function directLineShowsPhone(orvikId, contactId) {
  return state.view === 'chats' && text(state.chats?.selected) === directKey(text(orvikId))
    && directLinePhoneRows(orvikId).some((row) => text(row?.contactId) === text(contactId));
}

/** The phone conversation holding the newest message still on its way, or null. */
export function directLineDeliveryScope(orvikId) {
  let best = null;
  for (const row of directLinePhoneRows(orvikId)) {
    const contactId = text(row?.contactId);
    for (const message of list(state.contactHistory?.[contactHistoryKey(text(orvikId), contactId)]?.rows)) {
      if (!deliveryStillPending(message)) continue;
      const at = Number(message?.created_at) || 0;
      if (!best || at > best.at) best = { orvikId: text(orvikId), contactId, at };
    }
  }
  return best ? { orvikId: best.orvikId, contactId: best.contactId } : null;
}

/**
 * The selection scopes of the orvik's phones: each phone's conversation, so a
 * selection begun on a phone's bubble is drawn, counted and acted on inside
 * the line, by that conversation's message ids.
 */
export function directLinePhoneSelectionScopes(orvikId) {
  const id = text(orvikId);
  return directLinePhoneRows(id).map((row) => text(row?.contactId)).filter(Boolean).map((contactId) => `${id}:${contactId}`);
}

// ---------------------------------------------------------------------------
// The phones' entries in the timeline

const PHONE_ENTRY = Symbol('phone entry');
export const isPhoneEntry = (entry) => entry?.[PHONE_ENTRY] === true;

/**
 * Each phone's messages and files as entries at their own time, then the
 * messages still being saved after everything else.
 */
export function directLinePhoneItems(bot) {
  const orvikId = text(bot?.orvik_id);
  const entries = [];
  const pending = [];
  for (const row of directLinePhoneRows(orvikId)) {
    const contactId = text(row?.contactId);
    chatsHooks.loadContactHistory(orvikId, contactId, { force: false });
    chatsHooks.loadContactFiles(orvikId, contactId, { force: false });
    const view = directLinePhoneView(row, orvikId);
    const phone = { row, view };
    const key = contactHistoryKey(orvikId, contactId);
    const history = state.contactHistory?.[key] ?? {};
    const files = contactFileProjection(orvikId, contactId).historyRows;
    for (const item of conversationStream(history.rows, files, [], [], text(view?.label) || text(row?.name))) {
      if (item.kind !== 'message' && item.kind !== 'file') continue;
      entries.push({ [PHONE_ENTRY]: true, phone, item, created_at: item.at });
    }
    for (const record of pendingHydrationBubbles(state.contactHydration?.[key], history.rows)) {
      pending.push({ [PHONE_ENTRY]: true, phone, pending: record, created_at: Number.MAX_SAFE_INTEGER });
    }
  }
  return [...entries, ...pending];
}

/** Whether an entry goes to the phone: one being saved, or a message or file sent. */
export function directLinePhoneOut(entry) {
  if (entry?.pending) return true;
  const inner = entry?.item?.kind === 'file' ? entry.item.file : entry?.item?.message;
  return inner?.direction === 'outgoing';
}

/** The run author of a phone entry; none while it is still being saved. */
export function directLinePhoneAuthor(entry) {
  if (entry?.pending) return '';
  return `phone:${text(entry?.phone?.row?.contactId)}:${directLinePhoneOut(entry) ? 'out' : 'in'}`;
}

const phoneLabel = (phone) => text(phone?.view?.label) || text(phone?.row?.name) || 'your phone';

/** A phone entry: "to {label}" or "from {label}" at the start of its run, then its bubble or file row. */
export function directLinePhoneEntry(bot, entry, annotated) {
  const orvikId = text(bot?.orvik_id);
  const { row, view } = entry.phone;
  const contactId = text(row?.contactId);
  const out = directLinePhoneOut(entry);
  const label = phoneLabel(entry.phone);
  const startsRun = !annotated || annotated.runStart !== false;
  const head = startsRun ? `<p class="phone-from" data-phone-from="${escapeHtml(contactId)}">`
    + `${out ? 'to' : 'from'} ${isolatedText(label)}</p>` : '';
  let body;
  if (entry.pending) {
    body = v6PendingSendBubble(entry.pending, orvikId, contactId, contactRetryToken(orvikId, contactId, entry.pending.messageId));
  } else if (entry.item.kind === 'file') {
    body = v6FileRow(entry.item.file, { contactName: label, run: annotated, orvikId, sharedHeld: null });
  } else {
    body = v6ContactBubble(entry.item.message, orvikId, contactId, { ...(view ?? {}), ownerDevice: row?.ownerDevice },
      annotated);
  }
  return head + body;
}

/** The phones' saved file-send cards, after the line's stream. */
export function directLinePhoneFileCards(bot) {
  const orvikId = text(bot?.orvik_id);
  return directLinePhoneRows(orvikId).map((row) => contactFileCards(orvikId, text(row?.contactId))).join('');
}

/** The texts the allowance refused, each under "to {label}"; the phone whose box is open draws its own. */
export function directLinePhoneUnsent(bot) {
  const orvikId = text(bot?.orvik_id);
  const open = state.chats?.phoneSend;
  return directLinePhoneRows(orvikId).map((row) => {
    const contactId = text(row?.contactId);
    if (open?.orvikId === orvikId && open?.contactId === contactId) return '';
    const rows = allowanceUnsentRows(orvikId, contactId);
    if (!rows) return '';
    const label = phoneLabel({ row, view: directLinePhoneView(row, orvikId) });
    return `<div class="phone-unsent" data-direct-phone-unsent="${escapeHtml(contactId)}">`
      + `<p class="phone-from">to ${isolatedText(label)}</p>${rows}</div>`;
  }).join('');
}

// ---------------------------------------------------------------------------
// The box that writes to a phone

/**
 * Opens the box for a phone this orvik can write to: the menu closes, "Show
 * only these" ends, the line is opened when it is not on screen, and the
 * box takes the focus on the next frame. For any other phone only a repaint.
 */
export function openDirectLinePhoneBox(orvikId, contactId) {
  const id = text(orvikId);
  const phone = directLineSendablePhones(id).find((one) => text(one.row?.contactId) === text(contactId));
  if (!phone) {
    phonesEnv.render();
    return false;
  }
  phonesEnv.closeAttachMenu();
  state.chats ??= {};
  state.chats.onlyWaiting = '';
  state.chats.onlyWaitingShown = null;
  if (!(state.view === 'chats' && text(state.chats.selected) === directKey(id))) {
    phonesEnv.setRail(id);
    state.view = 'chats';
    openConversation(directKey(id), { setRail: phonesEnv.setRail });
  }
  state.chats.phoneSend = { orvikId: id, contactId: text(contactId) };
  phonesEnv.render();
  phonesEnv.requestFrame(() => globalThis.document?.querySelector?.('[data-phone-send-input]')?.focus?.());
  return true;
}

/** The phone the line writes to now, when it is still one this orvik can write to. */
export function directLinePhoneTarget(orvikId) {
  const open = state.chats?.phoneSend;
  if (!open || open.orvikId !== text(orvikId)) return null;
  return directLineSendablePhones(orvikId).find((one) => text(one.row?.contactId) === text(open.contactId)) ?? null;
}

function phoneMenu(bot, target) {
  const orvikId = text(bot?.orvik_id);
  const owner = { conversationKey: directKey(orvikId), orvikId };
  const open = attachMenuOpenFor(owner);
  const label = phoneLabel(target);
  const trigger = v7AttachButton(`Send a file or a skill to ${label}`, open, 'dl-plus');
  if (!open) return `<div class="v7-attach-wrap">${trigger}</div>`;
  const contactId = text(target.row?.contactId);
  let items = '';
  const file = contactFileItem({ ...target.row, ownerDevice: true });
  if (file) {
    items += v7MenuItem('file', file.busy ? 'Sending…' : 'File from this computer', `Up to ${file.limit}`,
      `${file.attrs}${file.busy ? ' disabled' : ''}`);
  }
  for (const skill of list(composerHooks.skillsOf(orvikId))) {
    const catalogId = text(skill?.catalog_id);
    if (!catalogId) continue;
    items += v7MenuItem('skill', `Skill: ${text(skill?.name) || catalogId}`, '',
      `data-cv-attach-skill-send="${escapeHtml(`${catalogId}:${contactId}`)}" data-skill-name="${escapeHtml(text(skill?.name))}"`);
  }
  items += v7MenuItem('skill', `Give ${codenameOf(bot)} a ${T('taskNoun')} instead`, '', 'data-cv-phonesend-off="true"');
  for (const other of directLineSendablePhones(orvikId)) {
    if (text(other.row?.contactId) === contactId) continue;
    const otherLabel = phoneLabel(other);
    items += v7MenuItem('phone', `Send to ${otherLabel}…`, otherLabel,
      `data-cv-phonesend="${escapeHtml(text(other.row?.contactId))}" data-cv-phonesend-orvik="${escapeHtml(orvikId)}"`);
  }
  return `<div class="v7-attach-wrap">${trigger}<div class="attach-menu" role="menu" data-attach-menu data-direct-attach-menu>`
    + `${items}${attachMenuStatusRow(attachMenuView())}</div></div>`;
}

/** The Direct line's composer while it writes to a phone, as the orvik; empty when no phone is the target. */
export function directLinePhoneComposer(bot) {
  const orvikId = text(bot?.orvik_id);
  const target = directLinePhoneTarget(orvikId);
  if (!target) return '';
  const contactId = text(target.row?.contactId);
  const label = phoneLabel(target);
  const draftKey = `${orvikId}::${contactId}`;
  const draft = String(state.contactDrafts?.[draftKey] ?? '');
  const pending = contactComposerSendPending();
  const gate = traySendGate([{ orvikId, targetKind: 'contact', targetId: contactId }], draft, pending);
  const tray = contactFileTray({ identity: orvikId, contactId });
  const box = `<textarea class="cinput" rows="1" data-phone-send-input="${escapeHtml(draftKey)}"`
    + ` data-stable-key="direct-phone-input" placeholder="${escapeHtml(`Message ${label}…`)}">${escapeHtml(draft)}</textarea>`;
  const send = v7SendButton(`data-action="contact-send-as" data-send-orvik="${escapeHtml(orvikId)}"`
    + ` data-send-contact="${escapeHtml(contactId)}"`, 'Send', gate.enabled, pending, gate.reason);
  const note = text(target.view?.nextStep);
  return `<div class="v6-composer v7-composer" data-phone-send-for="${escapeHtml(contactId)}">`
    + `<div class="phone-send-head"><span>To ${isolatedText(label)} · from ${isolatedText(codenameOf(bot))}</span>`
    + `<button type="button" class="icon-action" data-cv-phonesend-off="true"`
    + ` aria-label="${escapeHtml(`Stop writing to ${label}`)}" title="Close">×</button></div>`
    + `${allowanceUnsentRows(orvikId, contactId)}${v7Tray(tray, '', '')}`
    + `<div class="crow v7-box">${phoneMenu(bot, target)}${box}${send}</div>`
    + `${note ? `<p class="sendas" data-phone-send-note>${escapeHtml(note)}</p>` : ''}</div>`;
}

/** The phone box's draft as the owner types, with its Send patched by the same gate. */
export function phoneDraftInput(field) {
  const draftKey = field.getAttribute('data-phone-send-input') ?? '';
  const open = state.chats?.phoneSend;
  if (!open || draftKey !== `${open.orvikId}::${open.contactId}`) return;
  if (!state.contactDrafts || typeof state.contactDrafts !== 'object') state.contactDrafts = {};
  state.contactDrafts[draftKey] = field.value;
  const button = field.closest('.v7-box')?.querySelector('[data-action="contact-send-as"]');
  if (!button) return;
  const gate = traySendGate([{ orvikId: open.orvikId, targetKind: 'contact', targetId: open.contactId }], field.value,
    contactComposerSendPending());
  button.disabled = !gate.enabled;
}

/** A phone's bubble of the line: its phone, when the line still writes to it. */
export function replyOnPhoneTarget(mid) {
  const value = text(mid);
  if (!value.startsWith('c:')) return '';
  const rest = value.slice(2);
  const cut = rest.indexOf(':');
  if (cut <= 0) return '';
  const orvikId = rest.slice(0, cut);
  const contactId = rest.slice(cut + 1, rest.indexOf(':', cut + 1) > 0 ? rest.indexOf(':', cut + 1) : undefined);
  const selected = parseConversationKey(text(state.chats?.selected));
  if (selected.kind !== 'direct' || selected.orvikId !== orvikId) return '';
  return directLineSendablePhones(orvikId).some((one) => text(one.row?.contactId) === contactId) ? contactId : '';
}


// ---------------------------------------------------------------------------
// Wiring

/** The phones a Direct line may send to, each { contactId, label }, for the paperclip's entries. */
export const directLinePhoneTargets = (orvikId) => directLineSendablePhones(orvikId)
  .map((phone) => ({ contactId: text(phone.row?.contactId), label: phoneLabel(phone) }));

/** The contact ids of the phones a Direct line may send to, for the send's own check. */
export const directLinePhoneIds = (orvikId) => directLineSendablePhones(orvikId).map((phone) => text(phone.row?.contactId));

/**
 * Folds the phones into the Direct line: their entries, file cards, unsent
 * texts, problem cards and count, the paperclip's phone entries and the box
 * that writes to a phone, with its presses and typing. Called once at start.
 */
export function installDirectLinePhones({ render = () => {}, dispatchHooks, keyboardHooks, setRail = () => {} } = {}) {
  Object.assign(phonesEnv, { render, setRail, closeAttachMenu: () => { closeAttachMenuForAction(); } });
  const botOf = (orvikId) => botById(orvikId);
  Object.assign(directLinePaneEnv, {
    phoneEntries: (bot) => directLinePhoneItems(bot),
    isPhoneEntry,
    phoneAuthor: directLinePhoneAuthor,
    drawPhoneEntry: directLinePhoneEntry,
    phoneFileCards: directLinePhoneFileCards,
    phoneUnsent: directLinePhoneUnsent,
    // The rail asks every orvik on every paint: without a phone of a Home or
    // a phone row of its own, an orvik has none to pair again.
    phoneProblemsWaiting: (orvikId) => (!hasPhones(orvikId) ? 0 : directLinePhoneProblems(botOf(orvikId)).length),
    phoneProblemsWaitingUntil: (orvikId) => (hasPhones(orvikId) ? 0 : Infinity),
    phoneProblemsGeneration: () => phonesGeneration(),
    phoneProblemCards: (bot) => directLinePhoneProblems(bot).map((item) => directLinePhoneProblemCard(bot, item)).join(''),
    phoneComposer: (bot) => directLinePhoneComposer(bot),
    phoneSelectionScopes: directLinePhoneSelectionScopes,
  });
  deliveryScopeHooks.directLine = (orvikId) => directLineDeliveryScope(orvikId);
  attachMenuEnv.phoneTarget = (orvikId) => text(directLinePhoneTarget(orvikId)?.row?.contactId);
  fillChatsHooks({
    directLineShowsPhone: (orvikId, contactId) => directLineShowsPhone(orvikId, contactId),
    directLinePhoneUnread: (orvikId) => directLinePhoneUnread(orvikId),
    replyOnPhone: (message) => {
      if (message?.kind !== 'c') return '';
      const contactId = replyOnPhoneTarget(`c:${message.orvikId}:${message.contactId}:${message.messageId}`);
      const phone = contactId ? directLineSendablePhones(message.orvikId).find((one) => text(one.row?.contactId) === contactId)
        : null;
      return phone ? phoneLabel(phone) : '';
    },
  });
  dispatchHooks?.conversationCases.push(
    { selector: '[data-cv-phoneproblem-later]', handle: (element) => putPhoneProblemAway(
      element.getAttribute('data-cv-phoneproblem-orvik'), element.getAttribute('data-cv-phoneproblem-later')) },
    { selector: '[data-cv-phonesend]', handle: (element) => {
      openDirectLinePhoneBox(element.getAttribute('data-cv-phonesend-orvik'), element.getAttribute('data-cv-phonesend'));
    } },
    { selector: '[data-cv-phonesend-off]', handle: () => {
      if (state.chats) state.chats.phoneSend = null;
      closeAttachMenuForAction();
      render();
    } },
    { selector: '[data-cv-msgreplyphone]', handle: (element) => {
      const mid = text(element.getAttribute('data-cv-msgreplyphone'));
      const orvikId = parseConversationKey(mid).identity ?? '';
      const contactId = replyOnPhoneTarget(mid);
      if (state.chats) {
        state.chats.ctxMenu = null;
        state.chats.ctxMenuPending = null;
      }
      if (contactId) openDirectLinePhoneBox(orvikId, contactId);
      else render();
    } },
  );
  keyboardHooks?.inputFields.push({
    match: (target) => target.matches?.('[data-phone-send-input]'),
    handle: (target) => phoneDraftInput(target),
  });
}
