// The bridge script the page gets (platform/shell_api.js), run in a jsdom
// window against fake transports: the envelope, exact failures, the event
// registry, drag-and-drop subscription and the page-host transport.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const require = createRequire(join(root, 'web', 'package.json'));
const { JSDOM, VirtualConsole } = require('jsdom');
const script = readFileSync(join(root, 'platform', 'shell_api.js'), 'utf8');

// Values made inside the window belong to its realm; compare their content.
const plain = (value) => (value === undefined ? value : JSON.parse(JSON.stringify(value)));
const deepEqual = (actual, expected, message) => assert.deepEqual(plain(actual), plain(expected), message);
// The page's console stays quiet (a broken listener is logged on purpose).
const quiet = () => new VirtualConsole();

// A window with the script-message transport. `answer(cmd, args)` returns the
// envelope the native side replies with as JSON text.
function windowWithMessageHandler(answer) {
  const dom = new JSDOM('<!DOCTYPE html><body></body>', { runScripts: 'outside-only', virtualConsole: quiet() });
  const sent = [];
  dom.window.webkit = {
    messageHandlers: {
      quillmere: {
        postMessage(message) {
          sent.push(message);
          return Promise.resolve(JSON.stringify(answer(message.cmd, message.args)));
        },
      },
    },
  };
  dom.window.eval(script);
  return { window: dom.window, shell: dom.window.QuillmereShell, sent };
}

// A native side that keeps listener ids like the bridge does.
function bridgeLike(extra = () => ({ ok: true, value: null })) {
  let next = 1;
  return (cmd, args) => {
    if (cmd === 'plugin:event|listen') return { ok: true, value: next++ };
    if (cmd === 'plugin:event|unlisten') return { ok: true, value: null };
    return extra(cmd, args);
  };
}

test('invoke resolves the value and rejects with the failure exactly as given', async () => {
  const failure = { category: 'not_running', message: 'The local service is resting.' };
  const { shell, sent } = windowWithMessageHandler((cmd) => {
    if (cmd === 'desktop_ok') return { ok: true, value: { rows: [1, 2] } };
    if (cmd === 'desktop_text') return { ok: false, error: 'Choose an ORvik first.' };
    if (cmd === 'desktop_object') return { ok: false, error: failure };
    if (cmd === 'desktop_null') return { ok: true, value: null };
    return 'not an envelope';
  });

  deepEqual(await shell.core.invoke('desktop_ok', { orvikId: 'o1' }), { rows: [1, 2] });
  assert.equal(await shell.core.invoke('desktop_null'), null);
  await assert.rejects(shell.core.invoke('desktop_text'), (error) => error === 'Choose an ORvik first.');
  await assert.rejects(shell.core.invoke('desktop_object'), (error) => {
    deepEqual(error, failure);
    return true;
  });
  await assert.rejects(shell.core.invoke('desktop_garbled'), (error) => typeof error === 'string');
  deepEqual(sent[0], { cmd: 'desktop_ok', args: { orvikId: 'o1' } });
  deepEqual(sent[1], { cmd: 'desktop_null', args: {} });
});

test('without a transport every call is refused, never left hanging', async () => {
  const dom = new JSDOM('', { runScripts: 'outside-only', virtualConsole: quiet() });
  dom.window.eval(script);
  await assert.rejects(dom.window.QuillmereShell.core.invoke('desktop_x'), (error) => typeof error === 'string');
});

test('the global is frozen and cannot be replaced or injected twice', () => {
  const { window, shell } = windowWithMessageHandler(bridgeLike());
  assert.ok(Object.isFrozen(shell));
  for (const part of ['core', 'event', 'dialog', 'notification', 'window', 'webview']) {
    assert.ok(Object.isFrozen(shell[part]), part);
  }
  window.eval('window.QuillmereShell = { core: { invoke: () => 1 } };');
  assert.equal(window.QuillmereShell, shell);
  window.eval(script);
  assert.equal(window.QuillmereShell, shell);
});

test('listeners hear their own events until they unlisten', async () => {
  const { shell, sent } = windowWithMessageHandler(bridgeLike());
  const heard = [];
  const unlistenA = await shell.event.listen('desktop-keepalive://changed', (event) => heard.push(['a', event]));
  await shell.event.listen('desktop-keepalive://changed', () => {
    throw new Error('a broken listener must not stop the others');
  });
  await shell.event.listen('notification-activated', (event) => heard.push(['c', event]));

  shell.__dispatch('desktop-keepalive://changed', { orvik_update_notice: 'Ready.' });
  shell.__dispatch('desktop-projection://daemon-event', { kind: 'open' });
  deepEqual(heard, [['a', { event: 'desktop-keepalive://changed', payload: { orvik_update_notice: 'Ready.' } }]]);

  await unlistenA();
  await unlistenA(); // a second call does nothing more
  shell.__dispatch('desktop-keepalive://changed', {});
  assert.equal(heard.length, 1);

  const unlistens = sent.filter((message) => message.cmd === 'plugin:event|unlisten');
  deepEqual(unlistens, [{ cmd: 'plugin:event|unlisten', args: { event: 'desktop-keepalive://changed', eventId: 1 } }]);
  deepEqual(sent[0], { cmd: 'plugin:event|listen', args: { event: 'desktop-keepalive://changed' } });
});

test('a refused listen registers nothing', async () => {
  const { shell } = windowWithMessageHandler(() => ({ ok: false, error: 'Command plugin:event|listen not allowed by ACL' }));
  const heard = [];
  await assert.rejects(shell.event.listen('x', (event) => heard.push(event)), /not allowed by ACL/);
  shell.__dispatch('x', {});
  deepEqual(heard, []);
});

test('drag and drop subscribes to all four phases, or to none', async () => {
  const { shell, sent } = windowWithMessageHandler(bridgeLike());
  const heard = [];
  const unlisten = await shell.webview.onDragDropEvent((event) => heard.push(event.payload.type));
  const names = sent.map((message) => message.args.event);
  deepEqual(names, ['quillmere://drag-enter', 'quillmere://drag-over', 'quillmere://drag-drop', 'quillmere://drag-leave']);
  for (const type of ['enter', 'over', 'drop', 'leave']) {
    shell.__dispatch(`quillmere://drag-${type}`, { type, paths: ['/tmp/a'], position: { x: 1, y: 2 } });
  }
  deepEqual(heard, ['enter', 'over', 'drop', 'leave']);
  await unlisten();
  assert.equal(sent.filter((message) => message.cmd === 'plugin:event|unlisten').length, 4);

  // The third listen fails: the two made are taken back and the call rejects.
  let listens = 0;
  const failing = windowWithMessageHandler((cmd) => {
    if (cmd === 'plugin:event|listen') {
      listens += 1;
      return listens === 3 ? { ok: false, error: 'refused' } : { ok: true, value: listens };
    }
    return { ok: true, value: null };
  });
  await assert.rejects(failing.shell.webview.onDragDropEvent(() => {}), (error) => error === 'refused');
  await new Promise((resolve) => setTimeout(resolve, 0));
  assert.equal(failing.sent.filter((message) => message.cmd === 'plugin:event|unlisten').length, 2);
});

test('dialog, notification and window calls use the facility keys', async () => {
  const { shell, sent } = windowWithMessageHandler(bridgeLike((cmd) => {
    if (cmd === 'plugin:dialog|open') return { ok: true, value: ['/home/o/a.txt'] };
    if (cmd === 'plugin:notification|is_permission_granted') return { ok: true, value: true };
    if (cmd.startsWith('plugin:window|')) return { ok: false, error: `Command ${cmd} not allowed by ACL` };
    return { ok: true, value: null };
  }));
  deepEqual(await shell.dialog.open({ multiple: true }), ['/home/o/a.txt']);
  assert.equal(await shell.notification.isPermissionGranted(), true);
  await shell.notification.sendNotification('Hello');
  await shell.notification.sendNotification({ title: 'T', body: 'B' });
  await shell.notification.onAction(() => {});
  const current = shell.window.getCurrent();
  assert.equal(current.label, 'main');
  await assert.rejects(current.show(), /plugin:window\|show not allowed/);
  await assert.rejects(current.setFocus(), /plugin:window\|set_focus not allowed/);

  deepEqual(sent.map((message) => [message.cmd, message.args]), [
    ['plugin:dialog|open', { options: { multiple: true } }],
    ['plugin:notification|is_permission_granted', {}],
    ['plugin:notification|notify', { options: { title: 'Hello' } }],
    ['plugin:notification|notify', { options: { title: 'T', body: 'B' } }],
    ['plugin:event|listen', { event: 'notification://action' }],
    ['plugin:window|show', { label: 'main' }],
    ['plugin:window|set_focus', { label: 'main' }],
  ]);
});

test('the page host transport posts each call with its token and reads events from its stream', async () => {
  const dom = new JSDOM('', { runScripts: 'outside-only', url: 'http://127.0.0.1:4000/', virtualConsole: quiet() });
  const window = dom.window;
  const requests = [];
  const streams = [];
  window.__QUILLMERE_PAGE_HOST__ = { token: 'tok en/1' };
  window.fetch = async (url, init) => {
    requests.push({ url, init });
    if (url.endsWith('denied')) return { ok: false, status: 403, json: async () => ({}) };
    const cmd = decodeURIComponent(url.slice('/__invoke/'.length));
    if (cmd === 'plugin:event|listen') return { ok: true, status: 200, json: async () => ({ ok: true, value: 7 }) };
    return { ok: true, status: 200, json: async () => ({ ok: false, error: { kind: 'malformed' } }) };
  };
  window.EventSource = class {
    constructor(url) {
      this.url = url;
      streams.push(this);
    }
  };
  window.eval(script);
  const shell = window.QuillmereShell;

  await assert.rejects(shell.core.invoke('desktop_x|y', { a: 1 }), (error) => error.kind === 'malformed');
  assert.equal(requests[0].url, '/__invoke/desktop_x%7Cy');
  assert.equal(requests[0].init.method, 'POST');
  assert.equal(requests[0].init.headers['X-Quillmere-Token'], 'tok en/1');
  assert.equal(requests[0].init.body, JSON.stringify({ a: 1 }));
  await assert.rejects(shell.core.invoke('desktop_denied'), /403/);

  assert.equal(streams.length, 1);
  assert.equal(streams[0].url, '/__events?token=tok%20en%2F1');
  const heard = [];
  await shell.event.listen('notification-activated', (event) => heard.push(event));
  streams[0].onmessage({ data: JSON.stringify({ event: 'notification-activated', payload: { id: 'n1' } }) });
  streams[0].onmessage({ data: 'not json' });
  deepEqual(heard, [{ event: 'notification-activated', payload: { id: 'n1' } }]);
});
