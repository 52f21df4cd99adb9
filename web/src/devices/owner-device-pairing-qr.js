// The two short-lived codes of the phones panel, as views: the setup code a
// new phone scans, and the reconnect code a paired phone scans. The desktop
// hands the page only a reference and an image address; the offer texts
// themselves are read only outside the desktop shell. Pure.

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');

export const OWNER_DEVICE_PAIR_OFFER_SCHEME = 'quillmere-owner-device-offer:v1:';
export const DEVICE_CONNECT_OFFER_SCHEME = 'quillmere-connect:v1:';
export const OWNER_DEVICE_SETUP_OFFER_SCHEME = 'quillmere-setup:v1:';

const KEPT_IMAGE = /^(?:pairing-code:\/\/localhost\/|http:\/\/pairing-code\.localhost\/)([0-9a-f]{64})$/;
const HEX64 = /^[0-9a-fA-F]{64}$/;
const FORBIDDEN_PAIR_KEYS = ['device_id', 'deviceId', 'public_key', 'publicKey', 'signing_public_key', 'signingPublicKey',
  'private', 'secret', 'token'];

function base64UrlJson(text) {
  const normal = text.replace(/-/g, '+').replace(/_/g, '/');
  if (!/^[A-Za-z0-9+/]*=*$/.test(normal)) throw new Error('not base64');
  const padded = normal + '='.repeat((4 - (normal.length % 4)) % 4);
  const bytes = typeof atob === 'function' ? atob(padded) : Buffer.from(padded, 'base64').toString('binary');
  const utf8 = decodeURIComponent(Array.from(bytes, (ch) => `%${ch.charCodeAt(0).toString(16).padStart(2, '0')}`).join(''));
  return JSON.parse(utf8);
}

// A stamp above ten billion is milliseconds, else seconds; 0 or absent is none.
const stampMs = (value) => {
  const number = Number(value);
  if (!Number.isFinite(number) || number <= 0) return 0;
  return number > 10_000_000_000 ? number : number * 1000;
};

export function parseOwnerDevicePairingOffer(text, now = Date.now()) {
  const fail = () => { throw new Error('This pairing code could not be read.'); };
  if (typeof text !== 'string' || !text.startsWith(OWNER_DEVICE_PAIR_OFFER_SCHEME)) fail();
  let body;
  try {
    body = base64UrlJson(text.slice(OWNER_DEVICE_PAIR_OFFER_SCHEME.length));
  } catch {
    fail();
  }
  if (!isObject(body) || FORBIDDEN_PAIR_KEYS.some((key) => key in body)) fail();
  if (body.v !== 1 || body.t !== 'owner-device-pair') fail();
  const rendezvous = trimmed(body.rv);
  if (!rendezvous) fail();
  const bridgeUrls = (Array.isArray(body.bridge_urls) ? body.bridge_urls : []).map(trimmed).filter(Boolean).slice(0, 3);
  const mailbox = typeof body.mailbox_id === 'string' && HEX64.test(body.mailbox_id) ? body.mailbox_id.toLowerCase() : '';
  if (!bridgeUrls.length && !mailbox) fail();
  const expiresAtMs = stampMs(body.exp);
  return { rendezvous, expiresAt: body.exp ?? 0, expiresAtMs, expired: expiresAtMs > 0 && expiresAtMs <= now,
    home: trimmed(body.home), bridgeUrls, mailboxId: mailbox, relayUrl: trimmed(body.relay_url) };
}

export function parseDeviceConnectOffer(text, now = Date.now()) {
  const fail = () => { throw new Error('This connect code could not be read.'); };
  if (typeof text !== 'string' || !text.startsWith(DEVICE_CONNECT_OFFER_SCHEME)) fail();
  let body;
  try {
    body = JSON.parse(text.slice(DEVICE_CONNECT_OFFER_SCHEME.length));
  } catch {
    fail();
  }
  if (!isObject(body) || body.v !== 1 || body.t !== 'device-connect') fail();
  if (!HEX64.test(trimmed(body.home_pub)) || !HEX64.test(trimmed(body.psk))) fail();
  const expiresAtMs = Number.isFinite(body.exp) && body.exp > 0 ? body.exp : 0;
  return { expiresAtMs, expired: expiresAtMs > 0 && expiresAtMs <= now, home: trimmed(body.home) };
}

export function parseOwnerDeviceSetupOffer(text, now = Date.now()) {
  const fail = () => { throw new Error('This setup code could not be read.'); };
  if (typeof text !== 'string' || !text.startsWith(OWNER_DEVICE_SETUP_OFFER_SCHEME)) fail();
  let body;
  let pair;
  let connect;
  try {
    body = base64UrlJson(text.slice(OWNER_DEVICE_SETUP_OFFER_SCHEME.length));
    if (!isObject(body) || body.v !== 1 || body.t !== 'owner-device-setup') fail();
    pair = parseOwnerDevicePairingOffer(body.pair, now);
    connect = parseDeviceConnectOffer(body.connect, now);
  } catch {
    fail();
  }
  const own = Number.isFinite(body.exp) && body.exp > 0 ? body.exp : 0;
  const positive = [own, pair.expiresAtMs, connect.expiresAtMs].filter((value) => value > 0);
  const expiresAtMs = positive.length ? Math.min(...positive) : 0;
  return { pair: body.pair, connect: body.connect, expiresAtMs,
    expired: (own > 0 && own <= now) || pair.expired || connect.expired, home: pair.home || connect.home, rendezvous: pair.rendezvous };
}

const keptReference = (offer) => (isObject(offer) && typeof offer.native_reference === 'string' && offer.native_reference
  ? offer.native_reference : '');

function keptView(offer, now, reconnect) {
  const match = typeof offer.qr_svg === 'string' ? KEPT_IMAGE.exec(offer.qr_svg) : null;
  const expires = Number(offer.expires_at_ms);
  const live = Boolean(match) && Number.isFinite(expires) && expires > now;
  // A setup code may be copied even once it ran out: the copy mints a fresh
  // one first. A reconnect code is only ever scanned.
  const base = {
    title: reconnect ? 'Scan to reconnect this phone' : 'Set up your phone',
    canRefresh: true, refreshLabel: 'Show a new code', home: '',
    canCopyLink: !reconnect,
    copySafety: reconnect ? '' : 'Send this pairing code to your own phone. You will approve its request here.',
  };
  if (!live) {
    return { ...base, state: 'expired', body: 'This connection code has expired. Show a fresh code.', showQr: false, qrSvg: '', expiryLabel: '' };
  }
  return {
    ...base, state: 'ready', showQr: true, qrSvg: offer.qr_svg,
    body: reconnect ? 'Scan this code on your phone to reconnect.' : 'Scan this code on your phone, then approve its request here.',
    expiryLabel: `Expires in ${Math.max(1, Math.ceil((expires - now) / 60_000))} min`,
  };
}

function minutesLabel(expiresAtMs, now) {
  if (!expiresAtMs) return '';
  const left = expiresAtMs - now;
  if (left <= 0) return 'Expired';
  const minutes = Math.round(left / 60_000);
  return minutes <= 1 ? 'Expires in under a minute' : `Expires in ${minutes} minutes`;
}

const view = (state, title, body, extra = {}) => ({ state, title, body, showQr: false, qrSvg: '', canCopyLink: false,
  copySafety: '', canRefresh: true, refreshLabel: 'New code', expiryLabel: '', home: '', ...extra });

export function ownerDevicePairingQrView({ offer = null, loading = false, error = '' } = {}, now = Date.now()) {
  if (loading) return view('loading', 'Preparing a pairing code…', 'Hold on while your home device gets a fresh code ready.', { canRefresh: false });
  if (error) return view('error', 'Pairing code unavailable', 'Start an ORvik on this machine, then try again.', { refreshLabel: 'Show QR code' });
  if (keptReference(offer)) return keptView(offer, now, false);
  if (!isObject(offer) || typeof offer.offer_uri !== 'string') {
    return view('idle', 'Set up your phone', 'Show a one-time code your phone scans once. After it scans, approve the phone here to pair it and turn on live updates in the same step.', { refreshLabel: 'Show QR code' });
  }
  const setup = offer.offer_uri.startsWith(OWNER_DEVICE_SETUP_OFFER_SCHEME);
  let parsed;
  try {
    parsed = setup ? parseOwnerDeviceSetupOffer(offer.offer_uri, now) : parseOwnerDevicePairingOffer(offer.offer_uri, now);
  } catch {
    return view('error', setup ? 'Setup code unavailable' : 'Pairing code unavailable', "That code didn't look right. Create a fresh one.");
  }
  const answerExpiry = stampMs(offer.expires_at_ms ?? offer.expires_at);
  const expired = parsed.expired || (answerExpiry > 0 && answerExpiry <= now);
  const image = typeof offer.qr_svg === 'string' && offer.qr_svg.startsWith('data:image/svg+xml;base64,');
  const setupSafety = 'Send this pairing code to your own phone. Anyone who uses it still needs your approval here.';
  if (expired || !image) {
    return view('expired', setup ? 'Setup code expired' : 'Pairing code expired',
      setup ? 'For safety, setup codes are short-lived. Create a fresh one.' : 'For safety, pairing codes are short-lived. Create a fresh one.',
      { refreshLabel: 'Show a new code', canCopyLink: setup && expired, copySafety: setup && expired ? setupSafety : '' });
  }
  const expiryLabel = minutesLabel(parsed.expiresAtMs || answerExpiry, now);
  if (setup) {
    return view('ready', 'Scan once to set up your phone', 'Open Quillmere on your phone and scan this. One scan pairs this phone and turns on live updates.',
      { showQr: true, qrSvg: offer.qr_svg, canCopyLink: true, copySafety: setupSafety, expiryLabel, home: parsed.home });
  }
  return view('ready', 'Step 1 — Scan to pair your phone', 'Open Quillmere on your phone and scan this code. Keep both devices open for approval.',
    { showQr: true, qrSvg: offer.qr_svg, expiryLabel, home: parsed.home });
}

export function deviceConnectQrView({ offer = null, loading = false, error = '' } = {}, now = Date.now()) {
  if (loading) return view('loading', 'Preparing a connect code...', 'Hold on while your home device gets a fresh code ready.', { canRefresh: false });
  if (error) return view('error', 'Connect code unavailable', 'Start an ORvik on this machine, then try again.', { refreshLabel: 'Try again' });
  if (keptReference(offer)) return keptView(offer, now, true);
  if (!isObject(offer) || typeof offer.offer_uri !== 'string') {
    return view('idle', 'Reconnect this phone', 'Phone already paired but not catching up? Choose Show reconnect code, then on your phone open Sys, tap “Scan Desktop code,” and scan it.',
      { refreshLabel: 'Show reconnect code' });
  }
  let parsed;
  try {
    parsed = parseDeviceConnectOffer(offer.offer_uri, now);
  } catch {
    return view('error', 'Connect code unavailable', "That code didn't look right. Create a fresh one.", { refreshLabel: 'New connect code' });
  }
  const answerExpiry = stampMs(offer.expires_at_ms ?? offer.expires_at);
  const image = typeof offer.qr_svg === 'string' && offer.qr_svg.startsWith('data:image/svg+xml;base64,');
  if (parsed.expired || (answerExpiry > 0 && answerExpiry <= now) || !image) {
    return view('expired', 'Connect code expired', 'For safety, connect codes are short-lived. Create a fresh one.', { refreshLabel: 'New connect code' });
  }
  return view('ready', 'Scan to reconnect this phone', 'On your phone, open Sys and tap “Scan Desktop code,” then scan this code.',
    { showQr: true, qrSvg: offer.qr_svg, refreshLabel: 'New connect code', expiryLabel: minutesLabel(parsed.expiresAtMs || answerExpiry, now), home: parsed.home });
}

export function ownerDevicePairDisclosureView(codeView, { open = false } = {}) {
  const hasOffer = codeView.state === 'ready' || codeView.state === 'expired';
  const live = codeView.state === 'ready';
  let summary = 'Show a one-time code your phone scans once.';
  if (live) summary = `Setup code ready${codeView.expiryLabel ? ` · ${codeView.expiryLabel.replace('Expires in ', 'expires in ')}` : ''}`;
  else if (codeView.state === 'expired') summary = 'Code expired · show a new code';
  else if (codeView.state === 'error') summary = "A setup code couldn't be prepared just now.";
  // Closed while a code is being made, the toggle waits for it.
  const preparing = !open && codeView.state === 'loading';
  return {
    open, hasOffer, live, summary,
    toggleLabel: open ? 'Hide code' : preparing ? 'Preparing…' : codeView.state === 'expired' ? 'Show a new code' : 'Show QR code',
    toggleDisabled: preparing,
    showQr: open && codeView.showQr,
    canRotate: open && hasOffer,
  };
}

export function ownerDeviceSetupLinkForCopy(input = {}, now = Date.now()) {
  const { offer } = input;
  if (keptReference(offer)) return keptView(offer, now, false).state === 'ready' ? offer.native_reference : '';
  if (!isObject(offer) || typeof offer.offer_uri !== 'string' || !offer.offer_uri.startsWith(OWNER_DEVICE_SETUP_OFFER_SCHEME)) return '';
  const shown = ownerDevicePairingQrView(input, now);
  return shown.state === 'ready' && shown.showQr && shown.canCopyLink ? offer.offer_uri : '';
}

export function ownerDevicePairOfferRendezvous(offer, now = Date.now()) {
  if (keptReference(offer)) {
    return Number(offer.expires_at_ms) > now && typeof offer.offer_reference === 'string' ? offer.offer_reference.trim() : '';
  }
  if (!isObject(offer) || typeof offer.offer_uri !== 'string') return '';
  try {
    const parsed = offer.offer_uri.startsWith(OWNER_DEVICE_SETUP_OFFER_SCHEME)
      ? parseOwnerDeviceSetupOffer(offer.offer_uri, now) : parseOwnerDevicePairingOffer(offer.offer_uri, now);
    return parsed.expired ? '' : parsed.rendezvous;
  } catch {
    return '';
  }
}
