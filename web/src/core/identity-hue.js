// The identity colour of an orvik: one of five hues, chosen by the exact id
// alone, so every screen gives the same orvik the same colour and no screen
// keeps a colour table of its own.

export const IDENTITY_HUES = Object.freeze(['blue', 'teal', 'violet', 'amber', 'rose']);

const FNV_OFFSET_BASIS = 0x811c9dc5;
const FNV_PRIME = 0x01000193;
const utf8 = new TextEncoder();

/** FNV-1a (32 bits) over the id's UTF-8 bytes, modulo five; an empty id is blue. */
export function identityHue(id) {
  const text = typeof id === 'string' ? id : String(id ?? '');
  if (!text) return IDENTITY_HUES[0];
  let hash = FNV_OFFSET_BASIS;
  for (const byte of utf8.encode(text)) {
    hash ^= byte;
    hash = Math.imul(hash, FNV_PRIME) >>> 0;
  }
  return IDENTITY_HUES[hash % IDENTITY_HUES.length];
}
