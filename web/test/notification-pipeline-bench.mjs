// By-hand bench, not a test: the page models of one decision pass over 50
// queued candidates with 200 seen marks and 24 folded entries in the store,
// and of one handoff poll answer carrying 50 offers, as medians of 201 runs
// beside the floor of copying the same store (budget 16 ms each).
//   node web/test/notification-pipeline-bench.mjs
import {
  decideCandidate, dispatchNotificationCandidate, foldNotification, normalizeNotificationStore, notificationBurstPlan,
  notificationCandidates, notificationFocusFor, seenMarkDecides, stableCandidateId,
} from '../src/notify/notification-model.js';
import { handoffCandidate } from '../src/core/notification-handoff-model.js';

const NOW = Date.now();
const RUNS = 201;
const seen = {};
for (let i = 0; i < 200; i += 1) seen[`security-alert:daemon:o1:system:s:${i}`] = { at: NOW - i, class: 'security-alert', orvikId: 'o1', reason: 'shown' };
const folded = Array.from({ length: 24 }, (_, i) => ({ id: `f${i}`, orvikId: 'o1', class: 'message', reason: 'muted', title: 'Ana', body: 'x', time: '10:00' }));
const stored = { permission: 'granted', seen, folded };
const queue = Array.from({ length: 50 }, (_, i) => ({ id: `message:o${i % 5}:m${i}`, class: 'message', orvikId: `o${i % 5}`,
  owner: 'Ada', sender: 'Ana', preview: `hello number ${i}`, mergedCount: 1, contactId: `p${i % 7}`, messageId: `m${i}`,
  conversations: [{ kind: 'contact', key: `c:o${i % 5}:p${i % 7}` }], at_ms: NOW }));
const settings = { muted: { 'contact:c:o1:p1': true }, group_modes: {}, focused: false, openConversationKey: null };

function pass() {
  const store = normalizeNotificationStore(stored, NOW);
  const bursts = new Map();
  for (const candidate of notificationCandidates({ queue, nowMs: NOW })) {
    const mark = store.seen[stableCandidateId(candidate)];
    if (mark && seenMarkDecides(mark, candidate)) continue;
    const verdict = decideCandidate(candidate, settings);
    if (!verdict.push) {
      foldNotification(store, candidate, { title: 'Ana', body: 'x' }, verdict.reason, NOW);
      continue;
    }
    const sent = dispatchNotificationCandidate(candidate, { store, level: 'compact', nowMs: NOW });
    const plan = notificationBurstPlan(bursts, candidate, sent.copy, NOW);
    notificationFocusFor(candidate, plan.copy, 'compact', NOW);
  }
  return normalizeNotificationStore(store, NOW);
}

const scope = { daemon_boot: 'b1', data_root: '/d/o1', orvik_id: 'o1' };
const offers = Array.from({ length: 50 }, (_, i) => ({ scope, generation: 'g:0', delivery_id: `d${i}`, remaining_ms: 1500,
  origin: { kind: 'new_message', contact_id: `p${i}` },
  push: { method: 'notifications/quillmere/message', params: { type: 'new_message', sender_id: `p${i}`, message_id: `m${i}`,
    contact_name: 'Ana', preview: 'hi', timestamp: Math.floor(NOW / 1000) } } }));
const answer = JSON.stringify({ native_epoch: 3, native_focused: false, actionable: true, covered: [], offers });
const poll = () => JSON.parse(answer).offers.map((offer) => handoffCandidate(offer, 'Ada', NOW - 1000));
const floor = () => JSON.parse(JSON.stringify(stored));

function median(fn) {
  const times = [];
  for (let i = 0; i < RUNS; i += 1) {
    const start = process.hrtime.bigint();
    fn();
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(RUNS / 2)];
}

if (poll().some((candidate) => candidate === null)) throw new Error('an offer of the bench gave no candidate');
for (const [name, fn] of [['decision pass (50 candidates, 200 marks, 24 folded)', pass],
  ['handoff poll answer (50 offers)', poll], ['floor: copying the stored store', floor]]) {
  console.log(`${name}: median ${median(fn).toFixed(3)} ms of ${RUNS}`);
}
