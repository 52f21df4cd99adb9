// The skill drawer: one skill's whole text as the orvik reads it, the edit
// and save of a catalog skill (saving a followed skill asks, in the daemon's
// own words, before it becomes the owner's version), and a skill a contact
// shared, read-only.

import { state, formatBytes } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { presentCaughtError, presentError } from '../core/error-presentation.js';
import { desktopSkillContentRead, desktopSkillContentWrite } from '../core/projection-api.js';
import { showToast } from '../frame/navigation.js';
import { skillFullViewFootnote, skillSaveOutcome } from '../core/skill-object-model.js';
import { skillRowSubscriptionView } from './skills-catalog.js';

const text = (value) => String(value ?? '').trim();
const UNREADABLE = "That skill's text isn't readable right now.";
const NOT_SAVED = "That didn't save — your text is kept, try Save again.";

/** What the drawer asks of the page; the entry module binds them. */
export const skillDrawerHooks = {
  render: () => {},
  loadSkillCatalog: () => {},
  loadSkillSubscriptions: () => {},
  requestFrame: (fn) => (globalThis.requestAnimationFrame ?? setTimeout)(fn),
};
const render = () => skillDrawerHooks.render();

function prof() {
  if (!state.prof || typeof state.prof !== 'object') state.prof = {};
  if (!state.prof.skillContent || typeof state.prof.skillContent !== 'object') state.prof.skillContent = {};
  return state.prof;
}

export function skillContentKey(orvikId, catalogId, messageId = '') {
  return messageId ? `${orvikId}:received:${messageId}` : `${orvikId}:${catalogId}`;
}

/** Starts at most one read of a skill's text per content key; the drawer draws from the cache. */
export async function loadSkillContent(orvikId, catalogId, force = false, messageId = '') {
  const orvik = String(orvikId ?? '');
  const catalog = String(catalogId ?? '');
  const message = String(messageId ?? '');
  if (!orvik || (!catalog && !message)) return;
  const cache = prof().skillContent;
  const key = skillContentKey(orvik, catalog, message);
  const entry = cache[key];
  if (entry?.loading || (entry?.loaded && !force)) return;
  cache[key] = { loaded: false, data: null, error: '', ...entry, loading: true };
  try {
    const answer = await desktopSkillContentRead(message ? { orvikId: orvik, messageId: message } : { orvikId: orvik, catalogId: catalog });
    cache[key] = { loading: false, loaded: true, data: answer?.result ?? null, error: '' };
  } catch (failure) {
    cache[key] = { loading: false, loaded: true, data: null, error: presentCaughtError(failure, UNREADABLE) };
  }
  render();
}

function clearEdit(p) {
  p.skillEditing = false;
  p.skillDraft = '';
  p.skillForkAsk = null;
  p.skillSaveError = '';
}

/**
 * Every opener of a skill goes through here: the new view never inherits the
 * edit mode, draft or fork question of the one it replaces, so a Save can
 * only ever write the text typed for the skill on screen.
 */
export function showSkillView(view) {
  const p = prof();
  p.skillView = view;
  clearEdit(p);
}

function viewKey(view) {
  return skillContentKey(view.orvikId, view.catalogId ?? '', view.messageId ?? '');
}

// ---------------------------------------------------------------------------
// Drawing

function reasonSentence(entry, data) {
  if (entry?.error) return entry.error;
  const omitted = text(data?.body_omitted_reason);
  if (omitted === 'too_large') return "This skill's text is too long to show here.";
  if (omitted === 'not_utf8') return "This skill isn't plain text, so it can't be shown or edited here.";
  if (omitted === 'missing') return 'This skill has no text yet.';
  if (data?.status === 'not_found') return "That skill isn't with this ORvik anymore.";
  if (data?.status === 'ambiguous_name') return 'More than one skill goes by that name — open it from the row.';
  return text(data?.message) || UNREADABLE;
}

const banner = (icon, title, body) => `<div class="warn-banner" role="note"><span aria-hidden="true">${icon}</span> `
  + (title ? `<strong>${escapeHtml(title)}</strong> ` : '') + `<span>${escapeHtml(body)}</span></div>`;

function saveDisabled(p) {
  return p.skillSavePending === true || !text(p.skillDraft);
}

function editorMarkup(p, view, subscription) {
  const catalogId = view.catalogId;
  const asked = p.skillForkAsk && p.skillForkAsk.catalogId === catalogId;
  let warn = '';
  if (asked) warn = banner('✂️', 'Saving makes it your own', p.skillForkAsk.hint);
  else if (subscription && !subscription.forked) {
    const outcome = skillSaveOutcome({ name: view.skillName, subscribed_from: subscription.from || 'its sender' });
    warn = banner('✂️', outcome.warn_banner.title, outcome.warn_banner.body);
  }
  const label = p.skillSavePending ? 'Saving…' : asked ? 'Save my version' : 'Save';
  return `<textarea class="skill-drawer-body" data-cv-skillbody aria-label="Skill text">${escapeHtml(p.skillDraft ?? '')}</textarea>`
    + warn
    + `<div class="skill-row-actions"><button type="button" class="primary-action small" data-cv-skillsave="${escapeHtml(catalogId)}"`
    + `${saveDisabled(p) ? ' disabled' : ''}>${escapeHtml(label)}</button>`
    + ` <button type="button" class="quiet-action small" data-cv-skilleditcancel${p.skillSavePending ? ' disabled' : ''}>Cancel</button></div>`;
}

function readMarkup(row, view, data, name) {
  const codename = text(row?.codename) || text(row?.display_name) || String(row?.orvik_id ?? '');
  let out = `<pre class="skill-drawer-text">${escapeHtml(data?.body ?? '')}</pre>`;
  if (view.messageId) {
    out += `<p class="small-muted">${escapeHtml(`Viewing this skill does not install or run it. To use a received skill, ask ${codename} in chat to install it.`)}</p>`;
  } else {
    out += `<div class="skill-row-actions"><button type="button" class="quiet-action small" data-cv-skilledit="${escapeHtml(view.catalogId)}">Edit</button>`
      + ` <button type="button" class="quiet-action small" data-cv-skillshare="${escapeHtml(`${view.catalogId}:${name}`)}"`
      + ` data-skill-orvik="${escapeHtml(view.orvikId)}">Share</button></div>`
      + `<p class="small-muted">${escapeHtml(skillFullViewFootnote(codename))}</p>`;
  }
  const files = Array.isArray(data?.catalog?.files) ? data.catalog.files : [];
  if (files.length > 1) {
    out += `<details class="skill-drawer-files"><summary>${escapeHtml(`Files in this skill (${files.length})`)}</summary>`
      + files.map((file) => `<p class="small-muted">${escapeHtml(`${String(file?.path ?? '')} · ${formatBytes(file?.size_bytes)}`)}</p>`).join('')
      + '</details>';
  }
  return out;
}

/** The drawer's markup for this orvik, or the empty text. */
export function profSkillDrawer(row) {
  const p = prof();
  const view = p.skillView;
  if (!view || !row || view.orvikId !== row.orvik_id) return '';
  if (view.sourceView && view.sourceView !== state.view) return '';
  if (view.conversationKey && view.conversationKey !== String(state.chats?.selected ?? '')) return '';
  const readOnly = !!view.messageId;
  loadSkillContent(view.orvikId, view.catalogId ?? '', false, view.messageId ?? '');
  const entry = p.skillContent[viewKey(view)];
  const data = entry?.data ?? null;
  const name = text(data?.catalog?.name) || text(view.skillName) || 'This skill';
  const editing = !readOnly && p.skillEditing === true;
  const subscription = readOnly ? null : skillRowSubscriptionView(view.orvikId, { catalog_id: view.catalogId });
  const readable = data?.status === 'ok' && !text(data?.body_omitted_reason);
  let body = view.lifecycleEventId ? banner('↪', '', 'This is the skill named by the selected Journal event.') : '';
  if (entry?.loading && !entry.loaded) {
    body += '<p class="small-muted" role="status">Reading this skill…</p>';
  } else if (entry?.error || !readable) {
    body += `<div class="warn-banner" role="alert"><span aria-hidden="true">🍂</span> <span>${escapeHtml(reasonSentence(entry, data))}</span>`
      + ' <button type="button" class="quiet-action small" data-cv-skillretry>Try again</button></div>';
  } else {
    const source = text(data?.catalog?.source_label);
    if (source) body += `<p class="small-muted">${escapeHtml(source)}</p>`;
    if (subscription && !subscription.forked) body += `<p class="skill-subscription-line">${escapeHtml(subscription.line)}</p>`;
    if (data?.catalog?.in_sync === false) {
      body += banner('📝', 'This skill changed outside Quillmere',
        'The file on this computer no longer matches what was last reviewed here. What you see below is the file as it is now.');
    }
    if (p.skillSaveError) body += `<p class="compact-alert" role="alert">${escapeHtml(p.skillSaveError)}</p>`;
    body += editing ? editorMarkup(p, view, subscription) : readMarkup(row, view, data, name);
  }
  return `<aside class="v6-drawer skill-drawer" aria-label="${escapeHtml(name)}" data-stable-key="skill-drawer">`
    + `<div class="skill-drawer-head"><strong>${escapeHtml(name)}</strong>`
    + ' <button type="button" class="quiet-action small" data-cv-skillclose aria-label="Close">×</button></div>'
    + `<div class="skill-drawer-scroll">${body}</div></aside>`;
}

/** On Chats only a received skill opened there is drawn, for the conversation it was opened from. */
export function chatsSkillDrawer() {
  const view = state.prof?.skillView;
  if (!view?.messageId || view.sourceView !== 'chats') return '';
  const roster = Array.isArray(state.projection?.roster) ? state.projection.roster : [];
  const row = roster.find((entry) => entry?.orvik_id === view.orvikId);
  return row ? profSkillDrawer(row) : '';
}

// ---------------------------------------------------------------------------
// Actions

const splitFirst = (value) => {
  const raw = String(value ?? '');
  const at = raw.indexOf(':');
  return at < 0 ? [raw, ''] : [raw.slice(0, at), raw.slice(at + 1)];
};

export function openReceivedSkill(value, skillName = '') {
  const [orvikId, messageId] = splitFirst(value);
  const roster = Array.isArray(state.projection?.roster) ? state.projection.roster : [];
  if (!orvikId || !messageId || !roster.some((entry) => entry?.orvik_id === orvikId)) return;
  const p = prof();
  const entry = p.skillContent[skillContentKey(orvikId, '', messageId)];
  if (entry?.loaded && (entry.error || entry.data?.status !== 'ok')) loadSkillContent(orvikId, '', true, messageId);
  const inChats = state.view === 'chats';
  showSkillView({ orvikId, messageId, sourceView: String(state.view ?? ''),
    conversationKey: inChats ? String(state.chats?.selected ?? '') : '', skillName: text(skillName) || 'Shared skill' });
  render();
}

/** Open of one of `orvikId`'s catalog skills, the orvik carried by the row that drew the button. */
export function openCatalogSkill(orvikId, value) {
  if (!orvikId) return;
  const [catalogId, skillName] = splitFirst(value);
  showSkillView({ orvikId, catalogId, skillName });
  render();
}

export function retrySkill() {
  const view = prof().skillView;
  if (view) loadSkillContent(view.orvikId, view.catalogId ?? '', true, view.messageId ?? '');
  render();
}

export function closeSkill() {
  const p = prof();
  p.skillView = null;
  clearEdit(p);
  render();
}

export function editSkill(catalogId) {
  const p = prof();
  const view = p.skillView;
  if (!view || view.messageId || view.catalogId !== String(catalogId ?? '')) return;
  const data = p.skillContent[viewKey(view)]?.data;
  // A withheld text is never editable: saving an empty box would replace the whole file.
  if (data?.status !== 'ok' || text(data?.body_omitted_reason)) return;
  p.skillDraft = String(data.body ?? '');
  p.skillEditing = true;
  p.skillSaveError = '';
  render();
  skillDrawerHooks.requestFrame(() => document.querySelector('[data-cv-skillbody]')?.focus?.());
}

export function cancelSkillEdit() {
  clearEdit(prof());
  render();
}

/** Typing stores the draft and flips Save in place: a repaint would move the caret. */
export function skillDraftInput(target) {
  const p = prof();
  p.skillDraft = String(target?.value ?? '');
  const save = target?.closest?.('.skill-drawer')?.querySelector?.('[data-cv-skillsave]');
  if (save) save.disabled = saveDisabled(p);
}

export async function saveSkill(catalogId) {
  const p = prof();
  const view = p.skillView;
  const id = String(catalogId ?? '');
  if (!view || view.messageId || view.catalogId !== id || p.skillSavePending) return;
  const consent = p.skillForkAsk && p.skillForkAsk.catalogId === id ? p.skillForkAsk : null;
  p.skillSavePending = true;
  p.skillSaveError = '';
  render();
  try {
    const answer = await desktopSkillContentWrite({ orvikId: view.orvikId, catalogId: id, body: p.skillDraft,
      ...(consent ? { acknowledgeFork: true } : {}) });
    const result = answer?.result ?? {};
    if (answer?.phase === 'fork_confirmation_needed') {
      p.skillForkAsk = { catalogId: id,
        hint: text(result.hint) || text(result.message) || 'Saving your version stops the updates this skill has been getting.',
        subscribedFrom: text(result.subscription?.contact_name) };
    } else if (answer?.phase !== 'saved') {
      p.skillSaveError = presentError(text(result.message) || text(result.hint), NOT_SAVED) || NOT_SAVED;
    } else {
      const outcome = skillSaveOutcome({ name: view.skillName, subscribed_from: consent ? consent.subscribedFrom : '' });
      p.skillEditing = false;
      p.skillDraft = '';
      p.skillForkAsk = null;
      showToast('Saved', text(result.message) || outcome.settled_copy, 'green');
      loadSkillContent(view.orvikId, id, true);
      skillDrawerHooks.loadSkillSubscriptions(view.orvikId, true);
      skillDrawerHooks.loadSkillCatalog(view.orvikId, true);
    }
  } catch (failure) {
    p.skillSaveError = presentCaughtError(failure, NOT_SAVED);
  }
  p.skillSavePending = false;
  render();
}

/** Bound once by the page's entry module. */
export function installSkillDrawer({ dispatchHooks, keyboardHooks, render: repaint, loadSkillCatalog,
  loadSkillSubscriptions } = {}) {
  if (typeof repaint === 'function') skillDrawerHooks.render = repaint;
  if (typeof loadSkillCatalog === 'function') skillDrawerHooks.loadSkillCatalog = loadSkillCatalog;
  if (typeof loadSkillSubscriptions === 'function') skillDrawerHooks.loadSkillSubscriptions = loadSkillSubscriptions;
  const attr = (element, name) => element.getAttribute(name) ?? '';
  dispatchHooks?.conversationCases?.push(
    { selector: '[data-cv-skillreceived]',
      handle: (element) => openReceivedSkill(attr(element, 'data-cv-skillreceived'), attr(element, 'data-skill-name')) },
    { selector: '[data-cv-skillopen]',
      handle: (element) => openCatalogSkill(attr(element, 'data-skill-orvik'), attr(element, 'data-cv-skillopen')) },
    { selector: '[data-cv-skillretry]', handle: () => retrySkill() },
    { selector: '[data-cv-skillclose]', handle: () => closeSkill() },
    { selector: '[data-cv-skilledit]', handle: (element) => editSkill(attr(element, 'data-cv-skilledit')) },
    { selector: '[data-cv-skilleditcancel]', handle: () => cancelSkillEdit() },
    { selector: '[data-cv-skillsave]', handle: (element) => saveSkill(attr(element, 'data-cv-skillsave')) },
  );
  keyboardHooks?.inputFields?.push({ match: (target) => target.matches?.('[data-cv-skillbody]'),
    handle: (target) => skillDraftInput(target) });
}
