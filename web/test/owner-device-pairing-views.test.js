// The pairing ceremony's pure views: the offer texts and code views, the
// ceremony rows, the approval card's choice and words, where a refused
// write's sentence goes, and what a watched request has come to.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  deviceConnectQrView, ownerDevicePairDisclosureView, ownerDevicePairingQrView, ownerDevicePairOfferRendezvous,
  ownerDeviceSetupLinkForCopy, parseDeviceConnectOffer, parseOwnerDevicePairingOffer, parseOwnerDeviceSetupOffer,
} from '../src/devices/owner-device-pairing-qr.js';
import {
  ownerDeviceActionErrorPlacement, ownerDevicePairInstantCandidate, ownerDevicePairInstantPrompt, ownerDeviceWriteSettlement,
  pairingOutcomeFor,
} from '../src/devices/owner-device-pairing-model.js';
import { OWNER_DEVICE_PENDING_ROW_ID, ownerDevicePanelView, pairingRequestLive } from '../src/devices/owner-device-model.js';

const NOW = 1_800_000_000_000;
const b64 = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
const pairText = (body) => `quillmere-owner-device-offer:v1:${b64({ v: 1, t: 'owner-device-pair', rv: 'rv-1',
  bridge_urls: ['https://bridge.example'], ...body })}`;
const connectText = (body) => `quillmere-connect:v1:${JSON.stringify({ v: 1, t: 'device-connect', home_pub: 'a'.repeat(64),
  psk: 'B'.repeat(64), home: 'Ada home', ...body })}`;
const setupText = (body, pair = {}, connect = {}) => `quillmere-setup:v1:${b64({ v: 1, t: 'owner-device-setup',
  pair: pairText(pair), connect: connectText(connect), exp: NOW + 600_000, ...body })}`;
const REF = 'c'.repeat(64);
const kept = (extra = {}) => ({ native_reference: REF, offer_kind: 'setup', offer_reference: 'or-1',
  expires_at_ms: NOW + 9.5 * 60_000, qr_svg: `pairing-code://localhost/${REF}`, ...extra });

test('offer texts: what makes one unreadable and how its expiry reads', () => {
  const unreadable = [
    ['pair with token', () => parseOwnerDevicePairingOffer(pairText({ token: 'x' }), NOW), 'This pairing code could not be read.'],
    ['pair with deviceId', () => parseOwnerDevicePairingOffer(pairText({ deviceId: 'p1' }), NOW), 'This pairing code could not be read.'],
    ['pair without a way in', () => parseOwnerDevicePairingOffer(pairText({ bridge_urls: [' '], mailbox_id: 'zz' }), NOW),
      'This pairing code could not be read.'],
    ['pair with a blank rendezvous', () => parseOwnerDevicePairingOffer(pairText({ rv: '  ' }), NOW), 'This pairing code could not be read.'],
    ['connect with a short key', () => parseDeviceConnectOffer(connectText({ psk: 'ab' }), NOW), 'This connect code could not be read.'],
    ['setup with a bad inner offer', () => parseOwnerDeviceSetupOffer(setupText({}, { token: 't' }), NOW), 'This setup code could not be read.'],
  ];
  for (const [name, read, message] of unreadable) assert.throws(read, { message }, name);

  const mailbox = parseOwnerDevicePairingOffer(pairText({ bridge_urls: [], mailbox_id: 'AB'.repeat(32) }), NOW);
  assert.equal(mailbox.mailboxId, 'ab'.repeat(32));
  const expiries = [
    [10_000_000_000, 10_000_000_000_000],
    [10_000_000_001, 10_000_000_001],
    [0, 0],
  ];
  for (const [exp, ms] of expiries) assert.equal(parseOwnerDevicePairingOffer(pairText({ exp }), NOW).expiresAtMs, ms, String(exp));
  assert.equal(parseOwnerDevicePairingOffer(pairText({ exp: NOW / 1000 - 1 }), NOW).expired, true);

  const innerLate = parseOwnerDeviceSetupOffer(setupText({}, {}, { exp: NOW - 1 }), NOW);
  assert.equal(innerLate.expired, true, 'a setup offer whose connect offer ran out is expired');
  const fresh = parseOwnerDeviceSetupOffer(setupText({}, { exp: (NOW + 120_000) / 1000 }, { exp: NOW + 300_000 }), NOW);
  assert.equal(fresh.expired, false);
  assert.equal(fresh.expiresAtMs, NOW + 120_000, 'the earliest of the three');
  assert.equal(fresh.home, 'Ada home');
});

test('code views: titles, bodies and expiry labels', () => {
  const setup = { offer_uri: setupText({}), qr_svg: 'data:image/svg+xml;base64,PHN2Zy8+', expires_at_ms: NOW + 600_000 };
  const cases = [
    ['loading', ownerDevicePairingQrView({ loading: true }, NOW), 'loading', 'Preparing a pairing code…', ''],
    ['error', ownerDevicePairingQrView({ error: 'no' }, NOW), 'error', 'Pairing code unavailable', ''],
    ['idle', ownerDevicePairingQrView({}, NOW), 'idle', 'Set up your phone', ''],
    ['kept, live', ownerDevicePairingQrView({ offer: kept() }, NOW), 'ready', 'Set up your phone', 'Expires in 10 min'],
    ['kept, under a minute', ownerDevicePairingQrView({ offer: kept({ expires_at_ms: NOW + 5_000 }) }, NOW), 'ready',
      'Set up your phone', 'Expires in 1 min'],
    ['kept, run out', ownerDevicePairingQrView({ offer: kept({ expires_at_ms: NOW }) }, NOW), 'expired', 'Set up your phone', ''],
    ['kept, upper-case image address', ownerDevicePairingQrView({ offer: kept({ qr_svg: `pairing-code://localhost/${'C'.repeat(64)}` }) }, NOW),
      'expired', 'Set up your phone', ''],
    ['kept, another scheme', ownerDevicePairingQrView({ offer: kept({ qr_svg: `https://localhost/${REF}` }) }, NOW), 'expired',
      'Set up your phone', ''],
    ['kept, web view form', ownerDevicePairingQrView({ offer: kept({ qr_svg: `http://pairing-code.localhost/${REF}` }) }, NOW),
      'ready', 'Set up your phone', 'Expires in 10 min'],
    ['setup text', ownerDevicePairingQrView({ offer: setup }, NOW), 'ready', 'Scan once to set up your phone', 'Expires in 10 minutes'],
    ['setup text, 40 s left', ownerDevicePairingQrView({ offer: { ...setup, offer_uri: setupText({ exp: NOW + 40_000 }) } }, NOW),
      'ready', 'Scan once to set up your phone', 'Expires in under a minute'],
    ['pair text', ownerDevicePairingQrView({ offer: { ...setup, offer_uri: pairText({}) } }, NOW), 'ready',
      'Step 1 — Scan to pair your phone', 'Expires in 10 minutes'],
    ['setup text without image', ownerDevicePairingQrView({ offer: { ...setup, qr_svg: '' } }, NOW), 'expired', 'Setup code expired', ''],
    ['connect kept', deviceConnectQrView({ offer: kept({ offer_kind: 'connect' }) }, NOW), 'ready', 'Scan to reconnect this phone',
      'Expires in 10 min'],
    ['connect idle', deviceConnectQrView({}, NOW), 'idle', 'Reconnect this phone', ''],
    ['connect unreadable', deviceConnectQrView({ offer: { offer_uri: 'quillmere-connect:v1:{' } }, NOW), 'error', 'Connect code unavailable', ''],
  ];
  for (const [name, view, state, title, expiry] of cases) {
    assert.equal(view.state, state, name);
    assert.equal(view.title, title, name);
    assert.equal(view.expiryLabel, expiry, name);
  }
  const live = ownerDevicePairingQrView({ offer: kept() }, NOW);
  assert.equal(live.body, 'Scan this code on your phone, then approve its request here.');
  assert.equal(live.canCopyLink, true);
  assert.equal(ownerDevicePairingQrView({ offer: kept({ expires_at_ms: NOW }) }, NOW).body,
    'This connection code has expired. Show a fresh code.');
  assert.equal(deviceConnectQrView({ offer: kept() }, NOW).canCopyLink, false, 'a reconnect code is never copied');
  assert.equal(ownerDevicePairingQrView({ offer: { ...setup, offer_uri: setupText({ exp: NOW - 1 }) } }, NOW).canCopyLink, true,
    'an expired setup text still offers its copy, which asks for a fresh code first');
});

test('disclosure, copy value and offer identity', () => {
  const summaries = [
    [ownerDevicePairingQrView({ offer: kept() }, NOW), false, 'Setup code ready · expires in 10 min', 'Show QR code'],
    [ownerDevicePairingQrView({ offer: kept() }, NOW), true, 'Setup code ready · expires in 10 min', 'Hide code'],
    [ownerDevicePairingQrView({ offer: kept({ expires_at_ms: 1 }) }, NOW), false, 'Code expired · show a new code', 'Show a new code'],
    [ownerDevicePairingQrView({ error: 'x' }, NOW), false, "A setup code couldn't be prepared just now.", 'Show QR code'],
    [ownerDevicePairingQrView({}, NOW), false, 'Show a one-time code your phone scans once.', 'Show QR code'],
    [ownerDevicePairingQrView({ loading: true }, NOW), false, 'Show a one-time code your phone scans once.', 'Preparing…', true],
    [ownerDevicePairingQrView({ loading: true }, NOW), true, 'Show a one-time code your phone scans once.', 'Hide code'],
  ];
  for (const [view, open, summary, toggle, toggleDisabled = false] of summaries) {
    const disclosure = ownerDevicePairDisclosureView(view, { open });
    assert.equal(disclosure.summary, summary);
    assert.equal(disclosure.toggleLabel, toggle);
    assert.equal(disclosure.toggleDisabled, toggleDisabled, toggle);
    assert.equal(disclosure.showQr, open && view.showQr);
  }
  // Both held states of the setup code copy and carry the note; a reconnect code never does.
  const NOTE = 'Send this pairing code to your own phone. You will approve its request here.';
  for (const [view, copies, note] of [
    [ownerDevicePairingQrView({ offer: kept() }, NOW), true, NOTE],
    [ownerDevicePairingQrView({ offer: kept({ expires_at_ms: NOW }) }, NOW), true, NOTE],
    [deviceConnectQrView({ offer: kept({ expires_at_ms: NOW }) }, NOW), false, ''],
  ]) assert.deepEqual([view.canCopyLink, view.copySafety], [copies, note], view.state);
  assert.equal(ownerDeviceSetupLinkForCopy({ offer: kept() }, NOW), REF);
  assert.equal(ownerDeviceSetupLinkForCopy({ offer: kept({ expires_at_ms: NOW - 1 }) }, NOW), '');
  assert.equal(ownerDevicePairOfferRendezvous(kept({ offer_reference: ' or-1 ' }), NOW), 'or-1');
  assert.equal(ownerDevicePairOfferRendezvous(kept({ expires_at_ms: NOW }), NOW), '');
  assert.equal(ownerDevicePairOfferRendezvous({ offer_uri: setupText({}) }, NOW), 'rv-1');
});

const request = (extra) => ({ request_contract: 1, state: 'waiting_for_home', can_approve: true, ...extra });
const phone = (id, extra = {}) => ({ id, name: `Phone ${id}`, status: 'active', presence: 'online', ...extra });
// The panel's rows of a list with these phones and requests, and the setup code's state and identity.
const panelRows = (devices, pairing_requests, offer = {}) => ownerDevicePanelView({ devices, pairing_requests },
  { now: NOW, ...offer }).rows;

test('ceremony rows: waiting requests, approved ones, late echoes, repeats and the phone still to come', () => {
  const devices = [phone('p1'), phone('p2', { home_channel_coverage: [{ status: 'applied', row_incarnation: '1',
    authorization_epoch: '1' }, { status: 'pending' }] })];
  const requests = [
    request({ rendezvous: 'rv-a', device_id: 'p9', name: ' Work   phone ' }),
    request({ rendezvous: 'rv-a', device_id: 'p9b' }), // the same rendezvous again
    request({ rendezvous: 'rv-echo', device_id: 'p1' }), // p1 is paired already
    request({ rendezvous: 'rv-old', decision_deadline: NOW / 1000 - 5 }), // no longer live
    request({ rendezvous: 'rv-closed', can_approve: false }),
    { rendezvous: 'rv-legacy', state: 'waiting_for_home', scan_expires_at: null },
    request({ state: 'approved', device_id: 'p2' }),
    request({ state: 'completing', device_id: 'p7', name: 'Tablet', decision_deadline: 1 }), // live after approval
  ];
  const rows = panelRows(devices, requests, { pairOfferState: 'ready', pairOfferRendezvous: 'or-1' });
  const summary = rows.map((row) => [row.id, row.displayState, row.statusLabel, row.canAccept, row.synthetic, row.awaitingPhone]);
  assert.deepEqual(summary, [
    ['p1', 'active', 'Active', false, false, false],
    ['p2', 'waiting', 'Pairing your phone… 1/2', false, true, false],
    ['p7', 'waiting', 'Finishing connection', false, true, false],
    ['p9', 'waiting', 'Approval needed', true, true, false],
    ['pairing-phone-5', 'waiting', 'Approval needed', false, true, true],
    ['pairing-phone-6', 'waiting', 'Approval needed', false, true, true],
    [OWNER_DEVICE_PENDING_ROW_ID, 'waiting', 'Waiting for phone', false, true, false],
  ]);
  assert.equal(rows[3].name, 'Work phone');
  assert.equal(rows[3].displayDetail, 'This phone is asking to pair. Approve it to continue.');
  assert.match(rows[4].displayDetail, /^This phone asked to pair while Quillmere was closed here/);
  assert.equal(rows[1].displayDetail, 'Keep Quillmere open on your phone while pairing finishes.');
  assert.equal(rows[2].displayDetail, 'Open Quillmere on the phone to finish this approved connection.');
  assert.equal(rows.at(-1).displayDetail, 'Finish pairing on the phone to make it an authorized device.');

  const ready = { pairOfferState: 'ready', pairOfferRendezvous: 'or-1' };
  const claimed = panelRows([], [request({ rendezvous: 'rv-x', offer_reference: 'or-1' })], ready);
  assert.equal(claimed.some((row) => row.id === OWNER_DEVICE_PENDING_ROW_ID), false, 'the phone that scanned this code is here');
  const other = panelRows([], [request({ rendezvous: 'rv-x', offer_reference: 'or-0' })], ready);
  assert.equal(other.at(-1).id, OWNER_DEVICE_PENDING_ROW_ID);
  // Without an identity, any phone asking claims the code.
  assert.equal(panelRows([], [request({ rendezvous: 'rv-x' })], { pairOfferState: 'ready' }).length, 1);
  assert.equal(panelRows([], [], { pairOfferState: 'ready' })[0].id, OWNER_DEVICE_PENDING_ROW_ID);
  for (const pairOfferState of ['expired', 'loading', 'idle', 'error', undefined]) {
    assert.equal(panelRows([], [], { pairOfferState, pairOfferRendezvous: 'or-1' }).length, 0, String(pairOfferState));
  }
  // An approved request for a phone the list does not hold yet is named and keyed as its own request row.
  const [unlisted] = panelRows([], [request({ state: 'approved', rendezvous: 'rv-n' })]);
  assert.deepEqual([unlisted.id, unlisted.name, unlisted.displayState, unlisted.statusLabel, unlisted.canAccept],
    ['pairing-phone-1', 'Phone 1', 'waiting', 'Approved', false]);
  assert.equal(pairingRequestLive(request({ expires_at: NOW + 1 }), NOW), true, 'milliseconds above ten billion');
  assert.equal(pairingRequestLive(request({ expires_at: NOW / 1000 - 1 }), NOW), false);
});

test("a request finds its phone's row by the phone's id, whatever the request's own id", () => {
  const applied = { status: 'applied', row_incarnation: '1', authorization_epoch: '1' };
  const rows = panelRows([phone('p1'), phone('p2', { home_channel_coverage: [applied, { status: 'pending' }] })], [
    request({ id: 'req-1', state: 'approved', device_id: 'p2' }),
    request({ id: 'req-2', rendezvous: 'rv-echo', device_id: 'p1' }),
    request({ id: 'req-3', rendezvous: 'rv-new', device_id: 'p9' }),
  ]);
  assert.deepEqual(rows.map((row) => [row.id, row.displayState, row.statusLabel]), [
    ['p1', 'active', 'Active'],
    ['p2', 'waiting', 'Pairing your phone… 1/2'],
    ['p9', 'waiting', 'Approval needed'],
  ]);
  // A phone held at waiting by its approval is still a paired phone: its own late waiting request is an echo.
  const held = panelRows([phone('p2')], [request({ state: 'approved', device_id: 'p2' }),
    request({ rendezvous: 'rv-late', device_id: 'p2' })]);
  assert.deepEqual(held.map((row) => [row.id, row.statusLabel]), [['p2', 'Approved']]);
  // Two waiting requests of one phone, with no rendezvous, show once.
  const twice = panelRows([], [request({ id: 'a', device_id: 'p9' }), request({ id: 'b', device_id: 'p9' })]);
  assert.deepEqual(twice.map((row) => row.id), ['p9']);
});

test('the approval card: the first waiting phone, Not now brings the next, a pick brings it back', () => {
  const rows = panelRows([], [request({ rendezvous: 'rv-1', name: 'Work phone' }),
    request({ rendezvous: 'rv-2', name: 'Home phone' })]);
  assert.equal(ownerDevicePairInstantCandidate(rows).row.rendezvous, 'rv-1');
  const next = ownerDevicePairInstantCandidate(rows, { dismissed: 'rv-1' });
  assert.equal(next.row.rendezvous, 'rv-2');
  assert.equal(next.asked, false);
  const back = ownerDevicePairInstantCandidate(rows, { dismissed: 'rv-1', focus: 'rv-1' });
  assert.equal(back.row.rendezvous, 'rv-1');
  assert.equal(back.asked, true);
  assert.equal(ownerDevicePairInstantCandidate(rows, { confirmOpen: true }), null, 'no card beside a removal confirmation');
  assert.deepEqual(ownerDevicePairInstantPrompt(rows[0]), {
    title: 'Work phone wants to pair',
    body: "It used your setup code. Approve only if it's your phone — it finishes connecting on its own. "
      + "If this phone is signed in and this computer has no account of its own, this computer can use the phone's account.",
    confirmLabel: 'Approve phone', dismissLabel: 'Not now' });
  assert.equal(ownerDevicePairInstantPrompt({ name: '  ' }).title, 'A phone wants to pair');
});

test('a write settles loaded only with a fresh list and no failure; its failure finds its row or the panel', () => {
  assert.deepEqual(ownerDeviceWriteSettlement({ freshPayload: { devices: [] } }), { loaded: true, actionError: null });
  assert.deepEqual(ownerDeviceWriteSettlement({ freshPayload: { devices: [] }, failure: { rendezvous: ' rv-1 ', message: ' No. ' } }),
    { loaded: false, actionError: { ids: [], rendezvous: 'rv-1', message: 'No.' } });
  assert.deepEqual(ownerDeviceWriteSettlement({}), { loaded: false, actionError: null });
  const rows = [{ id: 'p1', rendezvous: '' }, { id: 'p9', rendezvous: 'rv-1' }];
  const cases = [
    [{ ids: ['p1'], message: 'Refused.' }, ['p1'], ''],
    [{ rendezvous: 'rv-1', message: 'Refused.' }, ['p9'], ''],
    [{ ids: ['gone'], message: 'Refused.' }, [], 'Refused.'],
    [{ ids: ['p1'], message: '' }, [], ''],
  ];
  for (const [failure, rowIds, fallback] of cases) {
    const placement = ownerDeviceActionErrorPlacement(failure, rows);
    assert.deepEqual(placement.rowIds, rowIds, JSON.stringify(failure));
    assert.equal(placement.fallback, fallback);
    assert.equal(placement.placed, rowIds.length > 0);
  }
});

test('what a watched request came to', () => {
  const applied = { status: 'applied', row_incarnation: '1', authorization_epoch: '1' };
  const connected = request({ state: ' Connected ', device_id: 'p1' });
  const cases = [
    ['connected, complete', connected, [phone('p1', { home_channel_coverage: [applied] })], true, 'Phone connected.'],
    ['2 of 3 settled', connected, [phone('p1', { home_channel_coverage: [applied, applied, { status: 'pending' }] })], false,
      'Pairing your phone… 2/3'],
    ['never seen', connected, [phone('p1', { presence: 'never' })], false,
      'Phone paired · waiting for it to check in. This phone has not come online yet. Open Quillmere on it to bring it in.'],
    ['no row', connected, [phone('p2')], false, "Phone paired. Couldn't tell whether this phone is online just now."],
    ['found by id, never by name', request({ state: 'connected', device_id: 'Phone p1' }), [phone('p1')], false,
      "Phone paired. Couldn't tell whether this phone is online just now."],
    ['approved, not yet connected', request({ state: 'approved', device_id: 'p1' }), [phone('p1')], false, ''],
    ['active without coverage', connected, [phone('p1')], false, ''],
  ];
  for (const [name, watched, devices, isConnected, result] of cases) {
    const outcome = pairingOutcomeFor({ request: watched, devices: { devices } }, NOW);
    assert.equal(outcome.connected, isConnected, name);
    assert.equal(outcome.result, result, name);
    assert.equal(outcome.toast !== null, isConnected, name);
  }
  // The phone's row is its own, untouched by the list's other requests.
  const alsoApproved = { devices: [phone('p1', { home_channel_coverage: [applied] })],
    pairing_requests: [connected, request({ state: 'approved', device_id: 'p1' })] };
  assert.equal(pairingOutcomeFor({ request: connected, devices: alsoApproved }, NOW).connected, true);
});
