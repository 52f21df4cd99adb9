// What a group file card says and offers, from the daemon's three answers:
// the resource on this computer, the member's file rows and the sharer's
// status. Tables of daemon answers against the words, actions and tokens
// the card must show.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  DIRECT_DOWNLOAD_LINE, groupFileActionRows, groupFileAllowanceSentence, groupFileCardTitle, groupFileClickIsCurrent,
  groupFileDirectServingLine, groupFileMemberCardView, groupFileMemberStateToken, groupFileSenderCardView,
  groupFileShareIsEnded, groupFileSizeWords, groupFileTimeWords, groupFileWaitingSentence, GROUP_FILE_WAIT_REASONS,
  normalizeGroupAttachmentResource,
  normalizeGroupFileShareStatus, normalizeGroupFiles,
} from '../src/core/conversation-file-actions-model.js';

const HEX40 = 'ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12';
const time = (secs) => `T${secs}`;

const resourceAnswer = (fields = {}) => ({
  group_id: 'g1', fanout_id: 'f1', kind: 'file', role: 'receiver', file_name: 'plan.pdf', file_size: 2048,
  state: 'available', message: 'plan.pdf is on this computer.', actions: ['open', 'reveal', 'save_a_copy', 'share'],
  resource_ref: 'rr-1', ...fields,
});
const resource = (fields) => normalizeGroupAttachmentResource(resourceAnswer(fields), { groupId: 'g1', fanoutId: 'f1' });

const rowOf = (fields = {}) => normalizeGroupFiles({ group_id: 'g1', files: [{
  fanout_id: 'f1', file_name: 'plan.pdf', file_size: 2048, sharer: 'ada', state: 'available', ...fields,
}] }, { groupId: 'g1' }).rows.f1;

const shareOf = (fields = {}) => normalizeGroupFileShareStatus({
  file_share: true, kind: 'file', fanout_id: 'f1', group_id: 'g1', file_name: 'plan.pdf', state: 'available', ...fields,
});

test('a resource view holds together or is refused, and keeps the daemon order of its verbs', () => {
  const cases = [
    ['all four verbs while available', {}, true],
    ['inside data, ids with spaces', { group_id: ' g1 ' }, true],
    ['a repeated verb', { actions: ['open', 'open'] }, false],
    ['a verb not on the card', { actions: ['open', 'review_offer'] }, false],
    ['download while available', { actions: ['open', 'download'] }, false],
    ['download while downloadable', { state: 'downloadable', actions: ['download'], resource_ref: '' }, true],
    ['available without a reference', { resource_ref: '  ' }, false],
    ['ended with a reference', { state: 'ended', actions: [] }, false],
    ['ended without one', { state: 'ended', actions: [], resource_ref: null }, true],
    ['an unknown state', { state: 'lost', actions: [], resource_ref: null }, false],
    ['another kind', { kind: 'folder' }, false],
    ['another role', { role: 'owner' }, false],
    ['an empty message', { message: ' ' }, false],
    ['another fan-out', { fanout_id: 'f2' }, false],
    ['actions not a list', { actions: 'open' }, false],
  ];
  for (const [what, fields, ok] of cases) {
    const answer = what.startsWith('inside data') ? { data: resourceAnswer(fields) } : resourceAnswer(fields);
    assert.equal(normalizeGroupAttachmentResource(answer, { groupId: 'g1', fanoutId: 'f1' }) !== null, ok, what);
  }
  assert.equal(normalizeGroupAttachmentResource([resourceAnswer()], {}), null);
  const order = resource({ actions: ['share', 'open', 'save_a_copy', 'reveal'] });
  assert.deepEqual(groupFileActionRows(order).map((row) => [row.action, row.label, row.resourceRef]), [
    ['share', 'Share', 'rr-1'], ['open', 'Open', 'rr-1'], ['save_a_copy', 'Save a copy', 'rr-1'], ['reveal', 'Show in folder', 'rr-1']]);
  assert.deepEqual(groupFileActionRows(resource({ state: 'downloadable', actions: ['download'], resource_ref: '' })), []);
  assert.deepEqual(groupFileActionRows(null), []);
});

test('size and time words', () => {
  const sizes = [[0, '0 bytes'], [1023, '1023 bytes'], [1024, '1 KB'], [1536, '1.5 KB'], [262144, '256 KB'],
    [10_485_760, '10 MB'], [1_610_612_736, '1.5 GB'], [5 * 1024 ** 4, '5120 GB'], [-1, ''], [NaN, ''], [null, ''], ['12', '']];
  for (const [bytes, words] of sizes) assert.equal(groupFileSizeWords(bytes), words, String(bytes));
  for (const bad of [0, -5, NaN, null, '100']) assert.equal(groupFileTimeWords(bad), '', String(bad));
  const words = groupFileTimeWords(1_700_000_000);
  const when = new Date(1_700_000_000_000);
  assert.ok(words.includes(String(when.getMinutes()).padStart(2, '0')), words);
  assert.ok(words.includes(when.toLocaleString(undefined, { weekday: 'short' })), words);
});

test('the card title: the verified name unchanged, else a typed or marker name that is not masked, else File', () => {
  const cases = [
    ['marker.pdf', 'typed.pdf', '  spaced.pdf  ', '  spaced.pdf  '],
    ['marker.pdf', ' typed.pdf ', '', 'typed.pdf'],
    ['marker.pdf', 'report-[redacted-id].pdf', '', 'marker.pdf'],
    ['[id].pdf', 'report-[redacted-id].pdf', '', 'File'],
    ['', '', '   ', 'File'],
    ['', `${HEX40}.bin`, '', `${HEX40}.bin`],
  ];
  for (const [marker, typed, verified, title] of cases) assert.equal(groupFileCardTitle(marker, typed, verified), title);
  const spaced = resource({ file_name: '  spaced.pdf ' });
  assert.equal(spaced.fileName, '  spaced.pdf ');
  assert.equal(groupFileMemberCardView({ resource: spaced, markerName: 'x.pdf' }).title, '  spaced.pdf ');
});

test('a member row is dropped when it cannot be placed, and a later row of the same fan-out wins', () => {
  const read = normalizeGroupFiles({ data: { group_id: 'g1', member: false, files: [
    { fanout_id: 'f1', state: 'available', counted_bytes: 10 },
    { fanout_id: '  ', state: 'available' },
    { fanout_id: 'f2', state: 'teleporting' },
    { fanout_id: 'f1', state: 'receiving', counted_bytes: '-3', stored: 'yes', direct_possible: 'true' },
  ] } }, { groupId: 'g1' });
  assert.deepEqual(Object.keys(read.rows), ['f1']);
  assert.equal(read.member, false);
  const row = read.rows.f1;
  assert.deepEqual([row.state, row.countedBytes, row.stored, row.directPossible, row.sharer], ['receiving', null, null, false, 'the sharer']);
  for (const bad of [null, [], { group_id: 'g2', files: [] }, { group_id: 'g1' }, { group_id: '', files: [] }]) {
    assert.equal(normalizeGroupFiles(bad, { groupId: 'g1' }), null, JSON.stringify(bad));
  }
  assert.notEqual(normalizeGroupFiles({ group_id: 'g9', files: [] }, {}), null, 'no expected group: any group is read');
});

const ALLOWANCE_256 = "Downloading through Quillmere's servers uses 256 KB of your daily allowance once, when it completes."
  + ' A direct connection is free while ada is online.';

test('member cards by row state: notes, actions, detail and progress', () => {
  const now = 1_000_000 * 1000;
  const cases = [
    ['stored copy with counted size', { stored: true, counted_bytes: 262144 }, [ALLOWANCE_256], [['download', true]], '2 KB'],
    ['stored copy, no counted size: daemon sentence, no Download', { stored: true, sentence: 'Stored for you.' }, ['Stored for you.'], [], '2 KB'],
    ['stored copy with an end time', { stored: true, share_expires_at: 1_000_500 }, [], [], '2 KB · until T1000500'],
    ['stored copy that expired by the clock', { stored: true, counted_bytes: 262144, share_expires_at: 999_999, sharer: '' },
      ['No longer shared. Ask the sharer to share it again.'], [], '2 KB'],
    ['direct only', { stored: false }, ["This file can only download directly from ada's device while it's online."], [['download', false]], '2 KB'],
    ['stored unknown', {}, [], [], '2 KB'],
    ['upload stalled with a direct path', { state: 'waiting_upload', stalled: true, direct_possible: true },
      ["Not available yet. Ada's device hasn't finished uploading it."], [['ask_direct', false]], '2 KB'],
    ['upload stalled without one', { state: 'waiting_upload', stalled: true },
      ["Not available yet. Ada's device hasn't finished uploading it."], [], '2 KB'],
    ['uploading', { state: 'waiting_upload', sentence: `Uploading ${HEX40} now.` }, ['Uploading … now.'], [], '2 KB'],
    ['needs a choice with counted size', { state: 'needs_choice', counted_bytes: 262144 },
      ["This file needs Quillmere's servers to reach you, which uses your daily allowance. Choose Download to continue.",
        ALLOWANCE_256], [['download', true]], '2 KB'],
    ['needs a choice without', { state: 'needs_choice' },
      ["This file needs Quillmere's servers to reach you, which uses your daily allowance. Choose Download to continue."], [], '2 KB'],
    ['waiting with a stored copy: never the daemon sentence', { state: 'waiting_sender', stored: true, counted_bytes: 262144,
      sentence: 'Daemon words.' }, ["Waiting for ada's device. The download starts by itself when it's online and a direct connection works.",
      ALLOWANCE_256], [['download', true]], '2 KB'],
    ['waiting, copy expired', { state: 'waiting_sender', stored: true, counted_bytes: 262144, share_expires_at: 10,
      sentence: 'Daemon words.' }, ['Daemon words.'], [], '2 KB'],
    ['queued at the sender', { state: 'queued_at_sender' }, ["Ada's device is sending this file to others. Yours starts by itself."], [], '2 KB'],
    ['receiving, stored path', { state: 'receiving', path: 'stored' }, ["Downloading from Quillmere's servers."], [], '2 KB'],
    ['receiving, direct path', { state: 'receiving', path: 'direct' }, ["Downloading directly from ada's device."], [], '2 KB'],
    ['receiving, no path', { state: 'receiving' }, ['Downloading. It continues by itself.'], [], '2 KB'],
    ['busy', { state: 'busy' }, ["Quillmere's servers are busy. The download continues by itself."], [], '2 KB'],
    ['complete', { state: 'complete' }, ['Downloaded. It matches what was shared.'], [], '2 KB'],
    ['allowance used, reset known', { state: 'waiting_allowance', resets_at: 77 },
      ["Not enough of today's allowance left to download this through Quillmere's servers. It continues after T77, or now if a direct connection works."], [], '2 KB'],
    ['allowance used, reset unknown', { state: 'waiting_allowance' },
      ["Not enough of today's allowance left to download this through Quillmere's servers. It continues after the daily reset, or now if a direct connection works."], [], '2 KB'],
    ['sign in', { state: 'sign_in_required' },
      ["Sign in to download this file through Quillmere's servers. A direct connection can still work."], [], '2 KB'],
    ['unavailable', { state: 'unavailable' }, ["This file isn't available from Quillmere's servers. Ask ada to share it again later."], [], '2 KB'],
    ['ended, file changed', { state: 'ended', reason: 'file_changed' }, ['No longer shared. Ada changed the file.'], [], '2 KB'],
    ['ended, mismatch', { state: 'ended', reason: 'mismatch' }, ["This file didn't match what was shared."], [], '2 KB'],
    ['ended, other', { state: 'ended', reason: 'closed' }, ['No longer shared. Ask ada to share it again.'], [], '2 KB'],
    ['no size known', { state: 'busy', file_size: null }, ["Quillmere's servers are busy. The download continues by itself."], [], ''],
  ];
  for (const [what, fields, notes, actions, detail] of cases) {
    const view = groupFileMemberCardView({ row: rowOf(fields), formatTime: time, nowMs: now });
    assert.deepEqual(view.notes, notes, what);
    assert.deepEqual(view.actions.map((one) => [one.action, one.allowCharge]), actions, what);
    assert.equal(view.detail, detail, what);
    assert.equal(view.title, 'plan.pdf', what);
  }
  // Without a clock nothing is assumed expired.
  const unclocked = groupFileMemberCardView({ row: rowOf({ stored: true, counted_bytes: 262144, share_expires_at: 10 }) });
  assert.deepEqual(unclocked.actions.map((one) => one.action), ['download']);
});

test('progress and moving follow the row, and only where the card says so', () => {
  const cases = [
    [{ state: 'receiving', received_bytes: 1023 }, 49, true],
    [{ state: 'receiving', received_bytes: 9000 }, 100, true],
    [{ state: 'receiving' }, null, true],
    [{ state: 'receiving', received_bytes: 5, file_size: 0 }, null, true],
    [{ state: 'waiting_sender', reason: 'interrupted', received_bytes: 512 }, 25, true],
    [{ state: 'waiting_sender', reason: 'direct_failed', received_bytes: 512 }, null, true],
    [{ state: 'busy', received_bytes: 512 }, null, true],
    [{ state: 'complete', received_bytes: 2048 }, null, false],
    [{ state: 'available', stored: true }, null, false],
  ];
  for (const [fields, progress, moving] of cases) {
    const view = groupFileMemberCardView({ row: rowOf(fields) });
    assert.deepEqual([view.progress, view.moving], [progress, moving], JSON.stringify(fields));
  }
});

test('the waiting sentence by state and reason', () => {
  const cases = [
    [{ state: 'queued_at_sender', reason: 'interrupted' }, 'ada', "Ada's device is sending this file to others. Yours starts by itself."],
    [{ state: 'waiting_sender', reason: 'interrupted' }, 'ada',
      "The direct download from ada's device was interrupted. It continues by itself when a direct connection works."],
    [{ state: 'waiting_sender', reason: 'direct_failed' }, '',
      "The direct copy from the sharer's device didn't get through. This device asks again by itself."],
    [{ state: 'waiting_sender', reason: '' }, 'ada',
      "Waiting for ada's device. The download starts by itself when it's online and a direct connection works."],
  ];
  for (const [row, sharer, sentence] of cases) assert.equal(groupFileWaitingSentence(row, sharer), sentence);
  // Only the daemon's wait reasons have words of their own: any other reason waits plainly.
  assert.deepEqual(GROUP_FILE_WAIT_REASONS, ['interrupted', 'direct_failed']);
  assert.ok(Object.isFrozen(GROUP_FILE_WAIT_REASONS));
  for (const reason of ['file_changed', 'Interrupted', 'toString']) {
    assert.equal(groupFileWaitingSentence({ state: 'waiting_sender', reason }, 'ada'),
      "Waiting for ada's device. The download starts by itself when it's online and a direct connection works.", reason);
  }
  assert.equal(groupFileAllowanceSentence(rowOf({ counted_bytes: 0 })), '');
  assert.equal(groupFileAllowanceSentence(rowOf({})), '');
});

test('a landed copy wins; a card without a member row shows the resource line unless it speaks of size or allowance', () => {
  const landed = groupFileMemberCardView({ row: rowOf({ state: 'complete' }), resource: resource(), markerName: 'm.pdf' });
  assert.deepEqual(landed.actions.map((one) => one.label), ['Open', 'Show in folder', 'Save a copy', 'Share']);
  assert.deepEqual([landed.notes, landed.progress, landed.moving, landed.detail, landed.stateToken], [[], null, false, '2 KB', 'landed:rr-1']);

  const without = (fields, markerName = 'plan.pdf') => groupFileMemberCardView({ resource: fields && resource(fields), markerName });
  const downloadable = { state: 'downloadable', actions: ['download'], resource_ref: '' };
  const cases = [
    ['own line, rebuilt with the title', { ...downloadable, message: 'plan.pdf is shared in this group. Download it when you want it.' },
      'plan.pdf is shared in this group. Download it when you want it.'],
    ['own line about a masked name says That file', { ...downloadable, file_name: 'x-[redacted-id]',
      message: 'x-[redacted-id] is shared in this group. Download it when you want it.' },
    'That file is shared in this group. Download it when you want it.', ''],
    ['another sentence, scrubbed', { state: 'checking', actions: [], resource_ref: '', message: `Checking ${HEX40}.` }, 'Checking ….'],
    ['a size in the message', { ...downloadable, message: 'It would use 256 KB.' }, 'This file is shared in this group.'],
    ['a size in bytes', { ...downloadable, message: 'It is 12 bytes.' }, 'This file is shared in this group.'],
    ['the allowance', { ...downloadable, message: 'Uses your daily ALLOWANCE.' }, 'This file is shared in this group.'],
  ];
  for (const [what, fields, note, marker] of cases) {
    const view = without(fields, marker);
    assert.deepEqual([view.notes, view.actions, view.stateToken, view.detail], [[note], [], 'resource:downloadable'.replace('downloadable', fields.state), ''], what);
  }
  assert.deepEqual([without(null).notes, without(null).stateToken], [[], 'resource:']);
});

test('the state token and whether a click still fits the card drawn now', () => {
  const row = rowOf({ stored: true, counted_bytes: 262144, direct_possible: true, stalled: true, reason: 'x' });
  assert.equal(groupFileMemberStateToken(row), 'available:true:stalled:direct:262144:x');
  assert.equal(groupFileMemberStateToken(rowOf({ state: 'busy' })), 'busy:-:-:-:-:-');
  assert.equal(groupFileMemberStateToken(null), '');
  const token = groupFileMemberCardView({ row }).stateToken;
  const click = { action: 'download', allowCharge: true, stateToken: ` ${token} ` };
  const cases = [
    ['the same card', row, click, true],
    ['stored flipped to false', rowOf({ stored: false, counted_bytes: 262144, direct_possible: true, stalled: true, reason: 'x' }), click, false],
    ['a larger counted size', { ...row, countedBytes: 393216 }, click, false],
    ['without the charge', row, { ...click, allowCharge: false }, false],
    ['another action', row, { ...click, action: 'ask_direct' }, false],
    ['expired by the clock', { ...row, shareExpiresAt: 10 }, { ...click, stateToken: token, nowMs: 20_000 }, false],
    ['no row', null, click, false],
  ];
  for (const [what, now, which, current] of cases) assert.equal(groupFileClickIsCurrent(now, which), current, what);
});

test('share status is read only for a file share in a known state', () => {
  const cases = [
    [{ file_share: true, kind: 'file', fanout_id: 'f1', state: 'uploading' }, true],
    [{ data: { file_share: true, kind: 'file', fanout_id: 'f1', state: 'ended' } }, true],
    [{ file_share: 'true', kind: 'file', fanout_id: 'f1', state: 'uploading' }, false],
    [{ file_share: true, kind: 'skill', fanout_id: 'f1', state: 'uploading' }, false],
    [{ file_share: true, kind: 'file', fanout_id: ' ', state: 'uploading' }, false],
    [{ file_share: true, kind: 'file', fanout_id: 'f1', state: 'kept' }, false],
    [null, false],
  ];
  for (const [answer, ok] of cases) assert.equal(normalizeGroupFileShareStatus(answer) !== null, ok, JSON.stringify(answer));
  const status = shareOf({ direct: { serving: 2 }, upload: { percent: '40' }, card_state: 'NOT_POSTED', history_visible: false });
  assert.deepEqual([status.serving, status.waiting, status.upload.percent, status.upload.paused, status.cardState, status.historyVisible],
    [2, 0, 40, false, 'not_posted', false]);
  assert.equal(groupFileShareIsEnded(shareOf({ state: 'ended' })), true);
  assert.equal(groupFileShareIsEnded(shareOf()), false);
  const lines = [[1, 0, 'Sending directly to 1 member · 0 waiting'], [3, 2, 'Sending directly to 3 members · 2 waiting'],
    [0, 4, 'Sending directly to 0 members · 4 waiting'], [0, 0, '']];
  for (const [serving, waiting, line] of lines) {
    assert.equal(groupFileDirectServingLine(shareOf({ direct: { serving, waiting } })), line, `${serving}/${waiting}`);
  }
});

test('the sharer card by share state and reason', () => {
  const cases = [
    ['paused upload', { state: 'uploading', upload: { paused: true, percent: 30 } }, 'Upload paused',
      ['Upload paused. It continues when this device is online.'], null],
    ['upload with a percent', { state: 'uploading', upload: { percent: 30 } }, 'Uploading for the group · 30%', [], 30],
    ['upload without one', { state: 'uploading' }, 'Uploading for the group', [], null],
    ['available until', { state: 'available', share_expires_at: 99 }, 'Shared until T99', [], null],
    ['available, no end', { state: 'available' }, 'Shared with the group', [], null],
    ['direct only, daemon sentence', { state: 'direct_only', sentence: `Held by ${HEX40}.` }, 'Shared with the group', ['Held by ….'], null],
    ['too large, empty sentence', { state: 'direct_only', reason: 'too_large' }, 'Shared with the group',
      [`This file is over the 20 MiB Quillmere can store for a group. ${DIRECT_DOWNLOAD_LINE}`], null],
    ['not posted: the daemon sentence is not used', { state: 'direct_only', reason: 'too_large', sentence: 'Daemon.', card_state: 'not_posted' },
      'Shared with the group', [`This file is over the 20 MiB Quillmere can store for a group. ${DIRECT_DOWNLOAD_LINE}`], null],
    ['allowance, reset known', { state: 'direct_only', reason: 'allowance', resets_at: 5 }, 'Shared with the group',
      [`Not enough of today's allowance left to store this file for the group. ${DIRECT_DOWNLOAD_LINE} It will be stored after T5 if you're still sharing.`], null],
    ['allowance, reset unknown', { state: 'direct_only', reason: 'allowance' }, 'Shared with the group',
      [`Not enough of today's allowance left to store this file for the group. ${DIRECT_DOWNLOAD_LINE} It will be stored after the daily reset if you're still sharing.`], null],
    ['store full', { state: 'direct_only', reason: 'store_full' }, 'Shared with the group',
      [`Quillmere's storage is full right now. ${DIRECT_DOWNLOAD_LINE} It will try again.`], null],
    ['held bytes', { state: 'direct_only', reason: 'held_bytes_exceeded' }, 'Shared with the group',
      ['You already have as much stored for groups as your daily allowance. This one can download directly until older ones end.'], null],
    ['guest', { state: 'direct_only', reason: 'guest' }, 'Shared with the group',
      ['Sign in so members can download this file while your device is offline.'], null],
    ['seal incomplete', { state: 'direct_only', reason: 'seal_incomplete' }, 'Shared with the group',
      [`Quillmere couldn't store this file. ${DIRECT_DOWNLOAD_LINE} It will try again.`], null],
    ['store off', { state: 'direct_only', reason: 'store_unavailable' }, 'Shared with the group',
      [`Quillmere isn't storing group files right now. ${DIRECT_DOWNLOAD_LINE}`], null],
    ['no reason', { state: 'direct_only' }, 'Shared with the group', [`No copy is stored on Quillmere's servers. ${DIRECT_DOWNLOAD_LINE}`], null],
    ['ended, expired', { state: 'ended', reason: 'expired' }, 'Sharing ended', ['Sharing ended after 24 hours.'], null],
    ['ended, closed', { state: 'ended', reason: 'closed', direct: { serving: 1 } }, 'Sharing stopped',
      ['Sharing stopped. Quillmere is deleting any stored copy. Files members already downloaded stay with them.'], null],
    ['ended, file changed', { state: 'ended', reason: 'file_changed', sentence: 'Daemon.' }, 'Sharing stopped',
      ['plan.pdf changed after you shared it, so sharing stopped. Share it again to send the new version.'], null],
    ['ended, daemon sentence', { state: 'ended', reason: 'other', sentence: 'Stopped by the daemon.' }, 'Sharing stopped',
      ['Stopped by the daemon.'], null],
    ['direct line from counts', { state: 'available', direct: { serving: 1, waiting: 0 } }, 'Shared with the group',
      ['Sending directly to 1 member · 0 waiting'], null],
    ['direct sentence wins', { state: 'available', direct: { serving: 1 }, direct_sentence: 'Sending now.' }, 'Shared with the group',
      ['Sending now.'], null],
  ];
  for (const [what, fields, detail, notes, progress] of cases) {
    const view = groupFileSenderCardView(shareOf(fields), { formatTime: time });
    assert.deepEqual([view.detail, view.notes, view.progress], [detail, notes, progress], what);
    const ended = fields.state === 'ended';
    assert.deepEqual(view.actions.map((one) => one.label), ended ? [] : ['Stop sharing'], what);
    assert.equal(view.moving, !ended, what);
  }
  const masked = groupFileSenderCardView(shareOf({ state: 'ended', reason: 'file_changed', file_name: '[id]' }), {});
  assert.deepEqual([masked.title, masked.notes[0].startsWith('This file changed')], ['File', true]);
  const verified = groupFileSenderCardView(shareOf(), { resource: resource({ role: 'sender', file_name: ' mine.pdf' }) });
  assert.equal(verified.title, ' mine.pdf');
  assert.equal(groupFileSenderCardView(null), null);
  assert.equal(groupFileSenderCardView({ fileShare: false }), null);
});
