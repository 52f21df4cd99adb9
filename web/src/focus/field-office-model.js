// The field office payload as the Profile reads it: its role card rows
// folded into the groups Role, Ways and Boundaries.

const GROUPS = Object.freeze([
  { key: 'role', label: 'Role' },
  { key: 'ways', label: 'Ways' },
  { key: 'boundaries', label: 'Boundaries' },
]);

// The screen says a section is blank in its own place.
const EMPTY_SECTION = 'This section is empty.';

const count = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

/** One group per role card section present in `dossier_sections`, in order. */
export function groupDossierSections(sections) {
  const rows = Array.isArray(sections) ? sections : [];
  const groups = [];
  for (const group of GROUPS) {
    const row = rows.find((candidate) => candidate && candidate.key === group.key);
    if (!row) continue;
    const issues = (Array.isArray(row.issues) ? row.issues : []).filter((issue) => issue !== EMPTY_SECTION);
    const field = { ...row, issues, written: String(row.body ?? '').trim() !== '' };
    groups.push({
      key: group.key,
      label: group.label,
      fields: [field],
      blank: !field.written,
      issues: [...issues],
      ok: issues.length === 0 && field.written,
      proposal_count: count(row.proposal_count),
      history_count: count(row.history_count),
      boundary_state: row.boundary_state ?? null,
    });
  }
  return groups;
}
