// A group room drawn in jsdom from the loaders' records: the merged
// transcript of two carriers, mentions marked by id only and never as
// markup, the head and announcement line, a closed room, Send again marks
// across a reload, the composer's picker and what Send sends.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, paintRegion } from './frame-harness.js';

installDom();
const { state } = await import('../src/core/app-state.js');
const room = await import('../src/groups/group-room.js');
const composer = await import('../src/groups/group-composer.js');
const { chatGroupDataKey } = await import('../src/groups/group-data.js');
const { groupDeliveryEnv } = await import('../src/groups/group-delivery.js');
const { patchStableRegion, replaceRegion } = await import('../src/frame/dom-morph.js');

const flush = async () => { for (let i = 0; i < 10; i += 1) await new Promise((r) => setImmediate(r)); };

const members = [
  { quillmere_id: 'q-self', is_self: true, display_name: 'Me' },
  { quillmere_id: 'q-bo', display_name: 'Bo' },
  { quillmere_id: 'q-bo2', display_name: 'Bo' },
  { quillmere_id: 'q-x', display_name: '<b>&"x' },
  { local_contact_id: 'c-ann', quillmere_id: '', contact_id: 'c-ann', display_name: 'Ann' },
];
const row = { kind: 'group', key: 'g:g1', groupId: 'g1', name: 'Plans', myBots: ['o1', 'o2'] };

let calls;
beforeEach(() => {
  calls = [];
  globalThis.window.QuillmereShell = { core: { invoke(command, args) {
    return new Promise((resolve) => {
      calls.push({ command, args });
      if (command === 'desktop_group_send') resolve({ status: 'accepted', broadcast_id: 'b-new', recipients: 3 });
      // Every other read stays in flight.
    });
  } } };
  state.projection = { roster: [{ orvik_id: 'o1', display_name: 'Orla' }, { orvik_id: 'o2', display_name: 'Otto' }] };
  state.chats = { groups: {}, groupMembers: {}, groupLists: {}, groupBroadcastRecovery: {}, groupBroadcasts: {} };
  state.chats.groupMembers[chatGroupDataKey('o1', 'g1')] = {
    loaded: true, atMs: Date.now(), members, settings: { join_mode: 'open' },
  };
  groupDeliveryEnv.setTimer = () => 0;
  composer.groupComposerEnv.rowByKey = (key) => (key === row.key ? row : null);
  composer.groupComposerEnv.setTimer = () => 0;
  room.groupRoomHooks.composer = (r, bot) => composer.chatGroupComposer(r, bot);
});

// An element's words without the identity mark drawn in front of them.
const wordsOf = (element) => [...element.childNodes].filter((node) => !node.classList?.contains('orvik-identity'))
  .map((node) => node.textContent).join('');

const history = (carrier, entries) => {
  state.chats.groups[chatGroupDataKey(carrier, 'g1')] = { loaded: true, loading: false, entries, error: '' };
};
const pane = () => {
  const holder = document.createElement('div');
  replaceRegion(holder, room.chatGroupPane(row));
  return holder;
};

test('mentions are marked by the ids the message carries, and a name never becomes markup', () => {
  const cases = [
    { name: 'markup in a name', text: 'hi @<b>&"x!', ids: ['q-x'], marked: ['@<b>&"x'] },
    { name: 'two members named alike: only the id decides', text: '@Bo and @Bo', ids: ['q-bo2'], marked: ['@Bo', '@Bo'] },
    { name: 'no ids, nobody', text: 'hello @Bo', ids: [], marked: [] },
    { name: 'a contact id when there is no public id', text: '@Ann look', ids: ['c-ann'], marked: ['@Ann'] },
    { name: 'an id of someone not named in the text', text: 'hello', ids: ['q-bo'], marked: [] },
  ];
  for (const c of cases) {
    const holder = document.createElement('div');
    holder.innerHTML = room.groupMentionHighlight(c.text, c.ids, members);
    assert.deepEqual([...holder.querySelectorAll('.mention')].map((one) => one.textContent), c.marked, c.name);
    assert.equal(holder.textContent, c.text, c.name);
    assert.equal(holder.querySelector('b'), null, c.name);
  }
});

test('two carriers show each message once, the own echo preferred; the head reads the join rule', () => {
  history('o1', [
    { message_id: 'm1', direction: 'incoming', body: 'from Bo', created_at: 10, sender_quillmere_id: 'q-bo' },
    { message_id: 'm2', direction: 'incoming', body: 'mine, seen by o1', created_at: 20, sender_quillmere_id: 'q-o2' },
  ]);
  history('o2', [
    { message_id: 'm1', direction: 'incoming', body: 'from Bo', created_at: 10, sender_quillmere_id: 'q-bo' },
    { message_id: 'm2', direction: 'outgoing', body: 'mine', created_at: 20 },
    { message_id: 'm3', direction: 'incoming', created_at: 30, content_type: 'json',
      body: '{"qm_group_message":"v1","text":"hey @Bo","mention_targets":[{"contact_id":"q-bo"}]}' },
    { message_id: 'm4', direction: 'incoming', created_at: 40, content_type: 'json', body: '{"qm_group_message": "v1", "te' },
  ]);
  const html = pane();
  const bubbles = [...html.querySelectorAll('.bubble')];
  assert.deepEqual(bubbles.map((b) => b.querySelector('.bubble-text').textContent),
    ['from Bo', 'mine', 'hey @Bo', "The text of this message wasn't saved."]);
  assert.ok(bubbles[1].classList.contains('out'));
  assert.equal(bubbles[1].getAttribute('data-msg'), 'g:o2:g1:m2');
  assert.equal(bubbles[2].querySelector('.mention').textContent, '@Bo');
  assert.match(html.querySelector('.ux7-head-sub').textContent, /^5 members · Anyone with the link$/u);

  // A repaint reuses the drawn rows until something they show changes.
  assert.equal(html.querySelector('[data-v7-tick]'), null);
  state.chats.groupBroadcasts['o2:g1:m2'] = { identity: 'o2', groupId: 'g1', broadcastId: 'm2', loaded: true,
    status: { broadcastId: 'm2', state: 'completed', recipients: 1, sent: 1, failures: [], members: null } };
  assert.equal(pane().querySelector('.bubble.out [data-v7-tick]').getAttribute('aria-label'), 'Sent');
  history('o1', [{ message_id: 'm9', direction: 'incoming', body: 'later', created_at: 50, sender_quillmere_id: 'q-bo' }]);
  assert.equal([...pane().querySelectorAll('.bubble-text')].at(-1).textContent, 'later');

  state.chats.groupMembers[chatGroupDataKey('o1', 'g1')].settings = { join_mode: 'secret_word' };
  assert.equal(pane().querySelector('.ux7-head-sub').textContent, '5 members');
});

test('entries a read replaced in place repaint their rows alone; any other change draws what a fresh room draws', async () => {
  const entry = (i, over = {}) => ({ message_id: `m${i}`, direction: i % 4 ? 'incoming' : 'outgoing', body: `Message ${i}`,
    created_at: 1_900_000_000_000 + i * 30_000, sender_quillmere_id: i % 4 ? 'q-bo' : null, ...over });
  const lists = { o1: Array.from({ length: 30 }, (_, i) => entry(i)), o2: Array.from({ length: 30 }, (_, i) => entry(i)) };
  const read = () => {
    for (const [carrier, entries] of Object.entries(lists)) history(carrier, entries.slice());
  };
  const replace = (carrier, i, over) => { lists[carrier][i] = entry(i, over); };
  read();
  const region = document.createElement('div');
  document.body.append(region);
  patchStableRegion(region, room.chatGroupPane(row));
  let fresh = 0;
  const cases = [
    // name, the change, rows touched, the rows the list is told changed ('every': every row is compared)
    ['the shown copy changed', () => replace('o1', 3, { body: 'Changed' }), ['m:m3'], [3]],
    ['the copy not shown changed', () => replace('o2', 5, { body: 'Other copy' }), [], []],
    ['two changed', () => { replace('o1', 0, { body: 'First' }); replace('o1', 29, { body: 'Last' }); },
      ['m:m0', 'm:m29'], [0, 29]],
    ['a sender changed', () => replace('o1', 6, { sender_quillmere_id: 'q-x' }), ['m:m5', 'm:m6', 'm:m7'], 'every'],
    ['an entry moved', () => replace('o1', 9, { created_at: 1_900_000_000_000 + 21 * 30_000 + 1 }),
      ['m:m10', 'm:m9'], 'every'],
    ['a message picked', () => { state.selectMode = { on: true, scope: 'o1:g:g1', selection: { ids: ['m12'] } }; },
      ['m:m12'], 'every'],
  ];
  for (const [name, change, touchedRows, told] of cases) {
    change();
    read();
    const painted = await paintRegion(region, room.chatGroupPane(row), 'group-stream:g:g1');
    assert.deepEqual(painted.touched, touchedRows, `${name}: rows touched`);
    assert.deepEqual(painted.told, told === 'every' ? painted.every : told, `${name}: rows the list is told of`);
    fresh += 1;
    const whole = document.createElement('div');
    replaceRegion(whole, room.chatGroupPane({ ...row, key: `g:g1#${fresh}` }));
    assert.equal(region.querySelector('.group-stream').innerHTML, whole.querySelector('.group-stream').innerHTML,
      `${name}: as drawn fresh`);
  }
  state.selectMode = false;
  region.remove();
});

test('the announcement line shows the whole text and a tip of its first 160 characters', () => {
  const long = `${'a'.repeat(150)}  \n ${'b'.repeat(49)}`;
  state.chats.groupMembers[chatGroupDataKey('o1', 'g1')].settings = {
    metadata: { announcement: long, announcement_state: 'set', name: 'Canonical' },
  };
  history('o1', []);
  history('o2', []);
  const html = pane();
  const line = `${'a'.repeat(150)} ${'b'.repeat(49)}`;
  assert.equal(html.querySelector('.group-announcement-text').textContent, line);
  assert.equal(html.querySelector('.group-announcement-open').getAttribute('title'), `${line.slice(0, 160)}…`);
  assert.equal(html.querySelector('.ux7-head-name').textContent, 'Canonical');
  assert.equal(html.querySelector('[data-group-empty]').textContent, 'No messages yetSay the first word.');
});

test('a disbanded room with no history says so and closes the composer', () => {
  history('o1', []);
  history('o2', []);
  state.chats.groupMembers[chatGroupDataKey('o1', 'g1')].lifecycle_state = 'disbanded';
  const html = pane();
  assert.equal(html.querySelector('[data-group-empty] span').textContent,
    'The group is closed, and there is no earlier history on this device.');
  assert.ok(html.querySelector('[data-group-closed]'));
  assert.equal(html.querySelector('[data-group-input]'), null);
  assert.match(html.querySelector('.ux7-head-sub').textContent, /^Disbanded · /u);
});

test('an open room takes dropped files on its stream and its box; a disbanded one nowhere', () => {
  history('o1', []);
  history('o2', []);
  const zones = (html) => Array.from(html.querySelectorAll('[data-file-drop-zone]'))
    .map((zone) => [zone.getAttribute('data-file-drop-zone'), zone.hasAttribute('data-group-stream'),
      Boolean(zone.querySelector('[data-group-input]'))]);
  assert.deepEqual(zones(pane()), [['conversation:g:g1', true, false], ['conversation:g:g1', false, true]]);
  state.chats.groupMembers[chatGroupDataKey('o1', 'g1')].lifecycle_state = 'disbanded';
  assert.deepEqual(zones(pane()), []);
});

test('a row marked sent again says so after a reload, and 200 marks are kept', () => {
  localStorage.setItem(room.GROUP_SENT_AGAIN_KEY, JSON.stringify(['o2:g1:m2', 7, null]));
  state.chats.groupResent = null;
  history('o2', [{ message_id: 'm2', direction: 'outgoing', body: 'mine', created_at: 20 }]);
  state.chats.groupBroadcasts['o2:g1:m2'] = { identity: 'o2', groupId: 'g1', broadcastId: 'm2', loaded: true,
    status: { broadcastId: 'm2', state: 'completed_with_failures', recipients: 2, sent: 1, failed: 1, members: null,
      failures: [{ member: 'Bo', reason: 'x', reasonCode: 'sender_quota_exhausted', resetsAt: null }] } };
  assert.equal(pane().querySelector('.group-sent-again').textContent, 'You sent this to the group again.');
  for (let i = 0; i < 205; i += 1) room.markGroupResent(`o1:g1:k${i}`);
  const kept = JSON.parse(localStorage.getItem(room.GROUP_SENT_AGAIN_KEY));
  assert.equal(kept.length, 200);
  assert.equal(kept[0], 'o1:g1:k5');
});

test('picking a member after "@Bo" makes a chip, and Send sends only its id; pasted names send none', async () => {
  composer.setGroupDraftSegments(row.key, [{ kind: 'text', text: 'Hi @Bo' }]);
  const field = document.createElement('div');
  field.setAttribute('data-group-input', row.key);
  field.innerHTML = 'Hi @Bo';
  document.body.append(field);
  assert.equal(composer.groupEditorInput(field, 6), true);
  assert.equal(state.chats.groupMentionPick, row.key);
  const picker = document.createElement('div');
  picker.innerHTML = composer.chatGroupComposer(row, 'o1');
  assert.deepEqual([...picker.querySelectorAll('[data-group-mention-pick]')].map((b) => b.getAttribute('data-group-mention-pick')),
    ['q-bo', 'q-bo2']);
  assert.equal(composer.pickGroupMention('q-bo'), 7);
  const drawn = document.createElement('div');
  drawn.innerHTML = composer.chatGroupComposer(row, 'o1');
  assert.equal(wordsOf(drawn.querySelector('.mention-chip')), '@Bo');
  assert.ok(drawn.querySelector('.mention-chip .orvik-identity'), 'the chip shows the member\'s mark');
  assert.equal(drawn.querySelector('.mention-summary').textContent, 'Mentioning Bo');
  // The editor read back keeps the chip; typing after it adds text only.
  const editor = drawn.querySelector('[data-group-input]');
  editor.append(document.createTextNode('there'));
  composer.groupEditorInput(editor, 14);
  assert.equal(composer.groupDraftText(row.key), 'Hi @Bo there');

  assert.equal(await composer.sendGroupDraft(row.key), true);
  const send = calls.find((c) => c.command === 'desktop_group_send');
  assert.deepEqual(send.args, { orvikId: 'o1', groupId: 'g1', body: 'Hi @Bo there', mentionTargets: ['q-bo'] });
  assert.equal(composer.groupDraftText(row.key), '');
  await flush();

  calls.length = 0;
  composer.pasteIntoGroupEditor(row.key, 0, 0, '@Bo hello');
  await composer.sendGroupDraft(row.key);
  assert.deepEqual(calls.find((c) => c.command === 'desktop_group_send').args.mentionTargets, []);
  field.remove();
});

test('an "@" typed opens the picker in place of the speaker menu, and each repaint keeps the editor typed in', () => {
  const region = document.createElement('div');
  document.body.append(region);
  composer.setGroupDraftSegments(row.key, [{ kind: 'text', text: 'Hi ' }]);
  state.chats.asMenu = row.key;
  patchStableRegion(region, composer.chatGroupComposer(row, 'o1'));
  const editor = region.querySelector('[data-group-input]');
  const picks = () => [...region.querySelectorAll('[data-group-mention-pick]')]
    .map((one) => (one.querySelector('.orvik-identity') ? wordsOf(one) : 'no mark'));
  const steps = [
    { typed: 'Hi @An', caret: 6, picker: [row.key, 'An', 3], shown: ['Ann'] },
    { typed: 'Hi @Ann', caret: 7, picker: [row.key, 'Ann', 3], shown: ['Ann'] },
    { typed: 'Hi @Ann x', caret: 9, picker: ['', '', -1], shown: [] },
  ];
  for (const step of steps) {
    editor.textContent = step.typed;
    assert.equal(composer.groupEditorInput(editor, step.caret), true, step.typed);
    const c = state.chats;
    assert.deepEqual([c.groupMentionPick, c.groupMentionQuery, c.groupMentionAt], step.picker, step.typed);
    assert.equal(c.asMenu, '', step.typed);
    patchStableRegion(region, composer.chatGroupComposer(row, 'o1'));
    assert.equal(region.querySelector('[data-group-input]'), editor, `${step.typed}: the same editor`);
    assert.equal(editor.textContent, step.typed);
    assert.deepEqual(picks(), step.shown, step.typed);
    assert.equal(region.querySelector('[data-group-as-menu]'), null, step.typed);
  }
  region.remove();
});

test('Send with files in the tray waits for the tray to be ready, then jumps to the newest row before the files go', async () => {
  const { composerEnv } = await import('../src/conversations/composer-pieces.js');
  const held = { trayState: composerEnv.trayState, ...composer.groupComposerEnv };
  const order = [];
  Object.assign(composer.groupComposerEnv, {
    fileCount: () => 1, render: () => {},
    jumpToNewest: () => order.push('jump'),
    sendFiles: async (one, speaker) => { order.push(`files ${one.key} ${speaker}`); return 1; },
  });
  const trays = [
    { name: 'a file still sending', tray: { count: 1, busy: true, ready: false }, sent: [] },
    { name: 'a refused file', tray: { count: 1, busy: false, ready: false, reason: 'Too big' }, sent: [] },
    { name: 'a ready tray', tray: { count: 1, busy: false, ready: true }, sent: ['jump', 'files g:g1 o1'] },
  ];
  for (const c of trays) {
    order.length = 0;
    composerEnv.trayState = () => c.tray;
    composer.setGroupDraftSegments(row.key, []);
    await composer.sendGroupDraft(row.key);
    assert.deepEqual(order, c.sent, c.name);
    assert.equal(calls.some((one) => one.command === 'desktop_group_send'), false, c.name);
  }
  composerEnv.trayState = held.trayState;
  delete held.trayState;
  Object.assign(composer.groupComposerEnv, held);
});

test('the picker explains an empty or unread roster', () => {
  const cases = [
    [{ loaded: true, members: [{ is_self: true }] }, '', 'No one else is in this room yet.'],
    [{ loaded: true, members: [{ is_self: true }, { quillmere_id: 'q' }] }, '', 'No one else here has a name to mention yet.'],
    [{ loaded: true, members: [] }, ' zed ', 'No one here matches “zed”.'],
    [{ loaded: true, error: 'gone', members: [] }, '', "Couldn't read who's in this room just now."],
    [{ loading: true }, '', "Reading who's in this room…"],
  ];
  for (const [entry, query, want] of cases) assert.equal(composer.groupMentionPickerNote(entry, query), want);
});

test('Send again is offered for copies ended on a used-up allowance, re-checked on the press, and sent once', async () => {
  state.chats.groupResent = null;
  localStorage.removeItem(room.GROUP_SENT_AGAIN_KEY);
  const body = JSON.stringify({ qm_group_message: 'v1', text: 'Agenda @Bo', mention_targets: ['q-bo'] });
  history('o1', [{ message_id: 'm5', direction: 'outgoing', content_type: 'json', body, created_at: 20 }]);
  const usedUp = (resetsAt) => ({ broadcastId: 'm5', state: 'completed_with_failures', recipients: 2, sent: 1, failed: 1,
    failures: [], members: [{ member: 'Bo', state: 'sender_quota_exhausted', resetsAt }, { member: 'Ann', state: 'delivered' }] });
  state.now = Date.now();
  const future = Math.floor(state.now / 1000) + 3600;
  state.chats.groupBroadcasts['o1:g1:m5'] = { identity: 'o1', groupId: 'g1', broadcastId: 'm5', loaded: true, status: usedUp(future) };
  let button = pane().querySelector('[data-group-send-again]');
  assert.equal(button.disabled, true, 'not before the reset');
  assert.match(pane().querySelector('.group-send-again span').textContent, /^1 member didn't get this — today's sending allowance/u);
  assert.equal(await composer.groupSendAgain('o1:g1:m5'), false);

  state.chats.groupBroadcasts['o1:g1:m5'].status = usedUp(Math.floor(state.now / 1000) - 5);
  state.chats.groupSendPending = { 'g:other': true };
  assert.equal(pane().querySelector('[data-group-send-again]').disabled, true, 'another room is sending');
  assert.equal(await composer.groupSendAgain('o1:g1:m5'), false);
  state.chats.groupSendPending = {};
  button = pane().querySelector('[data-group-send-again]');
  assert.equal(button.disabled, false);
  assert.equal(button.getAttribute('aria-label'), 'Send this to the group again');

  assert.equal(await composer.groupSendAgain('o1:g1:m5'), true);
  const sends = calls.filter((c) => c.command === 'desktop_group_send');
  assert.deepEqual(sends.map((c) => c.args), [{ orvikId: 'o1', groupId: 'g1', body: 'Agenda @Bo', mentionTargets: ['q-bo'] }]);
  assert.deepEqual(JSON.parse(localStorage.getItem(room.GROUP_SENT_AGAIN_KEY)), ['o1:g1:m5']);
  assert.equal(await composer.groupSendAgain('o1:g1:m5'), false, 'never twice');
  assert.equal(pane().querySelector('.group-sent-again').textContent, 'You sent this to the group again.');
});

test('chip keys, the quote of a reply and the choice of who speaks', async () => {
  const key = row.key;
  const draft = () => [{ kind: 'text', text: 'Hi ' }, { kind: 'mention', label: 'Bo', targetIds: ['q-bo'] },
    { kind: 'text', text: ' and ' }, { kind: 'mention', label: 'Ann', targetIds: ['q-ann'] }];
  // The room's editor on the page: a chip's change renders and then, on the
  // next frame, focuses it with the caret at the token's place.
  const editor = document.createElement('div');
  editor.setAttribute('data-group-input', key);
  editor.setAttribute('contenteditable', 'true');
  document.body.appendChild(editor);
  const frames = [];
  let renders = 0;
  const held = { render: composer.groupComposerEnv.render, nextFrame: composer.groupComposerEnv.nextFrame };
  Object.assign(composer.groupComposerEnv, { render: () => { renders += 1; }, nextFrame: (fn) => frames.push(fn) });
  const cases = [
    { name: 'a chip removed', run: () => composer.changeFocusedGroupMention(editor, 0), text: 'Hi  and @Ann', caret: 3, targets: ['q-ann'] },
    { name: 'a chip turned to text', run: () => composer.changeFocusedGroupMention(editor, 1, { detokenize: true }), text: 'Hi @Bo and @Ann', caret: 15, targets: ['q-bo'] },
    { name: 'no such chip', run: () => composer.changeFocusedGroupMention(editor, 4), text: 'Hi @Bo and @Ann', caret: null, targets: ['q-bo', 'q-ann'] },
    { name: 'an element of no room', run: () => composer.changeFocusedGroupMention(document.createElement('div'), 0), text: 'Hi @Bo and @Ann', caret: null, targets: ['q-bo', 'q-ann'] },
    { name: 'Backspace at a chip end', run: () => composer.groupMentionBoundaryRemoval(key, 6, 'Backspace'), text: 'Hi  and @Ann', caret: 3, targets: ['q-ann'] },
    { name: 'Delete at a chip start', run: () => composer.groupMentionBoundaryRemoval(key, 11, 'Delete'), text: 'Hi @Bo and ', caret: 11, targets: ['q-bo'] },
    { name: 'Delete inside text', run: () => composer.groupMentionBoundaryRemoval(key, 8, 'Delete'), text: 'Hi @Bo and @Ann', caret: null, targets: ['q-bo', 'q-ann'] },
  ];
  const { groupMentionTargets } = await import('../src/groups/group-mention-editor-model.js');
  for (const c of cases) {
    composer.setGroupDraftSegments(key, draft());
    renders = 0;
    frames.length = 0;
    document.activeElement?.blur?.();
    assert.equal(c.run(), c.caret, c.name);
    assert.equal(composer.groupDraftText(key), c.text, c.name);
    assert.deepEqual(groupMentionTargets(composer.groupDraftSegmentsFor(key)), c.targets, c.name);
    if (c.name.startsWith('a chip')) {
      assert.deepEqual([renders, frames.length], [1, 1], c.name);
      assert.notEqual(document.activeElement, editor, `${c.name}: the caret waits for the next frame`);
      frames.shift()();
      assert.equal(document.activeElement, editor, c.name);
    } else {
      assert.deepEqual([renders, frames.length], [0, 0], c.name);
    }
  }
  editor.remove();
  Object.assign(composer.groupComposerEnv, held);

  composer.setGroupDraftSegments(key, [{ kind: 'text', text: '> old\n\nmy words' }]);
  assert.equal(composer.quoteGroupMessage(key, 'line one\nline two'), '> line one\n> line two\n\nmy words'.length);
  assert.equal(composer.groupDraftText(key), '> line one\n> line two\n\nmy words');

  const toasts = [];
  composer.groupComposerEnv.toast = (title, body, tone) => toasts.push([title, body, tone]);
  assert.equal(composer.chooseGroupSpeaker(`${key}|o2`), true);
  assert.equal(state.chats.sendAs[key], 'o2');
  assert.equal(composer.chooseGroupSpeaker(`${key}|o9`), false);
  assert.equal(state.chats.sendAs[key], 'o2');
  assert.deepEqual(toasts, [['Voice switched', 'Now speaking as Otto in this group.', 'green'],
    ['Voice unchanged', "That ORvik isn't in this group anymore.", 'amber']]);
  const drawn = document.createElement('div');
  state.chats.asMenu = key;
  drawn.innerHTML = composer.chatGroupComposer(row);
  const items = [...drawn.querySelectorAll('[data-group-speaker]')];
  const words = (item) => [...item.childNodes].filter((node) => !node.classList?.contains('orvik-identity'))
    .map((node) => node.textContent).join('');
  assert.deepEqual(items.map(words), ['Orla', 'Otto ✓']);
  assert.ok(items.every((item) => item.querySelector('.orvik-identity')), 'each carrier with its mark');
  state.chats.asMenu = '';
  state.chats.sendAs = {};
});

test('a room the owner left keeps its merged transcript only with the history it was merged from', () => {
  const entries = [{ message_id: 'm1', direction: 'incoming', body: 'First', created_at: 1_900_000_000_000,
    sender_quillmere_id: 'q-bo' }];
  history('o1', entries);
  history('o2', []);
  const region = document.createElement('div');
  const show = () => {
    document.body.append(region);
    patchStableRegion(region, room.chatGroupPane(row));
    room.redrawGroupRoomWindows(null, document);
  };
  const leave = () => {
    region.remove();
    room.redrawGroupRoomWindows(null, document);
  };
  show();
  const merged = room.groupTranscriptRows(row);
  room.redrawGroupRoomWindows(null, document);
  assert.equal(room.groupTranscriptRows(row), merged, 'the room shown keeps its merge');
  leave();
  assert.equal(room.groupTranscriptRows(row), merged, 'the room opened again on the same history merges nothing');
  show();
  leave();
  // A read replaces the history, entry for entry the same.
  history('o1', entries.slice());
  const again = room.groupTranscriptRows(row);
  assert.notEqual(again, merged, 'the room left is merged anew from a history read since');
  assert.deepEqual(again, merged);
});

test('a long room opened makes the markup of the rows it draws alone, each once', () => {
  const count = 600;
  history('o1', Array.from({ length: count }, (_, i) => ({ message_id: `a${i}`, direction: 'incoming',
    created_at: 1_900_000_000_000 + i * 1000, sender_quillmere_id: 'q-bo', attachment: { kind: 'file', name: `f${i}` } })));
  history('o2', []);
  const drawnCards = [];
  const attachmentBubble = room.groupRoomHooks.attachmentBubble;
  room.groupRoomHooks.attachmentBubble = (bot, entry) => {
    drawnCards.push(entry.message_id);
    return `<div class="bubble" data-card="${entry.message_id}"></div>`;
  };
  // A page that lays out: the room draws the rows near its view, its newest ones.
  Object.defineProperty(document.documentElement, 'clientHeight', { value: 800, configurable: true });
  try {
    const holder = pane();
    const shown = [...holder.querySelectorAll('[data-card]')].map((card) => card.getAttribute('data-card'));
    assert.ok(shown.length > 0 && shown.length < count / 4, `${shown.length} rows drawn`);
    assert.equal(shown.at(-1), `a${count - 1}`, 'the newest row drawn');
    assert.deepEqual(drawnCards, shown, 'the rows drawn, each once, and no other');
    drawnCards.length = 0;
    pane();
    assert.deepEqual(drawnCards, [], 'a paint with nothing new makes no row again');
  } finally {
    delete document.documentElement.clientHeight;
    room.groupRoomHooks.attachmentBubble = attachmentBubble;
    room.redrawGroupRoomWindows(null, document);
  }
});

test('above the stream, in order: the history error, the last failed share, and each latest-status read that failed', async () => {
  const files = await import('../src/groups/group-files.js');
  Object.assign(room.groupRoomHooks, { attachmentShareError: files.groupAttachmentShareError,
    attachmentStatusUnchecked: files.groupAttachmentStatusUnchecked });
  history('o1', [{ message_id: 'm1', direction: 'incoming', body: 'hi', created_at: 5, sender_quillmere_id: 'q-bo' }]);
  history('o2', []);
  state.chats.groups[chatGroupDataKey('o1', 'g1')].error = 'The room history could not be read.';
  state.chats.groupAttachmentComposerError = { [chatGroupDataKey('o1', 'g1')]: "The skill didn't go out — choose it again." };
  state.chats.groupBroadcastRecovery[chatGroupDataKey('o2', 'g1')] = { error: 'lost' };
  state.chats.groupAttachmentRecovery = { [chatGroupDataKey('o2', 'g1')]: { error: 'lost' } };
  const stream = pane().querySelector('[data-group-stream]');
  const cards = [...stream.querySelectorAll(':scope > .event-card')].map((card) => card.textContent);
  assert.deepEqual(cards, ['The room history could not be read.',
    "Attachment not sentThe skill didn't go out — choose it again.",
    'The latest group delivery status could not be checked.',
    'The latest attachment delivery status could not be checked.']);
  assert.equal(stream.querySelector('[data-group-share-error] .tag').textContent, 'Attachment not sent');
  assert.ok(stream.querySelector('[data-group-share-error]').compareDocumentPosition(stream.querySelector('.bubble'))
    & window.Node.DOCUMENT_POSITION_FOLLOWING, 'the messages follow');
  // Nothing failed: none of them.
  state.chats.groups[chatGroupDataKey('o1', 'g1')].error = '';
  state.chats.groupAttachmentComposerError = {};
  state.chats.groupBroadcastRecovery = {};
  state.chats.groupAttachmentRecovery = {};
  assert.equal(pane().querySelectorAll('[data-group-stream] > .event-card').length, 0);
});

test('a card that once travelled as a message text is drawn as an older attachment record, never as its JSON', () => {
  const marker = JSON.stringify({ qm_group_attachment: 'v1', kind: 'skill', fanout_id: 'f-old', skill_name: 'Notes' });
  history('o1', [{ message_id: 'm-old', direction: 'incoming', content_type: 'json', created_at: 7, sender_quillmere_id: 'q-bo',
    body: JSON.stringify({ qm_group_message: 'v1', text: marker, mention_targets: [] }) }]);
  history('o2', []);
  const html = pane();
  const bubble = html.querySelector('[data-group-older-attachment]');
  assert.ok(bubble);
  assert.match(bubble.textContent, /^Bo.*This is an older attachment record\./u);
  assert.ok(bubble.querySelector('.meta'));
  assert.equal(html.textContent.includes('qm_group_attachment'), false);
  assert.equal(bubble.hasAttribute('data-cv-mid'), false, 'no message menu');
  assert.equal(bubble.hasAttribute('data-msg'), false, 'nothing to pick');
  assert.equal(room.groupMessageByAddress('g:o1:g1:m-old', () => row), null);
});

test('a sender line carries the mark of the owner\'s orvik that sent it, and none for another member', () => {
  state.projection = { roster: [{ orvik_id: 'o1', display_name: 'Orla', quillmere_id: 'q-orla' },
    { orvik_id: 'o2', display_name: 'Otto' }] };
  history('o1', [
    { message_id: 'm1', direction: 'incoming', body: 'from Bo', created_at: 5, sender_quillmere_id: 'q-bo' },
    { message_id: 'm2', direction: 'incoming', body: 'from Orla on its other seat', created_at: 6, sender_quillmere_id: 'q-orla' },
    { message_id: 'm3', direction: 'outgoing', body: 'mine', created_at: 7 },
  ]);
  history('o2', []);
  const senders = [...pane().querySelectorAll('.group-sender')];
  assert.deepEqual(senders.map((line) => line.querySelector('bdi').textContent), ['Bo', 'Member', 'Orla']);
  assert.match(senders[2].textContent, / — yours$/u);
  assert.deepEqual(senders.map((line) => Boolean(line.querySelector('.orvik-identity'))), [false, true, true]);
});

test('in the group editor a chip takes its keys before Enter sends, its arrows lead back into the text, Escape closes the picker before Group info, and no key of an input method sends or edits', async () => {
  const { installKeyboard, keyboardHooks } = await import('../src/frame/keyboard.js');
  const { installGroupRooms } = await import('../src/groups/group-install.js');
  // In the page's order: the keyboard rules while the main module loads, the rooms with the features.
  installKeyboard({ doc: document, win: null });
  installGroupRooms({ keyboardHooks, render: () => {}, doc: document });
  const holder = document.createElement('div');
  document.body.append(holder);
  const draw = () => {
    holder.innerHTML = composer.chatGroupComposer(row, 'o1');
    composer.paintGroupMentionEditor(holder.querySelector('[data-group-input]'), row.key);
  };
  const press = (target, init) => target.dispatchEvent(new window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  let sends = 0;
  holder.addEventListener('click', (event) => { if (event.target.closest('[data-cv-group-send]')) sends += 1; });
  const chipDraft = [{ kind: 'text', text: 'Hi ' }, { kind: 'mention', label: 'Bo', targetIds: ['q-bo'] },
    { kind: 'text', text: ' and ' }, { kind: 'mention', label: 'Ann', targetIds: ['q-ann'] }];
  const { groupMentionTargets } = await import('../src/groups/group-mention-editor-model.js');
  const cases = [
    { name: 'Enter on the second chip', chip: 1, init: { key: 'Enter' }, targets: ['q-bo'], sends: 0 },
    { name: 'Delete on the first chip', chip: 0, init: { key: 'Delete' }, targets: ['q-ann'], sends: 0 },
    { name: 'Backspace on a chip while composing', chip: 0, init: { key: 'Backspace', keyCode: 229 }, targets: ['q-bo', 'q-ann'], sends: 0 },
    { name: 'Enter in the editor under an input method', chip: null, init: { key: 'Enter', keyCode: 229 }, targets: ['q-bo', 'q-ann'], sends: 0 },
    { name: 'Enter in the editor', chip: null, init: { key: 'Enter' }, targets: ['q-bo', 'q-ann'], sends: 1 },
  ];
  for (const c of cases) {
    composer.setGroupDraftSegments(row.key, chipDraft);
    draw();
    sends = 0;
    const editor = holder.querySelector('[data-group-input]');
    const target = c.chip === null ? editor : editor.querySelector(`[data-group-mention-token="${c.chip}"]`);
    press(target, c.init);
    assert.deepEqual(groupMentionTargets(composer.groupDraftSegmentsFor(row.key)), c.targets, c.name);
    assert.equal(sends, c.sends, c.name);
  }

  // The arrows on a chip put the caret back into the text at its start or end.
  for (const [chip, arrow, text, offset] of [[0, 'ArrowRight', ' and ', 0], [1, 'ArrowLeft', ' and ', 5], [0, 'ArrowLeft', 'Hi ', 3]]) {
    composer.setGroupDraftSegments(row.key, chipDraft);
    draw();
    const event = press(holder.querySelector(`[data-group-mention-token="${chip}"]`), { key: arrow });
    const selection = window.getSelection();
    assert.equal(event, false, `${arrow} on chip ${chip} is taken`);
    assert.deepEqual([selection.anchorNode?.nodeValue, selection.anchorOffset], [text, offset], `${arrow} on chip ${chip}`);
  }

  // Escape in the box with the mention picker open closes the picker and leaves Group info for the next press.
  Object.assign(state, { view: 'chats' });
  Object.assign(state.chats, { infoOpen: true, groupMentionPick: row.key, groupMentionQuery: 'Bo', groupMentionAt: 3 });
  draw();
  press(holder.querySelector('[data-group-input]'), { key: 'Escape' });
  assert.deepEqual([state.chats.groupMentionPick, state.chats.infoOpen], ['', true]);

  // A composition that ends reads the editor back once, with what the input method committed.
  composer.setGroupDraftSegments(row.key, [{ kind: 'text', text: '' }]);
  draw();
  const editor = holder.querySelector('[data-group-input]');
  editor.textContent = '你好';
  editor.dispatchEvent(new window.CompositionEvent('compositionend', { bubbles: true, data: '你好' }));
  assert.equal(composer.groupDraftText(row.key), '你好');
  holder.remove();
});
