// The Focus page models, pure: the projection reader and its words, the
// plan list and details readers, the card's requests, the editor's form,
// save request and refusal sentences, the Direct line's Focus rows and the
// Profile's "Now:" line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  exactDuration, focusProfilePanel, formatFocusInstant, normalizeFocusProjection, readFocusProjection,
} from '../src/focus/focus-projection-model.js';
import {
  adaptFocusHistoryPages, adaptFocusProjectionRead, focusActivateRequest, focusCardPlan, focusConfirmRequest,
  focusEditorOpen, focusEditorRefusalText, focusEditorTriggerPatch, focusReviewDaysCheck, focusSaveReadback,
  focusSaveRequest, focusSaveResult, focusOffersEnable, focusDraftNeedsHost,
} from '../src/focus/focus-dto-adapter.js';
import { focusControlResult, focusControls } from '../src/focus/focus-control-model.js';
import { appendFocusMultiPage, focusAttention, readFocusMultiDetails, readFocusMultiList } from '../src/focus/focus-multi-model.js';
import { focusChatTimeline } from '../src/focus/focus-chat-model.js';
import { activityFocusPresentation } from '../src/core/activity-focus-model.js';

const REF = 'FOC-0123456789ABCDEF';
const REV = `frv_${'a'.repeat(32)}`;
const DIGEST = `sha256:${'b'.repeat(64)}`;
const projection = (over = {}) => ({ contract_version: 3, state: 'active', layer: 'enabled', focus_ref: REF,
  state_generation: 4, projection_generation: 8, summary: 'Weekly notes', timezone: 'Asia/Singapore', ...over });

test('the projection reads only contract 3 with known words, at the generation asked for', () => {
  const cases = [
    ['contract 2', projection({ contract_version: 2 }), 'needs_update'],
    ['unknown pause reason', projection({ state: 'paused', pause_reason: 'bored' }), 'needs_update'],
    ['missed without a reason', projection({ latest_delivery: { status: 'missed', delivery_ref: 'd' } }), 'needs_update'],
    ['missed with its reason', projection({ latest_delivery: { status: 'missed', delivery_ref: 'd', missed_reason: 'budget' } }), 'focus'],
  ];
  for (const [name, payload, kind] of cases) assert.equal(readFocusProjection(payload).kind, kind, name);
  assert.equal(readFocusProjection(projection(), { expectedGeneration: 7 }), null, 'a projection of 8 when 7 was asked');
  assert.equal(readFocusProjection(null), null);
  const times = (list) => readFocusProjection(projection({ next_three_at: list })).reading.nextThreeAt;
  assert.equal(times([1, 2, 3, 4]), null);
  assert.equal(times([5, 5]), null);
  assert.deepEqual(times([5, 6]), [5, 6]);
  assert.equal(focusProfilePanel({ projection: projection({ contract_version: 2 }) }).status.text,
    'Update Quillmere on this computer to see this Focus.');
});

test('the panel words durations, runs and estimates from the daemon\'s numbers', () => {
  assert.equal(exactDuration(86400), '24 hours');
  assert.equal(exactDuration(5400), '90 minutes');
  assert.equal(exactDuration(172800), '2 days');
  assert.equal(exactDuration(0), '');
  const panel = (over) => focusProfilePanel({ projection: projection(over) });
  assert.equal(panel({ runs_consumed: 1 }).runs, '1 message delivered so far');
  assert.equal(panel({ runs_consumed: 4, total_runs: 3 }).runs, '');
  assert.equal(panel({ runs_consumed: 1200, total_runs: 2000 }).runs, '1,200 of 2,000 messages delivered');
  const estimate = (runs, slots) => ({ runs_estimate: runs, basis: 'schedule_only', slots_remaining_today: slots,
    budget_remaining: 9, computed_at: 1 });
  assert.equal(panel({ today_estimate: estimate(5, 3) }).today, null, 'more than the slots left is not shown');
  assert.equal(panel({ today_estimate: estimate(2, 3) }).today.text, 'About 2 messages today');
  const paused = panel({ state: 'paused', pause_reason: 'owner_paused', next_three_at: [1e12], today_estimate: estimate(1, 3) });
  assert.deepEqual([paused.status.text, paused.reason, paused.nextTimes.length, paused.today], ['Paused', 'You paused it.', 0, null]);
  // Times in the plan's own zone: shape and numbers, not the platform's glyphs.
  assert.match(formatFocusInstant(Date.UTC(2025, 8, 26, 1, 0), 'Asia/Singapore'), /^Fri, Sep 26, 9:00\sAM GMT\+8$/);
  assert.equal(formatFocusInstant(1, 'Not/AZone'), '');
});

test('a control write is judged by its record and settled only by what a read shows', () => {
  const lost = { outcome: 'unknown' };
  assert.deepEqual(focusControlResult('pause', lost, projection()), { intent: 'pause', settled: false, keysLive: false, note: '' });
  assert.equal(focusControlResult('pause', lost, projection({ state: 'paused' })).settled, true);
  assert.equal(focusControlResult('enable', { outcome: 'succeeded' }, projection({ state: 'draft' })).note,
    'Turn on requested. Quillmere is waiting to see it take effect.');
  assert.equal(focusControlResult('enable', { outcome: 'rejected', failure: { code: 'focus_cross_scope' } }, null).note,
    'That confirmation belongs to a different Focus.');
  assert.equal(focusControlResult('stop', { outcome: 'failed' }, projection()).keysLive, true, 'not sent: a manual retry');
  assert.equal(focusControls(projection({ state: 'draft' }), { details: true }).labels.stop, 'End this plan');
  assert.equal(focusControls(projection({ state: 'draft' }), { details: true }).canStop, true);
  assert.equal(focusControls(projection({ state: 'paused', pause_reason: 'review_due' })).canReview, true);
});

test('the plan list and details read strictly', () => {
  const data = (items, over = {}) => ({ outcome: 'answered', orvik_id: 'o1', data: { contract_version: 1,
    capability: 'focus_multi_v1', backup_includes_focus: false, limits: { max_unarchived_focus: 5, history_page_max: 50 },
    unarchived_count: items.length, items, next_cursor: null, ...over } });
  const item = (ref, generation, state = 'active') => ({ orvik_id: 'o1', focus_ref: ref, generation, state, summary: '',
    archived_at: null, runs_consumed: 0, total_runs: null });
  const list = readFocusMultiList(data([item(REF, 3, 'draft')]), 'o1');
  assert.equal(list.kind, 'ready');
  assert.deepEqual([list.items[0].title, list.items[0].status, list.capacityText, list.canCreate],
    ['Untitled Focus', 'Saved, not turned on', '1 of 5 unarchived Focus plans', true]);
  assert.equal(readFocusMultiList(data([item(REF, 3, 'sleeping')]), 'o1').text,
    "Update Quillmere on this computer to see this ORvik's Focus plans.");
  assert.equal(readFocusMultiList(data([item(REF, 3)], { backup_includes_focus: true }), 'o1').kind, 'unreadable');
  assert.equal(readFocusMultiList({ outcome: 'refused', code: 'focus_requires_update', can_retry: false }, 'o1').text,
    "This ORvik's saved Focus plans are in an older format that this version of Quillmere can't open. Its chats and other work are not affected.");
  assert.equal(readFocusMultiList({ route_missing: true, outcome: 'refused' }, 'o1').kind, 'unsupported');
  const second = readFocusMultiList(data([item(REF, 4)]), 'o1');
  assert.equal(appendFocusMultiPage(list, second).error, 'pages changed', 'the same plan at another generation');

  const details = (state, over = {}) => ({ outcome: 'answered', data: { contract_version: 1, capability: 'focus_multi_v1',
    backup_includes_focus: false, limits: { max_unarchived_focus: 5, history_page_max: 50 }, focus_ref: REF,
    state: { orvik_id: 'o1', focus_ref: REF, generation: 4, state }, archived_at: null,
    projection: projection({ state, state_generation: 4 }), ...over } });
  const ended = readFocusMultiDetails(details('ended'), 'o1', REF);
  assert.deepEqual([ended.kind, ended.canArchive, ended.canEdit], ['ready', true, true]);
  assert.equal(readFocusMultiDetails(details('active', { focus_ref: 'FOC-FFFFFFFFFFFFFFFF' }), 'o1', REF).kind, 'unreadable');
  const attention = focusAttention([{ focusRef: REF, generation: 4, state: 'paused', archivedAt: null }], new Map());
  assert.deepEqual([attention.kind, attention.needsYou], ['partial', false], 'a paused plan whose details did not read');
});

test('the card is planned from the read and its handles are echoed, never guessed', () => {
  const read = adaptFocusProjectionRead({ outcome: 'answered', data: { projection: projection({ state: 'draft',
    host_availability: 'unavailable' }) } });
  assert.equal(read.draftHostReason, 'no_bound_session');
  assert.equal(read.projection.host_availability, undefined, 'a draft never shows a host line');
  assert.equal(adaptFocusProjectionRead({ outcome: 'answered', data: {} }).kind, 'unreadable');
  assert.equal(adaptFocusProjectionRead({ outcome: 'answered', data: { projection: null } }).kind, 'none');
  const page = (revisions) => ({ outcome: 'answered', data: { revisions } });
  const history = adaptFocusHistoryPages([page([{ seq: 1, revision_id: REV, status: 'draft', source: 'owner_local',
    content: { body: 'x' } }])]);
  assert.deepEqual(focusCardPlan({ read, history }), { kind: 'first', revision_id: REV,
    revision: { body: 'x', revision_id: REV }, generation: 4 });
  assert.equal(adaptFocusHistoryPages([page([]), { outcome: 'transport_lost' }]).kind, 'unreadable');
  const twoDrafts = adaptFocusHistoryPages([page([{ seq: 1, revision_id: 'a', status: 'draft' },
    { seq: 2, revision_id: 'b', status: 'draft' }])]);
  assert.equal(twoDrafts.draft, null);

  const card = { card_ref: 'c1', revision_id: REV, arrangement_digest: DIGEST, focus_id: REF, generation: 4,
    revocation_generation: 2 };
  assert.deepEqual(focusConfirmRequest(card), { card_ref: 'c1', revision_id: REV, arrangement_digest: DIGEST, focus_id: REF,
    expected_generation: 4, expected_revocation_generation: 2 });
  assert.equal(focusConfirmRequest({ ...card, revision_id: REV.toUpperCase() }), null);
  const confirmed = (over) => ({ outcome: 'answered', data: { authorization_id: 'a1', revision_id: REV, arrangement_digest: DIGEST,
    ...over } });
  assert.deepEqual(focusActivateRequest({ card, confirmAnswer: confirmed({}) }),
    { authorization_id: 'a1', expected_generation: 4, expected_revocation_generation: 2 });
  assert.equal(focusActivateRequest({ card, confirmAnswer: confirmed({ arrangement_digest: `sha256:${'c'.repeat(64)}` }) }), null);
  const period = { days: 14, min: 1, max: 30 };
  assert.deepEqual(focusReviewDaysCheck('7', period), { days: 7 });
  for (const typed of ['7.0', ' 7 days', '31']) {
    assert.equal(focusReviewDaysCheck(typed, period).text, 'Choose a whole number of days from 1 to 30.', typed);
  }
});

test('the editor opens from the latest version and saves exactly what the form says', () => {
  const read = { kind: 'focus', projection: projection({ state: 'active' }) };
  const history = { kind: 'ok', draft: null, active: { revision_id: REV, revision: { revision_id: REV, body: 'Look  at\nthe week',
    summary: 'Look at…', timezone: 'Europe/Paris', trigger: { kind: 'every_interval', interval_secs: 5400, anchor: '2025-01-01T09:00' },
    run_count_kind: 'continuous', term: { kind: 'until', at: 1_900_000_000_123 }, authorization_mode: 'x', source: 'owner_local' } } };
  const editor = focusEditorOpen({ read, history, timezone: 'UTC', nowMs: 0 });
  assert.deepEqual([editor.form.everyAmount, editor.form.everyUnit, editor.form.summary, editor.form.body],
    ['90', 'minutes', '', 'Look at the week']);
  assert.deepEqual([editor.focusRef, editor.expectedGeneration], [REF, 4]);
  const request = focusSaveRequest({ ...editor, form: { ...editor.form, everyAmount: '1.5', everyUnit: 'hours', summary: '   ' } });
  assert.equal(request.revision.trigger.interval_secs, 5400);
  assert.equal(request.revision.summary, undefined, 'a summary of spaces is not sent');
  assert.equal(request.revision.term.at, 1_900_000_000_123, 'an untouched end date keeps its exact instant');
  assert.equal(request.revision.authorization_mode, undefined);
  assert.equal(focusSaveRequest({ ...editor, form: { ...editor.form, everyAmount: 'abc' } }).revision.trigger.interval_secs, null);
  assert.equal(focusEditorTriggerPatch({ trigger: 'once_at', term: 'until', until: '2000-01-01T00:00' }, 'daily_at', Date.now()).term,
    'trial_default');

  assert.equal(focusEditorRefusalText('focus_text_too_long', { field: 'request.summary', limit: 80 }),
    'The short name is too long. Keep it to 80 characters or fewer.');
  assert.equal(focusEditorRefusalText('focus_interval_below_minimum', { limit: 86400 }),
    'That repeats too often. It can repeat at most once every 1 day.');
  assert.equal(focusSaveResult({ outcome: 'answered', data: { focus_ref: REF, generation: 5, revision_id: REV.toUpperCase() } }).status,
    'unknown');
  assert.equal(focusSaveResult({ outcome: 'refused', code: 'focus_version_conflict' }).conflict, true);

  const sent = { focusRef: REF, expectedGeneration: 4, revision: { body: 'x', trigger: { kind: 'daily_at', times: ['09:00'] } } };
  const readAt = (generation) => ({ kind: 'focus', projection: projection({ state_generation: generation }) });
  const stored = (content, source = 'owner_local') => ({ kind: 'ok', latest: { seq: 3, source, content } });
  assert.equal(focusSaveReadback({ sent, read: readAt(4), history: stored({}) }), 'not_saved');
  assert.equal(focusSaveReadback({ sent, read: readAt(5), history: stored({ ...sent.revision, summary: null }) }), 'saved');
  assert.equal(focusSaveReadback({ sent, read: readAt(5), history: stored(sent.revision, 'agent_proposal') }), 'unclear');
  assert.equal(focusSaveReadback({ sent: { ...sent, focusRef: null }, read: readAt(5), history: stored({}) }), 'not_known_yet');
});

test('Focus rows of the Direct line and the Profile\'s Now line', () => {
  const display = (over = {}) => ({ contract_version: 1, association: 'resolved', kind: 'delivery', focus_ref: REF,
    revision_ref: 'FRV-0123456789ABCDEF', delivery_ref: 'FDL-0123456789ABCDEF', status: 'sent', delivered_at: null, ...over });
  const rows = focusChatTimeline([
    { id: 'n1', direction: 'order', created_at: 10, body: 'Look', focus_display: display() },
    { id: 'n2', direction: 'order', created_at: 20, body: 'stop', focus_display: display({ kind: 'stop_message', status: 'stop_sent' }) },
    { id: 'n3', direction: 'order', created_at: 30, body: 'other', focus_display: display({ focus_ref: 'FOC-bad' }) },
    { id: 'n4', direction: 'report', created_at: 40, body: 'hi' },
  ]);
  assert.deepEqual(rows.map((row) => row.focusFact?.text ?? row.body), ['Look', 'Focus · Stop message sent',
    'Focus · Source details unavailable', 'hi']);
  assert.equal(rows[0].focus.label, 'Focus');
  assert.equal(rows[1].focusFact.focusRef, REF, 'the fact opens its plan');

  const long = 'é'.repeat(200);
  assert.equal(activityFocusPresentation({ ownerLine: long }).text.length, 160);
  const activity = { latest_summary: 'x'.repeat(161), count: 1, generation: 1, task_refs: ['TASK-0123456789ABCDEF'] };
  assert.equal(activityFocusPresentation({ activity }), null);
  assert.equal(activityFocusPresentation({ activity: { ...activity, latest_summary: 'Sorting', count: 2,
    task_refs: ['TASK-0123456789ABCDEF', 'TASK-0123456789ABCDE0'], generation: 2 ** 48 } }).text, 'Sorting · 2 active tasks');
  assert.equal(activityFocusPresentation({ activity: { ...activity, latest_summary: 'a', generation: 2 ** 48 + 1 } }), null);
});

test('the Focus facts come only from a projection this build vouches for, at the generation asked for', () => {
  const cases = [
    ['contract 3', projection(), 'Weekly notes'],
    ['contract 2', projection({ contract_version: 2 }), null],
    ['unknown pause reason', projection({ state: 'paused', pause_reason: 'bored' }), null],
    ['no payload', null, null],
  ];
  for (const [name, payload, summary] of cases) {
    assert.equal(normalizeFocusProjection(payload)?.summary ?? null, summary, name);
  }
  assert.equal(normalizeFocusProjection(projection(), { expectedGeneration: 7 }), null, 'another generation');
  assert.equal(normalizeFocusProjection(projection(), { expectedGeneration: 8 })?.state, 'active');
  assert.equal(focusProfilePanel({ projection: projection({ contract_version: 2 }) }).readable, false);
  assert.equal(focusProfilePanel({ projection: projection(), expectedGeneration: 7 }), null);
});

test('a draft is offered for turning on unless the daemon says no chat is bound to it', () => {
  const draft = (extra = {}) => ({ kind: 'focus', projection: { state: 'draft' }, ...extra });
  const cases = [
    ['a draft with no verdict (an older daemon)', draft(), true, false],
    ['a draft without a bound chat', draft({ draftHostReason: 'no_bound_session' }), false, true],
    ['a running plan', { kind: 'focus', projection: { state: 'active' } }, false, false],
    ['a read to update for', { kind: 'needs_update' }, false, false],
    ['no read', null, false, false],
  ];
  for (const [name, read, offers, needsHost] of cases) {
    assert.equal(focusOffersEnable(read), offers, name);
    assert.equal(focusDraftNeedsHost(read) !== null, needsHost, name);
  }
});
