// Whether two publications of the projection store say the same: their
// comparison text, the roster rows a new snapshot can keep from the last, and
// the comparison of two payloads that stops at the first difference.

export const VOLATILE_SEMANTIC_KEYS = Object.freeze(['generated_at_ms']);

// The comparison text of a payload: build-time stamps are left out at any
// depth, so an answer that differs only by when it was built repaints nothing.
export function semanticJson(value) {
  return JSON.stringify(value, (key, inner) => (VOLATILE_SEMANTIC_KEYS.includes(key) ? undefined : inner));
}

// Whether two values parsed from JSON hold the same data, keys in the same order.
function sameData(a, b) {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let at = 0; at < a.length; at += 1) if (!sameData(a[at], b[at])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const keys = Object.keys(a);
  const others = Object.keys(b);
  if (keys.length !== others.length) return false;
  for (let at = 0; at < keys.length; at += 1) {
    if (keys[at] !== others[at] || !sameData(a[keys[at]], b[keys[at]])) return false;
  }
  return true;
}

/**
 * A new snapshot whose roster rows that hold the same data as a row of the
 * last one are that last row, and whose roster is the last one when every
 * row is. Each poll parses a whole new answer, and what screens make of a
 * row (its card, its counts) is kept while it is the same row: with
 * thousands of orviks, one changed orvik is then one row to make again.
 * A last row stands for one new row at most.
 */
export function keepUnchangedRows(before, after) {
  const last = before?.roster;
  const next = after?.roster;
  if (!Array.isArray(last) || !Array.isArray(next) || !last.length || !next.length) return after;
  let byId = null;
  const taken = new Set();
  let kept = 0;
  const roster = next.map((row, at) => {
    let was = last[at];
    if (was?.orvik_id !== row?.orvik_id || taken.has(was)) {
      if (!byId) {
        byId = new Map();
        for (const one of last) if (!byId.has(one?.orvik_id)) byId.set(one?.orvik_id, one);
      }
      was = byId.get(row?.orvik_id);
    }
    if (was === undefined || taken.has(was) || !sameData(was, row)) return row;
    taken.add(was);
    if (was === last[at]) kept += 1;
    return was;
  });
  return { ...after, roster: kept === last.length && roster.length === last.length ? last : roster };
}

// Whether two payloads have the same semantic text, found without writing
// either out. A publication keeps the payload it compared last, and what did
// not change since is the very same object in the new one: the roster rows
// that held the same data (`keepUnchangedRows`), an owner line's notes, a
// field office's answer. Such a part is the same at no cost, so a
// publication compares only the parts that were replaced, and of those only
// down to the first difference. Published parts are never changed in place:
// a changed part is always a new object.
const volatileKeys = new Set(VOLATILE_SEMANTIC_KEYS);

// Objects and arrays that JSON writes member by member; anything else is
// compared by its own JSON text.
const isComposite = (value) => value !== null && typeof value === 'object' && typeof value.toJSON !== 'function';

// The keys JSON writes of an object: neither a build stamp nor a member it leaves out.
function writtenKeys(value) {
  const keys = Object.keys(value);
  let kept = null;
  for (let at = 0; at < keys.length; at += 1) {
    const inner = value[keys[at]];
    const left = volatileKeys.has(keys[at]) || inner === undefined || typeof inner === 'function'
      || typeof inner === 'symbol' || (inner !== null && typeof inner === 'object' && !isComposite(inner)
        && semanticJson(inner) === undefined);
    if (left && !kept) kept = keys.slice(0, at);
    else if (!left && kept) kept.push(keys[at]);
  }
  return kept ?? keys;
}

/**
 * `read` unless it holds the same data as `held`, then `held`: a value read
 * again as it was stays the very one held, so what was built from it holds.
 */
export const heldIfSame = (held, read) => (sameSemantic(held, read) ? held : read);

// `inArray`: a member JSON leaves out is written as null inside an array.
export function sameSemantic(a, b, inArray = false) {
  if (a === b) return true;
  if (!isComposite(a) || !isComposite(b)) {
    const left = semanticJson(a);
    const right = semanticJson(b);
    return inArray ? (left ?? 'null') === (right ?? 'null') : left === right;
  }
  const list = Array.isArray(a);
  if (list !== Array.isArray(b)) return false;
  if (list) {
    if (a.length !== b.length) return false;
    for (let at = 0; at < a.length; at += 1) if (!sameSemantic(a[at], b[at], true)) return false;
    return true;
  }
  const keys = writtenKeys(a);
  const others = writtenKeys(b);
  if (keys.length !== others.length) return false;
  for (let at = 0; at < keys.length; at += 1) {
    if (keys[at] !== others[at] || !sameSemantic(a[keys[at]], b[keys[at]])) return false;
  }
  return true;
}

