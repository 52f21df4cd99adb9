// A contact that is one of the owner's own orviks, as the installed Chats
// contacts part answers it: from the carrier's introduction verdicts, read
// through a fake shell, joined by the public id, never by a name.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { fakeShell, installDom } from './frame-harness.js';
import { until } from './wait-until.js';

let verdicts;
const shell = fakeShell((command, args) => {
  if (command === 'desktop_introduction_options') return Promise.resolve({ options: verdicts(args.orvikId) });
  return Promise.reject(new Error(`not answered here: ${command}`));
});
installDom({ shell });
const { state } = await import('../src/core/app-state.js');
const { chatsHooks } = await import('../src/conversations/chats-hooks.js');
const { installChatsContacts } = await import('../src/conversations/chats-contacts.js');
const { conversationIdentityHead } = await import('../src/conversations/chats-rows.js');
const { rosterIdentityMark } = await import('../src/frame/orvik-identity-icon.js');

let paints = 0;
const { loadIntroductionOptions } = await import('../src/roster/introductions.js');
installChatsContacts({ store: { contactList: async () => ({ contacts: [] }), getContactReadError: () => '' },
  render: () => { paints += 1; },
  teammateVerdicts: (orvikId, repaint) => loadIntroductionOptions(orvikId, false, { render: repaint }) });

const PIM = { orvik_id: 'pim', codename: 'Pim', display_name: 'Pim', quillmere_id: 'QPIM000000000001' };
const ADA = { orvik_id: 'ada', codename: 'Ada', display_name: 'Ada', quillmere_id: 'QADA000000000001' };
const verdict = (orvikId, extra = {}) => ({ orvik_id: orvikId, display_name: orvikId, action: 'send', state: 'connected',
  blocked_reason: null, message: 'You can share with them.', contact_id: 'c-own', ...extra });

beforeEach(() => {
  state.chats = {};
  shell.calls.length = 0;
  paints = 0;
});

// Asks once, waits for the verdicts' read to land, and asks again.
async function ownOrvik(orvikId, contactId) {
  chatsHooks.ownOrvikForContact(orvikId, contactId);
  await until(() => state.chats.introOptions?.[orvikId]?.loaded === true, 'the verdicts are read');
  return chatsHooks.ownOrvikForContact(orvikId, contactId);
}

test("the running page knows a contact is one of the owner's own orviks only by a connected verdict and its public id", async () => {
  const cases = [
    // what the roster says of Ada, Pim's verdict on Ada, the contact asked about, who it is
    ['a connected verdict for that contact', ADA, verdict('ada'), 'c-own', 'ada'],
    ['another contact of the carrier', ADA, verdict('ada'), 'c-peer', null],
    ['an introduction still offered', ADA, verdict('ada', { action: 'introduce', state: 'offered', contact_id: null }),
      'c-own', null],
    ['a public id that is not whole', { ...ADA, quillmere_id: 'QADA' }, verdict('ada'), 'c-own', null],
  ];
  for (const [label, ada, answer, contactId, expected] of cases) {
    state.projection = { roster: [PIM, ada] };
    state.chats = {};
    verdicts = (orvikId) => (orvikId === 'pim' ? [answer] : []);
    const own = await ownOrvik('pim', contactId);
    assert.equal(own?.orvik_id ?? null, expected, label);
  }
  assert.ok(shell.calls.every((call) => call.command === 'desktop_introduction_options'), 'only the verdicts are read');
  assert.ok(paints > 0, 'a landed read repaints');
});

test("a contact conversation of the owner's own orvik is headed by that orvik's mark, a peer's by the carrier's", async () => {
  state.projection = { roster: [PIM, ADA] };
  verdicts = (orvikId) => (orvikId === 'pim' ? [verdict('ada')] : []);
  await ownOrvik('pim', 'c-own');
  const head = conversationIdentityHead({ identity: 'pim', contactId: 'c-own', name: 'Ada' }, PIM, 40);
  assert.equal(head.title, 'Ada');
  assert.equal(head.mark, rosterIdentityMark(ADA, 40));
  const peer = conversationIdentityHead({ identity: 'pim', contactId: 'c-peer', name: 'Bo' }, PIM, 40);
  assert.equal(peer.mark, rosterIdentityMark(PIM, 40));
});
