// "Connect without a code" and "Open in an AI app": reading the daemon's
// answers, the rows and their words, the notice of a press, the copy gate
// and the launch press's sentence.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  connectCopyGate, seatRuleCardView, seatRuleEditNotice, seatRuleListRead, seatRuleNoticeHolds, seatRuleReadAfterEdit,
  seatRuleRefusalNotice, seatRuleSectionMarkup, seatRuleWordTables, seatRuleWords, seatSourceView,
} from '../src/sessions/seat-rule-model.js';
import {
  launchAppsRead, launchErrorIsRefusal, launchPressResult, launchRefusalResult, launchSectionMarkup, launchSectionView,
  launchWordTables, launchWords,
} from '../src/sessions/launch-model.js';

const ADA = { orvik_id: 'o1', display_name: 'Ada' };
const BO = { orvik_id: 'o2', display_name: 'Bo' };
const rule = (app, orvik, extra = {}) => ({ rule_id: `r-${app}`, app, orvik_id: orvik, this_orvik: orvik === 'o1',
  enabled: true, made_by: 'desktop', seated: false, app_known: true, ...extra });
const list = (rules, extra = {}) => ({ orvik_id: 'o1', rules, known_apps: ['codex', 'claude'], ...extra });
const card = (answer, extra = {}) => seatRuleCardView({ read: seatRuleListRead(answer, { orvikId: 'o1' }), bot: ADA,
  bots: [ADA, BO], ...extra });

test('a rule list that cannot be trusted whole is unreadable, never empty', () => {
  const unreadable = [
    list([], { orvik_id: 'o2' }),
    { orvik_id: 'o1', rules: [] },
    list([rule('codex', 'o2', { this_orvik: true })]),
    list([rule('codex', 'o1', { enabled: 'yes' })]),
    list([], { rule_history: [{ app: 'codex' }] }),
    list([], { rule_history: {} }),
    null,
  ];
  for (const answer of unreadable) {
    const read = seatRuleListRead(answer, { orvikId: 'o1' });
    assert.equal(read.ok, false, JSON.stringify(answer));
    assert.deepEqual(read.rules, []);
  }
  const read = seatRuleListRead({ data: list([], { known_apps: ['codex', 'Code X', 'codex', 'claude'] }) }, { orvikId: ' o1 ' });
  assert.equal(read.ok, true);
  assert.deepEqual(read.knownApps, ['codex', 'claude']);
  assert.equal(read.history, null);
  const view = card(null, { error: 'The local service is not running.' });
  assert.deepEqual([view.state, view.message], ['unreadable', 'The local service is not running.']);
  assert.equal(seatRuleCardView({ read: null, bot: ADA }).state, 'loading');
});

test('rows say where each app connects and offer only what the daemon allows', () => {
  const view = card(list([
    rule('codex', 'o1', { made_by: 'first_run' }),
    rule('claude', 'o2'),
    rule('mystery', 'o1', { app_known: false }),
    rule('zed', 'o9', { enabled: false }),
  ], { rule_history: [{ app: 'cursor', made_by: 'desktop', owner_switched_off: true }], known_apps: ['codex', 'claude', 'cursor'],
    app_names: { codex: 'Codex', claude: ' Claude Code ' } }), { hostRows: [{ host: 'cursor', hostName: 'Cursor', stage: 'not_detected' }] });
  const rows = Object.fromEntries([...view.rows, ...view.more].map((row) => [row.app, row]));
  assert.deepEqual(view.rows.map((row) => row.app), ['codex', 'claude', 'mystery', 'zed']);
  assert.deepEqual(view.more.map((row) => row.app), ['cursor'], 'a missing app without a rule folds away');
  assert.equal(rows.codex.status, 'Connects without a code');
  assert.deepEqual(rows.codex.lines, ['This was switched on automatically: Codex was the first AI app connected on this computer.',
    'New chats of Codex connect to Ada when you ask them to use Quillmere.']);
  assert.deepEqual(rows.codex.actions.map((a) => [a.kind, a.label, a.primary]), [['switch_off', 'Switch off', true], ['remove', 'Remove', false]]);
  assert.equal(rows.claude.status, 'Connects to Bo');
  assert.deepEqual(rows.claude.actions.map((a) => a.label), ['Connect here instead']);
  assert.match(rows.claude.lines[0], /^Allowing it here points Claude Code at Ada instead\./);
  assert.equal(rows.mystery.lines[0], 'Quillmere doesn\'t know an AI app called “mystery”. Only an app that calls itself exactly that would use this.');
  assert.deepEqual(rows.mystery.actions.map((a) => a.kind), ['switch_off', 'remove']);
  assert.equal(rows.zed.status, 'Switched off for an ORvik that is no longer on this computer');
  assert.deepEqual(rows.cursor.lines, ['You removed this. It stays off until you allow it.',
    'New chats of Cursor connect to Ada when you ask them to use Quillmere.']);
  // While an edit runs every action waits, and the pressed row says so.
  const busy = card(list([rule('codex', 'o1')]), { busyApp: 'codex' });
  assert.equal(busy.rows[0].status, 'Saving…');
  assert.ok(busy.rows.flatMap((row) => row.actions).every((action) => action.disabled));
  assert.equal(card(list([], { agent_host_root: true })).state, 'agent_host');
});

test("a press's notice reads only its own answer, and holds while the list agrees", () => {
  const answer = { changed: true, ended_seat: true, rule: rule('claude', 'o1'), app_names: { claude: 'Claude Code' } };
  const moved = seatRuleEditNotice(answer, { kind: 'allow', app: 'claude', before: { orvikId: 'o2' }, bot: ADA, bots: [ADA, BO] });
  assert.equal(moved.text, 'New chats of Claude Code now connect to Ada when you ask them to use Quillmere.'
    + ' A chat of Claude Code that was connected to Bo without a code is disconnected.');
  assert.equal(moved.tone, 'ok');
  const allowed = seatRuleEditNotice({ changed: true, ended_seat: false, rule: rule('codex', 'o1'), app_names: { codex: 'Codex' } },
    { kind: 'allow', app: 'codex', bot: ADA });
  assert.equal(allowed.text, 'New chats of Codex now connect to Ada when you ask them to use Quillmere.');
  assert.deepEqual(seatRuleEditNotice({ changed: false, ended_seat: false, rule: null }, { kind: 'remove', app: 'codex', bot: ADA }),
    { tone: 'muted', text: 'Nothing changed; it was already set this way.', ok: true, endedSeat: false,
      expect: { app: 'codex', present: false } });
  assert.equal(seatRuleEditNotice({ changed: true }, { kind: 'allow', app: 'codex' }).tone, 'warn');
  assert.equal(seatRuleEditNotice({ changed: true, ended_seat: true, rule: rule('codex', 'o1', { enabled: false }) },
    { kind: 'switch_off', app: 'codex', bot: ADA }).text,
  'codex can no longer connect to Ada without a code. Its chat that was connected this way is disconnected.');
  const read = seatRuleListRead(list([rule('codex', 'o1')]), { orvikId: 'o1' });
  assert.equal(seatRuleNoticeHolds(allowed, read), true);
  assert.equal(seatRuleNoticeHolds(allowed, seatRuleListRead(list([rule('codex', 'o1', { enabled: false })]), { orvikId: 'o1' })), false);
  const after = seatRuleReadAfterEdit(read, { changed: true, ended_seat: false, rule: null }, { app: 'codex', orvikId: 'o1' });
  assert.deepEqual(after.rules, []);
  assert.equal(seatRuleReadAfterEdit(read, { changed: true, rule: rule('claude', 'o1') }, { app: 'codex', orvikId: 'o1' }), read);
  assert.equal(seatRuleRefusalNotice('No such app.').text, "No such app. That didn't change anything.");
  assert.equal(seatRuleRefusalNotice('', { refused: false }).text, 'Quillmere is reading this setting again to show what it is now.');
  assert.deepEqual(seatSourceView({ seat_source: 'standing_rule', seat_rule_id: 'r-codex' }, { read, bot: ADA }).stop?.label,
    'Stop codex connecting without a code');
});

test('markup escapes what the daemon names and locks every button while the card checks', () => {
  const view = card(list([rule('codex', 'o1')], { app_names: { codex: '<img src=x>' } }),
    { notice: { tone: 'error', text: '<b>no</b>' } });
  const html = seatRuleSectionMarkup(view, { orvikId: 'o"1', locked: true });
  assert.ok(!html.includes('<img') && !html.includes('<b>'));
  assert.ok(html.includes('data-seat-rules="o&quot;1"'));
  assert.equal((html.match(/<button/g) ?? []).length, (html.match(/ disabled/g) ?? []).length);
});

test('the copy gate needs some admitted app once the rows are read', () => {
  const yes = () => ({ allowed: true });
  assert.equal(connectCopyGate({ error: 'down', rows: [] }).state, 'unread');
  assert.equal(connectCopyGate({ loaded: false, rows: [] }).state, 'checking');
  assert.equal(connectCopyGate({ loaded: true, rows: null }).state, 'unread');
  assert.equal(connectCopyGate({ loaded: true, rows: [{}], admissionFor: () => { throw new Error('x'); } }).state, 'none');
  assert.deepEqual(connectCopyGate({ loaded: true, rows: [{}], admissionFor: yes }), { allowed: true, state: 'ready', reason: '' });
});

test('both word tables carry the same keys, none empty, and the screens read their columns by locale', () => {
  for (const [tables, words] of [[seatRuleWordTables, seatRuleWords], [launchWordTables, launchWords]]) {
    assert.deepEqual(Object.keys(tables.zh), Object.keys(tables.en));
    assert.ok(Object.values(tables.zh).every((word) => word.trim()));
    for (const [locale, column] of [['zh', 'zh'], ['zh-CN', 'zh'], ['en', 'en'], ['fr', 'en'], [undefined, 'en']]) {
      assert.equal(words(locale), tables[column], `${locale} reads the ${column} column`);
    }
  }
});

const apps = (rows, extra = {}) => ({ orvik_id: 'o1', copy_text: 'Use Quillmere with Ada.', apps: rows, ...extra });
const app = (name, extra = {}) => ({ app: name, app_name: name.toUpperCase(), terminal: true, available: true, outcome: null, ...extra });

test('the launch list takes whole rows only and the section draws a button per available program', () => {
  const read = launchAppsRead(apps([app('codex'), app('codex', { app_name: 'Again' }), app('claude', { outcome: 'not_available' }),
    app('cursor', { available: false, outcome: 'program_not_found' }), app('Bad'), { app: 'x', available: true }]), { orvikId: 'o1' });
  assert.deepEqual(read.apps.map((one) => [one.app, one.available]), [['codex', true], ['claude', false], ['cursor', false]]);
  const view = launchSectionView({ read, bot: ADA, busyApp: 'codex' });
  assert.deepEqual(view.rows.map((row) => [row.kind, row.label ?? row.line]),
    [['open', 'Opening…'], ['not_found', "CURSOR wasn't found on this computer."]]);
  assert.equal(launchAppsRead(apps([], { orvik_id: 'o2' }), { orvikId: 'o1' }).ok, false);
  assert.equal(launchSectionMarkup(launchSectionView({ read: null, bot: ADA }), { orvikId: 'o1' }), '');
});

test("a press's sentence follows the outcome and the terminal, and offers the daemon's text when nothing started", () => {
  const read = launchAppsRead(apps([app('codex')]), { orvikId: 'o1' });
  const press = (answer) => launchPressResult({ app: 'codex', orvik_id: 'o1', app_name: 'Codex', ...answer },
    { app: 'codex', orvikId: 'o1', read, bot: ADA, bots: [ADA, BO] });
  const opened = press({ outcome: 'open_in_terminal', desktop_terminal: 'opened' });
  assert.deepEqual([opened.tone, opened.text, opened.copyText], ['ok', 'Codex opened in a terminal window.', '']);
  for (const word of ['failed', 'unreadable', undefined]) {
    const failed = press({ outcome: 'open_in_terminal', desktop_terminal: word });
    assert.deepEqual([failed.tone, failed.text, failed.copyText], ['warn', "Quillmere couldn't open a terminal window for Codex.",
      'Use Quillmere with Ada.']);
    assert.equal(failed.copyLead, 'Paste this into a new Codex chat instead:');
  }
  assert.equal(press({ outcome: 'open_in_terminal', desktop_terminal: 'no_terminal' }).text,
    "Quillmere couldn't find a terminal app on this computer to open Codex in.");
  assert.equal(press({ outcome: 'flying', message: ' Not today. ' }).text, 'Not today.');
  assert.equal(press({ outcome: 'start_failed', reason: ' exit 3 ' }).reason, 'exit 3');
  const moved = press({ outcome: 'started', rule_moved_from: 'o2', seat_rule: { changed: true, ended_seat: true,
    rule: rule('codex', 'o1') } });
  assert.equal(moved.rule, 'New chats of Codex now connect to Ada when you ask them to use Quillmere.'
    + ' A chat of Codex that was connected to Bo without a code is disconnected.');
  assert.equal(press({ outcome: 'started', seat_rule: { changed: false, ended_seat: false } }).rule,
    'New chats of Codex connect to Ada when you ask them to use Quillmere.');
  const other = launchPressResult({ app: 'claude', orvik_id: 'o1', outcome: 'started', copy_text: 'x' },
    { app: 'codex', orvikId: 'o1', read });
  assert.deepEqual([other.tone, other.text, other.copyText], ['warn', "Quillmere couldn't read the answer about opening CODEX.", '']);
  // A refusal changed nothing; a press whose answer never came may have.
  assert.equal(launchErrorIsRefusal({ category: 'server_rejected' }), true);
  assert.equal(launchErrorIsRefusal({ code: 'not_running', category: 'not_running' }), false);
  assert.equal(launchErrorIsRefusal({ category: 'transport_timeout' }), false);
  assert.equal(launchRefusalResult('No.', { app: 'codex', refused: true }).text, "No. That didn't change anything.");
  assert.equal(launchRefusalResult('It timed out.', { app: 'codex', refused: false }).text, 'It timed out.');
  assert.equal(launchRefusalResult('', { app: 'codex', name: 'Codex' }).text, "Quillmere couldn't open Codex.");
});
