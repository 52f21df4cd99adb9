// The Share picker on the page with its borrowed parts faked: a new picker id
// at every opening, the modal refusing to close while a forward settles, a
// file press handing the file to the composer, and a skill batch shared one
// recipient at a time under ids kept across pickers.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';

installDom();
const { state } = await import('../src/core/app-state.js');
const picker = await import('../src/transfers/share-picker.js');
const { replaceRegion } = await import('../src/frame/dom-morph.js');
const { shareEnv } = picker;
const { completeAcceptedGroupShare } = await import('../src/conversations/group-broadcast-model.js');

let calls;
beforeEach(() => {
  picker.closeSharePick();
  state.chats = {};
  state.projection = { roster: [{ orvik_id: 'nova', codename: 'Nova', quillmere_id: 'Q-N' }] };
  calls = { composer: [], opened: [], skill: [], toasts: [] };
  Object.assign(shareEnv, {
    render: () => {},
    toast: (...args) => calls.toasts.push(args),
    contactRowsOf: () => [{ contact_id: 'c1', name: 'Carol' }, { contact_id: 'c2', name: 'Dan' },
      { contact_id: 'feedback-agent', name: 'kvd' }],
    groupRooms: () => [{ groupId: 'g1', name: 'Studio', myBots: ['nova'] }],
    openConversation: (key) => calls.opened.push(key),
    openFileComposer: (request) => calls.composer.push(request),
    skillShare: async (args) => { calls.skill.push(args); return { status: 'queued_new', operation_id: args.operationId,
      contact_id: args.contactId, message_id: `m-${args.contactId}` }; },
  });
});

const modal = () => {
  const host = document.createElement('div');
  replaceRegion(host, picker.chatSharePickModal());
  return host;
};
const press = (selector, value) => picker.SHARE_PICKER_CASES.find((one) => one.selector === selector)
  .handle({ getAttribute: () => value }, {});

test('each opening is a new picker; the feedback line is never a recipient; a file goes to the composer', async () => {
  const first = picker.openSharePick({ kind: 'file', name: 'report.pdf', identity: 'nova', transferId: 't1' });
  const second = picker.openSharePick({ kind: 'file', name: 'report.pdf', identity: 'nova', transferId: 't1' });
  assert.notEqual(first.pickerId, second.pickerId);
  assert.match(second.pickerId, /^pick-\d+-[0-9a-z]+$/);
  const host = modal();
  assert.equal(host.querySelector('h3').textContent, 'Share “report.pdf”');
  assert.deepEqual([...host.querySelectorAll('[data-share-target]')].map((el) => el.getAttribute('data-share-target')),
    ['contact:c1', 'contact:c2', 'group:g1']);
  await press('[data-share-target]', 'contact:c2');
  assert.equal(state.chats.sharePick, null);
  assert.deepEqual(calls.opened, ['c:nova:c2']);
  assert.deepEqual(calls.composer, [{ orvikId: 'nova', resourceRef: '', transferId: 't1', contactId: 'c2', targetName: 'Dan' }]);
});

test('while a forward settles the picker refuses every close, Escape included', async () => {
  let release;
  shareEnv.sendAs = () => new Promise((resolve) => { release = resolve; });
  shareEnv.durableMessageId = (answer) => answer?.message_id ?? '';
  picker.openSharePick({ kind: 'message', name: 'x'.repeat(10), text: 'hello there', identity: 'nova' });
  const sending = press('[data-share-target]', 'contact:c1');
  assert.equal(picker.shareModalIsSettling(), true);
  assert.equal(picker.shareEscape(), true);
  assert.equal(picker.requestShareClose(), false);
  assert.ok(state.chats.sharePick);
  release({ message_id: 'm1' });
  await sending;
  assert.equal(state.chats.sharePick, null);
  assert.deepEqual(calls.toasts[0].slice(0, 1), ['Forwarded']);
  assert.equal(picker.shareEscape(), false); // nothing open any more
});

test('a message forwarded to a group: the room speaks as the sending orvik and says its delivery status will follow', async () => {
  const sent = [];
  const tracked = [];
  shareEnv.groupSend = async (args) => { sent.push(args); return { status: 'accepted', broadcast_id: 'b1', recipients: 2 }; };
  shareEnv.trackGroupBroadcast = (args) => { tracked.push(args); return 'b1'; };
  picker.openSharePick({ kind: 'message', name: 'Note', text: 'See you at 5', identity: 'nova' });
  await press('[data-share-target]', 'group:g1');
  assert.deepEqual(sent, [{ orvikId: 'nova', groupId: 'g1', body: 'See you at 5' }]);
  assert.equal(tracked.length, 1);
  assert.equal(state.chats.sendAs['g:g1'], 'nova');
  assert.deepEqual(calls.toasts, [['Sending…', 'Delivery status will update in Studio.', 'green']]);
  assert.equal(state.chats.sharePick, null);
});

test('a forward the group did not take says "Not sent" with the presented failure and keeps the picker open', async () => {
  const { trackAcceptedGroupBroadcast } = await import('../src/groups/group-delivery.js');
  shareEnv.trackGroupBroadcast = (args) => trackAcceptedGroupBroadcast(args);
  const cases = [
    // what the send does, the toast's body
    [() => Promise.reject('This ORvik is not a member of that group.'), 'This ORvik is not a member of that group.'],
    [() => Promise.reject(new Error('The group is full right now.')), 'The group is full right now.'],
    [() => Promise.reject('daemon returned HTTP 502 on /api/v1/mcp/rpc'), "It didn't go out — try again."],
    [() => Promise.reject('group_send_refused'), "It didn't go out — try again."],
    [() => Promise.reject(''), "It didn't go out — try again."],
    [async () => ({ status: 'refused', message: 'nope' }), 'The group message was not accepted for delivery.'],
  ];
  for (const [send, body] of cases) {
    calls.toasts.length = 0;
    shareEnv.groupSend = send;
    picker.openSharePick({ kind: 'message', name: 'Note', text: 'See you at 5', identity: 'nova' });
    await press('[data-share-target]', 'group:g1');
    assert.deepEqual(calls.toasts, [['Not sent', body, 'amber']], body);
    assert.ok(state.chats.sharePick, 'the picker stays open for another try');
    assert.equal(state.chats.shareBusy, false);
    assert.equal(state.chats.sendAs?.['g:g1'], undefined, 'the room does not take the orvik as its voice');
  }
});

test('completing an accepted group share answers the tracked broadcast and the toast; a refused one leaves the voice', () => {
  const accepted = { status: 'accepted', broadcast_id: 'b7', recipients: 1 };
  const track = (args) => {
    if (args.accepted?.status !== 'accepted') throw new Error('The group message was not accepted for delivery.');
    return args.accepted.broadcast_id;
  };
  const cases = [
    // the recipient's name, the toast's body
    ['Studio', 'Delivery status will update in Studio.'],
    ['', 'Delivery status will update in the group.'],
  ];
  for (const [name, body] of cases) {
    const chats = { sendAs: { 'g:g0': 'pim' } };
    const done = completeAcceptedGroupShare({ chats, recipientGroup: { id: 'g1' }, recipientName: name, identity: 'nova',
      groupId: 'g1', body: 'hello', accepted, trackAcceptedBroadcast: track });
    assert.equal(done.broadcastId, 'b7');
    assert.deepEqual(done.toast, { title: 'Sending…', body, tone: 'green' });
    assert.deepEqual(chats.sendAs, { 'g:g0': 'pim', 'g:g1': 'nova' });
  }
  const chats = { sendAs: { 'g:g1': 'pim' } };
  assert.throws(() => completeAcceptedGroupShare({ chats, recipientGroup: { id: 'g1' }, recipientName: 'Studio',
    identity: 'nova', groupId: 'g1', body: 'hello', accepted: { status: 'refused' }, trackAcceptedBroadcast: track }),
  /not accepted/);
  assert.deepEqual(chats.sendAs, { 'g:g1': 'pim' });
});

test('a skill batch shares each ticked recipient once and keeps an unsettled id for the next picker', async () => {
  picker.openSharePick({ kind: 'skill', name: 'Brief', catalogId: 'sk1', identity: 'nova', initialContactId: 'c2' });
  let host = modal();
  assert.equal(host.querySelector('[data-share-section="groups"]'), null);
  assert.equal(host.querySelector('[data-share-skill-commit]').textContent, 'Share with 1');
  await press('[data-share-skill-toggle]', 'contact:c1');
  shareEnv.skillShare = async (args) => { calls.skill.push(args);
    return args.contactId === 'c1' ? { status: 'too_large' }
      : { status: 'queued_new', operation_id: args.operationId, contact_id: args.contactId, message_id: 'm2' }; };
  await picker.commitSkillShareBatch();
  assert.deepEqual(calls.skill.map((one) => one.contactId), ['c1', 'c2']);
  host = modal();
  assert.equal(host.querySelector('.share-count').textContent, '1 of 2 shared · 1 needs another try');
  const keptId = calls.skill[0].operationId;
  assert.match(keptId, /^desk-skill-share-[0-9a-z]+-[0-9a-f]{16}$/);
  picker.closeSharePick();
  picker.openSharePick({ kind: 'skill', name: 'Brief', catalogId: 'sk1', identity: 'nova', initialContactId: 'c1' });
  modal();
  await picker.commitSkillShareBatch();
  assert.equal(calls.skill[2].operationId, keptId); // the same request again, never a second copy
});

test('a teammate row carries the presence dot of its key beside its word', async () => {
  state.projection = { roster: [{ orvik_id: 'nova', codename: 'Nova', quillmere_id: 'Q-N' },
    { orvik_id: 'iris', codename: 'Iris', quillmere_id: 'Q-I', standby_sessions: 1 },
    { orvik_id: 'otto', codename: 'Otto', quillmere_id: 'Q-O', standby_sessions: 0 },
    { orvik_id: 'pax', codename: 'Pax', quillmere_id: 'Q-P' }] };
  const previous = globalThis.window.QuillmereShell;
  globalThis.window.QuillmereShell = { core: { invoke: async (command) => (command === 'desktop_introduction_options'
    ? { options: ['iris', 'otto', 'pax'].map((id, at) => ({ orvik_id: id, display_name: id, action: 'send', state: 'connected',
      blocked_reason: null, message: 'Already connected.', contact_id: ['c1', 'c2', 'c1'][at] })) } : {}) } };
  try {
    picker.openSharePick({ kind: 'message', name: 'Note', text: 'hi', identity: 'nova' });
    modal();
    await new Promise((resolve) => setTimeout(resolve, 0));
    const rows = [...modal().querySelectorAll('[data-share-section="team"] [data-share-target]')];
    assert.deepEqual(rows.map((row) => [row.getAttribute('data-share-target'),
      row.querySelector('.share-presence')?.getAttribute('data-presence'),
      row.querySelector('.share-presence .share-presence-dot[aria-hidden="true"]') !== null,
      row.querySelector('.share-presence')?.textContent]), [
      ['contact:c1|mate:iris', 'on', true, 'Online'],
      ['contact:c2|mate:otto', 'off', true, 'Offline'],
      ['contact:c1|mate:pax', 'unknown', true, 'Unknown'],
    ]);
  } finally {
    globalThis.window.QuillmereShell = previous;
  }
});

test('a teammates read that fails is told in an alert inside a plain list item, beside Try again', async (t) => {
  // The failed read arms its back-off repaint for half a minute: on the
  // test's own timers it ends with the test instead of holding the process.
  t.mock.timers.enable({ apis: ['setTimeout'] });
  state.projection = { roster: [{ orvik_id: 'nova', codename: 'Nova', quillmere_id: 'Q-N' },
    { orvik_id: 'iris', codename: 'Iris', quillmere_id: 'Q-I' }] };
  const previous = globalThis.window.QuillmereShell;
  globalThis.window.QuillmereShell = { core: { invoke: async () => { throw new Error('The teammates could not be read.'); } } };
  try {
    picker.openSharePick({ kind: 'message', name: 'Note', text: 'hi', identity: 'nova' });
    modal();
    await new Promise((resolve) => setImmediate(resolve));
    const list = modal().querySelector('[data-share-section="team"] ul');
    // A list holds list items only: a role on the item itself would take it out of the list for assistive tools.
    assert.deepEqual([...list.children].map((child) => [child.localName, child.getAttribute('role')]), [['li', null]]);
    assert.equal(list.querySelector('[role="alert"]').textContent, 'The teammates could not be read.');
    assert.ok(list.querySelector('li [data-share-options-retry]'));
  } finally {
    globalThis.window.QuillmereShell = previous;
  }
});
