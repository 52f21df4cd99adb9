// Whether a room has ended, read from any source that speaks of it (a group
// row, a group-list row, a members answer). Disbanded is sticky: an older
// "active" never outweighs a newer "disbanded", and no text is ever read to
// guess that a room ended.

const GROUP_LIFECYCLE = Object.freeze({ ACTIVE: 'active', DISBANDED: 'disbanded', UNKNOWN: 'unknown' });

const word = (source) => {
  for (const key of ['lifecycle_state', 'lifecycleState', 'state']) {
    if (typeof source?.[key] === 'string') return source[key].trim().toLowerCase();
  }
  return '';
};

const disbandedTime = (source) => {
  const raw = source?.disbanded_at_ms ?? source?.disbandedAtMs;
  return typeof raw === 'number' && Number.isFinite(raw) && raw > 0 ? Math.floor(raw) : 0;
};

export function normalizeGroupLifecycle(source) {
  const state = word(source);
  if (state === GROUP_LIFECYCLE.DISBANDED) return { state, disbandedAtMs: disbandedTime(source) };
  if (state === GROUP_LIFECYCLE.ACTIVE) return { state, disbandedAtMs: 0 };
  return { state: GROUP_LIFECYCLE.UNKNOWN, disbandedAtMs: 0 };
}

export function mergeGroupLifecycles(...sources) {
  let disbanded = false;
  let active = false;
  let at = 0;
  for (const source of sources.flat(Infinity)) {
    if (source === null || source === undefined) continue;
    const read = normalizeGroupLifecycle(source);
    if (read.state === 'disbanded') {
      disbanded = true;
      at = Math.max(at, read.disbandedAtMs);
    } else if (read.state === 'active') {
      active = true;
    }
  }
  if (disbanded) return { state: 'disbanded', disbandedAtMs: at };
  return { state: active ? 'active' : 'unknown', disbandedAtMs: 0 };
}

export const groupIsDisbanded = (source) => normalizeGroupLifecycle(source).state === 'disbanded';

// ---------------------------------------------------------------------------
// Disbanding: who may, and the card's life

export const GROUP_DISBANDED_COPY = Object.freeze({
  label: 'Disbanded',
  title: 'This group has been disbanded.',
  detail: 'You can still view its history, but new messages cannot be sent.',
  ownerDetail: 'Ends this group for everyone. Each device keeps its own history.',
});

export const GROUP_DISBAND_PHASE = Object.freeze({
  OPENING: 'opening', PENDING: 'pending', SETTLING: 'settling', DISBANDED: 'disbanded', CANCELLED: 'cancelled', ERROR: 'error',
});

export const GROUP_DISBAND_NOT_OPENED = 'That confirmation could not be opened. Try again.';
export const GROUP_DISBAND_OPEN_FAILED = 'The confirmation could not be opened. Nothing changed — try again.';
export const GROUP_DISBAND_UNKNOWN = 'Quillmere could not confirm whether the group changed. Check its status before trying again.';
export const GROUP_DISBAND_PREVIEW_FALLBACK = 'Disband this group. Each device will keep its local history.';

const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');

/**
 * The carrier that may disband: none once the room is disbanded; else the
 * first carrier whose read loaded without error and whose roster marks
 * itself owner. Admins, members, list order and names confer nothing.
 */
export function groupDisbandAuthority({ carriers = [], readsByOrvik = {}, disbanded = false } = {}) {
  if (disbanded) return null;
  for (const orvikId of Array.isArray(carriers) ? carriers : []) {
    const read = readsByOrvik?.[orvikId];
    if (!read?.loaded || read.loading || trimmed(read.error)) continue;
    const owner = (Array.isArray(read.members) ? read.members : [])
      .some((member) => member?.is_self === true && trimmed(member.role).toLowerCase() === 'owner');
    if (owner) return { orvikId };
  }
  return null;
}

export const groupDisbandOpening = (orvikId, groupId) => ({
  phase: GROUP_DISBAND_PHASE.OPENING, orvikId: trimmed(orvikId), groupId: trimmed(groupId), pendingId: '', preview: '',
  expiresAt: 0, error: '',
});

/** The opening card given the preview's answer: pending, or the error when the answer opened nothing usable. */
export function groupDisbandPending(opening, answer) {
  const pendingId = trimmed(answer?.pending_confirmation_id);
  const preview = trimmed(answer?.consequences);
  if (!pendingId || !preview) return groupDisbandFailed(opening, GROUP_DISBAND_NOT_OPENED);
  const expiry = Number(answer?.expires_at_unix);
  return { ...opening, phase: GROUP_DISBAND_PHASE.PENDING, pendingId, preview, expiresAt: Number.isFinite(expiry) && expiry > 0 ? Math.floor(expiry) : 0, error: '' };
}

export const groupDisbandSettling = (action) => ({ ...action, phase: GROUP_DISBAND_PHASE.SETTLING, error: '' });

/** Only a clean cancel or a disband with history kept counts; anything else is the unknown outcome. */
export function groupDisbandSettled(action, payload) {
  if (payload?.status === 'cancelled') return { ...action, phase: GROUP_DISBAND_PHASE.CANCELLED, error: '' };
  if (payload?.status === 'disbanded' && payload?.history_preserved === true) {
    return { ...action, phase: GROUP_DISBAND_PHASE.DISBANDED, error: '' };
  }
  return groupDisbandFailed(action, GROUP_DISBAND_UNKNOWN);
}

export const groupDisbandFailed = (card, message) => ({
  ...card, phase: GROUP_DISBAND_PHASE.ERROR, error: trimmed(message) || GROUP_DISBAND_UNKNOWN,
});

/** The approval card of a disband: open while pending or settling, never offering "Always". */
export function groupDisbandCard(action) {
  const phase = action?.phase;
  const open = phase === GROUP_DISBAND_PHASE.PENDING || phase === GROUP_DISBAND_PHASE.SETTLING;
  const card = { open, expiresAt: Number(action?.expiresAt) || 0, canAlways: false, preview: trimmed(action?.preview) || GROUP_DISBAND_PREVIEW_FALLBACK,
    outcome: '', effectState: '', effectSentence: '', nextStep: '' };
  if (phase === GROUP_DISBAND_PHASE.DISBANDED) {
    Object.assign(card, { outcome: 'approved', effectState: 'applied', effectSentence: 'This group was disbanded. Its history is still available.' });
  } else if (phase === GROUP_DISBAND_PHASE.CANCELLED) {
    Object.assign(card, { outcome: 'cancelled', effectState: 'no_effect', effectSentence: 'Nothing changed. The group is still active.' });
  }
  return card;
}
