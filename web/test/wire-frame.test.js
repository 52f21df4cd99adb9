// The frame's wiring with its neighbours, in a jsdom document: the theme
// follows only a real change of the system colour scheme, and the saved
// invite's banner stays off the starter guide, which holds the invite itself.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell } from './frame-harness.js';

installDom();
const { state, followSystemTheme } = await import('../src/core/app-state.js');
const { render, frameHooks } = await import('../src/frame/frame.js');
const { dispatchHooks } = await import('../src/frame/dispatch.js');
const { installFirstRunFlow } = await import('../src/provision/first-run-flow.js');
const { FIRST_RUN_KEY } = await import('../src/core/first-run-model.js');

const DISPLAY_KEY = 'quillmere.desktop.display.v1';
const TOKEN = 'AbCdEfGhIjKlMnOpQrStUvWxYz0123456_';
const LINK = `https://quillmere.app/i#${TOKEN}`;
const $ = (selector) => document.querySelector(selector);

beforeEach(() => {
  localStorage.clear();
  document.getElementById('app').replaceChildren();
  state.view = 'chats';
  state.projection = null;
  state.projectionError = '';
  state.toast = null;
  state.selectedOrvikId = '';
  state.defaultOrvik = { phase: 'idle', landingId: '' };
});

// A colour-scheme query whose change the test reports by hand.
function schemeQuery(light) {
  const target = new EventTarget();
  const query = { matches: light, addEventListener: (type, fn) => target.addEventListener(type, fn) };
  const report = (matches) => {
    query.matches = matches;
    const event = new Event('change');
    event.matches = matches;
    target.dispatchEvent(event);
  };
  return { matchMedia: () => query, report };
}

test('the theme stores and repaints only when the reported scheme changes', () => {
  const { matchMedia, report } = schemeQuery(false);
  const paints = [];
  followSystemTheme(() => paints.push(state.theme), matchMedia);
  assert.equal(state.theme, 'dark');
  assert.equal(localStorage.getItem(DISPLAY_KEY), null, 'the first setting is not written');

  const steps = [
    // reported scheme, theme after, stored theme after, paints after
    [false, 'dark', null, []],
    [true, 'day', 'day', ['day']],
    [true, 'day', 'day', ['day']],
    [false, 'dark', 'dark', ['day', 'dark']],
  ];
  for (const [light, theme, stored, painted] of steps) {
    if (stored === null) localStorage.removeItem(DISPLAY_KEY);
    report(light);
    assert.equal(state.theme, theme, `after light=${light}`);
    const record = localStorage.getItem(DISPLAY_KEY);
    assert.equal(record === null ? null : JSON.parse(record).theme, stored, `stored after light=${light}`);
    assert.deepEqual(paints, painted, `paints after light=${light}`);
  }
});

test('the saved-invite banner stands above ordinary screens but not on the starter guide', () => {
  window.QuillmereShell = fakeShell(() => Promise.reject(new Error('not in this test')));
  installFirstRunFlow({ frameHooks, dispatchHooks, render, storage: localStorage,
    href: `https://page.test/?invite=${encodeURIComponent(LINK)}`, queue: () => {} });
  state.projection = { roster: [{ orvik_id: 'a', display_name: 'Ada' }] };
  render();
  const guide = $('[data-screen-root="starter-guide"]');
  assert.ok(guide, 'an unseen first run shows the starter guide');
  assert.equal(guide.querySelector('.pending-invite-banner'), null, 'the guide holds the invite review itself');
  assert.ok(guide.querySelector('[data-first-run-connect]'), 'the review is inside the guide');

  state.firstRun = { ...state.firstRun, routeSuspended: true };
  state.view = 'chats';
  render();
  const chats = $('[data-screen-root="chats"]');
  assert.ok(chats.querySelector('.pending-invite-banner [data-first-run-reopen]'), 'ordinary screens show the banner');
  assert.equal(JSON.parse(localStorage.getItem(FIRST_RUN_KEY)).completed, false);
});
