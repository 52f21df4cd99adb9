// The collaboration views as drawn and pressed: every name and text escaped,
// keys that are off or unknown give no event, Escape during a stop
// confirmation closes only the confirmation, the drawer's width kept within
// its limits, and the Direct-line cards' words.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { webcrypto, createHash } from 'node:crypto';
import { installDom, fakeShell, key } from './frame-harness.js';

installDom({ width: 2400 });
if (!globalThis.crypto?.subtle) globalThis.crypto = webcrypto;
const { state } = await import('../src/core/app-state.js');
const panel = await import('../src/groups/collaboration-panel.js');
const direct = await import('../src/groups/collaboration-direct-line.js');
const screens = await import('../src/groups/collaboration-screens.js');
const { collaborationCardView } = await import('../src/groups/collaboration-model.js');

const flush = async () => { for (let i = 0; i < 10; i += 1) await new Promise((r) => setImmediate(r)); };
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
