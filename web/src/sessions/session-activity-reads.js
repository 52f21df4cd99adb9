// What an orvik's AI-app sessions left on this device, as the page reads and
// changes it: the recording reading with its switch and delete, the kept
// copies, and the one open session row with its record counts. Nothing here
// keeps a session's words unless the owner pressed for it.

import { bots, state } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { displayCaughtError } from '../core/main-wording.js';
import { presentCaughtError } from '../core/error-presentation.js';
import { T } from '../core/vocab.js';
import {
  desktopSessionArchiveCreate, desktopSessionArchiveDelete, desktopSessionArchiveList, desktopSessionArchiveRead,
  desktopSessionContextDelete, desktopSessionContextStatus, desktopSessionContextSwitch,
} from '../core/projection-api.js';
import { showToast } from '../frame/navigation.js';
import {
  applySessionContextAnswer, applySwitchWriteReceipt, archiveOutcomeView, beginSessionContextRead,
  invalidateSessionContext, keptTranscripts, RECORDING_READ_FAILED_NOTE, sessionContextReadPlan,
  sessionDeleteSelection, sessionRowKey, splitSessionAttr, SUMMARY_READ_MAX_AGE_MS, switchConsequence,
  switchWriteOutcome,
} from '../core/session-context-model.js';
import { sessionDetailsView } from '../core/session-presentation.js';

export const env = {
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

export const esc = escapeHtml;
export const text = (value) => (typeof value === 'string' ? value.trim() : '');
const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const rosterRow = (orvikId) => bots().find((row) => row.orvik_id === orvikId) ?? null;
export const nameOf = (row) => text(row?.codename) || text(row?.display_name) || text(row?.orvik_id) || 'this ORvik';
export const selectedId = () => {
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

export const contextEntry = (orvikId) => (isRecord(state.sessionContext?.[orvikId]) ? state.sessionContext[orvikId] : {});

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

export async function pressSwitch(value) {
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

export async function confirmRecordsDelete(orvikId) {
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

export function rowHandle(orvikId, rowKey) {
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
export function rowKeyOf(handle) {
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

export const detailsEntry = (orvikId) => state.sessionDetails?.[orvikId] ?? null;

// The session rows come whole with every variant of the read, so the last
// answer's rows stay drawn while the newly opened row's records are read.
const heldPayloads = new Map();

export function detailsPayload(orvikId) {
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

export function toggleSessionRow(handle) {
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

export async function viewKeptCopy(value) {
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

export async function confirmSessionDelete(handle) {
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

export async function copyTag(value) {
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
