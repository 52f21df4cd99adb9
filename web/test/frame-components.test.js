// Shared components and the main module's failure wording.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';

installDom();
const c = await import('../src/frame/components.js');
const wording = await import('../src/core/main-wording.js');
const { state } = await import('../src/core/app-state.js');
const { htmlFragment } = await import('../src/frame/dom-morph.js');

const dom = (html) => htmlFragment(html).firstElementChild;

test('escapeHtml covers text and attribute values without double escaping', () => {
  const cases = [[null, ''], [undefined, ''], [0, '0'], ['a&<b>', 'a&amp;&lt;b&gt;'], ['"x"', '&quot;x&quot;'],
    ["it's", 'it&#39;s'], ['&amp;', '&amp;amp;']];
  for (const [value, expected] of cases) assert.equal(c.escapeHtml(value), expected, String(value));
  const hostile = '"><img src=x onerror=alert(1)>';
  const gate = dom(c.PairingWaitBar({ visible: true, title: hostile, body: hostile }));
  assert.equal(gate.querySelector('img'), null);
  assert.equal(gate.querySelector('strong').textContent, hostile);
});

test('destination empty states need every part; the rail names its badge', () => {
  const chats = c.DESKTOP_NAV_GROUPS[0].items[0];
  assert.equal(c.DestinationEmptyState({ item: { ...chats, emptyState: { ...chats.emptyState, reason: '' } } }), '');
  assert.equal(c.DestinationEmptyState({}), '');
  const empty = dom(c.DestinationEmptyState({ item: chats }));
  assert.equal(empty.getAttribute('aria-labelledby'), 'empty-chats-title');
  assert.equal(empty.querySelector('h2').id, 'empty-chats-title');
  assert.equal(empty.querySelector('button').getAttribute('data-nav'), 'recruitment');

  const withBadge = dom(c.NavRail({ active: 'chats', badges: { chats: 3 } }));
  const button = withBadge.querySelector('[data-nav="chats"]');
  assert.equal(button.getAttribute('aria-label'), 'Chats, 3 waiting for you');
  assert.equal(button.getAttribute('aria-current'), 'page');
  assert.equal(withBadge.querySelector('.nav-badge').getAttribute('aria-hidden'), 'true');
  // Every other place says it is not the current one; with none active, none is.
  for (const [active, marks] of [['chats', ['page', 'false', 'false']], ['systems', ['false', 'false', 'page']],
    [null, ['false', 'false', 'false']]]) {
    const rail = dom(c.NavRail({ active }));
    assert.deepEqual(Array.from(rail.querySelectorAll('.nav-item'), (b) => b.getAttribute('aria-current')), marks, String(active));
  }
  const generic = dom(c.EmptyState({ title: 'Nothing yet', body: 'Soon.' }));
  assert.equal(generic.querySelector('.empty-state-title').tagName, 'H3');
  assert.equal(generic.querySelector('h3').textContent, 'Nothing yet');
  const plain = dom(c.NavRail({ extras: '<button data-rail="groups">G</button>' }));
  assert.equal(plain.querySelector('[data-nav="chats"]').getAttribute('aria-label'), 'Chats');
  assert.deepEqual(Array.from(plain.querySelectorAll('.nav-chat-group > button'), (b) => b.dataset.nav ?? b.dataset.rail),
    ['chats', 'groups']);
  assert.deepEqual(Array.from(plain.querySelectorAll('.nav-foot-group > button'), (b) => b.dataset.nav), ['desktop', 'systems']);
});

test('glyphs are stroke-only SVGs; an orvik is its crest; an unknown name draws nothing', () => {
  const svg = dom(c.shellGlyph('chats', { size: 22 }));
  assert.deepEqual(['class', 'viewBox', 'width', 'fill', 'stroke', 'stroke-width', 'aria-hidden'].map((a) => svg.getAttribute(a)),
    ['shell-glyph', '0 0 24 24', '22', 'none', 'currentColor', '1.7', 'true']);
  assert.equal(dom(c.shellGlyph('orvik')).getAttribute('src'), './crest-orvik.png');
  assert.equal(c.shellGlyph('constructor'), '');
  assert.equal(Object.keys(c.SHELL_GLYPHS).length, 24);
});

test('the contact name editor: who may save and what the button says', () => {
  const cases = [
    [{ name: 'Ada', nameSource: '', draft: '' }, false, 'Save', "Waiting on this contact's details before a name can be removed."],
    [{ name: 'Ada', nameSource: 'local_alias', draft: '' }, true, 'Remove name', ''],
    [{ name: 'Ada', nameSource: 'local_alias' }, true, 'Save', ''],
    [{ name: 'Ada', nameSource: 'peer_display_name' }, false, 'Save', ''],
    [{ name: 'Ada', nameSource: 'peer_display_name', draft: '' }, false, 'Save', 'There is no name of yours to remove here.'],
    [{ name: 'Ada', nameSource: 'short_code_fallback', draft: 'Ada L' }, true, 'Save', ''],
    [{ name: 'Ada', nameSource: 'local_alias', draft: 'B', busy: true }, false, 'Save', ''],
  ];
  for (const [options, canSave, saveLabel, blockedReason] of cases) {
    const view = c.contactNameEditorView(options);
    assert.deepEqual([view.canSave, view.saveLabel, view.blockedReason], [canSave, saveLabel, blockedReason], JSON.stringify(options));
  }
  assert.equal(c.ContactNameEditor({ name: 'x' }), '');
  const editor = dom(c.ContactNameEditor({ contactId: 'c"1', name: 'Ada', nameSource: 'local_alias', busy: true }));
  assert.equal(editor.querySelector('[data-contact-name-editor]').getAttribute('data-contact-name-editor'), 'c"1');
  assert.equal(editor.querySelector('[data-cv-editnamesave]').textContent, 'Saving…');
  // Both editors' Save is the primary button of the one button family.
  const note = dom(c.ContactNoteEditor({ contactId: 'c1', note: 'x' }));
  for (const save of [editor.querySelector('[data-cv-editnamesave]'), note.querySelector('[data-cv-editnotesave]')]) {
    assert.deepEqual([...save.classList], ['btn', 'btn-primary']);
  }
  // Both fields are drawn as the page's one text field.
  for (const field of [editor.querySelector('input[data-cv-editnameinput]'), note.querySelector('textarea[data-cv-editnoteinput]')]) {
    assert.ok(field.classList.contains('input'), field.outerHTML);
  }
});

test('removal and leave confirmations stay dead until the daemon sentence is shown', () => {
  const pending = c.contactRemoveConfirmView({ name: ' Ada ', busy: true });
  assert.deepEqual([pending.title, pending.pending, pending.canConfirm], ['Remove Ada?', 'Checking what removing Ada would do…', false]);
  const ready = c.contactRemoveConfirmView({ name: '', consequences: 'Removes 4 messages.' });
  assert.equal(ready.canConfirm, true);
  assert.equal(ready.lines[1], 'this contact keeps their own copy of the conversation.');
  const dialog = dom(c.ContactRemoveConfirm({ contactId: 'c1', name: 'Ada', busy: true }));
  assert.equal(dialog.querySelector('[data-cv-removeconfirm]').disabled, true);
  assert.equal(dialog.querySelector('[role="alertdialog"]').getAttribute('aria-label'), 'Remove Ada?');
  const leave = c.groupLeaveConfirmView({ groupName: 'Ops', orvikName: 'Scout', consequences: 'x', busy: true });
  assert.deepEqual([leave.title, leave.confirmLabel, leave.canConfirm], ['Leave Ops as Scout?', 'Sending…', false]);
  assert.equal(c.GroupLeaveConfirm({ groupKey: 'g' }), '');
  assert.equal(dom(c.GroupLeaveConfirm({ groupKey: 'g', orvikId: 'o' })).querySelector('[data-group-leave-confirm]')
    .getAttribute('data-group-leave-confirm'), 'g:o');
});

test('where a leave request stands, never naming a refusal', () => {
  const base = { orvikName: 'Scout', groupName: 'Ops' };
  const cases = [
    [{ state: 'committed', expiresAt: 1, nowMs: 9e12 }, 'committed', false, 'Scout has left Ops'],
    [{ state: 'rejected' }, 'rejected', false, 'That request to leave Ops is no longer waiting'],
    [{ state: 'owner_received', expiresAt: 100, nowMs: 200_000 }, 'owner_received', false, 'That request to leave Ops is no longer waiting'],
    [{ state: '', expiresAt: 100, nowMs: 200_000 }, 'expired', false, 'That request to leave Ops is no longer waiting'],
    [{ state: '' }, '', true, 'Checking the request to leave Ops'],
    [{ state: 'locally_queued' }, 'locally_queued', true, 'Leave request sent for Scout'],
  ];
  for (const [options, stateWord, waiting, headline] of cases) {
    const view = c.groupLeaveOutcomeView({ ...base, ...options });
    assert.deepEqual([view.state, view.waiting, view.headline], [stateWord, waiting, headline], JSON.stringify(options));
  }
  // Every state the daemon names: a request still waits exactly until a terminal one.
  assert.deepEqual(c.GROUP_LEAVE_TERMINAL_STATES, ['committed', 'rejected', 'expired']);
  assert.ok(Object.isFrozen(c.GROUP_LEAVE_TERMINAL_STATES));
  for (const word of c.GROUP_LEAVE_STATES) {
    assert.equal(c.groupLeaveOutcomeView({ ...base, state: word }).waiting, !c.GROUP_LEAVE_TERMINAL_STATES.includes(word),
      word);
  }
  assert.equal(c.groupLeaveOutcomeView({ ...base, state: 'owner_received', ownerDisplayName: 'Kim', ownerDeviceSyncState: 'applying' }).body,
    "Kim's device is updating the member list · No approval is needed.");
  assert.equal(c.groupLeaveOutcomeView({ ...base, state: 'owner_received' }).body,
    "Waiting for the group owner's device to sync · No approval is needed.");
  assert.equal(c.groupLeaveOutcomeView({ ...base, state: 'owner_received', ownerDisplayName: 'ṡam', ownerDeviceSyncState: 'applying' }).body,
    "ṡam's device is updating the member list · No approval is needed.", 'a name keeps its own letters');
  assert.equal(c.groupLeaveOutcomeView({ ...base, state: 'owner_received', ownerDeviceSyncState: 'applying' }).body,
    "The group owner's device is updating the member list · No approval is needed.");
});

test('the private note: spaces are no note, emptying a note offers removal', () => {
  const cases = [
    [{ note: '   ' }, false, false, 'Write something first — an empty note saves nothing.'],
    [{ note: 'met at fair', draft: '' }, true, true, ''],
    [{ note: 'met at fair', draft: 'met at fair ' }, false, false, ''],
    [{ note: null, known: false, draft: 'x' }, false, false, "Waiting on this contact's details before a note can be saved."],
  ];
  for (const [options, canSave, removing, blockedReason] of cases) {
    const view = c.contactNoteView(options);
    assert.deepEqual([view.canSave, view.removing, view.blockedReason], [canSave, removing, blockedReason], JSON.stringify(options));
  }
  assert.equal(c.contactNoteView({ note: 'a', draft: '' }).saveLabel, 'Remove note');
});

test('archive words and the archived list', () => {
  assert.equal(c.orvikGovernanceCopy({ bot: { codename: ' Scout ', status: 'archived' } }).title, 'Bring this ORvik back?');
  assert.match(c.orvikGovernanceCopy({ bot: { workspace_missing: true } }).body, /^This ORvik's saved workspace is already gone/);
  assert.equal(c.OrvikArchiveDialog({ bot: { orvik_id: 'o1' }, confirm: { orvikId: 'o1', action: 'unarchive' } }), '');
  const dialog = dom(c.OrvikArchiveDialog({ bot: { orvik_id: 'o1' }, confirm: { orvikId: 'o1', action: 'archive' } }));
  assert.equal(dialog.querySelector('[role="dialog"]').getAttribute('tabindex'), '-1');
  const rows = [{ orvik_id: 'a', archived: true }, ...['b', 'c', 'd', 'e'].map((id) => ({ orvik_id: id }))];
  const list = dom(c.ArchivedRosterList({ roster: rows }));
  assert.match(list.querySelector('.archived-roster-toggle').textContent, /Archived · 1$/);
  assert.equal(list.querySelector('#roster-archived-rows').hidden, true);
  assert.equal(c.ArchivedRosterList({ roster: rows.slice(1) }), '');
});

test('the version card opens its support details only when something is wrong', () => {
  const card = (verdict) => dom(c.VersionUpdatesCard({ viewOf: () => ({ verdict, title: 't', body: 'b', installedLine: 'i' }) }));
  assert.equal(card('unable_to_check').querySelector('details'), null);
  assert.ok(card('unable_to_check').querySelector('[data-diagnostic-copy]'));
  assert.equal(card('up_to_date').querySelector('details summary').textContent, 'Support details');
});

test('failure wording of the main module', () => {
  assert.equal(wording.displayError(''), '');
  assert.equal(wording.displayError('ECONNREFUSED on socket'), "That ORvik is offline or can't be reached right now.");
  const governance = [
    ['cannot archive:   the    orvik  IS   THE DEFAULT  one', 'Choose another default before archiving this ORvik.'],
    ['Pick another Default ORvik first', 'Choose another default before archiving this ORvik.'],
    ['an active Claude session is attached', 'Close the active session before archiving this ORvik.'],
    ['two sessions driving it', 'Close the active session before archiving this ORvik.'],
    ['nova is the default ORvik; pick another', 'Choose another default before archiving this ORvik.'],
    ['2 active sessions are driving nova', 'Close the active session before archiving this ORvik.'],
    ['ada has an active Codex session', 'Close the active session before archiving this ORvik.'],
    ['ada has an active\n  Codex   session', 'Close the active session before archiving this ORvik.'],
    ['the session is active', 'the session is active'],
    ['  The   registry is locked. ', 'The registry is locked.'],
    ['ECONNREFUSED on socket', 'Quillmere could not change this ORvik yet.'],
    ['Nothing changed.', 'Nothing changed.'],
    ['', ''],
  ];
  for (const [message, expected] of governance) assert.equal(wording.displayGovernanceError(message), expected, message);
  assert.equal(wording.displayGovernanceError('ECONNREFUSED', 'Quillmere could not archive this ORvik yet.'),
    'Quillmere could not archive this ORvik yet.');

  const typed = { category: 'not_running', message: 'The service is not running.', next_action: 'Start it.' };
  assert.deepEqual(wording.inviteAcceptFailureView(typed, { teammateName: 'Scout' }),
    { message: "Quillmere couldn't get Scout ready.", nextAction: 'Start it.', recoverable: true });
  assert.equal(wording.inviteAcceptFailureView(typed).message, 'The service is not running.');
  assert.deepEqual(wording.inviteAcceptFailureView('The invite has expired.', { teammateName: 'Scout' }),
    { message: 'The invite has expired.', nextAction: '', recoverable: false });
  assert.equal(wording.inviteAcceptFailureText(typed, { teammateName: 'Scout' }), "Quillmere couldn't get Scout ready. Start it.");
  assert.deepEqual(['dl', 'g', 'c', 'x'].map(wording.chatDeleteScope), ['direct', 'group', 'contact', 'contact']);
});

test('the alert region holds each sentence once and the binding-store alert first', () => {
  state.projection = { errors: ['Contacts could not be read.'] };
  state.projectionError = 'Contacts could not be read.';
  assert.equal(wording.serviceAlertsHtml(), '<div class="projection-alert">Contacts could not be read.</div>');
  state.projection = { errors: ['<b>x</b>'], binding_store_state: 'unavailable', binding_store_recovery: 'RETRY' };
  state.projectionError = '';
  const region = htmlFragment(wording.serviceAlertsHtml());
  assert.deepEqual(Array.from(region.children, (el) => el.textContent), [
    "Quillmere could not check this device's ORviks just now. Which ORviks are online is unknown; try again in a moment.",
    '<b>x</b>']);
  state.projection = { errors: [] };
  assert.equal(wording.serviceAlertsHtml(), '');
  // A failure object that reached the store as its bare type name is never shown.
  state.projectionError = '[object Object]';
  assert.match(wording.serviceAlertsHtml(), /Quillmere cannot reach part of the local service right now/);
  state.projectionError = '';
});
