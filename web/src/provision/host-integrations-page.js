// The Settings tab "AI apps": the AI programs on this computer with their
// stage words and their one button, set-up of one program, task pickup,
// copying a stopped set-up's details for support, the connect card's app
// choice with its verdict, and "Set up by hand" for a program the service
// has no steps for. The views come from host-integrations-model.js; this
// module owns the reads, the presses and the markup. The main module
// installs it once; it then answers the frame's hooks and the presses.

import { state as pageState, bots } from '../core/app-state.js';
import { ChipGroup, escapeHtml } from '../frame/components.js';
import { displayCaughtError } from '../core/main-wording.js';
import { showToast } from '../frame/navigation.js';
import { isTabKey } from '../frame/keyboard.js';
import { uninstallMutationAdmissionLocked } from '../removal/uninstall-model.js';
import { desktopHostIntegrations } from '../core/projection-api.js';
import {
  CONNECT_ANY_APP_CHOICE, CONNECT_CHIP_LIMIT, CONNECT_OTHER_APP_CHOICE, CONNECT_OTHER_APP_LABEL, CONNECT_UNKNOWN_TARGET_LABEL,
  MCP_SHARED_HOST_ID_NOTE, connectAnotherToolHostId, connectAnotherToolView, connectAppAdmission, connectAppLabel,
  connectAppOptions, connectAppSetUpHost, connectPanelRows, connectStepOneNotices, connectYourAgentPanel, hostIntegrationRows,
  hostRefreshDecision, normText, taskPickupSetUp,
} from './host-integrations-model.js';

export const HOSTS_READ_FALLBACK = "Quillmere couldn't check your AI programs just now. Try again.";
export const HOST_SETUP_FALLBACK = 'Quillmere could not reach its own service to set this up.';
export const CLIPBOARD_REFUSED = 'Quillmere could not use the clipboard.';
export const REFRESH_FEEDBACK_MS = 2_000;

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const esc = escapeHtml;
const disabledIf = (flag) => (flag ? ' disabled' : '');

function hostIntegrationsDefaults() {
  return { rows: [], loaded: false, loading: false, loadedAt: 0, error: '', refreshQueued: false,
    refreshFeedback: false, cardVisible: false, settingUpHost: '', errorByHost: {} };
}

// The task notification status read says whether the older stop hook is in.
export function stopHookInstalledState(taskNotify) {
  const value = taskNotify?.payload?.stop_hook_installed;
  return typeof value === 'boolean' ? value : null;
}

export function createHostIntegrationsPage({
  state = pageState,
  render = () => {},
  listHosts = (options) => desktopHostIntegrations(options),
  // The runtime feature's read of the daemon entry point, (force) => promise.
  loadAgentdEntrypoint = async () => null,
  removalHeld = () => uninstallMutationAdmissionLocked(state.uninstall),
  writeClipboard = (text) => globalThis.navigator.clipboard.writeText(text),
  toast = showToast,
  now = () => Date.now(),
  setTimer = (fn, ms) => globalThis.setTimeout(fn, ms),
  queue = (fn) => queueMicrotask(fn),
  roster = () => (state.projection ? bots() : []),
  presentError = displayCaughtError,
  doc = () => globalThis.document,
  // The connect card's own choice of its AI app, (key) => void; alone, this
  // page's field keeps the choice itself.
  chooseCardApp = null,
} = {}) {
  function slice() {
    if (!isObject(state.hostIntegrations)) state.hostIntegrations = {};
    const h = state.hostIntegrations;
    for (const [key, value] of Object.entries(hostIntegrationsDefaults())) if (!(key in h)) h[key] = value;
    if (!isObject(h.errorByHost)) h.errorByHost = {};
    return h;
  }
  const entrypointSlice = () => {
    if (!isObject(state.agentdEntrypoint)) {
      state.agentdEntrypoint = { entrypoint: null, loading: false, loaded: false, at: 0, error: '' };
    }
    return state.agentdEntrypoint;
  };
  const removalLocked = () => removalHeld() === true;
  const rowViews = () => hostIntegrationRows(slice().rows, roster());
  const currentPanel = () => connectYourAgentPanel({ rows: rowViews(), stopHookInstalled: stopHookInstalledState(state.taskNotify) });
  const connectAppRows = () => connectPanelRows(currentPanel());
  const rowKey = (row) => row.key || row.host;

  function refreshLabel() {
    const h = slice();
    if (h.loading) return 'Checking apps…';
    return h.refreshFeedback ? 'Apps up to date' : 'Refresh';
  }

  // The feedback ends without a repaint: only the refresh labels change.
  function patchRefreshLabels() {
    const text = slice().loading ? 'Checking apps…' : 'Refresh';
    for (const el of doc()?.querySelectorAll?.('[data-host-integrations-refresh]') ?? []) {
      if (el.textContent !== text) el.textContent = text;
    }
  }

  async function loadHostIntegrations(reason = 'card_open') {
    const why = reason === true ? 'manual' : reason === false ? 'card_open' : normText(reason) || 'card_open';
    const h = slice();
    const decision = hostRefreshDecision({ reason: why, nowMs: now(), loadedAtMs: h.loadedAt, loading: h.loading });
    if (decision === 'queue') h.refreshQueued = true;
    if (decision !== 'load') return;
    h.loading = true;
    h.refreshFeedback = false;
    render();
    try {
      const answer = await listHosts();
      h.rows = Array.isArray(answer) ? answer : [];
      h.error = '';
      h.loadedAt = now();
      if (why === 'manual') {
        h.refreshFeedback = true;
        const stamp = h.loadedAt;
        setTimer(() => {
          if (h.loadedAt !== stamp || !h.refreshFeedback) return;
          h.refreshFeedback = false;
          patchRefreshLabels();
        }, REFRESH_FEEDBACK_MS);
      }
    } catch (error) {
      h.rows = [];
      h.error = presentError(error, HOSTS_READ_FALLBACK);
    } finally {
      h.loading = false;
      h.loaded = true;
      if (h.refreshQueued) {
        h.refreshQueued = false;
        loadHostIntegrations('connected');
      }
      render();
    }
  }

  // Answers whether a set-up was sent, so task pickup can tell a refused
  // press from one that ran and changed nothing.
  async function setUpHostIntegration(key) {
    const wanted = normText(key);
    const row = wanted ? connectAppRows().find((one) => rowKey(one) === wanted) : null;
    const h = slice();
    if (!row || h.settingUpHost || h.loading || removalLocked()) return false;
    h.settingUpHost = wanted;
    const errors = { ...h.errorByHost };
    delete errors[wanted];
    h.errorByHost = errors;
    render();
    try {
      const options = { setUp: row.host };
      if (row.vrqTarget) options.vrqTarget = row.vrqTarget;
      const answer = await listHosts(options);
      h.rows = Array.isArray(answer) ? answer : [];
      h.loaded = true;
      h.error = '';
    } catch (error) {
      h.errorByHost = { ...h.errorByHost, [wanted]: presentError(error, HOST_SETUP_FALLBACK) };
    } finally {
      h.settingUpHost = '';
      render();
    }
    return true;
  }

  const offersKey = (views, key) => views.some((row) => taskPickupSetUp(row, views)?.host === key);

  async function setUpTaskPickup(key) {
    const wanted = normText(key);
    if (!wanted || !offersKey(rowViews(), wanted)) return;
    const h = slice();
    h.pickupFailedByHost = { ...(isObject(h.pickupFailedByHost) ? h.pickupFailedByHost : {}), [wanted]: false };
    const ran = await setUpHostIntegration(wanted);
    if (ran && offersKey(rowViews(), wanted) && !h.errorByHost[wanted]) h.pickupFailedByHost[wanted] = true;
    render();
  }

  async function copyHostDiagnostics(key) {
    const wanted = normText(key);
    const row = rowViews().find((one) => rowKey(one) === wanted);
    const text = row ? row.diagnostics || row.setupMessage : '';
    if (!text) return;
    const h = slice();
    try {
      await writeClipboard(text);
      toast('Details copied', 'Paste them into your message to support.', 'green');
    } catch {
      h.errorByHost = { ...h.errorByHost, [wanted]: CLIPBOARD_REFUSED };
    }
    render();
  }

  async function runHostIntegrationAction(behavior, key) {
    if (behavior === 'setUp') await setUpHostIntegration(key);
    else if (behavior === 'recheck') await loadHostIntegrations('manual');
    else if (behavior === 'copyDiagnostics') await copyHostDiagnostics(key);
  }

  // -------------------------------------------------------------------------
  // Set up by hand

  function anotherToolView() {
    const agentd = entrypointSlice().entrypoint?.agentd;
    return connectAnotherToolView({
      host: connectAnotherToolHostId(state.connectAnotherToolHostId),
      rows: rowViews(),
      binaryPath: typeof agentd?.path === 'string' ? agentd.path : '',
      binaryVerified: agentd?.state === 'verified',
      toolsVisible: null,
    });
  }

  // A label/value list, each value with its own copy control named after
  // its label, so the three "Copy" keys are told apart.
  function anotherToolValues(view, locked = false) {
    if (!view.tuple) return '';
    const env = Object.entries(view.tuple.env).map(([name, value]) => `${name}=${value}`).join(' ');
    const line = (label, value, mark = '') => `<div class="connect-value"${mark}><dt>${esc(label)}</dt>`
      + `<dd><code>${esc(value)}</code>`
      + `<button type="button" class="btn btn-sm" data-copy-value="${esc(value)}" aria-label="Copy ${esc(label)}"${disabledIf(locked)}>Copy`
      + '</button></dd></div>';
    return line('Command', view.tuple.command, ' data-mcp-command') + line('Arguments', view.tuple.args.join(' '))
      + (env ? line('Environment', env) : '');
  }

  // The hand-over record and what goes with it: the values, the shared-id
  // note, the format note and the restart step. It follows the short name.
  function anotherToolRecord(view, locked = false) {
    const shared = view.tuple && !view.hostIdKnown
      ? `<p class="connect-another-note" data-mcp-shared-id>${esc(MCP_SHARED_HOST_ID_NOTE)}</p>` : '';
    const tail = view.tuple ? `<p class="connect-another-note" data-connect-another-format>${esc(view.formatNote)}</p>`
      + `<p data-connect-another-restart>${esc(view.restartStep)} Then check that program's own tool list for Quillmere`
      + ' — a config file on disk is not proof it connected.</p>' : '';
    return `<dl class="connect-values" data-connect-another-values>${anotherToolValues(view, locked)}</dl>${shared}${tail}`;
  }

  function connectAnotherToolMarkup(locked = false) {
    const e = entrypointSlice();
    if (e.loading && !e.loaded) return '';
    if (!e.loaded && !e.loading) queue(() => Promise.resolve(loadAgentdEntrypoint(false)).catch(() => {}));
    const view = anotherToolView();
    return `<section class="connect-another" data-connect-another-tool="${esc(view.kind)}"><h4>Set up by hand</h4>`
      + `<p data-connect-another-body>${esc(view.body)}</p>`
      + `<div class="connect-another-record" data-connect-another-record>${anotherToolRecord(view, locked)}</div>`
      + '<label class="field">Short name for this program (optional)'
      + '<input type="text" data-connect-another-tool-host placeholder="e.g. my-editor" maxlength="40" spellcheck="false"'
      + ` autocomplete="off" value="${esc(connectAnotherToolHostId(state.connectAnotherToolHostId))}"${disabledIf(locked)}>`
      + '</label></section>';
  }

  // Typing keeps the field's focus and caret: only the section's kind, its
  // sentence and the hand-over record are patched, never the whole screen.
  function typeShortName(field) {
    state.connectAnotherToolHostId = field.value;
    const cleaned = connectAnotherToolHostId(field.value);
    if (field.value !== cleaned) field.value = cleaned;
    const section = field.closest('[data-connect-another-tool]');
    if (!section) return;
    const view = anotherToolView();
    if (section.getAttribute('data-connect-another-tool') !== view.kind) {
      section.setAttribute('data-connect-another-tool', view.kind);
    }
    const body = section.querySelector('[data-connect-another-body]');
    if (body && body.textContent !== view.body) body.textContent = view.body;
    const record = section.querySelector('[data-connect-another-record]');
    const html = anotherToolRecord(view);
    if (record && record.innerHTML !== html) record.innerHTML = html;
  }

  // -------------------------------------------------------------------------
  // Markup of the tab

  function setUpBusy() {
    const h = slice();
    return Boolean(h.settingUpHost) || h.loading || removalLocked();
  }

  function actionButton(row) {
    const key = rowKey(row);
    if (!row.actionBehavior) return '';
    if (row.actionBehavior === 'setUp') {
      const label = slice().settingUpHost === key ? 'Setting up…' : row.actionLabel;
      return `<button type="button" class="quiet-action" data-host-action="setUp" data-host-key="${esc(key)}"`
        + `${disabledIf(setUpBusy())}>${esc(label)}</button>`;
    }
    return `<button type="button" class="quiet-action" data-host-action="${esc(row.actionBehavior)}"`
      + ` data-host-key="${esc(key)}">${esc(row.actionLabel)}</button>`;
  }

  function pickupMarkup(row, views) {
    const offer = taskPickupSetUp(row, views);
    if (!offer) return '';
    const failed = slice().pickupFailedByHost?.[offer.host] === true;
    if (failed) {
      return `<p class="host-row-error" role="alert">${esc(offer.failed)}</p>` + (offer.canCopyDetails
        ? `<button type="button" class="quiet-action" data-host-action="copyDiagnostics" data-host-key="${esc(offer.host)}">`
          + 'Copy diagnostics</button>' : '');
    }
    return `<button type="button" class="quiet-action" data-task-pickup-setup="${esc(offer.host)}"${disabledIf(setUpBusy())}>`
      + `${esc(offer.label)}</button><p class="small-muted">${esc(offer.note)}</p>`;
  }

  // The task pickup offer of one app as its row draws it; the connect card
  // draws it again under "This app" for the app chosen there.
  function taskPickupMarkup(key) {
    const views = rowViews();
    const row = views.find((one) => rowKey(one) === normText(key));
    return row ? pickupMarkup(row, views) : '';
  }

  function hostRowMarkup(row, everyRow, views) {
    const key = rowKey(row);
    const error = slice().errorByHost[key];
    const chips = (row.setupDetails ?? []).map((chip) => `<span class="host-chip" data-state="${esc(chip.state)}">`
      + `${esc(chip.label)} · ${esc(chip.detail)}</span>`).join('');
    return `<div class="host-row" data-host-row="${esc(key)}" data-stage="${esc(row.stage)}">`
      + `<div class="host-row-head"><strong>${esc(connectAppLabel(row, everyRow).label)}</strong>`
      + `<span class="host-status" data-tone="${esc(row.statusTone)}">${esc(row.statusLabel)}</span></div>`
      + (row.nextAction ? `<p class="host-next">${esc(row.nextAction)}</p>` : '')
      + (chips ? `<div class="host-chips">${chips}</div>` : '')
      + `<div class="host-row-actions">${actionButton(row)}${pickupMarkup(row, views)}</div>`
      + (error ? `<p class="host-row-error" role="alert">${esc(error)}</p>` : '') + '</div>';
  }

  function groupMarkup(group, title, everyRow, views) {
    if (!group.count) return '';
    const rows = group.rows.map((row) => hostRowMarkup(row, everyRow, views)).join('');
    if (!group.collapsed) return rows;
    return `<details class="host-group"><summary>${esc(title)} (${group.count})</summary>${rows}</details>`;
  }

  function optionMarkup(entry, chosen) {
    if (entry.kind === 'note') return `<p class="connect-app-note" role="none">${esc(entry.text)}</p>`;
    if (entry.kind === 'divider') return '<hr class="connect-app-divider">';
    if (entry.kind === 'expand') {
      return `<button type="button" role="menuitem" class="connect-app-option connect-app-expand" data-connect-app-expand="true">`
        + `${esc(entry.label)}</button>`;
    }
    return `<button type="button" role="menuitemradio" class="connect-app-option${entry.muted ? ' muted' : ''}"`
      + ` data-connect-app-option="${esc(entry.value)}" aria-checked="${entry.value === chosen}">`
      + `<span class="connect-app-option-name">${esc(entry.label)}</span>`
      + (entry.status ? `<span class="host-status" data-tone="${esc(entry.tone)}">${esc(entry.status)}</span>` : '')
      + '</button>';
  }

  function noticeMarkup(item, locked = false) {
    const actions = item.actions.map((action) => {
      if (action.kind === 'setup') {
        return `<button type="button" class="quiet-action" data-connect-repair-host="${esc(action.host)}"`
          + `${disabledIf(locked || setUpBusy())}>${esc(slice().settingUpHost === action.host ? 'Setting up…' : action.label)}</button>`;
      }
      if (action.kind === 'diagnostics') {
        return `<button type="button" class="quiet-action" data-host-action="copyDiagnostics" data-host-key="${esc(action.host)}"`
          + `${disabledIf(locked)}>`
          + `${esc(action.label)}</button>`;
      }
      return `<button type="button" class="quiet-action" data-connect-recover="${esc(action.recovery)}"${disabledIf(locked)}>`
        + `${esc(action.label)}</button>`;
    }).join('');
    return `<div class="connect-notice" data-notice="${esc(item.kind)}" data-tone="${esc(item.tone)}"><p>${esc(item.text)}</p>`
      + (item.fine ? `<p class="small-muted">${esc(item.fine)}</p>` : '')
      + (item.kind === 'admission' && item.result ? `<p>${esc(item.result)}</p>` : '')
      + (item.kind === 'admission' && item.error ? `<p class="host-row-error" role="alert">${esc(item.error)}</p>` : '')
      + actions + '</div>';
  }

  // The AI app's choice as chips: the chosen app is drawn even while it sits
  // in the folded part, before the chip that unfolds the rest.
  function appChips(options, folded, chosen, locked) {
    const choices = options.filter((entry) => entry.kind === 'choice');
    const expand = options.find((entry) => entry.kind === 'expand');
    const other = choices.filter((entry) => entry.value === CONNECT_OTHER_APP_CHOICE);
    const chips = [...choices.filter((entry) => entry.value !== CONNECT_OTHER_APP_CHOICE), ...(folded ? [folded] : []), ...other];
    const unfold = expand ? `<button type="button" class="connect-chip connect-app-expand" data-connect-app-expand="true"`
      + `${disabledIf(locked)}>${esc(expand.label)}</button>` : '';
    return ChipGroup({ label: 'AI app', options: chips, chosen, attribute: 'data-connect-app-option',
      groupId: 'connect-app-chips-label', disabled: locked, after: unfold });
  }

  // The first visit after an orvik was created: each app found here that can
  // be set up gets its own button, which also chooses that app on the card.
  function firstVisitSetUps(panel, everyRow, locked) {
    const items = (panel.apps?.rows ?? []).map((one) => [one, connectAppSetUpHost(one)]).filter(([, host]) => host)
      .map(([one, host]) => `<li><bdi>${esc(connectAppLabel(one, everyRow).label)}</bdi>`
        + `<button type="button" class="quiet-action small" data-connect-repair-host="${esc(host)}"`
        + ` data-connect-first-choice="${esc(rowKey(one))}"`
        + `${disabledIf(locked || setUpBusy())}>${esc(slice().settingUpHost === host ? 'Setting up…' : 'Set up')}</button></li>`);
    return items.length ? `<ul class="connect-app-setups" data-connect-first-setups>${items.join('')}</ul>` : '';
  }

  // The AI-app field of the connect card's first step, with its notices and
  // the by-hand panel. The card passes its own record's method and verdict;
  // alone (no card record) the tool route is assumed.
  function connectAppField({ connectionMethod = 'mcp', connectionToolMissing = false, admission = null, locked = false,
    firstLaunch = false } = {}) {
    const h = slice();
    const views = rowViews();
    const panel = connectYourAgentPanel({ rows: views, stopHookInstalled: stopHookInstalledState(state.taskNotify) });
    const everyRow = connectPanelRows(panel);
    const chosen = normText(state.connectAppHostId) || CONNECT_ANY_APP_CHOICE;
    const row = everyRow.find((one) => rowKey(one) === chosen) ?? null;
    const verified = entrypointSlice().entrypoint?.agentd?.state === 'verified';
    const verdict = admission ?? connectAppAdmission(row, { connectionMethod, chosenHostId: chosen, cliAvailable: verified,
      connectionToolMissing });
    const notices = connectStepOneNotices({ hostsError: h.error, row, admission: verdict,
      setupError: row ? h.errorByHost[rowKey(row)] ?? '' : '' });
    const loading = h.loading && !h.loaded;
    const options = connectAppOptions({ panel, expanded: state.connectAppsExpanded === true, loading });
    const shown = options.filter((entry) => entry.kind === 'choice');
    const folded = shown.some((entry) => entry.value === chosen) ? null
      : connectAppOptions({ panel, expanded: true }).find((entry) => entry.kind === 'choice' && entry.value === chosen) ?? null;
    const refresh = `<button type="button" class="quiet-action" data-host-integrations-refresh="true"`
      + `${disabledIf(locked || h.loading || Boolean(h.settingUpHost))}`
      + ` title="Look again for AI apps on this computer">${esc(refreshLabel())}</button>`;
    let control;
    if (shown.length + (folded ? 1 : 0) <= CONNECT_CHIP_LIMIT) {
      state.connectAppMenuOpen = false;
      control = '<span class="connect-app-label" aria-hidden="true">AI app</span><div class="connect-app-controls">'
        + `${appChips(options, folded, chosen, locked)}${refresh}</div>`
        + (loading ? '<p class="small-muted">Checking the AI apps on this computer…</p>' : '');
    } else {
      let fieldLabel = CONNECT_UNKNOWN_TARGET_LABEL;
      if (chosen === CONNECT_OTHER_APP_CHOICE) fieldLabel = CONNECT_OTHER_APP_LABEL;
      else if (row) fieldLabel = connectAppLabel(row, everyRow).label;
      const menu = state.connectAppMenuOpen ? '<div class="connect-app-menu" role="menu" aria-labelledby="connect-app-label">'
        + `${options.map((entry) => optionMarkup(entry, chosen)).join('')}</div>` : '';
      // Only a named app carries a verdict of its own; the two generic choices
      // would repeat their own name.
      const named = chosen !== CONNECT_ANY_APP_CHOICE && chosen !== CONNECT_OTHER_APP_CHOICE;
      const pill = named ? `<span class="host-status" id="connect-app-pill" data-tone="${esc(row?.statusTone ?? '')}">`
        + `${esc(row ? verdict.label : 'Checking…')}</span>` : '';
      control = '<span class="connect-app-label" id="connect-app-label">AI app</span><div class="connect-app-controls">'
        + `<button type="button" class="connect-app-choice" data-connect-app-menu="true" aria-haspopup="menu"`
        + ` aria-expanded="${state.connectAppMenuOpen === true}" aria-labelledby="connect-app-label connect-app-value${pill ? ' connect-app-pill' : ''}"`
        + `${disabledIf(locked)}><span class="connect-app-value" id="connect-app-value">${esc(fieldLabel)}</span>${pill}`
        + `<span class="connect-app-caret" aria-hidden="true"></span></button>${refresh}</div>${menu}`;
    }
    return `<div class="connect-app-field" data-connect-app-field>${control}</div>`
      + (firstLaunch ? firstVisitSetUps(panel, everyRow, locked) : '')
      + notices.map((item) => noticeMarkup(item, locked)).join('')
      + (chosen === CONNECT_OTHER_APP_CHOICE ? connectAnotherToolMarkup(locked) : '');
  }

  // The AI programs of this computer with their set-up buttons.
  function hostRowsMarkup() {
    const h = slice();
    const views = rowViews();
    const panel = connectYourAgentPanel({ rows: views, stopHookInstalled: stopHookInstalledState(state.taskNotify) });
    const everyRow = connectPanelRows(panel);
    const waiting = h.loading && !h.loaded ? '<p class="small-muted">Checking the AI apps on this computer…</p>' : '';
    return `<div class="host-rows" data-host-rows>${waiting}${groupMarkup(panel.apps, '', everyRow, views)}`
      + groupMarkup(panel.otherApps, 'Other apps', everyRow, views)
      + groupMarkup(panel.unavailableApps, 'Unavailable for setup', everyRow, views) + '</div>';
  }

  function connectAppsPanel() {
    return `<section class="connect-card" data-connect-card>${connectAppField()}${hostRowsMarkup()}</section>`;
  }

  function chooseConnectApp(value) {
    state.connectAppHostId = normText(value);
    state.connectAppMenuOpen = false;
    if (state.connectAppHostId === CONNECT_OTHER_APP_CHOICE) Promise.resolve(loadAgentdEntrypoint(true)).catch(() => {});
    render();
  }

  // A first-visit set-up: the app is chosen on the card before its set-up starts.
  function chooseAndSetUp(choice, host) {
    if (typeof chooseCardApp === 'function') chooseCardApp(choice);
    else chooseConnectApp(choice);
    return setUpHostIntegration(host);
  }

  const featureCases = [
    { selector: '[data-host-integrations-refresh]', handle: () => loadHostIntegrations('manual') },
    { selector: '[data-connect-first-choice]',
      handle: (el) => chooseAndSetUp(el.getAttribute('data-connect-first-choice') ?? '',
        el.getAttribute('data-connect-repair-host') ?? '') },
    { selector: '[data-connect-repair-host]',
      handle: (el) => setUpHostIntegration(el.getAttribute('data-connect-repair-host') ?? '') },
    { selector: '[data-task-pickup-setup]', handle: (el) => setUpTaskPickup(el.getAttribute('data-task-pickup-setup') ?? '') },
    { selector: '[data-host-action]', handle: (el) => runHostIntegrationAction(el.getAttribute('data-host-action') ?? '',
      el.getAttribute('data-host-key') ?? '') },
    { selector: '[data-connect-app-menu]', handle: () => {
      state.connectAppMenuOpen = state.connectAppMenuOpen !== true;
      render();
      if (!state.connectAppMenuOpen) return;
      // The list opens with its chosen option focused.
      const menu = globalThis.document?.querySelector('.connect-app-menu');
      (menu?.querySelector('[aria-checked="true"]') ?? menu?.querySelector('[role^="menuitem"]'))?.focus();
      loadHostIntegrations('menu_open');
    } },
    { selector: '[data-connect-app-option]', handle: (el) => chooseConnectApp(el.getAttribute('data-connect-app-option')) },
    { selector: '[data-connect-app-expand]', handle: () => { state.connectAppsExpanded = true; render(); } },
  ];

  function connectCardHidden() {
    state.connectAppMenuOpen = false;
  }

  return {
    slice, rowViews, connectAppRows, loadHostIntegrations, setUpHostIntegration, setUpTaskPickup, copyHostDiagnostics,
    runHostIntegrationAction, connectAnotherToolMarkup, typeShortName, connectAppsPanel, connectAppField, hostRowsMarkup, taskPickupMarkup,
    chooseConnectApp, connectCardHidden, featureCases,
  };
}

let installed = null;

// Other features reach the installed tab through these: the provisioning
// pass and a used connect code ask for a "connected" read, and the
// readiness card sets up the app it is about.
export const loadHostIntegrations = (reason) => installed?.page.loadHostIntegrations(reason);
export const setUpHostIntegration = (key) => installed?.page.setUpHostIntegration(key);
export const connectAppRows = () => installed?.page.connectAppRows() ?? [];
export const connectAppField = (options) => installed?.page.connectAppField(options) ?? '';
export const hostRowsMarkup = () => installed?.page.hostRowsMarkup() ?? '';
export const taskPickupMarkup = (key) => installed?.page.taskPickupMarkup(key) ?? '';

export function installHostIntegrationsPage({ frameHooks, dispatchHooks, registerSettingsPanel, ...options } = {}) {
  const page = createHostIntegrationsPage(options);
  const { state = pageState } = options;
  page.slice();
  if (typeof registerSettingsPanel === 'function') registerSettingsPanel('connect', () => page.connectAppsPanel());
  if (frameHooks) {
    frameHooks.connectCardShown = () => page.loadHostIntegrations('card_open');
    frameHooks.connectCardHidden = () => page.connectCardHidden();
  }
  if (dispatchHooks) {
    if (Array.isArray(dispatchHooks.featureCases)) dispatchHooks.featureCases.push(...page.featureCases);
    if (Array.isArray(dispatchHooks.onWindowFocus)) {
      dispatchHooks.onWindowFocus.push(() => {
        if (state.hostIntegrations?.cardVisible === true) page.loadHostIntegrations('window_focus');
      });
    }
  }
  const doc = globalThis.document;
  if (!installed && doc) {
    doc.addEventListener('input', (event) => {
      const field = event.target?.closest?.('[data-connect-another-tool-host]');
      if (field) installed.page.typeShortName(field);
    });
    // Inside the open list: arrow keys, Home and End move between options;
    // Escape closes it back onto its button, Tab closes it and moves on.
    doc.addEventListener('keydown', (event) => {
      const { state: current, render } = installed;
      const menu = doc.querySelector('.connect-app-menu');
      if (current.connectAppMenuOpen !== true || !menu) return;
      const button = doc.querySelector('[data-connect-app-menu]');
      if (event.key === 'Escape' || isTabKey(event)) {
        if (event.key === 'Escape') {
          event.preventDefault();
          event.stopImmediatePropagation();
        }
        button?.focus();
        current.connectAppMenuOpen = false;
        render();
        doc.querySelector('[data-connect-app-menu]')?.focus();
        return;
      }
      const items = [...menu.querySelectorAll('[role^="menuitem"]')];
      const at = items.indexOf(doc.activeElement);
      let next = -1;
      if (event.key === 'ArrowDown') next = at < 0 ? 0 : (at + 1) % items.length;
      else if (event.key === 'ArrowUp') next = at < 0 ? items.length - 1 : (at - 1 + items.length) % items.length;
      else if (event.key === 'Home') next = 0;
      else if (event.key === 'End') next = items.length - 1;
      if (next < 0 || !items.length) return;
      event.preventDefault();
      items[next].focus();
    }, true);
    // A click outside the AI-app field closes its open menu.
    doc.addEventListener('click', (event) => {
      const { state: current, render } = installed;
      if (current.connectAppMenuOpen !== true || event.target?.closest?.('[data-connect-app-field]')) return;
      current.connectAppMenuOpen = false;
      render();
    }, true);
  }
  installed = { page, state, render: options.render ?? (() => {}) };
  return page;
}
