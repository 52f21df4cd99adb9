// How new people reach an orvik, on its Profile: the New contact section
// (the public invite link, the pairing code, pasting an invitation and the
// requests it sent), the code dialog of the live link, the Overview's New
// contact line, their reads and presses, and the once-a-second upkeep of
// their countdowns. The roster-wide reception read feeds Chats.
//
// Reading never mints: only "Share invite" and "Rotate" ask for a new link.
// The code dialog belongs to the link it was opened on and closes when that
// link stops being the live one.

import {
  state, bots, capitalizeWord, timeLabel, contactsInviteStateFor, updateContactsInviteState,
} from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { displayCaughtError, displayError } from '../core/main-wording.js';
import { featureActionErrorMessage, normalizeRuntimeAcquisitionError } from '../core/runtime-acquisition-model.js';
import {
  desktopPairingCodeCreate, desktopReceptionInviteRecords, desktopReceptionRevokeInvite, desktopReceptionRotateInvite,
  desktopReceptionSnapshot,
} from '../core/projection-api.js';
import { showToast } from '../frame/navigation.js';
import { attributeSelector, focusLost, focusWhenDrawn } from '../frame/focus-keep.js';
import { profSection } from '../roster/profile-section.js';
import { contactsInviteBox, profileOutgoingRequests } from '../conversations/chats-requests.js';
import { profileOutgoingPairingSections } from '../conversations/pairing-presentation-model.js';
import { loadBriefExtras } from '../conversations/direct-line.js';
import { chatsHooks, fillChatsHooks } from '../conversations/chats-hooks.js';
import { loadConversationSummaries } from '../conversations/chats-summaries.js';
import {
  INVITE_LEDGER_REFRESH_MS, PARTIAL_REVOKE_HINT, inviteLedgerNeedsRefresh, inviteRecordLine, inviteUsageSummary,
  normalizeInvite, publicInviteIsActive, publicInviteQrModel, v6ExpiryLabel,
} from './reception-model.js';

export { v6ExpiryLabel };

const PAIR_CODE_LIFE_MS = 20 * 60_000;
const TRY_AGAIN = 'Quillmere couldn\'t finish that just now. Wait a few seconds, then try again.';

const env = {
  render: () => {},
  refreshProjection: () => {},
};
// The page's clock, as the app tick last set it: a countdown drawn in a
// paint and the one the tick rewrites read the same time.
const pageNow = () => Number(state.now) || Date.now();
const hidden = () => globalThis.document?.visibilityState === 'hidden';

const esc = escapeHtml;
const text = (value) => (typeof value === 'string' ? value : '');
const trimmed = (value) => text(value).trim();
const payloadOf = (answer) => (answer && typeof answer === 'object' && answer.data && typeof answer.data === 'object'
  ? answer.data : answer ?? {});
const codenameOf = (row) => trimmed(row?.codename) || trimmed(row?.display_name) || trimmed(row?.orvik_id);
const activeRow = (row) => row && row.archived !== true && row.status !== 'archived';

function prof() {
  if (!state.prof || typeof state.prof !== 'object') state.prof = {};
  const p = state.prof;
  // Kept in a Map so expired codes leave in the order they were first stored.
  if (!(p.pairCode instanceof Map)) p.pairCode = new Map();
  if (!p.rotatedSeen || typeof p.rotatedSeen !== 'object') p.rotatedSeen = {};
  if (!p.outgoingEarlierOpen || typeof p.outgoingEarlierOpen !== 'object') p.outgoingEarlierOpen = {};
  return p;
}

// ---------------------------------------------------------------------------
// Per-orvik public-contact state

const CONTACT_DEFAULTS = Object.freeze({ invite: null, records: [], loaded: false, loading: false, busy: false,
  fetchedAtMs: 0, error: '', errorAction: '', notice: '' });

export function publicContactState(orvikId) {
  const held = state.publicContact?.[orvikId];
  return { ...CONTACT_DEFAULTS, ...(held && typeof held === 'object' ? held : {}) };
}

export function setPublicContactState(orvikId, patch) {
  if (!state.publicContact || typeof state.publicContact !== 'object') state.publicContact = {};
  state.publicContact[orvikId] = { ...publicContactState(orvikId), ...patch };
}

export function newContactSectionVisible(orvikId) {
  return state.view === 'rolecard' && state.selectedOrvikId === orvikId && !hidden();
}

/** The invite card read; unforced it waits out the 20 s window. */
export async function loadPublicContact(orvikId, force = false) {
  const id = trimmed(orvikId);
  if (!id) return;
  const held = publicContactState(id);
  if (held.loading) return;
  if (!force && !inviteLedgerNeedsRefresh({ loaded: held.loaded, loading: held.loading, fetchedAtMs: held.fetchedAtMs,
    nowMs: pageNow(), visible: true, intervalMs: INVITE_LEDGER_REFRESH_MS })) return;
  setPublicContactState(id, { loading: true });
  try {
    const answer = payloadOf(await desktopReceptionInviteRecords({ orvikId: id }));
    setPublicContactState(id, { invite: answer.invite ?? null, records: Array.isArray(answer.records) ? answer.records : [],
      notice: text(answer.unsaved_link_notice), error: '', errorAction: '' });
  } catch (failure) {
    setPublicContactState(id, { error: displayCaughtError(failure, 'This ORvik\'s public link could not be checked. Try again.'),
      errorAction: '' });
  }
  setPublicContactState(id, { loading: false, loaded: true, fetchedAtMs: pageNow() });
  env.render();
}

/** The one re-read entry point: forced reads at once, else only while the section is on screen and due. */
export function refreshPublicContactLedger(orvikId, force = false) {
  const id = trimmed(orvikId);
  if (!id) return;
  if (force) {
    loadPublicContact(id, true);
    return;
  }
  const held = publicContactState(id);
  if (inviteLedgerNeedsRefresh({ loaded: held.loaded, loading: held.loading, fetchedAtMs: held.fetchedAtMs,
    nowMs: pageNow(), visible: newContactSectionVisible(id) })) loadPublicContact(id, true);
}

function settleAnswer(id, answer) {
  setPublicContactState(id, { invite: answer.invite ?? null,
    records: Array.isArray(answer.records) ? answer.records : publicContactState(id).records,
    notice: text(answer.unsaved_link_notice), loaded: true });
}

/** "Share invite" and "Rotate": both mint a new link through the one command. */
export async function sharePublicContact(orvikId) {
  const id = trimmed(orvikId);
  if (!id) return;
  setPublicContactState(id, { busy: true, error: '', errorAction: '' });
  env.render();
  try {
    const answer = payloadOf(await desktopReceptionRotateInvite({ orvikId: id }));
    settleAnswer(id, answer);
    if (answer.previous_link_partial === true) {
      showToast('New link ready', trimmed(answer.previous_link_hint) || PARTIAL_REVOKE_HINT, 'amber');
    } else if (answer.previous_link_open === true) {
      showToast('New link ready', 'The old link couldn\'t be turned off yet and still takes requests. Revoke it under History.',
        'amber');
    } else showToast('Public link ready', 'Share it with anyone you want to reach this ORvik.', 'green');
  } catch (failure) {
    const normalized = normalizeRuntimeAcquisitionError(failure);
    setPublicContactState(id, { error: normalized.message, errorAction: text(normalized.next_action) });
    showToast('Couldn\'t create a link', displayError(normalized.message, TRY_AGAIN), 'danger');
  }
  setPublicContactState(id, { busy: false });
  env.render();
}

export async function revokePublicContact(orvikId, linkId) {
  const id = trimmed(orvikId);
  const link = text(linkId);
  if (!id || !link) return;
  setPublicContactState(id, { busy: true, error: '', errorAction: '' });
  env.render();
  try {
    const answer = payloadOf(await desktopReceptionRevokeInvite({ orvikId: id, linkId: link }));
    settleAnswer(id, answer);
    if (answer.revoke_partial === true) {
      showToast('Old link turned off here', trimmed(answer.revoke_hint) || PARTIAL_REVOKE_HINT, 'amber');
    } else if (answer.previous_link_open === true) {
      showToast('Link closure unconfirmed', 'Quillmere couldn\'t confirm this link was turned off. Revoke it again.', 'amber');
    } else showToast('Public link closed', 'That link no longer reaches this ORvik. No other ORvik is affected.', 'green');
  } catch (failure) {
    setPublicContactState(id, { error: displayCaughtError(failure, 'That link could not be closed. Wait a few seconds, then try again.'),
      errorAction: '' });
    showToast('Couldn\'t close the link', TRY_AGAIN, 'danger');
  }
  setPublicContactState(id, { busy: false });
  env.render();
}

// ---------------------------------------------------------------------------
// The code dialog

const heldInvite = (orvikId) => {
  const invite = publicContactState(orvikId).invite;
  return invite ? normalizeInvite(invite, pageNow()) : null;
};

// The dialog's focus moves are asked of the paint that draws or closes it,
// never of a later frame: a frame that comes late on a busy machine would
// pull the focus back from wherever the owner has gone since.
export function openInviteQr(orvikId) {
  const id = trimmed(orvikId);
  const model = publicInviteQrModel(heldInvite(id));
  if (!id || !model.available) return;
  prof().inviteQr = { orvikId: id, linkId: model.linkId };
  focusWhenDrawn('[data-invite-qr-close]');
  env.render();
}

export function closeInviteQr() {
  const open = prof().inviteQr;
  prof().inviteQr = null;
  // The key that opened the dialog takes the focus back only from a dialog
  // still on the screen, while the owner is in it or its close took the
  // focus away. A dialog the rotate's paint already took off the screen gave
  // the focus back then (as every dialog does); when the tick closes it
  // later, the owner may have gone on, to a code being made say, whose key
  // is busy and has let the focus go: it must not be pulled away from there.
  if (open?.orvikId && focusInDrawnDialogOrLost()) focusWhenDrawn(attributeSelector('data-cv-sharelink', open.orvikId));
  env.render();
}

function focusInDrawnDialogOrLost(doc = globalThis.document) {
  const dialog = doc?.querySelector('[data-invite-qr-dialog]');
  return Boolean(dialog) && (focusLost(doc) || dialog.contains(doc.activeElement));
}

/** Closes a code dialog whose link is no longer the live one. */
export function settleInviteQrModal() {
  const open = state.prof?.inviteQr;
  if (!open) return;
  const model = publicInviteQrModel(heldInvite(open.orvikId));
  if (!model.available || model.linkId !== open.linkId) closeInviteQr();
}

// ---------------------------------------------------------------------------
// The pairing code

export async function requestPairingCode(orvikId) {
  const id = trimmed(orvikId);
  const p = prof();
  if (!id || p.pairBusy === true) return;
  p.pairBusy = true;
  env.render();
  try {
    const answer = payloadOf(await desktopPairingCodeCreate({ orvikId: id }));
    const code = text(answer.code) || text(answer.pairing_code);
    if (!code) throw new Error('The service didn\'t hand back a code.');
    const expiry = [answer.expires_at, answer.expires_at_secs].find((value) => typeof value === 'number' && Number.isFinite(value));
    p.pairCode.set(id, { code, expiresAtMs: expiry !== undefined ? expiry * 1000 : pageNow() + PAIR_CODE_LIFE_MS });
    showToast('Code ready', 'Read it to them — it works once.', 'green');
  } catch (failure) {
    showToast('No code yet', displayError(featureActionErrorMessage(failure),
      'Quillmere couldn\'t get this ORvik ready. Try again or check Settings.'), 'amber');
  }
  p.pairBusy = false;
  env.render();
}

export function forgetPairingCode(orvikId) {
  prof().pairCode.delete(trimmed(orvikId));
  showToast('Code forgotten here', 'It fades on its own within its window either way.', 'green');
  env.render();
}

function expireOnePairingCode(now) {
  for (const [id, entry] of prof().pairCode) {
    if (entry.expiresAtMs > now) continue;
    prof().pairCode.delete(id);
    showToast('That code expired', 'Make a fresh one any time — it takes a second.', '');
    env.render();
    return;
  }
}

// ---------------------------------------------------------------------------
// Chats' roster-wide reception read and the re-reads after a contact change

export async function loadReception(force = false) {
  if (!state.reception || typeof state.reception !== 'object') state.reception = {};
  const held = state.reception;
  if (held.loading || (held.loaded && !force)) return;
  const live = bots().filter(activeRow);
  if (live.length === 0) {
    state.reception = { payload: null, loaded: true, loading: false };
    return;
  }
  state.reception = { ...held, loading: true };
  const answers = await Promise.allSettled(live.map((row) => desktopReceptionSnapshot({ orvikId: row.orvik_id })));
  const pending = [];
  answers.forEach((settled, index) => {
    if (settled.status !== 'fulfilled') return;
    const rows = payloadOf(settled.value).pending_requests;
    const row = live[index];
    for (const request of Array.isArray(rows) ? rows : []) {
      pending.push({ ...request, orvik_id: row.orvik_id, owner: codenameOf(row) });
    }
  });
  state.reception = { payload: { pending_requests: pending }, loaded: true, loading: false };
  env.render();
}

/** Every surface a new or changed contact shows on is read again. */
export function refreshAfterContactChange(orvikId) {
  const id = trimmed(orvikId);
  if (id) chatsHooks.loadContactList(id, { force: true });
  loadBriefExtras(true, id);
  loadConversationSummaries(true)?.catch?.(() => {});
  env.refreshProjection();
}

// ---------------------------------------------------------------------------
// Drawing

/** A countdown the app tick keeps current; "—" when there is no target. */
export function profExpiryTicker(targetMs, elementId) {
  if (!targetMs) return `<strong class="nc-countdown" id="${esc(elementId)}">—</strong>`;
  return `<strong class="nc-countdown" id="${esc(elementId)}" data-cv-expiry-ms="${esc(targetMs)}">`
    + `${esc(v6ExpiryLabel(targetMs - pageNow()))}</strong>`;
}

/** What the section and the Overview line both say of one orvik. */
export function profNewContactState(row) {
  const id = trimmed(row?.orvik_id);
  const pc = publicContactState(id);
  const invite = pc.invite ? normalizeInvite(pc.invite, pageNow()) : null;
  const hasActive = publicInviteIsActive(invite);
  const code = prof().pairCode.get(id) ?? null;
  const summary = `invite link ${hasActive ? 'active' : 'off'} · pairing code ${code ? 'live' : 'off'}`;
  const outgoing = profileOutgoingPairingSections(state.briefExtras?.outgoing, id, pageNow());
  return { pc, invite, hasActive, code, summary, outgoing };
}

function inviteCard(row, view) {
  const id = esc(row.orvik_id);
  const { pc, invite, hasActive } = view;
  const busy = pc.busy ? ' disabled' : '';
  const head = '<div class="nc-card-head"><h4>Invite link</h4>'
    + `<p class="small-muted">${esc(hasActive ? `active · ${inviteUsageSummary(invite)} · best for anyone you can text` : 'not active yet')}</p>`
    + (hasActive ? `<button type="button" class="quiet-action nc-refresh" data-public-contact-refresh="${id}"`
      + ` title="Reads the latest count from this ORvik"${pc.loading ? ' disabled' : ''}>${pc.loading ? 'Checking…' : 'Refresh'}</button>` : '')
    + '</div>';
  const error = pc.error ? `<p class="nc-alert" role="alert" data-invite-error="${id}">${esc(displayError(pc.error, TRY_AGAIN))}`
    + (pc.errorAction ? ` <span data-invite-error-action>${esc(pc.errorAction)}</span>` : '') + '</p>' : '';
  const notice = pc.notice ? `<p class="nc-alert" role="alert" data-invite-unsaved-notice="${id}">${esc(pc.notice)}</p>` : '';
  let body;
  let buttons;
  if (hasActive) {
    const link = invite.inviteUrl || invite.qrPageUrl;
    body = `<p class="nc-link"><code>${esc(link)}</code></p>`
      + (invite.expiresAt ? `<p class="small-muted">Valid for 3 days · Expires in ${profExpiryTicker(invite.expiresAt * 1000, 'linkCountdown')}`
        + ' — a fresh link takes over on its own, so this spot always shows a live one.</p>' : '');
    // "Share invite" hands the focus on to the link's Copy, its next step.
    buttons = `<button type="button" class="btn" data-cv-sharelink="${id}" title="Shows this same link as a code to scan">Show QR code</button>`
      + `<button type="button" class="primary-action" data-copy-value="${esc(link)}" aria-label="Copy invite link"`
      + ` data-keep-focus="invite:${id}">Copy</button>`
      + `<button type="button" class="btn" data-public-contact-rotate="${id}" aria-label="Rotate invite link"`
      + ` title="Makes a fresh link; the old one stops working"${busy}>Rotate</button>`;
  } else {
    body = '<p class="small-muted">Share an invite link and anyone who opens it can ask to connect — you approve each request.</p>';
    buttons = `<button type="button" class="primary-action" data-public-contact-share="${id}" data-keep-focus="invite:${id}"`
      + `${busy}>${pc.busy ? 'Working…' : 'Share invite'}</button>`;
  }
  if (invite?.linkId && invite.canRevoke) {
    buttons += `<button type="button" class="danger-action" data-public-contact-revoke="${esc(invite.linkId)}"`
      + ` data-public-contact-orvik="${id}" aria-label="Revoke invite link"${busy}>Revoke</button>`;
  }
  return `<div class="nc-card nc-invite">${head}${error}${notice}${body}<div class="nc-actions">${buttons}</div>`
    + `${inviteHistory(row, view)}</div>`;
}

function inviteHistory(row, view) {
  const records = (Array.isArray(view.pc.records) ? view.pc.records : []).map((record) => normalizeInvite(record, pageNow()))
    .filter((record) => record.linkId || record.inviteUrl || record.qrPageUrl);
  if (records.length === 0) return '';
  const open = state.prof?.histOpen === true;
  const fold = `<button type="button" class="nc-fold" data-cv-histtoggle="${esc(row.orvik_id)}" aria-expanded="${open}">`
    + `<span class="prof-caret" aria-hidden="true">${open ? '▾' : '▸'}</span> History · ${records.length}</button>`;
  if (!open) return fold;
  const current = view.invite?.linkId ?? '';
  const rows = records.map((record) => {
    const line = inviteRecordLine(record, { nowMs: pageNow(), formatTime: (at) => timeLabel(at, true) });
    const tip = line.timeText ? `Created ${line.timeText}` : 'Creation time not recorded';
    const revoke = record.linkId && record.linkId !== current && record.canRevoke
      ? `<button type="button" class="danger-action compact" data-public-contact-revoke="${esc(record.linkId)}"`
        + ` data-public-contact-orvik="${esc(row.orvik_id)}" aria-label="${esc(line.timeText ? `Revoke the link made ${line.timeText}` : 'Revoke this earlier link')}"`
        + `${view.pc.busy ? ' disabled' : ''}>Revoke</button>` : '';
    return `<li class="nc-history-row" data-invite-record="${esc(record.linkId)}"><span class="small-muted" title="${esc(tip)}">`
      + `${esc(line.timeText)}</span> <span>${esc(line.summary)}</span>${revoke}</li>`;
  }).join('');
  return `${fold}<ul class="nc-history">${rows}</ul>`;
}

function pairingCodeCard(row, view) {
  const id = esc(row.orvik_id);
  const busy = state.prof?.pairBusy === true;
  const head = '<div class="nc-card-head"><h4>Pairing code</h4>'
    + '<p class="small-muted">for when you\'re together in person · one pairing only</p></div>';
  if (!view.code) {
    return `<div class="nc-card nc-pair">${head}<p class="small-muted">No link needed — make a short code, read it aloud, and they`
      + ' type it in on their device. Good for setups at the same table.</p>'
      + `<div class="nc-actions"><button type="button" class="primary-action" data-cv-paircode="${id}" data-keep-focus="pair-code:${id}"`
      + `${busy ? ' disabled' : ''}>`
      + `${busy ? 'Making…' : 'Make a code'}</button></div></div>`;
  }
  return `<div class="nc-card nc-pair">${head}<p class="nc-code">${esc(view.code.code)}</p>`
    + '<p class="small-muted">In Contacts, they choose “Paste an invite” and enter this code. Fades in '
    + `${profExpiryTicker(view.code.expiresAtMs, 'pcCountdown')} — then it's gone; make a fresh one any time.</p>`
    + `<div class="nc-actions"><button type="button" class="btn" data-copy-value="${esc(view.code.code)}"`
    + ` aria-label="Copy pairing code" data-keep-focus="pair-code:${id}">Copy</button>`
    + `<button type="button" class="btn" data-cv-paircode="${id}" title="Makes a fresh code; the old one stops working"`
    + ` aria-label="Rotate pairing code" data-keep-focus="pair-rotate:${id}"${busy ? ' disabled' : ''}>Rotate</button>`
    + `<button type="button" class="danger-action" data-cv-pairrevoke="${id}" aria-label="Revoke pairing code"`
    + ' title="Forgets the code here — it fades on its own within its window">Revoke</button></div></div>';
}

/**
 * The Contacts tab's one section: three doors, the sent requests, then the
 * feedback line's add, which its own feature draws: `feedbackLineEntry(row)`.
 */
export function profNewContactSection(row, feedbackLineEntry = () => '') {
  if (!row?.orvik_id) return '';
  const view = profNewContactState(row);
  const codename = codenameOf(row);
  const body = `<div class="nc-doors">${inviteCard(row, view)}${pairingCodeCard(row, view)}${contactsInviteBox(row.orvik_id)}</div>`
    + profileOutgoingRequests(row.orvik_id, pageNow()) + feedbackLineEntry(row);
  return profSection('nc', 'New contact', `how new people reach <bdi>${esc(codename)}</bdi>`, esc(view.summary), body);
}

/** The code dialog, drawn outside the tabs, only over the link it was opened on. */
export function inviteQrModal(row) {
  const open = state.prof?.inviteQr;
  const id = trimmed(row?.orvik_id);
  if (!open || !id || open.orvikId !== id) return '';
  const model = publicInviteQrModel(heldInvite(id));
  if (!model.available || !model.linkId || model.linkId !== open.linkId) return '';
  const codename = codenameOf(row);
  const titleId = `invite-qr-title-${id}`;
  const image = model.image
    ? `<img class="nc-qr-image" src="${esc(model.image)}" width="240" height="240" alt="${esc(`Code that opens the invite link for ${codename}`)}">`
    : `<p class="small-muted" data-invite-qr-note>${esc(model.note)}</p>`;
  const expiry = model.expiresAt ? ` Valid for 3 days · Expires in ${profExpiryTicker(model.expiresAt * 1000, 'qrCountdown')}.` : '';
  return `<div class="v6-scrim" data-invite-qr-scrim="${esc(id)}">`
    + `<div class="modal nc-qr-dialog" role="dialog" aria-modal="true" aria-labelledby="${esc(titleId)}"`
    + ` data-invite-qr-dialog="${esc(id)}" data-invite-qr-link="${esc(model.linkId)}" style="width:min(420px,94%)">`
    + `<h2 id="${esc(titleId)}">Scan to reach <bdi>${esc(codename)}</bdi></h2>${image}`
    + `<p class="small-muted">This is the same link as Copy — whoever opens it still has to ask, and you still say yes.${expiry}</p>`
    + `<div class="modal-actions"><button type="button" class="primary-action" data-copy-value="${esc(model.inviteUrl)}">Copy link</button>`
    + '<button type="button" class="btn" data-invite-qr-close>Close</button></div></div></div>';
}

/** The Overview's New contact line with its door to the paste form. */
export function profContactsLine(row) {
  if (!row?.orvik_id) return '';
  const view = profNewContactState(row);
  const waiting = view.outgoing.pending.length;
  const requests = waiting ? `${waiting} ${waiting === 1 ? 'request' : 'requests'} waiting` : 'no requests waiting';
  const summary = capitalizeWord(view.summary);
  return `<section class="psection" data-prof-contacts-line="${esc(row.orvik_id)}"><div class="settings-row">`
    + '<div class="settings-row-text"><p class="settings-row-title">New contact</p>'
    + `<p class="settings-row-desc">${esc(`${summary} · ${requests}`)}</p></div>`
    + `<button type="button" class="btn" data-prof-paste-open="${esc(row.orvik_id)}" data-prof-tab-to="contacts"`
    + ' data-prof-tab-section="nc" data-prof-tab-focus="[data-contacts-invite-input]">Paste an invite</button></div></section>';
}

// ---------------------------------------------------------------------------
// The tick

let linkExpiryForced = 0;

/** Once a second: the card's re-read, the dialog's settle, the countdowns at zero and the renewal toast. */
export function newContactTick(now = pageNow()) {
  const selected = trimmed(state.selectedOrvikId);
  refreshPublicContactLedger(selected);
  settleInviteQrModal();
  const doc = globalThis.document;
  const due = (elementId) => {
    const at = Number(doc?.getElementById?.(elementId)?.getAttribute?.('data-cv-expiry-ms')) || 0;
    return at > 0 && at <= now ? at : 0;
  };
  if (state.view === 'rolecard' && selected) {
    // The desktop renews an expired link on read; one forced read per expiry moment.
    const at = due('linkCountdown');
    if (at && at !== linkExpiryForced) {
      linkExpiryForced = at;
      loadPublicContact(selected, true);
    }
  }
  if (due('pcCountdown')) expireOnePairingCode(now);
  if (state.view === 'rolecard' && selected) {
    const invite = publicContactState(selected).invite;
    if (invite?.auto_rotated === true) {
      const key = text(invite.link_id) || text(invite.linkId) || text(invite.invite_url);
      const seen = prof().rotatedSeen;
      if (key && !Object.hasOwn(seen, key)) {
        seen[key] = true;
        showToast('Link renewed', 'The old invite expired, so a fresh one took over on its own.', 'green');
        env.render();
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Installation

const CASES = [
  ['[data-public-contact-refresh]', (element) => {
    refreshPublicContactLedger(element.getAttribute('data-public-contact-refresh'), true);
    env.render();
  }],
  ['[data-public-contact-share]', (element) => sharePublicContact(element.getAttribute('data-public-contact-share'))],
  ['[data-public-contact-rotate]', (element) => sharePublicContact(element.getAttribute('data-public-contact-rotate'))],
  ['[data-public-contact-revoke]', (element) => revokePublicContact(element.getAttribute('data-public-contact-orvik'),
    element.getAttribute('data-public-contact-revoke'))],
  ['[data-cv-sharelink]', (element) => openInviteQr(element.getAttribute('data-cv-sharelink'))],
  ['[data-invite-qr-close]', () => closeInviteQr()],
  ['[data-invite-qr-scrim]', (element, event) => {
    if (event?.target === element) closeInviteQr();
  }],
  ['[data-cv-histtoggle]', () => {
    prof().histOpen = state.prof.histOpen !== true;
    env.render();
  }],
  ['[data-cv-paircode]', (element) => requestPairingCode(element.getAttribute('data-cv-paircode'))],
  ['[data-cv-pairrevoke]', (element) => forgetPairingCode(element.getAttribute('data-cv-pairrevoke'))],
  ['[data-cv-outgoing-earlier]', (element) => {
    const id = element.getAttribute('data-cv-outgoing-earlier') ?? '';
    const open = prof().outgoingEarlierOpen;
    open[id] = open[id] !== true;
    env.render();
  }],
  // The Overview's door only ever opens the paste form; the Profile's tab door moves there.
  ['[data-prof-paste-open]', (element) => {
    const id = element.getAttribute('data-prof-paste-open') ?? '';
    if (id && !contactsInviteStateFor(id).open) updateContactsInviteState(id, { open: true });
  }],
];

export function installNewContact({ dispatchHooks, render, refreshProjection, doc = globalThis.document } = {}) {
  if (typeof render === 'function') env.render = render;
  if (typeof refreshProjection === 'function') env.refreshProjection = refreshProjection;
  if (dispatchHooks) {
    for (const [selector, handle] of CASES) dispatchHooks.featureCases.push({ selector, handle });
    dispatchHooks.expiryLabel = (msLeft) => v6ExpiryLabel(msLeft);
    dispatchHooks.tickLoaders.push((now) => newContactTick(now));
    dispatchHooks.onWindowFocus.push(() => refreshPublicContactLedger(state.selectedOrvikId));
  }
  fillChatsHooks({ loadReception: ({ force = false } = {}) => loadReception(force) });
  doc?.addEventListener?.('keydown', (event) => {
    if (event.key !== 'Escape' || !state.prof?.inviteQr || !doc.querySelector('[data-invite-qr-dialog]')) return;
    event.stopImmediatePropagation();
    event.preventDefault();
    closeInviteQr();
  }, true);
}
