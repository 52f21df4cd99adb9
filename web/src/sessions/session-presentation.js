// The header of an orvik's Profile: its primary action and the actions on
// its identity line.

import { T } from '../core/vocab.js';

export function profileName(row) {
  for (const value of [row?.codename, row?.display_name, row?.orvik_id]) {
    if (typeof value === 'string' && value.trim()) return value.trim();
  }
  return 'this ORvik';
}

/**
 * `identity` is the public id view; `renaming` whether a rename is open;
 * `archiving` whether an archive call runs.
 */
export function profileHeaderModel({ row, identity, renaming = false, archiving = false } = {}) {
  const name = profileName(row);
  const actions = [];
  if (identity?.available) {
    actions.push({ id: 'toggle', label: identity.expanded ? 'Show short' : 'Show full' });
    actions.push({ id: 'copy', label: 'Copy', copyValue: identity.copyValue,
      tip: 'Copies the full ID — the short one is just for reading aloud' });
  }
  const archived = row?.archived === true || row?.status === 'archived';
  if (!archived) {
    actions.push({ id: 'archive', label: 'Archive', ariaLabel: `Archive ${name}`, disabled: renaming || archiving });
  }
  return {
    primary: { id: 'chat', label: 'Chat', ariaLabel: `Open ${name}'s ${T('handlerLine')}`, disabled: renaming },
    actions,
  };
}
