// The connect card: the page's one door for putting an orvik to work inside
// a chat of an AI program. Choose (the AI app and the orvik), Copy (a
// connection message carrying a freshly minted connect code), Paste (the
// card watches the code until the daemon settles it). One record per orvik
// serves both places the card is drawn: a modal over the orvik's page or
// Chats, and Settings › AI apps, where the owner also chooses the orvik.
// Below its steps the card carries "Connect without a code" and "Open in an
// AI app". The words and rules are the readiness model's and the two
// section models'; the records, the code's status, the seat rules and the
// launch stand beside this module, which holds the owner's presses and the
// markup.

import { sentenceMarkup } from '../core/markup.js';
import { ChipGroup } from '../frame/components.js';
import { attributeSelector, focusWhenDrawn } from '../frame/focus-keep.js';
import {
  CONNECT_CARD_TITLE, CONNECT_CARD_UI, CONNECT_NOTE_MAX_CHARS, connectCardSteps, connectCardView, connectOrvikOptions,
  settledConnectStatus,
} from '../core/readiness-model.js';
import {
  CONNECT_ANY_APP_CHOICE, CONNECT_CHIP_LIMIT, CONNECT_OTHER_APP_CHOICE, connectAppSetUpHost, normText,
} from '../provision/host-integrations-model.js';
import {
  admissionFor, botName, chosenAppRow, chosenChoice, connectCardFor, connectCardVisibleFor, connectHandoffFor,
  connectHandoffTextFor, connectMethodAdmission, connectRecords, connectStateFor, entrypoint, env, esc, hostRowsNow,
  isRecord, namesOf, RECORD_DEFAULTS, rowKey, S, systemsTabShown, text, usableBot,
} from './connect-state.js';
import { loadSeatRules, runSeatRuleEdit, seatRuleSectionFor, seatRulesEntry } from './connect-seat-rules.js';
import {
  armIfPolling, loadConnectStatus, mintConnectCode, retrySeatRecoveryRead, seatRecoveryViewFor, stopConnectPolling,
  timer, viewOf,
} from './connect-status.js';
import { copyLaunchText, launchEntries, launchSectionFor, runLaunchPress } from './connect-launch.js';
export {
  CONNECT_POLL_MS, connectCardFor, connectCardVisibleFor, connectHandoffFor, connectHandoffOptionsFor,
  connectHandoffTextFor, connectMethodAdmission, connectStateFor,
} from './connect-state.js';
export {
  loadSeatRules, runSeatRuleEdit, seatRuleEndedFor, seatRulesEntry, seatRuleStatusNotice, settleEndedRuleSeats,
} from './connect-seat-rules.js';
export {
  loadConnectStatus, mintConnectCode, retrySeatRecoveryRead, scheduleConnectPoll, seatRecoveryViewFor,
  stopConnectPolling,
} from './connect-status.js';
export { copyLaunchText, launchAppsEntry, loadLaunchApps, runLaunchPress } from './connect-launch.js';

export { CONNECT_CHIP_LIMIT };

const NOTE_PLACEHOLDER = 'Anything else this session should know…';
const NOTE_CAPTION = 'Goes at the end of the message as “Note from me: …”. The connect code stays the same.';

// ---------------------------------------------------------------------------
// Opening, closing and the owner's presses

/** The method reset: on closing, on every choice, before a new message, and on a repaint without a card. */
export function resetConnectMethods() {
  for (const record of Object.values(connectRecords())) {
    if (record.connectionMethod === 'cli') record.copied = false;
    record.connectionMethod = 'mcp';
    record.connectionToolMissing = false;
    record.recoveryGeneration += 1;
  }
  for (const entry of Object.values(launchEntries())) {
    if (entry.busyApp) continue;
    entry.result = null;
    entry.copied = false;
    entry.copyFailed = false;
  }
}

/**
 * Opens the card of an orvik: `entry` "orvik-detail" (the modal, the
 * default) or "systems"; a `recoveryTarget` reconnects one chat; `firstLaunch`
 * marks the landing right after the orvik was created.
 */
export function openConnectCard(orvikId, { entry = 'orvik-detail', recoveryTarget = null, firstLaunch = false } = {}) {
  const id = text(orvikId);
  if (!usableBot(id)) return;
  const chats = S().chats ?? (S().chats = {});
  chats.handoffView = entry === 'orvik-detail' ? id : '';
  for (const [other, record] of Object.entries(connectRecords())) if (other !== id) record.recoveryTarget = null;
  const record = connectStateFor(id, true);
  record.firstLaunch = firstLaunch === true;
  if (isRecord(recoveryTarget)) {
    const same = record.recoveryTarget && record.recoveryTarget.reference === recoveryTarget.reference
      && record.recoveryTarget.generation === recoveryTarget.generation;
    if (!same) {
      record.recoveryTarget = { reference: text(recoveryTarget.reference), generation: text(recoveryTarget.generation),
        orvikId: id, attempt: '', usedReadEpoch: null };
    }
  } else {
    record.recoveryTarget = null;
  }
  if (!record.minting && !record.connectCodeId && record.phase === 'loading') void mintConnectCode(id);
  else armIfPolling(id);
  const entryOfRules = seatRulesEntry(id);
  if (entryOfRules && entryOfRules.noticeAt !== 'release') entryOfRules.notice = null;
  void loadSeatRules(id, true);
}

/** Stops the timer, drops every recovery target, resets the methods and closes the modal. */
export function closeConnectCard() {
  stopConnectPolling();
  for (const record of Object.values(connectRecords())) record.recoveryTarget = null;
  resetConnectMethods();
  if (S().chats) S().chats.handoffView = '';
}

export async function copyConnectionMessage(orvikId) {
  const id = text(orvikId);
  const bot = usableBot(id);
  const record = connectStateFor(id);
  if (!bot || !record || !connectCardVisibleFor(id)) return;
  const view = connectCardFor(bot);
  const message = connectHandoffFor(bot);
  if (!view.copyEnabled || record.minting || record.checkingReplacement || record.checkingRecovery) return;
  if (!message.hasCode || !message.methodAvailable || connectMethodAdmission(bot).allowed !== true) return;
  const attempt = record.connectCodeId;
  try {
    await env.writeClipboard(message.text);
  } catch {
    env.toast('Copy did not work', 'Open Preview message to copy it by hand, or try again.', 'amber');
    record.showMessage = true;
    env.render();
    return;
  }
  if (connectStateFor(id) !== record || record.connectCodeId !== attempt || connectHandoffTextFor(bot) !== message.text) {
    env.render();
    return;
  }
  record.copied = true;
  armIfPolling(id);
  env.render();
}

export async function replaceConnectionMessage(orvikId) {
  const id = text(orvikId);
  const record = connectStateFor(id);
  if (!record || !record.replaceConfirm || record.checkingReplacement || !connectCardVisibleFor(id)) return;
  if (!viewOf(id)?.replaceEnabled) return;
  const attempt = record.connectCodeId;
  record.replaceConfirm = false;
  record.checkingReplacement = true;
  env.render();
  await loadConnectStatus(id);
  record.checkingReplacement = false;
  if (record.connectCodeId === attempt && connectCardVisibleFor(id) && viewOf(id)?.replaceEnabled) {
    await mintConnectCode(id, { replacing: true });
  } else {
    env.render();
  }
}

export async function renewConnectionMessage(orvikId) {
  const id = text(orvikId);
  const record = connectStateFor(id);
  const view = viewOf(id);
  if (!record || !view?.newCodeEnabled || !connectCardVisibleFor(id)) return;
  if (view.state !== 'connected') {
    // A code that expired by the local clock may have been used while the page was closed.
    await loadConnectStatus(id);
    const settled = settledConnectStatus(record.status, record.connectCodeId, id);
    if (record.statusError || record.statusCategory || !settled || !['expired', 'revoked'].includes(settled.state)) {
      env.render();
      return;
    }
  }
  resetConnectMethods();
  await mintConnectCode(id);
}

export async function retryConnect(orvikId) {
  const id = text(orvikId);
  const record = connectStateFor(id);
  if (!record) return;
  // After a failed mint Try again mints anew; with an attempt standing,
  // Check again only asks about it.
  if (record.phase === 'error' || !record.connectCodeId) await mintConnectCode(id);
  else await loadConnectStatus(id);
}

export function setConnectionInstructions(orvikId, note) {
  const record = connectStateFor(orvikId, true);
  if (record) record.note = [...String(note ?? '')].slice(0, CONNECT_NOTE_MAX_CHARS).join('');
}

export async function setConnectMethod(orvikId, method) {
  const id = text(orvikId);
  const bot = usableBot(id);
  const record = connectStateFor(id);
  if (!bot || !record || !connectCardVisibleFor(id) || !record.connectCodeId) return;
  if (record.minting || record.checkingReplacement || record.checkingRecovery) return;
  const verdict = connectMethodAdmission(bot);
  if (method === 'missing_tool' ? record.connectionMethod !== 'mcp'
    : !((method === 'cli' && verdict.recovery === 'use_cli') || (method === 'mcp' && verdict.recovery === 'use_mcp'))) return;
  const before = { attempt: record.connectCodeId, generation: record.recoveryGeneration, app: chosenChoice(),
    text: connectHandoffTextFor(bot) };
  record.checkingRecovery = true;
  env.render();
  await loadConnectStatus(id);
  record.checkingRecovery = false;
  const settled = settledConnectStatus(record.status, record.connectCodeId, id);
  const unchanged = connectStateFor(id) === record && record.connectCodeId === before.attempt
    && record.recoveryGeneration === before.generation && chosenChoice() === before.app && connectCardVisibleFor(id);
  if (!unchanged || settled?.state !== 'issued' || !connectCardFor(bot).copyEnabled) {
    env.render();
    return;
  }
  if (method === 'missing_tool') {
    record.connectionToolMissing = true;
  } else {
    record.connectionMethod = method;
    record.connectionToolMissing = false;
    if (connectHandoffTextFor(bot) !== before.text) record.copied = false;
    env.nextFrame(() => globalThis.document?.querySelector?.('[data-connect-copy]')?.focus?.());
  }
  env.render();
}

/** Chooses the AI app of step 1: "compatible", "other" or the key of a current row. */
export function chooseConnectApp(value) {
  const choice = normText(value);
  const known = choice === CONNECT_ANY_APP_CHOICE || choice === CONNECT_OTHER_APP_CHOICE
    || hostRowsNow().some((row) => rowKey(row) === choice);
  if (!known) return;
  if (choice === normText(S().connectAppHostId)) {
    // The chip already chosen is no new choice.
    S().connectAppMenuOpen = false;
    env.render();
    return;
  }
  const texts = new Map(env.roster().map((bot) => [bot.orvik_id, connectHandoffTextFor(bot)]));
  resetConnectMethods();
  S().connectAppHostId = choice;
  for (const bot of env.roster()) {
    const record = connectStateFor(bot.orvik_id);
    if (record && texts.has(bot.orvik_id) && texts.get(bot.orvik_id) !== connectHandoffTextFor(bot)) record.copied = false;
  }
  if (choice === CONNECT_OTHER_APP_CHOICE) Promise.resolve(env.loadAgentdEntrypoint(true)).catch(() => {});
  S().connectAppMenuOpen = false;
  env.render();
}

/** Chooses the orvik on the Systems tab; the chip already chosen is no new choice. */
export function chooseConnectSeat(orvikId) {
  const id = text(orvikId);
  if (id && id === text(S().connectSeatOrvikId) && usableBot(id)) return;
  resetConnectMethods();
  const bot = usableBot(id);
  S().connectSeatOrvikId = bot ? id : '';
  if (!bot) {
    stopConnectPolling();
    env.render();
    return;
  }
  openConnectCard(id, { entry: 'systems' });
  env.render();
}

// ---------------------------------------------------------------------------
// Markup

const disabledIf = (flag) => (flag ? ' disabled' : '');

function stepHead(number, label, stateWord) {
  const mark = stateWord === 'done' ? '✓' : String(number);
  return `<div class="connect-step-head"><span class="connect-step-number" aria-hidden="true">${mark}</span>`
    + `<h3 class="connect-step-label">${esc(label)}</h3></div>`;
}

function orvikField(bot, entry, locked) {
  if (entry !== 'systems') {
    const name = botName(bot) || 'this ORvik';
    return '<div class="connect-field"><span class="connect-field-label">ORvik</span>'
      + `<p class="connect-fixed"><bdi>${esc(name)}</bdi></p>`
      + `<p class="small-muted">Opened from <bdi>${esc(name)}</bdi>’s page.</p></div>`;
  }
  const options = connectOrvikOptions(env.roster());
  const chosen = text(S().connectSeatOrvikId);
  let control;
  if (options.length <= CONNECT_CHIP_LIMIT) {
    control = ChipGroup({ label: 'ORvik', options, chosen, attribute: 'data-connect-seat', groupId: 'connect-seat-label',
      disabled: locked });
  } else {
    control = `<select class="connect-seat-select" data-connect-seat-select aria-label="ORvik"${disabledIf(locked)}>`
      + `<option value=""${chosen ? '' : ' selected'}>Choose an ORvik</option>`
      + options.map((option) => `<option value="${esc(option.value)}"${option.value === chosen ? ' selected' : ''}>`
        + `${esc(option.label)}</option>`).join('') + '</select>';
  }
  return `<div class="connect-field"><span class="connect-field-label" aria-hidden="true">ORvik</span>${control}</div>`;
}

function messageFolds(bot, record, message, card, locked) {
  const id = esc(bot.orvik_id);
  const fold = (key, label, open, body) => `<div class="connect-fold-block"><button type="button" class="connect-fold"`
    + ` data-connect-fold="${key}" data-connect-orvik="${id}" aria-expanded="${open}"${disabledIf(locked)}>`
    + `<span aria-hidden="true">›</span> ${esc(label)}</button>${open ? body : ''}</div>`;
  const preview = `<pre class="connect-preview" data-connect-preview>${esc(message.text)}</pre>`;
  const noteBody = `<label class="connect-note"><span class="connect-visually-hidden">Your note</span><textarea data-connect-note="${id}"`
    + ` maxlength="${CONNECT_NOTE_MAX_CHARS}" rows="3" placeholder="${esc(NOTE_PLACEHOLDER)}"${disabledIf(locked)}>`
    + `${esc(record.note)}</textarea></label><p class="small-muted">${esc(NOTE_CAPTION)}</p>`;
  const replace = record.replaceConfirm
    ? `<div class="connect-replace" role="group" aria-label="${esc(CONNECT_CARD_UI.replaceTitle)}">`
      + `<p><strong>${esc(CONNECT_CARD_UI.replaceTitle)}</strong></p><p class="small-muted">${esc(CONNECT_CARD_UI.replaceDetail)}</p>`
      + `<button type="button" class="quiet-action" data-connect-replace-confirm="${id}"${disabledIf(locked)}>`
      + `${esc(CONNECT_CARD_UI.replaceConfirm)}</button><button type="button" class="quiet-action" data-connect-replace-cancel="${id}"`
      + `${disabledIf(locked)}>${esc(CONNECT_CARD_UI.replaceCancel)}</button></div>`
    : `<button type="button" class="quiet-action" data-connect-replace="${id}"${disabledIf(locked || !card.replaceEnabled)}>`
      + `${esc(CONNECT_CARD_UI.replace)}</button>`;
  const row = chosenAppRow();
  const appLines = row ? `<h4>This app</h4>${(row.setupDetails ?? []).map((chip) => `<p class="small-muted">${esc(chip.label)}`
    + ` · ${esc(chip.detail)}</p>${chip.note ? `<p class="small-muted connect-fine">${esc(chip.note)}</p>` : ''}`).join('')}` + env.taskPickupMarkup(rowKey(row)) + (row.runtimeObservations?.surface
    ? `<p class="small-muted">${row.runtimeObservations.status === 'running' ? 'Web is running.' : 'Running app not confirmed.'}</p>` : '')
    : '';
  const more = `<div class="connect-more"><h4>This message</h4>${replace}${appLines}</div>`;
  return fold('message', 'Preview message', record.showMessage, preview)
    + fold('note', record.note ? 'Edit your note' : 'Add a note', record.showNote, noteBody)
    + fold('more', 'More', record.showMore, more);
}

const RECOVERY_NO_ATTEMPT = 'Use a new connection message to reconnect this chat.';
const RECOVERY_DANGER = new Set(['another', 'unknown', 'unverified']);

// While a chat is being reconnected, step 3 says how that chat stands
// instead of the card's own words.
function recoveryStep(orvikId, record, step) {
  const view = seatRecoveryViewFor(orvikId);
  if (!view) return step;
  const restored = view.state === 'restored';
  return { ...step, state: restored ? 'done' : step.state, headline: view.label,
    detail: record.recoveryTarget.attempt ? '' : RECOVERY_NO_ATTEMPT, fine: '', danger: RECOVERY_DANGER.has(view.state),
    spinner: view.state === 'checking', retry: null, newSession: null, setUp: null,
    recoveryRetry: view.retryRead ? view.retryLabel : '' };
}

// The card state last drawn, per orvik: the tick compares the clock's view with it.
const paintedStates = new Map();

function cardMarkup(bot, entry) {
  const id = text(bot?.orvik_id);
  const record = bot ? connectStateFor(id, true) : { ...RECORD_DEFAULTS };
  const card = bot ? connectCardFor(bot) : connectCardView({});
  if (bot) paintedStates.set(id, card.state);
  const admission = bot ? connectMethodAdmission(bot) : admissionFor(chosenAppRow(), record, chosenChoice());
  const message = bot ? connectHandoffFor(bot) : null;
  const locked = record.checkingReplacement === true || record.checkingRecovery === true;
  const appRow = chosenAppRow();
  const steps = connectCardSteps({ card, admission, record, bot, appRow, rows: hostRowsNow(), message,
    appSetUpHost: connectAppSetUpHost(appRow) });
  const oid = esc(id);
  const step1 = `<li class="connect-step" data-connect-step="1" data-step-state="${steps.step1.state}">`
    + stepHead(1, 'Choose', steps.step1.state)
    + env.appField({ connectionMethod: record.connectionMethod, connectionToolMissing: record.connectionToolMissing,
      admission, locked, orvikId: id, firstLaunch: record.firstLaunch === true })
    + orvikField(bot, entry, locked) + '</li>';
  const s2 = steps.step2;
  const primary = s2.primary ? `<button type="button" class="primary-action" data-connect-primary="${esc(s2.primary.action)}"`
    + ` data-connect-orvik="${oid}"${s2.primary.action === 'copy' ? ' data-connect-copy' : ''}`
    + `${disabledIf(!s2.primary.enabled || locked)}>${esc(s2.primary.label)}</button>` : '';
  const step2 = `<li class="connect-step" data-connect-step="2" data-step-state="${s2.state}">` + stepHead(2, 'Copy', s2.state)
    + (s2.headline ? `<p class="connect-step-headline${s2.danger ? ' connect-error' : ''}">${esc(s2.headline)}</p>` : '')
    + (s2.detail ? `<p class="small-muted">${esc(s2.detail)}</p>` : '')
    + `<div class="connect-primary-row">${primary}${s2.mark ? `<span class="connect-mark" data-connect-mark>${esc(s2.mark)}</span>` : ''}</div>`
    + (s2.hint ? `<p class="small-muted connect-hint" data-connect-hint>${esc(s2.hint)}</p>` : '')
    + (s2.replacedNotice ? `<p class="connect-plain-note" data-connect-replaced>${esc(s2.replacedNotice)}</p>` : '')
    + (s2.cliNote ? `<p class="connect-plain-note"><strong>${esc(s2.cliNote.title)}</strong> ${esc(s2.cliNote.text)}</p>` : '')
    + (s2.missingTool ? `<button type="button" class="quiet-action small" data-connect-missing-tool="${oid}"${disabledIf(locked)}>`
      + `${esc(CONNECT_CARD_UI.missingTool)}</button>` : '')
    + (s2.folds && bot ? messageFolds(bot, record, message, card, locked) : '') + '</li>';
  const s3 = recoveryStep(id, record, steps.step3);
  const statusMark = s3.spinner ? '<span class="connect-spinner" aria-hidden="true"></span>'
    : s3.state === 'done' ? '<span class="connect-done" aria-hidden="true">✓</span>' : '';
  const actions = (s3.retry ? `<button type="button" class="quiet-action" data-connect-retry="${oid}"${disabledIf(locked)}>`
    + `${esc(s3.retry.label)}</button>` : '')
    + (s3.newSession ? `<button type="button" class="quiet-action" data-connect-renew="${oid}"${disabledIf(locked)}>`
      + `${esc(s3.newSession.label)}</button><p class="small-muted">${esc(s3.newSession.note)}</p>` : '')
    + (s3.setUp ? `<button type="button" class="quiet-action" data-connect-repair-host="${esc(s3.setUp.host)}"${disabledIf(locked)}>`
      + `${esc(s3.setUp.label)}</button>` : '')
    + (s3.recoveryRetry ? `<button type="button" class="quiet-action" data-connect-recovery-retry="${oid}"`
      + `${disabledIf(locked || record.minting)}>${esc(s3.recoveryRetry)}</button>` : '');
  const step3 = `<li class="connect-step" data-connect-step="3" data-step-state="${s3.state}">` + stepHead(3, 'Paste', s3.state)
    + `<div class="connect-status${s3.danger ? ' connect-danger' : ''}" data-connect-status="${esc(card.state)}"`
    + ` data-connect-stalled="${card.statusStalled}" role="status" aria-live="polite">${statusMark}`
    + `<div><p class="connect-status-headline" data-connect-headline>${sentenceMarkup(s3.headline, namesOf(bot))}</p>`
    + `<p class="small-muted" data-connect-detail>${sentenceMarkup(s3.detail, namesOf(bot))}</p>`
    + (s3.fine ? `<p class="small-muted connect-fine">${sentenceMarkup(s3.fine, namesOf(bot))}</p>` : '') + '</div></div>'
    + (actions ? `<div class="connect-actions">${actions}</div>` : '') + '</li>';
  const sections = bot ? seatRuleSectionFor(bot, locked) + launchSectionFor(bot, locked) : '';
  const close = entry === 'orvik-detail'
    ? '<button type="button" class="quiet-action connect-close" data-connect-close aria-label="Close">Close</button>' : '';
  return `<section class="connect-card" data-connect-card="${esc(card.state)}" data-connect-entry="${esc(entry)}"`
    + ` data-connect-card-orvik="${oid}"${bot && !record.minting && card.polling ? ' data-connect-polling="true"' : ''}>`
    + `<header class="connect-card-head"><div><h2 id="connect-card-title">${esc(CONNECT_CARD_TITLE)}</h2>`
    + `<p class="small-muted" id="connect-card-subtitle">${esc(CONNECT_CARD_UI.subtitle)}</p></div>${close}</header>`
    + `<ol class="connect-steps">${step1}${step2}${step3}</ol>${sections}</section>`;
}

// Drawing a visible card whose view polls resumes the poll, and the entry
// point is asked for once.
function afterDraw(bot) {
  const entry = entrypoint();
  if (!entry.loaded && !entry.loading) Promise.resolve(env.loadAgentdEntrypoint(false)).catch(() => {});
  if (bot) armIfPolling(bot.orvik_id);
}

/** The modal form of the card, over an orvik's page or Chats. */
export function handoffModal() {
  const id = text(S().chats?.handoffView);
  if (!id) return '';
  const bot = usableBot(id);
  if (!bot) return '';
  afterDraw(bot);
  return '<div class="v6-scrim connect-backdrop" data-connect-backdrop>'
    + '<div class="modal connect-modal" role="dialog" aria-modal="true" aria-labelledby="connect-card-title"'
    + ' aria-describedby="connect-card-subtitle" style="width:min(640px,94%)">'
    + cardMarkup(bot, 'orvik-detail') + '</div></div>';
}

let autoChoosePending = false;

/** The Settings › AI apps body: the card for the orvik chosen there, then the AI programs of this computer. */
export function connectYourAgentMarkup() {
  const chosen = usableBot(S().connectSeatOrvikId);
  const selectable = connectOrvikOptions(env.roster());
  if (!chosen && selectable.length === 1 && !autoChoosePending) {
    // With one orvik the tab chooses it, right after this paint, while still shown.
    autoChoosePending = true;
    env.nextFrame(() => {
      autoChoosePending = false;
      if (!systemsTabShown() || usableBot(S().connectSeatOrvikId)) return;
      const only = connectOrvikOptions(env.roster());
      if (only.length === 1) chooseConnectSeat(only[0].value);
    });
  }
  afterDraw(text(S().chats?.handoffView) ? null : chosen);
  return cardMarkup(chosen, 'systems') + env.hostRowsMarkup();
}

/**
 * The card's step of the app tick, for the card on screen only: when the
 * clock alone changed its view (the code ran out while nothing was read),
 * the poll stops if the view no longer polls and the card is drawn again.
 */
export function tickConnectCard() {
  const modal = text(S().chats?.handoffView);
  const id = modal || (systemsTabShown() ? text(S().connectSeatOrvikId) : '');
  if (!id || !connectCardVisibleFor(id) || !paintedStates.has(id)) return;
  const view = viewOf(id);
  if (!view || view.state === paintedStates.get(id)) return;
  if (!view.polling && timer.orvikId === id) stopConnectPolling();
  env.render();
}

// ---------------------------------------------------------------------------
// Presses

function orvikOf(element, attribute) {
  return element.getAttribute(attribute) || element.getAttribute('data-connect-orvik') || '';
}

const FOLDS = Object.freeze({ message: 'showMessage', note: 'showNote', more: 'showMore' });

export const connectCardCases = Object.freeze([
  { selector: '[data-connect-close]', handle: () => closeAndGiveFocusBack() },
  { selector: '[data-connect-primary]', handle: (element) => {
    const id = orvikOf(element, 'data-connect-orvik');
    const action = element.getAttribute('data-connect-primary');
    if (action === 'copy') return copyConnectionMessage(id);
    if (action === 'newcode') return renewConnectionMessage(id);
    return retryConnect(id);
  } },
  { selector: '[data-connect-retry]', handle: (element) => retryConnect(element.getAttribute('data-connect-retry')) },
  { selector: '[data-connect-recovery-retry]', handle: (element) => {
    const id = element.getAttribute('data-connect-recovery-retry') ?? '';
    retrySeatRecoveryRead(id, connectStateFor(text(id))?.recoveryTarget?.reference ?? '');
  } },
  { selector: '[data-connect-renew]', handle: (element) => renewConnectionMessage(element.getAttribute('data-connect-renew')) },
  { selector: '[data-connect-fold]', handle: (element) => {
    const record = connectStateFor(orvikOf(element, 'data-connect-orvik'));
    const key = FOLDS[element.getAttribute('data-connect-fold')];
    if (record && key) record[key] = !record[key];
    env.render();
  } },
  { selector: '[data-connect-replace]', handle: (element) => {
    const record = connectStateFor(element.getAttribute('data-connect-replace'));
    if (record) record.replaceConfirm = true;
    env.render();
  } },
  { selector: '[data-connect-replace-cancel]', handle: (element) => {
    const record = connectStateFor(element.getAttribute('data-connect-replace-cancel'));
    if (record) record.replaceConfirm = false;
    env.render();
  } },
  { selector: '[data-connect-replace-confirm]',
    handle: (element) => replaceConnectionMessage(element.getAttribute('data-connect-replace-confirm')) },
  { selector: '[data-connect-missing-tool]',
    handle: (element) => setConnectMethod(element.getAttribute('data-connect-missing-tool'), 'missing_tool') },
  { selector: '[data-connect-recover]', handle: (element) => {
    const card = element.closest('[data-connect-card-orvik]');
    const method = element.getAttribute('data-connect-recover') === 'use_cli' ? 'cli' : 'mcp';
    return setConnectMethod(card?.getAttribute('data-connect-card-orvik') ?? '', method);
  } },
  { selector: '[data-connect-seat]', handle: (element) => chooseConnectSeat(element.getAttribute('data-connect-seat')) },
  { selector: '[data-connect-app-option]', handle: (element) => chooseConnectApp(element.getAttribute('data-connect-app-option')) },
  { selector: '[data-seat-rule-action], [data-seat-rule-stop], [data-release-rule-stop]', handle: (element) => {
    if (element.disabled) return undefined;
    const kind = element.getAttribute('data-seat-rule-action') || 'switch_off';
    const orvikId = element.getAttribute('data-seat-rule-orvik') || element.getAttribute('data-seat-rule-stop')
      || element.getAttribute('data-release-rule-stop') || '';
    const origin = element.hasAttribute('data-seat-rule-action') ? 'card'
      : element.hasAttribute('data-seat-rule-stop') ? 'status' : 'release';
    return runSeatRuleEdit(orvikId, element.getAttribute('data-seat-rule-target') ?? '', kind, origin);
  } },
  { selector: '[data-seat-rule-retry]', handle: async (element) => {
    await loadSeatRules(element.getAttribute('data-seat-rule-retry'), true);
    env.render();
  } },
  { selector: '[data-seat-rule-more]', handle: (element) => {
    const entry = seatRulesEntry(element.getAttribute('data-seat-rule-more'));
    if (entry) entry.expanded = !entry.expanded;
    env.render();
  } },
  { selector: '[data-launch-open]', handle: (element) => (element.disabled ? undefined
    : runLaunchPress(element.getAttribute('data-launch-orvik'), element.getAttribute('data-launch-open'))) },
  { selector: '[data-launch-copy]', handle: (element) => copyLaunchText(element.getAttribute('data-launch-copy')) },
]);

// Typing a note updates the preview and the fold's caption in place.
function typeNote(field) {
  const id = field.getAttribute('data-connect-note') ?? '';
  setConnectionInstructions(id, field.value);
  const bot = usableBot(id);
  const card = field.closest('.connect-card');
  if (!bot || !card) return;
  const preview = card.querySelector('[data-connect-preview]');
  const value = connectHandoffTextFor(bot);
  if (preview && preview.textContent !== value) preview.textContent = value;
  const caption = card.querySelector('[data-connect-fold="note"]');
  if (caption) caption.lastChild.textContent = ` ${connectStateFor(id).note ? 'Edit your note' : 'Add a note'}`;
}

// Arrow keys, Home and End move inside a chip group without choosing.
function moveInChips(event) {
  const group = event.target?.closest?.('[data-connect-chips]');
  if (!group) return false;
  const chips = [...group.querySelectorAll('[role="radio"]')];
  const at = chips.indexOf(event.target);
  if (at < 0) return false;
  let next = -1;
  if (event.key === 'ArrowRight' || event.key === 'ArrowDown') next = (at + 1) % chips.length;
  else if (event.key === 'ArrowLeft' || event.key === 'ArrowUp') next = (at - 1 + chips.length) % chips.length;
  else if (event.key === 'Home') next = 0;
  else if (event.key === 'End') next = chips.length - 1;
  if (next < 0) return false;
  event.preventDefault();
  chips[next].focus();
  return true;
}

let opener = null;

// Closing the card gives the focus back to what opened it, or, when the card
// opened on its own (the landing after an orvik was made) or its opener was
// drawn again meanwhile, to the orvik's own way back into it: the Direct
// line's link, else its task box, else on its Profile the Readiness card's
// "Connect an AI app", else that card's first key, else the Profile's tab.
function closeAndGiveFocusBack() {
  const id = text(S().chats?.handoffView);
  const back = opener;
  opener = null;
  closeConnectCard();
  const readiness = attributeSelector('data-readiness-orvik', id);
  focusWhenDrawn((doc) => (back?.isConnected ? back : null)
    ?? doc.querySelector(attributeSelector('data-cv-handoff', id))
    ?? doc.querySelector(attributeSelector('data-order-input', id))
    ?? doc.querySelector(`[data-readiness-action="copy"]${readiness}`)
    ?? doc.querySelector(`button${readiness}:not([disabled]), button${attributeSelector('data-readiness-new-check', id)}`)
    ?? doc.querySelector('[data-prof-tab][aria-selected="true"]'));
  env.render();
}

/** Wires the card into the page once: its presses, keys and its Settings panel. */
export function installConnectCard({ frameHooks, dispatchHooks, registerSettingsPanel, ...options } = {}) {
  configureConnectCard(options);
  if (typeof registerSettingsPanel === 'function') registerSettingsPanel('connect', () => connectYourAgentMarkup());
  if (frameHooks) {
    const hidden = frameHooks.connectCardHidden;
    frameHooks.connectCardHidden = () => {
      if (typeof hidden === 'function') hidden();
      resetConnectMethods();
    };
  }
  if (dispatchHooks && Array.isArray(dispatchHooks.featureCases)) dispatchHooks.featureCases.unshift(...connectCardCases);
  if (dispatchHooks && Array.isArray(dispatchHooks.tickLoaders)) dispatchHooks.tickLoaders.push(() => tickConnectCard());
  const doc = globalThis.document;
  if (!doc) return;
  doc.addEventListener('input', (event) => {
    const field = event.target?.closest?.('[data-connect-note]');
    if (field) typeNote(field);
  });
  doc.addEventListener('change', (event) => {
    const select = event.target?.closest?.('[data-connect-seat-select]');
    if (select) chooseConnectSeat(select.value);
  });
  // The modal remembers what opened it, to give focus back on closing.
  doc.addEventListener('click', (event) => {
    if (event.target?.closest?.('[data-cv-handoff]')) opener = event.target.closest('button, a');
    const backdrop = event.target?.matches?.('[data-connect-backdrop]');
    if (backdrop && text(S().chats?.handoffView)) closeAndGiveFocusBack();
  }, true);
  doc.addEventListener('keydown', (event) => {
    if (moveInChips(event)) return;
    if (event.key !== 'Escape' || !text(S().chats?.handoffView) || S().connectAppMenuOpen === true) return;
    event.stopImmediatePropagation();
    event.preventDefault();
    closeAndGiveFocusBack();
  }, true);
}

// Only for tests: the wiring the entry module would install.
export function configureConnectCard(options = {}) {
  for (const [key, value] of Object.entries(options)) if (value !== undefined && key in env) env[key] = value;
}
