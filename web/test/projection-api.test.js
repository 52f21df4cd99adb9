// The command surface against a fake shell script API: what each wrapper
// sends, what it refuses before sending, and how failures come back.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import * as api from '../src/core/projection-api.js';
import { readFileSync } from 'node:fs';
import { setDiagnosticsSink } from '../src/core/error-presentation.js';
import { createOfficialAccountApi } from '../src/devices/official-account-api.js';

let calls;
let answer;
let listeners;

function installShell({ withEvents = true } = {}) {
  calls = [];
  answer = () => Promise.resolve({ ok: true });
  listeners = [];
  const shell = {
    core: {
      invoke(...args) {
        calls.push(args);
        return answer(args[0], args[1]);
      },
    },
  };
  if (withEvents) {
    shell.event = {
      listen(name, handler) {
        const entry = { name, handler, active: true, resolve: null };
        listeners.push(entry);
        return new Promise((resolve) => {
          entry.resolve = () => resolve(() => { entry.active = false; });
        });
      },
    };
  }
  globalThis.window = { QuillmereShell: shell };
}

beforeEach(() => installShell());
afterEach(() => {
  delete globalThis.window;
  setDiagnosticsSink(null);
});

const flush = () => new Promise((resolve) => setImmediate(resolve));

test('argument shaping of the wrappers', async () => {
  const cases = [
    ['group members with nothing', () => api.desktopGroupMembers({}),
      ['desktop_group_members', { orvikId: '', groupId: '' }]],
    ['group history without a limit', () => api.desktopGroupHistory({ orvikId: 'a', groupId: 'g', cursor: null }),
      ['desktop_group_history', { orvikId: 'a', groupId: 'g' }]],
    ['group history with a limit of 0 and a cursor', () => api.desktopGroupHistory({ orvikId: 'a', groupId: 'g', limit: 0, cursor: 'c1' }),
      ['desktop_group_history', { orvikId: 'a', groupId: 'g', cursor: 'c1' }]],
    ['group history floors its limit', () => api.desktopGroupHistory({ orvikId: 'a', groupId: 'g', limit: '25.9', cursor: '' }),
      ['desktop_group_history', { orvikId: 'a', groupId: 'g', limit: 25 }]],
    ['host integrations of blanks lists only', () => api.desktopHostIntegrations({ setUp: '  ' }),
      ['desktop_host_integrations']],
    ['host integrations set up one program', () => api.desktopHostIntegrations({ setUp: ' codex ', vrqTarget: { a: 1 } }),
      ['desktop_host_integrations', { setUp: 'codex', vrqTarget: { a: 1 } }]],
    ['liveness batch drops empty ids', () => api.desktopDaemonLivenessBatch(['a', '', null, 7, undefined]),
      ['desktop_daemon_liveness_batch', { orvikIds: ['a', '7'] }]],
    ['contact history adds the message id only when set', () => api.desktopContactHistory('o', 'c'),
      ['desktop_contact_history', { orvikId: 'o', contactId: 'c' }]],
    ['contact history with a message', () => api.desktopContactHistory('o', 'c', 'm1'),
      ['desktop_contact_history', { orvikId: 'o', contactId: 'c', messageId: 'm1' }]],
    ['summaries send force as a flag', () => api.desktopConversationSummaries(),
      ['desktop_conversation_summaries', { force: false }]],
    ['icon letters of blanks clear them', () => api.desktopSetOrvikIconLetters('o', '   '),
      ['desktop_set_orvik_icon_letters', { orvikId: 'o', letters: null }]],
    ['icon letters are sent untrimmed', () => api.desktopSetOrvikIconLetters('o', ' AB'),
      ['desktop_set_orvik_icon_letters', { orvikId: 'o', letters: ' AB' }]],
    ['backup export journal only when exactly true', () => api.desktopBackupExport({ orvikId: 'o', password: 'p', includeJournal: 'yes' }),
      ['desktop_backup_export', { orvikId: 'o', password: 'p', destDir: '', includeJournal: false }]],
    ['backup restore as new sends an empty orvik and name as null', () => api.desktopBackupRestoreNew({ filePath: '/b', password: ' pw' }),
      ['desktop_backup_restore_new', { filePath: '/b', password: ' pw', orvikId: null, displayName: null }]],
    ['backup preview sends the password as typed', () => api.desktopBackupPreview({ filePath: ' /b ', password: ' pw' }),
      ['desktop_backup_preview', { filePath: ' /b ', password: ' pw' }]],
    ['feedback send with a receipt sends only the receipt', () => api.desktopFeedbackSend('o', 'hi', 'r1', 'op'),
      ['desktop_feedback_send', { orvikId: 'o', receiptId: 'r1' }]],
    ['send as adds the key only when set', () => api.desktopSendAs('o', 'c', undefined),
      ['desktop_send_as', { orvikId: 'o', contactId: 'c', body: '' }]],
    ['host approvals pending defaults', () => api.desktopHostApprovals.pending('o'),
      ['desktop_host_approval_pending', { orvikId: 'o', offset: 0, limit: 32 }]],
    ['host approvals audit pages after a sequence', () => api.desktopHostApprovals.audit('o', { afterSequence: 9, limit: 128 }),
      ['desktop_host_approval_audit', { orvikId: 'o', afterSequence: 9, limit: 128 }]],
    ['host approvals decide sends the decision unchanged', () => api.desktopHostApprovals.decide('o', { actionId: 'a', decision: null }),
      ['desktop_host_approval_decide', { orvikId: 'o', actionId: 'a', decision: null }]],
    ['host approvals details', () => api.desktopHostApprovals.details('o', 'r1'),
      ['desktop_host_approval_details', { orvikId: 'o', requestRef: 'r1' }]],
    ['focus multi list defaults', () => api.desktopFocus.multiList('o'),
      ['desktop_focus_multi_list', { orvikId: 'o', includeArchived: false, after: null, limit: 50 }]],
    ['focus control sends the handle in camelCase', () => api.desktopFocus.multiControl('o',
      { focus_ref: 'f', expected_generation: 3, intent: 'pause' }),
      ['desktop_focus_multi_control', { orvikId: 'o', focusRef: 'f', expectedGeneration: 3, intent: 'pause' }]],
    ['activation attestation always sends four arguments', () => api.desktopActivationAttestation({ orvikId: 'o' }),
      ['desktop_activation_attestation', { orvikId: 'o', taskId: '', taskCreatedAt: 0, expectedRuntimeInstance: '' }]],
    ['activation attestation keeps a creation time', () => api.desktopActivationAttestation({ orvikId: 'o', taskId: 't',
      taskCreatedAt: 1000, expectedRuntimeInstance: null }),
      ['desktop_activation_attestation', { orvikId: 'o', taskId: 't', taskCreatedAt: 1000, expectedRuntimeInstance: '' }]],
    ['collaboration continue leaves a null note out', () => api.desktopCollaboration.continueTopic('o',
      { kind: 'contact', contact_id: 'c1' }, { taskId: 't1', expectedEpisode: 'e1', requestId: 'r1', note: null }),
      ['desktop_collaboration_continue', { orvikId: 'o', origin: { kind: 'contact', contact_id: 'c1' }, taskId: 't1',
        expectedEpisode: 'e1', requestId: 'r1' }]],
    ['collaboration action sends a given name', () => api.desktopCollaboration.action('o', { kind: 'group', group_id: 'g' },
      { kind: 'create' }, 'r1', 'Launch'),
      ['desktop_collaboration_action', { orvikId: 'o', origin: { kind: 'group', group_id: 'g' }, action: { kind: 'create' },
        requestId: 'r1', name: 'Launch' }]],
    ['collaboration proposal start defaults to no members', () => api.desktopCollaboration.startProposal('o', 'p'),
      ['desktop_collaboration_proposal_start', { orvikId: 'o', proposalId: 'p', memberRefs: [] }]],
    ['least-form wrapper drops undefined keys', () => api.desktopAgentdStatus({ orvikId: 'o', note: undefined, x: null }),
      ['desktop_agentd_status', { orvikId: 'o', x: null }]],
    ['pair by code sends texts and a false confirmation when absent', () => api.desktopOwnerDevicePair({ pairingCode: 7 }),
      ['desktop_owner_device_pair', { pairingCode: '7', displayName: '', confirm: false }]],
    ['accept confirms only with a true boolean', () => api.desktopOwnerDevicePairAccept({ rendezvous: ' rv ', confirm: 'true' }),
      ['desktop_owner_device_pair_accept', { rendezvous: ' rv ', confirm: false }]],
    ['the pair offer takes no arguments', () => api.desktopOwnerDevicePairOffer({ orvikId: 'o' }),
      ['desktop_owner_device_pair_offer', {}]],
    ['a connect offer trims both ids', () => api.desktopDeviceConnectOffer(' p1 ', undefined),
      ['desktop_device_connect_offer', { deviceId: 'p1', orvikId: '' }]],
    ['revoke on one orvik', () => api.desktopOwnerDeviceRevokeOnOrvik({ orvikId: 'o', id: 'p1', confirm: true }),
      ['desktop_owner_device_revoke_on_orvik', { orvikId: 'o', id: 'p1', confirm: true }]],
    ['the launch press sends its two keys only', () => api.desktopLaunchApp({ orvikId: 'o', app: 'codex', x: 1 }),
      ['desktop_launch_app', { orvikId: 'o', app: 'codex' }]],
    ['a seat rule is switched on only by a true enabled', () => api.desktopSeatRuleSwitch({ orvikId: 'o', app: 'codex',
      enabled: 'true' }), ['desktop_seat_rule_switch', { orvikId: 'o', app: 'codex', enabled: false }]],
    ['a connect code status names the attempt as given', () => api.desktopConnectCodeStatus({ orvikId: 'o',
      connectCodeId: ' cc ' }), ['desktop_connect_code_status', { orvikId: 'o', connectCodeId: ' cc ' }]],
    ['owner device pair decline sends the rendezvous as given', () => api.desktopOwnerDevicePairDecline(' rv-1 '),
      ['desktop_owner_device_pair_decline', { rendezvous: ' rv-1 ' }]],
    ['hidden rooms set sends a text id and hidden only when exactly true', () => api.desktopHiddenRoomsSet({ hidden: 'true' }),
      ['desktop_hidden_rooms_set', { groupId: '', hidden: false }]],
    ['hidden rooms set hides', () => api.desktopHiddenRoomsSet({ groupId: ' g1 ', hidden: true }),
      ['desktop_hidden_rooms_set', { groupId: ' g1 ', hidden: true }]],
    ['hidden rooms list takes no arguments', () => api.desktopHiddenRoomsList({ groupId: 'g' }),
      ['desktop_hidden_rooms_list', {}]],
    ['local delete lists default to empty', () => api.desktopLocalDelete({ orvikId: 'o', messageIds: ['m1'] }),
      ['desktop_local_delete', { orvikId: 'o', noteIds: [], messageIds: ['m1'] }]],
    ['continuation read sends the two ids', () => api.desktopContactContinuation({ orvikId: 'o', contactId: 'c', enabled: true }),
      ['desktop_contact_continuation', { orvikId: 'o', contactId: 'c' }]],
    ['transfer send sends texts', () => api.desktopTransferSend('o', undefined, ' /x '),
      ['desktop_transfer_send', { orvikId: 'o', contactId: '', filePath: ' /x ' }]],
    ['local share sends only the ids it was given', () => api.desktopLocalResourceShare({ orvikId: 'o',
      transferId: ' t1 ', resourceRef: '  ', groupId: null, contactId: 'c1', operationId: 'op1' }),
      ['desktop_local_resource_share', { orvikId: 'o', transferId: ' t1 ', contactId: 'c1', operationId: 'op1' }]],
    ['local share status adds the transfer only when set', () => api.desktopLocalResourceShareStatus({ orvikId: 'o',
      operationId: 'op1', transferId: ' ' }),
      ['desktop_local_resource_share_status', { orvikId: 'o', operationId: 'op1', contactId: '' }]],
    ['skill share sends texts and the operation only when set', () => api.desktopSkillShare({ orvikId: 'o',
      catalogId: 'k1', contactId: undefined, operationId: '' }),
      ['desktop_skill_share', { orvikId: 'o', catalogId: 'k1', contactId: '' }]],
    ['skill share with an operation', () => api.desktopSkillShare({ orvikId: 'o', catalogId: 'k1', contactId: 'c1',
      operationId: 'op7' }),
      ['desktop_skill_share', { orvikId: 'o', catalogId: 'k1', contactId: 'c1', operationId: 'op7' }]],
    ['skill catalog takes the bare id', () => api.desktopSkillCatalog('o'),
      ['desktop_skill_catalog', { orvikId: 'o' }]],
    ['skill catalog takes an argument object and sends a missing id as empty', () => api.desktopSkillCatalog({}),
      ['desktop_skill_catalog', { orvikId: '' }]],
    ['skill text by catalog id leaves empty keys out and sends the id untrimmed', () => api.desktopSkillContentRead({
      orvikId: 'o', catalogId: ' k1 ', skillName: '', messageId: undefined }),
      ['desktop_skill_content_read', { orvikId: 'o', catalogId: ' k1 ' }]],
    ['skill text of a shared skill sends only the message id', () => api.desktopSkillContentRead({ orvikId: 'o',
      catalogId: null, messageId: 'm9' }),
      ['desktop_skill_content_read', { orvikId: 'o', messageId: 'm9' }]],
    ['skill text by name', () => api.desktopSkillContentRead({ orvikId: 'o', skillName: 'Tidy notes' }),
      ['desktop_skill_content_read', { orvikId: 'o', skillName: 'Tidy notes' }]],
    ['skill text with nothing named still names the orvik', () => api.desktopSkillContentRead(),
      ['desktop_skill_content_read', { orvikId: '' }]],
    ['skill save sends the body as typed and no consent when false', () => api.desktopSkillContentWrite({
      orvikId: 'o', catalogId: 'k1', body: '  # Steps\n', acknowledgeFork: false }),
      ['desktop_skill_content_write', { orvikId: 'o', catalogId: 'k1', body: '  # Steps\n' }]],
    ['skill save consents only for exactly true', () => api.desktopSkillContentWrite({ orvikId: 'o', catalogId: 'k1',
      body: 'x', acknowledgeFork: 'true' }),
      ['desktop_skill_content_write', { orvikId: 'o', catalogId: 'k1', body: 'x' }]],
    ['skill save with consent, missing texts sent empty', () => api.desktopSkillContentWrite({ orvikId: 'o',
      acknowledgeFork: true }),
      ['desktop_skill_content_write', { orvikId: 'o', catalogId: '', body: '', acknowledgeFork: true }]],
    ['skill uninstall leaves an empty host out', () => api.desktopSkillUninstall({ orvikId: 'o', skillName: ' tidy ',
      host: '' }),
      ['desktop_skill_uninstall', { orvikId: 'o', skillName: ' tidy ' }]],
    ['skill uninstall with a host', () => api.desktopSkillUninstall({ orvikId: 'o', skillName: 'tidy', host: 'codex' }),
      ['desktop_skill_uninstall', { orvikId: 'o', skillName: 'tidy', host: 'codex' }]],
    ['skill import pick sends the orvik and phase only', () => api.desktopSkillImport({ phase: 'pick', path: null }),
      ['desktop_skill_import', { orvikId: '', phase: 'pick' }]],
    ['skill import preview sends what it was given', () => api.desktopSkillImport({ orvikId: 'o', phase: 'preview',
      path: '/tmp/s/SKILL.md', picked: 'manifest_only', previewId: undefined }),
      ['desktop_skill_import', { orvikId: 'o', phase: 'preview', path: '/tmp/s/SKILL.md', picked: 'manifest_only' }]],
    ['skill import confirm', () => api.desktopSkillImport({ orvikId: 'o', phase: 'confirm', previewId: 'p1', host: 'h' }),
      ['desktop_skill_import', { orvikId: 'o', phase: 'confirm', previewId: 'p1', host: 'h' }]],
    ['continuation set turns on only for exactly true', () => api.desktopContactContinuationSet({ orvikId: 'o', contactId: 'c', enabled: 'on' }),
      ['desktop_contact_continuation_set', { orvikId: 'o', contactId: 'c', enabled: false }]],
    ['a removal preview by default', () => api.desktopUninstall(),
      ['desktop_uninstall', { mode: 'remove', dryRun: true, confirmation: '', planDigest: '' }]],
    ['a removal confirms only for exactly false', () => api.desktopUninstall({ mode: 'erase', dryRun: 0,
      confirmation: ' ERASE ', planDigest: 'd' }),
      ['desktop_uninstall', { mode: 'erase', dryRun: true, confirmation: ' ERASE ', planDigest: 'd' }]],
    ['a confirmed removal', () => api.desktopUninstall({ dryRun: false, confirmation: 'REMOVE', planDigest: 7 }),
      ['desktop_uninstall', { mode: 'remove', dryRun: false, confirmation: 'REMOVE', planDigest: '7' }]],
    ['a removal report sends its handle as text', () => api.desktopUninstallReport('/r/result.json'),
      ['desktop_uninstall_report', { reportPath: '/r/result.json', expectedGeneration: '' }]],
    ['a removal cancel sends the four values in order', () => api.desktopUninstallCancel('/r/result.json', 'g', null, 'p'),
      ['desktop_uninstall_cancel', { reportPath: '/r/result.json', expectedGeneration: 'g', expectedOwnerToken: '',
        expectedPlanDigest: 'p' }]],
    ['a removal acknowledgement', () => api.desktopUninstallAcknowledge('/r/result.json', 'g'),
      ['desktop_uninstall_acknowledge', { reportPath: '/r/result.json', expectedGeneration: 'g' }]],
    ['the pending removal asks with nothing', () => api.desktopUninstallPendingReport(),
      ['desktop_uninstall_pending_report', {}]],
    ['shift digest sends whole seconds, anything else as 0', () => api.desktopShiftDigest({ orvikId: 7, fromSecs: 10.9, toSecs: '20' }),
      ['desktop_shift_digest', { orvikId: '7', fromSecs: 10, toSecs: 0 }]],
  ];
  for (const [name, call, expected] of cases) {
    calls = [];
    await call();
    assert.deepEqual(calls, [expected], name);
  }
});

test('refusals before any call', async () => {
  const distinct = Array.from({ length: 200 }, (_, i) => `t${i}`);
  const cases = [
    ['blank orvik for catalog removal', () => api.desktopSkillCatalogRemove({ orvikId: ' ', catalogId: 'x' }),
      (e) => e instanceof Error && e.message === 'Choose an ORvik first.'],
    ['catalog id with a leading space', () => api.desktopSkillCatalogRemove({ orvikId: 'o', catalogId: ' x' }),
      (e) => e instanceof Error && e.message === 'Choose a skill to remove first.'],
    ['catalog id that is not text', () => api.desktopSkillCatalogRemove({ orvikId: 'o', catalogId: 3 }),
      (e) => e.message === 'Choose a skill to remove first.'],
    ['metadata tool outside the three writes', () => api.desktopGroupMetadataUpdate({ orvikId: 'o', toolName: 'group_kick' }),
      (e) => e.message === "Not available yet — this room's shared details are read-only in this version."],
    ['201 distinct task ids', () => api.desktopOwnerTaskProjection('o', [...distinct, 't200']),
      (e) => e.kind === 'too_many' && e.message === 'Check at most 200 tasks at a time.'],
  ];
  for (const [name, call, check] of cases) {
    calls = [];
    await assert.rejects(call(), (e) => check(e), name);
    assert.equal(calls.length, 0, name);
  }
});

test('task projection sends the first 200 distinct ids in first-seen order', async () => {
  const distinct = Array.from({ length: 200 }, (_, i) => `t${i}`);
  await api.desktopOwnerTaskProjection('o', ['t5', ...distinct, 't0', 't5']);
  assert.equal(calls.length, 1);
  const sent = calls[0][1].taskIds;
  assert.equal(sent.length, 200);
  assert.deepEqual(sent.slice(0, 3), ['t5', 't0', 't1']);
  await api.desktopOwnerTaskProjection('o', 'not a list');
  assert.deepEqual(calls[1][1].taskIds, []);
});

test('group metadata sends a plain object of arguments or an empty one', async () => {
  await api.desktopGroupMetadataUpdate({ orvikId: 'o', groupId: 'g', toolName: 'group_rename', arguments: { name: 'N' } });
  await api.desktopGroupMetadataUpdate({ orvikId: 'o', groupId: 'g', toolName: 'group_rename', arguments: ['x'] });
  assert.deepEqual(calls.map((c) => c[1].arguments), [{ name: 'N' }, {}]);
});

test('answer reductions', async () => {
  answer = () => Promise.resolve([{ kind: 'file' }]);
  const classified = await api.desktopClassifyDroppedPaths(['/a', 5]);
  assert.deepEqual(calls[0], ['desktop_classify_dropped_paths', { paths: ['/a', ''] }]);
  assert.deepEqual(classified, [{ kind: 'os_unreadable', name: 'file' }, { kind: 'os_unreadable', name: 'file' }]);

  answer = () => Promise.resolve({ not: 'a list' });
  assert.deepEqual(await api.desktopPickTaskFiles(), []);

  const reductions = [[true, true], ['true', false], [1, false], [{ ok: true }, false]];
  for (const [given, expected] of reductions) {
    answer = () => Promise.resolve(given);
    assert.equal(await api.desktopNotifyActionable({ title: 'T' }), expected, JSON.stringify(given));
    assert.equal(await api.desktopNotificationHandoffContext({}), expected, JSON.stringify(given));
  }
  answer = () => Promise.reject('denied');
  await assert.rejects(api.desktopNotifyActionable({}), (e) => e === 'denied');
});

test('failures reach the caller unchanged, except through the read path', async () => {
  const typed = { kind: 'rejected', legacy_message: 'x', typed_message: 'y', data: { a: 1 }, code: 'rate_limited',
    wait_seconds: -4, provenance: 'handler' };
  answer = () => Promise.reject(typed);
  await assert.rejects(api.desktopGroupMembers({ orvikId: 'o', groupId: 'g' }), (e) => e === typed);
  await assert.rejects(api.desktopTransferOffers('o'), (e) => {
    assert.deepEqual(e, { ...typed, wait_seconds: null });
    assert.deepEqual(Object.keys(e), ['kind', 'code', 'legacy_message', 'typed_message', 'data', 'wait_seconds', 'provenance']);
    return true;
  });
  answer = () => Promise.reject('  no   such\ncontact ');
  await assert.rejects(api.desktopContactHistory('o', 'c'), (e) => {
    assert.deepEqual(e, { kind: 'legacy', code: null, legacy_message: 'no such contact', typed_message: '',
      data: null, wait_seconds: null, provenance: null });
    return true;
  });
});

test('the file-send wrappers hand their one argument object over as it stands', async () => {
  const wrappers = [
    [api.desktopFileSendQuote, 'desktop_file_send_quote'],
    [api.desktopFileSendDefer, 'desktop_file_send_defer'],
    [api.desktopFileSendStatus, 'desktop_file_send_status'],
    [api.desktopFileSendResume, 'desktop_file_send_resume'],
    [api.desktopFileSendCancel, 'desktop_file_send_cancel'],
  ];
  for (const [wrapper, command] of wrappers) {
    calls = [];
    // Spaces, nulls and empty texts are the command's to judge, not the wrapper's.
    const args = { orvikId: ' o1 ', filePath: ' /data/x.bin ', resourceRef: '', transferId: null, operationId: '   ' };
    answer = () => Promise.resolve({ status: 'owner_deferred' });
    assert.deepEqual(await wrapper(args), { status: 'owner_deferred' }, command);
    assert.equal(calls.length, 1, command);
    assert.equal(calls[0][0], command);
    assert.equal(calls[0][1], args, `${command} sends the very object it was given`);
    assert.deepEqual(calls[0][1], { orvikId: ' o1 ', filePath: ' /data/x.bin ', resourceRef: '', transferId: null,
      operationId: '   ' });
    const refusal = { error: { code: 'file_not_local' } };
    answer = () => Promise.resolve(refusal);
    assert.equal(await wrapper(args), refusal, `${command} answers a refusal object as it came`);
    answer = () => Promise.reject('The file result could not be confirmed. Check the saved operation.');
    await assert.rejects(wrapper(args), (e) => e === 'The file result could not be confirmed. Check the saved operation.');
  }
});

test('renameOwnerDevice never rejects', async () => {
  const cases = [
    [() => Promise.resolve({ data: { device: { id: 'd', name: 'Phone' }, changed: true } }),
      { ok: true, device: { id: 'd', name: 'Phone' }, changed: true }],
    [() => Promise.resolve({ device: { id: 'd', name: 'Phone' }, changed: 'yes' }),
      { ok: true, device: { id: 'd', name: 'Phone' }, changed: false }],
    [() => Promise.resolve({ device: { id: 'd' } }), { ok: false, error: "The new name couldn't be saved. Try again." }],
    [() => Promise.reject('   '), { ok: false, error: "The new name couldn't be saved. Try again." }],
    [() => Promise.reject({ message: ' Name taken ' }), { ok: false, error: 'Name taken' }],
  ];
  for (const [given, expected] of cases) {
    answer = given;
    assert.deepEqual(await api.renameOwnerDevice(7, null), expected);
  }
  assert.deepEqual(calls[0], ['desktop_owner_device_rename', { id: '7', name: '' }]);
});

test('appendDesktopDiagnostic is fire and forget and strips secrets', async () => {
  answer = () => Promise.reject('removal in progress');
  assert.equal(api.appendDesktopDiagnostic('', undefined), undefined);
  api.appendDesktopDiagnostic('read', 'auth failed token=abc123 password: hunter2');
  await flush();
  assert.deepEqual(calls[0], ['desktop_append_diagnostic', { surface: 'ui', line: '' }]);
  assert.equal(calls[1][1].line, 'auth failed token=[redacted] password: [redacted]');
  delete globalThis.window;
  assert.doesNotThrow(() => api.appendDesktopDiagnostic('ui', 'x'));
});

test('event subscriptions: delivery, unsubscribe before and after listen resolves', async () => {
  const seen = [];
  const stopEarly = api.subscribeDesktopProjectionEvents((p) => seen.push(['early', p]));
  const stopLate = api.subscribeDesktopKeepaliveEvents((p) => seen.push(['keepalive', p]));
  assert.deepEqual(listeners.map((l) => l.name), ['desktop-projection://daemon-event', 'desktop-keepalive://changed']);
  stopEarly();
  stopEarly();
  for (const l of listeners) l.resolve();
  await flush();
  assert.equal(listeners[0].active, false, 'an early unsubscribe unlistens once listen resolves');
  assert.equal(listeners[1].active, true);
  listeners[1].handler({ event: 'desktop-keepalive://changed' });
  listeners[1].handler({ payload: { orvik_update_notice: 'n' } });
  assert.deepEqual(seen, [['keepalive', {}], ['keepalive', { orvik_update_notice: 'n' }]]);
  stopLate();
  assert.equal(listeners[1].active, false);
  assert.doesNotThrow(stopLate);

  installShell({ withEvents: false });
  const noop = api.subscribeDesktopProjectionEvents(() => {});
  assert.doesNotThrow(noop);
});

test('every registered command is reachable through a wrapper', async () => {
  const reached = new Set();
  answer = (cmd) => {
    reached.add(cmd);
    return Promise.resolve(cmd === 'desktop_pick_task_files' ? [] : {});
  };
  const samples = { orvikId: 'o', catalogId: 'c', toolName: 'group_rename', setUp: 'x' };
  for (const [name, value] of Object.entries(api)) {
    if (name === 'appendDesktopDiagnostic') {
      value('ui', 'x');
    } else if (name === 'renameOwnerDevice' || (typeof value === 'function' && name.startsWith('desktop'))) {
      await value(samples, 'c', 'm');
    } else if (name.startsWith('desktop') && value && typeof value === 'object') {
      for (const member of Object.values(value)) await member(samples);
    }
  }
  await api.desktopHostIntegrations({});
  await flush();
  // The surface has no wrapper for the online account's two commands: its own module asks for them.
  const accountCommands = ['desktop_official_account', 'desktop_official_account_entitlement'];
  assert.deepEqual(accountCommands.filter((command) => reached.has(command)), []);
  const account = createOfficialAccountApi();
  // The sample answer is no account snapshot: the account module refuses it, once it has asked.
  await account.status().catch(() => {});
  await account.entitlement().catch(() => {});
  assert.deepEqual([...reached].sort(), [...api.INTERNAL_PREVIEW_COMMANDS].sort());
});

test('the registry marks its owner-only surfaces and shares surfaces between records', () => {
  const texts = api.DESKTOP_IPC_CALLS.map((row) => row.publicSurface);
  const owner = texts.filter((text) => text.includes('(owner-side, no agent tool)'));
  assert.deepEqual([texts.length, owner.length, new Set(texts).size], [265, 56, 167]);
});

test('each catalogue row names the wrapper of the surface that calls its command', async () => {
  const catalogue = JSON.parse(readFileSync(new URL('../src/core/command-catalogue.json', import.meta.url), 'utf8'));
  assert.deepEqual(catalogue.shellCommands.map(([id]) => id), api.DESKTOP_IPC_CALLS
    .filter((row) => row.kind === 'shell_command').map((row) => row.id));
  const samples = { orvikId: 'o', catalogId: 'c', toolName: 'group_rename', setUp: 'x' };
  const rows = catalogue.shellCommands;
  let named = 0;
  for (const [id, , , shape] of rows) {
    if (shape === 'by its own module') continue;
    const [, family, member] = /^(?:by hand |read |focus )?([\w$]+)(?:\.([\w$]+))?/.exec(shape);
    const wrapper = member ? api[family]?.[member] : api[family];
    assert.equal(typeof wrapper, 'function', `${id}: ${shape}`);
    const reached = [];
    answer = (command) => {
      reached.push(command);
      return Promise.resolve(command === 'desktop_pick_task_files' ? [] : {});
    };
    if (family === 'appendDesktopDiagnostic') wrapper('ui', 'x');
    else await wrapper(samples, 'c', 'm');
    await flush();
    assert.deepEqual(reached, [id], `${id}: ${shape}`);
    named += 1;
  }
  assert.equal(named, rows.length - 2);
});

test('without the shell the surface fails softly', async () => {
  delete globalThis.window;
  await assert.rejects(api.desktopGroupMembers({}), Error);
  assert.deepEqual(await api.desktopClassifyDroppedPaths(['a']), [{ kind: 'os_unreadable', name: 'file' }]);
  assert.equal(await api.desktopPickTaskFiles(), null);
  assert.equal(await api.desktopNotifyActionable({}), false);
  await assert.rejects(api.desktopOwnerTaskProjection('o', ['t']),
    (e) => e.kind === 'unavailable' && e.message === 'Task progress is available in the installed app.');
  for (const call of [() => api.desktopCollaboration.invites('o'), () => api.desktopHostApprovals.pending('o'),
    () => api.desktopHostApprovals.decide('o', {}), () => api.desktopFocus.deny('o', 'c')])
    await assert.rejects(call(), (e) => e.message === 'Focus is available in the installed app.');
  await assert.rejects(api.desktopOwnerDevicePairDecline('rv-1'), { message: 'Open Quillmere to decline this request.' });
  await assert.rejects(api.desktopCopyPairingCode('c'.repeat(64)), { message: 'Open Quillmere to copy this setup code.' });
});

test('without the shell the notification commands answer for themselves', async (t) => {
  delete globalThis.window;
  assert.deepEqual(await api.desktopNotificationPermission({ request: true }), { status: 'unavailable', source: 'dev' });
  assert.equal((await api.desktopTaskNotificationStatus()).state, 'unknown');
  assert.equal(await api.desktopNotificationPresenceStatus(), null);
  // The store is kept in the page's own storage.
  const kept = new Map();
  const storage = Object.getOwnPropertyDescriptor(globalThis, 'localStorage');
  Object.defineProperty(globalThis, 'localStorage', { configurable: true, value: {
    getItem: (key) => (kept.has(key) ? kept.get(key) : null), setItem: (key, value) => kept.set(key, String(value)) } });
  t.after(() => (storage ? Object.defineProperty(globalThis, 'localStorage', storage) : delete globalThis.localStorage));
  assert.deepEqual(await api.desktopNotificationStateLoad(), {});
  const store = { schemaVersion: 1, permission: 'prompt' };
  assert.deepEqual(await api.desktopNotificationStateSave(store), store);
  assert.deepEqual(JSON.parse(kept.get('quillmere.desktop.notificationState.v1')), store);
  assert.deepEqual(await api.desktopNotificationStateLoad(), store);
  kept.set('quillmere.desktop.notificationState.v1', '{"permission":');
  assert.deepEqual(await api.desktopNotificationStateLoad(), {}, 'an unreadable entry is an empty store');
});

test('isReadUpgradeRequiredError', () => {
  const sentence = api.READ_UPGRADE_REQUIRED_ERROR;
  const cases = [[sentence, true], [{ message: sentence }, true], [new Error(sentence), true],
    [` ${sentence}`, false], [{ error: sentence }, false], [null, false]];
  for (const [value, expected] of cases) assert.equal(api.isReadUpgradeRequiredError(value), expected);
});

test('loading the module calls nothing', async () => {
  const fresh = await import('../src/core/projection-api.js?fresh=1');
  assert.equal(typeof fresh.desktopGroupMembers, 'function');
  assert.deepEqual(calls, []);
  assert.deepEqual(listeners, []);
});

test('received-file wrappers send texts and never a path', async () => {
  const cases = [
    ['open with nothing', () => api.desktopOpenLocalFile(),
      ['desktop_open_local_file', { orvikId: '', fileName: '' }]],
    ['open ignores a destination', () => api.desktopOpenLocalFile({ orvikId: 'o', fileName: ' a.txt ', path: '/x' }),
      ['desktop_open_local_file', { orvikId: 'o', fileName: ' a.txt ' }]],
    ['reveal defaults its scope to empty', () => api.desktopRevealLocalFile({ orvikId: 'o', fileName: 'a' }),
      ['desktop_reveal_local_file', { orvikId: 'o', fileName: 'a', scope: '' }]],
    ['reveal from the kept files', () => api.desktopRevealLocalFile({ orvikId: 'o', fileName: 'a', scope: 'released' }),
      ['desktop_reveal_local_file', { orvikId: 'o', fileName: 'a', scope: 'released' }]],
    ['save a copy carries no destination', () => api.desktopSaveLocalFileCopy({ orvikId: 7, fileName: null, destination: '/tmp' }),
      ['desktop_save_local_file_copy', { orvikId: '7', fileName: '' }]],
    ['resource action by reference', () => api.desktopLocalResourceAction({ orvikId: 'o', resourceRef: 'r1', transferId: '', action: 'open' }),
      ['desktop_local_resource_action', { orvikId: 'o', action: 'open', resourceRef: 'r1' }]],
    ['resource action by transfer id', () => api.desktopLocalResourceAction({ orvikId: 'o', transferId: 't1', action: 'save_a_copy' }),
      ['desktop_local_resource_action', { orvikId: 'o', action: 'save_a_copy', transferId: 't1' }]],
    ['resource action with neither', () => api.desktopLocalResourceAction({ orvikId: 'o', resourceRef: null }),
      ['desktop_local_resource_action', { orvikId: 'o', action: '' }]],
    ['transfer view', () => api.desktopTransferLocalResource({ orvikId: 'o', transferId: 't1' }),
      ['desktop_transfer_local_resource', { orvikId: 'o', transferId: 't1' }]],
    ['transfer view with nothing', () => api.desktopTransferLocalResource(),
      ['desktop_transfer_local_resource', { orvikId: '', transferId: '' }]],
  ];
  for (const [name, call, expected] of cases) {
    calls = [];
    await call();
    assert.deepEqual(calls, [expected], name);
  }
});

test('the permission read asks the system only when the caller asks for the registration', async () => {
  for (const [given, sent] of [[{ request: true }, true], [{ request: 'yes' }, false], [{}, false], [undefined, false]]) {
    calls = [];
    await api.desktopNotificationPermission(given);
    assert.deepEqual(calls, [['desktop_notification_permission', { request: sent }]], JSON.stringify(given));
  }
});
