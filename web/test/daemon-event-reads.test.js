// Every daemon event kind the page routes, in the whole page under jsdom
// over a fake shell, handed to the store's real event intake for Ada (a),
// whose workspace the page follows, and for Bo (b), whose it does not: each
// makes exactly the reads that its route gives, each begun after its delay
// and not a millisecond before, on timers the test moves by hand. (How a
// burst folds into one read is the end-to-end tests' part.)
import { test, mock, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, click, until } from './frame-harness.js';

mock.timers.enable({ apis: ['setInterval'] });

const NOW_S = Math.floor(Date.now() / 1000);
const SNAPSHOT = { roster: [{ orvik_id: 'a', display_name: 'Ada', status: 'online' },
  { orvik_id: 'b', display_name: 'Bo', status: 'online' }], default_orvik: 'a',
active_connections: [{ orvik_id: 'a' }, { orvik_id: 'b' }] };

const shell = fakeShell((command, args) => {
  switch (command) {
    case 'desktop_projection_snapshot': return Promise.resolve(structuredClone(SNAPSHOT));
    case 'desktop_create_default_orvik': return Promise.resolve({ status: 'has_orviks' });
    case 'desktop_projection_connect_bot': return Promise.resolve({ orvik_id: args.orvikId });
    case 'desktop_conversation_summaries':
      return Promise.resolve({ conversations: [], direct: [{ identity: 'a', owner_unread: 0, last_activity_at: NOW_S },
        { identity: 'b', owner_unread: 0, last_activity_at: NOW_S - 60 }] });
    case 'desktop_conversation_activity': return Promise.resolve({ orviks: [] });
    case 'desktop_contact_list': return Promise.resolve({ contacts: [] });
    case 'desktop_owner_line_since': return Promise.resolve({ notes: [], max_created_at: 0 });
    case 'desktop_owner_line_pending': return Promise.resolve({ data: { count: 0, tasks: [] } });
    case 'desktop_projection_field_office': return Promise.resolve({ history: [] });
    case 'desktop_group_list': return Promise.resolve({ groups: [], invited_groups: [] });
    case 'desktop_pairing_requests': return Promise.resolve({ requests: [] });
    case 'desktop_transfer_offers': return Promise.resolve({ orvik_id: args.orvikId, offers: [] });
    default: return Promise.reject(`Command ${command} not found`);
  }
});
installDom({ shell });

const { state, render, projectionStore, pageReady } = await import('../src/main.js');
const { openOrvikDirectLine, loadBriefExtras } = await import('../src/conversations/direct-line.js');
const { loadConversationSummaries } = await import('../src/conversations/chats-summaries.js');
const { loadGroupList } = await import('../src/groups/group-data.js');
const { loadOwnerLinePending } = await import('../src/focus/field-office.js');
await pageReady;
await until(() => state.projection?.roster?.length === 2, 'the first snapshot');
// Past the starter guide, as the owner's first press leaves it.
click(document.querySelector('.nav-item[data-nav="desktop"]'));
openOrvikDirectLine('a');
render();
await until(() => projectionStore.getWorkspaceSubscription().state === 'current', 'Ada\'s workspace followed');
// Ada's field office is kept (her Direct line read it): her journal is in scope, Bo's is not.
await until(() => state.fieldOffices?.a, 'Ada\'s field office');
after(() => projectionStore.stop());

// From here on the page's timers and clock move only when the test moves them.
mock.timers.reset();
mock.timers.enable({ apis: ['setTimeout', 'Date'], now: Date.now() });
const deliver = (event) => shell.listeners.get('desktop-projection://daemon-event')({ payload: event });
const flush = () => new Promise((resolve) => setImmediate(resolve));
async function advance(ms, step = 1) {
  for (let left = ms; left > 0; left -= step) {
    mock.timers.tick(Math.min(step, left));
    await flush();
  }
}

// What a paint or a publication reads behind its freshness window is read
// fresh first, so that only an event's own reads follow it.
async function freshReads() {
  for (const id of ['a', 'b']) {
    projectionStore.loadOwnerLine(id, { force: true })?.catch?.(() => {});
    loadGroupList(id, true);
    loadOwnerLinePending(id, true);
  }

  loadBriefExtras(true);
  loadConversationSummaries(true);
  await advance(SETTLE_MS, 25);
}

// The reads each route may make; a read of any other command says nothing of
// these routes. The file offers are read beside every list read too, behind
// their own freshness, and the liveness of every orvik is polled on its own
// timer, so neither tells anything of a route.
const READS = new Set(['desktop_projection_snapshot', 'desktop_conversation_summaries', 'desktop_contact_list',
  'desktop_owner_line_since', 'desktop_owner_line_pending', 'desktop_projection_field_office', 'desktop_group_list',
  'desktop_group_members', 'desktop_pairing_requests', 'desktop_contact_history',
  'desktop_session_details_list', 'desktop_reception_invite_records']);
const readsSince = (from) => shell.calls.slice(from).filter((call) => READS.has(call.command))
  .map((call) => `${call.command}${call.args?.orvikId ? ` ${call.args.orvikId}` : ''}`).sort();
// A read a lane holds back behind its last read starts no later than this.
const LANE_MS = 1_500;
// Longer than any delay below and any wait of a read in its orvik's lane.
const SETTLE_MS = 4 * LANE_MS;

const SNAP = ['desktop_projection_snapshot'];
const summaries = [100, 'desktop_conversation_summaries'];
// For each kind: the event of Ada's and of Bo's, and the reads each makes, `[delay, command, orvik]`; `followed` and `notFollowed` differ where
// the workspace guard lets Ada's event on to her workspace.
const ROWS = [
  { kind: 'new_message', payload: (n) => ({ id: `m:${n}`, data: { type: 'new_message', sender_id: 'c-zed' } }),
    reads: (o) => [[100, 'desktop_contact_list', o], summaries], followed: SNAP },
  { kind: 'group_message', payload: (n) => ({ id: `gm:${n}`, data: { type: 'group_message', sender_id: 'c-zed' } }),
    reads: (o) => [[100, 'desktop_contact_list', o], summaries], followed: SNAP },
  { kind: 'unread_summary', payload: (n) => ({ id: `us:${n}`, data: { type: 'unread_summary' } }),
    reads: (o) => [[100, 'desktop_contact_list', o], summaries], followed: SNAP },
  { kind: 'system', payload: (n) => ({ id: `sy:${n}`, data: { type: 'system', priority: 'normal' } }),
    reads: () => [], followed: SNAP },
  { kind: 'friend_request', payload: () => ({ id: 'fr:1' }),
    reads: (o) => [[0, 'desktop_pairing_requests', o]], followed: SNAP },
  { kind: 'pairing_decision', payload: () => ({ id: 'pd:1' }),
    reads: (o) => [[0, 'desktop_pairing_requests', o], [0, 'desktop_contact_list', o],
      [0, 'desktop_conversation_summaries'], [0, 'desktop_reception_invite_records', o]], followed: SNAP },
  { kind: 'group_invited', payload: (n, o) => ({ id: `gi${o}:${n}`, data: { type: 'group_invited', group_id: `g-${o}` } }),
    reads: (o) => [[0, 'desktop_group_list', o]] },
  { kind: 'group_joined', payload: (n, o) => ({ id: `gj${o}:${n}`, data: { type: 'group_joined', group_id: `g-${o}` } }),
    reads: (o) => [[0, 'desktop_group_list', o], summaries] },
  { kind: 'orvik_lifecycle', payload: (n, o) => ({ data: { event_kind: 'duty_changed', lifecycle_state: 'on_duty',
    generation: 5, orvik_id: o } }),
    reads: (o) => [[0, SNAP[0]], [0, 'desktop_owner_line_pending', o],
      [0, 'desktop_session_details_list', o]] },
  { kind: 'journal_changed', payload: (n, o) => ({ data: { event_kind: 'journal_changed', generation: 10 + n,
    entry_id: `j${n}`, orvik_id: o } }),
    reads: (o) => (o === 'a' ? [[1_000, 'desktop_projection_field_office', o]] : []) },
  { kind: 'file_activity_changed', payload: (n, o) => ({ data: { event_kind: 'file_activity_changed', revision: 20 + n,
    contact_id: 'c-zed', orvik_id: o } }),
    reads: () => [[250, 'desktop_conversation_summaries']] },
  // Told to the feedback line, whose receipts are read only while it is open; the event goes no further.
  { kind: 'feedback_receipts_changed', payload: () => ({}), reads: () => [] },
  { kind: 'owner_note', payload: (n) => ({ id: `on:${n}` }),
    reads: (o) => [[0, 'desktop_owner_line_since', o], summaries], followed: SNAP },
  { kind: 'owner_order', payload: (n) => ({ id: `oo:${n}` }),
    // The workspace's own line is not re-read for an order; another orvik's is.
    reads: (o) => (o === 'a' ? [summaries] : [[0, 'desktop_owner_line_since', o], summaries]), followed: SNAP },
  // A reopened stream may have lost frames: the list is due again a minute after its last read began.
  { kind: 'open', payload: () => ({}), reads: () => [], followed: SNAP,
    then: (startedAt) => assert.equal(state.chats.summariesRecheckAtMs, startedAt + 60_000, 'a recheck is set') },
];

for (const row of ROWS) {
  for (const orvikId of ['a', 'b']) {
    test(`${row.kind} of ${orvikId === 'a' ? 'the followed' : 'a not followed'} orvik`, async () => {
      await freshReads();
      const from = shell.calls.length;
      const startedAt = Number(state.chats.summariesAttemptAtMs);
      const event = { orvik_id: orvikId, kind: row.kind, payload: row.payload(1, orvikId) };
      const extra = orvikId === 'a' ? (row.followed ?? []).map((command) => [0, command]) : [];
      const expected = [...row.reads(orvikId), ...extra];
      const named = ([, command, orvik]) => `${command}${orvik ? ` ${orvik}` : ''}`;
      deliver(event);
      await flush();
      row.then?.(startedAt);
      // Every read waits at least its delay: at each delay less a millisecond, none of those due later began.
      let at = 0;
      for (const delay of [...new Set(expected.map(([ms]) => ms).filter((ms) => ms > 0))].sort((x, y) => x - y)) {
        await advance(delay - 1 - at);
        at = delay - 1;
        const late = expected.filter(([ms]) => ms > at).map(named);
        const begun = readsSince(from);
        for (const read of late) {
          assert.ok(begun.filter((one) => one === read).length <= expected.filter((one) => one[0] <= at && named(one) === read)
            .length, `${read} not before ${delay} ms (begun: ${begun.join(', ')})`);
        }
      }
      await advance(SETTLE_MS, 25);
      assert.deepEqual(readsSince(from), expected.map(named).sort(), 'exactly the reads of the route');
    });
  }
}
