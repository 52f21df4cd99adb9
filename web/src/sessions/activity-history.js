// What an orvik's AI-app sessions left on this device, on its Profile: the
// Records tab's Activity records (the recording switch, which app is driving,
// the storage figure and its delete) and the Readiness card's Session details
// fold (app connections, session history, one open session row with its
// record counts, kept copies, keep, view and delete). This module draws them
// and takes the presses; the reads stand beside it, and the views are
// `session-context-model` and `session-presentation`.

import { ageLabel, state, timeLabel } from '../core/app-state.js';
import { sentenceMarkup } from '../core/markup.js';
import { T } from '../core/vocab.js';
import { readRetryNotice } from '../core/read-retry-surfaces.js';
import { KeyedList } from '../frame/keyed-list.js';
import { profSection } from '../roster/profile-section.js';
import {
  ACTIVITY_DELETE_SCOPE_NOTE, ACTIVITY_STORAGE_TITLE, activityRecordsView, coveredKinds, deleteConfirmation,
  deleteRequestFor, FACET_DELETE_TAKES_KEPT_COPIES_NOTE, hasKeptTranscript, keptTranscriptCount, keptTranscripts,
  RECORDING_READ_FAILED_NOTE, recordSummary, sessionDeleteConfirmation, sessionDeleteSelection, sessionRowKey,
  SESSION_DELETE_SCOPES, splitSessionAttr, SUMMARY_SWITCH_BODY, SUMMARY_SWITCH_TITLE, summaryFreshnessNotice,
  transcriptPreview,
} from '../core/session-context-model.js';
import { sessionDetailsView } from '../core/session-presentation.js';
import { readinessSessionsEntry } from './readiness-sessions.js';
import {
  activityState, archiveKey, archiveThisSession, askSessionContext, confirmRecordsDelete, confirmSessionDelete,
  contextEntry, copyTag, detailsEntry, detailsPayload, env, esc, loadSessionContext, nameOf,
  observeSessionContextRecords, pressSwitch, rowHandle, rowKeyOf, selectedId, text, tickSessionContext,
  toggleSessionRow, viewKeptCopy,
} from './session-activity-reads.js';
export {
  activityState, archiveKey, archiveThisSession, askSessionContext, forgetSessionArchives, leaveSessionRowsExcept,
  loadSessionArchives, loadSessionContext, observeSessionContextRecords, tickSessionContext,
} from './session-activity-reads.js';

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
  // Copies are listed while any is kept, a copy whose words were deleted included.
  if (copies.length === 0 && !hasKeptTranscript(archives?.rows ?? [])) {
    if (archives?.loading && !archives.loaded) return '<p class="small-muted">Reading…</p>';
    return '<p class="small-muted">Nothing of this session\'s words is kept on this device. '
      + `${T('archiveSession')} keeps them, and only then.</p>`;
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
  if (SESSION_DELETE_SCOPES.includes(scope)) activityState().deleteScope = scope;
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
