// The Skills section's rows on the Profile: every skill of the orvik's
// reviewed catalog with where it came from, the subscription it follows,
// and Open, Share and a two-press Remove; then the skills contacts shared
// with it. The import control above the rows is skills-section.js's.

import { state, timeLabel } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { readRetryNotice } from '../core/read-retry-surfaces.js';
import { presentCaughtError } from '../core/error-presentation.js';
import { KeyedList } from '../frame/keyed-list.js';
import { showToast } from '../frame/navigation.js';
import { fieldSkillCard } from './skill-flow-model.js';
import { skillStopLabel, skillUpdateHooks } from './skill-updates.js';
import { hostProgramView } from '../core/session-context-model.js';

const text = (value) => String(value ?? '').trim();

/** What the rows ask of the page; the entry module binds them. */
export const skillsCatalogHooks = {
  render: () => {},
  loadSkillCatalog: () => {},
  loadSkillSubscriptions: () => {},
  loadHostIntegrations: () => {},
  removeFromCatalog: async () => null,
  removeError: () => '',
  // The share picker's door; until it is drawn, the request waits in the state.
  openSharePick: (record) => { state.sharePick = { ...record, pickerId: `${Date.now()}` }; },
};

function prof() {
  if (!state.prof) state.prof = {};
  return state.prof;
}

// ---------------------------------------------------------------------------
// Lines

/** Where a catalog skill came from, for which AI app, and when it was reviewed. */
export function skillSourceLine(row, hostRows = state.hostIntegrations?.rows) {
  const kind = text(row?.provenance_kind).toLowerCase();
  const host = text(row?.host);
  // Only a number is a time: a text or a flag in its place is no review time at all.
  const reviewed = typeof row?.reviewed_at === 'number' && Number.isFinite(row.reviewed_at) ? row.reviewed_at : 0;
  const parts = [kind.includes('share') || kind.includes('received') ? 'Received over Quillmere'
    : kind.includes('market') ? 'From the marketplace — asked for in chat'
      : kind.includes('import') || kind.includes('local') ? 'Added from this computer' : 'In the reviewed catalog'];
  if (host) {
    const match = (Array.isArray(hostRows) ? hostRows : [])
      .find((entry) => text(entry?.host).toLowerCase() === host.toLowerCase());
    parts.push(`for ${hostProgramView({ host_program: match?.host_name, host_program_kind: 'named' }).name}`);
  }
  if (reviewed !== 0) parts.push(`reviewed ${timeLabel(reviewed)}`);
  return parts.join(' · ');
}

// The first subscriber row per catalog id, built once per subscriptions
// answer: a catalog of a thousand rows would otherwise scan every
// subscription for each of its rows on every paint.
const subscriberIndexes = new WeakMap();

function subscriberIndex(rows) {
  let index = subscriberIndexes.get(rows);
  if (!index) {
    index = new Map();
    for (const row of rows) {
      const id = String(row?.catalog_id ?? '');
      if (String(row?.role ?? '') === 'subscriber' && !index.has(id)) index.set(id, row);
    }
    subscriberIndexes.set(rows, index);
  }
  return index;
}

/** The subscription this orvik follows for a catalog id: a row where it is the subscriber. */
export function skillSubscriptionFor(orvikId, catalogId) {
  const id = String(catalogId ?? '');
  if (!id) return null;
  const rows = prof().skillSubscriptions?.[orvikId]?.rows;
  return Array.isArray(rows) ? subscriberIndex(rows).get(id) ?? null : null;
}

/** None (null), forked, or following with a Stop updates when the daemon allows one. */
export function skillRowSubscriptionView(orvikId, row) {
  const subscription = skillSubscriptionFor(orvikId, row?.catalog_id);
  if (!subscription) return null;
  const from = text(subscription.source_contact_name) || text(subscription.contact_name);
  const forkedAt = subscription.forked_at;
  if (forkedAt !== undefined && forkedAt !== null && forkedAt !== '' && forkedAt !== 0 && forkedAt !== false) {
    return { forked: true, from, line: from ? `Your own version (was from ${from})` : 'Your own version', stop: null };
  }
  if (subscription.state !== 'active') return null;
  return {
    forked: false, from, line: from ? `↻ Keeps itself fresh from ${from}` : '↻ Keeps itself fresh',
    stop: subscription.can_stop_updates === true ? { subscriptionId: text(subscription.subscription_id), from } : null,
  };
}

// ---------------------------------------------------------------------------
// Rows

// Everything a catalog row shows, read once per paint; the row's markup is
// drawn from it only when it differs from what the row last showed.
function catalogRowInputs(orvikId, row) {
  const name = String(row?.name ?? '');
  const armKey = `${orvikId}:${name}`;
  const view = skillRowSubscriptionView(orvikId, row);
  return {
    orvikId, name, catalogId: String(row?.catalog_id ?? ''), armKey, source: skillSourceLine(row),
    line: view ? view.line : null,
    stop: view?.stop ? { subscriptionId: view.stop.subscriptionId, label: skillStopLabel(armKey) } : null,
    armed: prof().skillRemoveConfirm === armKey,
  };
}

function catalogRowMarkup(i) {
  const stop = i.stop ? ` <button type="button" class="linkish" data-cv-skillstop="${escapeHtml(i.armKey)}"`
    + ` data-cv-skillsub="${escapeHtml(i.stop.subscriptionId)}">${escapeHtml(i.stop.label)}</button>` : '';
  const pair = escapeHtml(`${i.catalogId}:${i.name}`);
  // Open and Share act for the orvik the row was drawn for, carried on the button.
  const orvik = ` data-skill-orvik="${escapeHtml(i.orvikId)}"`;
  return `<div class="skill-row" data-skill-row="${escapeHtml(i.catalogId)}" data-stable-key="${escapeHtml(catalogRowKey(i))}">`
    + `<strong>${escapeHtml(i.name)}</strong><p class="small-muted">${escapeHtml(i.source)}</p>`
    + (i.line !== null ? `<p class="skill-subscription-line">${escapeHtml(i.line)}${stop}</p>` : '')
    + `<div class="skill-row-actions"><button type="button" class="quiet-action small" data-cv-skillopen="${pair}"${orvik}>Open</button>`
    + ` <button type="button" class="quiet-action small" data-cv-skillshare="${pair}"${orvik}>Share</button>`
    + ` <button type="button" class="danger-action small" data-cv-skillremove="${escapeHtml(i.armKey)}"`
    + ` data-cv-skillcatalog="${escapeHtml(i.catalogId)}"${i.catalogId ? '' : ' disabled'}>`
    + `${i.armed ? 'Remove — sure?' : 'Remove'}</button></div></div>`;
}

const catalogRowKey = (i) => `skill:${i.catalogId || i.name}`;

// Every input in one string that no two different sets of inputs share:
// texts carry their length, an absent text is "-", flags are 0 or 1.
const part = (value) => (value === null ? '-' : `${value.length}:${value}`);

function catalogRowPlace(orvikId, row) {
  const i = catalogRowInputs(orvikId, row);
  return { key: catalogRowKey(i), draw: () => catalogRowMarkup(i),
    version: part(i.name) + part(i.catalogId) + part(i.armKey) + part(i.source) + part(i.line)
      + part(i.stop ? i.stop.subscriptionId : null) + part(i.stop ? i.stop.label : null) + (+i.armed) };
}

function receivedRowPlace(orvikId, skill) {
  const shown = skill.install_state === 'installed' ? 'Installed' : 'Available to view';
  const messageId = String(skill.message_id);
  const name = String(skill.skill_name ?? '');
  const sub = `${skill.shared_label} · ${shown}`;
  const key = `skill-received:${messageId}`;
  return { key, version: part(orvikId) + part(messageId) + part(name) + part(sub), draw: () => `<div class="skill-row skill-received" data-stable-key="${escapeHtml(key)}">`
    + `<strong>${escapeHtml(name)}</strong>`
    + `<p class="small-muted">${escapeHtml(sub)}</p>`
    + `<button type="button" class="quiet-action small" data-cv-skillreceived="${escapeHtml(`${orvikId}:${messageId}`)}"`
    + ` data-skill-name="${escapeHtml(name)}">View skill</button></div>` };
}

/**
 * The section's parts around the import control: the two reads' notices,
 * the rows, the lines of an empty or loading catalog, and the folded summary.
 */
export function skillsCatalogParts(row, payload) {
  const orvikId = String(row?.orvik_id ?? '');
  const codename = text(row?.codename) || text(row?.display_name) || orvikId;
  skillsCatalogHooks.loadSkillCatalog(orvikId, false);
  skillsCatalogHooks.loadSkillSubscriptions(orvikId, false);
  if (!state.hostIntegrations?.loaded) skillsCatalogHooks.loadHostIntegrations('card_open');
  const catalog = prof().skillCatalog?.[orvikId] ?? null;
  const subscriptions = prof().skillSubscriptions?.[orvikId] ?? null;
  const rows = Array.isArray(catalog?.rows) ? catalog.rows : [];
  const received = fieldSkillCard(payload?.skill_flow).received_skills.filter((skill) => skill.message_id);
  const pending = !catalog || catalog.loading;
  const failed = !!catalog?.error;
  let tail = '';
  if (!rows.length && !received.length && !pending && !failed) {
    tail = `<p class="small-muted">${escapeHtml(`Nothing yet — ${codename} learns skills from you, from contacts, or by asking.`
      + ' Every arrival gets read line by line before you say yes.')}</p>`;
  } else if (catalog?.loading && !rows.length) {
    tail = `<p class="small-muted" role="status">${escapeHtml(`Reading ${codename}'s skills…`)}</p>`;
  }
  const summaryParts = [];
  if (rows.length) summaryParts.push(`${rows.length} ${rows.length === 1 ? 'skill' : 'skills'}`);
  if (received.length) summaryParts.push(`${received.length} shared with you`);
  // A read that has not landed counted nothing.
  const summary = summaryParts.length ? summaryParts.join(' · ') : pending || failed ? '' : 'none yet';
  return {
    notices: readRetryNotice(catalog) + readRetryNotice(subscriptions),
    // A thousand rows go through the long-list paint: a row whose version is
    // unchanged is neither drawn again nor compared.
    rows: (rows.length || received.length ? KeyedList({ listKey: `skills:${orvikId}`, tag: 'div', attrs: 'class="skill-rows"',
      rows: rows.map((entry) => catalogRowPlace(orvikId, entry))
        .concat(received.map((skill) => receivedRowPlace(orvikId, skill))) }) : '') + tail,
    summary,
  };
}

// ---------------------------------------------------------------------------
// Actions

export async function removeSkill(armKey, catalogId) {
  const key = String(armKey ?? '');
  const p = prof();
  if (p.skillRemoveConfirm !== key) {
    p.skillRemoveConfirm = key;
    skillsCatalogHooks.render();
    return;
  }
  p.skillRemoveConfirm = '';
  const at = key.indexOf(':');
  const orvikId = at < 0 ? key : key.slice(0, at);
  const skillName = at < 0 ? '' : key.slice(at + 1);
  skillsCatalogHooks.render();
  if (!catalogId) {
    showToast('Not removed', 'Quillmere could not tell which copy of this skill to remove. Reopen this ORvik\'s skills and try again.',
      'amber');
    skillsCatalogHooks.render();
    return;
  }
  let answer = null;
  let failure = null;
  try {
    answer = await skillsCatalogHooks.removeFromCatalog(orvikId, catalogId);
  } catch (error) {
    failure = error;
  }
  if (answer) {
    showToast('Skill removed', `“${skillName}” is no longer on this ORvik's list. The file it came from is untouched, and the journal`
      + ' keeps the story.', 'green');
    skillsCatalogHooks.loadSkillCatalog(orvikId, true);
  } else {
    showToast('Not removed', presentCaughtError(failure ?? skillsCatalogHooks.removeError(), "It didn't come off — try again."),
      'amber');
  }
  skillsCatalogHooks.render();
}

/** Share of one of `orvikId`'s skills; an orvik no longer on the roster shares nothing. */
export function shareSkill(orvikId, value) {
  const raw = String(value ?? '');
  const at = raw.indexOf(':');
  const catalogId = at < 0 ? raw : raw.slice(0, at);
  const name = at < 0 ? '' : raw.slice(at + 1);
  const roster = Array.isArray(state.projection?.roster) ? state.projection.roster : [];
  if (!orvikId || !roster.some((entry) => entry?.orvik_id === orvikId)) return;
  skillsCatalogHooks.openSharePick({ kind: 'skill', name, catalogId, identity: orvikId });
  skillsCatalogHooks.render();
}

/** Bound once by the page's entry module. */
export function installSkillsCatalog({ dispatchHooks, render, store, loadSkillCatalog, loadSkillSubscriptions,
  loadHostIntegrations, openSharePick } = {}) {
  if (typeof render === 'function') skillsCatalogHooks.render = render;
  if (typeof loadSkillCatalog === 'function') skillsCatalogHooks.loadSkillCatalog = loadSkillCatalog;
  if (typeof loadSkillSubscriptions === 'function') {
    skillsCatalogHooks.loadSkillSubscriptions = loadSkillSubscriptions;
    // Stopping updates reads the subscriptions again.
    skillUpdateHooks.reloadSubscriptions = (orvikId) => loadSkillSubscriptions(orvikId, true);
  }
  if (typeof loadHostIntegrations === 'function') skillsCatalogHooks.loadHostIntegrations = loadHostIntegrations;
  if (typeof openSharePick === 'function') skillsCatalogHooks.openSharePick = openSharePick;
  if (store) {
    skillsCatalogHooks.removeFromCatalog = (orvikId, catalogId) => store.skillCatalogRemove(orvikId, catalogId);
    skillsCatalogHooks.removeError = () => store.getError?.() ?? '';
  }
  const attr = (element, name) => element.getAttribute(name) ?? '';
  dispatchHooks?.conversationCases?.push(
    { selector: '[data-cv-skillremove]',
      handle: (element) => removeSkill(attr(element, 'data-cv-skillremove'), attr(element, 'data-cv-skillcatalog')) },
    { selector: '[data-cv-skillshare]',
      handle: (element) => shareSkill(attr(element, 'data-skill-orvik'), attr(element, 'data-cv-skillshare')) },
  );
}
