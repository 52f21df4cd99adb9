// Writes a generated file only when its text changed, so nothing that
// depends on it rebuilds for an unchanged one; a new text replaces the old
// whole (written beside it, then renamed), so a reader never sees half.
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';

export function writeIfChanged(path, text) {
  let previous = null;
  try {
    previous = readFileSync(path, 'utf8');
  } catch {
    previous = null;
  }
  if (previous === text) return;
  mkdirSync(dirname(path), { recursive: true });
  const temporary = `${path}.${process.pid}.tmp`;
  writeFileSync(temporary, text);
  renameSync(temporary, path);
}
