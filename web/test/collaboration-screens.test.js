// The collaboration views as drawn and pressed: every name and text escaped,
// keys that are off or unknown give no event, Escape during a stop
// confirmation closes only the confirmation, the drawer's width kept within
// its limits, and the Direct-line cards' words.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { webcrypto, createHash } from 'node:crypto';
import { installDom, fakeShell, key, until } from './frame-harness.js';

installDom({ width: 2400 });
if (!globalThis.crypto?.subtle) globalThis.crypto = webcrypto;
const { state } = await import('../src/core/app-state.js');
const panel = await import('../src/groups/collaboration-panel.js');
const direct = await import('../src/groups/collaboration-direct-line.js');
const screens = await import('../src/groups/collaboration-screens.js');
const { collaborationCardView } = await import('../src/groups/collaboration-model.js');

const waitFor = (ready) => until(ready, String(ready));
const flush = async () => {
  for (let i = 0; i < 10; i += 1) await new Promise((r) => setImmediate(r));
  await new Promise((r) => setTimeout(r, 5));
};
const H = (c) => c.repeat(64);
const hostile = '<img src=x onerror=alert(1)>"Ann" & \'Bo\'';
const contact = { kind: 'contact', contact_id: 'c<1>' };

function topic(over = {}) {
  return { task_id: 't1', title: hostile, name: hostile, state: 'working', outdated: false, can_control: true,
    can_withdraw: false, can_input: false, local_participant_ref: 'me', participation_notice: null,
    participants: [{ participant_ref: 'me', role: 'initiator', accepted: true, available: true },
      { participant_ref: 'ann', role: 'responder', accepted: true, available: true }],
    context: { origin: contact, root_task_id: 't1', episode: 'e1', invitation_ref: 'i', mode: 'joint',
      local_role: 'initiator', coordinator_is_local: true, withdrawn: false }, ...over };
}

function emptyEntry() {
  return { busy: new Set(), error: '', operations: new Map(), continues: new Map(), inputs: new Map(), notes: new Map(),
    notesDraft: new Map(), readErrors: new Map(), threadLoading: new Set(), confirm: null, selectableMembers: [],
    groupFence: null, editor: null, createRequest: null, creating: false, createNote: '', editorNote: '' };
}

test('every name and text is escaped on cards, the main view, drawers and Direct-line cards', () => {
  const view = collaborationCardView({ topic: topic(), localName: hostile });
  const markup = [
    panel.renderCollaborationCard({ orvikId: 'o"1', origin: contact, topic: topic(), view, starterName: hostile,
      name: hostile, invitedElsewhere: { orvikId: 'o2', name: hostile } }),
    panel.renderCollaborationPanel({ orvikId: 'o1', origin: contact, entry: emptyEntry(), topic: topic(), view,
      starterName: hostile, localName: hostile, nameOf: () => hostile, conversationName: hostile,
      thread: { items: [{ event_ref: 'e', author_contact_id: 'ann', kind: 'task.message', text: hostile, complete: true }],
        deliveryFailures: [], groupDeliveryFailures: [] } }),
    panel.renderInvitedPanel({ orvikId: 'o1', origin: contact, invite: { taskId: 't1', name: hostile, text: hostile },
      invitedName: hostile, starterName: hostile }),
    panel.renderStartPanel({ orvikId: 'o1', origin: contact, entry: { ...emptyEntry(), editor: { name: hostile,
      title: hostile, members: [], membersTouched: false } }, localName: hostile, conversationName: hostile, nowMs: 1e12 }),
    direct.renderInvitationCard({ orvikId: 'o1', invite: { taskId: 't1', origin: contact, name: hostile, text: hostile,
      expiresAtMs: 0 }, orvikName: hostile, conversationName: hostile, starterName: hostile, otherNames: [hostile], nowMs: 1e12 }),
    direct.renderProposalCard({ orvikId: 'o1', proposal: { proposalId: `cp1_${'a'.repeat(32)}`, conversation: contact,
      title: hostile, text: hostile, members: [] }, orvikName: hostile, conversationName: hostile, memberNames: [hostile],
    skippedNames: [hostile] }),
  ];
  for (const html of markup) {
    assert.equal(html.includes('<img'), false, html);
    assert.equal(html.includes('"Ann"'), false, html);
    const host = document.createElement('div');
    host.innerHTML = html;
    assert.equal(host.querySelector('img'), null);
    assert.match(host.textContent, /<img src=x onerror=alert\(1\)>"Ann" & 'Bo'/);
  }
});

test('a tone outside the four draws grey; a failed status read says so with Try again', () => {
  const html = panel.renderCollaborationCard({ orvikId: 'o1', origin: contact, topic: topic(),
    view: { state: 4, sentence: 'Working', tone: 'blue', actions: ['open'] }, starterName: 'A', name: 'N', readError: true });
  assert.match(html, /collab-tone-grey/);
  const host = document.createElement('div');
  host.innerHTML = html;
  assert.match(host.textContent, /Quillmere couldn't read this collaboration's latest state\./);
  assert.match(html, /data-collaboration-action="refresh"/);
});

test('a press gives one event with its subject, or none for an off or unknown key', () => {
  const host = document.createElement('div');
  host.innerHTML = panel.renderStartPanel({ orvikId: 'o1', origin: { kind: 'group', group_id: 'g1' },
    entry: { ...emptyEntry(), groupFence: { epoch: '3', roster_digest: H('d') },
      editor: { name: '', title: '', members: [], membersTouched: false } }, localName: 'Nova', conversationName: 'Room', nowMs: 1e12 })
    + '<div data-collaboration-card="t9" data-collaboration-orvik="o1" data-collaboration-origin="group"'
    + ' data-collaboration-conversation="g1"><button data-collaboration-action="launch">x</button></div>';
  document.body.append(host);
  const create = host.querySelector('[data-collaboration-action="create"]');
  assert.equal(create.disabled, true, 'nothing to send yet');
  assert.equal(panel.collaborationEvent(create, panel.collaborationRoot(create)), null);
  const cancel = host.querySelector('[data-collaboration-action="cancel-editor"]');
  const event = panel.collaborationEvent(cancel, panel.collaborationRoot(cancel));
  assert.deepEqual({ ...event }, { orvikId: 'o1', origin: { kind: 'group', group_id: 'g1' }, action: 'cancel-editor',
    taskId: '', expectedEpisode: '', expectedGroup: { epoch: '3', roster_digest: H('d') }, proposalId: '',
    targetOrvik: '', targetKind: '' });
  const unknown = host.querySelector('[data-collaboration-action="launch"]');
  assert.equal(panel.collaborationEvent(unknown, panel.collaborationRoot(unknown)), null);
  assert.match(host.textContent, /The group members haven't been read yet\./);
  host.remove();
});

test('a stored drawer width of 900 draws 720; 0 draws 360, or 300 in a narrow window', () => {
  state.chats.listWidth = 300;
  for (const [stored, width, expected] of [[900, 2400, 720], [0, 2400, 360], [0, 1000, 300], [100, 2400, 300]]) {
    Object.defineProperty(window, 'innerWidth', { value: width, configurable: true });
    state.chats.collabPanelWidth = stored;
    assert.equal(screens.collaborationDrawerWidth(), expected, `${stored} in ${width}`);
  }
  Object.defineProperty(window, 'innerWidth', { value: 2400, configurable: true });
});

test('the drawer edge: a drag paints in place, a release or a key keeps the width and puts the focus back on the edge '
  + 'on the next frame, a cancel paints the start again', async () => {
  let paints = 0;
  const draw = () => {
    document.getElementById('app').innerHTML = `<div class="collab-drawer-wrap" style="width: ${screens.collaborationDrawerWidth()}px">`
      + `<aside class="collab-drawer">${screens.collabPanelResizeHandle()}<button type="button">Close</button></aside></div>`;
  };
  screens.installCollaborationScreens({ render: () => { paints += 1; draw(); } });
  state.chats.listWidth = 300;
  state.chats.collabPanelWidth = 400;
  localStorage.clear();
  draw();
  const edge = () => document.querySelector('[data-collab-panel-resize]');
  const wrapWidth = () => document.querySelector('.collab-drawer-wrap').style.width;
  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const pointer = (type, clientX, target = document) => target.dispatchEvent(new window.MouseEvent(type,
    { bubbles: true, cancelable: true, button: 0, clientX }));
  assert.equal(edge().className, 'collab-panel-resize');
  assert.deepEqual(['aria-valuemin', 'aria-valuemax', 'aria-valuenow'].map((a) => edge().getAttribute(a)), ['300', '720', '400']);

  pointer('pointerdown', 1000, edge());
  pointer('pointermove', 900);
  assert.deepEqual([wrapWidth(), edge().getAttribute('aria-valuenow'), state.chats.collabPanelWidth, paints],
    ['500px', '500', 400, 0], 'a move paints in place only');
  pointer('pointercancel', 900);
  assert.deepEqual([wrapWidth(), state.chats.collabPanelWidth, paints], ['400px', 400, 0], 'a cancel paints the start width back');

  pointer('pointerdown', 1000, edge());
  pointer('pointermove', 700);
  pointer('pointerup', 700);
  assert.deepEqual([state.chats.collabPanelWidth, paints], [700, 1]);
  assert.equal(JSON.parse(localStorage.getItem('quillmere.desktop.chats.v1')).collabPanelWidth, 700);
  await nextFrame();
  assert.equal(document.activeElement, edge(), 'the release puts the focus back on the edge');

  // [the key, the width kept after it]
  for (const [name, width] of [['ArrowRight', 676], ['End', 720], ['Home', 300], ['ArrowLeft', 324]]) {
    edge().focus();
    key(edge(), { key: name });
    assert.equal(state.chats.collabPanelWidth, width, name);
    document.activeElement?.blur?.();
    await nextFrame();
    assert.equal(document.activeElement, edge(), `${name}: the edge has the focus again`);
  }
});

test('an Info panel open in the flow beside a contact conversation keeps its room from the drawer', () => {
  const held = { projection: state.projection, selected: state.chats.selected, infoOpen: state.chats.infoOpen,
    summaries: state.chats.summaries };
  state.projection = { roster: [{ orvik_id: 'alpha', display_name: 'Wren' }] };
  state.chats.summaries = { conversations: [{ identity: 'alpha', kind: 'contact', conversation_id: 'c1', display_name: 'Ana',
    last_activity_at: 1, owner_unread_count: 0, teammate_unread_count: 0 }], direct: [], sources: [] };
  state.chats.selected = 'c:alpha:c1';
  state.chats.listWidth = 300;
  state.chats.collabPanelWidth = 900;
  try {
    // window, Info open, widest drawer: the wrap is the window less the 72 px rail
    for (const [width, info, expected] of [[1400, false, 1328 - 300 - 360], [1400, true, 1328 - 300 - 360 - 300],
      [1150, true, 1078 - 300 - 360]]) {
      Object.defineProperty(window, 'innerWidth', { value: width, configurable: true });
      state.chats.infoOpen = info;
      assert.equal(screens.collaborationDrawerWidth(), expected, `${width} ${info}`);
    }
  } finally {
    Object.assign(state, { projection: held.projection });
    Object.assign(state.chats, { selected: held.selected, infoOpen: held.infoOpen, summaries: held.summaries });
    Object.defineProperty(window, 'innerWidth', { value: 2400, configurable: true });
  }
});

test('Escape during a stop confirmation closes only the confirmation, then the view', async () => {
  const text = 'Work';
  const context = topic().context;
  const shell = fakeShell(async (command, args) => {
    if (command !== 'desktop_collaboration_read') return { outcome: 'answered', orvik_id: 'o1', data: { invites: [], proposals: [] } };
    if (args.action.kind === 'list')
      return { outcome: 'answered', orvik_id: 'o1', data: { origin: contact, topics: [{ ...topic(), approval_topic_ref: 'e1',
        title_truncated: false, can_withdraw: false, can_input: false }], invites: [], next_cursor: null,
      next_invite_cursor: null, group_visible: false, selectable_members: [] } };
    return { outcome: 'answered', orvik_id: 'o1', data: { origin: contact, context, thread: { task_id: 't1', state: 'working',
      items: [{ event_ref: 'e', author_contact_id: 'me', source: 'local', kind: 'task.invite', text, byte_offset: 0,
        complete: true, content_hash: createHash('sha256').update(text).digest('hex'), reply_to: null }],
      delivery_failures: [], participants: topic().participants, local_participant_ref: 'me', participation_notice: null,
      parent_task_id: null, next: null } } };
  });
  window.QuillmereShell = shell;
  state.view = 'chats';
  let paints = 0;
  screens.installCollaborationScreens({ render: () => {
    paints += 1;
    document.getElementById('app').innerHTML = screens.collaborationMainView('o1', contact);
  } });
  const c = screens.collaboration();
  await c.load('o1', contact, true);
  await c.dispatch({ orvikId: 'o1', origin: contact, action: 'open', taskId: 't1' });
  c.dispatch({ orvikId: 'o1', origin: contact, action: 'stop', taskId: 't1' });
  await flush();
  assert.ok(paints > 0);
  assert.ok(document.querySelector('[role="alertdialog"][aria-label="Stop this collaboration"]'));
  key(document.body, { key: 'Escape' });
  await flush();
  assert.equal(c.entry('o1', contact).confirm, null);
  assert.equal(c.panel?.kind, 'topic', 'the view stays open');
  assert.equal(document.querySelector('[role="alertdialog"]'), null);
  key(document.body, { key: 'Escape' });
  await flush();
  assert.equal(c.panel, null);
  assert.equal(shell.calls.filter((call) => call.command === 'desktop_collaboration_action').length, 0);
});

test('Direct-line words: a long work text folds behind Show all; receipts say what happened', () => {
  const invite = (text) => direct.renderInvitationCard({ orvikId: 'o1', invite: { taskId: 't', origin: contact, name: 'N',
    text, expiresAtMs: 0 }, orvikName: 'Nova', conversationName: 'Ann', starterName: 'Ann', nowMs: 1e12 });
  assert.doesNotMatch(invite('x'.repeat(220)), /Show all/);
  assert.match(invite('x'.repeat(221)), /Show all/);
  const yes = direct.renderInvitationReceipt({ orvikId: 'o1', orvikName: 'Nova', receipt: { taskId: 't', choice: 'accept',
    atMs: 1e12, name: 'Launch', origin: { kind: 'group', group_id: 'g' }, joinedTaskId: 't' } });
  const host = document.createElement('div');
  host.innerHTML = yes;
  assert.match(host.textContent, /You said yes · .+ — Nova joined “Launch”\./);
  assert.match(host.textContent, /Open it in the group/);
  const started = direct.renderProposalReceipt({ orvikId: 'o1', ownOrvikName: 'Bo', ownJoin: 'card', receipt: {
    proposalId: 'p', atMs: 1e12, conversation: contact, taskId: 't', memberNames: [], dismissed: false } });
  host.innerHTML = started;
  assert.match(host.textContent, /Bo's invitation is waiting in Bo's own chat\./);
  assert.match(host.textContent, /Quillmere is still setting the proposal aside\./);
});

// ---------------------------------------------------------------------------
// Start as… and where the keyboard goes after a key's reads.

const { chatsHooks } = await import('../src/conversations/chats-hooks.js');
const { chatRowByKeyUnfiltered } = await import('../src/conversations/chats-clusters.js');
const { click } = await import('./frame-harness.js');
const { patchStableRegion } = await import('../src/frame/dom-morph.js');

const REF = { ann: H('a'), bo: H('b'), cy: H('c'), me1: H('1'), me2: H('2') };

// Two of the owner's orviks in each room: Pim (o1) and Tam (o2, the default).
// Pim can invite Ann and Bo, Tam Bo and Cy; `failing` holds the orviks whose
// list reads are lost.
function roomWorld(groupIds) {
  const failing = new Set();
  const members = { o1: [['me1', true], ['ann', false], ['bo', false]], o2: [['me2', true], ['bo', false], ['cy', false]] };
  state.projection = { default_orvik: 'o2', roster: [{ orvik_id: 'o1', codename: 'Pim', display_name: 'Pim' },
    { orvik_id: 'o2', codename: 'Tam', display_name: 'Tam' }] };
  state.chats.summaries = { conversations: groupIds.flatMap((id) => ['o1', 'o2'].map((identity) => ({ kind: 'group',
    conversation_id: id, identity, display_name: `Room ${id}`, last_activity_at: 1, owner_unread_count: 0 }))) };
  state.chats.summariesAtMs = Date.now();
  state.chats.filterSet = { o1: true, o2: true };
  state.chats.sendAs = {};
  state.chats.membersOpen = false;
  const shell = fakeShell(async (command, args) => {
    if (command !== 'desktop_collaboration_read' || args.action.kind !== 'list')
      return { outcome: 'answered', orvik_id: args.orvikId, data: { invites: [], proposals: [] } };
    if (failing.has(args.orvikId)) return { outcome: 'transport_lost', orvik_id: args.orvikId, error: 'closed' };
    return { outcome: 'answered', orvik_id: args.orvikId, data: { origin: args.origin, topics: [], invites: [],
      next_cursor: null, next_invite_cursor: null, group_visible: true, group_fence: { epoch: '4', roster_digest: H('f') },
      selectable_members: members[args.orvikId].map(([who, local]) => ({ member_ref: REF[who],
        display_name: who === 'ann' ? 'Ann' : who === 'bo' ? 'Bo' : who === 'cy' ? 'Cy' : 'Me', is_local: local })) } };
  });
  window.QuillmereShell = shell;
  screens.installCollaborationScreens({ render: () => {
    const row = chatRowByKeyUnfiltered(state.chats.selected);
    document.getElementById('app').innerHTML = row ? chatsHooks.collaborationAside(row) : '';
  } });
  return { shell, failing, reads: (orvikId) => shell.calls.filter((call) => call.command === 'desktop_collaboration_read'
    && call.args.orvikId === orvikId).length };
}

async function openDraft(groupId, orvikId, text) {
  const origin = { kind: 'group', group_id: groupId };
  state.chats.selected = `g:${groupId}`;
  state.chats.sendAs = { [`g:${groupId}`]: orvikId };
  screens.collaborationStart(orvikId, origin, text);
  await screens.collaboration().rosterRead(orvikId, origin);
  await flush();
  return origin;
}

test('Start as… moves the draft to the chosen orvik with only the picked members it can invite', async () => {
  const world = roomWorld(['g7']);
  const origin = await openDraft('g7', 'o1', 'Plan the launch\nDetails');
  const c = screens.collaboration();
  const choices = [...document.querySelectorAll('[data-collaboration-action="start-as"]')];
  assert.deepEqual(choices.map((one) => one.getAttribute('data-collaboration-target-orvik')), ['o2', 'o1'],
    'the default orvik first, then the roster order');
  assert.deepEqual(choices.map((one) => one.getAttribute('aria-checked')), ['false', 'true']);
  // Ann and Bo are checked on screen; the owner unchecks nobody and picks Tam.
  click(choices[0]);
  await flush();
  assert.equal(c.entry('o1', origin).editor, null, 'the draft left Pim');
  const moved = c.entry('o2', origin).editor;
  assert.equal(moved.title, 'Plan the launch\nDetails');
  assert.equal(moved.name, 'Plan the launch');
  assert.deepEqual(moved.members, [REF.bo], 'Ann is not Tam\'s to invite; Cy was never picked');
  assert.equal(state.chats.sendAs['g:g7'], 'o2');
  assert.equal(c.panel.orvikId, 'o2');
  assert.equal(world.reads('o2'), 1, 'Tam\'s members were read before the move');
  const drawer = document.querySelector('[data-collaboration-start]');
  assert.equal(drawer.getAttribute('data-collaboration-orvik'), 'o2');
  assert.deepEqual([...drawer.querySelectorAll('input[data-collaboration-member]:checked')]
    .map((box) => box.getAttribute('data-collaboration-member')), [REF.bo]);
  assert.equal(document.activeElement, drawer.querySelector('textarea[data-collaboration-input="title"]'));
});

test('Start as… that cannot move keeps the draft with its orvik and says why', async () => {
  const cases = [
    { groupId: 'g8', setup: (world) => world.failing.add('o2'), tamReads: 1,
      note: "Tam's group members couldn't be read, so nothing moved. Try again." },
    { groupId: 'g9', setup: () => screens.collaboration().dispatch({ orvikId: 'o2', origin: { kind: 'group', group_id: 'g9' },
      action: 'open-editor' }, 'Tam\'s own plan'), tamReads: 0,
    note: 'Tam already has an unsent collaboration here. Send or cancel that one first.' },
  ];
  for (const { groupId, setup, tamReads, note } of cases) {
    const world = roomWorld([groupId]);
    setup(world);
    const origin = await openDraft(groupId, 'o1', 'Write the notes');
    const c = screens.collaboration();
    const before = world.reads('o2');
    const moved = await screens.collaborationStartAs({ orvikId: 'o1', origin, targetOrvik: 'o2' }, [REF.ann, REF.bo]);
    await flush();
    assert.equal(moved, false, groupId);
    assert.equal(c.entry('o1', origin).editor?.title, 'Write the notes', groupId);
    assert.equal(c.entry('o1', origin).editorNote, note, groupId);
    assert.equal(state.chats.sendAs[`g:${groupId}`], 'o1', groupId);
    assert.equal(world.reads('o2') - before, tamReads, groupId);
    const host = document.createElement('div');
    host.innerHTML = screens.collaborationSidePanel('o1', origin);
    assert.ok(host.textContent.includes(note), groupId);
  }
});

test('after a key\'s reads the keyboard goes to the opened view, or back to the key a repaint took, unless the owner moved it',
  async () => {
    const chat = { kind: 'contact', contact_id: 'c-focus' };
    const context = { ...topic().context, origin: chat };
    const text = 'Work';
    const row = () => ({ ...topic({ context }), name: 'Launch', title: 'Launch', state: 'input-required', can_input: true,
      approval_topic_ref: 'e1', title_truncated: false });
    const shell = fakeShell(async (command, args) => {
      if (command === 'desktop_collaboration_action')
        return { outcome: 'answered', orvik_id: 'o1', data: { control: { task_id: 't1', state: 'suspended',
          stop_message_sent: false } } };
      if (command !== 'desktop_collaboration_read') return { outcome: 'answered', orvik_id: 'o1', data: { invites: [], proposals: [] } };
      if (args.action.kind === 'list')
        return { outcome: 'answered', orvik_id: 'o1', data: { origin: chat, topics: [row()], invites: [], next_cursor: null,
          next_invite_cursor: null, group_visible: false, selectable_members: [] } };
      return { outcome: 'answered', orvik_id: 'o1', data: { origin: chat, context, thread: { task_id: 't1',
        state: 'input-required', items: [{ event_ref: 'e', author_contact_id: 'me', source: 'local', kind: 'task.invite', text,
          byte_offset: 0, complete: true, content_hash: createHash('sha256').update(text).digest('hex'), reply_to: null }],
        delivery_failures: [], participants: topic().participants, local_participant_ref: 'me', participation_notice: null,
        parent_task_id: null, next: null } } };
    });
    window.QuillmereShell = shell;
    state.view = 'chats';
    state.projection = { roster: [{ orvik_id: 'o1', codename: 'Pim' }] };
    // Every change repaints the whole block, as the page's morph may replace a key.
    screens.installCollaborationScreens({ render: () => {
      document.getElementById('app').innerHTML = screens.collaborationConversationCards('o1', chat)
        + screens.collaborationMainView('o1', chat);
    } });
    const elsewhere = document.createElement('input');
    document.body.append(elsewhere);
    const c = screens.collaboration();
    await c.load('o1', chat, true);
    await flush();
    const $ = (selector) => document.querySelector(selector);
    const cardKey = (action) => [...document.querySelectorAll(`[data-collaboration-card] [data-collaboration-action="${action}"]`)][0];

    // Reply: the answer field of the opened view takes the keyboard.
    const answerField = () => $('[data-collaboration-main="t1"] textarea[data-collaboration-input="answer"]');
    cardKey('reply').focus();
    click(cardKey('reply'));
    await waitFor(() => answerField() && document.activeElement === answerField());
    assert.equal(document.activeElement, answerField());

    // Pause: the repaint while it is sent takes the pressed key; after the
    // forced read the keyboard is back on Pause as now drawn.
    const pause = $('[data-collaboration-main] [data-collaboration-action="pause"]');
    pause.focus();
    click(pause);
    await waitFor(() => document.activeElement?.getAttribute('data-collaboration-action') === 'pause');
    const sent = shell.calls.filter((call) => call.command === 'desktop_collaboration_action');
    assert.equal(sent.length, 1);
    assert.deepEqual(sent[0].args.action, { kind: 'control', task_id: 't1', expected_episode: 'e1', control: 'pause' });
    assert.notEqual(document.activeElement, pause, 'the pressed key was repainted away');
    assert.equal(document.activeElement?.getAttribute('data-collaboration-action'), 'pause');
    assert.ok(document.activeElement.closest('[data-collaboration-main="t1"]'));

    // The owner moves the keyboard while the view opens: it stays where they put it.
    c.dispatch({ orvikId: 'o1', origin: chat, action: 'close-panel' });
    await flush();
    cardKey('reply').focus();
    click(cardKey('reply'));
    elsewhere.focus();
    await waitFor(() => !c.entry('o1', chat).threadLoading.size && answerField());
    await flush();
    assert.equal(document.activeElement, elsewhere);
    assert.ok(answerField(), 'the view did open');
    elsewhere.remove();
  });

test('Send invitations closes the drawer and gives the keyboard to the title of the collaboration it opened', async () => {
  const chat = { kind: 'contact', contact_id: 'c-create' };
  const context = { ...topic().context, origin: chat, root_task_id: 't9', episode: 'e9' };
  const created = { ...topic({ task_id: 't9', context }), name: 'Launch', title: 'Plan the launch', title_truncated: false,
    approval_topic_ref: 'e9' };
  let listed = [];
  const shell = fakeShell(async (command, args) => {
    if (command === 'desktop_collaboration_action') {
      listed = [created];
      return { outcome: 'answered', orvik_id: 'o1', data: { created: true, topic: created } };
    }
    if (command !== 'desktop_collaboration_read') return { outcome: 'answered', orvik_id: 'o1', data: { invites: [], proposals: [] } };
    if (args.action.kind === 'list')
      return { outcome: 'answered', orvik_id: 'o1', data: { origin: chat, topics: listed, invites: [], next_cursor: null,
        next_invite_cursor: null, group_visible: false, selectable_members: [] } };
    return { outcome: 'answered', orvik_id: 'o1', data: { origin: chat, context, thread: { task_id: 't9', state: 'working',
      items: [], delivery_failures: [], participants: topic().participants, local_participant_ref: 'me',
      participation_notice: null, parent_task_id: null, next: null } } };
  });
  window.QuillmereShell = shell;
  state.view = 'chats';
  state.projection = { roster: [{ orvik_id: 'o1', codename: 'Pim' }] };
  screens.installCollaborationScreens({ render: () => {
    document.getElementById('app').innerHTML = screens.collaborationConversationCards('o1', chat)
      + screens.collaborationMainView('o1', chat) + screens.collaborationSidePanel('o1', chat);
  } });
  const c = screens.collaboration();
  await c.load('o1', chat, true);
  screens.collaborationStart('o1', chat, 'Plan the launch');
  const $ = (selector) => document.querySelector(selector);
  const createKey = () => $('[data-collaboration-start] [data-collaboration-action="create"]');
  await waitFor(() => createKey() && !createKey().disabled);
  createKey().focus();
  click(createKey());
  const title = () => $('[data-collaboration-main="t9"] [data-collaboration-focus="true"]');
  await waitFor(() => title() && document.activeElement === title());
  assert.equal($('[data-collaboration-start]'), null, 'the drawer closed');
  assert.equal(document.activeElement.textContent, 'Launch');
  c.dispatch({ orvikId: 'o1', origin: chat, action: 'close-panel' });
});

test('typing the first words of the work text offers Send invitations; clearing them takes it back', async () => {
  roomWorld(['g10']);
  await openDraft('g10', 'o1', '');
  const createKey = () => document.querySelector('[data-collaboration-start] [data-collaboration-action="create"]');
  assert.equal(createKey().disabled, true);
  for (const [typed, off] of [['Plan', false], ['Plan it', false], ['  ', true]]) {
    const field = document.querySelector('[data-collaboration-start] textarea[data-collaboration-input="title"]');
    field.value = typed;
    field.dispatchEvent(new window.Event('input', { bubbles: true }));
    await flush();
    assert.equal(createKey().disabled, off, JSON.stringify(typed));
  }
});

test('the start drawer of a chat with the owner\'s own other orvik says it joins without a second question', async () => {
  const chat = { kind: 'contact', contact_id: 'c-own' };
  const { fillChatsHooks } = await import('../src/conversations/chats-hooks.js');
  const drawn = (own) => {
    fillChatsHooks({ ownOrvikForContact: (orvikId, contactId) => (orvikId === 'o1' && contactId === 'c-own' ? own : null) });
    const host = document.createElement('div');
    host.innerHTML = screens.collaborationSidePanel('o1', chat);
    return host.textContent;
  };
  state.projection = { roster: [{ orvik_id: 'o1', codename: 'Pim' }] };
  screens.collaboration().dispatch({ orvikId: 'o1', origin: chat, action: 'open-editor' }, 'Sort the photos');
  try {
    assert.match(drawn({ orvik_id: 'o2', codename: 'Tam' }),
      /Tam is your ORvik too, so it joins without asking you again\. If it can't join by itself, its invitation waits in its chat\./);
    assert.match(drawn(null), /this contact's owner decides whether to join\./);
  } finally {
    fillChatsHooks({ ownOrvikForContact: () => null });
    screens.collaboration().dispatch({ orvikId: 'o1', origin: chat, action: 'cancel-editor' });
  }
});

test('"Open it in the group" on a Direct-line receipt opens that room, speaking as the orvik, then the collaboration; a room not here yet says so', async () => {
  roomWorld(['g8']);
  state.view = 'profile';
  state.chats.selected = 'dl:o1';
  state.toast = null;
  const receipt = (groupId) => direct.renderInvitationReceipt({ orvikId: 'o1', orvikName: 'Pim', receipt: { taskId: 't8',
    choice: 'accept', atMs: 1e12, name: 'Launch', origin: { kind: 'group', group_id: groupId }, joinedTaskId: 't8' } });
  const press = async (groupId) => {
    const host = document.createElement('div');
    host.innerHTML = receipt(groupId);
    document.body.append(host);
    click(host.querySelector('[data-collaboration-action="open"]'));
    await flush();
    host.remove();
  };
  const c = screens.collaboration();
  await press('g-elsewhere');
  assert.equal(state.toast?.title, 'Chat not ready yet');
  assert.equal(state.toast?.body, "That chat isn't on this computer yet. Quillmere is reading your chats again.");
  assert.equal(state.toast?.tone, 'amber');
  assert.equal(state.chats.selected, 'dl:o1', 'nothing opened');
  assert.notEqual(c.panel?.taskId, 't8');

  await press('g8');
  assert.equal(state.view, 'chats');
  assert.equal(state.chats.selected, 'g:g8');
  assert.equal(state.chats.sendAs['g:g8'], 'o1');
  assert.deepEqual(state.chats.filterSet, {}, 'no list filter hides the room');
  assert.equal(c.panel?.kind, 'topic');
  assert.equal(c.panel?.taskId, 't8');
  assert.equal(c.panel?.origin?.group_id, 'g8');
});

test('an opened collaboration covers its chat: no mark-read while it does, and back in sight the chat is marked read', async () => {
  const chat = { kind: 'contact', contact_id: 'c-cover' };
  const context = { ...topic().context, origin: chat };
  const shell = fakeShell(async (command, args) => {
    if (command !== 'desktop_collaboration_read') return { outcome: 'answered', orvik_id: 'o1', data: { invites: [], proposals: [] } };
    if (args.action.kind === 'list')
      return { outcome: 'answered', orvik_id: 'o1', data: { origin: chat, topics: [{ ...topic({ context }), approval_topic_ref: 'e1',
        title_truncated: false }], invites: [], next_cursor: null, next_invite_cursor: null, group_visible: false,
      selectable_members: [] } };
    return { outcome: 'transport_lost', orvik_id: 'o1', error: 'closed' };
  });
  window.QuillmereShell = shell;
  state.view = 'chats';
  state.projection = { roster: [{ orvik_id: 'o1', codename: 'Pim' }] };
  const key = 'c:o1:c-cover';
  state.chats.summaries = { conversations: [{ kind: 'contact', conversation_id: 'c-cover', identity: 'o1', display_name: 'Ann',
    last_activity_at: 1, owner_unread_count: 2 }] };
  state.chats.summariesAtMs = Date.now();
  state.chats.filterSet = {};
  state.chats.selected = key;
  state.chats.coveredChat = '';
  const marked = [];
  const exact = [];
  const { paneEnv } = await import('../src/conversations/contact-pane.js');
  const row = { kind: 'contact', key, identity: 'o1', contactId: 'c-cover', name: 'Ann' };
  const { chatsHooks: hooks } = await import('../src/conversations/chats-hooks.js');
  const before = { mark: hooks.markConversationRead, exact: hooks.readExactOpen };
  Object.assign(hooks, { markConversationRead: (one) => marked.push(one?.key), readExactOpen: (one) => exact.push(one?.key) });
  const drawn = () => paneEnv.collaborationCards(row) + paneEnv.collaborationCover(row);
  screens.installCollaborationScreens({ render: () => { document.getElementById('app').innerHTML = drawn(); } });
  const c = screens.collaboration();
  await c.load('o1', chat, true);
  await c.dispatch({ orvikId: 'o1', origin: chat, action: 'open', taskId: 't1' });
  document.getElementById('app').innerHTML = drawn();
  assert.ok(document.querySelector('[data-collaboration-main="t1"]'));
  assert.equal(state.chats.coveredChat, key);
  const { markConversationRead } = await import('../src/conversations/read-marks.js');
  assert.equal(markConversationRead({ ...row, unread: 2 }), undefined, 'covered: not marked read');
  await c.dispatch({ orvikId: 'o1', origin: chat, action: 'close-panel' });
  document.getElementById('app').innerHTML = drawn();
  await flush();
  assert.equal(state.chats.coveredChat, '');
  assert.deepEqual(marked, [key]);
  assert.deepEqual(exact, [key]);
  Object.assign(hooks, { markConversationRead: before.mark, readExactOpen: before.exact });
});

test('a closed view gives the keyboard to its card once the stream draws it, however many frames later, unless the owner moved it',
  async () => {
    const chat = { kind: 'contact', contact_id: 'c-back' };
    const context = { ...topic().context, origin: chat };
    window.QuillmereShell = fakeShell(async (command, args) => {
      if (command !== 'desktop_collaboration_read') return { outcome: 'answered', orvik_id: 'o1', data: { invites: [], proposals: [] } };
      if (args.action.kind === 'list')
        return { outcome: 'answered', orvik_id: 'o1', data: { origin: chat, topics: [{ ...topic({ context }),
          approval_topic_ref: 'e1', title_truncated: false }], invites: [], next_cursor: null, next_invite_cursor: null,
        group_visible: false, selectable_members: [] } };
      return { outcome: 'transport_lost', orvik_id: 'o1', error: 'closed' };
    });
    state.view = 'chats';
    state.projection = { roster: [{ orvik_id: 'o1', codename: 'Pim' }] };
    state.chats.selected = 'c:o1:c-back';
    // The stream draws its cards only once its read has landed.
    let streamRead = true;
    const frameHooks = { afterPaint: [] };
    const paint = () => {
      document.getElementById('app').innerHTML = (streamRead ? screens.collaborationConversationCards('o1', chat) : '')
        + screens.collaborationMainView('o1', chat);
      for (const hook of frameHooks.afterPaint) hook();
    };
    screens.installCollaborationScreens({ render: paint, frameHooks,
      dispatchHooks: { requestFrame: (fn) => setTimeout(fn, 0) } });
    const c = screens.collaboration();
    await c.load('o1', chat, true);
    const card = () => document.querySelector('[data-collaboration-card="t1"]');
    const back = () => document.querySelector('[data-collaboration-main="t1"] [data-collaboration-action="close-panel"]');
    for (const moved of [false, true]) {
      await c.dispatch({ orvikId: 'o1', origin: chat, action: 'open', taskId: 't1' });
      streamRead = false;
      paint();
      back().focus();
      click(back());
      // Many frames pass with the stream not read again.
      for (let i = 0; i < 2000; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
      assert.equal(card(), null);
      const elsewhere = document.createElement('input');
      document.body.append(elsewhere);
      if (moved) elsewhere.focus();
      streamRead = true;
      paint();
      await flush();
      assert.equal(document.activeElement, moved ? elsewhere : card(), moved ? 'the owner\'s field keeps it' : 'the card');
      elsewhere.remove();
    }
  });

test('"Answer in Tam\'s chat" opens Tam\'s Direct line on that invitation, flashing it, in view and focused', async () => {
  const room = { kind: 'group', group_id: 'g-ans' };
  const invite = { task_id: 't-ans', origin: room, title: 'Plan the launch', name: 'Launch', mode: 'joint',
    invite: { kind: 'group', exact: { source_message_id: 'm-ans', body_sha256: H('b'), group_id: 'g-ans' } } };
  window.QuillmereShell = fakeShell(async (command, args) => (command === 'desktop_collaboration_invites' && args.orvikId === 'o2'
    ? { outcome: 'answered', orvik_id: 'o2', data: { invites: [invite] } }
    : { outcome: 'answered', orvik_id: args.orvikId, data: { invites: [], proposals: [] } }));
  state.projection = { roster: [{ orvik_id: 'o1', codename: 'Pim' }, { orvik_id: 'o2', codename: 'Tam' }] };
  state.view = 'profile';
  state.chats.selected = 'g:g-ans';
  const scrolled = [];
  const host = document.getElementById('app');
  // Painted as the page paints, keeping the elements a repaint draws again
  // (the invitation's own chat is read while the line shows it).
  const paint = () => {
    patchStableRegion(host, state.chats.selected === 'dl:o2' ? screens.collaborationDirectLineCards('o2')
      : panel.renderInvitedCard({ orvikId: 'o2', origin: room, invite: { taskId: 't-ans', name: 'Launch' },
        invitedName: 'Tam', starterName: 'Bo' }));
    for (const card of host.querySelectorAll('[data-collaboration-invite-card]')) {
      card.scrollIntoView = () => scrolled.push(card.getAttribute('data-collaboration-invite-card'));
    }
  };
  screens.installCollaborationScreens({ render: paint });
  const { chatsEnv } = await import('../src/conversations/chats-data.js');
  chatsEnv.render = paint;
  await screens.collaboration().loadOrvik('o2', true);
  host.innerHTML = panel.renderInvitedCard({ orvikId: 'o2', origin: room, invite: { taskId: 't-ans', name: 'Launch' },
    invitedName: 'Tam', starterName: 'Bo' });
  click(host.querySelector('[data-collaboration-action="answer-elsewhere"]'));
  await waitFor(() => document.activeElement?.getAttribute?.('data-collaboration-invite-card') === 't-ans');
  assert.equal(state.view, 'chats');
  assert.equal(state.chats.selected, 'dl:o2');
  const card = host.querySelector('[data-collaboration-invite-card="t-ans"]');
  assert.ok(card.classList.contains('collab-highlight'), 'the invitation flashes');
  assert.equal(document.activeElement, card);
  assert.deepEqual(scrolled, ['t-ans']);
});

test('the tick reads a Direct line\'s invitations while its cards or the line are in sight; a service back from stopped is read at once', async () => {
  const shell = fakeShell(async (command, args) => ({ outcome: 'answered', orvik_id: args.orvikId,
    data: { invites: [], proposals: [] } }));
  window.QuillmereShell = shell;
  const invitesAsked = (orvikId) => shell.calls
    .filter((call) => call.command === 'desktop_collaboration_invites' && call.args.orvikId === orvikId).length;
  const dispatchHooks = { tickLoaders: [], featureCases: [] };
  const host = document.getElementById('app');
  screens.installCollaborationScreens({ render: () => {}, dispatchHooks });
  host.innerHTML = '<div class="collab-cards" data-collaboration-direct-line="dl-cards"></div>';
  state.view = 'chats';
  state.chats.selected = 'dl:dl-empty';
  for (const tick of dispatchHooks.tickLoaders) tick(Date.now());
  assert.equal(invitesAsked('dl-cards'), 1, 'a mounted block of Direct-line cards');
  assert.equal(invitesAsked('dl-empty'), 1, 'the Direct line in sight, with no card yet');

  await screens.collaboration().loadOrvik('dl-cards');
  for (const tick of dispatchHooks.tickLoaders) tick(Date.now());
  assert.equal(invitesAsked('dl-cards'), 1, 'a fresh read is not repeated by the tick');

  const { acceptDaemonLiveness } = await import('../src/runtime/ignition-hydration.js');
  acceptDaemonLiveness({ results: { 'dl-cards': { service: 'stopped' } } });
  acceptDaemonLiveness({ results: { 'dl-cards': { service: 'running' } } });
  assert.equal(invitesAsked('dl-cards'), 2, 'back from stopped: read again inside the window');
  host.innerHTML = '';
  state.chats.selected = '';
});

test('a Start whose answer was lost keeps Start pressable and holds Change… and Not now on the Direct-line card', async () => {
  const room = { kind: 'group', group_id: 'g-lost' };
  const pid = `cp1_${'c'.repeat(32)}`;
  let memberValid = true;
  const shell = fakeShell(async (command, args) => {
    if (command === 'desktop_collaboration_proposals') {
      return { outcome: 'answered', orvik_id: args.orvikId, data: { proposals: [{ proposal_id: pid, conversation: room,
        title: 'Plan', text: 'Plan the launch', members: [{ member_ref: H('d'), display_name: 'Ann', valid: memberValid }] }] } };
    }
    if (command === 'desktop_collaboration_proposal_start') return { outcome: 'transport_lost', orvik_id: args.orvikId, error: 'reset' };
    return { outcome: 'answered', orvik_id: args.orvikId, data: { invites: [] } };
  });
  window.QuillmereShell = shell;
  const c = screens.collaboration();
  await c.loadOrvik('o-lost', true);
  await c.dispatchOrvik({ orvikId: 'o-lost', action: 'proposal-start', proposalId: pid, memberNames: ['Ann'] });
  memberValid = false;
  await c.loadOrvik('o-lost', true);
  const host = document.createElement('div');
  host.innerHTML = screens.collaborationDirectLineCards('o-lost');
  const key = (action) => host.querySelector(`[data-collaboration-proposal="${pid}"] [data-collaboration-action="${action}"]`);
  assert.match(host.textContent, /Starting it isn't confirmed yet/);
  assert.equal(key('proposal-start').disabled, false, 'Start asks the same Start again though nobody is invitable now');
  assert.equal(key('proposal-change').disabled, true);
  assert.equal(key('proposal-dismiss').disabled, true);
});

test("a Direct line's collaborations count kept while its read ran stands by time again once it ends, one that repaints nothing too", async () => {
  const { directLinePaneEnv } = await import('../src/focus/direct-line-pane.js');
  window.QuillmereShell = fakeShell(async (command, args) => ({ outcome: 'answered', orvik_id: args.orvikId,
    data: { invites: [], proposals: [] } }));
  let renders = 0;
  screens.installCollaborationScreens({ render: () => { renders += 1; }, dispatchHooks: { tickLoaders: [], featureCases: [] } });
  const id = 'dl-count';
  const generation = directLinePaneEnv.collaborationsGeneration();
  assert.equal(directLinePaneEnv.collaborationsWaiting(id), 0);
  assert.equal(directLinePaneEnv.collaborationsWaitingUntil(id), Infinity, 'a count asked while its read runs stands until it ends');
  await screens.collaboration().orvik(id).inFlight;
  assert.equal(renders, 1, 'the first answer paints');
  assert.ok(directLinePaneEnv.collaborationsGeneration() > generation);

  const moved = directLinePaneEnv.collaborationsGeneration();
  const read = screens.collaboration().loadOrvik(id, true);
  assert.equal(directLinePaneEnv.collaborationsWaitingUntil(id), Infinity);
  await read;
  assert.equal(renders, 1, 'the same invitations read again paint nothing');
  assert.ok(directLinePaneEnv.collaborationsGeneration() > moved, 'the count is asked again');
  assert.ok(Number.isFinite(directLinePaneEnv.collaborationsWaitingUntil(id)), 'and stands by time again');
});

// ---------------------------------------------------------------------------
// An orvik's own collaboration cards in its Direct line.

const { fillChatsHooks: fillHooks } = await import('../src/conversations/chats-hooks.js');

const PID = (c) => `cp1_${c.repeat(32)}`;

// A Direct line drawn into a host the way the page draws it, every change
// painting it again.
function directLineHost(orvikId) {
  const host = document.getElementById('app');
  const paint = () => { host.innerHTML = screens.collaborationDirectLineCards(orvikId); };
  screens.installCollaborationScreens({ render: paint, dispatchHooks: { tickLoaders: [], featureCases: [] } });
  return { host, paint };
}

test('a proposal names every member still in the room, one without a name as "a member", and its Start sends them all',
  async () => {
    const room = { kind: 'group', group_id: 'g-names' };
    state.projection = { roster: [{ orvik_id: 'o-names', codename: 'Pim', display_name: 'Pim' }] };
    state.chats.summaries = { conversations: [{ kind: 'group', conversation_id: 'g-names', identity: 'o-names',
      display_name: 'Plans', last_activity_at: 1, owner_unread_count: 0 }] };
    state.chats.summariesAtMs = Date.now();
    state.chats.filterSet = {};
    const cases = [
      { pid: PID('1'), members: [{ member_ref: H('e'), display_name: '', valid: true }],
        body: 'With a member, in Plans. Pim coordinates.', skipped: null,
        decides: 'The owners of a member still decide whether to join.', refs: [H('e')],
        receipt: 'Invitations went to the owners of a member.' },
      { pid: PID('2'), members: [{ member_ref: H('e'), display_name: '  ', valid: true },
        { member_ref: H('f'), display_name: 'Bo', valid: true }, { member_ref: null, display_name: '', valid: false }],
      body: 'With a member and Bo, in Plans. Pim coordinates.', skipped: "a member isn't in Plans any more and won't be invited.",
      decides: 'The owners of a member and Bo still decide whether to join.', refs: [H('e'), H('f')],
      receipt: 'Invitations went to the owners of a member and Bo.' },
    ];
    const shell = fakeShell(async (command, args) => {
      if (command === 'desktop_collaboration_proposals')
        return { outcome: 'answered', orvik_id: args.orvikId, data: { proposals: cases.map((one) => ({ proposal_id: one.pid,
          conversation: room, title: 'Plan', text: 'Plan the launch', members: one.members })) } };
      if (command === 'desktop_collaboration_proposal_start')
        return { outcome: 'answered', orvik_id: args.orvikId, data: { task_id: `t-${args.proposalId.slice(-1)}` } };
      return { outcome: 'answered', orvik_id: args.orvikId, data: { invites: [] } };
    });
    window.QuillmereShell = shell;
    const { host, paint } = directLineHost('o-names');
    await screens.collaboration().loadOrvik('o-names', true);
    paint();
    for (const one of cases) {
      const card = () => host.querySelector(`[data-collaboration-proposal="${one.pid}"]:not([data-collaboration-proposal-receipt])`);
      const words = card().textContent;
      assert.ok(words.includes(one.body), words);
      assert.ok(words.includes(one.decides), words);
      if (one.skipped) assert.ok(words.includes(one.skipped), words);
      const start = card().querySelector('[data-collaboration-action="proposal-start"]');
      assert.equal(start.disabled, false, one.pid);
      click(start);
      const receipt = () => host.querySelector(`[data-collaboration-proposal-receipt="${one.pid}"]`);
      await waitFor(() => receipt());
      const sent = shell.calls.filter((call) => call.command === 'desktop_collaboration_proposal_start'
        && call.args.proposalId === one.pid);
      assert.deepEqual(sent.map((call) => call.args.memberRefs), [one.refs]);
      assert.ok(receipt().textContent.includes(one.receipt), receipt().textContent);
    }
  });

test('an invitation names its starter and the others it asks once its chat lists it; a contact chat not listed yet takes the orvik\'s own name for it',
  async () => {
    const room = { kind: 'group', group_id: 'g-who' };
    const chat = { kind: 'contact', contact_id: 'c-pim' };
    const people = { pim: H('7'), tam: H('8'), bo: H('9'), ann: H('6') };
    state.projection = { roster: [{ orvik_id: 'o-who', codename: 'Tam', display_name: 'Tam' }] };
    state.chats.summaries = { conversations: [{ kind: 'group', conversation_id: 'g-who', identity: 'o-who',
      display_name: 'Plans', last_activity_at: 1, owner_unread_count: 0 }] };
    state.chats.summariesAtMs = Date.now();
    state.chats.filterSet = {};
    const invite = (taskId, origin, exact) => ({ task_id: taskId, origin, title: 'Plan the launch', name: 'Launch',
      mode: 'joint', invite: { kind: origin.kind, exact: { source_message_id: `m-${taskId}`, body_sha256: H('b'), ...exact } } });
    const participant = (ref, role) => ({ participant_ref: ref, role, accepted: role === 'initiator', available: true });
    const listed = (taskId, origin, participants) => ({ ...topic({ task_id: taskId, local_participant_ref: people.tam,
      participants, context: { ...topic().context, origin, root_task_id: taskId, local_role: 'responder',
        coordinator_is_local: false } }), approval_topic_ref: 'e1', title_truncated: false });
    let listsAnswer = false;
    const shell = fakeShell(async (command, args) => {
      if (command === 'desktop_collaboration_invites')
        return { outcome: 'answered', orvik_id: args.orvikId, data: { invites: [
          invite('t-room', room, { group_id: 'g-who' }), invite('t-chat', chat, { contact_id: 'c-pim' })] } };
      if (command === 'desktop_collaboration_read' && args.action.kind === 'list' && listsAnswer) {
        const group = args.origin.kind === 'group';
        return { outcome: 'answered', orvik_id: args.orvikId, data: { origin: args.origin, topics: [group
          ? listed('t-room', room, [participant(people.pim, 'initiator'), participant(people.tam, 'responder'),
            participant(people.bo, 'responder'), participant(people.ann, 'responder')])
          : listed('t-chat', chat, [participant(people.pim, 'initiator'), participant(people.tam, 'responder')])],
        invites: [], next_cursor: null, next_invite_cursor: null, group_visible: group,
        ...(group ? { group_fence: { epoch: '2', roster_digest: H('f') } } : {}), selectable_members: group ? [['pim', 'Pim'], ['tam', 'Tam'], ['bo', 'Bo'], ['ann', 'Ann']]
          .map(([who, name]) => ({ member_ref: people[who], display_name: name, is_local: who === 'tam' })) : [] } };
      }
      if (command === 'desktop_collaboration_read') return { outcome: 'transport_lost', orvik_id: args.orvikId, error: 'closed' };
      return { outcome: 'answered', orvik_id: args.orvikId, data: { proposals: [] } };
    });
    window.QuillmereShell = shell;
    fillHooks({ contactRowsOf: (orvikId) => (orvikId === 'o-who' ? [{ contact_id: 'c-pim', name: 'Pim' }] : null) });
    try {
      const { host, paint } = directLineHost('o-who');
      const c = screens.collaboration();
      await c.loadOrvik('o-who', true);
      paint();
      await flush();
      const words = (taskId) => host.querySelector(`[data-collaboration-invite-card="${taskId}"]`).textContent;
      // Before the chats list the topics: the chat stands for the starter.
      for (const [taskId, kicker, body] of [
        ['t-room', 'Invitation · in Plans', 'A member of this group started it and invites Tam to reply in it.'],
        ['t-chat', 'Invitation · in Pim', 'Pim started it and invites Tam to reply in it.'],
      ]) {
        assert.ok(words(taskId).includes(kicker), words(taskId));
        assert.ok(words(taskId).includes(body), words(taskId));
      }
      listsAnswer = true;
      await c.load('o-who', room, true);
      await c.load('o-who', chat, true);
      paint();
      for (const [taskId, body] of [
        ['t-room', 'Pim started it and invites Tam to reply in it, together with Bo and Ann.'],
        ['t-chat', 'Pim started it and invites Tam to reply in it.'],
      ]) assert.ok(words(taskId).includes(body), words(taskId));
    } finally {
      fillHooks({ contactRowsOf: () => null });
    }
  });

test('the Direct line puts its read error first, then the invitations, then their receipts; a declined second one stays below the first',
  async () => {
    const room = { kind: 'group', group_id: 'g-order' };
    const invite = (taskId) => ({ task_id: taskId, origin: room, title: 'Plan', name: taskId, mode: 'joint',
      invite: { kind: 'group', exact: { source_message_id: `m-${taskId}`, body_sha256: H('b'), group_id: 'g-order' } } });
    let invitesLost = false;
    const shell = fakeShell(async (command, args) => {
      if (command === 'desktop_collaboration_invites')
        return invitesLost ? { outcome: 'transport_lost', orvik_id: args.orvikId, error: 'closed' }
          : { outcome: 'answered', orvik_id: args.orvikId, data: { invites: [invite('t-a'), invite('t-b')] } };
      if (command === 'desktop_collaboration_action')
        return { outcome: 'answered', orvik_id: args.orvikId, data: { declined: true } };
      if (command === 'desktop_collaboration_read') return { outcome: 'transport_lost', orvik_id: args.orvikId, error: 'closed' };
      return { outcome: 'answered', orvik_id: args.orvikId, data: { proposals: [] } };
    });
    window.QuillmereShell = shell;
    state.projection = { roster: [{ orvik_id: 'o-order', codename: 'Tam', display_name: 'Tam' }] };
    const { host, paint } = directLineHost('o-order');
    const c = screens.collaboration();
    await c.loadOrvik('o-order', true);
    paint();
    const order = () => [...host.querySelector('[data-collaboration-direct-line]').children].map((one) =>
      one.getAttribute('data-collaboration-invite-card') ?? (one.getAttribute('data-collaboration-invite-receipt')
        ? `receipt ${one.getAttribute('data-collaboration-invite-receipt')}` : one.hasAttribute('data-collaboration-dl-error')
          ? 'error' : '?'));
    assert.deepEqual(order(), ['t-a', 't-b']);
    click(host.querySelector('[data-collaboration-invite-card="t-b"] [data-collaboration-action="decline"]'));
    await waitFor(() => host.querySelector('[data-collaboration-invite-receipt="t-b"]'));
    assert.deepEqual(order(), ['t-a', 'receipt t-b']);
    invitesLost = true;
    await c.loadOrvik('o-order', true);
    paint();
    assert.deepEqual(order(), ['error', 't-a', 'receipt t-b']);
  });
