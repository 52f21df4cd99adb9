// Pairing, unlinking and renaming phones on the real page in a jsdom
// document over a fake shell: "Pair my phone" opens the setup code and asks
// for one offer, Show and Hide mint nothing more, the approval card and its
// Not now, Approve with its watch, Decline without the shell, a confirmed
// Unlink with its fan-out and receipt, a batch whose second phone stays,
// a late re-read that still calls a removed phone active, and the rename
// editor's check. The app tick is a mocked interval: reads run when a test
// asks for them.
import { test, mock, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, click, key, until } from './frame-harness.js';

mock.timers.enable({ apis: ['setInterval'] });

const REF = 'a'.repeat(64);
const SNAPSHOT = { roster: [{ orvik_id: 'a', display_name: 'Ada', status: 'online' },
  { orvik_id: 'b', display_name: 'Bo', status: 'online' }, { orvik_id: 'c', display_name: 'Cy', status: 'online' },
  { orvik_id: 'z', display_name: 'Zed', status: 'archived', archived: true }], default_orvik: 'a' };
const applied = { status: 'applied', row_incarnation: '1', authorization_epoch: '1' };
const phone = (id, name, extra = {}) => ({ id, name, status: 'active', presence: 'online', home_channel_coverage: [applied], ...extra });
const waiting = (rv, name, extra = {}) => ({ rendezvous: rv, request_contract: 1, state: 'waiting_for_home', can_approve: true,
  name, ...extra });

let world;
const shell = fakeShell((command, args) => {
  const answer = world[command] ?? (command === 'desktop_projection_snapshot' ? SNAPSHOT : undefined);
  if (answer === undefined) return Promise.reject(`Command ${command} not found`);
  return typeof answer === 'function' ? answer(args) : Promise.resolve(structuredClone(answer));
});
const dom = installDom({ shell });
after(() => dom.window.close());

world = {};
const { state, projectionStore, render, pageReady } = await import('../src/main.js');
// The page's store retries a failed read while its line is shown: stopped, the
// file ends with its last test instead of retrying for good.
after(() => projectionStore.stop());
await pageReady;
const devices = await import('../src/devices/owner-devices.js');

const calls = (command) => shell.calls.filter((call) => call.command === command);
const panel = () => document.querySelector('.owner-device-panel');
const text = (selector) => document.querySelector(selector)?.textContent.replace(/\s+/g, ' ').trim() ?? '';
const pressable = (attributes) => {
  const button = document.createElement('button');
  for (const [name, value] of Object.entries(attributes)) button.setAttribute(name, value);
  document.body.append(button);
  return button;
};
const byAttr = (name, value) => [...document.querySelectorAll(`[${name}]`)].find((one) => one.getAttribute(name) === value);
const list = (rows, requests = []) => ({ data: { devices: rows, active_count: rows.filter((row) => row.status === 'active').length,
  revoked_count: rows.filter((row) => row.status === 'revoked').length, pairing_requests: requests } });

async function openPanel(listAnswer) {
  world.desktop_owner_device_list = listAnswer;
  await until(() => state.projection?.roster?.length === 4, 'the roster');
  state.firstRun = { ...state.firstRun, routeSuspended: true };
  state.view = 'systems';
  state.systemsGroup = 'pair';
  render();
  await until(() => state.ownerDevices.loaded && !state.ownerDevices.loading, 'the phone list');
  render();
}

beforeEach(() => {
  world = {
    desktop_owner_device_pair_offer: { data: { native_reference: REF, offer_kind: 'setup', offer_reference: 'or-1',
      expires_at_ms: Date.now() + 600_000, qr_svg: `pairing-code://localhost/${REF}` } },
    desktop_system_status: { data: {} },
    desktop_owner_device_reconcile_jobs: { data: { jobs: [] } },
  };
  shell.calls.length = 0;
  state.ownerDevices = {};
  state.toast = null;
  state.daemonLiveness.byId = {};
  devices.ensureOwnerDeviceState();
  if (!dom.window.QuillmereShell) dom.window.QuillmereShell = shell;
});

test('"Pair my phone" opens the pairing row with the setup code shown and asks for one offer; Show, Hide, Show mints nothing', async () => {
  world.desktop_owner_device_list = list([]);
  await until(() => state.projection?.roster?.length === 4, 'the roster');
  state.firstRun = { ...state.firstRun, routeSuspended: true };
  click(pressable({ 'data-pair-phone-nav': '' }));
  assert.equal(state.view, 'systems');
  assert.equal(state.systemsGroup, 'pair');
  assert.equal(state.ownerDevices.pairDisclosureOpen, true);
  await until(() => document.querySelector('.owner-device-qr'), 'the code image');
  assert.equal(calls('desktop_owner_device_pair_offer').length, 1);
  assert.equal(document.querySelector('.owner-device-qr').getAttribute('src'), `pairing-code://localhost/${REF}`);
  assert.match(text('.owner-device-pair-summary'), /^Setup code ready · expires in 10 min$/);
  assert.equal(panel().textContent.includes('quillmere-setup'), false);

  click(document.querySelector('[data-owner-device-pair-toggle]'));
  assert.equal(document.querySelector('.owner-device-qr'), null, 'no image while the disclosure is folded');
  assert.equal(document.activeElement, document.querySelector('[data-owner-device-pair-toggle]'));
  assert.equal(document.activeElement.textContent, 'Show QR code');
  click(document.querySelector('[data-owner-device-pair-toggle]'));
  assert.ok(document.querySelector('.owner-device-qr'));
  assert.equal(calls('desktop_owner_device_pair_offer').length, 1, 'a live code is shown again as it is');
  click(document.querySelector('[data-owner-device-pair-new]'));
  await until(() => calls('desktop_owner_device_pair_offer').length === 2, 'New code asks again');
  // The code's own row waits for the phone still to come.
  await until(() => byAttr('data-stable-key', 'owner-device:pending-phone-pairing'), 'the row of the phone to come');
});

test('the approval card: the first waiting phone, Not now brings the next, the row brings it back', async () => {
  await openPanel(list([phone('p1', 'Old phone')], [waiting('rv-1', 'Work phone'), waiting('rv-2', 'Home phone')]));
  assert.equal(text('.owner-device-approval h4'), 'Work phone wants to pair');
  const card = document.querySelector('.owner-device-approval');
  assert.deepEqual([card.getAttribute('role'), card.getAttribute('aria-label')], ['dialog', 'Phone pairing approval']);
  assert.deepEqual([...card.querySelectorAll('button')].map((button) => button.textContent), ['Not now', 'Approve phone']);
  click(document.querySelector('[data-owner-device-not-now]'));
  assert.equal(text('.owner-device-approval h4'), 'Home phone wants to pair');
  click(byAttr('data-owner-device-approve', 'rv-1'));
  assert.equal(text('.owner-device-approval h4'), 'Work phone wants to pair');
  assert.equal(document.activeElement, document.querySelector('[data-owner-device-approve-now]'));
  assert.equal(calls('desktop_owner_device_pair_accept').length, 0, "the row's own button never approves");
});

test('a phone scanning the open setup code folds it and takes focus to its card; one already waiting at opening does not', async () => {
  // Waiting before the panel first read: the open code stays and nothing takes focus.
  await openPanel(list([], [waiting('rv-0', 'Old phone')]));
  click(document.querySelector('[data-owner-device-pair-toggle]'));
  await until(() => document.querySelector('.owner-device-qr'), 'the code image');
  await devices.loadOwnerDevices(true, false);
  assert.equal(state.ownerDevices.pairDisclosureOpen, true, 'a phone that was already waiting is no scan');
  assert.notEqual(document.activeElement, document.querySelector('[data-owner-device-approve-now]'));
  assert.ok(state.ownerDevices.offer, 'the code is still held');

  // Another panel, empty at first: a phone scans the code on screen.
  state.ownerDevices = {};
  devices.ensureOwnerDeviceState();
  await openPanel(list([]));
  click(document.querySelector('[data-owner-device-pair-toggle]'));
  await until(() => document.querySelector('.owner-device-qr'), 'the code image');
  world.desktop_owner_device_list = list([], [waiting('rv-1', 'Work phone', { offer_reference: 'or-1' })]);
  await devices.loadOwnerDevices(true, false);
  assert.equal(state.ownerDevices.pairDisclosureOpen, false, 'the setup code folds');
  assert.equal(document.querySelector('.owner-device-qr'), null);
  assert.equal(state.ownerDevices.offer, null, 'the scanned code is used up');
  assert.equal(text('.owner-device-approval h4'), 'Work phone wants to pair');
  assert.equal(document.activeElement, document.querySelector('[data-owner-device-approve-now]'));
  assert.equal(document.activeElement.textContent, 'Approve phone');
  assert.equal(calls('desktop_owner_device_pair_accept').length, 0, 'focus alone approves nothing');
});

test('Approve: the result waits for the phone, then "Phone connected." once the list shows it connected', async () => {
  const request = waiting('rv-1', 'Work phone');
  await openPanel(list([], [request]));
  world.desktop_owner_device_pair_accept = (args) => Promise.resolve(list([],
    [{ ...request, state: 'approved', device_id: 'p9' }]));
  click(document.querySelector('[data-owner-device-approve-now]'));
  await until(() => !state.ownerDevices.busy, 'the approval');
  assert.deepEqual(calls('desktop_owner_device_pair_accept')[0].args, { rendezvous: 'rv-1', confirm: true });
  assert.equal(state.toast.title, 'Phone approved');
  assert.equal(state.ownerDevices.result, 'Phone approved.');
  assert.equal(state.ownerDevices.activeRendezvous, 'rv-1');
  assert.equal(document.querySelector('.owner-device-approval'), null);

  // Connected but 1 of 2 settled: the progress, no toast.
  state.toast = null;
  world.desktop_owner_device_list = list([phone('p9', 'Work phone', { home_channel_coverage: [applied, { status: 'pending' }] })],
    [{ ...request, state: 'connected', device_id: 'p9' }]);
  await devices.loadOwnerDevices(true, false);
  assert.equal(state.ownerDevices.result, 'Pairing your phone… 1/2');
  assert.equal(state.toast, null);
  world.desktop_owner_device_list = list([phone('p9', 'Work phone')], [{ ...request, state: 'connected', device_id: 'p9' }]);
  Object.assign(state.ownerDevices, { pairDisclosureOpen: true, connectOffer: { native_reference: REF }, connectDeviceId: 'p1' });
  await devices.loadOwnerDevices(true, false);
  assert.equal(state.ownerDevices.result, 'Phone connected.');
  assert.equal(state.ownerDevices.pairDisclosureOpen, false, 'the setup code folds once the phone has arrived');
  assert.equal(state.ownerDevices.connectOffer, null);
  assert.equal(state.toast.title, 'Phone connected');
  assert.equal(state.ownerDevices.activeRendezvous, '');
});

test('a refused approval shows its sentence on the row and leaves the list to be read again', async () => {
  await openPanel(list([], [waiting('rv-1', 'Work phone')]));
  world.desktop_owner_device_pair_accept = () => Promise.reject({ state: 'failed', category: 'service_busy',
    message: 'The pairing service changed. Try again in a moment.' });
  const reads = calls('desktop_owner_device_list').length;
  click(document.querySelector('[data-owner-device-approve-now]'));
  await until(() => !state.ownerDevices.busy, 'the refusal');
  await until(() => calls('desktop_owner_device_list').length === reads + 1, 'the list to be read again');
  assert.deepEqual(state.ownerDevices.actionError, { ids: [], rendezvous: 'rv-1',
    message: 'The pairing service changed. Try again in a moment.' });
  render();
  assert.equal(text('.owner-device-row-error'), 'The pairing service changed. Try again in a moment.');
});

test('a refused decline shows its sentence on the row and leaves the list to be read again', async () => {
  await openPanel(list([], [waiting('rv-1', 'Work phone')]));
  world.desktop_owner_device_pair_decline = () => Promise.reject({ state: 'failed', category: 'conflict',
    message: 'The phone request changed. Try again.' });
  const reads = calls('desktop_owner_device_list').length;
  click(byAttr('data-owner-device-decline', 'rv-1'));
  await until(() => !state.ownerDevices.busy && state.ownerDevices.actionError, 'the refusal');
  await until(() => calls('desktop_owner_device_list').length === reads + 1, 'the list to be read again');
  render();
  const row = byAttr('data-owner-device-decline', 'rv-1').closest('.owner-device-row');
  assert.equal(row.querySelector('.owner-device-row-error')?.textContent.trim(), 'The phone request changed. Try again.');
});

test('Decline sends the rendezvous; without the shell it fails with its own sentence', async () => {
  await openPanel(list([], [waiting('rv-1', 'Work phone')]));
  world.desktop_owner_device_pair_decline = list([], []);
  click(byAttr('data-owner-device-decline', 'rv-1'));
  await until(() => calls('desktop_owner_device_pair_decline').length === 1 && !state.ownerDevices.busy, 'the decline');
  assert.deepEqual(calls('desktop_owner_device_pair_decline')[0].args, { rendezvous: 'rv-1' });
  assert.equal(document.querySelector('.owner-device-approval'), null);

  state.ownerDevices.payload = list([], [waiting('rv-2', 'Home phone')]).data;
  render();
  delete dom.window.QuillmereShell;
  click(byAttr('data-owner-device-decline', 'rv-2'));
  await until(() => !state.ownerDevices.busy && state.ownerDevices.actionError, 'the refusal');
  // The list is read again, and that read's own failure stays apart from the refusal.
  await until(() => state.ownerDevices.error, 'the list to be read again');
  assert.equal(state.ownerDevices.error, 'This part of Quillmere needs the installed app.');
  assert.deepEqual(state.ownerDevices.actionError, { ids: [], rendezvous: 'rv-2',
    message: 'Open Quillmere to decline this request.' });
});

test('Unlink phone, confirmed: one revoke, one per-orvik revoke to each orvik not archived, one re-read, the receipt', async () => {
  await openPanel(list([phone('p1', 'Work phone'), phone('p2', 'Home phone')]));
  state.daemonLiveness.byId = { a: 'running', b: 'stopped', c: 'unknown' };
  assert.ok(byAttr('data-owner-device-unlink', 'p1').classList.contains('btn-danger'), 'a row offers Unlink phone as a danger move');
  click(byAttr('data-owner-device-unlink', 'p1'));
  assert.equal(text('[data-owner-device-confirm] h4'), 'Unlink this phone?');
  assert.equal(text('#owner-device-confirm-body'), "Work phone will lose access to all 3 ORviks on this computer. "
    + "1 of them isn't running right now; it will drop it the next time it starts.");
  assert.deepEqual([...document.querySelectorAll('[data-owner-device-confirm] button')].map((button) => button.textContent),
    ['Cancel', 'Unlink phone'], 'Cancel comes first');
  world.desktop_owner_device_revoke = list([phone('p1', 'Work phone', { status: 'revoked' }), phone('p2', 'Home phone')]);
  world.desktop_owner_device_revoke.data.home_revocation = { pending_on: 2, revoked_on: 1 };
  world.desktop_owner_device_revoke_on_orvik = (args) => (args.orvikId === 'b' ? Promise.reject('not running') : Promise.resolve({}));
  // The home's re-read has not caught up: it still calls the removed phone active.
  world.desktop_owner_device_list = list([phone('p1', 'Work phone'), phone('p2', 'Home phone')]);
  const before = calls('desktop_owner_device_list').length;
  click(document.querySelector('[data-owner-device-confirm-apply]'));
  await until(() => !state.ownerDevices.busy && state.toast?.title === 'Phone removed', 'the removal');
  assert.deepEqual(calls('desktop_owner_device_revoke').map((call) => call.args), [{ id: 'p1', confirm: true }]);
  assert.deepEqual(calls('desktop_owner_device_revoke_on_orvik').map((call) => call.args.orvikId).sort(), ['a', 'b', 'c']);
  assert.ok(calls('desktop_owner_device_revoke_on_orvik').every((call) => call.args.id === 'p1' && call.args.confirm === true));
  assert.equal(calls('desktop_owner_device_list').length - before, 1);
  // The running orviks were told, so the home's re-read is the receipt's list.
  assert.equal(state.ownerDevices.result, 'Phone removed.');
  assert.equal(state.ownerDevices.confirm, null);
  const shown = state.ownerDevices.payload;
  assert.equal(shown.devices.find((row) => row.id === 'p1').status, 'revoked');
  assert.equal(shown.active_count, 1);
  assert.equal(shown.revoked_count, 1);
});

test('Cancel closes an unlink confirmation and gives focus back to the control that opened it', async () => {
  await openPanel(list([phone('p1', 'One'), phone('p2', 'Two')]));
  const openers = [
    ['one phone', () => byAttr('data-owner-device-unlink', 'p2'), 'Unlink this phone?'],
    ['the selection', () => document.querySelector('[data-owner-device-unlink-selected]'), 'Unlink 2 phones?'],
  ];
  for (const [what, opener, title] of openers) {
    if (what === 'the selection') {
      state.ownerDevices.selectedIds = ['p1', 'p2'];
      render();
    }
    click(opener());
    render();
    assert.equal(text('[data-owner-device-confirm] h4'), title, what);
    // A press moves focus to the button it presses, which then leaves with the box.
    const cancel = document.querySelector('[data-owner-device-confirm-cancel]');
    cancel.focus();
    click(cancel);
    render();
    assert.equal(document.querySelector('[data-owner-device-confirm]'), null, what);
    assert.equal(document.activeElement, opener(), `${what}: focus is back on its control`);
  }
  assert.equal(calls('desktop_owner_device_revoke').length, 0, 'nothing was unlinked');
});

test('a batch of three whose second fails keeps that phone selected and names it', async () => {
  await openPanel(list([phone('p1', 'One'), phone('p2', 'Two'), phone('p3', 'Three')]));
  let current = list([phone('p1', 'One'), phone('p2', 'Two'), phone('p3', 'Three')]);
  world.desktop_owner_device_revoke = ({ id }) => {
    if (id === 'p2') return Promise.reject({ state: 'failed', category: 'unreachable', message: 'The local service did not answer.' });
    current = list(current.data.devices.map((row) => (row.id === id ? { ...row, status: 'revoked' } : row)));
    current.data.home_revocation = { pending_on: 0, revoked_on: 3 };
    return Promise.resolve(structuredClone(current));
  };
  world.desktop_owner_device_revoke_on_orvik = {};
  world.desktop_owner_device_list = () => Promise.resolve(structuredClone(current));
  state.ownerDevices.selectedIds = ['p1', 'p2', 'p3'];
  const reads = calls('desktop_owner_device_list').length;
  click(pressable({ 'data-owner-device-unlink-selected': '' }));
  assert.equal(text('[data-owner-device-confirm] h4'), 'Unlink 3 phones?');
  click(document.querySelector('[data-owner-device-confirm-apply]'));
  await until(() => !state.ownerDevices.busy && calls('desktop_owner_device_revoke').length === 3, 'the batch');
  assert.deepEqual(state.ownerDevices.selectedIds, ['p2']);
  assert.equal(state.ownerDevices.result, '2 phones removed.');
  assert.equal(state.toast.title, '2 phones removed');
  assert.deepEqual(state.ownerDevices.actionError.ids, ['p2']);
  assert.equal(state.ownerDevices.actionError.message, 'Two could not be removed. The local service did not answer.');
  // Two re-reads of the fan-outs, then the list the failure left unloaded.
  await until(() => calls('desktop_owner_device_list').length === reads + 3, 'the list to be read again');
});

test('the rename editor: a name of 41 code points is refused before anything is sent; a good one is sent trimmed', async () => {
  await openPanel(list([phone('p1', 'Phone')]));
  click(byAttr('data-owner-device-rename', 'p1'));
  const field = byAttr('data-owner-device-rename-input', 'p1');
  assert.equal(document.activeElement, field);
  field.value = 'é'.repeat(41);
  field.dispatchEvent(new window.Event('input', { bubbles: true }));
  click(byAttr('data-owner-device-rename-save', 'p1'));
  assert.equal(text('.owner-device-rename-error'), 'Use a name of 40 characters or fewer.');
  assert.equal(calls('desktop_owner_device_rename').length, 0);

  world.desktop_owner_device_rename = (args) => Promise.resolve({ data: { device: { id: args.id, name: args.name }, changed: true } });
  const again = byAttr('data-owner-device-rename-input', 'p1');
  again.value = '  Work   phone ';
  again.dispatchEvent(new window.Event('input', { bubbles: true }));
  again.closest('form').dispatchEvent(new window.Event('submit', { bubbles: true, cancelable: true }));
  await until(() => state.ownerDevices.rename === null, 'the rename');
  assert.deepEqual(calls('desktop_owner_device_rename')[0].args, { id: 'p1', name: 'Work   phone' });
  assert.equal(state.toast.title, 'Name saved');
  assert.equal(state.toast.body, 'This phone is now “Work   phone”. It shows this name after its next update.');
});

test('a rename whose save is still out closes with Escape or Cancel, and its late answer changes nothing', async () => {
  await openPanel(list([phone('p1', 'Old phone')]));
  for (const close of [(field) => key(field, { key: 'Escape' }), () => click(byAttr('data-owner-device-rename-cancel', 'p1'))]) {
    let answer;
    world.desktop_owner_device_rename = () => new Promise((resolve) => { answer = resolve; });
    const sent = calls('desktop_owner_device_rename').length;
    click(byAttr('data-owner-device-rename', 'p1'));
    const field = byAttr('data-owner-device-rename-input', 'p1');
    field.value = 'New phone';
    field.dispatchEvent(new window.Event('input', { bubbles: true }));
    key(field, { key: 'Enter' });
    await until(() => calls('desktop_owner_device_rename').length === sent + 1 && answer, 'the save sent');
    assert.equal(state.ownerDevices.rename.busy, true);
    assert.equal(document.activeElement, byAttr('data-owner-device-rename-input', 'p1'), 'the field keeps the keyboard');
    close(byAttr('data-owner-device-rename-input', 'p1'));
    assert.equal(state.ownerDevices.rename, null);
    assert.equal(document.activeElement, byAttr('data-owner-device-rename', 'p1'));
    // The answer travels on promises alone: one turn of the event loop later it has been handled.
    const handled = new Promise((resolve) => { setImmediate(resolve); });
    answer({ data: { device: { id: 'p1', name: 'New phone' }, changed: true } });
    await handled;
    assert.equal(state.toast, null, 'the late answer raises no toast');
    assert.equal(state.ownerDevices.rename, null);
  }
});

test('the rename editor opens from the name, reads "Phone name" over the old one, and Escape cancels it alone', async () => {
  await openPanel(list([phone('p1', 'Old phone')]));
  state.ownerDevices.pairDisclosureOpen = true;
  render();
  click(byAttr('data-owner-device-rename-name', 'p1').querySelector('bdi'));
  const field = byAttr('data-owner-device-rename-input', 'p1');
  assert.equal(document.activeElement, field);
  assert.equal(field.getAttribute('aria-label'), 'Phone name');
  assert.equal(field.maxLength, 80);
  assert.equal(text('.owner-device-rename-was'), 'Was “Old phone”');
  const save = byAttr('data-owner-device-rename-save', 'p1');
  const typed = [['x'.repeat(41), true], ['   ', true], ['New phone', false]];
  for (const [value, off] of typed) {
    field.value = value;
    field.dispatchEvent(new window.Event('input', { bubbles: true }));
    assert.equal(byAttr('data-owner-device-rename-save', 'p1'), save, 'typing does not repaint the editor');
    assert.equal(save.disabled, off, `Save for ${JSON.stringify(value)}`);
  }
  // A refused draft's error leaves with the next keystroke.
  field.value = '';
  field.dispatchEvent(new window.Event('input', { bubbles: true }));
  key(field, { key: 'Enter' });
  assert.equal(text('.owner-device-rename-error'), 'Type a name for this phone.');
  const again = byAttr('data-owner-device-rename-input', 'p1');
  again.value = 'N';
  again.dispatchEvent(new window.Event('input', { bubbles: true }));
  assert.equal(document.querySelector('.owner-device-rename-error'), null);
  assert.equal(state.ownerDevices.rename.error, '');

  key(again, { key: 'Escape' });
  assert.equal(state.ownerDevices.rename, null);
  assert.equal(state.ownerDevices.pairDisclosureOpen, true, 'the setup code stays open');
  assert.equal(document.activeElement, byAttr('data-owner-device-rename', 'p1'));
  assert.equal(calls('desktop_owner_device_rename').length, 0);

  world.desktop_owner_device_rename = (args) => Promise.resolve({ data: { device: { id: args.id, name: 'Old phone' }, changed: false } });
  click(byAttr('data-owner-device-rename', 'p1'));
  key(byAttr('data-owner-device-rename-input', 'p1'), { key: 'Enter' });
  await until(() => state.ownerDevices.rename === null, 'the rename');
  assert.deepEqual(calls('desktop_owner_device_rename')[0].args, { id: 'p1', name: 'Old phone' });
  assert.equal(state.toast.title, 'Name unchanged');
  assert.equal(state.toast.body, 'This phone is still “Old phone”.');
});

test('Copy pairing code copies the live reference, asks once for a fresh code when it ran out, and says when nothing was copied', async () => {
  await openPanel(list([]));
  world.desktop_copy_pairing_code = {};
  state.ownerDevices.offer = { ...world.desktop_owner_device_pair_offer.data };
  state.ownerDevices.pairDisclosureOpen = true;
  render();
  click(document.querySelector('[data-owner-device-copy-setup]'));
  await until(() => state.toast?.title === 'Pairing code copied', 'the copy');
  assert.deepEqual(calls('desktop_copy_pairing_code').map((call) => call.args), [{ reference: REF }]);
  assert.equal(calls('desktop_owner_device_pair_offer').length, 0);

  // A code that ran out while on screen is never copied: a fresh one is asked for first.
  state.ownerDevices.offer = { ...state.ownerDevices.offer, expires_at_ms: Date.now() - 1 };
  state.toast = null;
  const { copyOwnerDeviceSetupLink } = await import('../src/devices/owner-device-pairing.js');
  await copyOwnerDeviceSetupLink();
  assert.equal(calls('desktop_owner_device_pair_offer').length, 1);
  assert.equal(calls('desktop_copy_pairing_code').length, 2);
  assert.equal(state.toast.title, 'Pairing code copied');

  world.desktop_owner_device_pair_offer = () => Promise.reject({ state: 'failed', category: 'not_running', message: 'No.' });
  state.ownerDevices.offer = null;
  await copyOwnerDeviceSetupLink();
  assert.deepEqual([state.toast.title, state.toast.body], ["Copy didn't work", 'Show a new pairing code, then copy it.']);
  state.ownerDevices.offer = { ...world.desktop_copy_pairing_code, native_reference: REF, expires_at_ms: Date.now() + 60_000,
    qr_svg: `pairing-code://localhost/${REF}` };
  world.desktop_copy_pairing_code = () => Promise.reject('Copy didn\'t work');
  await copyOwnerDeviceSetupLink();
  assert.deepEqual([state.toast.title, state.toast.body], ["Copy didn't work", 'Nothing was copied — try again.']);
});

test('Reconnect shows a code under its own row; the same press puts it away; only one code is ever on screen', async () => {
  await openPanel(list([phone('p1', 'Work phone', { presence: 'offline', recovery_action: 'reconnect' })]));
  world.desktop_device_connect_offer = { data: { native_reference: 'b'.repeat(64), offer_kind: 'connect', offer_reference: 'co-p1',
    expires_at_ms: Date.now() + 300_000, qr_svg: `pairing-code://localhost/${'b'.repeat(64)}` } };
  click(byAttr('data-owner-device-reconnect', 'p1'));
  await until(() => document.querySelector('.owner-device-connect .owner-device-qr'), 'the reconnect code');
  assert.deepEqual(calls('desktop_device_connect_offer').map((call) => call.args), [{ deviceId: 'p1', orvikId: '' }]);
  assert.equal(text('.owner-device-connect h4'), 'Scan this on Work phone');
  assert.equal(document.querySelector('.owner-device-connect .owner-device-qr').alt, 'Connect code');
  assert.equal(document.querySelector('.owner-device-connect').closest('.owner-device-row')?.dataset.stableKey, 'owner-device:p1');

  click(byAttr('data-owner-device-reconnect', 'p1'));
  assert.equal(document.querySelector('.owner-device-connect'), null, 'the row\'s own code is put away');
  assert.equal(calls('desktop_device_connect_offer').length, 1);

  click(byAttr('data-owner-device-reconnect', 'p1'));
  await until(() => document.querySelector('.owner-device-connect .owner-device-qr'), 'a fresh reconnect code');
  click(document.querySelector('[data-owner-device-pair-toggle]'));
  await until(() => document.querySelector('.owner-device-pair .owner-device-qr'), 'the setup code');
  assert.equal(document.querySelector('.owner-device-connect'), null, 'opening the setup code puts the reconnect code away');
  click(byAttr('data-owner-device-reconnect', 'p1'));
  await until(() => document.querySelector('.owner-device-connect .owner-device-qr'), 'the reconnect code again');
  assert.equal(state.ownerDevices.pairDisclosureOpen, false, 'asking for a reconnect code folds the setup code');
  assert.equal(document.querySelector('.owner-device-pair .owner-device-qr'), null);
});

test('after a refused reconnect code, Reconnect asks again and the refusal stays until the answer', async () => {
  await openPanel(list([phone('p1', 'Work phone', { presence: 'offline', recovery_action: 'reconnect' })]));
  world.desktop_device_connect_offer = () => Promise.reject({ state: 'failed', category: 'not_found',
    message: 'That phone was removed from this home.' });
  click(byAttr('data-owner-device-reconnect', 'p1'));
  await until(() => state.ownerDevices.connectError && !state.ownerDevices.connectLoading, 'the refusal');
  render();
  assert.match(text('.owner-device-connect'), /That phone was removed from this home\./);
  click(byAttr('data-owner-device-reconnect', 'p1'));
  await until(() => calls('desktop_device_connect_offer').length === 2 && !state.ownerDevices.connectLoading, 'a second ask');
  assert.deepEqual(calls('desktop_device_connect_offer').map((call) => call.args), [{ deviceId: 'p1', orvikId: '' },
    { deviceId: 'p1', orvikId: '' }]);
  render();
  assert.match(text('.owner-device-connect'), /That phone was removed from this home\./);
});

test('while one reconnect code is being made, every row\'s Reconnect waits; a closed setup code reads Preparing… while it is made', async () => {
  await openPanel(list([phone('p1', 'Work phone', { presence: 'offline', recovery_action: 'reconnect' }),
    phone('p2', 'Home phone', { presence: 'offline', recovery_action: 'reconnect' })]));
  let answer;
  world.desktop_device_connect_offer = () => new Promise((resolve) => { answer = resolve; });
  click(byAttr('data-owner-device-reconnect', 'p1'));
  await until(() => answer, 'the reconnect request');
  assert.deepEqual(['p1', 'p2'].map((id) => [byAttr('data-owner-device-reconnect', id).disabled,
    byAttr('data-owner-device-reconnect', id).textContent]), [[true, 'Preparing…'], [true, 'Reconnect']]);
  answer({ data: { native_reference: 'b'.repeat(64), offer_kind: 'connect', offer_reference: 'co-p1',
    expires_at_ms: Date.now() + 300_000, qr_svg: `pairing-code://localhost/${'b'.repeat(64)}` } });
  await until(() => !state.ownerDevices.connectLoading, 'the reconnect code');
  assert.equal(byAttr('data-owner-device-reconnect', 'p2').disabled, false);

  let offer;
  world.desktop_owner_device_pair_offer = () => new Promise((resolve) => { offer = resolve; });
  click(document.querySelector('[data-owner-device-pair-toggle]'));
  await until(() => offer, 'the setup code request');
  click(document.querySelector('[data-owner-device-pair-toggle]'));
  const toggle = document.querySelector('[data-owner-device-pair-toggle]');
  assert.deepEqual([toggle.textContent, toggle.disabled], ['Preparing…', true]);
  offer({ data: { native_reference: REF, offer_kind: 'setup', offer_reference: 'or-1', expires_at_ms: Date.now() + 600_000,
    qr_svg: `pairing-code://localhost/${REF}` } });
  await until(() => !state.ownerDevices.offerLoading, 'the setup code');
  assert.deepEqual([toggle.textContent, toggle.disabled], ['Show QR code', false]);
});

test('a held setup code is read for once a second on every group of Settings, shown or folded, until it runs out', async () => {
  await openPanel(list([]));
  click(document.querySelector('[data-owner-device-pair-toggle]'));
  await until(() => document.querySelector('.owner-device-qr'), 'the code image');
  click(document.querySelector('[data-owner-device-pair-toggle]'));
  state.systemsGroup = 'account';
  render();
  const reads = () => calls('desktop_owner_device_list').length;
  const tickRead = async (at) => {
    const before = reads();
    devices.ownerDeviceTick(at);
    await until(() => !state.ownerDevices.loading, 'the read');
    return reads() - before;
  };
  assert.equal(state.ownerDevices.pairDisclosureOpen, false);
  assert.equal(await tickRead(Date.now()), 1, 'folded, on another group');
  state.ownerDevices.offer = { ...state.ownerDevices.offer, expires_at_ms: Date.now() - 1 };
  assert.equal(await tickRead(Date.now()), 0, 'a code that ran out is not waited on');
  state.view = 'chats';
  state.ownerDevices.offer = { ...state.ownerDevices.offer, expires_at_ms: Date.now() + 60_000 };
  assert.equal(await tickRead(Date.now()), 0, 'nor outside Settings');
  state.view = 'systems';
  state.systemsGroup = 'pair';
});

test('a reconnect code that answers after the owner opened the setup code does not take its place', async () => {
  await openPanel(list([phone('p1', 'Work phone', { presence: 'offline', recovery_action: 'reconnect' })]));
  let answer;
  world.desktop_device_connect_offer = () => new Promise((resolve) => { answer = resolve; });
  click(byAttr('data-owner-device-reconnect', 'p1'));
  await until(() => answer, 'the reconnect request');
  click(document.querySelector('[data-owner-device-pair-toggle]'));
  await until(() => document.querySelector('.owner-device-pair .owner-device-qr'), 'the setup code');
  answer({ data: { native_reference: 'b'.repeat(64), offer_kind: 'connect', offer_reference: 'co-late',
    expires_at_ms: Date.now() + 300_000, qr_svg: `pairing-code://localhost/${'b'.repeat(64)}` } });
  await until(() => !state.ownerDevices.connectLoading, 'the late answer');
  render();
  assert.equal(state.ownerDevices.pairDisclosureOpen, true, 'the setup code stays open');
  assert.ok(document.querySelector('.owner-device-pair .owner-device-qr'));
  assert.equal(document.querySelector('.owner-device-connect'), null, 'the late reconnect code is not drawn');
  assert.equal(state.ownerDevices.connectOffer, null, 'nor kept, so the list is not read on for a code nobody shows');
});
