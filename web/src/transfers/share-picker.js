// The chat share picker: drawn only while open, and never open until its
// part is built.

export const chatSharePickModal = () => '';

// The file the share picker was last asked to open, with its opaque
// reference; the picker itself draws nothing yet.
export let sharePickRequest = null;

export function openSharePick({ kind, name, identity, resourceRef } = {}) {
  sharePickRequest = Object.freeze({ kind, name, identity, resourceRef });
  return sharePickRequest;
}
