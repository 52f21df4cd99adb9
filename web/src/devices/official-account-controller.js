// The account controller of the Account panel: the account's state as the
// page keeps it and every account action, each checked before it is sent and
// told in the account's own words when it fails.
//
// No code, password or address typed by the owner is stored: a form hands
// its fields to one action and is reset before the action runs, and the
// action hands them to one command call. Only the address the owner meant to
// sign in or close with is kept, in memory.

import { createOfficialAccountApi } from './official-account-api.js';
import {
  CODE_ON_ITS_WAY, NOT_A_CODE, PW_IS_REMOVED, PW_IS_SET, PW_PAIR_DIFFERS, PW_RULE, SIGNED_IN, loginCodeOrNull,
  passwordAcceptable,
} from '../core/official-account-words.js';

const CODE_SIGN_IN_FRESH_MS = 15 * 60 * 1000;

// Failures that may mean the stored sign-in is gone.
const LOST_SIGN_IN = new Set(['revoked', 'authentication_required', 'expired']);

const NOT_THIS_ACCOUNT = "That is not this account's email address. Enter the address this computer is signed in with.";
const SIGNED_OUT = 'Signed out on this computer. It keeps your ORviks and conversations and goes on without an account.';
const WENT_ON_WITHOUT = 'This computer goes on without an account. It keeps your ORviks and conversations.';
const SIGN_OUT_UNCONFIRMED = 'Signed out on this computer. Quillmere could not confirm it with the service yet.';

const str = (value) => (typeof value === 'string' ? value : '');

/** The snapshot holds an address: this computer is signed in to it. */
export const hasAddress = (snapshot) => Boolean(snapshot?.masked_email)
  && snapshot.state !== 'signed_out' && snapshot.state !== 'closed';

/** The failure may mean the stored sign-in is gone. */
export const lostSignIn = (error) => LOST_SIGN_IN.has(error?.code);

/**
 * Whether a typed address may be this account's, by its mask "o***@example.com".
 * A mask or an address this cannot read passes: the service decides.
 */
export function sameAccountAddress(typed, masked) {
  const address = str(typed).trim().toLowerCase();
  const mask = str(masked).toLowerCase();
  const printable = /^[\x20-\x7e]*$/;
  const parts = mask.split('***@');
  const at = address.lastIndexOf('@');
  if (parts.length !== 2 || at < 1 || !printable.test(address) || !printable.test(mask)) return true;
  return address[0] === parts[0] && address.slice(at + 1) === parts[1];
}

/**
 * The account state the page keeps and every account action. `api` is the
 * account adapter, `onChange` is called after every change of state, `now`
 * gives page time in ms.
 */
export function createOfficialAccountController({ api = createOfficialAccountApi(), onChange = () => {},
  now = () => Date.now() } = {}) {
  const view = {
    snapshot: null, entitlement: null, busy: false, loaded: false, method: 'code', email: '', challenge: false,
    challengeEmail: '', startRetryAt: null, startRefusal: null, signInAgain: false, mergedByPhone: false,
    codeSignInAt: 0, passwordForm: null, closeEmail: '', closeChallenge: false, closeRetryAt: null,
    closeUnknown: false, closedConfirmed: false, devices: null, error: null, failedAction: null, notice: '',
    inputError: '', inputErrorAction: null,
  };
  const changed = () => onChange();

  function takeFlags(flags) {
    if (typeof flags?.pending_challenge === 'boolean') view.challenge = flags.pending_challenge;
    if (typeof flags?.sign_in_again === 'boolean') view.signInAgain = flags.sign_in_again;
    if (typeof flags?.merged_by_phone === 'boolean') view.mergedByPhone = flags.merged_by_phone;
  }

  function accept(snapshot) {
    takeFlags(snapshot);
    const heldBefore = hasAddress(view.snapshot);
    view.snapshot = snapshot;
    if (!hasAddress(snapshot)) {
      view.devices = null;
      view.closeChallenge = false;
      view.passwordForm = null;
      if (heldBefore || snapshot.state === 'closed') {
        view.closeEmail = '';
        view.closeRetryAt = null;
        view.codeSignInAt = 0;
      }
    }
    view.closedConfirmed = snapshot.state === 'closed';
    if (view.closedConfirmed) view.closeUnknown = false;
  }

  // A lost sign-in fails the whole action; any other failure is told only
  // when nothing else is.
  async function loadDevices() {
    view.devices = null;
    if (!hasAddress(view.snapshot)) return;
    try {
      const list = await api.devices();
      view.devices = list;
      takeFlags(list);
    } catch (error) {
      takeFlags(error);
      if (lostSignIn(error)) throw error;
      if (!view.error) {
        view.error = error;
        view.failedAction = 'devices';
      }
    }
  }

  // The fields of a form as the action's input, or the sentence of the check
  // that failed; nothing is sent for a failed check.
  function inputFor(action, fields) {
    switch (action) {
      case 'verify': {
        const code = loginCodeOrNull(fields.code);
        return code ? { input: { code } } : { refused: NOT_A_CODE };
      }
      case 'close': {
        const code = loginCodeOrNull(fields.email_reverification);
        return code ? { input: { email_reverification: code } } : { refused: NOT_A_CODE };
      }
      case 'passwordSignIn':
        if (!passwordAcceptable(fields.password)) return { refused: PW_RULE };
        return { input: { email: str(fields.email).trim(), password: fields.password } };
      case 'passwordSet':
        if (!passwordAcceptable(fields.new_password)) return { refused: PW_RULE };
        if (fields.repeat_password !== fields.new_password) return { refused: PW_PAIR_DIFFERS };
        return { input: { new_password: fields.new_password, current_password: str(fields.current_password) } };
      case 'passwordRemove':
        return { input: { current_password: str(fields.current_password) } };
      case 'freshCode':
        if (!sameAccountAddress(fields.email, view.snapshot?.masked_email)) return { refused: NOT_THIS_ACCOUNT };
        return { input: { email: str(fields.email).trim() }, as: 'start' };
      case 'start':
      case 'startClose':
        return { input: { email: str(fields.email).trim() } };
      case 'revoke':
        return { input: { device_ref: str(fields.device_ref) } };
      default:
        return { input: {} };
    }
  }

  async function perform(action, input, { fromSetPassword, afterLostSignIn }) {
    switch (action) {
      case 'start':
      case 'startClose': {
        const answer = await api[action](input);
        takeFlags(answer);
        const retryKey = action === 'start' ? 'startRetryAt' : 'closeRetryAt';
        if (answer.outcome === 'refused') {
          view.startRefusal = answer;
          view.failedAction = action;
          if (answer.resets_at_unix_secs !== null) view[retryKey] = answer.resets_at_unix_secs;
          return;
        }
        if (action === 'start') {
          view.challengeEmail = view.email;
          view.closedConfirmed = false;
        } else {
          view.closeChallenge = true;
        }
        view[retryKey] = answer.next_request_at_unix_secs;
        view.notice = CODE_ON_ITS_WAY;
        return;
      }
      case 'revoke': {
        takeFlags(await api.revoke(input));
        accept(await api.status());
        view.notice = hasAddress(view.snapshot) ? 'That device was removed from your account.'
          : 'This computer was removed from your account. It keeps working without an account.';
        await loadDevices();
        return;
      }
      case 'logout': {
        takeFlags(await api.logout());
        accept(await api.status());
        Object.assign(view, { email: '', challengeEmail: '', startRetryAt: null, closeEmail: '', closeRetryAt: null,
          closeChallenge: false, devices: null, method: 'code' });
        view.notice = afterLostSignIn ? WENT_ON_WITHOUT : SIGNED_OUT;
        return;
      }
      case 'close': {
        takeFlags(await api.close(input));
        Object.assign(view, { closedConfirmed: true, closeUnknown: false, closeChallenge: false, snapshot: null,
          devices: null });
        view.notice = 'Your account is closed. Your local conversations and ORviks are kept.';
        return;
      }
      default: {
        accept(await api[action](input));
        if (action === 'refresh' && hasAddress(view.snapshot)) view.closeUnknown = false;
        if (action === 'verify' || action === 'passwordSignIn') {
          Object.assign(view, { email: '', challengeEmail: '', startRetryAt: null, startRefusal: null,
            closeUnknown: false, closedConfirmed: false, method: 'code', codeSignInAt: action === 'verify' ? now() : 0 });
          view.notice = fromSetPassword ? 'Code accepted. You can set your password now.' : SIGNED_IN;
        }
        if (action === 'passwordSet') {
          view.passwordForm = null;
          view.notice = PW_IS_SET;
        }
        if (action === 'passwordRemove') {
          view.passwordForm = null;
          view.notice = PW_IS_REMOVED;
        }
        if (action !== 'status') await loadDevices();
      }
    }
  }

  async function recover(action, error) {
    view.error = error;
    view.failedAction = action;
    takeFlags(error);
    if (action === 'close' && (error.close_outcome === 'unknown' || error.code === 'service_unavailable')) {
      view.closeUnknown = true;
    }
    const unanswered = error.pending_challenge === null && error.sign_in_again === null;
    if (action !== 'status' && (unanswered || action === 'logout' || action === 'revoke' || lostSignIn(error))) {
      try {
        accept(await api.status());
      } catch {
        // The last reading stays.
      }
      if ((action === 'logout' || action === 'revoke') && view.snapshot?.state === 'signed_out') {
        view.notice = SIGN_OUT_UNCONFIRMED;
      }
    }
    if (action === 'revoke' && error.code === 'service_access_required') {
      try {
        await loadDevices();
      } catch {
        // The refusal stands; no removal control is drawn without a list.
      }
    }
  }

  const LOCAL = {
    useCode: { method: 'code' }, usePassword: { method: 'password' },
    openSetPassword: { passwordForm: 'set' }, openChangePassword: { passwordForm: 'change' },
    openRemovePassword: { passwordForm: 'remove' }, closePasswordForm: { passwordForm: null },
  };

  async function run(name, fields = {}) {
    if (view.busy) return;
    if (Object.hasOwn(LOCAL, name)) {
      Object.assign(view, LOCAL[name], { error: null, failedAction: null, inputError: '' });
      if (name === 'useCode' || name === 'usePassword') view.startRefusal = null;
      changed();
      return;
    }
    const checked = inputFor(name, fields ?? {});
    if (checked.refused) {
      Object.assign(view, { inputError: checked.refused, inputErrorAction: name, error: null, failedAction: null,
        notice: '' });
      changed();
      return;
    }
    const action = checked.as ?? name;
    if (action === 'start') {
      if (checked.input.email !== view.email) view.startRetryAt = null;
      view.email = checked.input.email;
    }
    if (action === 'startClose') view.closeEmail = checked.input.email;
    const context = { fromSetPassword: action === 'verify' && view.passwordForm === 'set',
      afterLostSignIn: action === 'logout' && view.signInAgain };
    Object.assign(view, { busy: true, error: null, failedAction: null, notice: '', inputError: '',
      inputErrorAction: null });
    if (action === 'start' || action === 'startClose') view.startRefusal = null;
    changed();
    try {
      await perform(action, checked.input, context);
    } catch (error) {
      await recover(action, error);
    }
    try {
      view.entitlement = await api.entitlement();
    } catch {
      view.entitlement = null;
    }
    view.busy = false;
    view.loaded = true;
    changed();
  }

  function load() {
    if (view.loaded || view.busy) return Promise.resolve();
    return run('status');
  }

  // A fresh reading before a send preview words the allowance; a failure
  // keeps the last reading and shows nothing.
  async function precheck() {
    if (!view.loaded && !view.busy) await run('status');
    if (view.busy || view.closedConfirmed || view.snapshot?.state !== 'active') return;
    view.busy = true;
    changed();
    try {
      accept(await api.refresh());
      view.error = null;
      view.failedAction = null;
    } catch {
      // The last reading stays.
    }
    view.busy = false;
    changed();
  }

  return {
    view,
    load,
    run,
    recentCodeSignIn: () => view.codeSignInAt > 0 && now() - view.codeSignInAt < CODE_SIGN_IN_FRESH_MS,
    precheck,
    hide: () => {},
  };
}
