// The texts the projection store keeps: the sentence of a failure, whatever
// shape it came in, and the trimmed ids its maps are keyed by.

import { normalizeReadFailure } from './error-presentation.js';

const FALLBACK_FAILURE = 'This request could not be completed.';

export const asText = (value) => (value === null || value === undefined ? '' : String(value));

export function trimmedId(value) {
  return typeof value === 'string' ? value.trim() : asText(value).trim();
}

export function errorMessage(error) {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (error !== null && typeof error === 'object') {
    if (typeof error.message === 'string' && error.message) return error.message;
    if (error.error !== null && typeof error.error === 'object' && typeof error.error.message === 'string'
      && error.error.message) return error.error.message;
    return FALLBACK_FAILURE;
  }
  return String(error);
}

// The sentence of a failed background read (snapshot, field office). The
// backend answers typed failures as objects; one without a message of its
// own is read the way the error presentation reads it, so what is kept is
// always a sentence, never an object's text form.
export function readFailureText(failure) {
  const text = errorMessage(failure);
  if (text !== FALLBACK_FAILURE || failure === null || typeof failure !== 'object') return text;
  const read = normalizeReadFailure(failure);
  return read.typed_message || String(read.legacy_message ?? '').trim() || FALLBACK_FAILURE;
}
