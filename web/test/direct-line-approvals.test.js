// The Direct line's approval cards with the main module loaded whole in
// jsdom over a fake shell: the three keys and the note when Always is not
// offered, a phone's answer under its card and one whose card is gone, a
// card answered in a contact conversation kept out of the line, the press
// of Deny and its record line; then the event cards: a waiting connect
// request and an offer that names no conversation.
import { test, mock, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, click, dismissToast, until as untilHolds, openDirectLineOf } from './frame-harness.js';

mock.timers.enable({ apis: ['setInterval'] });

const NOW_S = Math.floor(Date.now() / 1000);
const SNAPSHOT = { roster: [{ orvik_id: 'a', display_name: 'Ada', codename: 'Ada', status: 'online' }], default_orvik: 'a' };
const notes = [
  { note_id: 'n1', created_at: NOW_S - 60, direction: 'report', body: 'Will send the report to Ann.',
    confirmation: { pending_id: 'p1', open: true, expires_at: NOW_S + 3_570, can_always: true, tool_name: 'send_file' } },
  { note_id: 'n2', created_at: NOW_S - 50, direction: 'report', body: 'Will delete the draft.',
    confirmation: { pending_id: 'p2', open: true, expires_at: 0 } },
  { note_id: 'n3', created_at: NOW_S - 40, direction: 'report', body: 'Will send notes.pdf to Ann.',
    confirmation: { pending_id: 'p3', open: false, outcome: 'confirmed', effect_state: 'applied',
      effect_ref: { kind: 'contact_file', contact_id: 'ann', transfer_id: 't1' } } },
  { type: 'phone_clearance_receipt', id: 'r1', clearance_id: 'p1', decision: 'approved', message: 'Approved on your phone.',
    created_at: NOW_S - 30, device_id: 'dev-secret', receipt_id: 'rcpt-secret' },
  { type: 'phone_clearance_receipt', id: 'r2', clearance_id: 'p-gone', decision: 'declined', message: 'Declined on your phone.',
    created_at: NOW_S - 20, action_id: 'act-secret' },
];
const confirms = [];
const shell = fakeShell((command, args) => {
  switch (command) {
    case 'desktop_projection_snapshot': return Promise.resolve(structuredClone(SNAPSHOT));
    case 'desktop_create_default_orvik': return Promise.resolve({ status: 'has_orviks' });
    case 'desktop_projection_connect_bot': return Promise.resolve({ status: 'connected' });
    case 'desktop_owner_line_since':
      return Promise.resolve({ notes: notes.filter((row) => !row.type && row.created_at > args.lastCheckAt),
        phone_receipts: notes.filter((row) => row.type && row.created_at > args.lastCheckAt), max_created_at: 0 });
    case 'desktop_owner_line_pending': return Promise.resolve({ data: { count: 0, tasks: [] } });
    case 'desktop_owner_line_confirm': {
      confirms.push(args);
      const held = notes.find((row) => row.confirmation?.pending_id === args.pendingId);
      Object.assign(held.confirmation, { open: false, outcome: args.choice === 'cancel' ? 'cancelled' : 'confirmed' });
      held.created_at = NOW_S - 10;
      return Promise.resolve({ data: { result: { status: 'cancelled', message: 'Nothing was sent.' } } });
    }
    case 'desktop_projection_field_office': return Promise.resolve({ history: [] });
    case 'desktop_conversation_summaries':
      return Promise.resolve({ conversations: [{ identity: 'a', conversation_id: 'ann', kind: 'contact', display_name: 'Ann',
        last_message_preview: 'hi', last_activity_at: NOW_S - 100, owner_unread_count: 0, teammate_unread_count: 0,
        owner_read_at: null, owner_device: null }], direct: [], sources: [], cached: false, as_of_ms: 1 });
    case 'desktop_pairing_requests':
      return Promise.resolve({ requests: [{ request_id: 'q1', display_name: 'Bo', state: 'pending', role: 'inviter',
        created_at: NOW_S - 5 }], recent_incoming_requests: [], outgoing_requests: [], recent_outgoing_requests: [] });
    case 'desktop_transfer_offers':
      return Promise.resolve({ offers: [{ offer_id: 'o9', file_name: 'plan.txt', size_bytes: 2048, from: '' }] });
    default: return Promise.reject(`Command ${command} not found`);
  }
});
installDom({ shell });

const { state, render, projectionStore, pageReady } = await import('../src/main.js');
await pageReady;
const { approvalRecordHome, directLineMovedPendingIds } = await import('../src/conversations/chats-clusters.js');
const { cardFromNote } = await import('../src/core/approval-card-model.js');
after(dismissToast);

const until = (condition, what) => untilHolds(condition, what, { step: render, pollMs: 10 });
const pane = () => document.querySelector('[data-direct-line="a"]');
const card = (id) => pane()?.querySelector(`[data-approval-card="${id}"]`);

test('approval cards, phone answers and the event cards of a Direct line', async () => {
  await openDirectLineOf('a');
  await until(() => card('p1') && card('p2'), 'the open cards');

  const keys = (id) => [...card(id).querySelectorAll('[data-approval-choice]')];
  assert.deepEqual(keys('p1').map((key) => key.textContent), ['Allow once', 'Always allow', 'Deny']);
  assert.equal(keys('p1')[0].getAttribute('aria-label'), 'Allow once — Will send the report to Ann.');
  assert.ok(keys('p1')[0].classList.contains('btn-primary'));
  assert.match(card('p1').textContent, /Ada asks/);
  // 59 min 30 s left rounds up to the hour.
  assert.match(card("p1").textContent, /Expires in 1h/);
  assert.match(card('p1').querySelector('details').textContent, /send_file/);
  assert.deepEqual(keys('p2').map((key) => key.textContent), ['Allow once', 'Deny']);
  assert.match(card('p2').textContent, /Always allow is not offered for this one: sensitive actions always need a fresh yes\./);
  // The phone's answer stands under its card, which keeps its keys; one whose card is gone stands alone.
  assert.equal(card('p1').querySelector('[data-phone-decision-for="p1"]').textContent.trim(), '✓ Approved on your phone.');
  assert.match(pane().querySelector('[data-phone-decision-card="p-gone"]').textContent, /Declined on your phone ·/);
  assert.doesNotMatch(document.body.innerHTML, /secret/);
  // A card applied to a file of a listed contact lives in that conversation.
  await until(() => state.chats.summaries, 'the summaries');
  assert.equal(approvalRecordHome(SNAPSHOT.roster[0], cardFromNote(notes[2])), 'c:a:ann');
  assert.deepEqual([...directLineMovedPendingIds(SNAPSHOT.roster[0])], ['p3'], 'the one answer that moved');
  assert.equal(card('p3'), null);
  assert.doesNotMatch(pane().textContent, /notes\.pdf/);

  // The event cards: a waiting request in the stream, an offer that names no conversation among the present cards.
  await until(() => pane().querySelector('[data-pairing-card="q1"]'), 'the connect request card');
  assert.match(pane().querySelector('[data-pairing-card="q1"]').textContent, /Bo wants to connect/);
  await until(() => pane().querySelector('[data-direct-line-file-offer="o9"]'), 'the offer card');
  const offer = pane().querySelector('[data-direct-line-file-offer="o9"]');
  assert.match(offer.textContent, /Someone sent a file/);
  assert.deepEqual([...offer.querySelectorAll('button')].map((button) => button.textContent), ['Accept', 'Decline']);
  // Two cards and one request wait.
  assert.equal(pane().querySelector('[data-direct-waiting-count]').getAttribute('data-direct-waiting-count'), '3');

  click(keys('p1')[2]);
  assert.equal(keys('p1').every((key) => key.disabled), true, 'the keys go dead while the answer is out');
  assert.equal(keys('p1')[0].textContent, 'Working…');
  await until(() => confirms.length === 1 && card('p1')?.getAttribute('data-approval-answered') === 'plain', 'the record line');
  assert.deepEqual(confirms[0], { orvikId: 'a', pendingId: 'p1', choice: 'cancel' });
  assert.equal(state.toast?.title, 'Approval');
  const line = card('p1');
  assert.match(line.textContent, /^✕You declined: send the report to Ann · /);
  // The phone said yes, the owner said no: the phone's own sentence is where it was answered.
  assert.match(line.textContent, /Approved on your phone\./);
  assert.equal(line.getAttribute('data-phone-decision'), 'approved');
  assert.equal(pane().querySelector('[data-direct-waiting-count]').getAttribute('data-direct-waiting-count'), '2');
  // The line opens in place with the whole request.
  click(line.querySelector('[data-cv-recordtoggle]'));
  await until(() => card('p1')?.querySelector('.record-more'), 'the opened record');
  assert.match(card('p1').querySelector('.record-more').textContent, /Will send the report to Ann\./);
  projectionStore.stop();
});
