// The pure logic of About & updates: the version comparison shared with the
// service, the one verdict of the version card, the check toast, the install
// banner and the diagnostic summary with its last gate before the clipboard.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  DIAGNOSTIC_SUMMARY_FIELDS, installBannerView, installDiagnosticSummary, installDiagnosticSummaryText,
  installedLineFor, installVerifyFacts, platformClassOf, semverGreater, sentenceNamesDiagnostics,
  versionUpdatesCheckToast, versionUpdatesView,
} from '../src/provision/version-updates-model.js';

test('a release is newer only as exactly three numbers, with an optional leading v', () => {
  const cases = [
    ['0.1.59', '0.1.58', true],
    ['0.1.58', '0.1.58', false],
    ['0.1.57', '0.1.58', false],
    ['0.2.0', '0.1.99', true],
    ['0.1.35', '0.1.4', true],
    ['0.1.60', '0.1.58', true],
    [' v0.1.60 ', '0.1.58', true],
    ['V1.0.0', '0.9.0', true],
    ['0.1.59', 'v0.1.58', true],
    // Anything but three numbers never counts as newer, on either side.
    ['0.1.60-beta', '0.1.58', false],
    ['0.1.58-rc.1', '0.1.58', false],
    ['0.1.60', '0.1.58-rc.1', false],
    ['0.2', '0.1.9', false],
    ['1.2.3.4', '0.1.9', false],
    ['+1.+2.3', '1.1.9', false],
    ['', '0.0.0', false],
    [null, '0.1.58', false],
    ['99999999999999999999.1.1', '0.1.0', true],
  ];
  for (const [a, b, expected] of cases) assert.equal(semverGreater(a, b), expected, `${a} > ${b}`);
});

test('install facts map each verification answer and the read error', () => {
  const cases = [
    [{ verifyError: 'boom' , verify: { state: 'match' } }, 'unknown', 'verifier_unavailable'],
    [{}, 'pending', 'not_checked_yet'],
    [{ verify: { state: 'match' } }, 'match', 'matches_record'],
    [{ verify: { state: 'mismatch' } }, 'mismatch', 'binary_not_in_record'],
    [{ verify: { state: 'record_outdated' } }, 'record_outdated', 'record_stale'],
    [{ verify: { state: 'unknown' } }, 'unknown', 'record_unavailable'],
    [{ verify: {} }, 'unknown', 'record_unavailable'],
  ];
  for (const [options, state, reason] of cases) assert.deepEqual(installVerifyFacts(options), { state, reason });
});

const MATCH = { state: 'match' };
const trusted = (extra = {}) => ({ state: 'current', trusted_manifest: true, latest_version: '0.1.58',
  agentd_version: '0.1.58', url: 'https://quillmere.app/downloads/', message: 'Quillmere is up to date.',
  signature_status: 'verified', ...extra });

test('the version card says exactly one verdict, the first rule that applies', () => {
  const cases = [
    ['record answered, verification in flight', { update: trusted() }, 'checking', 'Checking'],
    ['verification answered, record in flight', { verify: MATCH }, 'checking', 'Checking'],
    ['mismatch outranks an available update', { verify: { state: 'mismatch' },
      update: trusted({ state: 'update_available', latest_version: '0.1.60' }) }, 'repair_needed', 'Repair needed'],
    ['service says repair needed', { verify: MATCH, update: trusted({ state: 'repair_needed', trusted_manifest: false,
      message: 'The official release record needs attention before updating.' }) }, 'repair_needed', 'Repair needed'],
    ['newer release', { verify: MATCH, update: trusted({ state: 'update_available', latest_version: '0.1.60' }) },
      'update_available', 'Update available'],
    ['a rolled-back record never offers an update', { verify: MATCH,
      update: trusted({ state: 'update_available', latest_version: '0.1.57', agentd_version: '0.1.57' }) },
      'up_to_date', 'Up to date'],
    ['older local service', { verify: MATCH, update: trusted({ state: 'update_available', agentd_version: '0.1.50' }) },
      'service_update', 'Local service update available'],
    ['record offline', { verify: MATCH, update: trusted({ state: 'offline_unknown', trusted_manifest: false }) },
      'unable_to_check', 'Unable to check'],
    ['update read failed', { verify: MATCH, updateError: 'no answer' }, 'unable_to_check', 'Unable to check'],
    ['verification read failed', { verifyError: 'no answer', update: trusted() }, 'unable_to_check', 'Unable to check'],
    ['a stale record on this computer is no fault', { verify: { state: 'record_outdated' }, update: trusted() },
      'up_to_date', 'Up to date'],
    ['no record on this computer', { verify: { state: 'unknown' }, update: trusted() }, 'up_to_date', 'Up to date'],
  ];
  for (const [what, options, verdict, title] of cases) {
    const view = versionUpdatesView({ appVersion: '0.1.58', buildId: '9e5953ba4c48', ...options });
    assert.equal(view.verdict, verdict, what);
    assert.equal(view.title, title, what);
  }
});

test('the verdict words, links and lines', () => {
  const base = { verify: MATCH, appVersion: '0.1.58', buildId: '9e5953ba4c48' };
  const mismatch = versionUpdatesView({ ...base, verify: { state: 'mismatch' }, update: trusted({ url: '' }) });
  assert.equal(mismatch.body, "This copy doesn't match the published release. Install the official copy to put it back.");
  assert.deepEqual([mismatch.actionLabel, mismatch.actionHref], ['Install the official copy', 'https://quillmere.app/downloads/']);

  const repair = versionUpdatesView({ ...base, update: trusted({ state: 'repair_needed', message: '' }) });
  assert.equal(repair.body, 'Quillmere needs to be installed again before update status is reliable.');
  assert.equal(repair.actionLabel, 'Repair Quillmere');

  const update = versionUpdatesView({ ...base,
    update: trusted({ state: 'update_available', latest_version: '0.1.60', url: 'https://quillmere.app/downloads/?x' }) });
  assert.equal(update.body, "Quillmere v0.1.60 is available. Get it from the official downloads page when you're ready.");
  assert.equal(update.availableLine, 'Available v0.1.60');
  assert.equal(update.actionHref, 'https://quillmere.app/downloads/?x');

  const service = versionUpdatesView({ ...base, update: trusted({ agentd_version: '0.1.50' }) });
  assert.equal(service.serviceLine, 'Local service v0.1.50 · update available');
  assert.equal(service.body, 'The background service on this computer can move to v0.1.58. The app itself is already up to date.');

  const thisCopy = versionUpdatesView({ ...base, verify: null, verifyError: 'x', update: trusted() });
  assert.match(thisCopy.body, /^Quillmere couldn't finish checking this copy on your computer/);
  assert.equal(thisCopy.nextAction, '');
  const releaseList = versionUpdatesView({ ...base, update: trusted({ trusted_manifest: false, state: 'current' }) });
  assert.match(releaseList.body, /^Quillmere couldn't reach the official release list/);

  assert.equal(versionUpdatesView({ ...base, update: trusted() }).body, "You're running the latest Quillmere.");
  assert.equal(installedLineFor('0.1.58', '9e5953ba4c48'), 'Installed v0.1.58 · build 9e5953ba4c48');
  assert.equal(installedLineFor('0.1.58', 'abc'), 'Installed v0.1.58');
  assert.equal(installedLineFor('', 'zzzzzzzz'), 'Installed version unknown');
});

test('the check toast names the same cause as the verdict', () => {
  const base = { verify: MATCH, appVersion: '0.1.58' };
  const cases = [
    [{ update: null }, "The check is still running.", 'amber'],
    [{ update: trusted({ state: 'update_available', latest_version: '0.1.60' }) }, 'Quillmere v0.1.60 is available.', 'amber'],
    [{ update: trusted({ agentd_version: '0.1.50' }) }, 'The background service on this computer can be updated.', 'amber'],
    [{ verify: { state: 'mismatch' }, update: trusted() }, 'This copy still needs to be installed again.', 'amber'],
    [{ verifyError: 'x', update: trusted() }, "Still couldn't finish the check on this computer. Your install is unchanged.", 'amber'],
    [{ updateError: 'x' }, "Still can't reach the official release list. Your install is unchanged.", 'amber'],
    [{ update: trusted() }, "You're up to date.", 'green'],
  ];
  for (const [options, body, tone] of cases) {
    const toast = versionUpdatesCheckToast(versionUpdatesView({ ...base, ...options }));
    assert.deepEqual(toast, { title: 'Checked', body, tone });
  }
});

test('the install banner: one at a time, the move before the nudge, no nudge on first-run routes', () => {
  const offer = { state: 'unmoved', should_offer_move: true, message: '' };
  const nudge = { state: 'update_available', latest_version: '0.1.60', url: '' };
  const cases = [
    ['moved', { moveResult: { status: 'moved', message: 'Done.' }, location: offer }, 'moved', 'Done.'],
    ['offer', { location: offer, update: nudge }, 'move',
      'Quillmere is running from a temporary location. Move it to your Applications folder to finish installing.'],
    ['offer dismissed, nudge', { location: offer, locationDismissed: true, update: nudge }, 'version',
      "A newer version of Quillmere is available (v0.1.60). Get it from the official downloads page when you're ready."],
    ['first-run route still offers the move', { location: offer, update: nudge, route: 'starter-setup' }, 'move', null],
    ['no nudge on a first-run route', { update: nudge, route: 'starter-guide' }, null, null],
    ['nudge dismissed', { update: nudge, versionDismissed: true }, null, null],
    ['a rolled-back record never nudges', { update: { ...nudge, latest_version: '0.1.57' } }, null, null],
    ['a newer local service alone never nudges', { update: { state: 'current', latest_version: '0.1.58' } }, null, null],
    ['installed', { location: { state: 'installed', should_offer_move: false } }, null, null],
  ];
  for (const [what, options, kind, body] of cases) {
    const view = installBannerView({ appVersion: '0.1.58', route: 'chats', ...options });
    assert.equal(view?.kind ?? null, kind, what);
    if (body) assert.equal(view.body, body, what);
  }
  const version = installBannerView({ appVersion: '0.1.58', update: nudge });
  assert.deepEqual([version.tone, version.link, version.href, version.dismiss],
    ['blue', 'Get the update', 'https://quillmere.app/downloads/', 'Dismiss']);
});

test('the diagnostic summary types every value and degrades the rest to unknown', () => {
  const summary = installDiagnosticSummary({
    verify: { state: 'match', doctor_exit_code: null, setup_status_exit_code: 3, binary_sha256: 'ABCDEF0123456789' },
    update: trusted({ latest_version: 'v0.1.60-beta.2', agentd_version: '0.1.57' }),
    installLocation: { state: 'translocated' }, legacyRuntime: { state: 'retired' },
    provisioning: { state: 'READY', reason_code: 'lower_case' }, appVersion: '0.1.58', buildId: '9E5953BA4C48',
    platform: 'linux', checkedAt: Date.UTC(2026, 11, 16, 6, 5, 4, 321),
  });
  assert.deepEqual(Object.keys(summary), DIAGNOSTIC_SUMMARY_FIELDS);
  assert.deepEqual(summary, {
    product: 'Quillmere Desktop', platform: 'linux', desktop_version: '0.1.58', desktop_build_id: '9e5953ba4c48',
    // A pre-release is never offered as newer: the app and its service stand.
    local_service_version: '0.1.57', verdict: 'up_to_date', install_state: 'match', install_reason: 'matches_record',
    provisioning_state: 'READY', provisioning_reason: 'unknown', update_state: 'current',
    release_record_version: '0.1.60-beta.2', release_record_trusted: true, release_record_signature: 'verified',
    doctor_exit_code: 'unknown', setup_status_exit_code: 3, binary_sha256: 'abcdef0123456789',
    old_local_service: 'retired', install_location: 'custom', last_checked: '2026-12-16T06:05:04Z',
  });
  const bad = installDiagnosticSummary({ verify: { state: 'match', binary_sha256: '/home/owner/.local/bin/quillmere-agentd',
    doctor_exit_code: 1.5 }, updateError: 'x', platform: 'Linux x86_64', checkedAt: 0, buildId: '12345' });
  for (const field of ['binary_sha256', 'doctor_exit_code', 'platform', 'last_checked', 'desktop_build_id',
    'desktop_version', 'install_location', 'old_local_service']) {
    assert.equal(bad[field], 'unknown', field);
  }
  assert.equal(bad.release_record_trusted, false);
  assert.equal(bad.release_record_signature, 'unknown');
  assert.equal(installDiagnosticSummary({ checkedAt: 8.64e15 + 1 }).last_checked, 'unknown');
});

test('the summary text writes declared fields in order and never a path or free text', () => {
  const text = installDiagnosticSummaryText({
    last_checked: '2026-12-16T06:05:04Z', product: 'Quillmere Desktop', binary_sha256: '/etc/passwd',
    release_record_trusted: false, doctor_exit_code: 0, verdict: 'up to date; rm -rf', extra: 'never', platform: null,
  });
  assert.equal(text, ['Quillmere diagnostic summary', 'product: Quillmere Desktop', 'platform: unknown',
    'verdict: unknown', 'release_record_trusted: false', 'doctor_exit_code: 0', 'binary_sha256: unknown',
    'last_checked: 2026-12-16T06:05:04Z'].join('\n'));
});

test('the platform class and the sentences that name the diagnostics control', () => {
  const agents = [
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 'macos'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'linux'],
    ['Mozilla/5.0 (X11; CrOS x86_64 14541.0.0)', 'linux'],
    ['curl/8.0', 'unknown'],
  ];
  for (const [agent, expected] of agents) assert.equal(platformClassOf(agent), expected, agent);
  assert.equal(sentenceNamesDiagnostics('Try again. If this continues, copy the diagnostic summary below.'), true);
  assert.equal(sentenceNamesDiagnostics('Try again. Your saved workspace will stay unchanged.'), false);
  assert.equal(sentenceNamesDiagnostics('Restart this computer, then open Quillmere again.'), false);
});
