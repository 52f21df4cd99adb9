// Group files and attachments on the page against a fake command bridge and
// a fake clock: what a card's resource, a member's rows and a click must
// look like, the follow-up of a skill share, a file share out of sight, a
// member's files polled only while moving and open, and a click on a card
// that moved on.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';
import { fakeClock } from './fake-clock.js';

installDom();
const { state, formatBytes } = await import('../src/core/app-state.js');
const files = await import('../src/groups/group-files.js');
const model = await import('../src/core/conversation-file-actions-model.js');
const { groupFileActivityInvalidationPlan } = await import('../src/core/file-activity-model.js');
const { normalizeGroupAttachmentStatus, groupAttachmentIsTerminal, groupAttachmentTargetMatches } =
  await import('../src/groups/group-attachment-model.js');

let calls;
let answer;
let clock;
let open;
let toasts;
beforeEach(() => {
  calls = [];
  toasts = [];
  open = { groupId: 'g', orvikId: 'o1' };
  clock = fakeClock(1_000_000);
  answer = () => ({});
  globalThis.window.QuillmereShell = {
    core: {
      invoke(command, args) {
        calls.push({ command, args, at: clock.now() });
        const out = answer({ command, args });
        return out instanceof Error ? Promise.reject(out) : Promise.resolve(out);
      },
    },
  };
  state.chats = {};
  for (const key of [...files.groupAttachmentPollTimers.keys()]) files.clearGroupAttachmentPoll(key);
  Object.assign(files.groupFilesEnv, {
    now: clock.now, setTimer: clock.setTimer, clearTimer: clock.clearTimer, render: () => {},
    toast: (title, body, tone) => toasts.push({ title, body, tone }),
    roomOpenAs: (groupId, orvikId) => open && open.groupId === groupId && open.orvikId === orvikId,
    openGroupFor: (orvikId) => (open && open.orvikId === orvikId ? open.groupId : ''),
    roomName: () => 'Plans', refreshSummaries: () => {}, workspaceIgniting: () => false,
  });
});

const reads = (command) => calls.filter((c) => c.command === command);

test('a resource view needs this card, a known state and actions that fit it', () => {
  const base = { group_id: 'g', fanout_id: 'f1', kind: 'file', role: 'receiver', state: 'available', message: 'Here.',
    actions: ['open', 'reveal'], resource_ref: ' r1 ' };
  const cases = [
    ['as given', base, true],
    ['inside data', { data: base }, true],
    ['another fan-out', { ...base, fanout_id: 'f2' }, false],
    ['an unknown state', { ...base, state: 'lost' }, false],
    ['download while available', { ...base, actions: ['download'] }, false],
    ['download while downloadable', { ...base, state: 'downloadable', actions: ['download'], resource_ref: null }, true],
    ['a reference while downloadable', { ...base, state: 'downloadable', actions: ['download'] }, false],
    ['no reference while available', { ...base, resource_ref: null }, false],
    ['an action twice', { ...base, actions: ['open', 'open'] }, false],
    ['a blank message', { ...base, message: '  ' }, false],
  ];
  for (const [what, raw, ok] of cases) {
    assert.equal(model.normalizeGroupAttachmentResource(raw, { groupId: 'g', fanoutId: 'f1' }) !== null, ok, what);
  }
  const view = model.normalizeGroupAttachmentResource(base, { groupId: 'g', fanoutId: 'f1' });
  assert.deepEqual(model.groupFileActionRows(view).map((row) => row.label), ['Open', 'Show in folder']);
  assert.equal(model.groupFileActionRows(view)[0].resourceRef, 'r1');
  assert.deepEqual(model.localResourceRefusal({ status: 'unavailable', reason: 'file_missing', message: 'Gone.' }),
    { reason: 'file_missing', message: 'Gone.' });
  assert.equal(model.localResourceRefusal({ status: 'unavailable', reason: 'file_missing' }), null);
});

test('a member card offers Download with the counted size, and a click counts only on the card it was drawn from', () => {
  const read = model.normalizeGroupFiles({ group_id: 'g', member: true, files: [
    { fanout_id: 'f1', file_name: 'a.pdf', file_size: 300, counted_bytes: 300, state: 'available', stored: true, share_expires_at: 9 },
    { fanout_id: 'f2', file_name: 'b.pdf', file_size: 1, state: 'vanished', share_expires_at: 9 },
  ] }, { groupId: 'g' });
  assert.deepEqual(Object.keys(read.rows), ['f1']);
  assert.equal(model.normalizeGroupFiles({ group_id: 'other', files: [] }, { groupId: 'g' }), null);
  const row = read.rows.f1;
  const view = model.groupFileMemberCardView({ row });
  assert.deepEqual(view.actions.map((one) => [one.action, one.allowCharge]), [['download', true]]);
  const click = { action: 'download', allowCharge: true, stateToken: view.stateToken };
  assert.equal(model.groupFileClickIsCurrent(row, click), true);
  assert.equal(model.groupFileClickIsCurrent({ ...row, state: 'receiving' }, click), false);
  assert.equal(model.groupFileClickIsCurrent(row, { ...click, allowCharge: false }), false);
  assert.equal(model.groupFileClickIsCurrent({ ...row, countedBytes: 400 }, click), false);
});

test('a file event makes stale the views of its room, or every view of its orvik, and reloads only the open room', () => {
  const cached = {
    'o1:g:f1': { identity: 'o1', groupId: 'g', fanoutId: 'f1' },
    'o1:h:f2': { identity: 'o1', groupId: 'h', fanoutId: 'f2' },
    'o2:g:f3': { identity: 'o2', groupId: 'g', fanoutId: 'f3' },
  };
  const room = groupFileActivityInvalidationPlan({ orvikId: 'o1', groupId: 'g' }, cached, 'g');
  assert.deepEqual(room.map((step) => [step.key, step.reload]), [['o1:g:f1', true]]);
  const contact = groupFileActivityInvalidationPlan({ orvikId: 'o1', contactId: 'c' }, cached, 'g');
  assert.deepEqual(contact.map((step) => [step.key, step.reload]), [['o1:g:f1', true], ['o1:h:f2', false]]);
});

test('a skill share that settles Sent in the open room gives no toast; a partial one gives the amber toast', async () => {
  for (const [sent, failed, title] of [[2, 0, null], [1, 1, 'Sent to 1 of 2 · 1 needs attention']]) {
    toasts = [];
    state.chats = {};
    answer = ({ command, args }) => (command === 'desktop_group_attachment_status'
      ? { fanout_id: args.fanoutId, group_id: 'g', kind: 'skill', state: 'completed', recipients: 2, sent, failed, pending: 0 }
      : { entries: [] });
    files.trackAcceptedGroupAttachment({ identity: 'o1', groupId: 'g',
      accepted: { status: 'accepted', fanout_id: `s${sent}`, kind: 'skill', recipients: 2, skill_name: 'Notes' } });
    await clock.advance(10);
    assert.deepEqual(toasts.map((t) => t.title), title ? [title] : []);
    if (title) assert.equal(toasts[0].tone, 'amber');
  }
  assert.throws(() => files.trackAcceptedGroupAttachment({ identity: 'o1', groupId: 'g', accepted: { status: 'accepted' } }),
    /The attachment was not accepted for delivery\./u);
});

test('a file share is not polled while another conversation is open, and is read once when its room is shown', async () => {
  const share = { file_share: true, fanout_id: 'f1', group_id: 'g', kind: 'file', state: 'uploading', share_expires_at: 9,
    upload: { percent: 10, paused: false } };
  answer = () => share;
  open = { groupId: 'other', orvikId: 'o1' };
  files.loadGroupAttachmentStatus('o1', 'g', { fanoutId: 'f1', follow: true });
  await clock.advance(60_000);
  assert.equal(reads('desktop_group_attachment_status').length, 1);
  assert.equal(files.groupAttachmentPollTimers.size, 0);
  // Drawn again: one read, then the back-off while the room stays open.
  open = { groupId: 'g', orvikId: 'o1' };
  files.loadGroupAttachmentStatus('o1', 'g', { fanoutId: 'f1' });
  files.loadGroupAttachmentStatus('o1', 'g', { fanoutId: 'f1' });
  await clock.advance(10);
  assert.equal(reads('desktop_group_attachment_status').length, 2);
  await clock.advance(1_500);
  assert.equal(reads('desktop_group_attachment_status').length, 3);
});

test('a member’s files are polled on the back-off only while something moves and the room is open', async () => {
  let state_ = 'receiving';
  answer = () => ({ group_id: 'g', member: true, files: [
    { fanout_id: 'f1', file_name: 'a', file_size: 10, received_bytes: 5, state: state_, share_expires_at: 9 }] });
  files.loadGroupFiles('o1', 'g');
  await clock.advance(1_500);
  assert.equal(reads('desktop_group_files').length, 2);
  files.loadGroupFiles('o1', 'g');
  assert.equal(reads('desktop_group_files').length, 2, 'fresh for 15 s');
  open = null;
  await clock.advance(60_000);
  assert.equal(reads('desktop_group_files').length, 2, 'out of sight the poll stops');
  open = { groupId: 'g', orvikId: 'o1' };
  state_ = 'complete';
  files.loadGroupFiles('o1', 'g');
  await clock.advance(60_000);
  assert.equal(reads('desktop_group_files').length, 3, 'a settled read stops polling');
  assert.ok(reads('desktop_group_attachment_resource').length >= 1, 'a changed state reads the resource again');
});

test('a file event while the room’s files are being read reads them again once that read lands', async () => {
  let landed = 'receiving';
  let release;
  answer = ({ command }) => (command === 'desktop_group_files' && !release
    ? new Promise((resolve) => { release = resolve; })
    : { group_id: 'g', member: true, files: [{ fanout_id: 'f1', file_name: 'a', file_size: 10, state: landed,
      share_expires_at: 9 }] });
  files.loadGroupFiles('o1', 'g');
  // The file lands while that read is out: the event's read must not be lost behind it.
  landed = 'complete';
  files.refreshGroupAttachmentResourcesForFileActivity({ orvikId: 'o1', groupId: 'g' });
  release({ group_id: 'g', member: true, files: [{ fanout_id: 'f1', file_name: 'a', file_size: 10, state: 'receiving',
    share_expires_at: 9 }] });
  await clock.advance(10);
  assert.equal(reads('desktop_group_files').length, 2);
  assert.equal(files.groupFileMemberRow('o1', 'g', 'f1').state, 'complete');
});

test('a click on a card whose row changed sends nothing and reads the files and the resource again', async () => {
  answer = () => ({ group_id: 'g', member: true, files: [{ fanout_id: 'f1', file_name: 'a', file_size: 10,
    counted_bytes: 10, state: 'available', stored: true, share_expires_at: 5_000 }] });
  files.loadGroupFiles('o1', 'g');
  await clock.advance(10);
  const row = files.groupFileMemberRow('o1', 'g', 'f1');
  const drawn = model.groupFileMemberCardView({ row: { ...row, state: 'needs_choice' } });
  calls = [];
  const sent = await files.downloadGroupFile(JSON.stringify(['o1', 'g', 'f1', 'download', true, 10, drawn.stateToken]));
  assert.equal(sent, false);
  assert.deepEqual(calls.map((c) => c.command).sort(), ['desktop_group_attachment_resource', 'desktop_group_files']);

  calls = [];
  const current = model.groupFileMemberCardView({ row });
  answer = ({ command }) => (command === 'desktop_group_file_download' ? { status: 'not_member', sentence: '' } : {});
  await files.downloadGroupFile(JSON.stringify(['o1', 'g', 'f1', 'download', true, 10, current.stateToken]));
  assert.deepEqual(calls[0].args, { orvikId: 'o1', groupId: 'g', fanoutId: 'f1', allowCharge: true, shownChargeBytes: 10 });
  assert.deepEqual(toasts.at(-1), { title: "Download didn't start", body: "You're no longer in this group.", tone: 'amber' });
});

test('Stop on a terminal card is ignored; a kept file is terminal and never polled', async () => {
  const kept = normalizeGroupAttachmentStatus({ fanout_id: 'k1', group_id: 'g', kind: 'file', state: 'kept' });
  assert.equal(kept.kept, true);
  assert.equal(groupAttachmentIsTerminal(kept), true);
  answer = () => ({ fanout_id: 'k1', group_id: 'g', kind: 'file', state: 'kept', kept: true });
  files.loadGroupAttachmentStatus('o1', 'g', { fanoutId: 'k1', follow: true });
  await clock.advance(60_000);
  assert.equal(reads('desktop_group_attachment_status').length, 1);
  calls = [];
  assert.equal(await files.stopGroupAttachment('o1:g:k1'), false);
  assert.equal(calls.length, 0);
});

test('an attachment status is a kept file, a file share or refused, else a batch counted under its fan-out id', () => {
  const share = { fanout_id: 'f1', group_id: 'g', kind: 'file', state: 'available', share_expires_at: 99 };
  const cases = [
    // name, the answer, what it reads as: null, 'kept', 'share' or 'batch'
    ['a share that says so', { ...share, file_share: true }, 'share'],
    ['a share told by its kind and expiry, not readable as one', { ...share, recipients: 2 }, null],
    ['a share that says so in a state it does not know', { ...share, file_share: true, state: 'in_progress' }, null],
    ['a file kept for later', { fanout_id: 'k1', kind: 'file', state: 'kept' }, 'kept'],
    ['a skill', { fanout_id: 's1', group_id: 'g', kind: 'skill', state: 'in_progress', recipients: 2 }, 'batch'],
    ['an older file fan-out with no expiry', { fanout_id: 'f2', kind: 'file', state: 'completed', recipients: 2, sent: 2 },
      'batch'],
    ['not found', { status: 'not_found', fanout_id: 'f3' }, null],
  ];
  for (const [name, answer, reads] of cases) {
    const status = normalizeGroupAttachmentStatus(answer);
    const got = status === null ? null : status.kept ? 'kept' : status.fileShare ? 'share' : 'batch';
    assert.equal(got, reads, name);
    if (got === 'batch') {
      assert.equal(status.fanoutId, answer.fanout_id, name);
      assert.equal(Object.hasOwn(status, 'broadcastId'), false, `${name}: no broadcast id beside the fan-out id`);
    }
  }
});

test('a file action\'s result lands only while the same room is open as the same orvik', () => {
  const initiating = { identity: 'o1', groupId: 'g' };
  const cases = [
    [{ kind: 'group', groupId: 'g', identity: 'o1' }, true],
    [{ kind: 'group', groupId: 'g', identity: 'o2' }, false],
    [{ kind: 'group', groupId: 'h', identity: 'o1' }, false],
    [{ kind: 'contact', groupId: 'g', identity: 'o1' }, false],
    [null, false],
  ];
  for (const [current, matches] of cases) {
    assert.equal(groupAttachmentTargetMatches(current, initiating), matches, JSON.stringify(current));
  }
  assert.equal(groupAttachmentTargetMatches({ kind: 'group', groupId: '', identity: '' }, { identity: '', groupId: '' }), false);
});

test('a latest attachment no card owns says whether its card is in the room, and when a send began', () => {
  const hex = 'ab'.repeat(20);
  const skill = (cardState) => ({ fanout_id: 's1', group_id: 'g', kind: 'skill', skill_name: 'Notes', state: 'in_progress',
    recipients: 2, sent: 1, failed: 0, pending: 1, started_at: 1_700_000_000, card_state: cardState });
  const share = (cardState, extra = {}) => ({ file_share: true, fanout_id: 'f1', group_id: 'g', kind: 'file',
    file_name: 'plan.pdf', state: 'uploading', share_expires_at: 9, upload: { percent: 10, paused: false },
    card_state: cardState, ...extra });
  const notPosted = "It isn't shown in this room's chat — only the people it reached can open it.";
  const notYet = "The file card isn't in the group conversation yet, so nobody can download this file until it's posted.";
  const cases = [
    // name, the status answer, the line the card shows (null: neither line)
    ['a skill whose card was never posted', skill('not_posted'), notPosted],
    ['a skill whose card is in the room', skill('recipient_acked'), null],
    ['a skill under an older word', skill('completed'), null],
    ['a share not posted yet', share('NOT_POSTED'), notYet],
    ['a share not posted, in the daemon\'s words', share('not_posted', { sentence: `Posting the card ${hex} soon.` }),
      'Posting the card … soon.'],
    ['a share that ended', share('not_posted', { state: 'ended' }), null],
  ];
  for (const [name, status, line] of cases) {
    state.chats = { groupAttachments: {} };
    const normal = normalizeGroupAttachmentStatus(status);
    assert.ok(normal, name);
    state.chats.groupAttachments[`o1:g:${normal.fanoutId}`] = { identity: 'o1', groupId: 'g', fanoutId: normal.fanoutId,
      loaded: true, status: normal };
    const host = document.createElement('div');
    host.innerHTML = files.groupAttachmentStandaloneCards({ groupId: 'g' }, [], ['o1'], () => 'Pim');
    const notes = [...host.querySelectorAll('.attachment-note')].map((note) => note.textContent);
    for (const sentence of [notPosted, notYet, 'Posting the card … soon.']) {
      assert.equal(notes.includes(sentence), sentence === line, `${name}: ${sentence}`);
    }
    assert.equal(host.querySelector('.tag').textContent, 'Latest group attachment · Pim', name);
    assert.equal(Boolean(host.querySelector('.meta')), !normal.fileShare, `${name}: the start time`);
  }
});

test('a room\'s card carries its sender line and time, and on the owner\'s own card the delivery of the card itself', () => {
  state.projection = { roster: [{ orvik_id: 'o1', display_name: 'Pim' }] };
  const card = (entry, delivery) => {
    const host = document.createElement('div');
    host.innerHTML = files.v6GroupAttachmentMessage('o1', entry, [{ quillmere_id: 'q-bo', display_name: 'Bo' }], 'g',
      delivery, { runStart: true, runEnd: true });
    return host;
  };
  const skill = { version: 'v1', kind: 'skill', fanout_id: 'f9', skill_name: 'Notes' };
  const theirs = card({ message_id: 'm9', direction: 'incoming', sender_quillmere_id: 'q-bo', created_at: 1_700_000_000,
    attachment: skill }, null);
  assert.equal(theirs.querySelector('.group-sender').textContent, 'Bo');
  assert.equal(theirs.querySelector('.group-sender .orvik-identity'), null);
  assert.ok(theirs.querySelector('.meta').textContent.trim(), 'the time it was shared');
  assert.doesNotMatch(theirs.querySelector('.meta').textContent, /Card ·/);
  const mine = card({ message_id: 'm8', direction: 'outgoing', created_at: 1_700_000_000, attachment: skill },
    { status: { state: 'completed', recipients: 1, sent: 1, failed: 0, pending: 0, cancelled: 0 } });
  assert.equal(mine.querySelector('.group-sender bdi').textContent, 'Pim');
  assert.ok(mine.querySelector('.group-sender .orvik-identity'), 'the mark of the orvik that shared it');
  assert.match(mine.querySelector('.meta').textContent, /Card · /);
});

test('a room\'s card the page cannot read says so, and a card it can read says what it is', () => {
  state.projection = { roster: [{ orvik_id: 'o1', display_name: 'Pim' }] };
  const drawn = (attachment) => {
    const host = document.createElement('div');
    host.innerHTML = files.v6GroupAttachmentMessage('o1', { message_id: 'm1', direction: 'incoming',
      sender_quillmere_id: 'q-bo', created_at: 1_700_000_000, content_type: 'json', body: '', attachment }, [], 'g');
    return [host.querySelector('.attachment-title').textContent, host.querySelector('.attachment-detail').textContent];
  };
  const unreadable = ['Group attachment', "Details aren't available in this version."];
  const cases = [
    // what the native side read, what the card says
    [{ version: 'unsupported', kind: 'unsupported' }, unreadable],
    [{ version: 'v3', kind: 'skill', fanout_id: 's1', skill_name: 'Notes' }, unreadable],
    [{ version: 'v2', kind: 'file' }, unreadable],
    [{ version: 'v1', kind: 'skill', fanout_id: 's1', skill_name: 'Notes' }, ['Notes', 'Shared with this group']],
  ];
  for (const [attachment, want] of cases) assert.deepEqual(drawn(attachment), want, JSON.stringify(attachment));
  const file = drawn({ version: 'v2', kind: 'file', fanout_id: 'f1', file_name: 'plan.pdf', file_size: 2048,
    store: 'uploading', share_expires_at_ms: 9 });
  assert.equal(file[0], 'plan.pdf');
  assert.doesNotMatch(file[1], /Details aren't available/);
});

test('a skill or fallback card shows its main action and keeps the rest under its "⋯"; a file card keeps all in view', () => {
  state.projection = { roster: [{ orvik_id: 'o1', display_name: 'Pim' }] };
  const skill = (extra = {}) => normalizeGroupAttachmentStatus({ fanout_id: 'f9', group_id: 'g', kind: 'skill',
    skill_name: 'Notes', state: 'in_progress', recipients: 2, sent: 1, failed: 0, pending: 1, cancelled: 0, ...extra });
  const share = normalizeGroupAttachmentStatus({ file_share: true, fanout_id: 'f9', group_id: 'g', kind: 'file',
    file_name: 'plan.pdf', state: 'available', stored: true, share_expires_at: 9, direct: { serving: 0, waiting: 0 } });
  const skillCard = { version: 'v1', kind: 'skill', fanout_id: 'f9', skill_name: 'Notes' };
  const fileCard = { version: 'v2', kind: 'file', fanout_id: 'f9', file_name: 'plan.pdf', file_size: 2048, store: 'uploading',
    share_expires_at_ms: 9 };
  const failed = 'Delivery status is not available yet.';
  const cases = [
    // name, the card, its direction, the record's status and error, the key in view, those under "⋯" (null: no "⋯")
    ['an own skill going out whose read failed', skillCard, 'outgoing', skill(), failed, ['Stop sending'], ['Check again']],
    ['an own skill going out', skillCard, 'outgoing', skill(), '', ['Stop sending'], null],
    ['an own skill not read yet', skillCard, 'outgoing', null, '', ['Check again'], null],
    ['an own skill that reached everyone', skillCard, 'outgoing', skill({ state: 'completed', sent: 2, pending: 0 }), '', [], null],
    ['a member\'s skill', skillCard, 'incoming', skill(), failed, [], null],
    ['an own file share whose read failed', fileCard, 'outgoing', share, failed, ['Stop sharing', 'Check again'], null],
  ];
  for (const [name, attachment, direction, status, error, inView, underMore] of cases) {
    state.chats = { groupAttachments: {} };
    if (status || error) {
      state.chats.groupAttachments['o1:g:f9'] = { identity: 'o1', groupId: 'g', fanoutId: 'f9', loaded: true, status, error };
    }
    const host = document.createElement('div');
    host.innerHTML = files.v6GroupAttachmentMessage('o1', { message_id: 'm9', direction, sender_quillmere_id: 'q-bo',
      created_at: 1_700_000_000, attachment }, [], 'g');
    const actions = host.querySelector('.attachment-actions');
    const shown = actions ? [...actions.children].filter((el) => el.matches('button')) : [];
    assert.deepEqual(shown.map((el) => el.textContent), inView, name);
    if (inView.length && !underMore) assert.equal(shown[0].className, 'primary-action', `${name}: the main action`);
    const more = host.querySelector('details.v7-more');
    assert.deepEqual(more && [...more.querySelectorAll('.v7-menu > button')].map((el) => el.textContent), underMore, name);
    if (more) {
      assert.equal(more.querySelector('summary').getAttribute('aria-label'), `More actions for ${attachment.skill_name}`, name);
      assert.equal(more.querySelector('[data-action="group-attachment-retry"]').dataset.groupAttachment, 'o1:g:f9', name);
    }
  }
});

test('a legacy file fan-out that posted no card is drawn as a counted card with Stop sending, never as a share being checked', () => {
  const legacy = normalizeGroupAttachmentStatus({ fanout_id: 'f1', group_id: 'g', kind: 'file', file_name: 'old.pdf',
    file_size: 2048, state: 'in_progress', recipients: 2, sent: 1, failed: 0, pending: 1, cancelled: 0,
    started_at: 1_700_000_000, card_state: 'not_posted' });
  state.chats = { groupAttachments: { 'o1:g:f1': { identity: 'o1', groupId: 'g', fanoutId: 'f1', loaded: true,
    status: legacy, error: '' } } };
  const host = document.createElement('div');
  host.innerHTML = files.groupAttachmentStandaloneCards({ groupId: 'g' }, [], ['o1'], () => 'Pim');
  assert.equal(host.querySelector('.attachment-icon').textContent, '📎');
  assert.equal(host.querySelector('.attachment-title').textContent, 'old.pdf');
  assert.equal(host.querySelector('.attachment-detail').textContent, `${formatBytes(2048)} · Sending… 1 of 2 delivered`);
  assert.equal(host.querySelector('[role="progressbar"]').getAttribute('aria-valuenow'), '50');
  assert.deepEqual([...host.querySelectorAll('.attachment-actions button')].map((el) => [el.dataset.action, el.textContent]),
    [['group-attachment-cancel', 'Stop sending']]);
  assert.doesNotMatch(host.textContent, /Checking…/u);
  // The same record under a posted file card (v2) is the sharer's view, which waits for the share's own status.
  const record = state.chats.groupAttachments['o1:g:f1'];
  const marker = (version) => ({ unsupported: false, version, kind: 'file', fanout_id: 'f1', file_name: 'old.pdf', file_size: 2048 });
  assert.equal(files.v6GroupFileContent('o1', 'g', marker('v2'), record, true).detail, 'Checking…');
  assert.equal(files.groupAttachmentCardParts('o1', 'g', marker('v1'), record, true).title, 'old.pdf');
  assert.deepEqual(files.groupAttachmentCardActionList('o1', 'g', marker('v1'), record, true).map((one) => one.label),
    ['Stop sending']);
  assert.deepEqual(files.groupAttachmentResourceActionList('o1', 'g', 'f1'), []);
});

test('an answer is dropped once its read\'s page-wide generation has moved on', async () => {
  const settled = { fanout_id: 'f1', group_id: 'g', kind: 'skill', skill_name: 'Notes', state: 'completed', recipients: 1,
    sent: 1, failed: 0, pending: 0, cancelled: 0 };
  const cases = [
    // name, the read, its generation counter and key, whether its entry took an answer
    ['status', () => files.loadGroupAttachmentStatus('o1', 'g', { fanoutId: 'f1', force: true }),
      files.groupAttachmentLoadGeneration, 'o1:g:f1', () => Boolean(state.chats.groupAttachments?.['o1:g:f1']?.status)],
    ['latest by room', () => files.loadGroupAttachmentRecovery('o1', 'g', true), files.groupAttachmentRecoveryGeneration, 'o1:g',
      () => state.chats.groupAttachmentRecovery['o1:g'].loaded],
    ['resource', () => files.loadGroupAttachmentResource('o1', 'g', 'f1', true), files.groupAttachmentResourceGeneration,
      'o1:g:f1', () => state.chats.groupAttachmentResources['o1:g:f1'].loaded],
    ['files', () => files.loadGroupFiles('o1', 'g', true), files.groupFilesGeneration, 'o1:g',
      () => state.chats.groupFiles['o1:g'].loaded],
  ];
  for (const [name, read, generation, key, answered] of cases) {
    for (const moveOn of [false, true]) {
      state.chats = {};
      let release;
      answer = () => new Promise((resolve) => { release = () => resolve(settled); });
      read();
      assert.ok(generation.has(key), `${name}: the read takes its generation`);
      if (moveOn) generation.set(key, generation.get(key) + 1);
      release();
      await clock.advance(0);
      await new Promise((resolve) => setImmediate(resolve));
      assert.equal(answered(), !moveOn, `${name}, ${moveOn ? 'moved on' : 'current'}`);
    }
  }
});
