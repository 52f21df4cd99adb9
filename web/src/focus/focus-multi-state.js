// One orvik's Focus plans as the side panel holds them, and the reads and
// writes that move them: the list and the attention, one plan and its
// history, the control writes, the confirmation card and the editor. Every
// fact is the daemon's: reads keep their own freshness, a write is settled
// only by a read that began after it, and nothing is ever sent twice on its
// own.

import { bots, state } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { desktopFocus } from '../core/projection-api.js';
import { heldIfSame } from '../core/projection-sameness.js';
import {
  adaptFocusCardInput, adaptFocusHistoryPages, adaptFocusProjectionRead, focusActivateRequest, focusAnswer,
  focusCardPlan, focusCardRefusalRecord, focusConfirmRequest, focusControlHandle, focusSameHandle, focusDraftNeedsHost, focusEditedRunning, focusEditorOpen,
  focusEditorTermPatch, focusEditorTriggerPatch, focusReviewDaysCheck, focusSaveReadback, focusSaveRequest,
  focusSaveResult, focusWriteGeneration, focusWriteNotSent, focusWriteRecord, focusWriteStatus,
} from './focus-dto-adapter.js';
import { focusControlResult, focusTurnOnRefusalText } from './focus-control-model.js';
import { focusConfirmCard } from './focus-confirm-card-model.js';
import {
  appendFocusMultiPage, FOCUS_HISTORY_PAGE, FOCUS_READ_REFRESH_MS, focusAttention, isFocusRef, readFocusMultiDetails,
  readFocusMultiList,
} from './focus-multi-model.js';

export const text = (value) => (value === undefined || value === null ? '' : String(value).trim());
export const esc = escapeHtml;

// What the panel asks of the rest of the page: filled by the install
// page/features.js calls; the clock, zone, frame and document are test seams.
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

export const render = () => focusPanelEnv.render();
const now = () => focusPanelEnv.now();

export const FOCUS_LIST_KEPT_NOTE = 'More plans could not be read. Your displayed plans are kept. Try again.';
const CARD_OPEN_FAILED = "Quillmere couldn't open this plan for review just now. Try again in a moment.";
const REQUEST = 'turn this Focus on';

// ---------------------------------------------------------------------------
// State of one orvik's plans, and of one plan

export function focusMultiOf(orvikId) {
  state.focusMulti ??= {};
  state.focusMulti[orvikId] ??= { list: null, selectedRef: null, includeArchived: false, loading: false, fetchedAtMs: 0,
    loadingShown: false, readSeq: 0, pagesShown: 1, rereadAfter: false, moreAfter: null, listNote: '', attention: null,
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

export const activeBot = (orvikId) => bots().find((bot) => bot.orvik_id === orvikId && bot.archived !== true
  && bot.status !== 'archived') ?? null;

// An answer for another orvik is no answer for this one.
const forOrvik = (answer, orvikId) => (answer && typeof answer === 'object' && answer.orvik_id === orvikId ? answer
  : { outcome: 'transport_lost' });

/**
 * A write's answer kept only when it names this orvik and, when answered,
 * this plan; anything else is an answer that was lost, and only read back.
 */
export function exactFocusWriteAnswer(answer, orvikId, focusRef) {
  const exact = forOrvik(answer, orvikId);
  if (focusAnswer(exact).kind === 'ok' && exact.data?.focus_ref !== focusRef) return { outcome: 'transport_lost' };
  return exact;
}

/** Whether the plan's details allow a pause, resume, stop or archive now. */
export function focusMultiAction(detail, intent) {
  if (detail?.kind !== 'ready') return false;
  if (intent === 'archive') return detail.canArchive === true;
  const { controls } = detail;
  return { pause: controls.canPause, resume: controls.canResume, stop: controls.canStop }[intent] === true;
}

// ---------------------------------------------------------------------------
// Reading the list, the attention, one plan

/**
 * Whether the orvik's plan list is being read, for a screen that draws it so:
 * the read's end then repaints, whatever it found.
 */
export function focusListLoading(m) {
  if (m.loading) m.loadingShown = true;
  return m.loading;
}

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
  m.loadingShown = false;
  m.readSeq += 1;
  const before = { list: m.list, listNote: m.listNote };
  const archived = m.includeArchived;
  let outcome = { failed: true };
  try {
    outcome = await readListPages(orvikId, archived, cursor, cursor ? 1 : m.pagesShown, cursor ? m.list : null);
  } catch {
    outcome = { failed: true };
  }
  if (m.includeArchived === archived) {
    if (outcome.lasting) {
      m.list = heldIfSame(m.list, outcome.lasting);
    } else if (!outcome.failed) {
      m.list = heldIfSame(m.list, outcome.list);
      if (cursor) m.pagesShown += 1;
      m.listNote = '';
      void loadFocusAttention(orvikId, archived ? null : m.list);
    } else if (m.list?.kind === 'ready') {
      m.listNote = FOCUS_LIST_KEPT_NOTE;
    } else {
      m.list = heldIfSame(m.list, Object.freeze({ kind: 'unreadable' }));
    }
  }
  m.loading = false;
  m.fetchedAtMs = now();
  const released = releaseLostCreation(orvikId, m.readSeq);
  if (released || m.loadingShown || m.list !== before.list || m.listNote !== before.listNote) render();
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
  const held = m.attention;
  if (seq === m.attentionSeq) m.attention = heldIfSame(held, result);
  m.attentionLoading = false;
  m.attentionAtMs = now();
  if (m.attention !== held) render();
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
  } catch {
    read = Object.freeze({ kind: 'unreadable' });
  }
  // A history that cannot be read leaves the plan's details and projection
  // standing: only the history is unreadable, and the keys still act.
  if (read.kind === 'focus') {
    try {
      history = await readHistory(orvikId, focusRef);
    } catch {
      history = Object.freeze({ kind: 'unreadable' });
    }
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

export const writeHolds = (p) => Boolean(p?.write) && !p.write.retired;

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
  const drawn = { focus_ref: focusRef, expected_state_generation: generation };
  return m.selectedRef === focusRef && !writeHolds(p) && focusSameHandle(handle, drawn) ? p : null;
}

/** Pause, resume or stop: sent once; a later read says what happened. */
export async function sendFocusControl(orvikId, focusRef, intent, generation) {
  const p = pressable(orvikId, focusRef, generation);
  if (!p || !focusMultiAction(p.detail, intent)) return;
  const handle = focusControlHandle(p.read);
  p.write = { intent, record: { inFlight: true }, sentAtGeneration: handle.expected_state_generation, answerGeneration: null };
  p.multiNote = '';
  render();
  let record;
  let answerGeneration = null;
  try {
    const answer = await desktopFocus.multiControl(orvikId, { focus_ref: focusRef,
      expected_generation: handle.expected_state_generation, intent });
    const exact = exactFocusWriteAnswer(answer, orvikId, focusRef);
    record = focusWriteRecord(exact);
    answerGeneration = focusWriteGeneration(exact);
  } catch {
    record = focusWriteNotSent();
  }
  if (record.outcome === 'failed') {
    // Nothing reached the daemon: the keys come back at once for a retry by
    // hand, and the card adds no words of its own; the read below shows the plan.
    p.write = null;
  } else {
    p.write = { intent, record, sentAtGeneration: handle.expected_state_generation, answerGeneration, afterRead: p.readSeq };
  }
  render();
  void loadFocus(orvikId, focusRef, { force: true });
}

export async function archiveFocus(orvikId, focusRef, generation) {
  const p = pressable(orvikId, focusRef, generation);
  if (!p || !focusMultiAction(p.detail, 'archive')) return;
  p.write = { intent: 'archive', record: { inFlight: true }, sentAtGeneration: generation, answerGeneration: null };
  p.multiNote = 'Archiving…';
  render();
  let archived = false;
  try {
    const answer = exactFocusWriteAnswer(await desktopFocus.multiArchive(orvikId, { focus_ref: focusRef,
      expected_generation: generation }), orvikId, focusRef);
    const reading = focusAnswer(answer);
    archived = reading.kind === 'ok' && Number.isSafeInteger(reading.data?.archived_at);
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

export function cardPlanOf(p) {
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
      // Worded as a refused turn-on would be. Asking for a card changes nothing, so the record is only
      // judged here, never kept to settle against a later read.
      p.cardNote = focusControlResult('enable', focusCardRefusalRecord(cardAnswer), null).note;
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

export function cardView(p) {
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

export function focusEditorWriteReady(orvikId, focusRef, p) {
  if (!focusRef) return true;
  const handle = focusControlHandle(p.read);
  return !p.loading && p.detail?.kind === 'ready' && p.detail.canEdit && p.detail.orvikId === orvikId
    && p.detail.focusRef === focusRef && focusSameHandle(handle, { focus_ref: focusRef, expected_state_generation: p.detail.generation });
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
// Whether it released one.
function releaseLostCreation(orvikId, listSeq) {
  const editor = state.focusF3?.[focusPlanKey(orvikId, null)]?.editor;
  if (!editor?.pending || !(listSeq > editor.pending.afterListRead)) return false;
  editor.pending = null;
  editor.note = 'The save result is still unknown. Your draft is kept. Check the plan list before saving again; you can'
    + ' cancel to leave this editor.';
  return true;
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
