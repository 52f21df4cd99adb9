// The shared composer rules: refusal words, the tray's send gate, the task hint.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';

installDom();
const pieces = await import('../src/conversations/composer-pieces.js');
const { validateTaskDraft } = await import('../src/core/error-presentation.js');
const { state } = await import('../src/core/app-state.js');

let trays;
beforeEach(() => {
  trays = {};
  pieces.composerEnv.trayState = (target) => trays[target.targetId] ?? { count: 0, busy: false, ready: true, reason: '' };
});

const contact = { orvikId: 'o1', targetKind: 'contact', targetId: 'c1' };
const group = { orvikId: 'o1', targetKind: 'group', targetId: 'g1' };

test("Send waits for every chip's estimate and says why", () => {
  const checking = { count: 1, busy: false, ready: false, reason: 'Checking the estimate…' };
  const cases = [
    [{}, '', false, { enabled: false, reason: '' }],
    [{}, '  ', false, { enabled: false, reason: '' }],
    [{}, 'hi', false, { enabled: true, reason: '' }],
    [{}, 'hi', true, { enabled: false, reason: '' }],
    [{ c1: checking }, 'hi', false, { enabled: false, reason: 'Checking the estimate…' }],
    [{ c1: { count: 1, busy: true, ready: true }, g1: checking }, '', false, { enabled: false, reason: 'Sending…' }],
    [{ c1: { count: 2, busy: false, ready: true } }, '', false, { enabled: true, reason: '' }],
    [{ c1: { count: 0, ready: false, reason: 'x' } }, 'hi', false, { enabled: true, reason: '' }],
  ];
  for (const [state, draft, pending, expected] of cases) {
    trays = state;
    assert.deepEqual(pieces.traySendGate([contact, group], draft, pending), expected, JSON.stringify([state, draft, pending]));
  }
});

test('a refused file says why in its own words', () => {
  const cases = [
    ['too_large', '', 'Over 100 MB'], ['directory', '', 'A folder — attach the files inside it'],
    ['unreadable', '', "Couldn't be read"], ['duplicate', '', 'Already attached'], ['over_limit', '', 'Only 8 files at once'],
    ['other', 'web_text', 'Not a file from this computer'], ['other', '', "Couldn't be added"],
  ];
  for (const [verdict, detail, words] of cases) assert.equal(pieces.trayRefusalReason(verdict, detail), words);
});

test("the task composer's hint follows the draft and the attachment error", () => {
  const sending = validateTaskDraft({ hasTeammate: true, body: 'x', pending: true });
  const empty = validateTaskDraft({ hasTeammate: true, body: ' ' });
  const ok = validateTaskDraft({ hasTeammate: true, body: 'do it' });
  const noOrvik = validateTaskDraft({ hasTeammate: false, body: 'do it' });
  const cases = [
    [sending, 'boom', 'pending', ''],
    [ok, 'That file is too big to attach.', 'attachment-error', 'That file is too big to attach.'],
    [ok, 'ENOENT: /Users/me/secret.txt', 'attachment-error', 'That attachment could not be used. Choose it again or send the task without it.'],
    [ok, '', 'valid', ''],
    [empty, '', 'invalid', ''],
    [noOrvik, '', 'invalid', 'Choose an ORvik first.'],
  ];
  for (const [validation, error, hintState, hintText] of cases) {
    assert.equal(pieces.taskComposerHintState(validation, error), hintState, error);
    assert.equal(pieces.taskComposerHintText(validation, error), hintText, error);
  }
});

test("a work session's window reads as one time, a range, or time unknown", () => {
  const at = Date.UTC(2026, 0, 5, 9, 30);
  assert.equal(pieces.sessionWindowLabel({}), 'time unknown');
  const one = pieces.sessionWindowLabel({ startedAtMs: at, endedAtMs: at });
  assert.equal(one, pieces.sessionWindowLabel({ endedAtMs: at }));
  assert.ok(!one.includes(' - '));
  assert.equal(pieces.sessionWindowLabel({ startedAtMs: at, endedAtMs: at + 3_600_000 }), `${one} - ${pieces.sessionWindowLabel({ startedAtMs: at + 3_600_000 })}`);
});

test('the tray draws the chips, then a red chip per refused file, and nothing when all are empty', () => {
  state.chats = { trayRefused: { 'c:o1:c1': pieces.trayRefusalsOf([
    { name: 'a.txt', verdict: 'accepted' },
    { name: 'a-very-long-report-name-for-the-quarter-2026.pdf', verdict: 'too_large' },
    { name: 'snippet', verdict: 'not_a_file', detail: 'web_text' },
  ]) } };
  assert.equal(pieces.v7Tray('', '', ''), '');
  assert.equal(pieces.v7Tray('', 'c:o1:other', ''), '');
  document.body.innerHTML = pieces.v7Tray('<div class="chip-a"></div>', 'c:o1:c1', '<p class="extra"></p>');
  const tray = document.querySelector('[data-v7-tray]');
  assert.deepEqual([...tray.children].map((el) => el.className), ['chip-a', 'v7-chip is-refused', 'v7-chip is-refused', 'extra']);
  const [long, text] = tray.querySelectorAll('[data-v7-refused]');
  assert.equal(long.querySelector('.v7-chip-name').title, 'a-very-long-report-name-for-the-quarter-2026.pdf');
  assert.ok(long.querySelector('.v7-chip-name').textContent.length <= 28);
  assert.equal(long.querySelector('.v7-chip-sub').textContent, 'Over 100 MB');
  assert.equal(text.querySelector('.v7-chip-sub').textContent, 'Not a file from this computer');
  const dismiss = text.querySelector('[data-v7-refused-dismiss]');
  assert.deepEqual([dismiss.getAttribute('data-v7-refused-dismiss'), dismiss.getAttribute('data-v7-refused-index'),
    dismiss.getAttribute('aria-label'), dismiss.title], ['c:o1:c1', '1', 'Dismiss snippet', 'Dismiss']);
  // Dismissing takes exactly that chip; the last one leaves no entry behind.
  assert.equal(pieces.dismissTrayRefusal('c:o1:c1', '5'), false);
  assert.equal(pieces.dismissTrayRefusal('c:o1:c1', '1'), true);
  assert.deepEqual(state.chats.trayRefused['c:o1:c1'].map((item) => item.name), ['a-very-long-report-name-for-the-quarter-2026.pdf']);
  assert.equal(pieces.dismissTrayRefusal('c:o1:c1', 0), true);
  assert.equal(Object.hasOwn(state.chats.trayRefused, 'c:o1:c1'), false);
  assert.equal(pieces.v7Tray('', 'c:o1:c1', ''), '');
});

test("Send's name, tooltip and description follow busy, enabled and the reason", () => {
  const cases = [
    // enabled, busy, reason -> disabled, name, title, description
    [true, false, '', false, 'Send', 'Send', null],
    [false, false, '', true, 'Send', 'Send', null],
    [false, false, 'Checking the estimate…', true, 'Send', 'Checking the estimate…', 'Checking the estimate…'],
    [false, true, 'Sending…', true, 'Sending…', 'Sending…', 'Sending…'],
    [true, false, 'ignored while enabled', false, 'Send', 'Send', null],
  ];
  for (const [enabled, busy, reason, disabled, name, title, description] of cases) {
    document.body.innerHTML = pieces.v7SendButton('data-action="contact-send-as"', 'Send', enabled, busy, reason);
    const button = document.querySelector('button.v7-send[data-action="contact-send-as"]');
    assert.deepEqual([button.disabled, button.getAttribute('aria-label'), button.title, button.getAttribute('aria-description')],
      [disabled, name, title, description], JSON.stringify([enabled, busy, reason]));
  }
});

test('the paperclip, a menu entry and an icon carry their names and marks', () => {
  document.body.innerHTML = pieces.v7AttachButton('Attach a file', true, 'dl-plus')
    + pieces.v7MenuItem('file', 'File from this computer', 'Up to 100 MB', 'data-x="1" disabled', '▾')
    + pieces.v7MenuItem('nope', 'Plain');
  const clip = document.querySelector('[data-cv-attach="true"]');
  assert.deepEqual([...clip.classList], ['btn-ghost', 'tip', 'v7-attach', 'dl-plus']);
  assert.deepEqual([clip.title, clip.getAttribute('aria-label'), clip.getAttribute('aria-expanded')],
    ['Attach a file', 'Attach a file', 'true']);
  assert.equal(clip.querySelector('.v7-icon').getAttribute('aria-hidden'), 'true');
  const [file, plain] = document.querySelectorAll('.v7-mi');
  assert.equal(file.disabled, true);
  assert.equal(file.getAttribute('data-x'), '1');
  assert.deepEqual([file.querySelector('.v7-mi-label').textContent, file.querySelector('.v7-mi-sub').textContent,
    file.querySelector('.v7-mi-trail').getAttribute('aria-hidden')], ['File from this computer', 'Up to 100 MB', 'true']);
  assert.equal(plain.querySelector('.v7-mi-sub'), null);
  assert.equal(plain.querySelector('.v7-mi-trail'), null);
  assert.equal(plain.querySelector('.v7-icon path'), null, 'an unknown icon draws an empty picture');
  assert.ok(file.querySelector('.v7-icon path'));
});

test('the From chip names the orvik, as a switch only when asked', () => {
  state.projection = { roster: [{ orvik_id: 'o1', display_name: 'Pim' }] };
  document.body.innerHTML = pieces.v7FromChip('o1');
  assert.equal(document.querySelector('span.v7-from .v7-from-name').textContent, 'Pim');
  assert.equal(document.querySelector('.v7-from-label').textContent, 'From');
  assert.equal(document.querySelector('button'), null);
  document.body.innerHTML = pieces.v7FromChip('o1', 'data-group-asmenu="g:g1"');
  const chip = document.querySelector('button.v7-from[data-group-asmenu="g:g1"]');
  assert.ok(chip.textContent.includes('Pim') && chip.textContent.endsWith('▾'));
});

test('tray targets: a contact row with identity and contact id, a room by its speaking orvik', () => {
  state.chats = {};
  state.projection = { roster: [{ orvik_id: 'o2', display_name: 'Kit' }, { orvik_id: 'o1', display_name: 'Pim' }] };
  assert.deepEqual(pieces.contactTrayTarget({ kind: 'contact', identity: 'o1', contactId: 'c1' }),
    { orvikId: 'o1', targetKind: 'contact', targetId: 'c1' });
  assert.equal(pieces.contactTrayTarget({ kind: 'contact', identity: 'o1' }), null);
  assert.equal(pieces.contactTrayTarget({ kind: 'group', identity: 'o1', contactId: 'c1' }), null);
  assert.deepEqual(pieces.groupTrayTargets({ kind: 'group', key: 'g:g1', groupId: 'g1', myBots: ['o2', 'o1'] }),
    [{ orvikId: 'o2', targetKind: 'group', targetId: 'g1' }]);
  state.chats.sendAs = { 'g:g1': 'o1' };
  assert.deepEqual(pieces.groupTrayTargets({ kind: 'group', key: 'g:g1', groupId: 'g1', myBots: ['o2', 'o1'] }),
    [{ orvikId: 'o1', targetKind: 'group', targetId: 'g1' }]);
  assert.deepEqual(pieces.groupTrayTargets({ kind: 'group', key: 'g:g2', groupId: 'g2', myBots: [] }), []);
});
