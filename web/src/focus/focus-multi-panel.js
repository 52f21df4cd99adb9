// The Focus side panel beside an orvik's Direct line: its plans, the
// selected plan's "Now" card with its controls, the confirmation card, the
// editor, the full plan and its history; and the Focus pieces the Direct
// line and the Profile draw. Every fact is the daemon's: reads keep their
// own freshness, a write is settled only by a read that began after it,
// and nothing is ever sent twice on its own.

import { state, bots } from '../core/app-state.js';
import { attributeSelector, focusWhenDrawn } from '../frame/focus-keep.js';
import { escapeHtml, isolatedText } from '../core/markup.js';
import { desktopFocus } from '../core/projection-api.js';
import {
  adaptFocusHistoryPages, adaptFocusProjectionRead, adaptFocusCardInput, focusActivateRequest, focusCardPlan,
  focusConfirmRequest, focusControlHandle, focusDraftNeedsHost, focusEditedRunning, focusEditorChoices, focusEditorEntry,
  focusEditorOpen, focusEditorTermPatch, focusEditorTriggerPatch, focusReviewDaysCheck, focusSaveReadback, focusSaveRequest,
  focusSaveResult, focusWriteGeneration, focusWriteNotSent, focusWriteRecord, focusWriteStatus, FOCUS_NEEDS_HOST_WORDS,
  focusAnswer,
} from './focus-dto-adapter.js';
import { focusControls, focusTurnOnRefusalText } from './focus-control-model.js';
import { focusConfirmCard } from './focus-confirm-card-model.js';
import {
  FOCUS_HISTORY_PAGE, FOCUS_READ_REFRESH_MS, appendFocusMultiPage, focusAttention, focusNeedsYou, focusProfileCountLine,
  isFocusRef, readFocusMultiDetails, readFocusMultiList,
} from './focus-multi-model.js';
import { focusDeliveryView, focusProfilePanel, formatFocusInstant, normalizeFocusDelivery } from './focus-projection-model.js';

const text = (value) => (value === undefined || value === null ? '' : String(value).trim());
const esc = escapeHtml;

/** What the panel asks of the rest of the page; filled by the installer. */
export const focusPanelEnv = {
  render: () => {},
  now: () => Date.now(),
  timezone: () => Intl.DateTimeFormat().resolvedOptions().timeZone ?? '',
  requestFrame: (fn) => (globalThis.requestAnimationFrame ? globalThis.requestAnimationFrame(fn) : globalThis.setTimeout(fn, 0)),
  doc: () => globalThis.document,
  openDirectLine: () => {},
  connectChat: () => {},
  historySection: (key, title, hint, summary, body) => `<section>${body}</section>`,
};

const render = () => focusPanelEnv.render();
const now = () => focusPanelEnv.now();

export const FOCUS_LIST_KEPT_NOTE = 'More plans could not be read. Your displayed plans are kept. Try again.';
const CARD_OPEN_FAILED = "Quillmere couldn't open this plan for review just now. Try again in a moment.";
const REQUEST = 'turn this Focus on';

// ---------------------------------------------------------------------------
// State of one orvik's plans, and of one plan

export function focusMultiOf(orvikId) {
  state.focusMulti ??= {};
  state.focusMulti[orvikId] ??= { list: null, selectedRef: null, includeArchived: false, loading: false, fetchedAtMs: 0,
    readSeq: 0, pagesShown: 1, rereadAfter: false, moreAfter: null, listNote: '', attention: null,
    attentionLoading: false, attentionAtMs: 0, attentionSeq: 0, attentionAgain: false };
  return state.focusMulti[orvikId];
}

export const focusPlanKey = (orvikId, focusRef) => JSON.stringify([orvikId, focusRef ?? null]);

export function focusPlanOf(orvikId, focusRef) {
  state.focusF3 ??= {};
  const key = focusPlanKey(orvikId, focusRef);
  state.focusF3[key] ??= { read: null, history: null, detail: null, loading: false, fetchedAtMs: 0, readSeq: 0,
    rereadAfter: false, write: null, multiNote: '', card: null, cardBusy: false, cardNote: '', editor: null, editNote: '',
    afterSave: null, openCardNow: false, fullPlanOpen: false };
  return state.focusF3[key];
}

const activeBot = (orvikId) => bots().find((bot) => bot.orvik_id === orvikId && bot.archived !== true
  && bot.status !== 'archived') ?? null;

// An answer for another orvik is no answer for this one.
const forOrvik = (answer, orvikId) => (answer && typeof answer === 'object' && answer.orvik_id === orvikId ? answer
  : { outcome: 'transport_lost' });

// ---------------------------------------------------------------------------
// Reading the list, the attention, one plan

/** The orvik's plan list, behind its freshness; a further page, or a forced read, waits for one in flight. */
export async function loadFocusMulti(orvikId, { force = false, cursor = null } = {}) {
  const m = focusMultiOf(orvikId);
  if (m.loading) {
    if (cursor) m.moreAfter = cursor;
    else if (force) m.rereadAfter = true;
    return;
  }
  if (!force && !cursor && m.fetchedAtMs && now() - m.fetchedAtMs < FOCUS_READ_REFRESH_MS) return;
  m.loading = true;
  m.readSeq += 1;
  const archived = m.includeArchived;
  let outcome = { failed: true };
  try {
    outcome = await readListPages(orvikId, archived, cursor, cursor ? 1 : m.pagesShown, cursor ? m.list : null);
  } catch {
    outcome = { failed: true };
  }
  if (m.includeArchived === archived) {
    if (outcome.lasting) {
      m.list = outcome.lasting;
    } else if (!outcome.failed) {
      m.list = outcome.list;
      if (cursor) m.pagesShown += 1;
      m.listNote = '';
      void loadFocusAttention(orvikId, archived ? null : outcome.list);
    } else if (m.list?.kind === 'ready') {
      m.listNote = FOCUS_LIST_KEPT_NOTE;
    } else {
      m.list = Object.freeze({ kind: 'unreadable' });
    }
  }
  m.loading = false;
  m.fetchedAtMs = now();
  releaseLostCreation(orvikId, m.readSeq);
  render();
  if (m.rereadAfter) {
    m.rereadAfter = false;
    void loadFocusMulti(orvikId, { force: true });
  } else if (m.moreAfter) {
    const next = m.moreAfter;
    m.moreAfter = null;
    if (m.list?.kind === 'ready' && m.list.nextCursor === next) void loadFocusMulti(orvikId, { cursor: next });
  }
}

async function readListPages(orvikId, includeArchived, cursor, pages, start) {
  let list = start?.kind === 'ready' ? start : null;
  let after = cursor;
  const seen = new Set();
  for (let index = 0; index < pages; index += 1) {
    const page = readFocusMultiList(forOrvik(await desktopFocus.multiList(orvikId, { includeArchived, after }), orvikId),
      orvikId);
    if (page.kind !== 'ready') {
      if (index === 0 && !cursor && page.kind !== 'unreadable') return { lasting: page };
      return { failed: true };
    }
    if (!list) list = page;
    else {
      const joined = appendFocusMultiPage(list, page, seen);
      if (joined.error) return { failed: true };
      list = joined.list;
    }
    if (!page.nextCursor) break;
    if (seen.has(page.nextCursor)) return { failed: true };
    seen.add(page.nextCursor);
    after = page.nextCursor;
  }
  return { list };
}

const subjectsDiffer = (list, attention) => list.unarchivedCount !== attention?.count
  || list.items.some((item) => !attention?.subjects?.some((one) => one.focusRef === item.focusRef
    && one.generation === item.generation && one.state === item.state));

/** Whether a plan needs the owner, read on its own: never an all-clear on a failed read. */
export async function loadFocusAttention(orvikId, seed = null, { force = false } = {}) {
  const m = focusMultiOf(orvikId);
  const forced = force || (seed?.kind === 'ready' && subjectsDiffer(seed, m.attention));
  if (m.attentionLoading) {
    if (forced) m.attentionAgain = true;
    return;
  }
  if (!forced && m.attentionAtMs && now() - m.attentionAtMs < FOCUS_READ_REFRESH_MS) return;
  m.attentionLoading = true;
  const seq = (m.attentionSeq += 1);
  let result = Object.freeze({ kind: 'unreadable' });
  try {
    const items = await allUnarchived(orvikId, seed);
    if (items) {
      const details = new Map();
      for (const item of items.filter((one) => one.state === 'paused')) {
        details.set(item.focusRef, readFocusMultiDetails(forOrvik(await desktopFocus.multiDetails(orvikId, item.focusRef),
          orvikId), orvikId, item.focusRef));
      }
      result = focusAttention(items, details);
    }
  } catch {
    result = Object.freeze({ kind: 'unreadable' });
  }
  if (seq === m.attentionSeq) m.attention = result;
  m.attentionLoading = false;
  m.attentionAtMs = now();
  render();
  if (m.attentionAgain) {
    m.attentionAgain = false;
    void loadFocusAttention(orvikId, null, { force: true });
  }
}

// Every unarchived plan, following each cursor with every check; null when any fails.
async function allUnarchived(orvikId, seed) {
  let page = seed?.kind === 'ready' ? seed
    : readFocusMultiList(forOrvik(await desktopFocus.multiList(orvikId, {}), orvikId), orvikId);
  if (page.kind !== 'ready' || page.unarchivedCount > page.limit || page.items.some((item) => item.archivedAt !== null)) return null;
  const count = page.unarchivedCount;
  const items = new Map(page.items.map((item) => [item.focusRef, item]));
  const seen = new Set();
  for (let pages = 1; page.nextCursor; pages += 1) {
    if (seen.has(page.nextCursor) || pages >= page.limit) return null;
    seen.add(page.nextCursor);
    const before = items.size;
    page = readFocusMultiList(forOrvik(await desktopFocus.multiList(orvikId, { after: page.nextCursor }), orvikId), orvikId);
    if (page.kind !== 'ready' || !page.items.length || page.unarchivedCount !== count
      || page.items.some((item) => item.archivedAt !== null)) return null;
    for (const item of page.items) items.set(item.focusRef, item);
    if (items.size === before || items.size > count) return null;
  }
  return items.size === count ? [...items.values()] : null;
}

/** One plan: its details, projection and whole history, stored together; then what waited for a read. */
export async function loadFocus(orvikId, focusRef, { force = false } = {}) {
  if (!isFocusRef(focusRef)) return loadFocusMulti(orvikId, { force });
  const p = focusPlanOf(orvikId, focusRef);
  if (p.loading) {
    if (force) p.rereadAfter = true;
    return undefined;
  }
  if (!force && p.fetchedAtMs && now() - p.fetchedAtMs < FOCUS_READ_REFRESH_MS) return undefined;
  p.loading = true;
  const seq = (p.readSeq += 1);
  let read = Object.freeze({ kind: 'unreadable' });
  let history = Object.freeze({ kind: 'unreadable' });
  let detail = Object.freeze({ kind: 'unreadable' });
  try {
    const answer = forOrvik(await desktopFocus.multiDetails(orvikId, focusRef), orvikId);
    detail = readFocusMultiDetails(answer, orvikId, focusRef);
    read = adaptFocusProjectionRead(answer);
    if (read.kind === 'focus') history = await readHistory(orvikId, focusRef);
  } catch {
    read = Object.freeze({ kind: 'unreadable' });
  }
  Object.assign(p, { read, history, detail });
  settleWrite(p, seq);
  settleCard(orvikId, focusRef, p, seq);
  settleEditor(orvikId, focusRef, p, seq);
  p.loading = false;
  p.fetchedAtMs = now();
  render();
  if (p.openCardNow) {
    p.openCardNow = false;
    void openFocusCard(orvikId, focusRef, { fromSave: true });
  }
  if (p.rereadAfter) {
    p.rereadAfter = false;
    void loadFocus(orvikId, focusRef, { force: true });
  }
  return undefined;
}

async function readHistory(orvikId, focusRef) {
  const answers = [];
  let after = 0;
  for (;;) {
    const answer = await desktopFocus.multiHistory(orvikId, focusRef, after, FOCUS_HISTORY_PAGE);
    if (answer?.orvik_id !== orvikId) return Object.freeze({ kind: 'unreadable' });
    answers.push(answer);
    const next = focusAnswer(answer).data?.next_after_seq;
    if (!Number.isSafeInteger(next) || next <= after) break;
    after = next;
  }
  return adaptFocusHistoryPages(answers);
}

// ---------------------------------------------------------------------------
// Control writes

const writeHolds = (p) => Boolean(p?.write) && !p.write.retired;

function settleWrite(p, seq) {
  const write = p.write;
  if (!write || write.retired || write.record?.inFlight || !(seq > (write.afterRead ?? Infinity))) return;
  const status = focusWriteStatus({ write, read: p.read });
  if (status?.status === 'settled') p.write = { retired: true, note: status.view.note, atGeneration: status.generation };
  else if (status?.status === 'superseded') p.write = null;
}

/** The selected plan at the generation the key was drawn with, and no write still unsettled. */
function pressable(orvikId, focusRef, generation) {
  const m = focusMultiOf(orvikId);
  const p = focusPlanOf(orvikId, focusRef);
  const handle = focusControlHandle(p.read);
  return m.selectedRef === focusRef && !writeHolds(p) && handle && handle.expected_state_generation === generation ? p : null;
}

/** Pause, resume or stop: sent once; a later read says what happened. */
export async function sendFocusControl(orvikId, focusRef, intent, generation) {
  const p = pressable(orvikId, focusRef, generation);
  if (!p || p.detail?.kind !== 'ready') return;
  const controls = p.detail.controls;
  const allowed = { pause: controls.canPause, resume: controls.canResume, stop: controls.canStop }[intent];
  if (!allowed) return;
  const handle = focusControlHandle(p.read);
  p.write = { intent, record: { inFlight: true }, sentAtGeneration: handle.expected_state_generation, answerGeneration: null };
  p.multiNote = '';
  render();
  let record;
  let answerGeneration = null;
  try {
    const answer = await desktopFocus.multiControl(orvikId, { focus_ref: focusRef,
      expected_generation: handle.expected_state_generation, intent });
    const exact = forOrvik(answer, orvikId);
    const mine = focusAnswer(exact).kind !== 'ok' || exact.data?.focus_ref === undefined || exact.data.focus_ref === focusRef;
    record = focusWriteRecord(mine ? exact : { outcome: 'transport_lost' });
    answerGeneration = focusWriteGeneration(exact);
  } catch {
    record = focusWriteNotSent();
  }
  if (record.outcome === 'failed') {
    // Nothing reached the daemon: the keys come back at once for a retry by hand.
    p.write = null;
    p.multiNote = "That didn't go through. You can try again.";
  } else {
    p.write = { intent, record, sentAtGeneration: handle.expected_state_generation, answerGeneration, afterRead: p.readSeq };
  }
  render();
  void loadFocus(orvikId, focusRef, { force: true });
}

export async function archiveFocus(orvikId, focusRef, generation) {
  const p = pressable(orvikId, focusRef, generation);
  if (!p || p.detail?.canArchive !== true) return;
  p.write = { intent: 'archive', record: { inFlight: true }, sentAtGeneration: generation, answerGeneration: null };
  p.multiNote = 'Archiving…';
  render();
  let archived = false;
  try {
    const answer = forOrvik(await desktopFocus.multiArchive(orvikId, { focus_ref: focusRef, expected_generation: generation }),
      orvikId);
    const reading = focusAnswer(answer);
    archived = reading.kind === 'ok' && Number.isSafeInteger(reading.data?.archived_at)
      && (reading.data.focus_ref === undefined || reading.data.focus_ref === focusRef);
  } catch {
    archived = false;
  }
  p.write = null;
  p.multiNote = archived ? 'Archived. Its history is kept.' : 'This archive could not be confirmed. Reading its latest state…';
  render();
  void loadFocus(orvikId, focusRef, { force: true });
  void loadFocusMulti(orvikId, { force: true });
}

// ---------------------------------------------------------------------------
// The confirmation card

function cardPlanOf(p) {
  return focusCardPlan({ read: p.read, history: p.history });
}

/** Asks the daemon for the card of the planned version and opens it with its preview. */
export async function openFocusCard(orvikId, focusRef, { fromSave = false, drawn = null, reviewPeriodDays = null } = {}) {
  const p = focusPlanOf(orvikId, focusRef);
  const plan = cardPlanOf(p);
  if (!fromSave && drawn && (!plan || plan.kind !== drawn.kind || plan.revision_id !== drawn.revision_id
    || plan.generation !== drawn.generation)) {
    render();
    return;
  }
  if (!plan) {
    p.cardNote = CARD_OPEN_FAILED;
    render();
    return;
  }
  p.cardBusy = true;
  p.cardNote = '';
  render();
  try {
    const cardAnswer = forOrvik(await desktopFocus.card(orvikId, { revisionId: plan.revision_id,
      expectedGeneration: plan.generation, reviewPeriodDays }), orvikId);
    const reading = focusAnswer(cardAnswer);
    if (reading.kind === 'refused' || reading.kind === 'unsupported') {
      p.cardNote = focusTurnOnRefusalText(reading.kind === 'unsupported' ? 'focus_requires_update' : reading.code);
    } else if (reading.kind !== 'ok' || !reading.data) {
      p.cardNote = CARD_OPEN_FAILED;
    } else {
      const previewAnswer = typeof reading.data.card_ref === 'string'
        ? forOrvik(await desktopFocus.cardPreview(orvikId, reading.data.card_ref), orvikId) : null;
      const input = adaptFocusCardInput({ cardAnswer, previewAnswer, revision: plan.revision, kind: plan.kind });
      p.card = { input, cardData: input.card, kind: plan.kind, plan, busy: false, note: '', reviewDraft: '', reviewNote: '' };
    }
  } catch {
    p.cardNote = CARD_OPEN_FAILED;
  }
  p.cardBusy = false;
  render();
}

function cardView(p) {
  return p.card ? focusConfirmCard(p.card.input, { planKind: p.card.kind,
    hostBound: !focusDraftNeedsHost(p.read) }) : null;
}

/** Confirm, then activate with the same two generations; a lost answer is only read back. */
export async function confirmFocusCard(orvikId, focusRef) {
  const p = focusPlanOf(orvikId, focusRef);
  const card = p.card;
  const view = cardView(p);
  const request = card ? focusConfirmRequest(card.cardData) : null;
  if (!card || card.busy || !request || !view?.canConfirm || card.reviewNote) return;
  card.busy = true;
  card.note = '';
  render();
  let record;
  let answerGeneration = null;
  let notSent = false;
  try {
    const confirmAnswer = forOrvik(await desktopFocus.confirm(orvikId, request), orvikId);
    const confirmed = focusAnswer(confirmAnswer);
    if (confirmed.kind !== 'ok') {
      record = focusWriteRecord(confirmAnswer);
    } else {
      const activation = focusActivateRequest({ card: card.cardData, confirmAnswer });
      if (!activation) {
        record = focusWriteRecord({ outcome: 'refused', code: '' });
      } else {
        try {
          const answer = forOrvik(await desktopFocus.activate(orvikId, activation), orvikId);
          record = focusWriteRecord(answer);
          answerGeneration = focusWriteGeneration(answer);
        } catch {
          // The activation may have gone out: it is only read back.
          record = focusWriteRecord({ outcome: 'transport_lost' });
        }
      }
    }
  } catch {
    notSent = true;
  }
  if (notSent) {
    card.busy = false;
    card.note = `Your request to ${REQUEST} didn't go through. You can try again.`;
  } else if (record.outcome === 'unknown') {
    card.pending = record;
    card.pendingAfterRead = p.readSeq;
    card.note = `Quillmere is checking whether your request to ${REQUEST} went through.`;
  } else if (record.outcome === 'succeeded') {
    p.card = null;
    p.write = { intent: 'enable', record, sentAtGeneration: request.expected_generation, answerGeneration, afterRead: p.readSeq };
  } else {
    p.card = null;
    p.cardNote = record.failure?.code ? focusTurnOnRefusalText(record.failure.code) : `Your request to ${REQUEST} didn't go through.`;
  }
  render();
  void loadFocus(orvikId, focusRef, { force: true });
  void loadFocusMulti(orvikId, { force: true });
}

export async function declineFocusCard(orvikId, focusRef) {
  const p = focusPlanOf(orvikId, focusRef);
  if (!p.card || p.card.busy) return;
  p.card.busy = true;
  render();
  try {
    await desktopFocus.deny(orvikId, p.card.cardData?.card_ref);
  } catch {
    // A card that was not declined simply expires.
  }
  p.card = null;
  render();
  void loadFocus(orvikId, focusRef, { force: true });
}

function settleCard(orvikId, focusRef, p, seq) {
  const card = p.card;
  if (!card) return;
  if (card.pending) {
    if (!(seq > card.pendingAfterRead)) return;
    const on = p.read?.kind === 'focus' && ['active', 'awaiting_owner'].includes(p.read.projection?.state);
    p.card = null;
    if (!on) p.cardNote = "Quillmere couldn't confirm this went through. Review the plan again before you turn it on.";
    else if (!writeHolds(p)) p.write = { retired: true, note: 'On.', atGeneration: focusControlHandle(p.read)?.expected_state_generation ?? null };
    return;
  }
  if (card.busy) return;
  const plan = cardPlanOf(p);
  if (!plan || plan.revision_id !== card.plan.revision_id || plan.generation !== card.plan.generation) {
    p.card = null;
    p.cardNote = 'This plan changed or its confirmation is no longer current. Review its latest version before turning it on.';
  }
  void orvikId;
  void focusRef;
}

/** A review interval typed on the card: the note at once, a new card once it is a different valid number. */
export function focusReviewInput(orvikId, focusRef, value, { finished = false } = {}) {
  const p = focusPlanOf(orvikId, focusRef);
  const view = cardView(p);
  if (!p.card || !view?.reviewPeriod) return;
  p.card.reviewDraft = String(value ?? '');
  const check = focusReviewDaysCheck(value, view.reviewPeriod);
  p.card.reviewNote = check.days === undefined ? check.text : '';
  if (finished && check.days !== undefined && check.days !== view.reviewPeriod.days) {
    void openFocusCard(orvikId, focusRef, { fromSave: true, reviewPeriodDays: check.days });
  }
}

// ---------------------------------------------------------------------------
// The editor

const EDIT_LOCKED_NOTE = "Quillmere couldn't confirm this was saved. Check again to look once more.";

function focusEditorWriteReady(orvikId, focusRef, p) {
  if (!focusRef) return true;
  const handle = focusControlHandle(p.read);
  return !p.loading && p.detail?.kind === 'ready' && p.detail.canEdit && p.detail.orvikId === orvikId
    && p.detail.focusRef === focusRef && handle?.focus_ref === focusRef && handle.expected_state_generation === p.detail.generation;
}

/** "Edit" on a selected plan, or "New" for a plan not created yet. */
export function openFocusEditor(orvikId, focusRef) {
  const p = focusPlanOf(orvikId, focusRef);
  if (p.editor) return;
  const read = focusRef ? p.read : Object.freeze({ kind: 'none' });
  const editor = focusEditorOpen({ read, history: p.history, timezone: focusPanelEnv.timezone(), nowMs: now() });
  if (!editor) return;
  p.editor = { ...editor, form: { ...editor.form }, busy: false, note: '', conflict: false, pending: null };
  p.editNote = '';
  render();
}

export function focusEditorInput(orvikId, focusRef, field, value, index = null) {
  const editor = focusPlanOf(orvikId, focusRef).editor;
  if (!editor || editor.busy || editor.pending) return false;
  const form = editor.form;
  if (field === 'dailyTime' && Number.isInteger(index)) form.dailyTimes[index] = value;
  else if (field === 'trigger') Object.assign(form, focusEditorTriggerPatch(form, value, now()));
  else if (field === 'term') Object.assign(form, focusEditorTermPatch(form, value));
  else if (Object.hasOwn(form, field)) form[field] = value;
  return ['trigger', 'term', 'runCount'].includes(field);
}

export function focusEditorTimes(orvikId, focusRef, change, index = null) {
  const editor = focusPlanOf(orvikId, focusRef).editor;
  if (!editor || editor.busy || editor.pending) return;
  if (change === 'add') editor.form.dailyTimes.push('12:00');
  else if (Number.isInteger(index) && editor.form.dailyTimes.length > 1) editor.form.dailyTimes.splice(index, 1);
  render();
}

/** Saves the form once; a lost answer locks the editor until a read settles it. */
export async function saveFocusEditor(orvikId, focusRef, { anyway = false } = {}) {
  const p = focusPlanOf(orvikId, focusRef);
  const editor = p.editor;
  if (!editor || editor.busy || editor.pending || !focusEditorWriteReady(orvikId, focusRef, p)) return;
  if (anyway) editor.expectedGeneration = focusControlHandle(p.read)?.expected_state_generation ?? editor.expectedGeneration;
  const request = focusSaveRequest(editor);
  if (!request) return;
  editor.busy = true;
  editor.note = '';
  render();
  let answer;
  try {
    answer = await desktopFocus.multiSave(orvikId, request);
  } catch {
    editor.busy = false;
    editor.note = "Quillmere couldn't save this just now. Nothing was changed. Try again.";
    render();
    return;
  }
  const result = focusSaveResult(forOrvik(answer, orvikId), { orvikId, focusRef });
  editor.busy = false;
  if (result.status === 'saved') {
    p.editor = null;
    const m = focusMultiOf(orvikId);
    const saved = focusPlanOf(orvikId, result.focusRef);
    saved.editor = null;
    saved.card = null;
    saved.afterSave = { afterRead: saved.readSeq };
    if (!focusRef && !m.selectedRef) m.selectedRef = result.focusRef;
    void loadFocusMulti(orvikId, { force: true });
    void loadFocus(orvikId, result.focusRef, { force: true });
  } else if (result.status === 'refused') {
    editor.note = result.text;
    editor.conflict = result.conflict;
    if (result.conflict && focusRef) void loadFocus(orvikId, focusRef, { force: true });
  } else {
    editor.pending = { sent: request, afterRead: p.readSeq, afterListRead: focusMultiOf(orvikId).readSeq };
    editor.note = EDIT_LOCKED_NOTE;
    if (!focusRef) void loadFocusMulti(orvikId, { force: true });
  }
  render();
}

function settleEditor(orvikId, focusRef, p, seq) {
  if (p.afterSave && seq > p.afterSave.afterRead) {
    p.afterSave = null;
    const plan = cardPlanOf(p);
    if (plan) p.openCardNow = true;
    p.editNote = focusEditedRunning(p.read) ? "Your changes are saved. The version that's on now stays on until you confirm the new one."
      : plan ? '' : 'Saved.';
  }
  if (p.editNote.startsWith('Your changes are saved') && cardPlanOf(p)?.kind !== 'update') p.editNote = '';
  const editor = p.editor;
  if (!editor?.pending || !(seq > editor.pending.afterRead)) return;
  const verdict = focusSaveReadback({ sent: editor.pending.sent, read: p.read, history: p.history });
  if (verdict === 'saved') {
    p.editor = null;
    p.card = null;
    p.afterSave = { afterRead: seq - 1 };
    p.openCardNow = Boolean(cardPlanOf(p));
    desktopFocus.forgetPicked(orvikId, focusRef).catch(() => {});
  } else if (verdict === 'not_saved') {
    editor.pending = null;
    editor.note = 'It wasn\'t saved. You can save it again.';
  } else if (verdict === 'unclear') {
    editor.pending = null;
    editor.conflict = true;
    editor.note = "Quillmere can't tell whether this was saved: the Focus changed in the meantime. Your edits are still here"
      + ' — check the latest version before you save again.';
  }
}

// A lost creation has no plan to read back: the first list read after it lets the editor go, draft kept.
function releaseLostCreation(orvikId, listSeq) {
  const editor = state.focusF3?.[focusPlanKey(orvikId, null)]?.editor;
  if (!editor?.pending || !(listSeq > editor.pending.afterListRead)) return;
  editor.pending = null;
  editor.note = 'The save result is still unknown. Your draft is kept. Check the plan list before saving again; you can'
    + ' cancel to leave this editor.';
}

export function cancelFocusEditor(orvikId, focusRef) {
  const p = focusPlanOf(orvikId, focusRef);
  if (!p.editor || p.editor.busy || p.editor.pending) return;
  p.editor = null;
  desktopFocus.forgetPicked(orvikId, focusRef ?? null).catch(() => {});
  render();
}

export function loadLatestIntoEditor(orvikId, focusRef) {
  const p = focusPlanOf(orvikId, focusRef);
  if (!p.editor) return;
  focusPanelEnv.doc()?.activeElement?.blur?.();
  p.editor = null;
  openFocusEditor(orvikId, focusRef);
}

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

/** A list or "Now" action from its pressed button: nothing for a stale or disabled key. */
export function dispatchFocusMulti(element) {
  if (!element || element.disabled || !element.closest?.('[data-focus-panel]')) return;
  const action = element.getAttribute('data-focus-multi');
  const orvikId = element.getAttribute('data-focus-orvik') ?? '';
  const focusRef = element.getAttribute('data-focus-ref') ?? '';
  const generation = /^[0-9]+$/.test(element.getAttribute('data-focus-gen') ?? '') ? Number(element.getAttribute('data-focus-gen'))
    : null;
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
      return isFocusRef(focusRef) && m.list?.nextCursor === focusRef ? loadFocusMulti(orvikId, { cursor: focusRef }) : undefined;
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
  if (!list) return `<p class="focus-muted" role="status">${m.loading ? 'Reading Focus plans…' : ''}</p>`;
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
    + `${button('btn btn-sm', `data-focus-multi="create"${attrs(orvikId, '')}`, 'New', m.loading || !list.canCreate)}</div>`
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
    + `${button('btn btn-sm btn-ghost', `data-focus-multi="history"${attrs(orvikId, focusRef, gen)}`, 'Version history')}`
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
    + `<p>${esc(one.readable ? one.text : "Quillmere couldn't read this part of the plan.")}</p></div>`;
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

/** The Direct line head's "Focus" button, with its dot while a plan needs the owner. */
export function focusHeadButton(bot) {
  const orvikId = text(bot?.orvik_id);
  if (!orvikId) return '';
  const m = focusMultiOf(orvikId);
  void loadFocusMulti(orvikId);
  const needs = focusNeedsYou(m.list, m.attention);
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

/** The Profile's line: how many plans, and "Open Focus". */
export function profFocusLine(row) {
  const orvikId = text(row?.orvik_id);
  if (!orvikId) return '';
  const m = focusMultiOf(orvikId);
  void loadFocusMulti(orvikId);
  return `<p class="prof-line focus-prof-line"><span>${esc(focusProfileCountLine(m.list))}</span>`
    + ` <button type="button" class="link-button" data-prof-focus-open="${esc(orvikId)}">Open Focus</button></p>`;
}
