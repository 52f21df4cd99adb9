// Team template offers: the pure projections of the inbox and the review,
// the controller's read cycle with its timed retries and wakes (on a clock
// the test moves), and the offers card, review and failed-read card the
// page draws, through a fake shell.
import { test, before, beforeEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { fakeShell, installDom, settle } from './frame-harness.js';
import { fakeClock } from './fake-clock.js';
import {
  createTeamTemplateController, createTeamTemplateState, expiryView, offerSenderLabel, projectImportPreview,
  projectTemplateConversation, projectTemplateInbox, receivedLabel, sectionChange, teamTemplateBindFromPreview,
  teamTemplateBucket, teamTemplateRosterIds,
} from '../src/roster/team-template-model.js';

const NOW = 1_800_000_000;
const offer = (fields) => ({ import_id: 'imp-1', source_contact_id: 'c-ana', state: 'quarantined', trust_label: 'verified',
  expires_at: NOW + 3 * 86_400, received_at: NOW - 120, ...fields });

test('offer rows: labels by state, trust and time; an expired or undated offer is never actionable', () => {
  const rows = projectTemplateInbox({ items: [
    offer({}),
    offer({ import_id: ' imp-2 ', state: 'previewable', expires_at: NOW - 1 }),
    offer({ import_id: 'imp-3', state: 'constructor', trust_label: 'friendly', expires_at: undefined }),
    offer({ import_id: 'imp-4', state: 'accepted', source_contact_id: '' }),
    'junk',
    offer({ import_id: 'imp-6', source_contact_id: '  c-bo ' }),
    offer({ import_id: 'imp-7', source_contact_id: '   ' }),
    offer({ import_id: 'imp-8', source_contact_id: 7 }),
  ] }, NOW);
  assert.deepEqual(rows.map((r) => [r.key, r.statusLabel, r.statusTone, r.actionable]), [
    ['imp-1', 'New — needs your review', 'attention', true],
    ['imp-2', 'Expired', 'muted', false],
    ['imp-3', 'Unknown', 'muted', false],
    ['imp-4', 'Saved to your templates', 'positive', false],
    ['', 'Unknown', 'muted', false],
    ['imp-6', 'New — needs your review', 'attention', true],
    ['imp-7', 'New — needs your review', 'attention', true],
    ['imp-8', 'New — needs your review', 'attention', true],
  ]);
  assert.deepEqual([rows[0].senderLabel, rows[0].trustLabel, rows[0].receivedLabel, rows[0].expiresLabel],
    ['c-ana', 'Verified contact', '2 min ago', 'Expires in 3 d']);
  assert.equal(rows[2].trustLabel, 'Unknown sender');
  assert.equal(rows[2].expiresLabel, 'Expired');
  assert.equal(rows[3].senderLabel, 'Someone not in your contacts');
  assert.deepEqual(projectTemplateInbox({ items: 'many' }, NOW), []);

  // The sender is the source contact as the daemon names it, trimmed; a blank
  // or non-text source is no contact at all.
  assert.deepEqual(rows.slice(5).map((r) => [r.sourceContactId, r.senderLabel]), [
    ['c-bo', 'c-bo'], ['', 'Someone not in your contacts'], ['', 'Someone not in your contacts']]);
  assert.equal(offerSenderLabel(''), 'Someone not in your contacts');

  const times = [[0, 'just now'], [59, 'just now'], [60, '1 min ago'], [3_599, '59 min ago'], [3_600, '1 h ago'],
    [86_400, '1 d ago'], [-50, 'just now']];
  for (const [age, label] of times) assert.equal(receivedLabel(NOW - age, NOW), label, String(age));
  const expiries = [[0, 'Expired', 'muted'], [30, 'Expires in 1 min', 'attention'], [3_599, 'Expires in 59 min', 'attention'],
    [3_600, 'Expires in 1 h', 'neutral'], [86_400, 'Expires in 1 d', 'neutral']];
  for (const [left, label, tone] of expiries) {
    const view = expiryView(NOW + left, NOW);
    assert.deepEqual([view.label, view.tone], [label, tone], String(left));
  }
});

test('a conversation shows its contact\'s offers, the Direct line those of no contact, actionable ones first', () => {
  const state = createTeamTemplateState();
  assert.equal(projectTemplateConversation(state, 'nova', 'c-ana', NOW).phase, 'empty');
  const bucket = teamTemplateBucket(state, ' nova ');
  assert.equal(projectTemplateConversation(state, 'nova', 'c-ana', NOW).phase, 'loading');
  Object.assign(bucket, { inboxPhase: 'error', inboxError: 'Down.' });
  assert.deepEqual(projectTemplateConversation(state, 'nova', 'c-ana', NOW), { phase: 'error', error: 'Down.', offers: [] });
  Object.assign(bucket, { inboxPhase: 'ready', inbox: { items: [
    offer({ import_id: 'old', state: 'rejected' }), offer({ import_id: 'new' }), offer({ import_id: 'loose', source_contact_id: '' }),
  ] } });
  assert.deepEqual(projectTemplateConversation(state, 'nova', 'c-ana', NOW).offers.map((o) => o.key), ['new', 'old']);
  assert.deepEqual(projectTemplateConversation(state, 'nova', '', NOW).offers.map((o) => o.key), ['loose']);
  assert.equal(projectTemplateConversation(state, 'nova', 'c-bo', NOW).phase, 'empty');
  assert.equal(teamTemplateBucket(state, '  '), null);
  assert.deepEqual(teamTemplateRosterIds([{ orvik_id: 'a' }, { orvik_id: 'b', archived: true },
    { orvik_id: 'c', status: 'archived' }, null]), ['a']);
});

test('the review: sections in order with their change, the action by kind, the bind as the preview gave it', () => {
  const card = projectImportPreview({ display_name: '  ', import_action: 'update_existing', sections: {
    the_rest: { incoming: 'More.' }, boundaries: { before: 'Ask first.', after: 'Ask first.' }, role: { incoming: 'Finds.' },
    __: {} } });
  assert.deepEqual(card.sections.map((s) => [s.heading, s.changeLabel]),
    [['Role', 'New'], ['Boundaries', 'No change'], ['the rest', 'New'], ['Section', 'No change']]);
  assert.equal(card.title, 'Shared team template');
  assert.equal(card.actionLabel, 'Update an existing template');
  assert.equal(projectImportPreview({ import_action: 'toString' }).actionLabel, 'Review this template');
  const changes = [
    [{ before: 'a', after: 'b' }, 'changed', 'b'], [{ before: '', after: 'b' }, 'added', 'b'],
    [{ before: 'a', after: ' ' }, 'removed', ''], [{ before: 'a', incoming: 'c' }, 'changed', 'c'],
    [{ after: '' }, 'unchanged', ''], [{ incoming: '' }, 'unchanged', ''], [null, 'unchanged', ''],
  ];
  for (const [cell, kind, shown] of changes) {
    assert.deepEqual([sectionChange(cell).kind, sectionChange(cell).text], [kind, shown], JSON.stringify(cell));
  }
  const bind = teamTemplateBindFromPreview({ status: 'preview_ready', capability_revision: 4, preview_id: 'p', base_revision: 0,
    payload_digest: '', update_template_id: '', expected_head_version: 0, expected_head_digest: null, owner_diff: {} });
  assert.deepEqual(Object.entries(bind),
    [['preview_id', 'p'], ['payload_digest', ''], ['base_revision', 0], ['capability_revision', 4], ['expected_head_version', 0]]);
});

function controllerOn(clock, loadInbox) {
  const state = createTeamTemplateState();
  const changes = [];
  const controller = createTeamTemplateController({
    state, loadInbox,
    loadPreview: () => Promise.resolve({}), confirmImport: () => Promise.resolve({}), rejectImport: () => Promise.resolve({}),
    presentFailure: (error, fallback) => fallback,
    onChange: () => changes.push(state.byOrvikId.nova?.inboxPhase),
    delay: (ms) => new Promise((resolve) => clock.setTimer(resolve, ms)),
  });
  return { state, controller, changes };
}

test('a failing first read retries at 2, 4, 8 and 16 s while loading, then fails; a wake reads at once for free', async () => {
  const clock = fakeClock();
  const reads = [];
  let succeedFrom = Infinity;
  const { state, controller } = controllerOn(clock, () => {
    reads.push(clock.now());
    return reads.length >= succeedFrom ? Promise.resolve({ items: [] }) : Promise.reject(new Error('offline'));
  });
  void controller.inbox('nova');
  await clock.advance(29_999);
  assert.deepEqual(reads, [0, 2_000, 6_000, 14_000]);
  assert.equal(state.byOrvikId.nova.inboxPhase, 'loading');
  await clock.advance(1);
  assert.deepEqual(reads, [0, 2_000, 6_000, 14_000, 30_000]);
  assert.equal(state.byOrvikId.nova.inboxPhase, 'error');
  assert.equal(state.byOrvikId.nova.inboxError, 'Shared templates are unavailable right now. Try again in a moment.');

  // A wake while the card is shown: one quiet read, no flicker to loading.
  controller.wake();
  await clock.advance(0);
  assert.equal(reads.length, 6);
  assert.equal(state.byOrvikId.nova.inboxPhase, 'error');
  await clock.advance(60_000);
  assert.equal(reads.length, 6, 'a wake never turns into a poll');

  // Retry: one read; the fifth attempt of a new cycle succeeds after a wake during the 16 s wait.
  reads.length = 0;
  succeedFrom = 6;
  void controller.inbox('nova');
  await clock.advance(14_000 + 5_000);
  assert.equal(reads.length, 4);
  controller.wake();
  await clock.advance(0);
  assert.equal(reads.length, 5, 'the wake ended the 16 s wait');
  await clock.advance(16_000);
  assert.equal(reads.length, 6, 'the woken read did not use up the last retry');
  assert.equal(state.byOrvikId.nova.inboxPhase, 'ready');
});

test('reviews: stale answers are dropped, busy blocks Back, an import clears the offers until the next read', async () => {
  const clock = fakeClock();
  const { state, controller } = controllerOn(clock, () => Promise.resolve({ items: [offer({})] }));
  let answerPreview;
  const previews = [];
  const ctl = createTeamTemplateController({
    state, loadInbox: () => Promise.resolve({ items: [offer({})] }),
    loadPreview: (orvikId, importId) => new Promise((resolve) => { previews.push(importId); answerPreview = resolve; }),
    confirmImport: (orvikId, bind) => new Promise((resolve) => { answerPreview = () => resolve(bind); }),
    rejectImport: () => Promise.reject(new Error('x')),
    presentFailure: (error, fallback) => fallback,
  });
  await controller.inbox('nova');
  void ctl.preview('nova', 'imp-1');
  const first = answerPreview;
  ctl.resetReview('nova');
  first({ preview_id: 'late' });
  await settle();
  assert.equal(state.byOrvikId.nova.preview, null, 'Back dropped the review still loading');
  void ctl.preview('nova', 'imp-1');
  answerPreview({ preview_id: 'p-1', import_action: 'create_new', owner_diff: {} });
  await settle();
  assert.equal(state.byOrvikId.nova.previewPhase, 'ready');
  const confirming = ctl.confirm('nova');
  assert.equal(state.byOrvikId.nova.busy, true);
  ctl.resetReview('nova');
  assert.equal(state.byOrvikId.nova.selectedImportId, 'imp-1', 'Back does nothing while busy');
  answerPreview();
  await confirming;
  assert.deepEqual([state.byOrvikId.nova.inboxPhase, state.byOrvikId.nova.previewPhase, state.byOrvikId.nova.busy],
    ['idle', 'idle', false]);
  assert.equal(projectTemplateConversation(state, 'nova', 'c-ana', NOW).phase, 'loading');

  void ctl.preview('nova', 'imp-1');
  answerPreview({ preview_id: 'p-2' });
  await settle();
  await ctl.reject('nova');
  assert.deepEqual([state.byOrvikId.nova.previewPhase, state.byOrvikId.nova.previewError],
    ['error', "Couldn't decline this template."]);
});

// ---------------------------------------------------------------------------
// The page blocks

let page;
let appState;
let shell;
let inboxAnswer;
// Timers are faked in the retry test, so only promise jobs may be awaited there.
const microtasks = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

before(async () => {
  shell = fakeShell((command) => {
    if (command === 'desktop_team_template_inbox') return inboxAnswer();
    if (command === 'desktop_team_template_preview') {
      return Promise.resolve({ preview_id: 'p-1', import_action: 'create_new', owner_diff: { available: true, full_diff: {
        display_name: '<i>Researcher</i>', import_action: 'create_new', sections: { role: { incoming: 'Finds <script>.' } } } } });
    }
    if (command === 'desktop_team_template_import_confirm') return Promise.resolve({ status: 'accepted' });
    return Promise.resolve({});
  });
  installDom({ shell });
  page = await import('../src/roster/team-templates.js');
  ({ state: appState } = await import('../src/core/app-state.js'));
});

beforeEach(() => {
  shell.calls.length = 0;
  appState.projection = { roster: [{ orvik_id: 'nova', display_name: 'Nova' }] };
  appState.contactsByOrvik = { nova: { rows: [{ contact_id: 'c-ana', name: 'Ana' }] } };
  appState.view = 'chats';
});

test('the Direct line shows the failed-read card only after the last retry; a keepalive wake reads at once', async () => {
  const keepalive = [];
  const hooks = { tickLoaders: [], featureCases: [] };
  const eventCards = {};
  page.installTeamTemplates({ dispatchHooks: hooks, render: () => {}, now: () => NOW * 1000, eventCardHooks: eventCards,
    subscribeKeepalive: (deliver) => { keepalive.push(deliver); } });
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    inboxAnswer = () => Promise.reject(new Error('connect: /run/x.sock refused'));
    const reads = () => shell.calls.filter((call) => call.command === 'desktop_team_template_inbox').length;
    // The Direct line draws the status among its present cards, beside the offers.
    const card = () => page.teamTemplateOwnerStatus('nova') + eventCards.templateOffers('nova', '');
    hooks.tickLoaders[0]();
    await microtasks();
    for (const [wait, count] of [[2_000, 2], [4_000, 3], [8_000, 4]]) {
      mock.timers.tick(wait);
      await microtasks();
      assert.equal(reads(), count);
      assert.equal(card(), '', 'still loading: no card');
    }
    // A keepalive event during the 16 s wait reads at once without using a retry.
    assert.equal(keepalive.length, 1);
    keepalive[0]({});
    await microtasks();
    assert.equal(reads(), 5);
    assert.equal(card(), '');
    // The woken read failed too: its retry is still the fourth timed one.
    mock.timers.tick(15_999);
    await microtasks();
    assert.equal(reads(), 5);
    mock.timers.tick(1);
    await microtasks();
    assert.equal(reads(), 6);
    mock.timers.tick(60_000);
    await microtasks();
    assert.equal(reads(), 6, 'no read after the last retry');
    const app = document.getElementById('app');
    app.innerHTML = card();
    assert.equal(app.querySelector('[data-team-template-owner-status="nova"] strong').textContent,
      '⚠️ Couldn\'t check shared templates');
    assert.equal(app.querySelector('[data-tt-retry-orvik="nova"]').textContent, 'Retry');
    assert.ok(!app.textContent.includes('/run/x.sock'), 'no raw error');
  } finally {
    mock.timers.reset();
  }
});

test('a contact\'s offers card opens the review and its action removes the card', async () => {
  inboxAnswer = () => Promise.resolve({ items: [offer({})] });
  const ctl = page.teamTemplateController();
  await ctl.retryInbox('nova');
  const app = document.getElementById('app');
  app.innerHTML = page.briefTemplateOffersBlock('nova', 'c-ana');
  assert.equal(app.querySelector('.tt-offer strong').textContent, 'c-ana', 'the source contact as the daemon names it');
  assert.equal(app.querySelector('[data-team-template-card]').getAttribute('data-team-template-card'), 'nova');
  assert.equal(page.briefTemplateOffersBlock('nova', 'c-bo'), '');
  await ctl.preview('nova', app.querySelector('[data-tt-review]').getAttribute('data-tt-review'));
  app.innerHTML = page.briefTemplateOffersBlock('nova', 'c-ana');
  assert.equal(app.querySelector('.tt-review h3').textContent, '<i>Researcher</i>');
  assert.equal(app.querySelector('.tt-review script'), null);
  assert.equal(app.querySelector('[data-tt-confirm]').textContent, 'Save as a new template');
  await ctl.confirm('nova');
  const sent = shell.calls.find((call) => call.command === 'desktop_team_template_import_confirm').args;
  assert.deepEqual(sent, { orvikId: 'nova', bind: { preview_id: 'p-1', import_action: 'create_new' } });
  assert.equal(page.briefTemplateOffersBlock('nova', 'c-ana'), '');
});
