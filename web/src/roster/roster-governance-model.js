// The pure decisions behind archiving, restoring and the default orvik:
// where the owner lands after an archive, how a registry date reads, and
// which orvik a backup or a restore may target. An archived orvik is never a
// target, and a choice is never quietly moved to another orvik. A refusal is
// worded by the main module's `displayGovernanceError`.

export const ROSTER_ROUTE = 'desktop';
export const PROFILE_ROUTE = 'rolecard';
export const UNKNOWN_TIME_LABEL = '— unknown';

export const BACKUP_NEEDS_A_TEAMMATE = 'There is no ORvik on this computer yet. Add one, and you can back them up.';
export const BACKUP_NEEDS_ACTIVE_TEAMMATE = 'Every ORvik is archived. Bring one back from the Archived list, or add a new'
  + ' ORvik, and you can back them up.';
export const RESTORE_NEEDS_A_TEAMMATE = 'Add an ORvik first. A backup is restored into an existing ORvik, so there has'
  + ' to be one for it to land in.';
export const RESTORE_NEEDS_ACTIVE_TEAMMATE = 'Every ORvik is archived. Bring one back from the Archived list, and a'
  + ' backup can be restored into it.';

const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');
const idOf = (row) => String(row?.orvik_id ?? '').trim();
export const isArchivedOrvik = (row) => row?.archived === true || row?.status === 'archived';
const targetName = (row) => trimmed(row?.display_name) || trimmed(row?.codename) || 'That ORvik';

export const backupArchivedTargetNotice = (row) => `${targetName(row)} is archived. Bring them back from the Archived`
  + ' list, then you can back them up.';
export const restoreArchivedTargetNotice = (row) => `${targetName(row)} is archived. Bring them back from the Archived`
  + ' list, then a backup can be restored into it.';

/** The route and selection after a governance action succeeded. */
export function archiveSuccessNavigation({ action = '', orvikId = '', view = '', selectedOrvikId = '',
  nextActiveOrvikId = '' } = {}) {
  const unchanged = { view, selectedOrvikId };
  if (action !== 'archive' || !orvikId || orvikId !== selectedOrvikId) return unchanged;
  return { view: view === PROFILE_ROUTE ? ROSTER_ROUTE : view, selectedOrvikId: nextActiveOrvikId || '' };
}

export function registryDateLabel(seconds) {
  const value = Number(seconds);
  if (seconds === null || seconds === undefined || seconds === '' || !Number.isFinite(value) || value <= 0) {
    return UNKNOWN_TIME_LABEL;
  }
  const date = new Date(value * 1000);
  if (Number.isNaN(date.getTime())) return UNKNOWN_TIME_LABEL;
  return date.toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
}

function targetsView(roster, requestedId, words) {
  const rows = (Array.isArray(roster) ? roster : []).filter((row) => row && idOf(row));
  const targets = rows.filter((row) => !isArchivedOrvik(row));
  const wanted = String(requestedId ?? '').trim();
  const named = wanted ? rows.find((row) => idOf(row) === wanted) : null;
  if (named && !isArchivedOrvik(named)) return { targets, selectedId: wanted, canAct: true, notice: '' };
  if (named) return { targets, selectedId: '', canAct: false, notice: words.archived(named) };
  if (targets.length) return { targets, selectedId: idOf(targets[0]), canAct: true, notice: '' };
  return { targets, selectedId: '', canAct: false, notice: rows.length ? words.allArchived : words.none };
}

export function backupTargetsView(roster, requestedId) {
  return targetsView(roster, requestedId, { archived: backupArchivedTargetNotice, none: BACKUP_NEEDS_A_TEAMMATE,
    allArchived: BACKUP_NEEDS_ACTIVE_TEAMMATE });
}

export function restoreTargetsView(roster, requestedId) {
  return targetsView(roster, requestedId, { archived: restoreArchivedTargetNotice, none: RESTORE_NEEDS_A_TEAMMATE,
    allArchived: RESTORE_NEEDS_ACTIVE_TEAMMATE });
}
