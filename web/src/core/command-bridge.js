// The way to the backend's commands: the shell's script API, looked up
// afresh on every call and never kept, and the forms in which a wrapper
// shapes its arguments. The page calls commands through the command surface
// (core/projection-api.js, made from core/command-catalogue.js), never
// through this module.

import { normalizeReadFailure } from './error-presentation.js';

export function shellApi() {
  const api = globalThis.window?.QuillmereShell ?? globalThis.QuillmereShell;
  return api !== null && typeof api === 'object' ? api : null;
}

export function shellCore() {
  const core = shellApi()?.core;
  return core !== null && typeof core === 'object' ? core : null;
}

export const hasNativeInvoke = () => typeof shellCore()?.invoke === 'function';

const UNAVAILABLE = 'This part of Quillmere needs the installed app.';

// Hands back the shell's own promise: the answer and the failure reach the
// caller exactly as the backend gave them. No cache, retry or time limit.
// `options` may hint a request method; the installed app has no use for it.
export function invokeOrFetch(command, payload = {}, options = {}) {
  void options;
  const core = shellCore();
  if (core && typeof core.invoke === 'function') return core.invoke(command, payload);
  return Promise.reject(new Error(UNAVAILABLE));
}

// The plain listing of host integrations is asked with no argument object.
export function invokeWithoutArguments(command) {
  const core = shellCore();
  if (core && typeof core.invoke === 'function') return core.invoke(command);
  return Promise.reject(new Error(UNAVAILABLE));
}

export async function invokeRead(command, payload) {
  try {
    return await invokeOrFetch(command, payload);
  } catch (failure) {
    throw normalizeReadFailure(failure);
  }
}

// The owner-route commands exist only in the installed app: without its
// command bridge (a plain browser preview) there is nothing to ask.
export function focusInvoke(command, args) {
  const core = shellCore();
  if (!core || typeof core.invoke !== 'function') return Promise.reject(new Error('Focus is available in the installed app.'));
  return core.invoke(command, args);
}

export const str = (value) => String(value ?? '');

// A key whose value is undefined is not sent; null is sent as null.
export function compact(args) {
  const out = {};
  if (args === null || typeof args !== 'object' || Array.isArray(args)) return out;
  for (const [key, value] of Object.entries(args)) if (value !== undefined) out[key] = value;
  return out;
}

// What a shape gives for a key that is not to be sent at all.
export const LEFT_OUT = Symbol('left out');

// The arguments as sent: every key but those a shape left out.
export function sent(args) {
  const out = {};
  for (const [key, value] of Object.entries(args)) if (value !== LEFT_OUT) out[key] = value;
  return out;
}

const given = (value) => value !== undefined && value !== null;

// The forms a catalogue row may give a key. A form ending in `?` leaves the
// key out when the value gives nothing to send.
export const SHAPES = Object.freeze({
  text: (value) => str(value),
  trim: (value) => str(value).trim(),
  true: (value) => value === true,
  notFalse: (value) => value !== false,
  bool: (value) => Boolean(value),
  orNull: (value) => value ?? null,
  emptyNull: (value) => value || null,
  object: (value) => value ?? {},
  compact,
  number: (value) => Number(value),
  nonBlankOrNull: (value) => (typeof value === 'string' && value.trim() ? value : null),
  trimmedTexts: (value) => (Array.isArray(value) ? value.map((item) => str(item).trim()).filter(Boolean) : []),
  // A creation time the caller does not know exactly goes as 0.
  safeInt: (value) => (Number.isSafeInteger(value) ? value : 0),
  // Whole seconds; anything that is not a number as 0.
  seconds: (value) => (typeof value === 'number' && Number.isFinite(value) ? Math.floor(value) : 0),
  // The orvik id itself, or an argument object carrying it.
  orvikRef: (value) => str(value !== null && typeof value === 'object' ? value.orvikId : value),
  'text?': (value) => (str(value) ? str(value) : LEFT_OUT),
  'trim?': (value) => (str(value).trim() ? str(value) : LEFT_OUT),
  'int?': (value) => (given(value) ? Math.floor(Number(value)) : LEFT_OUT),
  'num?': (value) => (given(value) ? Number(value) : LEFT_OUT),
  'defined?': (value) => (value !== undefined ? value : LEFT_OUT),
  'present?': (value) => (given(value) ? value : LEFT_OUT),
  'true?': (value) => (value === true ? true : LEFT_OUT),
  'list?': (value) => (Array.isArray(value) && value.length ? value : LEFT_OUT),
  // A page size of 0 is no page size: the backend would answer one entry.
  'count?': (value) => {
    const count = given(value) ? Math.floor(Number(value)) : NaN;
    return Number.isFinite(count) && count !== 0 ? count : LEFT_OUT;
  },
  'positive?': (value) => (typeof value === 'number' && value > 0 ? Math.floor(value) : LEFT_OUT),
});
