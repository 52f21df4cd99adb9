// The runtime acquisition strip: its words by state, the way forward of a
// stopped service, and the markup the Settings surfaces draw.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import {
  normalizeRuntimeAcquisitionError, runtimeAcquisitionFromPayload, runtimeAcquisitionView, runtimeAcquisitionStatusMarkup,
  NEXT_ACTIONS,
} from '../src/core/runtime-acquisition-model.js';

const NOW = 1_700_000_000_000;
const failure = (given) => normalizeRuntimeAcquisitionError(given, NOW - 120_000);

test('the strip words each state', () => {
  const recovered = runtimeAcquisitionFromPayload({ runtime_acquisition: { state: 'recovered', auto_relaunch: true } }, NOW);
  const cases = [
    ['idle reads as checking', { state: 'idle' }, {}, ['starting', 'Checking',
      'Checking the local service and recovering it when that is safe.', '']],
    ['loading keeps no scope line', { state: 'loading', subject_display_name: 'Ada' }, {}, ['starting', 'Checking',
      'Checking the local service and recovering it when that is safe.', '']],
    ['available', runtimeAcquisitionFromPayload({}, NOW), {}, ['ready', 'Available',
      'The local service answered without needing recovery.', '']],
    ['recovered by the automatic relaunch', recovered, {}, ['ready', 'Recovered',
      'The local service had stopped, so Quillmere started it again and completed the request.', '']],
    ['recovered on request', runtimeAcquisitionFromPayload({ runtime_acquisition: { state: 'recovered' } }, NOW), {},
      ['ready', 'Recovered', 'Quillmere recovered the local service and completed the request.', '']],
    ['not running, whole device down', failure({ category: 'not_running', message: 'Ada is not running.' }),
      { nextStep: { kind: 'runtime' } }, ['failed', 'Failed — not running', 'Ada is not running.',
        'Open Advanced in Settings to start it again.']],
    ['waiting while another orvik runs', failure({ category: 'unreachable', next_action: 'Ignored here.' }),
      { nextStep: { kind: 'wait' } }, ['failed', 'Failed — unreachable', 'This request could not be completed.',
        'Check again in a moment.']],
    ['the teammate step names the orvik', failure({ category: 'runtime_crash', state: 'still_unavailable', message: '' }),
      { nextStep: { kind: 'teammate', id: 'a', name: 'Ada', label: 'Start' } }, ['repair', 'Still unavailable',
        'This request could not be completed.', 'Start Ada again.']],
    ['permission keeps its own next step', failure({ category: 'permission', message: 'No access.' }),
      { nextStep: { kind: 'wait' } }, ['failed', 'Failed — permission', 'No access.', NEXT_ACTIONS.permission]],
    ['typed provisioning copy outranks the rest', failure({ category: 'not_running', message: 'raw',
      provisioning: { state: 'failed_data_integrity', reason_code: 'IDENTITY_MISSING' } }),
    { nextStep: { kind: 'teammate', id: 'a', name: 'Ada' }, recoveryCopy: (v) => ({ message: `Copy for ${v.reason_code}.`,
      action: 'Restore from a backup.' }) }, ['failed', 'Failed — not running', 'Copy for IDENTITY_MISSING.',
      'Restore from a backup.']],
  ];
  for (const [name, outcome, options, [tone, title, body, next]] of cases) {
    const view = runtimeAcquisitionView(outcome, { now: NOW, ...options });
    assert.deepEqual([view.tone, view.title, view.body, view.nextStep], [tone, title, body, next], name);
  }
});

test('buttons, scope line and last-checked line', () => {
  const notRunning = failure({ category: 'not_running', subject_orvik_id: 'a', subject_display_name: 'Ada' });
  const cases = [
    ['device down: Open Runtime, no scope line', notRunning, { deviceDown: true, nextStep: { kind: 'runtime' } },
      { openRuntime: true, teammate: null, scopeLine: '' }],
    ['one orvik down: its Start and the scope line', notRunning, { nextStep: { kind: 'teammate', id: 'a', name: 'Ada',
      label: 'Starting…', busy: true } }, { openRuntime: false, teammate: { id: 'a', name: 'Ada', label: 'Starting…',
      busy: true }, scopeLine: "Only Ada is affected — this doesn't touch your other ORviks." }],
    ['a missing workspace is never offered a start', failure({ category: 'workspace_missing' }),
      { nextStep: { kind: 'teammate', id: 'a', name: 'Ada' } }, { openRuntime: false, teammate: null, scopeLine: '' }],
  ];
  for (const [name, outcome, options, expected] of cases) {
    const view = runtimeAcquisitionView(outcome, { now: NOW, ...options });
    assert.deepEqual({ openRuntime: view.openRuntime, teammate: view.teammate, scopeLine: view.scopeLine }, expected, name);
  }
  const workspace = runtimeAcquisitionView(failure({ category: 'workspace_missing' }), { now: NOW });
  assert.equal(workspace.nextStep, NEXT_ACTIONS.workspace_missing);
  assert.equal(runtimeAcquisitionView(notRunning, { now: NOW }).lastChecked, 'Last checked 2m ago');
  assert.equal(runtimeAcquisitionView({ state: 'loading' }, { now: NOW }).lastChecked, 'Not checked yet');
  assert.equal(runtimeAcquisitionView(notRunning, { now: NOW, showLastChecked: false }).lastChecked, '');
});

test('the markup carries its data attributes and escapes every text', () => {
  const outcome = failure({ category: 'not_running', message: '<b>Ada</b> stopped', subject_orvik_id: 'a"1',
    subject_display_name: '<i>Ada</i>' });
  const html = runtimeAcquisitionStatusMarkup('network', outcome, { now: NOW,
    nextStep: { kind: 'teammate', id: 'a"1', name: '<i>Ada</i>', label: 'Start' } });
  const { document } = new JSDOM(`<div id="root">${html}</div>`).window;
  const block = document.querySelector('[data-runtime-surface]');
  assert.deepEqual([block.dataset.state, block.dataset.runtimeSurface, block.dataset.runtimeState,
    block.dataset.runtimeCategory, block.dataset.runtimeSubject], ['failed', 'network', 'failed', 'not_running', 'a"1']);
  assert.equal(document.querySelector('b'), null, 'no markup from a message reaches the page');
  const start = document.querySelector('[data-orvik-service-start]');
  assert.equal(start.getAttribute('data-orvik-service-start'), 'a"1');
  assert.equal(start.getAttribute('aria-label'), 'Start <i>Ada</i>');
  assert.equal(document.querySelector('[data-cv-jumpsystems]'), null);
  const down = runtimeAcquisitionStatusMarkup('owner_device', outcome, { now: NOW, deviceDown: true });
  const doc2 = new JSDOM(down).window.document;
  assert.equal(doc2.querySelector('[data-cv-jumpsystems]').getAttribute('data-cv-jumpsystems'), 'runtime');
  assert.equal(doc2.querySelector('[data-orvik-service-start]'), null);
});
