// The Direct line's work session summaries: today's last two finished
// sessions, one digest read per window, nothing for an empty or failed
// digest, folded until pressed, and none at all with the switch off.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell } from './frame-harness.js';

installDom({ shell: fakeShell(() => Promise.reject('no commands here')) });
const { state, timeLabel } = await import('../src/core/app-state.js');
const cards = await import('../src/focus/work-session-cards.js');

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const noon = new Date();
noon.setHours(12, 0, 0, 0);
const NOW = noon.getTime();
const HOUR = 3_600_000;
const asked = [];
const answers = new Map();
cards.workSessionEnv.now = () => NOW;
cards.workSessionEnv.digest = (args) => {
  asked.push(args);
  const answer = answers.get(args.fromSecs);
  return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer);
};
const bot = { orvik_id: 'o1', codename: 'Nova', bindings: [] };
// A finished session: bound, then unbound, ending `hoursAgo` before noon.
const session = (id, hoursAgo) => [
  { event: 'bind', binding_id: id, at_ms: NOW - (hoursAgo + 1) * HOUR },
  { event: 'unbind', binding_id: id, at_ms: NOW - hoursAgo * HOUR },
];
const fromOf = (hoursAgo) => Math.floor((NOW - (hoursAgo + 1) * HOUR) / 1000);

test('today\'s last two sessions with something in their digest show, folded; each window is read once', async () => {
  state.chats = { wrapUps: true, digests: {}, digestOpen: {} };
  const field = { history: [...session('b-old', 3), ...session('b-mid', 2), ...session('b-new', 1), ...session('b-y', 20)] };
  answers.set(fromOf(2), { empty: false, delivered: [{ text: 'Draft sent\nwith notes' }], decided: [], truncated: true });
  answers.set(fromOf(1), { empty: true, delivered: [], decided: [] });
  assert.equal(cards.shiftDigestCards(bot, field), '', 'nothing before the digests answer');
  await settle();
  assert.deepEqual(asked.map((one) => one.fromSecs), [fromOf(2), fromOf(1)], 'the oldest of three and yesterday are not read');
  document.body.innerHTML = cards.shiftDigestCards(bot, field);
  const buttons = [...document.querySelectorAll('[data-cv-digest]')];
  assert.equal(buttons.length, 1, 'an empty digest draws nothing');
  assert.equal(buttons[0].getAttribute('aria-expanded'), 'false');
  assert.match(buttons[0].textContent, /Work session:1 task done/);
  cards.shiftDigestCards(bot, field);
  await settle();
  assert.equal(asked.length, 2, 'a window is read once per page life');

  cards.toggleWorkSessionCard(buttons[0].getAttribute('data-cv-digest'));
  document.body.innerHTML = cards.shiftDigestCards(bot, field);
  assert.equal(document.querySelector('[data-cv-digest]').getAttribute('aria-expanded'), 'true');
  assert.equal(document.querySelector('.wrap-card-list li').textContent, '✅ Draft sent');
  assert.match(document.body.textContent, /Long session — this card shows the first part/);
  assert.equal(document.querySelector('[data-cv-worklog]').getAttribute('data-cv-worklog-session'), 'b-mid');
  // The range in the page's short time format, an en dash between spaces.
  const range = `${timeLabel(NOW - 3 * HOUR)} – ${timeLabel(NOW - 2 * HOUR)}`;
  assert.equal(document.querySelector('[data-cv-digest] .wtime').textContent, range);
  for (const [named, who] of [[bot, 'Nova'], [{ ...bot, codename: ' ', display_name: 'Nova Display' }, 'this ORvik']]) {
    document.body.innerHTML = cards.shiftDigestCards(named, field);
    assert.equal(document.querySelector('[data-cv-worklog]').getAttribute('aria-label'),
      `Open the full work log for ${who}, ${range}`);
  }

  const records = [];
  assert.equal(cards.shiftDigestCards(bot, field, records), '');
  assert.equal(records.length, 1);
  assert.equal(records[0].key, `work-session:b-mid:${NOW - 2 * HOUR}`);
  assert.match(records[0].draw(), /^<div class="v7-rec v7-rec-ws">/);
});

test('a failed digest draws nothing, and the switch off reads nothing', async () => {
  state.chats = { wrapUps: true, digests: {}, digestOpen: {} };
  asked.length = 0;
  answers.set(fromOf(4), new Error('no digest'));
  const field = { history: session('b-x', 4) };
  cards.shiftDigestCards(bot, field);
  await settle();
  assert.equal(cards.shiftDigestCards(bot, field), '');
  assert.equal(state.chats.digests[`o1:${fromOf(4)}:${fromOf(4) + 3600}`].error, 'unavailable');
  state.chats = { wrapUps: false, digests: {}, digestOpen: {} };
  asked.length = 0;
  assert.equal(cards.shiftDigestCards(bot, field), '');
  await settle();
  assert.equal(asked.length, 0);
});

test('the Settings switch sets the value it shows, keeps it in the Chats preferences and says so', async () => {
  const { chatSummariesPanel } = await import('../src/conversations/chats-screen.js');
  const dispatchHooks = { conversationCases: [] };
  const toasts = [];
  cards.workSessionEnv.toast = (title, body, tone) => toasts.push({ title, body, tone });
  cards.installWorkSessionCards({ dispatchHooks, render: () => {} });
  const press = (element) => dispatchHooks.conversationCases.find(({ selector }) => element.matches(selector))
    .handle(element);
  state.chats = { wrapUps: true, digests: {}, digestOpen: {} };
  for (const [shown, title, body, tone] of [
    ['true', 'Work session summaries off', 'The journal keeps everything either way.', ''],
    ['false', 'Work session summaries on', 'A summary lands in each line after a work session ends.', 'green'],
  ]) {
    document.body.innerHTML = chatSummariesPanel();
    assert.equal(document.querySelector('[data-chat-summaries] h3').textContent, "In your ORviks' chats");
    assert.equal(document.querySelector('[data-work-session-summaries] .notify-title').textContent, 'Work session summaries');
    const key = document.querySelector('[data-cv-wrapups]');
    assert.equal(key.getAttribute('aria-checked'), shown);
    press(key);
    assert.equal(state.chats.wrapUps, shown !== 'true');
    assert.equal(JSON.parse(localStorage.getItem('quillmere.desktop.chats.v1')).wrapUps, shown !== 'true');
    assert.deepEqual(toasts.at(-1), { title, body, tone });
  }
});
