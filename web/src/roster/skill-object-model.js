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
