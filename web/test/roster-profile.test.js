// The Profile page in jsdom: opening by section, the header, the tabs and
// their keys, folding, and the role card from the field office payload.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, key, settle } from './frame-harness.js';

let state;
let profile;
let groupDossierSections;
let renders = 0;

const OLDER = 'This role card is stored in an older layout. It updates itself the next time the local service starts; the text is safe.';

function section(keyName, body, extra = {}) {
  return { key: keyName, label: keyName[0].toUpperCase() + keyName.slice(1), body, cap: 500, ok: true, issues: [],
    needs_migration: false, proposal_count: 0, history_count: 0, ...extra };
}

function paint() {
  document.getElementById('app').innerHTML = profile.profileScreen();
  return document.getElementById('app');
}

before(async () => {
  installDom();
  ({ state } = await import('../src/core/app-state.js'));
  profile = await import('../src/roster/profile-page.js');
  const { profileParts } = await import('../src/page/profile-parts.js');
  ({ groupDossierSections } = await import('../src/core/field-office-model.js'));
  const { dispatchHooks, installEventDispatch } = await import('../src/frame/dispatch.js');
  installEventDispatch();
  profile.installProfilePage({ registerScreen: () => {}, profileParts, dispatchHooks, render: () => { renders += 1; paint(); },
    win: window });
  state.projection = { roster: [
    { orvik_id: 'nova', display_name: 'Nova', role: 'Researcher', status: 'off' },
    { orvik_id: 'old', display_name: 'Old', quillmere_id: 'abcdefghjkmnpqrs', archived: true },
  ] };
});

test('opening a Profile picks the tab of the section asked for', () => {
  profile.openProfile('nova', 'skills');
  assert.equal(state.view, 'rolecard');
  assert.equal(state.prof.tab, 'role');
  assert.equal(state.prof.secOpen.skills, true);
  profile.openProfile('nova', 'backup');
  assert.equal(state.prof.tab, 'overview');
  state.view = 'chats';
  profile.openProfile('old');
  assert.equal(state.view, 'chats', 'an archived orvik has no Profile to open');
  profile.openProfile('ghost');
  assert.equal(state.view, 'chats');
});

test('the role card shows its three texts and folds to its summary', () => {
  state.fieldOffices = { nova: { dossier_sections: [section('role', 'Researcher'), section('ways', '', {
    issues: ['This section is empty.'] }), section('boundaries', 'No purchases.')] } };
  profile.openProfile('nova', 'role');
  let app = paint();
  const role = app.querySelector('#prof-role');
  assert.ok(role.textContent.includes('Researcher'));
  assert.ok(role.textContent.includes('Not written yet.'));
  assert.ok(role.textContent.includes('No purchases.'));
  assert.equal(role.querySelectorAll('[data-card-edit]').length, 3);
  assert.ok(!role.textContent.includes('Role · Ways · Boundaries'));

  role.querySelector('[data-cv-sectoggle="role"]').click();
  app = document.getElementById('app');
  assert.equal(app.querySelector('#prof-role .prof-section-summary').textContent, 'Role · Ways · Boundaries');
  assert.equal(app.querySelector('#prof-role .prof-section-body'), null);
  app.querySelector('[data-cv-sectoggle="role"]').click();
  assert.ok(document.querySelector('#prof-role .prof-section-body'));
});

test('a role card section with no words, white space only or none at all, reads "Not written yet."', () => {
  const cases = [['empty', ''], ['spaces', '          '], ['line breaks and tabs', '\n\t \n'], ['words', ' Tidy ']];
  for (const [name, body] of cases) {
    state.fieldOffices = { nova: { dossier_sections: [section('role', body), section('ways', 'Calm.'),
      section('boundaries', 'No purchases.')] } };
    profile.openProfile('nova', 'role');
    const words = paint().querySelector('#prof-role [data-card-section="role"] .prof-card-body').textContent;
    assert.equal(words.trim(), body.trim() || 'Not written yet.', name);
  }
});

test('an older card shows its sentence once and offers no Edit', () => {
  const legacy = { needs_migration: true, issues: [OLDER] };
  const cases = [
    [[section('role', '', legacy), section('ways', '', legacy), section('boundaries', '', legacy)], 1],
    [[section('role', 'R'), section('ways', 'W', { needs_migration: true, issues: [] }), section('boundaries', 'B')], 0],
  ];
  for (const [rows, notices] of cases) {
    state.fieldOffices = { nova: { dossier_sections: rows } };
    state.prof.secOpen.role = true;
    const app = paint();
    assert.equal(app.querySelectorAll('.prof-card-notice').length, notices);
    assert.equal(app.textContent.split(OLDER).length - 1, notices);
    assert.equal(app.querySelectorAll('[data-card-edit]').length, 0);
  }
  state.fieldOffices = {};
  assert.ok(paint().textContent.includes("The role card loads when Nova's service answers — open their line once and come back."));
  assert.deepEqual(groupDossierSections([section('role', 'R'), section('boundaries', 'B')]).map((g) => g.key),
    ['role', 'boundaries']);
});

test('the header offers Archive always and the id actions only for a published id', () => {
  profile.openProfile('nova');
  let app = paint();
  assert.equal(app.querySelector('[data-prof-identity-toggle]'), null);
  assert.equal(app.querySelector('[data-copy-value]'), null);
  assert.ok(app.textContent.includes('Not published yet'));
  const archive = app.querySelector('[data-orvik-governance="archive"]');
  assert.equal(archive.getAttribute('data-orvik-id'), 'nova');
  assert.equal(archive.getAttribute('aria-label'), 'Archive Nova');
  assert.equal(app.querySelector('[data-prof-chat]').getAttribute('aria-label'), "Open Nova's Direct line");
  state.orvikGovernance = { busy: true };
  assert.equal(paint().querySelector('[data-orvik-governance="archive"]').disabled, true, 'an archive call runs');
  state.orvikGovernance = {};

  // A published id arrives with a new snapshot, as the data store reads one.
  const [first, ...others] = state.projection.roster;
  state.projection = { ...state.projection, roster: [{ ...first, quillmere_id: 'abcdefghjkmnpqrs' }, ...others] };
  app = paint();
  assert.ok(app.textContent.includes('QM-ABCD-EFGH'));
  assert.equal(app.querySelector('[data-copy-value]').getAttribute('data-copy-value'), 'QM-ABCD-EFGH-JKMN-PQRS');
  app.querySelector('[data-prof-identity-toggle]').click();
  assert.ok(document.getElementById('app').textContent.includes('QM-ABCD-EFGH-JKMN-PQRS'));
  assert.ok(document.getElementById('app').textContent.includes('Show short'));
});

test('the Profile header and the Team board card take letters from the name alone, never from the id', async () => {
  const { v6OrvikCard } = await import('../src/roster/team-board-cards.js');
  state.orvikBoard ??= {};
  const marks = {
    header: () => paint().querySelector('.prof-header .orvik-identity-mark'),
    card: (row) => {
      document.getElementById('app').innerHTML = v6OrvikCard(row, { isDefault: false, position: 0, total: 1, movableIndex: 0,
        movableCount: 1, movable: false });
      return document.querySelector('[data-orvik-card] .orvik-identity-mark');
    },
  };
  const cases = [
    { display_name: 'Pim', letters: 'PIM', hued: true },
    { display_name: '', letters: null, hued: false },
    { display_name: '   ', letters: null, hued: false },
  ];
  const kept = state.projection;
  for (const [where, markOf] of Object.entries(marks)) {
    for (const { display_name, letters, hued } of cases) {
      const row = { orvik_id: 'nova-x', display_name, codename: display_name.trim() || 'nova-x', role: 'Researcher',
        status: 'off' };
      state.projection = { roster: [row] };
      profile.openProfile('nova-x');
      const mark = markOf(row);
      const label = `${where}, name ${JSON.stringify(display_name)}`;
      assert.equal(mark.querySelector('.orvik-identity-letters text')?.textContent ?? null, letters, label);
      assert.equal(mark.getAttribute('style')?.includes('--orvik-icon-hue') ?? false, hued, label);
    }
  }
  state.projection = kept;
});

test('arrow keys, Home and End move between tabs; a held Command does nothing', async () => {
  profile.openProfile('nova');
  paint();
  const press = (name, init = {}) => key(document.getElementById(`prof-tab-${profile.profTab()}`), { key: name, ...init });
  press('ArrowLeft');
  assert.equal(profile.profTab(), 'records');
  press('Home');
  assert.equal(profile.profTab(), 'overview');
  press('End', { metaKey: true });
  assert.equal(profile.profTab(), 'overview');
  press('End');
  assert.equal(profile.profTab(), 'records');
  press('ArrowRight');
  assert.equal(profile.profTab(), 'overview');
  await settle();
  assert.equal(document.activeElement?.id, 'prof-tab-overview');
  const tabs = document.querySelectorAll('[role="tab"]');
  assert.deepEqual(Array.from(tabs, (tab) => tab.getAttribute('tabindex')), ['0', '-1', '-1', '-1']);
  assert.equal(document.querySelector('[role="tabpanel"]').id, 'prof-panel-overview');
});

test('a Profile whose orvik left the roster gives way to the Team board', () => {
  state.selectedOrvikId = 'gone';
  state.view = 'rolecard';
  profile.profileScreen();
  assert.equal(state.view, 'desktop');
});
