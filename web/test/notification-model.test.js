// The notification models: the store as every load leaves it, the panel's
// action frames and lines, candidates with their copy and bursts, and the
// ids and targets of delivered banners.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  daemonNotificationCandidate, dispatchNotificationCandidate, foldNotification, messageNotificationCandidate,
  normalizeNotificationStore, notificationActionModel, notificationActivationTarget, notificationBurstPlan,
  notificationCandidates, notificationCopyForCandidate, notificationDetailLevelOf, notificationDetailLevelTarget,
  notificationGroupId, notificationOwnershipView, notificationPermissionPill, notificationPlatformNote,
  notificationReplaceId, readPermissionAnswer, rememberNotificationTarget, restrictNotificationEventDetail,
  sanitizeNotificationCopy, collapseNotificationText, stableCandidateId, taskNotificationStrip, seenMarkDecides,
  seenMarkHandledReason, notificationClickConversationKey, focusPlanFor,
} from '../src/notify/notification-model.js';
import { ownerTaskStatus } from '../src/core/field-office-model.js';

const NOW = new Date(2026, 11, 17, 10, 30).getTime();
const HOUR = 3_600_000;

test('the store as every load and save leaves it', () => {
  const yesterday = new Date(NOW - 24 * HOUR);
  const day = `${yesterday.getFullYear()}-${String(yesterday.getMonth() + 1).padStart(2, '0')}-${String(yesterday.getDate()).padStart(2, '0')}`;
  const seen = {};
  for (let i = 0; i < 250; i += 1) seen[`security-alert:daemon:o1:system:s:${i}`] = { at: NOW - i, class: 'security-alert' };
  seen['message:o1:old'] = { at: NOW - 24 * HOUR };
  seen['message:o1:new'] = { at: NOW - 24 * HOUR + 1 };
  seen['message:o1:bad'] = { at: 'soon' };
  seen['owner-task:o1:n1'] = { at: 0 };
  const folded = Array.from({ length: 30 }, (_, i) => ({ id: `f${i}`, class: i === 0 ? 'security-alert' : 'message',
    title: 'Ana', body: 'secret' }));
  const store = normalizeNotificationStore({ permission: 'Granted', day, counters: { o1: 3 }, seen, folded,
    defaultBudget: 9.4, overrides: { o1: -2, o2: 'x' } }, NOW, { platform: 'Linux x86_64', userAgent: '' });
  assert.equal(store.permission, 'unknown');
  assert.deepEqual(store.counters, {});
  assert.equal(store.defaultBudget, 5);
  assert.deepEqual(store.overrides, { o1: 0, o2: 5 });
  const alerts = Object.keys(store.seen).filter((id) => id.startsWith('security-alert:daemon:'));
  assert.equal(alerts.length, 200);
  assert.equal(alerts[0], 'security-alert:daemon:o1:system:s:50', 'the last 200 in stored order');
  assert.equal('message:o1:old' in store.seen, false, 'a message mark 24 hours old goes');
  assert.equal('message:o1:new' in store.seen, true);
  assert.equal('message:o1:bad' in store.seen, false);
  assert.equal('owner-task:o1:n1' in store.seen, true, 'an owner-task mark of any age stays');
  assert.deepEqual(store.folded.map((entry) => entry.id), folded.slice(0, 24).map((entry) => entry.id));
  assert.deepEqual([store.folded[0].title, store.folded[0].body], ['Quillmere', '1 alert']);
  assert.match(store.platformNotes[0], /^Linux: /);
  const today = normalizeNotificationStore({ day: store.day, counters: { o1: 2.6, o2: -1 } }, NOW);
  assert.deepEqual(today.counters, { o1: 3, o2: 0 });
  assert.equal(notificationPlatformNote(store.platformNotes, 'linux'),
    'Desktop notifications need a notification service such as notify-send/libnotify.');
  assert.equal(notificationPlatformNote(store.platformNotes, 'unknown'), '');
});

test('permission answers, the pill and the action frames', () => {
  assert.deepEqual(readPermissionAnswer({ status: 'granted' }), { permission: 'granted', reason: '' });
  assert.deepEqual(readPermissionAnswer({ status: 'Granted' }), { permission: 'unavailable', reason: 'unrecognized_answer' });
  assert.deepEqual(readPermissionAnswer({ status: 'unavailable', reason: 'no_server' }),
    { permission: 'unavailable', reason: 'no_server' });
  assert.deepEqual(readPermissionAnswer({ status: 'unavailable', reason: 'No Server!' }),
    { permission: 'unavailable', reason: 'unspecified' });
  assert.deepEqual(notificationPermissionPill('denied'), { label: 'Denied', tone: 'danger' });
  assert.deepEqual(notificationPermissionPill('odd'), { label: 'Checking', tone: 'amber' });
  const frame = (permission, phase) => notificationActionModel({ permission, phase, platform: 'linux' });
  const denied = frame('denied', 'idle');
  assert.equal(denied.action.label, 'Open notification settings');
  assert.match(denied.guidance, /your desktop's notification settings\.$/);
  assert.equal(frame('granted', 'idle').action, null);
  const pending = frame('prompt', 'requesting');
  assert.deepEqual([pending.action.label, pending.busy, pending.progress], ['Enable', true, 'Waiting for your system to answer…']);
  assert.match(pending.guidance, /Enable then reads the answer again/);
  assert.equal(frame('unavailable', 'opening').guidance, '', 'resting guidance only for the pressed action');
  const failed = frame('denied', 'settings_failed');
  assert.deepEqual([failed.action.label, failed.tone, failed.guidance],
    ['Check permission', 'danger', "Open your desktop's notification settings yourself, then choose Check permission."]);
  const answered = frame('prompt', 'answered');
  assert.deepEqual([answered.action.label, answered.outcome, answered.tone],
    ['Open notification settings', "Your system hasn't answered yet, so notifications are still off.", 'amber']);
  assert.equal(frame('granted', 'settings_open').action, null);
  assert.equal(frame('granted', 'nonsense').action, null, 'an unknown phase reads as idle');
});

test('detail level, ownership sentence and task alert strip', () => {
  assert.equal(notificationDetailLevelOf({ data: { effective_detail_level: 'rich' } }), 'rich');
  assert.equal(notificationDetailLevelOf({ effective_detail_level: 'Rich' }), 'compact');
  assert.equal(notificationDetailLevelOf(null), 'compact');
  const rows = [{ orvik_id: 'o1', status: 'off' }, { orvik_id: 'o2', status: 'running' }, { orvik_id: 'o3', archived: true }];
  assert.equal(notificationDetailLevelTarget(rows, 'o1'), 'o2', 'a stopped orvik is never asked');
  assert.equal(notificationDetailLevelTarget([], 'o1'), '');
  const three = [{ orvik_id: 'a', display_name: 'A' }, { orvik_id: 'b', display_name: 'B' }, { orvik_id: 'c', display_name: 'C' }];
  const view = (permission, presence, presenceNewer = true) => notificationOwnershipView({ presence, rows: three, permission,
    presenceNewer });
  assert.equal(view('granted', { os_authorized: true, confirmed_orvik_ids: [] }).sentence,
    'Notification coverage is not confirmed for A and B and 1 more.');
  assert.equal(view('denied', null).state, 'unauthorized');
  assert.deepEqual(view('granted', { os_authorized: true, confirmed_orvik_ids: ['a', 'b', 'c'] }),
    { state: 'app', sentence: 'Notifications are handled here.' });
  assert.equal(view('granted', { os_authorized: false, confirmed_orvik_ids: ['a', 'b', 'c'] }).state, 'service',
    'a grant withdrawn since the last permission read');
  assert.equal(view('granted', { os_authorized: false, confirmed_orvik_ids: ['a', 'b', 'c'] }, false).state, 'app');
  assert.deepEqual(taskNotificationStrip('not_connected').action,
    { attribute: 'data-task-notify-resolve', label: 'Finish setup' });
  assert.equal(taskNotificationStrip('toString').state, 'unknown');
});

test('copy at each level, cleaning and cutting', () => {
  const merged = { class: 'message', orvikId: 'o1', owner: 'Ada', sender: 'Ana', mergedCount: 2, preview: 'hi',
    conversations: [{ kind: 'contact', key: 'c:o1:p1' }] };
  assert.deepEqual(notificationCopyForCandidate(merged, { level: 'compact' }),
    { title: 'Ana', subtitle: 'to Ada', body: 'sent 2 messages' });
  assert.deepEqual(notificationCopyForCandidate(merged, { level: 'private' }),
    { title: 'Quillmere', subtitle: '', body: '2 new messages' });
  for (const count of [1, 0, -2, '3x']) {
    assert.equal(notificationCopyForCandidate({ ...merged, mergedCount: count }, { level: 'private' }).body, '1 new message');
  }
  const browns = { ...merged, preview: 'the hash browns were great' };
  assert.equal(notificationCopyForCandidate(browns, { level: 'rich' }).body, 'the hash browns were great');
  assert.equal(sanitizeNotificationCopy('the hash browns were great'), 'the details browns were great');
  assert.equal(sanitizeNotificationCopy('A Stack Trace and a JWT'), 'A details and a details');
  assert.equal(sanitizeNotificationCopy('   '), 'Open Quillmere for details.');
  const long = '😀'.repeat(130);
  assert.equal(Array.from(collapseNotificationText(`  ${long} `)).length, 120, 'cut by code points, none split');
  const roomQuiet = { ...merged, conversations: [{ kind: 'group', key: 'g:g1' }] };
  assert.equal(notificationCopyForCandidate(roomQuiet, { level: 'compact' }).subtitle, '', 'a room message without mention');
  const request = { class: 'contact-request', orvikId: 'o1', owner: 'Ada', requesterName: 'Bo', body: 'Someone wants to connect.' };
  assert.deepEqual(notificationCopyForCandidate(request, { level: 'rich' }),
    { title: 'Ada — new contact request', subtitle: '', body: 'Bo wants to connect with Ada' });
  assert.equal(notificationCopyForCandidate({ class: 'clearance', owner: 'Ada' }, { level: 'compact' }).body, '1 approval waiting');
});

test('bursts: 59 s later the burst continues, 61 s after that a new one starts', () => {
  const bursts = new Map();
  const candidate = { class: 'message', orvikId: 'o1', conversations: [{ kind: 'contact', key: 'c:o1:p1' }] };
  const copy = { title: 'Ana', subtitle: '', body: 'x'.repeat(119) };
  const first = notificationBurstPlan(bursts, candidate, copy, 1_000_000);
  assert.equal(first.copy, copy);
  const second = notificationBurstPlan(bursts, candidate, copy, 1_059_000);
  assert.equal(second.startedAtMs, 1_000_000);
  assert.match(second.copy.body, / · More updates$/);
  assert.equal(Array.from(second.copy.body).length, 120);
  const third = notificationBurstPlan(bursts, candidate, copy, 1_120_000);
  assert.equal(third.startedAtMs, 1_120_000, 'a new burst');
  assert.equal(third.copy.body, copy.body);
  const alert = { class: 'security-alert', orvikId: 'o1' };
  assert.equal(notificationBurstPlan(bursts, alert, copy, 1_121_000).copy, copy, 'a security alert never bursts');
  assert.equal(notificationBurstPlan(new Map([['contact:c:o1:p1', { startedAtMs: 1, lastAtMs: 1 }]]), candidate,
    { ...copy, body: '' }, 2).copy.body, 'More updates');
});

test('candidates from events and stores, with stable ids', () => {
  const event = (kind, id, data) => ({ kind, payload: { id, data } });
  const stamp = Math.floor(NOW / 1000);
  const alert = daemonNotificationCandidate('o1', event('system', 'sys:7',
    { priority: 'high', sender_id: 'system:owner_device_repair_required', preview: 'Pair again', timestamp: stamp }),
  { startedAtMs: NOW });
  assert.equal(stableCandidateId(alert), 'security-alert:daemon:o1:system:sys:7');
  assert.equal(alert.conversations[0].key, 'runtime:o1:sys:7');
  assert.equal(daemonNotificationCandidate('o1', event('system', 'sys:8',
    { priority: 'high', sender_id: 'system:mystery', timestamp: stamp })), null, 'an unknown subtype stays quiet');
  assert.equal(daemonNotificationCandidate('o1', event('system', 'sys 9',
    { priority: 'high', sender_id: 'system:session_resync', timestamp: stamp })), null);
  const pairing = daemonNotificationCandidate('o1', event('system', 'p:1',
    { priority: 'normal', sender_id: 'pairing-decision:r1:timed_out', timestamp: stamp }));
  assert.equal(pairing.pairingOutcome, 'timed_out');
  assert.equal(daemonNotificationCandidate('o1', event('unread_summary', 'us:1', { timestamp: stamp - 1 }),
    { startedAtMs: NOW }), null, 'a summary from before the page');
  const group = (orvik) => messageNotificationCandidate(orvik, event('group_message', 'g:1', { type: 'group_message',
    group_id: 'g1', group_public_id: 'pub', message_id: 'm1' }));
  assert.equal(stableCandidateId(group('o1')), stableCandidateId(group('o2')), 'one banner for two orviks in one room');
  const tasks = (ageSecs) => notificationCandidates({ notes: [{ orvik_id: 'o1', note_id: 'n1', direction: 'order',
    kind: 'agenda', body: '\\n  Buy milk', created_at: stamp - ageSecs }], nowMs: NOW });
  assert.equal(tasks(119).length, 0);
  assert.equal(tasks(120)[0].class, 'owner-task');
  // A task its daemon calls over waits for nobody, with or without its stamps.
  const closedBy = (state) => notificationCandidates({ notes: [{ orvik_id: 'o1', note_id: 'n1', direction: 'order',
    kind: 'agenda', body: 'Buy milk', created_at: stamp - 600, owner_state: { contract_version: 2, state, since: stamp } }],
  isClosedTask: (note) => ownerTaskStatus(note.owner_state).terminal, nowMs: NOW });
  assert.deepEqual(['replied', 'withdrawn', 'ended_without_reply', 'sent', 'queued'].map((state) => closedBy(state).length),
    [0, 0, 0, 1, 1]);
  const requests = notificationCandidates({ requests: [{ orvikId: 'o1', request_id: 'r1', from: 'Bo' }],
    ownerOf: () => 'Ada' });
  assert.deepEqual(requests.map((one) => [stableCandidateId(one), one.title]),
    [['contact-request:o1:r1', 'Ada — new contact request']]);
  assert.equal(seenMarkDecides({ reason: 'not_a_mention' }, { isMention: true }), false);
  assert.equal(seenMarkDecides({ reason: 'shown' }, { isMention: true }), true);
  assert.equal(seenMarkHandledReason({ reason: 'shown' }), 'grouped');
});

test('dispatch marks once and folds without permission', () => {
  const store = normalizeNotificationStore({ permission: 'denied' }, NOW);
  const candidate = { id: 'o1:r1', class: 'contact-request', orvikId: 'o1', owner: 'Ada', body: 'b' };
  const first = dispatchNotificationCandidate(candidate, { store, level: 'compact', nowMs: NOW });
  assert.deepEqual([first.pushed, first.reason], [false, 'unauthorized']);
  assert.equal(store.folded[0].reason, 'unauthorized');
  assert.equal(dispatchNotificationCandidate(candidate, { store, level: 'compact', nowMs: NOW }).reason, 'seen');
  store.permission = 'granted';
  const brief = dispatchNotificationCandidate({ id: 'x', class: 'brief', orvikId: 'o1' }, { store, nowMs: NOW });
  assert.equal(brief.reason, 'pull_only');
  foldNotification(store, { id: 'o1:r1', class: 'contact-request', orvikId: 'o1' }, { title: 'T', body: 'B' }, 'muted', NOW);
  assert.equal(store.folded.filter((entry) => entry.id === 'contact-request:o1:r1').length, 1, 'an entry with the same id is replaced');
});

test('group and replacement ids, tokens, targets and detail', () => {
  assert.equal(notificationGroupId('o1', 'dl:o1'), 'o1.nh66wd');
  assert.equal(notificationReplaceId('o1.nh66wd', 1_700_000_000_000), 'o1.nh66wd.loyw3v28');
  assert.equal(notificationReplaceId('o1.nh66wd', 0), '');
  assert.equal(notificationGroupId('o1', ''), '');
  const targets = new Map();
  const token = 'nh-0f8fad5b-d9cb-469f-a165-70867728950e';
  rememberNotificationTarget(targets, token, { orvikId: 'o1', surface: 'chats' });
  assert.equal(notificationActivationTarget(targets, { notificationId: 'abc' }), null);
  assert.equal(notificationActivationTarget(targets, { notificationId: '0f8fad5b-d9cb-469f-a165-70867728950e' }), null,
    'a valid token never recorded');
  const found = notificationActivationTarget(targets, { notificationId: token, orvikId: 'elsewhere' });
  assert.equal(found.target.orvikId, 'o1', 'coordinates in the payload are ignored');
  found.target.activationHandled = true;
  assert.equal(notificationActivationTarget(targets, { notificationId: token }), null, 'a banner navigates once');
  for (let i = 0; i < 205; i += 1) rememberNotificationTarget(targets, `0f8fad5b-d9cb-469f-a165-${String(i).padStart(12, '0')}`, { orvikId: 'o1', surface: 'chats' });
  assert.equal(targets.size, 200);
  assert.equal(targets.has(token), false, 'the least recently recorded leave first');
  assert.equal(notificationClickConversationKey('c:o1:p1'), 'c:o1:p1');
  assert.equal(notificationClickConversationKey('nope'), '');
  assert.deepEqual(focusPlanFor('o1', { kind: 'message', contactId: 'p1', messageId: 'm1' }), { anchor: 'c:o1:p1:m1' });
  const detail = { level: 'rich', copy: { title: 'Ada alert', subtitle: 's', body: 'Pair again' } };
  assert.deepEqual(restrictNotificationEventDetail(detail, 'private').copy, { title: 'Quillmere', subtitle: '', body: '1 alert' });
  assert.deepEqual(restrictNotificationEventDetail(detail, 'compact').copy, { title: 'Ada alert', subtitle: '', body: '1 alert' });
  assert.equal(restrictNotificationEventDetail({ ...detail, level: 'private' }, 'rich').level, 'private');
});
