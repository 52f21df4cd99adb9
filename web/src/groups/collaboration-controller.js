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
  readCollaborationPage, readCollaborationStatus, readTopicContext, readTopicThread, sameConversation,
  TERMINAL_TOPIC_STATES, TOPIC_STATES,
} from './collaboration-model.js';
import { plainObject } from '../focus/focus-dto-adapter.js';
import { CREATE_UNKNOWN, MAX_AUTOMATIC_ATTEMPTS, refusedForGood, sameJson } from './collaboration-requests.js';
import { COLLABORATION_STORE_PREFIX, createInvitesController } from './collaboration-invites-controller.js';

export { MAX_AUTOMATIC_ATTEMPTS, UNCERTAIN_CODES } from './collaboration-requests.js';
export {
  COLLABORATION_STORE_PREFIX, ORVIK_FRESH_MS, PROPOSAL_GONE, RECEIPT_KEEP_COUNT, RECEIPT_KEEP_MS, SENT_BEFORE,
  START_UNCONFIRMED, START_UNCONFIRMED_PANEL, START_UNSUPPORTED, START_WORDS,
} from './collaboration-invites-controller.js';

export const LIST_FRESH_MS = 3_000;
export const STATUS_FRESH_MS = 6_000;
export const STOP_SENT_FRESH_MS = 30_000;
export const STOP_SENT_READS = 5;
export const THREAD_FRESH_MS = 6_000;
export const SUMMARY_FRESH_MS = 30_000;
export const COLLABORATION_SEEN_KEY = 'quillmere.desktop.collaboration.seen.v2';
const LIST_ERROR = "This conversation's collaborations couldn't be read. Their keys are unavailable until Quillmere checks them again.";
const THREAD_ERROR = "This collaboration's messages couldn't all be read. Nothing saved was changed.";
const CHOICE_RECEIVED = 'Your choice was received. Reading the latest state…';
const CHOICE_GONE = 'This choice is no longer available. Reading the current state…';
const CHOICE_EXHAUSTED = "Your choice isn't confirmed yet, and Quillmere has finished checking it automatically. Your text is kept; check your last choice before sending another.";
const CHOICE_CHECKING = 'Quillmere is checking your choice. Your text is kept.';

function defaultClock() {
  return { now: () => Date.now(), setTimer: (fn, ms) => setTimeout(fn, ms) };
}

function controlNote(control) {
  if (typeof control.stop_message_sent !== 'boolean' || !TOPIC_STATES.includes(control.state))
    return 'It reached Quillmere on this computer, but Quillmere there needs an update to show the result. Update Quillmere.';
  if (control.state === 'ended') return control.stop_message_sent ? 'Ended. A stop message was sent to its chat.' : 'Ended.';
  return CHOICE_RECEIVED;
}

// `changed` repaints; `settled` hears of an orvik's read that ended finding
// all it draws as it was, which repaints nothing.
export function createCollaborationController(provider, changed, {
  store = null, onCreated = null, clock = defaultClock(), newId = () => globalThis.crypto.randomUUID(), settled = () => {},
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

  const closePanel = () => { panel = null; };

  // -------------------------------------------------------------------------
  // Orvik side: the Direct line's invitations and proposals.

  const {
    orvik, loadOrvik, dispatchOrvik, pendingInvites, waitingCount, invitesIn, acceptOwnOrvik, proposalCreateFromPanel,
  } = createInvitesController({
    provider, changed, settled, store, onCreated, clock, newId, chats, orviks, ownJoins, sleep, storeRead,
    entry, load, dispatch, openPanel, isPanelOf, closePanel, editorMembers, selectableNotLocal, createdTask, isGroup,
  });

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
