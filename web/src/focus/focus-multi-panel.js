// The Focus side panel beside an orvik's Direct line: opening and closing
// it, its presses and keys, and the drawing of its plans, the selected
// plan's "Now" card with its controls, the confirmation card, the editor,
// the full plan and its history; and the Focus pieces the Direct line and
// the Profile draw. The plans and the requests that move them stand beside
// it.

import { state } from '../core/app-state.js';
import { attributeSelector, focusWhenDrawn } from '../frame/focus-keep.js';
import { isolatedText } from '../core/markup.js';
import {
  FOCUS_NEEDS_HOST_WORDS, focusDraftNeedsHost, focusEditorChoices, focusEditorEntry,
} from './focus-dto-adapter.js';
import { focusControls } from './focus-control-model.js';
import { FOCUS_ITEM_UNREADABLE } from './focus-confirm-card-model.js';
import { focusNeedsYou, focusProfileCountLine, isFocusRef } from './focus-multi-model.js';
import {
  focusDeliveryView, focusProfilePanel, formatFocusInstant, normalizeFocusDelivery,
} from './focus-projection-model.js';
import {
  activeBot, archiveFocus, cancelFocusEditor, cardPlanOf, cardView, confirmFocusCard, declineFocusCard, esc,
  focusEditorTimes, focusEditorWriteReady, focusListLoading, focusMultiOf, focusPanelEnv, focusPlanOf, loadFocus,
  loadFocusMulti, loadLatestIntoEditor, openFocusCard, openFocusEditor, render, saveFocusEditor, sendFocusControl, text,
  writeHolds,
} from './focus-multi-state.js';
export {
  archiveFocus, cancelFocusEditor, confirmFocusCard, declineFocusCard, FOCUS_LIST_KEPT_NOTE, focusEditorInput,
  focusEditorTimes, focusMultiOf, focusPanelEnv, focusPlanKey, focusPlanOf, focusReviewInput, loadFocus,
  loadFocusAttention, loadFocusMulti, loadLatestIntoEditor, openFocusCard, openFocusEditor, saveFocusEditor,
  sendFocusControl,
} from './focus-multi-state.js';

// ---------------------------------------------------------------------------
// Opening and closing the panel

export function openFocusSidebar(orvikId, { toggle = false } = {}) {
  const id = text(orvikId);
  if (!activeBot(id)) return;
  const showing = state.view === 'chats' && state.chats?.selected === `dl:${id}`;
  if (toggle && showing && state.focusSidebar === id) {
    closeFocusSidebar();
    return;
  }
  state.focusSidebar = id;
  if (!showing) focusPanelEnv.openDirectLine(id);
  void loadFocusMulti(id);
  const selected = focusMultiOf(id).selectedRef;
  if (selected) void loadFocus(id, selected);
  focusWhenDrawn('[data-focus-close]');
  render();
}

export function closeFocusSidebar() {
  const id = state.focusSidebar;
  state.focusSidebar = null;
  focusWhenDrawn(attributeSelector('data-cv-focus', id));
  render();
}

/** "Open plan" of a Focus fact: select the plan, open the panel (never toggling it shut), read the plan. */
export function openFocusPlan(orvikId, focusRef) {
  if (!isFocusRef(focusRef)) return;
  focusMultiOf(orvikId).selectedRef = focusRef;
  openFocusSidebar(orvikId);
  void loadFocus(orvikId, focusRef, { force: true });
}

const PANEL_ACTIONS = Object.freeze(['create', 'refresh', 'show-archived', 'more']);
const PLAN_ACTIONS = Object.freeze(['select', 'pause', 'resume', 'stop', 'archive', 'history']);

/**
 * The list or "Now" action of a pressed button: its word, its orvik, and
 * for one plan the plan reference and the generation it was drawn with, or
 * for "more" the cursor. A disabled button, one outside the panel, or one
 * whose reference or generation does not read yields null.
 */
export function focusMultiEvent(element) {
  if (!element || element.disabled || !element.closest?.('[data-focus-panel]')) return null;
  const action = element.getAttribute('data-focus-multi') ?? '';
  const orvikId = element.getAttribute('data-focus-orvik') ?? '';
  const focusRef = element.getAttribute('data-focus-ref') ?? '';
  if (!orvikId) return null;
  if (action === 'more') return isFocusRef(focusRef) ? { action, orvikId, cursor: focusRef } : null;
  if (PANEL_ACTIONS.includes(action)) return { action, orvikId };
  if (!PLAN_ACTIONS.includes(action) || !isFocusRef(focusRef)) return null;
  const drawn = element.getAttribute('data-focus-gen') ?? '';
  if (!/^[0-9]+$/.test(drawn) || !Number.isSafeInteger(Number(drawn))) return null;
  return { action, orvikId, focusRef, generation: Number(drawn) };
}

/** A list or "Now" action from its pressed button: nothing for a stale or disabled key. */
export function dispatchFocusMulti(element) {
  const press = focusMultiEvent(element);
  if (!press) return undefined;
  const { action, orvikId, focusRef = '', generation = null } = press;
  const m = focusMultiOf(orvikId);
  switch (action) {
    case 'refresh':
      return loadFocusMulti(orvikId, { force: true });
    case 'show-archived':
      m.includeArchived = !m.includeArchived;
      m.list = null;
      m.pagesShown = 1;
      return loadFocusMulti(orvikId, { force: true });
    case 'more':
      return m.list?.nextCursor === press.cursor ? loadFocusMulti(orvikId, { cursor: press.cursor }) : undefined;
    case 'create': {
      if (m.list?.kind !== 'ready' || !m.list.canCreate) return undefined;
      m.selectedRef = null;
      openFocusEditor(orvikId, null);
      return render();
    }
    case 'select': {
      const row = m.list?.kind === 'ready' ? m.list.items.find((item) => item.focusRef === focusRef) : null;
      if (!row || row.generation !== generation) return undefined;
      m.selectedRef = focusRef;
      render();
      return loadFocus(orvikId, focusRef, { force: true });
    }
    case 'history': {
      if (m.selectedRef !== focusRef) return undefined;
      focusPlanOf(orvikId, focusRef).fullPlanOpen = true;
      state.prof ??= {};
      state.prof.secOpen = { ...(state.prof.secOpen ?? {}), 'focus-history': true };
      return loadFocus(orvikId, focusRef, { force: true });
    }
    case 'archive':
      return archiveFocus(orvikId, focusRef, generation);
    case 'pause':
    case 'resume':
    case 'stop':
      return sendFocusControl(orvikId, focusRef, action, generation);
    default:
      return undefined;
  }
}

/** A key of the card, the editor or the full plan: only for the plan still selected. */
export function dispatchFocusKey(element) {
  if (!element || element.disabled) return undefined;
  const key = element.getAttribute('data-focus-key');
  const orvikId = element.getAttribute('data-focus-orvik') ?? '';
  const focusRef = element.getAttribute('data-focus-ref') || null;
  if (focusMultiOf(orvikId).selectedRef !== focusRef) return undefined;
  const p = focusPlanOf(orvikId, focusRef);
  switch (key) {
    case 'card': {
      const drawn = JSON.parse(element.getAttribute('data-focus-plan') ?? 'null');
      return openFocusCard(orvikId, focusRef, { drawn });
    }
    case 'confirm': return confirmFocusCard(orvikId, focusRef);
    case 'deny': return declineFocusCard(orvikId, focusRef);
    case 'check': return loadFocus(orvikId, focusRef, { force: true });
    case 'edit': return openFocusEditor(orvikId, focusRef);
    case 'save': return saveFocusEditor(orvikId, focusRef);
    case 'save-anyway': return saveFocusEditor(orvikId, focusRef, { anyway: true });
    case 'load-latest': return loadLatestIntoEditor(orvikId, focusRef);
    case 'cancel': return cancelFocusEditor(orvikId, focusRef);
    case 'check-save':
      return focusRef ? loadFocus(orvikId, focusRef, { force: true }) : loadFocusMulti(orvikId, { force: true });
    case 'add-time': return focusEditorTimes(orvikId, focusRef, 'add');
    case 'remove-time': return focusEditorTimes(orvikId, focusRef, 'remove', Number(element.getAttribute('data-focus-index')));
    case 'full-plan':
      p.fullPlanOpen = !p.fullPlanOpen;
      return render();
    case 'connect': return focusPanelEnv.connectChat(orvikId);
    default: return undefined;
  }
}

// ---------------------------------------------------------------------------
// Drawing

const attrs = (orvikId, focusRef, generation = null) => ` data-focus-orvik="${esc(orvikId)}" data-focus-ref="${esc(focusRef ?? '')}"`
  + `${generation === null ? '' : ` data-focus-gen="${generation}"`}`;
const button = (cls, attr, label, disabled = false) => `<button type="button" class="${cls}" ${attr}${disabled ? ' disabled' : ''}>`
  + `${esc(label)}</button>`;

function listMarkup(orvikId, m) {
  const list = m.list;
  const retry = button('btn btn-sm', `data-focus-multi="refresh"${attrs(orvikId, '')}`, 'Try again');
  if (!list) return `<p class="focus-muted" role="status">${focusListLoading(m) ? 'Reading Focus plans…' : ''}</p>`;
  if (list.kind === 'refused') return `<h3 class="focus-heading">Focus plans</h3><p class="focus-note">${esc(list.text)}</p>`;
  if (list.kind === 'unsupported') return `<p class="focus-note">Update Quillmere to manage Focus plans on this computer.</p>${retry}`;
  if (list.kind !== 'ready') return `<p class="focus-note">Focus plans could not be read. Try again.</p>${retry}`;
  const rows = list.items.map((item) => {
    const tone = item.archivedAt !== null ? 'neutral' : item.state === 'draft' || item.state === 'awaiting_owner' ? 'attention'
      : item.state === 'active' ? 'done' : 'neutral';
    const selected = m.selectedRef === item.focusRef;
    return `<li><button type="button" class="focus-plan-row${selected ? ' selected' : ''}" data-focus-multi="select"`
      + `${attrs(orvikId, item.focusRef, item.generation)} aria-pressed="${selected}">`
      + `<span class="focus-dot" data-tone="${tone}" aria-hidden="true"></span><span class="focus-plan-title">`
      + `${isolatedText(item.title)}</span><span class="focus-plan-status">${esc(`${item.archivedAt !== null ? 'Archived · ' : ''}`
      + item.status)}</span></button></li>`;
  }).join('');
  return '<div class="focus-list-head"><h3 class="focus-heading">Plans</h3>'
    + `${button('btn btn-sm', `data-focus-multi="create"${attrs(orvikId, '')}`, 'New', focusListLoading(m) || !list.canCreate)}</div>`
    + (rows ? `<ul class="focus-plan-list">${rows}</ul>`
      : '<p class="focus-muted">No Focus plans yet. Choose New to write the first one.</p>')
    + (list.nextCursor ? button('link-button', `data-focus-multi="more"${attrs(orvikId, list.nextCursor)}`, 'Show more plans') : '')
    + (m.listNote ? `<p class="focus-note" role="status">${esc(m.listNote)}</p>` : '')
    + '<details class="focus-options"><summary>Plan list options</summary>'
    + `<p class="focus-muted">${esc(list.capacityText)}</p>`
    + button('link-button', `data-focus-multi="refresh"${attrs(orvikId, '')}`, 'Refresh')
    + button('link-button', `data-focus-multi="show-archived"${attrs(orvikId, '')}`, m.includeArchived ? 'Hide archived' : 'Show archived')
    + (list.canCreate ? '' : '<p class="focus-muted">Archive a finished Focus to make room for another.</p>')
    + `<p class="focus-muted">${esc(list.backupText)}</p></details>`;
}

function nowCardMarkup(orvikId, focusRef, p) {
  const detail = p.detail;
  if (detail?.kind === 'unsupported') return `<section class="focus-now"><p class="focus-note">Update Quillmere on this computer to see this Focus.</p></section>`;
  if (detail?.kind !== 'ready') {
    return '<section class="focus-now"><p class="focus-muted">This plan\'s latest details are not available yet. Your unsaved'
      + ` edits are kept.</p>${p.multiNote ? `<p class="focus-note">${esc(p.multiNote)}</p>` : ''}</section>`;
  }
  const panel = focusProfilePanel({ projection: detail.projection });
  const holds = writeHolds(p);
  const gen = detail.generation;
  const c = detail.controls;
  const delivery = focusDeliveryView(normalizeFocusDelivery(detail.projection.latest_delivery));
  const empty = detail.state === 'draft' ? "This plan is saved. It hasn't sent any messages."
    : ['completed', 'ended', 'expired'].includes(detail.state) ? 'No scheduled messages are waiting.'
      : 'No scheduled message has been sent yet.';
  const line = (value, cls = 'focus-line') => (value ? `<p class="${cls}">${esc(value)}</p>` : '');
  const key = (intent, label, on) => (on ? button(intent === 'stop' ? 'btn btn-sm btn-danger' : 'btn btn-sm',
    `data-focus-multi="${intent}"${attrs(orvikId, focusRef, gen)}`, label, holds) : '');
  const note = p.write?.retired ? p.write.note : p.multiNote;
  return '<section class="focus-now" aria-label="Now"><h3 class="focus-heading">Now</h3>'
    + `<p class="focus-status" data-tone="${esc(panel.status.tone)}" data-focus-status>${esc(panel.status.text)}</p>`
    + (detail.archivedAt !== null ? line('Archived. Its history is kept.') : '')
    + line(panel.reason) + line(panel.host?.available === false ? panel.host.text : '')
    + (delivery ? `<p class="focus-line">${esc(`${delivery.label}: ${delivery.text}`)}${delivery.reason
      ? ` ${esc(delivery.reason)}` : ''}</p>` : line(empty))
    + (panel.nextTimes.length ? line(`Next message: ${panel.nextTimes[0]}`) : '')
    + line(panel.runs) + line(panel.term) + line(panel.review) + line(panel.longUnreviewed)
    + (note ? `<p class="focus-note" role="status">${esc(note)}</p>` : '')
    + `<div class="focus-keys">${key('pause', c.labels.pause, c.canPause)}${key('resume', c.labels.resume, c.canResume)}</div>`
    + '<details class="focus-more"><summary>More actions</summary><div class="focus-keys">'
    + `${key('stop', c.labels.stop, c.canStop)}`
    + `${detail.canArchive ? button('btn btn-sm', `data-focus-multi="archive"${attrs(orvikId, focusRef, gen)}`, 'Archive', holds) : ''}`
    + `${button('btn btn-sm btn-ghost', `data-focus-multi="history"${attrs(orvikId, focusRef, gen)}`, 'Version history', holds)}`
    + '</div></details></section>';
}

const ENTRY_LABELS = Object.freeze({ first: 'Review and turn on', update: 'Review the changes and turn them on',
  again: 'Review and turn it on again' });

function entryKeyMarkup(orvikId, focusRef, p) {
  if (p.editor || p.card) return '';
  const plan = cardPlanOf(p);
  const needsHost = focusDraftNeedsHost(p.read);
  let key = '';
  if (plan?.kind === 'first' && needsHost) {
    key = `<div class="focus-needs-host"><p class="focus-status" data-tone="attention">${esc(FOCUS_NEEDS_HOST_WORDS.title)}</p>`
      + `<p class="focus-line">${esc(needsHost.text)}</p>`
      + `${button('btn btn-sm', `data-focus-key="connect"${attrs(orvikId, focusRef)}`, FOCUS_NEEDS_HOST_WORDS.connect)}</div>`;
  } else if (plan) {
    const controls = p.detail?.kind === 'ready' ? p.detail.controls : focusControls(p.read?.projection);
    const label = plan.kind === 'expansion' ? (controls.canConfirmAgain ? 'Review and confirm again' : 'Review and keep it on')
      : ENTRY_LABELS[plan.kind];
    const drawn = JSON.stringify({ kind: plan.kind, revision_id: plan.revision_id, generation: plan.generation });
    key = `<button type="button" class="btn btn-primary btn-sm" data-focus-key="card"${attrs(orvikId, focusRef)}`
      + ` data-focus-plan="${esc(drawn)}"${p.cardBusy || writeHolds(p) ? ' disabled' : ''}>${esc(label)}</button>`;
  }
  return `${key}${p.cardNote ? `<p class="focus-note" role="status">${esc(p.cardNote)}</p>` : ''}`;
}

function cardMarkup(orvikId, focusRef, p) {
  const view = cardView(p);
  if (!view) return '';
  const card = p.card;
  const item = (one) => `<div class="focus-item" data-focus-item="${esc(one.key)}"><h4>${esc(one.title)}</h4>`
    + `<p>${esc(one.readable ? one.text : FOCUS_ITEM_UNREADABLE)}</p></div>`;
  const review = view.reviewPeriod ? `<label class="focus-review">Remind me to review it every <input type="number"`
    + ` data-focus-review${attrs(orvikId, focusRef)} min="${view.reviewPeriod.min}" max="${view.reviewPeriod.max}" step="1"`
    + ` value="${esc(card.reviewDraft || String(view.reviewPeriod.days))}"${card.busy ? ' disabled' : ''}> days</label>`
    + (card.reviewNote ? `<p class="focus-note" data-focus-review-note>${esc(card.reviewNote)}</p>` : '') : '';
  return `<section class="focus-card" role="group" aria-label="${esc(view.title)}" data-focus-card>`
    + `<h3>${esc(view.title)}</h3>${view.overview.map((one) => `<p class="focus-line">${esc(one)}</p>`).join('')}${review}`
    + view.flags.map((flag) => `<p class="focus-note">${esc(flag)}</p>`).join('')
    + `<p class="focus-muted">The AI receives this text, plus the name</p><p class="focus-goal">${esc(view.goal.text)}</p>`
    + `<details class="focus-details"><summary>Show details</summary>${view.details.map(item).join('')}</details>`
    + `<p class="focus-muted">${esc(view.note)}</p>${view.replaces ? `<p class="focus-muted">${esc(view.replaces)}</p>` : ''}`
    + `${view.incomplete ? `<p class="focus-note">${esc(view.incomplete)}</p>` : ''}`
    + `${card.note ? `<p class="focus-note" role="status">${esc(card.note)}</p>` : ''}<div class="focus-keys">`
    + `<button type="button" class="btn btn-primary btn-sm" data-focus-key="confirm"${attrs(orvikId, focusRef)}`
    + `${view.canConfirm && !card.busy && !card.reviewNote ? '' : ' disabled'}>Confirm and turn on</button>`
    + button('btn btn-sm', `data-focus-key="deny"${attrs(orvikId, focusRef)}`, 'Not now', card.busy)
    + (card.pending ? button('btn btn-sm', `data-focus-key="check"${attrs(orvikId, focusRef)}`, 'Check again') : '')
    + '</div></section>';
}

function choiceSelect(orvikId, focusRef, field, label, choices, value, off) {
  return `<label class="focus-field"><span>${esc(label)}</span><select data-focus-field="${field}"${attrs(orvikId, focusRef)}`
    + `${off ? ' disabled' : ''}>${choices.map(([one, words]) => `<option value="${esc(one)}"${one === value ? ' selected' : ''}>`
    + `${esc(words)}</option>`).join('')}</select></label>`;
}

function fieldInput(orvikId, focusRef, field, label, value, off, type = 'text', extra = '') {
  return `<label class="focus-field"><span>${esc(label)}</span><input type="${type}" data-focus-field="${field}"`
    + `${attrs(orvikId, focusRef)} value="${esc(value)}"${extra}${off ? ' disabled' : ''}></label>`;
}

function editorMarkup(orvikId, focusRef, p) {
  const editor = p.editor;
  if (!editor) return '';
  const form = editor.form;
  const off = editor.busy || Boolean(editor.pending);
  const choices = focusEditorChoices(form);
  const allowed = focusEditorWriteReady(orvikId, focusRef, p);
  const short = form.body.trim().length > 0 && form.body.trim().length < 20;
  let schedule = '';
  if (form.trigger === 'once_at') {
    schedule = fieldInput(orvikId, focusRef, 'onceAt', 'When', form.onceAt, off, 'datetime-local');
  } else if (form.trigger === 'every_interval') {
    schedule = fieldInput(orvikId, focusRef, 'everyAmount', 'Every', form.everyAmount, off, 'text', ' inputmode="decimal"')
      + choiceSelect(orvikId, focusRef, 'everyUnit', 'Unit', choices.unit, form.everyUnit, off)
      + fieldInput(orvikId, focusRef, 'everyStart', 'Starting', form.everyStart, off, 'datetime-local');
  } else {
    schedule = form.dailyTimes.map((time, index) => `<div class="focus-time"><input type="time" data-focus-field="dailyTime"`
      + `${attrs(orvikId, focusRef)} data-focus-index="${index}" value="${esc(time)}" aria-label="Time"${off ? ' disabled' : ''}>`
      + `${form.dailyTimes.length > 1 ? `<button type="button" class="link-button" data-focus-key="remove-time"${attrs(orvikId,
        focusRef)} data-focus-index="${index}"${off ? ' disabled' : ''}>Remove</button>` : ''}</div>`).join('')
      + button('link-button', `data-focus-key="add-time"${attrs(orvikId, focusRef)}`, 'Add a time', off);
  }
  const once = form.trigger === 'once_at';
  const term = once ? '<p class="focus-muted">Runs once, at the time you set.</p>'
    : choiceSelect(orvikId, focusRef, 'runCount', 'How many times', choices.runCount, form.runCount, off)
      + (choices.runCountNote ? `<p class="focus-muted">${esc(choices.runCountNote)}</p>` : '')
      + (form.runCount === 'finite' ? fieldInput(orvikId, focusRef, 'totalRuns', 'Number of times', form.totalRuns, off,
        'text', ' inputmode="numeric"') : '')
      + choiceSelect(orvikId, focusRef, 'term', 'How long', choices.term, form.term, off)
      + (form.term === 'until' ? fieldInput(orvikId, focusRef, 'until', 'Until', form.until, off, 'datetime-local') : '');
  let keys;
  if (editor.pending) {
    keys = button('btn btn-sm', `data-focus-key="check-save"${attrs(orvikId, focusRef)}`, 'Check again')
      + button('btn btn-sm btn-ghost', `data-focus-key="cancel"${attrs(orvikId, focusRef)}`, 'Cancel', true);
  } else if (editor.conflict) {
    keys = button('btn btn-sm', `data-focus-key="load-latest"${attrs(orvikId, focusRef)}`, 'Load the latest version', off)
      + button('btn btn-sm', `data-focus-key="save-anyway"${attrs(orvikId, focusRef)}`, 'Save my version anyway', off || !allowed)
      + button('btn btn-sm btn-ghost', `data-focus-key="cancel"${attrs(orvikId, focusRef)}`, 'Cancel', off);
  } else {
    keys = `<button type="button" class="btn btn-primary btn-sm" data-focus-key="save"${attrs(orvikId, focusRef)}`
      + `${off || !allowed || !form.body.trim() ? ' disabled' : ''}>${editor.busy ? 'Saving…' : 'Review and turn on'}</button>`
      + button('btn btn-sm btn-ghost', `data-focus-key="cancel"${attrs(orvikId, focusRef)}`, 'Cancel', off);
  }
  return `<section class="focus-editor" aria-label="${esc(editor.entry.label)}" data-focus-editor="${esc(focusRef ?? 'new')}">`
    + `<label class="focus-field"><span>What should each message ask the AI to do?</span><textarea data-focus-field="body"`
    + `${attrs(orvikId, focusRef)} rows="4"${off ? ' disabled' : ''}>${esc(form.body)}</textarea></label>`
    + '<p class="focus-muted">The AI receives exactly this text, plus the name below.</p>'
    + '<p class="focus-muted">The AI may not remember the previous message. To compare changes over time, ask it to keep a record'
    + ' in the same file.</p>'
    + (short ? '<p class="focus-note">Add enough detail for the AI to understand what to do each time.</p>' : '')
    + fieldInput(orvikId, focusRef, 'summary', 'Short name (optional)', form.summary, off, 'text',
      ' placeholder="Leave empty to use the start of the goal"')
    + choiceSelect(orvikId, focusRef, 'trigger', 'When', choices.trigger, form.trigger, off)
    + `<div class="focus-schedule">${schedule}</div>`
    + fieldInput(orvikId, focusRef, 'timezone', 'Time zone', form.timezone, off)
    + term
    + (allowed ? '' : '<p class="focus-note">Your draft is kept. Read this plan again before saving.</p>')
    + (editor.note ? `<p class="focus-note" role="status">${esc(editor.note)}</p>` : '')
    + `<div class="focus-keys">${keys}</div></section>`;
}

const SOURCE_LINES = Object.freeze({ owner_local: 'Written by you on this computer',
  owner_device: 'Written by you on one of your devices', agent_proposal: 'Suggested by your agent',
  legacy_import: 'Imported from your earlier focus note' });

function historyMarkup(orvikId, p) {
  const history = p.history;
  if (history?.kind !== 'ok') return '';
  const name = activeBot(orvikId)?.codename ?? orvikId;
  const dated = [];
  const undated = [];
  let unreadable = 0;
  history.entries.forEach((entry) => {
    if (!entry || typeof entry.body !== 'string') unreadable += 1;
    else if (Number.isSafeInteger(entry.created_at) && entry.created_at > 0) dated.push(entry);
    else undated.push(entry);
  });
  dated.sort((a, b) => b.created_at - a.created_at);
  const shown = [...dated, ...undated];
  const rows = shown.map((entry) => `<li class="focus-version"><h4>${isolatedText(entry.summary || 'Untitled Focus')}</h4>`
    + `${SOURCE_LINES[entry.source] ? `<p class="focus-muted">${esc(SOURCE_LINES[entry.source])}</p>` : ''}`
    + `${entry.created_at ? `<p class="focus-muted">${esc(formatFocusInstant(entry.created_at, entry.timezone ?? 'UTC'))}</p>` : ''}`
    + `${entry.reason ? `<p>${esc(`Why: ${entry.reason}`)}</p>` : ''}<p class="focus-goal">${esc(entry.body)}</p></li>`).join('');
  const count = shown.length;
  const body = `<ol class="focus-history">${rows}</ol>${unreadable ? `<p class="focus-muted">${esc(unreadable === 1
    ? 'One version couldn\'t be shown.' : `${unreadable} versions couldn't be shown.`)}</p>` : ''}`;
  return focusPanelEnv.historySection('focus-history', 'Focus history',
    `every version of what ${esc(name)} is working toward, in full`, esc(`${count} ${count === 1 ? 'version' : 'versions'}`), body);
}

function fullPlanMarkup(orvikId, focusRef, p) {
  if (p.card || p.read?.kind !== 'focus') return '';
  const archived = p.detail?.kind === 'ready' && p.detail.archivedAt !== null;
  const base = p.history?.kind === 'ok' ? p.history.draft?.revision ?? p.history.active?.revision : null;
  const open = p.fullPlanOpen || Boolean(p.editor);
  const entry = focusEditorEntry({ read: p.read, history: p.history });
  const editKey = !archived && entry?.kind === 'edit' && !p.editor
    ? button('btn btn-sm', `data-focus-key="edit"${attrs(orvikId, focusRef)}`, 'Edit') : '';
  const body = p.editor ? '' : base ? `<p class="focus-muted">The AI receives this text, plus the name</p><p class="focus-goal">`
    + `${esc(base.body ?? '')}</p>` : '<p class="focus-note">The full plan could not be read. Refresh to try again.</p>';
  return `<details class="focus-full"${open ? ' open' : ''}><summary data-focus-key="full-plan"${attrs(orvikId, focusRef)}>`
    + `Open the full plan</summary>${body}${editKey}${p.editNote ? `<p class="focus-note">${esc(p.editNote)}</p>` : ''}`
    + `${editorMarkup(orvikId, focusRef, p)}${historyMarkup(orvikId, p)}</details>`;
}

/** The side panel of one orvik's Focus; empty unless it is the open one. */
export function focusMultiPanel(bot) {
  const orvikId = text(bot?.orvik_id);
  if (!orvikId || state.focusSidebar !== orvikId) return '';
  const m = focusMultiOf(orvikId);
  void loadFocusMulti(orvikId);
  const name = text(bot.codename) || orvikId;
  let planPart = '';
  if (m.selectedRef) {
    const p = focusPlanOf(orvikId, m.selectedRef);
    void loadFocus(orvikId, m.selectedRef);
    planPart = nowCardMarkup(orvikId, m.selectedRef, p) + entryKeyMarkup(orvikId, m.selectedRef, p)
      + cardMarkup(orvikId, m.selectedRef, p) + fullPlanMarkup(orvikId, m.selectedRef, p);
  } else {
    planPart = editorMarkup(orvikId, null, focusPlanOf(orvikId, null));
  }
  return `<aside class="focus-panel" role="region" aria-label="${esc(`Focus for ${name}`)}" data-focus-panel="${esc(orvikId)}">`
    + `<header class="focus-panel-head"><h2>Focus</h2><span class="focus-panel-name"><bdi>${esc(name)}</bdi></span>`
    + '<button type="button" class="btn btn-sm btn-ghost" data-focus-close aria-label="Close Focus">Close</button></header>'
    + `<div class="focus-panel-body">${listMarkup(orvikId, m)}${planPart}</div></aside>`;
}

/** Whether one of the orvik's plans needs the owner; asking reads its plan list. */
export function directLineFocusNeedsYou(orvikId) {
  const m = focusMultiOf(orvikId);
  void loadFocusMulti(orvikId);
  return focusNeedsYou(m.list, m.attention);
}

/** The Direct line head's "Focus" button, with its dot while a plan needs the owner. */
export function focusHeadButton(bot) {
  const orvikId = text(bot?.orvik_id);
  if (!orvikId) return '';
  const needs = directLineFocusNeedsYou(orvikId);
  const name = text(bot.codename) || orvikId;
  const label = needs ? `Focus for ${name} — a plan needs you` : `Focus for ${name}`;
  return `<button type="button" class="btn btn-ghost btn-sm focus-head-button" data-cv-focus="${esc(orvikId)}"`
    + ` aria-expanded="${state.focusSidebar === orvikId}" aria-label="${esc(label)}"${needs ? ' data-dl-focus-needs-you' : ''}>`
    + `Focus${needs ? '<span class="focus-dot" data-tone="attention" aria-hidden="true"></span>' : ''}</button>`;
}

/** A Focus fact in the Direct line: its words, its reason, and "Open plan". */
export function focusChatFactMarkup(orvikId, entry) {
  const fact = entry.focusFact;
  return `<div class="receipt focus-chat-fact" data-focus-delivery="${esc(fact.deliveryRef)}" data-tone="${esc(fact.tone)}">`
    + `<span>${esc(fact.text)}</span>${fact.reason ? ` <span class="focus-muted">${esc(fact.reason)}</span>` : ''}`
    + `${fact.focusRef ? ` <button type="button" class="link-button" data-focus-chat-plan="${esc(fact.focusRef)}"`
      + ` data-focus-orvik="${esc(orvikId)}">Open plan</button>` : ''}</div>`;
}

/**
 * The app tick's Focus reads: for every orvik whose panel, Direct line head
 * or Profile line is drawn, the list, and for the open panel its selected
 * plan. Each read keeps its own freshness, so most ticks ask for nothing.
 */
export function readDrawnFocus(doc = focusPanelEnv.doc()) {
  const orviks = new Set();
  const panels = new Set();
  for (const element of doc?.querySelectorAll?.('[data-focus-panel], [data-cv-focus], [data-prof-focus-open]') ?? []) {
    const panelOf = element.getAttribute('data-focus-panel');
    if (panelOf !== null) panels.add(text(panelOf));
    const orvikId = text(panelOf ?? element.getAttribute('data-cv-focus') ?? element.getAttribute('data-prof-focus-open'));
    if (orvikId) orviks.add(orvikId);
  }
  for (const orvikId of orviks) {
    void loadFocusMulti(orvikId);
    const selected = panels.has(orvikId) && state.focusSidebar === orvikId ? focusMultiOf(orvikId).selectedRef : null;
    if (selected) void loadFocus(orvikId, selected);
  }
}

/** The Profile's line: how many plans, and "Open Focus". */
export function profFocusLine(row) {
  const orvikId = text(row?.orvik_id);
  if (!orvikId) return '';
  const m = focusMultiOf(orvikId);
  void loadFocusMulti(orvikId);
  return `<p class="prof-line focus-prof-line"><span>${esc(focusProfileCountLine(m.list))}</span>`
    + ` <button type="button" class="link-button" data-prof-focus-open="${esc(orvikId)}">Open Focus</button></p>`;
}
