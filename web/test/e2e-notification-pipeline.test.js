// End to end, headless Chromium over the page host run from an application
// copy with the fake notification server and the stand-in serving o1 "Ada":
// Settings › Notifications reads "Authorized" with the Linux note; a
// contact's message becomes one actionable banner whose click opens that
// conversation once; a connection request read for Chats gives one banner;
// with the handoff covering o1 an offered message goes back through the
// handoff's decision with an "nh-" token and no banner of the page's own.
// A plain page host (no application copy) reads "Unavailable"; an open
// security event's row takes the owner to pairing ("Pair a phone") or to the
// orvik's Direct line ("Open chat").
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  binDir, killStandins, launchBrowser, makeScratchHome, placeAppCopy, removeScratch, startFakeNotificationBus, startHost,
  stopChildren,
} from './e2e-harness.js';
import { orvikDataDir, seedOrvik } from './contacts-fixture.js';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
let scratch;
let home;
let bus;
let browser;
const hosts = [];

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-e2e-notify-pipeline-'));
  bus = await startFakeNotificationBus(scratch);
  seedOrvik(home, { contacts: [{ contact_id: 'p1', name: 'Ana' }, { contact_id: 'p2', name: 'Bo' }] });
  const registry = path.join(home, '.quillmere', 'orviks.json');
  writeFileSync(registry, readFileSync(registry, 'utf8').replace('"Pim"', '"Ada"'));
  // o1's daemon hands nothing over until the last part of the first test.
  writeScript({ rules: [], handoff_register: 'reject' });
  browser = await launchBrowser(scratch, home, { viewport: { width: 1280, height: 800 } });
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren(hosts);
  // The service the app started outlives the app, as on an owner's computer.
  if (home) killStandins(home);
  if (bus) await bus.stop();
  removeScratch(scratch);
});

async function openPage(base, invoked) {
  const page = await browser.newPage();
  page.on('request', (request) => {
    if (!request.url().includes('/__invoke/')) return;
    const command = decodeURIComponent(request.url().split('/__invoke/')[1] ?? '');
    invoked.push({ command, body: JSON.parse(request.postData() || '{}') });
  });
  await page.goto(`${base}/`, { waitUntil: 'load' });
  await page.waitForSelector('#app[data-boot="ready"]', { timeout: 30000 });
  await page.evaluate(async () => {
    const { FIRST_RUN_KEY, firstRunCompletedState } = await import('/src/core/first-run-model.js');
    localStorage.setItem(FIRST_RUN_KEY, JSON.stringify(firstRunCompletedState()));
  });
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('#app[data-boot="ready"]', { timeout: 30000 });
  return page;
}

async function openPanel(page) {
  await page.evaluate(async () => {
    const { state, render } = await import('/src/main.js');
    const { activateShellView } = await import('/src/frame/navigation.js');
    activateShellView('systems');
    state.systemsGroup = 'notifications';
    render();
  });
  await page.waitForSelector('[data-notifications-panel]');
}

async function until(check, what, limit = 30000) {
  const end = Date.now() + limit;
  for (;;) {
    const found = await check();
    if (found) return found;
    if (Date.now() > end) throw new Error(`waited in vain for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const stamp = () => Math.floor(Date.now() / 1000);
const writeScript = (script) => writeFileSync(path.join(home, '.quillmere', 'standin', 'script.json'), JSON.stringify(script));
const writeEvents = (events) => appendFileSync(path.join(orvikDataDir(home), 'events.jsonl'),
  events.map((one) => `${JSON.stringify(one)}\n`).join(''));

test('from an application copy: the panel, a message banner and its click, a request banner, a handed-off offer', async () => {
  const copy = placeAppCopy(path.join(scratch, 'apps', 'Quillmere'));
  const agentd = path.join(path.dirname(copy), 'quillmere-agentd');
  const host = await startHost(home, { executable: copy, env: { DBUS_SESSION_BUS_ADDRESS: bus.address,
    QUILLMERE_DESKTOP_AGENTD_BIN: agentd, QUILLMERE_DESKTOP_KEEPALIVE_TICK_SECS: '3600' } });
  hosts.push(host.child);
  const invoked = [];
  const page = await openPage(host.base, invoked);
  await openPanel(page);
  await page.waitForFunction(() => document.querySelector('[data-notifications-pill]')?.textContent === 'Authorized',
    null, { timeout: 20000 });
  // A notification service answered: no note says one is needed.
  assert.equal(await page.$('[data-notify-platform-note]'), null);
  // The page's own stream must be open before an event is written.
  await page.waitForFunction(async () => (await import('/src/core/app-state.js')).state.projection?.roster?.length > 0,
    null, { timeout: 20000 });
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.equal(await page.evaluate(async () => (await import('/src/notify/notification-handoff.js'))
    .coversNotificationHandoff('o1', 'new_message')), false, 'a daemon that refuses registration is not covered');

  const actionable = () => invoked.filter((one) => one.command === 'desktop_notify_actionable');
  writeEvents([{ event: 'new_message', id: 'msg:1', data: { type: 'new_message', sender_id: 'p1', contact_name: 'Ana',
    message_id: 'm1', preview: 'Lunch?', timestamp: stamp() } }]);
  const [post] = await until(() => (actionable().length ? actionable() : null), 'the actionable banner');
  assert.match(post.body.notificationId, UUID);
  assert.equal(post.body.orvikId, 'o1');
  const notes = await until(() => (bus.records().length ? bus.records() : null), 'the notification on the bus');
  const note = notes.at(-1);

  await bus.invoke(note.id, 'default');
  await page.waitForFunction(async () => (await import('/src/core/app-state.js')).state.chats?.selected === 'c:o1:p1',
    null, { timeout: 20000 });
  // Once the opened conversation has settled, the owner moves to the Direct line.
  await new Promise((resolve) => setTimeout(resolve, 2000));
  await page.evaluate(async () => {
    const { openConversation } = await import('/src/conversations/chats-opening.js');
    openConversation('dl:o1');
  });
  await new Promise((resolve) => setTimeout(resolve, 1000));
  assert.equal(await page.evaluate(async () => (await import('/src/core/app-state.js')).state.chats.selected), 'dl:o1');
  await bus.invoke(note.id, 'default');
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.equal(await page.evaluate(async () => (await import('/src/core/app-state.js')).state.chats.selected), 'dl:o1',
    'a second click changes nothing');

  // A connection request read for Chats: one banner, none on the next pass.
  const before = actionable().length;
  await page.evaluate(async () => {
    const { state } = await import('/src/core/app-state.js');
    const { queueNotificationSync } = await import('/src/notify/notification-pass.js');
    state.briefExtras = { ...(state.briefExtras ?? {}), pairing: [{ orvikId: 'o1', request_id: 'rq1', from: 'Cy' }] };
    queueNotificationSync();
  });
  await until(() => actionable().length > before, 'the request banner');
  await page.evaluate(async () => (await import('/src/notify/notification-pass.js')).queueNotificationSync());
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const requests = actionable().slice(before);
  assert.deepEqual(requests.map((one) => one.body.title), ['Ada — new contact request']);

  // With the handoff covering o1, the offer goes back through the handoff.
  writeScript({ rules: [], handoff_offers: [{
    delivery_id: 'dv1', remaining_ms: 2000, origin: { kind: 'new_message', contact_id: 'p2' },
    push: { method: 'notifications/quillmere/message', params: { type: 'new_message', sender_id: 'p2',
      message_id: 'm7', contact_name: 'Bo', preview: 'Hi', timestamp: stamp() } } }] });
  const decided = await until(() => invoked.find((one) => one.command === 'desktop_notification_handoff_decide'
    && one.body.decision?.guard?.delivery_id === 'dv1'), 'the handoff decision', 40000);
  assert.equal(decided.body.decision.reason, 'present');
  assert.match(decided.body.decision.notification_id, /^nh-[0-9a-f-]{36}$/);
  assert.equal(actionable().filter((one) => one.body.title === 'Bo').length, 0, 'no banner of the page\'s own');
  const beats = invoked.filter((one) => one.command === 'desktop_notification_handoff_poll').at(-1).body.beats;
  assert.deepEqual(beats.map((beat) => [beat.orvik_id, beat.classes.length]), [['o1', 9]]);
  await page.close();
});

test('a plain page host reads "Unavailable" and offers Check permission', async () => {
  const host = await startHost(home, { env: { DBUS_SESSION_BUS_ADDRESS: bus.address,
    QUILLMERE_DESKTOP_AGENTD_BIN: path.join(binDir, 'quillmere-agentd'), QUILLMERE_DESKTOP_KEEPALIVE_TICK_SECS: '3600' } });
  hosts.push(host.child);
  const page = await openPage(host.base, []);
  await openPanel(page);
  await page.waitForFunction(() => document.querySelector('[data-notifications-pill]')?.textContent === 'Unavailable',
    null, { timeout: 20000 });
  assert.equal(await page.textContent('[data-notifications-refresh]'), 'Check permission');
  await page.close();
});

test('the security event row: "Pair a phone" opens pairing, "Open chat" the orvik\'s Direct line', async () => {
  const host = await startHost(home, { env: { DBUS_SESSION_BUS_ADDRESS: bus.address,
    QUILLMERE_DESKTOP_AGENTD_BIN: path.join(binDir, 'quillmere-agentd'), QUILLMERE_DESKTOP_KEEPALIVE_TICK_SECS: '3600' } });
  hosts.push(host.child);
  const page = await openPage(host.base, []);
  await openPanel(page);
  // The row of an open alert, as a click on its banner leaves it, drawn at
  // the orvik's detail level once that is read.
  const openAlert = (subtype) => page.evaluate(async (kind) => {
    const { state, render } = await import('/src/main.js');
    const { activateShellView } = await import('/src/frame/navigation.js');
    activateShellView('systems');
    state.systemsGroup = 'notifications';
    state.notifications.openEvent = { orvikId: 'o1', eventId: `runtime:o1:${kind}`, securitySubtype: kind,
      copy: { title: 'Ada — security alert', subtitle: '', body: 'Something needs you' }, level: 'compact',
      expiresAtMs: Date.now() + 600000 };
    render();
  }, subtype);
  const buttonOf = async (selector) => {
    const end = Date.now() + 20000;
    for (;;) {
      const found = await page.$(`[data-notify-event] ${selector}`);
      if (found) return found;
      if (Date.now() > end) throw new Error(`waited in vain for ${selector}`);
      await page.evaluate(async () => (await import('/src/main.js')).render());
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
  };

  await openAlert('owner_device_repair_required');
  const pair = await buttonOf('[data-notify-event-pair]');
  assert.equal((await pair.textContent()).trim(), 'Pair a phone');
  assert.equal(await page.$('[data-notify-event] [data-notify-event-chat]'), null);
  await pair.click();
  await page.waitForFunction(async () => (await import('/src/core/app-state.js')).state.systemsGroup === 'pair',
    null, { timeout: 10000 });

  await openAlert('task_authorization_needed');
  const chat = await buttonOf('[data-notify-event-chat]');
  assert.equal((await chat.textContent()).trim(), 'Open chat');
  assert.equal(await chat.getAttribute('data-orvik-id'), 'o1');
  await chat.click();
  await page.waitForFunction(async () => {
    const { state } = await import('/src/core/app-state.js');
    return state.view === 'chats' && state.chats?.selected === 'dl:o1';
  }, null, { timeout: 10000 });

  // Any other alert offers neither.
  await openAlert('session_resync');
  await page.waitForSelector('[data-notify-event]');
  assert.equal(await page.$('[data-notify-event] [data-notify-event-pair], [data-notify-event] [data-notify-event-chat]'),
    null);
  await page.close();
});
