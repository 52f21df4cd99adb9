// End to end: leaving a room, renaming it, disbanding it and making a new
// one in headless Chromium, through the page host and the real command
// handler, against a stand-in daemon for o1 Pim, the owner of room g1.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  binDir, launchBrowser, killStandins, makeScratchHome, readStandinLog, removeScratch, startHost, stopChildren,
} from './e2e-harness.js';

let scratch;
let home;
let host;
let browser;
let page;

const NOW_SECS = Math.floor(Date.now() / 1000);
const root = () => path.join(home, '.quillmere');
const dataDir = (id) => path.join(root(), 'bots', id);
const controlDir = () => path.join(root(), 'standin');
const standinLog = () => readStandinLog(home);
const toolArguments = (tool) => standinLog().filter((entry) => entry.kind === 'http' && entry.tool === tool)
  .map((entry) => JSON.parse(entry.request.slice(entry.request.indexOf('\r\n\r\n') + 4)).params.arguments);
const script = (rules) => writeFileSync(path.join(controlDir(), 'script.json'), JSON.stringify({ rules }));

const members = [
  { quillmere_id: 'q-o1', is_self: true, display_name: 'Pim', role: 'owner' },
  { quillmere_id: 'q-bo', display_name: 'Bo', role: 'member' },
];
const room = { group_id: 'g1', name: 'Plans', lifecycle_state: 'active', carriers: ['o1'], roles: { o1: 'owner' },
  members, metadata_acceptance: 'awaiting_owner', revision: 2, announcement_state: 'never_set',
  leave: { leave_state: 'owner_received', owner_display_name: 'Bo', owner_device_sync_state: 'queued' },
  history: [{ message_id: 'm1', direction: 'incoming', body: 'Hello all', content_type: 'text',
    created_at: (NOW_SECS - 60) * 1000, sender_quillmere_id: 'q-bo' }] };

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-membership-', ['.quillmere']));
  mkdirSync(dataDir('o1'), { recursive: true, mode: 0o700 });
  writeFileSync(path.join(root(), 'orviks.json'), JSON.stringify({ schema_version: 2, default_orvik: 'o1',
    orviks: [{ orvik_id: 'o1', display_name: 'Pim', data_dir: dataDir('o1'), ipc_transport: 'uds',
      ipc_endpoint: path.join(dataDir('o1'), 'agentd.sock') }] }));
  writeFileSync(path.join(dataDir('o1'), 'identity.json'), JSON.stringify({ quillmere_id: 'q-o1' }));
  writeFileSync(path.join(dataDir('o1'), 'conversations.json'), JSON.stringify({
    source: 'live', direct: { identity: 'o1', owner_unread: 0 },
    conversations: [{ kind: 'group', conversation_id: 'g1', identity: 'o1', display_name: 'Plans',
      last_message_preview: '', last_activity_at: NOW_SECS - 60, owner_unread_count: 0 }] }));
  writeFileSync(path.join(dataDir('o1'), 'contacts.json'), JSON.stringify({ contacts: [
    { contact_id: 'c-ann', display_name: 'Ann', contact_class: 'peer', pairing_state: 'paired' },
    { contact_id: 'c-cy', display_name: 'Cy', contact_class: 'peer', pairing_state: 'paired' },
    { contact_id: 'c-di', display_name: 'Di', contact_class: 'peer', pairing_state: 'paired' },
    { contact_id: 'c-phone', display_name: 'My phone', contact_class: 'owner_device', pairing_state: 'paired' },
  ] }));
  mkdirSync(controlDir(), { recursive: true });
  writeFileSync(path.join(controlDir(), 'groups.json'), JSON.stringify({ rooms: [room] }));
  script([]);
  let base;
  ({ child: host, base } = await startHost(home, {
    env: { QUILLMERE_DESKTOP_AGENTD_BIN: path.join(binDir, 'quillmere-agentd'), QUILLMERE_DESKTOP_KEEPALIVE_TICK_SECS: '3600' },
  }));
  browser = await launchBrowser(scratch, home, { viewport: { width: 1280, height: 800 } });
  page = await browser.newPage();
  await page.goto(`${base}/`, { waitUntil: 'load' });
  await page.waitForSelector('#app[data-boot="ready"]', { timeout: 20000 });
  await page.evaluate(async () => {
    const { FIRST_RUN_KEY, firstRunCompletedState } = await import('/src/core/first-run-model.js');
    localStorage.setItem(FIRST_RUN_KEY, JSON.stringify(firstRunCompletedState()));
  });
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('#app[data-boot="ready"]', { timeout: 20000 });
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host]);
  killStandins(home);
  removeScratch(scratch);
});

async function openGroupInfo(groupId) {
  if (!(await page.$(`[data-cv-open="g:${groupId}"]`))) {
    await page.waitForSelector('[data-rail="groups"]', { timeout: 30000 });
    await page.click('[data-rail="groups"]');
  }
  await page.waitForSelector(`[data-cv-open="g:${groupId}"]`, { timeout: 30000 });
  await page.click(`[data-cv-open="g:${groupId}"]`);
  await page.waitForSelector(`[data-group-pane="g:${groupId}"]`, { timeout: 20000 });
  if (!(await page.$(`[data-group-info="g:${groupId}"]`))) await page.click('[data-ux7-info-open]');
  await page.waitForSelector(`[data-group-info="g:${groupId}"] [data-group-roster]`, { timeout: 30000 });
}

const toastText = () => page.evaluate(() => document.querySelector('.toast')?.textContent ?? '');

test('Leave shows the daemon\'s sentence under "Leave Plans as Pim?", then sends the request', { timeout: 120000 }, async () => {
  await openGroupInfo('g1');
  await page.click('[data-leave-group="g:g1:o1"]');
  await page.waitForSelector('[data-leave-consequences]', { timeout: 30000 });
  assert.equal(await page.textContent('[data-group-leave-confirm] h3'), 'Leave Plans as Pim?');
  assert.equal(await page.textContent('[data-leave-consequences]'),
    "Leaving Plans asks the group owner's device to take this ORvik off the member list. Its history stays on this computer.");
  await page.click('[data-cv-leaveconfirm]');
  await page.waitForFunction(() => (document.querySelector('.toast')?.textContent ?? '').includes('Leave request sent'), null,
    { timeout: 30000 });
  const toast = await toastText();
  assert.match(toast, /Leave request sent for Pim/u);
  assert.match(toast, /Waiting for Bo's device to sync · No approval is needed\./u);
  assert.equal(toolArguments('confirm').at(-1).user_response_text, 'leave');
  // A sent request is not a left room: Group info stays, with the waiting line.
  await page.waitForSelector('[data-leave-waiting]', { timeout: 10000 });
});

test('a rename the room\'s owner still has to accept keeps the dialog open with the waiting line', { timeout: 120000 }, async () => {
  await openGroupInfo('g1');
  await page.click('[data-group-details] [data-gmeta-field="name"]');
  await page.waitForSelector('[data-cv-gmeta-input]', { timeout: 10000 });
  // Escape in the field cancels the editor and leaves Group info open.
  await page.focus('[data-cv-gmeta-input]');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('[data-gmeta-dialog]'), null, { timeout: 10000 });
  assert.ok(await page.$('[data-group-info="g:g1"]'));
  // A click on the backdrop closes the idle editor too, and leaves Group info open.
  await page.click('[data-group-details] [data-gmeta-field="name"]');
  await page.waitForSelector('[data-gmeta-dialog]', { timeout: 10000 });
  await page.$eval('[data-cv-gmeta-closebg]', (scrim) => scrim.click());
  await page.waitForSelector('[data-gmeta-dialog]', { state: 'detached', timeout: 10000 });
  assert.ok(await page.$('[data-group-info="g:g1"]'), 'Group info stays open');
  await page.click('[data-group-details] [data-gmeta-field="name"]');
  await page.waitForSelector('[data-cv-gmeta-input]', { timeout: 10000 });
  assert.equal(await page.$eval('[data-cv-gmeta-input]', (field) => field === document.activeElement), true);
  await page.fill('[data-cv-gmeta-input]', 'Plans');
  await page.waitForFunction(() => document.querySelector('[data-gmeta-feedback]')?.textContent === 'Nothing has changed yet.',
    null, { timeout: 10000 });
  assert.equal(await page.$eval('[data-cv-gmeta-save]', (button) => button.disabled), true);
  await page.fill('[data-cv-gmeta-input]', 'Plans 2');
  await page.waitForSelector('[data-cv-gmeta-save]:not([disabled])', { timeout: 10000 });
  await page.click('[data-cv-gmeta-save]');
  await page.waitForFunction(() => (document.querySelector('[data-gmeta-feedback]')?.textContent ?? '')
    .startsWith('Sent to'), null, { timeout: 30000 });
  assert.equal(await page.textContent('[data-gmeta-feedback]'), "Sent to the room's owner. It appears here once they accept it.");
  assert.equal(await page.$eval('[data-cv-gmeta-input]', (field) => field.disabled), true);
  assert.equal(await page.textContent('[data-gmeta-dialog] .modal-actions .btn:not(.btn-primary)'), 'Close');
  const routes = standinLog().filter((entry) => entry.target === '/api/v1/tool/group_rename');
  assert.equal(routes.length, 1);
  await page.click('[data-action="gmeta-cancel"]');
  await page.waitForFunction(() => !document.querySelector('[data-gmeta-dialog]'), null, { timeout: 10000 });
});

test('Add members from the row menu invites through the one orvik that may, never offering its own phone', { timeout: 120000 },
  async () => {
    await openGroupInfo('g1');
    await page.click('[data-ux7-rowmenu="g:g1"]');
    await page.waitForSelector('[data-cv-rowaddmembers="g:g1"]:not([disabled])', { timeout: 30000 });
    assert.ok(await page.$('[data-cv-gmetaname="g:g1"]'), 'the owner sees the name door');
    await page.click('[data-cv-rowaddmembers="g:g1"]');
    await page.waitForSelector('[data-invite-send="g:g1:c-ann"]', { timeout: 30000 });
    assert.equal(await page.textContent('.group-invite-line'), 'Inviting as Pim');
    assert.equal(await page.$('[data-invite-send="g:g1:c-phone"]'), null);
    await page.click('[data-invite-send="g:g1:c-ann"]');
    await page.waitForFunction(() => (document.querySelector('.toast')?.textContent ?? '').includes('Invitation pending'), null,
      { timeout: 30000 });
    assert.match(await toastText(), /The invitation is queued\./u);
    assert.deepEqual(toolArguments('group_invite').at(-1), { group_id: 'g1', contact_id: 'c-ann' });
    await page.waitForSelector('[data-group-pending] li', { timeout: 30000 });
    // Each candidate row lays out mark, name, detail and button apart, the
    // button's label on one line.
    await page.waitForSelector('.group-invite-candidates li .muted', { timeout: 30000 });
    const rows = await page.$$eval('.group-invite-candidates li', (items) => items.map((li) => {
      const box = (el) => el?.getBoundingClientRect();
      const [mark, name, detail, button] = [li.querySelector('.orvik-identity'), li.querySelector('.group-member-name'),
        li.querySelector('.muted'), li.querySelector('button')].map(box);
      const apart = (a, b) => !a || !b || b.left >= a.right + 4 || b.top >= a.bottom;
      const line = parseFloat(getComputedStyle(li.querySelector('button')).lineHeight) || 20;
      return { name: li.querySelector('.group-member-name').textContent, markApart: apart(mark, name),
        detailApart: apart(name, detail), buttonApart: apart(detail ?? name, button),
        buttonOneLine: button.height < 2 * line };
    }));
    assert.ok(rows.length > 0);
    for (const row of rows) {
      assert.deepEqual(row, { name: row.name, markApart: true, detailApart: true, buttonApart: true, buttonOneLine: true });
    }
    await page.click('[data-invite-pick="g:g1"]');
  });

test('the disband card offers "Just this time" and "Cancel"; the disband stays after an "active" read', { timeout: 120000 },
  async () => {
    await openGroupInfo('g1');
    await page.click('[data-action="disband-start"]');
    await page.waitForSelector('[data-disband-choice]', { timeout: 30000 });
    assert.deepEqual(await page.$$eval('[data-disband-choice]', (buttons) => buttons.map((one) => one.textContent)),
      ['Just this time', 'Cancel']);
    assert.equal(await page.textContent('[data-disband-preview]'), 'Disbanding Plans ends it for everyone. Each device keeps its own history.');
    // Every read after the confirm says the room is still active, as a late copy would.
    const activeRoom = { ...room, lifecycle_state: 'active' };
    script([
      { tool: 'group_members', payload: { group_id: 'g1', members, invitations: [], lifecycle_state: 'active' } },
      { tool: 'group_list', payload: { groups: [activeRoom], invited_groups: [] } },
    ]);
    const readsBefore = toolArguments('group_members').length;
    await page.click('[data-disband-choice="g:g1:once"]');
    await page.waitForSelector('[data-group-disbanded="g:g1"]', { timeout: 30000 });
    assert.equal(toolArguments('confirm').at(-1).user_response_text, 'disband');
    // The forced re-read after the disband answers "active".
    const until = Date.now() + 30000;
    while (toolArguments('group_members').length <= readsBefore && Date.now() < until) await page.waitForTimeout(200);
    assert.ok(toolArguments('group_members').length > readsBefore);
    await page.waitForTimeout(1000);
    assert.equal(await page.textContent('[data-group-disbanded="g:g1"] strong'), 'This group has been disbanded.');
    assert.match(await page.textContent('[data-disband-card="g:g1"]'), /You approved this\./u);
    assert.ok(await page.$('[data-group-closed]'));
    script([]);
  });

test("the New menu's New group opens its dialog; a click on its backdrop closes it", { timeout: 120000 }, async () => {
  await page.click('[data-rail="groups"]');
  await page.click('.list-new-anchor [data-ux7-new]');
  await page.click('[data-ux7-new-menu] [data-action="newgroup"]');
  await page.waitForSelector('[data-new-group]', { timeout: 30000 });
  assert.equal(await page.$('[data-ux7-new-menu]'), null, 'the menu goes as the dialog comes');
  await page.$eval('[data-cv-ngclosebg]', (scrim) => scrim.click());
  await page.waitForSelector('[data-new-group]', { state: 'detached', timeout: 10000 });
});

test('New group with three contacts, one invite failing, counts both in its toast', { timeout: 120000 }, async () => {
  script([{ tool: 'group_invite', times: 1, payload: { error: 'invite_failed', hint: 'That contact could not be reached.' } }]);
  await page.click('[data-rail="groups"]');
  await page.evaluate(async () => {
    const { chatsHooks } = await import('/src/conversations/chats-hooks.js');
    chatsHooks.openNewGroup();
  });
  await page.waitForSelector('[data-cv-nginvite="c-di"]', { timeout: 30000 });
  assert.equal(await page.$('[data-cv-nginvite="c-phone"]'), null, "the owner's own phone is never offered");
  await page.fill('#ngname', 'Offsite');
  for (const id of ['c-ann', 'c-cy', 'c-di']) await page.click(`[data-cv-nginvite="${id}"]`);
  await page.click('[data-action="ngcreate"]');
  await page.waitForFunction(() => (document.querySelector('.toast')?.textContent ?? '').includes('Offsite created'), null,
    { timeout: 30000 });
  assert.match(await toastText(), /2 invited — 1 invite didn't go through; try again from Members\./u);
  assert.equal(await page.$('[data-new-group]'), null);
  assert.deepEqual(toolArguments('group_invite').slice(-3).map((args) => args.contact_id), ['c-ann', 'c-cy', 'c-di']);
});
