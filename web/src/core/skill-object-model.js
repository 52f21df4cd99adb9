// A skill as the desktop's surfaces show it. Here: a shared skill as a
// contact conversation shows it. Nothing of the package itself (body,
// archive, signature, path, digest) ever enters the projection, so no
// surface can show or copy one.

const text = (value) => (typeof value === 'string' ? value.trim() : '');
const INCOMING = new Set(['incoming', 'inbound', 'received']);
const OUTGOING = new Set(['outgoing', 'outbound', 'sent']);

const word = (value) => text(value).toLowerCase();
const DELIVERED = new Set(['delivered', 'read', 'mesh_delivered', 'lan_delivered']);
const RELAYED = new Set(['sent_to_relay', 'relay_routed']);
const QUEUED = new Set(['queued_local', 'sending']);
const FAILED = new Set(['failed', 'rejected', 'unsupported']);

/** Where a shared skill stands, as its card says it; a review outranks a delivery. */
function skillShareStatusLine(direction, activity) {
  const install = word(activity?.install_state);
  const review = word(activity?.review_state);
  const delivery = word(activity?.delivery_state);
  const counterparty = text(activity?.counterparty_name);
  if (direction === 'incoming') {
    if (install === 'installed') return 'Installed';
    if (install === 'declined' || install === 'rejected' || review === 'rejected') return 'Not installed';
    if (install === 'install_accepted' || review === 'accepted') return 'Accepted';
    return counterparty ? `Shared by ${counterparty} · waiting for your review` : 'Shared with you · waiting for your review';
  }
  const who = counterparty || 'them';
  if (review === 'installed' || review === 'accepted' || install === 'installed') return `Installed by ${who}`;
  if (review === 'rejected') return `Not installed by ${who}`;
  if (DELIVERED.has(delivery)) return `Delivered · waiting for ${who} to review`;
  if (RELAYED.has(delivery)) return `Sent · waiting for ${who} to receive`;
  if (QUEUED.has(delivery)) return `Queued · waiting for ${who} to receive`;
  if (FAILED.has(delivery)) return 'Needs attention';
  return 'Delivery status unavailable';
}

export function skillPackageProjection(activity) {
  if (text(activity?.activity_kind) !== 'skill_share') return null;
  const messageId = text(activity?.message_id);
  const name = text(activity?.skill_name);
  const raw = text(activity?.direction).toLowerCase();
  const direction = INCOMING.has(raw) ? 'incoming' : OUTGOING.has(raw) ? 'outgoing' : '';
  if (!messageId || !name || !direction) return null;
  const at = Number(activity?.created_at);
  const createdAt = Number.isFinite(at) && at > 0 ? at : 0;
  const line = direction === 'incoming' ? `Received a skill: ${name}` : `Shared a skill: ${name}`;
  const statusLine = skillShareStatusLine(direction, activity);
  return {
    key: `skill-share:${messageId}`,
    summary: { message_id: messageId, skill_name: name, created_at: createdAt, line },
    detail: {
      message_id: messageId, skill_name: name, created_at: createdAt, kind: 'skill-share', direction, title: name,
      status_line: statusLine, selectable: true, copy_text: false,
      primary_action: direction === 'incoming' ? { id: 'view-shared-skill', label: 'View skill', message_id: messageId }
        : null,
    },
  };
}

// ---------------------------------------------------------------------------
// A new version of a followed skill, as a card in the sender's conversation.
// The daemon decides the tier: an update it installed on its own is a quiet
// notice; any other is held with keys to install or skip it. The preview
// label ("green", "yellow", "red") never decides: a yellow label is the
// normal state of a real skill and says nothing about new powers.

export const SKILL_UPDATE_KEYS = Object.freeze([
  Object.freeze({ id: 'install', label: 'Install it' }),
  Object.freeze({ id: 'skip', label: 'Not this one' }),
]);

const CHECKED_NOTE = "Subscriptions only install what checks out. This one didn't, so nothing on this computer changed.";
const HELD_WORDS = Object.freeze({
  'safety check': { title: (from, name) => `${from}'s update to “${name}” didn't pass the safety check`, note: CHECKED_NOTE },
  unreadable: { title: (from, name) => `${from}'s update to “${name}” couldn't be checked`, note: CHECKED_NOTE },
  waiting: { title: (from, name) => `${from}'s update to “${name}” is waiting for your yes`,
    note: 'Nothing on this computer changed — this one is waiting on you.' },
  'extra powers': { title: (from, name) => `${from}'s update to “${name}” asks for extra powers`,
    note: 'Subscriptions never install new powers on their own — this is the fresh yes.' },
});
const WANTS_MORE = "The new version wants more than the one you have today. It won't install until you say yes;"
  + ' everything keeps working on the current version meanwhile.';

/** Whether the row's own fields say it is clean: not blocked, inspected, asking for nothing new. */
export function skillUpdateCleanByFields(row) {
  return row?.pi_blocked !== true && row?.inspectable === true && row?.adds_permissions !== true;
}

/** Pure: the quiet notice or the held card of one update row. */
export function skillUpdateCard(row) {
  const name = text(row?.skill_name) || 'this skill';
  const from = text(row?.from) || 'the sender';
  const status = text(row?.status).toLowerCase();
  const clean = skillUpdateCleanByFields(row);
  // A status the daemon gave always decides; the fields only stand in for a missing one.
  if (status ? status === 'clean_auto_installed' : clean) {
    const changes = Array.isArray(row?.changes)
      ? row.changes.map((change) => String(change ?? '').trim()).filter(Boolean) : [];
    return {
      card: 'quiet-notice',
      folded_line: `↻ “${name}” got fresher — installed after clean checks`,
      folded_link_label: '— what changed',
      expanded: {
        title: `↻ “${name}” freshened`,
        meta: [text(row?.at_label), 'checks came back clean'].filter(Boolean).join(' · '),
        changes,
        fold_label: 'fold',
      },
    };
  }
  const reason = row?.pi_blocked === true ? 'safety check'
    : row?.inspectable !== true ? 'unreadable'
      : clean ? 'waiting' : 'extra powers';
  const words = HELD_WORDS[reason];
  return {
    card: 'three-key',
    reason,
    title: words.title(from, name),
    body: text(row?.wants) || WANTS_MORE,
    note: words.note,
    keys: SKILL_UPDATE_KEYS,
    settled: {
      install: 'Installed — the journal keeps the before and after.',
      skip: `Skipped — everything stays on today's version. ${from}'s next update will ask again.`,
    },
  };
}

// ---------------------------------------------------------------------------
// The skill drawer's own words

export function skillFullViewFootnote(orvikName) {
  const who = text(orvikName) || 'this ORvik';
  return `This is the whole skill — what ${who} reads before using it. It lives on this computer and nowhere else.`;
}

/** What saving a skill means: a skill that follows a contact becomes the owner's own version. */
export function skillSaveOutcome(skill) {
  const from = text(skill?.subscribed_from);
  if (!from) {
    return { forks: false, warn_banner: null, settled_copy: 'Saved — it applies from their next task.', journal_entry: false };
  }
  return {
    forks: true,
    warn_banner: { title: 'Saving makes it your own',
      body: `This skill keeps itself fresh from ${from}. Save your version and those updates stop — the journal keeps the story.` },
    settled_copy: `Saved — this is your version now. Updates from ${from} stopped.`,
    source_label_after: `From ${from} · now your own version`,
    subscribed_after: null,
    journal_entry: true,
  };
}
