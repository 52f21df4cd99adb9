// The owner's answer to a file offer, in the whole page under jsdom over a
// fake shell: after "File saved", a store publication and the daemon's own
// file_activity_changed for that file arrive while the offer list, the
// conversation's history and its file history are still being read. At no
// moment may Ana's row carry the paper-clip badge, the rail count a decision,
// or the conversation draw the offer card with Accept again.
import { after, test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { click, fakeShell, installDom, until as untilHolds } from './frame-harness.js';

mock.timers.enable({ apis: ['setInterval'] });

const NOW_S = Math.floor(Date.now() / 1000);
const SNAPSHOT = { roster: [{ orvik_id: 'a', display_name: 'Ada', status: 'online', card_version: 1 }],
  default_orvik: 'a', active_connections: [{ orvik_id: 'a' }] };
const OFFER = { offer_id: 'of-1', file_name: 'notes.txt', size_bytes: 1200, from: 'Ana', contact_id: 'c1' };
const pendingLine = { activity_kind: 'file_offer_pending', activity_state: 'pending', identity: 'a', contact_id: 'c1',
  offer_id: 'of-1', file_name: 'notes.txt', preview: 'Ana sent notes.txt', created_at: NOW_S - 10 };
const SAVED = { transfer_id: 't-9', direction: 'incoming', status: 'completed', file_name: 'notes.txt', file_size: 1200,
  created_at: NOW_S };

// What the daemon answers now; the test moves it on when the accept lands.
const daemon = {
  offers: [OFFER],
  transfers: [],
  lines: [pendingLine],
};

function deferred() {
  let resolve;
  const promise = new Promise((res) => { resolve = res; });
  return { promise, resolve };
}
// Reads a test holds back until it releases them, each with what the daemon says then.
let holding = false;
const held = [];
const hold = (answer) => {
  if (!holding) return Promise.resolve(answer());
  const gate = deferred();
  held.push(() => gate.resolve(answer()));
  return gate.promise;
};

const shell = fakeShell((command, args) => {
  switch (command) {
    case 'desktop_projection_snapshot': return Promise.resolve(structuredClone(SNAPSHOT));
    case 'desktop_create_default_orvik': return Promise.resolve({ status: 'has_orviks' });
    case 'desktop_projection_connect_bot': return Promise.resolve({ orvik_id: 'a' });
    case 'desktop_conversation_summaries':
      return Promise.resolve({ conversations: [{ identity: 'a', kind: 'contact', conversation_id: 'c1',
        display_name: 'Ana', last_activity_at: NOW_S - 60, last_message_preview: 'Here are my notes',
        owner_unread_count: 0, teammate_unread_count: 0 }], direct: [{ identity: 'a', owner_unread: 0 }] });
    case 'desktop_contact_list':
      return Promise.resolve({ contacts: [{ contact_id: 'c1', display_name: 'Ana', pairing_state: 'paired' }] });
    case 'desktop_pairing_requests': return Promise.resolve({ requests: [] });
    case 'desktop_transfer_offers': return hold(() => ({ orvik_id: 'a', offers: structuredClone(daemon.offers) }));
    case 'desktop_transfer_history': return hold(() => ({ transfers: structuredClone(daemon.transfers) }));
    case 'desktop_contact_history':
      return hold(() => ({ messages: [{ message_id: 'm1', contact_id: 'c1', direction: 'incoming',
        body: 'Here are my notes', created_at: NOW_S - 60 }], file_offer_activities: structuredClone(daemon.lines) }));
    case 'desktop_transfer_decide':
      if (args?.decision === 'decline') {
        daemon.offers = daemon.offers.filter((offer) => offer.offer_id !== args.offerId);
        daemon.lines = daemon.lines.filter((line) => line.offer_id !== args.offerId);
        return Promise.resolve({ orvik_id: 'a', offer_id: args.offerId, decision: 'decline', stage: 'decline',
          attempt: { ok: true, payload: { status: 'declined' } } });
      }
      daemon.offers = [];
      daemon.transfers = [SAVED];
      daemon.lines = [];
      return Promise.resolve({ orvik_id: 'a', offer_id: 'of-1', decision: 'accept', stage: 'confirm',
        attempt: { ok: true, payload: { status: 'completed', transfer_id: 't-9' } },
        readback: { ok: true, transfer_id: 't-9', status: 'completed' } });
    default: return Promise.reject(`Command ${command} not found`);
  }
});
const { calls, listeners } = shell;
installDom({ shell });

const { state, projectionStore, pageReady, render } = await import('../src/main.js');
await pageReady;

const until = (condition, what) => untilHolds(condition, what, { pollMs: 10 });

// Ada's direct line is open and this shell has no owner line to read, so the
// store keeps retrying that read; it stops with the test.
after(() => projectionStore.stop());

const anaRow = () => document.querySelector('.chat-row[data-cv-row="c:a:c1"]');
const offerCard = (offerId = 'of-1') =>
  document.querySelector(`[data-conversation-file-card="${offerId}"]:not([data-conversation-file-row])`);

// What the owner sees that would ask for the decision again.
function askedAgain(offerId = 'of-1') {
  const found = [];
  const row = anaRow();
  if (row?.querySelector('.chat-badge.waiting')) found.push(`Ana's row badge "${row.querySelector('.chat-badge.waiting').textContent}"`);
  const rail = [...document.querySelectorAll('[aria-label*="waiting for you"]')].map((el) => el.getAttribute('aria-label'));
  if (rail.length) found.push(`rail ${rail.join(' / ')}`);
  const card = offerCard(offerId);
  if (card && /Waiting for your decision/.test(card.textContent)) found.push('the offer card waits for a decision');
  if (document.querySelector(`[data-transfer-decide][data-transfer-offer="${offerId}"]`)) found.push('Accept is offered again');
  return found;
}
const assertNotAskedAgain = (when, offerId = 'of-1') => assert.deepEqual(askedAgain(offerId), [], `after ${when}`);

test('after "File saved" the same offer is never asked for again while the daemon\'s reads catch up',
  { timeout: 60000 }, async () => {
    await until(() => state.projection !== null, 'the first snapshot');
    // Leaving the starter guide for Ada's conversations, then opening Ana's.
    click(document.querySelector('.nav-item[data-nav="chats"]'));
    click(document.querySelector('[data-rail-orvik="a"]'));
    await until(() => anaRow(), "Ana's row");
    click(anaRow());
    await until(() => offerCard()?.querySelector('[data-transfer-decide="accept"]'), 'the offer card with Accept');
    // Before the answer the owner is asked, so each check below can see a question asked again.
    await until(() => askedAgain().length === 4, "Ana's badge, the rail count, the card and its Accept");

    // From the press on, every read of the offers and of the conversation waits.
    holding = true;
    offerCard().querySelector('[data-transfer-decide="accept"]').click();
    await until(() => state.toast?.title === 'File saved', 'the "File saved" toast');
    assertNotAskedAgain('"File saved"');

    // A publication of the store: the standing poll brings a changed roster.
    SNAPSHOT.roster[0].status = 'busy';
    await projectionStore.refresh();
    assertNotAskedAgain('a store publication');

    // The daemon's own event for the saved file, folded and answered with forced reads.
    const before = calls.length;
    listeners.get('desktop-projection://daemon-event')({ payload: { orvik_id: 'a', kind: 'file_activity_changed',
      payload: { event_kind: 'file_activity_changed', revision: 7, contact_id: 'c1', occurred_at: NOW_S } } });
    assertNotAskedAgain('file_activity_changed');
    await until(() => calls.slice(before).some((call) => call.command === 'desktop_conversation_summaries'),
      'the event\'s reads to start');
    assertNotAskedAgain('the event\'s reads started');

    // The held reads answer one by one, with what the daemon says after the accept.
    holding = false;
    while (held.length) {
      held.shift()();
      await new Promise((resolve) => setTimeout(resolve, 20));
      assertNotAskedAgain('a read answered');
    }
    await until(() => document.querySelector('[data-conversation-file-row][data-conversation-file-transfer="t-9"]'),
      'the saved row');
    assertNotAskedAgain('the saved row showed');
  });

test('an answer given in an earlier lifetime of the projection source stops counting once the store restarts',
  { timeout: 60000 }, async () => {
    holding = false;
    while (held.length) held.shift()();
    // Ana offers a second file; her friend request makes the page read the offers again.
    daemon.offers = [{ ...OFFER, offer_id: 'of-2', file_name: 'plan.txt' }];
    daemon.lines = [{ ...pendingLine, offer_id: 'of-2', file_name: 'plan.txt', preview: 'Ana sent plan.txt' }];
    listeners.get('desktop-projection://daemon-event')({ payload: { orvik_id: 'a', kind: 'friend_request',
      payload: { event_id: 'fr-1' } } });
    await until(() => askedAgain('of-2').length === 4, 'the second offer asked of the owner');

    holding = true;
    offerCard('of-2').querySelector('[data-transfer-decide="decline"]').click();
    await until(() => state.toast?.title === 'Offer declined', 'the "Offer declined" toast');
    assertNotAskedAgain('"Offer declined"', 'of-2');
    SNAPSHOT.roster[0].status = 'online';
    await projectionStore.refresh();
    assertNotAskedAgain('a store publication', 'of-2');

    // The held reads still list the offer; the answer given before the restart no longer speaks for it.
    projectionStore.stop();
    projectionStore.start();
    render();
    assert.match(anaRow()?.querySelector('.chat-badge.waiting')?.textContent ?? '', /1/,
      "Ana's row counts the offer's decision again");
  });
