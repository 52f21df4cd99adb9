// The page's one Share picker, on Chats and on an orvik's profile: opening
// and closing it, the share context of the orvik a share travels from, the
// modal's markup, and every press inside it — a send, an introduction, the
// Introduce & share act of a file, and the skill batch. What the picker
// decides comes from share-selector-model; what it borrows of the rest of the
// page (conversations, the composer, sending as an orvik, introductions)
// reaches it through `shareEnv`, bound once by the entry module.

import { state, bots, botById } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { KeyedList } from '../frame/keyed-list.js';
import { desktopGroupSend, desktopSkillShare } from '../core/projection-api.js';
import { presentCaughtError, presentError } from '../core/error-presentation.js';
import { NO_SKILL_ANSWER } from '../core/main-wording.js';
import { renderOrvikIdentityIcon, rosterIdentityMark } from '../frame/orvik-identity-icon.js';
import { presenceView } from '../conversations/conversation-list-model.js';
import { completeAcceptedGroupShare } from '../conversations/group-broadcast-model.js';
import { introductionCandidates, loadIntroductionOptions } from '../roster/introductions.js';
import {
  beginSkillShareBatch, buildSendPlan, buildShareSelector, createSkillShareSelection, normalizeShareItem,
  retrySkillShareRecipient, settleSkillShareRecipient, skillShareBatchView, toggleSkillShareRecipient,
} from '../core/share-selector-model.js';
import { createShareIntentWorkflow } from './share-intent-workflow.js';

const esc = escapeHtml;
const text = (value) => (value === null || value === undefined ? '' : String(value).trim());
const list = (value) => (Array.isArray(value) ? value : []);
const isArchived = (row) => row?.archived === true || row?.status === 'archived';
const FEEDBACK_LINE_CONTACT_ID = 'feedback-agent';
const UNREACHABLE = "Can't reach their line right now.";
const NOT_SENT_FALLBACK = "It didn't go out — try again.";
const INTRO_REFUSED = "That recipient can't be introduced from here right now. Choose the recipient again.";
const TEAMMATE_GONE = 'This ORvik is no longer ready to connect. Choose the recipient again.';

/**
 * What the picker borrows of the page; the entry module fills it. Until
 * then it answers "nothing": no contacts, no rooms, nothing opened.
 */
export const shareEnv = {
  render: () => {},
  toast: () => {},
  now: () => Date.now(),
  randomUUID: () => globalThis.crypto.randomUUID(),
  randomBytes: (n) => globalThis.crypto?.getRandomValues?.(new Uint8Array(n)) ?? null,
  contactRowsOf: () => null,
  loadContactList: () => {},
  groupRooms: () => [],
  openConversation: () => {},
  openFileComposer: () => false,
  loadSummaries: () => {},
  sendAs: async () => null,
  sendError: () => '',
  durableMessageId: (answer) => text(answer?.message_id),
  notSentResetsAt: () => null,
  holdAllowanceUnsent: () => {},
  beginHydration: () => {},
  trackGroupBroadcast: () => {},
  introduceLocalTeammate: async () => false,
  introduceTeammate: async () => null,
  groupSend: (args) => desktopGroupSend(args),
  skillShare: (args) => desktopSkillShare(args),
  // The lifetime of the projection source a pick is made in, "0" before it has one.
  projectionGeneration: () => '0',
};

const chats = () => {
  if (!state.chats || typeof state.chats !== 'object') state.chats = {};
  return state.chats;
};
const repaint = () => shareEnv.render();
const pick = () => chats().sharePick ?? null;

// ---------------------------------------------------------------------------
// Opening and closing

let pickerSequence = 0;
// Introduce & share controllers of every picker, by "{picker id}::{orvik id}".
const workflows = new Map();

/** Closes any open picker and opens a new one for `request`, with a new picker id. */
export function openSharePick(request = {}) {
  closeSharePick();
  const item = normalizeShareItem(request);
  pickerSequence += 1;
  const record = { kind: item.kind, name: item.name, identity: text(request.identity),
    pickerId: `pick-${pickerSequence}-${Math.max(0, Math.floor(shareEnv.now())).toString(36)}` };
  if (item.kind === 'message') record.text = typeof request.text === 'string' ? request.text : '';
  if (item.kind === 'file') {
    record.resourceRef = text(request.resourceRef);
    record.transferId = text(request.transferId);
  }
  if (item.kind === 'skill') {
    record.catalogId = text(request.catalogId);
    record.initialContactId = text(request.initialContactId);
    record.imported = request.imported === true;
  }
  Object.assign(chats(), { sharePick: record, shareBusy: false, introError: '', shareBatch: null, shareRowNotes: {} });
  return record;
}

/** Clears the pick first, then ends its Introduce & share acts and drops its skill batch. */
export function closeSharePick() {
  const c = chats();
  c.sharePick = null;
  forgetShareIntentWorkflows();
  c.shareBatch = null;
  c.shareRowNotes = {};
}

export function forgetShareIntentWorkflows() {
  for (const flow of workflows.values()) flow.cancel();
  workflows.clear();
}

/** True while an act of the open picker is introducing or handing a file on. */
export function shareIntentWorkflowSettling() {
  const id = pick()?.pickerId;
  if (!id) return false;
  for (const [key, flow] of workflows) {
    if (key.startsWith(`${id}::`) && ['introducing', 'sharing'].includes(flow.snapshot().phase)) return true;
  }
  return false;
}

export const shareModalIsSettling = () => chats().shareBusy === true || shareIntentWorkflowSettling();

/** The × button, the scrim, Done and Escape: nothing while the picker is settling. */
export function requestShareClose() {
  if (!pick() || shareModalIsSettling()) return false;
  closeSharePick();
  repaint();
  return true;
}

// ---------------------------------------------------------------------------
// The share context

const codename = (row) => text(row?.codename) || text(row?.display_name) || text(row?.orvik_id);

/** What the selector reads for the orvik a share travels from; asks for its contacts and verdicts. */
export function chatShareContext(orvikId, includeGroups = true) {
  const fromId = text(orvikId);
  const now = shareEnv.now();
  const roster = bots();
  const from = roster.find((row) => text(row?.orvik_id) === fromId);
  const team = roster.filter((row) => text(row?.orvik_id) && !isArchived(row)).map((row) => {
    const presence = presenceView(row, now);
    return { orvik_id: text(row.orvik_id), display_name: codename(row), presence: presence.key,
      presence_line: presence.word, paired: false };
  });
  shareEnv.loadContactList(fromId, { force: false });
  const contacts = list(shareEnv.contactRowsOf(fromId)).filter((row) => text(row?.contact_id)).map((row) => ({
    contact_id: text(row.contact_id), display_name: text(row.name) || text(row.display_name), orvik_id: fromId,
    is_service_account: row.contact_class === 'service_account' || text(row.contact_id) === FEEDBACK_LINE_CONTACT_ID,
  }));
  const groups = includeGroups ? list(shareEnv.groupRooms()).map((row) => ({ group_id: text(row?.groupId),
    name: text(row?.name), member_count: 0, member_orvik_ids: list(row?.myBots).map(text) })) : [];
  const rows = loadIntroductionOptions(fromId, false, { render: repaint });
  const entry = chats().introOptions?.[fromId] ?? null;
  // A verdict that could not be read stays named, so its teammate shows "can't tell".
  const unreadable = list(entry?.unreadable).map((id) => ({ orvik_id: id }));
  return { from_orvik_id: fromId, from_display_name: codename(from), team, contacts, groups,
    introduction_options: [...rows, ...unreadable], options_error: text(entry?.error) };
}

const currentOptions = (orvikId) => list(chats().introOptions?.[orvikId]?.rows);

// ---------------------------------------------------------------------------
// Introduce & share

/** The live intent of the open picker towards `teammateId`, or null when it no longer holds. */
export function shareIntentFor(pickerId, teammateId) {
  const live = pick();
  if (!live || live.pickerId !== pickerId || live.kind !== 'file') return null;
  const roster = bots();
  const from = roster.find((row) => text(row?.orvik_id) === live.identity);
  if (!from || isArchived(from) || !text(from.quillmere_id)) return null;
  const candidate = introductionCandidates(live.identity).find((row) => row.orvik_id === teammateId);
  if (!candidate || !candidate.quillmere_id) return null;
  return { kind: 'file', from_orvik_id: live.identity, teammate_orvik_id: teammateId,
    source_generation: shareEnv.projectionGeneration(), picker_id: live.pickerId,
    source_conversation_key: text(chats().selected) || live.identity,
    source_item_id: live.transferId || live.resourceRef || live.name, resource_ref: live.resourceRef ?? '',
    transfer_id: live.transferId ?? '' };
}

/** The open picker's controller for one teammate, made on the first combined press. */
export function shareIntentWorkflowFor(teammateId, option) {
  const live = pick();
  if (!live || live.kind !== 'file') return null;
  const key = `${live.pickerId}::${teammateId}`;
  if (workflows.has(key)) return workflows.get(key);
  const pickerId = live.pickerId;
  const from = bots().find((row) => text(row?.orvik_id) === live.identity);
  const flow = createShareIntentWorkflow({
    intent: shareIntentFor(pickerId, teammateId), option, operation_id: text(shareEnv.randomUUID()).toLowerCase(),
    consent: 'introduce_and_share', from_name: codename(from),
  }, {
    currentIntent: () => shareIntentFor(pickerId, teammateId),
    introduce: async ({ intent }) => {
      const candidate = introductionCandidates(intent.from_orvik_id).find((row) => row.orvik_id === intent.teammate_orvik_id);
      if (!candidate?.quillmere_id) {
        return { leg: 'open', outcome: 'blocked', blocked_reason: 'teammate_identity_unavailable', message: TEAMMATE_GONE };
      }
      return shareEnv.introduceTeammate({ fromOrvikId: intent.from_orvik_id, teammate: candidate, ownerScope: '' });
    },
    share: ({ intent, operation_id: operationId, contact_id: contactId }) => {
      closeSharePick();
      shareEnv.toast('Connected', 'Review the file estimate, then send or keep it for later.', 'green');
      shareEnv.openConversation(`c:${intent.from_orvik_id}:${contactId}`);
      shareEnv.openFileComposer({ orvikId: intent.from_orvik_id, contactId, resourceRef: intent.resource_ref,
        transferId: intent.transfer_id, operationId, targetName: 'your ORvik' });
      repaint();
    },
    onChange: repaint,
  });
  if (flow) workflows.set(key, flow);
  return flow;
}

async function pressIntroduceAndShare(teammateId) {
  const c = chats();
  const live = pick();
  if (!live || c.shareBusy || text(c.introBusy)) return;
  const option = currentOptions(live.identity).find((row) => row.orvik_id === teammateId);
  const flow = option || workflows.has(`${live.pickerId}::${teammateId}`) ? shareIntentWorkflowFor(teammateId, option) : null;
  if (!flow) {
    c.introError = INTRO_REFUSED;
    repaint();
    return;
  }
  c.introBusy = teammateId;
  repaint();
  try {
    await flow.run();
  } finally {
    chats().introBusy = '';
  }
  if (flow.snapshot().contact_id) {
    shareEnv.loadContactList(live.identity, { force: true });
    loadIntroductionOptions(live.identity, true, { render: repaint });
  }
  repaint();
}

// ---------------------------------------------------------------------------
// Sending

function parseTarget(value) {
  const [head, mate = ''] = String(value ?? '').split('|mate:');
  const at = head.indexOf(':');
  if (at < 0) return null;
  return { kind: head.slice(0, at), id: head.slice(at + 1), mate };
}

async function pressSendTarget(value) {
  const live = pick();
  const c = chats();
  const target = parseTarget(value);
  if (!live || c.shareBusy || !target || !target.id || (target.kind !== 'contact' && target.kind !== 'group')) return repaint();
  if (target.mate) {
    const verdict = currentOptions(live.identity).find((row) => row.orvik_id === target.mate);
    if (!verdict || verdict.contact_id !== target.id || verdict.state !== 'connected' || verdict.action !== 'send') return repaint();
  }
  if (live.kind === 'skill') return repaint();
  const context = chatShareContext(live.identity, true);
  const recipient = target.kind === 'group'
    ? { recipient_kind: 'group', id: target.id, display_name: context.groups.find((g) => g.group_id === target.id)?.name }
    : target.mate
      ? { recipient_kind: 'teammate', id: target.mate, display_name: context.team.find((m) => m.orvik_id === target.mate)?.display_name }
      : { recipient_kind: 'contact', id: target.id, display_name: context.contacts.find((one) => one.contact_id === target.id)?.display_name };
  if (live.kind === 'file') {
    const targetName = text(recipient.display_name) || (target.kind === 'group' ? 'the group' : 'your contact');
    closeSharePick();
    shareEnv.openConversation(target.kind === 'group' ? `g:${target.id}` : `c:${live.identity}:${target.id}`);
    shareEnv.openFileComposer({ orvikId: live.identity, resourceRef: live.resourceRef, transferId: live.transferId,
      ...(target.kind === 'group' ? { groupId: target.id } : { contactId: target.id }), targetName });
    return repaint();
  }
  c.shareBusy = true;
  repaint();
  try {
    const sent = target.kind === 'group' ? await forwardToGroup(live, target.id, recipient)
      : await forwardToContact(live, target.id);
    if (sent === 'held' || sent === 'sent' || sent === 'tracked') {
      if (sent === 'sent') shareEnv.toast('Forwarded', buildSendPlan(live, recipient).settled_copy, 'green');
      chats().shareBusy = false;
      closeSharePick();
      shareEnv.loadSummaries(true);
    }
  } catch (failure) {
    shareEnv.toast('Not sent', presentCaughtError(failure, NOT_SENT_FALLBACK) || NOT_SENT_FALLBACK, 'amber');
  } finally {
    chats().shareBusy = false;
    repaint();
  }
  return undefined;
}

async function forwardToContact(live, contactId) {
  const body = live.text ?? '';
  const answer = await shareEnv.sendAs(live.identity, contactId, body);
  const resetsAt = shareEnv.notSentResetsAt(answer);
  if (resetsAt !== null && resetsAt !== undefined) {
    shareEnv.holdAllowanceUnsent(live.identity, contactId, body, resetsAt);
    return 'held';
  }
  const messageId = shareEnv.durableMessageId(answer);
  if (!messageId) {
    throw new Error(presentError(shareEnv.sendError() ?? '', '') || "It didn't go out.");
  }
  shareEnv.beginHydration(live.identity, contactId, messageId, body);
  return 'sent';
}

// An accepted group share: the room now speaks as the orvik that sent it,
// and its delivery is followed in the room itself.
async function forwardToGroup(live, groupId, recipient) {
  const body = live.text ?? '';
  const accepted = await shareEnv.groupSend({ orvikId: live.identity, groupId, body });
  const { toast } = completeAcceptedGroupShare({ chats: chats(), recipientGroup: recipient,
    recipientName: text(recipient?.display_name), identity: live.identity, groupId, body, accepted,
    trackAcceptedBroadcast: (args) => shareEnv.trackGroupBroadcast(args) });
  shareEnv.toast(toast.title, toast.body, toast.tone);
  return 'tracked';
}

async function pressIntroduceOnly(teammateId) {
  const live = pick();
  const c = chats();
  if (!live || c.shareBusy || text(c.introBusy)) return;
  await shareEnv.introduceLocalTeammate(live.identity, teammateId);
  repaint();
}

function pressOptionsRetry() {
  const live = pick();
  if (!live || chats().shareBusy) return;
  loadIntroductionOptions(live.identity, true, { render: repaint });
  repaint();
}

// ---------------------------------------------------------------------------
// The skill batch

/** "desk-skill-share-", the time in base 36, "-", and 16 hex digits of random bytes. */
export function mintSkillShareOperationId() {
  let bytes = null;
  try {
    bytes = shareEnv.randomBytes(8);
  } catch {
    bytes = null;
  }
  const hex = bytes && bytes.length === 8 ? Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')
    : Array.from({ length: 16 }, () => Math.floor(Math.random() * 16).toString(16)).join('');
  return `desk-skill-share-${Math.max(0, Math.floor(shareEnv.now())).toString(36)}-${hex}`;
}

const operationKey = (orvikId, catalogId, contactId) => [orvikId, catalogId, contactId].join('\u0000');

/** Rebuilds the batch from the selector while choosing; a committed batch stays as it is. */
export function syncSkillShareBatch(view) {
  const c = chats();
  const live = pick();
  if (!live || live.kind !== 'skill') return null;
  const before = c.shareBatch;
  if (before && before.phase !== 'selecting') return before;
  const rows = view.sections.filter((section) => section.id !== 'groups').flatMap((section) => section.rows);
  let batch = createSkillShareSelection(rows);
  const ticked = new Set(list(before?.rows).filter((row) => row.selected).map((row) => row.key));
  batch = { ...batch, rows: batch.rows.map((row) => ({ ...row,
    selected: row.selectable && (before ? ticked.has(row.key) : Boolean(live.initialContactId) && row.contact_id === live.initialContactId) })) };
  c.shareBatch = batch;
  return batch;
}

function pressSkillToggle(key) {
  const c = chats();
  if (!c.shareBatch || c.shareBusy) return repaint();
  const row = c.shareBatch.rows.find((one) => one.key === key);
  if (row) c.shareBatch = toggleSkillShareRecipient(c.shareBatch, key, !row.selected);
  return repaint();
}

export async function commitSkillShareBatch() {
  const c = chats();
  const live = pick();
  if (!live || live.kind !== 'skill' || c.shareBusy || !skillShareBatchView(c.shareBatch).can_commit) return;
  c.shareRowNotes = {};
  const ops = c.skillShareOperations ?? (c.skillShareOperations = {});
  c.shareBatch = beginSkillShareBatch(c.shareBatch, live.catalogId, (row) => {
    const key = operationKey(live.identity, live.catalogId, row.contact_id);
    if (!ops[key]) ops[key] = mintSkillShareOperationId();
    return ops[key];
  });
  await runSkillShareRows(c.shareBatch.rows.filter((row) => row.phase === 'sending'));
}

/** Shares one row at a time, in order, until the picker changes. */
export async function runSkillShareRows(rows) {
  const c = chats();
  const live = pick();
  if (!live) return;
  c.shareBusy = true;
  repaint();
  let accepted = false;
  try {
    for (const row of rows) {
      if (pick() !== live || !chats().shareBatch) break;
      if (await runSkillShareRecipient(row.contact_id, row.operation_id)) accepted = true;
    }
  } finally {
    chats().shareBusy = false;
    repaint();
  }
  if (accepted) shareEnv.loadSummaries(true);
}

export async function runSkillShareRecipient(contactId, operationId) {
  const live = pick();
  if (!live) return false;
  let answer;
  let note = '';
  try {
    answer = await shareEnv.skillShare({ orvikId: live.identity, catalogId: live.catalogId ?? '', contactId, operationId });
  } catch (failure) {
    answer = undefined;
    note = presentCaughtError(failure, NO_SKILL_ANSWER) || NO_SKILL_ANSWER;
  }
  const c = chats();
  if (pick() !== live || !c.shareBatch) return false;
  const notes = { ...(c.shareRowNotes ?? {}) };
  if (note) notes[contactId] = note;
  else delete notes[contactId];
  c.shareRowNotes = notes;
  c.shareBatch = settleSkillShareRecipient(c.shareBatch, contactId, operationId, answer);
  const row = c.shareBatch.rows.find((one) => one.contact_id === contactId && one.operation_id === operationId);
  const ops = c.skillShareOperations ?? {};
  const key = operationKey(live.identity, live.catalogId, contactId);
  if (row?.accepted && ops[key] === operationId) delete ops[key];
  return row?.accepted === true;
}

export async function retrySkillShareRow(contactId) {
  const c = chats();
  if (!c.shareBatch || c.shareBusy) return;
  const before = c.shareBatch.rows.find((row) => row.contact_id === contactId);
  c.shareBatch = retrySkillShareRecipient(c.shareBatch, contactId);
  const after = c.shareBatch.rows.find((row) => row.contact_id === contactId);
  if (!after || after === before || after.phase !== 'sending') return;
  const notes = { ...(c.shareRowNotes ?? {}) };
  delete notes[contactId];
  c.shareRowNotes = notes;
  await runSkillShareRows([after]);
}

// ---------------------------------------------------------------------------
// Drawing

// A teammate's mark is its roster row's: the name a row shows may be its id, never its mark's letters.
const mark = (kind, id, name) => (kind === 'orvik' ? rosterIdentityMark(botById(id) ?? { orvik_id: id }, 22)
  : renderOrvikIdentityIcon({ kind, id, name: name || 'Contact', size: 22, nameAlreadyVisible: true }, { decorative: true }));
// A teammate's presence: the coloured dot of its key and the word beside it.
const dot = (key, word) => (word ? `<span class="share-presence" data-presence="${esc(key)}">`
  + `<span class="share-presence-dot" aria-hidden="true"></span>${esc(word)}</span>` : '');
const disabledIf = (flag) => (flag ? ' disabled' : '');

function rowShell(inner, extra = '') {
  return `<li class="share-row"${extra}>${inner}</li>`;
}

function dimmedRow(row) {
  const kind = row.recipient_kind === 'teammate' ? 'orvik' : 'human';
  return rowShell(`${mark(kind, row.id, row.display_name)}<span class="share-name">${esc(row.display_name)}</span>`
    + `<span class="share-detail">${esc(UNREACHABLE)}</span>`, ' aria-disabled="true" data-share-dimmed="true"');
}

function workflowRow(row, flow, busy) {
  const view = flow.view();
  return rowShell(`${mark('orvik', row.id, row.display_name)}<span class="share-name">${esc(row.display_name)}</span>`
    + `<span class="share-detail">${esc(view.label)}</span>${view.detail ? `<span class="share-copy">${esc(view.detail)}</span>` : ''}`
    + (view.action_label ? `<button type="button" class="btn btn-quiet btn-sm" data-share-intro-share="${esc(row.id)}"${disabledIf(busy)}>`
      + `${esc(view.action_label)}</button>` : ''), ` data-share-workflow="${esc(row.id)}"`);
}

function introduceRow(row, kind, c) {
  const running = text(c.introBusy) === row.id;
  const anyIntro = Boolean(text(c.introBusy));
  const combined = kind === 'file';
  const label = running ? `Introducing ${row.display_name}…` : combined ? 'Introduce & share' : row.introduce.label;
  const marker = combined ? 'data-share-intro-share' : 'data-share-introduce';
  return rowShell(`${mark('orvik', row.id, row.display_name)}<span class="share-name">${esc(row.display_name)}</span>`
    + `<button type="button" class="btn btn-quiet btn-sm" ${marker}="${esc(row.id)}"${disabledIf(c.shareBusy || anyIntro)}>`
    + `${esc(label)}</button><span class="share-copy">${esc(row.introduce.copy)}</span>`);
}

function sendRow(row, c) {
  const target = row.recipient_kind === 'group' ? `group:${row.id}`
    : row.recipient_kind === 'teammate' ? `contact:${row.contact_id}|mate:${row.id}` : `contact:${row.id}`;
  const icon = row.recipient_kind === 'group' ? '<span class="share-group-mark" aria-hidden="true">#</span>'
    : mark(row.recipient_kind === 'teammate' ? 'orvik' : 'human', row.id, row.display_name);
  const detail = row.recipient_kind === 'group' ? row.detail : row.recipient_kind === 'teammate' ? '' : '';
  return rowShell(`<button type="button" class="share-send" data-share-target="${esc(target)}"${disabledIf(c.shareBusy)}>`
    + `${icon}<span class="share-name">${esc(row.display_name)}</span>`
    + (detail ? `<span class="share-detail">${esc(detail)}</span>` : '')
    + (row.recipient_kind === 'teammate' ? dot(row.presence, row.presence_line) : '') + '</button>');
}

function skillRow(row, batchRow, c) {
  if (!batchRow) return '';
  if (!batchRow.selectable) return dimmedRow(row);
  const kind = row.recipient_kind === 'teammate' ? 'orvik' : 'human';
  return rowShell(`<button type="button" class="share-tick" role="checkbox" aria-checked="${batchRow.selected}"`
    + ` data-share-skill-toggle="${esc(batchRow.key)}"${disabledIf(c.shareBusy)}>`
    + `<span aria-hidden="true">${batchRow.selected ? '☑' : '☐'}</span>${mark(kind, row.id, row.display_name)}`
    + `<span class="share-name">${esc(row.display_name)}</span>`
    + (row.recipient_kind === 'teammate' ? dot(row.presence, row.presence_line) : '') + '</button>');
}

function drawRow(row, live, view, c, batch) {
  const flow = row.recipient_kind === 'teammate' ? workflows.get(`${live.pickerId}::${row.id}`) : null;
  if (flow) return workflowRow(row, flow, c.shareBusy);
  if (live.kind === 'skill' && (row.recipient_kind === 'contact' || row.action !== 'introduce')) {
    return skillRow(row, list(batch?.rows).find((one) => one.key === `${row.recipient_kind}:${row.id}`), c);
  }
  if (row.recipient_kind === 'teammate' && row.action === 'send') {
    const known = view.sections.some((section) => section.rows.some((one) => one.recipient_kind === 'contact'
      && one.id === row.contact_id));
    if (!row.contact_id || !known) return dimmedRow(row);
  }
  if (row.recipient_kind === 'teammate' && row.action === 'introduce') return introduceRow(row, live.kind, c);
  return sendRow(row, c);
}

// Each entry of a section's list is one element keyed by what it stands for,
// so a repaint of a picker with thousands of recipients only touches the
// entries that changed.
const keyedEntry = (key, html) => ({ key, html: html.replace(/^<li\b/, `<li data-stable-key="${esc(key)}"`) });

function sectionMarkup(section, live, view, c, batch, optionsError) {
  const rows = section.rows.map((row) => {
    const html = drawRow(row, live, view, c, batch);
    return html ? keyedEntry(`${row.recipient_kind}:${row.id}`, html) : null;
  }).filter(Boolean);
  const notices = list(section.notices).filter((notice) => !(optionsError && notice.kind === 'pending'))
    .map((notice, at) => keyedEntry(`notice:${at}:${notice.kind}`,
      `<li class="share-notice" data-share-notice="${esc(notice.kind)}">${esc(notice.message)}</li>`));
  const pendingHidden = optionsError && list(section.notices).some((notice) => notice.kind === 'pending');
  const retry = pendingHidden ? [keyedEntry('retry', `<li class="share-notice"><span role="alert">${esc(optionsError)}</span> `
    + `<button type="button" class="btn btn-quiet btn-sm" data-share-options-retry="true"${disabledIf(c.shareBusy)}>Try again</button></li>`)] : [];
  const empty = !rows.length && section.empty_copy ? `<p class="share-empty">${esc(section.empty_copy)}</p>` : '';
  if (!rows.length && !notices.length && !retry.length && !empty) return '';
  const entries = [...rows, ...notices, ...retry];
  return `<section class="share-section" data-share-section="${esc(section.id)}"><h4>${esc(section.label)}</h4>`
    + (entries.length ? KeyedList({ listKey: `share-pick:${section.id}`, attrs: 'class="share-list"', rows: entries }) : '')
    + `${empty}</section>`;
}

function committedMarkup(batch, c) {
  const rows = batch.rows.filter((row) => row.selected).map((row) => {
    const note = text(c.shareRowNotes?.[row.contact_id]);
    return `<li class="share-row" data-share-skill-row="${esc(row.key)}" data-share-skill-phase="${esc(row.phase)}">`
      + `${mark(row.recipient_kind === 'teammate' ? 'orvik' : 'human', row.id, row.display_name)}`
      + `<span class="share-name">${esc(row.display_name)}</span><span class="share-detail">${esc(row.result_line)}</span>`
      + (row.phase === 'failed' && row.retryable ? `<button type="button" class="btn btn-quiet btn-sm"`
        + ` data-share-skill-retry="${esc(row.contact_id)}"${disabledIf(c.shareBusy)}>Retry</button>` : '')
      + (note ? `<span class="share-copy">${esc(note)}</span>` : '') + '</li>';
  });
  return `<section class="share-section" data-share-section="shared"><h4>Shared with</h4><ul class="share-list">${rows.join('')}</ul></section>`;
}

function skillFoot(batch, c) {
  const view = skillShareBatchView(batch);
  if (batch.phase === 'selecting') {
    return '<div class="modal-actions share-foot"><button type="button" class="quiet-action" data-share-close="true">Cancel</button>'
      + `<button type="button" class="primary-action" data-share-skill-commit="true"${disabledIf(!view.can_commit || c.shareBusy)}>`
      + `${esc(view.commit_label)}</button></div>`;
  }
  const failed = view.failed_count ? ` · ${view.failed_count} ${view.failed_count === 1 ? 'needs' : 'need'} another try` : '';
  return `<div class="modal-actions share-foot"><span class="share-count" role="status">${view.accepted_count} of ${view.selected_count} shared${failed}</span>`
    + `<button type="button" class="primary-action" data-share-done="true"${disabledIf(!view.can_done || c.shareBusy)}>Done</button></div>`;
}

/** The picker's markup, or the empty text while no pick is open. */
export function chatSharePickModal() {
  const live = pick();
  if (!live) return '';
  const c = chats();
  const context = chatShareContext(live.identity, live.kind !== 'skill');
  const view = buildShareSelector(live, context);
  const batch = live.kind === 'skill' ? syncSkillShareBatch(view) : null;
  const committed = batch && batch.phase !== 'selecting';
  const body = committed ? committedMarkup(batch, c)
    : view.sections.map((section) => sectionMarkup(section, live, view, c, batch, context.options_error)).join('');
  const banner = live.kind === 'skill' && live.imported && !committed
    ? `<div class="share-banner" role="status"><strong>Skill imported — not sent yet</strong>`
      + `<span>${esc(`Choose who to share “${live.name}” with, then click Share below.`)}</span></div>` : '';
  const introError = !committed && text(c.introError) ? `<p class="share-error" role="alert">${esc(c.introError)}</p>` : '';
  const settling = shareModalIsSettling();
  return `<div class="v6-scrim" data-v6 data-share-scrim="true">`
    + `<div class="modal share-modal" style="width: min(460px, 94%)" role="dialog" aria-modal="true" aria-labelledby="share-pick-title"`
    + ` data-share-picker="${esc(live.pickerId)}"${settling ? ' aria-busy="true"' : ''}>`
    + `<div class="modal-head"><h3 id="share-pick-title">${esc(view.title)}</h3>`
    + `<button type="button" class="drawer-x" data-share-close="true" aria-label="Close"${disabledIf(settling)}>×</button></div>`
    + `<div class="modal-body">${banner}${introError}${body}<p class="share-footer">${esc(view.footer)}</p></div>`
    + (batch ? skillFoot(batch, c) : '') + '</div></div>';
}

// ---------------------------------------------------------------------------
// Presses

const attr = (element, name) => element.getAttribute(name) ?? '';

/** The picker's click cases, for the page's action dispatcher. */
export const SHARE_PICKER_CASES = Object.freeze([
  { selector: '[data-share-close]', handle: () => { requestShareClose(); } },
  { selector: '[data-share-done]', handle: () => { requestShareClose(); } },
  { selector: '[data-share-target]', handle: (element) => pressSendTarget(attr(element, 'data-share-target')) },
  { selector: '[data-share-intro-share]', handle: (element) => pressIntroduceAndShare(attr(element, 'data-share-intro-share')) },
  { selector: '[data-share-introduce]', handle: (element) => pressIntroduceOnly(attr(element, 'data-share-introduce')) },
  { selector: '[data-share-options-retry]', handle: () => pressOptionsRetry() },
  { selector: '[data-share-skill-toggle]', handle: (element) => pressSkillToggle(attr(element, 'data-share-skill-toggle')) },
  { selector: '[data-share-skill-commit]', handle: () => commitSkillShareBatch() },
  { selector: '[data-share-skill-retry]', handle: (element) => retrySkillShareRow(attr(element, 'data-share-skill-retry')) },
  // Only a click on the scrim itself closes; a click inside the modal is not one.
  { selector: '[data-share-scrim]', handle: (element, event) => { if (event?.target === element) requestShareClose(); } },
]);

/** Escape with the picker open: it closes unless settling, and nothing beneath it closes. */
export function shareEscape() {
  if (!pick()) return false;
  requestShareClose();
  return true;
}
