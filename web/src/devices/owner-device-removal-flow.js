// Unlinking a phone: the order in which a removal's answers reach the
// screen, the words of its confirmations and its receipt, and the rename
// editor's one check. A removal is home-wide: the serving daemon's answer
// is shown at once, then the home's re-read once the running orviks have
// been told. A phone the removal saw revoked stays revoked on screen even
// when a later read has not caught up. Pure: the commands come in as
// collaborators.

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const collapse = (value) => (typeof value === 'string' ? value.replace(/\s+/g, ' ').trim() : '');
const hasId = (row) => isObject(row) && typeof row.id === 'string' && row.id !== '';

export const OWNER_DEVICE_NAME_MAX = 40;

/** The list an answer carries: the answer itself, else its `data`, else null. */
export function ownerDeviceListAnswer(raw) {
  if (!isObject(raw)) return null;
  if (Array.isArray(raw.devices)) return raw;
  if (isObject(raw.data) && Array.isArray(raw.data.devices)) return raw.data;
  return null;
}

/**
 * The list to show after a removal's answer: the answer's keys win, the list
 * on screen fills what it leaves out, and its rows are laid over the rows of
 * the same id; a row the answer does not carry is gone.
 */
export function ownerDeviceRemovalPublication(previous, answer) {
  if (!isObject(answer)) return null;
  if (!isObject(previous)) return answer;
  const before = new Map((Array.isArray(previous.devices) ? previous.devices : []).filter(hasId).map((row) => [row.id, row]));
  const devices = answer.devices.map((row) => (hasId(row) && before.has(row.id) ? { ...before.get(row.id), ...row } : row));
  return { ...previous, ...answer, devices };
}

const recount = (list, rows) => {
  const out = { ...list, devices: rows };
  if ('active_count' in list) out.active_count = rows.filter((row) => row?.status === 'active').length;
  if ('revoked_count' in list) out.revoked_count = rows.filter((row) => row?.status === 'revoked').length;
  return out;
};

/** A later list whose rows still call a phone this removal saw revoked anything else takes the fence's row. */
export function ownerDeviceFenceStands(fenced, later) {
  if (!isObject(later) || !Array.isArray(later.devices)) return later;
  const fences = new Map((isObject(fenced) && Array.isArray(fenced.devices) ? fenced.devices : [])
    .filter((row) => hasId(row) && row.status === 'revoked').map((row) => [row.id, row]));
  let replaced = false;
  const rows = later.devices.map((row) => {
    if (!hasId(row) || row.status === 'revoked' || !fences.has(row.id)) return row;
    replaced = true;
    return fences.get(row.id);
  });
  return replaced ? recount(later, rows) : later;
}

/** Whether a read with this ticket may replace the one on screen. */
export const ownerDeviceReadWins = (published, ticket) => Number(ticket) > Number(published);

/**
 * One phone's removal: revoke, show its answer at once, tell the running
 * orviks, and show the home's re-read when it is another list. A refused
 * revoke is raised and nothing is shown.
 */
export async function removeOwnerDevice(id, { revoke, fanOut, publish, current }) {
  const answer = await revoke(id);
  const published = ownerDeviceRemovalPublication(current(), ownerDeviceListAnswer(answer));
  if (published) publish(published);
  const later = ownerDeviceFenceStands(published, ownerDeviceListAnswer(await fanOut(id, published)));
  if (later && later !== published) publish(later);
  return later ?? published;
}

// ---------------------------------------------------------------------------
// Confirmations

/** The orviks a removal reaches and how many of them the roster saw stopped. */
export function ownerDeviceHomeScope(orvikIds, livenessById = {}) {
  const ids = Array.isArray(orvikIds) ? orvikIds : [];
  const stopped = ids.filter((id) => (livenessById instanceof Map ? livenessById.get(id) : livenessById?.[id]) === 'stopped').length;
  return { total: ids.length, stopped };
}

function scopeSentence(subject, scope) {
  const total = Math.max(0, Number(scope?.total) || 0);
  const stopped = Math.min(total, Math.max(0, Number(scope?.stopped) || 0));
  const head = total > 1 ? `${subject} will lose access to all ${total} ORviks on this computer.`
    : `${subject} will stop approving owner actions on this computer.`;
  if (stopped === 0) return head;
  return stopped === 1 ? `${head} 1 of them isn't running right now; it will drop it the next time it starts.`
    : `${head} ${stopped} of them aren't running right now; they will drop it the next time they start.`;
}

export function ownerDeviceRevokeConfirm(row, scope) {
  const subject = collapse(row?.name) || 'This phone';
  return { title: 'Unlink this phone?', body: scopeSentence(subject, scope), confirmLabel: 'Unlink phone' };
}

export function ownerDeviceBatchRevokeConfirm(rows, scope) {
  const names = (Array.isArray(rows) ? rows : []).map((row) => collapse(row?.name)).filter(Boolean);
  const count = names.length;
  if (count <= 1) return { ...ownerDeviceRevokeConfirm({ name: names[0] ?? '' }, scope), names, count };
  return { title: `Unlink ${count} phones?`, body: scopeSentence('These phones', scope), confirmLabel: `Unlink ${count} phones`,
    names, count };
}

// ---------------------------------------------------------------------------
// Receipts

const pendingOf = (payload) => {
  const list = ownerDeviceListAnswer(payload) ?? (isObject(payload) ? payload : {});
  const home = list.home_revocation;
  if (isObject(home) && typeof home.pending_on === 'number') return home.pending_on;
  const convergence = list.removal_convergence;
  if (isObject(convergence) && typeof convergence.pending_bots === 'number') return convergence.pending_bots;
  return 0;
};

/** The result line of a removal; the orviks still catching up are progress, never a failure. */
export function ownerDeviceRemovalReceipt(payload, { removedCount = 1 } = {}) {
  const count = Math.max(1, Number(removedCount) || 1);
  const headline = count === 1 ? 'Phone removed.' : `${count} phones removed.`;
  const pending = pendingOf(payload);
  if (!(pending > 0)) return { result: headline, progress: '' };
  const progress = pending === 1 ? 'Your other ORvik is still catching up.' : `Your other ${pending} ORviks are still catching up.`;
  return { result: `${headline} ${progress}`, progress };
}

/** The removed row's line of where the removal stands across the home. */
export function ownerDeviceHomeRemovalLabel(row) {
  const home = row?.home_revocation;
  if (!isObject(home) || typeof home.pending_on !== 'number' || typeof home.revoked_on !== 'number' || home.pending_on < 0) return '';
  if (home.pending_on === 0) return 'Removed from this computer';
  return home.pending_on === 1 ? 'Removed · 1 more ORvik is still catching up'
    : `Removed · ${home.pending_on} more ORviks are still catching up`;
}

// ---------------------------------------------------------------------------
// Rename

/** The draft's problem, or '' when it may be sent. */
export function ownerDeviceRenameProblem(draft) {
  const name = collapse(String(draft ?? ''));
  if (!name) return 'Type a name for this phone.';
  if ([...name].length > OWNER_DEVICE_NAME_MAX) return `Use a name of ${OWNER_DEVICE_NAME_MAX} characters or fewer.`;
  return '';
}
