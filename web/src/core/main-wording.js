// The sentences the main module's screens and handlers show for failures,
// on top of the error presentation, and the page's version constants.

import { presentError, presentCaughtError, presentServiceAlert } from './error-presentation.js';
import { normalizeRuntimeAcquisitionError } from './runtime-acquisition-model.js';
import { escapeHtml } from './markup.js';
import { state } from './app-state.js';
import { bindingStoreAlert } from './readiness-model.js';
import { DESKTOP_BUILD_ID as PAGE_BUILD_ID } from './page-build-id.js';

export const DESKTOP_APP_VERSION = '0.1.58';
// Twelve lower-case hexadecimal digits naming this build of the page,
// written by the page build.
export const DESKTOP_BUILD_ID = PAGE_BUILD_ID;

// A skill share whose answer never came, from the paperclip menu or the Share picker.
export const NO_SKILL_ANSWER = "Quillmere couldn't reach the background service for this one.";

const DISPLAY_FALLBACK = "That ORvik is offline or can't be reached right now.";
const CAUGHT_FALLBACK = "That didn't work. Try again.";
const GOVERNANCE_FALLBACK = 'Quillmere could not change this ORvik yet.';
const RECOVERABLE = new Set(['not_running', 'unreachable', 'runtime_crash', 'health_timeout']);

export function displayError(message, fallback = DISPLAY_FALLBACK) {
  if (message === undefined || message === null || message === '') return '';
  return presentError(message, fallback || DISPLAY_FALLBACK);
}

export function displayCaughtError(value, fallback = CAUGHT_FALLBACK) {
  return presentCaughtError(value, fallback || CAUGHT_FALLBACK);
}

export function inviteAcceptFailureView(failure, { fallback, teammateName = '' } = {}) {
  const typed = failure !== null && typeof failure === 'object' && !(failure instanceof Error);
  const read = normalizeRuntimeAcquisitionError(failure);
  const recoverable = RECOVERABLE.has(read.category);
  const name = typeof teammateName === 'string' ? teammateName.trim() : '';
  const message = recoverable && name ? `Quillmere couldn't get ${name} ready.` : displayError(read.message, fallback);
  return { message, nextAction: typed ? read.next_action : '', recoverable };
}

export function inviteAcceptFailureText(failure, options = {}) {
  const view = inviteAcceptFailureView(failure, options);
  return [view.message, view.nextAction].filter(Boolean).join(' ');
}

export function displayGovernanceError(message, fallback = GOVERNANCE_FALLBACK) {
  const text = String(message ?? '').replace(/\s+/g, ' ').trim();
  if (/default ORvik|is the default/i.test(text)) return 'Choose another default before archiving this ORvik.';
  if (/active .*session|sessions? driving/i.test(text)) return 'Close the active session before archiving this ORvik.';
  return displayError(text, fallback || GOVERNANCE_FALLBACK);
}

export function serviceAlertsHtml() {
  const snapshot = state.projection;
  const sentences = [state.projectionError, ...(Array.isArray(snapshot?.errors) ? snapshot.errors : [])]
    .map((entry) => (entry ? presentServiceAlert(entry) : ''))
    .filter(Boolean);
  const binding = bindingStoreAlert(snapshot);
  if (binding) sentences.unshift(binding.body);
  return [...new Set(sentences)].map((text) => `<div class="projection-alert">${escapeHtml(text)}</div>`).join('');
}

export function chatDeleteScope(kind) {
  if (kind === 'dl') return 'direct';
  if (kind === 'g') return 'group';
  return 'contact';
}
