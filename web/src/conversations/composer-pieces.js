// Shared rules of every Chats composer: why a dropped or picked file was
// refused, whether Send may go while the tray holds file chips, the task
// composer's hint, and the tray targets of a row.

import { displayError } from '../core/main-wording.js';
import { timeLabel } from '../core/app-state.js';

export const TRAY_FILE_LIMIT = 8;
export const TRAY_FILE_BYTES = 100_000_000;
const ATTACHMENT_FALLBACK = 'That attachment could not be used. Choose it again or send the task without it.';

const REFUSALS = {
  too_large: `Over ${TRAY_FILE_BYTES / 1_000_000} MB`,
  directory: 'A folder — attach the files inside it',
  unreadable: "Couldn't be read",
  duplicate: 'Already attached',
  over_limit: `Only ${TRAY_FILE_LIMIT} files at once`,
};

export function trayRefusalReason(verdict, detail) {
  if (Object.hasOwn(REFUSALS, verdict)) return REFUSALS[verdict];
  return detail === 'web_text' ? 'Not a file from this computer' : "Couldn't be added";
}

// The file tray of a target, as the file composer keeps it: `count` of
// chips, `busy` while they are being sent, `ready` when every chip's
// estimate allows it, and the tray's own `reason` when it does not.
export const composerEnv = {
  trayState: () => ({ count: 0, busy: false, ready: true, reason: '' }),
};

/** Whether a composer's Send may go, and why not. */
export function traySendGate(targets, draft, pending) {
  if (pending) return { enabled: false, reason: '' };
  const trays = (Array.isArray(targets) ? targets : []).filter(Boolean).map((target) => composerEnv.trayState(target) ?? {});
  const withChips = trays.filter((tray) => Number(tray.count) > 0);
  if (!withChips.length) return { enabled: String(draft ?? '').trim() !== '', reason: '' };
  if (withChips.some((tray) => tray.busy)) return { enabled: false, reason: 'Sending…' };
  const waiting = withChips.find((tray) => !tray.ready);
  if (waiting) return { enabled: false, reason: String(waiting.reason ?? '') };
  return { enabled: true, reason: '' };
}

export function contactTrayTarget(row) {
  if (row?.kind !== 'contact' || !row.identity || !row.contactId) return null;
  return { orvikId: row.identity, targetKind: 'contact', targetId: row.contactId };
}

export function taskComposerHintState(validation, attachmentError) {
  if (validation?.reason === 'sending') return 'pending';
  if (attachmentError) return 'attachment-error';
  return validation?.ok ? 'valid' : 'invalid';
}

export function taskComposerHintText(validation, attachmentError) {
  if (validation?.reason === 'sending') return '';
  if (attachmentError) return displayError(attachmentError, ATTACHMENT_FALLBACK) || ATTACHMENT_FALLBACK;
  if (validation?.ok || validation?.reason === 'empty') return '';
  return String(validation?.hint ?? '');
}

/** The time window the journal's session filter shows for a work session. */
export function sessionWindowLabel(session) {
  const start = Number(session?.startedAtMs) || 0;
  const end = Number(session?.endedAtMs) || 0;
  if (!start && !end) return 'time unknown';
  if (!start || !end || start === end) return timeLabel(end || start);
  return `${timeLabel(start)} - ${timeLabel(end)}`;
}
