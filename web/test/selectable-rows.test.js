// What a bulk selection may act on: the Direct line's rows without the
// daemon's own lines, a room's rows across its carriers by the words the
// bubble shows, cards only while selectable, and the narrowing to what the
// pane drew for the same scope and conversation.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';

installDom();
const { state } = await import('../src/core/app-state.js');
const sel = await import('../src/conversations/selectable-rows.js');
const { groupSelectableRows } = await import('../src/groups/group-selectable-rows.js');
const { fillChatsHooks } = await import('../src/conversations/chats-hooks.js');
fillChatsHooks({ groupSelectableRows });
const { groupAttachmentIndexByFanout, groupAttachmentSelection } = await import('../src/groups/group-attachment-model.js');

const envelope = (words, ids = []) => JSON.stringify({ qm_group_message: 'v1', text: words, mention_targets: ids });
const skillCard = { version: 'v1', kind: 'skill', fanout_id: 'f-skill', skill_name: 'Tidy notes' };
const fileCard = { version: 'v2', kind: 'file', fanout_id: 'f-file', file_name: 'plan.pdf' };

beforeEach(() => {
  state.selectMode = false;
  state.ownerLines = {};
  state.fieldOffices = {};
  state.contactHistory = {};
  state.chats.selected = '';
  state.chats.groups = {};
  state.chats.groupAttachments = {};
  state.chats.summaries = { conversations: [] };
});

test('Direct line rows: ids by note_id, id, message_id; orders and replies; the daemon\'s own lines skipped', () => {
  const cases = [
    { entry: { note_id: 'n1', id: 'x', direction: 'order', body: 'Do it', created_at: 1_700_000_000 },
      row: { id: 'n1', kind: 'order', atMs: 1_700_000_000_000, text: 'Do it' } },
    { entry: { id: ' i2 ', direction: 'report', body: 'Done' }, row: { id: 'i2', kind: 'reply', atMs: 0, text: 'Done' } },
    { entry: { message_id: 'm3', body: 7 }, row: { id: 'm3', kind: 'reply', atMs: 0, text: '' } },
    { entry: { note_id: 'n4', direction: 'order', origin: 'owner_cancel', body: 'stop' }, row: null },
    { entry: { note_id: 'n5', direction: 'order', origin: ' peer_stop ', body: 'stop' }, row: null },
    { entry: { note_id: 'n6', origin: 'owner_card_result' }, row: null },
    { entry: { note_id: 'n7', origin: 'owner_task', direction: 'order', body: 'kept' },
      row: { id: 'n7', kind: 'order', atMs: 0, text: 'kept' } },
    { entry: { body: 'no id' }, row: null },
    { entry: null, row: null },
  ];
  for (const { entry, row } of cases) {
    assert.deepEqual(sel.selectableRows([entry]), row ? [row] : [], JSON.stringify(entry));
  }
});

test('selection scopes read back as a room, the Direct line or a contact', () => {
  const cases = [
    ['o1:g:g:1', { kind: 'group', orvikId: 'o1', groupId: 'g:1' }],
    ['o1:__self__', { kind: 'direct', orvikId: 'o1' }],
    ['o1:c1', { kind: 'contact', orvikId: 'o1', contactId: 'c1' }],
    ['o1:g:', null], ['o1:', null], [':c1', null], ['', null], [undefined, null],
  ];
  for (const [scope, want] of cases) assert.deepEqual(sel.parseSelectionScope(scope), want, String(scope));
  assert.equal(sel.groupSelectionScope(' o1 ', 'g1'), 'o1:g:g1');
});

test('a card is selectable once it has an id and is not an own share still going out', () => {
  const going = { status: { state: 'in_progress', recipients: 2, pending: 2 } };
  const ended = { status: { state: 'completed', recipients: 2, sent: 2 } };
  const cases = [
    { name: 'ordinary message', row: { message_id: 'm' }, opts: {}, want: null },
    { name: 'incoming skill', row: { message_id: 'm', attachment: skillCard }, opts: { attachment: going },
      want: { id: 'm', kind: 'skill', label: 'Tidy notes', selectable: true, stillSending: false } },
    { name: 'own skill going out', row: { message_id: 'm', attachment: skillCard },
      opts: { attachment: going, outgoing: true },
      want: { id: 'm', kind: 'skill', label: 'Tidy notes', selectable: false, stillSending: true } },
    { name: 'own skill settled', row: { message_id: 'm', attachment: skillCard },
      opts: { attachment: ended, outgoing: true },
      want: { id: 'm', kind: 'skill', label: 'Tidy notes', selectable: true, stillSending: false } },
    { name: 'file without a name', row: { message_id: 'm', attachment: { version: 'v2', kind: 'file', fanout_id: 'f' } }, opts: {},
      want: { id: 'm', kind: 'file', label: 'File', selectable: true, stillSending: false } },
    { name: 'unsupported card', row: { message_id: 'm', attachment: { unsupported: true } }, opts: {},
      want: { id: 'm', kind: 'attachment', label: 'Attachment', selectable: true, stillSending: false } },
    { name: 'card without id', row: { attachment: fileCard }, opts: {},
      want: { id: '', kind: 'file', label: 'plan.pdf', selectable: false, stillSending: false } },
    { name: 'older nested record', row: { message_id: 'm', content_type: 'json', attachment: null,
      body: JSON.stringify({ qm_group_message: 'v1', text: JSON.stringify({ qm_group_attachment: 'v1', kind: 'skill',
        fanout_id: 'f-old', skill_name: 'Old' }) }) }, opts: {},
      want: { id: '', kind: 'attachment', label: 'Older attachment record', selectable: false, stillSending: false } },
  ];
  for (const c of cases) assert.deepEqual(groupAttachmentSelection(c.row, c.opts), c.want, c.name);
});

test('one attachment reading per fan-out id: blanks skipped, the first kept unless a later one has a status', () => {
  const index = groupAttachmentIndexByFanout([
    { fanoutId: 'a' },
    { fanoutId: 'a', error: 'first error' },
    { fanoutId: 'a', status: { state: 'x' }, identity: 'o2' },
    { fanoutId: 'a', status: { state: 'y' }, identity: 'o3' },
    { fanoutId: 'b', status: { state: 'z' }, identity: 'o1' },
    { fanoutId: 'b', error: 'later' },
    { fanoutId: '', status: {} },
  ]);
  assert.deepEqual([...index.keys()], ['a', 'b']);
  assert.equal(index.get('a').identity, 'o2');
  assert.equal(index.get('b').identity, 'o1');
});

test('a room\'s rows across two carriers, oldest first: each message once, the bubble\'s words, cards only while selectable',
  () => {
  state.chats.groups['o1:g1'] = { loaded: true, entries: [
    { message_id: 'm1', direction: 'incoming', content_type: 'json', body: envelope('hi @Bo', ['q-bo']),
      created_at: 10 },
    { message_id: 'm2', direction: 'incoming', body: 'seen by o1', created_at: 20 },
    { message_id: 'm3', direction: 'outgoing', attachment: skillCard, body: '{}', content_type: 'json', created_at: 30 },
    { direction: 'incoming', body: 'no id', created_at: 35 },
    { message_id: 'm5', direction: 'incoming', content_type: 'machine_event', body: 'hidden', created_at: 36 },
  ].reverse() };
  state.chats.groups['o2:g1'] = { loaded: true, entries: [
    { message_id: 'm2', direction: 'outgoing', body: 'seen by o1', created_at: 20 },
    { message_id: 'm4', direction: 'incoming', attachment: fileCard, body: '{}', content_type: 'json', created_at: 40 },
  ] };
  state.chats.groupAttachments = {
    'o1:g1:f-skill': { identity: 'o1', groupId: 'g1', fanoutId: 'f-skill', status: { state: 'in_progress', pending: 2 } },
  };
  const rows = groupSelectableRows('o1', 'g1', ['o1', 'o2']);
  assert.deepEqual(rows.map((row) => [row.id, row.kind, row.text, row.sourceIdentity]), [
    ['m1', 'message', 'hi @Bo', 'o1'],
    ['m2', 'message', 'seen by o1', 'o2'],
    ['m4', 'file', '', 'o2'],
  ], 'the own skill still going out is left out, the own echo of m2 preferred');
  assert.equal(rows[2].label, 'plan.pdf');
  state.chats.groupAttachments['o1:g1:f-skill'].status = { state: 'completed', recipients: 2, sent: 2 };
  assert.deepEqual(groupSelectableRows('o1', 'g1', ['o1', 'o2']).map((row) => row.id), ['m1', 'm2', 'm3', 'm4']);
  assert.deepEqual(groupSelectableRows('o1', 'g1', ['o1']).map((row) => row.id), ['m1', 'm2', 'm3'],
    'one carrier alone sees only its own copies');
});

test('the current rows follow the scope; the Direct line and a contact narrow to what the pane drew', () => {
  state.ownerLines.o1 = { notes: [
    { note_id: 'n1', direction: 'order', body: 'one' },
    { note_id: 'n2', direction: 'report', body: 'two' },
    { note_id: 'n3', direction: 'order', origin: 'owner_cancel', body: 'core' },
  ] };
  state.contactHistory['o1::c1'] = { rows: [
    { message_id: 'm2', direction: 'incoming', body: 'later', created_at: 20 },
    { message_id: 'm1', direction: 'outgoing', body: '', preview: 'earlier', created_at: 10 },
  ] };
  state.chats.groups['o1:g1'] = { entries: [{ message_id: 'g-m', body: 'room words', created_at: 1 }] };
  const ids = () => sel.currentSelectableRows().map((row) => `${row.id}=${row.text}`);

  assert.deepEqual(ids(), [], 'select mode off');
  state.selectMode = { on: true, scope: 'o1:__self__', selection: { ids: [] } };
  assert.deepEqual(ids(), ['n1=one', 'n2=two']);
  state.chats.selected = 'dl:o1';
  state.selectMode.drawn = { scope: 'o1:__self__', selected: 'dl:o1', ids: ['n2'] };
  assert.deepEqual(ids(), ['n2=two'], 'only what the pane drew');
  state.chats.selected = 'c:o1:c1';
  assert.deepEqual(ids(), ['n1=one', 'n2=two'], 'a paint of another conversation narrows nothing');

  state.selectMode = { on: true, scope: 'o1:c1', selection: { ids: [] },
    drawn: { scope: 'o1:__self__', selected: 'c:o1:c1', ids: ['m1'] } };
  assert.deepEqual(ids(), ['m1=earlier', 'm2=later'], 'oldest first; a paint of another scope narrows nothing');
  state.selectMode.drawn = { scope: 'o1:c1', selected: 'c:o1:c1', ids: ['m2'] };
  assert.deepEqual(ids(), ['m2=later']);

  state.selectMode = { on: true, scope: 'o1:g:g1', selection: { ids: [] },
    drawn: { scope: 'o1:g:g1', selected: 'c:o1:c1', ids: [] } };
  assert.deepEqual(ids(), ['g-m=room words'], 'a room is never narrowed by a drawn list');
  state.selectMode = { on: false, scope: 'o1:g:g1' };
  assert.deepEqual(ids(), []);
});
