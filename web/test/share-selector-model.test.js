// The Share picker's decisions: who is offered for a file, a skill or a
// message, which teammate verdicts can be read, the words of introductions
// and forwards, and the skill batch that settles each recipient only on the
// answer naming its own operation, contact and message.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildShareSelector, buildSendPlan, normalizeIntroductionOption, introductionOptionIndex, introductionCtaLabel,
  buildIntroductionPlan, introductionOutcomeView, createSkillShareSelection, toggleSkillShareRecipient,
  beginSkillShareBatch, settleSkillShareRecipient, retrySkillShareRecipient, skillShareBatchView,
} from '../src/core/share-selector-model.js';

const option = (orvikId, extra = {}) => ({ orvik_id: orvikId, display_name: orvikId.toUpperCase(), action: 'introduce',
  state: 'not_started', blocked_reason: null, message: `You can introduce ${orvikId}.`, contact_id: null, ...extra });
const mate = (id, name) => ({ orvik_id: id, display_name: name, presence: 'on', presence_line: 'On duty', paired: false });

const context = (extra = {}) => ({
  from_orvik_id: 'ada',
  team: [mate('ada', 'Ada'), mate('bo', 'Bo'), mate('cy', 'Cy'), mate('di', 'Di'), mate('ed', 'Ed'), mate('fe', 'Fe')],
  contacts: [
    { contact_id: 'c1', display_name: 'Carol', orvik_id: 'ada', is_service_account: false },
    { contact_id: 'feedback-agent', display_name: 'kvd@Quillmere', orvik_id: 'ada', is_service_account: true },
    { contact_id: 'svc', display_name: 'Service', orvik_id: 'ada', is_service_account: true },
    { contact_id: 'c9', display_name: 'Other orvik’s', orvik_id: 'bo', is_service_account: false },
    { contact_id: 'c2', display_name: '', orvik_id: 'ada', is_service_account: false },
  ],
  groups: [
    { group_id: 'g1', name: 'Studio', member_count: 0, member_orvik_ids: ['ada'] },
    { group_id: 'g2', name: '', member_count: 3, member_orvik_ids: ['ada', 'bo'] },
    { group_id: 'g3', name: 'Not mine', member_count: 1, member_orvik_ids: ['bo'] },
    { group_id: 'g4', name: 'Pair', member_count: 1, member_orvik_ids: ['ada'] },
  ],
  introduction_options: [
    option('bo', { action: 'send', state: 'connected', contact_id: ' cb ' }),
    option('cy'),
    option('di', { action: 'unavailable', blocked_reason: 'different_owner', message: 'Di belongs to someone else.' }),
    option('ed', { state: 'connected' }), // connected without a contact: unreadable
  ],
  ...extra,
});

test('a file share lists the team by verdict, the own contacts without service accounts, and the own groups', () => {
  const view = buildShareSelector({ kind: 'file', name: ' report.pdf ' }, context());
  assert.equal(view.title, 'Share “report.pdf”');
  assert.deepEqual(view.sections.map((section) => [section.id, section.label]),
    [['team', 'Your team'], ['contacts', "Ada's contacts"], ['groups', 'Groups Ada is in']]);
  const [team, contacts, groups] = view.sections;
  assert.deepEqual(team.rows.map((row) => [row.id, row.action, row.state, row.contact_id, row.introduce?.label ?? null]), [
    ['bo', 'send', 'connected', 'cb', null],
    ['cy', 'introduce', 'not_started', '', 'Introduce & send file offer to CY'],
  ]);
  assert.equal(team.rows[1].introduce.copy, 'You can introduce cy.');
  assert.deepEqual(team.notices.map((notice) => [notice.id, notice.kind, notice.message]), [
    ['di', 'blocked', 'Di belongs to someone else.'],
    ['ed', 'unreadable', "Can't tell whether Ed can be introduced right now. Try again in a moment."],
    ['fe', 'pending', 'Checking whether Ada and Fe can be introduced…'],
  ]);
  assert.equal(team.notices[0].blocked_reason, 'different_owner');
  // The feedback line and other service accounts only ever receive words.
  assert.deepEqual(contacts.rows.map((row) => [row.id, row.display_name]), [['c1', 'Carol'], ['c2', 'c2']]);
  assert.deepEqual(groups.rows.map((row) => [row.id, row.display_name, row.detail]),
    [['g1', 'Studio', ''], ['g2', 'g2', '3 members'], ['g4', 'Pair', '1 member']]);
  assert.equal(view.footer, "It travels sealed. Each recipient's status stays here until delivery is clear. Ada's journal keeps the story.");
});

test('the title, consent and footer follow the kind of item', () => {
  const cases = [
    ['message', '', 'Share “this message”', 'Introduce & share with CY', "It travels sealed. Ada's journal keeps the story."],
    ['skill', 'Brief writer', 'Share “Brief writer”', 'Introduce CY',
      "It travels sealed. A skill is read line by line on their side before anything installs. Ada's journal keeps the story."],
    ['something', '', 'Share “this file”', 'Introduce & send file offer to CY',
      "It travels sealed. Each recipient's status stays here until delivery is clear. Ada's journal keeps the story."],
  ];
  for (const [kind, name, title, label, footer] of cases) {
    const view = buildShareSelector({ kind, name }, context());
    assert.equal(view.title, title, kind);
    assert.equal(view.sections[0].rows.find((row) => row.id === 'cy').introduce.label, label, kind);
    assert.equal(view.footer, footer, kind);
  }
});

test('an orvik alone has no team section, the contacts empty text and no groups section', () => {
  const view = buildShareSelector({ kind: 'message', name: 'hi' },
    { from_orvik_id: 'solo', from_display_name: 'Solo', team: [mate('solo', '')], contacts: [], groups: [],
      introduction_options: [] });
  assert.deepEqual(view.sections.map((section) => section.id), ['contacts']);
  assert.equal(view.sections[0].empty_copy, "No contacts yet — share Solo's invite link from the New contact section.");
  const unnamed = buildShareSelector({ kind: 'message' }, { from_orvik_id: 'x' });
  assert.equal(unnamed.sections[0].label, "your ORvik's contacts");
});

test('a teammate without any verdict is a connected send row only when it is not known to be unpaired', () => {
  const paired = buildShareSelector({ kind: 'file' }, { from_orvik_id: 'ada', team: [mate('ada', 'Ada'), { ...mate('bo', 'Bo'), paired: true }] });
  assert.deepEqual(paired.sections[0].rows.map((row) => [row.id, row.action, row.state, row.contact_id]),
    [['bo', 'send', 'connected', '']]);
  const unpaired = buildShareSelector({ kind: 'file' }, { from_orvik_id: 'ada', team: [mate('ada', 'Ada'), mate('bo', 'Bo')] });
  assert.deepEqual(unpaired.sections[0].rows, []);
  assert.equal(unpaired.sections[0].notices[0].kind, 'pending');
});

test('option readability: every rule of the verdict must hold', () => {
  const cases = [
    [option('a'), true],
    [option('a', { action: 'send', state: 'connected', contact_id: 'c' }), true],
    [option('a', { action: 'unavailable', blocked_reason: 'same_orvik' }), true],
    [option('a', { action: 'unavailable' }), false], // no reason
    [option('a', { blocked_reason: 'same_orvik' }), false], // a reason without unavailable
    [option('a', { action: 'unavailable', blocked_reason: 'tired' }), false],
    [option('a', { state: 'connected' }), false], // connected without a contact
    [option('a', { state: 'offered', contact_id: 'c' }), false], // a contact without connected
    [option('a', { action: 'maybe' }), false],
    [option('a', { state: 'pending' }), false],
    [option('a', { message: '  ' }), false],
    [option(' ', {}), false],
    ['a', false],
    [null, false],
  ];
  for (const [raw, readable] of cases) assert.equal(normalizeIntroductionOption(raw) !== null, readable, JSON.stringify(raw));
  assert.deepEqual(normalizeIntroductionOption(option('a', { display_name: ' ', action: 'send', state: 'connected', contact_id: ' c ' })),
    { orvik_id: 'a', display_name: 'a', action: 'send', state: 'connected', blocked_reason: null,
      message: 'You can introduce a.', contact_id: 'c' });
  const index = introductionOptionIndex([option('a'), option('b', { state: 'bad' }), 7, option('a', { state: 'oops' })]);
  assert.deepEqual([...index.options.keys()], ['a']);
  assert.deepEqual([...index.unreadable], ['b']);
});

test('introduction labels, plans and their refusals', () => {
  const labels = [
    [option('a'), 'message', 'Introduce & share with A'],
    [option('a', { state: 'offered' }), 'message', 'Finish introduction & share with A'],
    [option('a'), 'file', 'Introduce & send file offer to A'],
    [option('a', { state: 'offered' }), 'file', 'Finish introduction & send file offer to A'],
    [option('a'), 'skill', 'Introduce A'],
    [option('a', { state: 'offered' }), 'skill', 'Finish introducing A'],
    [{ display_name: '' }, 'skill', 'Introduce them'],
  ];
  for (const [raw, kind, label] of labels) assert.equal(introductionCtaLabel(raw, kind), label);
  const plan = buildIntroductionPlan(option('bo'), { from_orvik_id: 'ada', consent: 'introduce_and_share', item: { kind: 'file' } });
  assert.deepEqual(plan, { from_orvik_id: 'ada', from_name: 'your ORvik', teammate_orvik_id: 'bo', teammate_name: 'BO',
    consent: 'introduce_and_share', auto_send: true, cta_label: 'Introduce & send file offer to BO' });
  const refused = [
    [option('bo'), { consent: 'introduce_and_share', item: { kind: 'skill' } }],
    [option('bo'), { consent: 'introduce_and_share' }],
    [option('bo'), { consent: 'share' }],
    [option('bo'), { from_orvik_id: '' }],
    [option('ada'), {}],
    [option('bo', { action: 'send', state: 'connected', contact_id: 'c' }), {}],
  ];
  for (const [raw, extra] of refused) {
    assert.equal(buildIntroductionPlan(raw, { from_orvik_id: 'ada', ...extra }), null, JSON.stringify(extra));
  }
  assert.equal(buildIntroductionPlan(option('bo'), { from_orvik_id: 'ada' }).auto_send, false);
});

test('each leg of an introduction is read only in its own outcomes', () => {
  const broken = 'Something went wrong introducing Bo. Start introducing Bo again.';
  const cases = [
    ['open', { outcome: 'offer', invite: 'inv', reused: 'yes' }, { ok: true, settled: false, reused: false }],
    ['open', { outcome: 'offer', invite: 'inv', reused: true }, { ok: true, reused: true }],
    ['open', { outcome: 'offer' }, { ok: false, restart: true, message: broken }],
    ['open', { outcome: 'accepted', response: 'r', contact_id: 'c' }, { ok: false, message: broken }],
    ['accept', { outcome: 'accepted', response: 'r', contact_id: 'c' }, { ok: true, settled: false, contactId: 'c' }],
    ['accept', { outcome: 'accepted', contact_id: 'c' }, { ok: false, message: broken }],
    ['complete', { outcome: 'connected', contact_id: 'c' }, { ok: true, settled: true, contactId: 'c',
      message: 'Bo is connected. You can send to Bo now.' }],
    ['complete', { outcome: 'connected', contact_id: 'c', was_already_connected: true },
      { settled: true, wasAlreadyConnected: true, message: 'Bo was already connected. You can send to Bo now.' }],
    ['open', { outcome: 'already_connected', contact_id: 'c' }, { settled: true, wasAlreadyConnected: true }],
    ['complete', { outcome: 'connected' }, { ok: false, message: broken }],
    ['open', { outcome: 'blocked', blocked_reason: 'no_open_introduction', message: ' Start over. ' },
      { ok: false, settled: false, restart: true, message: 'Start over.' }],
    ['open', { outcome: 'blocked', blocked_reason: 'different_owner', message: 'No.' }, { restart: false, message: 'No.' }],
    ['open', { outcome: 'blocked', blocked_reason: 'different_owner' }, { restart: true, message: broken }],
    ['later', { outcome: 'connected', contact_id: 'c' }, { ok: false, message: broken }],
    ['open', 'offer', { ok: false, message: broken }],
  ];
  for (const [leg, answer, want] of cases) {
    const view = introductionOutcomeView(leg, answer, 'Bo');
    for (const [key, value] of Object.entries(want)) assert.deepEqual(view[key], value, `${leg} ${JSON.stringify(answer)} ${key}`);
  }
  assert.equal(introductionOutcomeView('open', null, ' ').message, 'Something went wrong introducing them. Start introducing them again.');
});

test('the forwarded message sentence names its recipient by kind', () => {
  const item = { kind: 'message', name: 'See you at 5' };
  assert.equal(buildSendPlan(item, { recipient_kind: 'contact', id: 'c1', display_name: 'Carol' }).settled_copy,
    '“See you at 5” is on its way to Carol — sealed, with the usual delivery receipt.');
  assert.equal(buildSendPlan(item, { recipient_kind: 'teammate', id: 'bo', display_name: '' }).settled_copy,
    '“See you at 5” is on its way to bo — a sealed handover between your own ORviks; bo gets a card to accept.');
  assert.equal(buildSendPlan(item, { recipient_kind: 'group', display_name: 'Studio' }).settled_copy,
    '“See you at 5” is on its way to everyone in Studio — each member gets the same sealed handover and their own card.');
  assert.equal(buildSendPlan({ kind: 'message' }, {}).settled_copy,
    '“this message” is on its way to them — sealed, with the usual delivery receipt.');
});

// ---------------------------------------------------------------------------
// The skill batch

const recipients = [
  { recipient_kind: 'teammate', id: 'bo', display_name: 'Bo', presence_line: 'Off duty', action: 'send', contact_id: 'cb' },
  { recipient_kind: 'teammate', id: 'cy', display_name: 'Cy', action: 'introduce', contact_id: '' },
  { recipient_kind: 'contact', id: 'cb', display_name: 'Bo again' }, // the connected teammate already holds this contact
  { recipient_kind: 'contact', id: 'c1', display_name: 'Carol' },
  { recipient_kind: 'contact', id: 'c1', display_name: 'Carol twice' },
  { recipient_kind: 'contact', id: '', display_name: 'Nobody' },
  { recipient_kind: 'contact', id: 'c2', display_name: '' },
];

function committed(ids = ['teammate:bo', 'contact:c1', 'contact:c2']) {
  let batch = createSkillShareSelection(recipients);
  for (const key of ids) batch = toggleSkillShareRecipient(batch, key, true);
  const opIds = { cb: 'op-b', c1: 'op-1', c2: 'op-2' };
  return beginSkillShareBatch(batch, 'sk-1', (row) => opIds[row.contact_id]);
}

test('the selection keeps one row per recipient, teammates first, and only reachable rows can be ticked', () => {
  const batch = createSkillShareSelection(recipients);
  assert.deepEqual(batch.rows.map((row) => [row.key, row.contact_id, row.selectable, row.display_name]), [
    ['teammate:bo', 'cb', true, 'Bo'], ['teammate:cy', '', false, 'Cy'], ['contact:c1', 'c1', true, 'Carol'],
    ['contact:c2', 'c2', true, 'c2'],
  ]);
  assert.equal(batch.rows[0].presence_line, 'Off duty'); // an off-duty teammate is still selectable
  const ticked = toggleSkillShareRecipient(toggleSkillShareRecipient(batch, 'teammate:cy', true), 'contact:c1', true);
  assert.deepEqual(ticked.rows.filter((row) => row.selected).map((row) => row.key), ['contact:c1']);
  assert.deepEqual(skillShareBatchView(ticked), { selected_count: 1, accepted_count: 0, failed_count: 0, all_settled: false,
    can_commit: true, can_done: false, all_accepted: false, commit_label: 'Share with 1' });
  assert.equal(skillShareBatchView(batch).can_commit, false);
});

test('committing gives each ticked row its own operation id; a missing or repeated one fails without a call', () => {
  let batch = createSkillShareSelection(recipients);
  for (const key of ['teammate:bo', 'contact:c1', 'contact:c2']) batch = toggleSkillShareRecipient(batch, key, true);
  const begun = beginSkillShareBatch(batch, ' sk-1 ', (row) => ({ cb: 'op-x', c1: 'op-x', c2: '' })[row.contact_id]);
  assert.equal(begun.phase, 'sharing');
  assert.equal(begun.catalog_id, 'sk-1');
  assert.deepEqual(begun.rows.filter((row) => row.selected).map((row) => [row.key, row.phase, row.operation_id, row.outcome,
    row.result_line, row.retryable]), [
    ['teammate:bo', 'sending', 'op-x', '', 'Sending…', false],
    ['contact:c1', 'failed', '', 'operation_id_unavailable', "Quillmere couldn't start this share.", false],
    ['contact:c2', 'failed', '', 'operation_id_unavailable', "Quillmere couldn't start this share.", false],
  ]);
  // A committed batch is frozen: no more ticks.
  assert.deepEqual(toggleSkillShareRecipient(begun, 'teammate:cy', true), begun);
});

test('a recipient settles as shared only on its own operation, contact and message', () => {
  const ok = (extra = {}) => ({ status: 'queued_new', operation_id: 'op-1', contact_id: 'c1', message_id: 'm1', ...extra });
  const cases = [
    [ok(), 'accepted', 'queued_new', 'Shared · waiting for Carol to review'],
    [{ result: ok({ status: ' operation_already_completed ' }) }, 'accepted', 'operation_already_completed', 'Shared · waiting for Carol to review'],
    [ok({ message_id: '' }), 'failed', 'queued_new', "Quillmere couldn't confirm this share. Retry checks the same request."],
    [ok({ contact_id: 'c2' }), 'failed', 'queued_new', "Quillmere couldn't confirm this share. Retry checks the same request."],
    [ok({ status: 'catalog_ambiguous' }), 'failed', 'catalog_ambiguous', 'Choose the exact skill and try again.'],
    [ok({ status: 'not_in_explicit_catalog' }), 'failed', 'not_in_explicit_catalog', 'This skill is no longer ready to share.'],
    [ok({ status: 'contact_not_found' }), 'failed', 'contact_not_found', 'Carol is no longer available here.'],
    [ok({ status: 'catalog_entry_changed' }), 'failed', 'catalog_entry_changed', 'This skill changed after review. Review it again before sharing.'],
    [ok({ status: 'sign_failed' }), 'failed', 'sign_failed', "Quillmere couldn't prepare this skill. Try again."],
    [ok({ status: 'too_large' }), 'failed', 'too_large', 'This skill is too large to share here.'],
    [ok({ status: 'rate_limited' }), 'failed', 'rate_limited', "Quillmere couldn't confirm this share. Retry checks the same request."],
    [undefined, 'failed', 'unconfirmed', "Quillmere couldn't confirm this share. Retry checks the same request."],
  ];
  for (const [answer, phase, outcome, line] of cases) {
    const row = settleSkillShareRecipient(committed(), 'c1', 'op-1', answer).rows.find((one) => one.contact_id === 'c1');
    assert.deepEqual([row.phase, row.outcome, row.result_line, row.retryable, row.accepted], [phase, outcome, line,
      phase === 'failed', phase === 'accepted'], JSON.stringify(answer));
    assert.equal(row.message_id, phase === 'accepted' ? 'm1' : '');
  }
  // The answer of another operation touches no other row.
  const other = settleSkillShareRecipient(committed(), 'c1', 'op-2', ok({ operation_id: 'op-2' }));
  assert.deepEqual(other.rows.filter((row) => row.selected).map((row) => row.phase), ['sending', 'sending', 'sending']);
});

test('a failed row is sent again under the same id, and the foot counts only the ticked rows', () => {
  let batch = committed();
  batch = settleSkillShareRecipient(batch, 'cb', 'op-b', { status: 'queued_new', operation_id: 'op-b', contact_id: 'cb', message_id: 'm' });
  batch = settleSkillShareRecipient(batch, 'c1', 'op-1', { status: 'pack_failed' });
  batch = settleSkillShareRecipient(batch, 'c2', 'op-2', { status: 'too_large' });
  assert.deepEqual(skillShareBatchView(batch), { selected_count: 3, accepted_count: 1, failed_count: 2, all_settled: true,
    can_commit: false, can_done: true, all_accepted: false, commit_label: 'Share with 3' });
  batch = retrySkillShareRecipient(batch, 'c1');
  const row = batch.rows.find((one) => one.contact_id === 'c1');
  assert.deepEqual([row.phase, row.operation_id, row.result_line], ['sending', 'op-1', 'Sending…']);
  assert.equal(skillShareBatchView(batch).all_settled, false);
  batch = settleSkillShareRecipient(batch, 'c1', 'op-1', { status: 'operation_already_queued', operation_id: 'op-1', contact_id: 'c1', message_id: 'm2' });
  assert.equal(batch.rows.find((one) => one.contact_id === 'c1').phase, 'accepted');
  // An accepted row is never sent again.
  assert.deepEqual(retrySkillShareRecipient(batch, 'cb').rows, batch.rows);
});
