// The shared confirmations and editors of the components module: archive
// and unarchive of one orvik, the archived list, the contact name and note
// editors, contact removal and group leave, and the Version and updates
// card. View functions hold the words and enabled states; the input handlers
// call the same functions when they patch a save button while the owner types.

import { escapeHtml as esc } from '../core/markup.js';

const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');
const attr = (name, value) => ` ${name}="${esc(value)}"`;
const disabledIf = (flag) => (flag ? ' disabled' : '');

// ---------------------------------------------------------------------------
// Archive and unarchive

const isArchived = (bot) => bot?.archived === true || bot?.status === 'archived';
const botId = (bot) => trimmed(bot?.orvik_id) || trimmed(bot?.orvikId);

export function orvikGovernanceCopy({ bot = {} } = {}) {
  const who = trimmed(bot?.codename) || trimmed(bot?.display_name) || 'This ORvik';
  if (isArchived(bot)) {
    return { action: 'unarchive', label: 'Unarchive', confirmLabel: 'Unarchive ORvik', title: 'Bring this ORvik back?',
      body: `${who} returns to the roster and can take new work again. Everything kept while it was away is still here — nothing was lost.` };
  }
  const body = bot?.workspace_missing === true
    ? `${who}'s saved workspace is already gone from this computer, so there is nothing here to keep. ${who} leaves the roster and Quillmere stops trying to start it. Unarchiving later brings back only its place on the list, not its conversations or files.`
    : `Nothing is deleted. ${who} leaves the roster and stops taking new work, but every conversation, record and file it holds stays on this computer and comes straight back when you unarchive. To clear what Quillmere keeps on this computer, use Erase under Settings ▸ About & updates.`;
  return { action: 'archive', label: 'Archive', confirmLabel: 'Archive ORvik', title: 'Archive this ORvik?', body };
}

const armedFor = (confirm, id, action) => Boolean(confirm) && trimmed(confirm.orvikId) === id && confirm.action === action;

function governanceButtons(copy, busy) {
  return `<button type="button" class="quiet-action" data-orvik-governance-cancel="true"${disabledIf(busy)}>Cancel</button>`
    + `<button type="button" class="danger-action" data-orvik-governance-apply="true"${disabledIf(busy)}>`
    + `${busy ? 'Working...' : esc(copy.confirmLabel)}</button>`;
}

export function OrvikGovernancePanel({ bot = {}, confirm = null, busy = false, error = '' } = {}) {
  const id = botId(bot);
  if (!id) return '';
  const copy = orvikGovernanceCopy({ bot });
  const armed = armedFor(confirm, id, copy.action)
    ? `<div class="orvik-governance-confirm"><strong>${esc(copy.title)}</strong><p>${esc(copy.body)}</p>`
      + (error ? `<p class="governance-error">${esc(error)}</p>` : '')
      + `<div class="governance-actions">${governanceButtons(copy, busy)}</div></div>`
    : '';
  return `<div class="orvik-governance" data-component="OrvikGovernancePanel">`
    + `<button type="button" class="quiet-action compact"${attr('data-orvik-governance', copy.action)}`
    + `${attr('data-orvik-id', id)}${disabledIf(busy)}>${esc(copy.label)}</button>${armed}</div>`;
}

export function OrvikArchiveDialog({ bot = {}, confirm = null, busy = false, error = '' } = {}) {
  const id = botId(bot);
  if (!id) return '';
  const copy = orvikGovernanceCopy({ bot });
  if (!armedFor(confirm, id, copy.action)) return '';
  const titleId = `orvik-archive-title-${id}`;
  return `<div class="v6-scrim" data-v6${attr('data-orvik-archive-scrim', id)}>`
    + `<div class="modal" style="width: min(520px, 94%)" role="dialog" aria-modal="true"${attr('aria-labelledby', titleId)}`
    + `${attr('data-orvik-archive-dialog', id)} tabindex="-1">`
    + `<h3${attr('id', titleId)}>${esc(copy.title)}</h3><p>${esc(copy.body)}</p>`
    + (error ? `<p class="governance-error">${esc(error)}</p>` : '')
    + `<div class="modal-actions">${governanceButtons(copy, busy)}</div></div></div>`;
}

export function ArchivedRosterList({ roster = [], confirm = null, busy = false, error = '', open = false,
  highlightId = '', identityMark = () => '', dateLabel = (value) => String(value ?? '') } = {}) {
  const rows = (Array.isArray(roster) ? roster : []).filter(isArchived);
  if (!rows.length) return '';
  const body = rows.map((row) => {
    const id = botId(row);
    const highlight = id && id === highlightId ? ' data-restored-highlight="true" tabindex="-1"' : '';
    const name = trimmed(row.codename) || trimmed(row.display_name) || id || 'Archived ORvik';
    return `<div class="systems-row"${attr('data-archived-orvik', id)}${highlight}>${identityMark(row)}`
      + `<div class="archived-row-text"><strong>${esc(name)}</strong><span>${esc(trimmed(row.role) || 'Archived ORvik')}</span>`
      + `<span class="small-muted">Created ${esc(dateLabel(row.created_at_unix))} · Archived ${esc(dateLabel(row.archived_at_unix))}</span></div>`
      + `${OrvikGovernancePanel({ bot: row, confirm, busy, error })}</div>`;
  }).join('');
  return `<div class="psection" id="roster-archived"${attr('data-archived-roster', rows.length)}>`
    + `<div class="psection-head"><h2><button type="button" class="archived-roster-toggle" data-archived-roster-toggle="true"`
    + `${attr('aria-expanded', open ? 'true' : 'false')} aria-controls="roster-archived-rows">`
    + `<span aria-hidden="true">${open ? '▾' : '▸'}</span> Archived · ${rows.length}</button></h2>`
    + `<span class="small-muted">out of the roster, nothing deleted — bring anyone back</span></div>`
    + `<div class="card archived-roster-rows" id="roster-archived-rows"${open ? '' : ' hidden'}>${body}</div></div>`;
}

// ---------------------------------------------------------------------------
// Contact name editor

export const CONTACT_NAME_SOURCES = Object.freeze(['local_alias', 'peer_display_name', 'short_code_fallback']);

const NAME_ORIGINS = {
  local_alias: ['yours', 'You chose this name. It stays on this computer — they never see it. Empty the box to remove it and see whatever name they go by instead.'],
  peer_display_name: ['theirs', 'Right now this is the name they gave. A name you set replaces it here only — they never see it.'],
  short_code_fallback: ['unnamed', 'This contact has no name yet, only a short code. Give them one you will recognize — it stays on this computer, they never see it.'],
};
const UNKNOWN_ORIGIN = ['unknown', 'The name you type replaces the one shown here. It stays on this computer — they never see it.'];

export function contactNameEditorView({ name = '', nameSource = '', draft = null, busy = false, error = '' } = {}) {
  const current = trimmed(name);
  const [origin, note] = CONTACT_NAME_SOURCES.includes(nameSource) ? NAME_ORIGINS[nameSource] : UNKNOWN_ORIGIN;
  const value = draft !== null && draft !== undefined ? String(draft) : current;
  const text = value.trim();
  const removing = !text && origin === 'yours';
  let blockedReason = '';
  if (!text && !removing) {
    blockedReason = origin === 'unknown' ? "Waiting on this contact's details before a name can be removed."
      : 'There is no name of yours to remove here.';
  }
  const canSave = busy ? false : !text ? removing : text !== current || origin === 'yours';
  return { value, origin, note, removing, blockedReason, saveLabel: removing ? 'Remove name' : 'Save', canSave, error };
}

export function ContactNameEditor({ contactId = '', name = '', nameSource = '', draft = null, busy = false, error = '' } = {}) {
  if (!trimmed(contactId)) return '';
  const view = contactNameEditorView({ name, nameSource, draft, busy, error });
  return `<div class="v6-scrim" data-v6 data-cv-editnamebg="true">`
    + `<div class="modal" style="width: min(430px, 94%)" role="dialog" aria-modal="true" aria-labelledby="contact-name-editor-title"`
    + `${attr('data-contact-name-editor', contactId)}${attr('data-name-origin', view.origin)}>`
    + `<div class="modal-head"><h3 id="contact-name-editor-title">Edit contact name</h3><button type="button" class="drawer-x" data-cv-editnamecancel="true" aria-label="Close">×</button></div>`
    + `<p class="small-muted">${esc(view.note)}</p>`
    + `<input class="input"${attr('data-cv-editnameinput', contactId)}${attr('value', view.value)} aria-label="Name for this contact" maxlength="120" data-initial-focus${disabledIf(busy)}>`
    + (view.blockedReason ? `<p class="small-muted" data-name-blocked>${esc(view.blockedReason)}</p>` : '')
    + (error ? `<p class="governance-error">${esc(error)}</p>` : '')
    + `<div class="modal-actions"><button type="button" class="quiet-action" data-cv-editnamecancel="true"${disabledIf(busy)}>Cancel</button>`
    + `<button type="button" class="btn btn-primary"${attr('data-cv-editnamesave', contactId)}${disabledIf(!view.canSave)}>`
    + `${busy ? 'Saving…' : esc(view.saveLabel)}</button></div></div></div>`;
}

// ---------------------------------------------------------------------------
// Contact removal and group leave

export function contactRemoveConfirmView({ name = '', consequences = '', busy = false, error = '' } = {}) {
  const who = trimmed(name) || 'this contact';
  const shown = Boolean(trimmed(consequences));
  return {
    title: `Remove ${who}?`,
    pending: busy && !shown ? `Checking what removing ${who} would do…` : '',
    consequences: shown ? consequences : '',
    lines: shown ? [`You will have to pair with ${who} again before either of you can send anything.`,
      `${who} keeps their own copy of the conversation.`] : [],
    confirmLabel: busy && shown ? 'Removing…' : 'Remove contact',
    canConfirm: shown && !busy,
    error,
  };
}

function confirmDialog({ bg, marker, target, view, closeMarker, closeLabel, pendingMarker, consequencesMarker, confirmMarker, busy }) {
  const lines = view.lines.length ? `<ul>${view.lines.map((line) => `<li>${esc(line)}</li>`).join('')}</ul>` : '';
  return `<div class="v6-scrim" data-v6 ${bg}="true">`
    + `<div class="modal" style="width: min(460px, 94%)"${attr(marker, target)} role="alertdialog" aria-modal="true"${attr('aria-label', view.title)}>`
    + `<div class="modal-head"><h3>${esc(view.title)}</h3><button type="button" class="drawer-x" ${closeMarker}="true"${attr('aria-label', closeLabel)}>×</button></div>`
    + (view.pending ? `<p class="small-muted" ${pendingMarker}="true">${esc(view.pending)}</p>` : '')
    + (view.consequences ? `<p ${consequencesMarker}="true">${esc(view.consequences)}</p>` : '')
    + lines + (view.error ? `<p class="governance-error">${esc(view.error)}</p>` : '')
    + `<div class="modal-actions"><button type="button" class="quiet-action" ${closeMarker}="true"${disabledIf(busy)}>Cancel</button>`
    + `<button type="button" class="btn danger-action"${attr(confirmMarker, target)}${disabledIf(!view.canConfirm)}>`
    + `${esc(view.confirmLabel)}</button></div></div></div>`;
}

export function ContactRemoveConfirm({ contactId = '', name = '', consequences = '', busy = false, error = '' } = {}) {
  if (!trimmed(contactId)) return '';
  return confirmDialog({ bg: 'data-cv-removebg', marker: 'data-contact-remove-confirm', target: contactId,
    view: contactRemoveConfirmView({ name, consequences, busy, error }), closeMarker: 'data-cv-removecancel',
    closeLabel: 'Close without removing', pendingMarker: 'data-remove-pending',
    consequencesMarker: 'data-remove-consequences', confirmMarker: 'data-cv-removeconfirm', busy });
}

export function groupLeaveConfirmView({ groupName = '', orvikName = '', consequences = '', busy = false, error = '' } = {}) {
  const room = trimmed(groupName) || 'this group';
  const who = trimmed(orvikName) || 'this ORvik';
  const shown = Boolean(trimmed(consequences));
  return {
    title: `Leave ${room} as ${who}?`,
    pending: busy && !shown ? `Checking what leaving ${room} would do…` : '',
    consequences: shown ? consequences : '',
    lines: shown ? ["The request goes to the group owner's device — that device is the only one that can update the member list.",
      `Nothing changes here until it does: ${who} stays in the room and keeps receiving messages.`] : [],
    confirmLabel: busy && shown ? 'Sending…' : 'Leave group',
    canConfirm: shown && !busy,
    error,
  };
}

export function GroupLeaveConfirm({ groupKey = '', orvikId = '', groupName = '', orvikName = '', consequences = '',
  busy = false, error = '' } = {}) {
  if (!trimmed(groupKey) || !trimmed(orvikId)) return '';
  return confirmDialog({ bg: 'data-cv-leavebg', marker: 'data-group-leave-confirm', target: `${groupKey}:${orvikId}`,
    view: groupLeaveConfirmView({ groupName, orvikName, consequences, busy, error }), closeMarker: 'data-cv-leavecancel',
    closeLabel: 'Close without leaving', pendingMarker: 'data-leave-pending',
    consequencesMarker: 'data-leave-consequences', confirmMarker: 'data-cv-leaveconfirm', busy });
}

export const GROUP_LEAVE_STATES = Object.freeze(['locally_queued', 'owner_received', 'committed', 'rejected', 'expired']);
// The states after which the request waits for nothing more.
export const GROUP_LEAVE_TERMINAL_STATES = Object.freeze(['committed', 'rejected', 'expired']);

export function groupLeaveOutcomeView({ orvikName = '', groupName = '', state = '', ownerDisplayName = '',
  ownerDeviceSyncState = '', expiresAt = 0, nowMs = 0 } = {}) {
  const room = trimmed(groupName) || 'this group';
  const who = trimmed(orvikName) || 'this ORvik';
  const device = trimmed(ownerDisplayName) ? `${trimmed(ownerDisplayName)}'s device` : "the group owner's device";
  const lapsed = Number(expiresAt) > 0 && Number(nowMs) > 0 && Number(nowMs) / 1000 > Number(expiresAt);
  if (state === 'committed') {
    return { state, waiting: false, headline: `${who} has left ${room}`,
      body: "The group owner's device updated the member list." };
  }
  // A refusal cannot be told from silence here: both read as no longer waiting.
  if (GROUP_LEAVE_TERMINAL_STATES.includes(state) || lapsed) {
    return { state: state || 'expired', waiting: false,
      headline: `That request to leave ${room} is no longer waiting`,
      body: `Nothing came back from the group owner's device. ${who} is still in the room — ask again whenever you like.` };
  }
  if (!GROUP_LEAVE_STATES.includes(state)) {
    return { state, waiting: true, headline: `Checking the request to leave ${room}`,
      body: "Quillmere couldn't confirm where that request is yet. The member list has not been changed here." };
  }
  const syncing = ['queued', 'syncing', ''].includes(String(ownerDeviceSyncState ?? ''));
  // Only our own words open with a capital: a person's name keeps its letters as they wrote it.
  const opening = trimmed(ownerDisplayName) ? device : "The group owner's device";
  return { state, waiting: true, headline: `Leave request sent for ${who}`,
    body: syncing ? `Waiting for ${device} to sync · No approval is needed.`
      : `${opening} is updating the member list · No approval is needed.` };
}

// ---------------------------------------------------------------------------
// Contact note editor

export const CONTACT_NOTE_PRIVACY_LINE = 'Only you can see this. It stays on this computer — they never see it.';
export const CONTACT_NOTE_UNKNOWN_REASON = "Waiting on this contact's details before a note can be saved.";
export const CONTACT_NOTE_EMPTY_REASON = 'Write something first — an empty note saves nothing.';

export function contactNoteView({ note = null, known = true, draft = null, busy = false, error = '' } = {}) {
  const stored = typeof note === 'string' ? note.trim() : '';
  const hasNote = known && stored !== '';
  const value = draft !== null && draft !== undefined ? String(draft) : known ? stored : '';
  const text = value.trim();
  const removing = !text && hasNote;
  const canSave = !busy && known && text !== (known ? stored : '');
  let blockedReason = '';
  if (!known) blockedReason = CONTACT_NOTE_UNKNOWN_REASON;
  else if (!text && !hasNote) blockedReason = CONTACT_NOTE_EMPTY_REASON;
  return { value, hasNote, removing, canSave, blockedReason, saveLabel: removing ? 'Remove note' : 'Save',
    privacy: CONTACT_NOTE_PRIVACY_LINE, error };
}

export function ContactNoteEditor({ contactId = '', title = '', note = null, known = true, draft = null, busy = false,
  error = '' } = {}) {
  if (!trimmed(contactId)) return '';
  const view = contactNoteView({ note, known, draft, busy, error });
  return `<div class="v6-scrim" data-v6 data-cv-editnotebg="true">`
    + `<div class="modal" style="width: min(520px, 94%)" role="dialog" aria-modal="true" aria-labelledby="contact-note-editor-title"`
    + `${attr('data-contact-note-editor', contactId)}${attr('data-note-present', view.hasNote ? 'true' : 'false')}>`
    + `<div class="modal-head"><h3 id="contact-note-editor-title">${esc(trimmed(title) || 'Private note')}</h3>`
    + `<button type="button" class="drawer-x" data-cv-editnotecancel="true" aria-label="Close">×</button></div>`
    + `<p class="small-muted">${esc(view.privacy)}</p>`
    + `<textarea class="input note-input"${attr('data-cv-editnoteinput', contactId)} aria-label="Your private note about this contact"`
    + ` placeholder="How you met, what to remember, anything worth keeping." data-initial-focus${disabledIf(busy)}>${esc(view.value)}</textarea>`
    + (view.blockedReason ? `<p class="small-muted" data-note-blocked>${esc(view.blockedReason)}</p>` : '')
    + (error ? `<p class="governance-error">${esc(error)}</p>` : '')
    + `<div class="modal-actions"><button type="button" class="quiet-action" data-cv-editnotecancel="true"${disabledIf(busy)}>Cancel</button>`
    + `<button type="button" class="btn btn-primary"${attr('data-cv-editnotesave', contactId)}${disabledIf(!view.canSave)}>`
    + `${busy ? 'Saving…' : esc(view.saveLabel)}</button></div></div></div>`;
}

// ---------------------------------------------------------------------------
// Version and updates

const two = (n) => String(n).padStart(2, '0');

// The verdict and its words come from the updates feature's view function,
// handed in as `viewOf`; this card only paints them.
export function VersionUpdatesCard({ verify = null, verifyError = '', update = null, updateError = '', appVersion = '',
  buildId = '', checking = false, checkedAt = 0, viewOf = null } = {}) {
  const v = (typeof viewOf === 'function' ? viewOf({ verify, verifyError, update, updateError, appVersion, buildId }) : null) ?? {};
  const verdict = String(v.verdict ?? 'unable_to_check');
  const supportOpen = verdict === 'repair_needed' || verdict === 'unable_to_check';
  const support = '<button type="button" class="quiet-action" data-diagnostic-copy="true">Copy diagnostic summary</button>'
    + '<p class="small-muted">Copies versions, status codes and checksums — never file paths or conversation data.</p>';
  const at = Number(checkedAt) > 0 ? new Date(Number(checkedAt)) : null;
  return `<section class="systems-panel version-updates-panel" data-component="VersionUpdatesCard"${attr('data-version-next-action', v.nextAction ?? '')}>`
    + `<div class="systems-panel-head"><div><h3>Version &amp; updates</h3><p class="small-muted">Whether this computer needs anything installed.</p></div>`
    + `<div class="version-refresh">`
    + (checking ? '<span class="install-verify-spinner" data-version-check-progress role="status"><span class="sr-only">Checking for updates…</span></span>' : '')
    + `<button type="button" class="quiet-action" data-version-check="true"${checking ? ' aria-disabled="true"' : ''}>`
    + `${checking ? 'Checking…' : 'Check for updates'}</button></div></div>`
    + `<div class="runtime-state"${attr('data-state', v.tone ?? '')}${attr('data-version-verdict', verdict)}>`
    + `<span class="runtime-dot" aria-hidden="true"></span><strong>${esc(v.title ?? '')}</strong> <span>${esc(v.body ?? '')}</span></div>`
    + (v.nextAction === 'link' && v.actionHref
      ? `<div class="runtime-actions"><a class="quiet-action"${attr('href', v.actionHref)} target="_blank" rel="noreferrer">${esc(v.actionLabel ?? '')}</a></div>` : '')
    + `<p class="version-updates-line" data-version-installed>${esc(v.installedLine ?? '')}</p>`
    + (v.availableLine ? `<p class="version-updates-line" data-version-available>${esc(v.availableLine)}</p>` : '')
    + (v.serviceLine ? `<p class="version-updates-line" data-version-service>${esc(v.serviceLine)}</p>` : '')
    + (at ? `<p class="install-verify-checked" data-version-checked aria-live="polite">Last checked ${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}.</p>` : '')
    + (supportOpen ? `<div class="install-verify-support">${support}</div>`
      : `<details class="version-updates-support" data-diagnostic-disclosure><summary>Support details</summary><div class="install-verify-support">${support}</div></details>`)
    + '</section>';
}

// ---------------------------------------------------------------------------
// Install banner

// One banner at a time, its words from the updates feature's banner view.
export function InstallBanner({ view = null, moving = false, moveError = '', locked = false } = {}) {
  if (!view || !view.kind) return '';
  const action = view.action ? `<button type="button" class="primary-action compact" data-install-move="true"`
    + `${disabledIf(moving || locked)}>${moving ? 'Moving…' : esc(view.action)}</button>` : '';
  const link = view.link && view.href ? `<a class="quiet-action compact"${attr('href', view.href)} target="_blank"`
    + ` rel="noreferrer">${esc(view.link)}</a>` : '';
  // The version nudge is put away by its own control; the move offer and
  // the moved notice by the banner's.
  const dismissMarker = view.kind === 'version' ? attr('data-version-nudge-dismiss', 'true')
    : attr('data-install-dismiss', view.kind);
  const dismiss = view.dismiss ? `<button type="button" class="quiet-action compact"${dismissMarker}`
    + `${disabledIf(moving)}>${esc(view.dismiss)}</button>` : '';
  const error = view.kind === 'move' && trimmed(moveError)
    ? `<p class="install-banner-error" role="alert">${esc(moveError)}</p>` : '';
  return `<section class="install-banner" data-component="InstallBanner"${attr('data-install-banner', view.kind)}`
    + `${attr('data-tone', view.tone ?? '')}><div class="install-banner-text"><strong>${esc(view.title)}</strong>`
    + ` <span>${esc(view.body)}</span>${error}</div><div class="install-banner-actions">${action}${link}${dismiss}</div></section>`;
}
