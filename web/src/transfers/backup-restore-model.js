// The Backup & Restore panel's pure side: the daemon's backup documents read
// strictly (anything that cannot be verified is refused as a whole), and the
// words the panel shows for passwords, contents, failures, previews and
// receipts. No state, no document, no commands.

import { presentError } from '../core/error-presentation.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value) => (typeof value === 'string' ? value : '');
const blank = (value) => text(value).trim() === '';
const isCount = (value) => Number.isSafeInteger(value) && value >= 0;
const freeze = (value) => Object.freeze(value);
const documentOf = (answer) => (isObject(answer) && isObject(answer.data) ? answer.data : answer);

export function normalizeBackupPolicy(answer) {
  const doc = documentOf(answer);
  if (!isObject(doc) || !isObject(doc.password)) return null;
  const { minimum_characters: minimum, minimum_strength_score: strength } = doc.password;
  if (!Number.isSafeInteger(minimum) || minimum <= 0 || !isCount(strength)) return null;
  if (!Array.isArray(doc.categories) || doc.categories.length === 0 || !Array.isArray(doc.never_carried)) return null;
  const categories = [];
  for (const row of doc.categories) {
    if (!isObject(row) || blank(row.id) || typeof row.consent_en !== 'string' || typeof row.optional !== 'boolean') return null;
    if (typeof row.label_en !== 'string' || (row.optional && blank(row.label_en))) return null;
    categories.push(freeze({ id: row.id.trim(), consent: row.consent_en.trim(), optional: row.optional, label: row.label_en.trim() }));
  }
  const neverCarried = [];
  for (const row of doc.never_carried) {
    if (!isObject(row) || blank(row.id) || typeof row.label_en !== 'string') return null;
    neverCarried.push(freeze({ id: row.id.trim(), label: row.label_en.trim() }));
  }
  return freeze({ minimumCharacters: minimum, minimumStrengthScore: strength, categories: freeze(categories), neverCarried: freeze(neverCarried) });
}

function normalizeCoverage(rows) {
  if (!Array.isArray(rows)) return null;
  const out = [];
  for (const row of rows) {
    if (!isObject(row) || blank(row.category) || typeof row.included !== 'boolean') return null;
    if (row.entries !== undefined && row.entries !== null && !isCount(row.entries)) return null;
    out.push(freeze({ category: row.category.trim(), included: row.included, entries: isCount(row.entries) ? row.entries : null }));
  }
  return freeze(out);
}

function normalizeConflict(row) {
  if (!isObject(row) || blank(row.orvik_id)) return null;
  const orvikId = row.orvik_id.trim();
  if (row.kind === 'name_taken') return freeze({ kind: 'name_taken', orvikId });
  if (row.kind !== 'identity_already_here' || typeof row.active !== 'boolean') return null;
  if (row.display_name !== undefined && row.display_name !== null && typeof row.display_name !== 'string') return null;
  return freeze({ kind: 'identity_already_here', orvikId, active: row.active, displayName: text(row.display_name).trim() || orvikId });
}

function normalizeConflicts(rows) {
  if (!Array.isArray(rows)) return null;
  const out = rows.map(normalizeConflict);
  return out.includes(null) ? null : freeze(out);
}

export function normalizeRestorePreview(answer) {
  const doc = documentOf(answer);
  if (!isObject(doc) || !isObject(doc.archive) || blank(doc.suggested_orvik_id)) return null;
  const a = doc.archive;
  if (typeof a.identity_present !== 'boolean') return null;
  for (const key of ['created_at', 'schema_version', 'contacts_count', 'messages_count', 'voice_asset_count']) {
    if (!isCount(a[key])) return null;
  }
  for (const key of ['source_display_name', 'source_canonical_id', 'agent_version']) {
    if (a[key] !== undefined && a[key] !== null && typeof a[key] !== 'string') return null;
  }
  if (!Array.isArray(a.categories) || a.categories.some((one) => typeof one !== 'string')) return null;
  const coverage = normalizeCoverage(a.coverage);
  const conflicts = normalizeConflicts(doc.conflicts);
  if (!coverage || !conflicts) return null;
  return freeze({
    identityPresent: a.identity_present,
    sourceDisplayName: text(a.source_display_name).trim(),
    sourceCanonicalId: text(a.source_canonical_id).trim(),
    createdAt: a.created_at,
    agentVersion: text(a.agent_version).trim(),
    schemaVersion: a.schema_version,
    contactsCount: a.contacts_count,
    messagesCount: a.messages_count,
    voiceAssetCount: a.voice_asset_count,
    categories: freeze(a.categories.map((one) => one.trim())),
    coverage,
    conflicts,
    suggestedOrvikId: doc.suggested_orvik_id.trim(),
  });
}

const JOURNAL_COUNTS = ['archived', 'restored', 'already_here', 'conflicts', 'contact_unresolved'];

export function normalizeJournalRestore(value) {
  if (!isObject(value) || typeof value.included !== 'boolean') return null;
  const counts = {};
  for (const key of JOURNAL_COUNTS) {
    if (value[key] === undefined || value[key] === null) counts[key] = 0;
    else if (isCount(value[key])) counts[key] = value[key];
    else return null;
  }
  return freeze({ included: value.included, archived: counts.archived, restored: counts.restored,
    alreadyHere: counts.already_here, conflicts: counts.conflicts, contactUnresolved: counts.contact_unresolved });
}

export function normalizeRestoreReceipt(answer) {
  const doc = documentOf(answer);
  if (!isObject(doc) || doc.status !== 'restored' || !isObject(doc.receipt)) return null;
  const r = doc.receipt;
  if (blank(r.orvik_id) || blank(r.display_name) || r.active !== false || typeof r.identity_restored !== 'boolean') return null;
  if (!isCount(r.contacts_restored) || !isCount(r.messages_restored)) return null;
  const retireFirst = normalizeConflicts(r.retire_first ?? []);
  if (!retireFirst) return null;
  const journal = r.journal === undefined || r.journal === null ? null : normalizeJournalRestore(r.journal);
  if (r.journal !== undefined && r.journal !== null && !journal) return null;
  return freeze({ orvikId: r.orvik_id.trim(), displayName: r.display_name.trim(), active: false,
    identityRestored: r.identity_restored, contactsRestored: r.contacts_restored, messagesRestored: r.messages_restored,
    retireFirst, journal });
}

/** The Journal outcome anywhere in a replacement's answer, six members deep at most (`journal` itself counted). */
export function restoreResultJournal(answer, depth = 6) {
  if (!isObject(answer) || depth < 1) return null;
  if (isObject(answer.journal) && 'included' in answer.journal) return normalizeJournalRestore(answer.journal);
  for (const value of Object.values(answer)) {
    const found = restoreResultJournal(value, depth - 1);
    if (found) return found;
  }
  return null;
}

export function backupPasswordView(password, policy, loading = false, errorText = '') {
  const minimum = policy?.minimumCharacters;
  if (!Number.isSafeInteger(minimum) || minimum <= 0) {
    const message = errorText || (loading ? 'Checking the password requirements…' : 'Password requirements are not available yet. Try again.');
    return freeze({ canSubmit: false, field: 'password', state: errorText ? 'error' : 'checking', message });
  }
  const characters = [...text(password)].length;
  const remaining = Math.max(0, minimum - characters);
  if (remaining > 0) {
    return characters > 0
      ? freeze({ canSubmit: false, field: 'password', state: 'error', message: `Use at least ${minimum} characters. Add ${remaining} more.` })
      : freeze({ canSubmit: false, field: 'password', state: 'ready', message: `Use at least ${minimum} characters and make the password strong and unique.` });
  }
  return freeze({ canSubmit: true, field: 'password', state: 'ready',
    message: `Length ready (${characters} characters). Keep this password strong and unique.` });
}

export function backupContentsView(policy, includeJournal = false) {
  if (!policy) return null;
  const journalOffered = policy.categories.some((one) => one.id === 'journal' && one.optional);
  const selected = (one) => !one.optional || (one.id === 'journal' && includeJournal === true);
  const includes = policy.categories.filter(selected);
  const leftOut = [...policy.categories.filter((one) => !selected(one)).map((one) => one.label),
    ...policy.neverCarried.map((one) => one.label)];
  let sentence = '';
  if (includes.length > 0) {
    sentence = `This file will hold: ${includes.map((one) => one.consent).join('; ')}.`;
    if (leftOut.length > 0) sentence += ` Not included: ${leftOut.join(', ')}.`;
  }
  return freeze({ includes: freeze(includes), leftOut: freeze(leftOut), journalOffered, sentence });
}

function categoryName(id, policy) {
  const named = policy?.categories?.find((one) => one.id === id) ?? policy?.neverCarried?.find((one) => one.id === id);
  return named?.label || id;
}

export function coverageLines(coverage, policy) {
  const rows = normalizeCoverage(coverage);
  if (!rows) return freeze([]);
  const lines = [];
  const journal = rows.find((row) => row.category === 'journal' && row.included);
  if (journal) {
    const entries = journal.entries ?? 0;
    lines.push(`Includes the Journal: ${entries} ${entries === 1 ? 'entry' : 'entries'}.`);
  }
  const missing = rows.filter((row) => !row.included).map((row) => categoryName(row.category, policy));
  if (missing.length > 0) lines.push(`Not in this backup: ${missing.join(', ')}.`);
  return freeze(lines);
}

const FAILURE_WORDS = Object.freeze({
  backup_password_missing: () => 'Enter the backup password.',
  backup_password_empty: () => 'Enter the backup password.',
  backup_password_too_short: (parts, own) => (parts.minimumCharacters ? `Use at least ${parts.minimumCharacters} characters.` : own),
  backup_password_too_weak: () => 'Use a stronger, unique password that is harder to guess.',
  backup_destination_unusable: () => 'Choose another folder for the backup, then try again.',
  backup_not_enough_space: (parts) => (parts.megabytesShort
    ? `Free up at least ${parts.megabytesShort} MB, then try again.` : 'Free up some space, then try again.'),
  backup_file_not_readable: () => 'Choose a backup file this account can open.',
  backup_file_damaged: () => 'This backup file is damaged. Choose another copy.',
  backup_password_mismatch: () => 'That password does not open this backup. Try the password used when it was made.',
  backup_file_too_new: () => 'This backup was made by a newer Quillmere version. Update Quillmere, then try again.',
  backup_file_too_old: () => 'This backup is too old for this version. Choose a newer backup copy.',
});

const positive = (value) => (Number.isSafeInteger(value) && value > 0 ? value : 0);

// The daemon's own words are shown only when they are a sentence for the
// owner: a run's last words on standard error ("terminate called after
// throwing …") give the fallback and go to the diagnostics log.
const ownWords = (words, fallback) => presentError(words, fallback) || fallback;

export function backupFailureView(rejection, fallback = 'That backup could not be completed.') {
  if (typeof rejection === 'string') {
    return freeze({ code: '', field: '', message: ownWords(rejection, fallback) });
  }
  const object = isObject(rejection) ? rejection : {};
  const error = object.error;
  const data = isObject(error) && isObject(error.data) ? error.data : object.data;
  const typed = isObject(data) && Object.keys(data).length > 0 ? data : (isObject(error) ? error : {});
  const pick = (key) => (typed[key] !== undefined ? typed[key] : object[key]);
  const code = text(typed.error_code) || text(typed.class) || text(object.error_code) || text(object.class);
  const field = text(pick('field'));
  const parts = { minimumCharacters: positive(pick('minimum_characters')), megabytesShort: positive(pick('megabytes_short')) };
  const own = [object.message, isObject(error) ? error.message : undefined, typeof error === 'string' ? error : undefined]
    .map((one) => text(one).trim()).find(Boolean) || '';
  const words = Object.prototype.hasOwnProperty.call(FAILURE_WORDS, code) ? FAILURE_WORDS[code](parts, own) : own;
  return freeze({ code, field, message: ownWords(words, fallback) });
}

export function backupSuccessView(answer, destinationTyped = false, policy = null) {
  const doc = isObject(answer) && isObject(answer.result) ? answer.result : documentOf(answer);
  const path = [doc?.path, doc?.file_path, doc?.file].map(text).find((one) => one.trim()) || '';
  const fileName = path.split(/[\\/]/).filter((part) => part.trim()).pop() || 'Backup file';
  const location = destinationTyped ? 'the folder you chose' : 'your default Quillmere backups folder';
  const message = [`${fileName} was saved in ${location}.`, ...coverageLines(doc?.coverage, policy)].join(' ');
  return freeze({ fileName, location, message });
}

const CATEGORY_NAMES = Object.freeze({
  voice_messages: 'voice messages', linked_devices: 'linked devices', owner_directory: 'owner directory',
});

function utcDate(seconds) {
  if (!isCount(seconds)) return 'Date unavailable';
  const date = new Date(seconds * 1000);
  if (Number.isNaN(date.getTime())) return 'Date unavailable';
  return date.toISOString().slice(0, 10);
}

function conflictSentence(conflict) {
  if (conflict.kind === 'name_taken') {
    return `The suggested local name ${conflict.orvikId} is already in use. Quillmere will choose a free ORvik name before writing.`;
  }
  return conflict.active
    ? `${conflict.displayName} already has this identity on this computer and must be archived before this copy can be activated.`
    : `Another archived copy (${conflict.displayName}) also has this identity — no action is needed.`;
}

export function restorePreviewView(preview, policy = null) {
  const id = preview.sourceCanonicalId;
  return freeze({
    title: preview.sourceDisplayName || 'Backup preview',
    date: utcDate(preview.createdAt),
    version: preview.agentVersion || 'Unknown version',
    compatibility: `Readable here · backup format ${preview.schemaVersion}`,
    fingerprint: preview.identityPresent && id ? `${id.slice(0, 8)}…${id.slice(-8)}` : '',
    categories: freeze(preview.categories.map((one) => CATEGORY_NAMES[one] ?? 'additional ORvik data')),
    coverage: coverageLines(preview.coverage, policy),
    conflicts: freeze(preview.conflicts.map(conflictSentence)),
    counts: freeze({ contacts: preview.contactsCount, messages: preview.messagesCount, voice: preview.voiceAssetCount }),
  });
}

export const restoreSuggestedDisplayName = (preview) => preview?.sourceDisplayName || 'Restored ORvik';

export function journalRestoreSentence(journal) {
  if (!journal || journal.included !== true) return 'The backup had no Journal.';
  const parts = [`${journal.restored} Journal ${journal.restored === 1 ? 'entry' : 'entries'} restored`];
  if (journal.alreadyHere > 0) parts.push(`${journal.alreadyHere} already here`);
  if (journal.conflicts > 0) {
    parts.push(`${journal.conflicts} kept as they were here, because this ORvik already had different text under the same entry`);
  }
  return `${parts.join('; ')}.`;
}

export function restoreReceiptView(receipt) {
  const seen = new Set();
  const retire = [];
  for (const row of receipt.retireFirst) {
    if (row.kind !== 'identity_already_here' || !row.active || seen.has(row.orvikId)) continue;
    seen.add(row.orvikId);
    retire.push(freeze({ orvikId: row.orvikId, name: row.displayName,
      sentence: `Archive ${row.displayName} before using ${receipt.displayName}.` }));
  }
  const names = [...new Set(retire.map((row) => row.name))];
  let unchanged = 'your existing ORviks were not changed';
  if (names.length === 1) unchanged = `your existing ${names[0]} was not changed`;
  else if (names.length > 1) unchanged = `your existing ${names.slice(0, -1).join(', ')} and ${names[names.length - 1]} were not changed`;
  return freeze({
    title: `${receipt.displayName} was restored as a new ORvik`,
    summary: `${receipt.contactsRestored} contacts and ${receipt.messagesRestored} messages restored. `
      + `${journalRestoreSentence(receipt.journal)} Restored into Archived — ${unchanged}.`,
    link: `Open ${receipt.displayName}`,
    retireFirst: freeze(retire),
  });
}
