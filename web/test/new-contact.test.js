// The New contact section in jsdom, installed as the page installs it, over
// a fake shell and on the page's clock as the app tick moves it: the invite
// record's reading rules and countdown words, the section's faces for live,
// lapsed and closed links, the pairing code's reads and expiry, the code
// dialog bound to one link, the card's read cadence and the roster-wide
// reception read.
import { test, before, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, click, settle } from './frame-harness.js';

// The shell's reception and pairing commands, each recorded under a short
// name and answered from `answers` (an error, `{ reject }` or a function).
const COMMAND_NAMES = { desktop_reception_invite_records: 'records', desktop_reception_rotate_invite: 'rotate',
  desktop_reception_revoke_invite: 'revoke', desktop_reception_snapshot: 'snapshot', desktop_pairing_code_create: 'code' };
const shell = fakeShell(async (command, args) => {
  const name = COMMAND_NAMES[command];
  if (!name) throw `Command ${command} not found`;
  calls.push({ name, args });
  const answer = answers[name];
  if (answer instanceof Error || (answer && answer.reject)) throw answer.reject ?? answer;
  return typeof answer === 'function' ? answer(args) : answer;
});
installDom({ shell });
// Whether the window is behind others, as the document reports it.
let visibility = 'visible';
Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
const { state } = await import('../src/core/app-state.js');
const model = await import('../src/sessions/reception-model.js');
const nc = await import('../src/sessions/new-contact.js');
const { dispatchHooks, installEventDispatch, appTick } = await import('../src/frame/dispatch.js');
const { holdFocus, restoreFocus } = await import('../src/frame/focus-keep.js');
const { settleDialogFocus } = await import('../src/frame/keyboard.js');
const { patchStableRegion } = await import('../src/frame/dom-morph.js');

const NOW = 1_800_000_000_000;
let calls = [];
let answers = {};
const app = () => document.getElementById('app');
const text = (selector) => app().querySelector(selector)?.textContent ?? null;
const ROW = { orvik_id: 'ada', display_name: 'Ada', codename: 'Ada', role: 'Aide' };

// As the frame paints: the focus held, the markup morphed in place, the
// focus into a dialog drawn or back from one gone, then the focus a paint
// was asked to give or had taken away.
function paint() {
  holdFocus();
  patchStableRegion(app(), nc.profNewContactSection(ROW) + nc.inviteQrModal(ROW) + nc.profContactsLine(ROW));
  settleDialogFocus();
  restoreFocus();
}

// A press of a key on the page: the key takes the focus, then its click.
function pressKey(selector) {
  const key = app().querySelector(selector);
  key.focus();
  click(key);
}

const invite = (extra = {}) => ({ invite_url: 'https://q.example/i/abc', qr_page_url: '', link_id: 'L1', status: 'active',
  use_count: 1, max_uses: 50, expires_at: NOW / 1000 + 72 * 3600, created_at_ms: NOW - 1000, can_revoke: true,
  qr_svg: 'data:image/svg+xml;base64,PHN2Zy8+', ...extra });

before(() => {
  installEventDispatch();
  nc.installNewContact({ dispatchHooks, render: paint });
});

beforeEach(() => {
  // The page's clock, which the app tick moves.
  state.now = NOW;
  visibility = 'visible';
  calls = [];
  answers = {};
  state.projection = { roster: [ROW, { orvik_id: 'bo', display_name: 'Bo' }, { orvik_id: 'old', archived: true }] };
  state.view = 'rolecard';
  state.selectedOrvikId = 'ada';
  state.publicContact = {};
  state.prof = { tab: 'contacts', secOpen: {} };
  state.briefExtras = undefined;
  state.toast = null;
  state.reception = {};
});

test('the invite record: reading rules, status, record line, code model and countdown words', () => {
  const lapsed = model.normalizeInvite(invite({ expires_at: NOW / 1000 - 1 }), NOW);
  assert.equal(lapsed.status, 'expired', 'an "active" link past its expiry reads expired');
  assert.equal(model.publicInviteIsActive(lapsed), false);
  assert.equal(model.normalizeInvite(invite({ expires_at: NOW / 1000 - 1, status: 'closed' }), NOW).status, 'closed');
  const camel = model.normalizeInvite({ inviteUrl: 'u', linkId: 'x', useCount: 2, maxUses: 0, status: 'active',
    qrSvg: 'https://evil.example/qr.svg' }, NOW);
  assert.deepEqual([camel.inviteUrl, camel.linkId, camel.useCount, camel.maxUses, camel.qrSvg], ['u', 'x', 2, null, '']);
  assert.equal(model.normalizeInvite({ can_revoke: 'true' }).canRevoke, false);

  assert.equal(model.inviteUsageSummary({ useCount: 1, maxUses: 50 }), '1 request received · limit 50');
  assert.equal(model.inviteUsageSummary({ useCount: 0, maxUses: null }), '0 requests received');
  const line = model.inviteRecordLine(model.normalizeInvite(invite({ created_at_ms: 0 }), NOW),
    { nowMs: NOW, formatTime: (at) => `T${at}` });
  assert.equal(line.timeText, '', 'no creation time: the expiry never stands in');
  assert.equal(line.summary, `active · 1 request received · limit 50 · Expires T${NOW / 1000 + 72 * 3600}`);
  assert.equal(model.inviteRecordStatus({ status: 'active' }, NOW), 'waiting');

  const noImage = model.publicInviteQrModel(model.normalizeInvite(invite({ qr_svg: '<svg onload=x>' }), NOW));
  assert.deepEqual([noImage.available, noImage.reason, noImage.image, noImage.note],
    [true, 'image-unavailable', '', 'There is no code for this link yet. Copy the link instead, or make a fresh one.']);
  assert.deepEqual([model.publicInviteQrModel(lapsed).available, model.publicInviteQrModel(lapsed).reason],
    [false, 'no-active-link']);

  const cases = [[48 * 3600e3, '2 days 0 hours'], [25 * 3600e3, '1 day 1 hour'], [60 * 60e3, '1 hour 0 minutes'],
    [3_599_000, '59:59'], [-5, '0:00'], [61_000, '1:01']];
  for (const [ms, words] of cases) assert.equal(model.v6ExpiryLabel(ms), words, `${ms} ms`);

  const due = (fields) => model.inviteLedgerNeedsRefresh({ loaded: true, loading: false, fetchedAtMs: NOW, nowMs: NOW + 20_000,
    visible: true, ...fields });
  assert.deepEqual([due({}), due({ nowMs: NOW + 19_999 }), due({ visible: false }), due({ loading: true }),
    due({ loaded: false, nowMs: NOW })], [true, false, false, false, true]);
});

test('the section: live, lapsed and closed faces, history and the Overview line', async () => {
  paint();
  assert.equal(text('.prof-section-hint'), 'how new people reach Ada');
  assert.equal(text('.nc-invite .small-muted'), 'not active yet');
  assert.ok(app().querySelector('[data-public-contact-share="ada"]'));
  assert.equal(text('[data-prof-contacts-line] .settings-row-desc'), 'Invite link off · pairing code off · no requests waiting');
  assert.equal(text('[data-outgoing-empty]'), 'No sent requests are waiting.');
  assert.equal(app().querySelectorAll('.nc-doors > .nc-card').length, 3);

  state.publicContact.ada = { loaded: true, fetchedAtMs: NOW, invite: invite(),
    records: [invite(), invite({ link_id: 'L0', status: 'rotated', created_at_ms: 0 })] };
  state.prof.histOpen = true;
  paint();
  assert.equal(text('.nc-invite .nc-card-head .small-muted'), 'active · 1 request received · limit 50 · best for anyone you can text');
  assert.equal(text('.nc-link'), 'https://q.example/i/abc');
  assert.equal(text('#linkCountdown'), '3 days 0 hours');
  assert.ok(app().querySelector('[data-cv-sharelink="ada"]') && app().querySelector('[data-public-contact-rotate="ada"]'));
  assert.equal(app().querySelector('.nc-invite [data-copy-value]').getAttribute('data-copy-value'), 'https://q.example/i/abc');
  const rows = app().querySelectorAll('[data-invite-record]');
  assert.equal(rows.length, 2);
  assert.equal(rows[0].querySelector('[data-public-contact-revoke]'), null, 'the current link has no Revoke of its own in History');
  assert.equal(rows[1].querySelector('[data-public-contact-revoke]').getAttribute('data-public-contact-revoke'), 'L0');
  assert.equal(rows[1].querySelector('[title]').getAttribute('title'), 'Creation time not recorded');
  assert.match(text('[data-prof-contacts-line] .settings-row-desc'), /^Invite link active · pairing code off/);

  // Lapsed while it says "active": the not-active face, no link, no countdown.
  state.publicContact.ada.invite = invite({ expires_at: NOW / 1000 - 5 });
  paint();
  assert.equal(text('.nc-invite .small-muted'), 'not active yet');
  assert.equal(app().querySelector('#linkCountdown'), null);
  assert.ok(app().querySelector('.nc-invite [data-public-contact-revoke="L1"]'), 'a lapsed link that may be revoked keeps Revoke');

  // Closed but still revocable: Revoke without Rotate or Show QR code.
  state.publicContact.ada.invite = invite({ status: 'closed' });
  paint();
  assert.equal(app().querySelector('[data-public-contact-rotate]'), null);
  assert.equal(app().querySelector('[data-cv-sharelink]'), null);
  assert.ok(app().querySelector('.nc-invite [data-public-contact-revoke="L1"]'));

  // The Overview's door opens the paste form and never closes it.
  const { contactsInviteStateFor } = await import('../src/core/app-state.js');
  click(app().querySelector('[data-prof-paste-open="ada"]'));
  await settle();
  paint();
  click(app().querySelector('[data-prof-paste-open="ada"]'));
  await settle();
  assert.equal(contactsInviteStateFor('ada').open, true);
  assert.equal(app().querySelector('[data-contacts-invite-input="ada"]').getAttribute('aria-label'), 'Invite link or pairing code');

  // Hostile text stays text.
  state.publicContact.ada = { loaded: true, error: '<img src=x onerror=alert(1)>', invite: null };
  paint();
  assert.equal(app().querySelector('[data-invite-error] img'), null);
});

test('the pairing code: both answer shapes, 20 minutes by default, one request at a time, Revoke sends nothing', async () => {
  paint();
  answers.code = { data: { pairing_code: 'ZX-42', expires_at_secs: NOW / 1000 + 90 } };
  click(app().querySelector('[data-cv-paircode="ada"]'));
  assert.equal(text('[data-cv-paircode="ada"]'), 'Making…');
  // Another orvik's press while one runs does nothing.
  await nc.requestPairingCode('bo');
  await settle();
  assert.deepEqual(calls.map((call) => call.args.orvikId), ['ada']);
  assert.equal(text('.nc-code'), 'ZX-42');
  assert.equal(text('#pcCountdown'), '1:30');
  assert.deepEqual([state.toast.title, state.toast.body], ['Code ready', 'Read it to them — it works once.']);
  assert.equal(text('[data-prof-contacts-line] .settings-row-desc'), 'Invite link off · pairing code live · no requests waiting');

  answers.code = { code: 'NEW-1' };
  await nc.requestPairingCode('bo');
  assert.equal(state.prof.pairCode.get('bo').expiresAtMs, NOW + 20 * 60_000);
  answers.code = { reject: { message: 'The local service is not running.', category: 'not_running' } };
  await nc.requestPairingCode('ada');
  assert.equal(state.toast.title, 'No code yet');
  assert.equal(state.prof.pairCode.get('ada').code, 'ZX-42', 'a failed Rotate keeps the code shown');
  answers.code = {};
  await nc.requestPairingCode('ada');
  assert.equal(state.toast.body, "The service didn't hand back a code.");

  const sent = calls.length;
  click(app().querySelector('[data-cv-pairrevoke="ada"]'));
  assert.equal(calls.length, sent);
  assert.equal(state.toast.title, 'Code forgotten here');
  assert.equal(app().querySelector('.nc-code'), null);
});

test('Rotate pressed from the keyboard has the focus again once the new code is drawn, whatever the paints drew between', async () => {
  paint();
  answers.code = { code: 'QM-1111' };
  await nc.requestPairingCode('ada');
  let release;
  answers.code = () => new Promise((resolve) => { release = resolve; });
  app().querySelector('[aria-label="Rotate pairing code"]').focus();
  click(app().querySelector('[aria-label="Rotate pairing code"]'));
  assert.equal(app().querySelector('[aria-label="Rotate pairing code"]').disabled, true, 'busy while the code is made');
  paint();
  release({ code: 'QM-2222' });
  await settle();
  assert.equal(text('.nc-code'), 'QM-2222');
  assert.equal(document.activeElement, app().querySelector('[aria-label="Rotate pairing code"]'));
});

test('expired codes leave one per tick at zero, in the order first stored', async () => {
  state.prof.pairCode = new Map([['bo', { code: 'B', expiresAtMs: NOW - 10 }], ['ada', { code: 'A', expiresAtMs: NOW - 5 }]]);
  state.prof.pairCode.set('bo', { code: 'B2', expiresAtMs: NOW - 10 });
  state.publicContact.ada = { loaded: true, fetchedAtMs: NOW };
  paint();
  appTick(NOW);
  assert.deepEqual([...state.prof.pairCode.keys()], ['ada'], 'a replaced code keeps its first place');
  assert.equal(state.toast.title, 'That code expired');
  appTick(NOW + 1000);
  assert.equal(state.prof.pairCode.size, 0);
  assert.equal(app().querySelector('#pcCountdown'), null);
});

test('the code dialog opens on the live link, closes on the next tick after a rotate and gives focus back', async () => {
  state.publicContact.ada = { loaded: true, fetchedAtMs: NOW, invite: invite() };
  paint();
  pressKey('[data-cv-sharelink="ada"]');
  assert.equal(app().querySelector('[data-invite-qr-dialog]').getAttribute('data-invite-qr-link'), 'L1');
  assert.ok(document.activeElement?.hasAttribute('data-invite-qr-close'), 'the dialog takes the focus as it is drawn');
  assert.equal(app().querySelector('.nc-qr-image').getAttribute('src'), 'data:image/svg+xml;base64,PHN2Zy8+');
  assert.equal(text('#invite-qr-title-ada'), 'Scan to reach Ada');
  assert.equal(calls.length, 0, 'opening the dialog mints nothing');
  // Another orvik's profile never draws it.
  assert.equal(nc.inviteQrModal({ orvik_id: 'bo', codename: 'Bo' }), '');

  answers.rotate = { invite: invite({ link_id: 'L2', invite_url: 'https://q.example/i/new' }), records: [] };
  click(app().querySelector('[data-public-contact-rotate="ada"]'));
  await settle();
  assert.equal(state.toast.title, 'Public link ready');
  assert.equal(app().querySelector('[data-invite-qr-dialog]'), null, 'the dialog is never drawn over another link');
  appTick(NOW + 1000);
  assert.equal(state.prof.inviteQr, null);
  assert.equal(document.activeElement?.getAttribute('data-cv-sharelink'), 'ada', 'in the paint that closed it');
  // Nothing moves the focus a frame later, when the owner may have gone on.
  app().querySelector('[data-public-contact-rotate="ada"]').focus();
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  assert.equal(document.activeElement?.getAttribute('data-public-contact-rotate'), 'ada');

  // Escape closes an open dialog.
  click(app().querySelector('[data-cv-sharelink="ada"]'));
  document.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  assert.equal(state.prof.inviteQr, null);

  answers.rotate = { invite: invite({ link_id: 'L3' }), previous_link_partial: true, previous_link_hint: '  ' };
  await nc.sharePublicContact('ada');
  assert.deepEqual([state.toast.title, state.toast.tone], ['New link ready', 'amber']);
  assert.equal(state.toast.body, model.PARTIAL_REVOKE_HINT);
  answers.rotate = { reject: { message: 'ORvik zz is not available on this device.', category: 'invalid_input',
    next_action: 'Check the ORvik.' } };
  await nc.sharePublicContact('ada');
  assert.equal(text('[data-invite-error]'), 'ORvik zz is not available on this device. Check the ORvik.');
  assert.equal(state.toast.title, "Couldn't create a link");
});

// The code dialog opened from its key, then the link rotated under it.
async function openDialogThenRotate() {
  state.publicContact.ada = { loaded: true, fetchedAtMs: NOW, invite: invite() };
  paint();
  pressKey('[data-cv-sharelink="ada"]');
  answers.rotate = { invite: invite({ link_id: 'L2', invite_url: 'https://q.example/i/new' }), records: [] };
  click(app().querySelector('[data-public-contact-rotate="ada"]'));
  await settle();
}

test('a code dialog the tick closes after the owner went on leaves the focus where the owner went', async () => {
  await openDialogThenRotate();
  app().querySelector('[data-cv-paircode="ada"]').focus();
  appTick(NOW + 1000);
  assert.equal(state.prof.inviteQr, null);
  assert.equal(document.activeElement?.getAttribute('data-cv-paircode'), 'ada');
});

test('a code dialog a rotate took off the screen, closed by the tick while the owner makes a code, leaves the focus on that key', async () => {
  await openDialogThenRotate();
  // The rotate's paint drew no dialog over the new link; the tick has yet to close it.
  assert.equal(app().querySelector('[data-invite-qr-dialog]'), null);
  assert.ok(state.prof.inviteQr);
  let made;
  answers.code = () => new Promise((resolve) => { made = resolve; });
  pressKey('[data-cv-paircode="ada"]');
  // The key is busy, so it takes no keys: the close must not read that as a lost focus.
  assert.equal(app().querySelector('[data-cv-paircode="ada"]').disabled, true);
  appTick(NOW + 1000);
  assert.equal(state.prof.inviteQr, null);
  assert.equal(document.activeElement?.getAttribute('data-cv-sharelink'), null);
  made({ code: 'QM-ABC123', expires_at: NOW / 1000 + 600 });
  await settle();
  assert.equal(document.activeElement?.getAttribute('data-copy-value'), 'QM-ABC123');
});

test('the card reads every 20 s while shown, never while hidden, and a failed read waits its turn', async () => {
  answers.records = { reject: { message: 'daemon returned HTTP 500' } };
  appTick(NOW);
  await settle();
  assert.equal(calls.length, 1);
  assert.equal(state.publicContact.ada.error, "This ORvik's public link could not be checked. Try again.");
  for (let s = 1; s < 20; s += 1) appTick(NOW + s * 1000);
  assert.equal(calls.length, 1, 'a failed read is not repeated on every tick');
  let now = NOW + 20_000;
  answers.records = { data: { invite: invite({ auto_rotated: true }), records: [], unsaved_link_notice: '' } };
  appTick(now);
  await settle();
  assert.equal(calls.length, 2);
  appTick(now);
  assert.equal(state.toast.title, 'Link renewed');
  state.toast = null;
  appTick(now + 1);
  assert.equal(state.toast, null, 'a renewed link is announced once');

  visibility = 'hidden';
  now += 60_000;
  appTick(now);
  assert.equal(calls.length, 2);
  visibility = 'visible';
  window.dispatchEvent(new window.Event('focus'));
  assert.equal(calls.length, 3, 'coming back to the front reads once');
});

test('the roster-wide reception read asks every live orvik at once, skips failures and reads once per load', async () => {
  answers.snapshot = (args) => (args.orvikId === 'bo' ? Promise.reject(new Error('down'))
    : { pending_requests: [{ request_id: 'r1' }] });
  await nc.loadReception(false);
  assert.deepEqual(calls.map((call) => call.args.orvikId), ['ada', 'bo']);
  assert.deepEqual(state.reception.payload.pending_requests, [{ request_id: 'r1', orvik_id: 'ada', owner: 'Ada' }]);
  await nc.loadReception(false);
  assert.equal(calls.length, 2);
});
