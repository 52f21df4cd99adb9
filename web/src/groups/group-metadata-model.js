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
