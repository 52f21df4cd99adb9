// End to end: an orvik's AI sessions in headless Chromium through the page
// host and the real command handler, against a stand-in that holds one live
// Codex seat, a session with a transcript whose words look secret, and its
// recording settings. The Readiness card disconnects the seat with one
// request; the Records tab's switch answered 400 and 500 says so and reads
// again; keeping the session asks first and "Keep it" sends the digest back;
// the kept copy shows its first 20,000 characters; the Overview's backup line
// says what never travels with a backup; a new duty check sends its exact
// task and reads its attestation about every 2 s.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { until } from './wait-until.js';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  launchBrowser, makeScratchHome, openReadyPage, removeScratch, startStandinRoster, stopChildren,
} from './e2e-harness.js';

let scratch;
let home;
let host;
let daemons = [];
let dataDirs;
let browser;
let base;

const CONN = 'CONN-0000000A';
const WORDS = `my api key is here ${'x'.repeat(20_001 - 19)}`;
const commandOf = (request) => decodeURIComponent(new URL(request.url()).pathname.slice('/__invoke/'.length));
const recordsFile = () => path.join(dataDirs.a1, 'session-records.json');

function seat() {
  return { schema: 'quillmere.readiness_session.v1', status: 'active', orvik_id: 'a1', program_name: 'Codex',
    program_kind: 'named', session_reference: 'SESS-0000000B', connection_reference: CONN, bound_at_ms: Date.now() - 60_000,
    last_active_ms: Date.now() - 5_000, requires_reselection: false, seat_source: 'connect_code', connect_code_issuer: 'desktop',
    seat_recovery: { schema: 'quillmere.seat-recovery-row.v1', orvik_id: 'a1', session_reference: 'SESS-0000000B',
      generation: `sr1:${'0'.repeat(32)}`, authority: 'saved_owner', identity_integrity: 'same', directory_instance: 'same',
      selection: 'usable', recovery_route: 'none', reason: 'none', next_step: 'none',
      identity_disclosure: 'safe_reference_only' } };
}

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-session-records-', ['.quillmere']));
  ({ host, base, daemons, dataDirs } = await startStandinRoster(home, [['a1', 'Ada']], {
    prepare: (id, dataDir) => {
      writeFileSync(path.join(dataDir, 'session-records.json'), JSON.stringify({
        categories: { context: true, file: true, skills: true },
        storage_bytes: 4096,
        sessions: [{ session_id: 's1', host_kind: 'codex', host_program: 'Codex', host_program_kind: 'named',
          identity_quality: 'session', session_reference: 'SESS-0000000B', transcript_path: '/tmp/s1.jsonl',
          transcript_bytes: 30_000, last_seen_at: Math.floor(Date.now() / 1000) - 60 }],
        connections: [{ binding_id: 'b1', host_id: 'codex', host_program: 'Codex', host_program_kind: 'named',
          identity_level: 'session', exact_session_available: true, session_reference: 'SESS-0000000B',
          connection_reference: CONN, live: true, connected_at_ms: Date.now() - 60_000 }],
        readiness_sessions: [seat()],
        seat_recovery_read: { schema: 'quillmere.seat-recovery-read.v1', state: 'complete', reason: 'none' },
        activity_records: { 's1:codex': [{ record_id: 'r1', kind: 'context', byte_len: 40 }] },
        transcripts: { 's1:codex': WORDS },
      }));
    },
  }));
  browser = await launchBrowser(scratch, home);
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host, ...daemons]);
  removeScratch(scratch);
});

function recordInvokes(page) {
  const sent = [];
  page.on('request', (request) => {
    if (request.url().includes('/__invoke/')) sent.push({ command: commandOf(request), args: JSON.parse(request.postData() || '{}') });
  });
  return sent;
}

// The stand-in rewrites its file on every write: edit what it holds now.
function script(change) {
  const doc = JSON.parse(readFileSync(recordsFile(), 'utf8'));
  change(doc);
  writeFileSync(recordsFile(), JSON.stringify(doc));
}

test('the Readiness card disconnects one seat with one request; the backup line says what never travels', { timeout: 120000 }, async () => {
  const page = await openReadyPage(browser, base);
  const sent = recordInvokes(page);
  await page.evaluate(async () => (await import('/src/roster/profile-page.js')).openProfile('a1'));
  await page.waitForSelector(`[data-session-release="${CONN}"]`, { timeout: 30000 });
  assert.ok((await page.textContent('[data-prof-backup]')).includes('Activity records and any copies you kept never travel with'
    + ' a backup; they stay on this device only. The Journal goes in only when you include it.'));
  await page.click(`[data-session-release="${CONN}"]`);
  await page.waitForSelector('[data-session-release-dialog]');
  assert.equal(await page.textContent('[data-session-release-dialog] h2'), 'Disconnect Codex?');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Keep it connected');
  await page.click('[data-session-release-confirm]');
  await page.waitForFunction(() => document.querySelector('[data-session-release-dialog]')?.textContent.includes('Disconnected.'),
    null, { timeout: 20000 });
  const releases = sent.filter((call) => call.command === 'desktop_session_release_exact');
  assert.equal(releases.length, 1);
  assert.match(releases[0].args.requestId, new RegExp(`^release:a1:${CONN}$`));
  await page.waitForFunction((ref) => !document.querySelector(`[data-drive-row="${ref}"]`), CONN, { timeout: 20000 });
  await page.close();
});

test('the Records tab: a refused and a lost switch each say so and read again; keeping asks first; a long copy is cut',
  { timeout: 180000 }, async () => {
    const page = await openReadyPage(browser, base);
    const sent = recordInvokes(page);
    await page.evaluate(async () => (await import('/src/roster/profile-page.js')).openProfile('a1', 'recording'));
    await page.waitForSelector('[data-cv-recswitch="a1:context:off"]', { timeout: 30000 });
    for (const [status, words] of [[400, 'That setting could not be saved.'],
      [500, "Quillmere couldn't confirm whether that was saved, so it's checking the setting again."]]) {
      script((doc) => { doc.switch_status = status; });
      await page.waitForSelector('[data-cv-recswitch]:not([disabled])');
      const reads = sent.filter((call) => call.command === 'desktop_session_context_status').length;
      await page.click('[data-cv-recswitch]');
      await page.waitForFunction((text) => document.body.textContent.includes(text), words, { timeout: 20000 });
      await until(() => sent.filter((call) => call.command === 'desktop_session_context_status').length > reads,
        `the re-read after ${status}`, { pollMs: 50 });
      assert.equal(await page.getAttribute('[data-cv-recswitch]', 'aria-checked'), 'true', 'the switch stays where it was read');
    }
    script((doc) => { delete doc.switch_status; });

    // Session details on the Overview: open the session, keep it, answer the scanner, view the copy.
    await page.click('#prof-tab-overview');
    await page.waitForSelector('[data-session-details-toggle]');
    await page.click('[data-session-details-toggle]');
    await page.waitForSelector('[data-cv-actsession]', { timeout: 20000 });
    await page.click('[data-cv-actsession]');
    await page.waitForFunction(() => document.querySelector('.session-row-body')?.textContent.includes('Conversations 1'),
      null, { timeout: 20000 });
    await page.click('[data-cv-actarchive]');
    await page.waitForSelector('[data-cv-actarchiveconfirm]', { timeout: 20000 });
    assert.match(await page.textContent('.activity-confirm'), /shaped like a api key in this session\..*Keep it anyway\?/);
    await page.click('[data-cv-actarchiveconfirm]');
    await page.waitForSelector('[data-cv-actview]', { timeout: 20000 });
    const creates = sent.filter((call) => call.command === 'desktop_session_archive_create').map((call) => call.args);
    assert.equal(creates.length, 2);
    assert.equal(creates[0].acknowledgedSourceSha256, '');
    assert.match(creates[1].acknowledgedSourceSha256, /^[0-9a-f]{64}$/);
    await page.click('[data-cv-actview]');
    await page.waitForSelector('.kept-text', { timeout: 20000 });
    assert.equal((await page.textContent('.kept-text')).length, 20_000);
    assert.match(await page.textContent('.kept-viewer'), /Showing the beginning of this copy\./);
    const markup = await page.content();
    assert.ok(!markup.includes('"s1') && !markup.includes('b1"'), 'no raw session or binding id in the page');
    await page.close();
  });

test('a new duty check sends its exact task and reads its attestation about every 2 s', { timeout: 120000 }, async () => {
  const page = await openReadyPage(browser, base);
  const sent = [];
  page.on('request', (request) => {
    if (request.url().includes('/__invoke/')) {
      sent.push({ command: commandOf(request), args: JSON.parse(request.postData() || '{}'), at: Date.now() });
    }
  });
  await page.evaluate(async () => (await import('/src/roster/profile-page.js')).openProfile('a1'));
  await page.waitForSelector('[data-readiness-state]', { timeout: 30000 });
  const text = await page.evaluate(async () => {
    const card = await import('/src/sessions/readiness-card.js');
    const { bots } = await import('/src/core/app-state.js');
    void card.startActivationHandoff(bots().find((row) => row.orvik_id === 'a1'));
    return card.DUTY_CHECK_TEXT;
  });
  const attests = () => sent.filter((call) => call.command === 'desktop_activation_attestation');
  await until(() => attests().length >= 3, 'three attestation reads', { pollMs: 100 });
  const tells = sent.filter((call) => call.command === 'desktop_owner_line_tell');
  assert.equal(tells.length, 1);
  assert.deepEqual({ orvikId: tells[0].args.orvikId, kind: tells[0].args.kind, body: tells[0].args.body },
    { orvikId: 'a1', kind: 'agenda', body: text });
  const times = attests().map((call) => call.at);
  assert.ok(times.length >= 3, `${times.length} attestation reads`);
  for (let i = 2; i < times.length; i += 1) {
    const gap = times[i] - times[i - 1];
    assert.ok(gap >= 1500 && gap < 6000, `attestation read ${gap} ms after the one before`);
  }
  await page.close();
});
