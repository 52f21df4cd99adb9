// The main module loaded whole in jsdom over a fake shell: a read the
// daemon asks to wait (rate_limited with a wait) shows the sentence that
// says so while the read lane waits to try again, and the sentence goes
// once the retry answers.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, click, until } from './frame-harness.js';

// The page's pollers run on intervals: held still, so the program ends with its test.
mock.timers.enable({ apis: ['setInterval'] });

const NOW_S = Math.floor(Date.now() / 1000);
const SNAPSHOT = { roster: [{ orvik_id: 'a', display_name: 'Ada', codename: 'Ada', status: 'online' }], default_orvik: 'a' };
const SUMMARIES = { conversations: [{ identity: 'a', kind: 'contact', conversation_id: 'c1', display_name: 'Ana',
  last_activity_at: NOW_S - 60, last_message_preview: 'hi', owner_unread_count: 0, teammate_unread_count: 0 }],
direct: [], sources: [] };
const BUSY = { kind: 'typed', code: 'rate_limited', legacy_message: 'rate limited', typed_message: '',
  data: null, wait_seconds: 1, provenance: 'daemon' };

// The summaries answers, one per read in order: the first waits, the next are held by the test.
let summariesReads = 0;
const held = [];
const shell = fakeShell((command) => {
  switch (command) {
    case 'desktop_projection_snapshot': return Promise.resolve(structuredClone(SNAPSHOT));
    case 'desktop_create_default_orvik': return Promise.resolve({ status: 'has_orviks' });
    case 'desktop_conversation_summaries':
      summariesReads += 1;
      if (summariesReads === 1) return Promise.reject(structuredClone(BUSY));
      return new Promise((resolve) => held.push(resolve));
    default: return Promise.reject(`Command ${command} not found`);
  }
});
installDom({ shell });

const { state, projectionStore, pageReady } = await import('../src/main.js');
await pageReady;

const alert = () => document.querySelector('.chat-list-alert')?.textContent ?? '';

test('a summaries read waiting on its lane says the orvik is busy until the retry answers', async (t) => {
  t.after(() => projectionStore.stop());
  await until(() => state.projection?.roster?.length === 1, 'the first snapshot');
  click(document.querySelector('.nav-item[data-nav="chats"]'));
  assert.equal(state.view, 'chats');
  await until(() => summariesReads >= 1, 'the first summaries read');
  await until(() => alert() !== '', 'the waiting sentence');
  assert.equal(alert(), 'This ORvik is busy. Please wait 1 second.');
  assert.equal(projectionStore.getReadState('', 'summaries').phase, 'waiting');
  await until(() => held.length === 1, 'the retry');
  assert.equal(alert(), 'This ORvik is busy. Please wait 1 second.', 'the sentence stands while the retry runs');
  held.shift()(structuredClone(SUMMARIES));
  await until(() => alert() === '', 'the sentence to go');
  assert.equal(projectionStore.getReadState('', 'summaries').phase, 'succeeded');
  assert.equal(document.querySelector('.chat-list-alert'), null);
});

test('a conversation already on screen takes its history or files read state; one exact message read says nothing', async () => {
  const { conversationReadState } = await import('../src/conversations/contact-conversation.js');
  const loaded = () => ({ rows: [{ message_id: 'm1' }], loading: true, loaded: true, error: '' });
  state.contactHistory = { 'a::c1': loaded() };
  state.contactFiles = { 'a::c1': loaded() };
  const waiting = (resource) => ({ orvikId: 'a', resource, generation: 2, phase: 'waiting', error: BUSY });
  const cases = [
    ['history:c1:message:m1', () => state.contactHistory['a::c1'], ''],
    ['history:c1', () => state.contactHistory['a::c1'], 'This ORvik is busy. Please wait 1 second.'],
    ['files:c1', () => state.contactFiles['a::c1'], 'This ORvik is busy. Please wait 1 second.'],
    ['history:c2', () => state.contactHistory['a::c2'], undefined],
  ];
  for (const [resource, entry, error] of cases) {
    conversationReadState(waiting(resource));
    assert.equal(entry()?.error, error, resource);
    if (entry()) assert.deepEqual(entry().rows, [{ message_id: 'm1' }], `${resource} keeps the loaded rows`);
  }
  assert.equal(conversationReadState({ orvikId: 'a', resource: 'files:c1', generation: 3, phase: 'succeeded', error: null }),
    true);
  assert.equal(state.contactFiles['a::c1'].error, '');
  assert.equal(state.contactHistory['a::c1'].error, 'This ORvik is busy. Please wait 1 second.',
    "a file read's success leaves the history's sentence");
});
