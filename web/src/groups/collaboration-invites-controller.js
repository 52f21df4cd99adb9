// The Direct line's side of the collaboration controller, per orvik: the
// invitations and proposals waiting there, the receipts kept of what the
// owner did with them, the proposals' Start and Change…, and the join of an
// invitation one of the owner's own orviks sent. It works on the chats the
// controller holds through the chat side's own steps, handed in at creation.

import {
  collabAnswer, collaborationRefusalWords, PROPOSAL_ID, readPendingInvites, readProposals, readTopicContext,
  sameConversation,
} from './collaboration-model.js';
import { plainObject } from '../focus/focus-dto-adapter.js';
import { heldIfSame } from '../core/projection-sameness.js';
import {
  CREATE_UNKNOWN, MAX_AUTOMATIC_ATTEMPTS, refusedForGood, sameJson, UNCERTAIN_CODES,
} from './collaboration-requests.js';

export const ORVIK_FRESH_MS = 15_000;
export const RECEIPT_KEEP_MS = 7 * 86_400_000;
export const RECEIPT_KEEP_COUNT = 20;
export const COLLABORATION_STORE_PREFIX = 'quillmere.desktop.collaboration.v1.';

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
const INVITES_ERROR = "Invitations for this ORvik couldn't be read just now.";

export function createInvitesController({
  provider, changed, settled = () => {}, store, onCreated, clock, newId, chats, orviks, ownJoins, sleep, storeRead,
  entry, load, dispatch, openPanel, isPanelOf, closePanel, editorMembers, selectableNotLocal, createdTask, isGroup,
}) {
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
    // What the read itself can change of what is drawn: each step it takes
    // on the way (an answer sent again, a Start asked again) paints its own.
    const before = { invites: o.invites, error: o.error, proposals: o.proposals };
    let marksMoved = false;
    try {
      const invites = readPendingInvites(await provider.invites(o.orvikId), o.orvikId);
      if (!invites) throw new Error('unreadable invitations');
      o.invites = heldIfSame(o.invites, invites);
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
        marksMoved = settleMarks(o);
        o.proposals = heldIfSame(before.proposals, o.proposals);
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
    if (!marksMoved && o.invites === before.invites && o.error === before.error && o.proposals === before.proposals) settled();
    else changed();
    if (o.reread) {
      o.reread = false;
      loadOrvik(o.orvikId, true);
    }
  }

  // Whether it changed anything drawn besides the proposals listed.
  function settleMarks(o) {
    let dropped = false;
    let noted = false;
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
        noted ||= !o.noStart.has(pid) || o.notes.get(pid) !== SENT_BEFORE;
        o.noStart.add(pid);
        o.notes.set(pid, SENT_BEFORE);
      }
    }
    if (dropped) writeRecord(o);
    return dropped || noted;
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
        if (isPanelOf(e, 'start')) closePanel();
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
  return {
    orvik, loadOrvik, dispatchOrvik, pendingInvites, waitingCount, invitesIn, acceptOwnOrvik, proposalCreateFromPanel,
  };
}
