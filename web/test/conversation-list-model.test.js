// The Chats list model: keys, hues, presence words, clusters, ambiguity,
// file-offer merging and the message-search gate, as pure functions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildChatClusters, buildChatRows, chatDeliveryTick, chatOnlineCount, chatPresenceWord, contactKey, createGlobalMessageSearchGate,
  directKey, dutyVerdictView, fileOfferConversationActivity, globalMessageSearchCoverage, globalMessageSearchNotice,
  globalMessageSearchQuery, groupKey, identityHue, normalizeGlobalMessageSearchRows, parseConversationKey, patchChatClusters,
  presenceView,
  requestKey, serviceAccountMergeKey, serviceAccountWord, sortDirectLines, teammateUnreadTip, withCarrierAmbiguity,
} from '../src/conversations/conversation-list-model.js';

const NOW = 1_800_000_000_000;
const MIN = 60_000;

test('keys are made and parsed back', () => {
  assert.equal(directKey('o1'), 'dl:o1');
  assert.equal(contactKey('o1', 'c:2'), 'c:o1:c:2');
  assert.equal(groupKey('g1'), 'g:g1');
  assert.equal(requestKey('o1', 'r:9'), 'rq:o1:r:9');
  const cases = [
    ['dl:o1', { kind: 'direct', key: 'dl:o1', orvikId: 'o1' }],
    ['g:g1', { kind: 'group', key: 'g:g1', groupId: 'g1' }],
    ['c:o1:c:2', { kind: 'contact', key: 'c:o1:c:2', identity: 'o1', contactId: 'c:2' }],
    ['rq:o1:r:9', { kind: 'request', key: 'rq:o1:r:9', orvikId: 'o1', requestId: 'r:9' }],
    ['x:o1', { kind: '', key: 'x:o1' }],
    ['', { kind: '', key: '' }],
  ];
  for (const [key, expected] of cases) assert.deepEqual(parseConversationKey(key), expected, key);
});

test('identity hues follow the id alone, over its UTF-8 bytes', () => {
  assert.equal(identityHue(''), 'blue');
  assert.equal(identityHue('orvik-1'), 'amber');
  // FNV-1a of the UTF-8 bytes of "é" (c3 a9), not of its UTF-16 unit.
  let hash = 0x811c9dc5;
  for (const byte of [0xc3, 0xa9]) hash = Math.imul(hash ^ byte, 0x01000193) >>> 0;
  assert.equal(identityHue('é'), ['blue', 'teal', 'violet', 'amber', 'rose'][hash % 5]);
});

test('presence and its words', () => {
  const cases = [
    [{ archived: true, standby_sessions: 3 }, 'off', 'Offline', 'archived', 'Offline'],
    [{ status: 'archived' }, 'off', 'Offline', 'archived', 'Offline'],
    [{ standby_sessions: 1 }, 'on', 'Online', 'connected now', 'Online'],
    [{ standby_sessions: 0, live_binding_count: 1, last_activity_ms: NOW - 5 * MIN }, 'recent', 'Active recently',
      'active 5m ago', 'last active 5 min ago'],
    [{ live_binding_count: 2, latest_message_at_ms: NOW - 3 * 60 * MIN }, 'recent', 'Active recently',
      'active 3h ago', 'last active 3 h ago'],
    [{ live_binding_count: 2, last_seen_ms: NOW - 24 * 60 * MIN }, 'recent', 'Active recently', 'active 1d ago',
      'last active 1 day ago'],
    [{ live_binding_count: 2, last_seen_ms: NOW - 50 * 60 * MIN }, 'recent', 'Active recently', 'active 2d ago',
      'last active 2 days ago'],
    [{ live_binding_count: 1, last_activity_ms: NOW + MIN }, 'recent', 'Active recently', 'active just now',
      'last active just now'],
    [{ live_binding_count: 0 }, 'unknown', 'Unknown', "can't tell right now", 'Status not reported yet'],
    [{ standby_sessions: 0, last_seen_ms: NOW - 10 * MIN }, 'off', 'Offline', 'last active today', 'Offline'],
    [{ standby_sessions: 0, last_seen_ms: NOW - 30 * 60 * MIN }, 'off', 'Offline', 'last active yesterday', 'Offline'],
    [{ standby_sessions: 0, last_seen_ms: NOW - 4 * 24 * 60 * MIN }, 'off', 'Offline', 'last active 4 days ago',
      'Offline'],
    [{ standby_sessions: 0 }, 'off', 'Offline', 'offline', 'Offline'],
    // A duty check's verdict is about duty, not the connection the live probe counted.
    [{ standby_sessions: 3, attested_on_duty: false }, 'on', 'Online', 'connected now', 'Online'],
    [{ standby_sessions: 0, attested_on_duty: true }, 'off', 'Offline', 'offline', 'Offline'],
    [{ attested_on_duty: true, live_binding_count: 1 }, 'recent', 'Active recently', 'active just now',
      'last active just now'],
    [{ attested_on_duty: true }, 'unknown', 'Unknown', "can't tell right now", 'Status not reported yet'],
  ];
  for (const [bot, key, word, basis, chatWord] of cases) {
    const presence = presenceView(bot, NOW);
    assert.deepEqual(presence, { key, word, basis }, JSON.stringify(bot));
    assert.equal(chatPresenceWord(presence).word, chatWord, JSON.stringify(bot));
  }
  assert.deepEqual(chatPresenceWord({ key: 'quiet' }), { key: 'quiet', word: 'Away' });
  assert.deepEqual(chatPresenceWord({ key: 'whatever' }), { key: 'unknown', word: 'Status not reported yet' });
  assert.equal(chatOnlineCount([{ standby_sessions: 1 }, { standby_sessions: 2, archived: true }, {}], NOW), 1);
  assert.equal(chatOnlineCount([{ standby_sessions: 2, attested_on_duty: false }, { attested_on_duty: true }], NOW), 1);
  assert.deepEqual(dutyVerdictView({ standby_sessions: 1 }), { onDuty: true, basis: 'live_standby' });
  assert.deepEqual(dutyVerdictView({ live_binding_count: 1 }), { onDuty: true, basis: 'recent_session' });
  assert.equal(dutyVerdictView({}).onDuty, null);
  assert.equal(dutyVerdictView({ standby_sessions: 0 }).onDuty, false);
  for (const [word, kind] of [['Queued', 'clock'], ['Sent', 'one'], ['In their inbox', 'two'], ['Read', 'read'],
    ['Failed', ''], ['constructor', '']]) {
    assert.deepEqual(chatDeliveryTick(word), { kind, label: kind ? word : '' }, word);
  }
});

const bot = (id, extra = {}) => ({ orvik_id: id, display_name: id.toUpperCase(), standby_sessions: 0, ...extra });

test('Direct lines: unread known, unknown or not yet loaded, and their order', () => {
  const roster = [bot('a'), bot('b'), bot('c'), bot('z', { archived: true })];
  const notLoaded = buildChatClusters({ roster, directRows: null });
  assert.deepEqual(notLoaded.directLines.map((row) => [row.unread, row.unreadKnown, row.directLoaded]),
    [[null, false, false], [null, false, false], [null, false, false]]);
  const loaded = buildChatClusters({
    roster, defaultOrvikId: 'c', pinned: { 'dl:b': true },
    directRows: [{ identity: 'a', owner_unread: 150.7, last_activity_at: 9 }, { identity: 'b', owner_unread: -3 },
      { identity: '', owner_unread: 4 }],
  });
  assert.deepEqual(loaded.directLines.map((row) => [row.key, row.unread, row.unreadKnown, row.directLoaded]),
    [['dl:c', null, false, true], ['dl:b', 0, true, true], ['dl:a', 150, true, true]]);
  assert.deepEqual(loaded.directNavigation.map((row) => row.key), ['dl:c', 'dl:b', 'dl:a']);
  // Same activity: the name decides, case-insensitively, then the id.
  const sorted = sortDirectLines([
    { key: 'dl:2', bot: { orvik_id: '2', display_name: 'beta' }, lastActivityAt: 1 },
    { key: 'dl:1', bot: { orvik_id: '1', display_name: 'Alpha' }, lastActivityAt: 1 },
    { key: 'dl:3', bot: { orvik_id: '3', display_name: 'alpha' }, lastActivityAt: 1 },
  ]);
  assert.deepEqual(sorted.map((row) => row.key), ['dl:1', 'dl:3', 'dl:2']);
});

test('a Direct line order kept between calls follows every change to its rows', async () => {
  // Each step makes every row again, as a new snapshot does; the order must
  // be the one a whole sort gives (a fresh copy of the module holds no order).
  const line = (id, at, name = `Name ${id}`) => ({ key: `dl:${id}`, bot: { orvik_id: id, display_name: name }, lastActivityAt: at });
  const start = Array.from({ length: 40 }, (_, i) => line(`o${i}`, 1000 + (i % 7) * 10, `Name ${i % 5}`));
  let copies = 0;
  const fresh = async () => (await import(`../src/conversations/conversation-list-model.js?copy=${copies += 1}`)).sortDirectLines;
  const whole = async (rows, options) => (await fresh())(rows, options).map((row) => row.bot.orvik_id);
  const steps = [
    ['the same rows again', (rows) => rows, {}],
    ['one line has news', (rows) => rows.map((row, i) => (i === 17 ? { ...row, lastActivityAt: 5000 } : row)), {}],
    ['it is read back to the oldest time', (rows) => rows.map((row, i) => (i === 17 ? { ...row, lastActivityAt: 1 } : row)), {}],
    ['a rename', (rows) => rows.map((row, i) => (i === 3 ? line(row.bot.orvik_id, row.lastActivityAt, 'aaa') : row)), {}],
    ['a pin', (rows) => rows, { pinned: { 'dl:o30': true } }],
    ['a new default', (rows) => rows, { pinned: { 'dl:o30': true }, defaultOrvikId: 'o12' }],
    ['one leaves', (rows) => rows.filter((row) => row.key !== 'dl:o5'), {}],
    ['one joins', (rows) => [...rows, line('o99', 1030)], {}],
    ['many have news', (rows) => rows.map((row, i) => (i % 2 ? { ...row, lastActivityAt: 9000 + i } : row)), {}],
  ];
  let rows = start;
  assert.deepEqual(sortDirectLines(rows).map((row) => row.bot.orvik_id), await whole(rows));
  for (const [name, change, options] of steps) {
    rows = change(rows).map((row) => ({ ...row }));
    const sorted = sortDirectLines(rows, options);
    assert.deepEqual(sorted.map((row) => row.bot.orvik_id), await whole(rows, options), name);
    assert.ok(sorted.every((row) => rows.includes(row)), `${name}: the call's own rows`);
  }
});

test('groups merge across carriers; hidden rooms ignore the filter and the search', () => {
  const rows = [
    { identity: 'a', kind: 'group', conversation_id: 'g1', display_name: 'Team', owner_unread_count: 3,
      teammate_unread_count: 1, last_activity_at: 10, last_message_preview: 'old' },
    { identity: 'b', kind: 'group', conversation_id: 'g1', display_name: 'Team', owner_unread_count: 5,
      teammate_unread_count: 0, last_activity_at: 20, last_message_preview: 'new' },
    { identity: 'a', kind: 'group', conversation_id: 'g2', display_name: '', owner_unread_count: 0,
      last_activity_at: 30 },
    { identity: 'a', kind: 'direct', conversation_id: 'x' },
  ];
  const all = buildChatClusters({ rows, roster: [bot('a'), bot('b')], directRows: [] });
  assert.deepEqual(all.groups.map((group) => group.key), ['g:g2', 'g:g1']);
  const team = all.groups[1];
  assert.deepEqual([team.myBots, team.unread, team.unreadByCarrier, team.teammateUnread, team.lastActivityAt,
    team.preview], [['a', 'b'], 5, { a: 3, b: 5 }, 1, 20, 'new']);
  assert.equal(all.groups[0].name, 'Group');
  const hidden = buildChatClusters({ rows, hiddenGroups: [' g1 ', ''], search: 'zzz', filterSet: { b: false, q: true } });
  assert.deepEqual(hidden.hiddenGroups.map((group) => group.key), ['g:g1']);
  assert.deepEqual(hidden.groups, []);
  const filtered = buildChatClusters({ rows, filterSet: { b: true } });
  assert.deepEqual(filtered.groups.map((group) => group.key), ['g:g1']);
});

test('contacts split into phones, service accounts and conversations, sorted and marked', () => {
  const contact = (identity, id, name, at, extra = {}) => ({
    identity, kind: 'contact', conversation_id: id, display_name: name, last_activity_at: at,
    owner_unread_count: 1, teammate_unread_count: 0, owner_device: null, ...extra,
  });
  const rows = [
    contact('a', 'c1', 'Ana', 5),
    contact('b', 'c2', 'ana ', 7),
    contact('a', 'c3', '', 9, { owner_unread_count: 2.5 }),
    contact('a', 'phone', 'My phone', 1, { owner_device: { contact_id: 'phone' } }),
    contact('a', 'feedback-agent', 'Feedback', 2),
    contact('b', 'svc', 'Bank', 3),
  ];
  const contactRowsOf = (id) => (id === 'b'
    ? [{ contact_id: 'svc', contact_class: 'service_account', service_account: { account_type: 'official', verified: true },
      quillmere_id_short: 'bank' }]
    : null);
  const all = buildChatClusters({ rows, contactRowsOf, pinned: { 'c:a:c1': true } });
  assert.deepEqual(all.conversations.map((row) => [row.key, row.name, row.carrierAmbiguous, row.unread]),
    [['c:a:c1', 'Ana', true, 1], ['c:a:c3', 'New contact', false, null], ['c:b:c2', 'ana ', true, 1]]);
  assert.deepEqual(all.ownerPhones.map((row) => row.key), ['c:a:phone']);
  assert.deepEqual(all.serviceAccounts.map((row) => [row.key, row.saWord, row.saMergeKey]),
    [['c:b:svc', 'Official SA', 'sa:bank:Bank'], ['c:a:feedback-agent', '', 'feedback-line']]);
  const one = buildChatClusters({ rows, contactRowsOf, filterSet: { a: true } });
  assert.deepEqual(one.conversations.map((row) => [row.key, row.carrierAmbiguous]),
    [['c:a:c3', false], ['c:a:c1', false]]);
  assert.deepEqual(buildChatClusters({ rows, search: ' ANA' }).conversations.map((row) => row.key),
    ['c:b:c2', 'c:a:c1']);
  assert.deepEqual(withCarrierAmbiguity([{ identity: 'a', name: '' }, { identity: 'b', name: '' }])
    .map((row) => row.carrierAmbiguous), [false, false]);
});

test('service-account words, merge keys and the teammate tip', () => {
  assert.equal(serviceAccountWord(null), '');
  assert.equal(serviceAccountWord({ contact_class: 'person' }), '');
  assert.equal(serviceAccountWord({ contact_class: 'service_account', service_account: { account_type: 'official' } }), 'SA');
  assert.equal(serviceAccountMergeKey({ key: 'c:a:x', name: 'X' }), 'row:c:a:x');
  assert.equal(teammateUnreadTip(''), "Your ORvik hasn't read this yet");
  assert.equal(teammateUnreadTip('Nova'), "Nova hasn't read this yet");
});

const offer = (id, state, at, preview, extra = {}) => ({
  activity_kind: 'file_offer_pending', activity_state: state, identity: 'a', contact_id: 'c1', offer_id: id,
  file_name: 'f.pdf', preview, created_at: at, ...extra,
});

test('file offers merge by id; a decision is never undone by a late pending sighting', () => {
  const scope = { orvikId: 'a', contactId: 'c1' };
  const decided = fileOfferConversationActivity([offer('o1', 'accepted', 10, 'p'), offer('o1', 'pending', 11, 'q')], scope);
  assert.equal(decided.badgeCount, 0);
  assert.equal(decided.preview, 'p');
  const timedLater = fileOfferConversationActivity([offer('o2', 'pending', 0, ''), offer('o2', 'pending', 40, 'sent'),
    offer('o2', 'pending', 50, '')], scope);
  assert.deepEqual([timedLater.badgeCount, timedLater.lastActivityAt, timedLater.preview, timedLater.untimedPendingCount],
    [1, 40, 'sent', 0]);
  const mixed = fileOfferConversationActivity([
    offer('b', 'pending', 20, 'x'), offer('c', 'pending', 20, 'y'), offer('d', 'pending', 0, ''),
    offer('e', 'pending', 99, 'other contact', { contact_id: 'c2' }), offer('f', 'declined', 5, 'z', { file_name: ' ' }),
    { ...offer('g', 'pending', 30, 'w'), activity_kind: 'other' },
  ], scope);
  assert.deepEqual([mixed.badgeCount, mixed.pendingOfferIds, mixed.lastActivityAt, mixed.preview,
    mixed.untimedPendingCount], [3, ['b', 'c', 'd'], 20, 'y', 1]);
  // A generation keeps its own rows and untagged pending ones only.
  const tagged = fileOfferConversationActivity([offer('h', 'pending', 1, 'a'), offer('i', 'accepted', 2, 'b'),
    offer('j', 'pending', 3, 'c', { generation: 2 }), offer('k', 'pending', 4, 'd', { generation: 3 })],
  { ...scope, generation: 3 });
  assert.deepEqual(tagged.pendingOfferIds, ['h', 'k']);
  assert.equal(fileOfferConversationActivity([offer('o', 'pending', 1, 'a')], { orvikId: 'a' }).badgeCount, 0);
});

test('a file offer moves a contact row only when strictly later', () => {
  const row = { identity: 'a', kind: 'contact', conversation_id: 'c1', display_name: 'Ana', last_activity_at: 100,
    last_message_preview: 'hi', owner_unread_count: 0, owner_device: null };
  const same = buildChatClusters({ rows: [row], fileOfferActivities: [offer('o', 'pending', 100, 'file')] });
  assert.deepEqual([same.conversations[0].lastActivityAt, same.conversations[0].preview], [100, 'hi']);
  const later = buildChatClusters({
    rows: [row], fileOfferActivities: [offer('o', 'pending', 101, 'file'), offer('p', 'pending', 90, 'older')],
    fileOfferSettlements: [{ orvikId: 'a', contactId: 'c1', generation: undefined, offerId: 'p', decision: 'accept',
      phase: 'accepted' }],
  });
  const drawn = later.conversations[0];
  assert.deepEqual([drawn.lastActivityAt, drawn.preview, drawn.actionBadge, drawn.actionLabel, drawn.actionText],
    [101, 'file', 1, '1 file needs your decision', '📎 1']);
});

test('message search joins at two code points and keeps only the latest schedule', () => {
  assert.equal(globalMessageSearchQuery(' 中 '), '');
  assert.equal(globalMessageSearchQuery(' 中文 '), '中文');
  assert.equal(globalMessageSearchQuery('😀'), '');
  const timers = [];
  const gate = createGlobalMessageSearchGate({
    setTimer: (fn, ms) => { timers.push({ fn, ms, cleared: false }); return timers.length - 1; },
    clearTimer: (handle) => { timers[handle].cleared = true; },
  });
  const fired = [];
  const first = gate.schedule((generation) => fired.push(generation));
  const second = gate.schedule((generation) => fired.push(generation), 10);
  assert.deepEqual([timers[0].ms, timers[0].cleared, timers[1].ms], [250, true, 10]);
  timers[0].fn();
  timers[1].fn();
  assert.deepEqual(fired, [second]);
  assert.equal(gate.isCurrent(first), false);
  assert.equal(gate.isCurrent(second), true);
  gate.invalidate();
  assert.equal(gate.isCurrent(second), false);
});

test('search coverage, notice and hits', () => {
  const coverage = globalMessageSearchCoverage({ searched_orviks: 6, failed_orviks: 4.9,
    errors: [{ orvik_id: ' a ' }, { orvik_id: 'b' }, { orvik_id: 'a' }, { orvik_id: 'x' }, { orvik_id: '' }, { orvik_id: 'y' }] });
  assert.deepEqual(coverage, { searchedOrviks: 6, failedOrviks: 4, availableOrviks: 2, partial: true, allFailed: false,
    canClaimNoMatches: false, failedOrvikIds: ['a', 'b', 'x', 'y'] });
  const roster = [{ orvik_id: 'a', codename: 'nova' }, { orvik_id: 'b', display_name: 'Bee' }];
  assert.equal(globalMessageSearchNotice(coverage, roster),
    "nova, Bee and 2 others couldn't be searched right now. No matches were found on the ORviks that answered.");
  // The subject counts only the failures the answer names; a bare failure count names nobody.
  const subjects = [
    [{ searched_orviks: 3, failed_orviks: 1 }, 'Some ORviks'],
    [{ searched_orviks: 5, failed_orviks: 2 }, 'Some ORviks'],
    [{ searched_orviks: 5, failed_orviks: 2, errors: [{ orvik_id: 'x' }] }, 'One of your ORviks'],
    [{ searched_orviks: 5, failed_orviks: 3, errors: [{ orvik_id: 'x' }, { orvik_id: 'y' }] }, '2 of your ORviks'],
    [{ searched_orviks: 5, failed_orviks: 3, errors: [{ orvik_id: 'a' }] }, 'nova'],
    [{ searched_orviks: 5, failed_orviks: 3, errors: [{ orvik_id: 'a' }, { orvik_id: 'x' }] }, 'nova and 1 other'],
  ];
  for (const [answer, subject] of subjects) {
    assert.equal(globalMessageSearchNotice(globalMessageSearchCoverage(answer), roster, { hasResults: true }),
      `${subject} couldn't be searched right now. Results from the ORviks that answered are shown.`, JSON.stringify(answer));
  }
  assert.equal(globalMessageSearchNotice(globalMessageSearchCoverage({ searched_orviks: 2, failed_orviks: 2 }), roster),
    "Message search isn't available across your ORviks right now. Conversation-name search still works.");
  assert.equal(globalMessageSearchNotice(globalMessageSearchCoverage({ searched_orviks: 2, failed_orviks: 0 }), roster), '');
  const hits = normalizeGlobalMessageSearchRows({ results: [
    { orvik_id: 'a', message_id: 'm1', contact_id: 'c', created_at: 1 },
    { orvik_id: 'a', message_id: 'm1', contact_id: 'c', created_at: 1 },
    { orvik_id: 'b', message_id: 'm2', contact_id: 'c', created_at: 5, match_snippet: 's' },
    { orvik_id: 'a', message_id: 'm3', contact_id: ' ', created_at: 9 },
    { orvik_id: 'a', message_id: 'm4', contact_id: 'c', created_at: 3 },
    { orvik_id: 'a', message_id: 'm5', contact_id: 'c', created_at: 2 },
    { orvik_id: 'a', message_id: 'm6', contact_id: 'c', created_at: 0 },
  ] });
  assert.deepEqual(hits.map((hit) => hit.messageId), ['m2', 'm4', 'm5', 'm1']);
  assert.equal(hits[0].snippet, 's');
});

test('a summary row built again from the same inputs is the same row; any changed input builds it afresh', () => {
  const row = { identity: 'a', kind: 'contact', conversation_id: 'c1', display_name: 'Ana', last_activity_at: 100,
    last_message_preview: 'hi', owner_unread_count: 1, owner_device: null };
  const contact = { contact_id: 'c1', contact_class: 'service_account' };
  const offers = [offer('o', 'pending', 200, 'a file')];
  const settlements = [];
  const input = { rows: [row], fileOfferActivities: offers, fileOfferSettlements: settlements, contactRowsOf: () => [contact] };
  const first = buildChatRows(input).contacts[0];
  assert.equal(buildChatRows(input).contacts[0], first);
  assert.deepEqual([first.preview, first.actionBadge, first.sa], ['a file', 1, true]);
  const cases = [
    ['a changed summary row', { rows: [{ ...row, last_message_preview: 'bye' }], fileOfferActivities: [] },
      (built) => built.preview === 'bye'],
    ['other offers', { fileOfferActivities: [] }, (built) => built.preview === 'hi' && built.actionBadge === 0],
    ['an answered offer', { fileOfferSettlements: [{ orvik_id: 'a', contact_id: 'c1', offer_id: 'o', decision: 'accepted' }] },
      (built) => built !== first],
    ['another contact record', { contactRowsOf: () => [{ contact_id: 'c1' }] }, (built) => built.sa === false],
    ['another generation', { fileAttentionGeneration: 7 }, (built) => built.preview === 'a file'],
  ];
  for (const [name, change, holds] of cases) {
    const built = buildChatRows({ ...input, ...change }).contacts[0];
    assert.notEqual(built, first, name);
    assert.ok(holds(built), name);
  }
  // Rows whose ambiguity mark holds keep their marked copy.
  const rows = [{ identity: 'a', name: 'Ana' }, { identity: 'b', name: 'Bo' }];
  const marked = withCarrierAmbiguity(rows);
  assert.deepEqual(withCarrierAmbiguity(rows), marked);
  assert.ok(withCarrierAmbiguity(rows).every((one, at) => one === marked[at]));
  const now = withCarrierAmbiguity([rows[0], { identity: 'b', name: 'ana' }]);
  assert.equal(now[0].carrierAmbiguous, true);
  assert.notEqual(now[0], marked[0]);
});

test('a few changed conversations patch the clusters into what a whole build gives, or are refused', () => {
  const summary = (identity, id, name, at, extra = {}) => ({ identity, kind: 'contact', conversation_id: id,
    display_name: name, last_activity_at: at, last_message_preview: `about ${id}`, owner_unread_count: 0,
    owner_device: null, ...extra });
  const rows = [
    summary('a', 'c1', 'Ana', 500), summary('b', 'c2', 'ana', 400), summary('a', 'c3', 'Bo', 300),
    summary('a', 'c4', 'Cy', 200), summary('b', 'c5', 'Di', 100),
    summary('a', 'p1', 'Phone', 50, { owner_device: { device_id: 'd1' } }),
    summary('a', 'feedback-agent', 'kvd', 40),
  ];
  const input = { rows, contactRowsOf: () => [], fileOfferActivities: [], fileOfferSettlements: [] };
  const before = buildChatRows(input);
  const keys = (clusters) => Object.fromEntries(['conversations', 'ownerPhones', 'serviceAccounts'].map((name) => [name,
    clusters[name].map((row) => [row.key, row.preview, row.lastActivityAt, row.carrierAmbiguous ?? null])]));
  const cases = [
    // name, changed summary rows, options, patched (true) or refused
    ['a preview', { 2: { last_message_preview: 'new words' } }, {}, true],
    ['a row moving to the top', { 3: { last_activity_at: 900 } }, {}, true],
    ['a row moving down', { 0: { last_activity_at: 150 } }, {}, true],
    ['an ambiguous row keeps its mark', { 1: { last_message_preview: 'hello' } }, {}, true],
    ['a pinned row', { 4: { last_activity_at: 250 } }, { pinned: { 'c:b:c5': true } }, true],
    ['a row the filter leaves out', { 4: { last_activity_at: 999 } }, { filterSet: { a: true } }, true],
    ['a row the search leaves out', { 2: { last_activity_at: 999 } }, { search: 'ana' }, true],
    ['an owner phone', { 5: { last_activity_at: 600 } }, {}, true],
    ['the feedback line', { 6: { last_message_preview: 'thanks' } }, {}, true],
    ['two rows at once', { 2: { last_activity_at: 1 }, 4: { last_activity_at: 1000 } }, {}, true],
    ['a renamed row', { 2: { display_name: 'Ana' } }, {}, false],
    ['a row that becomes a phone', { 3: { owner_device: { device_id: 'd2' } } }, {}, false],
    ['a row tying with another', { 3: { last_activity_at: 400 } }, {}, false],
  ];
  for (const [name, changed, options, patched] of cases) {
    const next = rows.map((row, at) => (changed[at] ? { ...row, ...changed[at] } : row));
    const after = buildChatRows({ ...input, rows: next });
    const changes = after.contacts.map((row, at) => [before.contacts[at], row]).filter(([was, now]) => was !== now);
    assert.equal(changes.length, Object.keys(changed).length, name);
    const result = patchChatClusters(buildChatClusters(options, before), changes, options);
    if (!patched) {
      assert.equal(result, null, name);
      continue;
    }
    assert.deepEqual(keys(result), keys(buildChatClusters(options, after)), name);
  }
});
