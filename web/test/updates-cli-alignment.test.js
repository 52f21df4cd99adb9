// The command-line copy card: what it says for each alignment status and for
// each switch result, when it stays hidden, and the confirm step's markup.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { cliAlignmentCardMarkup, cliAlignmentView, cliInstallSteps } from '../src/provision/cli-alignment-model.js';

const LEAD = 'The Quillmere command line on this computer is a different build of version 0.1.58 than the copy that came with this app.';
const status = (state, reason = '', extra = {}) => ({ state, reason, app_version: ' 0.1.58 ', newer_version: '', ...extra });

test('each status says its sentence, steps and one kind of action', () => {
  const install = (version, promise) => cliInstallSteps({ version, promiseSwitch: promise });
  const cases = [
    [status('alignable'), `${LEAD} This app's copy matches the official release, so Quillmere can switch the command line to it.`,
      [], 'switch'],
    [status('unproven', 'record_unreachable'), `${LEAD} Quillmere couldn't reach the official release list to check this app's copy, so it hasn't changed anything.`,
      ['Check that this computer is online.', 'Press Check again.'], 'recheck'],
    [status('unproven', 'record_untrusted'), `${LEAD} Quillmere couldn't confirm the official release list just now, so it hasn't changed anything.`,
      ['Press Check again in a few minutes.'], 'recheck'],
    [status('unproven', 'newer_release', { newer_version: '0.1.60' }), `${LEAD} Quillmere 0.1.60 is available, and installing it brings both copies up to date.`,
      install('0.1.60', false), 'link'],
    [status('unproven', 'newer_release'), `${LEAD} A newer Quillmere is available, and installing it brings both copies up to date.`,
      install('', false), 'link'],
    [status('unproven', 'app_newer_than_release'), `${LEAD} This app is newer than the latest official release, so the release list can't vouch for its copy yet. Quillmere hasn't changed anything.`,
      ['Press Check again after this version is published.'], 'recheck'],
    [status('unproven', 'no_record_entry'), `${LEAD} The official release list has no copy for this computer to compare with, so Quillmere hasn't changed anything.`,
      install('', false), 'link'],
    [status('unproven', 'app_copy_unverified'), `${LEAD} This app isn't the official release build, so Quillmere can't vouch for its copy and hasn't changed anything.`,
      install('', true), 'link'],
    [status('blocked', 'removal_pending_restart'), 'An earlier removal of Quillmere finishes when this computer restarts. Restart, then open Quillmere again.',
      [], 'recheck'],
    [status('blocked', 'managed_elsewhere'), `${LEAD} The command line here is a link that was set up by hand, so Quillmere won't replace it.`,
      ['If you set up that link on purpose, point it at the copy you want yourself.', 'Otherwise remove the link and press Check again.'], 'recheck'],
  ];
  for (const [given, body, steps, action] of cases) {
    const view = cliAlignmentView({ status: given });
    const what = `${given.state}/${given.reason}`;
    assert.equal(view.visible, true, what);
    assert.equal(view.body, body, what);
    assert.deepEqual(view.steps, steps, what);
    const kind = view.switchOffer ? 'switch' : view.recheck ? 'recheck' : view.link ? 'link' : '';
    assert.equal(kind, action, what);
  }
  assert.equal(cliAlignmentView({ status: status('blocked', 'removal_pending_restart') }).title, 'Restart to finish');
  const noVersion = cliAlignmentView({ status: { state: 'alignable', app_version: '' } });
  assert.match(noVersion.body, /^The Quillmere command line on this computer is a different build than the copy/);
});

test('the install steps name the version, the downloads address without its scheme, and what comes after', () => {
  assert.deepEqual(cliInstallSteps({ version: '0.1.60', promiseSwitch: false, downloadsUrl: 'https://quillmere.app/downloads/' }), [
    'Download Quillmere 0.1.60 from quillmere.app/downloads/.',
    'Unpack the download into your Applications folder. Choose Replace when asked.',
    'Open Quillmere again.',
  ]);
  const windows = cliInstallSteps({ platform: 'windows', promiseSwitch: true });
  assert.deepEqual(windows, ['Download Quillmere from quillmere.app/downloads/.', 'Run the installer you downloaded.',
    "Open Quillmere and come back here: it will offer to switch the command line to the app's copy."]);
});

test('the card stays hidden when in step, not applicable or unread', () => {
  for (const given of [status('in_step'), status('not_applicable', 'no_bundled_copy'), status('other'), null, 'alignable']) {
    assert.equal(cliAlignmentView({ status: given }).visible, false, JSON.stringify(given));
    assert.equal(cliAlignmentCardMarkup(cliAlignmentView({ status: given })), '');
  }
});

test('a switch result takes precedence over the status; another refusal falls back to it', () => {
  const cases = [
    [{ status: 'aligned', reason: '' }, 'ready', 'Command line switched', ''],
    [{ status: 'refused', reason: 'not_diverged' }, 'ready', 'Already in step', ''],
    [{ status: 'refused', reason: 'installed_copy_changed' }, 'info', 'Command line not switched', 'recheck'],
    [{ status: 'failed', reason: 'verify_failed' }, 'repair', 'Command line needs a repair', 'link'],
    [{ status: 'failed', reason: 'verify_failed_restored' }, 'info', 'Command line not switched', 'recheck'],
    [{ status: 'failed', reason: 'replace_failed' }, 'info', 'Command line not switched', 'recheck'],
    [{ status: 'refused', reason: 'app_copy_unverified' }, 'info', 'Command line out of step', 'switch'],
  ];
  for (const [result, tone, title, action] of cases) {
    // The status read after the switch may already hide the card.
    const view = cliAlignmentView({ status: result.status === 'refused' && result.reason !== 'not_diverged'
      ? status('alignable') : status('in_step'), result });
    const what = `${result.status}/${result.reason}`;
    assert.equal(view.visible, true, what);
    assert.equal(view.tone, tone, what);
    assert.equal(view.title, title, what);
    const kind = view.switchOffer ? 'switch' : view.recheck ? 'recheck' : view.link ? 'link' : '';
    assert.equal(kind, action, what);
  }
  assert.deepEqual(cliAlignmentView({ result: { status: 'failed', reason: 'verify_failed' } }).steps,
    ['Download Quillmere from quillmere.app/downloads/.', 'Install it over this one, then open Quillmere again.']);
});

test('an error sentence is appended to a visible card, or stands alone when nothing else shows', () => {
  const appended = cliAlignmentView({ status: status('alignable'), error: 'The service stopped.' });
  assert.match(appended.body, /switch the command line to it\. The service stopped\.$/);
  const alone = cliAlignmentView({ status: status('in_step'), error: 'The service stopped.' });
  assert.deepEqual([alone.visible, alone.title, alone.body, alone.recheck],
    [true, 'Command line not switched', 'The service stopped.', true]);
});

test('the confirm step exists only on the switch offer, while confirming or busy', () => {
  const dom = new JSDOM('<div id="card"></div>');
  const card = dom.window.document.getElementById('card');
  const paint = (options, locked = false) => { card.innerHTML = cliAlignmentCardMarkup(cliAlignmentView(options), locked); };

  paint({ status: status('alignable') });
  assert.equal(card.querySelector('[data-cli-alignment-confirm]'), null);
  assert.equal(card.querySelector('[data-cli-align-start]').textContent, "Use this app's copy");
  assert.equal(card.querySelector('[data-cli-alignment-downloads]').textContent, 'Open the downloads page');
  assert.equal(card.querySelector('[data-cli-align-start]').disabled, false);

  paint({ status: status('alignable') }, true);
  assert.equal(card.querySelector('[data-cli-align-start]').disabled, true, 'a removal holds the admission');

  paint({ status: status('alignable'), confirming: true });
  const confirm = card.querySelector('[data-cli-alignment-confirm]');
  assert.match(confirm.textContent, /Switch the command line to this app's copy\?/);
  assert.match(confirm.textContent, /Quillmere keeps the previous copy in its app data\./);
  assert.equal(card.querySelector('[data-cli-align-confirm]').textContent, 'Switch');
  assert.equal(card.querySelector('[data-cli-align-start]'), null);

  paint({ status: status('alignable'), busy: true });
  assert.equal(card.querySelector('[data-cli-align-confirm]').textContent, 'Switching…');
  assert.equal(card.querySelector('[data-cli-align-confirm]').disabled, true);
  assert.equal(card.querySelector('[data-cli-align-cancel]').disabled, true);

  paint({ status: status('unproven', 'record_unreachable'), confirming: true });
  assert.equal(card.querySelector('[data-cli-alignment-confirm]'), null, 'no switch offer, no confirm step');
  assert.equal(card.querySelectorAll('.cli-alignment-steps li').length, 2);
  assert.doesNotMatch(card.innerHTML, /\/home|sha256|build [0-9a-f]/);
});
