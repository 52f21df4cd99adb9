// The chat share picker: drawn only while open, and never open until its
// part is built.

export const chatSharePickModal = () => '';
