// What the Readiness card holds between paints: the chat references kept in
// memory for one paint (never in markup), the live sessions as rows, the
// release of one seat through one page-wide state, and the duty check that
// proves a session really took the seat.

import { attestProjection, bots, state } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { displayError } from '../core/main-wording.js';
import {
  desktopActivationAttestation, desktopOwnerLineTell, desktopSessionReleaseExact,
} from '../core/projection-api.js';
import { readinessDrivingNow, sessionReceiveProjection } from '../core/readiness-model.js';
import { showToast } from '../frame/navigation.js';
import { scheduleReadinessSnapshotRecheck } from '../runtime/runtime-panel.js';
import { connectAppRows, setUpHostIntegration } from '../provision/host-integrations-page.js';
import { loadSeatRules, openConnectCard, seatRulesEntry } from './connect-card.js';
import { loadReadinessSessions, readinessReadSettled } from './readiness-sessions.js';
import {
  sessionReleaseAcknowledged, sessionReleaseCancelled, sessionReleaseConfirmed, sessionReleaseIdle,
  sessionReleaseNoAnswer, sessionReleaseRequested, sessionReleaseSettled, sessionReleaseSnapshotChanged,
} from './session-release-model.js';

export const DUTY_CHECK_TEXT = 'Quillmere duty check: read your role, act as this ORvik in this task, reply to this check, then'
  + ' follow the duty terms Quillmere gave you when you took this seat. Don\'t ask again on a timer.';
const DUTY_POLL_MS = 2_000;
const READY_FAILED = 'Quillmere couldn\'t check whether this ORvik is ready. Try again.';
export const DIVERGED_BUILD = 'Quillmere also found another copy of itself already installed on this computer and left that copy'
  + ' alone. Trying again won\'t change that — installing Quillmere again from the official downloads page is what brings the'
  + ' two copies back in step.';
const FAIL_CLOSED = Object.freeze({ state: 'not_on_duty', session_attached: false, identity_selected: false,
  runtime_healthy: false, bound: false, owner_line_ready: false, runtime_epoch_matches: false, inbox_empty: false,
  next_action: 'retry_attestation' });

export const env = {
  render: () => {},
  now: () => Date.now(),
  setTimer: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimer: (handle) => globalThis.clearTimeout(handle),
  writeClipboard: (value) => globalThis.navigator.clipboard.writeText(value),
  log: (line) => globalThis.console?.info?.(line),
  release: desktopSessionReleaseExact,
  tell: desktopOwnerLineTell,
  attest: desktopActivationAttestation,
  refreshProjection: () => {},
  // One provisioning pass of the main module: ({ hostIntegration, forceHostIntegration }).
  provisionPass: () => null,
  setUpHost: (key) => setUpHostIntegration(key),
};

export const esc = escapeHtml;
export const text = (value) => (typeof value === 'string' ? value.trim() : '');
export const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
export const rosterRow = (orvikId) => bots().find((row) => row.orvik_id === orvikId) ?? null;
export const codenameOf = (row) => text(row?.codename) || text(row?.display_name) || text(row?.orvik_id);
// Owner-facing only when it carries no internal detail.
const fitForOwner = (value, fallback) => displayError(typeof value === 'string' ? value : '', fallback) || fallback;

// ---------------------------------------------------------------------------
// Chat references: held in memory for one paint, never in markup

export const copyValues = new Map();

/** Emptied at the start of every paint; only the rows that paint draws fill it. */
export function clearReadinessCopyValues() {
  copyValues.clear();
}

export async function copyChatReference(handle) {
  const value = copyValues.get(handle);
  if (!value) {
    showToast('Nothing to copy', 'That Agent session is no longer on this card.', 'amber');
    env.render();
    return;
  }
  try {
    await env.writeClipboard(value);
    showToast('Copied', 'The chat reference is on your clipboard.', 'green');
  } catch {
    showToast('Copy didn\'t work', 'Nothing was copied — try again.', 'amber');
  }
  env.render();
}

// ---------------------------------------------------------------------------
// The live sessions as rows

export function hostRows() {
  return state.hostIntegrations?.loaded ? connectAppRows() : null;
}

// What of the AI-app rows the live rows show (their receive legs and app
// names), as one text: the rows are made afresh on every asking.
export function hostsSignature(rows) {
  if (!Array.isArray(rows)) return '';
  return JSON.stringify(rows.map((one) => [text(one?.host), one?.receiveLeg ?? null, one?.receiveApproval ?? null,
    one?.receiveLegHost ?? null, text(one?.hostName) || text(one?.host_name)]));
}

function receiveFor(sessions, rows = hostRows()) {
  const row = (host) => rows?.find((one) => text(one?.host) === text(host)) ?? null;
  return sessionReceiveProjection({ sessions, legForHost: (host) => row(host)?.receiveLeg ?? null,
    trustForHost: (host) => row(host)?.receiveApproval ?? null, legHostForHost: (host) => row(host)?.receiveLegHost ?? null,
    setUpNameForHost: (host) => row(host)?.hostName ?? null });
}

// The last view made, with what it was made of: it is made again only when
// that changes, so its rows stay the same objects from paint to paint.
let drivingNowMemo = null;

/** The driving-now view of the open orvik's last reading. */
export function readinessDrivingNowFor(orvikId) {
  const entry = state.readinessSessions?.[orvikId];
  if (!entry) return readinessDrivingNow({});
  const hosts = hostRows();
  const inputs = [orvikId, entry.sessions, entry.generation, entry.seatRecoveryRead, hostsSignature(hosts)];
  if (drivingNowMemo && inputs.every((value, at) => value === drivingNowMemo.inputs[at])) return drivingNowMemo.view;
  const view = readinessDrivingNow({ sessions: entry.sessions, generation: entry.generation,
    receive: receiveFor(entry.sessions, hosts), requireSeatRecovery: true, seatRecoveryRead: entry.seatRecoveryRead, orvikId });
  drivingNowMemo = { inputs, view };
  return view;
}

/** The keys of the target orvik's rows on screen, or null while its view is unread (never an empty list for that). */
export function sessionReleaseVisibleRowKeys(orvikId = state.sessionRelease?.target?.orvikId) {
  const id = text(orvikId);
  const view = id ? readinessDrivingNowFor(id) : null;
  if (!view?.read) return null;
  const released = state.readinessSessions?.[id]?.released ?? new Set();
  return view.rows.map((row) => row.key).filter((key) => !released.has(key));
}

// ---------------------------------------------------------------------------
// The release of one seat

export const releaseState = () => state.sessionRelease ?? sessionReleaseIdle();

/** The only writer of the release state. */
export function applySessionRelease(next, { reread = true } = {}) {
  const before = releaseState();
  if (next === before) return;
  state.sessionRelease = next;
  if (next.focus && next.focus !== before.focus) state.sessionReleaseFocus = next.focus;
  if (next.refusal && next.refusal !== before.refusal) showToast('Nothing was disconnected', next.refusal.note, 'amber');
  if (!next.outcome || next.outcome === before.outcome) return;
  const orvikId = next.target?.orvikId ?? '';
  const entry = orvikId ? state.readinessSessions?.[orvikId] : null;
  if (entry && next.outcome.removesRow && (next.outcome.outcome === 'released' || next.outcome.outcome === 'released_pending')) {
    entry.released.add(next.target.connectionRef);
    entry.releaseEpoch += 1;
  }
  if (reread && next.outcome.reread && orvikId) loadReadinessSessions(orvikId, true);
}

let releaseTimer = null;

/** "Disconnect" in the dialog: one request, bounded by its answer budget. */
export async function runSessionRelease() {
  const next = sessionReleaseConfirmed(releaseState());
  const effect = next.effect;
  applySessionRelease(next);
  env.render();
  if (!effect) return;
  let fired = false;
  releaseTimer = env.setTimer(() => {
    fired = true;
    releaseTimer = null;
    applySessionRelease(sessionReleaseNoAnswer(releaseState(), effect.request.requestId));
    env.render();
  }, effect.budgetMs);
  const stop = () => {
    if (releaseTimer !== null) env.clearTimer(releaseTimer);
    releaseTimer = null;
  };
  let answer;
  try {
    answer = await env.release({ ...effect.request });
  } catch {
    stop();
    if (!fired) applySessionRelease(sessionReleaseNoAnswer(releaseState(), effect.request.requestId));
    env.render();
    return;
  }
  stop();
  applySessionRelease(sessionReleaseSettled(releaseState(), answer));
  const settled = releaseState();
  if (settled.outcome && (settled.outcome.outcome === 'released' || settled.outcome.outcome === 'released_pending')) {
    afterSeatReleased(effect.request.orvikId);
  }
  env.render();
}

/** A released seat may have come from a standing rule: its notice goes and the rules and snapshot are read again. */
export function afterSeatReleased(orvikId) {
  const entry = seatRulesEntry(orvikId);
  if (entry && entry.noticeAt === 'release') entry.notice = null;
  void loadSeatRules(orvikId, true);
  env.refreshProjection();
}

/** Leaving for another orvik's page withdraws a release of another orvik, without a re-read. */
export function withdrawSessionReleaseFor(orvikId) {
  const held = releaseState();
  if (!held.target || held.target.orvikId === orvikId) return;
  let next = sessionReleaseCancelled(held);
  if (next.phase === 'settled') next = sessionReleaseAcknowledged(next, null);
  applySessionRelease(next, { reread: false });
  state.sessionReleaseFocus = null;
}

export function requestRelease(orvikId, key) {
  const view = readinessDrivingNowFor(orvikId);
  const row = view.rows.find((one) => one.key === key) ?? null;
  const bot = rosterRow(orvikId);
  applySessionRelease(sessionReleaseRequested(releaseState(), row ?? {}, orvikId, view.generation, codenameOf(bot)));
  env.render();
}

// Each completed live-sessions read tells the release whether its row is still there.
readinessReadSettled.push((orvikId) => {
  const held = releaseState();
  if (held.target?.orvikId !== orvikId) return;
  const entry = state.readinessSessions?.[orvikId];
  applySessionRelease(sessionReleaseSnapshotChanged(held, entry?.generation ?? null, sessionReleaseVisibleRowKeys(orvikId)));
});

// ---------------------------------------------------------------------------
// The duty check

export function activationStateFor(orvikId, create = false) {
  const id = text(orvikId);
  if (!id) return null;
  if (!isRecord(state.activationAttestations)) state.activationAttestations = {};
  if (!state.activationAttestations[id] && create) {
    state.activationAttestations[id] = { orvikId: id, taskId: '', taskCreatedAt: 0, expectedRuntimeInstance: '',
      evidence: null, phase: 'idle', error: '', lastCheckedAt: 0 };
  }
  return state.activationAttestations[id] ?? null;
}

// A check's entry changed: the roster every surface reads follows its evidence at once.
function settleEntry(entry, patch) {
  Object.assign(entry, patch);
  attestProjection();
}

/** Sends a new duty-check task and reads its attestation; the connect card opens at once and copies nothing. */
export async function startActivationHandoff(row) {
  const entry = activationStateFor(row?.orvik_id, true);
  if (!entry) return;
  settleEntry(entry, { phase: 'loading', error: '', evidence: null, expectedRuntimeInstance: '' });
  openConnectCard(entry.orvikId);
  env.render();
  let taskId = '';
  let failure = '';
  let answer = null;
  try {
    answer = await env.tell({ orvikId: entry.orvikId, kind: 'agenda', body: DUTY_CHECK_TEXT });
    taskId = typeof answer?.note?.note_id === 'string' ? answer.note.note_id : '';
    if (!taskId) failure = fitForOwner(answer?.message, 'Quillmere could not create a duty check.');
  } catch (error) {
    failure = fitForOwner(typeof error === 'string' ? error : error?.message, READY_FAILED);
  }
  if (taskId) {
    const created = answer.note.created_at;
    Object.assign(entry, { taskId, taskCreatedAt: typeof created === 'number' && Number.isFinite(created) ? created : 0,
      phase: 'ready' });
    scheduleReadinessSnapshotRecheck(entry.orvikId);
    await loadActivationAttestation(entry.orvikId, true);
  } else {
    settleEntry(entry, { phase: 'error', taskId: '', taskCreatedAt: 0, evidence: null, error: failure || READY_FAILED });
    showToast('Duty check needs attention', 'The connect text is ready to copy. Quillmere could not also prepare a verified duty'
      + ' check — try that again in a moment.', 'amber');
  }
  env.render();
}

export async function loadActivationAttestation(orvikId, force = false) {
  const entry = activationStateFor(orvikId);
  if (!entry || !entry.taskId || entry.phase === 'loading' || (entry.phase === 'ready' && !force)) return;
  entry.phase = 'loading';
  const previous = text(entry.evidence?.state) || 'unattested';
  try {
    const answer = await env.attest({ orvikId: entry.orvikId, taskId: entry.taskId, taskCreatedAt: entry.taskCreatedAt,
      expectedRuntimeInstance: entry.expectedRuntimeInstance });
    // A pinned instance is never moved by polling: after a reconnect the evidence must come from a new check.
    if (!entry.expectedRuntimeInstance && answer?.session_attached === true && text(answer?.runtime_instance)) {
      entry.expectedRuntimeInstance = text(answer.runtime_instance);
    }
    settleEntry(entry, { evidence: answer, error: '', phase: 'ready', lastCheckedAt: env.now() });
    const now = text(answer?.state);
    if (now && now !== previous) {
      env.log(`[activation] transition=${now} correlation=${text(answer?.correlation) || 'none'}`);
    }
  } catch (error) {
    settleEntry(entry, { evidence: FAIL_CLOSED, phase: 'error', lastCheckedAt: env.now(),
      error: fitForOwner(typeof error === 'string' ? error : error?.message, READY_FAILED) });
  }
  env.render();
}

/** The tick: a pending check is read again about every 2 s, on whatever screen. */
export function pollActivationAttestations(now = env.now()) {
  for (const entry of Object.values(state.activationAttestations ?? {})) {
    if (entry?.taskId && entry.phase !== 'loading' && now - entry.lastCheckedAt >= DUTY_POLL_MS) {
      void loadActivationAttestation(entry.orvikId, true);
    }
  }
}
