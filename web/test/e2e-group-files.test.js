// End to end: files and skills in a group room, in headless Chromium through
// the page host and the real command handler, against a stand-in daemon
// (o1 Pim) carrying two rooms: its own file share with Stop sharing, a file
// shared by another member with Download, a skill shared from the
// attachment menu, a file event that re-reads the open room, and a share
// that is not polled while another conversation is open; a third room
// holds only an older file fan-out that never posted its card.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { until } from './wait-until.js';
import { appendFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  binDir, launchBrowser, killStandins, makeScratchHome, readStandinLog, recordDaemonEvents, removeScratch, startHost, stopChildren,
} from './e2e-harness.js';

let scratch;
let home;
let host;
let browser;
let page;
const invoked = [];

const NOW_SECS = Math.floor(Date.now() / 1000);
const root = () => path.join(home, '.quillmere');
const dataDir = (id) => path.join(root(), 'bots', id);
const controlDir = () => path.join(root(), 'standin');
const standinLog = () => readStandinLog(home);
const toolCalls = () => standinLog().filter((entry) => entry.kind === 'http' && entry.tool).map((entry) => entry.tool);
const commandOf = (request) => decodeURIComponent(new URL(request.url()).pathname.slice('/__invoke/'.length));

const OWN = 'aa01aa01aa01aa01';
const THEIRS = 'bb02bb02bb02bb02';
const LATER = 'cc03cc03cc03cc03';
const UNREAD = 'dd04dd04dd04dd04';
const OLD = 'ee05ee05ee05ee05';
const members = [
  { quillmere_id: 'self-o1', is_self: true, display_name: 'Pim' },
  { quillmere_id: 'q-bo', display_name: 'Bo' },
  { quillmere_id: 'q-ann', display_name: 'Ann' },
];
const fileCard = (fanoutId, name, size) => JSON.stringify({ qm_group_attachment: 'v2', kind: 'file', fanout_id: fanoutId,
  file_name: name, file_size: size, sha256: 'ab'.repeat(32), store: 'uploading', share_expires_at_ms: (NOW_SECS + 80_000) * 1000 });
const share = (fanoutId, orvik, groupId, name, extra = {}) => ({ orvik, fanout_id: fanoutId, group_id: groupId, kind: 'file',
  file_name: name, file_size: 2048, state: 'available', stored: true, share_expires_at: NOW_SECS + 80_000,
  direct: { serving: 0, waiting: 0 }, history_visible: true, ...extra });

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-group-files-', ['.quillmere']));
  mkdirSync(dataDir('o1'), { recursive: true, mode: 0o700 });
  writeFileSync(path.join(root(), 'orviks.json'), JSON.stringify({ schema_version: 2, default_orvik: 'o1',
    orviks: [{ orvik_id: 'o1', display_name: 'Pim', data_dir: dataDir('o1'), ipc_transport: 'uds',
      ipc_endpoint: path.join(dataDir('o1'), 'agentd.sock') }] }));
  writeFileSync(path.join(dataDir('o1'), 'conversations.json'), JSON.stringify({
    source: 'live', direct: { identity: 'o1', owner_unread: 0 },
    conversations: [['g1', 'Plans'], ['g2', 'Other'], ['g3', 'Old']].map(([id, name]) => ({ kind: 'group', conversation_id: id,
      identity: 'o1', display_name: name, last_message_preview: '', last_activity_at: NOW_SECS - 60, owner_unread_count: 0 })),
  }));
  writeFileSync(path.join(dataDir('o1'), 'skill-catalog.json'), JSON.stringify({ entries: [
    { catalog_id: 'sk-notes', name: 'Notes', host: 'claude', provenance_kind: 'imported', reviewed_at: NOW_SECS - 3600,
      file_count: 1, content_bytes: 10 }] }));
  mkdirSync(controlDir(), { recursive: true });
  writeFileSync(path.join(controlDir(), 'groups.json'), JSON.stringify({ rooms: [
    { group_id: 'g1', name: 'Plans', lifecycle_state: 'active', carriers: ['o1'], members, history: [
      { message_id: 'm2', direction: 'incoming', body: fileCard(THEIRS, 'brief.pdf', 2048), content_type: 'json',
        created_at: (NOW_SECS - 60) * 1000, sender_quillmere_id: 'q-bo' },
      { message_id: 'm1', direction: 'outgoing', sender_orvik: 'o1', body: fileCard(OWN, 'plan.pdf', 2048),
        content_type: 'json', created_at: (NOW_SECS - 120) * 1000 },
      // A file card with one key more than its version has: a card this version cannot read.
      { message_id: 'm3', direction: 'incoming', content_type: 'json', created_at: (NOW_SECS - 180) * 1000,
        sender_quillmere_id: 'q-ann', body: JSON.stringify({ ...JSON.parse(fileCard(UNREAD, 'later.zip', 10)), note: 'v3' }) },
    ] },
    { group_id: 'g2', name: 'Other', lifecycle_state: 'active', carriers: ['o1'], members, history: [
      { message_id: 'm9', direction: 'outgoing', sender_orvik: 'o1', body: fileCard(LATER, 'later.pdf', 2048),
        content_type: 'json', created_at: (NOW_SECS - 30) * 1000 },
    ] },
    { group_id: 'g3', name: 'Old', lifecycle_state: 'active', carriers: ['o1'], members, history: [] },
  ] }));
  writeFileSync(path.join(controlDir(), 'group_files.json'), JSON.stringify({ skill_reads: 2, shares: {
    [OWN]: share(OWN, 'o1', 'g1', 'plan.pdf'),
    [THEIRS]: share(THEIRS, 'bo', 'g1', 'brief.pdf'),
    [LATER]: share(LATER, 'o1', 'g2', 'later.pdf', { state: 'uploading', stored: false,
      upload: { percent: 20, paused: false } }),
    // Counted member by member like a skill, from before files were shares.
    [OLD]: { orvik: 'o1', fanout_id: OLD, group_id: 'g3', kind: 'file', file_name: 'old.pdf', file_size: 2048,
      state: 'in_progress', recipients: 2, sent: 1, pending: 1, in_flight: 0, failed: 0, cancelled: 0,
      started_at: NOW_SECS - 600, card_state: 'not_posted' },
  } }));
  writeFileSync(path.join(controlDir(), 'script.json'), JSON.stringify({ rules: [] }));
  // The member's landed copy of brief.pdf, as the daemon keeps it.
  mkdirSync(path.join(dataDir('o1'), 'transfers', 'incoming'), { recursive: true });
  writeFileSync(path.join(dataDir('o1'), 'transfers', 'incoming', 'brief.pdf'), 'brief bytes');
  let base;
  ({ child: host, base } = await startHost(home, {
    env: { QUILLMERE_DESKTOP_AGENTD_BIN: path.join(binDir, 'quillmere-agentd'), QUILLMERE_DESKTOP_KEEPALIVE_TICK_SECS: '3600',
      ...fileHandoffEnv() },
  }));
  browser = await launchBrowser(scratch, home, { viewport: { width: 1280, height: 900 } });
  page = await browser.newPage();
  page.on('request', (request) => {
    if (request.url().includes('/__invoke/')) invoked.push({ command: commandOf(request), body: request.postData() ?? '' });
  });
  await page.route('**/favicon.ico', (route) => route.fulfill({ status: 404, body: '' }));
  await page.goto(`${base}/`, { waitUntil: 'load' });
  await page.waitForSelector('#app[data-boot="ready"]', { timeout: 20000 });
  await page.evaluate(async () => {
    const { FIRST_RUN_KEY, firstRunCompletedState } = await import('/src/core/first-run-model.js');
    localStorage.setItem(FIRST_RUN_KEY, JSON.stringify(firstRunCompletedState()));
  });
  await recordDaemonEvents(page);
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('#app[data-boot="ready"]', { timeout: 20000 });
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host]);
  killStandins(home);
  removeScratch(scratch);
});

async function openRoom(groupId) {
  if (!(await page.$(`[data-cv-open="g:${groupId}"]`))) {
    await page.waitForSelector('[data-rail="groups"]', { timeout: 30000 });
    await page.click('[data-rail="groups"]');
  }
  await page.waitForSelector(`[data-cv-open="g:${groupId}"]`, { timeout: 30000 });
  await page.click(`[data-cv-open="g:${groupId}"]`);
  await page.waitForSelector(`[data-group-pane="g:${groupId}"]`, { timeout: 20000 });
}

// Programs that write down the path they were given stand in for the
// desktop's opener and file manager; the save panel answers a path in the
// scratch home.
function openedLog() { return path.join(home, 'opened.log'); }
function revealedLog() { return path.join(home, 'revealed.log'); }
function savedCopy() { return path.join(home, 'Saved', 'brief copy.pdf'); }
function fileHandoffEnv() {
  const recorder = (name, log) => {
    const program = path.join(home, name);
    writeFileSync(program, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
    return program;
  };
  mkdirSync(path.join(home, 'Saved'), { recursive: true });
  mkdirSync(path.join(home, 'tmp'), { recursive: true });
  return { QUILLMERE_PAGE_HOST_OPENER: recorder('opener', openedLog()), QUILLMERE_PAGE_HOST_REVEALER: recorder('revealer', revealedLog()),
    QUILLMERE_PAGE_HOST_SAVE_AS: savedCopy(), TMPDIR: path.join(home, 'tmp') };
}
const linesOf = (file) => (existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : []);

const cardSelector = (fanoutId, groupId = 'g1') => `[data-attachment-card="o1:${groupId}:${fanoutId}"]`;
const buttonIn = (fanoutId, label) => page.locator(`${cardSelector(fanoutId)} button`, { hasText: label });
const waitFor = (check, what) => until(check, what, { pollMs: 100 });

test('as a member, Download makes the daemon see the download and then its confirmation', { timeout: 120000 }, async () => {
  await openRoom('g1');
  await buttonIn(THEIRS, 'Download').waitFor({ timeout: 60000 });
  await buttonIn(THEIRS, 'Download').click();
  await waitFor(() => toolCalls().includes('confirm'), 'the confirmation');
  const calls = toolCalls();
  assert.ok(calls.indexOf('group_file_download') < calls.lastIndexOf('confirm'));
  // The landed copy offers its own actions once the card is read again.
  await buttonIn(THEIRS, 'Open').waitFor({ timeout: 60000 });
});

test('a card this version cannot read says so, never that it is a skill', { timeout: 120000 }, async () => {
  await openRoom('g1');
  const unread = '[data-group-pane] .attachment-bubble[data-msg="g:o1:g1:m3"]';
  await page.waitForSelector(unread, { timeout: 30000 });
  assert.deepEqual(await page.$eval(unread, (el) => [el.querySelector('.attachment-title').textContent,
    el.querySelector('.attachment-detail').textContent, el.querySelector('.attachment-icon').textContent]),
  ['Group attachment', "Details aren't available in this version.", '📎']);
  assert.doesNotMatch(await page.$eval(unread, (el) => el.textContent), /Skill|later\.zip|qm_group_attachment/);
});

test('Stop sharing toasts that members cannot download it any more', { timeout: 120000 }, async () => {
  await buttonIn(OWN, 'Stop sharing').waitFor({ timeout: 30000 });
  await buttonIn(OWN, 'Stop sharing').click();
  await page.waitForFunction(() => document.querySelector('.toast')?.textContent.includes('Sharing stopped'), null,
    { timeout: 20000 });
  assert.match(await page.$eval('.toast', (el) => el.textContent),
    /Members can't download it any more\. Files they already downloaded stay with them\./u);
  await page.waitForFunction((sel) => !document.querySelector(sel), `${cardSelector(OWN)} [data-action="group-attachment-cancel"]`,
    { timeout: 20000 });
});

test('a skill shared from the attachment menu shows its card with progress, then Sent, with no toast', { timeout: 120000 },
  async () => {
    await page.evaluate(() => { document.querySelector('.toast')?.remove(); });
    await page.click('[data-group-composer] [data-cv-attach="true"]');
    await page.click('[data-attach-menu] [data-cv-attach-skill]');
    const skill = page.locator('[data-cv-group-attachment-skill="Notes"]');
    await skill.waitFor({ timeout: 20000 });
    await skill.click();
    const card = page.locator('[data-group-pane] .attachment-card', { hasText: '🎁' });
    await card.locator('[role="progressbar"]').waitFor({ timeout: 20000 });
    await page.waitForFunction(() => [...document.querySelectorAll('[data-group-pane] .attachment-card')]
      .some((el) => el.textContent.includes('Notes') && el.querySelector('.attachment-detail')?.textContent === 'Sent'),
    null, { timeout: 30000 });
    assert.equal(await page.$$eval('.toast', (els) => els.filter((el) => el.textContent.includes('reached everyone')).length), 0);
  });

test('a file event re-reads the open room’s files and resources', { timeout: 120000 }, async () => {
  await page.waitForFunction(() => window.__daemonEventKinds.includes('open'), null, { timeout: 30000 });
  const before = invoked.length;
  const line = { event: 'file_activity_changed', id: 'fa-e2e', data: { event_kind: 'file_activity_changed', orvik_id: 'o1',
    revision: 1000, group_id: 'g1', occurred_at: Date.now() } };
  appendFileSync(path.join(dataDir('o1'), 'events.jsonl'), `${JSON.stringify(line)}\n`);
  await waitFor(() => {
    const names = invoked.slice(before).map((one) => one.command);
    return names.includes('desktop_group_files') && names.includes('desktop_group_attachment_resource');
  }, 'the files and a resource read again');
});

test('a file share is not polled while another conversation is open, and is read once when its room is shown',
  { timeout: 120000 }, async () => {
    await openRoom('g2');
    await page.locator(cardSelector(LATER, 'g2')).waitFor({ timeout: 30000 });
    const statusReads = () => invoked.filter((one) => one.command === 'desktop_group_attachment_status'
      && JSON.parse(one.body || '{}').fanoutId === LATER).length;
    await waitFor(() => statusReads() >= 1, 'the first status read');
    await openRoom('g1');
    const away = statusReads();
    await new Promise((resolve) => setTimeout(resolve, 6000));
    assert.ok(statusReads() <= away + 1, 'at most the read already in flight while out of sight');
    const settled = statusReads();
    await openRoom('g2');
    // Shown, the share is polled again every few seconds: a loaded machine may
    // report the next poll's request before this wait looks, so it waits for
    // the first read past the settled count, not for exactly one.
    await waitFor(() => statusReads() > settled, 'a read when the room is shown');
  });

test('a landed copy opens as a private copy, shows in its folder and saves where the owner chose', { timeout: 120000 },
  async () => {
    await openRoom('g1');
    await buttonIn(THEIRS, 'Open').waitFor({ timeout: 60000 });
    await buttonIn(THEIRS, 'Open').click();
    await waitFor(() => linesOf(openedLog()).length === 1, 'the opener');
    const [opened] = linesOf(openedLog());
    assert.match(opened, /\/tmp\/quillmere-open-[0-9a-f]{16}\/brief\.pdf$/u);
    assert.equal(readFileSync(opened, 'utf8'), 'brief bytes');

    await buttonIn(THEIRS, 'Show in folder').click();
    await waitFor(() => linesOf(revealedLog()).length === 1, 'the file manager');
    assert.deepEqual(linesOf(revealedLog()), [path.join(dataDir('o1'), 'transfers', 'incoming', 'brief.pdf')]);

    await buttonIn(THEIRS, 'Save a copy').click();
    await page.waitForFunction(() => document.querySelector('.toast')?.textContent.includes('Copy saved'), null,
      { timeout: 20000 });
    assert.match(await page.$eval('.toast', (el) => el.textContent), /“brief\.pdf” was copied where you chose\./u);
    assert.equal(readFileSync(savedCopy(), 'utf8'), 'brief bytes');
  });

test('a member\'s file card opens the message menu with its text verbs greyed; an own share still going out has none',
  { timeout: 120000 }, async () => {
    await openRoom('g1');
    const theirs = '[data-group-pane] .attachment-bubble[data-cv-mid="g:o1:g1:m2"]';
    await page.waitForSelector(theirs, { timeout: 30000 });
    const because = ' — this row is a file.';
    const expected = [['Reply', true, `There's nothing written here to quote${because}`],
      ['Copy', true, `There's nothing written here to copy${because}`],
      ['Forward…', true, `There's nothing written here to pass along${because}`],
      ['Start a collaboration from this', true, `There's nothing written here to start from${because}`],
      ['Select', false, ''], ['Remove from this device', false, '']];
    const drawn = () => page.$$eval('.ctx-menu [role="menuitem"]',
      (items) => items.map((item) => [item.textContent, item.disabled, item.title]));
    await page.click(`${theirs} .attachment-title`, { button: 'right' });
    await page.waitForSelector('.ctx-menu [data-cv-msgselect]', { timeout: 10000 });
    assert.deepEqual(await drawn(), expected);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.ctx-menu', { state: 'detached', timeout: 10000 });
    await page.hover(`${theirs} .attachment-title`);
    await page.click(`${theirs} > [data-cv-msgmore]`);
    await page.waitForSelector('.ctx-menu [data-cv-msgselect]', { timeout: 10000 });
    assert.deepEqual(await drawn(), expected, 'the ⋯ opens the same menu');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.ctx-menu', { state: 'detached', timeout: 10000 });

    await openRoom('g2');
    await page.locator(cardSelector(LATER, 'g2')).waitFor({ timeout: 30000 });
    await waitFor(() => invoked.some((one) => one.command === 'desktop_group_attachment_status'
      && JSON.parse(one.body || '{}').fanoutId === LATER), 'the share\'s status read');
    await page.waitForFunction(() => document.querySelector('[data-group-pane] .attachment-bubble[data-msg="g:o1:g2:m9"]')
      && !document.querySelector('[data-group-pane] .attachment-bubble[data-msg="g:o1:g2:m9"][data-cv-mid]'), null,
    { timeout: 20000 });
    assert.equal(await page.$('[data-group-pane] .attachment-bubble[data-msg="g:o1:g2:m9"] [data-cv-msgmore]'), null);
  });

test('an older file fan-out with no card is found by the room\'s latest read and drawn counted, and Stop sending cancels it as a send',
  { timeout: 120000 }, async () => {
    await openRoom('g3');
    const old = page.locator(cardSelector(OLD, 'g3'));
    await old.waitFor({ timeout: 30000 });
    await old.locator('button', { hasText: 'Stop sending' }).waitFor({ timeout: 30000 });
    assert.deepEqual(await old.evaluate((el) => [el.querySelector('.tag').textContent,
      el.querySelector('.attachment-icon').textContent, el.querySelector('.attachment-title').textContent,
      el.querySelector('.attachment-detail').textContent]),
    ['Latest group attachment · Pim', '📎', 'old.pdf', '2.0 KB · Sending… 1 of 2 delivered']);
    assert.doesNotMatch(await old.textContent(), /Checking…/u);

    // A read of it that fails keeps its status and adds Check again, under the card's "⋯".
    const script = path.join(controlDir(), 'script.json');
    writeFileSync(script, JSON.stringify({ rules: [{ tool: 'group_attachment_status', close: true }] }));
    const more = old.locator('details.v7-more');
    await more.locator('.v7-menu button', { hasText: 'Check again' }).waitFor({ state: 'attached', timeout: 60000 });
    assert.deepEqual(await old.locator('.attachment-actions > button').allTextContents(), ['Stop sending']);
    assert.equal(await more.locator('.v7-menu').isVisible(), false);
    await old.locator('.attachment-actions > button').focus();
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'More actions for old.pdf');
    await page.keyboard.press('Enter');
    const menu = more.locator('.v7-menu');
    await menu.waitFor({ state: 'visible', timeout: 10000 });
    const box = await menu.boundingBox();
    const view = page.viewportSize();
    assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= view.width && box.y + box.height <= view.height,
      `the menu inside the window: ${JSON.stringify(box)}`);
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'hidden', timeout: 10000 });
    writeFileSync(script, JSON.stringify({ rules: [] }));
    await old.locator('summary').click();
    await more.locator('.v7-menu button', { hasText: 'Check again' }).click();
    await page.waitForFunction((sel) => !document.querySelector(`${sel} [data-action="group-attachment-retry"]`),
      cardSelector(OLD, 'g3'), { timeout: 30000 });

    // Stop sending cancels it as a send: the daemon's answer carries its counts, the
    // toast is a send's, and the status read again is the cancelled send.
    // Once the card's own copy is read, Stop sending sits under its "⋯" beside the file's actions.
    await old.locator('button', { hasText: 'Open' }).waitFor({ timeout: 30000 });
    const stop = more.locator('.v7-menu button', { hasText: 'Stop sending' });
    await page.evaluate(() => { document.querySelector('.toast')?.remove(); });
    const answered = page.waitForResponse((response) => commandOf(response.request()) === 'desktop_group_attachment_cancel',
      { timeout: 30000 });
    await old.locator('summary').click();
    await stop.click();
    const answer = await (await answered).json();
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.deepEqual([answer.value.status, answer.value.fanout_id, answer.value.stopped, answer.value.already_sent],
      ['cancelled', OLD, 1, 1], JSON.stringify(answer));
    await page.waitForFunction(() => document.querySelector('.toast')?.textContent.includes('Stopping…'), null,
      { timeout: 20000 });
    assert.match(await page.$eval('.toast', (el) => el.textContent), /Anything already on its way may still finish\./u);
    assert.doesNotMatch(await page.$eval('.toast', (el) => el.textContent), /Sharing stopped/u);
    // The status read again is the daemon's cancelled send: terminal, counted, its Stop gone.
    await page.waitForFunction((sel) => {
      const card = document.querySelector(sel);
      return card && !card.querySelector('[data-action="group-attachment-cancel"]');
    }, cardSelector(OLD, 'g3'), { timeout: 30000 });
    const shares = JSON.parse(readFileSync(path.join(controlDir(), 'group_files.json'), 'utf8')).shares;
    assert.deepEqual([shares[OLD].state, shares[OLD].cancelled, shares[OLD].pending], ['cancelled', 1, 0]);
    assert.match(await old.locator('.attachment-detail').textContent(), /^2\.0 KB · Sent to 1 of 2/u);
  });
