// End to end: the real page in headless Chromium through the page host, the
// stand-in as the daemon, and the page host's pick seam standing for the
// owner's choice in the file dialog. A skill is imported from the Profile's
// Skills section as its SKILL.md alone, and the orvik's catalog lists it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { binDir, launchBrowser, killStandins, makeScratchHome, removeScratch, startHost, stopChildren } from './e2e-harness.js';

let scratch;
let home;
let host;
let base;
let browser;
let skillFolder;
// The first test's page, on the Profile's Skills section with the imported skill.
let importedPage;

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-e2e-skill-import-'));
  skillFolder = path.join(home, 'work', 'demo');
  mkdirSync(path.join(skillFolder, 'scripts'), { recursive: true });
  writeFileSync(path.join(skillFolder, 'SKILL.md'), '---\nname: Demo Skill\n---\nSay hello.\n');
  writeFileSync(path.join(skillFolder, 'scripts', 'run.sh'), 'echo hello\n');
  ({ child: host, base } = await startHost(home, { env: {
    QUILLMERE_DESKTOP_AGENTD_BIN: path.join(binDir, 'quillmere-agentd'),
    QUILLMERE_PAGE_HOST_PICK: path.join(skillFolder, 'SKILL.md'),
  } }));
  browser = await launchBrowser(scratch, home);
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host]);
  killStandins(home);
  removeScratch(scratch);
});

function toolCalls() {
  const log = path.join(home, '.quillmere', 'standin', 'log.jsonl');
  return readFileSync(log, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line))
    .filter((entry) => entry.kind === 'http' && entry.tool).map((entry) => [entry.tool, entry.arguments]);
}

test('Import skill…, Only SKILL.md, Confirm import adds the skill to the catalog', { timeout: 180000 }, async () => {
  const page = await browser.newPage();
  await page.goto(`${base}/`, { waitUntil: 'load' });
  await page.waitForSelector('[data-prof-page]', { timeout: 90000 });
  // The landing opens the new orvik's connect card over its Profile; closing it leaves the Profile.
  await page.waitForSelector('[data-connect-entry="orvik-detail"]', { timeout: 30000 });
  await page.click('[data-connect-close]');
  await page.waitForFunction(() => !document.querySelector('[data-connect-entry="orvik-detail"]'));
  await page.click('#prof-tab-role');
  await page.waitForSelector('#prof-skills [data-cv-prof-skill-import]:not([disabled])', { timeout: 30000 });
  await page.click('#prof-skills [data-cv-prof-skill-import]');

  // The whole folder is the first review: its files are the usual ones.
  await page.waitForFunction(() => document.querySelector('[data-skill-import-card]')?.textContent.includes('2 files'),
    null, { timeout: 30000 });
  assert.equal(await page.isChecked('input[data-skill-import-scope][value="folder"]'), true);
  await page.click('label:has(input[value="manifest_only"])');
  await page.waitForFunction(() => document.querySelector('[data-skill-import-card]')?.textContent.includes('1 file ·'),
    null, { timeout: 30000 });
  importedPage = page;
  await page.click('[data-cv-prof-skill-confirm]');
  await page.waitForFunction(() => document.querySelector('.skill-import-result')?.textContent
    === 'Imported into Nova. Use Share to send a copy.', null, { timeout: 30000 });

  const catalog = await page.evaluate(() => window.QuillmereShell.core.invoke('desktop_skill_catalog', { orvikId: 'nova' }));
  assert.deepEqual(catalog.skills.map((row) => row.name), ['Demo Skill']);
  assert.equal(catalog.skills[0].file_count, 1);

  // The daemon was pointed at a staged copy holding the SKILL.md alone.
  const previews = toolCalls().filter(([tool]) => tool === 'skill_catalog_import_preview').map(([, args]) => args.path);
  assert.equal(previews[0], skillFolder);
  const staged = previews.at(-1);
  assert.match(staged, /skill-imports\/[0-9a-f]+-[0-9a-f]+-[0-9a-f]+\/Demo-Skill$/);
  assert.deepEqual(readdirSync(staged), ['SKILL.md']);
  assert.equal(readFileSync(path.join(staged, 'SKILL.md'), 'utf8'), readFileSync(path.join(skillFolder, 'SKILL.md'), 'utf8'));
});

test('Open shows the text; saving a followed skill asks first and saves on Save my version', { timeout: 180000 }, async () => {
  const page = importedPage;
  assert.ok(page, 'the import ran first');
  // The imported skill follows a contact, and its text is as the daemon keeps it.
  const file = execFileSync('find', [home, '-name', 'skill-catalog.json'], { encoding: 'utf8' }).trim().split('\n')[0];
  const catalog = JSON.parse(readFileSync(file, 'utf8'));
  Object.assign(catalog.entries[0], { body: 'Say <b>hello</b>.\n', subscription: { contact_name: 'Ana' } });
  writeFileSync(file, JSON.stringify(catalog));

  await page.click('#prof-skills [data-cv-skillopen]', { timeout: 30000 });
  await page.waitForFunction(() => document.querySelector('.skill-drawer-text')?.textContent === 'Say <b>hello</b>.\n',
    null, { timeout: 30000 });
  await page.click('.skill-drawer [data-cv-skilledit]');
  await page.fill('[data-cv-skillbody]', 'Say hello twice.');
  await page.click('[data-cv-skillsave]');
  await page.waitForFunction(() => document.querySelector('[data-cv-skillsave]')?.textContent === 'Save my version',
    null, { timeout: 30000 });
  assert.match(await page.textContent('.skill-drawer'), /Saving makes it your own/);
  await page.click('[data-cv-skillsave]');
  await page.waitForFunction(() => document.querySelector('.toast')?.textContent
    .includes('Saved — this is your version now. Updates from Ana stopped.'), null, { timeout: 30000 });
  await page.waitForFunction(() => document.querySelector('.skill-drawer-text')?.textContent === 'Say hello twice.',
    null, { timeout: 30000 });
});

test('a text the daemon withholds for size is named with Try again, and is neither shown nor editable', { timeout: 180000 }, async () => {
  const page = importedPage;
  assert.ok(page, 'the import ran first');
  // The skill's file grows past what the daemon hands out; the save's own
  // fresh read is the first to meet the withheld text.
  const file = execFileSync('find', [home, '-name', 'skill-catalog.json'], { encoding: 'utf8' }).trim().split('\n')[0];
  const catalog = JSON.parse(readFileSync(file, 'utf8'));
  catalog.entries[0].body_omitted_reason = 'too_large';
  writeFileSync(file, JSON.stringify(catalog));

  await page.click('.skill-drawer [data-cv-skilledit]');
  await page.fill('[data-cv-skillbody]', 'Say hello, then wait.');
  await page.click('[data-cv-skillsave]');
  await page.waitForFunction(() => document.querySelector('.skill-drawer')?.textContent
    .includes("This skill's text is too long to show here."), null, { timeout: 30000 });
  assert.equal(await page.textContent('.skill-drawer [data-cv-skillretry]'), 'Try again');
  for (const hidden of ['[data-cv-skilledit]', '[data-cv-skillbody]', '.skill-drawer-text', '[data-cv-skillsave]']) {
    assert.equal(await page.locator(`.skill-drawer ${hidden}`).count(), 0, hidden);
  }
});

test('Share on a catalog row opens the share picker for that skill', { timeout: 120000 }, async () => {
  const page = importedPage;
  assert.ok(page, 'the import ran first');
  await page.click('#prof-skills [data-cv-skillshare]', { timeout: 30000 });
  await page.waitForSelector('[data-share-picker]', { timeout: 30000 });
  assert.equal(await page.textContent('#share-pick-title'), 'Share “Demo Skill”');
});
