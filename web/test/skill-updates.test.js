// Skill updates on the page: the card model of one row, the cards a contact
// conversation draws, the reading behind its one-minute window, and the
// fold, decide and two-press Stop updates actions, through a fake shell.
import { test, before, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { fakeShell, installDom, settle } from './frame-harness.js';

let model;
let updates;
let state;
let shell;
let answers;
let clock;
const conversationCases = [];

const flush = async () => {
  for (let i = 0; i < 5; i += 1) await settle();
};
const calls = (command) => shell.calls.filter((call) => call.command === command).map((call) => call.args);

const row = (fields) => ({
  update_id: 'u-1', subscription_id: 's-1', contact_id: 'c-ana', from: 'Ana', skill_name: 'notes', catalog_id: 'cat-1',
  arrived_at: 1, at_label: '', status: 'held_needs_decision', preview: 'green', pi_blocked: false, inspectable: true,
  adds_permissions: false, changes: null, wants: '', decided_at: null, last_error: '', ...fields,
});

function paint(contactId = 'c-ana') {
  const app = document.getElementById('app');
  app.innerHTML = updates.skillUpdateCards('nova', contactId).join('');
  return app;
}

before(async () => {
  shell = fakeShell((command, args) => {
    const answer = answers[command];
    return typeof answer === 'function' ? answer(args) : Promise.resolve(answer);
  });
  installDom({ shell });
  model = await import('../src/core/skill-object-model.js');
  updates = await import('../src/roster/skill-updates.js');
  ({ state } = await import('../src/core/app-state.js'));
  updates.skillUpdateHooks.now = () => clock;
  updates.installSkillUpdates({ dispatchHooks: { conversationCases } });
});

// A press on a painted key, through the case the module installed.
function press(app, updateId, key) {
  const button = [...app.querySelectorAll(`[data-skill-update="${updateId}"] [data-cv-skillupdatedecide]`)]
    .find((one) => one.getAttribute('data-cv-skillupdatedecide').endsWith(`:${key}`));
  assert.ok(button, `${updateId} has a ${key} key`);
  return conversationCases.find((one) => button.matches(one.selector)).handle(button);
}

beforeEach(() => {
  shell.calls.length = 0;
  clock = 1_000_000;
  state.chats = {};
  state.prof = {};
  state.toast = null;
  answers = { desktop_skill_updates: { orvik_id: 'nova', count: 0, held_count: 0, updates: [] } };
});

test('the card follows the daemon: a given status decides, the fields only stand in for a missing one', () => {
  const cases = [
    [{ adds_permissions: true }, 'three-key', "Ana's update to “notes” asks for extra powers"],
    [{}, 'three-key', "Ana's update to “notes” is waiting for your yes"],
    [{ inspectable: false }, 'three-key', "Ana's update to “notes” couldn't be checked"],
    [{ pi_blocked: true, preview: 'green' }, 'three-key', "Ana's update to “notes” didn't pass the safety check"],
    [{ inspectable: 'true' }, 'three-key', "Ana's update to “notes” couldn't be checked"],
    [{ status: 'clean_auto_installed', adds_permissions: true }, 'quiet-notice', ''],
    [{ status: ' Clean_Auto_Installed ' }, 'quiet-notice', ''],
    [{ status: '' }, 'quiet-notice', ''],
    [{ status: '', adds_permissions: true }, 'three-key', "Ana's update to “notes” asks for extra powers"],
    [{ from: ' ', skill_name: '', adds_permissions: true }, 'three-key', "the sender's update to “this skill” asks for extra powers"],
  ];
  for (const [fields, card, title] of cases) {
    const made = model.skillUpdateCard(row(fields));
    assert.equal(made.card, card, JSON.stringify(fields));
    if (title) assert.equal(made.title, title, JSON.stringify(fields));
  }
  const held = model.skillUpdateCard(row({ adds_permissions: true }));
  assert.deepEqual(held.keys.map((key) => key.label), ['Install it', 'Not this one']);
  assert.equal(held.keys, model.SKILL_UPDATE_KEYS);
  assert.ok(Object.isFrozen(model.SKILL_UPDATE_KEYS) && model.SKILL_UPDATE_KEYS.every(Object.isFrozen));
  assert.match(held.body, /^The new version wants more than the one you have today\./);
  assert.equal(model.skillUpdateCard(row({ wants: '  Web access.  ' })).body, 'Web access.');
  assert.equal(held.settled.skip, "Skipped — everything stays on today's version. Ana's next update will ask again.");

  const quiet = model.skillUpdateCard(row({ status: 'clean_auto_installed', changes: [' adds a step ', '', 7] }));
  assert.equal(quiet.folded_line, '↻ “notes” got fresher — installed after clean checks');
  assert.equal(quiet.expanded.meta, 'checks came back clean');
  assert.deepEqual(quiet.expanded.changes, ['adds a step', '7']);
  const labelled = model.skillUpdateCard(row({ status: 'clean_auto_installed', at_label: ' Tue 10:00 ', changes: 'x' }));
  assert.equal(labelled.expanded.meta, 'Tue 10:00 · checks came back clean');
  assert.deepEqual(labelled.expanded.changes, []);
});

test('a conversation draws only its contact\'s rows, with the keys the daemon could honour', async () => {
  answers.desktop_skill_updates = { updates: [
    row({ update_id: 'u-1', adds_permissions: true, wants: '<b>Web</b> access.' }),
    row({ update_id: 'u-2', pi_blocked: true }),
    row({ update_id: 'u-3', contact_id: '' }),
    row({ update_id: 'u-4', contact_id: 'c-bo' }),
    row({ update_id: 'u-5', status: '', changes: ['one'] }),
  ] };
  paint();
  await flush();
  const app = paint();
  const cards = [...app.querySelectorAll('[data-skill-update]')].map((card) => card.getAttribute('data-skill-update'));
  assert.deepEqual(cards, ['u-1', 'u-2', 'u-5']);
  const keys = (id) => [...app.querySelectorAll(`[data-skill-update="${id}"] button`)].map((b) => b.textContent);
  assert.deepEqual(keys('u-1'), ['Install it', 'Not this one']);
  assert.deepEqual(keys('u-2'), ['Not this one']);
  assert.equal(app.querySelector('[data-skill-update="u-1"] strong').textContent,
    "↻ Ana's update to “notes” asks for extra powers");
  assert.equal(app.querySelector('[data-skill-update="u-1"] p').textContent, '<b>Web</b> access.');
  assert.equal(app.querySelector('[data-skill-update="u-1"] b'), null);
  // No status and clean fields: the quiet notice, folded until opened.
  assert.deepEqual(keys('u-5'), ['↻ “notes” got fresher — installed after clean checks — what changed']);
  updates.toggleSkillUpdateFold('u-5');
  assert.deepEqual([...paint().querySelectorAll('[data-skill-update="u-5"] li')].map((li) => li.textContent), ['one']);
  updates.toggleSkillUpdateFold('u-5');
  assert.equal(paint().querySelectorAll('[data-skill-update="u-5"] li').length, 0);
  assert.deepEqual(calls('desktop_skill_updates'), [{ orvikId: 'nova', status: 'all', limit: 50 }]);
});

test('reading is bounded to once a minute per orvik; a failed reading empties the cards silently', async () => {
  answers.desktop_skill_updates = { updates: [row({})] };
  updates.loadSkillUpdates('nova');
  updates.loadSkillUpdates('nova', true);
  await flush();
  assert.equal(calls('desktop_skill_updates').length, 1, 'a forced reading during a load is dropped');
  clock += 59_999;
  updates.loadSkillUpdates('nova');
  assert.equal(calls('desktop_skill_updates').length, 1);
  answers.desktop_skill_updates = () => Promise.reject(new Error('daemon returned HTTP 503'));
  clock += 1;
  updates.loadSkillUpdates('nova');
  assert.equal(paint().querySelectorAll('[data-skill-update]').length, 1, 'the rows stay on screen while loading');
  await flush();
  assert.equal(calls('desktop_skill_updates').length, 2);
  assert.equal(paint().innerHTML, '');
  assert.equal(state.toast, null);
  assert.equal(state.chats.skillUpdates.nova.loaded, true);
});

test('a decision settles with the daemon\'s own sentence, or after the forced reading with the card\'s', async () => {
  answers.desktop_skill_updates = { updates: [row({ update_id: 'a:b:u-1' }), row({ update_id: 'u-2' })] };
  paint();
  await flush();
  const app = paint();
  // The press is decided for the orvik whose conversation drew the card, even
  // when the list's selection has already moved to another orvik's conversation.
  state.chats.selected = 'c:vega:c-bo';
  let release;
  answers.desktop_skill_update_decide = () => new Promise((resolve) => { release = resolve; });
  const pending = press(app, 'a:b:u-1', 'install');
  assert.deepEqual(calls('desktop_skill_update_decide'), [{ orvikId: 'nova', updateId: 'a:b:u-1', decision: 'install' }]);
  const busy = paint();
  assert.deepEqual([...busy.querySelectorAll('[data-skill-update="a:b:u-1"] button')].map((b) => [b.textContent, b.disabled]),
    [['Working…', true], ['Working…', true]]);
  await press(app, 'u-2', 'skip');
  assert.equal(calls('desktop_skill_update_decide').length, 1, 'one decision at a time');
  release({ result: { message: ' Installed the new notes. ' } });
  await pending;
  await flush();
  assert.equal(calls('desktop_skill_updates').length, 2, 'read again, forced');
  assert.equal(paint().querySelector('[data-skill-update="a:b:u-1"]').textContent, '✓ Installed the new notes.');

  // No message: the card stays until the reading brings the settled status.
  answers.desktop_skill_update_decide = { result: {} };
  answers.desktop_skill_updates = { updates: [row({ update_id: 'u-2', status: 'declined' })] };
  await press(paint(), 'u-2', 'skip');
  await flush();
  assert.equal(paint().querySelector('[data-skill-update="u-2"]').textContent,
    "✕ Skipped — everything stays on today's version. Ana's next update will ask again.");

  answers.desktop_skill_update_decide = () => Promise.reject(new Error('daemon returned HTTP 409'));
  await updates.decideSkillUpdate('nova', 'u-2:skip');
  assert.deepEqual(state.toast, { title: 'Not decided', body: "That didn't go through — try again.", tone: 'amber' });
  assert.equal(state.chats.skillUpdateDecidePending, '');
});

test('Stop updates takes two presses on the same button; arming another moves the arm', async () => {
  answers.desktop_skill_subscribe_revoke = { orvik_id: 'nova', subscription_id: 's-1', result: {} };
  await updates.stopSkillUpdates('nova:notes: v2', 's-1');
  assert.equal(updates.skillStopLabel('nova:notes: v2'), 'Stop updates — sure?');
  await updates.stopSkillUpdates('nova:other', 's-2');
  assert.equal(updates.skillStopLabel('nova:notes: v2'), 'Stop updates');
  assert.deepEqual(calls('desktop_skill_subscribe_revoke'), []);
  await updates.stopSkillUpdates('nova:notes: v2', 's-1');
  await updates.stopSkillUpdates('nova:notes: v2', 's-1');
  assert.deepEqual(calls('desktop_skill_subscribe_revoke'), [{ orvikId: 'nova', subscriptionId: 's-1' }]);
  assert.deepEqual(state.toast, { title: 'Updates stopped', body: '“notes: v2” stays as it is today.', tone: 'green' });
  assert.equal(state.prof.skillStopConfirm, '');

  answers.desktop_skill_subscribe_revoke = () => Promise.reject(new Error('/tmp/x: No such file'));
  await updates.stopSkillUpdates('nova:notes', 's-1');
  await updates.stopSkillUpdates('nova:notes', 's-1');
  assert.deepEqual(state.toast, { title: 'Still following', body: "Updates weren't stopped — try again.", tone: 'amber' });
});
