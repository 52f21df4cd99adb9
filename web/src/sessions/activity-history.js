// What an orvik's AI-app sessions left on this device, on its Profile: the
// Records tab's Activity records (the recording switch, which app is driving,
// the storage figure and its delete) and the Readiness card's Session details
// fold (app connections, session history, one open session row with its
// record counts, kept copies, keep, view and delete). This module performs
// the reads and presses; the views are `session-context-model` and
// `session-presentation`. Nothing here keeps a session's words unless the
// owner pressed for it.

import { state, bots, ageLabel, timeLabel } from '../core/app-state.js';
import { escapeHtml, sentenceMarkup } from '../core/markup.js';
import { displayCaughtError } from '../core/main-wording.js';
import { presentCaughtError } from '../core/error-presentation.js';
import { T } from '../core/vocab.js';
import {
  desktopSessionArchiveCreate, desktopSessionArchiveDelete, desktopSessionArchiveList, desktopSessionArchiveRead,
  desktopSessionContextDelete, desktopSessionContextStatus, desktopSessionContextSwitch,
} from '../core/projection-api.js';
import { readRetryNotice } from '../core/read-retry-surfaces.js';
import { showToast } from '../frame/navigation.js';
import { KeyedList } from '../frame/keyed-list.js';
import { profSection } from '../roster/profile-section.js';
import {
  ACTIVITY_DELETE_SCOPE_NOTE, ACTIVITY_STORAGE_TITLE, FACET_DELETE_TAKES_KEPT_COPIES_NOTE, RECORDING_READ_FAILED_NOTE,
  SUMMARY_READ_MAX_AGE_MS, SUMMARY_SWITCH_BODY, SUMMARY_SWITCH_TITLE, activityRecordsView, applySessionContextAnswer,
  applySwitchWriteReceipt, archiveOutcomeView, beginSessionContextRead, coveredKinds, deleteConfirmation, deleteRequestFor,
  invalidateSessionContext, keptTranscriptCount, keptTranscripts, recordSummary, sessionContextReadPlan,
  sessionDeleteConfirmation, sessionDeleteSelection, sessionRowKey, splitSessionAttr, summaryFreshnessNotice,
  switchConsequence, switchWriteOutcome, transcriptPreview,
} from './session-context-model.js';
import { sessionDetailsView } from './session-presentation.js';
import { readinessSessionsEntry } from './readiness-sessions.js';

const env = {
  render: () => {},
  now: () => Date.now(),
  status: desktopSessionContextStatus,
  switchKind: desktopSessionContextSwitch,
  deleteRecords: desktopSessionContextDelete,
  archiveCreate: desktopSessionArchiveCreate,
  archiveList: desktopSessionArchiveList,
  archiveRead: desktopSessionArchiveRead,
  archiveDelete: desktopSessionArchiveDelete,
  writeClipboard: (value) => globalThis.navigator.clipboard.writeText(value),
  loadSessionDetails: () => {},
  // The loaded Journal's summary of a connection interval, or null when it is no longer loaded.
  journalIntervalSummary: () => null,
};

const esc = escapeHtml;
const text = (value) => (typeof value === 'string' ? value.trim() : '');
const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const rosterRow = (orvikId) => bots().find((row) => row.orvik_id === orvikId) ?? null;
const nameOf = (row) => text(row?.codename) || text(row?.display_name) || text(row?.orvik_id) || 'this ORvik';
const selectedId = () => {
  const id = text(state.selectedOrvikId);
  return id && rosterRow(id) ? id : '';
};
const unwrap = (answer) => (isRecord(answer) && isRecord(answer.data) ? answer.data : answer);

export function activityState() {
  if (!isRecord(state.activity)) state.activity = {};
  const a = state.activity;
  for (const [key, value] of [['openOrvikId', ''], ['openSessionId', ''], ['openHostKind', ''], ['viewSeq', 0],
    ['archiveBusy', ''], ['archiveConfirm', null], ['deleteConfirm', ''], ['deleteScope', ''], ['viewing', null]]) {
    if (!(key in a)) a[key] = value;
  }
  if (!isRecord(a.foldOpen)) a.foldOpen = {};
  return a;
}

// ---------------------------------------------------------------------------
// The recording reading

const contextEntry = (orvikId) => (isRecord(state.sessionContext?.[orvikId]) ? state.sessionContext[orvikId] : {});

function storeContext(orvikId, entry) {
  if (!isRecord(state.sessionContext)) state.sessionContext = {};
  state.sessionContext[orvikId] = entry;
}

/** Asks for the orvik's recording reading when the trigger and the reading's age call for one. */
export function askSessionContext(orvikId, trigger, maxAgeMs = undefined) {
  const id = text(orvikId);
  if (!id) return;
  const ceiling = typeof maxAgeMs === 'number' && maxAgeMs >= 0 ? maxAgeMs : SUMMARY_READ_MAX_AGE_MS;
  const entry = contextEntry(id);
  const now = env.now();
  const plan = sessionContextReadPlan(entry, trigger, now, ceiling);
  if (!plan.read) return;
  // A re-read that failed behind a shown reading waits its full ceiling, so
  // an unreachable daemon is not asked on every paint.
  if (trigger === 'view_open' && text(entry.refreshError) && now - (Number(entry.attemptedAtMs) || 0) < ceiling) return;
  issueSessionContextRead(id);
}

function issueSessionContextRead(orvikId) {
  const begun = beginSessionContextRead(contextEntry(orvikId));
  storeContext(orvikId, begun);
  const generation = begun.requestGeneration;
  Promise.resolve().then(() => env.status({ orvikId })).then(
    (reply) => settleSessionContextAnswer(orvikId, { generation, reply, atMs: env.now() }),
    (failure) => settleSessionContextAnswer(orvikId, { generation, atMs: env.now(),
      failure: { message: presentCaughtError(failure, RECORDING_READ_FAILED_NOTE) } }),
  ).finally(() => env.render());
}

function settleSessionContextAnswer(orvikId, answer) {
  const { entry, applied } = applySessionContextAnswer(contextEntry(orvikId), answer);
  if (applied) storeContext(orvikId, entry);
}

/** The tick's step: the open profile's reading, no more than once per 30 s. */
export function tickSessionContext(orvikId) {
  askSessionContext(orvikId, 'view_open');
}

// Record fingerprints seen per orvik and session, for the page's life: ids
// and lengths only.
const sightings = new Map();

/** Marks the reading behind when a session's records changed since they were last seen. */
export function observeSessionContextRecords(orvikId, details) {
  const id = text(orvikId);
  if (!id || !details?.loaded || details.loading || details.error) return;
  const [sessionId] = splitSessionAttr(details.sessionId ?? '');
  const key = `${id}:${sessionId}`;
  const records = Array.isArray(details.records) ? details.records : [];
  const print = records.map((record) => `${record?.record_id ?? ''}:${record?.byte_len ?? ''}`).join(',');
  if (!sightings.has(key)) {
    sightings.set(key, print);
    return;
  }
  if (sightings.get(key) === print) return;
  sightings.set(key, print);
  storeContext(id, invalidateSessionContext(contextEntry(id), 'ingest_observed'));
}

/** Not forced: the profile's view-open read; forced: the read after the owner changed something. */
export function loadSessionContext(orvikId, force = false) {
  askSessionContext(orvikId, force ? 'owner_write' : 'view_open');
}

async function pressSwitch(value) {
  const parts = String(value ?? '').split(':');
  const position = parts.pop();
  const kind = parts.pop();
  const orvikId = parts.join(':');
  if (!orvikId || orvikId !== selectedId() || !kind) return;
  const requested = position === 'on';
  let result;
  try {
    result = { reply: await env.switchKind({ orvikId, kind, enabled: requested }) };
  } catch (failure) {
    result = { failure };
  }
  const outcome = switchWriteOutcome(requested, !requested, result);
  const body = outcome.outcome === 'saved'
    ? displayCaughtError(outcome.message, switchConsequence(requested)) : outcome.message;
  showToast(T('activityRecords'), body, outcome.tone);
  storeContext(orvikId, applySwitchWriteReceipt(contextEntry(orvikId), kind, outcome));
  askSessionContext(orvikId, 'owner_write');
  env.render();
}

async function confirmRecordsDelete(orvikId) {
  if (!orvikId || orvikId !== selectedId() || state.sessionContextBusy?.[orvikId]) return;
  state.sessionContextBusy = { ...(state.sessionContextBusy ?? {}), [orvikId]: true };
  env.render();
  try {
    const answer = await env.deleteRecords({ orvikId, kind: 'context' });
    const message = text(answer?.data?.message) || text(answer?.message) || 'Deleted.';
    showToast(T('activityRecords'), message, 'green');
    state.sessionContextConfirm = null;
    forgetSessionArchives(orvikId);
    loadSessionContext(orvikId, true);
    env.loadSessionDetails(orvikId, true);
  } catch (failure) {
    showToast(T('activityRecords'), displayCaughtError(failure, 'Those could not be deleted yet.'), 'amber');
  } finally {
    state.sessionContextBusy = { ...(state.sessionContextBusy ?? {}), [orvikId]: false };
    env.render();
  }
}

// ---------------------------------------------------------------------------
// Kept copies

export const archiveKey = (orvikId, sessionId, hostKind) => `${orvikId}:${sessionRowKey(sessionId, hostKind)}`;

/** One session's kept copies: once per opening unless forced; a forced read always runs. */
export function loadSessionArchives(orvikId, sessionId, hostKind, force = false) {
  if (!orvikId || !sessionId || !hostKind) return;
  const key = archiveKey(orvikId, sessionId, hostKind);
  if (!isRecord(state.sessionArchives)) state.sessionArchives = {};
  const held = state.sessionArchives[key];
  if (!force && (held?.loading || held?.loaded)) return;
  const entry = { loading: true, loaded: held?.loaded === true, rows: held?.rows ?? [], error: '' };
  state.sessionArchives[key] = entry;
  Promise.resolve().then(() => env.archiveList({ orvikId, sessionId, hostKind })).then((answer) => {
    const payload = unwrap(answer);
    const rows = Array.isArray(payload) ? payload : Array.isArray(payload?.archives) ? payload.archives : [];
    Object.assign(entry, { loading: false, loaded: true, rows, error: '' });
  }, (failure) => {
    Object.assign(entry, { loading: false, loaded: true, rows: [],
      error: presentCaughtError(failure, 'Could not read the kept copies of that session.') });
  }).finally(() => env.render());
}

/** Drops every kept-copy list of the orvik and closes its open copy. */
export function forgetSessionArchives(orvikId) {
  const prefix = `${orvikId}:`;
  for (const key of Object.keys(state.sessionArchives ?? {})) if (key.startsWith(prefix)) delete state.sessionArchives[key];
  const a = activityState();
  if (a.viewing?.orvikId === orvikId) a.viewing = null;
}

/** Keeps a copy of one session: reached only from the owner's keep or "Keep it". */
export async function archiveThisSession(orvikId, sessionId, hostKind, acknowledgedSourceSha256 = '') {
  const a = activityState();
  const rowKey = sessionRowKey(sessionId, hostKind);
  if (a.archiveBusy === rowKey) return;
  a.archiveBusy = rowKey;
  env.render();
  try {
    const answer = await env.archiveCreate({ orvikId, sessionId, hostKind,
      acknowledgedSourceSha256: acknowledgedSourceSha256 || '', hostVersion: '' });
    const view = archiveOutcomeView(answer);
    if (view.needsConfirmation) {
      // A keep may take a minute: the row comes back open for the question.
      if (!(a.openOrvikId === orvikId && a.openSessionId === sessionId && a.openHostKind === hostKind)) {
        openRow(orvikId, sessionId, hostKind);
      }
      a.archiveConfirm = { orvikId, sessionId, hostKind, scanClass: view.scanClass, sourceSha256: view.sourceSha256,
        message: view.message };
    } else {
      a.archiveConfirm = null;
      showToast(T('archiveSession'), view.message, view.ok ? 'green' : 'amber');
      loadSessionArchives(orvikId, sessionId, hostKind, true);
      loadSessionContext(orvikId, true);
    }
  } catch (failure) {
    a.archiveConfirm = null;
    showToast(T('archiveSession'), displayCaughtError(failure, 'That session could not be kept.'), 'amber');
  } finally {
    a.archiveBusy = '';
    env.render();
  }
}

// ---------------------------------------------------------------------------
// The open session row

// A session row is named in markup by a handle of this page, never by its
// raw session id: the handle maps back to the orvik and the row key here.
const rowHandles = new Map();
const handleRows = new Map();

function rowHandle(orvikId, rowKey) {
  const key = `${orvikId}\n${rowKey}`;
  let handle = rowHandles.get(key);
  if (!handle) {
    handle = `session-${rowHandles.size + 1}`;
    rowHandles.set(key, handle);
    handleRows.set(handle, { orvikId, rowKey });
  }
  return handle;
}

// The row key a handle stands for, only for the selected orvik.
function rowKeyOf(handle) {
  const held = handleRows.get(String(handle ?? ''));
  return held && held.orvikId === selectedId() ? held.rowKey : '';
}

function clearRowState(a) {
  Object.assign(a, { archiveConfirm: null, deleteConfirm: '', deleteScope: '', viewing: null });
}

function openRow(orvikId, sessionId, hostKind) {
  const a = activityState();
  Object.assign(a, { openOrvikId: orvikId, openSessionId: sessionId, openHostKind: hostKind });
  clearRowState(a);
}

/** Leaving for another orvik's page closes a session row of another orvik. */
export function leaveSessionRowsExcept(orvikId) {
  const a = activityState();
  if (a.openOrvikId && a.openOrvikId !== orvikId) {
    Object.assign(a, { openOrvikId: '', openSessionId: '', openHostKind: '' });
    clearRowState(a);
  }
}

const detailsEntry = (orvikId) => state.sessionDetails?.[orvikId] ?? null;

// The session rows come whole with every variant of the read, so the last
// answer's rows stay drawn while the newly opened row's records are read.
const heldPayloads = new Map();

function detailsPayload(orvikId) {
  const entry = detailsEntry(orvikId);
  if (isRecord(entry?.payload)) {
    heldPayloads.set(orvikId, entry.payload);
    return entry.payload;
  }
  return entry?.error ? null : heldPayloads.get(orvikId) ?? null;
}

function sessionRowFor(orvikId, sessionId, hostKind) {
  const payload = detailsPayload(orvikId);
  const view = sessionDetailsView({ payload });
  return view.sessionHistory.rows.find((row) => row.sessionId === sessionId && row.hostKind === hostKind) ?? null;
}

function toggleSessionRow(handle) {
  const orvikId = selectedId();
  const rowKey = rowKeyOf(handle);
  if (!orvikId || !rowKey) return;
  const [sessionId, hostKind] = splitSessionAttr(rowKey);
  const a = activityState();
  const isOpen = a.openOrvikId === orvikId && a.openSessionId === sessionId && a.openHostKind === hostKind;
  if (isOpen) {
    Object.assign(a, { openOrvikId: '', openSessionId: '', openHostKind: '' });
    clearRowState(a);
    env.render();
    return;
  }
  const found = sessionRowFor(orvikId, sessionId, hostKind);
  openRow(orvikId, sessionId, hostKind);
  env.loadSessionDetails(orvikId, true);
  if (found) loadSessionArchives(orvikId, sessionId, hostKind);
  env.render();
}

async function viewKeptCopy(value) {
  const orvikId = selectedId();
  const [handle, revisionText] = splitSessionAttr(value);
  const rowKey = rowKeyOf(handle);
  const [sessionId, hostKind] = splitSessionAttr(rowKey);
  const revision = Number(revisionText);
  if (!orvikId || revisionText === '' || !Number.isFinite(revision) || !sessionRowFor(orvikId, sessionId, hostKind)) return;
  const a = activityState();
  a.viewSeq += 1;
  const token = a.viewSeq;
  const header = (state.sessionArchives?.[archiveKey(orvikId, sessionId, hostKind)]?.rows ?? [])
    .find((row) => Number(row?.revision) === revision);
  const archivedBytes = typeof header?.archived_bytes === 'number' ? header.archived_bytes : 0;
  a.viewing = { orvikId, sessionId, hostKind, revision, token, loading: true, body: '', archivedBytes, error: '' };
  env.render();
  let outcome;
  try {
    const answer = await env.archiveRead({ orvikId, sessionId, hostKind, revision });
    const body = unwrap(answer)?.body;
    outcome = { body: typeof body === 'string' ? body : '', error: '' };
  } catch (failure) {
    outcome = { body: '', error: displayCaughtError(failure, 'That copy could not be opened.') };
  }
  const now = activityState();
  if (now.viewing?.token !== token) return;
  now.viewing = { ...now.viewing, loading: false, ...outcome };
  env.render();
}

function checkedDeleteScope() {
  const checked = globalThis.document?.querySelector?.('input[data-cv-actdeletescope]:checked');
  return checked?.getAttribute('data-cv-actdeletescope') ?? '';
}

async function confirmSessionDelete(handle) {
  const orvikId = selectedId();
  const rowKey = rowKeyOf(handle);
  const [sessionId, hostKind] = splitSessionAttr(rowKey);
  const a = activityState();
  if (!orvikId || !sessionId || !hostKind) return;
  const archives = state.sessionArchives?.[archiveKey(orvikId, sessionId, hostKind)]?.rows ?? [];
  const row = sessionRowFor(orvikId, sessionId, hostKind);
  const selection = sessionDeleteSelection(keptTranscripts(archives).length, row?.seated === true, checkedDeleteScope(),
    a.deleteScope);
  if (selection.blocked) return;
  const scope = selection.scope;
  const title = scope === 'kept_copies' ? T('sessionTranscript') : T('activityRecords');
  try {
    const answer = unwrap(await env.archiveDelete({ orvikId, sessionId, hostKind, scope }));
    const status = text(answer?.status);
    const done = !status || status === 'forgotten' || status === 'nothing_saved';
    showToast(title, text(answer?.message) || 'Deleted.', done ? 'green' : 'amber');
    const after = activityState();
    after.viewing = null;
    forgetSessionArchives(orvikId);
    const gone = scope === 'everything' && ['forgotten', 'nothing_saved', 'partial'].includes(status);
    if (gone) {
      if (after.openOrvikId === orvikId && after.openSessionId === sessionId && after.openHostKind === hostKind) {
        Object.assign(after, { openSessionId: '', openHostKind: '' });
      }
    } else {
      loadSessionArchives(orvikId, sessionId, hostKind, true);
    }
    loadSessionContext(orvikId, true);
    env.loadSessionDetails(orvikId, true);
  } catch (failure) {
    showToast(title, displayCaughtError(failure, 'That could not be deleted yet.'), 'amber');
  }
  const end = activityState();
  end.deleteConfirm = '';
  end.deleteScope = '';
  env.render();
}

async function copyTag(value) {
  const tag = String(value ?? '');
  if (!tag) return;
  try {
    await env.writeClipboard(tag);
    showToast('Copied', `${tag} is on your clipboard.`, 'green');
  } catch {
    showToast("Copy didn't work", 'Nothing was copied — try again.', 'amber');
  }
  env.render();
}

// ---------------------------------------------------------------------------
// The Activity records section (Records tab)

function drivingProgram(orvikId) {
  const details = detailsEntry(orvikId);
  const known = Boolean(details?.loaded && !details.loading && !details.error);
  if (!known) return { known: false, hostKey: '', name: '' };
  const live = (Array.isArray(details.connections) ? details.connections : []).find((row) => row?.live === true);
  return { known: true, hostKey: text(live?.hostId), name: text(live?.programName) };
}

function coverageRow(id, name, driving) {
  let words = 'Only supported AI tools can add summaries.';
  let link = '';
  if (!driving.known) {
    words += ` Checking which app is driving ${name}…`;
  } else if (!driving.hostKey || !coveredKinds(driving.hostKey).includes('context')) {
    words += driving.name
      ? ` Right now ${name} works through ${driving.name}, which hands none of this over — so nothing new is being written down.`
      : ` No tool is driving ${name} right now, so nothing new is being written down.`;
    words += ' What each tool hands over is listed in Settings under';
    link = ` <button type="button" class="linkish" data-cv-jumpsystems="connect">${esc(T('agentConnect'))} →</button>`;
  }
  return `<div class="activity-row activity-coverage"><p class="small-muted">${sentenceMarkup(words, [name, driving.name])}${link}</p>`
    + `<button type="button" class="quiet-action compact" data-journal-matching-records="${esc(id)}">View matching records</button></div>`;
}

/** The Records tab's Activity records section of one orvik. */
export function profActivityHistorySection(row) {
  const id = text(row?.orvik_id);
  if (!id) return '';
  const details = detailsEntry(id);
  observeSessionContextRecords(id, details);
  loadSessionContext(id, false);
  env.loadSessionDetails(id, false);
  const name = nameOf(row);
  const entry = contextEntry(id);
  const view = activityRecordsView(entry);
  const inFlight = entry.loading === true;
  const parts = [];
  if (view.readFailed) {
    parts.push(`<div class="projection-alert compact-alert" role="alert">${esc(entry.error || RECORDING_READ_FAILED_NOTE)}`
      + ` <button type="button" class="linkish" data-cv-recretry="${esc(id)}"${inFlight ? ' disabled' : ''}>Try again</button></div>`);
  } else if (view.pending) {
    parts.push('<p class="small-muted">Reading…</p>');
  }
  if (view.switchState) {
    const on = view.switchState.enabled;
    parts.push('<div class="activity-row activity-switch"><div class="activity-row-text">'
      + `<p class="activity-row-title">${esc(SUMMARY_SWITCH_TITLE)}</p><p class="small-muted">${esc(SUMMARY_SWITCH_BODY)}</p></div>`
      + `<button type="button" class="switch${on ? ' on' : ''}" role="switch" aria-checked="${on}"`
      + ` aria-label="${esc(SUMMARY_SWITCH_TITLE)}" data-cv-recswitch="${esc(`${id}:context:${on ? 'off' : 'on'}`)}"`
      + `${inFlight || view.readFailed ? ' disabled' : ''}><span class="switch-knob" aria-hidden="true"></span></button></div>`);
  }
  const behind = summaryFreshnessNotice(view);
  if (behind) {
    const retry = view.freshness.refreshError
      ? ` <button type="button" class="linkish" data-cv-recretry="${esc(id)}"${inFlight ? ' disabled' : ''}>Try again</button>` : '';
    parts.push(`<p class="small-muted activity-behind" data-summary-behind="${esc(id)}">${esc(behind)}${retry}</p>`);
  }
  parts.push(coverageRow(id, name, drivingProgram(id)));
  if (view.notice) {
    const busy = state.sessionContextBusy?.[id] === true;
    const button = view.canDelete
      ? `<button type="button" class="quiet-action compact" data-recording-delete="${esc(id)}"${busy ? ' disabled' : ''}>`
        + `${busy ? 'Deleting…' : 'Delete activity records…'}</button>` : '';
    parts.push('<div class="activity-row activity-storage"><div class="activity-row-text">'
      + `<p class="activity-row-title">${esc(ACTIVITY_STORAGE_TITLE)}</p>`
      + `<p class="small-muted${view.notice.over ? ' activity-over' : ''}">${esc(view.notice.text)}</p></div>${button}</div>`);
  }
  if (state.sessionContextConfirm === id) {
    const sentence = deleteConfirmation(deleteRequestFor(id, 'context', ''), text(row?.codename) || name);
    const busy = state.sessionContextBusy?.[id] === true;
    parts.push('<div class="activity-confirm" role="alertdialog" aria-labelledby="activity-delete-q">'
      + `<p id="activity-delete-q">${esc(sentence)}</p><p class="small-muted">${esc(FACET_DELETE_TAKES_KEPT_COPIES_NOTE)}</p>`
      + `<p class="small-muted">${esc(ACTIVITY_DELETE_SCOPE_NOTE)}</p><div class="activity-actions">`
      + `<button type="button" class="danger-action" data-cv-recdeleteconfirm="${esc(id)}"${busy ? ' disabled' : ''}>Delete</button>`
      + '<button type="button" class="quiet-action" data-recording-delete-cancel>Cancel</button></div></div>');
  }
  return profSection('recording', T('activityRecords'), `what <bdi>${esc(name)}</bdi> writes down as it works`,
    esc(view.summary), `<div class="activity-card">${parts.join('')}</div>`);
}

// ---------------------------------------------------------------------------
// The Session details fold (Readiness card)

const when = (ms) => (ms > 0 ? timeLabel(ms) : '');
const connectionAge = (connection) => (connection.lastActiveMs > 0 ? ageLabel(connection.lastActiveMs) : '');

export function profConnectionRow(row, connection, lastActive = connectionAge(connection)) {
  const head = `<p class="session-head"><bdi class="session-program">${esc(connection.programName)}</bdi>`
    + `<span class="session-level ${connection.exact ? 'tone-green' : 'tone-amber'}">${esc(connection.levelLabel)}</span></p>`;
  const stamps = [connection.stateLabel, connection.connectedKnown ? `attached ${when(connection.connectedAtMs)}`
    : 'attached — time not recorded'].join(' · ')
    + (lastActive ? ` · last active ${lastActive}` : '');
  const lines = [head, `<p class="small-muted">${esc(stamps)}</p>`, `<p class="session-body">${esc(connection.levelBody)}</p>`];
  if (connection.programNote) lines.push(`<p class="small-muted">${esc(connection.programNote)}</p>`);
  if (connection.noReferenceNote) lines.push(`<p class="small-muted faint">${esc(connection.noReferenceNote)}</p>`);
  const tag = connection.exact ? connection.sessionReference : connection.reference;
  if (tag || connection.copyValue) {
    lines.push('<details class="session-support"><summary>Details for support</summary>'
      + `<code>${esc(tag || connection.copyValue)}</code> <button type="button" class="quiet-action compact"`
      + ` data-cv-copyref="${esc(connection.copyValue)}">Copy this tag</button></details>`);
  }
  if (connection.detail) lines.push(`<p class="small-muted">${esc(connection.detail)}</p>`);
  return `<li class="session-row connection-row" data-connection-row="${esc(connection.key)}"`
    + ` data-stable-key="${esc(connection.key)}" tabindex="-1">${lines.join('')}</li>`;
}

function recordsLine(orvikId, rowKey) {
  const details = detailsEntry(orvikId);
  if (!details?.loaded || details.loading || details.sessionId !== rowKey) return 'Reading…';
  const summary = recordSummary(details.records);
  if (summary.empty) return summary.emptyNote;
  return summary.kinds.map((kind) => `${kind.title} ${kind.count}`).join(' · ');
}

function keptCopiesLines(orvikId, session) {
  const archives = state.sessionArchives?.[archiveKey(orvikId, session.sessionId, session.hostKind)];
  if (archives?.error) return `<p class="small-muted">${esc(archives.error)}</p>`;
  const copies = keptTranscripts(archives?.rows ?? []);
  if (copies.length === 0) {
    if (archives?.loading && !archives.loaded) return '<p class="small-muted">Reading…</p>';
    return '<p class="small-muted">Nothing of this session\'s words is kept on this device. Archive this session keeps them,'
      + ' and only then.</p>';
  }
  const handle = rowHandle(orvikId, sessionRowKey(session.sessionId, session.hostKind));
  return `<ul class="kept-copies">${copies.map((copy) => {
    const head = `Copy ${copy.revision} · ${copy.capturedAt ? timeLabel(copy.capturedAt) : 'unknown time'}`
      + (copy.bodyPresent ? ` · ${copy.sizeText}` : '');
    const view = copy.bodyPresent
      ? ` <button type="button" class="quiet-action compact" data-cv-actview="${esc(`${handle}:${copy.revision}`)}">`
        + `${esc(T('viewArchivedTranscript'))}</button>` : '';
    const notes = [copy.goneNote, copy.truncationNote, copy.acknowledgedNote].filter(Boolean)
      .map((note) => `<p class="small-muted">${esc(note)}</p>`).join('');
    return `<li><p>${esc(head)}${view}</p>${notes}</li>`;
  }).join('')}</ul>`;
}

export function profKeptTranscriptView(viewing) {
  if (!viewing) return '';
  if (viewing.loading) return '<div class="kept-viewer"><p class="small-muted">Opening…</p></div>';
  const close = '<button type="button" class="quiet-action compact" data-cv-actviewclose="true">Close</button>';
  if (viewing.error) {
    return `<div class="kept-viewer"><div class="projection-alert compact-alert" role="alert">${esc(viewing.error)}</div>${close}</div>`;
  }
  const preview = transcriptPreview(viewing.body, viewing.archivedBytes);
  return '<div class="kept-viewer">'
    + `<p class="small-muted">Copy ${esc(String(viewing.revision))}${preview.notice ? ` · ${esc(preview.notice)}` : ''}</p>`
    + (preview.text ? `<pre class="kept-text" tabindex="0">${esc(preview.text)}</pre>` : '')
    + `${close}</div>`;
}

function deleteConfirmMarkup(orvikId, session, handle) {
  const a = activityState();
  const archives = state.sessionArchives?.[archiveKey(orvikId, session.sessionId, session.hostKind)]?.rows ?? [];
  const selection = sessionDeleteSelection(keptTranscripts(archives).length, session.seated, '', a.deleteScope);
  const radios = selection.choices.map((choice) => {
    const checked = choice.scope === selection.scope;
    return `<label class="delete-choice${choice.available ? '' : ' is-disabled'}"><input type="radio" name="session-delete-scope"`
      + ` data-cv-actdeletescope="${esc(choice.scope)}"${checked ? ' checked' : ''}${choice.available ? '' : ' disabled'}>`
      + `<span><span>${esc(choice.label)}</span>${choice.note ? `<span class="small-muted">${esc(choice.note)}</span>` : ''}`
      + '</span></label>';
  }).join('');
  const sentence = sessionDeleteConfirmation(selection.scope, keptTranscriptCount(archives));
  return '<div class="activity-confirm" role="alertdialog" aria-labelledby="session-delete-q">'
    + `<div role="radiogroup" aria-label="What to delete" class="delete-choices">${radios}</div>`
    + `<p id="session-delete-q">${esc(sentence)}</p><div class="activity-actions">`
    + `<button type="button" class="danger-action" data-cv-actdeleteconfirm="${esc(handle)}"${selection.blocked ? ' disabled' : ''}>Delete</button>`
    + '<button type="button" class="quiet-action" data-cv-actdeletecancel="true">Cancel</button></div></div>';
}

export function profSessionRowBody(row, session) {
  const orvikId = text(row?.orvik_id);
  const a = activityState();
  const rowKey = sessionRowKey(session.sessionId, session.hostKind);
  const handle = rowHandle(orvikId, rowKey);
  const lines = [`<p class="session-body">${esc(session.identity.body)}</p>`];
  if (session.programNote) lines.push(`<p class="small-muted">${esc(session.programNote)}</p>`);
  if (session.workspacePath) lines.push(`<p class="small-muted faint session-path">${esc(session.workspacePath)}</p>`);
  lines.push(`<p>${esc(T('activityRecords'))} — ${esc(recordsLine(orvikId, rowKey))}</p>`);
  lines.push(`<h5>${esc(T('sessionTranscript'))}</h5>`, keptCopiesLines(orvikId, session));
  const busy = a.archiveBusy === rowKey;
  const keep = session.canArchive
    ? `<button type="button" class="quiet-action compact" data-cv-actarchive="${esc(handle)}"${busy ? ' disabled' : ''}>`
      + `${busy ? 'Keeping…' : esc(T('archiveSession'))}</button>`
    : `<span class="small-muted">${esc(session.noTranscriptNote)}</span>`;
  lines.push(`<div class="activity-actions">${keep}<button type="button" class="quiet-action compact"`
    + ` data-cv-actdelete="${esc(handle)}">Delete…</button></div>`);
  const armed = a.archiveConfirm;
  if (armed && armed.orvikId === orvikId && armed.sessionId === session.sessionId && armed.hostKind === session.hostKind) {
    lines.push('<div class="activity-confirm" role="alertdialog" aria-labelledby="session-keep-q">'
      + `<p id="session-keep-q">${esc(armed.message)}</p><div class="activity-actions">`
      + `<button type="button" class="primary-action" data-cv-actarchiveconfirm="${esc(handle)}"${busy ? ' disabled' : ''}>Keep it</button>`
      + '<button type="button" class="quiet-action" data-cv-actarchivecancel="true">Cancel</button></div></div>');
  }
  if (a.deleteConfirm === rowKey) lines.push(deleteConfirmMarkup(orvikId, session, handle));
  const v = a.viewing;
  if (v && v.orvikId === orvikId && v.sessionId === session.sessionId && v.hostKind === session.hostKind) {
    lines.push(profKeptTranscriptView(v));
  }
  return `<div class="session-row-body">${lines.join('')}</div>`;
}

export function profSessionRow(row, session) {
  const orvikId = text(row?.orvik_id);
  const a = activityState();
  const open = a.openOrvikId === orvikId && a.openSessionId === session.sessionId && a.openHostKind === session.hostKind;
  const handle = rowHandle(orvikId, sessionRowKey(session.sessionId, session.hostKind));
  const stamps = [session.lastSeenAt ? when(session.lastSeenAt) : '', session.sizeText].filter(Boolean).join(' · ');
  const head = `<button type="button" class="session-row-head" data-cv-actsession="${esc(handle)}" aria-expanded="${open}">`
    + `<span class="prof-caret" aria-hidden="true">${open ? '▼' : '▶'}</span><span class="session-row-title">`
    + `<span><bdi class="session-program">${esc(session.programName)}</bdi>${session.tag ? ` · <code>${esc(session.tag)}</code>` : ''}`
    + `</span><span class="small-muted">${esc(stamps)}</span></span>`
    + `<span class="session-level ${session.identity.exact ? 'tone-green' : 'tone-amber'}">${esc(session.identity.label)}</span></button>`;
  return `<li class="session-row${open ? ' is-open' : ''}" data-session-row="${esc(session.key)}"`
    + ` data-stable-key="${esc(session.key)}">${head}`
    + `${open ? profSessionRowBody(row, session) : ''}</li>`;
}

function intervalBanner(orvikId) {
  const target = state.journalDestination?.target;
  if (target?.surface !== 'readiness' || text(target.orvikId) !== orvikId || !text(target.intervalRef)) return '';
  const summary = env.journalIntervalSummary(orvikId, text(target.intervalRef));
  const words = typeof summary === 'string' && summary
    ? summary : 'This connection interval is no longer in the loaded Journal window.';
  return '<div class="journal-banner" data-journal-interval-banner tabindex="-1"><span>Opened from Journal</span>'
    + ` <span class="small-muted">${esc(words)}</span></div>`;
}

/** Whether the orvik's Session details fold is open. */
export function sessionDetailsOpen(orvikId) {
  return activityState().foldOpen[orvikId] === true;
}

/** Opens the fold (a Journal jump lands inside it). */
export function openSessionDetails(orvikId) {
  activityState().foldOpen[orvikId] = true;
  const fold = [...(globalThis.document?.querySelectorAll?.('details[data-session-details]') ?? [])]
    .find((element) => element.getAttribute('data-session-details') === orvikId);
  if (fold) fold.open = true;
}

// The fold's view is made again only when what it is made of changes: a
// thousand rows of history would otherwise be rebuilt on every paint.
const foldViews = new Map();

function foldView(orvikId, inputs) {
  const held = foldViews.get(orvikId);
  const keys = Object.keys(inputs);
  if (held && keys.every((key) => held.inputs[key] === inputs[key])) return held.view;
  const view = sessionDetailsView(inputs);
  foldViews.set(orvikId, { inputs, view });
  return view;
}

// A closed row's markup changes only with its view and its handle; the open
// row is drawn on every paint. The views are made again only with the fold's.
const rowVersions = new WeakMap();
let rowVersionSeq = 0;

function rowVersion(view) {
  if (!rowVersions.has(view)) {
    rowVersionSeq += 1;
    rowVersions.set(view, rowVersionSeq);
  }
  return rowVersions.get(view);
}

// A connection row changes with its view and the age it shows.
function connectionRows(row, connections) {
  return connections.map((connection) => {
    const age = connectionAge(connection);
    return { key: connection.key, version: `${rowVersion(connection)}|${age}`,
      draw: () => profConnectionRow(row, connection, age) };
  });
}

function historyRows(row, orvikId, sessions) {
  const a = activityState();
  return sessions.map((session) => {
    const open = a.openOrvikId === orvikId && a.openSessionId === session.sessionId && a.openHostKind === session.hostKind;
    return open ? { key: session.key, html: profSessionRow(row, session) }
      : { key: session.key, version: `closed:${rowVersion(session)}`, draw: () => profSessionRow(row, session) };
  });
}

/** The Session details read the fold asks on each paint of its card. */
export function askSessionDetails(orvikId) {
  env.loadSessionDetails(orvikId, false);
}

/** The Session details fold inside the Readiness card. */
export function sessionDetailsFold(row) {
  const id = text(row?.orvik_id);
  if (!id) return '';
  askSessionDetails(id);
  const entry = detailsEntry(id);
  const payload = detailsPayload(id);
  const readiness = readinessSessionsEntry(id);
  const view = foldView(id, { payload, readinessSessions: readiness?.sessions ?? null, stamp: readiness?.generation ?? null,
    seatRecoveryRead: readiness?.seatRecoveryRead ?? null, requireSeatRecovery: true, orvikId: id,
    loading: !payload && entry?.loading !== false, error: entry?.error ?? '' });
  const open = sessionDetailsOpen(id);
  let body = '';
  if (open) {
    if (view.state === 'failed') {
      body = readRetryNotice(entry);
    } else if (view.state === 'loading') {
      body = '<p class="small-muted">Reading…</p>';
    } else {
      const list = (section, name, rows) => `<h4>${esc(section.title)}</h4>`
        + (section.empty ? `<p class="small-muted">${esc(section.empty)}</p>`
          : KeyedList({ listKey: `${name}:${id}`, attrs: 'class="session-rows"', rows }));
      body = (entry?.unconfirmedNote ? readRetryNotice(entry) : '') + intervalBanner(id)
        + list(view.appConnections, 'app-connections', connectionRows(row, view.appConnections.rows))
        + list(view.sessionHistory, 'session-history', historyRows(row, id, view.sessionHistory.rows));
    }
  }
  return `<details class="session-details" data-session-details="${esc(id)}"${open ? ' open' : ''}>`
    + `<summary data-session-details-toggle="${esc(id)}">${esc(view.title)}</summary>`
    + `<div class="session-details-body">${body}</div></details>`;
}

/** The fold row a Journal connection lands on: the row that holds that binding. */
export function connectionRowKeyFor(orvikId, bindingId) {
  const payload = detailsPayload(orvikId);
  const view = sessionDetailsView({ payload });
  const wanted = text(bindingId);
  return view.appConnections.rows.find((one) => one.bindingIds.includes(wanted))?.key ?? '';
}

// ---------------------------------------------------------------------------
// Presses

const attr = (name) => (element) => element.getAttribute(name) ?? '';

export const ACTIVITY_CASES = Object.freeze([
  // The fold's own toggle opens it (the page keeps a fold's live state
  // across paints); this only keeps its contents in step.
  ['[data-session-details-toggle]', (element) => {
    const id = attr('data-session-details-toggle')(element);
    activityState().foldOpen[id] = element.closest('details')?.open !== true;
    env.render();
  }],
  ['[data-cv-recretry]', (element) => {
    if (element.disabled) return;
    askSessionContext(attr('data-cv-recretry')(element), 'manual_retry');
    env.render();
  }],
  ['[data-cv-recswitch]', (element) => {
    if (!element.disabled) void pressSwitch(attr('data-cv-recswitch')(element));
  }],
  ['[data-recording-delete]', (element) => {
    const id = attr('data-recording-delete')(element);
    if (element.disabled || id !== selectedId()) return;
    state.sessionContextConfirm = id;
    env.render();
  }],
  ['[data-recording-delete-cancel]', () => {
    state.sessionContextConfirm = null;
    env.render();
  }],
  ['[data-cv-recdeleteconfirm]', (element) => {
    if (!element.disabled) void confirmRecordsDelete(attr('data-cv-recdeleteconfirm')(element));
  }],
  ['[data-cv-copyref]', (element) => copyTag(attr('data-cv-copyref')(element))],
  ['[data-cv-actsession]', (element) => toggleSessionRow(attr('data-cv-actsession')(element))],
  ['[data-cv-actarchive]', (element) => {
    const orvikId = selectedId();
    const [sessionId, hostKind] = splitSessionAttr(rowKeyOf(attr('data-cv-actarchive')(element)));
    if (!element.disabled && orvikId && sessionId && hostKind) void archiveThisSession(orvikId, sessionId, hostKind, '');
  }],
  ['[data-cv-actarchiveconfirm]', (element) => {
    const orvikId = selectedId();
    const [sessionId, hostKind] = splitSessionAttr(rowKeyOf(attr('data-cv-actarchiveconfirm')(element)));
    const armed = activityState().archiveConfirm;
    // The digest goes back only for the session the daemon handed it for.
    if (element.disabled || !armed || armed.orvikId !== orvikId || armed.sessionId !== sessionId
      || armed.hostKind !== hostKind) return;
    void archiveThisSession(orvikId, sessionId, hostKind, armed.sourceSha256);
  }],
  ['[data-cv-actarchivecancel]', () => {
    activityState().archiveConfirm = null;
    env.render();
  }],
  ['[data-cv-actview]', (element) => viewKeptCopy(attr('data-cv-actview')(element))],
  ['[data-cv-actviewclose]', () => {
    activityState().viewing = null;
    env.render();
  }],
  ['[data-cv-actdelete]', (element) => {
    const a = activityState();
    a.deleteConfirm = rowKeyOf(attr('data-cv-actdelete')(element));
    a.deleteScope = '';
    env.render();
  }],
  ['[data-cv-actdeletecancel]', () => {
    const a = activityState();
    a.deleteConfirm = '';
    a.deleteScope = '';
    env.render();
  }],
  ['[data-cv-actdeleteconfirm]', (element) => {
    if (!element.disabled) void confirmSessionDelete(attr('data-cv-actdeleteconfirm')(element));
  }],
]);

function onChange(event) {
  const radio = event.target?.closest?.('input[data-cv-actdeletescope]');
  if (!radio) return;
  const scope = radio.getAttribute('data-cv-actdeletescope') ?? '';
  if (['kept_copies', 'activity', 'everything'].includes(scope)) activityState().deleteScope = scope;
  env.render();
}

const profileOpen = () => (state.view === 'rolecard' && selectedId() ? selectedId() : '');

export function installActivityHistory({ dispatchHooks, render, loadSessionDetails, journalIntervalSummary,
  doc = globalThis.document } = {}) {
  if (typeof render === 'function') env.render = render;
  if (typeof loadSessionDetails === 'function') env.loadSessionDetails = loadSessionDetails;
  if (typeof journalIntervalSummary === 'function') env.journalIntervalSummary = journalIntervalSummary;
  if (typeof dispatchHooks?.writeClipboard === 'function') env.writeClipboard = (value) => dispatchHooks.writeClipboard(value);
  if (dispatchHooks) {
    for (const [selector, handle] of ACTIVITY_CASES) dispatchHooks.featureCases.push({ selector, handle });
    dispatchHooks.tickLoaders.push(() => {
      const id = profileOpen();
      if (id) tickSessionContext(id);
    });
    dispatchHooks.onWindowFocus.push(() => {
      const id = profileOpen();
      if (id) askSessionContext(id, 'view_open');
    });
    dispatchHooks.onVisibilityChange.push((visible) => {
      const id = profileOpen();
      if (visible && id) askSessionContext(id, 'view_open', 0);
    });
  }
  doc?.addEventListener?.('change', onChange);
}

// Only for tests: the wiring the entry module would install.
export function configureActivityHistory(options = {}) {
  for (const [key, value] of Object.entries(options)) if (value !== undefined && key in env) env[key] = value;
}
