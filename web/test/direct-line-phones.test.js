// The owner's phones in a Direct line, with the main module loaded whole in
// jsdom over a fake shell: a phone's message stands after a note of the same
// second, marked with its phone; a phone that cannot reach the orvik is a
// card counted as waiting, "Not now" puts that state away and a later state
// brings it back; the paperclip opens the box for a phone the owner can write
// to, which sends as the orvik and gives the task composer back when closed.
// A selection begun on a phone's bubble is that phone's: its bar stands in
// the line, and Select all, Copy and Remove take that phone's drawn messages
// by their message ids, never the line's notes. Chats asks the line which
// phones it shows, to read a phone's new message into it.
import { test, mock, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, click, until as untilHolds, openDirectLineOf } from './frame-harness.js';

mock.timers.enable({ apis: ['setInterval'] });

const NOW_S = Math.floor(Date.now() / 1000);
const SNAPSHOT = { roster: [{ orvik_id: 'a', display_name: 'Ada', codename: 'Ada', status: 'online' }], default_orvik: 'a' };
const phone = (id, device) => ({ identity: 'a', conversation_id: id, kind: 'contact', display_name: `Phone ${id}`,
  last_message_preview: '', last_activity_at: NOW_S - 100, owner_unread_count: 0, teammate_unread_count: 0,
  owner_read_at: null, owner_device: device });
const devices = {
  pa: { device_id: 'd-a', device_label: 'Pixel', relation: 'current', lifecycle: 'active', phase: 'phone_confirmed',
    sendable: true },
  pb: { device_id: 'd-b', device_label: 'iPad', relation: 'conflict', lifecycle: 'active', sendable: false },
};
const sent = [];
const phoneFiles = {};
const heldItems = [];
const heldReads = [];
const histories = {
  pa: [{ message_id: 'm1', created_at: NOW_S - 100, direction: 'incoming', content_type: 'text', body: 'Hello from the phone.' },
    { message_id: 'm2', created_at: NOW_S - 90, direction: 'outgoing', content_type: 'text', body: 'Hi back.',
      delivery: 'read' }],
  pb: [],
};
const shell = fakeShell((command, args) => {
  switch (command) {
    case 'desktop_projection_snapshot': return Promise.resolve(structuredClone(SNAPSHOT));
    case 'desktop_create_default_orvik': return Promise.resolve({ status: 'has_orviks' });
    case 'desktop_projection_connect_bot': return Promise.resolve({ status: 'connected' });
    case 'desktop_owner_line_since':
      return Promise.resolve({ notes: args.lastCheckAt < NOW_S - 100 ? [{ note_id: 'n1', created_at: NOW_S - 100,
        direction: 'report', body: 'A note of that second.' }] : [], max_created_at: 0 });
    case 'desktop_owner_line_pending': return Promise.resolve({ data: { count: 0, tasks: [] } });
    case 'desktop_projection_field_office': return Promise.resolve({ history: [] });
    case 'desktop_conversation_summaries':
      return Promise.resolve({ conversations: Object.entries(devices).map(([id, device]) => phone(id, structuredClone(device))),
        direct: [], sources: [], cached: false, as_of_ms: 1 });
    case 'desktop_contact_history':
      return Promise.resolve({ messages: structuredClone(histories[args.contactId] ?? []),
        connection_events: [], skill_activities: [], file_offer_activities: [] });
    case 'desktop_transfer_history': return Promise.resolve({ transfers: structuredClone(phoneFiles[args.contactId] ?? []) });
    case 'desktop_quarantine_items': heldReads.push(args.orvikId); return Promise.resolve({ items: structuredClone(heldItems) });
    case 'desktop_send_as': sent.push(args); return Promise.resolve({ status: 'sent', message_id: 'm3' });
    case 'desktop_skill_catalog':
      return Promise.resolve({ orvik_id: args.orvikId, skills: [{ catalog_id: 'sk-1', name: 'Tidy notes', reviewed_at: 1 }] });
    case 'desktop_local_delete':
      histories.pa = histories.pa.filter((one) => !args.messageIds.includes(one.message_id));
      return Promise.resolve({ data: { deleted_notes: [], deleted_messages: args.messageIds, message: 'Removed.' } });
    default: return Promise.reject(`Command ${command} not found`);
  }
});
installDom({ shell });
const copied = [];
Object.defineProperty(window.navigator, 'clipboard', { value: { writeText: async (value) => { copied.push(value); } },
  configurable: true });
globalThis.navigator = window.navigator;

const { state, render, projectionStore, pageReady } = await import('../src/main.js');
await pageReady;
const { directKey } = await import('../src/conversations/conversation-list-model.js');
const { loadConversationSummaries } = await import('../src/conversations/chats-summaries.js');
const { loadContactHistory } = await import('../src/conversations/contact-pane.js');
after(() => projectionStore.stop());

const until = (condition, what) => untilHolds(condition, what, { step: render, pollMs: 10 });
const pane = () => document.querySelector('[data-direct-line="a"]');
const waiting = () => pane()?.querySelector('[data-direct-waiting-count]')?.getAttribute('data-direct-waiting-count') ?? '0';

test('phones fold into the line: entries, problem cards, Not now and the phone box', async () => {
  await openDirectLineOf('a');
  await until(() => pane()?.querySelector('[data-cv-mid="c:a:pa:m1"]') && pane().textContent.includes('A note of that second.'),
    'the phone message and the note');
  const stream = pane().querySelector('.v7-stream').textContent;
  assert.ok(stream.indexOf('A note of that second.') < stream.indexOf('Hello from the phone.'), 'the note comes first');
  assert.equal(pane().querySelector('[data-phone-from="pa"]').textContent, 'from Pixel');

  // The iPad cannot reach Ada: a card, counted as waiting.
  const card = () => pane().querySelector('[data-phone-problem="d-b"]');
  await until(() => card(), 'the problem card');
  assert.match(card().textContent, /Your iPad can't reach Ada/);
  assert.equal(waiting(), '1');
  click(card().querySelector('[data-cv-phoneproblem-later]'));
  await until(() => !card(), 'the card put away');
  assert.equal(pane().querySelector('[data-direct-waiting-count]'), null);
  devices.pb.relation = 'orphaned';
  await loadConversationSummaries(true);
  await until(() => card(), 'the card back for the new state');
  assert.equal(waiting(), '1');

  // The paperclip offers the Pixel only; its entry opens the box in the task composer's place.
  click(pane().querySelector('[data-cv-attach]'));
  await until(() => pane().querySelector('[data-cv-phonesend]'), 'the phone entry');
  assert.deepEqual([...pane().querySelectorAll('[data-cv-phonesend]')].map((entry) => entry.getAttribute('data-cv-phonesend')),
    ['pa']);
  click(pane().querySelector('[data-cv-phonesend="pa"]'));
  await until(() => pane().querySelector('[data-phone-send-for="pa"]'), 'the phone box');
  assert.equal(pane().querySelector('[data-order-input]'), null, 'no task box while writing to a phone');
  assert.match(pane().querySelector('[data-phone-send-for="pa"]').textContent, /To Pixel · from Ada/);
  const box = pane().querySelector('[data-phone-send-input]');
  box.value = 'On my way.';
  box.dispatchEvent(new window.Event('input', { bubbles: true }));
  const send = pane().querySelector('[data-phone-send-for="pa"] [data-action="contact-send-as"]');
  assert.equal(send.disabled, false);
  click(send);
  await until(() => sent.length === 1, 'the send');
  assert.deepEqual([sent[0].orvikId, sent[0].contactId, sent[0].body], ['a', 'pa', 'On my way.']);
  click(pane().querySelector('[data-phone-send-for="pa"] [data-cv-phonesend-off]'));
  await until(() => pane().querySelector('[data-order-input="a"]'), 'the task composer back');

  // Two phones sending at once: the newer message on its way is followed first, then the older one.
  const { directLineDeliveryScope } = await import('../src/focus/direct-line-phones.js');
  const out = (id, at) => ({ message_id: id, created_at: at, direction: 'outgoing', content_type: 'text', body: id,
    delivery: 'queued' });
  state.contactHistory['a::pa'].rows = [...state.contactHistory['a::pa'].rows, out('m-old', NOW_S - 5)];
  state.contactHistory['a::pb'].rows = [out('m-new', NOW_S - 2)];
  assert.deepEqual(directLineDeliveryScope('a'), { orvikId: 'a', contactId: 'pb' });
  state.contactHistory['a::pb'].rows = [{ ...out('m-new', NOW_S - 2), delivery: 'read' }];
  assert.deepEqual(directLineDeliveryScope('a'), { orvikId: 'a', contactId: 'pa' });
});

test("a phone's selection: its bar in the line, its messages by id, never the line's notes", async () => {
  await loadContactHistory('a', 'pa', true);
  const bubble = (mid) => pane()?.querySelector(`[data-cv-mid="${mid}"]`);
  const bar = () => document.querySelector('[data-selection-bar]');
  const count = () => bar()?.querySelector('[data-selection-count]')?.textContent;
  await until(() => bubble('c:a:pa:m2') && !bubble('c:a:pa:m-old'), "the phone's history read again");
  click(bubble('c:a:pa:m1').querySelector('[data-cv-msgmore]'));
  await until(() => document.querySelector('[data-cv-msgselect="c:a:pa:m1"]'), 'the bubble menu');
  click(document.querySelector('[data-cv-msgselect="c:a:pa:m1"]'));
  await until(() => count() === '1 item selected', 'the selection');
  assert.equal(bar().getAttribute('data-selection-bar'), 'a:pa');
  assert.equal(document.querySelectorAll('[data-selection-bar]').length, 1, 'one bar');
  assert.equal(bar().closest('[data-direct-line]'), pane(), "the phone's bar stands in the line");

  // A note of the line belongs to another selection: pressing it changes nothing.
  click(bubble('dl:a:n1').querySelector('.bubble'));
  await new Promise((resolve) => setTimeout(resolve, 20));
  assert.equal(count(), '1 item selected');
  click(bar().querySelector('[data-select-all]'));
  await until(() => count() === '2 items selected', 'Select all');
  assert.deepEqual([bubble('c:a:pa:m1'), bubble('c:a:pa:m2'), bubble('dl:a:n1')].map((one) => one.classList.contains('selected')),
    [true, true, false]);
  click(bar().querySelector('[data-selection-copy]'));
  await until(() => copied.length === 1, 'the copy');
  assert.equal(copied[0], 'Hello from the phone.\n\nHi back.');

  // "Show only these" draws no phone message, so the selection acts on none.
  click(pane().querySelector('[data-cv-onlywaiting]'));
  await until(() => count() === '', 'the waiting view');
  click(pane().querySelector('[data-cv-onlywaiting]'));
  await until(() => count() === '2 items selected', 'the whole line again');

  const remove = () => bar().querySelector('[data-selection-delete]');
  click(remove());
  await until(() => remove()?.textContent !== 'Remove from this device', 'the second press asked for');
  click(remove());
  await until(() => shell.calls.some((call) => call.command === 'desktop_local_delete'), 'the remove');
  assert.deepEqual(shell.calls.find((call) => call.command === 'desktop_local_delete').args,
    { orvikId: 'a', noteIds: [], messageIds: ['m1', 'm2'] });
  await until(() => !bar() && !bubble('c:a:pa:m1') && !bubble('c:a:pa:m2'), "the phone's messages gone");
  assert.ok(bubble('dl:a:n1'), 'the note stays');
});

test('Chats learns from the Direct line which phones it shows, so a message from one is read again', async () => {
  await openDirectLineOf('a');
  await until(() => pane(), 'the line');
  const { chatsHooks } = await import('../src/conversations/chats-hooks.js');
  const shows = () => ['pa', 'pb', 'someone'].map((contactId) => chatsHooks.directLineShowsPhone('a', contactId));
  assert.deepEqual(shows(), [true, true, false]);
  state.chats.selected = 'c:a:someone';
  assert.deepEqual(shows(), [false, false, false], 'another conversation open');
  state.chats.selected = directKey('a');
});

test("a phone's file kept aside asks for the held list itself and, the one match, offers Keep and Delete", async () => {
  await openDirectLineOf('a');
  await until(() => pane(), 'the line');
  heldItems.push({ item_id: 'q1', original_name: 'scan.pdf', file_size: 40, status: 'quarantined' });
  phoneFiles.pa = [{ transfer_id: 't-scan', direction: 'incoming', status: 'quarantined', file_name: 'scan.pdf',
    file_size: 40, created_at: NOW_S - 80 }];
  const { invalidateContactFiles } = await import('../src/conversations/contact-files.js');
  invalidateContactFiles('a', 'pa');
  const keys = () => [...(pane()?.querySelectorAll('[data-cv-holdaction]') ?? [])].map((button) =>
    [button.textContent, button.getAttribute('data-cv-holditem'), button.getAttribute('data-cv-holdtransfer')]);
  await until(() => keys().length, "the phone file's hold keys");
  assert.deepEqual(keys(), [['Keep it', 'q1', 't-scan'], ['Delete it', 'q1', 't-scan']]);
  assert.deepEqual(heldReads, ['a'], 'one unforced read for the orvik');
});

test("the Direct line's row counts its phones' unread messages, none below zero, whatever the list's search", async () => {
  const { directLinePhoneUnread } = await import('../src/focus/direct-line-phones.js');
  const { chatDirectRow } = await import('../src/conversations/chats-rows.js');
  const { chatClusters } = await import('../src/conversations/chats-clusters.js');
  const unread = { pa: 3, pb: -2 };
  await loadConversationSummaries(true);
  await until(() => state.chats.summaries?.conversations?.length, 'the phone conversations');
  const summaries = state.chats.summaries;
  state.chats.summaries = { ...summaries, conversations: summaries.conversations.map((row) =>
    ({ ...row, owner_unread_count: unread[row.conversation_id] ?? row.owner_unread_count })) };
  assert.equal(directLinePhoneUnread('a'), 3);
  assert.equal(directLinePhoneUnread('nobody'), 0);
  // A search that neither phone matches leaves the line's own count alone.
  const clusters = chatClusters({ filterSet: { a: true }, search: 'zzz-no-phone' });
  const line = clusters.directLines.find((row) => row.bot?.orvik_id === 'a')
    ?? chatClusters({ filterSet: {}, search: '' }).directLines.find((row) => row.bot?.orvik_id === 'a');
  const holder = document.createElement('div');
  holder.innerHTML = chatDirectRow(line, { clusters });
  assert.equal(holder.querySelector('.chat-badge.unread')?.textContent, String(3 + Math.max(0, Number(line.unread) || 0)));
  state.chats.summaries = summaries;
});

test("a skill in the menu of the phone box opens the Share picker for that skill with the phone ticked", async () => {
  await openDirectLineOf('a');
  await until(() => pane(), 'the line');
  click(pane().querySelector('[data-cv-attach]'));
  await until(() => pane().querySelector('[data-cv-phonesend="pa"]'), 'the phone entry');
  click(pane().querySelector('[data-cv-phonesend="pa"]'));
  await until(() => pane().querySelector('[data-phone-send-for="pa"]'), 'the phone box');
  if (!pane().querySelector('[data-direct-attach-menu]')) click(pane().querySelector('[data-cv-attach]'));
  const skill = () => pane().querySelector('[data-cv-attach-skill-send="sk-1:pa"]');
  await until(() => skill(), "the orvik's skill in the phone's menu");
  assert.match(skill().textContent, /Skill: Tidy notes/);
  click(skill());
  await until(() => state.chats.sharePick, 'the Share picker');
  const { kind, catalogId, identity, initialContactId, name } = state.chats.sharePick;
  assert.deepEqual({ kind, catalogId, identity, initialContactId, name },
    { kind: 'skill', catalogId: 'sk-1', identity: 'a', initialContactId: 'pa', name: 'Tidy notes' });
  assert.equal(pane().querySelector('[data-direct-attach-menu]'), null, 'the menu closes');
  assert.ok(!shell.calls.some((call) => call.command === 'desktop_skill_share'), 'nothing is sent from the menu');
  const { closeSharePick } = await import('../src/transfers/share-picker.js');
  closeSharePick();
  click(pane().querySelector('[data-cv-phonesend-off]') ?? document.body);
});
