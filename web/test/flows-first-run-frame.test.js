// The first-run flow inside the real frame, in a jsdom document: the
// pending-invite banner of a launch address, the invite review and its
// accept through a fake shell script API, and the first orvik's ask.
import { test, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, click, settle, dismissToast } from './frame-harness.js';

installDom();
const { state } = await import('../src/core/app-state.js');
const { render, frameHooks } = await import('../src/frame/frame.js');
const { installEventDispatch, dispatchHooks } = await import('../src/frame/dispatch.js');
const { installFirstRunFlow } = await import('../src/provision/first-run-flow.js');
const { openConnectCard } = await import('../src/sessions/connect-card.js');
const { PENDING_INVITE_KEY, FIRST_RUN_KEY, LAUNCH_WITHOUT_INVITATION } = await import('../src/core/first-run-model.js');
const { setDiagnosticsSink } = await import('../src/core/error-presentation.js');
after(dismissToast);

dispatchHooks.render = render;
installEventDispatch();

const TOKEN = 'AbCdEfGhIjKlMnOpQrStUvWxYz0123456_';
const LINK = `https://quillmere.app/i#${TOKEN}`;
const launch = (query) => `https://page.test/${query}`;
const $ = (selector) => document.querySelector(selector);
const text = (selector) => $(selector)?.textContent.replace(/\s+/g, ' ').trim() ?? '';
const flush = async () => {
  for (let i = 0; i < 5; i += 1) await settle();
};

function flowWith({ href = launch(''), answer = () => Promise.reject(new Error('unexpected')), store = null,
  servicePanel } = {}) {
  const shell = fakeShell(answer);
  window.QuillmereShell = shell;
  const flow = installFirstRunFlow({ frameHooks, dispatchHooks, render, href, storage: localStorage, store,
    queue: (fn) => setTimeout(fn, 0), openConnectCard, servicePanel });
  return { flow, shell };
}

beforeEach(() => {
  localStorage.clear();
  document.getElementById('app').replaceChildren();
  state.view = 'chats';
  state.projection = null;
  state.projectionError = '';
  state.toast = null;
  state.selectedOrvikId = '';
  state.defaultOrvik = { phase: 'idle', landingId: '' };
  state.recruitment = { ...state.recruitment, pending: false };
});

test('a launch with an invite shows the saved-invitation banner without interrupting the page', () => {
  localStorage.setItem(FIRST_RUN_KEY, JSON.stringify({ version: 2, seen: true, completed: true, completedAt: '',
    showAgain: false, dutyLogBubbleSeen: false }));
  flowWith({ href: launch(`?invite=${encodeURIComponent(LINK)}`) });
  state.projection = { roster: [{ orvik_id: 'a', display_name: 'Ada' }] };
  render();
  assert.equal(text('.pending-invite-banner strong'), 'Invitation saved');
  assert.equal(text('.pending-invite-banner span'), 'Review it when you are ready. It will not interrupt this page.');
  assert.equal($('.pending-invite-banner').getAttribute('aria-label'), 'Saved invitation');
  assert.ok($('[data-screen-root="chats"]'), 'the ordinary screen stays');
  assert.deepEqual(JSON.parse(localStorage.getItem(PENDING_INVITE_KEY)), { url: LINK });
});

test('a launch whose invite parameter is empty explains itself', () => {
  flowWith({ href: launch('?invite=') });
  render();
  assert.equal(text('[data-screen-root] .projection-alert'), LAUNCH_WITHOUT_INVITATION);
  assert.equal($('.pending-invite-banner'), null);
});

test('the review: a choice is needed among two orviks, then the accept connects and completes first run', async () => {
  const answers = [
    { status: 'ok', accept: { status: 'rejected', category: 'expired' } },
    { status: 'ok', accept: { status: 'paired', contact_id: 'c1' }, check: { completed_pairings: [{ contact_id: 'c1',
      name: 'Bo' }] } },
  ];
  const { shell } = flowWith({
    href: launch(`?i=${encodeURIComponent(LINK)}`),
    answer: (command) => (command === 'desktop_invite_accept' ? Promise.resolve(answers.shift())
      : Promise.resolve({ roster: [] })),
    store: { refresh: async () => null },
  });
  state.projection = { roster: [{ orvik_id: 'a', display_name: 'Ada' }, { orvik_id: 'b', display_name: 'Bea' }] };
  render();
  assert.equal(text('#starter-guide-title'), 'Welcome to Quillmere', 'a new owner meets the guide');
  assert.equal($('[data-first-run-connect]').disabled, true, 'no orvik chosen yet');
  const select = $('#first-run-target');
  select.value = 'b';
  select.dispatchEvent(new window.Event('change', { bubbles: true }));
  assert.equal($('[data-first-run-connect]').disabled, false);

  click($('[data-first-run-connect]'));
  await flush();
  assert.deepEqual(shell.calls.at(-1), { command: 'desktop_invite_accept', args: { invite: LINK, orvikId: 'b' } });
  assert.equal(text('.first-run-panel .projection-alert'), 'Invite expired. Ask the person who shared it for a new invite.');
  assert.ok(localStorage.getItem(PENDING_INVITE_KEY), 'a refused invite is kept');

  click($('[data-first-run-connect]'));
  await flush();
  assert.equal(state.toast.title, 'Connected');
  assert.equal(state.toast.body, 'Connected with Bo.');
  assert.equal(state.toast.tone, 'green');
  assert.equal(state.view, 'desktop');
  assert.equal(state.selectedOrvikId, 'b');
  assert.equal(localStorage.getItem(PENDING_INVITE_KEY), null);
  assert.equal(JSON.parse(localStorage.getItem(FIRST_RUN_KEY)).completed, true);
  assert.equal(text('.pairing-wait-bar strong'), 'Connected');
});

test('the first orvik is asked once after the first good snapshot and landed on', async () => {
  let asks = 0;
  const store = {
    createDefaultOrvik: async () => {
      asks += 1;
      // No display name in the answer: the toast names the orvik as the roster lists it.
      return { status: 'created', orvik_id: 'o1', runtime: { state: 'starting',
        message: 'Still warming up.' } };
    },
  };
  flowWith({ store });
  state.projection = { roster: [] };
  render();
  assert.equal($('[data-default-orvik-preparing]')?.getAttribute('data-default-orvik-preparing'), 'asking');
  render();
  await flush();
  assert.equal(asks, 1, 'one ask per launch however often the page paints');
  assert.equal(state.defaultOrvik.phase, 'created');
  assert.equal(state.toast, null, 'nothing to land on until the roster lists it');
  state.projection = { roster: [{ orvik_id: 'o1', display_name: 'Aide' }] };
  render();
  await flush();
  assert.equal(state.toast.title, 'Your first ORvik is set up');
  assert.equal(state.toast.body, 'Aide has the Aide role. Connect the AI app you use, or rename it here. Still warming up. '
    + 'Try again from Readiness on this page.');
  assert.equal(state.view, 'rolecard');
  assert.equal(state.selectedOrvikId, 'o1');
  assert.equal(asks, 1);
  // The landing opens the new orvik's connect card over its page, marked as the first launch.
  assert.equal(state.chats.handoffView, 'o1');
  assert.equal(state.chats.connect.o1.firstLaunch, true);
});

test('a refused first-orvik ask shows its reason above the creation flow only', async () => {
  const store = { createDefaultOrvik: async () => ({ status: 'refused', message: 'Please create one yourself.' }) };
  flowWith({ store });
  state.projection = { roster: [] };
  render();
  await flush();
  render();
  assert.equal(text('[data-default-orvik-error]'), "Quillmere couldn't set up your first ORvik. Please create one yourself.");
  assert.equal(state.projectionError, '', 'no application-wide alert');
});

test('the line above the creation flow asks to create one unless its reason already says so in those words', () => {
  const { flow } = flowWith();
  state.projection = { roster: [] };
  const failed = "Quillmere couldn't set up your first ORvik.";
  for (const [reason, line] of [
    ['Please create one yourself.', `${failed} Please create one yourself.`],
    ['CREATE ONE by hand.', `${failed} CREATE ONE by hand.`],
    ['The pool could not create ones for you.', `${failed} The pool could not create ones for you. Create one below.`],
    ['Names ran out; recreate one later.', `${failed} Names ran out; recreate one later. Create one below.`],
  ]) {
    flow.defaultOrvikFailed(reason, { refused: true });
    const shown = document.createElement('div');
    shown.innerHTML = flow.defaultOrvikErrorHtml();
    assert.equal(shown.textContent, line);
  }
});

test('an orvik created by hand while an invite waits receives it', async () => {
  const cases = [
    { name: 'refused', answer: () => Promise.resolve({ accept: { status: 'rejected', category: 'revoked' } }),
      toast: ['ORvik created', 'The saved invite was not accepted. Invite turned off. The person who shared it turned '
        + 'this invite off. Ask them for a new one.', 'amber'], review: true, kept: true },
    { name: 'connected with a note', answer: () => Promise.resolve({ accept: { status: 'paired', contact_id: 'c1' },
      check: { completed_pairings: [{ contact_id: 'c1' }] } }),
    toast: ['Connected', "You're connected with your new contact. Its letters were shortened.", 'amber'], review: false,
    kept: false },
    { name: 'failed', answer: () => Promise.reject({ state: 'failed', category: 'unreachable', message: 'x' }),
      toast: ['ORvik created', 'Review the saved invite and try connecting again. Creating another ORvik is not required.',
        'amber'], review: true, kept: true },
  ];
  for (const c of cases) {
    localStorage.clear();
    state.toast = null;
    const { flow } = flowWith({ href: launch(`?invite=${encodeURIComponent(LINK)}`),
      answer: (command) => (command === 'desktop_invite_accept' ? c.answer() : Promise.resolve({})) });
    state.projection = { roster: [{ orvik_id: 'new', display_name: 'Newt' }] };
    assert.equal(flow.beginCreationWithInvite(), true, c.name);
    assert.equal(state.firstRun.busy, true);
    await flow.finishCreationWithInvite('new', { note: 'Its letters were shortened.' });
    assert.deepEqual([state.toast.title, state.toast.body, state.toast.tone], c.toast, c.name);
    assert.equal(state.firstRun.inviteReviewOpen, c.review, c.name);
    assert.equal(Boolean(localStorage.getItem(PENDING_INVITE_KEY)), c.kept, c.name);
    assert.equal(state.firstRun.busy, false);
    assert.equal(state.selectedOrvikId, 'new');
  }
  assert.equal(state.firstRun.error, "Quillmere couldn't get Newt ready. Open Advanced in Settings to start it again.");
});

test('leaving a guide the owner asked to see again keeps the finished record and stops showing it', () => {
  const at = '2026-01-02T00:00:00.000Z';
  localStorage.setItem(FIRST_RUN_KEY, JSON.stringify({ version: 2, seen: true, completed: true, completedAt: at,
    showAgain: true, dutyLogBubbleSeen: false }));
  flowWith();
  state.projection = { roster: [{ orvik_id: 'a', display_name: 'Ada' }] };
  render();
  click($('[data-first-run-skip]'));
  assert.deepEqual(JSON.parse(localStorage.getItem(FIRST_RUN_KEY)), { version: 2, seen: true, completed: true,
    completedAt: at, showAgain: false, dutyLogBubbleSeen: false });
  assert.equal(state.firstRun.routeSuspended, true);
  assert.equal($('[data-first-run-skip]'), null, 'the guide is gone');
});

test('what the first-orvik lines hide goes to the diagnostics log; what they show is cut to its length', async () => {
  const logged = [];
  setDiagnosticsSink((surface, line) => logged.push([surface, line]));
  const failed = "Quillmere couldn't set up your first ORvik.";
  const path = 'open /home/ada/.quillmere/agentd.sock: permission denied';
  const long = `${'The pool is empty for now. '.repeat(20)}`.trim();
  const note = `${'Your first ORvik is warming up slowly. '.repeat(8)}`.trim();
  const cases = [
    { name: 'a refusal holding a path', answer: { status: 'refused', message: path },
      line: `${failed} Create one below.`, logged: [['first-run', path]] },
    { name: 'a refusal of 540 characters', answer: { status: 'refused', message: long },
      line: `${failed} ${long.slice(0, 400)} Create one below.`, logged: [] },
    { name: 'a start note holding a path', answer: { status: 'created', orvik_id: 'o1', runtime: { state: 'failed',
      message: `spawn ${path}` } },
    toast: "It couldn't start yet. Try again from Readiness on this page.", logged: [['first-run', `spawn ${path}`]] },
    { name: 'a long start note', answer: { status: 'created', orvik_id: 'o1', runtime: { state: 'starting', message: note } },
      toast: `${note.slice(0, 160)} Try again from Readiness on this page.`, logged: [] },
  ];
  try {
    for (const c of cases) {
      logged.length = 0;
      state.toast = null;
      state.defaultOrvik = { phase: 'idle', landingId: '' };
      state.projection = { roster: [] };
      const { flow } = flowWith({ store: { createDefaultOrvik: async () => structuredClone(c.answer) } });
      state.recruitment = { ...state.recruitment, pending: true };
      await flow.runCreateDefaultOrvik();
      if (c.line) {
        const shown = document.createElement('div');
        shown.innerHTML = flow.defaultOrvikErrorHtml();
        assert.equal(shown.textContent, c.line, c.name);
      } else {
        state.projection = { roster: [{ orvik_id: 'o1', display_name: 'Aide' }] };
        flow.landOnDefaultOrvik();
        assert.equal(state.toast.body, `Aide has the Aide role. Connect the AI app you use, or rename it here. ${c.toast}`,
          c.name);
      }
      assert.deepEqual(logged, c.logged, c.name);
    }
  } finally {
    setDiagnosticsSink(null);
    state.recruitment = { ...state.recruitment, pending: false };
  }
});

test('the preparing panel is a polite live region, with the service set-up panel beside it while no snapshot serves', () => {
  const panel = '<section class="service-setup" data-form="failed"><h2>Almost there</h2></section>';
  const cases = [
    ['a snapshot without an error', { roster: [] }, '', 'asking', false],
    ['a snapshot carrying an error', { roster: [] }, 'The local service is not reachable right now.',
      'waiting_for_service', true],
  ];
  for (const [name, projection, error, marker, shown] of cases) {
    localStorage.clear();
    flowWith({ servicePanel: () => panel });
    state.defaultOrvik = { phase: 'idle', landingId: '' };
    state.projection = projection;
    state.projectionError = error;
    render();
    const section = $('[data-default-orvik-preparing]');
    assert.equal(section?.getAttribute('data-default-orvik-preparing'), marker, name);
    assert.equal(section.getAttribute('aria-live'), 'polite', name);
    assert.equal(document.getElementById(section.getAttribute('aria-labelledby'))?.textContent,
      'Setting up your first ORvik', name);
    assert.equal(Boolean($('.service-setup[data-form="failed"]')), shown, name);
  }
  // The invite review needs the service too: its panel stands above the review while none serves.
  localStorage.clear();
  const { flow } = flowWith({ href: launch(`?invite=${encodeURIComponent(LINK)}`), servicePanel: () => panel });
  state.projection = { roster: [{ orvik_id: 'a', display_name: 'Ada' }] };
  for (const [error, shown] of [['', false], ['The local service is not reachable right now.', true]]) {
    state.projectionError = error;
    const holder = document.createElement('div');
    holder.innerHTML = flow.firstRunScreen();
    assert.equal(Boolean(holder.querySelector('.service-setup')), shown, `review with error "${error}"`);
  }
});
