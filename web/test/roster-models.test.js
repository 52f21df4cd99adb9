// The roster's pure rules: the Team board's order and status lines, the
// governance decisions and backup targets, the recruitment catalog and name
// rules, and the icon letters editor's Save decision.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  boardWithDefault, healthActionLabel, healthView, moveOrvikStep, moveOrvikToPosition, normalizeKeepalivePhase,
  normalizeOrvikOrder, orvikMoveAnnouncement, presenceLineView, sortBoard, visibleBoardIds,
} from '../src/core/orvik-board-model.js';
import {
  archiveSuccessNavigation, backupTargetsView, registryDateLabel, restoreTargetsView,
} from '../src/roster/roster-governance-model.js';
import {
  buildCreateRequest, codenameSlug, isImportedTemplateId, materializeTemplatePreview, normalizeTemplateCatalog,
  pickCodenameSuggestions, roleCardResetOption, templateSourceLabel, validateCodename,
} from '../src/roster/recruitment-model.js';
import {
  createIconLettersToSave, profileIconLettersSaveAction,
} from '../src/roster/icon-letters-editor.js';

const rows = (...ids) => ids.map((id) => (typeof id === 'string' ? { orvik_id: id } : id));

test('the saved order reconciles with the roster: unknown and repeated ids go, new ones join last', () => {
  const cases = [
    [['b', 'x', 'b'], rows('a', 'b', 'c'), ['b', 'a', 'c']],
    [[' c ', '', 'a'], rows('a', 'b', 'c'), ['c', 'a', 'b']],
    [[], rows('a', 'b'), ['a', 'b']],
    [undefined, rows('a', { orvik_id: '  ' }, 'b'), ['a', 'b']],
    [['b', 'a'], rows('a', { orvik_id: 'b', archived: true }, 'c'), ['b', 'a', 'c']],
  ];
  for (const [saved, roster, want] of cases) assert.deepEqual(normalizeOrvikOrder(saved, roster), want, JSON.stringify(saved));
});

test('one render sorts by lens with the id as the last word, and never writes the saved order', () => {
  const roster = [
    { orvik_id: 'c', codename: 'Zed', last_activity_ms: 0, latest_message_at_ms: 5 },
    { orvik_id: 'b', codename: 'amy', last_seen_ms: 9 },
    { orvik_id: 'a', codename: 'Amy' },
    { orvik_id: 'd', codename: 'Bob' },
    { codename: 'no id' },
  ];
  const saved = Object.freeze(['d', 'a']);
  const ids = (list) => list.map((row) => row.orvik_id);
  assert.deepEqual(ids(sortBoard(roster, 'custom', saved)), ['d', 'a', 'c', 'b'], 'unknown ids after, in roster order');
  assert.deepEqual(ids(sortBoard(roster, 'name', saved)), ['a', 'b', 'd', 'c']);
  assert.deepEqual(ids(sortBoard(roster, 'recent', saved)), ['b', 'c', 'a', 'd']);
  assert.deepEqual(ids(sortBoard(roster, 'alphabetical', saved)), ['d', 'a', 'c', 'b'], 'any other mode is custom');

  const withDefault = boardWithDefault([...roster, { orvik_id: 'e', archived: true }], ' c ', 'custom', saved);
  assert.deepEqual(ids(withDefault.ordered), ['c', 'd', 'a', 'b']);
  assert.equal(withDefault.defaultOrvikId, 'c');
  const archivedDefault = boardWithDefault(rows('a', { orvik_id: 'z', status: 'archived' }), 'z', 'custom', []);
  assert.equal(archivedDefault.defaultBot, null);
  assert.deepEqual(ids(archivedDefault.ordered), ['a']);
});

test('moves pass visible cards only; an archived slot between them stays put', () => {
  const roster = rows('a', { orvik_id: 'x', archived: true }, 'b', 'c');
  const saved = ['a', 'x', 'b', 'c'];
  const visible = visibleBoardIds(roster, 'custom', saved);
  assert.deepEqual(visible, ['a', 'b', 'c']);
  assert.deepEqual(moveOrvikStep(saved, visible, 'a', 1), { order: ['b', 'x', 'a', 'c'], from: 0, to: 1, total: 3 });
  for (const [id, step] of [['a', -1], ['c', 1], ['x', 1], ['a', 2], ['a', '1']]) {
    assert.equal(moveOrvikStep(saved, visible, id, step), null, `${id} ${step}`);
  }
  const four = ['p', 'q', 'r', 's'];
  assert.deepEqual(moveOrvikToPosition(four, four, 'p', 2).order, ['q', 'r', 'p', 's'], 'down: after the target card');
  assert.deepEqual(moveOrvikToPosition(four, four, 's', 1.7).order, ['p', 's', 'q', 'r'], 'up: before it, index truncated');
  assert.deepEqual(moveOrvikToPosition(saved, visible, 'c', 0).order, ['c', 'a', 'x', 'b']);
  for (const target of [0, 4, -1, NaN, Infinity]) assert.equal(moveOrvikToPosition(four, four, 'p', target), null, String(target));
  assert.equal(orvikMoveAnnouncement(' Nova ', 2, 4), 'Moved Nova to position 3 of 4');
  assert.equal(orvikMoveAnnouncement('', 0, 1), 'Moved ORvik to position 1 of 1');
});

test('service lines: a running socket wins, each stopped phase has its own words and action', () => {
  const offline = "Offline — this ORvik can't receive new messages right now.";
  const cases = [
    ['running', false, { keepalive: 'attention' }, 'Available', 'Available — this ORvik can receive messages now', 'healthy', ''],
    ['stopped', false, { keepalive: 'starting' }, 'Starting',
      'Starting — Quillmere is bringing this ORvik back. Messages will reach it in a moment.', 'info', ''],
    ['stopped', false, { keepalive: 'attention', attention: '  Disk is full.  ' }, 'Needs attention', 'Disk is full.', 'warn', 'retry'],
    ['stopped', false, { keepalive: 'attention' }, 'Needs attention',
      "Quillmere couldn't start this ORvik on its own. Open it to try again.", 'warn', 'retry'],
    ['stopped', false, { keepalive: 'external' }, 'Managed externally', "Offline — this ORvik is started outside Quillmere, so"
      + " Quillmere won't start it for you. It can't receive new messages until it's running again.", 'quiet', ''],
    ['stopped', false, { keepalive: 'off' }, 'Offline',
      `${offline} Start it here, or turn on “Keep my ORviks available” in Settings.`, 'warn', 'start'],
    ['stopped', false, { keepalive: 'watching', will_retry: true }, 'Offline',
      `${offline} Start it here or open it; Quillmere will also try again shortly.`, 'warn', 'start'],
    ['stopped', false, { keepalive: 'Paused' }, 'Offline', `${offline} Start it here or open it.`, 'warn', 'start'],
    ['unknown', true, {}, 'Service check running', 'Service check running', 'info', ''],
    ['unknown', false, {}, 'Status not reported yet', 'Status not reported yet', 'warn', ''],
  ];
  for (const [reading, checking, supervision, word, detail, tone, action] of cases) {
    const view = healthView(reading, checking, supervision);
    assert.deepEqual([view.word, view.detail, view.tone, view.action], [word, detail, tone, action],
      `${reading} ${JSON.stringify(supervision)}`);
  }
  assert.equal(healthView('running', false).compact, true);
  assert.equal(healthView('stopped', false, { keepalive: 'off' }).warn, true);
  assert.equal(normalizeKeepalivePhase(' OFF '), 'off');
  assert.equal(normalizeKeepalivePhase('Paused'), 'watching');
  const labels = [[healthView('running'), false, ''], [healthView('stopped'), true, 'Starting…'],
    [healthView('stopped', false, { keepalive: 'attention' }), false, 'Try again'], [healthView('stopped'), false, 'Start']];
  for (const [view, busy, label] of labels) assert.equal(healthActionLabel(view, busy), label);
});

test('presence lines drop a basis that repeats the word', () => {
  const cases = [
    [{ key: 'off', word: 'Offline', basis: 'offline' }, ''],
    [{ key: 'recent', word: 'Active recently', basis: 'active just now' }, ''],
    [{ key: 'on', word: 'Online', basis: 'active just now' }, 'active just now'],
    [{ key: 'recent', word: 'Active recently', basis: '5m ago' }, '5m ago'],
  ];
  for (const [presence, basis] of cases) assert.equal(presenceLineView(presence).basis, basis, JSON.stringify(presence));
});

test('after an archive the owner lands on the board only when the selected orvik left', () => {
  const base = { action: 'archive', orvikId: 'a', selectedOrvikId: 'a', nextActiveOrvikId: 'b' };
  assert.deepEqual(archiveSuccessNavigation({ ...base, view: 'rolecard' }), { view: 'desktop', selectedOrvikId: 'b' });
  assert.deepEqual(archiveSuccessNavigation({ ...base, view: 'chats' }), { view: 'chats', selectedOrvikId: 'b' });
  assert.deepEqual(archiveSuccessNavigation({ ...base, view: 'rolecard', nextActiveOrvikId: '' }),
    { view: 'desktop', selectedOrvikId: '' });
  assert.deepEqual(archiveSuccessNavigation({ ...base, view: 'rolecard', selectedOrvikId: 'c' }),
    { view: 'rolecard', selectedOrvikId: 'c' });
  assert.deepEqual(archiveSuccessNavigation({ ...base, action: 'unarchive', view: 'desktop' }),
    { view: 'desktop', selectedOrvikId: 'a' });
});

test('registry dates never show 1970 or today for a missing time', () => {
  for (const value of [0, -5, null, undefined, '', 'x', NaN, Infinity, 1e20]) assert.equal(registryDateLabel(value), '— unknown', String(value));
  assert.match(registryDateLabel(1_700_000_000), /2023/);
});

test('backup and restore targets: archived orviks are never targets and never silently replaced', () => {
  const roster = [{ orvik_id: 'a', display_name: 'Ann' }, { orvik_id: 'b', display_name: 'Bee', archived: true }, null];
  assert.deepEqual(backupTargetsView(roster, 'b'), { targets: [roster[0]], selectedId: '', canAct: false,
    notice: 'Bee is archived. Bring them back from the Archived list, then you can back them up.' });
  assert.equal(restoreTargetsView(roster, 'b').notice,
    'Bee is archived. Bring them back from the Archived list, then a backup can be restored into it.');
  for (const wanted of ['a', '', 'nobody']) {
    assert.deepEqual(backupTargetsView(roster, wanted), { targets: [roster[0]], selectedId: 'a', canAct: true, notice: '' });
  }
  const none = [[[], 'There is no ORvik on this computer yet. Add one, and you can back them up.',
    'Add an ORvik first. A backup is restored into an existing ORvik, so there has to be one for it to land in.'],
  [[roster[1]], 'Every ORvik is archived. Bring one back from the Archived list, or add a new ORvik, and you can back them up.',
    'Every ORvik is archived. Bring one back from the Archived list, and a backup can be restored into it.']];
  for (const [list, backup, restore] of none) {
    assert.deepEqual(backupTargetsView(list, ''), { targets: [], selectedId: '', canAct: false, notice: backup });
    assert.equal(restoreTargetsView(list, '').notice, restore);
  }
});

const template = (id, extra = {}) => ({ id, label: `${id} label`, summary: 'Does things.',
  preview: { role: '{{NAME}} helps.', ways: 'Quietly, {{NAME}}.', boundaries: '' }, ...extra });
const catalogAnswer = (extra = {}) => ({ schema: 'quillmere.orvik-templates', version: 2, default_template_id: 'aide',
  display_name_token: '{{NAME}}', templates: [template('aide'), template('custom-x', { source_contact_id: ' c1 ' })],
  default_names: ['Nova', 'Ursa', 'Vega', 'Lyra', 'Orion'], ...extra });

test('the catalog is verified whole, with one sentence for each kind of fault', () => {
  const unverified = 'Role templates could not be verified. Restart the local service and try again.';
  const cases = [
    [null, 'Role templates are unavailable. Check the local service and try again.'],
    [[], 'Role templates are unavailable. Check the local service and try again.'],
    [catalogAnswer({ version: 3 }), 'Role templates need a newer Quillmere version. Update the app and try again.'],
    [catalogAnswer({ schema: 'other' }), 'Role templates need a newer Quillmere version. Update the app and try again.'],
    [catalogAnswer({ templates: [template('Writer')], default_template_id: 'Writer' }), unverified],
    [catalogAnswer({ templates: [template('aide'), template('custom-x', { preview: { role: 'no token', ways: '', boundaries: '' } })] }), unverified],
    [catalogAnswer({ templates: [template('aide'), template('custom-y', { source_contact_id: 7 })] }), unverified],
    [catalogAnswer({ templates: [template('aide'), template('aide')] }), unverified],
    [catalogAnswer({ default_template_id: 'nobody' }), unverified],
    [catalogAnswer({ default_names: ['Nova', 'NOVA'] }), unverified],
    [catalogAnswer({ default_names: [] }), unverified],
    [catalogAnswer({ default_names: ['A--'] }), unverified],
  ];
  for (const [answer, error] of cases) {
    const verdict = normalizeTemplateCatalog(answer);
    assert.deepEqual([verdict.ok, verdict.error, verdict.catalog], [false, error, null], JSON.stringify(answer));
  }
  const { ok, catalog } = normalizeTemplateCatalog(catalogAnswer({ templates: [template('aide'),
    template('custom-x', { source_contact_id: '' })] }));
  assert.equal(ok, true);
  assert.equal(catalog.templates[1].sourceContactId, '');
  assert.equal(templateSourceLabel(catalog.templates[1], () => 'Dana'), 'Shared with you', 'no contact id: no lookup');
  assert.deepEqual([isImportedTemplateId('custom-'), isImportedTemplateId('custom-x')], [false, true]);
});

test('previews, sources and Reset fill the name in; a missing origin is unreadable', () => {
  const { catalog } = normalizeTemplateCatalog(catalogAnswer());
  assert.equal(templateSourceLabel(catalog.templates[1], (id) => (id === 'c1' ? 'Dana' : '')), 'from Dana');
  assert.equal(templateSourceLabel(catalog.templates[1], (id) => id), 'Shared with you');
  assert.equal(templateSourceLabel(catalog.templates[0], () => 'Dana'), '');
  assert.deepEqual(materializeTemplatePreview(catalog, 'aide', ' NOVA '), { role: 'NOVA helps.', ways: 'Quietly, NOVA.', boundaries: '' });
  assert.equal(materializeTemplatePreview(catalog, 'aide', '').role, '{{NAME}} helps.');
  assert.deepEqual(roleCardResetOption(catalog, 'aide', 'ways', 'Nova'), { state: 'ready', text: 'Quietly, Nova.', templateLabel: 'aide label' });
  const unreadable = { state: 'unreadable', notice: "The role this ORvik came from can't be read right now." };
  assert.deepEqual(roleCardResetOption(catalog, 'aide', 'boundaries', 'Nova'), unreadable, 'a blank section');
  assert.deepEqual(roleCardResetOption(catalog, 'gone', 'role', 'Nova'), unreadable);
  assert.deepEqual(roleCardResetOption(null, 'aide', 'role', 'Nova'), unreadable);
  assert.equal(roleCardResetOption(catalog, ' ', 'role', 'Nova'), null);
  assert.equal(roleCardResetOption(catalog, 'aide', 'mission', 'Nova'), null);
});

test('names become ids and are judged rule by rule', () => {
  for (const [name, slug] of [['  Nova  Two ', 'nova-two'], ['A--', 'a'], ['--x__y--', 'x-y'], ['Ünï', 'n']]) {
    assert.equal(codenameSlug(name), slug, name);
  }
  const cases = [
    ['A--', ['The ORvik id must start with a letter and stay simple.']],
    ['Orvik', ['Choose a different name.']],
    ['No', ['Use at least 3 characters.', 'The ORvik id must start with a letter and stay simple.']],
    ['x'.repeat(25), ['Use 24 characters or fewer.']],
    ['2nd Nova', ['Use letters, numbers, spaces, or hyphens.', 'The ORvik id must start with a letter and stay simple.']],
    ['Nova 2', []],
  ];
  for (const [name, errors] of cases) assert.deepEqual(validateCodename(name).errors, errors, name);
});

test('the create request: id, capitals, a template or a blank start, and every stopping sentence', () => {
  const { catalog } = normalizeTemplateCatalog(catalogAnswer());
  const made = buildCreateRequest(catalog, 'aide', 'Nova 2', false);
  assert.equal(made.ok, true);
  assert.deepEqual(made.request, { orvikId: 'nova-2', displayName: 'NOVA 2', template: 'aide' });
  assert.deepEqual(Object.keys(made.request), ['orvikId', 'displayName', 'template']);
  assert.equal(made.preview.role, 'NOVA 2 helps.');
  assert.deepEqual(buildCreateRequest(catalog, 'aide', 'Nova 2', true).request, { orvikId: 'nova-2', displayName: 'NOVA 2', blankStart: true });
  assert.deepEqual(buildCreateRequest(catalog, 'gone', 'No', false).errors,
    ['Use at least 3 characters.', 'The ORvik id must start with a letter and stay simple.',
      'That role is no longer available. Choose a role again.']);
  assert.deepEqual(buildCreateRequest(catalog, '', 'Nova', false).errors, ['Choose a role before creating this ORvik.']);
  assert.deepEqual(buildCreateRequest(null, 'aide', 'Nova', false).errors,
    ['Role templates are unavailable. Check the local service and try again.']);
});

test('suggestions are free pool names, the same for the same seed', () => {
  const { catalog } = normalizeTemplateCatalog(catalogAnswer());
  const picked = pickCodenameSuggestions(catalog, 0, ['ursa', 'lyra']);
  assert.equal(picked.length, 3);
  assert.ok(picked.every((name) => ['Nova', 'Vega', 'Orion'].includes(name)));
  assert.deepEqual(pickCodenameSuggestions(catalog, 12345, []), pickCodenameSuggestions(catalog, 12345, []));
  assert.deepEqual(pickCodenameSuggestions(catalog, 1, ['nova', 'ursa', 'vega', 'lyra', 'orion']), []);
  assert.deepEqual(pickCodenameSuggestions(null, 1, []), []);
});

test('the letters Save decision: the name\'s first three are never stored as a choice', () => {
  const cases = [
    ['Nova', 'nov', '', 'none'],
    ['Nova', '  AB ', 'AB', 'none'],
    ['Nova', 'nov', 'AB', 'clear'],
    ['Nova', 'xy', 'AB', 'save'],
    ['Nova', '   ', 'AB', 'none'],
  ];
  for (const [name, draft, saved, action] of cases) {
    assert.equal(profileIconLettersSaveAction(name, draft, saved).action, action, `${draft} over ${saved}`);
  }
  assert.deepEqual(profileIconLettersSaveAction('Nova', ' xy ', ''), { action: 'save', letters: 'XY' });
  assert.equal(createIconLettersToSave('Nova', 'xy', false), '');
  assert.equal(createIconLettersToSave('Nova', 'nov', true), '');
  assert.equal(createIconLettersToSave('Nova', ' xy', true), 'XY');
});
