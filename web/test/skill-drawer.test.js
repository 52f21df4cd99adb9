// The skill drawer's states: reading, withheld or failed texts, a changed
// file, a received skill, and the two-turn save of a followed skill, through
// a fake shell that records every command the drawer sends.
import { test, before, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { fakeShell, installDom } from './frame-harness.js';

let drawer;
let state;
let shell;
let answers;

const nova = { orvik_id: 'nova', codename: 'Nova' };
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

before(async () => {
  shell = fakeShell((command, args) => {
    const answer = answers[command];
    return typeof answer === 'function' ? answer(args) : Promise.resolve(answer);
  });
  installDom({ shell });
  drawer = await import('../src/roster/skill-drawer.js');
  ({ state } = await import('../src/core/app-state.js'));
  drawer.skillDrawerHooks.requestFrame = () => {};
});

beforeEach(() => {
  state.prof = {};
  state.toast = null;
  state.view = 'rolecard';
  state.chats = { selected: '' };
  state.projection = { roster: [nova] };
  shell.calls.length = 0;
  answers = {};
});

const ok = (body, catalog = {}) => ({ result: { status: 'ok', body, body_omitted_reason: '',
  catalog: { name: 'notes', source_label: 'Added from this computer', in_sync: true, files: [], ...catalog } } });

async function shown(answer, value = 'c1:notes') {
  answers.desktop_skill_content_read = answer;
  drawer.openCatalogSkill('nova', value);
  drawer.profSkillDrawer(nova);
  await settle();
  const host = document.createElement('div');
  host.innerHTML = drawer.profSkillDrawer(nova);
  return host;
}

test('each read outcome shows the text or one sentence with Try again, and only a readable text offers Edit', async () => {
  const cases = [
    [ok('line one\n  <b>two</b>'), null],
    [{ result: { status: 'ok', body: '', body_omitted_reason: 'too_large' } }, "This skill's text is too long to show here."],
    [{ result: { status: 'ok', body_omitted_reason: 'not_utf8' } }, "This skill isn't plain text, so it can't be shown or edited here."],
    [{ result: { status: 'ok', body_omitted_reason: 'missing' } }, 'This skill has no text yet.'],
    [{ result: { status: 'not_found', message: 'catalog_id c1 unknown' } }, "That skill isn't with this ORvik anymore."],
    [{ result: { status: 'ambiguous_name' } }, 'More than one skill goes by that name — open it from the row.'],
    [{ result: { status: 'error', message: ' Disk asleep. ' } }, 'Disk asleep.'],
    [{}, "That skill's text isn't readable right now."],
    [() => Promise.reject(new Error('The ORvik is not answering.')), 'The ORvik is not answering.'],
  ];
  for (const [answer, sentence] of cases) {
    state.prof = {};
    const host = await shown(answer);
    const label = JSON.stringify(sentence);
    if (sentence === null) {
      assert.equal(host.querySelector('.skill-drawer-text').textContent, 'line one\n  <b>two</b>');
      assert.equal(host.querySelector('b'), null, 'the text is never markup');
      assert.ok(host.querySelector('[data-cv-skilledit="c1"]'));
      assert.equal(host.querySelector('[data-cv-skillshare]').getAttribute('data-cv-skillshare'), 'c1:notes');
      assert.match(host.textContent, /what Nova reads before using it/);
    } else {
      assert.equal(host.querySelector('[role="alert"] span:not([aria-hidden])').textContent, sentence, label);
      assert.ok(host.querySelector('[data-cv-skillretry]'), label);
      assert.equal(host.querySelector('[data-cv-skilledit]'), null, label);
      assert.equal(host.querySelector('.skill-drawer-text'), null, label);
    }
  }
  // A withheld text cannot be put into edit mode even by a stray action.
  state.prof = {};
  await shown({ result: { status: 'ok', body: 'partial', body_omitted_reason: 'too_large' } });
  drawer.editSkill('c1');
  assert.equal(state.prof.skillEditing, false);
});

test('reads once per key, shows a loading line first, and sends the catalog id or the message id, never both', async () => {
  let release;
  answers.desktop_skill_content_read = () => new Promise((resolve) => { release = resolve; });
  drawer.openCatalogSkill('nova', 'c9:a:b:c');
  assert.equal(state.prof.skillView.skillName, 'a:b:c');
  assert.match(drawer.profSkillDrawer(nova), /Reading this skill…/);
  drawer.profSkillDrawer(nova);
  assert.deepEqual(shell.calls, [{ command: 'desktop_skill_content_read', args: { orvikId: 'nova', catalogId: 'c9' } }]);
  release(ok('x'));
  await settle();
  drawer.profSkillDrawer(nova);
  assert.equal(shell.calls.length, 1);
  answers.desktop_skill_content_read = ok('y');
  await drawer.loadSkillContent('nova', '', false, 'm7');
  assert.deepEqual(shell.calls[1].args, { orvikId: 'nova', messageId: 'm7' });
  assert.ok(state.prof.skillContent['nova:received:m7'].loaded);
});

test('a changed file, its files and its subscription line are shown; a one-file skill has no fold', async () => {
  state.prof.skillSubscriptions = { nova: { rows: [{ catalog_id: 'c1', role: 'subscriber', state: 'active', contact_name: 'Ana' }] } };
  const files = [{ path: 'SKILL.md', size_bytes: 2048 }, { path: 'ref/<x>.md', size_bytes: 10 }];
  const host = await shown(ok('body', { in_sync: false, files }));
  assert.match(host.textContent, /This skill changed outside Quillmere/);
  assert.match(host.textContent, /↻ Keeps itself fresh from Ana/);
  assert.equal(host.querySelector('summary').textContent, 'Files in this skill (2)');
  assert.match(host.querySelector('details').textContent, /ref\/<x>\.md · /);
  state.prof = {};
  const single = await shown(ok('body', { files: [files[0]] }));
  assert.equal(single.querySelector('details'), null);
  assert.doesNotMatch(single.textContent, /changed outside/);
});

test('a received skill is read-only, stays with its conversation, and a failed earlier read is read again', async () => {
  state.view = 'chats';
  state.chats.selected = 'dl:nova';
  answers.desktop_skill_content_read = () => Promise.reject(new Error('Not now.'));
  await drawer.loadSkillContent('nova', '', false, 'm1');
  answers.desktop_skill_content_read = ok('shared text');
  drawer.openReceivedSkill('nova:m1', '');
  await settle();
  assert.equal(shell.calls.length, 2, 'the failed entry was read again at once');
  assert.deepEqual(state.prof.skillView, { orvikId: 'nova', messageId: 'm1', sourceView: 'chats', conversationKey: 'dl:nova',
    skillName: 'Shared skill' });
  const host = document.createElement('div');
  host.innerHTML = drawer.profSkillDrawer(nova);
  assert.match(host.textContent, /Viewing this skill does not install or run it\. To use a received skill, ask Nova in chat/);
  assert.equal(host.querySelector('[data-cv-skilledit], [data-cv-skillshare]'), null);
  assert.match(drawer.chatsSkillDrawer(), /Viewing this skill does not install/);
  state.chats.selected = 'dl:other';
  assert.equal(drawer.chatsSkillDrawer(), '');
  state.chats.selected = 'dl:nova';
  state.view = 'rolecard';
  assert.equal(drawer.profSkillDrawer(nova), '');
  for (const value of ['ghost:m2', ':m2', 'nova:']) {
    drawer.openReceivedSkill(value, 'x');
    assert.equal(state.prof.skillView.messageId, 'm1', value);
  }
});

test('saving a followed skill asks in the daemon words first, then saves with consent and settles', async () => {
  state.prof.skillSubscriptions = { nova: { rows: [{ catalog_id: 'c1', role: 'subscriber', state: 'active', contact_name: 'Ana' }] } };
  let host = await shown(ok('old text'));
  drawer.editSkill('c1');
  assert.equal(state.prof.skillDraft, 'old text');
  host.innerHTML = drawer.profSkillDrawer(nova);
  assert.match(host.textContent, /This skill keeps itself fresh from Ana\. Save your version and those updates stop/);
  const box = host.querySelector('[data-cv-skillbody]');
  for (const [typed, disabled] of [['   ', true], ['new <i>text</i>', false]]) {
    box.value = typed;
    drawer.skillDraftInput(box);
    assert.equal(host.querySelector('[data-cv-skillsave]').disabled, disabled, JSON.stringify(typed));
  }
  answers.desktop_skill_content_write = { phase: 'fork_confirmation_needed',
    result: { hint: 'Ana <keeps> this fresh; yours replaces it.', subscription: { contact_name: 'Ana' } } };
  await drawer.saveSkill('c1');
  const writes = () => shell.calls.filter((call) => call.command === 'desktop_skill_content_write').map((call) => call.args);
  assert.deepEqual(writes(), [{ orvikId: 'nova', catalogId: 'c1', body: 'new <i>text</i>' }]);
  host.innerHTML = drawer.profSkillDrawer(nova);
  assert.match(host.textContent, /Saving makes it your own Ana <keeps> this fresh; yours replaces it\./);
  assert.equal(host.querySelector('[data-cv-skillsave]').textContent, 'Save my version');
  assert.equal(host.querySelector('i'), null);

  answers.desktop_skill_content_write = { phase: 'saved', result: { status: 'saved' } };
  answers.desktop_skill_content_read = ok('new <i>text</i>');
  await drawer.saveSkill('c1');
  assert.equal(writes()[1].acknowledgeFork, true);
  assert.deepEqual(state.toast, { title: 'Saved', body: 'Saved — this is your version now. Updates from Ana stopped.', tone: 'green' });
  assert.equal(state.prof.skillEditing, false);
  assert.equal(state.prof.skillForkAsk, null);
  await settle();
  assert.equal(state.prof.skillContent['nova:c1'].data.body, 'new <i>text</i>', 'the text was read again');
});

test('a save that is not confirmed keeps the draft; Cancel forgets the fork question; an own skill settles plainly', async () => {
  await shown(ok('mine'));
  assert.equal(drawer.chatsSkillDrawer(), '', 'a catalog skill is drawn by the Profile only');
  const cases = [
    [{ phase: 'Saved', result: { message: 'Saved' } }, 'Saved'],
    [{ phase: 'failed', result: {} }, "That didn't save — your text is kept, try Save again."],
    [() => Promise.reject(new Error('The ORvik is asleep.')), 'The ORvik is asleep.'],
  ];
  drawer.editSkill('c1');
  state.prof.skillDraft = 'draft';
  for (const [answer, shownError] of cases) {
    answers.desktop_skill_content_write = answer;
    await drawer.saveSkill('c1');
    assert.equal(state.prof.skillSaveError, shownError);
    assert.equal(state.prof.skillEditing, true);
    assert.equal(state.prof.skillDraft, 'draft');
    assert.equal(state.prof.skillSavePending, false);
    assert.equal(state.toast, null);
  }
  answers.desktop_skill_content_write = { phase: 'fork_confirmation_needed', result: {} };
  await drawer.saveSkill('c1');
  assert.equal(state.prof.skillForkAsk.hint, 'Saving your version stops the updates this skill has been getting.');
  drawer.cancelSkillEdit();
  drawer.editSkill('c1');
  state.prof.skillDraft = 'again';
  answers.desktop_skill_content_write = { phase: 'saved', result: {} };
  shell.calls.length = 0;
  await drawer.saveSkill('c1');
  assert.equal('acknowledgeFork' in shell.calls[0].args, false, 'a forgotten question sends no consent');
  assert.equal(state.toast.body, 'Saved — it applies from their next task.');
});
