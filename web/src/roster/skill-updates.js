// Skill updates in the page: every active orvik's updates are read on the
// app tick (at most once a minute each, whatever the view, because the
// owner's notifications read the same rows), drawn as cards in the sender's
// conversation, and decided there. The two-press Stop updates of a followed
// skill lives here too; its button is drawn with the skill.

import { state } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { presentCaughtError } from '../core/error-presentation.js';
import {
  desktopSkillSubscribeRevoke, desktopSkillUpdateDecide, desktopSkillUpdates,
} from '../core/projection-api.js';
import { showToast } from '../frame/navigation.js';
import { skillUpdateCard } from '../core/skill-object-model.js';

export const SKILL_UPDATES_REFRESH_MS = 60_000;

const text = (value) => String(value ?? '').trim();

/**
 * What the module asks of the page: the repaint, the time (both bound at
 * install, replaced by tests) and the forced re-read of an orvik's
 * subscriptions (the Profile's skills section fills that one).
 */
export const skillUpdateHooks = {
  render: () => {},
  now: () => Date.now(),
  reloadSubscriptions: () => {},
};

function chats() {
  if (!state.chats) state.chats = {};
  const c = state.chats;
  if (!c.skillUpdates || typeof c.skillUpdates !== 'object') c.skillUpdates = {};
  if (typeof c.skillUpdateDecidePending !== 'string') c.skillUpdateDecidePending = '';
  if (!c.skillUpdateSettled || typeof c.skillUpdateSettled !== 'object') c.skillUpdateSettled = {};
  if (!c.skillUpdateFolded || typeof c.skillUpdateFolded !== 'object') c.skillUpdateFolded = {};
  return c;
}

function prof() {
  if (!state.prof) state.prof = {};
  if (typeof state.prof.skillStopConfirm !== 'string') state.prof.skillStopConfirm = '';
  return state.prof;
}

const archived = (row) => row?.archived === true || row?.status === 'archived';

/** Reads one orvik's updates when due; a reading for that orvik already under way wins. */
export function loadSkillUpdates(orvikId, force = false) {
  const id = text(orvikId);
  if (!id) return null;
  const entries = chats().skillUpdates;
  const entry = entries[id];
  if (entry?.loading) return null;
  if (!force && entry?.loaded && skillUpdateHooks.now() - Number(entry.atMs) < SKILL_UPDATES_REFRESH_MS) return null;
  entries[id] = { ...(entry ?? { rows: [], error: '', loaded: false, atMs: 0 }), loading: true };
  return Promise.resolve()
    .then(() => desktopSkillUpdates({ orvikId: id, status: 'all', limit: 50 }))
    .then((answer) => {
      entries[id] = { loading: false, loaded: true, rows: Array.isArray(answer?.updates) ? answer.updates : [],
        error: '', atMs: skillUpdateHooks.now() };
    }, (failure) => {
      // Kept, never drawn: a poll that cannot answer puts no alert into a conversation.
      entries[id] = { loading: false, loaded: true, rows: [], error: presentCaughtError(failure, ''),
        atMs: skillUpdateHooks.now() };
    })
    .finally(() => skillUpdateHooks.render());
}

/** The app tick: every orvik that is not archived, each behind its own window. */
export function loadSkillUpdatesForRoster() {
  // The snapshot's own rows: the tick needs only ids and archive marks, not
  // the derived rows every screen draws from.
  const roster = Array.isArray(state.projection?.roster) ? state.projection.roster : [];
  for (const row of roster) {
    if (!archived(row)) loadSkillUpdates(row?.orvik_id, false);
  }
}

// ---------------------------------------------------------------------------
// Drawing

function outcomeLine(updateId, mark, words) {
  const negative = mark === '✕';
  return `<div class="event-card skill-update-outcome${negative ? ' is-negative' : ''}" data-skill-update="${escapeHtml(updateId)}"`
    + ` data-stable-key="skill-update:${escapeHtml(updateId)}" role="status">`
    + `<span class="skill-update-mark" aria-hidden="true">${mark}</span> <span>${escapeHtml(words)}</span></div>`;
}

function quietNotice(updateId, card, open) {
  const head = `<div class="event-card skill-update-quiet" data-skill-update="${escapeHtml(updateId)}"`
    + ` data-stable-key="skill-update:${escapeHtml(updateId)}">`;
  if (!open) {
    return `${head}<button type="button" class="skill-update-folded" data-cv-skillupdatefold="${escapeHtml(updateId)}"`
      + ` aria-expanded="false">${escapeHtml(card.folded_line)} <span class="link-like">`
      + `${escapeHtml(card.folded_link_label)}</span></button></div>`;
  }
  const { expanded } = card;
  const changes = expanded.changes.length
    ? `<ul class="skill-update-changes">${expanded.changes.map((line) => `<li>${escapeHtml(line)}</li>`).join('')}</ul>` : '';
  return `${head}<div class="skill-update-head"><strong>${escapeHtml(expanded.title)}</strong>`
    + ` <time class="skill-update-meta">${escapeHtml(expanded.meta)}</time>`
    + ` <button type="button" class="ghost-action small" data-cv-skillupdatefold="${escapeHtml(updateId)}"`
    + ` aria-expanded="true">${escapeHtml(expanded.fold_label)}</button></div>${changes}</div>`;
}

function heldCard(row, orvikId, updateId, card) {
  const busy = chats().skillUpdateDecidePending === updateId;
  // The daemon refuses to install what failed or escaped its checks; offering
  // the key would only lead to a refusal.
  const installable = row?.pi_blocked !== true && row?.inspectable === true;
  const keys = card.keys.filter((key) => key.id !== 'install' || installable).map((key) => {
    const kind = key.id === 'install' ? 'primary-action' : 'quiet-action';
    return `<button type="button" class="${kind}" data-cv-skillupdatedecide="${escapeHtml(`${updateId}:${key.id}`)}"`
      + ` data-cv-skillupdateorvik="${escapeHtml(orvikId)}"${busy ? ' disabled' : ''}>${escapeHtml(busy ? 'Working…' : key.label)}</button>`;
  }).join(' ');
  return `<div class="event-card skill-update-held" data-skill-update="${escapeHtml(updateId)}"`
    + ` data-stable-key="skill-update:${escapeHtml(updateId)}">`
    + `<strong class="skill-update-title">${escapeHtml(`↻ ${card.title}`)}</strong>`
    + `<p>${escapeHtml(card.body)}</p><p class="skill-update-note">${escapeHtml(card.note)}</p>`
    + `<div class="skill-update-keys">${keys}</div></div>`;
}

/** One update row as the conversation of `orvikId` shows it. */
export function skillUpdateMarkup(row, orvikId) {
  const updateId = text(row?.update_id);
  const c = chats();
  const settledWords = text(c.skillUpdateSettled[updateId]);
  const status = String(row?.status ?? '');
  const card = skillUpdateCard(row);
  if (settledWords || status === 'declined' || status === 'installed_by_owner') {
    // Without the daemon's own sentence the status is one of the two settled
    // words, which the model always draws as a held card with its wording.
    const words = settledWords || card.settled[status === 'installed_by_owner' ? 'install' : 'skip'];
    const mark = status === 'declined' && !settledWords ? '✕' : '✓';
    return outcomeLine(updateId, mark, words);
  }
  // The screen follows the model's tier, also for a status that differs only
  // in case or blanks, or is missing with clean fields.
  if (card.card === 'quiet-notice') return quietNotice(updateId, card, c.skillUpdateFolded[updateId] === false);
  return heldCard(row, text(orvikId), updateId, card);
}

/** The cards of one contact conversation, in the daemon's order. */
export function skillUpdateCards(orvikId, contactId) {
  const id = text(orvikId);
  loadSkillUpdates(id, false);
  const rows = chats().skillUpdates[id]?.rows;
  if (!Array.isArray(rows) || !text(contactId)) return [];
  return rows.filter((row) => String(row?.contact_id ?? '') === String(contactId)).map((row) => skillUpdateMarkup(row, id));
}

// ---------------------------------------------------------------------------
// Actions

export function toggleSkillUpdateFold(updateId) {
  const folded = chats().skillUpdateFolded;
  folded[updateId] = folded[updateId] === false;
  skillUpdateHooks.render();
}

/** A key of a held card, decided for the orvik whose conversation drew the card. */
export async function decideSkillUpdate(cardOrvikId, value) {
  const raw = String(value ?? '');
  const at = raw.lastIndexOf(':');
  const orvikId = text(cardOrvikId);
  if (at < 0 || !orvikId) return;
  const updateId = raw.slice(0, at);
  const decision = raw.slice(at + 1);
  const c = chats();
  if (c.skillUpdateDecidePending) return;
  c.skillUpdateDecidePending = updateId;
  skillUpdateHooks.render();
  try {
    const answer = await desktopSkillUpdateDecide({ orvikId, updateId, decision });
    const message = text(answer?.result?.message);
    if (message) c.skillUpdateSettled[updateId] = message;
    loadSkillUpdates(orvikId, true);
  } catch (failure) {
    showToast('Not decided', presentCaughtError(failure, "That didn't go through — try again."), 'amber');
  } finally {
    c.skillUpdateDecidePending = '';
    skillUpdateHooks.render();
  }
}

/** Two presses on the same button: the first arms it, the second stops the updates. */
export async function stopSkillUpdates(armKey, subscriptionId) {
  const key = String(armKey ?? '');
  const p = prof();
  if (p.skillStopConfirm !== key) {
    p.skillStopConfirm = key;
    skillUpdateHooks.render();
    return;
  }
  p.skillStopConfirm = '';
  const at = key.indexOf(':');
  const orvikId = at < 0 ? key : key.slice(0, at);
  const skillName = at < 0 ? '' : key.slice(at + 1);
  skillUpdateHooks.render();
  try {
    await desktopSkillSubscribeRevoke({ orvikId, subscriptionId });
    showToast('Updates stopped', `“${skillName}” stays as it is today.`, 'green');
    skillUpdateHooks.reloadSubscriptions(orvikId);
  } catch (failure) {
    showToast('Still following', presentCaughtError(failure, "Updates weren't stopped — try again."), 'amber');
  }
  skillUpdateHooks.render();
}

/** The label of a Stop updates button for its arm key. */
export function skillStopLabel(armKey) {
  return prof().skillStopConfirm === String(armKey ?? '') ? 'Stop updates — sure?' : 'Stop updates';
}

/** Bound once by the page's entry module. */
export function installSkillUpdates({ dispatchHooks, render, now, eventCardHooks } = {}) {
  if (typeof render === 'function') skillUpdateHooks.render = render;
  if (typeof now === 'function') skillUpdateHooks.now = now;
  if (eventCardHooks) eventCardHooks.skillUpdates = (orvikId, contactId) => skillUpdateCards(orvikId, contactId).join('');
  dispatchHooks?.tickLoaders?.push(() => loadSkillUpdatesForRoster());
  dispatchHooks?.conversationCases?.push(
    { selector: '[data-cv-skillupdatefold]',
      handle: (element) => toggleSkillUpdateFold(element.getAttribute('data-cv-skillupdatefold') ?? '') },
    { selector: '[data-cv-skillupdatedecide]',
      handle: (element) => decideSkillUpdate(element.getAttribute('data-cv-skillupdateorvik') ?? '',
        element.getAttribute('data-cv-skillupdatedecide') ?? '') },
    { selector: '[data-cv-skillstop]',
      handle: (element) => stopSkillUpdates(element.getAttribute('data-cv-skillstop') ?? '',
        element.getAttribute('data-cv-skillsub') ?? '') },
  );
}
