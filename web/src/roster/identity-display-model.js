// An orvik's public id as the daemon publishes it: 16 characters of
// Crockford's Base32, shown short for reading aloud ("QM-ABCD-EFGH") or in
// full. Copy always takes the full form, whatever is on screen.

import { isPublicIdAlphabet } from '../core/readiness-model.js';

export const IDENTITY_PENDING_LABEL = 'Not published yet';

/** The valid body of a row's `quillmere_id` (trimmed, upper-cased), else ''. */
export function identityBody(row) {
  const raw = row?.quillmere_id;
  if (typeof raw !== 'string') return '';
  const body = raw.trim().toUpperCase();
  return body.length === 16 && isPublicIdAlphabet(body) ? body : '';
}

export function identityShort(row) {
  const body = identityBody(row);
  return body ? `QM-${body.slice(0, 4)}-${body.slice(4, 8)}` : IDENTITY_PENDING_LABEL;
}

export function identityFull(row) {
  const body = identityBody(row);
  return body ? `QM-${body.match(/.{4}/g).join('-')}` : '';
}

/** What Copy puts on the clipboard: always the full form, whatever is shown. */
export const identityCopyValue = (row) => identityFull(row);

export function identityView(row) {
  const full = identityFull(row);
  return { available: full !== '', short: identityShort(row), full, copyValue: identityCopyValue(row) };
}
