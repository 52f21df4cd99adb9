// Stored records of the page's first start and the readings first run is
// made of: the first-run record, the invite parser with its normalisation of
// links and pairing codes, the pending invite kept across restarts, the
// entry-route and target rules, and the readings of an invite answer and of
// the first-orvik answer. The display record lives here because it is read
// and normalised at the same moment as the first-run record, before the
// first paint.

import { PRODUCT_WEB_HOST, escapeHtml as defaultEscapeHtml } from './markup.js';

export const DISPLAY_PREFERENCES_KEY = 'quillmere.desktop.display.v1';
const DISPLAY_VERSION = 3;
const THEMES = new Set(['day', 'dark']);

export function normalizeDisplayPreferences(value) {
  const ok = value !== null && typeof value === 'object' && !Array.isArray(value)
    && value.version === DISPLAY_VERSION && THEMES.has(value.theme);
  return { version: DISPLAY_VERSION, theme: ok ? value.theme : 'day' };
}

// Writes are best effort: a storage that refuses keeps the in-memory value
// in force for this run.
export function persistDisplayPreferences(storage, value) {
  const record = normalizeDisplayPreferences(value);
  try {
    storage?.setItem(DISPLAY_PREFERENCES_KEY, JSON.stringify(record));
  } catch {
    // Nothing to do: the page keeps working with what it has.
  }
  return record;
}

// Any other shape than the current record becomes the default, and the
// normalised record is written back at once.
export function loadDisplayPreferences(storage) {
  let stored = null;
  try {
    const text = storage?.getItem(DISPLAY_PREFERENCES_KEY);
    stored = typeof text === 'string' ? JSON.parse(text) : null;
  } catch {
    stored = null;
  }
  return persistDisplayPreferences(storage, stored);
}

// ---------------------------------------------------------------------------
// The first-run record

export const FIRST_RUN_KEY = 'quillmere.desktop.firstRun.v2';
export const FIRST_RUN_LEGACY_KEY = 'quillmere.desktop.firstRun.v1';
export const PENDING_INVITE_KEY = 'quillmere_pending_invite';

// The product's official web host, the one configuration value the invite
// parser, the review's host chip and the outside-page allow list share.
export const OFFICIAL_WEB_HOST = PRODUCT_WEB_HOST;

export const MORE_THAN_ONE_INVITE =
  'This text has more than one invite link, so nothing was sent. Paste only the one you want to use.';
export const OFFLINE_INVITATION =
  'This is an offline invitation. Paste it into the AI chat that uses this ORvik; it gives you a reply to send back.';
export const EMPTY_INVITE = 'Paste the invite link or pairing code you were sent.';
export const NOT_AN_INVITE =
  'That does not look like an Quillmere invite link or pairing code. Check that you copied the whole thing.';
export const LAUNCH_WITHOUT_INVITATION =
  "That link didn't include an invitation. Ask for the invite link or pairing code again.";
export const DEFAULT_ORVIK_FAILED = "Quillmere couldn't set up your first ORvik.";
export const DEFAULT_ORVIK_NOT_STARTED = "It couldn't start yet.";
export const DEFAULT_ORVIK_RETRY_HERE = 'Try again from Readiness on this page.';

const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isBool = (value) => typeof value === 'boolean';

export function defaultFirstRunRecord() {
  return { version: 2, seen: false, completed: false, completedAt: '', showAgain: false, dutyLogBubbleSeen: false };
}

function isCurrentRecord(value) {
  return isPlainObject(value) && value.version === 2 && isBool(value.seen) && isBool(value.completed);
}

function isLegacyRecord(value) {
  return isPlainObject(value) && !('version' in value) && isBool(value.seen) && isBool(value.completed);
}

export function normalizeFirstRunState(value) {
  if (!isCurrentRecord(value) && !isLegacyRecord(value)) return defaultFirstRunRecord();
  return {
    version: 2,
    seen: value.seen === true,
    completed: value.completed === true,
    completedAt: typeof value.completedAt === 'string' ? value.completedAt : '',
    showAgain: value.showAgain === true,
    dutyLogBubbleSeen: value.dutyLogBubbleSeen === true,
  };
}

function readStoredText(storage, key) {
  try {
    const text = storage?.getItem(key);
    return typeof text === 'string' ? text : null;
  } catch {
    return null;
  }
}

function parseStored(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function persistFirstRunState(storage, value) {
  const record = normalizeFirstRunState(value);
  try {
    // Every navigation saves the record: a write of what is stored already
    // would cost the click a synchronous storage write for nothing.
    const text = JSON.stringify(record);
    if (storage?.getItem?.(FIRST_RUN_KEY) !== text) storage?.setItem(FIRST_RUN_KEY, text);
  } catch {
    // Best effort: the record stays in memory for this run.
  }
  return record;
}

// The v2 key wins when it holds anything at all; a v1 record is read once
// into v2 and left where it was.
export function loadFirstRunState(storage) {
  const current = readStoredText(storage, FIRST_RUN_KEY);
  if (current !== null) {
    const value = parseStored(current);
    return persistFirstRunState(storage, isCurrentRecord(value) ? value : null);
  }
  const legacyText = readStoredText(storage, FIRST_RUN_LEGACY_KEY);
  const legacy = legacyText === null ? null : parseStored(legacyText);
  return persistFirstRunState(storage, isLegacyRecord(legacy) ? legacy : null);
}

export function firstRunCompletedState(now = new Date()) {
  const at = now instanceof Date ? now : new Date(now);
  return { version: 2, seen: true, completed: true, completedAt: at.toISOString(), showAgain: false,
    dutyLogBubbleSeen: false };
}

// Leaving the starter guide once: seen, and no longer asked to show again.
export function firstRunSeenState(record) {
  return { ...normalizeFirstRunState(record), seen: true, showAgain: false };
}

// ---------------------------------------------------------------------------
// The invite parser

const TOKEN_LENGTH = 34;
const TOKEN = /^[A-Za-z0-9_-]{34}$/;
const PAIRING_CODE = /^[A-Za-z0-9]{9}$/;
const OFFLINE = /^i#[A-Za-z0-9_=-]{35,}$/;
const HOST_PATTERN = OFFICIAL_WEB_HOST.replace(/\./g, '\\.');
// The host stands after a scheme, at the start of the text, or after any
// character that cannot belong to a longer host name or path.
const LINK = new RegExp(
  String.raw`(?:https?:\/\/|^|(?<=[^\p{L}\p{N}./-]))(?:www\.)?${HOST_PATTERN}\/(i|qr)#([A-Za-z0-9_=-]*)`, 'giu');

function pairingKey(code) {
  return code.toUpperCase().replace(/O/g, '0').replace(/[IL]/g, '1');
}

function candidatesOf(input) {
  if (PAIRING_CODE.test(input)) return [{ kind: 'pairing_code', text: input, key: `code:${pairingKey(input)}` }];
  if (TOKEN.test(input)) return [{ kind: 'link', text: `i#${input}`, key: `i#${input}` }];
  const found = [];
  for (const match of input.matchAll(LINK)) {
    const text = `${match[1].toLowerCase()}#${match[2]}`;
    found.push({ kind: 'link', text, key: text });
  }
  return found;
}

export function normalizedInviteUrl(token) {
  return `https://${OFFICIAL_WEB_HOST}/i#${token}`;
}

export function parseInviteInput(value) {
  const inputs = (Array.isArray(value) ? value : [value])
    .map((item) => (item === undefined || item === null ? '' : String(item)).trim());
  const raw = inputs.join('\n').trim();
  if (!raw) return { ok: false, error: EMPTY_INVITE, input: raw };
  const candidates = inputs.filter(Boolean).flatMap(candidatesOf);
  if (new Set(candidates.map((c) => c.key)).size > 1) return { ok: false, error: MORE_THAN_ONE_INVITE, input: raw };
  const first = candidates[0];
  if (first?.kind === 'pairing_code') {
    return { ok: true, input: raw, token: '', normalizedUrl: first.text, kind: 'pairing_code' };
  }
  if (first) {
    const [path, rest] = [first.text.slice(0, first.text.indexOf('#')), first.text.slice(first.text.indexOf('#') + 1)];
    if ((path === 'i' || path === 'qr') && rest.length === TOKEN_LENGTH && TOKEN.test(rest)) {
      return { ok: true, input: raw, token: rest, normalizedUrl: normalizedInviteUrl(rest), kind: 'invite_link' };
    }
    if (OFFLINE.test(first.text)) return { ok: false, error: OFFLINE_INVITATION, input: raw };
  }
  return { ok: false, error: NOT_AN_INVITE, input: raw };
}

// A stored pending invite: its `url`, else a `command` field, read through
// the parser; anything unreadable counts as no invite.
export function pendingInviteDraft(raw) {
  let value = raw;
  if (typeof value === 'string') {
    const parsed = parseStored(value);
    value = parsed === undefined ? null : parsed;
  }
  if (!isPlainObject(value)) return '';
  const text = typeof value.url === 'string' && value.url.trim() ? value.url
    : typeof value.command === 'string' ? value.command : '';
  const parsed = parseInviteInput(text);
  return parsed.ok ? parsed.normalizedUrl : '';
}

export function readPendingInvite(storage) {
  const text = readStoredText(storage, PENDING_INVITE_KEY);
  return text === null ? '' : pendingInviteDraft(text);
}

// Keeps a stored invite that is the same invite in another form; otherwise
// replaces it. Answers whether the invite is stored now.
export function replacePendingInvite(storage, url) {
  const stored = readPendingInvite(storage);
  if (stored && parseInviteInput([stored, url]).ok) return true;
  try {
    if (stored) storage.removeItem(PENDING_INVITE_KEY);
    storage.setItem(PENDING_INVITE_KEY, JSON.stringify({ url }));
    return true;
  } catch {
    return false;
  }
}

export function clearPendingInvite(storage) {
  try {
    storage?.removeItem(PENDING_INVITE_KEY);
  } catch {
    // The completed record still prevents a repeated prompt.
  }
}

function decodedFragment(hash) {
  const text = String(hash ?? '').replace(/^#/, '');
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

// The invite the page was launched with, else the one kept from an earlier
// launch. Answers the slice fields first run keeps about it.
export function launchInvite(href, storage) {
  let url = null;
  try {
    url = new URL(String(href ?? ''));
  } catch {
    url = null;
  }
  const collected = [];
  let named = false;
  if (url) {
    for (const name of ['invite', 'i']) {
      if (url.searchParams.has(name)) named = true;
      for (const value of url.searchParams.getAll(name)) collected.push(value.trim());
    }
    const fragment = decodedFragment(url.hash).trim();
    const hostLink = new RegExp(`(?:^|[^\\p{L}\\p{N}.-])(?:www\\.)?${HOST_PATTERN}\\/`, 'iu');
    if (fragment && (parseInviteInput(fragment).ok || hostLink.test(fragment))) collected.push(fragment);
  }
  const values = collected.filter(Boolean);
  if (!values.length && named) {
    return { inviteDraft: '', inviteSaved: false, inviteSaveRetryPending: false, error: LAUNCH_WITHOUT_INVITATION,
      launchError: LAUNCH_WITHOUT_INVITATION, validation: null };
  }
  if (values.length) {
    const parsed = parseInviteInput(values);
    if (!parsed.ok) {
      return { inviteDraft: '', inviteSaved: false, inviteSaveRetryPending: false, error: parsed.error,
        launchError: parsed.error, validation: parsed };
    }
    // This launch's invite wins over one stored earlier.
    const saved = replacePendingInvite(storage, parsed.normalizedUrl);
    return { inviteDraft: parsed.normalizedUrl, inviteSaved: saved, inviteSaveRetryPending: !saved, error: '',
      launchError: '', validation: parsed };
  }
  const stored = readPendingInvite(storage);
  return { inviteDraft: stored, inviteSaved: Boolean(stored), inviteSaveRetryPending: false, error: '',
    launchError: '', validation: null };
}

// ---------------------------------------------------------------------------
// Entry route and invite target

const rowId = (row) => String(row?.orvik_id ?? row?.id ?? '');

export function activeRoster(roster) {
  return (Array.isArray(roster) ? roster : []).filter((row) => isPlainObject(row) && row.archived !== true);
}

export function shouldShowFirstRunGate({ projectionLoaded, firstRun } = {}) {
  if (!projectionLoaded) return false;
  const record = firstRun ?? {};
  if (record.showAgain === true) return true;
  if (record.completed === true) return false;
  return record.seen !== true;
}

export function resolveEntryRoute({ projectionLoaded, roster, firstRun, inviteValue } = {}) {
  const parsed = inviteValue ? parseInviteInput(inviteValue) : null;
  const pendingInvite = parsed?.ok ? parsed.normalizedUrl : '';
  const rows = activeRoster(roster);
  if (!projectionLoaded) return { kind: 'loading', pendingInvite, roster: rows };
  // A pending invite is banner data; it never holds the owner on a first-run
  // screen by itself.
  const kind = shouldShowFirstRunGate({ projectionLoaded, firstRun }) ? 'starter_guide' : 'desktop';
  return { kind, pendingInvite, roster: rows };
}

function rowName(row) {
  for (const field of ['codename', 'display_name']) {
    const text = typeof row?.[field] === 'string' ? row[field].trim() : '';
    if (text) return text;
  }
  return rowId(row) || 'This ORvik';
}

export function resolveFirstRunTarget(roster, selectedOrvikId = '') {
  const rows = activeRoster(roster);
  if (!rows.length) {
    return { kind: 'create_aide', label: 'Quillmere will create an Aide before connecting.', orvikId: '', options: [] };
  }
  if (rows.length === 1) {
    return { kind: 'auto', label: `${rowName(rows[0])} will receive this connection.`, orvikId: rowId(rows[0]),
      options: rows };
  }
  const selected = rows.find((row) => rowId(row) && rowId(row) === String(selectedOrvikId ?? ''));
  if (selected) {
    return { kind: 'selected', label: `${rowName(selected)} will receive this connection.`, orvikId: rowId(selected),
      options: rows };
  }
  return { kind: 'choose', label: 'Choose who should receive this connection.', orvikId: '', options: rows };
}

// ---------------------------------------------------------------------------
// Reading an invite answer

const lower = (value) => (typeof value === 'string' ? value.trim().toLowerCase() : '');
const textOf = (value) => (typeof value === 'string' ? value.trim() : '');

const REPEATED_CODE = Object.freeze({
  approve_request: ['waiting', 'A request is waiting for you'],
  declined: ['rejected', 'Request declined'],
  timed_out: ['rejected', 'Request expired'],
  cancelled: ['rejected', 'Request cancelled'],
});

const KNOWN_REFUSALS = Object.freeze({
  network_error: ["Couldn't reach Quillmere", 'Check your internet connection, then try the invite again.'],
  starting_up: ['Still starting up', 'This ORvik is still starting up. Wait a few seconds, then try the invite again.'],
  still_syncing: ['Invite not ready yet', 'It may still be on its way across Quillmere. Wait a few seconds and try '
    + 'again. If it keeps happening, ask for a new invite.'],
  expired: ['Invite expired', 'Ask the person who shared it for a new invite.'],
  invalid_token: ['Invite not recognized', 'Paste the whole invite link, or the code exactly as it was shared.'],
  invalid_invite: ['Invite not recognized', 'Ask for a new invite and make sure the whole text is copied.'],
  revoked: ['Invite turned off', 'The person who shared it turned this invite off. Ask them for a new one.'],
  code_already_used: ['Code already used', 'This pairing code has already been used. Ask for a new code.'],
  name_not_confirmed: ['Name not confirmed yet',
    "This ORvik's new name isn't confirmed yet, so nothing was sent. Try again in a moment."],
  more_than_one_link: ['More than one invite', MORE_THAN_ONE_INVITE],
});

const OTHER_STATUSES = Object.freeze({
  delivery_unconfirmed: ['waiting', 'Request saved',
    "They need to approve it before you're connected. Quillmere hasn't confirmed it reached them yet."],
  lookup_sent: ['waiting', 'Looking for your contact', 'Quillmere will finish connecting when their device responds.'],
  in_progress: ['waiting', 'Looking for your contact', 'Quillmere will finish connecting when their device responds.'],
  waiting_for_peer: ['waiting', 'This is your own code',
    "Share it with the person you want to connect with. You'll connect when they use it."],
  already_connected: ['already_connected', 'Already connected',
    "You're already connected with this contact. Find them in your contacts."],
  propagation_lag: ['rejected', 'Invite not ready yet',
    "Quillmere couldn't find it yet, and it wasn't used. Wait a minute, then try again."],
});

const own = (table, key) => (Object.prototype.hasOwnProperty.call(table, key) ? table[key] : null);
const summary = (state, title, body, contactName = '') => ({ state, title, body, contactName });

function findPairing(list, contactId) {
  if (!contactId || !Array.isArray(list)) return null;
  return list.find((row) => isPlainObject(row) && textOf(row.contact_id) === contactId) ?? null;
}

export function pairingHandoffSummary(payload) {
  const accept = isPlainObject(payload?.accept) ? payload.accept : {};
  const status = lower(accept.status);
  if (status === 'rejected') {
    const category = lower(accept.category);
    const hint = textOf(accept.hint);
    const repeated = own(REPEATED_CODE, category);
    if (repeated && hint) return summary(repeated[0], repeated[1], hint);
    const known = own(KNOWN_REFUSALS, category);
    if (known) return summary('rejected', known[0], known[1]);
    return summary('rejected', 'Invite not accepted',
      hint || "Quillmere couldn't accept this invite. If it keeps happening, ask for a new one.");
  }
  if (status === 'paired') {
    const contactId = textOf(accept.contact_id);
    const check = isPlainObject(payload?.check) ? payload.check : {};
    const confirming = findPairing(check.confirming_pairings, contactId);
    if (confirming) {
      const name = textOf(confirming.name);
      return summary('waiting', 'Ready for messages',
        name ? `Their first reply will finish connecting with ${name}.` : 'Their first reply will finish connecting.',
        name);
    }
    const completed = findPairing(check.completed_pairings, contactId);
    const name = textOf(completed?.name);
    return summary('paired', 'Connected', name ? `Connected with ${name}.` : "You're connected with your new contact.",
      name);
  }
  const other = own(OTHER_STATUSES, status);
  if (other) return summary(other[0], other[1], other[2]);
  return summary('waiting', 'Not confirmed yet', "Quillmere hasn't confirmed this connection. Check your contacts in a moment.");
}

// ---------------------------------------------------------------------------
// The first orvik

export function defaultOrvikOutcome(answer) {
  const status = isPlainObject(answer) ? textOf(answer.status) : '';
  if (status === 'created') {
    const orvikId = textOf(answer.orvik_id);
    if (!orvikId) return { kind: 'error', message: DEFAULT_ORVIK_FAILED, refused: false };
    const runtime = isPlainObject(answer.runtime) ? answer.runtime : {};
    const started = runtime.state === 'ready';
    return {
      kind: 'created',
      orvikId,
      displayName: textOf(answer.display_name) || orvikId,
      started,
      startNote: started ? '' : textOf(runtime.message) || DEFAULT_ORVIK_NOT_STARTED,
    };
  }
  if (status === 'has_orviks' || status === 'not_recreated') return { kind: status };
  if (status === 'refused') {
    return { kind: 'error', message: textOf(answer.message) || DEFAULT_ORVIK_FAILED, refused: true };
  }
  return { kind: 'error', message: DEFAULT_ORVIK_FAILED, refused: false };
}

export function defaultOrvikStartNote(text) {
  const note = textOf(text);
  if (/\btry again\b/i.test(note)) return note;
  return note ? `${note} ${DEFAULT_ORVIK_RETRY_HERE}` : DEFAULT_ORVIK_RETRY_HERE;
}

export function emptyRosterStarterView({ phase = 'idle', roster = [], askedOnEmptyRoster = false } = {}) {
  const waiting = phase === 'idle' || phase === 'pending' || phase === 'created';
  if (waiting && askedOnEmptyRoster && phase !== 'idle') return 'preparing';
  if (activeRoster(roster).length) return 'nothing';
  if (waiting) return 'preparing';
  if (phase === 'error') return 'create_after_error';
  return 'create';
}

// ---------------------------------------------------------------------------
// The pending-invite banner drawn at the top of every screen root

export function pendingInviteBannerView(firstRun, routeKey) {
  const slice = isPlainObject(firstRun) ? firstRun : {};
  const alert = routeKey !== 'invite-review' && textOf(slice.launchError) ? textOf(slice.launchError) : '';
  if (routeKey === 'starter-guide' || routeKey === 'invite-review') return { alert, aside: null };
  const draft = textOf(slice.inviteDraft);
  if (!draft || !parseInviteInput(draft).ok) return { alert, aside: null };
  const saved = slice.inviteSaved === true;
  return {
    alert,
    aside: {
      label: saved ? 'Saved invitation' : 'Invitation ready',
      title: saved ? 'Invitation saved' : 'Invitation ready',
      body: saved ? 'Review it when you are ready. It will not interrupt this page.'
        : "Quillmere couldn't save it on this computer, so review it before you quit.",
      button: 'Review invite',
    },
  };
}

export function pendingInviteBannerHtml(firstRun, routeKey, escapeHtml = defaultEscapeHtml) {
  const view = pendingInviteBannerView(firstRun, routeKey);
  let html = '';
  if (view.alert) html += `<div class="projection-alert" role="alert">${escapeHtml(view.alert)}</div>`;
  if (view.aside) {
    const a = view.aside;
    html += `<aside class="pending-invite-banner" aria-label="${escapeHtml(a.label)}">`
      + `<strong>${escapeHtml(a.title)}</strong> <span>${escapeHtml(a.body)}</span> `
      + `<button type="button" data-first-run-reopen>${escapeHtml(a.button)}</button></aside>`;
  }
  return html;
}
