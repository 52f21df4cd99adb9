// The public invite link as the page reads it: one normalised record from
// what the desktop answers, its status and record line, whether it is the
// live link, the code dialog's model, the card's refresh rule and the
// countdown words. Pure functions only; the page module does the reads.

export const INVITE_LEDGER_REFRESH_MS = 20_000;
export const PARTIAL_REVOKE_HINT = 'Quillmere is still removing it from the network. Press Revoke on it again if it keeps reaching you.';
export const PUBLIC_INVITE_QR_KIND = 'public_invite';
export const QR_NO_IMAGE_NOTE = 'There is no code for this link yet. Copy the link instead, or make a fresh one.';

const SVG_DATA_PREFIX = 'data:image/svg+xml;base64,';

const has = (source, key) => Object.prototype.hasOwnProperty.call(source, key) && source[key] !== undefined
  && source[key] !== null;
// The snake_case key first, the camelCase key second.
const pick = (source, snake, camel) => (has(source, snake) ? source[snake] : has(source, camel) ? source[camel] : undefined);
const textOf = (value) => (typeof value === 'string' ? value : '');
const numberOf = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : null);

/** One invite object of the desktop in, the page's normalised invite out. */
export function normalizeInvite(invite, nowMs = Date.now()) {
  const source = invite && typeof invite === 'object' && !Array.isArray(invite) ? invite : {};
  const qr = textOf(pick(source, 'qr_svg', 'qrSvg'));
  const maxUses = numberOf(pick(source, 'max_uses', 'maxUses'));
  const expiresAt = numberOf(pick(source, 'expires_at', 'expiresAt')) ?? 0;
  const reported = textOf(source.status);
  const lapsed = expiresAt > 0 && expiresAt * 1000 <= nowMs && (reported === '' || reported === 'active');
  return {
    inviteUrl: textOf(pick(source, 'invite_url', 'inviteUrl')),
    qrPageUrl: textOf(pick(source, 'qr_page_url', 'qrPageUrl')),
    qrSvg: qr.startsWith(SVG_DATA_PREFIX) ? qr : '',
    linkId: textOf(pick(source, 'link_id', 'linkId')),
    maxUses: maxUses ? maxUses : null,
    useCount: numberOf(pick(source, 'use_count', 'useCount')) ?? 0,
    expiresAt,
    expiresInHours: numberOf(pick(source, 'expires_in_hours', 'expiresInHours')),
    expiresInSeconds: numberOf(pick(source, 'expires_in_seconds', 'expiresInSeconds')),
    createdAtMs: numberOf(pick(source, 'created_at_ms', 'createdAtMs')) ?? 0,
    sourceTool: textOf(pick(source, 'source_tool', 'sourceTool')),
    status: lapsed ? 'expired' : reported,
    canRevoke: source.can_revoke === true,
  };
}

/** Whether the invite card should be read again now. */
export function inviteLedgerNeedsRefresh({ loaded, loading, fetchedAtMs, nowMs, visible,
  intervalMs = INVITE_LEDGER_REFRESH_MS } = {}) {
  if (loading) return false;
  if (!visible) return false;
  if (!loaded || !fetchedAtMs) return true;
  return nowMs - fetchedAtMs >= intervalMs;
}

export function inviteUsageSummary(invite) {
  const count = invite?.useCount ?? 0;
  const uses = `${count} ${count === 1 ? 'request' : 'requests'} received`;
  return invite?.maxUses ? `${uses} · limit ${invite.maxUses}` : uses;
}

export function inviteRecordStatus(invite, nowMs = Date.now()) {
  if (!invite?.linkId && !invite?.inviteUrl && !invite?.qrPageUrl) return 'waiting';
  const status = invite.status ?? '';
  if (status === 'revoked' || status === 'rotated' || status === 'closed') return status;
  if (status === 'expired' || (invite.expiresAt && invite.expiresAt * 1000 <= nowMs)) return 'expired';
  return status || 'waiting';
}

/** One history row's words; the creation time is never stood in for by the expiry. */
export function inviteRecordLine(invite, { nowMs = Date.now(), formatTime = (at) => String(at) } = {}) {
  const createdAtUnix = invite?.createdAtMs ? Math.floor(invite.createdAtMs / 1000) : 0;
  const timeText = createdAtUnix ? String(formatTime(createdAtUnix) ?? '') : '';
  const statusText = inviteRecordStatus(invite, nowMs);
  const usesText = inviteUsageSummary(invite);
  let expiresText = '';
  if (invite?.expiresAt) expiresText = `Expires ${formatTime(invite.expiresAt)}`;
  else if (invite?.expiresInHours !== null && invite?.expiresInHours !== undefined) expiresText = `Expires in ${invite.expiresInHours}h`;
  const summary = [statusText, usesText, expiresText].filter(Boolean).join(' · ');
  return { createdAtUnix, timeText, statusText, usesText, expiresText, summary };
}

export function publicInviteIsActive(invite) {
  return invite?.status === 'active' && Boolean(invite.inviteUrl || invite.qrPageUrl);
}

/** The code dialog's model of one held invite. */
export function publicInviteQrModel(invite) {
  const base = { kind: PUBLIC_INVITE_QR_KIND, linkId: invite?.linkId ?? '',
    inviteUrl: invite?.inviteUrl || invite?.qrPageUrl || '', qrPageUrl: invite?.qrPageUrl ?? '',
    expiresAt: invite?.expiresAt ?? 0 };
  if (!publicInviteIsActive(invite)) return { ...base, image: '', note: '', available: false, reason: 'no-active-link' };
  if (!invite.qrSvg) return { ...base, image: '', note: QR_NO_IMAGE_NOTE, available: true, reason: 'image-unavailable' };
  return { ...base, image: invite.qrSvg, note: '', available: true, reason: '' };
}

const DAY_MS = 86_400_000;
const HOUR_MS = 3_600_000;
const MINUTE_MS = 60_000;
const unit = (count, word) => `${count} ${word}${count === 1 ? '' : 's'}`;

/** The countdown's words for the milliseconds left; a past moment reads 0:00. */
export function v6ExpiryLabel(msLeft) {
  const left = Math.max(0, Number(msLeft) || 0);
  if (left >= DAY_MS) {
    const days = Math.floor(left / DAY_MS);
    return `${unit(days, 'day')} ${unit(Math.floor((left % DAY_MS) / HOUR_MS), 'hour')}`;
  }
  if (left >= HOUR_MS) {
    return `${unit(Math.floor(left / HOUR_MS), 'hour')} ${unit(Math.floor((left % HOUR_MS) / MINUTE_MS), 'minute')}`;
  }
  const seconds = Math.floor((left % MINUTE_MS) / 1000);
  return `${Math.floor(left / MINUTE_MS)}:${String(seconds).padStart(2, '0')}`;
}
