// "Open in an AI app" on the connect card, one entry per orvik: the apps
// that can be opened, the press that opens one and the text it copies.

import { bots } from '../core/app-state.js';
import { seatRuleReadAfterEdit } from './seat-rule-model.js';
import {
  isLaunchApp, LAUNCH_APPS_FRESH_MS, launchAppsRead, launchErrorIsRefusal, launchPressResult, launchRefusalResult,
  launchSectionMarkup, launchSectionView,
} from './launch-model.js';
import { env, isRecord, namesOf, rosterBot, S, text, usableBot } from './connect-state.js';
import { loadSeatRules, seatRulesEntry } from './connect-seat-rules.js';

// ---------------------------------------------------------------------------
// Opening a program: one entry per orvik

export function launchEntries() {
  if (!isRecord(S().launchApps)) S().launchApps = {};
  return S().launchApps;
}

export function launchAppsEntry(orvikId) {
  const id = text(orvikId);
  if (!id) return null;
  const entries = launchEntries();
  if (!Object.hasOwn(entries, id)) {
    entries[id] = { loading: false, loaded: false, read: null, requestEpoch: 0, rereadPending: false, readAt: 0,
      busyApp: '', result: null, copied: false, copyFailed: false };
  }
  return entries[id];
}

export async function loadLaunchApps(orvikId, force = false) {
  const id = text(orvikId);
  const entry = launchAppsEntry(id);
  if (!entry) return;
  if (entry.loading) {
    if (force) entry.rereadPending = true;
    return;
  }
  if (!force && entry.loaded && env.now() - entry.readAt < LAUNCH_APPS_FRESH_MS) return;
  entry.requestEpoch += 1;
  const epoch = entry.requestEpoch;
  entry.loading = true;
  let read = null;
  try {
    read = launchAppsRead(await env.listLaunchApps({ orvikId: id }), { orvikId: id });
  } catch {
    read = null;
  }
  if (launchEntries()[id] !== entry || entry.requestEpoch !== epoch) return;
  Object.assign(entry, { read, loading: false, loaded: true, readAt: env.now() });
  if (entry.rereadPending) {
    entry.rereadPending = false;
    void loadLaunchApps(id, true);
    return;
  }
  env.render();
}

export async function runLaunchPress(orvikId, app) {
  const id = text(orvikId);
  const entry = launchAppsEntry(id);
  if (!entry || !usableBot(id) || entry.busyApp || !isLaunchApp(app)) return;
  const listed = entry.read?.ok ? entry.read.apps.find((one) => one.app === app) : null;
  if (!listed?.available) return;
  const read = entry.read;
  Object.assign(entry, { busyApp: app, result: null, copied: false, copyFailed: false });
  env.render();
  let endedSeat = false;
  try {
    const answer = await env.launchApp({ orvikId: id, app });
    entry.result = launchPressResult(answer, { app, orvikId: id, read, bot: rosterBot(id), bots: env.roster() });
    endedSeat = answer?.seat_rule?.ended_seat === true;
    if (answer?.app === app && isRecord(answer?.seat_rule)) {
      const rules = seatRulesEntry(id);
      rules.read = seatRuleReadAfterEdit(rules.read, answer.seat_rule, { app, orvikId: id });
      rules.requestEpoch += 1;
      rules.loading = false;
      rules.rereadPending = false;
    }
  } catch (failure) {
    entry.result = launchRefusalResult(env.presentError(failure, ''), { app, name: listed.name,
      refused: launchErrorIsRefusal(failure) });
  }
  entry.busyApp = '';
  // A press may make or move the program's seat rule and end a chat held
  // through it: the rules, the AI sessions and the list are read again.
  void loadSeatRules(id, true);
  env.loadReadinessSessions(id, true);
  void loadLaunchApps(id, true);
  if (endedSeat) env.refreshProjection();
  env.render();
  if (entry.result?.copyText) {
    env.nextFrame(() => globalThis.document?.querySelector?.(`[data-launch-copy]`)?.focus?.());
  }
}

export async function copyLaunchText(orvikId) {
  const entry = launchAppsEntry(orvikId);
  const value = entry?.result?.copyText;
  if (!value) return;
  try {
    await env.writeClipboard(value);
    entry.copied = true;
    entry.copyFailed = false;
  } catch {
    entry.copied = false;
    entry.copyFailed = true;
  }
  env.render();
  env.nextFrame(() => globalThis.document?.querySelector?.('[data-launch-copy]')?.focus?.());
}

export function launchSectionFor(bot, locked) {
  const id = text(bot?.orvik_id);
  const entry = launchAppsEntry(id);
  void loadLaunchApps(id);
  const view = launchSectionView({ read: entry.read, bot, busyApp: entry.busyApp, result: entry.result,
    copied: entry.copied, copyFailed: entry.copyFailed });
  return launchSectionMarkup(view, { orvikId: id, locked, names: namesOf(bot) });
}
