// The Readiness card of an orvik's Profile: whether an AI app can work as
// this orvik now and the one thing to do if not, the AI sessions working as
// it with their own Disconnect, the two outcome chips, and what blocks
// another seat; this module draws it and takes its presses. The release of
// one seat and the duty check stand beside it.

import { ageLabel, state, timeLabel } from '../core/app-state.js';
import {
  BINDING_RECOVERY, bindingRecoveryView, DEFAULT_HOST_KIND, deriveReadiness, manualSetupFallback, wakeRouteChips,
} from '../core/readiness-model.js';
import { ownerTaskStatus } from '../core/field-office-model.js';
import { activityFocusPresentation } from '../core/activity-focus-model.js';
import { isolatedText } from '../core/markup.js';
import { KeyedList } from '../frame/keyed-list.js';
import { attributeSelector, focusWhenDrawn } from '../frame/focus-keep.js';
import { profSection, profSectionIsOpen } from '../roster/profile-section.js';
import { presenceView } from '../conversations/conversation-list-model.js';
import {
  loadAgentdEntrypoint, loadAgentdRuntime, panelHooks, scheduleReadinessSnapshotRecheck,
} from '../runtime/runtime-panel.js';
import { loadDaemonLiveness } from '../runtime/ignition-hydration.js';
import { loadHostIntegrations } from '../provision/host-integrations-page.js';
import {
  hostIntegrationTargetForSelectedHost, recoveryCopyForReport, supportedHostIntegrations,
} from '../core/provision-model.js';
import { openConnectCard, seatRuleEndedFor, seatRulesEntry, seatRuleStatusNotice } from './connect-card.js';
import { releaseSeatRuleNote, seatEndedLabel, seatSourceView } from './seat-rule-model.js';
import { loadReadinessSessions, readinessSessionsEntry } from './readiness-sessions.js';
import { askSessionDetails, sessionDetailsFold } from './activity-history.js';
import { sessionReleaseAcknowledged, sessionReleaseCancelled, sessionReleaseRowView } from './session-release-model.js';
import {
  activationStateFor, applySessionRelease, clearReadinessCopyValues, codenameOf, copyChatReference, copyValues,
  DIVERGED_BUILD, env, esc, hostRows, hostsSignature, isRecord, loadActivationAttestation, pollActivationAttestations,
  readinessDrivingNowFor, releaseState, requestRelease, rosterRow, runSessionRelease, sessionReleaseVisibleRowKeys,
  startActivationHandoff, text,
} from './readiness-card-state.js';
export {
  activationStateFor, afterSeatReleased, applySessionRelease, clearReadinessCopyValues, DUTY_CHECK_TEXT,
  loadActivationAttestation, pollActivationAttestations, readinessDrivingNowFor, runSessionRelease,
  sessionReleaseVisibleRowKeys, startActivationHandoff, withdrawSessionReleaseFor,
} from './readiness-card-state.js';

// The owner tasks waiting for an orvik are the Direct line's: their read, the
// count the last read gave (null: not told) and the queue a chip opens come
// from the page's wiring.
const ownerTasks = { load: () => {}, count: () => null, summary: () => '', open: () => {} };

// ---------------------------------------------------------------------------
// Drawing

const HOST_STATES = Object.freeze({ blocked: 'blocked', configured: 'router_ready', connected_now: 'router_ready',
  not_set_up: 'not_set_up', setup_incomplete: 'not_set_up', not_detected: 'not_detected' });

const defaultHostKind = () => text(state.selectedHostKind) || DEFAULT_HOST_KIND;

// Which AI program the card is about: the latest live connection's host, else the default one.
function cardHost(entry) {
  const connections = (Array.isArray(entry?.connections) ? entry.connections : [])
    .filter((one) => isRecord(one) && text(one.host_id) && one.retired !== true)
    .sort((a, b) => (b.live === true) - (a.live === true) || (Number(b.last_active_ms) || 0) - (Number(a.last_active_ms) || 0));
  const chosen = connections[0] ?? null;
  const hostKind = text(chosen?.host_id) || defaultHostKind();
  const rows = hostRows();
  if (!state.hostIntegrations?.loaded && !state.hostIntegrations?.loading) loadHostIntegrations('card_open');
  const matching = (rows ?? []).filter((row) => text(row?.host) === hostKind);
  const row = matching.find((one) => one.stage === 'blocked') ?? matching[0] ?? null;
  const integration = rows && row && Object.hasOwn(HOST_STATES, row.stage) ? HOST_STATES[row.stage] : 'unknown';
  const name = text(row?.hostName) || text(chosen?.host_program);
  let supported = supportedHostIntegrations({ report: state.provision?.report, hostList: state.hostIntegrations });
  // Another app that this card could neither connect nor set up: no connect door at all.
  if (hostKind !== defaultHostKind() && row && integration !== 'router_ready' && row.actionBehavior !== 'setUp') {
    supported = [];
  }
  return { hostKind, integration, name, supported: supported ?? undefined, row };
}


// The card's own connect, and its confirmed reset: for the default AI app a
// pass that creates its connection; for another app that app's own set-up,
// when its row offers one.
function connectCardHost(orvikId, confirmedReset) {
  const host = cardHost(readinessSessionsEntry(orvikId));
  const provision = state.provision;
  if (host.hostKind === defaultHostKind()) {
    const supported = supportedHostIntegrations({ report: provision?.report, hostList: state.hostIntegrations });
    void Promise.resolve(env.provisionPass({ forceHostIntegration: true,
      hostIntegration: hostIntegrationTargetForSelectedHost({ selectedHostKind: state.selectedHostKind, supported }) }))
      .catch(() => {});
    return;
  }
  if (host.row?.actionBehavior !== 'setUp' || !text(host.row?.key)) return;
  if (confirmedReset && provision) provision.resetConfirmPending = false;
  void Promise.resolve(env.setUpHost(host.row.key)).catch(() => {});
}

function verdictFor(row, entry) {
  const id = row.orvik_id;
  const runtime = state.agentdRuntime ?? {};
  const host = cardHost(entry);
  return deriveReadiness({ serviceStatus: runtime.status ?? null, serviceLoading: runtime.loading === true && !runtime.loaded,
    serviceError: runtime.error ?? '', serviceTimedOut: runtime.startingTimedOut === true,
    liveness: state.daemonLiveness?.byId?.[id] ?? '', workspace: state.workspaceSubscription ?? null, orvikId: id,
    liveBindings: Number(row.live_bindings ?? row.liveBindings) || 0, evidence: activationStateFor(id)?.evidence ?? null,
    hostKind: host.hostKind, hostIntegrationState: host.integration, hostName: host.name,
    hostIntegrationSupported: host.supported, provisionPhase: state.provision?.phase ?? '',
    resetConfirmOpen: state.provision?.resetConfirmPending === true,
    connectRequested: state.provision?.connectRequested === true });
}

function actionButton(orvikId, action, primary, busy = false) {
  if (!action) return '';
  const label = action.key === 'copy' ? 'Connect an AI app' : action.label;
  const shown = action.key === 'retry' && busy ? 'Checking…' : label;
  // The duty check's own controls: a new check, or its attestation read again.
  // The connection pass and its reset are the set-up feature's controls; they
  // still name the card's orvik, so a closed connect card finds its way back.
  const marker = NEW_CHECK_ACTIONS.has(action.key) ? `data-readiness-new-check="${esc(orvikId)}"`
    : action.key === 'retry-attestation' ? `data-readiness-attestation-retry="${esc(orvikId)}"`
      : PROVISION_ACTIONS.includes(action.key)
        ? `data-provision-${action.key}="${esc(orvikId)}" data-readiness-orvik="${esc(orvikId)}"`
        : `data-readiness-action="${esc(action.key)}" data-readiness-orvik="${esc(orvikId)}"`;
  return `<button type="button" class="${primary ? 'primary-action' : 'quiet-action'}" ${marker}`
    + `${action.key === 'retry' && busy ? ' disabled' : ''}>${esc(shown)}</button>`;
}

// The owner's connect pass failed: what went wrong in the service's set-up,
// and the diagnostics control when its words send the owner there.
function connectFailureBlock(verdict) {
  if (verdict.action?.key !== 'connect-host' || verdict.recovery !== 'retry') return '';
  const report = state.provision?.report ?? null;
  const copy = recoveryCopyForReport(report);
  const diverged = report?.installed_build_diverges === true ? `<p class="small-muted">${esc(DIVERGED_BUILD)}</p>` : '';
  const names = typeof panelHooks.recoveryActionNamesDiagnostics === 'function'
    && panelHooks.recoveryActionNamesDiagnostics(copy.action) === true;
  const door = names && typeof panelHooks.diagnosticCopyAction === 'function' ? panelHooks.diagnosticCopyAction() : '';
  return '<div class="readiness-failure" data-readiness-connect-failure>'
    + `<p>${esc(copy.message)}</p><p class="small-muted">${esc(copy.action)}</p>${diverged}${door || ''}</div>`;
}

const NEW_CHECK_ACTIONS = new Set(['reselect', 'finish-duty-check', 'reattest']);
const GLYPHS = Object.freeze({ ready: '●', waiting: '◐' });

// The open-tasks chip says what pressing it does, with the count its label shows.
function openTasksName(chip, row) {
  const count = /(\d+)\s*$/.exec(text(chip.label))?.[1] ?? '';
  return `Open ${count} ${count === '1' ? 'task' : 'tasks'} for ${codenameOf(row)}`;
}

function chipsMarkup(row, view, entry) {
  const id = row.orvik_id;
  const pending = ownerTasks.count(id);
  const rows = state.ownerLinePending?.[id]?.rows;
  const chips = wakeRouteChips({ standbySessions: row.standby_sessions ?? null, pendingTasks: pending,
    pendingSummary: ownerTasks.summary(id),
    pendingOpenable: Array.isArray(rows) && rows.length > 0, drivingNow: view, generation: state.projectionGeneration });
  return `<div class="readiness-chips">${chips.map((chip) => {
    const glyph = `<span aria-hidden="true">${GLYPHS[chip.state] ?? '◌'}</span>`;
    const inner = `${glyph} <span>${esc(chip.label)}</span> <span class="small-muted">${esc(chip.detail)}</span>`;
    if (chip.id === 'owner_tasks' && chip.actionable) {
      return `<button type="button" class="readiness-chip" data-readiness-chip="${esc(chip.id)}" data-state="${esc(chip.state)}"`
        + ` data-readiness-open-tasks="${esc(id)}" aria-label="${esc(openTasksName(chip, row))}">${inner}</button>`;
    }
    return `<span class="readiness-chip" data-readiness-chip="${esc(chip.id)}" data-state="${esc(chip.state)}">${inner}</span>`;
  }).join('')}</div>`;
}

// Identity numbers for the objects a live row's signature names (a view,
// an answer): those are replaced, never changed, when they change.
const identities = new WeakMap();
let identitySeq = 0;

function identityOf(value) {
  if (value === null || typeof value !== 'object') return String(value);
  if (!identities.has(value)) {
    identitySeq += 1;
    identities.set(value, identitySeq);
  }
  return `#${identities.get(value)}`;
}

// What every live row of one paint is drawn from besides its own view, with
// all of it as one text: a row is drawn again only when that text, its age
// or its note changed.
function liveRowsContext(orvikId, view) {
  const entry = state.readinessSessions?.[orvikId];
  const seat = seatRulesEntry(orvikId);
  const tasks = state.ownerLinePending?.[orvikId];
  const context = { orvikId, view, release: releaseState(), bot: rosterRow(orvikId), hosts: hostRows(), seat,
    current: view.generation === state.projectionGeneration };
  context.signature = [identityOf(view), identityOf(context.release), context.current, identityOf(seat?.read),
    text(seat?.busyApp), [...(seat?.endedRuleIds ?? [])].join(','), text(context.bot?.orvik_id),
    text(context.bot?.display_name), text(context.bot?.codename), hostsSignature(context.hosts), fenceAttemptsFor(orvikId),
    identityOf(tasks?.rows), text(tasks?.error), identityOf(entry?.connections)].join('\u0001');
  return context;
}

function sessionRowMarkup(row, context, { ruleEnded, control, showNote, age }) {
  const { orvikId, view } = context;
  const parts = [`<p class="drive-head"><span class="drive-program">🧠 <bdi>${esc(row.programName)}</bdi></span>`
    + ` <span class="drive-state">${esc(ruleEnded ? seatEndedLabel() : row.stateLabel)}</span></p>`];
  if (row.receive?.detail) {
    parts.push(`<p class="small-muted drive-receive" title="${esc(row.receive.label)}">${esc(row.receive.detail)}</p>`);
  }
  const help = row.receive?.continuationHelp;
  if (help?.title) {
    parts.push(`<details class="drive-help"><summary>${esc(help.title)}</summary>`
      + `<p class="small-muted">${esc(help.body)}</p></details>`);
  }
  if (row.sessionIdKnown) {
    parts.push(`<p class="small-muted">${esc(row.sessionIdLabel)}: <code>${esc(row.sessionId)}</code></p>`);
  }
  if (row.canCopy && row.copyValue) {
    parts.push(`<button type="button" class="quiet-action compact" data-readiness-copy="${esc(copyHandle(orvikId, row))}"`
      + ` aria-label="${esc(row.copyAccessibleName)}">${esc(row.copyLabel)}</button>`);
  }
  if (row.recovery?.savedLabel) parts.push(`<p class="small-muted">${esc(row.recovery.savedLabel)}</p>`);
  // The reconnect names its chat only when read under this snapshot and no
  // other row carries the same reference.
  if (row.recovery?.next === 'open_connect_card' && context.current
    && view.rows.filter((one) => one.recovery?.reference === row.recovery.reference).length === 1) {
    parts.push(`<button type="button" class="quiet-action compact" data-readiness-reconnect="${esc(orvikId)}"`
      + ` data-readiness-reconnect-row="${esc(row.key)}">${esc(row.recovery.actionLabel)}</button>`);
  }
  if (control?.available) {
    parts.push(`<button type="button" class="danger-action compact" id="${esc(control.controlId)}"`
      + ` data-session-release="${esc(row.key)}" data-session-release-orvik="${esc(orvikId)}"`
      + ` aria-label="${esc(control.accessibleName)}"${control.disabled ? ' disabled' : ''}>${esc(control.label)}</button>`);
    if (control.note) parts.push(`<p class="small-muted" role="status">${esc(control.note)}</p>`);
  } else if (showNote) {
    parts.push(`<p class="small-muted drive-note">${esc(control.note)}</p>`);
  }
  const stamps = [age ? `last active ${age}` : '', row.boundAtKnown ? `bound ${timeLabel(row.boundAtMs)}` : '']
    .filter(Boolean).join(' · ');
  if (stamps) parts.push(`<p class="small-muted">${esc(stamps)}</p>`);
  if (row.connectedWithLabel) parts.push(`<p class="small-muted">${esc(row.connectedWithLabel)}</p>`);
  if (!ruleEnded) {
    const entry = context.seat;
    const source = seatSourceView({ seat_source: row.seatSource, seat_rule_id: row.seatRuleId },
      { read: entry?.read ?? null, bot: context.bot, hostRows: context.hosts });
    if (source.label) parts.push(`<p class="small-muted seat-source">${esc(source.label)}</p>`);
    if (source.stop) {
      parts.push(`<button type="button" class="quiet-action compact" data-seat-rule-stop="${esc(orvikId)}"`
        + ` data-seat-rule-target="${esc(source.stop.app)}"${entry?.busyApp ? ' disabled' : ''}>${esc(source.stop.label)}</button>`);
    }
  }
  if (row.programNote) parts.push(`<p class="small-muted">${esc(row.programNote)}</p>`);
  parts.push(recoveryBlock(orvikId, row, context.bot));
  return `<li class="drive-row" data-drive-row="${esc(row.key)}" data-stable-key="${esc(row.key)}">${parts.join('')}</li>`;
}

const copyHandle = (orvikId, row) => `${orvikId}::${row.key}`;

// ---------------------------------------------------------------------------
// What blocks another seat

// "Retry" presses per orvik since its owner tasks were last read.
const fenceAttempts = new Map();

function fenceAttemptsFor(orvikId) {
  const held = fenceAttempts.get(orvikId);
  const read = state.ownerLinePending?.[orvikId];
  // A read of the owner tasks that landed after the last press starts the count again.
  if (held && Array.isArray(read?.rows) && !read.loading && Number(read.at) > held.at) fenceAttempts.delete(orvikId);
  return fenceAttempts.get(orvikId)?.count ?? 0;
}

// The binding ids of the live connections by their connection reference,
// made once per answer.
const bindingMaps = new WeakMap();

function bindingsByReference(connections) {
  if (!Array.isArray(connections)) return new Map();
  let map = bindingMaps.get(connections);
  if (!map) {
    map = new Map();
    for (const one of connections) {
      const reference = isRecord(one) ? text(one.connection_reference) : '';
      const binding = isRecord(one) ? text(one.binding_id) : '';
      if (!reference || !binding) continue;
      if (!map.has(reference)) map.set(reference, new Set());
      map.get(reference).add(binding);
    }
    bindingMaps.set(connections, map);
  }
  return map;
}

/** The fence of one seat row, from the orvik's open owner tasks joined through the live connections. */
export function seatFenceView(orvikId, row, bot = rosterRow(orvikId)) {
  const reference = row.recovery?.reference || (row.sessionIdKnown ? row.sessionId : '');
  const base = { currentSessionId: reference, recoverySessionId: reference, verifyAttempts: fenceAttemptsFor(orvikId),
    priorOrvikName: text(bot?.codename) || text(bot?.display_name) };
  const tasks = state.ownerLinePending?.[orvikId];
  if (!Array.isArray(tasks?.rows) || tasks.error) return bindingRecoveryView({ ...base, authorityReachable: false });
  const bindings = bindingsByReference(state.readinessSessions?.[orvikId]?.connections).get(row.key);
  if (!bindings) return bindingRecoveryView({ ...base, authorityReachable: false });
  // A task whose status the page knows holds no session; only unreadable ones are counted.
  const unreadable = tasks.rows.filter((task) => bindings.has(text(task?.binding_id))
    && !ownerTaskStatus(task?.owner_state).known).length;
  return bindingRecoveryView(unreadable === 0 ? { ...base, authorityReachable: true, taskState: 'absent', pendingCount: 0 }
    : { ...base, authorityReachable: true, pendingCount: unreadable });
}

// The page answers two of a fence's actions itself: "Review" and its retry.
// Any other is a step the AI session takes, said in words, not a button.
const PAGE_FENCE_ACTIONS = new Set(['review', 'retry']);

/** The recovery block of one row for a fence view; nothing when nothing is in the way. */
export function seatFenceMarkup(orvikId, rowKey, view) {
  if (!view || view.kind === BINDING_RECOVERY.none) return '';
  const id = esc(orvikId);
  const actions = Array.isArray(view.actions) ? view.actions : [];
  const sessionSteps = actions.filter((action) => !PAGE_FENCE_ACTIONS.has(action.key)).map((action) => text(action.label))
    .filter(Boolean);
  const step = sessionSteps.length
    ? `<p class="small-muted">${esc(`Next step, in the AI session itself: ${sessionSteps.join(' or ')}.`)}</p>` : '';
  const button = (action) => `<button type="button" class="quiet-action compact" ${action.key === 'review'
    ? 'data-readiness-open-tasks' : 'data-readiness-fence-retry'}="${id}">${esc(action.label)}</button>`;
  const pageActions = actions.filter((action) => PAGE_FENCE_ACTIONS.has(action.key));
  if (!pageActions.some((action) => action.key === 'review')) pageActions.unshift({ key: 'review', label: 'Review' });
  const buttons = pageActions.map(button).join('');
  return `<div class="seat-fence" data-seat-fence="${esc(rowKey)}"><p class="seat-fence-title">${esc(view.title)}</p>`
    + `<p class="small-muted">${esc(view.body)}</p>${step}<div class="readiness-actions">${buttons}</div></div>`;
}

const recoveryBlock = (orvikId, row, bot) => seatFenceMarkup(orvikId, row.key, seatFenceView(orvikId, row, bot));

function retrySeatFence(orvikId) {
  const id = text(orvikId);
  if (!id) return;
  const read = state.ownerLinePending?.[id];
  fenceAttempts.set(id, { count: fenceAttemptsFor(id) + 1, at: Number(read?.at) || 0 });
  ownerTasks.load(id, true);
  loadReadinessSessions(id, true);
  env.render();
}

function sessionsMarkup(orvikId, view) {
  if (!view.read) return '';
  const released = state.readinessSessions?.[orvikId]?.released ?? new Set();
  const rows = view.rows.filter((row) => !released.has(row.key));
  const notice = seatRuleStatusNotice(orvikId);
  if (rows.length === 0 && view.unidentifiedCount === 0) {
    return notice ? `<section class="drive-now" data-driving-now tabindex="-1"><h4>AI sessions</h4>${notice}</section>` : '';
  }
  const context = liveRowsContext(orvikId, view);
  // A note every row would carry is drawn once, on the first row that has it.
  const notes = new Set();
  const drawn = rows.map((row) => {
    const ruleEnded = Boolean(row.seatRuleId && seatRuleEndedFor(orvikId, row.seatRuleId));
    const control = !ruleEnded && (row.recovery?.selection ?? 'usable') === 'usable'
      ? sessionReleaseRowView(context.release, row, orvikId, view.generation) : null;
    const showNote = Boolean(control && !control.available && control.note && !notes.has(control.note));
    if (showNote) notes.add(control.note);
    // The copy map is filled on every paint, whether the row is drawn again or not.
    if (row.canCopy && row.copyValue) copyValues.set(copyHandle(orvikId, row), row.copyValue);
    const age = row.lastActiveKnown ? ageLabel(row.lastActiveMs) : '';
    return { key: row.key, version: `${context.signature}\u0001${showNote}\u0001${age}`,
      draw: () => sessionRowMarkup(row, context, { ruleEnded, control, showNote, age }) };
  });
  const unidentified = view.unidentifiedCount > 0
    ? `<p class="small-muted">${esc(view.unidentifiedLabel)}: ${esc(view.unidentifiedCount === 1
      ? 'One connection did not tell Quillmere which session it is.'
      : `${view.unidentifiedCount} connections did not tell Quillmere which session they are.`)}</p>` : '';
  return `<section class="drive-now" data-driving-now tabindex="-1"><h4>AI sessions</h4>${notice}`
    + KeyedList({ listKey: `drive-rows:${orvikId}`, attrs: 'class="drive-rows"',
      rows: drawn })
    + `${unidentified}</section>`;
}

/** The one "Now:" line of an orvik's current activity, or nothing at all when there is none. */
export function activityFocusLine({ ownerLine = '', activity = null } = {}) {
  const now = activityFocusPresentation({ ownerLine, activity });
  return now ? `<p class="prof-line" data-focus-now><span class="prof-line-label">${esc(now.label)}</span> `
    + `${isolatedText(now.text)}</p>` : '';
}

/** The first section of the Profile's Overview. */
export function profReadinessSection(row) {
  const id = text(row?.orvik_id);
  if (!id) return '';
  const liveness = state.daemonLiveness?.byId?.[id] ?? '';
  ownerTasks.load(id, false);
  loadReadinessSessions(id, false);
  // The daemon's entry point, which the connect message falls back on, is ready before the owner asks for it.
  loadAgentdEntrypoint(false)?.catch?.(() => {});
  loadDaemonLiveness(false, liveness === 'running' ? 60_000 : 3_000)?.catch?.(() => {});
  const presence = presenceView(row, state.now || env.now());
  const dot = `<span class="presence-dot ${esc(presence.key)}" aria-hidden="true"></span> <span>${esc(presence.word)}</span>`;
  const title = `whether <bdi>${esc(codenameOf(row))}</bdi> is connected and can take tasks`;
  if (!profSectionIsOpen('readiness')) {
    // Folded, the card shows its presence alone: its body is not made, and
    // its reads are asked as they are when it is open.
    if (!state.hostIntegrations?.loaded && !state.hostIntegrations?.loading) loadHostIntegrations('card_open');
    askSessionDetails(id);
    return profSection('readiness', 'Readiness', title, dot, '');
  }
  const entry = readinessSessionsEntry(id);
  const view = readinessDrivingNowFor(id);
  const verdict = verdictFor(row, entry);
  const duty = activationStateFor(id);
  const checking = state.agentdRuntime?.loading === true;
  let actions = actionButton(id, verdict.action, true, checking) + actionButton(id, verdict.secondaryAction, false, checking);
  if (!verdict.action && state.provision?.connectRequested === true && state.provision?.phase === 'running') {
    actions = '<button type="button" class="primary-action" disabled>Connecting your Agent…</button>';
  }
  const manual = manualSetupFallback({ readiness: verdict, hostIntegrationState: cardHost(entry).integration,
    provisionPhase: state.provision?.phase ?? '' });
  if (manual.available) {
    actions += `<button type="button" class="quiet-action" data-readiness-action="copy" data-readiness-orvik="${esc(id)}">`
      + 'Connect an AI app</button>';
  }
  // The live-sessions reading's activity counts only while it was read under this snapshot.
  const activity = entry?.generation !== null && entry?.generation === state.projectionGeneration ? entry.activityFocus : null;
  const now = activityFocusLine({ ownerLine: row.manualFocus ?? '', activity });
  const dutyError = duty?.error ? `<p class="small-muted" role="status" data-readiness-duty-error>${esc(duty.error)}</p>` : '';
  const body = `<div class="readiness-card" data-readiness-state="${esc(verdict.key)}">`
    + `<div class="readiness-top"><p class="readiness-presence">${dot}</p>`
    + `<p class="readiness-verdict"><strong>${esc(verdict.label)}</strong></p>`
    + (verdict.body ? `<p class="readiness-body">${esc(verdict.body)}</p>` : '')
    + `<div class="readiness-actions">${actions}</div></div>${connectFailureBlock(verdict)}${dutyError}${now}`
    + sessionsMarkup(id, view) + chipsMarkup(row, view, entry) + sessionDetailsFold(row) + '</div>';
  return profSection('readiness', 'Readiness', title, dot, body);
}

/** The confirmation and outcome dialog of one release. */
export function sessionReleaseModal() {
  const held = releaseState();
  if (!held.confirm || !['confirming', 'releasing', 'settled'].includes(held.phase)) return '';
  const settled = held.phase === 'settled';
  const contract = held.confirm.contract;
  const title = settled ? 'Disconnect this AI session' : held.confirm.title;
  const description = settled ? held.outcome.headline : held.confirm.body;
  const next = settled && held.outcome.nextStep ? `<p class="small-muted">${esc(held.outcome.nextStep)}</p>` : '';
  let rule = '';
  if (settled && held.outcome.outcome === 'released') {
    const orvikId = held.target.orvikId;
    const entry = seatRulesEntry(orvikId);
    const notice = entry?.noticeAt === 'release' && entry.notice?.text ? entry.notice : null;
    const note = notice ? null : releaseSeatRuleNote(held.seatRule, { bot: rosterRow(orvikId), hostRows: hostRows() });
    if (notice) rule = `<p class="small-muted seat-rule-notice" data-seat-rule-notice="${esc(notice.tone)}" role="status">${esc(notice.text)}</p>`;
    else if (note) {
      rule = `<p class="small-muted">${esc(note.text)} <button type="button" class="quiet-action compact"`
        + ` data-release-rule-stop="${esc(orvikId)}" data-seat-rule-target="${esc(note.app)}">${esc(note.stopLabel)}</button></p>`;
    }
  }
  const releasing = held.phase === 'releasing';
  const buttons = settled
    ? '<button type="button" class="btn" data-session-release-close>Close</button>'
    : `<button type="button" class="btn" data-session-release-cancel>${esc(held.confirm.cancelLabel)}</button>`
      + `<button type="button" class="danger-action" data-session-release-confirm${releasing ? ' disabled' : ''}>`
      + `${releasing ? 'Disconnecting…' : esc(held.confirm.confirmLabel)}</button>`;
  return '<div class="v6-scrim" data-session-release-scrim>'
    + `<div class="modal" role="${esc(contract.role)}" aria-modal="true" aria-labelledby="${esc(contract.titleId)}"`
    + ` aria-describedby="${esc(contract.descriptionId)}" data-session-release-dialog style="width:min(${Number(contract.widthPx)}px,94%)">`
    + `<h2 id="${esc(contract.titleId)}">${esc(title)}</h2>`
    + `<p id="${esc(contract.descriptionId)}" role="status" aria-live="polite">${esc(description)}</p>${next}${rule}`
    + `<div class="modal-actions">${buttons}</div></div></div>`;
}

// ---------------------------------------------------------------------------
// Presses

function escapeRelease() {
  const held = releaseState();
  if (!held.confirm || held.phase === 'idle') return false;
  applySessionRelease(held.phase === 'settled' ? sessionReleaseAcknowledged(held, sessionReleaseVisibleRowKeys())
    : sessionReleaseCancelled(held));
  env.render();
  return true;
}

const PROVISION_ACTIONS = Object.freeze(['connect-host', 'reset-host', 'reset-host-cancel', 'reset-host-confirm']);

function readinessAction(element) {
  readinessActionFor(element.getAttribute('data-readiness-orvik') ?? '', element.getAttribute('data-readiness-action') ?? '');
}

function readinessActionFor(id, key) {
  const row = rosterRow(id);
  if (!row) return;
  if (key === 'retry') {
    loadAgentdRuntime(true)?.catch?.(() => {});
    loadDaemonLiveness(true)?.catch?.(() => {});
    scheduleReadinessSnapshotRecheck(id);
  } else if (key === 'copy') {
    openConnectCard(id);
  } else if (key === 'reset-host' || key === 'reset-host-cancel') {
    // The first press only asks on the card; "Not now" takes the question back.
    if (state.provision) state.provision.resetConfirmPending = key === 'reset-host';
  } else if (key === 'connect-host' || key === 'reset-host-confirm') {
    connectCardHost(id, key === 'reset-host-confirm');
  } else {
    // The install, update and AI-app set-up all live in Settings: the focus
    // lands on the AI-app choice there, else on the tab the press opened.
    state.view = 'systems';
    state.systemsGroup = key === 'resolve-setup' ? 'updates' : 'connect';
    const tab = state.systemsGroup;
    focusWhenDrawn((doc) => (tab === 'connect' ? doc.querySelector('[data-connect-app-field] [role="radio"][tabindex="0"],'
      + ' [data-connect-app-field] .connect-app-choice') : null)
      ?? doc.querySelector(attributeSelector('data-systems-group-select', tab)));
  }
  env.render();
}

export const READINESS_CASES = Object.freeze([
  ...PROVISION_ACTIONS.map((key) => [`[data-provision-${key}]`,
    (element) => readinessActionFor(element.getAttribute(`data-provision-${key}`) ?? '', key)]),
  ['[data-readiness-action]', readinessAction],
  ['[data-readiness-new-check]', (element) => {
    const row = rosterRow(element.getAttribute('data-readiness-new-check') ?? '');
    if (row) void startActivationHandoff(row);
  }],
  ['[data-readiness-attestation-retry]', (element) => {
    void loadActivationAttestation(element.getAttribute('data-readiness-attestation-retry') ?? '', true);
  }],
  ['[data-readiness-copy]', (element) => copyChatReference(element.getAttribute('data-readiness-copy') ?? '')],
  ['[data-readiness-open-tasks]', (element) => ownerTasks.open(element.getAttribute('data-readiness-open-tasks') ?? '')],
  ['[data-readiness-fence-retry]', (element) => retrySeatFence(element.getAttribute('data-readiness-fence-retry') ?? '')],
  ['[data-readiness-reconnect]', (element) => {
    const orvikId = element.getAttribute('data-readiness-reconnect') ?? '';
    const key = element.getAttribute('data-readiness-reconnect-row') ?? '';
    const row = readinessDrivingNowFor(orvikId).rows.find((one) => one.key === key);
    const recovery = row?.recovery;
    openConnectCard(orvikId, recovery?.reference && recovery.generation
      ? { recoveryTarget: { reference: recovery.reference, generation: recovery.generation } } : {});
    env.render();
  }],
  ['[data-session-release]', (element) => {
    if (!element.disabled) requestRelease(element.getAttribute('data-session-release-orvik') ?? '',
      element.getAttribute('data-session-release') ?? '');
  }],
  ['[data-session-release-cancel]', () => {
    applySessionRelease(sessionReleaseCancelled(releaseState()));
    env.render();
  }],
  ['[data-session-release-confirm]', (element) => {
    if (!element.disabled) void runSessionRelease();
  }],
  ['[data-session-release-close]', () => {
    applySessionRelease(sessionReleaseAcknowledged(releaseState(), sessionReleaseVisibleRowKeys()));
    env.render();
  }],
]);

/** The owner line's own summary of an orvik's open tasks, for the Open tasks chip: the Direct line lends it. */
export function readOwnerTaskSummaryWith(summaryOf) {
  if (typeof summaryOf === 'function') ownerTasks.summary = summaryOf;
}

export function installReadinessCard({ frameHooks, dispatchHooks, keyboardHooks, render, refreshProjection, provisionPass,
  loadOwnerLinePending: loadPending, ownerLinePendingCount: pendingCount, openOwnerTaskQueue,
  drawsOwnerLinePendingReadTime } = {}) {
  if (typeof loadPending === 'function') ownerTasks.load = loadPending;
  // The presses counted since the owner tasks were last read start again
  // with any read that lands after them, one that finds the tasks unchanged too.
  drawsOwnerLinePendingReadTime?.((orvikId) => fenceAttempts.has(orvikId));
  if (typeof pendingCount === 'function') ownerTasks.count = pendingCount;
  if (typeof openOwnerTaskQueue === 'function') ownerTasks.open = openOwnerTaskQueue;
  if (typeof render === 'function') env.render = render;
  if (typeof provisionPass === 'function') env.provisionPass = provisionPass;
  if (typeof refreshProjection === 'function') env.refreshProjection = refreshProjection;
  if (typeof dispatchHooks?.writeClipboard === 'function') env.writeClipboard = (value) => dispatchHooks.writeClipboard(value);
  if (frameHooks) {
    const before = frameHooks.beginPass;
    frameHooks.beginPass = (...args) => {
      clearReadinessCopyValues();
      return typeof before === 'function' ? before(...args) : undefined;
    };
  }
  if (dispatchHooks) {
    for (const [selector, handle] of READINESS_CASES) dispatchHooks.featureCases.push({ selector, handle });
    dispatchHooks.tickLoaders.push((now) => pollActivationAttestations(now));
    dispatchHooks.onWindowFocus.push(() => {
      if (state.view === 'rolecard' && state.selectedOrvikId) loadReadinessSessions(state.selectedOrvikId, true);
    });
  }
  if (keyboardHooks) keyboardHooks.sessionReleaseEscape = () => escapeRelease();
}
