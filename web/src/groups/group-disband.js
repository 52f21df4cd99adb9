// Disbanding a room on screen: the owner's control in Group info, the
// two-turn confirmation drawn as an approval card in the room's stream, and
// the banner of a disbanded room. The card settles only on the daemon's
// proof; a lost or unreadable answer re-reads every carrier, whose merged
// lifecycle then settles it. Disbanded is sticky.

import { state } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { desktopGroupDisbandConfirm, desktopGroupDisbandPreview } from '../core/projection-api.js';
import { presentCaughtError } from '../core/error-presentation.js';
import { cardButtons, cardReceipt } from '../core/approval-card-model.js';
import { chatIdentityCodename, chatRowByKey } from '../conversations/chats-clusters.js';
import { chatGroupDataKey, groupLifecycleForRow, loadGroupHistory, loadGroupList, loadGroupMembers } from './group-data.js';
import {
  GROUP_DISBANDED_COPY, GROUP_DISBAND_OPEN_FAILED, GROUP_DISBAND_PHASE, GROUP_DISBAND_UNKNOWN, groupDisbandAuthority,
  groupDisbandCard, groupDisbandFailed, groupDisbandOpening, groupDisbandPending, groupDisbandSettled, groupDisbandSettling,
  groupIsDisbanded,
} from './group-disband-model.js';
import { groupCarrierIds } from './group-carriers.js';

const esc = escapeHtml;
const str = (value) => (typeof value === 'string' ? value : '');

/** The page's seams: repaint and the summaries read after a settled disband. */
export const groupDisbandEnv = {
  render: () => {},
  refreshSummaries: () => {},
  now: () => Number(state.now) || Date.now(),
};

const cards = () => {
  state.chats ??= {};
  state.chats.groupDisband ??= {};
  return state.chats.groupDisband;
};

const OPEN_PHASES = new Set([GROUP_DISBAND_PHASE.OPENING, GROUP_DISBAND_PHASE.PENDING, GROUP_DISBAND_PHASE.SETTLING]);

function readsOf(row) {
  const reads = {};
  for (const carrier of groupCarrierIds(row)) reads[carrier] = state.chats?.groupMembers?.[chatGroupDataKey(carrier, row.groupId)] ?? null;
  return reads;
}

const disbandedNow = (row) => groupIsDisbanded(groupLifecycleForRow(row));

/** Group info's owner control: only with authority and a room not disbanded. */
export function groupDisbandOwnerControl(row, reads = readsOf(row)) {
  const disbanded = disbandedNow(row);
  const authority = groupDisbandAuthority({ carriers: groupCarrierIds(row), readsByOrvik: reads, disbanded });
  if (!authority) return '';
  const card = cards()[row.key];
  const waiting = OPEN_PHASES.has(card?.phase) && !(card.phase === GROUP_DISBAND_PHASE.PENDING
    && cardButtons(groupDisbandCard(card), { nowMs: groupDisbandEnv.now() }).length === 0);
  const who = chatIdentityCodename(authority.orvikId);
  return `<section class="group-info-section" data-group-owner><h4>Group owner</h4><p class="muted">${esc(GROUP_DISBANDED_COPY.ownerDetail)}</p>`
    + `<button type="button" class="btn danger-action" data-action="disband-start" data-disband="${esc(`${row.key}:${authority.orvikId}`)}"`
    + ` aria-label="${esc(`Disband group as ${who}`)}"${waiting ? ' disabled' : ''}>${waiting ? 'Waiting for your decision…' : 'Disband group'}</button></section>`;
}

/** A press of Disband group or Try again; value row key + ":" + the pressed orvik. */
export async function beginGroupDisband(value) {
  const raw = str(value);
  const cut = raw.lastIndexOf(':');
  if (cut <= 0) return false;
  const row = chatRowByKey(raw.slice(0, cut));
  const orvikId = raw.slice(cut + 1);
  if (row?.kind !== 'group' || disbandedNow(row)) return false;
  const current = cards()[row.key];
  if (OPEN_PHASES.has(current?.phase) && !(current.phase === GROUP_DISBAND_PHASE.PENDING
    && cardButtons(groupDisbandCard(current), { nowMs: groupDisbandEnv.now() }).length === 0)) return false;
  const authority = groupDisbandAuthority({ carriers: groupCarrierIds(row), readsByOrvik: readsOf(row) });
  if (!authority || authority.orvikId !== orvikId) return false;
  const opening = groupDisbandOpening(orvikId, row.groupId);
  cards()[row.key] = opening;
  state.chats.membersOpen = false;
  state.chats.infoOpen = false;
  groupDisbandEnv.render();
  let next;
  try {
    next = groupDisbandPending(opening, await desktopGroupDisbandPreview({ orvikId, groupId: row.groupId }));
  } catch (failure) {
    next = groupDisbandFailed(opening, presentCaughtError(failure, GROUP_DISBAND_OPEN_FAILED));
  }
  if (cards()[row.key] === opening) cards()[row.key] = next;
  groupDisbandEnv.render();
  return true;
}

function rereadCarriers(row, { history = false } = {}) {
  for (const carrier of groupCarrierIds(row)) {
    loadGroupList(carrier, true);
    loadGroupMembers(carrier, row.groupId, true);
    if (history) loadGroupHistory(carrier, row.groupId, true);
  }
}

/** The owner's choice on an open card: once or cancel, only a button the card offers now. */
export async function settleGroupDisband(value) {
  const raw = str(value);
  const cut = raw.lastIndexOf(':');
  if (cut <= 0) return false;
  const row = chatRowByKey(raw.slice(0, cut));
  const choice = raw.slice(cut + 1);
  const card = row ? cards()[row.key] : null;
  if (!row || card?.phase !== GROUP_DISBAND_PHASE.PENDING || (choice !== 'once' && choice !== 'cancel')) return false;
  if (!cardButtons(groupDisbandCard(card), { nowMs: groupDisbandEnv.now() }).some((button) => button.id === choice)) return false;
  const settling = groupDisbandSettling(card);
  cards()[row.key] = settling;
  groupDisbandEnv.render();
  let next;
  try {
    next = groupDisbandSettled(settling, await desktopGroupDisbandConfirm({
      orvikId: settling.orvikId, pendingConfirmationId: settling.pendingId, choice }));
  } catch (failure) {
    next = groupDisbandFailed(settling, presentCaughtError(failure, GROUP_DISBAND_UNKNOWN));
  }
  cards()[row.key] = next;
  if (next.phase === GROUP_DISBAND_PHASE.DISBANDED) {
    const at = Date.now();
    next.disbandedAtMs = at;
    for (const carrier of groupCarrierIds(row)) {
      const entry = state.chats?.groupMembers?.[chatGroupDataKey(carrier, row.groupId)];
      if (entry) Object.assign(entry, { lifecycle_state: 'disbanded', disbanded_at_ms: entry.disbanded_at_ms || at });
    }
    rereadCarriers(row, { history: true });
    groupDisbandEnv.refreshSummaries();
  } else if (next.phase === GROUP_DISBAND_PHASE.ERROR) {
    rereadCarriers(row);
  } else {
    groupDisbandEnv.refreshSummaries();
  }
  groupDisbandEnv.render();
  return true;
}

// ---------------------------------------------------------------------------
// In the stream

export function groupDisbandTerminalBanner(row) {
  if (!disbandedNow(row)) return '';
  return `<div class="event-card group-disbanded-banner" role="status" data-group-disbanded="${esc(row.key)}">`
    + `<strong>${esc(GROUP_DISBANDED_COPY.title)}</strong><span>${esc(GROUP_DISBANDED_COPY.detail)}</span></div>`;
}

function receiptMarkup(row, receipt) {
  const mark = receipt.tone === 'ok' ? '✓' : '✕';
  const label = receipt.label || 'This confirmation is closed.';
  return `<div class="event-card approval-card is-closed" data-disband-card="${esc(row.key)}" data-disband-receipt="${esc(receipt.tone)}">`
    + `<p><span aria-hidden="true">${mark}</span> <strong>${esc(label)}</strong></p>`
    + `${receipt.message ? `<p>${esc(receipt.message)}</p>` : ''}</div>`;
}

export function groupDisbandCardMarkup(row) {
  const action = cards()[row?.key];
  if (!action) return '';
  if (action.phase === GROUP_DISBAND_PHASE.OPENING) {
    return `<div class="event-card" data-disband-card="${esc(row.key)}" role="status">Opening the confirmation…</div>`;
  }
  if (action.phase === GROUP_DISBAND_PHASE.ERROR) {
    if (disbandedNow(row)) {
      return receiptMarkup(row, cardReceipt(groupDisbandCard({ ...action, phase: GROUP_DISBAND_PHASE.DISBANDED }), 0));
    }
    return `<div class="event-card receipt-error" data-disband-card="${esc(row.key)}"><strong>The group status needs checking</strong>`
      + `<p role="alert">${esc(action.error)}</p><button type="button" class="btn btn-sm" data-action="disband-retry"`
      + ` data-disband="${esc(`${row.key}:${action.orvikId}`)}">Try again</button></div>`;
  }
  const card = groupDisbandCard(action);
  const now = groupDisbandEnv.now();
  const receipt = cardReceipt(card, now);
  if (receipt) return receiptMarkup(row, receipt);
  const buttons = cardButtons(card, { busy: action.phase === GROUP_DISBAND_PHASE.SETTLING, nowMs: now });
  const drawn = buttons.map((button) => `<button type="button" class="btn btn-sm${button.primary ? ' btn-primary' : ''}"`
    + ` data-action="disband-choice" data-disband-choice="${esc(`${row.key}:${button.id}`)}"`
    + ` aria-label="${esc(`${button.label} — ${card.preview}`)}"${button.disabled ? ' disabled' : ''}>${esc(button.label)}</button>`).join('');
  return `<div class="event-card approval-card" data-disband-card="${esc(row.key)}">`
    + '<p><span aria-hidden="true">🔑</span> Waiting for your decision</p>'
    + `<p data-disband-preview>${esc(card.preview)}</p><div class="approval-actions">${drawn}</div>`
    + '<p class="muted">Disbanding a group always needs a fresh yes.</p></div>';
}
