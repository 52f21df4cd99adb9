// First run: the stored record and its upgrade, the invite parser and the
// launch invite kept across restarts, the target and entry rules, and the
// readings of the invite and first-orvik answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  FIRST_RUN_KEY, FIRST_RUN_LEGACY_KEY, PENDING_INVITE_KEY, MORE_THAN_ONE_INVITE, LAUNCH_WITHOUT_INVITATION,
  OFFLINE_INVITATION, NOT_AN_INVITE, EMPTY_INVITE, DEFAULT_ORVIK_FAILED, DEFAULT_ORVIK_RETRY_HERE,
  loadFirstRunState, parseInviteInput, launchInvite, replacePendingInvite, readPendingInvite, resolveFirstRunTarget,
  resolveEntryRoute, pairingHandoffSummary, defaultOrvikOutcome, defaultOrvikStartNote, emptyRosterStarterView,
  pendingInviteBannerView, pendingInviteBannerHtml, firstRunCompletedState, firstRunSeenState, persistFirstRunState,
} from '../src/core/first-run-model.js';

// A page storage that can be told to refuse writes.
function memoryStorage(initial = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    refuseWrites: false,
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem(key, value) {
      if (this.refuseWrites) throw new Error('quota');
      items.set(key, String(value));
    },
    removeItem(key) {
      if (this.refuseWrites) throw new Error('quota');
      items.delete(key);
    },
  };
}

const TOKEN = 'AbCdEfGhIjKlMnOpQrStUvWxYz0123456_';
const LINK = `https://quillmere.app/i#${TOKEN}`;
const TOKEN2 = 'ZZCdEfGhIjKlMnOpQrStUvWxYz0123456-';

test('the first-run record: v1 read into v2 and left in place, bad v2 replaced', () => {
  const cases = [
    ['legacy v1', { [FIRST_RUN_LEGACY_KEY]: '{"seen":true,"completed":false}' },
      { version: 2, seen: true, completed: false, completedAt: '', showAgain: false, dutyLogBubbleSeen: false }],
    ['v2 of version 3', { [FIRST_RUN_KEY]: '{"version":3}', [FIRST_RUN_LEGACY_KEY]: '{"seen":true,"completed":true}' },
      { version: 2, seen: false, completed: false, completedAt: '', showAgain: false, dutyLogBubbleSeen: false }],
    ['v2 not JSON', { [FIRST_RUN_KEY]: '{' },
      { version: 2, seen: false, completed: false, completedAt: '', showAgain: false, dutyLogBubbleSeen: false }],
    ['v2 kept, truthy non-true words dropped', { [FIRST_RUN_KEY]: JSON.stringify({ version: 2, seen: true, completed: true,
      completedAt: '2026-01-01T00:00:00.000Z', showAgain: 'yes', dutyLogBubbleSeen: 1 }) },
    { version: 2, seen: true, completed: true, completedAt: '2026-01-01T00:00:00.000Z', showAgain: false,
      dutyLogBubbleSeen: false }],
    ['v1 with a version is not legacy', { [FIRST_RUN_LEGACY_KEY]: '{"version":1,"seen":true,"completed":true}' },
      { version: 2, seen: false, completed: false, completedAt: '', showAgain: false, dutyLogBubbleSeen: false }],
  ];
  for (const [name, initial, expected] of cases) {
    const storage = memoryStorage(initial);
    assert.deepEqual(loadFirstRunState(storage), expected, name);
    assert.deepEqual(JSON.parse(storage.getItem(FIRST_RUN_KEY)), expected, `${name}: written to v2`);
    assert.equal(storage.getItem(FIRST_RUN_LEGACY_KEY), initial[FIRST_RUN_LEGACY_KEY] ?? null, `${name}: v1 untouched`);
  }
  // A record stored as it would be written is not written again (each navigation saves it).
  const stored = memoryStorage({ [FIRST_RUN_KEY]: JSON.stringify(firstRunCompletedState(Date.UTC(2026, 0, 2))) });
  stored.refuseWrites = true;
  assert.equal(loadFirstRunState(stored).completed, true);
  assert.equal(persistFirstRunState(stored, { seen: true }).completed, false, 'a changed record is still written...');
  assert.equal(JSON.parse(stored.getItem(FIRST_RUN_KEY)).completed, true, '...and refused here');
  stored.refuseWrites = false;
  let writes = 0;
  const setItem = stored.setItem;
  stored.setItem = function counted(key, value) {
    writes += 1;
    return setItem.call(this, key, value);
  };
  persistFirstRunState(stored, { seen: true });
  persistFirstRunState(stored, { seen: true });
  assert.equal(writes, 1, 'the same record twice: written once');
  assert.equal(JSON.parse(stored.getItem(FIRST_RUN_KEY)).completed, false);
  const refusing = memoryStorage();
  refusing.refuseWrites = true;
  assert.equal(loadFirstRunState(refusing).seen, false, 'a refusing storage still gives a record');
  assert.deepEqual(firstRunCompletedState(Date.UTC(2026, 0, 2)), { version: 2, seen: true, completed: true,
    completedAt: '2026-01-02T00:00:00.000Z', showAgain: false, dutyLogBubbleSeen: false });
});

test('leaving the guide marks the record seen and stops showing it again, keeping the rest of a known record', () => {
  const at = '2026-01-02T00:00:00.000Z';
  const cases = [
    ['a fresh record', { version: 2, seen: false, completed: false, completedAt: '', showAgain: false,
      dutyLogBubbleSeen: false },
    { version: 2, seen: true, completed: false, completedAt: '', showAgain: false, dutyLogBubbleSeen: false }],
    ['a completed record shown again', { version: 2, seen: true, completed: true, completedAt: at, showAgain: true,
      dutyLogBubbleSeen: true },
    { version: 2, seen: true, completed: true, completedAt: at, showAgain: false, dutyLogBubbleSeen: true }],
    ['the page slice, with its run-only fields', { version: 2, seen: false, completed: true, completedAt: at,
      showAgain: true, dutyLogBubbleSeen: false, inviteDraft: 'x', busy: true, routeSuspended: false },
    { version: 2, seen: true, completed: true, completedAt: at, showAgain: false, dutyLogBubbleSeen: false }],
    ['a legacy record', { seen: false, completed: true },
      { version: 2, seen: true, completed: true, completedAt: '', showAgain: false, dutyLogBubbleSeen: false }],
    ['no record at all', 'nonsense',
      { version: 2, seen: true, completed: false, completedAt: '', showAgain: false, dutyLogBubbleSeen: false }],
    ['a record of another version', { version: 3, seen: false, completed: true },
      { version: 2, seen: true, completed: false, completedAt: '', showAgain: false, dutyLogBubbleSeen: false }],
  ];
  for (const [name, record, expected] of cases) assert.deepEqual(firstRunSeenState(record), expected, name);
});

test('parsing invites: links, raw tokens, pairing codes and refusals', () => {
  const ok = [
    [LINK, LINK, 'invite_link'],
    [`  see https://WWW.Quillmere.APP/I#${TOKEN} thanks`, LINK, 'invite_link'],
    [`quillmere.app/qr#${TOKEN}`, LINK, 'invite_link'],
    [`(quillmere.app/i#${TOKEN})`, LINK, 'invite_link'],
    [TOKEN, LINK, 'invite_link'],
    ['AB0CD1EFL', 'AB0CD1EFL', 'pairing_code'],
    [['AB0CD1EF1', 'abocdiefl'], 'AB0CD1EF1', 'pairing_code'],
    [[LINK, `http://quillmere.app/i#${TOKEN}`], LINK, 'invite_link'],
  ];
  for (const [input, url, kind] of ok) {
    const parsed = parseInviteInput(input);
    assert.equal(parsed.ok, true, JSON.stringify(input));
    assert.equal(parsed.normalizedUrl, url, JSON.stringify(input));
    assert.equal(parsed.kind, kind, JSON.stringify(input));
  }
  const refused = [
    ['   ', EMPTY_INVITE],
    [`${LINK} and https://quillmere.app/i#${TOKEN2}`, MORE_THAN_ONE_INVITE],
    [['AB0CD1EFG', 'AB0CD1EFH'], MORE_THAN_ONE_INVITE],
    [`https://quillmere.app/i#${TOKEN}AAAA==`, OFFLINE_INVITATION],
    [`https://quillmere.app/i#${TOKEN}=`, OFFLINE_INVITATION],
    [`https://quillmere.app/i#${TOKEN.slice(1)}`, NOT_AN_INVITE],
    [`https://evilquillmere.app/i#${TOKEN}`, NOT_AN_INVITE],
    [`https://x.quillmere.app/i#${TOKEN}`, NOT_AN_INVITE],
    [`https://quillmere.app.evil/i#${TOKEN}`, NOT_AN_INVITE],
    ['hello there', NOT_AN_INVITE],
  ];
  for (const [input, error] of refused) {
    const parsed = parseInviteInput(input);
    assert.equal(parsed.ok, false, JSON.stringify(input));
    assert.equal(parsed.error, error, JSON.stringify(input));
  }
});

test('the launch invite: saved across restarts, one form of an invite kept, bad launches explained', () => {
  const storage = memoryStorage();
  const first = launchInvite(`http://127.0.0.1:9/?invite=${encodeURIComponent(LINK)}`, storage);
  assert.deepEqual([first.inviteDraft, first.inviteSaved, first.inviteSaveRetryPending, first.launchError],
    [LINK, true, false, '']);
  assert.deepEqual(JSON.parse(storage.getItem(PENDING_INVITE_KEY)), { url: LINK });
  const restart = launchInvite('http://127.0.0.1:9/', storage);
  assert.deepEqual([restart.inviteDraft, restart.inviteSaved], [LINK, true]);
  // The unencoded link puts its token into the page's fragment.
  const fragment = launchInvite(`http://127.0.0.1:9/?i=https://quillmere.app/i#${TOKEN}`, storage);
  assert.equal(fragment.inviteDraft, LINK);

  assert.equal(replacePendingInvite(storage, `https://quillmere.app/qr#${TOKEN2}`), true);
  assert.equal(readPendingInvite(storage), `https://quillmere.app/i#${TOKEN2}`, 'another invite replaces the stored one');

  const codes = memoryStorage();
  replacePendingInvite(codes, 'AB0CD1EF1');
  replacePendingInvite(codes, 'abocdiefl');
  assert.equal(readPendingInvite(codes), 'AB0CD1EF1', 'O/0 and I/L variants of one code are one invite');

  const bad = [
    ['http://127.0.0.1:9/?invite=', LAUNCH_WITHOUT_INVITATION],
    ['http://127.0.0.1:9/?i=%20%20', LAUNCH_WITHOUT_INVITATION],
    [`http://127.0.0.1:9/?invite=${encodeURIComponent(LINK)}&i=${encodeURIComponent(`quillmere.app/i#${TOKEN2}`)}`,
      MORE_THAN_ONE_INVITE],
  ];
  for (const [href, error] of bad) {
    const kept = memoryStorage({ [PENDING_INVITE_KEY]: JSON.stringify({ url: LINK }) });
    const slice = launchInvite(href, kept);
    assert.deepEqual([slice.inviteDraft, slice.error, slice.launchError], ['', error, error], href);
    assert.equal(readPendingInvite(kept), LINK, 'a bad launch leaves the stored invite alone');
  }

  const refusing = memoryStorage();
  refusing.refuseWrites = true;
  const unsaved = launchInvite(`http://127.0.0.1:9/?invite=${encodeURIComponent(LINK)}`, refusing);
  assert.deepEqual([unsaved.inviteDraft, unsaved.inviteSaved, unsaved.inviteSaveRetryPending], [LINK, false, true]);
  assert.equal(pendingInviteBannerView(unsaved, 'chats').aside.body,
    "Quillmere couldn't save it on this computer, so review it before you quit.");
});

test('the pending-invite banner', () => {
  const saved = { inviteDraft: LINK, inviteSaved: true, launchError: '' };
  const cases = [
    ['chats', saved, '', 'Invitation saved'],
    ['starter-guide', saved, '', null],
    ['invite-review', { ...saved, launchError: 'x' }, '', null],
    ['chats', { inviteDraft: '', launchError: LAUNCH_WITHOUT_INVITATION }, LAUNCH_WITHOUT_INVITATION, null],
    ['starter-guide', { inviteDraft: '', launchError: LAUNCH_WITHOUT_INVITATION }, LAUNCH_WITHOUT_INVITATION, null],
  ];
  for (const [route, slice, alert, title] of cases) {
    const view = pendingInviteBannerView(slice, route);
    assert.equal(view.alert, alert, route);
    assert.equal(view.aside?.title ?? null, title, route);
  }
  const html = pendingInviteBannerHtml({ inviteDraft: LINK, inviteSaved: true, launchError: '<b>' }, 'chats',
    (t) => String(t).replace(/</g, '&lt;').replace(/>/g, '&gt;'));
  assert.match(html, /&lt;b&gt;/);
  assert.match(html, /aria-label="Saved invitation"/);
  assert.match(html, /Review it when you are ready\. It will not interrupt this page\./);
  assert.match(html, /data-first-run-reopen/);
});

test('the invite target and the entry route', () => {
  const one = [{ orvik_id: 'a', codename: 'Ada' }, { orvik_id: 'z', archived: true }];
  const two = [{ orvik_id: 'a', display_name: 'Ada' }, { orvik_id: 'b' }];
  const targets = [
    [[], '', 'create_aide', '', 'Quillmere will create an Aide before connecting.'],
    [one, '', 'auto', 'a', 'Ada will receive this connection.'],
    [two, '', 'choose', '', 'Choose who should receive this connection.'],
    [two, 'b', 'selected', 'b', 'b will receive this connection.'],
    [two, 'z', 'choose', '', 'Choose who should receive this connection.'],
  ];
  for (const [roster, selected, kind, orvikId, label] of targets) {
    assert.deepEqual((({ kind: k, orvikId: o, label: l }) => [k, o, l])(resolveFirstRunTarget(roster, selected)),
      [kind, orvikId, label]);
  }
  const routes = [
    [{ projectionLoaded: false, firstRun: {} }, 'loading'],
    [{ projectionLoaded: true, firstRun: { seen: false } }, 'starter_guide'],
    [{ projectionLoaded: true, firstRun: { seen: true } }, 'desktop'],
    [{ projectionLoaded: true, firstRun: { seen: true, completed: true, showAgain: true } }, 'starter_guide'],
    [{ projectionLoaded: true, firstRun: { completed: true } }, 'desktop'],
    [{ projectionLoaded: true, firstRun: { seen: true }, inviteValue: LINK }, 'desktop'],
  ];
  for (const [input, kind] of routes) assert.equal(resolveEntryRoute(input).kind, kind, JSON.stringify(input));
  assert.equal(resolveEntryRoute({ projectionLoaded: true, roster: one, inviteValue: TOKEN }).pendingInvite, LINK);
  assert.equal(resolveEntryRoute({ projectionLoaded: true, roster: one }).roster.length, 1, 'archived rows left out');
});

test('reading an invite answer', () => {
  const cases = [
    [{ accept: { status: 'paired', contact_id: 'c1' }, check: { completed_pairings: [{ contact_id: 'c2', name: 'Bo' }] } },
      ['paired', 'Connected', "You're connected with your new contact."]],
    [{ accept: { status: 'paired', contact_id: 'c1' }, check: { completed_pairings: [{ contact_id: 'c1', name: 'Bo' }] } },
      ['paired', 'Connected', 'Connected with Bo.']],
    [{ accept: { status: 'paired', contact_id: 'c1' }, check: { confirming_pairings: [{ contact_id: 'c1', name: 'Bo' }] } },
      ['waiting', 'Ready for messages', 'Their first reply will finish connecting with Bo.']],
    [{ accept: { status: ' REJECTED ', category: 'expired' } }, ['rejected', 'Invite expired',
      'Ask the person who shared it for a new invite.']],
    [{ accept: { status: 'rejected', category: 'declined', hint: 'They said no.' } },
      ['rejected', 'Request declined', 'They said no.']],
    [{ accept: { status: 'rejected', category: 'declined' } }, ['rejected', 'Invite not accepted',
      "Quillmere couldn't accept this invite. If it keeps happening, ask for a new one."]],
    [{ accept: { status: 'rejected', category: 'more_than_one_link' } },
      ['rejected', 'More than one invite', MORE_THAN_ONE_INVITE]],
    [{ accept: { status: 'lookup_sent' } }, ['waiting', 'Looking for your contact',
      'Quillmere will finish connecting when their device responds.']],
    [{ accept: { status: 'propagation_lag' } }, ['rejected', 'Invite not ready yet',
      "Quillmere couldn't find it yet, and it wasn't used. Wait a minute, then try again."]],
    [{}, ['waiting', 'Not confirmed yet', "Quillmere hasn't confirmed this connection. Check your contacts in a moment."]],
  ];
  for (const [payload, [state, title, body]] of cases) {
    const summary = pairingHandoffSummary(payload);
    assert.deepEqual([summary.state, summary.title, summary.body], [state, title, body], JSON.stringify(payload));
  }
});

test('the first orvik: outcomes, start notes and the starter view', () => {
  const outcomes = [
    [{ status: 'created', orvik_id: 'o1', display_name: 'Aide', runtime: { state: 'ready' } },
      { kind: 'created', orvikId: 'o1', displayName: 'Aide', started: true, startNote: '' }],
    [{ status: 'created', orvik_id: 'o1', runtime: { state: 'starting', message: 'Still warming up.' } },
      { kind: 'created', orvikId: 'o1', displayName: 'o1', started: false, startNote: 'Still warming up.' }],
    [{ status: 'created' }, { kind: 'error', message: DEFAULT_ORVIK_FAILED, refused: false }],
    [{ status: 'not_recreated' }, { kind: 'not_recreated' }],
    [{ status: 'refused', message: 'Create one yourself below.' },
      { kind: 'error', message: 'Create one yourself below.', refused: true }],
    [null, { kind: 'error', message: DEFAULT_ORVIK_FAILED, refused: false }],
  ];
  for (const [answer, expected] of outcomes) assert.deepEqual(defaultOrvikOutcome(answer), expected);
  assert.equal(defaultOrvikStartNote("It couldn't start yet."), `It couldn't start yet. ${DEFAULT_ORVIK_RETRY_HERE}`);
  assert.equal(defaultOrvikStartNote('Please TRY AGAIN later.'), 'Please TRY AGAIN later.');
  assert.equal(defaultOrvikStartNote('Retry againly'), `Retry againly ${DEFAULT_ORVIK_RETRY_HERE}`);
  const active = [{ orvik_id: 'a' }];
  const views = [
    [{ phase: 'pending', roster: active, askedOnEmptyRoster: true }, 'preparing'],
    [{ phase: 'pending', roster: active }, 'nothing'],
    [{ phase: 'idle', roster: [] }, 'preparing'],
    [{ phase: 'error', roster: [] }, 'create_after_error'],
    [{ phase: 'has_orviks', roster: [] }, 'create'],
  ];
  for (const [input, expected] of views) assert.equal(emptyRosterStarterView(input), expected, JSON.stringify(input));
});
