// Reading the failure of an orvik-bound command, whatever shape it came in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  normalizeRuntimeAcquisitionError, featureActionErrorMessage, runtimeAcquisitionFromPayload, runtimeServiceUnavailable,
  NEXT_ACTIONS,
} from '../src/core/runtime-acquisition-model.js';

test('rejections of every shape become one failure reading', () => {
  const now = 1_000;
  const typed = { state: 'failed', category: 'runtime_crash', message: 'The local service stopped while handling this request.',
    next_action: 'Open Runtime in Systems to start it again.', checked_at_ms: 5, request_attempts: 2,
    spawn_attempted: true, provisioning: { state: ' blocked ', reason_code: '' }, subject_orvik_id: ' a ',
    auto_relaunch: 'yes' };
  const cases = [
    ['typed object', typed, { state: 'failed', category: 'runtime_crash',
      message: 'The local service stopped while handling this request.', next_action: 'Open Runtime in Systems to start it again.',
      checked_at_ms: 5, request_attempts: 2, spawn_attempted: true, provisioning: { state: 'blocked', reason_code: '' },
      subject_orvik_id: 'a', subject_display_name: '', auto_relaunch: false }],
    ['JSON in a text', ' {"category":"permission","state":"still_unavailable"}', { state: 'still_unavailable',
      category: 'permission', message: 'This request could not be completed.', next_action: NEXT_ACTIONS.permission,
      checked_at_ms: now, request_attempts: 1, spawn_attempted: false, provisioning: null, subject_orvik_id: '',
      subject_display_name: '', auto_relaunch: false }],
    ['plain text', 'Name already used', { state: 'failed', category: 'server_rejected', message: 'Name already used',
      next_action: 'Wait a few seconds, then try again.', checked_at_ms: now, request_attempts: 1, spawn_attempted: false,
      provisioning: null, subject_orvik_id: '', subject_display_name: '', auto_relaunch: false }],
    ['broken JSON text', '{not json', { state: 'failed', category: 'server_rejected', message: '{not json',
      next_action: 'Wait a few seconds, then try again.', checked_at_ms: now, request_attempts: 1, spawn_attempted: false,
      provisioning: null, subject_orvik_id: '', subject_display_name: '', auto_relaunch: false }],
  ];
  for (const [name, rejection, expected] of cases) {
    assert.deepEqual(normalizeRuntimeAcquisitionError(rejection, now), expected, name);
  }
  assert.equal(normalizeRuntimeAcquisitionError({ category: 'gremlins' }, now).category, 'server_rejected');
  assert.equal(normalizeRuntimeAcquisitionError({ provisioning: { state: ' ', reason_code: '' } }, now).provisioning, null);
});

test('featureActionErrorMessage', () => {
  const cases = [[{ message: 'Phone revoked already.' }, 'Phone revoked already.'], ['Not allowed', 'Not allowed'],
    [new Error('Broken'), 'Broken'], ['{"message":"From JSON"}', 'From JSON'], [null, 'This request could not be completed.'],
    ['', 'This request could not be completed.'], [{}, 'This request could not be completed.']];
  for (const [rejection, expected] of cases) assert.equal(featureActionErrorMessage(rejection), expected);
});

test('success readings and the stopped-service test', () => {
  assert.deepEqual(runtimeAcquisitionFromPayload({}, 9), { state: 'available', checked_at_ms: 9, request_attempts: 1,
    spawn_attempted: false, auto_relaunch: false });
  assert.deepEqual(runtimeAcquisitionFromPayload({ runtime_acquisition: { state: 'recovered', request_attempts: 3,
    spawn_attempted: 1, auto_relaunch: true } }, 9), { state: 'recovered', checked_at_ms: 9, request_attempts: 3,
    spawn_attempted: true, auto_relaunch: true });
  assert.equal(runtimeServiceUnavailable({ state: 'failed', category: 'not_running' }), true);
  assert.equal(runtimeServiceUnavailable({ state: 'failed', category: 'permission' }), false);
  assert.equal(runtimeServiceUnavailable({ state: 'available', category: 'unreachable' }), false);
});
