// The old local service left by an earlier setup, as the owner reads it.
// The page only ever receives closed state words, counts and a fingerprint;
// this module decides what those mean for the owner, never more.

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const STATES = new Set(['absent', 'retired', 'present', 'adopted_by_runtime']);
const HEALTHS = new Set(['absent', 'empty', 'readable', 'unreadable', 'encrypted']);
const FINGERPRINT = /^[0-9a-fA-F]{64}$/;

const count = (value, unknown) => (Number.isSafeInteger(value) && value >= 0 ? value : unknown);

export function normalizeLegacyInventory(answer) {
  const given = isObject(answer) ? answer : {};
  return {
    state: STATES.has(given.state) ? given.state : 'unknown',
    health: HEALTHS.has(given.health) ? given.health : 'unknown',
    blockerCount: count(given.blocker_count, -1),
    retirable: given.retirable === true,
    fingerprint: typeof given.fingerprint === 'string' && FINGERPRINT.test(given.fingerprint) ? given.fingerprint : '',
  };
}

export const LEGACY_ARCHIVE_LABEL = 'Archive old local service…';

function view(state, health, title, body, extra = {}) {
  return { state, health, title, body, actionable: false, actionLabel: '', fingerprint: '', ...extra };
}

const AVAILABLE_BODY = {
  unreadable: 'Quillmere could not read its saved data, so the original files will be preserved as-is in the folder you choose.',
  encrypted: 'Its protected saved data will be preserved as-is in the folder you choose.',
};

export function legacyRuntimeInventoryView(answer) {
  const inv = normalizeLegacyInventory(answer);
  const actionable = inv.state === 'present' && inv.retirable && inv.blockerCount === 0 && inv.fingerprint !== '';
  if (inv.state === 'absent') {
    return view('absent', inv.health, 'No old local service found', 'This device is already using the current setup.');
  }
  if (inv.state === 'retired') {
    return view('retired', inv.health, 'Old local service archived', 'Your current ORviks and AI apps are unchanged.');
  }
  if (inv.state === 'adopted_by_runtime') {
    return view('adopted_by_runtime', inv.health, 'Current ORvik data stays in place',
      'Quillmere found that this local service belongs to an active ORvik, so it will not archive it.');
  }
  if (inv.state === 'present' && actionable) {
    return view('available', inv.health, 'Old local service can be archived', AVAILABLE_BODY[inv.health]
      ?? 'Archive it into a folder you choose. Your current ORviks and AI apps stay in place.',
    { actionable: true, actionLabel: LEGACY_ARCHIVE_LABEL, fingerprint: inv.fingerprint });
  }
  if (inv.state === 'present' && inv.blockerCount > 0) {
    return view('blocked', inv.health, 'Old local service will stay in place',
      'Quillmere found something still in use, so it will not archive it.');
  }
  if (inv.state === 'present') {
    return view('unknown', inv.health, 'Could not check the old local service', 'Check again before trying to archive it.');
  }
  return view('unknown', inv.health, 'Could not check for an old local service', 'Check again in a moment.');
}

const itemWord = (n) => (n === 1 ? 'item' : 'items');

export function legacyRuntimeReceiptView(answer) {
  const given = isObject(answer) ? answer : {};
  const data = count(given.moved_data_count, 0);
  const service = count(given.moved_service_count, 0);
  const retained = count(given.retained_count, 0);
  if (given.already_retired === true) {
    return { state: 'already_retired', title: 'Old local service already archived',
      body: 'It was already archived. Your current items stayed in place.', movedCount: 0, retainedCount: retained };
  }
  const moved = data + service;
  return { state: 'archived', title: 'Old local service archived',
    body: `Archived ${moved} old ${itemWord(moved)}. Kept ${retained} current ${itemWord(retained)} in place. `
      + 'A recovery record was saved in the folder you chose.',
    movedCount: moved, retainedCount: retained };
}

export function legacyRuntimeFailureMessage(failure) {
  const raw = typeof failure === 'string' ? failure
    : failure instanceof Error ? failure.message
      : isObject(failure) && typeof failure.message === 'string' ? failure.message : String(failure ?? '');
  const lower = raw.toLowerCase();
  if (lower.includes('changed')) return 'The old local service changed after the check. Check again, then try once more.';
  if (lower.includes('still in use')) return 'That local service is still in use, so nothing was archived.';
  return 'Quillmere could not archive the old local service. Nothing was archived. Check again or choose another folder.';
}
