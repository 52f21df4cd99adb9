// The Account panel of Settings: the panel drawn from the account
// controller's state and this opening, its presses and forms, and the mount
// that puts it into its slot after every repaint while keeping what the
// owner is typing. The controller keeps the state and runs the actions; the
// openings keep one showing's bookkeeping.
//
// A form hands its fields to one action and is reset before the action runs:
// nothing typed is kept in the page.

import { state } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { createOfficialAccountApi } from './official-account-api.js';
import {
  FLOWS, NOT_A_CODE, WAITING_NOT_IN_LINE, refusalWords, startRefusedWords, waitingWords,
} from '../core/official-account-words.js';
import {
  QUOTA_REPORTED, accountCheckCaption, accountDailyReset, accountNumber, accountPanelFlags, accountPointsLeft,
  accountRetryTime, accountSavedErrorText, accountStatusView, accountTime, guestIncludesView, knownTime,
  sendAllowanceView,
} from '../core/official-account-model.js';
import { allowanceReturned, allowanceRoundKey } from '../core/official-account-resend.js';
import { createOfficialAccountController, lostSignIn } from './official-account-controller.js';
import { CLOSED_OPENING, createOfficialAccountOpenings } from './official-account-openings.js';
import { fileSendAccount, fileSendComposer } from '../conversations/file-send-install.js';

export const PRIVACY_PAGE_URL = 'https://quillmere.app/privacy';

const str = (value) => (typeof value === 'string' ? value : '');
const esc = (value) => escapeHtml(String(value ?? ''));
const nowSecs = (ms) => Math.floor(ms / 1000);

const button = (action, label, { busy, kind = 'btn-quiet', disabled = false, attrs = '' } = {}) => `<button type="button"`
  + ` class="btn ${kind} btn-sm" data-account-action="${esc(action)}"${attrs}${busy || disabled ? ' disabled' : ''}>`
  + `${esc(label)}</button>`;
const link = (action, label, busy) => `<button type="button" class="link-action" data-account-action="${esc(action)}"`
  + `${busy ? ' disabled' : ''}>${esc(label)}</button>`;
const line = (text, cls = 'hint') => (text ? `<p class="${cls}">${esc(text)}</p>` : '');

// A labelled input; only an address field is drawn with a value. An address
// is a text field with the e-mail keyboard, so that its selection survives a
// repaint (an e-mail input has no selection to read or set).
// A sent code hands the focus on from its "Send code" to the code field.
const CODE_FOCUS = 'account-code';

function field(form, name, label, { type = 'text', value = null, max = 4_096, min = 0, required = true,
  autocomplete = 'off', mode = '', keepFocus = '' } = {}) {
  const id = `account-${form}-${name}`;
  return `<label class="account-field" for="${esc(id)}"><span>${esc(label)}</span>`
    + `<input id="${esc(id)}" name="${esc(name)}" type="${type}" autocapitalize="off" spellcheck="false"`
    + ` autocomplete="${esc(autocomplete)}" maxlength="${max}"${min ? ` minlength="${min}"` : ''}`
    + `${mode ? ` inputmode="${mode}"` : ''}${required ? ' required' : ''}${keepFocus ? ` data-keep-focus="${esc(keepFocus)}"` : ''}`
    + `${value !== null ? ` data-account-address value="${esc(value)}"` : ''}></label>`;
}

const form = (action, body, submit, busy, { kind = 'btn-primary', disabled = false, keepFocus = '' } = {}) => `<form`
  + ` class="account-form" data-account-form="${esc(action)}" novalidate>${body}<div class="account-actions"><button type="submit"`
  + ` class="btn ${kind} btn-sm"${keepFocus ? ` data-keep-focus="${esc(keepFocus)}"` : ''}${busy || disabled ? ' disabled' : ''}>`
  + `${esc(submit)}</button></div></form>`;

const emailField = (action, value, label = 'Email') => field(action, 'email', label,
  { value: str(value), max: 254, autocomplete: 'email', mode: 'email' });
const passwordField = (action, name, label, { required = true, autocomplete = 'current-password' } = {}) => field(
  action, name, label, { type: 'password', max: 128, min: required ? 10 : 0, required, autocomplete });

function retryLine(seconds, nowMs, wording) {
  if (!knownTime(seconds) || seconds * 1000 <= nowMs) return '';
  return line(wording(accountRetryTime(seconds)));
}

function codeStep(view, submit) {
  const to = view.challengeEmail ? `Enter the 8-digit code sent to ${view.challengeEmail}.` : NOT_A_CODE;
  return `<p class="account-address">${esc(to)}</p>`
    + form('verify', field('verify', 'code', 'Code', { max: 20, mode: 'numeric', autocomplete: 'one-time-code',
      keepFocus: CODE_FOCUS }), submit, view.busy);
}

const privacyLine = () => '<p class="hint">Your email address is used to sign you in and to send you codes and notices '
  + `about your account. <a href="${esc(PRIVACY_PAGE_URL)}" target="_blank" rel="noopener">Privacy</a></p>`;

function signInForm(view, nowMs) {
  if (view.method === 'password') {
    return '<div class="account-block" data-account-sign-in="password"><h3>Sign in with your password</h3>'
      + form('passwordSignIn', emailField('passwordSignIn', view.email)
        + passwordField('passwordSignIn', 'password', 'Password'), 'Sign in', view.busy)
      + line('No password yet? Sign in with an emailed code; you can set a password afterwards if you want one.')
      + link('useCode', 'Use an emailed code instead', view.busy) + privacyLine() + '</div>';
  }
  return '<div class="account-block" data-account-sign-in="code"><h3>Sign in or create an account</h3>'
    + line('Quillmere emails you a code. If there is no account for this address yet, the code creates one.')
    + (view.challenge ? codeStep(view, 'Sign in') : '')
    + form('start', emailField('start', view.email), view.challenge ? 'Send a new code' : 'Send code', view.busy,
      { kind: view.challenge ? 'btn-quiet' : 'btn-primary', keepFocus: CODE_FOCUS })
    + retryLine(view.startRetryAt, nowMs, (time) => `You can ask for a new code from ${time}.`)
    + link('usePassword', 'Use a password instead', view.busy) + privacyLine() + '</div>';
}

function passwordSection(view, recent, nowMs) {
  const set = view.snapshot?.password_set === true;
  const open = set ? (['change', 'remove'].includes(view.passwordForm) ? view.passwordForm : null)
    : (view.passwordForm === 'set' ? 'set' : null);
  const current = () => passwordField(open === 'remove' ? 'passwordRemove' : 'passwordSet', 'current_password',
    recent ? 'Current password (not needed right after signing in with an emailed code)' : 'Current password',
    { required: !recent });
  const newFields = () => passwordField('passwordSet', 'new_password', 'New password', { autocomplete: 'new-password' })
    + passwordField('passwordSet', 'repeat_password', 'Repeat the new password', { autocomplete: 'new-password' });
  let body = line(set ? 'A password is set. You can sign in with it or with an emailed code.'
    : 'No password. You sign in with an emailed code; a password is optional.', 'account-line');
  if (!open) {
    body += '<div class="account-actions">' + (set
      ? button('openChangePassword', 'Change password', { busy: view.busy })
        + button('openRemovePassword', 'Remove password', { busy: view.busy })
      : button('openSetPassword', 'Set a password', { busy: view.busy })) + '</div>';
  } else if (open === 'set') {
    if (!recent) {
      body += line('Setting a password needs an emailed code from the last 15 minutes. Send one to this account\'s '
        + 'address; this computer stays signed in.')
        + (view.challenge ? codeStep(view, 'Use this code') : '')
        + form('freshCode', emailField('freshCode', view.email, "This account's email"),
          view.challenge ? 'Send a new code' : 'Send code', view.busy,
          { kind: view.challenge ? 'btn-quiet' : 'btn-primary', keepFocus: CODE_FOCUS })
        + retryLine(view.startRetryAt, nowMs, (time) => `You can ask for a new code from ${time}.`);
    }
    body += form('passwordSet', newFields(), 'Set password', view.busy);
  } else if (open === 'change') {
    body += form('passwordSet', newFields() + current(), 'Change password', view.busy);
  } else {
    body += form('passwordRemove', current(), 'Remove password', view.busy, { kind: 'btn-danger' });
  }
  if (open) body += link('closePasswordForm', 'Cancel', view.busy);
  if (set || open) {
    body += line("Changing or removing the password signs out this account's other devices that signed in with the "
      + 'password.');
  }
  return `<div class="account-block" data-account-password><h3>Password</h3>${body}</div>`;
}

const SOURCE_WORDS = Object.freeze({
  verify: 'Updated after you signed in', passwordSignIn: 'Updated after you signed in',
  passwordSet: 'Updated after you changed your password', passwordRemove: 'Updated after you changed your password',
  waitlistJoin: 'Updated after you took a place in line', waitlistExit: 'Updated after you left the line',
  revoke: 'Updated after you removed a device',
});

function sourceLine(source) {
  if (source.check) return knownTime(source.secs) ? `From the check at ${accountTime(source.secs)}`
    : 'From this check (its time is unknown)';
  return SOURCE_WORDS[source.action] ?? 'Updated after your last action';
}

function deviceRow(device, index, list, merged, busy) {
  const current = device.is_current === true;
  const times = current && merged
    ? `Joined through your phone ${accountTime(device.created_at_unix_secs)} · last used `
      + `${accountTime(device.last_used_at_unix_secs)} · leaves ${accountTime(device.expires_at_unix_secs)} if not used before`
    : `Signed in ${accountTime(device.created_at_unix_secs)} · last used ${accountTime(device.last_used_at_unix_secs)}`
      + ` · signed out ${accountTime(device.expires_at_unix_secs)} if not used before`;
  let control = '';
  if (current) control = button('revoke', 'Remove this computer', { busy, attrs: ` data-account-device="${index}"` });
  else if (list.you_can_remove_others || device.let_in_by_you) {
    control = button('revoke', 'Remove', { busy, attrs: ` data-account-device="${index}"` });
  }
  return `<li class="account-device" data-account-device-row="${index}"><div class="account-device-text">`
    + `<strong>${current ? 'This computer' : 'Another device'}</strong><span class="hint">${esc(times)}</span></div>`
    + `${control}</li>`;
}

function deviceSection(view, opening, merged) {
  const source = opening.devices;
  const list = source ? view.devices : null;
  let body;
  if (!list) {
    body = line(view.busy ? 'Checking devices…' : 'Check your account to load devices.');
  } else {
    const rows = list.devices.length
      ? `<ul class="account-devices">${list.devices.map((device, index) => deviceRow(device, index, list, merged,
        view.busy)).join('')}</ul>` : line('No devices are signed in.');
    const intro = line(sourceLine(source)) + line('Removing a device signs it out of your account. Devices it let in, '
      + 'such as a phone paired with it, are signed out with it unless they signed in themselves. Local conversations '
      + 'and ORviks stay on each device.');
    const tail = list.you_can_remove_others ? '' : line('To remove another device, sign in on this computer first.');
    const count = `Devices on your account (${list.devices.length})`;
    body = list.devices.length > 2
      ? `<details class="account-fold" data-account-fold="devices"><summary>${esc(count)}</summary>${intro}${rows}`
        + `</details>${tail}`
      : `<p class="account-line">${esc(count)}</p>${intro}${rows}${tail}`;
  }
  return `<div class="account-block" data-account-devices><h3>Devices on your account</h3>${body}</div>`;
}

function closeSection(view, merged, nowMs) {
  let body = '<h3>Close account</h3>';
  if (merged) {
    body += line("This computer uses your phone's account, so the account can't be closed from here. Close it on the "
      + 'phone that is signed in, or sign in on this computer first.');
  } else {
    body += line('Closing your account signs out every device on it. Local conversations and ORviks are kept. Verify '
      + 'your current account email to continue.')
      + form('startClose', emailField('startClose', view.closeEmail, 'Current account email'),
        'Send closure verification code', view.busy, { kind: 'btn-quiet' })
      + retryLine(view.closeRetryAt, nowMs, (time) => `Next code request: ${time}.`);
    if (view.closeChallenge) {
      body += form('close', field('close', 'email_reverification', 'Closure verification code',
        { max: 20, mode: 'numeric', autocomplete: 'one-time-code' }), 'Close account', view.busy,
      { kind: 'btn-danger', disabled: view.closeUnknown });
    }
  }
  return `<details class="account-fold" data-account-fold="more"><summary>More account options</summary>${body}</details>`;
}

function allowanceSection(view, flags, opening) {
  const includes = flags.guest ? guestIncludesView(view.entitlement) : null;
  const allowance = includes?.closed ? null : sendAllowanceView(view.snapshot);
  let body = '<h3>Daily sending</h3>';
  if (!allowance) {
    body += line(includes?.closed || 'Allowance not yet known', 'account-line');
  } else {
    body += `<p class="account-amount"><strong>${esc(allowance.available)}</strong> available</p>`
      + line(allowance.terms) + line(allowance.held) + line(allowance.plan);
    if (allowance.notice) {
      body += opening.newNotice
        ? `<p class="account-line" role="status"><span class="account-new">New</span> ${esc(allowance.notice)}</p>`
        : line(allowance.notice, 'account-line');
    }
  }
  const how = flags.guest
    ? "Messages you send through Quillmere's official service count once, by their size. Sending directly — on this "
      + "computer, over your local network or over a direct connection — doesn't count. Retrying the same send doesn't "
      + 'count it again.'
    : "Messages and files you send through Quillmere's official service count once, by their size. Sending directly — "
      + "on this computer, over your local network or over a direct connection — doesn't count. Receiving a file "
      + "someone sends you never counts. A group file this computer downloads from Quillmere's servers counts once, "
      + "when the download completes; downloading it directly from the sharer's device doesn't count. Retrying the "
      + "same send doesn't count it again.";
  body += `<details class="account-fold" data-account-fold="allowance"><summary>How the sending allowance works</summary>`
    + `${line(how)}</details>`;
  return `<div class="account-block" data-account-allowance>${body}</div>`;
}

function pointsSection(view) {
  const snapshot = view.snapshot;
  let body = '<h3>Resource points</h3>';
  if (snapshot?.error?.code === 'quota_exhausted') {
    body += line(`${QUOTA_REPORTED}.`, 'account-line');
  } else {
    const left = accountPointsLeft(snapshot);
    body += left === null ? line('Points left not yet known', 'account-line')
      : `<p class="account-amount"><strong>${left === 0 ? 'No' : esc(accountNumber(left))}</strong> `
        + `${left === 1 ? 'point left' : 'points left'}</p>`;
  }
  body += line(`Daily points ${accountNumber(snapshot?.daily_limit_points)} · Daily reset `
    + `${accountDailyReset(snapshot?.resets_at_unix_secs)}`)
    + '<details class="account-fold" data-account-fold="points"><summary>How resource points work</summary>'
    + line("Quillmere's own work for you — official forwarding, offline storage and retrieval, and relayed "
      + 'connections — uses resource points. They are separate from your daily sending allowance. An unsuccessful send '
      + 'may still use official resources. The remaining balance is the daily points minus points already debited. '
      + 'Points already allocated to connections are included in those debits; they are not subtracted a second time.')
    + '</details>';
  return `<div class="account-block" data-account-points>${body}</div>`;
}

// Outside a sign-in, a used-up quota is the resource points' report.
const SIGN_IN_FLOWS = new Set(['start', 'finish', 'password_sign_in']);

function actionAlert(view, nowMs) {
  const error = view.error;
  if (view.signInAgain && lostSignIn(error) && !view.inputError) return '';
  let sentence = '';
  if (view.inputError) sentence = view.inputError;
  else if (view.startRefusal) {
    const refusal = view.startRefusal;
    sentence = startRefusedWords(refusal.reason, refusal.retry_after_secs, refusal.resets_at_unix_secs, nowSecs(nowMs));
  } else if (error?.code === 'quota_exhausted' && !SIGN_IN_FLOWS.has(FLOWS[view.failedAction])) {
    sentence = 'The service reported your resource points used up. Your local data and pending messages are kept.';
  } else if (error && view.failedAction === 'revoke' && error.code === 'service_access_required') {
    sentence = 'Sign in on this computer to remove another device.';
  } else if (error) {
    sentence = refusalWords(view.failedAction, error, nowSecs(nowMs));
  }
  return sentence ? `<p class="account-alert" role="alert">${esc(sentence)}</p>` : '';
}

/** The panel's HTML for the controller's state and this opening. */
export function renderOfficialAccountPanel(view, opening = CLOSED_OPENING, nowMs = Date.now()) {
  const flags = accountPanelFlags(view);
  const status = accountStatusView(view);
  const busy = view.busy === true;
  const snapshot = view.snapshot;
  let html = `<section class="official-account systems-panel" data-official-account data-account-state="${esc(flags.panel)}"`
    + ` aria-busy="${busy}"><div class="account-head"><div><h2>Account</h2><p class="hint">Signing in is optional.</p></div>`
    + button(flags.subject ? 'refresh' : 'status', busy ? 'Checking…' : (flags.subject ? 'Check account' : 'Check again'),
      { busy }) + '</div>';
  if (flags.subject) {
    html += `<p class="hint" data-account-caption>${esc(accountCheckCaption(snapshot?.server_unix_secs, opening.fresh))}`
      + `${opening.checking ? ' · Checking…' : ''}</p>`;
  }
  html += `<div class="account-status"><h3>${esc(status.title)}</h3>`
    + (flags.signedIn ? `<p class="account-address"><bdi>${esc(snapshot.masked_email)}</bdi></p>` : '')
    + `<p>${esc(status.detail)}</p></div>`;
  if (view.closeUnknown) {
    html += '<div class="account-alert" role="alert"><strong>Account closure is not confirmed.</strong> The request may '
      + 'have completed. Check your account again before trying to close it. Signing out here does not confirm '
      + 'account closure.</div>';
  }
  html += actionAlert(view, nowMs);
  if (!view.error && snapshot?.error && snapshot.error.code !== 'quota_exhausted' && flags.subject) {
    html += line(accountSavedErrorText(snapshot.error, snapshot.server_unix_secs), 'account-line');
  }
  if (view.notice) html += `<p class="account-notice" role="status">${esc(view.notice)}</p>`;
  if (flags.guest) {
    const includes = guestIncludesView(view.entitlement);
    if (includes?.includes || includes?.excludes) html += line(includes.includes) + line(includes.excludes);
  }
  if (flags.guest || flags.member) html += allowanceSection(view, flags, opening);
  if (flags.member) html += pointsSection(view);
  if (flags.panel === 'waiting') {
    const position = snapshot?.waiting_position;
    html += '<div class="account-block">' + line(position ? waitingWords(position) : WAITING_NOT_IN_LINE, 'account-line')
      + (position ? button('waitlistExit', 'Leave the line', { busy }) : button('waitlistJoin', 'Take a place in line',
        { busy, kind: 'btn-primary' })) + '</div>';
  }
  if ((!flags.signedIn || flags.merged) && flags.panel !== 'unknown') html += signInForm(view, nowMs);
  if (flags.panel === 'sign_in_again') {
    html += '<div class="account-block">' + button('logout', 'Go on without an account', { busy })
      + line("If you'd rather not sign in now, this computer can go on without an account: Quillmere's service can then "
        + "carry its text messages and your paired phone's sync within a daily allowance, files and voice through the "
        + 'service may need an account, and a phone that got its access through this computer gets it again when it '
        + 'next connects.') + '</div>';
  }
  if (flags.signedIn && !flags.merged) html += passwordSection(view, view.recentCodeSignIn === true, nowMs);
  if (flags.signedIn) {
    html += deviceSection(view, opening, flags.merged)
      + `<div class="account-block">${button('logout', 'Sign out on this computer', { busy })}`
      + `${line('After signing out, this computer goes on without an account.')}</div>`
      + closeSection(view, flags.merged, nowMs);
  }
  return `${html}</section>`;
}

// The fields of a submitted form; the form is reset at once, an address
// field keeping what was typed.
function takeFields(formElement) {
  const fields = {};
  for (const input of formElement.querySelectorAll('input[name]')) fields[input.name] = input.value;
  for (const input of formElement.querySelectorAll('input[name]')) {
    if (!input.hasAttribute('data-account-address')) input.value = '';
  }
  return fields;
}

/** Attaches the panel's event handling, once per element. */
export function bindOfficialAccountPanel(element, controller, beforeRun = () => {}) {
  if (!element || element.__accountBound) return;
  element.__accountBound = true;
  element.addEventListener('submit', (event) => {
    const target = event.target?.closest?.('[data-account-form]');
    if (!target) return;
    event.preventDefault();
    if (controller.view.busy || (typeof target.checkValidity === 'function' && !target.checkValidity())) {
      target.reportValidity?.();
      return;
    }
    const action = target.getAttribute('data-account-form');
    // A close whose outcome is not known yet is not sent again.
    if (action === 'close' && controller.view.closeUnknown) return;
    const fields = takeFields(target);
    beforeRun(action);
    void controller.run(action, fields);
  });
  element.addEventListener('click', (event) => {
    const control = event.target?.closest?.('[data-account-action]');
    if (!control || control.disabled || controller.view.busy) return;
    const action = control.getAttribute('data-account-action');
    let fields = {};
    if (action === 'revoke') {
      const device = controller.view.devices?.devices?.[Number(control.getAttribute('data-account-device'))];
      if (!device) return;
      fields = { device_ref: device.device_ref };
    }
    beforeRun(action);
    void controller.run(action, fields);
  });
}

// ---------------------------------------------------------------------------
// The mount

let controller = null;
let openings = null;
let element = null;
let drawnKey = '';
let dirty = true;
let nowFn = () => Date.now();

// The folds left open and the form inputs still drawn, put back after a new drawing.
function carryOver(from, to) {
  if (!from) return;
  for (const fold of from.querySelectorAll('details[data-account-fold][open]')) {
    to.querySelector(`details[data-account-fold="${fold.getAttribute('data-account-fold')}"]`)?.setAttribute('open', '');
  }
  for (const input of from.querySelectorAll('[data-account-form] input[name]')) {
    const formName = input.closest('[data-account-form]').getAttribute('data-account-form');
    const twin = to.querySelector(`[data-account-form="${formName}"] input[name="${input.name}"]`);
    if (twin) twin.value = input.value;
  }
}

// The element of the new drawing that stands where `focused` stood.
function twinOf(focused, root) {
  if (!focused || !root) return null;
  if (root.contains(focused)) return focused;
  const formName = focused.closest?.('[data-account-form]')?.getAttribute('data-account-form');
  if (formName && focused.name) return root.querySelector(`[data-account-form="${formName}"] [name="${focused.name}"]`);
  const action = focused.getAttribute?.('data-account-action');
  return action ? root.querySelector(`[data-account-action="${action}"]`) : null;
}

function htmlElement(html) {
  const template = globalThis.document.createElement('template');
  template.innerHTML = html;
  return template.content.firstElementChild;
}

/** Puts the panel into its slot after a repaint; `focused` had the focus inside it before. */
export function mountOfficialAccountPanel(focused = null) {
  if (!controller) return;
  // Found by its class: a paint of a long list cannot afford matching every element.
  const slot = Array.from(globalThis.document?.getElementsByClassName?.('official-account-slot') ?? [])
    .find((el) => el.hasAttribute('data-official-account-slot')) ?? null;
  if (!slot) {
    openings.close();
    element = null;
    return;
  }
  const started = openings.open();
  const opening = openings.paint();
  // What may change a drawing without a change of state: this opening's
  // words, and a retry time the clock has passed.
  const ahead = (seconds) => knownTime(seconds) && seconds * 1000 > nowFn();
  const key = JSON.stringify([opening.fresh, opening.checking, opening.newNotice, opening.devices?.opening ?? 0,
    ahead(controller.view.startRetryAt), ahead(controller.view.closeRetryAt)]);
  let selection = null;
  if (focused && typeof focused.selectionStart === 'number') {
    selection = [focused.selectionStart, focused.selectionEnd, focused.selectionDirection];
  }
  if (started || dirty || !element || key !== drawnKey) {
    const view = { ...controller.view, recentCodeSignIn: controller.recentCodeSignIn() };
    const drawn = htmlElement(renderOfficialAccountPanel(view, opening, nowFn()));
    carryOver(element, drawn);
    const target = twinOf(focused, drawn);
    element = drawn;
    focused = target;
    bindOfficialAccountPanel(element, controller, (action) => openings.beforeRun(action));
    dirty = false;
    drawnKey = key;
  }
  if (element.parentNode !== slot) slot.replaceChildren(element);
  if (focused && globalThis.document.activeElement !== focused && element.contains(focused)) {
    focused.focus({ preventScroll: true });
    if (selection && typeof focused.setSelectionRange === 'function') {
      try {
        focused.setSelectionRange(...selection);
      } catch {
        // Not a text field.
      }
    }
  }
  void Promise.resolve().then(() => controller.load());
}

/** The Settings row's hint: the masked address, or "Without an account". */
export function accountRowHint(snapshot) {
  if (!snapshot || snapshot.state === 'signed_out' || snapshot.state === 'closed') return '';
  if (snapshot.masked_email) return snapshot.masked_email;
  return snapshot.state === 'active' ? 'Without an account' : '';
}

/**
 * The one account controller of the page, with its openings, wired to the
 * frame's repaint and to the file composer's allowance line.
 */
export function installOfficialAccount({ render, frameHooks, api, storage, now = () => Date.now() } = {}) {
  const repaint = typeof render === 'function' ? render : () => {};
  nowFn = now;
  let roundKey = null;
  controller = createOfficialAccountController({
    api: api ?? createOfficialAccountApi(),
    now,
    onChange: () => {
      // The allowance's round first: a new round with bytes available ends
      // the used-up state of what was refused before it.
      const quota = controller.view.snapshot?.send_quota;
      const key = allowanceRoundKey(quota);
      if (key !== null) {
        if (allowanceReturned(roundKey, quota)) {
          state.chats ??= {};
          state.chats.allowanceBackAtMs = now();
        }
        if (roundKey !== null && key !== roundKey) void fileSendComposer?.recheckSendingWaits?.();
        roundKey = key;
      }
      state.officialAccount = { hint: accountRowHint(controller.view.snapshot) };
      dirty = true;
      repaint();
    },
  });
  openings = createOfficialAccountOpenings(controller, storage === undefined ? {} : { storage });
  element = null;
  dirty = true;
  Object.assign(fileSendAccount, {
    precheck: () => controller.precheck(),
    snapshot: () => controller.view.snapshot,
  });
  if (frameHooks) frameHooks.mountOfficialAccountPanel = (focused) => mountOfficialAccountPanel(focused);
  globalThis.document?.addEventListener?.('visibilitychange', () => {
    if (globalThis.document.hidden !== true) openings.recheck();
    repaint();
  });
  return { controller, openings };
}
