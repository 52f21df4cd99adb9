// End to end: the notification side of the page host run from an
// application copy, with a fake notification server on a private session
// bus: permission, preferences and the presence marker they turn on, the
// page's actionable notifications replacing each other, and a click reaching
// the page as notification-activated. Then the same page host run from the
// build folder, which is no copy: no permission, and the marker goes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {
  makeScratchHome, placeAppCopy, removeScratch, startFakeNotificationBus, startHost, stopChildren,
} from './e2e-harness.js';

let scratch;
let home;
let bus;
const hosts = [];

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-e2e-notify-'));
  bus = await startFakeNotificationBus(scratch);
});

after(async () => {
  await stopChildren(hosts.map((host) => host.child));
  if (bus) await bus.stop();
  removeScratch(scratch);
});

async function invoke(host, command, args = {}) {
  const response = await fetch(`${host.base}/__invoke/${encodeURIComponent(command)}`, {
    method: 'POST',
    headers: { 'X-Quillmere-Token': host.token, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  assert.equal(response.status, 200, command);
  return response.json();
}

async function value(host, command, args) {
  const envelope = await invoke(host, command, args);
  assert.equal(envelope.ok, true, `${command}: ${JSON.stringify(envelope.error)}`);
  return envelope.value;
}

// The page host's event stream: every event it sends, as { event, payload }.
function openEvents(host) {
  const events = [];
  const request = http.get(`${host.base}/__events`, { headers: { 'X-Quillmere-Token': host.token } }, (response) => {
    response.setEncoding('utf8');
    let buffer = '';
    response.on('data', (chunk) => {
      buffer += chunk;
      let end;
      while ((end = buffer.indexOf('\n\n')) >= 0) {
        const block = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        const data = block.split('\n').filter((line) => line.startsWith('data:')).map((line) => line.slice(5).trim()).join('\n');
        if (data) events.push(JSON.parse(data));
      }
    });
  });
  request.on('error', () => {});
  return { events, close: () => request.destroy() };
}

async function until(check, what, limit = 20000) {
  const end = Date.now() + limit;
  for (;;) {
    const found = check();
    if (found) return found;
    if (Date.now() > end) throw new Error(`waited in vain for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const marker = () => path.join(home, '.quillmere-desktop-present');

test('a copy with a notification server: permission, presence, replaceable posts and the click', async () => {
  const copy = placeAppCopy(path.join(scratch, 'apps', 'Quillmere'));
  const host = await startHost(home, { executable: copy, env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  hosts.push(host);

  assert.deepEqual(await value(host, 'desktop_notification_permission', { request: false }),
    { status: 'granted', source: 'macos-user-notification-center' });
  const state = { permission: 'granted', x: 1 };
  assert.deepEqual(await value(host, 'desktop_notification_state_save', { state }), state);
  assert.deepEqual(await value(host, 'desktop_notification_state_load'), state);
  await until(() => existsSync(marker()) && readFileSync(marker(), 'utf8') === '1', 'the presence marker', 17000);
  const presence = await value(host, 'desktop_notification_presence_status');
  assert.deepEqual(Object.keys(presence),
    ['active', 'marker_path_exists', 'os_authorized', 'subscribed_orvik_ids', 'confirmed_orvik_ids']);
  assert.equal(presence.active, true);
  assert.equal(presence.marker_path_exists, true);
  assert.equal(presence.os_authorized, true);

  const stream = openEvents(host);
  try {
    await value(host, 'plugin:event|listen', { event: 'notification-activated' });
    const post = { title: 'Ana', body: 'Fish & chips', subtitle: '', orvikId: 'a1', surface: 'chats',
      notificationId: 'n1', groupId: '', replaceId: 'chat-a1' };
    assert.equal(await value(host, 'desktop_notify_actionable', post), true);
    assert.equal(await value(host, 'desktop_notify_actionable', { ...post, body: 'Second', notificationId: 'n2' }), true);
    const notes = await until(() => (bus.records().length >= 2 ? bus.records() : null), 'two posts');
    assert.equal(notes[1].replaces_id, notes[0].id, 'one notification per replacement id');
    assert.equal(notes[1].id, notes[0].id);
    assert.equal(notes[0].body, 'Fish &amp; chips');
    assert.equal(notes[0].hints['desktop-entry'], 'app.quillmere.desktop');

    await bus.invoke(notes[1].id, 'default');
    const clicked = await until(() => stream.events.find((item) => item.event === 'notification-activated'),
      'the click event');
    assert.deepEqual(clicked.payload, { orvikId: 'a1', surface: 'chats', notificationId: 'n2' });
  } finally {
    stream.close();
  }

  // Ending the page host is the application's exit: the marker goes.
  await stopChildren([host.child]);
  assert.equal(existsSync(marker()), false);
});

test('the page host from the build folder is no copy: permission unavailable, the marker removed', async () => {
  writeFileSync(marker(), '1');
  const host = await startHost(home, { env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  hosts.push(host);
  assert.deepEqual(await value(host, 'desktop_notification_permission', { request: false }),
    { status: 'unavailable', source: 'macos-user-notification-center' });
  assert.equal(existsSync(marker()), false);
  const post = { title: 'T', body: 'B', subtitle: '', orvikId: 'a1', surface: 'chats', notificationId: 'n3',
    groupId: '', replaceId: '' };
  assert.equal(await value(host, 'desktop_notify_actionable', post), false);
});
