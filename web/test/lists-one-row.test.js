// The whole page in a jsdom document over a fake shell whose reads answer
// apart, as a daemon's do: the Chats list, a contact conversation, a contact
// conversation of files, a group room and the Team board, each hundreds of
// rows long. Once open, one changed row repaints that row alone (a
// MutationObserver over the page), with the composer's (or a card button's)
// focus and caret where the owner left them, and a paint with nothing new
// touches nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, mutationsOf, until as untilHolds } from './frame-harness.js';

const ROWS = 400;
const NOW = Math.floor(Date.now() / 1000);
const messages = (contactId) => Array.from({ length: ROWS }, (_, i) => ({
  message_id: `${contactId}-m${i}`, contact_id: contactId, direction: i % 3 === 0 ? 'outgoing' : 'incoming',
  content_type: 'text', body: `Message ${i} about the week`, created_at: NOW - (ROWS - i) * 240,
  delivery_state: i % 3 === 0 ? 'read' : '' })).reverse();
const groupEntries = Array.from({ length: ROWS }, (_, i) => ({ message_id: `g${i}`,
  direction: i % 5 === 0 ? 'outgoing' : 'incoming', content_type: 'text', body: `Room message ${i}`,
  created_at: (NOW - (ROWS - i) * 30) * 1000, sender_quillmere_id: i % 5 === 0 ? null : 'q-bo' })).reverse();
const transfers = Array.from({ length: ROWS }, (_, i) => ({ transfer_id: `t${i}`, contact_id: 'c2',
  direction: i % 2 ? 'incoming' : 'outgoing', file_name: `report-${i}.pdf`, file_size: 2048 + i, status: 'completed',
  created_at: NOW - (ROWS - i) * 300 })).reverse();
const summary = (id, kind, name) => ({ identity: 'o1', conversation_id: id, kind, display_name: name,
  last_message_preview: 'Hello', last_activity_at: NOW, owner_unread_count: 0, teammate_unread_count: 0,
  owner_read_at: null, owner_device: null });

// The roster grows to the board's size once the conversations are done. A
// bound teammate's card says how long ago it was active, by the minute under
// an hour: its activity is days old, so the page's clock moving on through
// the run changes none of those words between two paints.
const DAY = 86_400;
let team = [{ orvik_id: 'o1', display_name: 'Pim', status: 'on' }];
const teammates = Array.from({ length: ROWS - 1 }, (_, i) => ({ orvik_id: `t${i}`, display_name: `Teammate ${i}`,
  role: 'Helps with the week', status: i % 3 ? 'off' : 'on', live_binding_count: i % 4 === 0 ? 1 : 0,
  last_activity_ms: (NOW - 3 * DAY - i * 90) * 1000 }));

const ANSWERS = {
  desktop_projection_snapshot: () => ({ roster: team, default_orvik: 'o1', errors: [] }),
  desktop_conversation_summaries: () => ({ conversations: [summary('c0', 'contact', 'Ana'),
    summary('c1', 'contact', 'Bo'), summary('c2', 'contact', 'Cy'), summary('g1', 'group', 'Plans'),
    ...Array.from({ length: ROWS - 4 }, (_, i) => ({ ...summary(`p${i}`, 'contact', `Peer ${i}`),
      last_activity_at: NOW - 60 - i * 60 }))],
  direct: [], sources: [], cached: false, as_of_ms: 1 }),
  desktop_contact_list: () => ({ contacts: ['Ana', 'Bo'].map((name, i) => ({ contact_id: `c${i}`, name,
    name_source: 'peer_display_name' })) }),
  desktop_contact_history: (args) => ({ messages: args.contactId === 'c1' ? messages('c1') : [],
    connection_events: [], skill_activities: [], file_offer_activities: [] }),
  desktop_transfer_history: (args) => ({ transfers: args.contactId === 'c2' ? transfers : [] }),
  desktop_group_list: () => ({ orvik_id: 'o1', groups: [{ group_id: 'g1', name: 'Plans', lifecycle_state: 'active' }],
    invited_groups: [], membership_states: null }),
  desktop_group_members: () => ({ orvik_id: 'o1', group_id: 'g1', lifecycle_state: 'active', invitations: [],
    members: [{ quillmere_id: 'self-o1', is_self: true, display_name: 'Pim' }, { quillmere_id: 'q-bo', display_name: 'Bo' }],
    membership_state: '', membership_message: '' }),
  desktop_group_settings: () => ({ orvik_id: 'o1', group_id: 'g1', settings: { join_mode: 'invite_only' } }),
  desktop_group_history: () => ({ orvik_id: 'o1', group_id: 'g1', entries: groupEntries, next_cursor: null }),
  desktop_create_default_orvik: () => ({ status: 'has_orviks' }),
  desktop_projection_connect_bot: () => ({ status: 'connected' }),
};
// Each read answers after its own few milliseconds; the count of those out is kept.
const DELAYS = { desktop_contact_history: 30, desktop_transfer_history: 12, desktop_group_history: 25,
  desktop_group_members: 8 };
let out = 0;
// Once the team is large, the reads each teammate's surfaces make stay out,
// as with daemons still busy, rather than repaint the page once per teammate.
let busyDaemons = false;
const shell = fakeShell((command, args) => new Promise((resolve, reject) => {
  if (busyDaemons && !ANSWERS[command]) return;
  out += 1;
  setTimeout(() => {
    out -= 1;
    if (ANSWERS[command]) resolve(structuredClone(ANSWERS[command](args ?? {})));
    else reject(new Error(`${command} is not answered here`));
  }, DELAYS[command] ?? 2);
}));
installDom({ shell });
localStorage.setItem('quillmere.desktop.firstRun.v2',
  JSON.stringify({ version: 2, seen: true, completed: true, completedAt: 1 }));

const { state, projectionStore, pageReady } = await import('../src/main.js');
await pageReady;
const { render, frameHooks } = await import('../src/frame/frame.js');

let passes = 0;
const begin = frameHooks.beginPass;
frameHooks.beginPass = () => {
  passes += 1;
  return typeof begin === 'function' ? begin() : null;
};

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Quiet: nothing out and no paint for a while.
async function quiet() {
  for (let seen = -1; seen !== passes || out > 0;) {
    seen = passes;
    await pause(60);
  }
}
const until = (condition, what) => untilHolds(condition, what, { pollMs: 20 });

// The stable keys (or "outside") of everything a paint added, removed or changed.
function touchedBy(paint) {
  const { records, where } = mutationsOf(document.getElementById('app'), paint);
  const touched = new Set();
  for (const record of records) {
    if (record.type === 'childList') {
      for (const node of [...record.addedNodes, ...record.removedNodes]) {
        touched.add(node.parentElement ? where(node) : where(record.target));
      }
    } else touched.add(where(record.target));
  }
  return [...touched].sort();
}

// A conversation opened from another one, as the owner would.
const conversation = (key) => async () => {
  state.view = 'chats';
  state.chats.selected = 'c:o1:c0';
  render();
  await quiet();
  const { openConversation } = await import('../src/conversations/chats-opening.js');
  openConversation(key);
};
const composer = () => document.querySelector('.chats-wrap textarea, .chats-wrap [contenteditable="true"]');

const LISTS = [
  { name: 'Chats list', open: conversation('c:o1:c0'), focus: composer,
    rows: () => document.querySelectorAll('.list-pane [data-cv-row]').length,
    change: (turn) => {
      const summaries = state.chats.summaries;
      state.chats.summaries = { ...summaries, conversations: summaries.conversations.map((row) => (
        row.conversation_id === 'p7' ? { ...row, last_message_preview: `Changed ${turn}` } : row)) };
    } },
  { name: 'contact stream', open: conversation('c:o1:c1'), focus: composer,
    rows: () => document.querySelectorAll('[data-cv-mid]').length,
    change: (turn) => {
      const entry = state.contactHistory['o1::c1'];
      entry.rows = entry.rows.map((row, i) => (i === 7 ? { ...row, body: `Changed ${turn}` } : row));
    } },
  { name: 'contact conversation of files', open: conversation('c:o1:c2'), focus: composer,
    rows: () => document.querySelectorAll('[data-conversation-file-row]').length,
    change: (turn) => {
      const entry = state.contactFiles['o1::c2'];
      state.contactFiles = { ...state.contactFiles, 'o1::c2': { ...entry,
        rows: entry.rows.map((row, i) => (i === 7 ? { ...row, status: 'streaming', progress: turn / 10 } : row)) } };
    } },
  { name: 'group room', open: conversation('g:g1'), focus: composer,
    rows: () => document.querySelectorAll('[data-group-pane] .bubble').length,
    change: (turn) => {
      const histories = state.chats.groups;
      const key = Object.keys(histories).find((name) => name.includes('g1'));
      histories[key] = { ...histories[key],
        entries: histories[key].entries.map((row, i) => (i === 7 ? { ...row, body: `Changed ${turn}` } : row)) };
    } },
  { name: 'Team board', open: async () => {
    busyDaemons = true;
    team = [team[0], ...teammates];
    await projectionStore.refresh();
    state.view = 'desktop';
    render();
  }, focus: () => document.querySelector('[data-orvik-default-arm="t40"]'),
  rows: () => document.querySelectorAll('[data-orvik-card]').length,
  // A new snapshot, every record a new object, one teammate's role changed.
  change: (turn) => {
    state.projection = { ...state.projection, roster: state.projection.roster.map((row) => (
      { ...row, ...(row.orvik_id === 't7' ? { role: `Changed ${turn}` } : {}) })) };
  } },
];

await until(() => state.projection?.roster?.length === 1 && state.chats.summaries, 'the roster and the conversations');
state.view = 'chats';
state.chats.filterSet = { o1: true };
state.chats.railView = 'orvik';
render();
await quiet();

for (const list of LISTS) {
  test(`${list.name}: one changed row of ${ROWS} touches that row alone; focus and caret stay`,
    { timeout: 120000 }, async (t) => {
      if (list === LISTS.at(-1)) {
        // Under jsdom the opened room goes on repainting and reading after the
        // store stops (Chromium goes quiet), which would keep node running:
        // end the run once the last result is out, passed or failed.
        t.after(() => {
          projectionStore.stop();
          setTimeout(() => process.exit(), 1000).unref();
        });
      }
      await list.open();
      await until(() => list.rows() >= ROWS * 0.9, `${list.name}'s rows`);
      await quiet();

      const field = list.focus();
      assert.ok(field, `${list.name} has a field or control to hold focus`);
      const plain = field.localName === 'textarea';
      field.focus();
      if (plain) {
        field.value = 'A reply in progress';
        field.setSelectionRange(2, 7, 'forward');
      }
      const touched = touchedBy(() => {
        list.change(1);
        render();
      });
      assert.equal(touched.length, 1, `${list.name} touched ${touched.join(', ')}`);
      assert.notEqual(touched[0], 'outside');
      assert.equal(document.activeElement, field);
      if (plain) assert.deepEqual([field.selectionStart, field.selectionEnd, field.value], [2, 7, 'A reply in progress']);
      // Nothing new: nothing touched.
      assert.deepEqual(touchedBy(() => render()), []);
      if (plain) field.value = '';
      field.blur();
    });
}
