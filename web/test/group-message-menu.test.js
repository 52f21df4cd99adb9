// A room's message menu in the Chats screen, in a jsdom document over a fake
// data store: Reply quotes the message into the room's draft, Remove deletes
// every local copy and toasts the receipt, Forward hands the words to the
// share picker, Select starts a selection whose two-press Remove deletes
// every carrier's copies, and a room's row menu waits for stale member reads.
import { test, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, settle, dismissToast } from './frame-harness.js';

installDom({ width: 1400 });
const { state } = await import('../src/core/app-state.js');
const { render, frameHooks } = await import('../src/frame/frame.js');
const { installEventDispatch, dispatchHooks } = await import('../src/frame/dispatch.js');
const { installKeyboard, keyboardHooks } = await import('../src/frame/keyboard.js');
const { registerScreen } = await import('../src/frame/screens.js');
const { installChatsScreen } = await import('../src/conversations/chats-screen.js');
const { installChatsContacts } = await import('../src/conversations/chats-contacts.js');
const { installContactConversation } = await import('../src/conversations/contact-conversation.js');
const { installGroupRooms } = await import('../src/groups/group-install.js');
const { installGroupFiles } = await import('../src/groups/group-files-install.js');
const { chatGroupDataKey } = await import('../src/groups/group-data.js');
const { groupDraftText, setGroupDraftSegments, groupComposerEnv } = await import('../src/groups/group-composer.js');
const { groupDeliveryEnv } = await import('../src/groups/group-delivery.js');
const { fillChatsHooks } = await import('../src/conversations/chats-hooks.js');
after(dismissToast);

const store = {
  calls: [],
  deleteAnswers: {},
  async localDelete(args) {
    store.calls.push(['localDelete', args]);
    const answer = store.deleteAnswers[args.orvikId];
    if (answer instanceof Error) throw answer;
    return answer;
  },
  async contactList(orvikId) { return { orvik_id: orvikId, contacts: [] }; },
  async conversationSummaries() { return state.chats.summaries; },
  getError: () => '',
  getContactReadError: () => '',
};

installEventDispatch();
installKeyboard();
installChatsScreen({ registerScreen, frameHooks, dispatchHooks, keyboardHooks, store, render });
installContactConversation({ store, render, frameHooks, dispatchHooks, keyboardHooks });
const picks = [];
installChatsContacts({ store, render, frameHooks, dispatchHooks, keyboardHooks, sharePick: (pick) => picks.push(pick) });
installGroupRooms({ store, render, dispatchHooks, keyboardHooks });
installGroupFiles({ render, dispatchHooks });

const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => Array.from(document.querySelectorAll(selector));
const NOW = Math.floor(Date.now() / 1000);
const removed = (ids) => ({ data: { deleted_notes: [], deleted_messages: ids, message: `Removed ${ids.length} items.` } });

beforeEach(() => {
  // Reads the room starts stay in flight: the test seeds what they would bring.
  globalThis.window.QuillmereShell = { core: { invoke: () => new Promise(() => {}) } };
  groupDeliveryEnv.setTimer = () => 0;
  groupComposerEnv.setTimer = () => 0;
  state.view = 'chats';
  state.projection = { roster: [{ orvik_id: 'o1', display_name: 'Orla', codename: 'Orla' },
    { orvik_id: 'o2', display_name: 'Otto', codename: 'Otto' }] };
  state.chats.summaries = { conversations: [
    { kind: 'group', conversation_id: 'g1', identity: 'o1', display_name: 'Plans', last_activity_at: NOW,
      owner_unread_count: 0 },
    { kind: 'group', conversation_id: 'g1', identity: 'o2', display_name: 'Plans', last_activity_at: NOW,
      owner_unread_count: 0 },
  ] };
  state.chats.summariesAtMs = Date.now();
  state.chats.selected = 'g:g1';
  state.chats.filterSet = { o1: true, o2: true };
  state.chats.railView = 'all';
  state.chats.ctxMenu = null;
  state.chats.hiddenGroupsLoaded = true;
  state.chats.groupBroadcasts = {};
  state.chats.groups = {};
  state.chats.groupMembers = {};
  state.chats.groupAttachments = {};
  for (const carrier of ['o1', 'o2']) {
    state.chats.groups[chatGroupDataKey(carrier, 'g1')] = { loaded: true, loading: false, error: '', entries: [
      { message_id: 'm1', direction: 'incoming', body: 'first line\nsecond line', created_at: NOW - 60,
        sender_quillmere_id: 'q-bo' },
      { message_id: 'm2', direction: 'incoming', body: '', created_at: NOW - 30, sender_quillmere_id: 'q-bo' },
    ] };
  }
  state.chats.sendAs = {};
  state.selectMode = false;
  state.selectionDeleteConfirm = null;
  picks.length = 0;
  state.toast = null;
  setGroupDraftSegments('g:g1', [{ kind: 'text', text: 'my words' }]);
  store.calls = [];
  render();
});

async function openMenuOn(mid) {
  const bubble = $$('[data-cv-mid]').find((one) => one.getAttribute('data-cv-mid') === mid);
  assert.ok(bubble, `the room draws ${mid} with a menu`);
  bubble.querySelector('[data-cv-msgmore]').click();
  await settle();
  return $$('.ctx-menu [role="menuitem"]');
}

test('a written group message offers every message verb; a message without words has no menu', async () => {
  assert.equal($$('[data-cv-mid]').length, 1, 'only the written message opens a menu');
  const items = await openMenuOn('g:o1:g1:m1');
  assert.deepEqual(items.map((item) => item.textContent), ['Reply', 'Copy', 'Forward…',
    'Start a collaboration from this', 'Select', 'Remove from this device']);
  assert.ok(items.every((item) => !item.disabled));
});

test('Forward hands the words to the share picker from the room\'s speaker, named by their first 42 characters', async () => {
  const long = `${'🙂'.repeat(40)}abcdef`;
  const cases = [
    { name: 'short message, default speaker', body: 'first line\nsecond line', speaker: null,
      pick: { kind: 'message', name: 'first line\nsecond line', text: 'first line\nsecond line', identity: 'o1' } },
    { name: 'long message, chosen speaker', body: long, speaker: 'o2',
      pick: { kind: 'message', name: `${'🙂'.repeat(40)}ab…`, text: long, identity: 'o2' } },
  ];
  for (const c of cases) {
    picks.length = 0;
    state.chats.ctxMenu = null;
    state.chats.sendAs = c.speaker ? { 'g:g1': c.speaker } : {};
    for (const carrier of ['o1', 'o2']) {
      const held = state.chats.groups[chatGroupDataKey(carrier, 'g1')];
      held.entries = [{ ...held.entries[0], body: c.body }, ...held.entries.slice(1)];
    }
    render();
    const items = await openMenuOn('g:o1:g1:m1');
    items.find((item) => item.textContent === 'Forward…').click();
    await settle();
    assert.equal($('.ctx-menu'), null, c.name);
    assert.deepEqual(picks, [c.pick], c.name);
  }
});

test('Start a collaboration from this seeds the room\'s start panel with the words', async () => {
  const started = [];
  fillChatsHooks({ startCollaboration: (row, options) => started.push([row.key, options]) });
  const items = await openMenuOn('g:o1:g1:m1');
  items.find((item) => item.textContent === 'Start a collaboration from this').click();
  await settle();
  assert.deepEqual(started, [['g:g1', { seed: 'first line\nsecond line' }]]);
});

test('Select starts a room selection; a click adds a message without words; two presses remove both everywhere',
  async () => {
    store.deleteAnswers = { o1: removed(['m1', 'm2']), o2: removed(['m1', 'm2']) };
    const items = await openMenuOn('g:o1:g1:m1');
    items.find((item) => item.textContent === 'Select').click();
    await settle();
    assert.deepEqual([state.selectMode.scope, state.selectMode.selection.ids], ['o1:g:g1', ['m1']]);
    const selectedRows = () => $$('.group-stream .v7-row.selected').map((li) => li.getAttribute('data-stable-key'));
    assert.deepEqual(selectedRows(), ['m:m1']);
    $$('[data-msg]').find((one) => one.getAttribute('data-msg') === 'g:o1:g1:m2').click();
    await settle();
    assert.deepEqual(selectedRows(), ['m:m1', 'm:m2']);
    $('[data-selection-delete]').click();
    await settle();
    assert.equal($('[data-selection-delete]').textContent, 'Remove 2 from this device');
    assert.deepEqual(store.calls, [], 'the first press removes nothing');
    $('[data-selection-delete]').click();
    for (let i = 0; i < 4; i += 1) await settle();
    assert.deepEqual(store.calls.map(([, args]) => [args.orvikId, args.messageIds]).sort(),
      [['o1', ['m1', 'm2']], ['o2', ['m1', 'm2']]]);
    assert.deepEqual(state.toast, { title: 'Removed from this computer', tone: 'green',
      body: 'Removed every local ORvik copy of the selected group message. The other members still have their copy.' });
    assert.equal(state.selectMode, false);
    assert.deepEqual(selectedRows(), []);
  });

test('a selected message that left the transcript is not removed; an empty selection arms nothing', async () => {
  store.deleteAnswers = { o1: removed(['m1']), o2: removed(['m1']) };
  state.selectMode = { on: true, scope: 'o1:g:g1', selection: { ids: ['m1', 'gone'] } };
  render();
  $('[data-selection-delete]').click();
  await settle();
  assert.equal($('[data-selection-delete]').textContent, 'Remove 1 from this device');
  $('[data-selection-delete]').click();
  for (let i = 0; i < 4; i += 1) await settle();
  assert.ok(store.calls.length === 2 && store.calls.every(([, args]) => args.messageIds.join() === 'm1'));

  store.calls = [];
  state.selectMode = { on: true, scope: 'o1:g:g1', selection: { ids: ['gone'] } };
  render();
  $('[data-selection-delete]').click();
  await settle();
  assert.equal(state.selectionDeleteConfirm, null);
  assert.deepEqual(store.calls, []);
});

test('Reply puts the quoted message in front of the room draft and closes the menu', async () => {
  const items = await openMenuOn('g:o1:g1:m1');
  items.find((item) => item.textContent === 'Reply').click();
  await settle();
  assert.equal($('.ctx-menu'), null);
  assert.equal(groupDraftText('g:g1'), '> first line\n> second line\n\nmy words');
});

test('Remove deletes the message on every carrier and toasts the receipt', async () => {
  const cases = [
    { name: 'all copies gone', answers: { o1: removed(['m1']), o2: removed(['m1']) },
      toast: ['Removed from this computer', 'green'] },
    { name: 'already absent', answers: { o1: removed([]), o2: removed([]) }, toast: ['Nothing removed', 'amber'] },
    { name: 'one carrier failed', answers: { o1: removed(['m1']), o2: new Error('down') },
      toast: ['Partly removed', 'amber'] },
  ];
  for (const c of cases) {
    store.calls = [];
    store.deleteAnswers = c.answers;
    state.chats.ctxMenu = null;
    render();
    const items = await openMenuOn('g:o1:g1:m1');
    items.find((item) => item.textContent === 'Remove from this device').click();
    await settle();
    await settle();
    assert.deepEqual(store.calls.map(([, args]) => args.orvikId).sort(), ['o1', 'o2'], c.name);
    assert.ok(store.calls.every(([, args]) => args.messageIds.join() === 'm1' && args.noteIds.length === 0), c.name);
    assert.deepEqual([state.toast?.title, state.toast?.tone], c.toast, c.name);
  }
});

test('the room row menu toggles its notification level between Mute and Mentions, with the settled words', async () => {
  const steps = [
    { press: 'Mute', level: 'mute', title: 'Muted',
      body: "Muted on this device — this group won't alert you. Messages still arrive and count as unread." },
    { press: 'Unmute', level: 'mentions', title: 'Unmuted',
      body: 'Unmuted on this device — this group can alert you again when a message mentions one of your ORviks.' },
  ];
  state.chats.groupNotif = {};
  state.chats.railView = 'groups';
  // The menu of a room opens on fresh member reads of every carrier.
  for (const carrier of ['o1', 'o2']) {
    state.chats.groupMembers[chatGroupDataKey(carrier, 'g1')] = { loaded: true, atMs: Date.now(), members: [] };
  }
  render();
  for (const step of steps) {
    const rowElement = $$('[data-cv-row]').find((one) => one.getAttribute('data-cv-row') === 'g:g1');
    rowElement.dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
    await settle();
    const item = $$('.ctx-menu [role="menuitem"]').find((one) => one.hasAttribute('data-cv-rowmute'));
    assert.equal(item?.textContent, step.press);
    item.click();
    await settle();
    assert.equal(state.chats.groupNotif['g:g1'], step.level, step.press);
    assert.deepEqual([state.toast?.title, state.toast?.body], [step.title, step.body], step.press);
  }
});

test('a room whose member reads are stale opens its menu only once every carrier\'s read ended; a click cancels it',
  async () => {
    const cases = [
      { name: 'both reads end', cancel: false, menu: true },
      { name: 'a click while waiting', cancel: true, menu: false },
    ];
    for (const c of cases) {
      const waiting = new Map();
      globalThis.window.QuillmereShell = { core: { invoke: (command, args) => {
        if (command === 'desktop_group_members') {
          return new Promise((resolve) => waiting.set(args.orvikId, () => resolve({ members: [] })));
        }
        if (command === 'desktop_group_settings') return Promise.resolve({ settings: {} });
        return new Promise(() => {});
      } } };
      state.chats.groupMembers = {
        // o1 read long ago, o2 never: both are asked again before the menu shows.
        [chatGroupDataKey('o1', 'g1')]: { loaded: true, atMs: Date.now() - 3_600_000, members: [] },
      };
      state.chats.ctxMenu = null;
      state.chats.ctxMenuPending = null;
      state.chats.railView = 'groups';
      render();
      const rowElement = $$('[data-cv-row]').find((one) => one.getAttribute('data-cv-row') === 'g:g1');
      rowElement.dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5,
        clientY: 5 }));
      await settle();
      assert.equal($('.ctx-menu'), null, c.name);
      assert.equal(state.chats.ctxMenuPending?.key, 'g:g1', c.name);
      assert.deepEqual([...waiting.keys()].sort(), ['o1', 'o2'], c.name);
      if (c.cancel) document.body.click();
      waiting.get('o1')();
      for (let i = 0; i < 4; i += 1) await settle();
      assert.equal($('.ctx-menu'), null, `${c.name}: one read still runs`);
      waiting.get('o2')();
      for (let i = 0; i < 6; i += 1) await settle();
      assert.equal(Boolean($('.ctx-menu')), c.menu, c.name);
      if (c.menu) assert.equal($$('.ctx-menu [role="menuitem"]')[0].textContent, 'Group info');
    }
  });

test('Escape closes an open ⋯ disclosure and puts focus on its summary', async () => {
  const holder = document.createElement('div');
  holder.innerHTML = '<details class="v7-more" open><summary>⋯</summary><div class="v7-menu"><button>One</button></div>'
    + '</details><details class="v7-more"><summary>⋯</summary></details>';
  document.body.appendChild(holder);
  const [open, closed] = holder.querySelectorAll('details');
  open.querySelector('button').focus();
  open.querySelector('button').dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  await settle();
  assert.equal(open.open, false);
  assert.equal(closed.open, false);
  assert.equal(document.activeElement, open.querySelector('summary'));
  holder.remove();
});

test('closing the ⋯ disclosures keeps open only the one asked to stay', async () => {
  const { closeV7MoreMenus } = await import('../src/conversations/contact-stream.js');
  const holder = document.createElement('div');
  holder.innerHTML = '<details class="v7-more" open></details><details class="v7-more" open></details>'
    + '<details class="other" open></details>';
  document.body.appendChild(holder);
  const [first, second, other] = holder.querySelectorAll('details');
  for (const [keep, want] of [[second, [false, true]], [null, [false, false]]]) {
    first.open = true;
    second.open = true;
    closeV7MoreMenus(keep, document);
    assert.deepEqual([first.open, second.open], want);
    assert.equal(other.open, true, 'another disclosure is not a ⋯ menu');
  }
  holder.remove();
});

test('in a contact conversation Forward goes from the conversation\'s orvik; a selection acts only on drawn rows',
  async () => {
    state.chats.summaries = { conversations: [...state.chats.summaries.conversations,
      { kind: 'contact', conversation_id: 'c1', identity: 'o2', display_name: 'Ana', last_activity_at: NOW,
        owner_unread_count: 0 }] };
    state.contactsByOrvik = { o2: { rows: [{ contact_id: 'c1', name: 'Ana' }], loading: false, loaded: true, error: '' } };
    state.contactHistory = { 'o2::c1': { loaded: true, rows: [
      { message_id: 'k2', direction: 'outgoing', body: 'see you', created_at: NOW - 10 },
      { message_id: 'k1', direction: 'incoming', body: 'hello', created_at: NOW - 20 },
    ] } };
    state.chats.selected = 'c:o2:c1';
    render();
    const items = await openMenuOn('c:o2:c1:k1');
    items.find((item) => item.textContent === 'Forward…').click();
    await settle();
    assert.deepEqual(picks, [{ kind: 'message', name: 'hello', text: 'hello', identity: 'o2' }]);

    store.deleteAnswers = { o2: removed(['k1']) };
    (await openMenuOn('c:o2:c1:k1')).find((item) => item.textContent === 'Select').click();
    await settle();
    assert.deepEqual(state.selectMode.drawn, { scope: 'o2:c1', selected: 'c:o2:c1', ids: ['k1', 'k2'] });
    $('[data-selection-delete]').click();
    await settle();
    assert.equal($('[data-selection-delete]').textContent, 'Remove 1 from this device');
    // A row that arrived after the last paint is not acted on, even when selected.
    state.contactHistory['o2::c1'].rows = [{ message_id: 'k3', direction: 'incoming', body: 'new', created_at: NOW },
      ...state.contactHistory['o2::c1'].rows];
    state.selectMode = { ...state.selectMode, selection: { ids: ['k1', 'k3'] } };
    $('[data-selection-delete]').click();
    for (let i = 0; i < 4; i += 1) await settle();
    assert.deepEqual(store.calls, [['localDelete', { orvikId: 'o2', noteIds: [], messageIds: ['k1'] }]]);
  });

// File and skill cards of a room: a card that may be picked carries the
// message address, so ⋯ and a right-click open the message menu with the
// text verbs greyed for what the card is; a share still going out has none.
const FILE_CARD = { version: 'v2', kind: 'file', fanout_id: 'f-file', file_name: 'plan.pdf', file_size: 2048,
  store: 'uploading', share_expires_at_ms: 0 };
const SKILL_CARD = { version: 'v1', kind: 'skill', fanout_id: 'f-skill', skill_name: 'Tidy' };

function seedCards(cards) {
  for (const carrier of ['o1', 'o2']) {
    const held = state.chats.groups[chatGroupDataKey(carrier, 'g1')];
    held.entries = [...held.entries, ...cards.map((card, index) => ({
      message_id: card.id, direction: card.direction ?? 'incoming', body: '', content_type: 'json',
      created_at: NOW - 20 + index, sender_quillmere_id: 'q-bo', attachment: card.marker }))];
  }
  render();
}

const cardBubble = (mid) => $$('.attachment-bubble').find((one) => one.getAttribute('data-msg') === mid);

test('a file, a skill and an unknown card each open the message menu with the text verbs greyed for what they are',
  async () => {
    seedCards([{ id: 'card-file', marker: FILE_CARD }, { id: 'card-skill', marker: SKILL_CARD },
      { id: 'card-other', marker: { unsupported: true } }]);
    const cases = [
      { mid: 'g:o1:g1:card-file', noun: 'file' },
      { mid: 'g:o1:g1:card-skill', noun: 'skill' },
      { mid: 'g:o1:g1:card-other', noun: 'shared item' },
    ];
    for (const c of cases) {
      state.chats.ctxMenu = null;
      render();
      assert.equal(cardBubble(c.mid)?.getAttribute('data-cv-mid'), c.mid, c.noun);
      const items = await openMenuOn(c.mid);
      const drawn = items.map((item) => [item.textContent, item.disabled, item.getAttribute('title') ?? '']);
      assert.deepEqual(drawn, [
        ['Reply', true, `There's nothing written here to quote — this row is a ${c.noun}.`],
        ['Copy', true, `There's nothing written here to copy — this row is a ${c.noun}.`],
        ['Forward…', true, `There's nothing written here to pass along — this row is a ${c.noun}.`],
        ['Start a collaboration from this', true, `There's nothing written here to start from — this row is a ${c.noun}.`],
        ['Select', false, ''],
        ['Remove from this device', false, ''],
      ], c.noun);
      // The first enabled item takes the roving focus.
      assert.equal(document.activeElement?.textContent, 'Select', c.noun);
      // A right-click on the card opens the same menu.
      state.chats.ctxMenu = null;
      render();
      cardBubble(c.mid).querySelector('.attachment-card').dispatchEvent(new window.MouseEvent('contextmenu',
        { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
      await settle();
      assert.deepEqual($$('.ctx-menu [role="menuitem"]').map((item) => item.textContent),
        drawn.map(([label]) => label), `${c.noun}: right-click`);
    }
  });

test('the owner\'s own card has a menu once its share settled and none while it still goes out, which picking says',
  async () => {
    const counted = (status) => ({ fanoutId: 'f-skill', broadcastId: 'f-skill', kind: 'skill', inFlight: 0, failed: 0,
      cancelled: 0, failures: [], members: null, ...status });
    const cases = [
      { name: 'skill still sending', marker: SKILL_CARD,
        status: counted({ state: 'sending', recipients: 2, sent: 0, pending: 2 }), menu: false,
        hold: 'Still sending — stop it first, then it can be removed from this computer.' },
      { name: 'file still shared', marker: FILE_CARD, fanoutId: 'f-file',
        status: { fanoutId: 'f-file', fileShare: true, kind: 'file', state: 'available' }, menu: false,
        hold: 'Still shared — stop sharing first, then it can be removed from this computer.' },
      { name: 'skill settled', marker: SKILL_CARD, status: counted({ state: 'completed', recipients: 2, sent: 2, pending: 0 }),
        menu: true, hold: null },
      { name: 'file share ended', marker: FILE_CARD, fanoutId: 'f-file',
        status: { fanoutId: 'f-file', fileShare: true, kind: 'file', state: 'ended' }, menu: true, hold: null },
      { name: 'not yet read', marker: SKILL_CARD, status: null, menu: true, hold: null },
    ];
    for (const c of cases) {
      const fanoutId = c.fanoutId ?? 'f-skill';
      state.chats.groupAttachments = c.status ? { [`o1:g1:${fanoutId}`]: { identity: 'o1', groupId: 'g1', fanoutId,
        status: c.status } } : {};
      state.chats.ctxMenu = null;
      state.selectMode = false;
      for (const carrier of ['o1', 'o2']) {
        const held = state.chats.groups[chatGroupDataKey(carrier, 'g1')];
        held.entries = held.entries.filter((entry) => !entry.attachment);
      }
      seedCards([{ id: 'mine', direction: 'outgoing', marker: c.marker }]);
      const bubble = () => $$('.attachment-bubble').find((one) => one.getAttribute('data-msg')?.endsWith(':g1:mine'));
      assert.ok(bubble(), c.name);
      assert.equal(bubble().hasAttribute('data-cv-mid'), c.menu, c.name);
      assert.equal(Boolean(bubble().querySelector('[data-cv-msgmore]')), c.menu, c.name);
      assert.equal(bubble().querySelector('[data-card-hold]'), null, `${c.name}: says nothing until picking`);
      bubble().dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
      await settle();
      assert.equal(Boolean($('.ctx-menu')), c.menu, c.name);
      state.chats.ctxMenu = null;
      state.selectMode = { on: true, scope: 'o1:g:g1', selection: { ids: ['m1'] } };
      render();
      assert.equal(bubble().querySelector('[data-card-hold]')?.textContent ?? null, c.hold, c.name);
    }
  });

test('Select on a card picks the card; Remove on a card deletes it on every carrier', async () => {
  seedCards([{ id: 'card-file', marker: FILE_CARD }]);
  (await openMenuOn('g:o1:g1:card-file')).find((item) => item.textContent === 'Select').click();
  await settle();
  assert.deepEqual([state.selectMode.scope, state.selectMode.selection.ids], ['o1:g:g1', ['card-file']]);
  state.selectMode = false;
  render();
  store.deleteAnswers = { o1: removed(['card-file']), o2: removed(['card-file']) };
  (await openMenuOn('g:o1:g1:card-file')).find((item) => item.textContent === 'Remove from this device').click();
  for (let i = 0; i < 4; i += 1) await settle();
  assert.deepEqual(store.calls.map(([, args]) => [args.orvikId, args.messageIds]).sort(),
    [['o1', ['card-file']], ['o2', ['card-file']]]);
  assert.equal(state.toast?.title, 'Removed from this computer');
});
