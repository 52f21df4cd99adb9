// A skill as the desktop's surfaces show it. Here: a shared skill as a
// contact conversation shows it. Nothing of the package itself (body,
// archive, signature, path, digest) ever enters the projection, so no
// surface can show or copy one.

const text = (value) => (typeof value === 'string' ? value.trim() : '');
const INCOMING = new Set(['incoming', 'inbound', 'received']);
const OUTGOING = new Set(['outgoing', 'outbound', 'sent']);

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
  return {
    key: `skill-share:${messageId}`,
    summary: { message_id: messageId, skill_name: name, created_at: createdAt, line },
    detail: {
      message_id: messageId, skill_name: name, created_at: createdAt, kind: 'skill-share', direction, title: name,
      status_line: line, selectable: true, copy_text: false,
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
