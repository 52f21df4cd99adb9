// Team sync, per phone: who belongs on a phone comes from the phone row's
// coverage; the jobs only explain an unfinished target and carry the id a
// retry needs. Pure.

import { OWNER_DEVICE_PRESENCE } from './owner-device-model.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');

// In rising weight: a phone's overall state is the weightiest of its targets'.
export const OWNER_DEVICE_TEAM_SYNC_STATE = Object.freeze(['ready', 'waiting', 'syncing', 'attention']);
export const OWNER_DEVICE_TEAM_SYNC_POLL_MS = 1_500;

const REASONS = Object.freeze({
  identity_conflict: "This ORvik's saved phone connection no longer matches.",
  policy_denied: 'This ORvik needs a new approval before it can sync.',
});
const REASON_FALLBACK = "This ORvik couldn't finish syncing to this phone.";

const updatedAt = (job) => (Number.isFinite(job?.updated_at_ms) ? job.updated_at_ms : 0);
const key = (deviceId, orvikId) => `${deviceId}\u001f${orvikId}`;

/** The latest pair or readback job per (device, orvik). */
export function latestTeamSyncJobs(jobs) {
  const rows = (Array.isArray(jobs) ? jobs : [])
    .filter((job) => isObject(job) && ['pair', 'readback'].includes(trimmed(job.kind)))
    .map((job, index) => ({ job, index }))
    .sort((a, b) => updatedAt(b.job) - updatedAt(a.job) || a.index - b.index);
  const latest = new Map();
  for (const { job } of rows) {
    const device = trimmed(job.device_id);
    const orvik = trimmed(job.orvik_id);
    if (!device && !orvik) continue;
    if (!latest.has(key(device, orvik))) latest.set(key(device, orvik), job);
  }
  return latest;
}

/** Orvik id to name, from the live roster; null when the roster names nobody. */
export function teamSyncRosterNames(roster) {
  const names = new Map();
  for (const row of Array.isArray(roster) ? roster : []) {
    if (!isObject(row) || row.archived === true || row.status === 'archived') continue;
    const id = trimmed(row.orvik_id ?? row.id);
    if (!id) continue;
    names.set(id, trimmed(row.code_name ?? row.codename) || trimmed(row.display_name) || id);
  }
  return names.size ? names : null;
}

const plural = (n, one, many) => (n === 1 ? one : many);

function targetState(target, job, checkedIn) {
  const jobState = trimmed(job?.state);
  const kind = trimmed(job?.kind);
  if (kind === 'readback' && ['failed', 'denied'].includes(jobState)) return 'attention';
  if (kind === 'readback' && ['pending', 'running'].includes(jobState)) return 'syncing';
  if (target.state === 'applied') return checkedIn ? 'ready' : 'waiting';
  if (['failed', 'denied'].includes(jobState)) return 'attention';
  if (['pending', 'running'].includes(jobState)) return 'syncing';
  if (['failed', 'blocked', 'denied'].includes(target.state)) return 'attention';
  return 'syncing';
}

export function ownerDeviceTeamSyncViews(list, jobs, roster) {
  const rows = Array.isArray(list?.devices) ? list.devices
    : Array.isArray(list?.data?.devices) ? list.data.devices : Array.isArray(list) ? list : [];
  const latest = latestTeamSyncJobs(jobs);
  const names = teamSyncRosterNames(roster);
  const views = [];
  for (const row of rows) {
    if (!isObject(row) || row.status !== 'active') continue;
    const stableId = trimmed(row.stable_id) || trimmed(row.device_id) || trimmed(row.id);
    const coverage = row.coverage;
    if (!stableId || !isObject(coverage) || coverage.projection_version !== 1) continue;
    const presence = trimmed(row.presence).toLowerCase();
    const checkedIn = OWNER_DEVICE_PRESENCE.includes(presence) && presence !== 'never';
    const targets = [];
    for (const target of Array.isArray(coverage.targets) ? coverage.targets : []) {
      if (!isObject(target) || target.state === 'disabled') continue;
      const orvikId = trimmed(target.orvik_id);
      if (names && orvikId && !names.has(orvikId)) continue;
      const job = latest.get(key(stableId, orvikId)) ?? null;
      const state = targetState(target, job, checkedIn);
      const retryId = state === 'attention' && trimmed(job?.state) === 'failed' ? trimmed(job.job_id) : '';
      targets.push({
        orvikId, name: names?.get(orvikId) || orvikId || 'Assistant', state,
        reason: state === 'attention' ? (REASONS[trimmed(job?.reason)] ?? REASON_FALLBACK) : '',
        retryId, retryable: Boolean(retryId), updatedAtMs: updatedAt(job),
      });
    }
    if (!targets.length) continue;
    const counts = Object.fromEntries(OWNER_DEVICE_TEAM_SYNC_STATE
      .map((state) => [state, targets.filter((target) => target.state === state).length]));
    const { ready, waiting, syncing, attention } = counts;
    const total = targets.length;
    let summary = `${ready} of ${total} ready`;
    if (waiting) summary += ` · ${waiting} waiting for this phone`;
    // Only the waiting count leaves out its zero: "0 syncing" and the
    // attention count always say the phone was looked at.
    summary += ` · ${syncing} syncing`;
    summary += ` · ${attention === 1 ? '1 needs attention' : `${attention} need attention`}`;
    let helper;
    if (attention) helper = `${attention} ${plural(attention, "ORvik isn't", "ORviks aren't")} synced to this phone yet.`;
    else if (syncing) helper = `${syncing} ${plural(syncing, 'ORvik is', 'ORviks are')} still syncing to this phone.`;
    else if (waiting) helper = `${waiting} ${plural(waiting, 'ORvik is', 'ORviks are')} waiting for this phone to connect.`;
    else if (ready === total) helper = 'Your team is ready on this phone.';
    else helper = 'Team sync status is not available yet.';
    const attentionTargets = targets.filter((target) => target.state === 'attention');
    views.push({
      deviceId: stableId,
      deviceName: trimmed(row.display_name) || trimmed(row.name) || 'Phone',
      ready, waiting, syncing, attention, total,
      state: OWNER_DEVICE_TEAM_SYNC_STATE.filter((state) => counts[state] > 0).at(-1) ?? 'ready',
      summary, helper, targets, attentionTargets,
      retryableTargets: attentionTargets.filter((target) => target.retryable),
      shouldPoll: syncing > 0,
    });
  }
  return views;
}

/** The retry's words once every revive has settled. */
export function teamSyncRetryOutcome(sent, failed) {
  if (failed === 0) {
    return { error: '', toast: { title: 'Sync restarted', tone: 'green',
      body: sent === 1 ? 'Quillmere is syncing that ORvik to your phone again.' : `Quillmere is syncing ${sent} ORviks to your phone again.` } };
  }
  if (failed === sent) return { error: "Those ORviks couldn't be retried yet.", toast: null };
  return { error: `${failed} ${failed === 1 ? 'ORvik' : 'ORviks'} couldn't be retried yet.`, toast: null };
}
