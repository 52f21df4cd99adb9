// The phones panel's pure models: rows and their words, the filter, the
// Check status summary, freshness, Team sync views, link health and the
// home first-use targets.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  OWNER_DEVICE_DISPLAY_STATE, OWNER_DEVICE_STATUS_WORDS, disambiguateOwnerDeviceNames, ownerDeviceTimeAgo, ownerDeviceCheckSummary, ownerDeviceCoverageLabel,
  ownerDeviceDisplayMeta, ownerDeviceFilterView, ownerDeviceLastHeardLabel, ownerDevicePanelRow, ownerDevicePanelView,
  ownerDevicePhoneStatusLine,
} from '../src/devices/owner-device-model.js';
import { freshnessAgo } from '../src/core/freshness-phrasing.js';
import { carryHomeMirror, homeMirrorStatus, homeMirrorSyncView } from '../src/devices/home-mirror-model.js';
import { ownerDevicePanelFreshness, withOwnerDeviceFreshness } from '../src/devices/owner-device-freshness-model.js';
import {
  OWNER_DEVICE_TEAM_SYNC_STATE, ownerDeviceTeamSyncViews, teamSyncRetryOutcome,
} from '../src/devices/owner-device-team-sync-model.js';
import {
  OWNER_LINK_LOCAL_VAULT_REFUSAL, OWNER_LINK_SIGN_IN_REFUSALS, officialRelayRefusalKind, ownerDeviceReconciliationView,
  ownerLinkOutboundBanner, ownerLinkOutboundSignal,
} from '../src/devices/owner-link-health-model.js';
import {
  homeFirstUseView, ownerPhoneHomeFirstUseTargets, ownerPhoneHomeMode, ownerPhoneProblemCards,
} from '../src/devices/owner-phone-surface-model.js';

const NOW = 1_800_000_000_000;
const row = (fields) => ownerDevicePanelRow({ id: 'p1', name: 'Work phone', status: 'active', ...fields }, 1, { now: NOW });

test('display states, labels and moves come from the daemon words', () => {
  const cases = [
    [{ presence: ' ONLINE ' }, 'active', 'Active', 'Unlink phone'],
    [{}, 'unknown', 'Not checked', ''],
    [{ presence: 'never', recovery_action: 'reconnect' }, 'never-seen', 'Authorized · not checked in yet', 'Reconnect'],
    [{ presence: 'never' }, 'never-seen', 'Authorized · not checked in yet', ''],
    [{ presence: 'online', home_channel_refusal: 'home_relay_endpoint_mismatch' }, 'pair-again', 'Pair again', 'Pair again'],
    [{ presence: 'offline', recovery_action: 'open_on_phone' }, 'offline', 'Not online', 'Open Quillmere on the phone'],
    [{ presence: 'offline' }, 'offline', 'Not online', 'Send latest update'],
    [{ status: 'revoked', presence: 'online' }, 'removed', 'Removed', 'Pair a replacement'],
    [{ presence: 'online', home_channel_coverage: [{ status: 'applied', row_incarnation: 'r', authorization_epoch: 'e' }, { status: 'pending' }] },
      'waiting', 'Pairing your phone… 1/2', 'Waiting for phone'],
  ];
  for (const [fields, display, label, next] of cases) {
    const view = row(fields);
    assert.equal(view.displayState, display, JSON.stringify(fields));
    assert.equal(view.statusLabel, label, JSON.stringify(fields));
    assert.equal(view.nextAction, next, JSON.stringify(fields));
  }
  assert.equal(row({ presence: 'offline', recovery_action: 'reconnect' }).canReconnect, true);
  assert.equal(row({ presence: 'never', recovery_action: 'send_latest' }).canSendUpdate, false);
  assert.equal(row({ presence: 'offline', recovery_action: 'none' }).canSendUpdate, false);
  assert.equal(row({ presence: 'never' }).neverConnectedNote, "This phone has never connected. Remove it if you don't recognize it.");
  assert.equal(row({ presence: 'online', last_seen_at: NOW / 1000 - 300 }).displayDetail, 'Last seen 5m ago');
  // The display states are the seven of the list; a state outside it reads as "could not tell".
  assert.deepEqual([...new Set(cases.map(([fields]) => row(fields).displayState))].sort(), [...OWNER_DEVICE_DISPLAY_STATE].sort());
  for (const stranger of ['online', 'Active', '', undefined]) {
    assert.equal(ownerDeviceDisplayMeta(stranger, { lastSeenLabel: 'Last seen 5m ago' }).detail,
      "Couldn't tell whether this phone is online just now.", String(stranger));
  }
});

test('Send latest update leaves an offline phone only on the word "none"; a removed line says "Removed" once', () => {
  const sendCases = [
    [{ presence: 'offline' }, true],
    [{ presence: 'offline', recovery_action: 'whenever' }, true],
    [{ presence: 'offline', recovery_action: 'send_latest' }, true],
    [{ presence: 'offline', recovery_action: 'open_on_phone' }, true],
    [{ presence: 'offline', recovery_action: ' None ' }, false],
    [{ presence: 'online' }, true],
    [{ presence: 'never' }, false],
    [{ presence: 'offline', status: 'revoked' }, false],
    [{ presence: 'offline', id: '' }, false],
  ];
  for (const [fields, offered] of sendCases) assert.equal(row(fields).canSendUpdate, offered, JSON.stringify(fields));

  const removedAt = { status: 'revoked', revoked_at: NOW / 1000 - 600 };
  const removedCases = [
    [{ ...removedAt }, '', '10m ago'],
    [{ ...removedAt, home_revocation: { pending_on: 0, revoked_on: 3 } }, 'Removed from this computer', '10m ago'],
    [{ ...removedAt, home_revocation: { pending_on: 1, revoked_on: 2 } }, 'Removed · 1 more ORvik is still catching up',
      '1 more ORvik is still catching up'],
    [{ ...removedAt, home_revocation: { pending_on: 2, revoked_on: 1 } }, 'Removed · 2 more ORviks are still catching up',
      '2 more ORviks are still catching up'],
    [{ status: 'revoked' }, '', ''],
  ];
  for (const [fields, home, detail] of removedCases) {
    const removed = row({ name: 'Old iPad', ...fields });
    assert.equal(removed.homeRemovalLabel, home, JSON.stringify(fields));
    const line = ownerDevicePhoneStatusLine(removed);
    assert.deepEqual([line.state, line.label, line.detail], ['removed', 'Removed', detail], JSON.stringify(fields));
  }
  assert.equal(row({ presence: 'online', home_revocation: { pending_on: 2, revoked_on: 1 } }).homeRemovalLabel, '',
    'only a removed phone has a removal line');
});

test('last heard, coverage and status lines', () => {
  assert.equal(ownerDeviceLastHeardLabel(7_200), 'Last heard from this phone 2 hours ago.');
  assert.equal(ownerDeviceLastHeardLabel(90), 'Last heard from this phone 1 minute ago.');
  assert.equal(ownerDeviceLastHeardLabel(null), 'This phone has never reached this computer.');
  assert.equal(ownerDeviceLastHeardLabel(''), '');
  assert.equal(ownerDeviceLastHeardLabel(false), '');
  const coverage = (targets) => ({ presence: 'online', coverage: { projection_version: 1, targets } });
  assert.equal(ownerDeviceCoverageLabel(coverage([{ orvik_id: 'a', state: 'applied' }])), 'Enabled for your ORvik');
  assert.equal(ownerDeviceCoverageLabel({ ...coverage([{ orvik_id: 'a', state: 'applied' }, { orvik_id: 'b', state: 'applied' }]), presence: 'never' }),
    'Ready for all 2 ORviks once it comes online');
  assert.equal(ownerDeviceCoverageLabel(coverage([{ orvik_id: 'a', state: 'applied' }, { orvik_id: 'b', state: 'failed' },
    { orvik_id: 'c', state: 'failed' }, { orvik_id: 'd', state: 'disabled' }])), 'Enabled for 1 of 3 ORviks · 2 need attention · 1 paused');
  assert.equal(ownerDeviceCoverageLabel(coverage([{ orvik_id: 'a', state: 'disabled' }])), 'Paused for every ORvik');
  assert.equal(ownerDeviceCoverageLabel(coverage([{ orvik_id: 'gone', state: 'failed' }, { orvik_id: 'a', state: 'applied' }]), ['a']),
    'Enabled for your ORvik', 'an archived teammate does not count');
  const away = row({ presence: 'away' });
  assert.equal(ownerDevicePhoneStatusLine(away).label, 'Not reported yet');
  assert.equal(ownerDevicePhoneStatusLine(row({ presence: 'online', last_heard_secs_ago: 30 })).detail, 'Last heard just now');
  const team = { state: 'ready', ready: 2, total: 3 };
  assert.equal(ownerDevicePhoneStatusLine(row({ presence: 'online' }), { team }).detail, '2 of 3 ORviks ready',
    'a phone never seen has no heard phrase');
  assert.equal(ownerDevicePhoneStatusLine(row({ presence: 'online' }), { team: { state: 'attention', helper: 'h' } }).label, 'Needs attention');
  // The paused note rides on the waiting, offline and ready lines; the
  // unknown line and a Team sync verdict keep their own sentence alone.
  const paused = (presence, states, extra = {}) => row({ presence, ...extra,
    coverage: { projection_version: 1, targets: states.map((state, i) => ({ orvik_id: `o${i}`, state })) } });
  const lines = [
    [paused('away', ['applied', 'disabled']), {}, 'Not reported yet',
      "Quillmere couldn't tell whether this phone is online just now."],
    [paused('online', ['pending', 'disabled']), { team: { state: 'syncing', helper: '1 ORvik is still syncing to this phone.' } },
      'Syncing', '1 ORvik is still syncing to this phone.'],
    [paused('online', ['failed', 'disabled']), { team: { state: 'attention', helper: "1 ORvik isn't synced to this phone yet." } },
      'Needs attention', "1 ORvik isn't synced to this phone yet."],
    [paused('online', ['applied', 'disabled'], { last_heard_secs_ago: 30 }), {}, 'Ready', 'Last heard just now · 1 of 2 ORviks paused'],
    [paused('offline', ['applied', 'disabled'], { last_heard_secs_ago: 30 }), {}, 'Waiting for the phone to come online',
      'Last heard just now · 1 of 2 ORviks paused'],
    [paused('never', ['disabled', 'disabled']), {}, 'Waiting for the phone to come online',
      'This phone has never connected. · Paused for every ORvik'],
    [paused('online', ['disabled'], { last_heard_secs_ago: 120 }), {}, 'Paused for every ORvik', 'Last heard 2 minutes ago'],
  ];
  for (const [one, options, label, detail] of lines) {
    const line = ownerDevicePhoneStatusLine(one, options);
    assert.deepEqual([line.label, line.detail], [label, detail], label);
  }
  assert.equal(ownerDevicePhoneStatusLine(paused('never', ['applied']), { disposalNote: 'Remove it.' }).neverConnected, true);
  // A roster not read yet leaves every target counted.
  assert.equal(ownerDeviceCoverageLabel(coverage([{ orvik_id: 'a', state: 'applied' }]), []), 'Enabled for your ORvik');
});

test('every status line but a pairing one reads its label from the status words', () => {
  assert.deepEqual(Object.values(OWNER_DEVICE_STATUS_WORDS), ['Ready', 'Waiting for the phone to come online',
    'Needs a new code', 'Removed', 'Not reported yet', 'Syncing', 'Needs attention', 'Paused for every ORvik']);
  const allPaused = { coverage: { projection_version: 1, targets: [{ orvik_id: 'o1', state: 'disabled' }] } };
  const cases = [
    [row({ presence: 'online' }), {}, 'ready'],
    [row({ presence: 'never' }), {}, 'waiting'],
    [row({ presence: 'offline', recovery_action: 'reconnect' }), {}, 'new-code'],
    [row({ home_channel_refusal: 'home_relay_endpoint_mismatch' }), {}, 'new-code'],
    [row({ status: 'revoked' }), {}, 'removed'],
    [row({}), {}, 'unknown'],
    [null, {}, 'unknown'],
    [row({ presence: 'online' }), { team: { state: 'syncing', helper: 'h' } }, 'syncing'],
    [row({ presence: 'online' }), { team: { state: 'attention', helper: 'h' } }, 'attention'],
    [row({ presence: 'online', ...allPaused }), {}, 'paused'],
  ];
  for (const [one, options, state] of cases) {
    const line = ownerDevicePhoneStatusLine(one, options);
    assert.deepEqual([line.state, line.label], [state, OWNER_DEVICE_STATUS_WORDS[state]], state);
  }
  // A pairing row keeps its own label.
  const pairing = ownerDevicePhoneStatusLine({ synthetic: true, displayState: 'waiting', statusLabel: 'Approval needed',
    displayDetail: 'd', statusTone: 'amber' });
  assert.deepEqual([pairing.state, pairing.label], ['pairing', 'Approval needed']);
});

test("the phones' ago phrasing is the page's shared one, in seconds or milliseconds", () => {
  assert.equal(ownerDeviceTimeAgo, freshnessAgo);
  for (const [stamp, phrase] of [[NOW / 1000 - 120, '2m ago'], [NOW - 120_000, '2m ago'], [NOW - 3 * 3_600_000, '3h ago'], [0, '']]) {
    assert.equal(ownerDeviceTimeAgo(stamp, NOW), phrase, String(stamp));
  }
  const revoked = row({ status: 'revoked', revoked_at: NOW / 1000 - 120 });
  assert.equal(revoked.lastSeenLabel, 'Removed 2m ago');
});

test('names, panel counts, filter and Check summaries', () => {
  const rows = disambiguateOwnerDeviceNames(Array.from({ length: 3 }, (_, i) => ({ id: `dev-${i}abc${i}`, name: 'Owner phone' })));
  assert.deepEqual(rows.map((one) => one.name), ['Owner phone · ABC0', 'Owner phone · ABC1', 'Owner phone · ABC2']);
  assert.equal(disambiguateOwnerDeviceNames([{ id: 'x', name: 'Owner phone' }])[0].name, 'Owner phone');

  const list = { devices: [{ id: 'a', name: 'A', status: 'active', presence: 'online' },
    { id: 'b', name: 'B', status: 'active', presence: 'offline' }, { id: 'c', name: 'C', status: 'revoked' }] };
  const view = ownerDevicePanelView(list, { now: NOW });
  assert.deepEqual([view.state, view.activeCount, view.revokedCount, view.auditSummary], ['ready', 2, 1, 'No security events yet']);
  assert.equal(ownerDevicePanelView(null, { error: 'x' }).emptyBody, 'Start an ORvik on this machine to manage paired phones.');
  const ceremony = { name: 'New phone', synthetic: true };
  const filter = ownerDeviceFilterView([...view.rows, ceremony], { status: 'removed' });
  assert.deepEqual(filter.rows.map((one) => one.name), ['C', 'New phone'], 'a removed filter keeps the approval row');
  assert.equal(filter.summary, 'Showing 1 of 3');
  assert.equal(ownerDeviceFilterView(view.rows, { status: 'bogus', name: '  b ' }).matched, 1);
  assert.equal(ownerDeviceFilterView([view.rows[0]], { name: 'zz' }).emptyBody, 'Clear the filter to see the one device on this machine.');

  assert.equal(ownerDeviceCheckSummary(view.rows), 'Status checked — 1 of 2 phones are still offline.');
  assert.equal(ownerDeviceCheckSummary([view.rows[0]]), 'Status checked — A is online.');
  assert.equal(ownerDeviceCheckSummary([]), 'Status checked — no phones are paired yet.');
  assert.equal(ownerDeviceCheckSummary(view.rows, 'failed'), "Couldn't check your phones just now.");
  const mixed = [view.rows[0], view.rows[1], row({ id: 'n', name: 'N', presence: 'never' })];
  assert.equal(ownerDeviceCheckSummary(mixed), "Status checked — 2 of 3 phones aren't online right now.");
});

test('home mirror: sync line and carrying what a quiet read left out', async () => {
  const view = homeMirrorSyncView({ state: 'incomplete', reason: 'quota_exhausted', missing_items: 2, since_unix_secs: 5 },
    { formatTime: () => 'T' });
  assert.equal(view.line, "2 updates haven't reached this phone since T: this computer's daily sending allowance is used up. Updates go to the phone after it resets.");
  assert.equal(view.control.label, 'View sending allowance');
  assert.equal(homeMirrorSyncView({ state: 'incomplete', reason: 'other' }).line, "Some updates haven't reached this phone.");
  // The since-time is worded as the account words its times, and an unknown time is left out.
  const { accountTime } = await import('../src/core/official-account-model.js');
  const at = 1_700_000_000;
  assert.equal(homeMirrorSyncView(homeMirrorStatus({ state: 'incomplete', reason: 'resource_limited', missing_items: 3,
    since_unix_secs: at })).line, `3 updates haven't reached this phone since ${accountTime(at)}: Quillmere's official service is limited right now. This computer keeps trying on its own.`);
  assert.equal(homeMirrorSyncView(homeMirrorStatus({ state: 'incomplete', missing_items: 1, since_unix_secs: 1.5 })).line,
    "1 update hasn't reached this phone.");
  const before = { data: { devices: [{ id: 'p', account_relation: 'different_account', home_mirror_status: { state: 'synced' } }] } };
  const after = carryHomeMirror(before, { data: { devices: [{ id: 'p', account_relation: 'weird', home_mirror_status: 7 }] } });
  assert.equal(after.data.devices[0].account_relation, 'different_account');
});

test('freshness: one line from three sources of one generation', () => {
  let record = { generation: 2, sources: {} };
  record = withOwnerDeviceFreshness(record, 'runtime', 'ok', 2, NOW - 60_000);
  record = withOwnerDeviceFreshness(record, 'devices', 'ok', 2, NOW - 60_000);
  record = withOwnerDeviceFreshness(record, 'link', 'ok', 1, NOW - 120_000);
  const mixed = ownerDevicePanelFreshness({ ...record, now: NOW });
  assert.equal(mixed.state, 'unknown');
  assert.equal(mixed.detail, 'Not everything here was read at the same moment. Choose Check status for one up-to-date answer.');
  assert.equal(mixed.label, 'Checked 2m ago');
  const older = withOwnerDeviceFreshness(record, 'link', 'failed', 0, NOW);
  assert.equal(older.sources.link.generation, 1, 'an older generation never replaces a newer one');
  const same = withOwnerDeviceFreshness(record, 'link', 'ok', 2, NOW);
  assert.deepEqual([ownerDevicePanelFreshness({ ...same, now: NOW }).state, ownerDevicePanelFreshness({ ...same, now: NOW }).sameGeneration], ['ok', true]);
  assert.equal(ownerDevicePanelFreshness({ generation: 0, sources: {} }).label, 'Not checked yet');
  const unstamped = { generation: 0, sources: { runtime: { generation: 0, atMs: 0, state: 'ok' },
    devices: { generation: 0, atMs: NOW - 120_000, state: 'ok' }, link: { generation: 0, atMs: NOW - 60_000, state: 'ok' } } };
  assert.equal(ownerDevicePanelFreshness({ ...unstamped, now: NOW }).label, 'Checked 2m ago', 'a source without a stamp dates nothing');
  assert.equal(ownerDevicePanelFreshness({ ...withOwnerDeviceFreshness(same, 'devices', 'checking', 2), now: NOW }).label, 'Checking…');
});

test('freshness: a check of one moment takes the tone of what it found', () => {
  // runtime, devices, link, all of the current generation, read just now.
  const cases = [
    [['ok', 'ok', 'ok'], 'ok', 'green'],
    // A phone that needs a new code and a computer not signed in: found, not missed.
    [['ok', 'attention', 'attention'], 'attention', 'amber'],
    [['ok', 'attention', 'unknown'], 'attention', 'amber'],
    [['ok', 'ok', 'unknown'], 'unknown', 'neutral'],
    [['failed', 'attention', 'ok'], 'unknown', 'neutral'],
  ];
  for (const [[runtime, devices, link], state, tone] of cases) {
    let record = { generation: 3, sources: {} };
    for (const [source, value] of [['runtime', runtime], ['devices', devices], ['link', link]]) {
      record = withOwnerDeviceFreshness(record, source, value, 3, NOW);
    }
    const view = ownerDevicePanelFreshness({ ...record, now: NOW });
    assert.deepEqual([view.state, view.tone, view.label], [state, tone, 'Checked just now'], `${runtime}/${devices}/${link}`);
  }
});

test('team sync views: coverage decides who belongs, jobs explain and carry the retry', () => {
  const list = { devices: [{ id: 'p1', name: 'Work phone', status: 'active', presence: 'online',
    coverage: { projection_version: 1, targets: [{ orvik_id: 'a', state: 'applied' }, { orvik_id: 'b', state: 'pending' },
      { orvik_id: 'c', state: 'pending' }, { orvik_id: 'd', state: 'disabled' }, { orvik_id: 'gone', state: 'failed' }] } }] };
  const jobs = [
    { job_id: 'old', kind: 'pair', device_id: 'p1', orvik_id: 'a', state: 'failed', updated_at_ms: 1 },
    { job_id: 'j2', kind: 'pair', device_id: 'p1', orvik_id: 'b', state: 'failed', reason: 'identity_conflict', updated_at_ms: 5 },
    { job_id: 'j3', kind: 'pair', device_id: 'p1', orvik_id: 'c', state: 'denied', reason: 'policy_denied', updated_at_ms: 6 },
  ];
  const roster = [{ orvik_id: 'a', display_name: 'Ada' }, { orvik_id: 'b', display_name: 'Bo' }, { orvik_id: 'c' },
    { orvik_id: 'd' }, { orvik_id: 'gone', archived: true }];
  const [view] = ownerDeviceTeamSyncViews(list, jobs, roster);
  assert.equal(view.total, 3);
  assert.deepEqual(view.targets.map((target) => target.state), ['ready', 'attention', 'attention']);
  assert.equal(view.summary, '1 of 3 ready · 0 syncing · 2 need attention');
  assert.equal(view.helper, "2 ORviks aren't synced to this phone yet.");
  assert.deepEqual(view.retryableTargets.map((target) => target.retryId), ['j2'], 'a denied job gives no Retry');
  assert.equal(view.targets[1].reason, "This ORvik's saved phone connection no longer matches.");
  const readback = ownerDeviceTeamSyncViews(list, [{ job_id: 'r', kind: 'readback', device_id: 'p1', orvik_id: 'a', state: 'running' }], roster);
  assert.equal(readback[0].targets[0].state, 'syncing');
  assert.equal(readback[0].shouldPoll, true);
  // The summary names every count but a zero waiting one.
  const cover = (states, presence = 'online') => ({ devices: [{ id: 'p', status: 'active', presence,
    coverage: { projection_version: 1, targets: states.map((state, i) => ({ orvik_id: `o${i}`, state })) } }] });
  for (const [states, presence, summary] of [
    [['applied', 'applied', 'failed'], 'online', '2 of 3 ready · 0 syncing · 1 needs attention'],
    [['applied', 'applied', 'pending'], 'online', '2 of 3 ready · 1 syncing · 0 need attention'],
    [['applied', 'applied'], 'never', '0 of 2 ready · 2 waiting for this phone · 0 syncing · 0 need attention'],
  ]) assert.equal(ownerDeviceTeamSyncViews(cover(states, presence), [], [])[0].summary, summary);
  // A phone's state is the weightiest of its targets' states, in the list's order.
  assert.deepEqual(OWNER_DEVICE_TEAM_SYNC_STATE, ['ready', 'waiting', 'syncing', 'attention']);
  for (const [states, presence, overall] of [
    [['applied', 'applied'], 'online', 'ready'],
    [['applied', 'applied'], 'never', 'waiting'],
    [['applied', 'pending'], 'never', 'syncing'],
    [['applied', 'pending', 'failed'], 'online', 'attention'],
    [['failed', 'applied'], 'never', 'attention'],
  ]) assert.equal(ownerDeviceTeamSyncViews(cover(states, presence), [], [])[0].state, overall, `${states} ${presence}`);
  const example = { devices: [{ id: 'p', status: 'active', presence: 'online', coverage: { projection_version: 1, targets: [
    { orvik_id: 'a', state: 'applied' }, { orvik_id: 'b', state: 'applied' }, { orvik_id: 'c', state: 'applied' },
    { orvik_id: 'd', state: 'failed' }] } }] };
  const readbackFailed = [{ job_id: 'w', kind: 'readback', device_id: 'p', orvik_id: 'c', state: 'failed', updated_at_ms: 1 }];
  assert.equal(ownerDeviceTeamSyncViews(example, [], [])[0].summary, '3 of 4 ready · 0 syncing · 1 needs attention');
  assert.equal(ownerDeviceTeamSyncViews(example, readbackFailed, [])[0].summary, '2 of 4 ready · 0 syncing · 2 need attention');
  assert.deepEqual(teamSyncRetryOutcome(1, 0).toast.body, 'Quillmere is syncing that ORvik to your phone again.');
  assert.equal(teamSyncRetryOutcome(3, 1).error, "1 ORvik couldn't be retried yet.");
  assert.equal(teamSyncRetryOutcome(2, 2).error, "Those ORviks couldn't be retried yet.");
});

test('link health: three-valued signal, banner and reconciliation notice', () => {
  assert.deepEqual([ownerLinkOutboundSignal({ relay_authenticated: true }).state, ownerLinkOutboundSignal({ relay_authenticated: true }).detail],
    ['unknown', "Couldn't check this just now."]);
  assert.match(ownerLinkOutboundSignal({ relay_authenticated: false, official_relay_refusal: 'expired' }).detail, /isn't connected to Quillmere's service yet/);
  // The refusal lists decide the kind; a refusal only counts while the computer is not signed in.
  assert.deepEqual([OWNER_LINK_SIGN_IN_REFUSALS, OWNER_LINK_LOCAL_VAULT_REFUSAL],
    [['authentication_required', 'service_access_required', 'revoked', 'expired'], 'local_vault_unavailable']);
  for (const [code, authenticated, kind] of [
    ...OWNER_LINK_SIGN_IN_REFUSALS.map((one) => [` ${one} `, false, 'sign_in']),
    [OWNER_LINK_LOCAL_VAULT_REFUSAL, false, 'local_vault'],
    ['waitlisted', false, 'other'],
    ['EXPIRED', false, 'other'],
    ['expired', true, ''],
    [OWNER_LINK_LOCAL_VAULT_REFUSAL, undefined, ''],
    ['   ', false, ''],
  ]) assert.equal(officialRelayRefusalKind({ relay_authenticated: authenticated, official_relay_refusal: code }), kind, `${code} ${authenticated}`);
  assert.equal(ownerLinkOutboundSignal({ relay_authenticated: false, official_relay_refusal: OWNER_LINK_LOCAL_VAULT_REFUSAL }).detail,
    "This computer's private sign-in storage can't be opened safely right now, so nothing can reach your phone.");
  assert.equal(ownerLinkOutboundSignal({ relay_authenticated: false, official_relay_refusal: 'waitlisted' }).detail,
    "This computer's account is still waiting for a place on the official service, so nothing can reach your phone right now. Check its account under Settings → Account.");
  assert.equal(ownerLinkOutboundSignal({ relay_authenticated: true, delivery_route_stalled: false, official_relay_refusal: 'waitlisted' }).state, 'ok');
  assert.match(ownerLinkOutboundSignal({ relay_authenticated: false, official_relay_refusal: 'nope' }).detail,
    /^The official service didn't accept this computer's connection, so nothing can reach your phone right now\. Open Settings/);
  const offline = { relay_authenticated: false, delivery_route_stalled: false };
  assert.equal(ownerLinkOutboundBanner({ status: offline, devices: [] }).visible, false);
  assert.equal(ownerLinkOutboundBanner({ status: offline, devices: [{ status: 'active' }] }).headline,
    "Messages from this computer aren't getting through right now.");
  assert.equal(ownerLinkOutboundBanner({ status: null, devices: [{ status: 'active' }] }).headline,
    "Quillmere couldn't check whether this computer can send right now.");
  assert.equal(ownerDeviceReconciliationView({ owner_device_reconciliation: { status: ' degraded ', notice: '' } }).visible, false);
  assert.equal(ownerDeviceReconciliationView({ owner_device_reconciliation: { status: 'degraded', notice: 'Check.' } }).notice, 'Check.');
});

const record = (fields = {}) => ({ schema: 'quillmere.home_first_use.v1', transport_mode: 'home', same_home: 'same',
  target_authorization: 'ready', reason: null, history_address: 'absent', history_contact_id: null,
  next_action: 'open_empty_conversation', ...fields });

test('home first use: strict records, home mode, targets and cards', () => {
  assert.equal(homeFirstUseView(record()).known, true);
  const without = (key) => Object.fromEntries(Object.entries(record()).filter(([name]) => name !== key));
  for (const bad of [record({ reason: 'revoked' }), record({ history_address: 'present', history_contact_id: ' ' }),
    record({ target_authorization: 'denied', reason: 'revoked', next_action: 'wait' }), [record()],
    without('reason'), without('history_contact_id')]) {
    assert.equal(homeFirstUseView(bad).nextAction, 'retry');
  }
  const pre = record({ transport_mode: 'pre_home', target_authorization: 'unknown', reason: 'pre_home', next_action: 'none' });
  const unavailable = record({ transport_mode: 'unavailable', target_authorization: 'unknown', reason: 'mode_unavailable', next_action: 'retry' });
  assert.equal(ownerPhoneHomeMode([{ home_first_use_by_orvik: { a: record() } }, { home_first_use: pre }]), 'home');
  assert.equal(ownerPhoneHomeMode([{ home_first_use_by_orvik: { a: unavailable } }]), 'unknown');
  assert.equal(ownerPhoneHomeMode([{ home_first_use: pre }]), 'pre_home');
  const broken = record({ schema: 'quillmere.home_first_use.v2' });
  for (const [projections, mode] of [
    [[pre, unavailable], 'unknown'], [[unavailable, pre], 'unknown'], [[pre, pre], 'pre_home'], [[unavailable, record()], 'home'],
    [[unavailable], 'unknown'], [[pre, broken], 'unknown'], [[], 'unknown'],
    [[broken, record()], 'home'],
  ]) {
    const rows = [{ home_first_use_by_orvik: Object.fromEntries(projections.map((one, i) => [`o${i}`, one])) }];
    assert.equal(ownerPhoneHomeMode(rows), mode, JSON.stringify(projections.map((one) => one.transport_mode)));
  }
  // A phone pre-home for one orvik and unable to tell for another offers a retry there.
  const split = ownerPhoneHomeFirstUseTargets({ devices: [{ id: 'p1', status: 'active',
    home_first_use_by_orvik: { a: pre, b: unavailable } }], phoneRows: [], orvikId: 'b', codename: 'Bo' });
  assert.deepEqual([split.mode, split.targets.map((target) => target.action)], ['unknown', ['retry']]);
  const devices = [
    { id: 'p1', name: 'Work  phone', status: 'active', home_first_use_by_orvik: {
      o1: record({ target_authorization: 'denied', reason: 'excluded_for_this_orvik', next_action: 'change_access' }) } },
    { id: 'p2', status: 'active', home_first_use_by_orvik: { other: record() } },
    { id: 'p3', status: 'revoked', home_first_use_by_orvik: { o1: record() } },
    { id: 'p4', status: 'active', home_first_use_by_orvik: { o1: record() } },
  ];
  const { mode, targets } = ownerPhoneHomeFirstUseTargets({ devices, phoneRows: [{ ownerDevice: { device_id: 'p4' } }], orvikId: 'o1', codename: 'Ada' });
  assert.equal(mode, 'home');
  assert.deepEqual(targets.map((target) => [target.deviceId, target.action]), [['p1', 'change_access'], ['p2', 'retry']]);
  assert.equal(targets[1].body, "Couldn't check this phone for Ada just now.");
  const cards = ownerPhoneProblemCards(targets, 'Ada');
  assert.equal(cards.length, 1);
  assert.equal(cards[0].title, "Your Work phone isn't allowed to reach Ada");
  assert.equal(ownerPhoneProblemCards(targets, 'Ada', new Set([cards[0].key])).length, 0);
  // A name is filled in as it stands: replacement patterns in it are text.
  const rePair = [{ id: 'p5', name: 'Work phone', status: 'active', home_first_use_by_orvik: {
    o1: record({ target_authorization: 'revoked', reason: 'revoked', next_action: 're_pair_home' }) } }];
  for (const codename of ['A$&B', "$'", '$`tail', '$1', 'Pay$$Day', '$<n>']) {
    const [target] = ownerPhoneHomeFirstUseTargets({ devices: rePair, orvikId: 'o1', codename }).targets;
    assert.equal(target?.body, `This phone can no longer reach ${codename}.`, codename);
  }
});
