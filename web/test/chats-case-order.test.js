// The click cases of the Chats surfaces as the page runs them: the stated
// order sorts what features register, and a press on what the screens draw
// goes, through the page's own click dispatchers, to the case of the
// control pressed. The whole page is loaded in jsdom over a fake shell; each
// case the features registered is watched as it runs, and still does its
// work.
import { test, mock, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, click, until as untilHolds } from './frame-harness.js';
import {
  CHATS_ACTION_CASE_ORDER, CHATS_CONVERSATION_CASE_ORDER, orderChatsCases,
} from '../src/conversations/chats-case-order.js';

// Registered the way features register them: in no useful order, the
// frame's and other parts' cases mixed in.
const registered = (selectors) => selectors.map((selector) => ({ selector, handle: selector }));

test('the stated order puts listed cases first and others after, as registered', () => {
  const conversation = orderChatsCases(registered(['[data-cv-open]', '[data-cv-readretry]', '[data-sys-move-open]',
    '[data-move-restore-jump]', '[data-cv-message-search-hit]', '[data-cv-pin]', '[data-cv-msgmore]']));
  assert.deepEqual(conversation.map((c) => c.selector), ['[data-cv-msgmore]', '[data-cv-message-search-hit]',
    '[data-cv-open]', '[data-cv-pin]', '[data-cv-readretry]', '[data-move-restore-jump]', '[data-sys-move-open]']);
  assert.equal(new Set(CHATS_CONVERSATION_CASE_ORDER).size, CHATS_CONVERSATION_CASE_ORDER.length);
  assert.equal(new Set(CHATS_ACTION_CASE_ORDER).size, CHATS_ACTION_CASE_ORDER.length);
});

mock.timers.enable({ apis: ['setInterval'] });

const NOW_S = Math.floor(Date.now() / 1000);
const SNAPSHOT = { roster: [{ orvik_id: 'o1', display_name: 'Ada', codename: 'Ada', status: 'online' }],
  default_orvik: 'o1' };
const WAITING = [{ request_id: 'r1', display_name: 'Bo', role: 'inviter', state: 'pending' },
  { request_id: 'r2', display_name: 'Cy', role: 'inviter', state: 'pending' }];
const decided = [];
const shell = fakeShell((command, args) => {
  switch (command) {
    case 'desktop_projection_snapshot': return Promise.resolve(structuredClone(SNAPSHOT));
    case 'desktop_create_default_orvik': return Promise.resolve({ status: 'has_orviks' });
    case 'desktop_projection_connect_bot': return Promise.resolve({ status: 'connected' });
    case 'desktop_owner_line_since': return Promise.resolve({ notes: [], max_created_at: 0 });
    case 'desktop_owner_line_pending': return Promise.resolve({ data: { count: 0, tasks: [] } });
    case 'desktop_projection_field_office': return Promise.resolve({ history: [] });
    case 'desktop_conversation_summaries':
      return Promise.resolve({ conversations: [{ identity: 'o1', conversation_id: 'c1', kind: 'contact', display_name: 'Ana',
        last_message_preview: 'the budget', last_activity_at: NOW_S - 100, owner_unread_count: 0, teammate_unread_count: 0 }],
      direct: [{ identity: 'o1', owner_unread: 0, last_activity_at: NOW_S - 60 }], sources: [], cached: false, as_of_ms: 1 });
    case 'desktop_contact_list': return Promise.resolve({ contacts: [{ contact_id: 'c1', name: 'Ana' }] });
    case 'desktop_contact_history':
      return Promise.resolve({ messages: [{ message_id: 'm1', created_at: NOW_S - 100, direction: 'incoming',
        content_type: 'text', body: 'Here is the budget.' }], connection_events: [], skill_activities: [],
      file_offer_activities: [] });
    case 'desktop_transfer_history': return Promise.resolve({ transfers: [] });
    case 'desktop_transfer_offers': return Promise.resolve({ orvik_id: args.orvikId, offers: [] });
    case 'desktop_pairing_requests':
      return Promise.resolve({ requests: WAITING.filter((one) => !decided.some((d) => d.requestId === one.request_id)),
        recent_incoming_requests: [], outgoing_requests: [], recent_outgoing_requests: [] });
    case 'desktop_pairing_request_decide': decided.push(args); return Promise.resolve({ status: 'approved' });
    case 'desktop_message_search':
      return Promise.resolve({ results: [{ orvik_id: 'o1', contact_id: 'c1', message_id: 'm1', direction: 'incoming',
        match_snippet: 'Here is the budget.', created_at: NOW_S - 100 }] });
    default: return Promise.reject(`Command ${command} not found`);
  }
});
installDom({ shell });

const { state, render, projectionStore, pageReady } = await import('../src/main.js');
const { dispatchHooks } = await import('../src/frame/dispatch.js');
await pageReady;
after(() => projectionStore.stop());
const until = (condition, what) => untilHolds(condition, what, { step: render, pollMs: 10 });
await until(() => state.projection?.roster?.length === 1, 'the first snapshot');
// Past the starter guide, as the owner's first press leaves it.
click(document.querySelector('.nav-item[data-nav="desktop"]'));

// Every case a feature registered, as it runs: its selector and the value
// of the element it took.
const ran = [];
const registeredCases = () => [...dispatchHooks.featureCases, ...dispatchHooks.conversationCases];
const watched = new Set(registeredCases());
for (const entry of watched) {
  const { selector, handle } = entry;
  entry.handle = (element, event) => {
    ran.push([selector, element.getAttribute(selector.slice(1, -1))]);
    return handle(element, event);
  };
}

// The cases a press ran, once the page has settled after it.
async function press(element, settled, what) {
  assert.ok(registeredCases().every((entry) => watched.has(entry)), `${what}: every case is watched`);
  ran.length = 0;
  click(element);
  await until(settled, what);
  render();
  return ran.slice();
}

const q = (selector) => document.querySelector(selector);
const rowMenuOf = (key) => state.chats.ctxMenu?.type === 'row' && state.chats.ctxMenu.key === key;

// Ada's own list on the Chats rail: her Direct line, Ana and Bo's request.
async function adasList() {
  click(q('.nav-item[data-nav="chats"]'));
  await until(() => q('[data-rail-orvik="o1"]'), "Ada's rail key");
  click(q('[data-rail-orvik="o1"]'));
  search('');
}

function search(words) {
  const field = q('[data-cv-search]');
  field.value = words;
  field.dispatchEvent(new window.Event('input', { bubbles: true }));
}

test('on Chats a press runs the case of the control pressed', async () => {
  await adasList();
  await until(() => q('.chat-row[data-cv-open="c:o1:c1"]'), "Ana's row");

  const presses = [
    // [what is pressed, once the press has done this, the cases it ran]
    ["the name on Ana's row", () => q('.chat-row[data-cv-open="c:o1:c1"] .chat-row-title'),
      () => state.chats.selected === 'c:o1:c1' && q('[data-cv-mid] [data-cv-msgmore]'), [['[data-cv-open]', 'c:o1:c1']]],
    // The row ⋯ is the list's own, beside the row: no case of either dispatcher.
    ["the icon of Ana's row ⋯", () => q('[data-ux7-rowmenu="c:o1:c1"] svg'), () => rowMenuOf('c:o1:c1'), []],
    ["Ana's row ⋯", () => q('[data-ux7-rowmenu="c:o1:c1"]'), () => rowMenuOf('c:o1:c1'), []],
    ["the ⋯ of Ana's message", () => q('[data-cv-mid] [data-cv-msgmore]'), () => state.chats.ctxMenu?.type === 'msg',
      [['[data-cv-msgmore]', 'true']]],
  ];
  for (const [what, target, settled, cases] of presses) {
    state.chats.ctxMenu = null;
    render();
    const element = target();
    assert.ok(element, what);
    assert.deepEqual(await press(element, settled, what), cases, what);
  }

  search('budget');
  await until(() => q('[data-cv-message-search-hit="0"] .chat-row-sub'), 'the search hit');
  assert.deepEqual(await press(q('[data-cv-message-search-hit="0"] .chat-row-sub'), () => true, 'the hit'),
    [['[data-cv-message-search-hit]', '0']]);
});

test("a connection request's Accept is its own case, in the request's pane and in the Direct line", async () => {
  await adasList();
  const row = () => q('.chat-row.row-request[aria-label^="Bo,"]');
  await until(row, "Bo's request row");
  const key = row().getAttribute('data-cv-open');
  const accept = (where, id) => q(`${where} [data-pairing-decide="approve"][data-pairing-request="${id}"]`);
  assert.deepEqual(await press(row().querySelector('.chat-row-title'), () => accept('[data-request-pane]', 'r1'),
    "Bo's request"), [['[data-cv-open]', key]]);
  assert.deepEqual(await press(accept('[data-request-pane]', 'r1'), () => decided.length === 1, 'Accept in the pane'),
    [['[data-pairing-decide]', 'approve']]);
  // Cy's card stands in Ada's Direct line among her notes.
  await press(q('.chat-row[data-cv-open="dl:o1"] .chat-row-title'), () => accept('[data-direct-line="o1"]', 'r2'),
    "Ada's Direct line");
  assert.deepEqual(await press(accept('[data-direct-line="o1"]', 'r2'), () => decided.length === 2, 'Accept in the line'),
    [['[data-pairing-decide]', 'approve']]);
  assert.deepEqual(decided.map((one) => [one.requestId, one.decision]), [['r1', 'approve'], ['r2', 'approve']]);
});

test("the Team board's alerts fold and its restore keys run their own cases", async () => {
  click(q('.nav-item[data-nav="desktop"]'));
  SNAPSHOT.errors = ['The first thing went wrong.', 'The second thing went wrong.', 'The third thing went wrong.'];
  await projectionStore.refresh();
  await until(() => q('[data-alerts-expand]'), 'the folded alerts');
  click(q('[data-alerts-expand]'));
  await until(() => q('[data-alerts-collapse]'), 'every alert shown');
  // "Show fewer" is the frame's own: no feature's case runs.
  assert.deepEqual(await press(q('[data-alerts-collapse]'), () => state.alertsExpanded === false, 'Show fewer'), []);
  assert.ok(q('[data-alerts-expand]'), 'folded');

  // A board with no orvik on it offers the way back from a backup.
  SNAPSHOT.roster = [];
  await projectionStore.refresh();
  await until(() => state.projection.roster.length === 0 && q('[data-move-restore-jump]'), 'the empty board');
  assert.deepEqual(await press(q('[data-move-restore-jump]'), () => state.sysMoveOpen === 'restore', 'the restore link'),
    [['[data-move-restore-jump]', 'true']]);
  assert.deepEqual(await press(q('[data-sys-move-open="backup"]'), () => state.sysMoveOpen === 'backup', 'Back up…'),
    [['[data-sys-move-open]', 'backup']]);
});
