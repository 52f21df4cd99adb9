// The Chats screen with its contacts part installed, in a jsdom document
// over a fake data store: the editors' keys and typing, the context menu's
// doors, focus and handlers, and the selection bar's two presses.
import { test, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, key, settle, dismissToast } from './frame-harness.js';

installDom({ width: 1400 });
const { state } = await import('../src/core/app-state.js');
const { render, frameHooks, paintsBegun } = await import('../src/frame/frame.js');
const { installEventDispatch, dispatchHooks } = await import('../src/frame/dispatch.js');
const { installKeyboard, keyboardHooks } = await import('../src/frame/keyboard.js');
const { registerScreen } = await import('../src/frame/screens.js');
const { installChatsScreen } = await import('../src/conversations/chats-screen.js');
const { installChatsContacts } = await import('../src/conversations/chats-contacts.js');
const { installContactConversation } = await import('../src/conversations/contact-conversation.js');
const { chatsHooks } = await import('../src/conversations/chats-hooks.js');
const { chatMenuRows, ctxMenuActiveIndex, drawnMenuItems, CHAT_MENU_ACTION_ATTRS } =
  await import('../src/conversations/chat-menu.js');
const { contextMenuFor } = await import('../src/frame/context-menu-model.js');
after(dismissToast);

const store = {
  calls: [],
  contacts: [{ contact_id: 'c1', name: 'Ana', name_source: 'peer_display_name', note: null }],
  deleteAnswer: { data: { deleted_notes: [], deleted_messages: ['m1', 'm2'], message: 'Removed 2 items.' } },
  async contactList(orvikId) {
    store.calls.push(['contactList', orvikId]);
    return { orvik_id: orvikId, contacts: store.contacts };
  },
  async contactSetAlias(orvikId, contactId, alias) {
    store.calls.push(['contactSetAlias', orvikId, contactId, alias]);
    return { status: 'ok', orvik_id: orvikId, contact_id: contactId, alias };
  },
  async localDelete(args) {
    store.calls.push(['localDelete', args]);
    return store.deleteAnswer;
  },
  async contactHistory(orvikId, contactId) {
    return { contact_id: contactId, messages: state.contactHistory['o1::c1']?.rows ?? [] };
  },
  async conversationSummaries() {
    return state.chats.summaries;
  },
  getError: () => '',
  getContactReadError: () => '',
  focuses: [],
  setReadFocus(focus) {
    store.focuses.push(JSON.stringify(focus));
  },
};

let renders = 0;
const counted = () => {
  renders += 1;
  render();
};
dispatchHooks.render = counted;
keyboardHooks.render = counted;
installEventDispatch();
installKeyboard();
installChatsScreen({ registerScreen, frameHooks, dispatchHooks, keyboardHooks, store, render: counted });
installContactConversation({ store, render: counted, frameHooks, dispatchHooks, keyboardHooks });
installChatsContacts({ store, render: counted, paintsBegun, frameHooks, dispatchHooks, keyboardHooks });

const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => Array.from(document.querySelectorAll(selector));
const NOW = Math.floor(Date.now() / 1000);

beforeEach(() => {
  state.view = 'chats';
  state.projection = { roster: [{ orvik_id: 'o1', display_name: 'Pim', codename: 'Pim' }] };
  state.chats.summaries = { conversations: [
    { kind: 'contact', conversation_id: 'c1', identity: 'o1', display_name: 'Ana', last_activity_at: NOW,
      owner_unread_count: 0 },
  ] };
  state.chats.summariesAtMs = Date.now();
  state.chats.selected = 'c:o1:c1';
  state.chats.filterSet = { o1: true };
  state.chats.railView = 'all';
  state.chats.infoOpen = false;
  state.chats.ctxMenu = null;
  state.chats.nameEdit = null;
  state.chats.hiddenGroupsLoaded = true;
  state.contactsByOrvik = { o1: { rows: store.contacts, loading: false, loaded: true, settledGeneration: 0, error: '' } };
  state.contactListGenerationByOrvik = {};
  state.contactHistory = { 'o1::c1': { rows: [
    { message_id: 'm1', direction: 'incoming', body: 'Hello there', created_at: NOW - 60 },
    { message_id: 'm2', direction: 'incoming', body: '', created_at: NOW - 30 },
  ] } };
  state.selectMode = false;
  state.selectionDeleteConfirm = null;
  store.calls = [];
  renders = 0;
  render();
});

test("every draw tells the read lanes which conversations the owner is in, when that changed", async () => {
  const { selectConversationKey } = await import('../src/conversations/chats-opening.js');
  const summaries = (phone) => ({ conversations: [...state.chats.summaries.conversations.filter((row) => !row.owner_device),
    ...(phone ? [{ kind: 'contact', conversation_id: 'p1', identity: 'o1', display_name: 'My phone', last_activity_at: NOW,
      owner_unread_count: 0, owner_device: { contact_id: 'p1', last_heard_at: NOW } }] : [])] });
  const steps = [
    // what happens before the draw, the focus the lanes hold afterwards
    ['the contact conversation is open', () => {}, { o1: ['c1'] }],
    ["the Direct line opens before its phone is known", () => selectConversationKey('dl:o1'), {}],
    ['its phone becomes known while the line stays open', () => { state.chats.summaries = summaries(true); },
      { o1: ['p1'] }],
    ['another screen', () => { state.view = 'desktop'; }, {}],
    ['back on Chats', () => { state.view = 'chats'; }, { o1: ['p1'] }],
  ];
  for (const [what, step, focus] of steps) {
    step();
    render();
    await settle();
    assert.equal(store.focuses.at(-1), JSON.stringify(focus), what);
  }
  const sent = store.focuses.length;
  render();
  await settle();
  assert.equal(store.focuses.length, sent, 'a draw that changes nothing sends nothing');
});

test('the drawn rows of a menu: only verbs with a handler, greyed ones with their reason, one tab stop', () => {
  const items = contextMenuFor('message', { has_text: false, attachment_kind: 'file' });
  const drawn = drawnMenuItems('message', items);
  assert.deepEqual(drawn.map((item) => item.attr), ['data-cv-msgreply', 'data-cv-msgcopy', 'data-cv-msgforward',
    'data-cv-msgselect', 'data-cv-msgdelete']);
  const box = document.createElement('div');
  box.innerHTML = chatMenuRows('message', [...items, { id: 'no-handler', label: 'Nowhere', enabled: true }], 'c:o1:c1:m1', 1);
  const buttons = Array.from(box.querySelectorAll('[role="menuitem"]'));
  assert.equal(buttons.length, 5, 'an item without a handler is not drawn');
  assert.ok(buttons[0].disabled);
  assert.match(buttons[0].title, /this row is a file\.$/);
  assert.deepEqual(buttons.map((b) => b.getAttribute('tabindex')), ['-1', '-1', '-1', '-1', '0'],
    'the second enabled item holds the tab stop');
  assert.equal(buttons[4].className, 'danger');
  assert.equal(buttons[4].getAttribute('data-cv-msgdelete'), 'c:o1:c1:m1');
  const cases = [[undefined, 3, 0], ['x', 3, 0], [7, 3, 2], [-2, 3, 0], [1, 0, 0]];
  for (const [at, count, want] of cases) assert.equal(ctxMenuActiveIndex(at, count), want, `${at} of ${count}`);
  assert.ok(Object.values(CHAT_MENU_ACTION_ATTRS['list-row']).includes('data-cv-editname'));
});

test('a right-click on a contact row opens its menu; the arrows move among enabled items; Escape hands focus back',
  async () => {
    const row = $('[data-cv-row="c:o1:c1"]');
    row.focus();
    row.dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 50 }));
    await settle();
    const menu = $('.ctx-menu');
    assert.ok(menu, 'the menu is drawn');
    assert.equal(menu.getAttribute('aria-label'), 'Conversation actions');
    const labels = $$('.ctx-menu [role="menuitem"]').map((item) => item.textContent);
    assert.deepEqual(labels, ['Pin', 'Start a collaboration', 'Mute', 'Edit contact name', 'Add a private note',
      'Remove contact']);
    assert.equal(document.activeElement, $('.ctx-menu [role="menuitem"]'), 'focus moves onto the first item');
    key(document.activeElement, { key: 'End' });
    assert.equal(document.activeElement.textContent, 'Remove contact');
    key(document.activeElement, { key: 'ArrowDown' });
    assert.equal(document.activeElement.textContent, 'Pin', 'the arrows wrap around');
    render();
    assert.equal(document.activeElement.textContent, 'Pin', 'a repaint keeps focus on the same item');
    key(document.activeElement, { key: 'Escape' });
    await settle();
    assert.equal($('.ctx-menu'), null);
    assert.equal(document.activeElement, $('[data-cv-row="c:o1:c1"]'));
  });

test('the row ⋯ opens the same menu; Edit contact name opens the editor and closes the menu', async () => {
  $('[data-ux7-rowmenu="c:o1:c1"]').click();
  await settle();
  assert.ok($('.ctx-menu [data-cv-editname="c:o1:c1"]'));
  $('.ctx-menu [data-cv-editname]').click();
  await settle();
  assert.equal($('.ctx-menu'), null);
  assert.equal($('[data-contact-name-editor]')?.getAttribute('data-contact-name-editor'), 'c1');
  assert.equal($('[data-cv-editnameinput]').value, 'Ana');
});

test('Escape in the contact name editor closes it and leaves Info open; a second Escape closes Info', async () => {
  state.chats.infoOpen = true;
  $('[data-ux7-rowmenu="c:o1:c1"]').click();
  await settle();
  $('.ctx-menu [data-cv-editname]').click();
  await settle();
  const input = $('[data-cv-editnameinput]');
  input.focus();
  key(input, { key: 'Escape' });
  await settle();
  assert.equal(state.chats.nameEdit, null);
  assert.equal(state.chats.infoOpen, true);
  assert.equal($('[data-contact-name-editor]'), null);
  key(document.body, { key: 'Escape' });
  assert.equal(state.chats.infoOpen, false);
});

test('a name editor whose save is in flight stays open on Escape and on Cancel', async () => {
  state.chats.infoOpen = true;
  state.chats.nameEdit = { key: 'c:o1:c1', identity: 'o1', contactId: 'c1', fallbackName: 'Ana', draft: 'Ann',
    busy: true, error: '' };
  render();
  key(document.body, { key: 'Escape' });
  await settle();
  $('[data-cv-editnamecancel]').click();
  await settle();
  assert.ok(state.chats.nameEdit, 'the outcome of the call stays visible');
  assert.equal(state.chats.infoOpen, true, 'Info does not close under an open layer');
});

test('typing in the name editor patches the save button without a repaint', async () => {
  state.chats.nameEdit = { key: 'c:o1:c1', identity: 'o1', contactId: 'c1', fallbackName: 'Ana', draft: null,
    busy: false, error: '' };
  render();
  const input = $('[data-cv-editnameinput]');
  const save = $('[data-cv-editnamesave]');
  assert.equal(save.disabled, true, 'an unchanged name the contact gave cannot be saved');
  renders = 0;
  input.value = 'Ana L.';
  input.dispatchEvent(new window.Event('input', { bubbles: true }));
  assert.equal(renders, 0);
  assert.equal(save.disabled, false);
  assert.equal(state.chats.nameEdit.draft, 'Ana L.');
  input.value = '';
  input.dispatchEvent(new window.Event('input', { bubbles: true }));
  assert.equal(save.disabled, true);
});

test('inside the editor a click stays in the box; Save sends the trimmed name; a click on the scrim itself closes',
  async () => {
    state.chats.nameEdit = { key: 'c:o1:c1', identity: 'o1', contactId: 'c1', fallbackName: 'Ana', draft: '  Ann  ',
      busy: false, error: '' };
    render();
    $('[data-contact-name-editor]').click();
    await settle();
    assert.ok(state.chats.nameEdit, 'a click on the box closes nothing');
    $('[data-cv-editnamesave]').click();
    await settle();
    assert.deepEqual(store.calls.filter(([name]) => name === 'contactSetAlias'), [['contactSetAlias', 'o1', 'c1', 'Ann']]);
    assert.equal(state.chats.nameEdit, null);
    assert.equal(state.toast.title, 'Name saved');
    assert.equal(state.contactListGenerationByOrvik.o1, 1, 'the write moves the list on');
    state.chats.nameEdit = { key: 'c:o1:c1', identity: 'o1', contactId: 'c1', fallbackName: 'Ana', draft: null,
      busy: false, error: '' };
    render();
    $('[data-cv-editnamebg]').click();
    await settle();
    assert.equal(state.chats.nameEdit, null);
  });

test('a message menu greys the text verbs of a row without words; Select starts the bar, whose first press only arms',
  async () => {
    render();
    const bubble = $('[data-cv-mid="c:o1:c1:m2"]');
    assert.ok(bubble, 'the pane draws the message');
    // The right press on the words takes the focus off the control an earlier dialog gave it back to.
    document.activeElement?.blur();
    bubble.dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
    await settle();
    assert.equal($('.ctx-menu').getAttribute('aria-label'), 'Message actions');
    const greyed = $$('.ctx-menu [role="menuitem"][disabled]').map((item) => item.textContent);
    assert.deepEqual(greyed, ['Reply', 'Copy', 'Forward…', 'Start a collaboration from this']);
    assert.equal(document.activeElement.textContent, 'Select', 'focus starts on the first enabled item');
    key(document.activeElement, { key: 'ArrowUp' });
    assert.equal(document.activeElement.textContent, 'Remove from this device');
    key(document.activeElement, { key: 'ArrowDown' });
    assert.equal(document.activeElement.textContent, 'Select');
    document.activeElement.click();
    await settle();
    assert.equal($('.ctx-menu'), null);
    $('[data-cv-mid="c:o1:c1:m1"] .bubble').click();
    await settle();
    const remove = $('[data-selection-delete]');
    assert.equal(remove.textContent, 'Remove from this device');
    remove.click();
    await settle();
    assert.equal($('[data-selection-delete]').textContent, 'Remove 2 from this device');
    assert.match($('[data-selection-delete-note]').textContent, /Press Remove from this device again to confirm\.$/);
    assert.deepEqual(store.calls.filter(([name]) => name === 'localDelete'), [], 'the first press deletes nothing');
    $('[data-selection-delete]').click();
    await settle();
    await settle();
    const deletes = store.calls.filter(([name]) => name === 'localDelete');
    assert.deepEqual(deletes, [['localDelete', { orvikId: 'o1', noteIds: [], messageIds: ['m1', 'm2'] }]]);
    assert.equal(state.selectMode, false, 'select mode ends');
    assert.deepEqual(state.toast, { title: 'Removed from this computer',
      body: 'Removed 2 items. The other person still has their copy.', tone: 'green' });
  });

test('a shared skill\'s card offers the menu of a skill: no text verbs, whatever its carrying message says', async () => {
  state.contactHistory['o1::c1'].rows.push({ message_id: 's1', direction: 'incoming', body: 'Tidy desk steps',
    content_type: 'text', created_at: NOW - 10 });
  state.contactHistory['o1::c1'].skillActivities = [{ activity_kind: 'skill_share', message_id: 's1', skill_name: 'Tidy',
    direction: 'incoming', delivery_state: '', review_state: null, review_message_id: null, install_state: null,
    installed_catalog_id: null, created_at: NOW - 10 }];
  render();
  const card = $('[data-skill-activity-card][data-cv-mid="c:o1:c1:s1"]');
  assert.ok(card, 'the pane draws the skill card');
  document.activeElement?.blur();
  card.dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
  await settle();
  const rows = $$('.ctx-menu [role="menuitem"]').map((item) => [item.textContent, item.disabled, item.title]);
  const because = ' — this row is a skill.';
  assert.deepEqual(rows, [
    ['Reply', true, `There's nothing written here to quote${because}`],
    ['Copy', true, `There's nothing written here to copy${because}`],
    ['Forward…', true, `There's nothing written here to pass along${because}`],
    ['Start a collaboration from this', true, `There's nothing written here to start from${because}`],
    ['Select', false, ''],
    ['Remove from this device', false, ''],
  ]);
});

test('Contact info reads the reply-requests switch once per 5 s; a change the daemon did not make toasts "Not changed"',
  async () => {
    const calls = [];
    let stored = false;
    let setAnswer = null;
    window.QuillmereShell = { core: { invoke: async (command, args) => {
      calls.push([command, args]);
      if (command === 'desktop_contact_continuation') return { contact_id: 'c1', enabled: stored, generation: 3 };
      if (command === 'desktop_contact_continuation_set') return setAnswer(args);
      return {};
    } } };
    state.continuation = {};
    state.chats.infoOpen = true;
    render();
    await settle();
    render();
    assert.equal($('[data-contact-continuation]')?.getAttribute('data-contact-continuation'), 'off');
    render();
    await settle();
    assert.equal(calls.filter(([command]) => command === 'desktop_contact_continuation').length, 1,
      'a second drawing within 5 s reads nothing');
    setAnswer = () => ({ contact_id: 'c1', enabled: false, generation: 4 });
    $('[data-cv-continuation="on"]').click();
    await settle();
    await settle();
    assert.deepEqual(calls.find(([command]) => command === 'desktop_contact_continuation_set'),
      ['desktop_contact_continuation_set', { orvikId: 'o1', contactId: 'c1', enabled: true }]);
    assert.equal(state.toast.title, 'Not changed');
    setAnswer = () => ({ contact_id: 'c1', enabled: 'yes' });
    stored = true;
    $('[data-cv-continuation="on"]').click();
    await settle();
    await settle();
    assert.equal(state.toast.title, 'Reply requests on', 'an answer without a boolean is settled by the read after it');
    assert.equal($('[data-contact-continuation]').getAttribute('data-contact-continuation'), 'on');
    delete window.QuillmereShell;
  });

test('with no conversation chosen, or one that is gone, the pane asks for a pick and says where everything lives', () => {
  for (const selected of ['', 'c:o1:gone']) {
    state.chats.selected = selected;
    render();
    const pane = $('.convo-pane');
    assert.equal(pane.querySelector('h2, h3, .empty-title, strong')?.textContent.trim() ?? '', 'Pick a conversation',
      JSON.stringify(selected));
    assert.match(pane.textContent, /Everything from every ORvik lives in this one list\./);
    assert.doesNotMatch(pane.textContent, /Choose a conversation|read it here/);
  }
});

test('a forced re-read of the contacts that finds them as they stood repaints nothing, unless a paint drew it being read',
  async () => {
    const { newGroupInvitePhase } = await import('../src/groups/new-group-dialog.js');
    // The first read settles what the list says of the feedback line.
    chatsHooks.loadContactList('o1', { force: true });
    await settle();
    renders = 0;
    chatsHooks.loadContactList('o1', { force: true });
    await settle();
    assert.deepEqual([renders, store.calls.filter(([name]) => name === 'contactList').length], [0, 2]);

    chatsHooks.loadContactList('o1', { force: true });
    render();
    await settle();
    assert.equal(renders, 0, 'the Chats screen painted while the read was out draws nothing of it being read');

    // The new group's invite list, drawn meanwhile, says it is checking whom the orvik can invite.
    chatsHooks.loadContactList('o1', { force: true });
    render();
    assert.equal(newGroupInvitePhase(state.contactsByOrvik.o1), 'checking');
    await settle();
    assert.equal(renders, 1, 'the end of the read is painted');
    assert.equal(newGroupInvitePhase(state.contactsByOrvik.o1), 'empty');

    store.contacts = [...store.contacts, { contact_id: 'c2', name: 'Bo', name_source: 'peer_display_name', note: null }];
    try {
      chatsHooks.loadContactList('o1', { force: true });
      await settle();
      assert.equal(renders, 2, 'a changed list repaints');
    } finally {
      store.contacts = store.contacts.slice(0, 1);
    }
  });

test('Mark as read from the row menu of a row without exact reads marks it and says the badge clears', async () => {
  state.chats.summaries = { conversations: [{ ...state.chats.summaries.conversations[0], owner_unread_count: 2 }] };
  const marked = [];
  const { fillChatsHooks } = await import('../src/conversations/chats-hooks.js');
  const before = chatsHooks.markConversationRead;
  fillChatsHooks({ markConversationRead: (row) => { marked.push(row.key); } });
  try {
    state.toast = null;
    render();
    $('[data-ux7-rowmenu="c:o1:c1"]').click();
    await settle();
    $('.ctx-menu [data-cv-rowread]').click();
    await settle();
    assert.deepEqual(marked, ['c:o1:c1']);
    assert.equal($('.ctx-menu'), null, 'the menu closed');
    assert.deepEqual(state.toast, { title: 'Marked as read', body: 'The badge clears without opening it.', tone: 'green' });
  } finally {
    fillChatsHooks({ markConversationRead: before });
  }
});

test('copying a selection says how many messages went, and how many had no text', async () => {
  const written = [];
  Object.defineProperty(window.navigator, 'clipboard', { value: { writeText: async (words) => { written.push(words); } },
    configurable: true });
  globalThis.navigator = window.navigator;
  state.contactHistory['o1::c1'].rows.push({ message_id: 'm3', direction: 'outgoing', body: 'See you', created_at: NOW - 10 });
  state.selectMode = { on: true, scope: 'o1:c1', selection: { ids: ['m1', 'm2', 'm3'] } };
  render();
  for (const [ids, body] of [
    [['m1', 'm2', 'm3'], '2 of 3 copied — the rest have no text to copy.'],
    [['m1', 'm3'], '2 messages copied.'],
    [['m3'], '1 message copied.'],
  ]) {
    state.selectMode = { ...state.selectMode, selection: { ids } };
    render();
    $('[data-selection-copy]').click();
    await settle();
    assert.deepEqual(state.toast, { title: 'Copied', body, tone: 'green' }, ids.join());
  }
  assert.equal(written.at(-1), 'See you');
});

test('Reply quotes the first 200 characters into the message\'s own composer, in place of a quote already there', async () => {
  const long = `${'a'.repeat(150)}\n${'b'.repeat(100)}`;
  state.contactHistory['o1::c1'].rows.push({ message_id: 'm4', direction: 'incoming', body: long, created_at: NOW - 5 });
  state.ownerLines = { o1: [{ note_id: 'n1', direction: 'report', body: 'Done: the plan' }] };
  state.contactDrafts = { 'o1::c1': 'my answer' };
  state.orderDrafts = { o1: '> old quote\n\nnext task' };
  const press = (mid) => {
    const key = document.createElement('button');
    key.setAttribute('data-cv-msgreply', mid);
    document.body.append(key);
    key.click();
    key.remove();
  };
  press('c:o1:c1:m1');
  await settle();
  assert.equal(state.contactDrafts['o1::c1'], '> Hello there\n\nmy answer');
  press('c:o1:c1:m4');
  await settle();
  assert.equal(state.contactDrafts['o1::c1'], `> ${'a'.repeat(150)}\n> ${'b'.repeat(49)}\n\nmy answer`,
    'the earlier quote gave way, and the message was cut at 200 characters');
  press('dl:o1:n1');
  await settle();
  assert.equal(state.orderDrafts.o1, '> Done: the plan\n\nnext task', "a note goes to the line's task composer");
  assert.equal(state.contactDrafts['o1::c1'].endsWith('my answer'), true, 'the contact draft is left alone');
});

test('a contact row says who carries it, what waits in it and how much is unread, drawn the same as its list place', async () => {
  const { chatContactRow, contactRowPlace } = await import('../src/conversations/chats-rows.js');
  state.projection = { roster: [{ orvik_id: 'o1', display_name: 'Pim', codename: 'Pim' }] };
  const base = { kind: 'contact', key: 'c:o1:c1', identity: 'o1', contactId: 'c1', name: 'Ana', preview: '',
    lastActivityAt: 0, unreadKnown: true, unread: 0 };
  const cases = [
    // the row, what its second line says, the marks, the badges
    [{}, 'No messages yet', [], []],
    [{ preview: 'See you\nthen', unread: 3 }, 'See you then', [], ['3']],
    [{ saWord: 'Official SA' }, 'No messages yet',
      ['Official SA: An official Quillmere service account, verified on this computer.'], []],
    [{ saWord: 'SA' }, 'No messages yet', ['SA: A service account: an automated account, not a person.'], []],
    [{ teammateUnread: 1 }, 'No messages yet', ["Pim hasn't read this yet"], []],
    [{ carrierAmbiguous: true }, 'No messages yet', ['via Pim'], []],
    [{ unreadKnown: false, unread: 4 }, 'No messages yet', [], ['–']],
    [{ actionBadge: 2, actionText: '2', unread: 1 }, 'No messages yet', [], ['2', '1']],
  ];
  for (const [extra, sub, marks, badges] of cases) {
    const row = { ...base, ...extra };
    const html = chatContactRow(row);
    assert.equal(contactRowPlace(row).draw(), html, JSON.stringify(extra));
    const host = document.createElement('div');
    host.innerHTML = html;
    assert.equal(host.querySelector('.chat-row-title').textContent, 'Ana');
    assert.equal(host.querySelector('.chat-row-sub').textContent, sub, JSON.stringify(extra));
    const drawnMarks = [...host.querySelectorAll('.chat-row-note, .chat-dot.teammate, .chat-chip.sa')].map((mark) =>
      (mark.classList.contains('chat-chip') ? `${mark.textContent}: ${mark.title}` : mark.textContent || mark.title));
    assert.deepEqual(drawnMarks, marks, JSON.stringify(extra));
    assert.deepEqual([...host.querySelectorAll('.chat-row-badges .chat-badge')].map((badge) => badge.textContent), badges,
      JSON.stringify(extra));
    assert.equal(host.querySelector('[data-cv-open]').getAttribute('aria-label'), 'Ana, carried by Pim');
  }
});

test('an action\'s toast words are its menu item\'s settled words, or nothing where the item has none', async () => {
  const { chatMenuSettledCopy } = await import('../src/conversations/chats-contacts.js');
  const cases = [
    ['list-row', { kind: 'direct', display_name: 'Pim' }, 'mute',
      "Muted on this device — messages still arrive and count as unread; Pim's approvals and alerts stop tapping your shoulder and wait in the line."],
    ['list-row', { kind: 'contact', display_name: 'Ana', muted: true }, 'mute',
      'Unmuted on this device — approvals and alerts can tap your shoulder again.'],
    ['list-row', { kind: 'contact', display_name: 'Ana' }, 'pin', 'Pinned — it stays at the top of your conversations.'],
    ['list-row', { kind: 'contact', display_name: 'Ana' }, 'no-such-verb', ''],
    ['list-row', { kind: 'request' }, 'mute', ''],
    ['message', {}, 'copy-text', 'Copied.'],
    ['message', { attachment_kind: 'file' }, 'copy-text', ''],
    ['elsewhere', {}, 'copy-text', ''],
  ];
  for (const [surface, target, id, words] of cases) {
    assert.equal(chatMenuSettledCopy(surface, target, id), words, `${surface} ${id} ${JSON.stringify(target)}`);
  }
});
