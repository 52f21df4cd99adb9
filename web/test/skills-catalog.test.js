// The Skills section's rows: the skill card's arrival lines, source lines,
// subscription lines, the folded summary, the two-press Remove, and the
// words of a shared skill's card and of a save, through a fake shell.
import { test, before, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { fakeShell, installDom } from './frame-harness.js';

let catalog;
let flow;
let model;
let state;
let shell;
let removeAnswer;
let replaceRegion;
let patchStableRegion;

before(async () => {
  shell = fakeShell(() => Promise.resolve({}));
  installDom({ shell });
  flow = await import('../src/roster/skill-flow-model.js');
  model = await import('../src/core/skill-object-model.js');
  catalog = await import('../src/roster/skills-catalog.js');
  ({ state } = await import('../src/core/app-state.js'));
  ({ replaceRegion } = await import('../src/frame/dom-morph.js'));
  ({ patchStableRegion } = await import('../src/frame/dom-morph.js'));
  catalog.skillsCatalogHooks.removeFromCatalog = (orvikId, catalogId) => removeAnswer(orvikId, catalogId);
});

beforeEach(() => {
  state.prof = {};
  state.toast = null;
  state.hostIntegrations = { loaded: true, rows: [{ host: 'Claude', host_name: 'Claude Code' }, { host: 'bare' }] };
});

const at = (year, month, day) => Math.floor(new Date(year, month, day, 12).getTime() / 1000);

test('received skills read who shared them and when, never an id', () => {
  const card = flow.fieldSkillCard({ received: { available: true, payload: {
    skills: [{ name: 'notes', contact_display_name: 'Mira', received_at: at(2026, 0, 1), message_id: 'm1' },
      { contact_id: 'c-secret', received_at: -5 }, { skillName: 7, received_at: 0, installState: 'installed' }],
    items: [{ skill_name: 'later', from_display: ' Bo ' }, { skill_name: 'flagged', received_at: true }],
  } } });
  assert.deepEqual(card.received_skills.map((skill) => [skill.skill_name, skill.shared_label, skill.install_state]), [
    ['notes', 'Shared by Mira · Jan 1, 2026', 'received'],
    ['skill-2', 'Shared with you', 'received'],
    ['7', 'Shared with you', 'installed'],
    ['later', 'Shared by Bo', 'received'],
    ['flagged', 'Shared with you', 'received'],
  ]);
  assert.deepEqual(flow.fieldSkillCard(null).received_skills, []);
  assert.deepEqual(flow.fieldSkillCard({ received: 'down' }).received_skills, []);
});

test('a source line names where a skill came from, for which app and when it was reviewed', () => {
  const seconds = 1_767_268_800;
  const cases = [
    [{ provenance_kind: 'Share_Import' }, 'Received over Quillmere'],
    [{ provenance_kind: 'market import' }, 'From the marketplace — asked for in chat'],
    [{ provenance_kind: 'local_import', host: ' claude ' }, 'Added from this computer · for Claude Code'],
    [{ provenance_kind: 'x', host: 'unknown' }, 'In the reviewed catalog · for Unknown AI app'],
    [{ provenance_kind: '', host: 'bare', reviewed_at: null }, 'In the reviewed catalog · for Unknown AI app'],
    // A time that is not a number counts as none, even a text of digits.
    [{ provenance_kind: 'local', reviewed_at: String(seconds) }, 'Added from this computer'],
    [{ provenance_kind: 'local', reviewed_at: true }, 'Added from this computer'],
    [{ provenance_kind: 'local', reviewed_at: [seconds] }, 'Added from this computer'],
    [{ provenance_kind: 'local', reviewed_at: 0 }, 'Added from this computer'],
  ];
  for (const [row, line] of cases) assert.equal(catalog.skillSourceLine(row), line, JSON.stringify(row));
  const inSeconds = catalog.skillSourceLine({ provenance_kind: 'local', reviewed_at: seconds });
  assert.match(inSeconds, /^Added from this computer · reviewed /);
  assert.equal(catalog.skillSourceLine({ provenance_kind: 'local', reviewed_at: seconds * 1000 }), inSeconds);
});

test('a catalog row follows only a subscription in which this orvik is the subscriber', () => {
  state.prof.skillSubscriptions = { nova: { rows: [
    { subscription_id: 's-0', catalog_id: 'c1', role: 'source', state: 'active', contact_name: 'Zed' },
    { subscription_id: 's-1', catalog_id: 'c1', role: 'subscriber', state: 'paused', forked_at: 5, contact_name: 'Ana' },
    { subscription_id: 's-2', catalog_id: 'c2', role: 'subscriber', state: 'active', source_contact_name: 'Ana B',
      contact_name: 'Ana', can_stop_updates: true },
    { subscription_id: 's-3', catalog_id: 'c3', role: 'subscriber', state: 'active', can_stop_updates: false },
    { subscription_id: 's-4', catalog_id: 'c4', role: 'subscriber', state: 'revoked' },
  ] } };
  const view = (id) => catalog.skillRowSubscriptionView('nova', { catalog_id: id });
  assert.deepEqual(view('c1'), { forked: true, from: 'Ana', line: 'Your own version (was from Ana)', stop: null });
  assert.deepEqual(view('c2').stop, { subscriptionId: 's-2', from: 'Ana B' });
  assert.equal(view('c2').line, '↻ Keeps itself fresh from Ana B');
  assert.deepEqual([view('c3').line, view('c3').stop], ['↻ Keeps itself fresh', null]);
  assert.equal(view('c4'), null);
  assert.equal(view(''), null);
});

test('the rows, their summary and the lines of an empty or loading catalog', () => {
  const parts = (payload = null) => catalog.skillsCatalogParts({ orvik_id: 'nova', codename: 'Nova' }, payload);
  assert.equal(parts().summary, '', 'nothing read yet counts nothing');
  state.prof.skillCatalog = { nova: { key: 'skill-catalog:nova', loading: true, loaded: false, rows: [], error: '' } };
  assert.match(parts().rows, /Reading Nova&#39;s skills…/);
  state.prof.skillCatalog.nova = { key: 'skill-catalog:nova', loading: false, loaded: true, rows: [], error: '' };
  assert.equal(parts().summary, 'none yet');
  assert.match(parts().rows, /Nothing yet — Nova learns skills/);
  state.prof.skillCatalog.nova.rows = [{ catalog_id: 'c1', name: '<b>notes</b>', provenance_kind: 'local' }];
  const payload = { skill_flow: { received: { available: true, payload: { skills: [
    { name: 'gift', message_id: 'm1', install_state: 'installed' }, { name: 'lost' }] } } } };
  const drawn = parts(payload);
  assert.equal(drawn.summary, '1 skill · 1 shared with you');
  replaceRegion(document.getElementById('app'), drawn.rows);
  const app = document.getElementById('app');
  assert.equal(app.querySelector('[data-skill-row="c1"] strong').textContent, '<b>notes</b>');
  assert.deepEqual([...app.querySelectorAll('[data-skill-row="c1"] button')].map((b) => b.textContent), ['Open', 'Share', 'Remove']);
  assert.equal(app.querySelector('.skill-received p').textContent, 'Shared with you · Installed');
  assert.equal(app.querySelectorAll('.skill-received').length, 1, 'a received skill without a message id is not listed');
});

test('a repaint redraws only the rows whose words changed', () => {
  state.prof.skillCatalog = { nova: { loading: false, loaded: true, error: '', rows: [
    { catalog_id: 'c1', name: 'notes', provenance_kind: 'local' },
    { catalog_id: 'c2', name: 'digest', provenance_kind: 'local' }] } };
  state.prof.skillSubscriptions = { nova: { rows: [
    { subscription_id: 's-2', catalog_id: 'c2', role: 'subscriber', state: 'active', contact_name: 'Ana' }] } };
  const payload = { skill_flow: { received: { available: true, payload: { skills: [{ name: 'gift', message_id: 'm1' }] } } } };
  const app = document.getElementById('app');
  const paint = () => patchStableRegion(app, catalog.skillsCatalogParts({ orvikId: 'nova', orvik_id: 'nova' }, payload).rows);
  paint();
  const row = (id) => app.querySelector(`[data-skill-row="${id}"]`);
  const [notes, digest, gift] = [row('c1'), row('c2'), app.querySelector('.skill-received')];
  assert.equal(digest.querySelector('.skill-subscription-line').textContent, '↻ Keeps itself fresh from Ana');
  assert.equal(gift.querySelector('p').textContent, 'Shared with you · Available to view');
  // Marks left on the painted rows survive only where the row was not drawn again.
  for (const element of [notes, digest, gift]) element.dataset.seen = '1';
  state.prof.skillRemoveConfirm = 'nova:digest';
  state.prof.skillSubscriptions.nova.rows = [...state.prof.skillSubscriptions.nova.rows];
  paint();
  assert.equal(row('c2').querySelector('[data-cv-skillremove]').textContent, 'Remove — sure?');
  assert.equal(row('c1').querySelector('[data-cv-skillremove]').textContent, 'Remove');
  assert.deepEqual([row('c1').dataset.seen, row('c2').dataset.seen, app.querySelector('.skill-received').dataset.seen],
    ['1', undefined, '1']);
  state.prof.skillSubscriptions.nova.rows = [];
  paint();
  assert.equal(row('c2').querySelector('.skill-subscription-line'), null, 'a stopped subscription leaves its row');
  assert.equal(row('c1').dataset.seen, '1');
});

test('Remove takes two presses on the same row; success reads the catalog again, failure does not', async () => {
  const reads = [];
  catalog.skillsCatalogHooks.loadSkillCatalog = (orvikId, force) => reads.push([orvikId, force]);
  const calls = [];
  removeAnswer = (orvikId, catalogId) => { calls.push([orvikId, catalogId]); return Promise.resolve({ status: 'removed' }); };
  await catalog.removeSkill('nova:notes: v2', 'c1');
  assert.equal(state.prof.skillRemoveConfirm, 'nova:notes: v2');
  await catalog.removeSkill('nova:other', 'c2');
  assert.deepEqual(calls, [], 'another row only moves the arm');
  await catalog.removeSkill('nova:other', 'c2');
  assert.deepEqual(calls, [['nova', 'c2']]);
  assert.equal(state.toast.title, 'Skill removed');
  assert.match(state.toast.body, /^“other” is no longer on this ORvik's list\./);
  assert.deepEqual(reads, [['nova', true]]);

  removeAnswer = () => Promise.reject(new Error("That skill's removal could not be confirmed. Check your skills and try again."));
  await catalog.removeSkill('nova:other', 'c2');
  await catalog.removeSkill('nova:other', 'c2');
  assert.deepEqual(state.toast, { title: 'Not removed', tone: 'amber',
    body: "That skill's removal could not be confirmed. Check your skills and try again." });
  assert.equal(reads.length, 1);
  await catalog.removeSkill('nova:x', '');
  await catalog.removeSkill('nova:x', '');
  assert.match(state.toast.body, /could not tell which copy/);
});

test('a row\'s Open and Share act for the orvik the row was drawn for, whichever profile is selected by the press', async () => {
  const drawer = await import('../src/roster/skill-drawer.js');
  const conversationCases = [];
  catalog.installSkillsCatalog({ dispatchHooks: { conversationCases } });
  drawer.installSkillDrawer({ dispatchHooks: { conversationCases } });
  const picks = [];
  catalog.skillsCatalogHooks.openSharePick = (request) => picks.push(request);
  state.projection = { roster: [{ orvik_id: 'nova' }, { orvik_id: 'vega' }] };
  state.prof.skillCatalog = { nova: { rows: [{ catalog_id: 'c1', name: 'notes', provenance_kind: 'local' }] } };
  const app = document.getElementById('app');
  patchStableRegion(app, catalog.skillsCatalogParts({ orvik_id: 'nova' }, null).rows);
  state.selectedOrvikId = 'vega';
  const press = (selector) => {
    const button = app.querySelector(`[data-skill-row="c1"] ${selector}`);
    return conversationCases.find((one) => button.matches(one.selector)).handle(button);
  };
  press('[data-cv-skillopen]');
  assert.deepEqual([state.prof.skillView?.orvikId, state.prof.skillView?.catalogId], ['nova', 'c1']);
  press('[data-cv-skillshare]');
  assert.deepEqual(picks.map((pick) => [pick.identity, pick.catalogId, pick.name]), [['nova', 'c1', 'notes']]);
  // An orvik gone from the roster by the press shares nothing.
  state.projection = { roster: [{ orvik_id: 'vega' }] };
  press('[data-cv-skillshare]');
  assert.equal(picks.length, 1);
});

test('a shared skill\'s card line and the words of a save', () => {
  const share = (fields) => model.skillPackageProjection({ activity_kind: 'skill_share', message_id: 'm1', skill_name: 'notes',
    ...fields })?.detail.status_line ?? null;
  assert.equal(share({ direction: 'INBOUND' }), 'Shared with you · waiting for your review');
  assert.equal(share({ direction: 'inbound', counterparty_name: 'Ana' }), 'Shared by Ana · waiting for your review');
  assert.equal(share({ direction: 'outgoing', review_state: 'accepted', delivery_state: 'failed', counterparty_name: 'Ana' }),
    'Installed by Ana');
  assert.equal(share({ direction: 'sent', delivery_state: 'relay_routed' }), 'Sent · waiting for them to receive');
  assert.equal(share({ direction: 'sideways' }), null);
  assert.equal(model.skillSaveOutcome({ name: 'notes', subscribed_from: ' Ana ' }).settled_copy,
    'Saved — this is your version now. Updates from Ana stopped.');
  assert.deepEqual(model.skillSaveOutcome({ subscribed_from: ' ' }),
    { forks: false, warn_banner: null, settled_copy: 'Saved — it applies from their next task.', journal_entry: false });
  assert.equal(model.skillFullViewFootnote(' '),
    'This is the whole skill — what this ORvik reads before using it. It lives on this computer and nowhere else.');
});
