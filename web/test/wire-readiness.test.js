// The readiness model owns the banner of an unreadable binding store; the
// page's service alerts lead with it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';

installDom();
const { bindingStoreAlert } = await import('../src/core/readiness-model.js');
const { serviceAlertsHtml } = await import('../src/core/main-wording.js');
const { state } = await import('../src/core/app-state.js');

const UPDATE = "Quillmere needs an update before it can read this device's ORviks. Until then, which ORviks are online is unknown — nothing was removed.";
const RETRY = "Quillmere could not check this device's ORviks just now. Which ORviks are online is unknown; try again in a moment.";
const OTHER = "Part of this device's ORvik data cannot be read safely right now. Which ORviks are online is unknown — your data stays on this device.";

test('the binding store banner', () => {
  const cases = [
    [null, null],
    [{ binding_store_state: 'ready', binding_store_recovery: 'retry' }, null],
    [{ binding_store_state: 'unavailable', binding_store_recovery: 'update_required' },
      { recovery: 'update_required', body: UPDATE }],
    [{ binding_store_state: 'unavailable', binding_store_recovery: 'RETRY' }, { recovery: 'retry', body: RETRY }],
    [{ binding_store_state: 'unavailable' }, { recovery: 'recovery_options', body: OTHER }],
    [{ binding_store_state: 'unavailable', binding_store_recovery: 'restore_backup' },
      { recovery: 'restore_backup', body: OTHER }],
    // A recovery word that names an inherited member is still just unknown.
    [{ binding_store_state: 'unavailable', binding_store_recovery: 'constructor' },
      { recovery: 'constructor', body: OTHER }],
  ];
  for (const [snapshot, expected] of cases) {
    assert.deepEqual(bindingStoreAlert(snapshot), expected, JSON.stringify(snapshot));
  }
});

test('the service alerts lead with the banner and show each sentence once', () => {
  state.projection = { binding_store_state: 'unavailable', binding_store_recovery: 'retry',
    errors: ['Snapshot is partial.', 'Snapshot is partial.'] };
  state.projectionError = '';
  const texts = [...new window.DOMParser().parseFromString(serviceAlertsHtml(), 'text/html')
    .querySelectorAll('.projection-alert')].map((el) => el.textContent);
  assert.deepEqual(texts, [RETRY, 'Snapshot is partial.']);
});
