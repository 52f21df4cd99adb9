// Fields of a state entry that note when they are asked. An entry a read
// holds while it runs (loading, its last error cleared) may be drawn so by
// any paint meanwhile, by whichever screen reads it; the read's end asks
// whether any did, and when none did and it found what was there before, it
// repaints nothing.

/**
 * Makes each of `keys` of `entry` a field over its own value, read and
 * written as before, that notes being read; answers whether a key was read
 * since.
 */
export function noteAsks(entry, ...keys) {
  const asked = new Set();
  for (const key of keys) {
    let value = entry[key];
    Object.defineProperty(entry, key, {
      enumerable: true, configurable: true,
      get: () => { asked.add(key); return value; },
      set: (next) => { value = next; },
    });
  }
  return (key) => asked.has(key);
}
