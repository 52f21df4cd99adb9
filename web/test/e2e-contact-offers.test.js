// End to end in headless Chromium through the page host, against one
// serving stand-in daemon "nova" whose contact Ana sent a skill update that
// asks for more powers and shared a team template: the held card installs
// with the daemon's own sentence, a Stop updates button stops on its second
// press, the offer's review imports it, and the app tick reads the updates
// at most once a minute; on the Profile the Skills section lists the
// catalog, stops a followed skill's updates and removes a skill, each on a
// second press.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  binDir, faintTexts, inTheme, launchBrowser, makeScratchHome, openReadyPage, readStandinLog, removeScratch, serveStandin,
  startHost, stopChildren,
} from './e2e-harness.js';

const ID = 'nova';
const NOW_S = Math.floor(Date.now() / 1000);

let scratch;
let home;
let host;
let base;
let browser;
let dataDir;
const daemons = [];

const seed = (name, value) => writeFileSync(path.join(dataDir, name), JSON.stringify(value));
const standinLog = () => readStandinLog(home);
const updateReads = () => standinLog().filter((entry) => entry.kind === 'http' && entry.method === 'POST'
  && entry.target === '/api/v1/skill/updates');

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-offers-', ['.quillmere']));
  dataDir = path.join(home, '.quillmere', 'bots', ID);
  mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  writeFileSync(path.join(dataDir, 'ipc-token'), `token-${ID}\n`, { mode: 0o600 });
  seed('conversations.json', { source: 'live', direct: { owner_unread: 0, last_activity_at: NOW_S - 30 },
    conversations: [{ kind: 'contact', conversation_id: 'c-ana', display_name: 'Ana', last_activity_at: NOW_S - 60,
      last_message_preview: 'Try my notes skill', owner_unread_count: 0, teammate_unread_count: 0 }] });
  seed('contacts.json', { contacts: [{ contact_id: 'c-ana', display_name: 'Ana', pairing_state: 'paired' }] });
  seed('messages.json', { messages: [{ message_id: 'm-1', contact_id: 'c-ana', direction: 'incoming',
    body: 'Try my notes skill', created_at: NOW_S - 60 }] });
  seed('skill-updates.json', { updates: [{ update_id: 'u-1', subscription_id: 's-1', contact_id: 'c-ana', from: 'Ana',
    skill_name: 'notes', status: 'held_needs_decision', preview: 'yellow', pi_blocked: false, inspectable: true,
    adds_permissions: true, wants: 'It now wants to read your calendar.', changes: ['reads the calendar'] }] });
  seed('skill-subscriptions.json', { subscriptions: [{ subscription_id: 's-1', contact_id: 'c-ana', skill_name: 'notes',
    state: 'active', role: 'subscriber', can_stop_updates: true },
  { subscription_id: 's-2', contact_id: 'c-ana', contact_name: 'Ana', skill_name: 'digest', catalog_id: 'c-digest',
    state: 'active', role: 'subscriber', can_stop_updates: true }] });
  seed('skill-catalog.json', { entries: [
    { catalog_id: 'c-digest', name: 'digest', host: 'claude', provenance_kind: 'local_import', reviewed_at: NOW_S - 3600 },
    { catalog_id: 'c-draft', name: 'draft', host: '', provenance_kind: 'local_import', reviewed_at: NOW_S - 7200 },
  ] });
  seed('team-templates.json', { items: [{ import_id: 'imp-1', source_contact_id: 'c-ana', state: 'quarantined',
    trust_label: 'verified', received_at: NOW_S - 300, expires_at: NOW_S + 7 * 86_400, display_name: 'Researcher',
    description: 'Finds and checks sources.', import_action: 'create_new',
    sections: { boundaries: { incoming: 'Ask before sending anything.' }, role: { incoming: 'Finds sources.' } } }] });
  const { child, socket } = await serveStandin(home, ID, dataDir);
  daemons.push(child);
  writeFileSync(path.join(home, '.quillmere', 'orviks.json'), JSON.stringify({ schema_version: 2, default_orvik: ID,
    orviks: [{ orvik_id: ID, display_name: 'Nova', data_dir: dataDir, ipc_transport: 'uds', ipc_endpoint: socket }] }));
  ({ child: host, base } = await startHost(home, {
    env: { QUILLMERE_DESKTOP_AGENTD_BIN: path.join(binDir, 'quillmere-agentd'), QUILLMERE_DESKTOP_KEEPALIVE_TICK_SECS: '3600' },
  }));
  browser = await launchBrowser(scratch, home, { viewport: { width: 1280, height: 800 } });
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host, ...daemons]);
  removeScratch(scratch);
});

const openPage = (options) => openReadyPage(browser, base, options);

test('Ana\'s conversation shows the held update; Install it settles with the daemon\'s sentence; Stop updates takes two presses',
  { timeout: 120000 }, async () => {
    const page = await openPage();
    await page.waitForSelector('[data-rail-orvik="nova"]', { timeout: 30000 });
    await page.click('[data-rail-orvik="nova"]');
    await page.waitForSelector('[data-cv-open="c:nova:c-ana"]', { timeout: 30000 });
    await page.click('[data-cv-open="c:nova:c-ana"]');
    const card = '[data-skill-update="u-1"]';
    await page.waitForSelector(`${card} [data-cv-skillupdatedecide]`, { timeout: 30000 });
    assert.equal(await page.textContent(`${card} strong`), "↻ Ana's update to “notes” asks for extra powers");
    assert.deepEqual(await page.$$eval(`${card} button`, (keys) => keys.map((key) => key.textContent)),
      ['Install it', 'Not this one']);
    // The note is drawn small, in an ink that still reads at 4.5:1 on the pane in both themes.
    assert.equal(await page.$eval(`${card} .skill-update-note`, (note) => getComputedStyle(note).fontSize), '11px');
    const faint = [];
    for (const colorScheme of ['dark', 'light']) {
      await inTheme(page, colorScheme);
      for (const one of await faintTexts(page, card)) faint.push(`${colorScheme}: ${one}`);
    }
    assert.deepEqual(faint, []);

    await page.click(`${card} [data-cv-skillupdatedecide="u-1:install"]`);
    await page.waitForSelector(`${card}.skill-update-outcome`, { timeout: 15000 });
    assert.equal((await page.textContent(card)).trim(), '✓ Installed the new version of “notes”.');

    await page.evaluate(() => {
      const planted = document.createElement('button');
      planted.type = 'button';
      planted.id = 'planted-stop';
      planted.setAttribute('data-cv-skillstop', 'nova:notes');
      planted.setAttribute('data-cv-skillsub', 's-1');
      planted.textContent = 'Stop updates';
      document.body.append(planted);
    });
    await page.click('#planted-stop');
    await page.click('#planted-stop');
    await page.waitForFunction(() => document.body.innerText.includes('Updates stopped'), null, { timeout: 15000 });
    const revokes = standinLog().filter((entry) => entry.tool === 'skill_subscribe_revoke');
    assert.equal(revokes.length, 1);
    assert.deepEqual(revokes[0].arguments, { subscription_id: 's-1' });

    // The offer: Review, the review card, then its action.
    const offers = '[data-team-template-card="nova"]';
    await page.waitForSelector(`${offers} [data-tt-review="imp-1"]`, { timeout: 30000 });
    assert.equal(await page.textContent(`${offers} .tt-offer strong`), 'c-ana');
    await page.click(`${offers} [data-tt-review="imp-1"]`);
    await page.waitForSelector(`${offers} .tt-review [data-tt-confirm]`, { timeout: 15000 });
    assert.deepEqual(await page.$$eval(`${offers} .tt-section h4`, (heads) => heads.map((h) => h.firstChild.textContent.trim())),
      ['Role', 'Boundaries']);
    assert.equal(await page.textContent(`${offers} [data-tt-confirm]`), 'Save as a new template');
    await page.evaluate((selector) => {
      window.__offersGone = false;
      new MutationObserver(() => {
        if (!document.querySelector(selector)) window.__offersGone = true;
      }).observe(document.body, { childList: true, subtree: true });
    }, offers);
    await page.click(`${offers} [data-tt-confirm]`);
    await page.waitForFunction(() => window.__offersGone === true, null, { timeout: 15000 });
    const confirms = standinLog().filter((entry) => entry.tool === 'confirm');
    assert.equal(confirms.length, 1);
    assert.equal(confirms[0].arguments.user_response_text, 'yes');
    await page.close();
  });

test('with the page clock run five minutes the updates are read at most once a minute', { timeout: 180000 }, async () => {
  const page = await openPage({ clock: true });
  await page.clock.pauseAt(Date.now() + 1000);
  const before = updateReads().length;
  for (let second = 0; second < 300; second += 1) {
    await page.clock.runFor(1000);
    await page.waitForTimeout(20);
  }
  for (let waited = 0; waited < 40; waited += 1) await page.waitForTimeout(25);
  const reads = updateReads().length - before;
  assert.ok(reads >= 4, `${reads} reads in five minutes`);
  assert.ok(reads <= 6, `${reads} reads in five minutes`);
  await page.close();
});

test('the Profile\'s Skills section lists the catalog; Stop updates and Remove act on their second press',
  { timeout: 120000 }, async () => {
    const page = await openPage();
    await page.waitForSelector('[data-rail-orvik="nova"]', { timeout: 30000 });
    await page.evaluate(async () => {
      const { openProfile } = await import('/src/roster/profile-page.js');
      openProfile('nova', 'skills');
    });
    const digest = '[data-skill-row="c-digest"]';
    await page.waitForSelector(`${digest} [data-cv-skillstop]`, { timeout: 30000 });
    assert.match(await page.textContent(`${digest} p.small-muted`), /^Added from this computer · for Unknown AI app · reviewed /);
    assert.equal(await page.textContent(`${digest} .skill-subscription-line`), '↻ Keeps itself fresh from Ana Stop updates');
    await page.click(`${digest} [data-cv-skillstop]`);
    await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === 'Stop updates — sure?',
      `${digest} [data-cv-skillstop]`, { timeout: 5000 });
    await page.click(`${digest} [data-cv-skillstop]`);
    await page.waitForFunction(() => document.body.innerText.includes('Updates stopped'), null, { timeout: 15000 });
    const revokes = standinLog().filter((entry) => entry.tool === 'skill_subscribe_revoke');
    assert.deepEqual(revokes.at(-1).arguments, { subscription_id: 's-2' });

    const draft = '[data-skill-row="c-draft"]';
    await page.click(`${draft} [data-cv-skillremove]`);
    assert.equal(await page.textContent(`${draft} [data-cv-skillremove]`), 'Remove — sure?');
    await page.click(`${draft} [data-cv-skillremove]`);
    await page.waitForFunction(() => document.body.innerText.includes('Skill removed'), null, { timeout: 15000 });
    await page.waitForFunction((sel) => !document.querySelector(sel), draft, { timeout: 15000 });
    const removals = standinLog().filter((entry) => entry.tool === 'skill_catalog_remove');
    assert.deepEqual(removals.map((entry) => entry.arguments), [{ catalog_id: 'c-draft' }]);
    await page.close();
  });
