// The approval cards of an orvik's Direct line: the open three-key cards,
// the answered cards as record lines at their own time (or as full receipt
// cards when the daemon left a next step), a phone's answer under its card
// or alone once the card is gone, and the press of a key. Beside them the
// line's event cards: connect requests, their settled outcomes, offers that
// name no conversation and shared role templates.

import { state, botById } from '../core/app-state.js';
import { escapeHtml, isolatedText } from '../core/markup.js';
import { presentError } from '../core/error-presentation.js';
import { rosterIdentityMark } from '../frame/orvik-identity-icon.js';
import { recordRequestPhrase, streamTimeLabel } from '../core/conversation-stream-model.js';
import {
  APPROVAL_TONE_GLYPH, CLEARANCE_KEY_WORDS, WORKING_LABEL, cardButtons, cardEffectState, cardIsOpen, cardReceipt,
  cardsFromNotes, createPendingApprovals, decisionCooldown, partitionCards, pendingCardCount,
} from '../core/approval-card-model.js';
import {
  phoneDecisionForCard, phoneDecisionReceipts, phoneDecisionTone, unattachedPhoneDecisions,
} from './phone-decision-receipt.js';
import { journalSummaryLine, streamRecord, streamRecordLine, toggleOpenKey } from '../frame/conversation-pieces.js';
import { directLineOnlyWaitingKeep, directLinePaneEnv } from './direct-line-pane.js';
import { showToast } from '../frame/navigation.js';
import { chatsHooks } from '../conversations/chats-hooks.js';
import {
  approvalRecordHome, directLineMovedPendingIds, noteLivesElsewhere, pairingRecordHome,
} from '../conversations/chats-clusters.js';
import { openConversation } from '../conversations/chats-opening.js';
import { setChatRail } from '../conversations/chats-rail.js';
import { directKey, groupKey } from '../conversations/conversation-list-model.js';
import { pairingCardsForSurface, pairingRequestViews } from '../conversations/pairing-presentation-model.js';
import { pairingRequestCard } from '../conversations/chats-requests.js';
import { directLineFileOfferCards } from '../conversations/contact-files.js';

const text = (value) => (value === undefined || value === null ? '' : String(value).trim());
const codenameOf = (bot) => text(bot?.codename);
const summaryLine = (body) => journalSummaryLine(body).line;
const nowMs = () => Number(state.now) || Date.now();

// One set for the page: a card answering has its keys dead until its answer is in.
export const pendingApprovals = createPendingApprovals();

const EMPTY_LINE = Object.freeze({ cards: Object.freeze([]), receipts: Object.freeze([]) });
const lineMemo = new WeakMap();
// Each orvik's line as last read, with the receipts kept by clearance id.
const lastRead = new Map();

// Whether `after` holds every row of `before`, in its places, and maybe more after them.
function grownFrom(before, after) {
  if (after.length < before.length) return false;
  for (let at = 0; at < before.length; at += 1) if (after[at] !== before[at]) return false;
  return true;
}

/**
 * The cards and phone receipts of an orvik's owner line, read once per list
 * the store published. A list that holds the last one read with notes added
 * at its end, as a new note arrives, is read on from where that one ended:
 * each note is its own card or none.
 */
export function approvalLineOf(orvikId) {
  const id = text(orvikId);
  const rows = state.ownerLines?.[id];
  if (!Array.isArray(rows)) return EMPTY_LINE;
  let held = lineMemo.get(rows);
  if (!held) {
    const last = lastRead.get(id);
    const from = last && grownFrom(last.rows, rows) ? last.rows.length : 0;
    const kept = from ? new Map(last.kept) : new Map();
    const receipts = phoneDecisionReceipts(rows, kept, from);
    const cards = from ? [...last.held.cards, ...cardsFromNotes(rows.slice(from))] : cardsFromNotes(rows);
    held = Object.freeze({ cards, receipts });
    lineMemo.set(rows, held);
    lastRead.set(id, { rows, held, kept });
  }
  return held;
}

const botOf = (orvikId) => botById(orvikId);

// A settled card whose answer lives in a contact conversation is drawn there instead.
const livesHere = (bot, card) => approvalRecordHome(bot, card, nowMs()) === directKey(text(bot?.orvik_id));

/** The open cards of the line, which its waiting count counts. */
export function approvalCardsWaiting(orvikId) {
  const { cards } = approvalLineOf(orvikId);
  // The rail asks every orvik on every paint: a line without cards has none waiting.
  if (!cards.length) return 0;
  const bot = botOf(orvikId);
  return pendingCardCount(cards.filter((card) => livesHere(bot, card)), nowMs());
}

// The owner lines as last seen, and a number that moves whenever one of
// them is another list: each publication brings the lines anew, most of
// them the very lists they were.
let linesSeen = { lines: undefined, generation: 0 };

function sameLines(a, b) {
  if (!a || !b || typeof a !== 'object' || typeof b !== 'object') return a === b;
  const keys = Object.keys(b);
  if (keys.length !== Object.keys(a).length) return false;
  for (const key of keys) if (a[key] !== b[key]) return false;
  return true;
}

/** A number that moves whenever an orvik's owner line is a new list. */
export function approvalLinesGeneration() {
  const lines = state.ownerLines;
  if (lines !== linesSeen.lines) {
    linesSeen = { lines, generation: linesSeen.generation + (sameLines(linesSeen.lines, lines) ? 0 : 1) };
  }
  return linesSeen.generation;
}

/** Until when the line's waiting cards stand by time alone: a line with cards is counted at every paint. */
export const approvalCardsWaitingUntil = (orvikId) => (approvalLineOf(orvikId).cards.length ? 0 : Infinity);

/** The pending ids of the line's open cards, recorded when "Show only these" turns on. */
export function approvalWaitingIds(orvikId) {
  const now = nowMs();
  return approvalLineOf(orvikId).cards.filter((card) => cardIsOpen(card, now)).map((card) => card.pendingId);
}

// ---------------------------------------------------------------------------
// Words

/** "Expires in {m} min" or "Expires in {h}h", minutes rounded up; nothing without a deadline or once past it. */
export function approvalExpiresLabel(card, now = nowMs()) {
  const deadline = Number(card?.expiresAt);
  if (!Number.isFinite(deadline) || deadline <= 0) return '';
  const left = deadline * 1000 - now;
  if (left <= 0) return '';
  const minutes = Math.ceil(left / 60_000);
  return minutes < 60 ? `Expires in ${minutes} min` : `Expires in ${Math.floor(minutes / 60)}h`;
}

/** The desktop's word for a key; "Working…" stays as it is. */
export const clearanceKeyLabel = (id, label) => (label === WORKING_LABEL ? label : CLEARANCE_KEY_WORDS[id] ?? label);

/** A key's accessible name: its word and which question it answers. */
export function approvalKeyName(word, preview) {
  const line = summaryLine(preview);
  return line ? `${word} — ${line}` : word;
}

/** Everything a press needs, read from the key itself. */
export function approvalPressTarget(element) {
  const choice = text(element?.getAttribute?.('data-approval-choice'));
  const pendingId = text(element?.getAttribute?.('data-approval-pending'));
  const orvikId = text(element?.getAttribute?.('data-approval-orvik'));
  if (!['once', 'always', 'cancel'].includes(choice) || !pendingId || !orvikId) return null;
  return { choice, pendingId, orvikId };
}

const glyph = (tone) => `<span class="approval-glyph" data-tone="${escapeHtml(tone)}" aria-hidden="true">${
  escapeHtml(APPROVAL_TONE_GLYPH[tone] ?? '?')}</span>`;

/** The phone's answer under its card, as the phone wrote it. */
export function phoneDecisionLine(phone, pendingId) {
  if (!phone) return '';
  return `<p class="phone-decision" data-phone-decision="${escapeHtml(phone.decision || 'unknown')}"`
    + ` data-phone-decision-for="${escapeHtml(pendingId)}">${glyph(phoneDecisionTone(phone))} `
    + `${escapeHtml(phone.message)}</p>`;
}

/** A phone's answer whose card is no longer on the line: one record line. */
export function phoneDecisionCard(phone) {
  const time = streamTimeLabel(phone.createdAt);
  const sentence = phone.message.replace(/\.$/u, '');
  const key = `phone-decision:${phone.clearanceId}`;
  return streamRecordLine({
    key, glyph: APPROVAL_TONE_GLYPH[phoneDecisionTone(phone)], tone: phoneDecisionTone(phone),
    words: time ? `${sentence} · ${time}` : sentence,
    more: escapeHtml(time ? `Answered ${time}. The request it answered is no longer here.`
      : 'The request it answered is no longer here.'),
    attrs: ` data-phone-decision-card="${escapeHtml(phone.clearanceId)}"`,
  });
}

/** When an answered card settled: its effect's time, else the phone's answer, else the ask. */
export function approvalSettledAt(card, phone) {
  const at = Number(card?.effectRef?.at);
  if (Number.isFinite(at) && at > 0) return at;
  if (phone?.createdAt > 0) return phone.createdAt;
  return Number(card?.askedAt) || 0;
}

/** What an approved action came to: a detail, or a shared file with its group and time. */
export function approvalEffectResult(card) {
  const ref = card?.effectRef ?? null;
  const effect = cardEffectState(card);
  if (effect.state === null && !ref) return { detail: 'waiting for the result', request: '', at: 0, groupId: '' };
  if (effect.state === 'applied' && ref?.kind === 'group_share_file' && text(ref.file_name) && text(ref.group_name)) {
    const at = Number(ref.at);
    const time = Number.isFinite(at) && at > 0 ? streamTimeLabel(at) : '';
    return { request: ` sharing ${text(ref.file_name)} with ${text(ref.group_name)}`,
      detail: time ? `shared ${time}` : 'shared', at: Number.isFinite(at) && at > 0 ? at : 0, groupId: text(ref.group_id) };
  }
  return { detail: '', request: '', at: 0, groupId: '' };
}

function leadOf(receipt) {
  if (receipt.outcome === 'confirmed' && receipt.tone === 'ok') return 'You approved';
  if (receipt.outcome === 'cancelled' && receipt.label === 'You cancelled this.') return 'You declined';
  if (receipt.outcome === 'expired') return 'No answer in time';
  return '';
}

function fullReceiptCard(card, receipt, phone) {
  const request = text(card.preview);
  return `<div class="event-card approval-receipt" data-approval-answered="full" data-approval-card="${
    escapeHtml(card.pendingId)}" tabindex="-1">`
    + `<p>${glyph(receipt.tone)} <strong>${escapeHtml(receipt.label || 'This request is closed.')}</strong>`
    + `${request ? ` — ${escapeHtml(request)}` : ''}</p>`
    + `${receipt.message ? `<p>${escapeHtml(receipt.message)}</p>` : ''}`
    + `${receipt.nextStep ? `<p class="approval-next-step">${escapeHtml(receipt.nextStep)}</p>` : ''}`
    + `${phoneDecisionLine(phone, card.pendingId)}</div>`;
}

/**
 * An answered card: one quiet record line, or the full receipt card when the
 * daemon left a next step or the decision is none the line can word.
 * Answers { html, alone }.
 */
export function approvalAnsweredLine(card, phone, now = nowMs()) {
  const receipt = cardReceipt(card, now);
  if (!receipt) return { html: '', alone: false };
  const lead = leadOf(receipt);
  if (receipt.nextStep || !lead) return { html: fullReceiptCard(card, receipt, phone), alone: false };
  let where = '';
  if (phone) {
    const same = phoneDecisionTone(phone) === receipt.tone && ['approved', 'declined'].includes(phone.decision)
      && lead !== 'No answer in time';
    where = same ? 'on your phone' : phone.message;
  }
  const result = lead === 'You approved' ? approvalEffectResult(card) : { detail: '', request: '', at: 0, groupId: '' };
  const request = result.request || (text(card.preview) ? `: ${recordRequestPhrase(card.preview)}` : '');
  const asked = !result.at && card.askedAt ? streamTimeLabel(card.askedAt) : '';
  const words = [`${lead}${request}`, where, result.detail, asked].filter(Boolean).join(' · ');
  const more = `<p>${escapeHtml(text(card.preview) || 'The request was not saved.')}</p>`
    + `${receipt.message ? `<p>${escapeHtml(receipt.message)}</p>` : ''}${phoneDecisionLine(phone, card.pendingId)}`;
  const actions = result.groupId
    ? `<button type="button" class="link-button" data-cv-recordgroup="${escapeHtml(result.groupId)}">Open group</button>` : '';
  const phoneAttrs = phone ? ` data-phone-decision="${escapeHtml(phone.decision || 'unknown')}"`
    + ` data-phone-decision-for="${escapeHtml(card.pendingId)}"` : '';
  const html = streamRecordLine({
    key: `approval:${card.pendingId}`, glyph: APPROVAL_TONE_GLYPH[receipt.tone], tone: receipt.tone, words, more, actions,
    attrs: ` data-approval-answered="plain" data-approval-card="${escapeHtml(card.pendingId)}" tabindex="-1"${phoneAttrs}`,
  });
  return { html, alone: Boolean(actions) };
}

/** An open card with its three keys (two when a standing grant may not be offered). */
export function openApprovalCard(bot, card, phone, now = nowMs()) {
  const orvikId = text(bot?.orvik_id);
  const name = codenameOf(bot) || 'Your ORvik';
  const busy = pendingApprovals.isPending(card.pendingId);
  const keys = cardButtons(card, { busy, nowMs: now }).map((key) => {
    const word = clearanceKeyLabel(key.id, key.label);
    return `<button type="button" class="btn btn-sm${key.primary ? ' btn-primary' : ''}"`
      + ` data-approval-choice="${key.id}" data-approval-pending="${escapeHtml(card.pendingId)}"`
      + ` data-approval-orvik="${escapeHtml(orvikId)}" aria-label="${escapeHtml(approvalKeyName(word, card.preview))}"`
      + `${key.disabled ? ' disabled' : ''}>${escapeHtml(word)}</button>`;
  }).join('');
  const asked = card.askedAt ? streamTimeLabel(card.askedAt) : '';
  const expires = approvalExpiresLabel(card, now);
  const icon = rosterIdentityMark(bot, 17);
  return `<div class="approval-slot" data-stable-key="approval:${escapeHtml(card.pendingId)}">`
    + `<article class="event-card approval-card" data-approval-card="${escapeHtml(card.pendingId)}" tabindex="-1">`
    + `<p class="approval-head">${icon} <strong>${isolatedText(`${name} asks`)}</strong>`
    + `${asked ? ` · ${escapeHtml(asked)}` : ''}${expires ? ` <span class="approval-expires">${escapeHtml(expires)}</span>` : ''}</p>`
    + `<p class="approval-request">${escapeHtml(card.preview)}</p>`
    + `${phoneDecisionLine(phone, card.pendingId)}`
    + `<div class="approval-actions">${keys}</div>`
    + `${card.toolName ? `<details class="approval-details"><summary>Details</summary><p>${escapeHtml(card.toolName)}</p></details>` : ''}`
    + `${card.canAlways === true ? '' : '<p class="approval-note">Always allow is not offered for this one: sensitive actions always need a fresh yes.</p>'}`
    + '</article></div>';
}

/**
 * The line's approval cards. With a record list (the normal view) each card
 * becomes a record at its own time and nothing is answered; under "Show
 * only these" the cards still live that wait or waited when the view began,
 * after the newest message.
 */
export function v6ApprovalCards(bot, records = null) {
  const orvikId = text(bot?.orvik_id);
  if (!orvikId) return '';
  const { cards, receipts } = approvalLineOf(orvikId);
  const alone = unattachedPhoneDecisions(receipts, cards);
  if (!cards.length && !alone.length) return '';
  const now = nowMs();
  // An answer that lives in a contact conversation is drawn there, not here.
  const moved = directLineMovedPendingIds(bot, now);
  const here = moved.size ? cards.filter((card) => !moved.has(card.pendingId)) : cards;
  if (Array.isArray(records)) {
    for (const card of here) {
      const phone = phoneDecisionForCard(receipts, card.pendingId);
      if (cardIsOpen(card, now)) {
        records.push(streamRecord(`approval:${card.pendingId}`, card.askedAt, true, false,
          () => openApprovalCard(bot, card, phone)));
      } else {
        const line = approvalAnsweredLine(card, phone, now);
        records.push(streamRecord(`approval:${card.pendingId}`, approvalSettledAt(card, phone), false, line.alone,
          () => approvalAnsweredLine(card, phone).html));
      }
    }
    for (const phone of alone) {
      records.push(streamRecord(`phone-decision:${phone.clearanceId}`, phone.createdAt, false, false,
        () => phoneDecisionCard(phone)));
    }
    return '';
  }
  if (state.chats?.onlyWaiting !== orvikId) return '';
  return partitionCards(here, now).live
    .filter((card) => cardIsOpen(card, now) || directLineOnlyWaitingKeep(orvikId, card.pendingId))
    .map((card) => {
      const phone = phoneDecisionForCard(receipts, card.pendingId);
      return cardIsOpen(card, now) ? openApprovalCard(bot, card, phone, now) : approvalAnsweredLine(card, phone, now).html;
    }).join('');
}

// ---------------------------------------------------------------------------
// The press of a key

/**
 * One press: refused for an orvik gone from the roster and, silently, for a
 * card already answering; the daemon's answer decides the card, never an
 * optimistic "approved".
 */
export async function pressApprovalKey(element, { store, render = () => {}, toast = () => {} } = {}) {
  const target = approvalPressTarget(element);
  if (!target) return false;
  const bot = botOf(target.orvikId);
  if (!bot || bot.archived === true || bot.status === 'archived') {
    toast('Not done yet', 'That ORvik is no longer on this roster.', 'amber');
    render();
    return false;
  }
  if (!pendingApprovals.begin(target.pendingId)) return false;
  render();
  const fallback = 'That decision could not be sent right now. Try again.';
  try {
    const answer = await store.confirmOwnerCard(target.orvikId, target.pendingId, target.choice);
    const message = typeof answer?.message === 'string' ? answer.message.trim() : '';
    if (answer && message) toast('Approval', message, target.choice === 'cancel' ? '' : 'green');
    else if (!answer) toast('Not done yet', presentError(state.projectionError ?? '', fallback) || fallback, 'amber');
  } catch {
    toast('Not done yet', fallback, 'amber');
  } finally {
    pendingApprovals.end(target.pendingId);
    render();
  }
  return true;
}

// ---------------------------------------------------------------------------
// Event cards of the Direct line

/** The settled connect requests of an orvik that stay in its line, as records or (under the view) as lines. */
export function settledRequestLines(orvikId, views, records) {
  const out = [];
  for (const view of views) {
    const at = view.decidedAt || view.lastActivityAt;
    const draw = () => streamRecordLine({
      key: `request:${view.requestId}`, glyph: APPROVAL_TONE_GLYPH[view.receiptTone || 'unsure'],
      tone: view.receiptTone || 'unsure', words: view.receipt,
      attrs: ` data-pairing-receipt="${escapeHtml(view.requestId)}"`,
    });
    if (Array.isArray(records)) records.push(streamRecord(`request:${view.requestId}`, at, false, false, draw));
    else if (directLineOnlyWaitingKeep(orvikId, view.requestId)) out.push(draw());
  }
  return out.join('');
}

/** The connect requests of a Direct line, live and settled: a contact conversation never shows a stranger's request. */
function directLineConnectRequests(orvikId, contactId, records) {
  if (contactId) return '';
  const rows = list(chatsHooks.pairingRequestRows());
  const live = pairingCardsForSurface(rows, { kind: 'direct', orvikId });
  let html = '';
  for (const view of live) {
    if (Array.isArray(records)) {
      records.push(streamRecord(`request:${view.requestId}`, view.createdAt, true, false, () => pairingRequestCard(view)));
    } else html += pairingRequestCard(view);
  }
  const bot = botOf(orvikId);
  const settled = pairingRequestViews(rows).filter((view) => view.orvikId === orvikId && view.terminal
    && view.role !== 'requester' && pairingRecordHome(bot, rawRequestRow(rows, view)) === directKey(orvikId));
  return html + settledRequestLines(orvikId, settled, records);
}

// ---------------------------------------------------------------------------
// Wiring

/**
 * Puts the approval cards and the event cards into the Direct line: its
 * decision cards and records, the approvals part of its waiting count, the
 * ids "Show only these" keeps, and the presses of a key, a record and its
 * group. Called once at start.
 */
export function installApprovalCards({ store, render = () => {}, dispatchHooks, eventCardHooks,
  toast = (title, body, tone) => showToast(title, body, tone) } = {}) {
  decisionCooldown.render = render;
  Object.assign(directLinePaneEnv, {
    decisionCards: (bot, records) => v6ApprovalCards(bot, records),
    approvalCardsWaiting: (orvikId) => approvalCardsWaiting(orvikId),
    approvalCardsWaitingUntil: (orvikId) => approvalCardsWaitingUntil(orvikId),
    approvalCardsGeneration: () => approvalLinesGeneration(),
    approvalWaitingIds: (orvikId) => approvalWaitingIds(orvikId),
    livesElsewhere: (orvikId, note) => noteLivesElsewhere(botOf(orvikId), note, nowMs()),
  });

  if (eventCardHooks) {
    Object.assign(eventCardHooks, { connectRequests: directLineConnectRequests,
      fileOffers: (orvikId) => directLineFileOfferCards(orvikId) });
  }

  dispatchHooks?.conversationCases.push(
    { selector: '[data-approval-choice]', handle: (element) => {
      if (element.disabled) return;
      void pressApprovalKey(element, { store, render, toast });
    } },
    { selector: '[data-cv-recordtoggle]', handle: (element) => {
      toggleOpenKey('recordOpen', element.getAttribute('data-cv-recordtoggle'));
      render();
    } },
    { selector: '[data-cv-recordgroup]', handle: (element) => {
      const groupId = text(element.getAttribute('data-cv-recordgroup'));
      if (groupId) openConversation(groupKey(groupId), { setRail: setChatRail });
    } },
  );
}

const list = (value) => (Array.isArray(value) ? value : []);
const rawRequestRow = (rows, view) => rows.find((row) => text(row?.request_id ?? row?.requestId) === view.requestId
  && text(row?.orvik_id ?? row?.orvikId) === view.orvikId) ?? null;
