// Whether this computer can get anything out to the owner's phones, and
// whether the daemon's re-check of its phone access records keeps failing.
// Three-valued: a signal that could not be read is "unknown", never healthy.
// The refusal table and the reconciliation notice are the runtime area's
// (Systems shares them); this module words them for the phones panel.

import {
  officialRelayRefusalReason as refusalCodeReason,
  ownerDeviceReconciliationView,
} from '../runtime/systems-status-model.js';

export { ownerDeviceReconciliationView };

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export const OWNER_LINK_STATE = Object.freeze({ ok: 'green', attention: 'amber', unknown: 'neutral' });
// Refusals that mean this computer is not signed in to the service, and the
// one that means its own sign-in storage can't be opened.
export const OWNER_LINK_SIGN_IN_REFUSALS = Object.freeze(['authentication_required', 'service_access_required', 'revoked', 'expired']);
export const OWNER_LINK_LOCAL_VAULT_REFUSAL = 'local_vault_unavailable';

function flag(report, snake, camel) {
  const value = Object.prototype.hasOwnProperty.call(report, snake) ? report[snake] : report[camel];
  return typeof value === 'boolean' ? value : null;
}

// A refusal counts only while the computer is not signed in to the service.
export function officialRelayRefusalKind(report) {
  if (!isObject(report) || flag(report, 'relay_authenticated', 'relayAuthenticated') !== false) return '';
  const given = report.official_relay_refusal ?? report.officialRelayRefusal;
  const code = typeof given === 'string' ? given.trim() : '';
  if (!code) return '';
  if (OWNER_LINK_SIGN_IN_REFUSALS.includes(code)) return 'sign_in';
  return code === OWNER_LINK_LOCAL_VAULT_REFUSAL ? 'local_vault' : 'other';
}

export function officialRelayRefusalReason(report) {
  return officialRelayRefusalKind(report) === 'other' ? refusalCodeReason(report) : null;
}

const signal = (state, detail) => ({ id: 'outbound', label: 'Reaching your phone', state, tone: OWNER_LINK_STATE[state], detail });
const UNKNOWN_DETAIL = "Couldn't check this just now.";

export function ownerLinkOutboundSignal(report) {
  if (!isObject(report)) return signal('unknown', UNKNOWN_DETAIL);
  const kind = officialRelayRefusalKind(report);
  if (kind === 'sign_in') {
    return signal('attention', "This computer isn't connected to Quillmere's service yet, so nothing can reach your phone right now. "
      + 'Settings → Account shows why and what you can do.');
  }
  if (kind === 'local_vault') {
    return signal('attention', "This computer's private sign-in storage can't be opened safely right now, so nothing can reach your phone.");
  }
  if (kind === 'other') {
    const reason = officialRelayRefusalReason(report);
    return signal('attention', `${reason.reason}, so nothing can reach your phone right now. ${reason.next}`);
  }
  const stalled = flag(report, 'delivery_route_stalled', 'deliveryRouteStalled');
  const authenticated = flag(report, 'relay_authenticated', 'relayAuthenticated');
  if (stalled === true) return signal('attention', 'Messages are going out much slower than usual. This computer is still trying.');
  if (authenticated === false) return signal('attention', 'This computer is offline, so nothing can reach your phone right now.');
  if (stalled === false && authenticated === true) return signal('ok', 'Messages are going out normally.');
  return signal('unknown', UNKNOWN_DETAIL);
}

export function ownerLinkOutboundBanner({ status = null, devices = [] } = {}) {
  const active = (Array.isArray(devices) ? devices : []).some((row) => row?.status === 'active');
  const outbound = ownerLinkOutboundSignal(status);
  if (!active || outbound.state === 'ok') return { visible: false, state: outbound.state, tone: outbound.tone, headline: '', detail: '' };
  return {
    visible: true, state: outbound.state, tone: outbound.tone, detail: outbound.detail,
    headline: outbound.state === 'attention' ? "Messages from this computer aren't getting through right now."
      : "Quillmere couldn't check whether this computer can send right now.",
  };
}

/** The link source's state for the freshness record, after a good read. */
export function ownerLinkPayloadVerdict(report) {
  const outbound = ownerLinkOutboundSignal(report);
  if (ownerDeviceReconciliationView(report).visible || outbound.state === 'attention') return 'attention';
  return outbound.state === 'ok' ? 'ok' : 'unknown';
}
