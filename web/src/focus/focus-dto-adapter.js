// Reading the answers of owner-route commands (focus, host approvals,
// collaboration): one frozen reading per answer, so no screen reads an
// outcome word of its own.

// The value when it is an object and not an array, else null.
export function plainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null;
}

// Error codes of the owner routes: lower-case words joined by underscores.
const FOCUS_CODE = /^[a-z][a-z0-9_]*$/;

// kind "ok" with data, "refused" with code, "unsupported" (the daemon has no
// such route) or "lost" (no usable answer: it may or may not have landed).
export function focusAnswer(answer) {
  const object = plainObject(answer);
  if (!object) return Object.freeze({ kind: 'lost' });
  if (object.route_missing === true) return Object.freeze({ kind: 'unsupported' });
  if (object.outcome === 'answered') {
    const data = object.data === null ? null : plainObject(object.data);
    if (object.data !== null && !data) return Object.freeze({ kind: 'lost' });
    return Object.freeze({ kind: 'ok', data });
  }
  if (object.outcome === 'refused' || object.outcome === 'conflict') {
    const code = typeof object.code === 'string' && FOCUS_CODE.test(object.code) ? object.code : '';
    return Object.freeze({ kind: 'refused', code });
  }
  return Object.freeze({ kind: 'lost' });
}
