// End to end: what the owner reads when the stand-in daemon answers a list
// read with a payload that does not parse, or a command-line run ends with a
// native exception's last words on standard error. Each surface shows its own
// sentence; the raw text reaches the diagnostics log as it stood.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { makeScratchHome, removeScratch, stopChildren } from './e2e-harness.js';
import { killStandins, orvikRoot, seedOrvik, startPage } from './contacts-fixture.js';
import { until } from './wait-until.js';

// A run's standard error as the C++ runtime leaves it, and the one line it
// is in the log (white space collapsed), for each run apart.
const CRASH = (what) => `terminate called after throwing an instance of 'std::runtime_error'\n  what():  ${what}`;
const CRASH_LOGGED = (what) => `terminate called after throwing an instance of 'std::runtime_error' what(): ${what}`;
const UNPARSED = (tool) => `parse ${tool} result: the answer is not valid JSON at line 1, column 14`;

let scratch;
let home;
let host;
let browser;
let page;

const diagnostics = () => {
  const file = path.join(home, '.local', 'share', 'app.quillmere.desktop', 'diagnostics.log');
  return existsSync(file) ? readFileSync(file, 'utf8') : '';
};
// The page appends through a command; the line lands once that call is served.
const logged = (line) => until(() => diagnostics().includes(line), `the diagnostics line ${line}`, { pollMs: 50 });
// The first text the page's state holds at `pathWords` (a re-read empties it
// for a moment, so it is read in the same turn as it is found).
async function firstStateText(pathWords) {
  await page.evaluate(async () => { window.quillmereTestState = (await import('/src/core/app-state.js')).state; });
  const found = await page.waitForFunction((words) => words.reduce((value, word) => value?.[word],
    window.quillmereTestState) || false, pathWords, { timeout: 60000, polling: 50 });
  return found.jsonValue();
}
const bodyText = () => page.evaluate(() => document.body.innerText);

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-raw-failures-', ['.quillmere']));
  seedOrvik(home, { contacts: [{ contact_id: 'c1', name: 'Ana' }], groups: [{ id: 'g1', name: 'Garden club' }] });
  writeFileSync(path.join(orvikRoot(home), 'standin', 'script.json'), JSON.stringify({ rules: [
    { tool: 'contact_list', payload_text: '{"a":"cut off' },
    { tool: 'group_list', payload_text: '{"a":"cut off' },
    { cli: ['orvik', 'templates'], exit_code: 1, stdout: '', stderr: CRASH('no templates') },
    // Unfolding the hub reads the policy, and opening the backup form reads it again after a failure.
    { cli: ['backup', 'policy'], times: 2, exit_code: 1, stdout: '', stderr: CRASH('no policy') },
    { cli: ['backup', 'preview'], exit_code: 1, stdout: '', stderr: CRASH('no preview') },
  ] }));
  ({ host, browser, page } = await startPage(scratch, home));
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host]);
  killStandins(home);
  removeScratch(scratch);
});

test('a contact or group list that does not parse gives the surface its sentence and the log the reader\'s words',
  { timeout: 120000 }, async () => {
    await page.waitForSelector('[data-rail-orvik="o1"]', { timeout: 30000 });
    await page.click('[data-rail-orvik="o1"]');
    const cases = [
      [['contactsByOrvik', 'o1', 'error'], "That ORvik is offline or can't be reached right now.", UNPARSED('contact_list')],
      [['chats', 'groupLists', 'o1', 'error'], 'The group list could not be read just now.', UNPARSED('group_list')],
    ];
    for (const [where, sentence, raw] of cases) {
      assert.equal(await firstStateText(where), sentence, where.join('.'));
      await logged(raw);
    }
    assert.doesNotMatch(await bodyText(), /not valid JSON|parse \w+ result/);
  });

test('a role template run that ends on a native exception shows the screen\'s sentence', { timeout: 120000 }, async () => {
  await page.evaluate(async () => (await import('/src/frame/navigation.js')).activateShellView('recruitment'));
  await page.waitForFunction(() => document.body.innerText
    .includes('Role templates are unavailable. Check the local service and try again.'), null, { timeout: 60000 });
  assert.doesNotMatch(await bodyText(), /terminate called|std::/);
  await logged(CRASH_LOGGED('no templates'));
});

test('a backup policy run that ends on a native exception keeps its fixed sentence and logs what it said',
  { timeout: 120000 }, async () => {
    await page.click('.nav-item[data-nav="systems"]');
    await page.click('[data-systems-group-select="backup"]');
    await page.click('[data-backup-restore-toggle]');
    await page.click('[data-sys-move-open="backup"]');
    await page.waitForFunction(() => document.body.innerText
      .includes('Password requirements could not be checked. Try again.'), null, { timeout: 60000 });
    assert.doesNotMatch(await bodyText(), /terminate called|std::/);
    await logged(CRASH_LOGGED('no policy'));
  });

test('a backup preview run that ends on a native exception shows the preview\'s fallback', { timeout: 120000 }, async () => {
  // The hub and the backup form may share one policy read when the first is
  // slow, leaving a scripted failure for the restore form: from here on the
  // policy reads well, so Preview waits only for the read the form starts.
  writeFileSync(path.join(orvikRoot(home), 'standin', 'script.json'), JSON.stringify({ rules: [
    { cli: ['backup', 'preview'], exit_code: 1, stdout: '', stderr: CRASH('no preview') },
  ] }));
  await page.click('[data-sys-move-open="restore"]');
  await page.fill('#restore-file', path.join(scratch, 'ada.quillmere-backup'));
  await page.fill('#restore-password', 'correct horse battery staple 42!');
  await page.click('[data-restore-preview]:not([disabled])');
  await page.waitForFunction(() => document.body.innerText.includes('That backup could not be previewed.'), null,
    { timeout: 60000 });
  assert.doesNotMatch(await bodyText(), /terminate called|std::/);
  const runs = readFileSync(path.join(orvikRoot(home), 'standin', 'log.jsonl'), 'utf8').split('\n').filter(Boolean)
    .map((line) => JSON.parse(line)).filter((entry) => entry.kind === 'cli' && entry.args[0] === 'backup'
      && entry.args[1] === 'preview');
  assert.equal(runs.length, 1, 'the preview ran once');
  await logged(CRASH_LOGGED('no preview'));
});
