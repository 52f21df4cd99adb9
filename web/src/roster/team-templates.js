// Team template offers inside conversations: the reads of every active
// orvik's inbox while Chats is shown, the offers card with its review
// drawer in the sender's conversation (or, for an offer without a linked
// contact, on the orvik's Direct line), the Direct line's failed-read card,
// and the owner's clicks. The model and its controller are
// team-template-model.js.

import { state } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { T } from '../core/vocab.js';
import { presentCaughtError } from '../core/error-presentation.js';
import {
  desktopTeamTemplateImportConfirm, desktopTeamTemplateInbox, desktopTeamTemplatePreview, desktopTeamTemplateReject,
  subscribeDesktopKeepaliveEvents,
} from '../core/projection-api.js';
import {
  createTeamTemplateController, createTeamTemplateState, INBOX_FAILED_FALLBACK, projectImportPreview,
  projectTemplateConversation, teamTemplateBindFromPreview, teamTemplateBucket, teamTemplateRosterIds,
} from './team-template-model.js';

const text = (value) => String(value ?? '').trim();
const roster = () => (Array.isArray(state.projection?.roster) ? state.projection.roster : []);

const hooks = { render: () => {}, now: () => Date.now(), subscribeKeepalive: subscribeDesktopKeepaliveEvents };
let controller = null;
let wired = false;

function templateState() {
  if (!state.teamTemplate || typeof state.teamTemplate !== 'object') state.teamTemplate = createTeamTemplateState();
  return state.teamTemplate;
}

export function teamTemplateController() {
  if (!controller) {
    controller = createTeamTemplateController({
      state: templateState(),
      loadInbox: (orvikId) => desktopTeamTemplateInbox({ orvikId }),
      loadPreview: (orvikId, importId) => desktopTeamTemplatePreview({ orvikId, importId }),
      confirmImport: (orvikId, bind) => desktopTeamTemplateImportConfirm({ orvikId, bind }),
      rejectImport: (orvikId, importId) => desktopTeamTemplateReject({ orvikId, importId }),
      bindPreview: teamTemplateBindFromPreview,
      presentFailure: (error, fallback) => presentCaughtError(error, fallback),
      onChange: () => hooks.render(),
      delay: (ms) => new Promise((resolve) => globalThis.setTimeout(resolve, ms)),
      isOnRoster: (orvikId) => teamTemplateRosterIds(roster()).includes(orvikId),
    });
  }
  return controller;
}

/** Once per page: a keepalive pass may have brought services back. */
export function wireTeamTemplateWake() {
  if (wired) return;
  wired = true;
  try {
    void Promise.resolve(hooks.subscribeKeepalive(() => teamTemplateController().wake())).catch(() => {});
  } catch {
    // A page without the event facility goes on without the wake.
  }
}

/** The tick while Chats is shown: every active orvik whose offers were not read yet. */
export function loadIdleTeamTemplateInboxes() {
  wireTeamTemplateWake();
  const ctl = teamTemplateController();
  for (const id of teamTemplateRosterIds(roster())) {
    if (teamTemplateBucket(templateState(), id)?.inboxPhase === 'idle') void ctl.inbox(id);
  }
}

// ---------------------------------------------------------------------------
// Drawing

export function teamTemplateOfferRow(offer, orvikId, busy) {
  const review = offer.actionable
    ? `<button type="button" class="primary-action" data-tt-review="${escapeHtml(offer.key)}"`
      + ` data-tt-orvik="${escapeHtml(orvikId)}"${busy ? ' disabled' : ''}>Review</button>` : '';
  return `<li class="tt-offer tt-tone-${escapeHtml(offer.statusTone)}" data-stable-key="tt-offer:${escapeHtml(offer.key)}">`
    + `<div><strong>${escapeHtml(offer.senderLabel)}</strong> <span class="tt-badge tt-badge-${escapeHtml(offer.statusTone)}">`
    + `${escapeHtml(offer.statusLabel)}</span></div>`
    + `<div class="tt-offer-line">${[offer.trustLabel, offer.receivedLabel, offer.expiresLabel].map(escapeHtml).join(' · ')}</div>`
    + `${review}</li>`;
}

const backButton = (orvikId, busy, label = 'Back to offers') => `<button type="button" class="quiet-action" data-tt-back`
  + ` data-tt-orvik="${escapeHtml(orvikId)}"${busy ? ' disabled' : ''}>${escapeHtml(label)}</button>`;

export function renderTeamTemplateReview(card, busy, orvikId) {
  const disabled = busy ? ' disabled' : '';
  const orvik = escapeHtml(orvikId);
  const sections = card.sections.map((section) => '<section class="tt-section">'
    + `<h4>${escapeHtml(section.heading)} <span class="tt-change tt-change-${escapeHtml(section.changeKind)}">`
    + `${escapeHtml(section.changeLabel)}</span></h4><p>${escapeHtml(section.text || '—')}</p></section>`).join('');
  return '<div class="tt-review" data-stable-key="tt-review">'
    + backButton(orvikId, busy, '← Back to offers')
    + `<h3 tabindex="-1">${escapeHtml(card.title)}</h3>`
    + (card.description ? `<p>${escapeHtml(card.description)}</p>` : '')
    + `<p>${escapeHtml(card.actionBody)}</p>${sections}<p class="tt-review-note">${escapeHtml(card.reviewNote)}</p>`
    + `<button type="button" class="primary-action" data-tt-confirm data-tt-orvik="${orvik}"${disabled}>`
    + `${escapeHtml(card.actionLabel)}</button> <button type="button" class="quiet-action" data-tt-decline`
    + ` data-tt-orvik="${orvik}"${disabled}>Decline</button></div>`;
}

function reviewAlert(message, orvikId, busy) {
  return `<div class="tt-review-error" role="alert"><p>${escapeHtml(message)}</p>${backButton(orvikId, busy)}</div>`;
}

export function briefTemplateReviewDrawer(orvikId, offersDrawn) {
  const bucket = teamTemplateBucket(templateState(), orvikId);
  if (!bucket?.selectedImportId || bucket.previewOrvikId !== orvikId) return '';
  if (!offersDrawn.some((offer) => offer.key === bucket.selectedImportId)) return '';
  if (bucket.previewPhase === 'loading') return '<p class="tt-review-loading" role="status">Preparing the review…</p>';
  if (bucket.previewPhase === 'error') {
    return reviewAlert(text(bucket.previewError) || text(bucket.previewErrorFallback) || "Couldn't prepare this review.",
      orvikId, bucket.busy);
  }
  if (bucket.previewPhase !== 'ready' || !bucket.preview) return '';
  const diff = bucket.preview.owner_diff;
  if (diff && typeof diff === 'object' && diff.available !== false && diff.full_diff) {
    return renderTeamTemplateReview(projectImportPreview(diff.full_diff), bucket.busy, orvikId);
  }
  return reviewAlert('This review is no longer available — the offer may have expired.', orvikId, bucket.busy);
}

/** The offers card of a conversation: a contact's offers, or those of no contact on the Direct line. */
export function briefTemplateOffersBlock(orvikId, contactId = '') {
  const id = text(orvikId);
  const nowSec = Math.floor(hooks.now() / 1000);
  const placement = projectTemplateConversation(templateState(), id, text(contactId), nowSec);
  if (placement.phase !== 'content') return '';
  const busy = teamTemplateBucket(templateState(), id)?.busy === true;
  return `<div class="ccard" data-team-template-card="${escapeHtml(id)}"><div class="event-card">`
    + '<strong>Role templates shared with your team</strong>'
    + `<p>${escapeHtml(`A starting ${T('roleCard').toLowerCase()} someone shared. You can look before deciding;`
      + ' nothing is set up until you say yes.')}</p>`
    + `<ul class="tt-offer-list brief-template-offers">${placement.offers.map((offer) => teamTemplateOfferRow(offer, id, busy)).join('')}</ul>`
    + `${briefTemplateReviewDrawer(id, placement.offers)}</div></div>`;
}

/** The Direct line's card for an inbox that could not be read after its retries. */
export function teamTemplateOwnerStatus(orvikId) {
  const id = text(orvikId);
  const bucket = state.teamTemplate?.byOrvikId?.[id];
  if (bucket?.inboxPhase !== 'error') return '';
  return `<div class="ccard" data-team-template-owner-status="${escapeHtml(id)}" role="status"><div class="event-card">`
    + '<strong>⚠️ Couldn\'t check shared templates</strong>'
    + `<p>${escapeHtml(text(bucket.inboxError) || INBOX_FAILED_FALLBACK)}</p>`
    + `<button type="button" class="primary-action" data-tt-retry-orvik="${escapeHtml(id)}">Retry</button></div></div>`;
}

/** Whether the orvik's offers could not be read: one of the Direct line's failed reads. */
export function teamTemplateInboxFailed(orvikId) {
  return state.teamTemplate?.byOrvikId?.[text(orvikId)]?.inboxPhase === 'error';
}

// ---------------------------------------------------------------------------
// Wiring

const attr = (element, name) => element.getAttribute(name) ?? '';

/** Bound once by the page's entry module. */
export function installTeamTemplates({ dispatchHooks, render, now, eventCardHooks, runtimeHooks, subscribeKeepalive } = {}) {
  if (typeof render === 'function') hooks.render = render;
  if (typeof now === 'function') hooks.now = now;
  if (typeof subscribeKeepalive === 'function') hooks.subscribeKeepalive = subscribeKeepalive;
  templateState();
  if (eventCardHooks) {
    // The Direct line draws the templates' status among its present cards, apart from the offers.
    eventCardHooks.templateOffers = (orvikId, contactId) => briefTemplateOffersBlock(orvikId, contactId);
  }
  if (runtimeHooks) runtimeHooks.wakeTeamTemplates = () => teamTemplateController().wake();
  dispatchHooks?.tickLoaders?.push(() => {
    if (state.view === 'chats') loadIdleTeamTemplateInboxes();
  });
  const ctl = () => teamTemplateController();
  dispatchHooks?.featureCases?.push(
    { selector: '[data-tt-retry-orvik]', handle: (element) => {
      const id = text(attr(element, 'data-tt-retry-orvik'));
      if (id) void ctl().retryInbox(id);
    } },
    { selector: '[data-tt-review]',
      handle: (element) => ctl().preview(attr(element, 'data-tt-orvik'), attr(element, 'data-tt-review')) },
    { selector: '[data-tt-back]', handle: (element) => ctl().resetReview(attr(element, 'data-tt-orvik')) },
    { selector: '[data-tt-confirm]', handle: (element) => ctl().confirm(attr(element, 'data-tt-orvik')) },
    { selector: '[data-tt-decline]', handle: (element) => ctl().reject(attr(element, 'data-tt-orvik')) },
  );
}
