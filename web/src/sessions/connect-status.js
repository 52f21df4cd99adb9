// The connect code's life on the card: the page's one status timer with the
// orvik it belongs to, minting a code, and reading its status until the
// daemon settles it.

import {
  normalizeConnectCode, readinessDrivingNow, seatRecoverySettlement, settledConnectStatus,
} from '../core/readiness-model.js';
import {
  CONNECT_POLL_MS, connectCardFor, connectCardVisibleFor, connectStateFor, env, isRecord, rosterBot, S, text,
} from './connect-state.js';
import { loadSeatRules } from './connect-seat-rules.js';

const MINT_FALLBACK = "Quillmere couldn't make a connect code just now.";
const MINT_EMPTY = "Quillmere couldn't make a connect code just now. Try again.";
const STATUS_FALLBACK = "Quillmere couldn't check this code just now.";
const MISMATCH = 'The connection reply did not match this message. Check again.';
const CONFLICT = 'This message could not be replaced. Check the current connection before trying again.';
const UNCONFIRMED = 'The previous message may still work. Check again before replacing it.';

// ---------------------------------------------------------------------------
// The status timer: one for the whole page, with the orvik it belongs to

export const timer = { handle: null, orvikId: '' };

export function stopConnectPolling() {
  if (timer.handle !== null) env.clearTimer(timer.handle);
  timer.handle = null;
  timer.orvikId = '';
}

export function scheduleConnectPoll(orvikId) {
  const id = text(orvikId);
  if (!id || (timer.handle !== null && timer.orvikId === id)) return;
  stopConnectPolling();
  timer.orvikId = id;
  timer.handle = env.setTimer(() => {
    timer.handle = null;
    timer.orvikId = '';
    if (connectCardVisibleFor(id)) void loadConnectStatus(id);
  }, CONNECT_POLL_MS);
}

export function viewOf(orvikId) {
  const bot = rosterBot(orvikId);
  return bot ? connectCardFor(bot) : null;
}

export function armIfPolling(orvikId) {
  const record = connectStateFor(orvikId);
  const view = viewOf(orvikId);
  if (record && !record.minting && view?.polling && connectCardVisibleFor(orvikId)) scheduleConnectPoll(orvikId);
}

// ---------------------------------------------------------------------------
// Minting

function clearRecoveryAttempt(record) {
  if (record.recoveryTarget) record.recoveryTarget = { ...record.recoveryTarget, attempt: '', usedReadEpoch: null };
}

export async function mintConnectCode(orvikId, { replacing = false } = {}) {
  const id = text(orvikId);
  const record = connectStateFor(id, true);
  if (!record || record.minting) return;
  if (replacing && record.connectCodeId) {
    if (!viewOf(id)?.replaceEnabled) return;
    record.minting = true;
    record.replaceConfirm = false;
    stopConnectPolling();
    const previous = record.connectCodeId;
    env.render();
    let answer;
    try {
      answer = await env.revokeUnused({ orvikId: id, connectCodeId: previous });
    } catch {
      Object.assign(record, { minting: false, previousCodeStillLive: true, statusError: UNCONFIRMED,
        statusCategory: 'replacement_unconfirmed' });
      env.render();
      return;
    }
    const settled = settledConnectStatus(answer, previous, id);
    if (!settled || !['revoked', 'expired'].includes(settled.state)) {
      if (settled) record.status = settled;
      Object.assign(record, { minting: false, statusError: CONFLICT, statusCategory: 'replacement_conflict' });
      if (settled?.state === 'used') noteRecoveryReceipt(record, settled);
      env.render();
      return;
    }
    Object.assign(record, { minting: false, replaced: true, previousCodeStillLive: false });
  } else {
    record.replaced = false;
    record.previousCodeStillLive = false;
  }
  stopConnectPolling();
  clearRecoveryAttempt(record);
  // Reset before the call: closing and reopening during a slow mint finds it in flight.
  Object.assign(record, { minting: true, replaceConfirm: false, phase: 'loading', error: '', status: null, statusError: '',
    statusCategory: '', copied: false, code: '', connectCodeId: '', expiresAtMs: 0 });
  env.render();
  try {
    const answer = await env.createCode({ orvikId: id });
    const source = isRecord(answer) ? answer : {};
    const codeId = typeof source.connect_code_id === 'string' ? source.connect_code_id : String(source.connect_code_id ?? '');
    const code = typeof source.code === 'string' ? source.code : String(source.code ?? '');
    // A code with no connect-code form can never be pasted: the mint failed,
    // and no attempt stands that a status read or a retry could ask about.
    const whole = text(codeId) !== '' && normalizeConnectCode(code) !== '';
    const expiry = Number(source.expires_at_ms);
    Object.assign(record, { connectCodeId: whole ? codeId : '', code: whole ? code : '',
      expiresAtMs: whole && Number.isFinite(expiry) && expiry > 0 ? expiry : 0 });
    if (whole && record.recoveryTarget) record.recoveryTarget = { ...record.recoveryTarget, attempt: record.connectCodeId };
    record.phase = whole ? 'ready' : 'error';
    record.error = whole ? '' : MINT_EMPTY;
  } catch (failure) {
    record.phase = 'error';
    record.error = env.presentError(failure, MINT_FALLBACK) || MINT_FALLBACK;
  }
  record.minting = false;
  armIfPolling(id);
  env.render();
}

// ---------------------------------------------------------------------------
// Status reads

/**
 * How the chat being reconnected stands: the settlement of the current
 * attempt against the Readiness rows read under this snapshot, or null
 * without a target.
 */
export function seatRecoveryViewFor(orvikId) {
  const id = text(orvikId);
  const record = connectStateFor(id);
  const target = record?.recoveryTarget;
  if (!target) return null;
  const entry = S().readinessSessions?.[id] ?? null;
  const current = entry && entry.generation !== null && entry.generation === S().projectionGeneration;
  const rows = current ? readinessDrivingNow({ sessions: entry.sessions, generation: entry.generation,
    requireSeatRecovery: true, seatRecoveryRead: entry.seatRecoveryRead, orvikId: id }).rows : null;
  return seatRecoverySettlement({ target, status: record.status, attempt: record.connectCodeId, orvikId: id, rows,
    readEpoch: entry ? entry.settledReadEpoch : null, readPending: Boolean(entry?.loading || entry?.rereadPending) });
}

// The first answer saying the target's own chat used this attempt's code
// keeps the Readiness request epoch of that moment and reads Readiness
// again: only a read newer than the receipt can say the chat is back.
function noteRecoveryReceipt(record, settled) {
  const target = record.recoveryTarget;
  if (!target || settled.state !== 'used' || target.usedReadEpoch !== null || target.attempt !== record.connectCodeId) return;
  const view = seatRecoverySettlement({ target, status: settled, attempt: record.connectCodeId, orvikId: target.orvikId,
    rows: null, readEpoch: null, readPending: false });
  if (view.state !== 'unverified') return;
  const epoch = Number(S().readinessSessions?.[target.orvikId]?.requestEpoch) || 0;
  record.recoveryTarget = { ...target, usedReadEpoch: epoch };
  env.loadReadinessSessions(target.orvikId, true);
}

/** "Check again" of an unverified reconnect: one Readiness read, never a new code. */
export function retrySeatRecoveryRead(orvikId, reference) {
  const id = text(orvikId);
  const record = connectStateFor(id);
  const target = record?.recoveryTarget;
  if (!target || record.minting || !connectCardVisibleFor(id) || target.reference !== text(reference)
    || typeof target.usedReadEpoch !== 'number' || seatRecoveryViewFor(id)?.state !== 'unverified') return;
  env.loadReadinessSessions(id, true);
  env.render();
}

/** One status read of the current attempt, shared by every caller. */
export function loadConnectStatus(orvikId) {
  const id = text(orvikId);
  const record = connectStateFor(id);
  if (!record || !record.connectCodeId || record.minting) return Promise.resolve();
  if (record.statusRead) return record.statusRead;
  const attempt = record.connectCodeId;
  const read = (async () => {
    let answer;
    let failure = null;
    try {
      answer = await env.readCode({ orvikId: id, connectCodeId: attempt });
    } catch (error) {
      failure = error ?? {};
    }
    if (record.statusRead === read) record.statusRead = null;
    if (connectStateFor(id) !== record || record.connectCodeId !== attempt || record.minting) return;
    if (failure) {
      record.statusCategory = typeof failure?.category === 'string' ? failure.category : '';
      record.statusError = env.presentError(failure, STATUS_FALLBACK) || STATUS_FALLBACK;
    } else {
      const settled = settledConnectStatus(answer, attempt, id);
      if (!settled) {
        record.statusError = MISMATCH;
        record.statusCategory = 'invalid_reply';
      } else {
        record.status = settled;
        record.statusError = '';
        record.statusCategory = '';
        if (['used', 'revoked', 'expired'].includes(settled.state)) record.previousCodeStillLive = false;
        if (settled.state === 'used' && record.connectedRefreshAttempt !== attempt) {
          record.connectedRefreshAttempt = attempt;
          env.loadHostIntegrations('connected');
          void loadSeatRules(id, true);
        }
        noteRecoveryReceipt(record, settled);
      }
    }
    if (!connectCardVisibleFor(id)) {
      if (timer.orvikId === id) stopConnectPolling();
    } else if (viewOf(id)?.polling) {
      scheduleConnectPoll(id);
    } else if (timer.orvikId === id) {
      stopConnectPolling();
    }
    env.render();
  })();
  record.statusRead = read;
  return read;
}
