// The working boundaries of a role card as every screen shows them. The
// desktop evaluates the card's contract; a row that carries nothing reads as
// the legacy state: no contract, boundaries in words only.

import { T } from '../core/vocab.js';

const SOURCE_LABELS = Object.freeze({ system: 'System', owner: 'Handler', card: 'Card', unknown: 'Unknown' });
const STATUSES = new Set(['enforced', 'unverified', 'legacy']);

function legacyState() {
  return {
    contract_version: '',
    status: 'legacy',
    enforced: false,
    boundary_source: 'unknown',
    boundary_source_label: 'Unknown',
    scope: T('boundaries'),
    quiet_hours: '',
    effective_until: '',
    reason: 'missing_contract',
  };
}

const text = (value) => (typeof value === 'string' ? value.trim() : '');

/**
 * The nine keys of a boundary state, in order. Without a state, or with one
 * that is not an object, the legacy state.
 */
export function normalizeCardBoundaryState(value) {
  const legacy = legacyState();
  if (!value || typeof value !== 'object' || Array.isArray(value)) return legacy;
  const status = STATUSES.has(value.status) ? value.status : legacy.status;
  const source = Object.hasOwn(SOURCE_LABELS, value.boundary_source) ? value.boundary_source : 'unknown';
  return {
    contract_version: text(value.contract_version),
    status,
    enforced: status === 'enforced',
    boundary_source: source,
    boundary_source_label: SOURCE_LABELS[source],
    scope: text(value.scope) || legacy.scope,
    quiet_hours: text(value.quiet_hours),
    effective_until: text(value.effective_until),
    reason: text(value.reason) || (status === 'legacy' ? legacy.reason : ''),
  };
}
