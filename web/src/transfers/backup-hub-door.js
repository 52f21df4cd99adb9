// The Backup & Restore hub's way in. The hub (Settings › Backup, the empty
// roster's panel) is not on screen at start, so its module is imported when
// it is first drawn or pressed; until then these stand in for it. The
// Profile's backup line is drawn here whole, so opening a Profile does not
// bring the hub in.

import { state, timeLabel } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { lazyFeature } from '../frame/lazy-feature.js';
import { ACTIVITY_BACKUP_EXCLUSION_NOTE } from '../sessions/session-context-model.js';

export const backupHubFeature = lazyFeature(() => import('./backup-hub.js'));

const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');
const attr = (element, name) => element.getAttribute(name) ?? '';

/**
 * The profile's backup line: the last backup made from this window for the
 * orvik (when and where it was saved) and the door into the hub with that
 * orvik chosen. Nothing else keeps a record of backups.
 */
export function profBackupSection(row) {
  const id = trimmed(row?.orvik_id);
  if (!id) return '';
  const last = state.backup?.lastRunById?.[id];
  const when = Number(last?.atMs) > 0 ? timeLabel(Number(last.atMs)) : '';
  const where = trimmed(last?.path);
  const sentence = !last ? 'No backup made from this window yet.'
    : `Backed up ${when}${where ? ` to ${where}` : ''}.`;
  return `<section class="psection" id="prof-backup" data-prof-backup="${escapeHtml(id)}">`
    + '<div class="settings-row"><div class="settings-row-text"><p class="settings-row-title">Backup</p>'
    + `<p class="settings-row-desc">${escapeHtml(sentence)}</p>`
    + `<p class="settings-row-desc small-muted" data-backup-exclusion>${escapeHtml(ACTIVITY_BACKUP_EXCLUSION_NOTE)}</p></div>`
    + `<button type="button" class="quiet-action" data-backup-target="${escapeHtml(id)}">Back up…</button></div></section>`;
}

/** The presses that lead into the hub from other screens: the Profile's "Back up…", the Team board's restore link. */
export const BACKUP_DOOR_CONVERSATION_CASES = Object.freeze([
  { selector: '[data-move-restore-jump]', handle: () => backupHubFeature.forward('openRestoreJump')() },
]);
export const BACKUP_DOOR_FEATURE_CASES = Object.freeze([
  { selector: '[data-backup-target]', handle: (element) => backupHubFeature.forward('openBackupFor')(
    attr(element, 'data-backup-target')) },
]);
