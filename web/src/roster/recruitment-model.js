// The page's rules for recruiting an orvik, as pure functions: the role
// template catalog is verified whole (one malformed part refuses all of it),
// names become ids, suggestions come from the daemon's own name pool, and the
// create request is built in one place for the screen and for Create.

export const CATALOG_UNAVAILABLE = 'Role templates are unavailable. Check the local service and try again.';
export const CATALOG_NEWER = 'Role templates need a newer Quillmere version. Update the app and try again.';
export const CATALOG_UNVERIFIED = 'Role templates could not be verified. Restart the local service and try again.';
export const IMPORTED_TEMPLATE_ID_PREFIX = 'custom-';
export const SHARED_TEMPLATE_FALLBACK_LABEL = 'Shared with you';
export const ROLE_ORIGIN_UNREADABLE_NOTICE = "The role this ORvik came from can't be read right now.";
export const PREVIEW_SECTIONS = Object.freeze(['role', 'ways', 'boundaries']);

const CATALOG_SCHEMA = 'quillmere.orvik-templates';
const CATALOG_VERSION = 2;
const TEMPLATE_ID = /^[a-z][a-z0-9-]*$/;

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isText = (value) => typeof value === 'string';

class Unverified extends Error {}
const check = (ok) => {
  if (!ok) throw new Unverified();
};

function verifyTemplate(entry, token, seen) {
  check(isObject(entry) && isText(entry.id) && isText(entry.label) && isText(entry.summary));
  const id = entry.id.trim();
  const label = entry.label.trim();
  const summary = entry.summary.trim();
  check(TEMPLATE_ID.test(id) && !seen.has(id) && label && summary);
  seen.add(id);
  const preview = entry.preview;
  check(isObject(preview) && PREVIEW_SECTIONS.every((key) => Object.hasOwn(preview, key) && isText(preview[key])));
  check(preview.role.includes(token));
  const hasSource = Object.hasOwn(entry, 'source_contact_id') && entry.source_contact_id !== undefined;
  check(!hasSource || isText(entry.source_contact_id));
  return { id, label, summary, preview: { role: preview.role, ways: preview.ways, boundaries: preview.boundaries },
    sourceContactId: hasSource ? entry.source_contact_id.trim() : '' };
}

/** The command's answer verified whole: { ok, error, catalog }. */
export function normalizeTemplateCatalog(answer) {
  if (!isObject(answer)) return { ok: false, error: CATALOG_UNAVAILABLE, catalog: null };
  if (answer.schema !== CATALOG_SCHEMA || answer.version !== CATALOG_VERSION) {
    return { ok: false, error: CATALOG_NEWER, catalog: null };
  }
  try {
    check(isText(answer.default_template_id) && isText(answer.display_name_token));
    const defaultTemplateId = answer.default_template_id.trim();
    const token = answer.display_name_token;
    check(defaultTemplateId && token && Array.isArray(answer.templates) && answer.templates.length);
    const seen = new Set();
    const templates = answer.templates.map((entry) => verifyTemplate(entry, token, seen));
    check(seen.has(defaultTemplateId));
    check(Array.isArray(answer.default_names) && answer.default_names.length);
    const slugs = new Set();
    const defaultNames = answer.default_names.map((name) => {
      check(isText(name) && name.trim());
      const verdict = validateCodename(name);
      check(verdict.ok && !slugs.has(verdict.slug));
      slugs.add(verdict.slug);
      return name.trim();
    });
    return { ok: true, error: '', catalog: { schema: answer.schema, version: answer.version, defaultTemplateId,
      displayNameToken: token, defaultNames, templates } };
  } catch (error) {
    if (!(error instanceof Unverified)) throw error;
    return { ok: false, error: CATALOG_UNVERIFIED, catalog: null };
  }
}

export function candidateById(catalog, templateId) {
  const id = String(templateId ?? '').trim();
  if (!catalog || !id) return null;
  return catalog.templates.find((template) => template.id === id) ?? null;
}

export function isImportedTemplateId(templateId) {
  const id = String(templateId ?? '');
  return id.startsWith(IMPORTED_TEMPLATE_ID_PREFIX) && id.length > IMPORTED_TEMPLATE_ID_PREFIX.length;
}

export function partitionTemplates(catalog) {
  const templates = catalog?.templates ?? [];
  return { builtIn: templates.filter((t) => !isImportedTemplateId(t.id)),
    imported: templates.filter((t) => isImportedTemplateId(t.id)) };
}

export function templateSourceLabel(template, resolveContactName = () => '') {
  if (!template || !isImportedTemplateId(template.id)) return '';
  const contactId = String(template.sourceContactId ?? '').trim();
  const name = contactId ? String(resolveContactName(contactId) ?? '').trim() : '';
  return name && name !== contactId ? `from ${name}` : SHARED_TEMPLATE_FALLBACK_LABEL;
}

export function materializeTemplatePreview(catalog, templateId, displayName) {
  const template = candidateById(catalog, templateId);
  if (!template) return null;
  const token = catalog.displayNameToken;
  const name = String(displayName ?? '').trim() || token;
  const fill = (section) => section.split(token).join(name);
  return { role: fill(template.preview.role), ways: fill(template.preview.ways),
    boundaries: fill(template.preview.boundaries) };
}

/** What the Reset control of one role card section offers, or null for no Reset. */
export function roleCardResetOption(catalog, templateOrigin, sectionKey, displayName) {
  const origin = String(templateOrigin ?? '').trim();
  if (!origin || !PREVIEW_SECTIONS.includes(sectionKey)) return null;
  const unreadable = { state: 'unreadable', notice: ROLE_ORIGIN_UNREADABLE_NOTICE };
  const preview = materializeTemplatePreview(catalog, origin, displayName);
  if (!preview || !preview[sectionKey].trim()) return unreadable;
  return { state: 'ready', text: preview[sectionKey], templateLabel: candidateById(catalog, origin).label };
}

export function codenameSlug(name) {
  return String(name ?? '').trim().toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '')
    .replace(/-{2,}/g, '-');
}

export function validateCodename(name) {
  const display = String(name ?? '').trim();
  const slug = codenameSlug(display);
  const errors = [];
  const length = [...display].length;
  if (length < 3) errors.push('Use at least 3 characters.');
  if (length > 24) errors.push('Use 24 characters or fewer.');
  if (!/^[A-Za-z][A-Za-z0-9 -]*$/.test(display)) errors.push('Use letters, numbers, spaces, or hyphens.');
  if (!/^[a-z][a-z0-9-]{2,31}$/.test(slug) || slug.endsWith('-') || slug.includes('--')) {
    errors.push('The ORvik id must start with a letter and stay simple.');
  }
  if (['orvik', 'bots', 'router'].includes(slug)) errors.push('Choose a different name.');
  return { ok: errors.length === 0, errors, slug, display };
}

/** Up to three pool names whose ids are free; the same seed and pool give the same names. */
export function pickCodenameSuggestions(catalog, seed, takenIds = []) {
  const taken = new Set(takenIds);
  const left = (catalog?.defaultNames ?? []).filter((name) => !taken.has(codenameSlug(name)));
  if (!left.length) return [];
  const start = Number(seed);
  let cursor = (Number.isFinite(start) && start !== 0 ? Math.abs(start) : 1) % left.length;
  const picked = [];
  while (picked.length < 3 && left.length) {
    cursor = (cursor * 7 + 3) % left.length;
    picked.push(left.splice(Math.trunc(cursor), 1)[0]);
  }
  return picked;
}

export function buildCreateRequest(catalog, templateId, name, blankStart) {
  const verdict = validateCodename(name);
  const errors = [...verdict.errors];
  const id = String(templateId ?? '').trim();
  const template = blankStart ? null : candidateById(catalog, id);
  if (!catalog) errors.push(CATALOG_UNAVAILABLE);
  if (!blankStart && !id) errors.push('Choose a role before creating this ORvik.');
  else if (!blankStart && catalog && !template) errors.push('That role is no longer available. Choose a role again.');
  const displayName = verdict.display.toUpperCase();
  const request = { orvikId: verdict.slug, displayName };
  if (blankStart) request.blankStart = true;
  else request.template = template?.id ?? id;
  return { ok: errors.length === 0, errors, request, candidate: template,
    preview: template ? materializeTemplatePreview(catalog, template.id, displayName) : null };
}
