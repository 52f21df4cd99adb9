// The Focus panel with the main module loaded whole in jsdom over a fake
// shell that keeps one orvik's plans: the Direct line's "Focus" opens the
// panel, "New" opens the editor, "Review and turn on" saves and opens the
// card, "Confirm and turn on" confirms then activates with the card's two
// generations, "Pause" pauses; a refused control gives the keys back; a
// Focus delivery in the line reads "Focus · …" and "Open plan" selects its
// plan; an older daemon reads as one to update.
import { test, mock, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, click, until, openDirectLineOf } from './frame-harness.js';

mock.timers.enable({ apis: ['setInterval'] });

const SNAPSHOT = { roster: [{ orvik_id: 'a', display_name: 'Ada', codename: 'Ada', status: 'online' }], default_orvik: 'a' };
const REF = 'FOC-00000000000000A1';
const envelope = { contract_version: 1, capability: 'focus_multi_v1', backup_includes_focus: false,
  limits: { max_unarchived_focus: 5, history_page_max: 50, default_trial_term_days: 7, rolling_attempt_quota: 24,
    rolling_window_secs: 86400, no_reply_streak_limit: 3, reply_wait_max_secs: 7200, repeat_min_interval_secs: 900,
    review_period_default_days: 14, review_period_min_days: 1, review_period_max_days: 90 } };
// `listHeld`: a promise the plan list's answer waits for, and `listFails` a
// list read turned down, for a test that paints while the read is out.
// `controlHeld`: a promise a control's answer waits for; `historyFails`: the
// plan's history read turned down.
// `cardAnswer`: what a card request answers instead of a card (a function, so it may also reject).
// `onCall`: told the name of every command asked, as it is asked.
const world = { plan: null, oldDaemon: false, notes: [], refuseControl: false, listHeld: null, listFails: false,
  controlHeld: null, historyFails: false, cardAnswer: null, onCall: null };
const answered = (data) => ({ outcome: 'answered', orvik_id: 'a', data });
const projection = (plan) => ({ contract_version: 3, state: plan.state, layer: plan.state === 'draft' ? 'saved' : 'enabled',
  host_availability: 'available', focus_ref: REF, state_generation: plan.generation, projection_generation: plan.generation,
  summary: plan.revision.body, timezone: 'UTC', ...(plan.state === 'paused' ? { pause_reason: 'owner_paused' } : {}) });

function focusAnswer(command, args) {
  if (world.oldDaemon) return { outcome: 'refused', code: null, reason: '', message: 'daemon returned HTTP 404', can_retry: false,
    route_missing: true, orvik_id: 'a' };
  const plan = world.plan;
  switch (command) {
    case 'desktop_focus_multi_list':
      return answered({ ...envelope, unarchived_count: plan ? 1 : 0, next_cursor: null, items: plan ? [{ orvik_id: 'a',
        focus_ref: REF, generation: plan.generation, state: plan.state, summary: plan.revision.body, archived_at: null,
        runs_consumed: 0, total_runs: null }] : [] });
    case 'desktop_focus_multi_details':
      return answered({ ...envelope, focus_ref: REF, archived_at: null, state: { orvik_id: 'a', focus_ref: REF,
        generation: plan.generation, state: plan.state }, projection: projection(plan) });
    case 'desktop_focus_multi_history':
      if (world.historyFails) return Promise.reject('connect: refused');
      return answered({ next_after_seq: null, revisions: [{ seq: 1, revision_id: plan.revisionId,
        status: plan.state === 'draft' ? 'draft' : 'active', source: 'owner_local', created_at: 1, content: plan.revision }] });
    case 'desktop_focus_multi_save':
      world.plan = { generation: 1, state: 'draft', revision: args.revision, revisionId: `frv_${'1'.repeat(32)}` };
      return answered({ orvik_id: 'a', focus_ref: REF, generation: 1, revision_id: world.plan.revisionId });
    case 'desktop_focus_card':
      if (world.cardAnswer) return world.cardAnswer();
      return answered({ card_ref: 'card-1', focus_id: REF, revision_id: args.revisionId, arrangement_digest: `sha256:${'d'.repeat(64)}`,
        generation: args.expectedGeneration, revocation_generation: 3, status: 'open', host_display_name: '',
        arrangement: { revision_id: args.revisionId, missed_policy: 'skip', review_period_days: args.reviewPeriodDays ?? 14 },
        limits: envelope.limits });
    case 'desktop_focus_card_preview':
      return answered({ card_ref: 'card-1', revision_id: plan.revisionId, timezone: 'UTC', next_three_at: [Date.now() + 3600000],
        host_availability: 'available', today_estimate: { runs_estimate: 1 } });
    case 'desktop_focus_confirm':
      return answered({ authorization_id: 'auth-1', revision_id: args.revisionId, arrangement_digest: args.arrangementDigest });
    case 'desktop_focus_activate':
      Object.assign(plan, { state: 'active', generation: plan.generation + 1 });
      world.notes.push({ note_id: 'f1', created_at: 500, direction: 'order', body: plan.revision.body,
        focus_display: { contract_version: 1, association: 'resolved', kind: 'delivery', focus_ref: REF,
          revision_ref: 'FRV-1111111111111111', delivery_ref: 'FDL-0000000000000001', status: 'sent', delivered_at: null } });
      return answered({ generation: plan.generation, state: 'active' });
    case 'desktop_focus_multi_control':
      if (world.refuseControl) return Promise.reject('Removal is still running.');
      return (world.controlHeld ?? Promise.resolve()).then(() => {
        Object.assign(plan, { state: args.intent === 'pause' ? 'paused' : 'active', generation: plan.generation + 1 });
        return answered({ focus_ref: REF, generation: plan.generation, state: plan.state });
      });
    default:
      return null;
  }
}

const shell = fakeShell((command, args) => {
  world.onCall?.(command);
  if (command === 'desktop_focus_multi_list' && (world.listHeld || world.listFails)) {
    const fails = world.listFails;
    return (world.listHeld ?? Promise.resolve()).then(() => (fails ? Promise.reject('connect: refused') : focusAnswer(command, args)));
  }
  const focus = focusAnswer(command, args);
  if (focus) return focus instanceof Promise ? focus : Promise.resolve(focus);
  switch (command) {
    case 'desktop_projection_snapshot': return Promise.resolve(structuredClone(SNAPSHOT));
    case 'desktop_create_default_orvik': return Promise.resolve({ status: 'has_orviks' });
    case 'desktop_owner_line_since':
      return Promise.resolve({ notes: world.notes.filter((note) => note.created_at > args.lastCheckAt), max_created_at: 0 });
    case 'desktop_owner_line_pending': return Promise.resolve({ data: { count: 0, tasks: [] } });
    case 'desktop_projection_field_office': return Promise.resolve({ history: [] });
    case 'desktop_projection_connect_bot': return Promise.resolve({ status: 'connected' });
    default: return Promise.reject(`Command ${command} not found`);
  }
});
installDom({ shell });

const { state, render, projectionStore, pageReady } = await import('../src/main.js');
await pageReady;
after(() => projectionStore.stop());

const panel = () => document.querySelector('[data-focus-panel="a"]');
const byText = (root, selector, words) => [...(root?.querySelectorAll(selector) ?? [])].find((one) => one.textContent.trim() === words);
const calls = (command) => shell.calls.filter((call) => call.command === command);
const settle = async (what, condition) => until(() => { render(); return condition(); }, what);

test('a plan is written, confirmed, turned on and paused from the Direct line\'s panel', async () => {
  await openDirectLineOf('a');
  const focusButton = () => document.querySelector('[data-cv-focus="a"]');
  await settle('the head\'s Focus button', focusButton);
  click(focusButton());
  await settle('the empty list', () => panel()?.textContent.includes('No Focus plans yet.'));
  assert.equal(panel().getAttribute('aria-label'), 'Focus for Ada');
  assert.equal(document.activeElement, document.querySelector('[data-focus-close]'), 'the panel opens on its close key');

  click(byText(panel(), 'button', 'New'));
  await settle('the editor', () => panel().querySelector('[data-focus-editor="new"]'));
  const body = panel().querySelector('textarea[data-focus-field="body"]');
  body.value = 'Read the week\'s notes and list what changed.';
  body.dispatchEvent(new window.Event('input', { bubbles: true }));
  click(panel().querySelector('[data-focus-key="save"]'));
  await settle('the card', () => panel()?.querySelector('[data-focus-card]'));
  assert.equal(panel().querySelector('[data-focus-card] h3').textContent, 'Turn on this Focus?');
  assert.equal(calls('desktop_focus_multi_save')[0].args.revision.body, 'Read the week\'s notes and list what changed.');

  click(byText(panel(), 'button', 'Confirm and turn on'));
  await settle('the plan on', () => byText(panel(), '.focus-plan-status', 'On'));
  const confirm = calls('desktop_focus_confirm')[0].args;
  const activate = calls('desktop_focus_activate')[0].args;
  assert.deepEqual([activate.expectedGeneration, activate.expectedRevocationGeneration],
    [confirm.expectedGeneration, confirm.expectedRevocationGeneration], 'the same two generations');
  assert.equal(activate.authorizationId, 'auth-1');

  // While the pause is unsettled every key of the "Now" card is off, "Version history" too.
  let answerPause;
  world.controlHeld = new Promise((resolve) => { answerPause = resolve; });
  click(byText(panel(), 'button', 'Pause'));
  await settle('the pause sent', () => calls('desktop_focus_multi_control').length === 1);
  const nowKeys = () => [...panel().querySelectorAll('.focus-now button')];
  assert.deepEqual(nowKeys().filter((key) => !key.disabled).map((key) => key.textContent), []);
  assert.ok(byText(panel(), '.focus-now button', 'Version history'));
  world.controlHeld = null;
  answerPause();
  await settle('the plan paused', () => panel().querySelector('[data-focus-status]')?.textContent === 'Paused');
  assert.equal(calls('desktop_focus_multi_control')[0].args.intent, 'pause');

  // A control the desktop refused before sending gives the keys back at once,
  // and the card adds no note of its own.
  world.refuseControl = true;
  click(byText(panel(), 'button', 'Resume'));
  await settle('the keys back after the refusal', () => calls('desktop_focus_multi_control').length === 2
    && byText(panel(), 'button', 'Resume')?.disabled === false);
  assert.equal(panel().querySelector('.focus-now .focus-note'), null);
  world.refuseControl = false;

  // A history read turned down leaves the plan's details and projection: its keys still send.
  world.historyFails = true;
  const planReads = calls('desktop_focus_multi_history').length;
  click(byText(panel(), '.focus-now button', 'Version history'));
  await settle('the history read turned down', () => calls('desktop_focus_multi_history').length > planReads
    && !state.focusF3[JSON.stringify(['a', REF])].loading);
  click(byText(panel(), 'button', 'Resume'));
  await settle('the resume sent', () => calls('desktop_focus_multi_control').length === 3);
  assert.equal(calls('desktop_focus_multi_control')[2].args.intent, 'resume');
  world.historyFails = false;
  await settle('the plan on again', () => panel().querySelector('[data-focus-status]')?.textContent !== 'Paused');

  // The delivery in the line: one fact with "Open plan".
  projectionStore.loadOwnerLine('a', { force: true });
  const fact = () => document.querySelector('[data-direct-line="a"] .focus-chat-fact');
  await settle('the Focus fact', fact);
  assert.equal(fact().querySelector('span').textContent, 'Focus · Sent');
  state.focusMulti.a.selectedRef = null;
  click(fact().querySelector('[data-focus-chat-plan]'));
  assert.equal(state.focusMulti.a.selectedRef, REF);

  click(document.querySelector('[data-focus-close]'));
  await settle('the panel closed', () => !panel());
  assert.equal(document.activeElement, focusButton(), 'closed, the focus is back on the key that opened it');

  // An older daemon: the update sentence and "Try again".
  world.oldDaemon = true;
  state.focusMulti.a.fetchedAtMs = 0;
  click(focusButton());
  await settle('the update sentence', () => panel()?.textContent.includes('Update Quillmere to manage Focus plans on this computer.'));
  assert.ok(byText(panel(), 'button', 'Try again'));
});

test('the card\'s review interval says what it takes and asks for a new card once a different number is typed', async () => {
  world.oldDaemon = false;
  world.plan = null;
  state.focusMulti.a.fetchedAtMs = 0;
  render();
  if (!panel()) click(document.querySelector('[data-cv-focus="a"]'));
  await settle('the list', () => panel() && byText(panel(), 'button', 'New'));
  click(byText(panel(), 'button', 'New'));
  await settle('the editor', () => panel().querySelector('[data-focus-editor="new"]'));
  const body = panel().querySelector('textarea[data-focus-field="body"]');
  body.value = 'Sum up the open questions.';
  body.dispatchEvent(new window.Event('input', { bubbles: true }));
  const term = panel().querySelector('select[data-focus-field="term"]');
  term.value = 'continuous_with_review';
  term.dispatchEvent(new window.Event('change', { bubbles: true }));
  await settle('the review term taken', () => panel().querySelector('select[data-focus-field="term"]')?.value === 'continuous_with_review');
  click(panel().querySelector('[data-focus-key="save"]'));
  const field = () => panel()?.querySelector('[data-focus-card] input[data-focus-review]');
  await settle('the review field', field);
  assert.equal(field().value, '14');
  assert.deepEqual([field().min, field().max], ['1', '90']);
  const cardsBefore = calls('desktop_focus_card').length;
  assert.equal(calls('desktop_focus_card').at(-1).args.reviewPeriodDays, null, 'the first card takes the daemon\'s interval');

  const type = (value, kind) => {
    field().value = value;
    field().dispatchEvent(new window.Event(kind, { bubbles: true }));
  };
  // Out of range, a fraction, words: the note at once and no new card.
  for (const value of ['0', '91', '2.5', 'two']) {
    type(value, 'input');
    await settle(`the note for ${value}`, () => panel().querySelector('[data-focus-review-note]'));
    assert.equal(panel().querySelector('[data-focus-review-note]').textContent, 'Choose a whole number of days from 1 to 90.');
    type(value, 'change');
  }
  assert.equal(calls('desktop_focus_card').length, cardsBefore);
  // The same number as shown asks for nothing either.
  type('14', 'change');
  assert.equal(calls('desktop_focus_card').length, cardsBefore);
  assert.equal(panel().querySelector('[data-focus-review-note]'), null);

  type('30', 'change');
  await settle('a new card', () => calls('desktop_focus_card').length === cardsBefore + 1);
  assert.equal(calls('desktop_focus_card').at(-1).args.reviewPeriodDays, 30);
  await settle('the new interval shown', () => field()?.value === '30');
});

test('a plan list read again paints only when what it answers changes what is drawn', async () => {
  const { paintsBegun } = await import('../src/frame/frame.js');
  const { loadFocusMulti } = await import('../src/focus/focus-multi-panel.js');
  world.plan = { generation: 4, state: 'active', revision: { body: 'Watch the inbox.' }, revisionId: `frv_${'2'.repeat(32)}` };
  const m = state.focusMulti.a;
  m.fetchedAtMs = 0;
  render();
  await settle('the list with the plan', () => m.list?.items?.length === 1 && !m.loading);
  // Attention reads are their own; kept fresh, only the list's reads are counted.
  m.attentionAtMs = Date.now() + 3_600_000;

  // One forced list read; `during` runs while its answer is held back. The passes its end caused.
  async function readAgain(during = () => {}) {
    let release;
    world.listHeld = new Promise((resolve) => { release = resolve; });
    const seq = m.readSeq;
    const begun = paintsBegun();
    const read = loadFocusMulti('a', { force: true });
    during();
    // A liveness batch a paint started lands on its own schedule and paints
    // when it does: it lands first, so only the read's end is counted.
    await until(() => !state.daemonLiveness?.checking, 'no liveness batch out');
    const passes = paintsBegun();
    release();
    await read;
    world.listHeld = null;
    assert.equal(m.readSeq, seq + 1, 'one read');
    return { passes: paintsBegun() - passes, drawnWhileRead: passes > begun };
  }
  const open = (on) => {
    state.focusSidebar = on ? 'a' : null;
    render();
    assert.equal(Boolean(panel()), on);
  };
  const step = (plan) => () => { world.plan = { ...world.plan, ...plan }; };
  // Each case reads after the one before: the panel open or not, what the daemon now holds, a paint
  // during the read or not, and whether its end paints. An open panel painted while its list is read
  // shows it loading, so that read's end paints too, whatever painted it (on a busy machine another
  // reader's answer may land in the read).
  const cases = [
    ['the same list, the panel closed', false, () => {}, false, false],
    ['the same list, the panel open, no paint meanwhile', true, () => {}, false, false],
    ['the same list, the panel drawn while it was read', true, () => {}, true, true],
    ['the same list, the panel closed, a paint meanwhile', false, () => {}, true, false],
    ['a plan paused', false, step({ state: 'paused', generation: 5 }), false, true],
    ['a failure', false, () => { world.listFails = true; }, false, true],
    ['the same failure', true, () => {}, false, false],
    ['the list back', true, () => { world.listFails = false; }, false, true],
  ];
  for (const [name, shown, arrange, paintDuring, paints] of cases) {
    open(shown);
    arrange();
    const held = m.list;
    const { passes, drawnWhileRead } = await readAgain(() => { if (paintDuring) render(); });
    assert.equal(passes > 0, paints || (shown && drawnWhileRead), `${name}: ${passes} passes`);
    if (!paints) assert.equal(m.list, held, `${name}: the list held stays`);
  }
  assert.equal(byText(panel(), '.focus-plan-status', 'Paused')?.textContent, 'Paused');
  assert.equal(byText(panel(), 'button', 'New').disabled, false, 'the panel drawn after its read ended');
});

test('a card request the daemon turns down is worded as a refused turn-on, and no card opens', async () => {
  world.plan = { generation: 7, state: 'draft', revision: { body: 'Tidy the notes.' }, revisionId: `frv_${'3'.repeat(32)}` };
  const m = state.focusMulti.a;
  state.focusSidebar = 'a';
  m.fetchedAtMs = 0;
  render();
  const row = () => panel()?.querySelector(`[data-focus-multi="select"][data-focus-ref="${REF}"][data-focus-gen="7"]`);
  await settle('the draft listed', row);
  click(row());
  const key = () => byText(panel(), '[data-focus-key="card"]', 'Review and turn on');
  await settle('the draft\'s key', () => key() && !key().disabled);
  const refused = (extra) => () => Promise.resolve({ orvik_id: 'a', outcome: 'refused', reason: '', ...extra });
  const cases = [
    ['a stale confirmation', refused({ code: 'focus_confirmation_stale' }),
      'That confirmation is out of date. Review the latest version and confirm again.'],
    ['a conflict', refused({ outcome: 'conflict', code: 'focus_version_conflict' }),
      'This Focus changed somewhere else. Look at the latest version, then try again.'],
    ['a code of another route', refused({ code: 'collaboration_closed' }), "That didn't go through."],
    ['a daemon without the route', refused({ code: null, route_missing: true, message: 'daemon returned HTTP 404' }),
      'Update Quillmere on this computer to do this.'],
    ['a lost answer', () => Promise.resolve({ orvik_id: 'a', outcome: 'transport_lost' }),
      "Quillmere couldn't open this plan for review just now. Try again in a moment."],
    ['the desktop turning it down', () => Promise.reject('Removal is still running.'),
      "Quillmere couldn't open this plan for review just now. Try again in a moment."],
  ];
  const previews = calls('desktop_focus_card_preview').length;
  for (const [name, answer, note] of cases) {
    world.cardAnswer = answer;
    const asked = calls('desktop_focus_card').length;
    click(key());
    await settle(`${name}: answered`, () => calls('desktop_focus_card').length === asked + 1 && key() && !key().disabled);
    assert.equal(panel().querySelector('.focus-note[role="status"]')?.textContent, note, name);
    assert.equal(panel().querySelector('[data-focus-card]'), null, `${name}: no card`);
  }
  assert.equal(calls('desktop_focus_card_preview').length, previews, 'no preview is read for a card that never came');
  world.cardAnswer = null;
});

test('the app tick reads the open panel\'s list and plan again once their freshness has passed, and not before', async () => {
  const { appTick } = await import('../src/frame/dispatch.js');
  const { focusPanelEnv } = await import('../src/focus/focus-multi-panel.js');
  world.plan = { generation: 10, state: 'active', revision: { body: 'Keep the inbox short.' }, revisionId: `frv_${'4'.repeat(32)}` };
  await openDirectLineOf('a');
  const m = state.focusMulti.a;
  state.focusSidebar = 'a';
  m.fetchedAtMs = 0;
  render();
  const row = (gen) => panel()?.querySelector(`[data-focus-multi="select"][data-focus-ref="${REF}"][data-focus-gen="${gen}"]`);
  await settle('the plan listed', () => row(10) && !m.loading);
  click(row(10));
  const plan = state.focusF3[JSON.stringify(['a', REF])];
  await settle('the plan read', () => plan.detail?.generation === 10 && !plan.loading);
  const onStatus = panel().querySelector('[data-focus-status]').textContent;

  // The daemon moves the plan on its own; nothing on the page repaints.
  world.plan = { ...world.plan, state: 'paused', generation: 11 };
  const listReads = calls('desktop_focus_multi_list').length;
  const planReads = calls('desktop_focus_multi_details').length;
  appTick();
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(calls('desktop_focus_multi_list').length, listReads, 'inside the window a tick reads no list');
  assert.equal(calls('desktop_focus_multi_details').length, planReads, 'inside the window a tick reads no plan');

  const realNow = focusPanelEnv.now;
  focusPanelEnv.now = () => realNow() + 15_000;
  try {
    // The reads are the tick's own, not those of a paint that happened to
    // come (an owner-line timer of the page paints on its own schedule).
    const { paintsBegun } = await import('../src/frame/frame.js');
    const asked = [];
    world.onCall = (command) => asked.push([command, paintsBegun()]);
    const before = paintsBegun();
    appTick();
    await until(() => asked.some(([command]) => command === 'desktop_focus_multi_list')
      && asked.some(([command]) => command === 'desktop_focus_multi_details'), 'the tick\'s reads asked');
    world.onCall = null;
    const first = (name) => asked.find(([command]) => command === name)[1];
    assert.deepEqual([first('desktop_focus_multi_list'), first('desktop_focus_multi_details')], [before, before],
      'both reads asked before any paint');
    await until(() => byText(panel(), '.focus-plan-status', 'Paused') && !m.loading && !plan.loading
      && panel().querySelector('[data-focus-status]')?.textContent !== onStatus, 'the tick\'s reads drawn');
  } finally {
    focusPanelEnv.now = realNow;
  }
  assert.ok(byText(panel(), 'button', 'Resume'), 'the "Now" card offers what the paused plan allows');
});

test('a write\'s answer is kept only when it names this orvik and, answered, this plan', async () => {
  const { exactFocusWriteAnswer } = await import('../src/focus/focus-multi-state.js');
  const lost = { outcome: 'transport_lost' };
  const cases = [
    ['answered for this plan', { outcome: 'answered', orvik_id: 'a', data: { focus_ref: REF, generation: 3 } }, 'kept'],
    ['answered for another plan', { outcome: 'answered', orvik_id: 'a', data: { focus_ref: 'FOC-00000000000000B2' } }, lost],
    ['answered without a plan', { outcome: 'answered', orvik_id: 'a', data: { generation: 3 } }, lost],
    ['answered for another orvik', { outcome: 'answered', orvik_id: 'b', data: { focus_ref: REF } }, lost],
    ['refused, naming no plan', { outcome: 'refused', orvik_id: 'a', code: 'focus_version_conflict' }, 'kept'],
    ['not an answer', null, lost],
  ];
  for (const [name, answer, kept] of cases) {
    assert.deepEqual(exactFocusWriteAnswer(answer, 'a', REF), kept === 'kept' ? answer : kept, name);
  }
});
