// The release of one AI session's seat, as a pure reducer: pointing at a
// row, the one request, the answers it may get and how the list moving
// under an open dialog is read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  sessionReleaseAcknowledged, sessionReleaseCancelled, sessionReleaseConfirmed, sessionReleaseIdle, sessionReleaseNoAnswer,
  sessionReleaseRequested, sessionReleaseRowView, sessionReleaseSettled, sessionReleaseSnapshotChanged, sessionReleaseTarget,
  SESSION_RELEASE_UNAVAILABLE_FALLBACK,
} from '../src/sessions/session-release-model.js';
import { setDiagnosticsSink } from '../src/core/error-presentation.js';

const ROW = { key: 'CONN-0000000A', live: true, sessionIdKnown: true, sessionId: 'SESS-0000000B', programName: 'Codex',
  programIdentified: true };

function releasing(stamp = 7) {
  const asked = sessionReleaseRequested(sessionReleaseIdle(), ROW, 'a1', stamp, 'Ada');
  return sessionReleaseConfirmed(asked);
}

test('pointing at a row: only a live, exact row with a safe handle and a snapshot stamp', () => {
  const refusal = (row, id = 'a1', stamp = 3) => sessionReleaseTarget(row, id, stamp).refusal?.reason ?? 'ok';
  assert.equal(refusal(ROW), 'ok');
  assert.equal(refusal(ROW, '  '), 'no_teammate');
  assert.equal(refusal({ ...ROW, live: false }), 'not_exact');
  assert.equal(refusal({ ...ROW, key: 'row-12' }), 'no_safe_reference');
  assert.equal(refusal({ ...ROW, key: 'SESS-0000000B' }), 'no_safe_reference', 'a key equal to the session id');
  for (const stamp of [0, 1.5, -2, '7']) assert.equal(refusal(ROW, 'a1', stamp), 'no_snapshot');
  assert.deepEqual({ ...sessionReleaseTarget(ROW, 'a1', 3) }, { orvikId: 'a1', connectionRef: 'CONN-0000000A', generation: 3,
    requestId: 'release:a1:CONN-0000000A', controlId: 'release::a1::CONN-0000000A' });
  const view = sessionReleaseRowView(sessionReleaseIdle(), { ...ROW, key: 'row-1' }, 'a1', 3);
  assert.deepEqual([view.available, view.note], [false, 'Quillmere cannot point at this session safely yet.']);
});

test('the confirmation and the one request of four fields; a second press sends nothing', () => {
  const asked = sessionReleaseRequested(sessionReleaseIdle(), ROW, 'a1', 7, 'Ada');
  assert.equal(asked.phase, 'confirming');
  assert.equal(asked.confirm.title, 'Disconnect Codex?');
  assert.equal(asked.confirm.body, 'Codex will stop working as Ada on this machine. Everything it already saved stays, and it'
    + ' can connect again from the AI app itself.');
  assert.equal(asked.confirm.cancelLabel, 'Keep it connected');
  assert.deepEqual({ ...asked.focus }, { kind: 'dialog', initialFocus: 'cancel' });
  const sent = sessionReleaseConfirmed(asked);
  assert.deepEqual({ ...sent.effect.request }, { orvikId: 'a1', connectionRef: 'CONN-0000000A', generation: 7,
    requestId: 'release:a1:CONN-0000000A' });
  assert.equal(sent.effect.budgetMs, 15000);
  const again = sessionReleaseConfirmed(sent);
  assert.equal(again.effect, null);
  assert.equal(sessionReleaseConfirmed(again), again, 'nothing changed: the very same state');
  const busy = sessionReleaseRequested(sent, ROW, 'a1', 7, 'Ada');
  assert.equal(busy.refusal.reason, 'busy');
  assert.equal(sessionReleaseRowView(sent, ROW, 'a1', 7).note, 'Disconnecting…');
  assert.equal(sessionReleaseRowView(asked, { ...ROW, key: 'CONN-0000000C' }, 'a1', 7).disabled, true,
    'every Disconnect is held while one is pending');
});

test('the answers: status in lower case, foreign schema or echo unreadable, a late answer to a lost one still lands', () => {
  const outcome = (reply) => sessionReleaseSettled(releasing(), reply).outcome?.outcome ?? 'dropped';
  const echo = { schema: 'quillmere.session_release.v1', request_id: 'release:a1:CONN-0000000A', connection_ref: 'CONN-0000000A',
    orvik_id: 'a1', generation: 7 };
  assert.equal(outcome({ data: { ...echo, status: 'released' } }), 'released');
  assert.equal(outcome({ ...echo, status: 'RELEASED' }), 'released');
  assert.equal(outcome({ ...echo, status: 'released', schema: 'quillmere.session_release.v2' }), 'unreadable');
  assert.equal(outcome({ ...echo, status: 'released', connection_ref: 'CONN-0000000C' }), 'unreadable');
  assert.equal(outcome({ ...echo, status: 'released', generation: 8 }), 'unreadable');
  assert.equal(outcome({ ...echo, status: 'done' }), 'unreadable');
  assert.equal(outcome({ ...echo, status: 'released', request_id: 'release:a1:other' }), 'dropped');
  const unavailable = sessionReleaseSettled(releasing(), { status: 'unavailable', message: '  Not now.  ' });
  assert.deepEqual([unavailable.outcome.headline, unavailable.outcome.reread], ['Not now.', false]);
  // The daemon's technical words never become the headline; the log gets them.
  const logged = [];
  setDiagnosticsSink((surface, line) => logged.push([surface, line]));
  const raw = 'session release store unavailable: open /home/ada/.quillmere/orviks/a1/data/bindings.sqlite failed: '
    + 'database is locked (retry after the writer at pid 4242 finishes its checkpoint of the write-ahead log segment '
    + 'wal-000017 under the runtime folder, which it holds for the binding compaction pass started at boot)';
  const technical = sessionReleaseSettled(releasing(), { status: 'unavailable', message: raw });
  setDiagnosticsSink(null);
  assert.equal(technical.outcome.headline, SESSION_RELEASE_UNAVAILABLE_FALLBACK);
  assert.equal(technical.outcome.nextStep, 'Try again in a moment.');
  assert.deepEqual(logged.map(([surface]) => surface), ['session-release']);
  assert.equal(sessionReleaseSettled(releasing(), { status: 'unavailable', message: ' ' }).outcome.headline,
    SESSION_RELEASE_UNAVAILABLE_FALLBACK);
  assert.equal(sessionReleaseSettled(releasing(), { status: 'released', seat_rule: { app: 'codex', enabled: true } })
    .seatRule.app, 'codex');

  // No answer within the budget, then the matching answer after all.
  const lost = sessionReleaseNoAnswer(releasing(), 'release:a1:CONN-0000000A');
  assert.equal(lost.outcome.headline, 'Quillmere did not get an answer, so it cannot say whether that AI session was disconnected.');
  assert.equal(sessionReleaseNoAnswer(releasing(), 'release:a1:other').phase, 'releasing');
  assert.equal(sessionReleaseSettled(lost, { ...echo, status: 'released' }).outcome.outcome, 'released');
  assert.equal(sessionReleaseSettled(lost, { status: 'released' }), lost, 'a late answer without the id is dropped');
  // Cancel while releasing stops waiting: the outcome is unknown.
  assert.equal(sessionReleaseCancelled(releasing()).outcome.outcome, 'no_answer');
});

test('the list moving under the dialog, and where focus goes after Close', () => {
  const asked = sessionReleaseRequested(sessionReleaseIdle(), ROW, 'a1', 7, 'Ada');
  const newer = sessionReleaseSnapshotChanged(asked, 9, ['CONN-0000000A']);
  assert.deepEqual([newer.phase, newer.target.generation, newer.target.requestId], ['confirming', 9, 'release:a1:CONN-0000000A']);
  const gone = sessionReleaseSnapshotChanged(asked, 9, ['CONN-0000000C']);
  assert.deepEqual([gone.phase, gone.refusal.note, gone.focus.kind],
    ['idle', 'The list changed, so nothing was disconnected. Check it and try again.', 'section']);
  assert.equal(sessionReleaseSnapshotChanged(asked, 7, ['CONN-0000000A']), asked);
  const sent = releasing();
  assert.equal(sessionReleaseSnapshotChanged(sent, 9, []).phase, 'releasing', 'a request already gone is not cancelled');

  const already = sessionReleaseSettled(releasing(), { status: 'already_released' });
  assert.equal(sessionReleaseAcknowledged(already, ['CONN-0000000A']).focus.kind, 'section');
  const stale = sessionReleaseSettled(releasing(), { status: 'stale_target' });
  assert.deepEqual({ ...sessionReleaseAcknowledged(stale, ['CONN-0000000A']).focus },
    { kind: 'row-release', ref: 'release::a1::CONN-0000000A' });
  assert.deepEqual({ ...sessionReleaseCancelled(asked).focus }, { kind: 'row-release', ref: 'release::a1::CONN-0000000A' });
});
