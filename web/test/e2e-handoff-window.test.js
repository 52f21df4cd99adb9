// End to end, headless Chromium over the page host run from an application
// copy (fake notification server, stand-in o1 "Ada" handing offers over),
// whose window the test hides, shows and focuses: while no window event has
// come the poll answers native epoch 0 and an offer has no decision inputs;
// the same context is published once however often the page republishes it,
// and a focus change publishes it again with its sequence one higher; offers
// the page cannot take (a stale generation, a pairing decision "expired", a
// quiet-hours summary from before the page loaded) are answered
// "unavailable" at once, with no context; without the stored permission
// "granted" the page sends no heartbeat and the desktop covers nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  launchBrowser, makeScratchHome, openReadyPage, placeAppCopy, readStandinLog, removeScratch, setHostWindow,
  killStandins, startFakeNotificationBus, startHost, stopChildren,
} from './e2e-harness.js';
import { seedOrvik } from './contacts-fixture.js';

let scratch;
let home;
let bus;
let browser;
let host;
let page;
const calls = []; // every command the page sent: { command, body, at }
const polls = []; // every poll answer's value, in order

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-e2e-handoff-window-'));
  bus = await startFakeNotificationBus(scratch);
  seedOrvik(home, { contacts: [{ contact_id: 'p1', name: 'Ana' }, { contact_id: 'p2', name: 'Bo' }] });
  const registry = path.join(home, '.quillmere', 'orviks.json');
  writeFileSync(registry, readFileSync(registry, 'utf8').replace('"Pim"', '"Ada"'));
  writeScript([]);
  browser = await launchBrowser(scratch, home, { viewport: { width: 1280, height: 800 } });
  const copy = placeAppCopy(path.join(scratch, 'apps', 'Quillmere'));
  // Launched to the tray: no window event yet.
  host = await startHost(home, { executable: copy, args: ['--hidden'], env: { DBUS_SESSION_BUS_ADDRESS: bus.address,
    QUILLMERE_DESKTOP_AGENTD_BIN: path.join(path.dirname(copy), 'quillmere-agentd'),
    QUILLMERE_DESKTOP_KEEPALIVE_TICK_SECS: '3600' } });
  page = await openReadyPage(browser, host.base);
  page.on('request', (request) => {
    if (!request.url().includes('/__invoke/')) return;
    const command = decodeURIComponent(request.url().split('/__invoke/')[1] ?? '');
    calls.push({ command, body: JSON.parse(request.postData() || '{}'), at: Date.now() });
  });
  page.on('response', async (response) => {
    if (!response.url().endsWith('/__invoke/desktop_notification_handoff_poll')) return;
    try {
      const answer = await response.json();
      if (answer.ok) polls.push({ ...answer.value, at: Date.now() });
    } catch {
      // A page that went away mid-answer.
    }
  });
  // o1's consumer is registered once a poll answer covers it.
  await until(() => polls.some((one) => one.covered?.some((entry) => entry.scope?.orvik_id === 'o1')),
    'o1 covered', 60000);
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host?.child]);
  // The service the app started outlives the app, as on an owner's computer.
  if (home) killStandins(home);
  if (bus) await bus.stop();
  removeScratch(scratch);
});

async function until(check, what, limit = 30000) {
  const end = Date.now() + limit;
  for (;;) {
    const found = await check();
    if (found) return found;
    if (Date.now() > end) throw new Error(`waited in vain for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const stamp = () => Math.floor(Date.now() / 1000);
function writeScript(offers) {
  writeFileSync(path.join(home, '.quillmere', 'standin', 'script.json'), JSON.stringify({ rules: [],
    handoff_offers: offers }));
}
const message = (id, timestamp = stamp()) => ({ delivery_id: id, remaining_ms: 2000,
  origin: { kind: 'new_message', contact_id: 'p2' },
  push: { method: 'notifications/quillmere/message', params: { type: 'new_message', sender_id: 'p2',
    message_id: `m-${id}`, contact_name: 'Bo', preview: 'Hi', timestamp } } });
const contexts = (id) => calls.filter((one) => one.command === 'desktop_notification_handoff_context'
  && one.body.update?.delivery_id === id).map((one) => one.body.update);
const decision = (id) => calls.find((one) => one.command === 'desktop_notification_handoff_decide'
  && one.body.decision?.guard?.delivery_id === id);
const handedOut = (id) => polls.find((one) => one.offers?.some((offer) => offer.delivery_id === id));
const completedByDesktop = (id) => readStandinLog(home).some((entry) => entry.kind === 'handoff'
  && entry.line?.op === 'complete' && entry.line.delivery_id === id);

// Offers `make(id)` until one reaches the page and answers its id: on a
// machine too loaded to poll within an offer's 2 s, the desktop answers the
// offer itself and a new one is offered.
async function offerToPage(base, make) {
  for (let attempt = 1; attempt <= 5; ++attempt) {
    const id = `${base}-${attempt}`;
    writeScript([make(id)]);
    const reached = await until(() => (handedOut(id) || decision(id) ? 'page' : null)
      ?? (completedByDesktop(id) ? 'desktop' : null), `${id} handed out`, 40000);
    if (reached === 'page') return id;
  }
  throw new Error(`no ${base} offer reached the page`);
}

test('before any window event the epoch is 0 and an offer has no decision inputs', async () => {
  assert.ok(polls.length > 0 && polls.every((one) => one.native_epoch === 0), 'no window event, no epoch');
  const { beats } = (await until(() => calls.findLast((one) => one.command === 'desktop_notification_handoff_poll'),
    'a poll')).body;
  assert.deepEqual(beats.map((beat) => [beat.orvik_id, beat.classes.length]), [['o1', 9]]);
  const id = await offerToPage('dv0', message);
  const decided = await until(() => decision(id), `the answer to ${id}`, 40000);
  assert.equal((await until(() => handedOut(id), `the poll answer with ${id}`)).native_epoch, 0);
  assert.equal(decided.body.decision.reason, 'unavailable');
  assert.equal(decided.body.decision.guard.context_revision, 0);
  assert.deepEqual(contexts(id), [], 'no context without a native epoch');
});

test('a context is published once while it holds, and again one higher after a focus change', async () => {
  await setHostWindow(host, true, false);
  let focused = false;
  await until(() => polls.find((one) => one.native_epoch > 0), 'the shown window\'s epoch');
  // An offer's first publication is held back until the focus has changed,
  // so the offer stays undecided meanwhile.
  const releases = new Map();
  const held = new Promise((resolve) => { releases.set('all', resolve); });
  await page.route('**/__invoke/desktop_notification_handoff_context', async (route) => {
    const update = JSON.parse(route.request().postData() || '{}').update;
    if (update?.delivery_id?.startsWith('dv1-') && update.sequence === 1) {
      await Promise.race([held, new Promise((resolve) => { releases.set(update.delivery_id, resolve); })]);
    }
    await route.continue().catch(() => {});
  });
  // The focus is sampled only while an offer is pending, and an offer lives
  // at most 2 s: on a machine too loaded to change the focus within that,
  // the try is repeated with a new offer.
  for (let attempt = 1; ; ++attempt) {
    const id = await offerToPage(`dv1-${attempt}`, message);
    const [first] = await until(() => (contexts(id).length ? contexts(id) : null), `${id}'s first context`, 40000);
    assert.equal(first.sequence, 1);
    assert.equal(first.snapshot.focused, focused);
    // Republished after every poll answer, unchanged: nothing new is sent.
    const seen = polls.length;
    await until(() => polls.length >= seen + 2, 'two more poll answers');
    assert.equal(contexts(id).length, 1, 'the same context keeps its sequence');

    focused = !focused;
    const posted = Date.now();
    await setHostWindow(host, true, focused);
    const outcome = await until(() => (contexts(id)[1] ? 'published' : null)
      ?? (polls.some((one) => one.at > posted && one.native_epoch > first.native_epoch && one.native_focused === null)
        && !contexts(id)[1] ? 'expired' : null), `${id}'s context after the focus change`);
    releases.get(id)?.();
    await until(() => decision(id), `the answer to ${id}`);
    if (outcome === 'expired' && attempt < 5) continue;
    const second = contexts(id)[1];
    assert.ok(second, 'published again after the focus change');
    assert.equal(second.sequence, 2);
    assert.equal(second.native_epoch, first.native_epoch + 1);
    assert.equal(second.snapshot.focused, focused);
    // The held first context was answered false: the offer was not decided on it.
    assert.equal(decision(id).body.decision.reason, 'unavailable');
    assert.equal(contexts(id).length, 2);
    break;
  }
  releases.get('all')();
  await page.unrouteAll({ behavior: 'wait' });
});

test('offers the page cannot take are answered "unavailable" at once, with no context', async () => {
  const answeredAtOnce = async (id) => {
    const decided = await until(() => decision(id), `the answer to ${id}`, 40000);
    const offered = await until(() => handedOut(id), `the poll answer with ${id}`);
    const offer = offered.offers.find((one) => one.delivery_id === id);
    assert.equal(decided.body.decision.reason, 'unavailable', id);
    assert.equal(decided.body.decision.guard.context_revision, 0, id);
    assert.equal(decided.body.decision.guard.generation, offer.generation, id);
    assert.deepEqual(contexts(id), [], id);
    assert.ok(decided.at - offered.at < offer.remaining_ms, `${id} answered before its deadline`);
    return offer;
  };
  // A stale generation: o1's stream starts over while the poll answer
  // carrying the offer is on its way.
  await page.route('**/__invoke/desktop_notification_handoff_poll', async (route) => {
    try {
      const response = await route.fetch();
      const answer = await response.json();
      if (answer.value?.offers?.some((offer) => offer.delivery_id.startsWith('dv-stale-'))) {
        await page.evaluate(async () => (await import('/src/notify/notification-pass.js'))
          .invalidateNotificationHandoff('o1'));
      }
      await route.fulfill({ response });
    } catch {
      // The page went away meanwhile.
    }
  });
  const stale = await answeredAtOnce(await offerToPage('dv-stale', message));
  await page.unrouteAll({ behavior: 'wait' });
  const generation = await page.evaluate(async () => (await import('/src/notify/notification-handoff.js'))
    .handoffGeneration('o1'));
  assert.notEqual(generation, stale.generation, 'the offer\'s generation was the old one');
  // The next offers go to the consumer of the new generation.
  await until(() => polls.at(-1)?.covered?.some((entry) => entry.generation === generation),
    'o1 covered under its new generation');

  const loaded = await page.evaluate(() => Math.floor(performance.timeOrigin / 1000));
  await answeredAtOnce(await offerToPage('dv-expired', (id) => ({ delivery_id: id, remaining_ms: 2000,
    origin: { kind: 'pairing_decision', contact_id: 'p1', outcome: 'expired' },
    push: { method: 'notifications/quillmere/message', params: { type: 'system', sender_id: 'pairing-decision:p1',
      timestamp: stamp() } } })));
  await answeredAtOnce(await offerToPage('dv-quiet', (id) => ({ delivery_id: id, remaining_ms: 2000,
    origin: { kind: 'unread_summary' },
    push: { method: 'notifications/quillmere/message', params: { type: 'unread_summary', timestamp: loaded - 60 } } })));
});

test('without the stored permission "granted" every poll is empty and the desktop ends its consumers', async () => {
  await page.evaluate(async () => {
    const { state } = await import('/src/core/app-state.js');
    state.notifications.store.permission = 'denied';
  });
  const since = Date.now();
  // From the first poll without heartbeats on (one already on its way may
  // still carry them), every poll is empty.
  const sentSince = () => {
    const all = calls.filter((one) => one.command === 'desktop_notification_handoff_poll' && one.at > since);
    return all.slice(Math.max(0, all.findIndex((one) => one.body.beats.length === 0)));
  };
  await until(() => sentSince().length >= 3 && sentSince()[0].body.beats.length === 0, 'three polls since');
  const sent = sentSince();
  assert.deepEqual(sent.map((one) => one.body.beats), sent.map(() => []), 'no heartbeat while not granted');
  await until(() => polls.some((one) => one.at > sent[2].at && Array.isArray(one.covered) && one.covered.length === 0),
    'a poll answer covering nothing');
  await page.evaluate(async () => {
    const { state } = await import('/src/core/app-state.js');
    state.notifications.store.permission = 'granted';
  });
  await until(() => polls.at(-1)?.covered?.some((entry) => entry.scope?.orvik_id === 'o1'), 'o1 covered again');
});
