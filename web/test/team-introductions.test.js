// Teammate introductions from the Team board in jsdom, the commands
// answered by a fake shell: verdicts read only when whole, each leg's answer
// read, one button per pair, and a press that runs, settles and re-reads.
import { test, before, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { fakeShell, installDom, settle } from './frame-harness.js';

let state;
let intro;
let board;
let replaceRegion;
let answers;
const shell = fakeShell((command, args) => {
  const answer = answers[command];
  return typeof answer === 'function' ? answer(args) : Promise.resolve(answer);
});

const option = (orvikId, extra = {}) => ({ orvik_id: orvikId, display_name: orvikId.toUpperCase(), action: 'introduce',
  state: 'not_started', blocked_reason: null, message: `You can introduce ${orvikId}.`, contact_id: null, ...extra });
const ROSTER = [
  { orvik_id: 'ada', display_name: 'Ada', quillmere_id: 'Q-ADA' },
  { orvik_id: 'bo', display_name: 'Bo', quillmere_id: 'Q-BO' },
  { orvik_id: 'cy', display_name: 'Cy', quillmere_id: 'Q-CY' },
  { orvik_id: 'old', display_name: 'Old', quillmere_id: 'Q-OLD', archived: true },
];
const $$ = (selector) => Array.from(document.getElementById('app').querySelectorAll(selector));
function paint() {
  replaceRegion(document.getElementById('app'), board.orviksScreen());
}

before(async () => {
  installDom({ shell });
  ({ state } = await import('../src/core/app-state.js'));
  intro = await import('../src/roster/introductions.js');
  board = await import('../src/roster/team-board.js');
  ({ replaceRegion } = await import('../src/frame/dom-morph.js'));
  const { dispatchHooks, installEventDispatch } = await import('../src/frame/dispatch.js');
  installEventDispatch();
  board.installTeamBoard({ dispatchHooks, render: paint, store: { getActionError: () => '' } });
});

beforeEach(() => {
  state.projection = { roster: ROSTER, default_orvik: 'ada' };
  state.view = 'desktop';
  state.chats = {};
  state.toast = null;
  shell.calls.length = 0;
  answers = {
    desktop_introduction_options: ({ orvikId }) => Promise.resolve({ options: ROSTER
      .filter((row) => row.orvik_id !== orvikId && !row.archived).map((row) => option(row.orvik_id)) }),
    desktop_daemon_liveness: Promise.resolve({}),
  };
});

test('a verdict is readable only when whole', () => {
  const table = [
    [option('bo'), true],
    [option('bo', { message: '  ' }), false],
    [option('bo', { action: 'wave' }), false],
    [option('bo', { action: 'unavailable' }), false],
    [option('bo', { action: 'unavailable', blocked_reason: 'same_orvik' }), true],
    [option('bo', { blocked_reason: 'same_orvik' }), false],
    [option('bo', { action: 'unavailable', blocked_reason: 'tired' }), false],
    [option('bo', { state: 'connected' }), false],
    [option('bo', { action: 'send', state: 'connected', contact_id: 'ct-1' }), true],
    [option('bo', { contact_id: 'ct-1' }), false],
    [{ ...option('bo'), orvik_id: '' }, false],
  ];
  for (const [raw, readable] of table) {
    assert.equal(intro.normalizeIntroductionOption(raw) !== null, readable, JSON.stringify(raw));
  }
  assert.equal(intro.buildIntroductionPlan(option('bo'), { from_orvik_id: 'bo' }), null, 'never to itself');
  assert.equal(intro.buildIntroductionPlan(option('bo', { state: 'offered' }), { from_orvik_id: 'ada' }).cta_label,
    'Finish introducing BO');
  assert.deepEqual([1, 2, 3, 5, 9].map(intro.introductionBackoffMs), [30000, 60000, 120000, 300000, 300000]);
});

test('each leg\'s answer is read against what that leg may say', () => {
  const table = [
    ['complete', { outcome: 'connected', contact_id: 'ct-1' }, { settled: true, restart: false,
      message: 'Bo is connected. You can send to Bo now.' }],
    ['open', { outcome: 'already_connected', contact_id: 'ct-1' }, { settled: true, restart: false,
      message: 'Bo was already connected. You can send to Bo now.' }],
    ['complete', { outcome: 'blocked', blocked_reason: 'no_open_introduction', message: 'No open one.' },
      { settled: false, restart: true, message: 'No open one.' }],
    ['accept', { outcome: 'blocked', blocked_reason: 'different_owner', message: 'Not yours.' },
      { settled: false, restart: false, message: 'Not yours.' }],
    ['complete', { outcome: 'connected' }, { settled: false, restart: true,
      message: 'Something went wrong introducing Bo. Start introducing Bo again.' }],
    ['open', { outcome: 'connected', contact_id: 'ct-1' }, { settled: false, restart: true,
      message: 'Something went wrong introducing Bo. Start introducing Bo again.' }],
  ];
  for (const [leg, answer, want] of table) {
    const view = intro.introductionOutcomeView(leg, answer, 'Bo');
    assert.deepEqual({ settled: view.settled, restart: view.restart, message: view.message }, want, `${leg} ${answer.outcome}`);
  }
});

test('the board offers one button per pair of active teammates with a public id', async () => {
  paint();
  await settle();
  paint();
  const labels = $$('[data-team-introduce]').map((button) => button.textContent);
  assert.deepEqual(labels, ['Introduce Ada and Bo', 'Introduce Ada and Cy', 'Introduce Bo and Cy']);
  assert.equal($$('details.orvik-introductions summary')[0].textContent, 'Introduce teammates');
  const asked = shell.calls.filter((call) => call.command === 'desktop_introduction_options');
  assert.deepEqual(asked.find((call) => call.args.orvikId === 'ada').args.candidates.map((c) => c.orvik_id), ['bo', 'cy']);
});

test('a press introduces, toasts Connected and reads both sides again; a changed teammate is refused', async () => {
  paint();
  await settle();
  paint();
  let sent = null;
  answers.desktop_introduce_teammate = (args) => {
    sent = args;
    return Promise.resolve({ leg: 'complete', outcome: 'connected', contact_id: 'ct-9' });
  };
  const before = shell.calls.length;
  $$('[data-team-introduce="ada"][data-team-introduce-mate="bo"]')[0].click();
  await settle();
  await settle();
  assert.deepEqual(sent, { fromOrvikId: 'ada', teammate: { orvik_id: 'bo', display_name: 'Bo', quillmere_id: 'Q-BO',
    owner_scope: '' }, ownerScope: '' });
  assert.deepEqual(state.toast, { title: 'Connected', body: 'BO is connected. You can send to BO now.', tone: 'green' });
  const reread = shell.calls.slice(before).filter((call) => call.command === 'desktop_introduction_options')
    .map((call) => call.args.orvikId);
  assert.deepEqual(reread.sort(), ['ada', 'bo']);

  paint();
  await settle();
  paint();
  sent = null;
  state.projection = { ...state.projection, roster: ROSTER.map((row) => (row.orvik_id === 'cy'
    ? { ...row, quillmere_id: 'Q-NEW' } : row)) };
  $$('[data-team-introduce="ada"][data-team-introduce-mate="cy"]')[0].click();
  await settle();
  assert.equal(sent, null);
  assert.deepEqual(state.toast, { title: 'Introduction',
    body: "Those two can't be introduced right now. Check your team and try again.", tone: 'amber' });
});
