// One showing of the Account panel: one check per opening and rechecks while
// it is shown, what may be called fresh, and which allowance notice is new,
// remembered across page starts.

import { sendAllowanceNoticeKey } from '../core/official-account-model.js';
import { lostSignIn } from './official-account-controller.js';

export const SENDING_NOTICES_KEY = 'quillmere.account.sending-notices.v1';
const STORED_NOTICES = 16;
const RECHECK_EVERY_MS = 300_000;
const RECHECKS_PER_OPENING = 12;
const CHECKS = new Set(['status', 'refresh']);

/** What a panel that is not shown may say: nothing fresh, nothing checking, no list, no new notice. */
export const CLOSED_OPENING = Object.freeze({ fresh: false, checking: false, devices: null, newNotice: false });

const subjectHeld = (view) => Boolean(view.snapshot) && !view.closedConfirmed
  && view.snapshot.state !== 'signed_out' && view.snapshot.state !== 'closed';

function readStoredNotices(storage) {
  try {
    const parsed = JSON.parse(storage?.getItem?.(SENDING_NOTICES_KEY) ?? '[]');
    return Array.isArray(parsed) ? parsed.filter((key) => typeof key === 'string') : [];
  } catch {
    return [];
  }
}

/**
 * The bookkeeping of the panel's showings: `open` and `close` as the slot
 * comes and goes, one check per opening and rechecks while shown, `beforeRun`
 * for each action the panel starts, and `paint` giving what this opening may
 * say.
 */
export function createOfficialAccountOpenings(controller, { storage = globalThis.localStorage ?? null,
  every = (fn, ms) => setInterval(fn, ms), stop = (timer) => clearInterval(timer),
  visible = () => globalThis.document?.hidden !== true, later = (fn) => setTimeout(fn, 0) } = {}) {
  let opening = 0;
  let shown = false;
  let timer = null;
  let rechecks = 0;
  let wanted = false;
  let scheduled = false;
  let checkingIn = 0;
  let pending = null;
  let fresh = null;
  let listSource = null;
  let scope = null;
  const seen = new Set();
  const announced = new Map();
  const view = controller.view;

  function startCheck() {
    scheduled = false;
    if (!shown || !wanted || !view.loaded || view.busy) return;
    wanted = false;
    const action = subjectHeld(view) ? 'refresh' : 'status';
    beforeRun(action);
    checkingIn = opening;
    void controller.run(action).finally(() => {
      checkingIn = 0;
    });
  }

  // A check asked for starts after the current paint, never inside one; when
  // it cannot start yet, a later paint starts it.
  function schedule() {
    if (scheduled || !wanted) return;
    scheduled = true;
    later(startCheck);
  }

  function ask() {
    wanted = true;
    schedule();
  }

  function open() {
    if (shown) return false;
    shown = true;
    opening += 1;
    rechecks = 0;
    ask();
    timer = every(() => {
      if (rechecks >= RECHECKS_PER_OPENING) return;
      rechecks += 1;
      recheck();
    }, RECHECK_EVERY_MS);
    return true;
  }

  function close() {
    if (!shown) return;
    shown = false;
    wanted = false;
    if (timer !== null) stop(timer);
    timer = null;
  }

  function recheck() {
    if (shown && visible() && !view.busy) ask();
  }

  function beforeRun(action) {
    pending = { action, opening, snapshot: view.snapshot, devices: view.devices, check: CHECKS.has(action) };
  }

  // Once the action is over, what it replaced is credited to its opening.
  function settle() {
    if (!pending || view.busy) return;
    const done = pending;
    pending = null;
    if (done.check && view.snapshot && view.snapshot !== done.snapshot && subjectHeld(view) && !lostSignIn(view.error)) {
      fresh = { opening: done.opening, snapshot: view.snapshot };
    }
    if (view.devices && view.devices !== done.devices) {
      listSource = { opening: done.opening, devices: view.devices, check: done.check,
        secs: done.check ? view.snapshot?.server_unix_secs : null,
        action: view.failedAction === done.action ? null : done.action };
    }
  }

  // Whether the snapshot's allowance notice is new in this opening.
  function markNotice() {
    const snapshot = view.snapshot;
    if (!snapshot || view.closedConfirmed || snapshot.state === 'signed_out' || snapshot.state === 'closed') scope = null;
    if (snapshot && view.devices?.notice_scope) scope = { value: view.devices.notice_scope, email: snapshot.masked_email };
    const usable = scope && snapshot && scope.email === snapshot.masked_email ? scope.value : null;
    const key = sendAllowanceNoticeKey(snapshot, usable);
    if (!key) return false;
    if (announced.has(key)) return announced.get(key) === opening;
    if (seen.has(key)) return false;
    seen.add(key);
    const stored = readStoredNotices(storage);
    if (stored.includes(key)) return false;
    try {
      storage?.setItem?.(SENDING_NOTICES_KEY, JSON.stringify([...stored, key].slice(-STORED_NOTICES)));
    } catch {
      // The window still remembers it.
    }
    announced.set(key, opening);
    return true;
  }

  function paint() {
    if (!shown) return CLOSED_OPENING;
    settle();
    schedule();
    return {
      fresh: Boolean(fresh && fresh.opening === opening && fresh.snapshot === view.snapshot),
      checking: checkingIn === opening && view.busy,
      devices: listSource && listSource.opening === opening && listSource.devices === view.devices ? listSource : null,
      newNotice: markNotice(),
    };
  }

  return { beforeRun, recheck, open, close, paint, opening: () => opening };
}
