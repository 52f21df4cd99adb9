// The consent card's doors in jsdom: the Profile's New contact entry, the
// carrier menu of the feedback line's composer and the All list's footer,
// each pressed through the document's click dispatcher over a store that
// answers by hand.
import { test, before, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, click, drawnListContent, settle } from './frame-harness.js';

let state;
let profile;
let line;
let composer;
let store;
let toasts;
let opened;
let contactReads;
let paint = () => {};

function handStore() {
  const calls = [];
  return {
    calls,
    feedbackContactAdd: (orvikId) => new Promise((resolve) => calls.push({ orvikId, resolve })),
    feedbackStatus: async () => null,
    feedbackSend: async () => null,
    getError: () => '',
  };
}

const app = () => document.getElementById('app');
const q = (selector) => app().querySelector(selector);

function paintProfile() {
  app().innerHTML = profile.profileScreen();
}

function paintComposer() {
  const selected = state.chats.selected;
  const carrier = selected.split(':')[1];
  const orvik = state.projection.roster.find((row) => row.orvik_id === carrier);
  const row = { kind: 'contact', key: selected, identity: carrier, contactId: 'feedback-agent', name: 'kvd',
    feedbackLine: true };
  app().innerHTML = composer.chatContactComposer(row, orvik);
}

const loaded = (...rows) => ({ rows, loaded: true, loading: false, error: '' });
const kvdRow = { contact_id: 'feedback-agent', name: 'kvd' };

before(async () => {
  installDom();
  ({ state } = await import('../src/core/app-state.js'));
  profile = await import('../src/roster/profile-page.js');
  const { profileParts } = await import('../src/page/profile-parts.js');
  line = await import('../src/transfers/feedback-line.js');
  composer = await import('../src/conversations/contact-composer.js');
  const { dispatchHooks, installEventDispatch } = await import('../src/frame/dispatch.js');
  const { installFeedbackLine } = await import('../src/transfers/feedback-line-install.js');
  installEventDispatch();
  profile.installProfilePage({ registerScreen: () => {}, profileParts, dispatchHooks, render: () => paint(), win: window });
  installFeedbackLine({ store: handStore(), render: () => paint(), dispatchHooks });
});

beforeEach(() => {
  store = handStore();
  toasts = [];
  opened = [];
  contactReads = [];
  Object.assign(line.feedbackEnv, {
    store,
    render: () => paint(),
    toast: (title, body, tone) => toasts.push({ title, body, tone }),
    loadContacts: (orvikId) => contactReads.push(orvikId),
    openConversation: (key) => opened.push(key),
    refreshAfterContactChange: () => {},
  });
  state.projection = { roster: [
    { orvik_id: 'o1', codename: 'Nova', display_name: 'Nova' },
    { orvik_id: 'o2', codename: 'Mira', display_name: 'Mira' },
    { orvik_id: 'o3', codename: 'Lune', display_name: 'Lune' },
    { orvik_id: 'o4', codename: 'Sol', display_name: 'Sol' },
    { orvik_id: 'o5', codename: 'Vega', display_name: 'Vega' },
    { orvik_id: 'gone', codename: 'Old', archived: true },
  ] };
  state.contactsByOrvik = {};
  state.kvdKnownAbsentByOrvik = {};
  state.kvdAddConfirmFor = '';
  state.kvdAddOpenFrom = '';
  state.kvdAddPending = false;
  state.chats = { ...(state.chats ?? {}), selected: '', filterSet: {}, railView: 'all', asMenu: false,
    summaries: { conversations: [] } };
});

test('the Profile offers the line only when the orvik\'s contact list loaded without it', () => {
  paint = paintProfile;
  const cases = [
    { name: 'not read yet', entry: undefined, offered: false, reads: ['o1'] },
    { name: 'read failed', entry: { rows: [], loaded: true, error: 'offline' }, offered: false, reads: [] },
    { name: 'holds the line', entry: loaded(kvdRow), offered: false, reads: [] },
    { name: 'loaded without it', entry: loaded({ contact_id: 'c1', name: 'Ana' }), offered: true, reads: [] },
  ];
  for (const one of cases) {
    contactReads = [];
    state.contactsByOrvik = one.entry ? { o1: one.entry } : {};
    profile.openProfile('o1', 'nc');
    paintProfile();
    assert.equal(state.prof.tab, 'contacts', one.name);
    const link = q('.feedback-line-entry [data-add-kvd="o1"]');
    assert.equal(Boolean(link), one.offered, one.name);
    if (link) assert.equal(link.textContent, 'Add the Quillmere feedback line');
    assert.deepEqual([...new Set(contactReads)], one.reads, one.name);
  }
});

test('from the Profile the link opens the card, Not now closes it, and Add adds the line', async () => {
  paint = paintProfile;
  state.contactsByOrvik = { o1: loaded({ contact_id: 'c1', name: 'Ana' }) };
  profile.openProfile('o1', 'nc');
  paintProfile();

  click(q('[data-add-kvd="o1"]'));
  await settle();
  const card = q('.contact-add-kvd-confirm[role="alertdialog"]');
  assert.ok(card, 'the consent card replaces the link');
  assert.equal(card.getAttribute('aria-label'), 'Add the Quillmere feedback line to Nova');
  assert.match(card.textContent, /^Add the Quillmere feedback line to Nova\? It is a service account/);
  assert.equal(state.kvdAddOpenFrom, '', 'the Profile is not a conversation origin');

  click(q('[data-add-kvd-cancel="o1"]'));
  await settle();
  assert.equal(q('.contact-add-kvd-confirm'), null);
  assert.ok(q('[data-add-kvd="o1"]'));

  click(q('[data-add-kvd="o1"]'));
  await settle();
  click(q('[data-add-kvd-confirm="o1"]'));
  await settle();
  assert.equal(store.calls.length, 1);
  assert.equal(store.calls[0].orvikId, 'o1');
  assert.equal(q('[data-add-kvd-confirm="o1"]').textContent, 'Adding…');
  assert.ok(q('[data-add-kvd-confirm="o1"]').disabled && q('[data-add-kvd-cancel="o1"]').disabled);

  store.calls[0].resolve({ orvik_id: 'o1', contact_id: 'feedback-agent' });
  await settle();
  assert.deepEqual(toasts.map((one) => one.title), ['Contact added']);
  assert.equal(q('.feedback-line-entry'), null, 'the line is known at once, so nothing is offered any more');
  assert.deepEqual(opened, [], 'an add from the Profile never moves the owner into Chats');
});

test('the carrier switch is offered only while the rail shows every orvik', async () => {
  paint = paintComposer;
  state.view = 'chats';
  state.chats.selected = 'c:o1:feedback-agent';
  state.chats.filterSet = { o1: true };
  state.chats.railView = 'orvik';
  paintComposer();
  assert.equal(q('[data-cv-kvd-asmenu]'), null);
  assert.match(q('.v7-from-row').textContent, /^From .*Nova — the official feedback line takes words only/);

  state.chats.filterSet = {};
  state.chats.railView = 'all';
  paintComposer();
  const chip = q('[data-cv-kvd-asmenu="true"]');
  assert.equal(chip.getAttribute('title'), 'Pick which ORvik sends');
  // The From chip every composer draws, styled as the others are.
  assert.deepEqual([chip.tagName, chip.className, q('.v7-from-row .v7-from-label').textContent], ['BUTTON', 'v7-from tip', 'From']);
  assert.equal(q('[data-kvd-carrier-menu]'), null);
  click(chip);
  await settle();
  assert.ok(q('[data-kvd-carrier-menu]'));
  click(q('[data-cv-kvd-asmenu]'));
  await settle();
  assert.equal(q('[data-kvd-carrier-menu]'), null, 'a second press closes the menu');
});

test('the carrier menu names what a pick would do for each active orvik', async () => {
  paint = paintComposer;
  state.view = 'chats';
  state.chats.selected = 'c:o1:feedback-agent';
  state.contactsByOrvik = {
    o1: loaded(kvdRow),
    o2: loaded({ contact_id: 'c1', name: 'Ana' }),
    o3: { rows: [], loaded: false, loading: true, error: '' },
    o5: loaded(kvdRow),
  };
  paintComposer();
  click(q('[data-cv-kvd-asmenu]'));
  await settle();
  const items = [...app().querySelectorAll('[data-kvd-carrier-menu] [data-cv-aspicksa]')];
  const seen = Object.fromEntries(items.map((item) => [item.getAttribute('data-cv-aspicksa'),
    { note: item.querySelector('.small-muted')?.textContent ?? '', current: item.getAttribute('aria-current'),
      disabled: item.disabled }]));
  assert.deepEqual(seen, {
    o1: { note: '✓', current: 'true', disabled: false },
    o2: { note: 'adds kvd for them', current: null, disabled: false },
    o3: { note: 'Checking…', current: null, disabled: true },
    o4: { note: 'adds their line if needed', current: null, disabled: false },
    o5: { note: '', current: null, disabled: false },
  });
  assert.deepEqual(contactReads, ['o4'], 'the menu reads the lists it does not know yet');
});

test('picking a carrier: the current one stays, one that carries the line takes over, another opens the card', async () => {
  paint = paintComposer;
  state.view = 'chats';
  state.chats.selected = 'c:o1:feedback-agent';
  state.contactsByOrvik = { o1: loaded(kvdRow), o2: loaded(), o5: loaded(kvdRow) };
  const pick = async (id) => {
    state.chats.asMenu = state.chats.selected;
    paintComposer();
    click(q(`[data-cv-aspicksa="${id}"]`));
    await settle();
  };

  await pick('o1');
  assert.deepEqual(toasts.at(-1), { title: 'Already here', body: 'Nova already carries this line.', tone: 'green' });
  assert.deepEqual(opened, []);

  await pick('o5');
  assert.deepEqual(toasts.at(-1), { title: 'Sending as switched', body: 'Vega sends in this conversation now.',
    tone: 'green' });
  assert.deepEqual(opened, ['c:o5:feedback-agent']);
  assert.equal(state.kvdAddConfirmFor, '');

  await pick('o2');
  assert.equal(state.kvdAddConfirmFor, 'o2');
  assert.equal(state.kvdAddOpenFrom, 'c:o1:feedback-agent');
  assert.equal(q('[data-kvd-carrier-menu]'), null, 'arming closes the menu');
  const card = q('[data-composer] .contact-add-kvd-confirm');
  assert.equal(card?.getAttribute('aria-label'), 'Add the Quillmere feedback line to Mira');
});

test('an add begun in the carrier menu opens the new carrier\'s line only while the owner stayed there', async () => {
  paint = paintComposer;
  state.view = 'chats';
  state.contactsByOrvik = { o1: loaded(kvdRow), o2: loaded(), o3: loaded() };
  for (const { target, moveAway, expectOpened } of [
    { target: 'o2', moveAway: false, expectOpened: ['c:o2:feedback-agent'] },
    { target: 'o3', moveAway: true, expectOpened: [] },
  ]) {
    opened = [];
    state.chats.selected = 'c:o1:feedback-agent';
    state.chats.asMenu = state.chats.selected;
    paintComposer();
    click(q(`[data-cv-aspicksa="${target}"]`));
    await settle();
    click(q(`[data-add-kvd-confirm="${target}"]`));
    await settle();
    const call = store.calls.shift();
    assert.equal(call.orvikId, target);
    if (moveAway) state.chats.selected = 'c:o1:c1';
    call.resolve({ orvik_id: target, contact_id: 'feedback-agent' });
    await settle();
    assert.deepEqual(opened, expectOpened, target);
    assert.equal(state.kvdAddConfirmFor, '', 'a verified add closes the card');
    assert.ok(line.feedbackLineKnownFor(target), 'the line is known for the new carrier at once');
  }
});

test('an archived orvik is never listed, and a card whose answer lacks the contact stays open', async () => {
  paint = paintComposer;
  state.view = 'chats';
  state.chats.selected = 'c:o1:feedback-agent';
  state.contactsByOrvik = { o1: loaded(kvdRow), o2: loaded() };
  state.chats.asMenu = state.chats.selected;
  paintComposer();
  assert.equal(q('[data-cv-aspicksa="gone"]'), null);
  click(q('[data-cv-aspicksa="o2"]'));
  await settle();
  click(q('[data-add-kvd-confirm="o2"]'));
  await settle();
  store.calls.shift().resolve({ orvik_id: 'o2' });
  await settle();
  assert.equal(toasts.at(-1).title, 'Not added');
  assert.equal(state.kvdAddConfirmFor, 'o2');
  assert.ok(q('[data-composer] .contact-add-kvd-confirm'));
  assert.deepEqual(opened, []);
});

test('while no orvik carries the line, the All list offers it to the selected orvik', async () => {
  const { chatListPane } = await import('../src/conversations/chats-list.js');
  const { chatClusters } = await import('../src/conversations/chats-clusters.js');
  // The list's rows are handed to the paint apart from the pane's frame.
  paint = () => { chatListPane(chatClusters()); };
  const footer = async () => {
    paint();
    const box = document.createElement('div');
    box.innerHTML = await drawnListContent('chat-list');
    return box.querySelector('.chat-feedback [data-add-kvd]');
  };
  state.view = 'chats';
  const without = () => loaded({ contact_id: 'c1', name: 'Ana' });
  const cases = [
    { name: 'none selected: the first of the rail', selected: '', lists: { o1: without(), o3: without() }, offered: 'o1' },
    { name: 'the selected one, not the first', selected: 'o3', lists: { o1: without(), o3: without() }, offered: 'o3' },
    { name: 'the selected one\'s list not read yet', selected: 'o3', lists: { o1: without() }, offered: '' },
    { name: 'an archived selection: the first of the rail', selected: 'gone', lists: { o1: without() }, offered: 'o1' },
  ];
  for (const one of cases) {
    state.selectedOrvikId = one.selected;
    state.contactsByOrvik = one.lists;
    const link = await footer();
    assert.equal(link?.getAttribute('data-add-kvd') ?? '', one.offered, one.name);
    if (link) assert.equal(link.textContent, 'Add the Quillmere feedback line', one.name);
  }
  state.selectedOrvikId = '';
});
