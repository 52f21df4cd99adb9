// A file dropped on a contact's conversation or a room, as the page wires the window's
// drop to the file send composer: the native check is held open while the
// owner opens another conversation, and the file still lands, named for
// them, in the tray of the conversation it was dropped on.
import { test, before, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { fakeShell, installDom, settle } from './frame-harness.js';

let state;
let drops;
let wiring;
let dropHandler;
let pointed;
let probe;
let fileSendTarget;
let fileSendTrayRows;

const flush = async () => {
  for (let i = 0; i < 8; i += 1) await settle();
};

const quote = (args) => ({ file_name: args.filePath.split('/').pop(), file_size: 5, may_charge_bytes: null,
  recipient_count: 1, direct_max_bytes: 100, direct_size_eligible: true, relay_fallback_max_bytes: 50,
  route_assessment: 'undetermined', direct_payload_points: 1,
  relay_fallback: { size_eligible: true, single_attempt_points_upper_bound: null }, turn_estimate: 'unknown',
  affordability: 'unknown', central_balance: null });

before(async () => {
  const shell = fakeShell((command, args) => {
    if (command === 'desktop_classify_dropped_paths') return probe(args.paths);
    if (command === 'desktop_skill_catalog') return Promise.resolve({ orvik_id: args.orvikId, skills: [] });
    if (command === 'desktop_file_send_quote') return Promise.resolve(quote(args));
    return Promise.resolve({});
  });
  shell.webview = { onDragDropEvent: async (handler) => { dropHandler = handler; return () => {}; } };
  installDom({ shell });
  document.elementFromPoint = () => pointed();
  ({ state } = await import('../src/core/app-state.js'));
  ({ fileSendTarget, fileSendTrayRows } = await import('../src/conversations/file-send-composer.js'));
  const { dispatchHooks } = await import('../src/frame/dispatch.js');
  wiring = await import('../src/conversations/file-send-install.js');
  const storage = new Map();
  wiring.installFileSend({ render: () => {}, storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => storage.set(k, v) } });
  drops = await import('../src/focus/window-drop.js');
  await drops.installDirectLineFileDrop({ shell, dispatchHooks, render: () => {},
    settleConversation: wiring.settleConversationFileAdmission });
  state.projection = { roster: [
    { orvik_id: 'nova', display_name: 'Nova', status: 'off' },
    { orvik_id: 'vega', display_name: 'Vega', status: 'off' },
  ] };
});

const at = Math.floor(Date.now() / 1000);
const contact = (identity, id, name) => ({ kind: 'contact', conversation_id: id, identity, display_name: name,
  last_activity_at: at, owner_unread_count: 0 });

beforeEach(() => {
  state.view = 'chats';
  state.chats.summaries = { conversations: [contact('vega', 'contact-1', 'Ada'), contact('vega', 'contact-2', 'Bea'),
    contact('nova', 'contact-3', 'Cy'), { ...contact('vega', 'room-1', 'Plans'), kind: 'group' }] };
  state.chats.summariesAtMs = Date.now();
  state.chats.filterSet = {};
  state.chats.trayRefused = {};
});

// The open conversation's pane as it is drawn: the stream and the composer
// both take drops, the composer holding the text input.
function open(key) {
  state.chats.selected = key;
  document.getElementById('app').innerHTML = `<section class="convo-pane">`
    + `<div data-file-drop-zone="conversation:${key}"><p>stream</p></div>`
    + `<div class="v6-composer" data-file-drop-zone="conversation:${key}"><textarea class="cinput"></textarea></div></section>`;
  const stream = document.querySelector('#app p');
  pointed = () => stream;
}

const tray = (orvikId, contactId, kind = 'contact') => fileSendTrayRows(wiring.fileSendComposer,
  fileSendTarget(orvikId, kind, contactId)).map((entry) => [entry.source.filePath, entry.targetName]);

test('a drop lands in the conversation it was dropped on, whichever the owner opens during the check', async () => {
  const cases = [
    { name: 'another contact of the same orvik', then: 'c:vega:contact-2', path: '/w/one.txt' },
    { name: "another orvik's contact", then: 'c:nova:contact-3', path: '/w/two.txt' },
    { name: "an orvik's Direct line", then: 'dl:nova', path: '/w/three.txt' },
    { name: 'a room of the same orvik', then: 'g:room-1', path: '/w/four.txt' },
    { name: 'from the room, one of its contacts', from: 'g:room-1', then: 'c:vega:contact-1', path: '/w/five.txt' },
  ];
  const landed = [];
  const roomLanded = [];
  for (const c of cases) {
    let answer;
    probe = (paths) => new Promise((resolve) => {
      answer = () => resolve(paths.map((path) => ({ kind: 'os_file', path, name: path.split('/').pop(), sizeBytes: 5 })));
    });
    open(c.from ?? 'c:vega:contact-1');
    dropHandler({ payload: { type: 'drop', paths: [c.path], position: { x: 10, y: 10 } } });
    await flush();
    assert.equal(typeof answer, 'function', `${c.name}: the check runs`);
    open(c.then);
    answer();
    await flush();
    if (c.from) roomLanded.push([c.path, 'Plans']);
    else landed.push([c.path, 'Ada']);
    assert.deepEqual(tray('vega', 'contact-1'), landed, c.name);
    assert.deepEqual(tray('vega', 'room-1', 'group'), roomLanded, c.name);
    assert.deepEqual(tray('vega', 'contact-2'), [], c.name);
    assert.deepEqual(tray('nova', 'contact-3'), [], c.name);
    assert.equal(state.chats.trayFileSizes[c.path], 5, c.name);
    assert.equal(document.activeElement, document.body, `${c.name}: the input on screen is another's, and keeps still`);
  }
});

test('a drop on the conversation still on screen puts the keyboard in its box; one that is gone changes nothing', async () => {
  probe = (paths) => Promise.resolve(paths.map((path) => ({ kind: 'os_file', path, name: path.split('/').pop(), sizeBytes: 7 })));
  open('c:nova:contact-3');
  dropHandler({ payload: { type: 'drop', paths: ['/w/cy.txt'], position: { x: 10, y: 10 } } });
  await flush();
  assert.deepEqual(tray('nova', 'contact-3'), [['/w/cy.txt', 'Cy']]);
  assert.equal(document.activeElement, document.querySelector('.cinput'));
  document.activeElement.blur();

  // The contact is removed while the paths are examined.
  let answer;
  probe = (paths) => new Promise((resolve) => { answer = () => resolve(paths.map((path) => ({ kind: 'os_file', path, name: 'x', sizeBytes: 1 }))); });
  dropHandler({ payload: { type: 'drop', paths: ['/w/late.txt'], position: { x: 10, y: 10 } } });
  await flush();
  state.chats.summaries = { conversations: [contact('vega', 'contact-1', 'Ada')] };
  state.chats.summariesAtMs = Date.now();
  state.chats.trayRefused = { 'c:nova:contact-3': [{ name: 'old', reason: 'kept' }] };
  answer();
  await flush();
  assert.deepEqual(tray('nova', 'contact-3'), [['/w/cy.txt', 'Cy']]);
  assert.deepEqual(state.chats.trayRefused, { 'c:nova:contact-3': [{ name: 'old', reason: 'kept' }] });
  assert.equal(state.chats.trayFileSizes['/w/late.txt'], undefined);
  assert.equal(document.activeElement, document.body);
});
