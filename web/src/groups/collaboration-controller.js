// The page's one owner of collaboration view state: per chat the listed
// collaborations, their statuses and threads, the owner's choices and
// Continues with their request identities, the start panel's draft; per
// orvik the invitations and proposals waiting in its Direct line with their
// receipts; the one open panel; the own-orvik join; and the chat list's
// activity with the seen map. The daemon owns every fact: a lost answer is
// settled by asking the same request again (same id, same body), never by
// sending a new one.

import {
  appendTopicThread, collabAnswer, collaborationKey, collaborationRefusalWords, DELIVERY_IN_FLIGHT, firstLine,
  PROPOSAL_ID, readCollaborationPage, readCollaborationStatus, readPendingInvites, readProposals, readTopicContext,
  readTopicThread, sameConversation, TERMINAL_TOPIC_STATES, TOPIC_STATES,
} from './collaboration-model.js';
import { plainObject } from '../focus/focus-dto-adapter.js';

export const MAX_AUTOMATIC_ATTEMPTS = 3;
export const LIST_FRESH_MS = 3_000;
export const STATUS_FRESH_MS = 6_000;
export const STOP_SENT_FRESH_MS = 30_000;
export const STOP_SENT_READS = 5;
export const THREAD_FRESH_MS = 6_000;
export const ORVIK_FRESH_MS = 15_000;
export const RECEIPT_KEEP_MS = 7 * 86_400_000;
export const RECEIPT_KEEP_COUNT = 20;
export const SUMMARY_FRESH_MS = 30_000;
// Refusals that say nothing of what happened: read like no answer, so the
// request keeps its identity and is asked again rather than sent anew.
export const UNCERTAIN_CODES = Object.freeze(['collaboration_unavailable', 'collaboration_settings_unreadable']);
export const COLLABORATION_STORE_PREFIX = 'quillmere.desktop.collaboration.v1.';
export const COLLABORATION_SEEN_KEY = 'quillmere.desktop.collaboration.seen.v2';

export const START_UNCONFIRMED = "Starting it isn't confirmed yet. Press Start again to confirm it — it never starts a second collaboration. Change… and Not now wait until then.";
export const START_UNCONFIRMED_PANEL = "This proposal's Start isn't confirmed yet. Press Start on its card to confirm it — nothing is sent from here.";
export const START_UNSUPPORTED = 'Quillmere on this computer needs an update before it can start proposals. Use Change… to start it yourself.';
export const PROPOSAL_GONE = 'This proposal was started or set aside meanwhile, so nothing is sent from here. Start a new collaboration if you still need one.';
export const SENT_BEFORE = "You already sent your own version of this, so Start isn't offered again. If it isn't in that chat, use Change… to send it again.";
export const START_WORDS = Object.freeze({
  collaboration_proposal_changed: 'Who can take part in this group changed. Look at the proposal again before you start it.',
  collaboration_proposal_no_members: "Nobody this proposal names can be invited in this group now, so it can't be started.",
  collaboration_name_refused: "The safety check blocked this proposal's name, so it can't be started as it is. Start the collaboration yourself with a different name.",
  collaboration_stale_or_not_allowed: "This proposal can't be started. Start the collaboration yourself instead.",
});

// A freshness gate that starts no read answers this one settled promise: the
// rail asks every orvik on every paint.
const SETTLED = Promise.resolve();
const LIST_ERROR = "This conversation's collaborations couldn't be read. Their keys are unavailable until Quillmere checks them again.";
const THREAD_ERROR = "This collaboration's messages couldn't all be read. Nothing saved was changed.";
const CHOICE_RECEIVED = 'Your choice was received. Reading the latest state…';
const CHOICE_GONE = 'This choice is no longer available. Reading the current state…';
const CHOICE_EXHAUSTED = "Your choice isn't confirmed yet, and Quillmere has finished checking it automatically. Your text is kept; check your last choice before sending another.";
const CHOICE_CHECKING = 'Quillmere is checking your choice. Your text is kept.';
const CREATE_UNKNOWN = "Sending isn't confirmed yet. “Check the invitations” repeats the same request; it never sends a second one.";
const INVITES_ERROR = "Invitations for this ORvik couldn't be read just now.";

const uncertain = (reading) => reading.kind === 'refused' && UNCERTAIN_CODES.includes(reading.code);
const refusedForGood = (reading) => reading.kind === 'refused' && !UNCERTAIN_CODES.includes(reading.code);
const sameJson = (a, b) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

function defaultClock() {
  return { now: () => Date.now(), setTimer: (fn, ms) => setTimeout(fn, ms) };
}

function controlNote(control) {
  if (typeof control.stop_message_sent !== 'boolean' || !TOPIC_STATES.includes(control.state))
    return 'It reached Quillmere on this computer, but Quillmere there needs an update to show the result. Update Quillmere.';
  if (control.state === 'ended') return control.stop_message_sent ? 'Ended. A stop message was sent to its chat.' : 'Ended.';
  return CHOICE_RECEIVED;
}

export function createCollaborationController(provider, changed, {
  store = null, onCreated = null, clock = defaultClock(), newId = () => globalThis.crypto.randomUUID(),
} = {}) {
  const chats = new Map();
  const orviks = new Map();
  const ownJoins = new Map();
  let panel = null;
  let paintQueued = false;
  const sleep = (ms) => new Promise((resolve) => clock.setTimer(resolve, ms));

  // A change a running read found: one repaint, however many ask for it.
  function repaintSoon() {
    if (paintQueued) return;
    paintQueued = true;
    clock.setTimer(() => { paintQueued = false; changed(); }, 0);
  }

  const storeRead = (key) => { try { return store ? store.read(key) : null; } catch { return null; } };

  // -------------------------------------------------------------------------
  // Chat side.

  function entry(orvikId, origin) {
    const key = collaborationKey(orvikId, origin);
    if (!chats.has(key)) {
      chats.set(key, {
        key, orvikId, origin, topics: null, invites: [], selectableMembers: [], groupFence: null,
        threads: new Map(), threadAt: new Map(), statuses: new Map(), readErrors: new Map(), inputs: new Map(),
        notes: new Map(), notesDraft: new Map(), operations: new Map(), continues: new Map(), confirm: null,
        busy: new Set(), threadLoading: new Set(), statusLoading: new Set(), loading: false, inFlight: null,
        reread: false, fetchedAt: 0, error: '', editor: null, createRequest: null, creating: false, createNote: '',
        editorNote: '',
      });
    }
    return chats.get(key);
  }

  const listed = (e, taskId) => (e.topics ?? []).find((t) => t.task_id === taskId) ?? null;
  const isGroup = (e) => e.origin?.kind === 'group';

  function scheduleForced(e) {
    clock.setTimer(() => { load(e.orvikId, e.origin, true); }, 0);
  }

  const screenState = (e) => JSON.stringify([e.topics, e.invites, e.selectableMembers, e.groupFence, e.error]);

  function load(orvikId, origin, force = false) {
    const e = entry(orvikId, origin);
    if (e.loading) {
      if (force) e.reread = true;
      return e.inFlight;
    }
    if (!force && e.fetchedAt && clock.now() - e.fetchedAt < LIST_FRESH_MS) return Promise.resolve();
    e.loading = true;
    e.inFlight = listRead(e);
    return e.inFlight;
  }

  async function listPages(e) {
    const topics = [];
    const invites = [];
    const taskIds = new Set();
    const inviteKeys = new Set();
    let after = null;
    let inviteAfter = null;
    let topicsDone = false;
    let invitesDone = false;
    let last = null;
    while (!topicsDone || !invitesDone) {
      const answer = await provider.read(e.orvikId, e.origin, { kind: 'list', after, invite_after: inviteAfter, limit: 4 });
      const page = readCollaborationPage(answer, e.orvikId, e.origin);
      if (!page) throw new Error('unreadable list');
      last = page;
      if (!topicsDone) {
        for (const row of page.topics) {
          if (taskIds.has(row.task_id)) throw new Error('repeated task');
          taskIds.add(row.task_id);
          topics.push(row);
        }
        if (page.nextCursor === null) topicsDone = true;
        else if (page.nextCursor === after) throw new Error('cursor repeated');
        else after = page.nextCursor;
      }
      if (!invitesDone) {
        for (const row of page.invites) {
          const key = JSON.stringify(row.invite);
          if (inviteKeys.has(key)) throw new Error('repeated invitation');
          inviteKeys.add(key);
          invites.push(row);
        }
        if (page.nextInviteCursor === null) invitesDone = true;
        else if (page.nextInviteCursor === inviteAfter) throw new Error('cursor repeated');
        else inviteAfter = page.nextInviteCursor;
      }
    }
    return { topics, invites, last };
  }

  async function listRead(e) {
    const before = screenState(e);
    try {
      const { topics, invites, last } = await listPages(e);
      for (const old of e.topics ?? []) {
        const now = topics.find((t) => t.task_id === old.task_id);
        const moved = !now || now.context.episode !== old.context.episode;
        if (moved) {
          e.threads.delete(old.task_id);
          e.threadAt.delete(old.task_id);
          e.statuses.delete(old.task_id);
          e.readErrors.delete(old.task_id);
        }
        if (moved || now.participation_notice) {
          e.inputs.delete(old.task_id);
          e.operations.delete(old.task_id);
          e.continues.delete(old.task_id);
          if (e.confirm?.taskId === old.task_id) e.confirm = null;
        }
      }
      pruneSeenChat(e.key, topics);
      e.topics = topics;
      e.invites = invites;
      e.selectableMembers = last.selectableMembers;
      e.groupFence = last.groupFence;
      e.error = '';
      for (const [taskId, op] of [...e.operations])
        if (!e.busy.has(taskId) && op.attempts < MAX_AUTOMATIC_ATTEMPTS && e.operations.get(taskId) === op)
          await askChoice(e, op);
      for (const [taskId, record] of [...e.continues])
        if (!e.busy.has(taskId) && record.attempts < MAX_AUTOMATIC_ATTEMPTS && e.continues.get(taskId) === record)
          await sendContinue(e, taskId, record);
      // The statuses one list read asks for answer at different moments:
      // the chat repaints once, when the last has answered, not once each.
      const statusReads = e.topics.filter((topic) => !topic.outdated).map((topic) => readStatus(e, topic));
      Promise.all(statusReads).then((moved) => { if (moved.some(Boolean)) repaintSoon(); });
      if (panel?.kind === 'topic' && panel.orvikId === e.orvikId && sameConversation(panel.origin, e.origin)
        && clock.now() - (e.threadAt.get(panel.taskId) ?? 0) >= THREAD_FRESH_MS)
        await readThread(e, panel.taskId);
    } catch {
      e.error = LIST_ERROR;
      e.invites = [];
    }
    e.loading = false;
    e.inFlight = null;
    e.fetchedAt = clock.now();
    if (screenState(e) !== before) repaintSoon();
    if (e.reread) {
      e.reread = false;
      load(e.orvikId, e.origin, true);
    }
  }

  async function rosterRead(orvikId, origin) {
    const e = entry(orvikId, origin);
    await load(orvikId, origin, true);
    while (e.loading) await e.inFlight;
    return !e.error;
  }

  const realStatus = (held) => (held?.status && !held.status.outdated ? held.status : null);

  // Reads one topic's status; true when what the card shows may have moved.
  async function readStatus(e, topic) {
    const taskId = topic.task_id;
    if (e.statusLoading.has(taskId)) return false;
    const episode = topic.context.episode;
    const held = e.statuses.get(taskId);
    if (held && held.episode === episode && held.state === topic.state) {
      const delivery = held.status?.local?.delivery;
      const stopWait = topic.state === 'ended' && delivery === 'stop_sent';
      const settled = !held.error && TERMINAL_TOPIC_STATES.includes(topic.state) && !DELIVERY_IN_FLIGHT.includes(delivery)
        && (!stopWait || held.stopReads >= STOP_SENT_READS);
      if (settled) return false;
      if (clock.now() - held.at < (stopWait ? STOP_SENT_FRESH_MS : STATUS_FRESH_MS)) return false;
    }
    e.statusLoading.add(taskId);
    try {
      let status = null;
      try {
        const answer = await provider.read(e.orvikId, e.origin, { kind: 'thread', task_id: taskId, cursor: null });
        const data = readTopicThread(answer, e.orvikId, e.origin, taskId, episode);
        status = data ? readCollaborationStatus(data.collaboration_status) : null;
      } catch {
        status = null;
      }
      const now = listed(e, taskId);
      if (now && now.context.episode !== episode) {
        scheduleForced(e);
        return false;
      }
      const prior = e.statuses.get(taskId);
      const samePrior = prior && prior.episode === episode ? prior : null;
      const next = status
        ? { episode, state: now?.state ?? topic.state, status, at: clock.now(), error: false,
          stopReads: TERMINAL_TOPIC_STATES.includes(now?.state ?? topic.state) && status.local?.delivery === 'stop_sent'
            ? (samePrior?.stopReads ?? 0) + 1 : 0 }
        : { episode, state: now?.state ?? topic.state, status: samePrior?.status ?? null, at: clock.now(), error: true,
          stopReads: samePrior?.stopReads ?? 0 };
      e.statuses.set(taskId, next);
      return !prior || !sameJson(prior.status, next.status) || prior.error !== next.error || prior.episode !== next.episode
        || prior.state !== next.state;
    } finally {
      e.statusLoading.delete(taskId);
    }
  }

  async function readThread(e, taskId) {
    const topic = listed(e, taskId);
    if (!topic || e.threadLoading.has(taskId)) return;
    const episode = topic.context.episode;
    e.threadLoading.add(taskId);
    changed();
    let assembled = null;
    let done = false;
    let moved = false;
    try {
      let cursor = null;
      const cursors = new Set([JSON.stringify(null)]);
      for (;;) {
        const answer = await provider.read(e.orvikId, e.origin, { kind: 'thread', task_id: taskId, cursor });
        const data = readTopicThread(answer, e.orvikId, e.origin, taskId, episode);
        assembled = data ? await appendTopicThread(assembled, data.thread, taskId, episode) : null;
        if (!assembled) break;
        const now = listed(e, taskId);
        if (now && now.context.episode !== episode) { moved = true; break; }
        if (assembled.next === null) { done = true; break; }
        const key = JSON.stringify(assembled.next);
        if (cursors.has(key)) break;
        cursors.add(key);
        cursor = assembled.next;
      }
    } catch {
      done = false;
    }
    const now = listed(e, taskId);
    if (moved || (now && now.context.episode !== episode)) {
      scheduleForced(e);
    } else if (done) {
      e.threads.set(taskId, assembled);
      e.threadAt.set(taskId, clock.now());
      e.readErrors.delete(taskId);
    } else {
      e.readErrors.set(taskId, THREAD_ERROR);
      e.threadAt.set(taskId, clock.now());
    }
    e.threadLoading.delete(taskId);
    changed();
  }

  function editorMembers(e) {
    if (e.editor?.membersTouched) return [...e.editor.members];
    return e.selectableMembers.filter((m) => !m.is_local).map((m) => m.member_ref);
  }

  const selectableNotLocal = (e, ref) => e.selectableMembers.some((m) => m.member_ref === ref && !m.is_local);

  function openPanel(orvikId, origin, kind, taskId = '', focus = '') {
    panel = Object.freeze({ orvikId, origin, kind, taskId, focus });
  }

  const isPanelOf = (e, kind) => panel?.kind === kind && panel.orvikId === e.orvikId
    && sameConversation(panel.origin, e.origin);

  async function dispatch(event, seedText = '', seed = {}) {
    const { orvikId, origin, action, taskId = '', expectedEpisode = '', expectedGroup = null } = event ?? {};
    const e = entry(orvikId, origin);
    switch (action) {
      case 'open-editor':
        if (!e.editor) {
          e.editor = {
            name: seed.name ?? firstLine(seedText), title: seedText, mode: 'joint',
            members: Array.isArray(seed.members) ? [...seed.members] : [], membersTouched: Array.isArray(seed.members),
            proposalId: seed.proposalId ?? null, proposalMemberNames: seed.memberNames ?? [], edited: false,
          };
        }
        openPanel(orvikId, origin, 'start');
        changed();
        return;
      case 'cancel-editor':
        if (!e.creating) {
          e.editor = null;
          e.createRequest = null;
          e.createNote = '';
          e.editorNote = '';
          if (isPanelOf(e, 'start')) panel = null;
        }
        changed();
        return;
      case 'clear-selection':
        edit(orvikId, origin, { members: [] });
        changed();
        return;
      case 'refresh':
        return load(orvikId, origin, true);
      case 'close-panel':
        panel = null;
        e.confirm = null;
        changed();
        return;
      case 'open': case 'reply': case 'continue': case 'result':
        e.confirm = null;
        openPanel(orvikId, origin, 'topic', taskId, action);
        changed();
        return readThread(e, taskId);
      case 'open-invite':
        openPanel(orvikId, origin, 'invite', taskId);
        changed();
        return;
      case 'stop': case 'leave':
        e.confirm = { taskId, action: action === 'stop' ? 'cancel' : 'withdraw' };
        changed();
        return;
      case 'stop-keep': case 'leave-keep':
        e.confirm = null;
        changed();
        return;
      case 'create':
        return createFromPanel(e, expectedGroup);
      case 'check-choice':
        return checkChoice(e, taskId);
      case 'continue-send': case 'input': case 'pause': case 'resume': case 'stop-confirm': case 'leave-confirm':
        return ownerChoice(e, action, taskId, expectedEpisode);
      default:
    }
  }

  async function ownerChoice(e, action, taskId, expectedEpisode) {
    if (e.busy.has(taskId) || e.error) return;
    const topic = listed(e, taskId);
    if (!topic || topic.outdated || e.statuses.get(taskId)?.status?.outdated) return;
    if (topic.context.episode !== expectedEpisode || topic.participation_notice) return;
    if (action === 'continue-send') {
      if (!topic.context.coordinator_is_local || e.continues.has(taskId)) return;
      const note = (e.notesDraft.get(taskId) ?? '').trim() || null;
      const record = { requestId: newId(), expectedEpisode: topic.context.episode, note, attempts: 0, exhausted: false };
      e.continues.set(taskId, record);
      await sendContinue(e, taskId, record);
      return load(e.orvikId, e.origin, true);
    }
    const kind = action === 'stop-confirm' ? 'cancel' : action === 'leave-confirm' ? 'withdraw' : action;
    if (kind === 'withdraw' && (!topic.can_withdraw || topic.context.coordinator_is_local)) return;
    if (kind === 'input' && (!topic.can_input || !(e.inputs.get(taskId) ?? '').trim())) return;
    if (['pause', 'resume', 'cancel'].includes(kind) && !topic.can_control) return;
    if ((kind === 'cancel' || kind === 'withdraw') && !(e.confirm?.taskId === taskId && e.confirm.action === kind)) return;
    e.confirm = null;
    if (e.operations.has(taskId)) {
      changed();
      return;
    }
    const body = { kind: kind === 'input' || kind === 'withdraw' ? kind : 'control', task_id: taskId,
      expected_episode: topic.context.episode };
    if (kind === 'input') body.text = e.inputs.get(taskId);
    else if (kind !== 'withdraw') body.control = kind;
    const op = { action: body, requestId: newId(), taskId, attempts: 0, exhausted: false };
    e.operations.set(taskId, op);
    await askChoice(e, op);
    return load(e.orvikId, e.origin, true);
  }

  function choiceProven(e, op, data) {
    const body = op.action;
    if (body.kind === 'control') return plainObject(data.control)?.task_id === op.taskId;
    const flag = body.kind === 'input' ? data.provided : data.withdrawn;
    const topic = plainObject(data.topic);
    return flag === true && topic?.task_id === op.taskId
      && readTopicContext(topic.context, e.origin)?.episode === body.expected_episode;
  }

  async function askChoice(e, op) {
    e.busy.add(op.taskId);
    op.attempts += 1;
    changed();
    let answer = null;
    try {
      answer = await provider.action(e.orvikId, e.origin, op.action, op.requestId);
    } catch {
      answer = null;
    }
    e.busy.delete(op.taskId);
    if (e.operations.get(op.taskId) !== op) {
      changed();
      return;
    }
    const forUs = plainObject(answer)?.orvik_id === e.orvikId;
    const reading = forUs ? collabAnswer(answer) : { kind: 'lost' };
    if (reading.kind === 'ok' && reading.data && choiceProven(e, op, reading.data)) {
      e.operations.delete(op.taskId);
      e.notes.set(op.taskId, op.action.kind === 'control' ? controlNote(reading.data.control) : CHOICE_RECEIVED);
      if (op.action.kind === 'input' && e.inputs.get(op.taskId) === op.action.text) e.inputs.delete(op.taskId);
    } else if (refusedForGood(reading)) {
      e.operations.delete(op.taskId);
      e.notes.set(op.taskId, CHOICE_GONE);
    } else {
      op.exhausted = op.attempts >= MAX_AUTOMATIC_ATTEMPTS;
      e.notes.set(op.taskId, op.exhausted ? CHOICE_EXHAUSTED : CHOICE_CHECKING);
    }
    changed();
  }

  async function sendContinue(e, taskId, record) {
    e.busy.add(taskId);
    record.attempts += 1;
    changed();
    let answer = null;
    try {
      answer = await provider.continueTopic(e.orvikId, e.origin, { taskId, expectedEpisode: record.expectedEpisode,
        requestId: record.requestId, note: record.note });
    } catch {
      answer = null;
    }
    e.busy.delete(taskId);
    if (e.continues.get(taskId) !== record) {
      changed();
      return;
    }
    const reading = collabAnswer(answer);
    if (reading.kind === 'ok' && answer.orvik_id === e.orvikId && reading.data?.continued === true
      && reading.data.task_id === taskId) {
      e.continues.delete(taskId);
      if ((e.notesDraft.get(taskId) ?? '').trim() === (record.note ?? '')) e.notesDraft.delete(taskId);
      e.notes.set(taskId, 'Continued. A new message goes to its chat.');
    } else if (reading.kind === 'unsupported') {
      e.continues.delete(taskId);
      e.notes.set(taskId, 'Continue needs a newer Quillmere service on this computer.');
    } else if (refusedForGood(reading)) {
      e.continues.delete(taskId);
      e.notes.set(taskId, collaborationRefusalWords(reading.code));
    } else {
      record.exhausted = record.attempts >= MAX_AUTOMATIC_ATTEMPTS;
      e.notes.set(taskId, record.exhausted ? 'Continue isn\'t confirmed yet. Check it before asking again.'
        : 'Quillmere is checking Continue.');
    }
    changed();
  }

  async function checkChoice(e, taskId) {
    const record = e.continues.get(taskId);
    if (record?.exhausted && !e.busy.has(taskId)) {
      record.attempts = 0;
      record.exhausted = false;
      await sendContinue(e, taskId, record);
      return load(e.orvikId, e.origin, true);
    }
    const op = e.operations.get(taskId);
    if (op?.exhausted && !e.busy.has(taskId)) {
      await askChoice(e, op);
      return load(e.orvikId, e.origin, true);
    }
  }

  function createdTask(answer, orvikId, origin) {
    const reading = collabAnswer(answer);
    if (reading.kind !== 'ok' || answer.orvik_id !== orvikId || reading.data.created !== true) return null;
    const topic = plainObject(reading.data.topic);
    if (typeof topic?.task_id !== 'string' || !readTopicContext(topic.context, origin)) return null;
    return topic.task_id;
  }

  async function createFromPanel(e, expectedGroup) {
    if (e.editor?.proposalId || e.createRequest?.proposalId) return proposalCreateFromPanel(e, expectedGroup);
    const members = editorMembers(e);
    if (e.error || !e.editor || e.creating) return;
    if (!e.createRequest && (!e.editor.title.trim() || (isGroup(e) && !members.length))) return;
    if (!e.createRequest) {
      if (isGroup(e) && (!sameJson(e.groupFence, expectedGroup) || !members.every((ref) => selectableNotLocal(e, ref))))
        return;
      e.createRequest = {
        requestId: newId(), name: e.editor.name.trim() || null,
        action: { kind: 'create', title: e.editor.title, mode: 'joint',
          selection: isGroup(e) ? members.map((ref) => ({ member_ref: ref, role: 'responder' })) : [],
          expected_group: isGroup(e) ? e.groupFence : null },
      };
    }
    const request = e.createRequest;
    e.creating = true;
    changed();
    let answer = null;
    try {
      answer = await provider.action(e.orvikId, e.origin, request.action, request.requestId, request.name);
    } catch {
      answer = null;
    }
    const taskId = createdTask(answer, e.orvikId, e.origin);
    const reading = collabAnswer(answer);
    if (taskId) {
      e.editor = null;
      e.createRequest = null;
      e.createNote = '';
      openPanel(e.orvikId, e.origin, 'topic', taskId, 'open');
      if (onCreated) Promise.resolve().then(() => onCreated(e.orvikId, e.origin, taskId));
    } else if (refusedForGood(reading)) {
      e.createRequest = null;
      e.createNote = ['collaboration_name_refused', 'collaboration_name_too_long'].includes(reading.code)
        ? collaborationRefusalWords(reading.code)
        : "This collaboration couldn't be started. Check the members you picked and try again.";
    } else {
      e.createNote = CREATE_UNKNOWN;
    }
    e.creating = false;
    changed();
    return load(e.orvikId, e.origin, true);
  }

  function edit(orvikId, origin, patch = {}) {
    const e = entry(orvikId, origin);
    if (!e.editor || e.creating || e.createRequest) return;
    for (const key of ['name', 'title', 'members'])
      if (key in patch) e.editor[key] = key === 'members' ? [...patch.members] : String(patch[key] ?? '');
    e.editor.edited = true;
    if ('members' in patch) e.editor.membersTouched = true;
    e.editorNote = '';
  }

  function input(orvikId, origin, taskId, text) {
    const e = entry(orvikId, origin);
    const op = e.operations.get(taskId);
    if (e.busy.has(taskId) || (op && !op.exhausted)) return;
    e.inputs.set(taskId, String(text ?? ''));
  }

  function note(orvikId, origin, taskId, text) {
    const e = entry(orvikId, origin);
    const record = e.continues.get(taskId);
    if (record && !record.exhausted) return;
    e.notesDraft.set(taskId, String(text ?? ''));
  }

  // Start as…: a room's draft moves to another of the owner's orviks in that
  // room. Only a plain draft moves (not sending, no held request, not from a
  // proposal, untouched while the target's members were read), and it keeps
  // only the picked members the target can invite: a switch adds nobody.
  async function moveDraft(fromOrvikId, toOrvikId, origin, { picked = null, targetName = '' } = {}) {
    const from = entry(fromOrvikId, origin);
    const to = entry(toOrvikId, origin);
    const draft = from.editor;
    const pressed = JSON.stringify(draft);
    const movable = () => origin?.kind === 'group' && fromOrvikId !== toOrvikId && Boolean(draft)
      && from.editor === draft && JSON.stringify(draft) === pressed && !from.creating && !from.createRequest
      && !draft.proposalId;
    const taken = () => Boolean(to.editor || to.creating || to.createRequest);
    const refuse = (text) => {
      from.editorNote = text;
      changed();
      return false;
    };
    const takenNote = `${targetName} already has an unsent collaboration here. Send or cancel that one first.`;
    if (!movable()) return false;
    if (taken()) return refuse(takenNote);
    const members = Array.isArray(picked) ? [...picked]
      : editorMembers(from).filter((ref) => selectableNotLocal(from, ref));
    const read = await rosterRead(toOrvikId, origin);
    if (!movable()) return false;
    if (taken()) return refuse(takenNote);
    if (!read) return refuse(`${targetName}'s group members couldn't be read, so nothing moved. Try again.`);
    const kept = members.filter((ref) => selectableNotLocal(to, ref));
    await dispatch({ orvikId: fromOrvikId, origin, action: 'cancel-editor' });
    await dispatch({ orvikId: toOrvikId, origin, action: 'open-editor' }, draft.title, { name: draft.name, members: kept });
    return true;
  }

  // -------------------------------------------------------------------------
  // Orvik side: the Direct line's invitations and proposals.

  const fresh = (item) => Number.isFinite(item?.atMs) && item.atMs > 0 && clock.now() - item.atMs < RECEIPT_KEEP_MS;
  const newest = (items) => items.filter(fresh).sort((a, b) => b.atMs - a.atMs).slice(0, RECEIPT_KEEP_COUNT);

  function keptMarks(marks) {
    const rows = Object.entries(marks)
      .filter(([id, mark]) => PROPOSAL_ID.test(id) && (mark?.state === 'sending' || mark?.state === 'started'))
      .map(([id, mark]) => ({ id, state: mark.state, atMs: mark.atMs }));
    return Object.fromEntries(newest(rows).map((m) => [m.id, { state: m.state, atMs: m.atMs }]));
  }

  function writeRecord(o) {
    const receipts = newest([...o.receipts.values()]);
    o.receipts = new Map(receipts.map((r) => [r.taskId, r]));
    o.proposalMarks = keptMarks(o.proposalMarks);
    try {
      store?.write(COLLABORATION_STORE_PREFIX + o.orvikId, { receipts, proposals: o.proposalMarks });
    } catch {
      // A receipt that could not be kept only costs the owner its reminder.
    }
  }

  function orvik(orvikId) {
    const id = String(orvikId ?? '');
    const known = orviks.get(id);
    if (known) return known;
    const record = plainObject(storeRead(COLLABORATION_STORE_PREFIX + id)) ?? {};
    const marks = {};
    for (const [pid, create] of Object.entries(plainObject(record.proposalCreates) ?? {}))
      marks[pid] = { state: 'sending', atMs: create?.atMs };
    for (const [pid, receipt] of Object.entries(plainObject(record.proposalReceipts) ?? {}))
      if (receipt?.dismissed === false) marks[pid] = { state: 'started', atMs: receipt.atMs };
    for (const [pid, mark] of Object.entries(plainObject(record.proposals) ?? {})) marks[pid] = mark;
    const receipts = newest((Array.isArray(record.receipts) ? record.receipts : [])
      .filter((r) => plainObject(r) && typeof r.taskId === 'string'));
    const o = {
      orvikId: id, invites: null, proposals: null, receipts: new Map(receipts.map((r) => [r.taskId, r])),
      proposalMarks: keptMarks(marks), proposalReceipts: new Map(), proposalCreates: new Map(),
      startUnconfirmed: new Map(), noStart: new Set(), dismissed: new Set(), operations: new Map(), notes: new Map(),
      busy: new Set(), autoAccepting: new Set(), loading: false, inFlight: null, reread: false, fetchedAt: 0, error: '',
    };
    orviks.set(id, o);
    if ('proposalCreates' in record || 'proposalReceipts' in record) writeRecord(o);
    return o;
  }

  const listedProposal = (o, pid) => (o.proposals ?? []).find((p) => p.proposalId === pid) ?? null;

  function loadOrvik(orvikId, force = false) {
    const o = orvik(orvikId);
    if (o.loading) {
      if (force) o.reread = true;
      return o.inFlight;
    }
    if (!force && o.fetchedAt && clock.now() - o.fetchedAt < ORVIK_FRESH_MS) return SETTLED;
    o.loading = true;
    o.inFlight = orvikRead(o);
    return o.inFlight;
  }

  async function orvikRead(o) {
    try {
      const invites = readPendingInvites(await provider.invites(o.orvikId), o.orvikId);
      if (!invites) throw new Error('unreadable invitations');
      o.invites = invites;
      o.error = '';
      for (const [taskId, op] of [...o.operations])
        if (!o.busy.has(taskId) && op.attempts < MAX_AUTOMATIC_ATTEMPTS && o.operations.get(taskId) === op)
          await answerInvite(o, op);
    } catch {
      o.error = INVITES_ERROR;
    }
    try {
      const proposals = readProposals(await provider.proposals(o.orvikId), o.orvikId);
      if (proposals) {
        o.proposals = proposals.filter((p) => !o.dismissed.has(p.proposalId));
        settleMarks(o);
      }
    } catch {
      // Proposals are optional: an older service has no route for them.
    }
    for (const [pid, mark] of Object.entries(o.proposalMarks))
      if (mark.state === 'started') await confirmSetAside(o, pid);
    for (const [pid, record] of [...o.proposalCreates])
      if (!o.busy.has(pid) && record.attempts < MAX_AUTOMATIC_ATTEMPTS) await sendProposalCreate(o, record);
    for (const [pid, ask] of [...o.startUnconfirmed])
      if (!o.busy.has(pid) && ask.auto < MAX_AUTOMATIC_ATTEMPTS && !listedProposal(o, pid)) {
        ask.auto += 1;
        await askStart(o, pid, ask);
      }
    o.loading = false;
    o.inFlight = null;
    o.fetchedAt = clock.now();
    changed();
    if (o.reread) {
      o.reread = false;
      loadOrvik(o.orvikId, true);
    }
  }

  function settleMarks(o) {
    let dropped = false;
    for (const [pid, mark] of Object.entries(o.proposalMarks)) {
      const isListed = Boolean(listedProposal(o, pid));
      const creating = o.proposalCreates.has(pid);
      if (!isListed && !creating) {
        delete o.proposalMarks[pid];
        const receipt = o.proposalReceipts.get(pid);
        if (receipt) receipt.dismissed = true;
        dropped = true;
      } else if (isListed && mark.state === 'started') {
        o.proposals = o.proposals.filter((p) => p.proposalId !== pid);
      } else if (isListed && mark.state === 'sending' && !creating) {
        o.noStart.add(pid);
        o.notes.set(pid, SENT_BEFORE);
      }
    }
    if (dropped) writeRecord(o);
  }

  function setAside(o, pid) {
    delete o.proposalMarks[pid];
    o.noStart.delete(pid);
    o.dismissed.add(pid);
    const receipt = o.proposalReceipts.get(pid);
    if (receipt) receipt.dismissed = true;
    if (o.proposals) o.proposals = o.proposals.filter((p) => p.proposalId !== pid);
    writeRecord(o);
    changed();
  }

  async function confirmSetAside(o, pid) {
    try {
      const reading = collabAnswer(await provider.dismissProposal(o.orvikId, pid));
      if (reading.kind === 'ok' && typeof reading.data.dismissed === 'boolean') setAside(o, pid);
    } catch {
      // Asked again on the next orvik read.
    }
  }

  async function answerInvite(o, op) {
    o.busy.add(op.taskId);
    op.attempts += 1;
    changed();
    let answer = null;
    try {
      answer = await provider.action(o.orvikId, op.invite.origin, { kind: op.choice, invite: op.invite.invite }, op.requestId);
    } catch {
      answer = null;
    }
    o.busy.delete(op.taskId);
    if (o.operations.get(op.taskId) !== op) {
      changed();
      return;
    }
    const reading = collabAnswer(answer);
    const proven = reading.kind === 'ok' && answer.orvik_id === o.orvikId && (op.choice === 'accept'
      ? reading.data.accepted === true && readTopicContext(reading.data.context, op.invite.origin)?.root_task_id === op.taskId
      : reading.data.declined === true);
    if (proven) {
      o.operations.delete(op.taskId);
      o.notes.delete(op.taskId);
      o.receipts.set(op.taskId, { taskId: op.taskId, choice: op.choice, atMs: clock.now(), name: op.invite.name,
        origin: op.invite.origin, joinedTaskId: op.taskId });
      writeRecord(o);
    } else if (refusedForGood(reading)) {
      o.operations.delete(op.taskId);
      o.notes.set(op.taskId, 'This invitation can\'t be answered any more. It may have ended.');
    } else {
      op.exhausted = op.attempts >= MAX_AUTOMATIC_ATTEMPTS;
      o.notes.set(op.taskId, op.exhausted ? 'Your answer isn\'t confirmed yet. Check your answer before answering again.'
        : 'Quillmere is checking your answer.');
    }
    changed();
  }

  async function dispatchOrvik({ orvikId, action, taskId = '', proposalId = '', memberNames = [] } = {}) {
    const o = orvik(orvikId);
    if (action === 'accept' || action === 'decline') {
      const invite = (o.invites ?? []).find((i) => i.taskId === taskId);
      if (!invite || o.operations.has(taskId) || o.receipts.has(taskId) || o.busy.has(taskId)) return;
      const op = { kind: 'answer', taskId, choice: action, invite, requestId: newId(), attempts: 0, exhausted: false };
      o.operations.set(taskId, op);
      await answerInvite(o, op);
      entry(orvikId, invite.origin).fetchedAt = 0;
      return loadOrvik(orvikId, true);
    }
    if (action === 'check-choice') {
      const op = o.operations.get(taskId);
      if (!op?.exhausted || o.busy.has(taskId)) return;
      op.attempts = 0;
      op.exhausted = false;
      await answerInvite(o, op);
      return loadOrvik(orvikId, true);
    }
    if (action === 'proposal-check') {
      const record = o.proposalCreates.get(proposalId);
      if (!record) return;
      record.attempts = 0;
      record.exhausted = false;
      return sendProposalCreate(o, record);
    }
    const proposal = listedProposal(o, proposalId);
    if (!proposal || o.busy.has(proposalId) || o.proposalReceipts.has(proposalId) || o.proposalCreates.has(proposalId))
      return;
    const unconfirmed = o.startUnconfirmed.get(proposalId);
    if (action === 'proposal-dismiss' || action === 'proposal-change') {
      if (unconfirmed) {
        o.notes.set(proposalId, START_UNCONFIRMED);
        changed();
        return;
      }
      if (action === 'proposal-change') return proposalChange(o, proposal, memberNames);
      o.busy.add(proposalId);
      changed();
      let reading = { kind: 'lost' };
      try {
        reading = collabAnswer(await provider.dismissProposal(orvikId, proposalId));
      } catch {
        reading = { kind: 'lost' };
      }
      o.busy.delete(proposalId);
      if (reading.kind === 'ok' && typeof reading.data.dismissed === 'boolean') setAside(o, proposalId);
      else o.notes.set(proposalId, "This proposal couldn't be set aside just now. Try again.");
      changed();
      return;
    }
    if (action !== 'proposal-start' || o.noStart.has(proposalId) || o.proposalMarks[proposalId]) return;
    if (unconfirmed) return askStart(o, proposalId, unconfirmed);
    const refs = proposal.conversation.kind === 'group' ? proposal.members.filter((m) => m.valid).map((m) => m.memberRef) : [];
    if (proposal.conversation.kind === 'group' && !refs.length) return;
    return askStart(o, proposalId, { conversation: proposal.conversation, memberRefs: refs, memberNames: [...memberNames],
      auto: 0 });
  }

  async function askStart(o, pid, ask) {
    o.busy.add(pid);
    o.notes.delete(pid);
    changed();
    let answer = null;
    try {
      answer = await provider.startProposal(o.orvikId, pid, ask.memberRefs);
    } catch {
      answer = null;
    }
    o.busy.delete(pid);
    const reading = collabAnswer(answer);
    const taskId = reading.kind === 'ok' && answer.orvik_id === o.orvikId && typeof reading.data.task_id === 'string'
      ? reading.data.task_id : null;
    const known = taskId || reading.kind === 'unsupported' || (reading.kind === 'refused' && reading.code
      && reading.code !== 'collaboration_proposals_unavailable' && !UNCERTAIN_CODES.includes(reading.code));
    if (!known) {
      if (!o.startUnconfirmed.has(pid)) o.startUnconfirmed.set(pid, ask);
      o.notes.set(pid, START_UNCONFIRMED);
      changed();
      return;
    }
    o.startUnconfirmed.delete(pid);
    if (taskId) {
      o.proposalReceipts.set(pid, { proposalId: pid, atMs: clock.now(), conversation: ask.conversation, taskId,
        memberNames: ask.memberNames, dismissed: true });
      if (o.proposals) o.proposals = o.proposals.filter((p) => p.proposalId !== pid);
      closeProposalPanels(o, pid);
      entry(o.orvikId, ask.conversation).fetchedAt = 0;
      changed();
      if (onCreated) Promise.resolve().then(() => onCreated(o.orvikId, ask.conversation, taskId));
      return;
    }
    if (reading.kind === 'unsupported') {
      o.noStart.add(pid);
      o.notes.set(pid, START_UNSUPPORTED);
    } else if (reading.code === 'collaboration_proposal_not_waiting') {
      o.dismissed.add(pid);
      if (o.proposals) o.proposals = o.proposals.filter((p) => p.proposalId !== pid);
    } else if (reading.code === 'collaboration_proposal_changed') {
      o.notes.set(pid, START_WORDS[reading.code]);
      loadOrvik(o.orvikId, true);
    } else if (START_WORDS[reading.code]) {
      o.noStart.add(pid);
      o.notes.set(pid, START_WORDS[reading.code]);
    } else {
      o.notes.set(pid, collaborationRefusalWords(reading.code));
      loadOrvik(o.orvikId, true);
    }
    changed();
  }

  function closeProposalPanels(o, pid) {
    for (const e of chats.values()) {
      if (e.orvikId !== o.orvikId) continue;
      if (e.editor?.proposalId === pid || e.createRequest?.proposalId === pid) {
        e.editor = null;
        e.createRequest = null;
        e.createNote = '';
        e.editorNote = '';
        if (isPanelOf(e, 'start')) panel = null;
      }
    }
  }

  // The chat's draft is the owner's when it is sending, or holds their own
  // words rather than an untouched copy of a proposal.
  const ownersDraft = (e) => e.creating || e.createRequest
    || (e.editor && (e.editor.name.trim() || e.editor.title.trim()) && !(e.editor.proposalId && !e.editor.edited));

  function proposalChange(o, proposal, memberNames) {
    const e = entry(o.orvikId, proposal.conversation);
    const pid = proposal.proposalId;
    if (ownersDraft(e) && e.editor?.proposalId !== pid && e.createRequest?.proposalId !== pid) {
      e.editorNote = e.creating || e.createRequest
        ? "This chat is still sending another collaboration. When it's confirmed, press Change… on the proposal again."
        : 'This is your unsent draft for this chat. Send or cancel it, then press Change… on the proposal again.';
      openPanel(o.orvikId, proposal.conversation, 'start');
      changed();
      return;
    }
    if (!ownersDraft(e)) {
      e.editor = null;
      e.createNote = '';
    }
    o.notes.delete(pid);
    e.editorNote = '';
    const group = proposal.conversation.kind === 'group';
    return dispatch({ orvikId: o.orvikId, origin: proposal.conversation, action: 'open-editor' }, proposal.text, {
      name: proposal.title, proposalId: pid, memberNames,
      members: group ? proposal.members.filter((m) => m.valid).map((m) => m.memberRef) : undefined,
    });
  }

  async function proposalCreateFromPanel(e, expectedGroup) {
    const o = orvik(e.orvikId);
    const pid = e.createRequest?.proposalId ?? e.editor?.proposalId;
    if (o.proposalReceipts.has(pid)) {
      closeProposalPanels(o, pid);
      changed();
      return;
    }
    const inFlight = o.proposalCreates.get(pid);
    if (!inFlight && o.startUnconfirmed.has(pid)) {
      e.createNote = START_UNCONFIRMED_PANEL;
      changed();
      return;
    }
    if (inFlight && inFlight !== e.createRequest) {
      e.createNote = 'This proposal is already being sent. Nothing more is sent from here.';
      changed();
      return;
    }
    let record = inFlight;
    if (!record) {
      const members = editorMembers(e);
      if (e.creating || e.error || !e.editor || o.busy.has(pid) || !e.editor.title.trim()) return;
      if (isGroup(e) && (!members.length || !sameJson(e.groupFence, expectedGroup)
        || !members.every((ref) => selectableNotLocal(e, ref)))) return;
      e.creating = true;
      changed();
      await loadOrvik(e.orvikId, true);
      while (o.loading) await o.inFlight;
      e.creating = false;
      if (o.proposalReceipts.has(pid) || o.proposalCreates.has(pid) || o.startUnconfirmed.has(pid)) {
        changed();
        return;
      }
      if (o.proposals && !listedProposal(o, pid)) {
        e.createNote = PROPOSAL_GONE;
        changed();
        return;
      }
      const names = isGroup(e)
        ? members.map((ref) => e.selectableMembers.find((m) => m.member_ref === ref)?.display_name || 'a member')
        : [...(e.editor.proposalMemberNames ?? [])];
      record = {
        proposalId: pid, requestId: newId(), name: e.editor.name.trim() || null, memberNames: names,
        conversation: e.origin, atMs: clock.now(), attempts: 0, exhausted: false,
        action: { kind: 'create', title: e.editor.title, mode: 'joint',
          selection: isGroup(e) ? members.map((ref) => ({ member_ref: ref, role: 'responder' })) : [],
          expected_group: isGroup(e) ? e.groupFence : null },
        priorMark: o.proposalMarks[pid] ?? null,
      };
      o.proposalCreates.set(pid, record);
      o.notes.delete(pid);
      o.proposalMarks[pid] = { state: 'sending', atMs: clock.now() };
      writeRecord(o);
    }
    e.createRequest = record;
    e.creating = true;
    e.createNote = '';
    changed();
    const outcome = await sendProposalCreate(o, record);
    e.creating = false;
    if (outcome?.kind === 'created') openPanel(e.orvikId, e.origin, 'topic', outcome.taskId, 'open');
    else if (outcome?.kind === 'refused') {
      e.createRequest = null;
      e.createNote = outcome.words;
    } else e.createNote = CREATE_UNKNOWN;
    changed();
    return load(e.orvikId, e.origin, true);
  }

  async function sendProposalCreate(o, record) {
    const pid = record.proposalId;
    if (o.busy.has(pid)) return { kind: 'busy' };
    o.busy.add(pid);
    record.attempts += 1;
    changed();
    let answer = null;
    try {
      answer = await provider.action(o.orvikId, record.conversation, record.action, record.requestId, record.name);
    } catch {
      answer = null;
    }
    o.busy.delete(pid);
    const taskId = createdTask(answer, o.orvikId, record.conversation);
    const reading = collabAnswer(answer);
    const outcome = taskId ? { kind: 'created', taskId }
      : refusedForGood(reading) ? { kind: 'refused', words: reading.code ? collaborationRefusalWords(reading.code)
        : "This proposal can't be started as it is. Use Change… to check the members." }
        : { kind: 'unknown' };
    if (o.proposalCreates.get(pid) !== record) {
      changed();
      return outcome;
    }
    if (outcome.kind === 'created') {
      o.proposalCreates.delete(pid);
      o.notes.delete(pid);
      entry(o.orvikId, record.conversation).fetchedAt = 0;
      o.proposalReceipts.set(pid, { proposalId: pid, atMs: clock.now(), conversation: record.conversation, taskId,
        memberNames: record.memberNames, dismissed: false });
      o.proposalMarks[pid] = { state: 'started', atMs: clock.now() };
      writeRecord(o);
      closeProposalPanels(o, pid);
      confirmSetAside(o, pid);
      if (onCreated) Promise.resolve().then(() => onCreated(o.orvikId, record.conversation, taskId));
    } else if (outcome.kind === 'refused') {
      o.proposalCreates.delete(pid);
      o.notes.set(pid, outcome.words);
      if (record.priorMark) o.proposalMarks[pid] = record.priorMark;
      else delete o.proposalMarks[pid];
      writeRecord(o);
    } else {
      record.exhausted = record.attempts >= MAX_AUTOMATIC_ATTEMPTS;
      writeRecord(o);
    }
    changed();
    return outcome;
  }

  const invitePending = (o, invite) => !o.receipts.has(invite.taskId) && !o.autoAccepting.has(invite.taskId);

  function pendingInvites(orvikId) {
    const o = orvik(orvikId);
    return (o.invites ?? []).filter((invite) => invitePending(o, invite));
  }

  // Asked of every orvik on every paint (the rail's counts): counted in place.
  function waitingCount(orvikId) {
    const o = orvik(orvikId);
    let count = 0;
    for (const invite of o.invites ?? []) if (invitePending(o, invite)) count += 1;
    for (const p of o.proposals ?? []) if (!o.proposalReceipts.has(p.proposalId) && !o.proposalCreates.has(p.proposalId)) count += 1;
    return count;
  }

  function invitesIn(orvikIds, origin) {
    const out = [];
    for (const orvikId of orvikIds ?? [])
      for (const invite of pendingInvites(orvikId))
        if (sameConversation(invite.origin, origin)) out.push({ orvikId, invite });
    return out;
  }

  async function acceptOwnOrvik(fromOrvikId, taskId, candidates, { tries = 12, everyMs = 1500 } = {}) {
    if (typeof provider.ownOrvikAccept !== 'function') return null;
    for (const id of candidates) orvik(id).autoAccepting.add(taskId);
    ownJoins.set(taskId, 'joining');
    changed();
    let target = null;
    let joined = false;
    try {
      for (let round = 0; round < tries && !target; round += 1) {
        for (const id of candidates) {
          let invites = null;
          try {
            invites = readPendingInvites(await provider.invites(id), id);
          } catch {
            invites = null;
          }
          if (invites?.some((i) => i.taskId === taskId)) {
            target = id;
            break;
          }
        }
        if (!target && round + 1 < tries) await sleep(everyMs);
      }
      for (let attempt = 0; target && attempt < 2; attempt += 1) {
        let answer = null;
        try {
          answer = await provider.ownOrvikAccept(target, taskId, fromOrvikId);
        } catch {
          answer = null;
        }
        const reading = collabAnswer(answer);
        if (reading.kind === 'ok' && reading.data.joined === true) {
          joined = true;
          break;
        }
        if (!(reading.kind === 'refused' && reading.code === 'collaboration_invite_not_arrived')) break;
        if (attempt === 0) await sleep(everyMs);
      }
    } finally {
      for (const id of candidates) {
        orvik(id).autoAccepting.delete(taskId);
        loadOrvik(id, true);
      }
      ownJoins.set(taskId, joined ? 'joined' : 'card');
      changed();
    }
    return joined ? target : null;
  }

  // -------------------------------------------------------------------------
  // The chat list's activity and the seen map.

  let seenMap = null;
  let seenWritePending = false;
  let seenWarned = false;

  function seen() {
    if (seenMap) return seenMap;
    const stored = plainObject(storeRead(COLLABORATION_SEEN_KEY)) ?? {};
    seenMap = {};
    for (const [key, value] of Object.entries(stored)) if (plainObject(value)) seenMap[key] = value;
    return seenMap;
  }

  function writeSeen() {
    try {
      store?.write(COLLABORATION_SEEN_KEY, seen());
      seenWritePending = false;
      seenWarned = false;
    } catch {
      if (!seenWarned) console.warn('Could not save collaboration seen state. Will retry after the next snapshot.');
      seenWarned = true;
      seenWritePending = true;
    }
  }

  function pruneSeenChat(key, topics) {
    const chat = seen()[key];
    if (!chat) return;
    const keep = new Set(topics.map((t) => t.task_id));
    let dropped = false;
    for (const taskId of Object.keys(chat))
      if (!keep.has(taskId)) {
        delete chat[taskId];
        dropped = true;
      }
    if (dropped || seenWritePending) writeSeen();
  }

  function activityRows(e) {
    const rows = [];
    for (const topic of e.topics ?? []) {
      const status = realStatus(e.statuses.get(topic.task_id));
      if (status && status.topic.lastActivityAtMs > 0)
        rows.push({ topic, atMs: status.topic.lastActivityAtMs, messageCount: status.topic.messageCount });
    }
    return rows.sort((a, b) => b.atMs - a.atMs);
  }

  const newer = (activity, was) => activity.atMs > (was?.atMs ?? 0)
    || (activity.atMs === (was?.atMs ?? 0) && activity.messageCount > (was?.messageCount ?? 0));

  function seenNow(e, was) {
    const out = {};
    for (const topic of e.topics ?? []) {
      const id = topic.task_id;
      const status = realStatus(e.statuses.get(id));
      const activity = status ? { atMs: status.topic.lastActivityAtMs, messageCount: status.topic.messageCount } : null;
      if (activity && newer(activity, was[id])) out[id] = activity;
      else if (was[id]) out[id] = was[id];
    }
    return out;
  }

  // A topic this page cannot read is never asked for its status: it would
  // otherwise keep its room from ever taking a baseline.
  const everyStatusKnown = (e) => (e.topics ?? []).every((t) => t.outdated || e.statuses.has(t.task_id));

  function summary(orvikId, origin) {
    const e = entry(orvikId, origin);
    const rows = activityRows(e);
    const map = seen();
    if (!map[e.key] && e.topics && !e.error && everyStatusKnown(e)) {
      map[e.key] = seenNow(e, {});
      writeSeen();
    }
    const was = map[e.key];
    if (!was) return { latest: rows[0] ?? null, unseen: 0 };
    const freshRows = rows.filter((row) => newer(row, was[row.topic.task_id]));
    const latest = freshRows.length && freshRows[0].atMs === rows[0].atMs ? freshRows[0] : rows[0] ?? null;
    return { latest, unseen: freshRows.length };
  }

  function refreshSummary(orvikId, origin) {
    const e = entry(orvikId, origin);
    if (!e.loading && clock.now() - e.fetchedAt >= SUMMARY_FRESH_MS) load(orvikId, origin);
  }

  function markSeen(orvikId, origin) {
    const e = entry(orvikId, origin);
    if (!e.topics || e.error) return false;
    const map = seen();
    if (!map[e.key] && !everyStatusKnown(e)) return false;
    const next = seenNow(e, map[e.key] ?? {});
    if (sameJson(next, map[e.key])) return false;
    map[e.key] = next;
    writeSeen();
    repaintSoon();
    return true;
  }

  function pruneSeenRooms(answer) {
    const data = plainObject(answer);
    if (!data || data.cached === true || !Array.isArray(data.conversations) || !data.conversations.length) return;
    if (!Array.isArray(data.sources)) return;
    const orvikIds = new Set();
    for (const source of data.sources) {
      if (!plainObject(source) || typeof source.orvik_id !== 'string' || !source.orvik_id || source.status !== 'ok'
        || !['live', 'cold/stopped'].includes(source.source)) return;
      orvikIds.add(source.orvik_id);
    }
    const keep = new Set();
    for (const row of data.conversations) {
      if (!plainObject(row) || !orvikIds.has(row.identity) || typeof row.conversation_id !== 'string' || !row.conversation_id)
        return;
      if (row.kind === 'group') keep.add(collaborationKey(row.identity, { kind: 'group', group_id: row.conversation_id }));
    }
    const map = seen();
    let dropped = false;
    for (const key of Object.keys(map)) {
      let kind = '';
      try { [, kind] = JSON.parse(key); } catch { kind = ''; }
      if (kind === 'group' && !keep.has(key)) {
        delete map[key];
        dropped = true;
      }
    }
    if (dropped || seenWritePending) writeSeen();
  }

  // Every orvik with a stored record is made at once, so an earlier layout
  // is rewritten even for an orvik never shown.
  try {
    for (const key of store?.keys?.() ?? [])
      if (typeof key === 'string' && key.startsWith(COLLABORATION_STORE_PREFIX))
        orvik(key.slice(COLLABORATION_STORE_PREFIX.length));
  } catch {
    // No stored keys to read: nothing to rewrite.
  }

  return {
    entry, load, rosterRead, dispatch, edit, input, note, editorMembers, moveDraft,
    get panel() { return panel; },
    orvik, loadOrvik, dispatchOrvik, pendingInvites, waitingCount, invitesIn, acceptOwnOrvik,
    ownJoin: (taskId) => ownJoins.get(taskId) ?? '',
    summary, refreshSummary, markSeen, pruneSeenRooms,
  };
}
