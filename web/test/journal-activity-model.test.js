// The Journal's activity model and its links: atoms from what the page
// holds, the filter axes, order, grouping, the view's sentences and states,
// the row window, and the route that Back unwinds exactly.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  activityAtomMatches, activityCountSentence, activityEmptyState, activityWindowRows, axesHidingAtom, filterActivityAtoms,
  normalizeActivityAtoms, normalizeActivityFilter, projectActivityView, rollupActivityAtoms,
} from '../src/focus/journal-activity-model.js';
import {
  activityIsTemporary, activityPersistedPreferences, activityRollupCta, arriveAtActivityTarget, backFromActivityRoute,
  createActivityRoute, openMatchingRecordsView, setActivityPresentation, showTargetInThisView, toggleActivityKind,
} from '../src/focus/activity-deep-link-model.js';

const S = 1_700_000_000;
const NOW = (S + 3_600) * 1000;
const ALL_KINDS = ['message', 'skill', 'file', 'worknote', 'session'];

function atomsOf(payload) {
  return normalizeActivityAtoms({ bot: { orvik_id: 'o1', bindings: [] }, ...payload },
    { programLabel: () => 'Ed', timeLabel: (ms) => `t${ms}`, eventLabel: (name) => `<${name}>` });
}

test('records become atoms with exact identities, sources and links', () => {
  const atoms = atomsOf({
    field: {
      history: [
        { event: 'bind', binding_id: 'b1', at_ms: (S + 10) * 1000 },
        { event: 'focus_change', binding_id: 'b1', at_ms: (S + 20) * 1000 },
        { event: 'unbind', binding_id: 'b1', at_ms: (S + 30) * 1000 },
      ],
      journal_entries: [
        { entry_id: 'e1', kind: 'output', provenance: 'operator', text: 'Shipped\nmore', task_id: 't1', binding_id: 'b1', created_at: S + 15 },
        { kind: 'note', text: 'old', created_at: S + 5 },
        { kind: 'note', text: 'old', created_at: S + 5 },
        { kind: ' Skill ', text: 'lost skill row', created_at: S + 6 },
        { event_id: 'k1', kind: 'skill', skill_catalog_id: `skill-${'a'.repeat(32)}`, skill_action: 'installed', text: 'Installed “Tidy”', created_at: S + 7 },
      ],
    },
    ownerLine: [
      { note_id: 'n1', direction: 'order', body: 'Do it', created_at: S + 40 },
      { note_id: 'n2', direction: 'report', origin: 'owner_card_result', body: 'card', created_at: S + 41 },
    ],
    contacts: [{ contact_id: 'c0', unread_count: 0 }, { contact_id: 'c1', name: 'Ann', unread_count: 3, last_summary: 'hi', last_at_ms: (S + 50) * 1000 }],
    taskFiles: [{ label: 'a.txt', task: 'Do it', atMs: (S + 40) * 1000, source: 'owner',
      taskFile: { refId: 'r1', taskId: 'n1', side: 'order', slot: 0, name: 'a.txt' } }],
  });
  const byView = new Map(atoms.map((a) => [a.viewKey, a]));
  const note = byView.get('worknote:o1:e1');
  assert.equal(note.source, 'owner');
  assert.deepEqual(note.target, { surface: 'journal', orvikId: 'o1', entryId: 'e1' });
  assert.equal(note.rollupKey, 'worknote:task:o1:t1');
  assert.equal(note.truncated, true);
  // Two rows without ids and with the same time still differ, and read as legacy.
  const legacy = atoms.filter((a) => a.displayKind === 'worknote' && a.coverage === 'legacy');
  assert.equal(legacy.length, 2);
  assert.notEqual(legacy[0].canonicalId, legacy[1].canonicalId);
  assert.equal(legacy[0].source, 'unknown');
  // A skill row without ids is still a skill, never a work note.
  assert.ok(atoms.some((a) => a.displayKind === 'skill' && a.coverage === 'legacy' && a.summary === 'lost skill row'));
  const skill = byView.get('skill:o1:k1');
  assert.deepEqual(skill.target, { surface: 'skills', orvikId: 'o1', catalogId: `skill-${'a'.repeat(32)}`, lifecycleEventId: 'k1' });
  // The attach interval is one connection atom; the lifecycle events are inside it.
  const connections = atoms.filter((a) => a.displayKind === 'session');
  assert.deepEqual(connections.map((a) => a.summary), [`Ed · connected t${(S + 10) * 1000} · left t${(S + 30) * 1000}`, '<focus_change>']);
  assert.equal(connections[0].lifecycleState, 'clean_close');
  assert.equal(byView.get('message:line:o1:n1').source, 'owner');
  assert.ok(!byView.has('message:line:o1:n2'));
  assert.equal(byView.get('message:contact:o1:c1').coverage, 'partial');
  assert.ok(!byView.has('message:contact:o1:c0'));
  const file = byView.get('taskfile:o1:n1:order:0');
  assert.deepEqual(file.target, { surface: 'owner-task', orvikId: 'o1', taskId: 'n1' });
  assert.ok(!JSON.stringify(file.viewKey).includes('r1'));
});

test('the axes hide in their order; undated rows count apart; a one-letter query filters nothing', () => {
  const atoms = atomsOf({ field: { journal_entries: [
    { entry_id: 'a', kind: 'output', provenance: 'self', text: 'alpha beta', created_at: S },
    { entry_id: 'b', kind: 'note', provenance: 'contact', text: 'gamma' },
  ] } });
  const [dated] = atoms.filter((a) => a.viewKey === 'worknote:o1:a');
  assert.deepEqual(axesHidingAtom(dated, { kinds: ['skill'], source: 'owner', timeWindow: 'hour', noteTypes: ['note'], query: 'zz' }, NOW),
    ['kinds', 'source', 'noteTypes', 'query']);
  const week = filterActivityAtoms(atoms, { kinds: ALL_KINDS }, NOW);
  assert.deepEqual(week.matching.map((a) => a.viewKey), ['worknote:o1:a']);
  assert.equal(week.undatedCount, 1);
  const all = filterActivityAtoms(atoms, { kinds: ALL_KINDS, timeWindow: 'all' }, NOW);
  assert.deepEqual(all.matching.map((a) => a.viewKey), ['worknote:o1:a', 'worknote:o1:b']);
  assert.equal(filterActivityAtoms(atoms, { kinds: ALL_KINDS, timeWindow: 'all', query: 'g' }, NOW).matching.length, 2);
  assert.equal(filterActivityAtoms(atoms, { kinds: ALL_KINDS, timeWindow: 'all', query: 'ga' }, NOW).matching.length, 1);
  assert.equal(normalizeActivityFilter({ kinds: [] }).kinds.length, 4);
});

test('grouping, sentences and empty states', () => {
  const atoms = atomsOf({ field: { journal_entries: [
    { entry_id: 'a', kind: 'output', text: 'one', task_id: 't', created_at: S },
    { entry_id: 'b', kind: 'decision', text: 'two', task_id: 't', created_at: S + 1 },
    { entry_id: 'c', kind: 'note', text: 'three', created_at: S + 2, match_snippet: 'x' },
  ] }, ownerLine: [
    { note_id: 'm1', body: 'x', created_at: S }, { note_id: 'm2', body: 'y', created_at: S + 5 },
  ] });
  const view = projectActivityView({ atoms, filter: { kinds: ['worknote'] }, presentation: 'grouped', timeZone: 'UTC', nowMs: NOW });
  assert.equal(view.counts.rollups, 2);
  const task = view.rollups.find((r) => r.rollupKey === 'worknote:task:o1:t');
  assert.equal(activityCountSentence({ presentation: 'grouped', records: 2, rollups: 1 }), '1 rollup · 2 matching records');
  assert.deepEqual(task.noteTypeCounts, { output: 1, decision: 1 });
  assert.deepEqual(activityRollupCta(task).target, { surface: 'owner-task', orvikId: 'o1', taskId: 't' });
  const messages = rollupActivityAtoms(atoms.filter((a) => a.displayKind === 'message'), { timeZone: 'UTC' });
  assert.equal(messages.length, 1);
  assert.equal(messages[0].anchor, null);
  assert.equal(activityRollupCta(messages[0]).target, null);
  const one = rollupActivityAtoms(atoms.filter((a) => a.viewKey === 'message:line:o1:m1'), { timeZone: 'UTC' });
  assert.equal(activityRollupCta(one[0]).label, 'Open conversation');
  assert.equal(activityEmptyState({ atoms: 0, hasOlderPage: true }), 'older_page');
  assert.equal(activityEmptyState({ atoms: 0 }), 'no_records');
  assert.equal(activityEmptyState({ atoms: 3, undatedCount: 1 }), 'untimed_hidden');
  assert.equal(view.coverage, 'complete');
  assert.equal(projectActivityView({ atoms, filter: { kinds: ALL_KINDS }, timeZone: 'UTC', nowMs: NOW }).coverage, 'partial');
});

test('the row window keeps 160 and rescues the focused row', () => {
  const rows = Array.from({ length: 500 }, (_, i) => ({ viewKey: `k${i}` }));
  const shown = activityWindowRows(rows, { count: 160, focusedKey: 'k400' });
  assert.equal(shown.rows.length, 161);
  assert.deepEqual(shown.retained, ['k400']);
  assert.equal(activityWindowRows(rows, { count: 0 }).rows.length, 1);
});

test('an arrival hidden by time and source reveals; Show in this view frees those two; two Backs restore the exact filter', () => {
  const [note] = atomsOf({ field: { journal_entries: [
    { entry_id: 'e', kind: 'note', provenance: 'contact', text: 'far back', created_at: S - 40 * 86_400 },
  ] } });
  const own = { kinds: ['worknote', 'file'], source: 'owner', timeWindow: 'day', query: 'far', noteTypes: ['note'] };
  const route = createActivityRoute({ preferences: { presentation: 'grouped' }, filter: own });
  const revealed = arriveAtActivityTarget(route, { atom: note, source: 'Work session', nowMs: NOW });
  assert.equal(revealed.arrival.mode, 'reveal');
  assert.deepEqual(revealed.arrival.hiddenAxes, ['source', 'time']);
  assert.deepEqual(revealed.filter, route.filter);
  const shown = showTargetInThisView(revealed);
  assert.equal(shown.filter.timeWindow, 'all');
  assert.equal(shown.filter.source, 'all');
  assert.deepEqual(shown.filter.noteTypes, ['note']);
  assert.equal(shown.filter.query, 'far');
  const back = backFromActivityRoute(backFromActivityRoute(shown));
  assert.deepEqual(back.filter, route.filter);
  assert.equal(back.arrival, null);
  assert.equal(back.stack.length, 0);
  // In view: only focus, scroll and the badge change, and Back restores only those.
  const inView = arriveAtActivityTarget(createActivityRoute({ filter: { kinds: ALL_KINDS, timeWindow: 'all' } }),
    { atom: note, nowMs: NOW });
  assert.equal(inView.arrival.badge, 'Opened here');
  assert.equal(activityIsTemporary(inView), false);
  assert.equal(arriveAtActivityTarget(route, { atom: null }).arrival.copy, 'That item is no longer available on this device.');
});

test('a temporary view saves nothing; the last kind cannot be unticked', () => {
  const route = createActivityRoute({ filter: { kinds: ['worknote'], timeWindow: 'week' } });
  assert.equal(toggleActivityKind(route, 'worknote'), route);
  const matching = openMatchingRecordsView(route);
  assert.deepEqual(matching.filter.kinds, ['message', 'skill', 'file']);
  assert.equal(matching.filter.timeWindow, 'week');
  const ticked = setActivityPresentation(toggleActivityKind(matching, 'session'), 'grouped');
  assert.deepEqual(activityPersistedPreferences(ticked), { presentation: 'individual', kinds: ['worknote'] });
  assert.deepEqual(backFromActivityRoute(ticked).filter.kinds, ['worknote']);
  assert.deepEqual(activityPersistedPreferences(toggleActivityKind(route, 'file')).kinds, ['file', 'worknote']);
});

test('an atom matches a filter exactly when no axis hides it', () => {
  const atoms = atomsOf({ field: { journal_entries: [
    { entry_id: 'a', kind: 'output', provenance: 'self', text: 'alpha beta', created_at: S },
  ] } });
  const [dated] = atoms.filter((a) => a.viewKey === 'worknote:o1:a');
  const cases = [
    ['every kind', { kinds: ALL_KINDS }, true],
    ['its words', { kinds: ALL_KINDS, query: 'alpha' }, true],
    ['other words', { kinds: ALL_KINDS, query: 'zz' }, false],
    ['another kind', { kinds: ['skill'] }, false],
    ['another source', { kinds: ALL_KINDS, source: 'owner' }, false],
  ];
  for (const [name, filter, shown] of cases) {
    assert.equal(activityAtomMatches(dated, filter, NOW), shown, name);
    assert.equal(axesHidingAtom(dated, filter, NOW).length === 0, shown, name);
  }
});

test('a text search marks and keeps the records whose words hold it, the word "all" included', () => {
  const atoms = atomsOf({ field: { journal_entries: [
    { entry_id: 'a', kind: 'note', text: 'Call Ana about the roof', created_at: S },
    { entry_id: 'b', kind: 'note', text: 'Sort the receipts', created_at: S + 1 },
  ] } });
  const cases = [['ana', ['a']], ['CALL', ['a']], ['all', ['a']], ['receipts', ['b']], ['nothing here', []]];
  for (const [query, kept] of cases) {
    const view = projectActivityView({ atoms, filter: { kinds: ALL_KINDS, query }, timeZone: 'UTC', nowMs: NOW });
    const ids = view.matching.map((one) => one.viewKey.split(':').pop()).sort();
    assert.deepEqual(ids, kept, query);
    assert.deepEqual([...view.matchedKeys].map((key) => key.split(':').pop()).sort(), kept, `${query}: marked`);
  }
});
