// The command-line copy card of Settings › About & updates: what the card
// says for the service's alignment status and for the last switch, the
// confirm step, and the card's markup. The card says nothing unless the
// command-line copy is a different build than the copy inside the app, and
// never shows a build id, checksum or path.

import { escapeHtml as esc } from '../frame/components.js';
import { DOWNLOADS_URL } from '../core/provision-model.js';

export const CLI_ALIGNMENT_CONFIRMATION = 'align-command-line-copy';
export const CLI_SWITCH_FALLBACK = "Quillmere couldn't switch the command line just now. Nothing was changed.";

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const textOf = (value) => (typeof value === 'string' ? value : '');
const withoutScheme = (url) => textOf(url).replace(/^[a-z][a-z0-9+.-]*:\/\//i, '');

function leadSentence(status) {
  const version = textOf(status?.app_version).trim();
  return version
    ? `The Quillmere command line on this computer is a different build of version ${version} than the copy that came with this app.`
    : 'The Quillmere command line on this computer is a different build than the copy that came with this app.';
}

function downloadStep(version, downloadsUrl) {
  const where = withoutScheme(downloadsUrl);
  return version ? `Download Quillmere ${version} from ${where}.` : `Download Quillmere from ${where}.`;
}

export function cliInstallSteps({ version = '', promiseSwitch = false, platform = '', downloadsUrl = DOWNLOADS_URL } = {}) {
  return [
    downloadStep(textOf(version).trim(), downloadsUrl),
    platform === 'windows' ? 'Run the installer you downloaded.'
      : 'Unpack the download into your Applications folder. Choose Replace when asked.',
    promiseSwitch ? "Open Quillmere and come back here: it will offer to switch the command line to the app's copy."
      : 'Open Quillmere again.',
  ];
}

const card = (tone, title, body, { steps = [], switchOffer = false, recheck = false, link = false } = {}) => ({
  visible: true, tone, title, body, steps, switchOffer, recheck, link,
});

function statusView(status, options) {
  if (!isObject(status)) return null;
  const lead = leadSentence(status);
  const reason = textOf(status.reason);
  const title = 'Command line out of step';
  const install = (version, promiseSwitch) => cliInstallSteps({ ...options, version, promiseSwitch });
  if (status.state === 'alignable') {
    return card('info', title, `${lead} This app's copy matches the official release, so Quillmere can switch the command line to it.`,
      { switchOffer: true, link: true });
  }
  if (status.state === 'unproven') {
    if (reason === 'record_unreachable') {
      return card('info', title, `${lead} Quillmere couldn't reach the official release list to check this app's copy, so it hasn't changed anything.`,
        { steps: ['Check that this computer is online.', 'Press Check again.'], recheck: true });
    }
    if (reason === 'record_untrusted') {
      return card('info', title, `${lead} Quillmere couldn't confirm the official release list just now, so it hasn't changed anything.`,
        { steps: ['Press Check again in a few minutes.'], recheck: true });
    }
    if (reason === 'newer_release') {
      const newer = textOf(status.newer_version).trim();
      const body = newer
        ? `${lead} Quillmere ${newer} is available, and installing it brings both copies up to date.`
        : `${lead} A newer Quillmere is available, and installing it brings both copies up to date.`;
      return card('info', title, body, { steps: install(newer, false), link: true });
    }
    if (reason === 'app_newer_than_release') {
      return card('info', title, `${lead} This app is newer than the latest official release, so the release list can't vouch for its copy yet. Quillmere hasn't changed anything.`,
        { steps: ['Press Check again after this version is published.'], recheck: true });
    }
    if (reason === 'no_record_entry') {
      return card('info', title, `${lead} The official release list has no copy for this computer to compare with, so Quillmere hasn't changed anything.`,
        { steps: install('', false), link: true });
    }
    return card('info', title, `${lead} This app isn't the official release build, so Quillmere can't vouch for its copy and hasn't changed anything.`,
      { steps: install('', true), link: true });
  }
  if (status.state === 'blocked') {
    if (reason === 'removal_pending_restart') {
      return card('info', 'Restart to finish',
        'An earlier removal of Quillmere finishes when this computer restarts. Restart, then open Quillmere again.',
        { recheck: true });
    }
    return card('info', title, `${lead} The command line here is a link that was set up by hand, so Quillmere won't replace it.`,
      { steps: ['If you set up that link on purpose, point it at the copy you want yourself.',
        'Otherwise remove the link and press Check again.'], recheck: true });
  }
  return null;
}

const NOT_SWITCHED = 'Command line not switched';

function resultView(result, options) {
  if (!isObject(result)) return null;
  const reason = textOf(result.reason);
  if (result.status === 'aligned') {
    return card('ready', 'Command line switched', "The command line now uses this app's copy. Your ORviks move to it when they're not busy, and AI apps that were already open pick it up after you restart them.");
  }
  if (result.status === 'refused') {
    if (reason === 'not_diverged') {
      return card('ready', 'Already in step', "The command line already uses this app's copy. Nothing was changed.");
    }
    if (reason === 'installed_copy_changed') {
      return card('info', NOT_SWITCHED, 'The command line changed while Quillmere was switching it, so nothing was replaced. Press Check again to see where it stands.',
        { recheck: true });
    }
    return null;
  }
  if (result.status === 'failed') {
    if (reason === 'verify_failed') {
      return card('repair', 'Command line needs a repair', "Quillmere couldn't confirm the switched copy or put the previous one back.",
        { steps: [downloadStep('', options.downloadsUrl ?? DOWNLOADS_URL), 'Install it over this one, then open Quillmere again.'],
          link: true });
    }
    if (reason === 'verify_failed_restored') {
      return card('info', NOT_SWITCHED, "Quillmere couldn't confirm the switched copy, so it put the previous one back. Nothing else changed.",
        { recheck: true });
    }
    return card('info', NOT_SWITCHED, "Quillmere couldn't switch the command line, and nothing was changed. Try again in a moment.",
      { recheck: true });
  }
  return null;
}

const HIDDEN = Object.freeze({ visible: false, tone: '', title: '', body: '', steps: [], switchOffer: false, recheck: false,
  link: false, confirm: null, busy: false });

export function cliAlignmentView({ status = null, result = null, error = '', confirming = false, busy = false, platform = '',
  downloadsUrl = DOWNLOADS_URL } = {}) {
  const options = { platform, downloadsUrl };
  const fromResult = resultView(result, options);
  let view = fromResult ?? statusView(status, options);
  const problem = textOf(error);
  if (!view) {
    if (!problem) return { ...HIDDEN };
    view = card('info', NOT_SWITCHED, problem, { recheck: true });
  } else if (problem) {
    view = { ...view, body: `${view.body} ${problem}` };
  }
  const confirm = !fromResult && view.switchOffer && (confirming || busy) ? {
    question: "Switch the command line to this app's copy?",
    detail: "Your ORviks move to it when they're not busy. AI apps that are already open keep the previous copy until you restart them. Quillmere keeps the previous copy in its app data.",
    confirmLabel: busy ? 'Switching…' : 'Switch',
    cancelLabel: 'Cancel',
  } : null;
  return { ...view, confirm, busy: busy === true, downloadsUrl };
}

const disabledIf = (flag) => (flag ? ' disabled' : '');

export function cliAlignmentCardMarkup(view, removalLocked = false) {
  if (!isObject(view) || !view.visible) return '';
  const link = view.link ? `<a class="quiet-action" href="${esc(view.downloadsUrl || DOWNLOADS_URL)}" target="_blank"`
    + ' rel="noreferrer" data-cli-alignment-downloads>Open the downloads page</a>' : '';
  let actions;
  if (view.confirm) {
    actions = `<div class="cli-alignment-confirm" data-cli-alignment-confirm role="group" aria-label="${esc(view.confirm.question)}">`
      + `<strong>${esc(view.confirm.question)}</strong><p class="small-muted">${esc(view.confirm.detail)}</p>`
      + '<div class="runtime-actions">'
      + `<button type="button" class="primary-action" data-cli-align-confirm="true"${disabledIf(view.busy || removalLocked)}>`
      + `${esc(view.confirm.confirmLabel)}</button>`
      + `<button type="button" class="quiet-action" data-cli-align-cancel="true"${disabledIf(view.busy)}>`
      + `${esc(view.confirm.cancelLabel)}</button></div></div>`;
  } else if (view.switchOffer) {
    actions = `<div class="runtime-actions"><button type="button" class="primary-action" data-cli-align-start="true"`
      + `${disabledIf(removalLocked)}>Use this app's copy</button>${link}</div>`;
  } else {
    const recheck = view.recheck ? '<button type="button" class="quiet-action" data-cli-align-recheck="true">Check again</button>' : '';
    actions = recheck || link ? `<div class="runtime-actions">${recheck}${link}</div>` : '';
  }
  const steps = view.steps.length ? `<ol class="cli-alignment-steps">${view.steps.map((step) => `<li>${esc(step)}</li>`).join('')}</ol>` : '';
  return '<section class="systems-panel cli-alignment-panel" data-cli-alignment-card>'
    + '<div class="systems-panel-head"><div><h3>Command line copy</h3>'
    + '<p class="small-muted">The copy of Quillmere that AI apps and the terminal start.</p></div></div>'
    + `<div class="runtime-state" data-state="${esc(view.tone)}"><span class="runtime-dot" aria-hidden="true"></span>`
    + `<div><strong data-cli-alignment-title>${esc(view.title)}</strong><p data-cli-alignment-body>${esc(view.body)}</p></div></div>`
    + `${steps}${actions}</section>`;
}
