// The notification pipeline on a page: the permission step's pending frame
// on a page clock, one banner per event through the direct command with its
// burst, a click opening the conversation once, the connection request
// banner, coverage by the handoff, a held decision context published again
// after a paint that moved its grounds, and the Notifications panel's lines.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, settle, until } from './frame-harness.js';
import { fakeClock } from './fake-clock.js';

const commands = [];
const listeners = new Map();
const answers = {
  desktop_notification_state_load: () => ({ permission: 'granted' }),
  desktop_notification_state_save: (args) => args.state,
  desktop_notification_permission: () => ({ status: 'granted', source: 'macos-user-notification-center' }),
  desktop_notify_policy_get: () => ({ data: { effective_detail_level: 'compact' } }),
  desktop_notification_presence_status: () => ({ os_authorized: true, confirmed_orvik_ids: [] }),
  desktop_task_notification_status: () => ({ state: 'connected' }),
  desktop_notify_actionable: () => true,
  desktop_notification_handoff_poll: () => ({ native_epoch: 1, native_focused: false, actionable: true, covered: [], offers: [] }),
};
const shell = {
  core: {
    invoke(command, args) {
      commands.push({ command, args });
      const answer = answers[command];
      return Promise.resolve(answer ? answer(args) : null);
    },
  },
  event: {
    listen: async (name, handler) => {
      listeners.set(name, handler);
      return async () => listeners.delete(name);
    },
  },
  window: { getCurrent: () => ({ show: async () => {}, setFocus: async () => {} }) },
};
const dom = installDom({ shell });
after(() => dom.window.close());

const { state } = await import('../src/core/app-state.js');
const notify = { ...await import('../src/notify/notifications.js'), ...await import('../src/notify/notification-store.js'),
  ...await import('../src/notify/notification-pass.js'), ...await import('../src/notify/notification-handoff.js') };
const { notifyEnv } = notify;
const clock = fakeClock(Date.UTC(2026, 11, 17, 10, 0));
Object.assign(notifyEnv, { now: clock.now, setTimer: clock.setTimer, clearTimer: clock.clearTimer,
  nextTurn: (fn) => queueMicrotask(fn), documentFocused: () => false, userAgent: () => 'Mozilla/5.0 (X11; Linux x86_64)' });
state.projection = { roster: [{ orvik_id: 'o1', display_name: 'Ada', status: 'running' }] };
const posts = () => commands.filter((one) => one.command === 'desktop_notify_actionable').map((one) => one.args);
const passDone = async () => {
  await settle();
  await until(() => !state.notifications.syncing, 'the pass');
};

const frameHooks = { afterPaint: [] };
notify.installNotifications({ startPolling: false, frameHooks });
await until(() => state.notifications.loaded && !state.notifications.syncing, 'the store\'s first load');

test('Enable answered in 3 ms still holds its pending frame for 500 ms; a second press is refused', async () => {
  const phases = [];
  const sleep = (ms) => new Promise((resolve) => clock.setTimer(resolve, ms));
  const probe = () => new Promise((resolve) => clock.setTimer(() => resolve('granted'), 3));
  const step = notify.runPermissionStep('data-notifications-enable', { probe, openSettings: async () => {},
    report: (phase) => phases.push([phase, clock.now()]), now: clock.now, sleep });
  const second = await notify.runPermissionStep('data-notifications-refresh', { probe, openSettings: async () => {},
    report: () => {}, now: clock.now, sleep });
  assert.equal(second.refused, 'in_flight');
  const start = clock.now();
  await clock.advance(3);
  assert.deepEqual(phases.map(([phase]) => phase), ['requesting'], 'still pending after the answer');
  await clock.advance(497);
  const done = await step;
  assert.deepEqual(phases, [['requesting', start], ['answered', start + 500]]);
  assert.deepEqual([done.permission, done.heldMs], ['granted', 497]);
  assert.equal((await notify.runPermissionStep('data-other', { report: () => {} })).phase, 'idle');
});

test('a message banner goes out through the direct command; 59 s later it continues its burst, 61 s after that a new one', async () => {
  const message = (id) => ({ kind: 'new_message', payload: { id: `e:${id}`, data: { type: 'new_message', sender_id: 'p1',
    message_id: id, contact_name: 'Ana', preview: 'hello', timestamp: Math.floor(clock.now() / 1000) } } });
  notify.enqueueMessageNotificationCandidate('o1', message('m1'));
  await passDone();
  const [first] = posts();
  assert.match(first.notificationId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.deepEqual([first.title, first.subtitle, first.body, first.surface], ['Ana', 'to Ada', 'sent 1 message', 'chats']);
  assert.equal(first.groupId, 'o1.' + first.groupId.split('.')[1]);
  await clock.advance(59_000);
  notify.enqueueMessageNotificationCandidate('o1', message('m2'));
  await passDone();
  const second = posts()[1];
  assert.equal(second.body, 'sent 1 message · More updates');
  assert.equal(second.replaceId, first.replaceId, 'one burst replaces its banners');
  await clock.advance(61_000);
  notify.enqueueMessageNotificationCandidate('o1', message('m3'));
  await passDone();
  assert.equal(posts()[2].body, 'sent 1 message');
  assert.notEqual(posts()[2].replaceId, first.replaceId);
  notify.enqueueMessageNotificationCandidate('o1', message('m3'));
  await passDone();
  assert.equal(posts().length, 3, 'a message decided once never fires again');
  assert.equal(state.notifications.store.seen['message:message:o1:m3'].reason, 'shown');

  // The click: only a recorded token, once.
  const activated = listeners.get('notification-activated');
  assert.equal(typeof activated, 'function');
  state.view = 'desktop';
  await activated({ payload: { orvikId: 'o1', surface: 'chats', notificationId: 'abc' } });
  assert.notEqual(state.view, 'chats');
  await activated({ payload: { orvikId: 'x', surface: 'systems', notificationId: posts()[2].notificationId } });
  assert.equal(state.view, 'chats');
  assert.equal(state.chats.selected, 'c:o1:p1');
  assert.deepEqual(state.chats.messageJump, { orvikId: 'o1', contactId: 'p1', messageId: 'm3', silentOnMiss: true });
  await settle();
  state.chats.selected = 'dl:o1';
  await activated({ payload: { notificationId: posts()[2].notificationId } });
  await settle();
  assert.equal(state.chats.selected, 'dl:o1', 'a second click changes nothing');
});

test('a connection request read for Chats gives one banner, none on the next pass', async () => {
  const before = posts().length;
  state.briefExtras = { pairing: [{ orvikId: 'o1', request_id: 'r1', from: 'Bo' }] };
  notify.queueNotificationSync();
  await passDone();
  notify.queueNotificationSync();
  await passDone();
  const added = posts().slice(before);
  assert.deepEqual(added.map((one) => [one.title, one.body]),
    [['Ada — new contact request', 'Someone wants to connect. Open the conversation to say yes or no.']]);
  state.briefExtras = { pairing: [] };
});

test('a room message that mentions the owner gets its banner even while a copy that does not is still queued', async () => {
  const before = posts().length;
  const copy = (orvikId, mentions) => notify.enqueueMessageNotificationCandidate(orvikId, { kind: 'group_message',
    payload: { id: `e:g-${orvikId}`, data: { type: 'group_message', group_id: 'g7', group_public_id: 'pub-7',
      message_id: `gm-${orvikId}`, contact_name: 'Cy', preview: 'Lunch?', mentions_me: mentions,
      timestamp: Math.floor(clock.now() / 1000) } } });
  copy('o2', false);
  copy('o1', true);
  await passDone();
  const added = posts().slice(before);
  assert.equal(added.length, 1, 'one banner for the room message');
  assert.deepEqual([added[0].orvikId, added[0].title], ['o1', 'Cy'], 'the copy that mentions the owner is shown');
});

test('with the handoff covering the orvik, its events raise nothing of their own', async () => {
  const scope = { daemon_boot: 'b1', data_root: '/d/o1', orvik_id: 'o1' };
  answers.desktop_notification_handoff_poll = (args) => ({ native_epoch: 2, native_focused: false, actionable: true,
    covered: [{ scope, generation: args.beats[0].generation, classes: args.beats[0].classes }], offers: [] });
  await notify.pollNotificationHandoff();
  const beats = commands.filter((one) => one.command === 'desktop_notification_handoff_poll').at(-1).args.beats;
  assert.equal(beats.length, 1);
  assert.equal(beats[0].classes.length, 9);
  assert.equal(notify.coversNotificationHandoff('o1', 'new_message'), true);
  const before = posts().length;
  notify.enqueueMessageNotificationCandidate('o1', { kind: 'new_message', payload: { id: 'e:9', data: {
    type: 'new_message', sender_id: 'p1', message_id: 'm9', timestamp: Math.floor(clock.now() / 1000) } } });
  state.briefExtras = { pairing: [{ orvikId: 'o1', request_id: 'r2', from: 'Cy' }] };
  notify.queueNotificationSync();
  await passDone();
  assert.equal(posts().length, before, 'a covered message and a covered friend request raise nothing');
  state.briefExtras = { pairing: [] };
  notify.invalidateNotificationHandoff('o1');
  assert.equal(notify.coversNotificationHandoff('o1', 'new_message'), false, 'a reconnected stream drops coverage');
  answers.desktop_notification_handoff_poll = () => ({ native_epoch: 2, native_focused: false, actionable: true, covered: [], offers: [] });
  await notify.pollNotificationHandoff();
});

test('a paint that changes a held offer\'s grounds publishes its context again, one sequence higher', async () => {
  const { handoffCandidate } = await import('../src/core/notification-handoff-model.js');
  const contexts = () => commands.filter((one) => one.command === 'desktop_notification_handoff_context')
    .map((one) => one.args.update);
  answers.desktop_notification_handoff_poll = () => ({ native_epoch: 5, native_focused: false, actionable: true,
    covered: [], offers: [] });
  await notify.pollNotificationHandoff();
  const scope = { daemon_boot: 'b1', data_root: '/d/o1', orvik_id: 'o1' };
  const candidate = handoffCandidate({ scope, generation: 'g:0', delivery_id: 'd-held', remaining_ms: 2000,
    origin: { kind: 'new_message', contact_id: 'p7', message_id: 'm7' },
    push: { method: 'notifications/quillmere/message', params: { type: 'new_message', sender_id: 'p7',
      message_id: 'm7', contact_id: 'p7', preview: 'Hi', timestamp: Math.floor(clock.now() / 1000) } } }, 'Ada',
  clock.now() - 1000);
  assert.ok(candidate, 'the offer makes a candidate');
  answers.desktop_notification_handoff_context = () => true;
  const before = contexts().length;
  await notify.publishNotificationHandoffContext(candidate);
  assert.equal(contexts().length, before + 1);
  const first = contexts().at(-1);
  assert.equal(first.sequence, 1);
  assert.equal(first.native_epoch, 5);

  // A paint that changed nothing publishes nothing.
  for (const hook of frameHooks.afterPaint) hook('desktop');
  await settle();
  assert.equal(contexts().length, before + 1);

  // Muting the conversation, then painting: the same offer, new grounds.
  state.chats.muted = { ...(state.chats.muted ?? {}), [candidate.conversations[0].key]: true };
  for (const hook of frameHooks.afterPaint) hook('chats');
  await settle();
  assert.equal(contexts().length, before + 2);
  const second = contexts().at(-1);
  assert.equal(second.delivery_id, 'd-held');
  assert.equal(second.sequence, 2);
  assert.notEqual(second.snapshot.reason, first.snapshot.reason);
  assert.equal(second.snapshot.push, false);
  delete state.chats.muted[candidate.conversations[0].key];
  await notify.finishNotificationHandoff({ delivery_id: 'd-held', generation: 'g:0', context_revision: 2 }, 'unavailable');
});

test('the panel: pill, platform note, ownership and detail lines', async () => {
  const html = notify.notificationPanel();
  await settle();
  const holder = document.createElement('div');
  holder.innerHTML = notify.notificationPanel();
  assert.equal(holder.querySelector('[data-notifications-pill]').textContent, 'Authorized');
  assert.equal(holder.querySelector('[data-notify-platform-note]'), null, 'no word of a need already met');
  assert.equal(holder.querySelector('[data-notify-detail]').dataset.notifyDetail, 'compact');
  assert.equal(holder.querySelector('[data-notify-ownership]').textContent,
    'Notification coverage is not confirmed for Ada.');
  assert.equal(holder.querySelector('[data-notify-ownership] bdi').textContent, 'Ada', 'the name is isolated');
  assert.equal(holder.querySelector('[data-notifications-enable], [data-notifications-refresh]'), null);
  assert.ok(html.includes('Work session summaries'));
  // No notification service answered: the note says what it takes.
  const store = state.notifications.store;
  state.notifications.store = { ...store, permission: 'unavailable' };
  holder.innerHTML = notify.notificationPanel();
  state.notifications.store = store;
  assert.equal(holder.querySelector('[data-notify-platform-note]').textContent,
    'Desktop notifications need a notification service such as notify-send/libnotify.');
});

test('Finish setup on the task alert strip brings the install verification card of About & updates into view', async () => {
  const [, finish] = notify.PANEL_CASES.find(([selector]) => selector === '[data-task-notify-resolve]');
  const card = document.createElement('section');
  card.setAttribute('data-component', 'VersionUpdatesCard');
  let scrolled = 0;
  card.scrollIntoView = () => { scrolled += 1; };
  document.body.append(card);
  state.systemsGroup = 'notifications';
  state.notifications.permissionPhase = 'answered';
  const frame = notifyEnv.requestFrame;
  notifyEnv.requestFrame = (fn) => fn();
  try {
    finish(document.createElement('button'));
  } finally {
    notifyEnv.requestFrame = frame;
    card.remove();
  }
  assert.equal(state.systemsGroup, 'updates');
  assert.equal(state.notifications.permissionPhase, 'idle', 'leaving the group ends the permission step\'s frame');
  assert.equal(scrolled, 1);
});

test('an offered message that gets no banner token goes back as "unavailable" in the same pass', async () => {
  const decisions = () => commands.filter((one) => one.command === 'desktop_notification_handoff_decide')
    .map((one) => one.args.decision);
  const scope = { daemon_boot: 'b1', data_root: '/d/o1', orvik_id: 'o1' };
  answers.desktop_notification_handoff_context = () => true;
  answers.desktop_notification_handoff_decide = () => ({ submitted: false, recordable: false });
  const randomUUID = notifyEnv.randomUUID;
  try {
    for (const [why, token] of [['no strong randomness', ''], ['not a canonical version-4 UUID', 'abc-123']]) {
      const delivery = `d-token-${decisions().length}`;
      const offer = (generation) => ({ scope, generation, delivery_id: delivery, remaining_ms: 2000,
        origin: { kind: 'new_message', contact_id: 'p8', message_id: delivery },
        push: { method: 'notifications/quillmere/message', params: { type: 'new_message', sender_id: 'p8',
          message_id: delivery, preview: 'Hi', timestamp: Math.floor(clock.now() / 1000) } } });
      answers.desktop_notification_handoff_poll = (args) => ({ native_epoch: 6, native_focused: false, actionable: true,
        covered: [{ scope, generation: args.beats[0].generation, classes: args.beats[0].classes }],
        offers: [offer(args.beats[0].generation)] });
      notifyEnv.randomUUID = () => token;
      const before = decisions().length;
      await notify.pollNotificationHandoff();
      answers.desktop_notification_handoff_poll = () => ({ native_epoch: 6, native_focused: false, actionable: true,
        covered: [], offers: [] });
      await passDone();
      assert.deepEqual(decisions().slice(before).map((one) => [one.guard.delivery_id, one.reason, one.notification_id]),
        [[delivery, 'unavailable', '']], why);
    }
  } finally {
    notifyEnv.randomUUID = randomUUID;
  }
});
