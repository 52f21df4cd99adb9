// Connection requests on the page: the one store of requests and file
// offers across the roster (`state.briefExtras`) and its reader, the
// optimistic outgoing request an invite accept leaves, the request row,
// badge and pane of Chats, the owner's Accept and Decline, and the
// "Got an invitation?" box of an orvik's contacts.
//
// A request is always named by the exact pair (orvik id, request id); the
// daemon owns its id and its lifecycle, the page only reads rows.

import { state, bots, timeLabel, contactsInviteStateFor, updateContactsInviteState } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { desktopInviteAccept } from '../core/projection-api.js';
import { writeOutcomeSentence } from '../core/write-settlement.js';
import { inviteAcceptFailureView } from '../core/main-wording.js';
import { pairingHandoffSummary, parseInviteInput } from '../core/first-run-model.js';
import { showToast } from '../frame/navigation.js';
import { renderOrvikIdentityIcon } from '../frame/orvik-identity-icon.js';
import {
  pairingActionCountByOrvik, pairingActionLabel, pairingCardsForSurface, pairingDeadlineLabel, pairingRequestView,
  profileOutgoingPairingSections, projectOutgoingPairingTruth, seededOutgoingPairingRow,
} from './pairing-presentation-model.js';
import { chatsHooks, fillChatsHooks } from './chats-hooks.js';
import { v7Icon } from './composer-pieces.js';
import { v6IdChip } from './orvik-chip.js';
import { sameJsonValue } from '../core/conversation-stream-model.js';

export const BRIEF_EXTRAS_REFRESH_MS = 60_000;

const esc = escapeHtml;
const text = (value) => (typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value));
const trimmed = (value) => text(value).trim();
const list = (value) => (Array.isArray(value) ? value : []);
const isArchived = (row) => row?.archived === true || row?.status === 'archived';
const rowOrvik = (row) => trimmed(row?.orvikId) || trimmed(row?.orvik_id);

export function emptyBriefExtras() {
  return { pairing: [], pairingTerminal: [], outgoing: [], transfers: [], loaded: false, loading: false };
}

const extrasOf = (holder) => ({ ...emptyBriefExtras(), ...(holder.briefExtras ?? {}) });

/** The codename, else the display name, else the id. */
export function requestBotName(bot) {
  return trimmed(bot?.codename) || trimmed(bot?.display_name) || trimmed(bot?.orvik_id);
}

/**
 * The reader of requests and offers across the roster. `holder` is the page
 * state (its `briefExtras` is replaced whole on every store); `roster` gives
 * the roster rows; `readRequests` and `readOffers` answer null on failure;
 * `onStored(changed)` runs after every stored read (the notification sync,
 * and the repaint when the read found anything other than what was stored).
 */
export function createBriefExtrasLoader({ holder, roster, readRequests, readOffers, now = () => Date.now(),
  onStored = () => {} }) {
  let epoch = 0;
  let inFlight = null;
  let rerun = false;
  let rerunAll = false;
  const forced = new Set();
  let wholeReadAt = 0;

  async function read(targets, requested) {
    const base = extrasOf(holder);
    const targetSet = new Set(targets);
    const others = (rows) => list(rows).filter((row) => !targetSet.has(rowOrvik(row)));
    const previous = (rows, id) => list(rows).filter((row) => rowOrvik(row) === id);
    const next = { pairing: others(base.pairing), pairingTerminal: others(base.pairingTerminal),
      outgoing: others(base.outgoing), transfers: others(base.transfers) };
    const byId = new Map(roster().map((bot) => [trimmed(bot?.orvik_id), bot]));
    for (const id of targets) {
      const botName = requestBotName(byId.get(id)) || id;
      const [requests, offers] = await Promise.all([readRequests(id), readOffers(id)]);
      if (requests && typeof requests === 'object') {
        const tag = (rows) => list(rows).filter((row) => row && typeof row === 'object')
          .map((row) => ({ ...row, orvikId: id, botName }));
        next.pairing.push(...tag(requests.requests));
        next.pairingTerminal.push(...tag(requests.recent_incoming_requests));
        next.outgoing.push(...projectOutgoingPairingTruth(id, requests.outgoing_requests, requests.recent_outgoing_requests));
      } else {
        next.pairing.push(...previous(base.pairing, id));
        next.pairingTerminal.push(...previous(base.pairingTerminal, id));
        next.outgoing.push(...previous(base.outgoing, id));
      }
      if (offers && typeof offers === 'object') {
        next.transfers.push(...list(offers.offers).filter((row) => row && typeof row === 'object')
          .map((row) => ({ ...row, orvikId: id, botName })));
      } else next.transfers.push(...previous(base.transfers, id));
    }
    return { ...next, wholeRoster: requested.length === 0 };
  }

  async function load(force = false, onlyOrvikId = '', onlyOrvikIds = []) {
    const requested = [onlyOrvikId, ...list(onlyOrvikIds)].map(trimmed).filter(Boolean);
    if (inFlight) {
      if (!force) return;
      if (!rerun) {
        // The read in flight is dropped; its orviks are read again.
        epoch += 1;
        for (const id of inFlight) forced.add(id);
      }
      rerun = true;
      if (requested.length) for (const id of requested) forced.add(id);
      else rerunAll = true;
      return;
    }
    const current = extrasOf(holder);
    if (!force && current.loaded && now() - wholeReadAt < BRIEF_EXTRAS_REFRESH_MS) return;
    let targets = roster().filter((bot) => !isArchived(bot)).map((bot) => trimmed(bot?.orvik_id)).filter(Boolean);
    if (requested.length) targets = targets.filter((id) => requested.includes(id));
    if (!targets.length) return;
    inFlight = new Set(targets);
    epoch += 1;
    const mine = epoch;
    holder.briefExtras = { ...current, loading: true };
    try {
      const result = await read(targets, requested);
      if (mine === epoch) {
        if (result.wholeRoster) wholeReadAt = now();
        const read = { pairing: result.pairing, pairingTerminal: result.pairingTerminal, outgoing: result.outgoing,
          transfers: result.transfers };
        // What was read before, read again: the lists stand, and nothing drawn changed.
        const held = extrasOf(holder);
        const same = held.loaded === true && Object.keys(read).every((part) => sameJsonValue(held[part], read[part]));
        holder.briefExtras = same ? { ...held, loading: false } : { ...read, loaded: true, loading: false };
        onStored(!same);
      }
    } catch {
      if (mine === epoch) holder.briefExtras = { ...extrasOf(holder), loading: false };
    } finally {
      inFlight = null;
    }
    if (rerun) {
      const all = rerunAll || forced.size === 0;
      const ids = [...forced];
      rerun = false;
      rerunAll = false;
      forced.clear();
      if (all) await load(true);
      else if (ids.length === 1) await load(true, ids[0]);
      else await load(true, '', ids);
    }
  }

  /** Puts the accept's request first in `outgoing`; true when one was seeded. */
  function seed(orvikId, answer) {
    const current = extrasOf(holder);
    const row = seededOutgoingPairingRow(orvikId, answer, current.outgoing, now());
    if (!row) return false;
    const same = (one) => rowOrvik(one) === row.orvikId
      && (trimmed(one?.request_id) || trimmed(one?.requestId)) === row.request_id;
    holder.briefExtras = { ...current, outgoing: [row, ...current.outgoing.filter((one) => !same(one))] };
    return true;
  }

  return { load, seed };
}

// ---------------------------------------------------------------------------
// The page's reader

// `onRequestsStored` asks the notification pipeline for a pass over the requests just read;
// refreshPublicContactLedger(orvikId, force) is the New contact section's re-read, filled at install.
const env = { store: null, render: () => {}, loadSummaries: () => {}, onRequestsStored: () => {},
  refreshPublicContactLedger: () => {} };

const activeBots = () => (state.projection ? bots().filter((bot) => !isArchived(bot)) : []);

const loader = createBriefExtrasLoader({
  holder: state,
  roster: activeBots,
  readRequests: async (orvikId) => {
    try {
      return (await env.store?.pairingRequests?.(orvikId)) ?? null;
    } catch {
      return null;
    }
  },
  readOffers: async (orvikId) => {
    try {
      return (await env.store?.transferOffers?.(orvikId)) ?? null;
    } catch {
      return null;
    }
  },
  onStored: (changed) => {
    env.onRequestsStored();
    if (changed) env.render();
  },
});

export const loadBriefExtras = (force = false, onlyOrvikId = '', onlyOrvikIds = []) =>
  loader.load(force, onlyOrvikId, onlyOrvikIds).catch(() => {});

export const seedOutgoingPairingRequest = (orvikId, answer) => loader.seed(orvikId, answer);

// A waiting request is named by who sent it, else by the name it already carries, else
// "Someone new"; made once per row read, so the list's inputs stay the same rows from paint
// to paint.
const namedWaiting = new WeakMap();
function waitingRequestRow(row) {
  let named = namedWaiting.get(row);
  if (!named) {
    const name = trimmed(row?.from) ? row.from : trimmed(row?.display_name) ? row.display_name : 'Someone new';
    named = { ...row, display_name: name };
    namedWaiting.set(row, named);
  }
  return named;
}

/** The rows the Chats list reads: waiting and settled incoming, and the settled outgoing ones. */
export function chatRequestModelRows() {
  const extras = extrasOf(state);
  return [...extras.pairing.map(waitingRequestRow), ...extras.pairingTerminal,
    ...extras.outgoing.filter((row) => row.bucket === 'recent')];
}

// ---------------------------------------------------------------------------
// Row, badge and pane

const personIcon = (row, size) => renderOrvikIdentityIcon({ kind: 'human', id: `${row.orvikId}:${row.requestId}`,
  name: row.name, size, nameAlreadyVisible: true }, { decorative: true });

export function pairingActionBadge(count) {
  const n = Math.max(0, Math.floor(Number(count) || 0));
  const label = esc(pairingActionLabel(n));
  return `<span class="badge-num badge-pair tip" data-pairing-action-count="${n}" aria-label="${label}"`
    + ` title="${label}" data-tip="${label}">${v7Icon('pair')}${n}</span>`;
}

export function chatRequestRow(row) {
  const key = esc(row.key);
  const actionable = row.actionable === true || row.pairingActionTone === 'amber';
  const selected = text(state.chats?.selected) !== '' && state.chats.selected === row.key;
  let sub;
  if (row.actionable) sub = '<span class="chat-row-sub amber">Wants to connect · needs your yes</span>';
  else if (row.receipt) {
    sub = `<span class="chat-row-sub" data-pairing-receipt="${esc(row.requestId)}">${esc(row.receipt)}</span>`;
  } else sub = '<span class="chat-row-sub">Waiting for their reply.</span>';
  const count = Math.max(0, Math.floor(Number(row.pairingActionCount) || 0));
  const side = v6IdChip(row.orvikId)
    + (count > 0 ? pairingActionBadge(count)
      : row.lastActivityAt ? `<span class="chat-row-time">${esc(timeLabel(row.lastActivityAt, true))}</span>` : '');
  return `<div class="row-wrap" data-stable-key="row:${key}">`
    + `<div class="chat-row row${actionable ? ' row-request' : ''}${selected ? ' sel' : ''}" role="button"`
    + ` tabindex="0" data-cv-open="${key}" data-cv-row="${key}" aria-label="${esc(`${row.name}, connection request`)}"`
    + `>${personIcon(row, 40)}`
    + `<span class="chat-row-main"><span class="chat-row-top"><span class="chat-row-title">${esc(row.name)}</span></span>`
    + `${sub}</span><span class="chat-row-badges">${side}</span></div></div>`;
}

/** The card that carries Accept and Decline for one actionable request. */
export function pairingRequestCard(view) {
  const attrs = `data-pairing-request="${esc(view.requestId)}" data-pairing-orvik="${esc(view.orvikId)}"`;
  const deadline = pairingDeadlineLabel(view, (at) => timeLabel(at, true));
  return `<article class="pairing-card" data-pairing-card="${esc(view.requestId)}">`
    + `<p class="pairing-card-title">${esc(`${view.name} wants to connect`)}</p>`
    + (view.method ? `<p class="small-muted">${esc(view.method)}</p>` : '')
    + (deadline ? `<p class="small-muted">${esc(deadline)}</p>` : '')
    + `<div class="pairing-card-actions"><button type="button" class="primary-action" data-pairing-decide="approve" ${attrs}>`
    + 'Accept</button>'
    + `<button type="button" class="quiet-action" data-pairing-decide="decline" ${attrs}>Decline</button></div></article>`;
}

/** The line of a request that carries no keys any more. */
export function pairingSettledLine(row) {
  const words = row.receipt || 'Waiting for their reply.';
  return `<p class="pairing-settled" data-pairing-receipt="${esc(row.requestId)}">${esc(words)}</p>`;
}

export function chatRequestPane(row) {
  const bot = bots().find((one) => one?.orvik_id === row.orvikId);
  const botName = trimmed(bot?.codename) || row.orvikId;
  const under = row.terminal ? `Connection request · ${botName}` : `Wants to connect with ${botName}`;
  const cards = pairingCardsForSurface(extrasOf(state).pairing, { kind: 'request', orvikId: row.orvikId,
    requestId: row.requestId });
  const body = cards.length ? cards.map(pairingRequestCard).join('') : pairingSettledLine(row);
  const foot = row.terminal ? 'This request is settled. Nothing here is waiting for you.'
    : 'Answer the request above to start this conversation.';
  return `<section class="convo-pane" data-request-pane="${esc(row.key)}"><header class="convo-head">`
    + `${personIcon(row, 34)}<div class="convo-head-text"><h2>${esc(row.name)}</h2>`
    + `<p class="small-muted">${esc(under)}</p></div><div class="convo-head-actions"></div></header>`
    + `<div class="convo-body">${body}</div><footer class="convo-foot"><p class="small-muted">${esc(foot)}</p></footer></section>`;
}

const EARLIER_LABELS = new Map([['approved', 'Connected'], ['declined', 'Declined'], ['timed_out', 'Expired'],
  ['rejected', 'Not connected']]);

function outgoingRow(view, bucket, label) {
  const at = Number(view.createdAt) || 0;
  const deadline = pairingDeadlineLabel(view, (when) => timeLabel(when, true));
  return `<li class="nc-sent-row" data-outgoing-request="${esc(view.requestId)}" data-outgoing-state="${esc(view.state)}"`
    + ` data-outgoing-bucket="${bucket}"><span class="small-muted">${esc(at ? timeLabel(at, true) : 'Just now')}</span> `
    + `<strong><bdi>${esc(trimmed(view.name) || 'New contact')}</bdi></strong> · ${esc(label)}`
    + `${deadline ? `<span class="small-muted nc-sent-deadline">${esc(deadline)}</span>` : ''}</li>`;
}

/** The New contact section's "Requests you sent" card: receipts, waiting rows and the earlier fold. */
export function profileOutgoingRequests(orvikId, nowMs = Date.now()) {
  const id = trimmed(orvikId);
  if (!id) return '';
  const { pending, attention, earlier } = profileOutgoingPairingSections(extrasOf(state).outgoing, id, nowMs);
  const receipts = attention.map((view) => `<p class="nc-sent-receipt" role="status" aria-live="polite" aria-atomic="true"`
    + ` data-outgoing-attention data-outgoing-result="${esc(`${id}:${view.requestId}`)}">${esc(view.receipt)}</p>`).join('');
  const waiting = pending.length
    ? `<ul class="nc-sent-list">${pending.map((view) => outgoingRow(view, 'pending', view.deliveryLabel || 'Waiting for their reply.')).join('')}</ul>`
    : attention.length ? '' : '<p class="small-muted" data-outgoing-empty>No sent requests are waiting.</p>';
  let fold = '';
  if (earlier.length) {
    const open = state.prof?.outgoingEarlierOpen?.[id] === true;
    fold = `<button type="button" class="nc-fold" data-cv-outgoing-earlier="${esc(id)}" aria-expanded="${open}">`
      + `<span class="prof-caret" aria-hidden="true">${open ? '▾' : '▸'}</span> Earlier · ${earlier.length}</button>`
      + (open ? `<ul class="nc-sent-list">${earlier.map((view) => outgoingRow(view, 'recent',
        EARLIER_LABELS.get(view.state) ?? 'Finished')).join('')}</ul>` : '');
  }
  return `<div class="nc-card nc-sent" data-cv-outgoing-requests="${esc(id)}"><h4>Requests you sent</h4>`
    + `${receipts}${waiting}${fold}</div>`;
}

// ---------------------------------------------------------------------------
// Deciding

const decisionFailureTitle = (record, decision) => {
  if (record?.provenance === 'pre_gate') return 'ORvik is busy';
  if (record?.outcome === 'unknown') return 'Checking your answer';
  if (record?.finalDecision && record.finalDecision !== decision) return 'Already answered';
  return 'Not done yet';
};

/** Accept or Decline pressed on a request card. */
export async function decidePairingRequest(element, { store = env.store, render = env.render } = {}) {
  const decision = text(element.getAttribute('data-pairing-decide'));
  const requestId = trimmed(element.getAttribute('data-pairing-request'));
  const orvikId = trimmed(element.getAttribute('data-pairing-orvik'));
  if (!requestId || !orvikId || !store) return;
  const refusal = store.getWriteRefusal?.(orvikId, requestId, 'pairing') ?? '';
  if (refusal) {
    showToast('Not sent', refusal, 'amber');
    render();
    return;
  }
  let result = null;
  try {
    result = await store.pairingRequestDecide(orvikId, requestId, decision);
  } catch {
    result = null;
  }
  let approved = false;
  if (result) {
    approved = decision === 'approve';
    if (approved) showToast('Request approved', result.paired ? 'You are connected now.' : 'Your answer was saved.', 'green');
    else showToast('Request declined', 'The request was declined.', 'green');
  } else {
    const record = store.getWriteState?.(orvikId, requestId, 'pairing') ?? null;
    approved = record?.finalState === 'approved';
    showToast(decisionFailureTitle(record, decision),
      (record && writeOutcomeSentence(record)) || 'That request could not be handled right now.', 'amber');
  }
  if (approved) {
    chatsHooks.loadContactList(orvikId, { force: true });
    loadBriefExtras(true, orvikId);
    env.loadSummaries(true);
  } else loadBriefExtras(true, orvikId);
  // A settled decision can change what the public link has taken in.
  env.refreshPublicContactLedger(orvikId, true);
  render();
}

// ---------------------------------------------------------------------------
// The "Got an invitation?" box

const INVALID_INVITE = 'That does not look like an invite link or pairing code.';

/** The New contact section's "Got an invitation?" card with the paste form. */
export function contactsInviteBox(orvikId) {
  const id = trimmed(orvikId);
  if (!id) return '';
  const box = contactsInviteStateFor(id);
  const v = esc(id);
  const bot = bots().find((one) => one?.orvik_id === id);
  const codename = trimmed(bot?.codename) || trimmed(bot?.display_name) || id;
  const head = '<div class="nc-card-head"><h4>Got an invitation?</h4><p class="small-muted">Paste an invite link or pairing code'
    + ` and <bdi>${esc(codename)}</bdi> asks to connect.</p></div>`;
  if (!box.open) {
    return `<div class="nc-card contacts-invite" data-contacts-invite="${v}">${head}`
      + `<div class="nc-actions"><button type="button" class="btn" data-paste-invite="${v}">Paste an invite</button></div></div>`;
  }
  const error = box.error ? `<div class="contacts-invite-error" role="alert" data-contacts-invite-error="${v}">`
    + `<p>${esc(box.error)}</p>`
    + (box.errorAction ? `<p class="small-muted">${esc(box.errorAction)}</p>` : '')
    + (box.recovery ? `<div class="nc-actions"><button type="button" class="quiet-action" data-contacts-invite-retry="${v}">Try again</button>`
      + '<button type="button" class="quiet-action" data-contacts-invite-open-systems>Open Settings</button></div>' : '')
    + '</div>' : '';
  const busy = box.busy ? ' disabled' : '';
  return `<div class="nc-card contacts-invite" data-contacts-invite="${v}">${head}`
    + `<input type="text" data-contacts-invite-input="${v}" placeholder="Paste the invite link or pairing code"`
    + ` aria-label="Invite link or pairing code" value="${esc(box.draft)}"${busy}>`
    + `<div class="nc-actions"><button type="button" class="primary-action" data-contacts-invite-submit="${v}"${busy}>`
    + `${box.busy ? 'Connecting…' : 'Connect'}</button>`
    + `<button type="button" class="quiet-action" data-contacts-invite-cancel="${v}">Cancel</button></div>${error}</div>`;
}

const clearedErrors = { error: '', errorAction: '', recovery: false };

/** The steps every caller of an invite accept owes its answer: the seed and the forced read. */
export function settleInviteAnswer(orvikId, answer) {
  seedOutgoingPairingRequest(orvikId, answer);
  loadBriefExtras(true, orvikId);
  return pairingHandoffSummary(answer);
}

export async function submitContactsInvite(orvikId, { accept = desktopInviteAccept, render = env.render } = {}) {
  const id = trimmed(orvikId);
  const bot = bots().find((one) => one?.orvik_id === id);
  if (!id || !bot || isArchived(bot)) return;
  const parsed = parseInviteInput(contactsInviteStateFor(id).draft);
  if (!parsed.ok) {
    updateContactsInviteState(id, { error: trimmed(parsed.error) || INVALID_INVITE, errorAction: '', recovery: false });
    render();
    return;
  }
  const generation = contactsInviteStateFor(id).generation + 1;
  updateContactsInviteState(id, { generation, busy: true, ...clearedErrors });
  render();
  const current = () => contactsInviteStateFor(id).generation === generation;
  try {
    const answer = await accept(parsed.normalizedUrl, id);
    const summary = settleInviteAnswer(id, answer);
    chatsHooks.loadContactList(id, { force: true });
    if (current()) {
      if (summary.state === 'rejected') updateContactsInviteState(id, { error: `${summary.title}. ${summary.body}` });
      else {
        updateContactsInviteState(id, { open: false, draft: '' });
        if (state.view === 'rolecard' && state.selectedOrvikId === id) {
          showToast(summary.title, summary.body, summary.state === 'paired' ? 'green' : 'amber');
        }
      }
    }
  } catch (failure) {
    if (current()) {
      const view = inviteAcceptFailureView(failure, { fallback: 'That invite could not be accepted yet.',
        teammateName: trimmed(bot.codename) });
      updateContactsInviteState(id, { error: text(view?.message), errorAction: text(view?.nextAction),
        recovery: view?.recoverable === true });
    }
  } finally {
    if (current()) updateContactsInviteState(id, { busy: false });
    render();
  }
}

const ACTION_CASES = [
  ['[data-paste-invite]', (element) => {
    const id = element.getAttribute('data-paste-invite');
    updateContactsInviteState(id, { open: !contactsInviteStateFor(id).open, ...clearedErrors });
    env.render();
  }],
  ['[data-contacts-invite-cancel]', (element) => {
    const id = element.getAttribute('data-contacts-invite-cancel');
    updateContactsInviteState(id, { open: false, draft: '', busy: false, ...clearedErrors,
      generation: contactsInviteStateFor(id).generation + 1 });
    env.render();
  }],
  ['[data-contacts-invite-open-systems]', () => {
    state.view = 'systems';
    state.systemsGroup = 'runtime';
    env.render();
  }],
  ['[data-contacts-invite-submit]', (element) => submitContactsInvite(element.getAttribute('data-contacts-invite-submit'))],
  ['[data-contacts-invite-retry]', (element) => submitContactsInvite(element.getAttribute('data-contacts-invite-retry'))],
  ['[data-pairing-decide]', (element) => decidePairingRequest(element)],
];

/**
 * Binds the reader to the store and the repaint, fills the Chats hooks of
 * requests and registers the clicks and the invite box's typing.
 */
export function installChatsRequests({ store, render, dispatchHooks, keyboardHooks, loadSummaries = () => {},
  onRequestsStored = () => {}, refreshPublicContactLedger = () => {} } = {}) {
  env.store = store ?? null;
  if (typeof render === 'function') env.render = render;
  env.loadSummaries = loadSummaries;
  env.onRequestsStored = onRequestsStored;
  env.refreshPublicContactLedger = refreshPublicContactLedger;
  fillChatsHooks({
    pairingRequestRows: chatRequestModelRows,
    // The list reads the counts by orvik id as an object.
    requests: { view: pairingRequestView, countByOrvik: (rows) => Object.fromEntries(pairingActionCountByOrvik(rows)) },
    loadBriefExtras: ({ force = false, orvikId = '', orvikIds = [] } = {}) => loadBriefExtras(force, orvikId, orvikIds),
  });
  if (dispatchHooks) {
    for (const [selector, handle] of ACTION_CASES) dispatchHooks.featureCases.push({ selector, handle });
    // Every tick asks; the reader's own window keeps it to once a minute.
    dispatchHooks.tickLoaders?.push(() => loadBriefExtras(false));
  }
  if (keyboardHooks) {
    keyboardHooks.inputFields.push({
      match: (target) => target.matches?.('[data-contacts-invite-input]'),
      handle: (target) => {
        updateContactsInviteState(target.getAttribute('data-contacts-invite-input'), { draft: target.value,
          ...clearedErrors });
      },
    });
  }
}

/** A request event of one orvik: its requests read again at once. */
export function pairingRequestEvent(orvikId) {
  loadBriefExtras(true, orvikId);
}

/** A decision event of one orvik: its requests, its contacts and the summaries read again. */
export function refreshAfterPairingDecision(orvikId) {
  loadBriefExtras(true, orvikId);
  chatsHooks.loadContactList(orvikId, { force: true });
  env.loadSummaries(true);
  env.refreshPublicContactLedger(orvikId, true);
}
