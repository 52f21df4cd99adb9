// A room's shared details (its canonical name and announcement) as the
// members read's settings carry them. An absent block is its own case: it
// means neither "no announcement" nor "you may edit".

export const GROUP_ANNOUNCEMENT_STATES = Object.freeze(['never_set', 'set', 'cleared']);
const ROLES = new Set(['owner', 'admin', 'member']);
const CHANGE_KINDS = new Set(['name', 'announcement_set', 'announcement_cleared']);

const plain = (value) => (value && typeof value === 'object' && !Array.isArray(value) ? value : null);
const str = (value) => (typeof value === 'string' ? value : '');
const positive = (value) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0);

const UNREADABLE = Object.freeze({
  ok: false, revision: 0, name: '', announcement: '', announcementState: 'unknown', yourRole: '', canEdit: false,
  nameMaxCharacters: 0, announcementMaxCharacters: 0, lastChange: null,
});

// The argument may be the whole settings answer or the settings object.
export function readGroupMetadata(settings) {
  const object = plain(settings);
  const metadata = plain(object?.metadata) ?? plain(plain(object?.settings)?.metadata);
  if (!metadata) return UNREADABLE;
  const state = str(metadata.announcement_state).trim().toLowerCase();
  const role = str(metadata.your_role).trim().toLowerCase();
  const change = plain(metadata.last_change);
  const kind = str(change?.kind).trim();
  return Object.freeze({
    ok: true,
    revision: positive(metadata.revision),
    name: str(metadata.name),
    announcement: str(metadata.announcement),
    announcementState: GROUP_ANNOUNCEMENT_STATES.includes(state) ? state : 'unknown',
    yourRole: ROLES.has(role) ? role : '',
    canEdit: metadata.can_edit === true,
    nameMaxCharacters: positive(metadata.name_max_characters),
    announcementMaxCharacters: positive(metadata.announcement_max_characters),
    lastChange: change && CHANGE_KINDS.has(kind)
      ? { kind, byName: str(change.by_name), byRole: str(change.by_role), at: positive(change.at), summary: str(change.summary) }
      : null,
  });
}

// An unrecognised state still shows the text it came with.
export function hasGroupAnnouncement(view) {
  if (!view?.ok) return false;
  if (view.announcementState === 'set') return true;
  return view.announcementState === 'unknown' && str(view.announcement).trim() !== '';
}

// ---------------------------------------------------------------------------
// Reading the details

const UNREADABLE_LINE = "This room's shared details can't be read right now.";

/** What stands where the announcement would be; empty when there is one. */
export function groupAnnouncementEmptyLine(view) {
  if (hasGroupAnnouncement(view)) return '';
  if (!view?.ok) return UNREADABLE_LINE;
  if (view.announcementState === 'cleared') return 'The announcement was taken down.';
  if (view.announcementState === 'never_set') return 'No announcement yet.';
  return UNREADABLE_LINE;
}

export const GROUP_METADATA_WRITE_TOOLS = Object.freeze(['group_rename', 'group_announcement_set', 'group_announcement_clear']);
export const GROUP_METADATA_EDITING_UNAVAILABLE_LINE = "Not available yet — this room's shared details are read-only in this version.";
export const GROUP_METADATA_FIELDS = Object.freeze(['name', 'announcement']);
export const GROUP_NAME_VERB = 'Edit group name';

export function groupMetadataWriteAvailable(tools = GROUP_METADATA_WRITE_TOOLS) {
  return Array.isArray(tools) && tools.length === 3 && tools.every((tool) => typeof tool === 'string' && tool.trim() !== '');
}

function permission(view) {
  if (!view?.ok) return { allowed: false, reason: UNREADABLE_LINE };
  if (view.canEdit === true) return { allowed: true, reason: '' };
  if (view.yourRole === 'member') return { allowed: false, reason: "Only the room's owner or an admin can change the name and announcement." };
  return { allowed: false, reason: 'This room is still finishing its setup on this device.' };
}

/** { canEdit, reason }: the permission, then whether the write tools exist. */
export function groupMetadataEditability(view) {
  const allowed = permission(view);
  if (!allowed.allowed) return { canEdit: false, reason: allowed.reason };
  if (!groupMetadataWriteAvailable()) return { canEdit: false, reason: GROUP_METADATA_EDITING_UNAVAILABLE_LINE };
  return { canEdit: true, reason: '' };
}

/** A member never sees a greyed door; Group info says why instead. */
export const showsGroupMetadataDoors = (view) => view?.ok === true && view.canEdit === true;

export const groupAnnouncementVerb = (view) => (hasGroupAnnouncement(view) ? 'Edit group announcement' : 'Add group announcement');

export function groupMetadataWriteTool(field, { clearing = false } = {}) {
  if (field === 'name') return GROUP_METADATA_WRITE_TOOLS[0];
  if (field === 'announcement') return clearing ? GROUP_METADATA_WRITE_TOOLS[2] : GROUP_METADATA_WRITE_TOOLS[1];
  return '';
}

export function groupMetadataLastChangeLine(view) {
  const change = view?.lastChange;
  if (!change) return '';
  const who = str(change.byName).trim();
  if (!who) return str(change.summary).trim();
  if (change.kind === 'name') return `${who} renamed this room.`;
  if (change.kind === 'announcement_set') return `${who} updated the announcement.`;
  if (change.kind === 'announcement_cleared') return `${who} took the announcement down.`;
  return str(change.summary).trim();
}

// ---------------------------------------------------------------------------
// Input checks, as the daemon makes them

/** Code points, never UTF-16 units. */
export const countGroupTextCharacters = (value) => [...str(value)].length;

// Unicode White_Space, trimmed at both ends only; U+FEFF is not among them.
const WHITE_SPACE = /^[\u0009-\u000D\u0020\u0085\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000]+|[\u0009-\u000D\u0020\u0085\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000]+$/gu;
export const trimGroupText = (value) => str(value).replace(WHITE_SPACE, '');
const LOOK_ALIKE = /[\u202A-\u202E\u2066-\u2069\u00AD\u180E\u200B\u2060\u2800\u3164\uFEFF]/u;
const CONTROL = /\p{Cc}/u;
const CONTROL_BUT_NEWLINE = /[^\P{Cc}\n]/u;

const accepted = (value) => ({ ok: true, value, error: '' });
const refused = (error) => ({ ok: false, value: '', error });

export function normalizeGroupNameInput(raw, view) {
  const value = trimGroupText(raw);
  if (!value) return refused('Give the group a name before saving.');
  if (CONTROL.test(value)) return refused('A group name has to be a single line of text.');
  if (LOOK_ALIKE.test(value)) {
    return refused('That group name contains characters that could make it look like a different group. Try a simpler name.');
  }
  const max = positive(view?.nameMaxCharacters);
  if (max && countGroupTextCharacters(value) > max) return refused(`Group names can be up to ${max} characters.`);
  return accepted(value);
}

export function normalizeAnnouncementInput(raw, view) {
  const value = trimGroupText(raw);
  if (!value) return refused('Write the announcement, or use Clear announcement to take it down.');
  if (CONTROL_BUT_NEWLINE.test(value)) return refused('Remove the special formatting characters from the announcement and try again.');
  if (LOOK_ALIKE.test(value)) return refused('That announcement contains characters that can hide or reverse text. Try plain text instead.');
  const max = positive(view?.announcementMaxCharacters);
  if (max && countGroupTextCharacters(value) > max) return refused(`Announcements can be up to ${max} characters.`);
  return accepted(value);
}

// ---------------------------------------------------------------------------
// The daemon's acceptance

export const GROUP_METADATA_NOT_SAVED = "The room didn't confirm the change. Nothing was saved — try again.";
export const GROUP_METADATA_AWAITING_OWNER = "Sent to the room's owner. It appears here once they accept it.";

/** { settled, state, line, recipients }; reads the answer's `result` object when there is one. */
export function readGroupMetadataAcceptance(payload) {
  const object = plain(plain(payload)?.result) ?? plain(payload);
  const state = str(object?.state);
  const recipients = typeof object?.recipients === 'number' && Number.isFinite(object.recipients) && object.recipients > 0
    ? Math.floor(object.recipients) : 0;
  if (state === 'applied') {
    let line = 'Saved.';
    if (recipients === 1) line = 'Saved. The other member will see it next.';
    else if (recipients > 1) line = `Saved. All ${recipients} other members will see it next.`;
    return { settled: true, state, line, recipients };
  }
  if (state === 'awaiting_owner') return { settled: false, state, line: GROUP_METADATA_AWAITING_OWNER, recipients };
  return { settled: false, state: '', line: GROUP_METADATA_NOT_SAVED, recipients: 0 };
}

export const GROUP_METADATA_STALE = 'Somebody else changed this room while you were typing. Check the new version before saving.';

export function groupMetadataStaleness(openedAtRevision, view) {
  const stale = view?.ok === true && positive(view.revision) > Math.max(0, Number(openedAtRevision) || 0);
  return { stale, line: stale ? GROUP_METADATA_STALE : '' };
}

// ---------------------------------------------------------------------------
// The editor: a reducer, every transition a new editor

const currentValue = (view, field) => (field === 'announcement' ? str(view?.announcement) : str(view?.name));

export function openGroupMetadataEditor(view, field) {
  const chosen = GROUP_METADATA_FIELDS.includes(field) ? field : 'name';
  return Object.freeze({
    field: chosen, draft: currentValue(view, chosen), openedAtRevision: Math.max(0, Number(view?.revision) || 0),
    phase: 'editing', error: '', line: '',
  });
}

export function groupMetadataEditorTyped(editor, draft) {
  if (editor?.phase === 'submitting') return editor;
  return Object.freeze({ ...editor, draft: str(draft), error: '', line: '' });
}

/** { submittable, reason, inputError, value }, strongest fact first. */
export function groupMetadataEditorSubmission(editor, view, { clearing = false } = {}) {
  const no = (reason, inputError = '') => ({ submittable: false, reason, inputError, value: '' });
  if (editor?.phase === 'submitting') return no('Saving…');
  const allowed = permission(view);
  if (!allowed.allowed) return no(allowed.reason);
  const tools = groupMetadataWriteAvailable();
  if (clearing) return tools ? { submittable: true, reason: '', inputError: '', value: '' } : no(GROUP_METADATA_EDITING_UNAVAILABLE_LINE);
  const check = editor?.field === 'announcement' ? normalizeAnnouncementInput(editor?.draft, view) : normalizeGroupNameInput(editor?.draft, view);
  if (!check.ok) return no(check.error, check.error);
  // An unchanged value would still move the room's counter and tell every
  // member of a rename to the same name.
  if (check.value === trimGroupText(currentValue(view, editor?.field))) return no('Nothing has changed yet.');
  if (!tools) return { submittable: true, reason: GROUP_METADATA_EDITING_UNAVAILABLE_LINE, inputError: '', value: check.value };
  return { submittable: true, reason: '', inputError: '', value: check.value };
}

export const groupMetadataEditorSubmitting = (editor) => Object.freeze({ ...editor, phase: 'submitting', error: '', line: '' });

export function groupMetadataEditorAnswered(editor, acceptance) {
  const read = acceptance && typeof acceptance.settled === 'boolean' ? acceptance : readGroupMetadataAcceptance(acceptance);
  if (read.settled) return Object.freeze({ ...editor, phase: 'done', error: '', line: read.line });
  if (read.state === 'awaiting_owner') return Object.freeze({ ...editor, phase: 'awaiting_owner', error: '', line: read.line });
  return Object.freeze({ ...editor, phase: 'editing', error: read.line, line: '' });
}

export const GROUP_METADATA_SAVE_FAILED = 'The change could not be saved just now. Nothing was changed — try again.';

export function groupMetadataEditorFailed(editor, message) {
  return Object.freeze({ ...editor, phase: 'editing', error: str(message).trim() || GROUP_METADATA_SAVE_FAILED, line: '' });
}

export const groupMetadataEditorClosable = (editor) => editor?.phase !== 'submitting';
export const groupMetadataEditorEnded = (editor) => editor?.phase === 'done' || editor?.phase === 'awaiting_owner';

/** { used, max, over, label }: code points used, against the published limit when there is one. */
export function groupMetadataEditorCount(editor, view) {
  const used = countGroupTextCharacters(editor?.draft);
  const max = editor?.field === 'announcement' ? positive(view?.announcementMaxCharacters) : positive(view?.nameMaxCharacters);
  return { used, max, over: max > 0 && used > max, label: max ? `${used}/${max}` : String(used) };
}
