// Places the collaboration views in the Chats screen: the cards at the end of
// a room's stream, the opened collaboration over the chat, the side drawer
// beside it; names the people and chats in them; routes every press, typed
// text and Escape to the controller; polls on the page tick; and keeps the
// chat list's activity and seen marks. The controller is made on first use.

import { state, bots, persistChatPrefs } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { desktopCollaboration } from '../core/projection-api.js';
import { chatsHooks, fillChatsHooks } from '../conversations/chats-hooks.js';
import { loadConversationSummaries } from '../conversations/chats-summaries.js';
import {
  chatContactRowsOf, chatGroupMyBotsInOrder, chatGroupPrimaryIdentity, chatRowByKeyUnfiltered, chatClusters,
} from '../conversations/chats-clusters.js';
import { openConversation, selectConversationKey } from '../conversations/chats-opening.js';
import { closeChatSearch } from '../conversations/chats-search.js';
import { ux7InfoInFlowWidth } from '../conversations/chats-screen.js';
import { setChatRail } from '../conversations/chats-rail.js';
import { contactKey, groupKey, parseConversationKey } from '../conversations/conversation-list-model.js';
import { openOrvikDirectLine } from '../conversations/direct-line.js';
import { paneEnv } from '../conversations/contact-pane.js';
import { collabPanelWidth, collabPanelWidthBounds } from '../frame/chat-splitter-model.js';
import { MODAL_DIALOGS, openModals } from '../frame/keyboard.js';
import { enterChatsView, showToast } from '../frame/navigation.js';
import { measuredChatWrapWidth } from '../frame/screens.js';
import { hostApprovals } from '../focus/host-approval-controller.js';
import { directLinePaneEnv } from '../focus/direct-line-pane.js';
import {
  renderInvitationCard, renderInvitationReceipt, renderProposalCard, renderProposalPending, renderProposalReceipt,
} from './collaboration-direct-line.js';
import { createCollaborationController } from './collaboration-controller.js';
import { ORVIK_FRESH_MS } from './collaboration-invites-controller.js';
import { collaborationCardView, firstLine, readCollaborationStatus } from './collaboration-model.js';
import {
  collaborationEvent, collaborationRoot, renderCollaborationCard, renderCollaborationPanel,
  renderCollaborationProblem, renderInvitedCard, renderInvitedPanel, renderStartPanel, UNNAMED_MEMBER,
} from './collaboration-panel.js';
import { groupRoomHooks } from './group-room.js';
import { runtimeHooks } from '../runtime/ignition-hydration.js';

const hooks = {
  render: () => {},
  doc: globalThis.document,
  nextFrame: (fn) => (globalThis.requestAnimationFrame ?? ((cb) => globalThis.setTimeout(cb, 0)))(fn),
};
let controller = null;
let activityCache = new Map();
// Moves with every change the controller signals: a reader that keeps
// counts knows them stale by it.
let changes = 0;

const text = (value) => (typeof value === 'string' ? value : '');
const activeRoster = () => (bots() ?? []).filter((bot) => text(bot?.orvik_id) && bot.archived !== true && bot.status !== 'archived');

function localStore() {
  const storage = globalThis.localStorage;
  return {
    read(key) {
      const raw = storage?.getItem(key);
      if (raw === null || raw === undefined) return null;
      try { return JSON.parse(raw); } catch { return null; }
    },
    write(key, value) { storage.setItem(key, JSON.stringify(value)); },
    keys() {
      try { return Array.from({ length: storage?.length ?? 0 }, (_, i) => storage.key(i)); } catch { return []; }
    },
  };
}

// The owner's other orviks join a contact chat's collaboration by themselves.
function startOwnJoin(orvikId, origin, taskId) {
  if (origin?.kind !== 'contact') return;
  const candidates = activeRoster().map((bot) => bot.orvik_id).filter((id) => id !== orvikId);
  if (candidates.length) collaboration().acceptOwnOrvik(orvikId, taskId, candidates).catch(() => null);
}

export function collaboration() {
  if (!controller) {
    // An orvik's read that ended moves the count too, found unchanged or
    // not: a count kept while it ran stands again by time from then on.
    controller = createCollaborationController(desktopCollaboration, () => {
      activityCache = new Map();
      changes += 1;
      hooks.render();
    }, { store: localStore(), onCreated: startOwnJoin, settled: () => { changes += 1; } });
  }
  return controller;
}

// ---------------------------------------------------------------------------
// Names.

export function orvikName(orvikId) {
  const bot = (bots() ?? []).find((row) => row?.orvik_id === orvikId);
  return text(bot?.codename).trim() || 'Your ORvik';
}

// A contact chat the list has no row for yet is still named as the orvik
// itself knows that contact.
function chatName(orvikId, origin) {
  if (origin.kind === 'group') return text(chatRowByKeyUnfiltered(`g:${origin.group_id}`)?.name) || 'the group';
  return text(chatRowByKeyUnfiltered(`c:${orvikId}:${origin.contact_id}`)?.name)
    || orvikContactName(orvikId, origin.contact_id) || 'this contact';
}

function orvikContactName(orvikId, contactId) {
  const row = (chatContactRowsOf(orvikId) ?? []).find((one) => text(one?.contact_id) === contactId);
  return text(row?.name).trim();
}

function nameOfIn(entry) {
  return (ref) => {
    if (!ref) return '';
    if (entry.origin.kind === 'group')
      return text(entry.selectableMembers.find((m) => m.member_ref === ref && !m.is_local)?.display_name);
    const topic = (entry.topics ?? []).find((t) => t.participants?.some((p) => p.participant_ref === ref));
    return topic && topic.local_participant_ref !== ref ? chatName(entry.orvikId, entry.origin) : '';
  };
}

// The starter by a name of its own, or '' when nobody in the chat names it.
function namedStarter(entry, topic) {
  if (topic.context?.coordinator_is_local) return orvikName(entry.orvikId);
  const initiator = (topic.participants ?? []).find((p) => p.role === 'initiator');
  return initiator ? nameOfIn(entry)(initiator.participant_ref) : '';
}

function starterName(entry, topic) {
  return namedStarter(entry, topic)
    || (entry.origin.kind === 'contact' ? chatName(entry.orvikId, entry.origin) : 'a member of this group');
}

function roomOrviks(orvikId, origin) {
  if (origin.kind !== 'group') return [orvikId];
  const row = chatRowByKeyUnfiltered(`g:${origin.group_id}`);
  return [...new Set([orvikId, ...(row ? chatGroupMyBotsInOrder(row) : [])])];
}

// The owner's own other orvik behind a contact chat, as the teammate
// introductions know it; a group has none.
function ownOtherOrvikName(orvikId, origin) {
  if (origin.kind !== 'contact') return '';
  const own = chatsHooks.ownOrvikForContact(orvikId, origin.contact_id);
  return own ? text(own.codename).trim() || 'Your ORvik' : '';
}

const statusOf = (entry, taskId) => entry.statuses.get(taskId)?.status ?? null;

// ---------------------------------------------------------------------------
// Views the Chats screen calls.

export function collaborationConversationCards(orvikId, origin) {
  if (!orvikId) return '';
  const c = collaboration();
  c.load(orvikId, origin);
  const carriers = roomOrviks(orvikId, origin);
  for (const id of carriers) c.loadOrvik(id);
  const entry = c.entry(orvikId, origin);
  const invites = c.invitesIn(carriers, origin);
  const localName = orvikName(orvikId);
  const nameOf = nameOfIn(entry);
  const listedIds = new Set((entry.topics ?? []).map((t) => t.task_id));
  const cards = [];
  for (const topic of entry.topics ?? []) {
    const here = invites.find((i) => i.orvikId === orvikId && i.invite.taskId === topic.task_id);
    if (here) {
      cards.push(renderInvitedCard({ orvikId, origin, invite: here.invite, invitedName: localName,
        starterName: starterName(entry, topic) }));
      continue;
    }
    const elsewhere = invites.find((i) => i.orvikId !== orvikId && i.invite.taskId === topic.task_id);
    const held = entry.statuses.get(topic.task_id);
    cards.push(renderCollaborationCard({
      orvikId, origin, topic, view: collaborationCardView({ topic, status: held?.status ?? null, localName, nameOf }),
      starterName: starterName(entry, topic), name: topic.name || firstLine(topic.title),
      readError: Boolean(held?.error && !held.status),
      invitedElsewhere: elsewhere ? { orvikId: elsewhere.orvikId, name: orvikName(elsewhere.orvikId) } : null,
    }));
  }
  for (const { orvikId: invited, invite } of invites)
    if (!listedIds.has(invite.taskId))
      cards.push(renderInvitedCard({ orvikId: invited, origin, invite, invitedName: orvikName(invited),
        starterName: origin.kind === 'contact' ? chatName(orvikId, origin) : 'a member of this group' }));
  if (entry.error) cards.push(renderCollaborationProblem({ orvikId, origin, message: entry.error }));
  const id = origin.kind === 'group' ? origin.group_id : origin.contact_id;
  return `<div class="collab-cards" data-collaboration-subject="true" data-collaboration-orvik="${escapeHtml(orvikId)}"`
    + ` data-collaboration-origin="${origin.kind}" data-collaboration-conversation="${escapeHtml(id)}">${cards.join('')}</div>`;
}


// The end of a chat's stream: its cards while it has any.
function chatCollaborations(orvikId, origin) {
  if (!orvikId) return '';
  collaboration().load(orvikId, origin);
  return collaborationHasCards(orvikId, origin) ? collaborationConversationCards(orvikId, origin) : '';
}

// The opened collaboration over a chat, drawn after its composer; as of
// this paint the chat is covered while it is there.
function chatCover(orvikId, origin) {
  if (!orvikId) return '';
  const main = collaborationMainView(orvikId, origin);
  collaborationNoteCover(chatKeyOf(orvikId, origin), Boolean(main));
  return main;
}

/**
 * Records, as of this paint, whether an opened collaboration covers the chat
 * `chatKey`: its ordinary mark-read waits meanwhile, since none of its rows
 * is in sight. Once the chat is back in sight it is marked read the ordinary
 * way and its exact read state is read again.
 */
export function collaborationNoteCover(chatKey, covered) {
  const c = state.chats;
  if (!c || !chatKey) return;
  if (covered) {
    c.coveredChat = chatKey;
    return;
  }
  if (c.coveredChat !== chatKey) return;
  c.coveredChat = '';
  // After the paint that shows the chat again, never inside it.
  globalThis.setTimeout(() => {
    if (state.view !== 'chats' || state.chats?.selected !== chatKey || state.chats.coveredChat === chatKey) return;
    const row = chatRowByKeyUnfiltered(chatKey);
    if (!row) return;
    chatsHooks.markConversationRead(row);
    chatsHooks.readExactOpen(row);
  }, 0);
}

export function collaborationHasCards(orvikId, origin) {
  const c = collaboration();
  const entry = c.entry(orvikId, origin);
  if (entry.topics === null && !entry.error) return true;
  return Boolean(entry.topics?.length || entry.error || c.invitesIn(roomOrviks(orvikId, origin), origin).length);
}

export function collaborationMainView(orvikId, origin) {
  const c = collaboration();
  const panel = c.panel;
  if (panel?.kind !== 'topic' || panel.orvikId !== orvikId || !sameChat(panel.origin, origin)) return '';
  const entry = c.entry(orvikId, origin);
  const topic = (entry.topics ?? []).find((t) => t.task_id === panel.taskId);
  if (!topic) return '';
  const localName = orvikName(orvikId);
  const nameOf = nameOfIn(entry);
  const status = statusOf(entry, topic.task_id);
  return renderCollaborationPanel({ orvikId, origin, entry, topic, status: status ?? readCollaborationStatus(null),
    thread: entry.threads.get(topic.task_id) ?? null, view: collaborationCardView({ topic, status, localName, nameOf }),
    starterName: starterName(entry, topic), localName, nameOf, conversationName: chatName(orvikId, origin),
    focus: panel.focus });
}

const sameChat = (a, b) => a?.kind === b?.kind && (a.kind === 'group' ? a.group_id === b.group_id : a.contact_id === b.contact_id);

// The drawer's limits beside the open conversation: an Info panel standing
// in the flow next to it keeps its own room.
function drawerBounds() {
  const c = state.chats ?? {};
  const row = chatRowByKeyUnfiltered(text(c.selected));
  return collabPanelWidthBounds({ wrapWidth: measuredChatWrapWidth(), listWidth: c.listWidth ?? 0,
    infoWidth: ux7InfoInFlowWidth(row) });
}

export function collaborationDrawerWidth() {
  const c = state.chats ?? {};
  const narrow = (globalThis.window?.innerWidth ?? 1280) <= 1050;
  return collabPanelWidth(narrow, c.collabPanelWidth, drawerBounds());
}

/** The drawer's left edge, carrying the width the drawer is drawn with and its bounds. */
export function collabPanelResizeHandle() {
  const bounds = drawerBounds();
  return '<div class="collab-panel-resize" role="separator" aria-orientation="vertical" tabindex="0"'
    + ` aria-label="Resize the collaboration panel" aria-valuemin="${bounds.min}" aria-valuemax="${bounds.max}"`
    + ` aria-valuenow="${collaborationDrawerWidth()}" data-collab-panel-resize="true"></div>`;
}

/** A width being dragged, painted in place on the drawer and its edge: nothing is stored and nothing renders. */
export function paintCollabPanelWidth(width) {
  const edge = hooks.doc?.querySelector('[data-collab-panel-resize]');
  const wrap = edge?.closest('.collab-drawer-wrap');
  if (wrap) wrap.style.width = `${width}px`;
  edge?.setAttribute('aria-valuenow', String(width));
}

/**
 * Keeps a width, held within the drawer's bounds: stored, written to the
 * Chats preferences and painted; the edge takes the focus again on the next
 * animation frame, on the element the paint left.
 */
export function commitCollabPanelWidth(width) {
  const bounds = drawerBounds();
  state.chats.collabPanelWidth = Math.round(Math.min(bounds.max, Math.max(bounds.min, width)));
  persistChatPrefs();
  hooks.render();
  hooks.nextFrame(() => hooks.doc?.querySelector('[data-collab-panel-resize]')?.focus?.());
}

export function collaborationSidePanel(orvikId, origin) {
  const c = collaboration();
  const panel = c.panel;
  if (!panel || panel.orvikId !== orvikId || !sameChat(panel.origin, origin)) return '';
  if (origin.kind === 'group' && state.chats?.membersOpen) return '';
  const entry = c.entry(orvikId, origin);
  const width = collaborationDrawerWidth();
  const handle = collabPanelResizeHandle();
  let drawer = '';
  if (panel.kind === 'start' && entry.editor) {
    const row = origin.kind === 'group' ? chatRowByKeyUnfiltered(`g:${origin.group_id}`) : null;
    const roomOwn = row ? chatGroupMyBotsInOrder(row) : [];
    drawer = renderStartPanel({ orvikId, origin, entry, localName: orvikName(orvikId),
      conversationName: chatName(orvikId, origin), ownOrvikName: ownOtherOrvikName(orvikId, origin), nowMs: Number(state.now) || Date.now(), resizeHandle: handle,
      startAs: roomOwn.length >= 2 && roomOwn.includes(orvikId) ? roomOwn.map((id) => ({ orvikId: id, name: orvikName(id) })) : null });
  } else if (panel.kind === 'invite') {
    const invite = c.pendingInvites(orvikId).find((i) => i.taskId === panel.taskId);
    if (invite)
      drawer = renderInvitedPanel({ orvikId, origin, invite, invitedName: orvikName(orvikId),
        starterName: origin.kind === 'contact' ? chatName(orvikId, origin) : 'a member of this group', resizeHandle: handle });
  }
  return drawer ? `<div class="collab-drawer-wrap" style="width: ${width}px">${drawer}</div>` : '';
}

const WORK_TEXT = '[data-collaboration-start] textarea[data-collaboration-input="title"]';

export function collaborationStart(orvikId, origin, seedText = '') {
  const c = collaboration();
  c.load(orvikId, origin, true);
  c.dispatch({ orvikId, origin, action: 'open-editor' }, seedText);
  afterWork(null, () => hooks.doc?.querySelector(WORK_TEXT));
}

// When a key's work has ended (its reads and their repaints included), on the
// next turn the keyboard goes to `target()`, unless the owner moved it
// meanwhile: still on what had it at the press, or dropped to the page
// because a repaint took or disabled that control, counts as not moved.
function afterWork(work, target) {
  const doc = hooks.doc;
  const before = doc?.activeElement ?? null;
  Promise.resolve(work).catch(() => null).then(() => globalThis.setTimeout(() => {
    const now = doc?.activeElement ?? null;
    if (now && now !== before && now !== doc.body) return;
    const element = target();
    if (element && element !== now && !element.disabled) element.focus?.();
  }, 0));
}

const sameSubject = (root, ev) => root?.getAttribute('data-collaboration-orvik') === ev.orvikId
  && root.getAttribute('data-collaboration-origin') === ev.origin.kind
  && root.getAttribute('data-collaboration-conversation') === (ev.origin.kind === 'group' ? ev.origin.group_id
    : ev.origin.contact_id);

// The control a press came from as the latest paint draws it (found by its
// attributes: ids are never put into a selector).
function samePressedKey(ev, pressed) {
  if (pressed?.isConnected && !pressed.disabled) return pressed;
  return [...(hooks.doc?.querySelectorAll('[data-collaboration-action]') ?? [])].find((key) => !key.disabled
    && key.getAttribute('data-collaboration-action') === ev.action
    && (key.getAttribute('data-collaboration-task') ?? '') === ev.taskId
    && sameSubject(collaborationRoot(key), ev)) ?? null;
}

// The element the opened view marks for the keyboard, in the view of that
// task and of the episode the topic had at the press.
function markedInView(taskId, episode) {
  const main = [...(hooks.doc?.querySelectorAll('[data-collaboration-main]') ?? [])].find((one) =>
    one.getAttribute('data-collaboration-main') === taskId && one.getAttribute('data-collaboration-episode') === episode);
  return main?.querySelector('[data-collaboration-focus="true"]') ?? null;
}

// The card a view was opened from takes the keyboard back (ids are never put
// into a selector). The card may be drawn, or the chat under the closed view
// freed from `inert`, only once the stream is read again after the close,
// however long that read takes: the focus is tried at once and after every
// paint until it takes, while the same chat is open and the owner has put the
// keyboard nowhere else, or until the owner presses another key.
let cardFocus = null;

function focusCard(taskId) {
  cardFocus = { taskId, chat: text(state.chats?.selected) };
  globalThis.setTimeout(() => retryCardFocus(), 0);
}

function retryCardFocus() {
  const doc = hooks.doc;
  if (!cardFocus || !doc) return;
  if (text(state.chats?.selected) !== cardFocus.chat) {
    cardFocus = null;
    return;
  }
  // The closed view's own key, or the chat still inert under it, is no
  // choice of the owner's.
  const active = doc.activeElement;
  if (active && active !== doc.body && active.isConnected && !active.closest('[data-collaboration-main], [inert]')) {
    cardFocus = null;
    return;
  }
  // A copy left under a cover cannot take the keyboard: the card in sight can.
  const card = [...doc.querySelectorAll('[data-collaboration-card]')]
    .find((one) => one.getAttribute('data-collaboration-card') === cardFocus.taskId && !one.closest('[inert]'));
  card?.focus?.();
  if (card && doc.activeElement === card) cardFocus = null;
}

// ---------------------------------------------------------------------------
// The chat list's activity.

function roomPrimary(row) {
  return chatGroupPrimaryIdentity(row);
}

// A room's newest collaboration activity as its chat-list row shows it: the
// time, the count of topics with news, and the preview line. Kept for one
// paint: the list, the rail and the badge ask for it several times, and the
// uncached summary was most of a paint at a few hundred rooms.
function roomActivity(row) {
  const orvikId = roomPrimary(row);
  if (!orvikId) return null;
  const own = chatGroupMyBotsInOrder(row);
  const name = orvikName(orvikId);
  const key = JSON.stringify([orvikId, row.key, own, name]);
  if (activityCache.has(key)) return activityCache.get(key);
  const origin = { kind: 'group', group_id: row.groupId };
  const c = collaboration();
  const { latest, unseen } = c.summary(orvikId, origin);
  let activity = null;
  if (latest) {
    const topic = latest.topic;
    const invited = c.invitesIn([...new Set([orvikId, ...own])], origin).find((i) => i.invite.taskId === topic.task_id);
    const entry = c.entry(orvikId, origin);
    const sentence = invited ? `Waiting for you · ${orvikName(invited.orvikId)} is invited`
      : collaborationCardView({ topic, status: statusOf(entry, topic.task_id), localName: name, nameOf: nameOfIn(entry) })
        .sentence;
    const title = text(topic.name).trim() || firstLine(text(topic.title)).trim();
    activity = { atMs: latest.atMs, unseen,
      preview: title ? `Collaboration · ${title}: ${sentence}` : `Collaboration: ${sentence}` };
  }
  activityCache.set(key, activity);
  return activity;
}

// Row times come in seconds or, from some sources, milliseconds.
const rowSeconds = (value) => {
  const n = Number(value) || 0;
  return Math.floor(n > 10_000_000_000 ? n / 1000 : n);
};

/** A group row of the chat list with its room's collaboration activity applied. */
export function withCollaborationActivity(row) {
  if (row?.kind !== 'group') return row;
  const activity = roomActivity(row);
  const unseen = activity?.unseen ?? 0;
  const out = { ...row, collabUnseen: unseen };
  if (!activity) return out;
  const second = Math.floor(activity.atMs / 1000);
  const rowSecond = rowSeconds(row.lastActivityAt);
  // The daemons' times are whole seconds: in the message's own second only
  // news moves the line.
  if (second > rowSecond || (second === rowSecond && unseen > 0)) {
    out.lastActivityAt = second;
    out.preview = activity.preview;
  }
  return out;
}

/** How many collaborations wait for the owner in an orvik's Direct line. */
export function collaborationWaitingCount(orvikId) {
  if (!orvikId) return 0;
  const c = collaboration();
  c.loadOrvik(orvikId);
  return c.waitingCount(orvikId);
}

/**
 * Until when an orvik's collaborations count stands by time alone: while its
 * read runs, until the change its end signals; then until its read is next
 * asked for; at once when it was never read.
 */
export function collaborationWaitingUntil(orvikId) {
  if (!orvikId) return Infinity;
  const o = collaboration().orvik(orvikId);
  if (o.loading) return Infinity;
  return o.fetchedAt ? o.fetchedAt + ORVIK_FRESH_MS : 0;
}

/**
 * An orvik's own collaboration cards in its Direct line: the invitations it
 * was sent (answered here and nowhere else), the proposals its agent made,
 * and the receipts either turns into. Quiet about its own read error while
 * the line folds its errors into one notice.
 */
export function collaborationDirectLineCards(orvikId, { quietError = false } = {}) {
  if (!orvikId) return '';
  const c = collaboration();
  c.loadOrvik(orvikId);
  const o = c.orvik(orvikId);
  const name = orvikName(orvikId);
  const nowMs = Date.now();
  const cards = [];
  if (o.error && !quietError) {
    cards.push(`<div class="receipt receipt-error" role="alert" data-collaboration-dl-error="${escapeHtml(orvikId)}">`
      + `<span>${escapeHtml(o.error)}</span> <button type="button" class="quiet-action"`
      + ` data-collaboration-dl-retry="${escapeHtml(orvikId)}">Try again</button></div>`);
  }
  for (const invite of c.pendingInvites(orvikId)) {
    const { starter, others } = invitationPeople(orvikId, invite);
    cards.push(renderInvitationCard({ orvikId, invite, orvikName: name, conversationName: chatName(orvikId, invite.origin),
      starterName: starter, otherNames: others, busy: o.busy.has(invite.taskId), note: o.notes.get(invite.taskId) ?? '',
      unconfirmed: o.operations.get(invite.taskId)?.exhausted === true, highlight: highlighted(orvikId, invite.taskId),
      nowMs }));
  }
  for (const receipt of o.receipts.values()) cards.push(renderInvitationReceipt({ orvikId, receipt, orvikName: name }));
  for (const proposal of o.proposals ?? []) {
    const pid = proposal.proposalId;
    if (o.proposalReceipts.has(pid) || o.proposalCreates.has(pid) || o.dismissed.has(pid)) continue;
    cards.push(renderProposalCard({ orvikId, proposal, orvikName: name,
      conversationName: chatName(orvikId, proposal.conversation), memberNames: proposalMemberNames(orvikId, proposal),
      skippedNames: proposal.members.filter((m) => !m.valid).map(memberName),
      ownOrvikName: ownOtherOrvikName(orvikId, proposal.conversation), startable: !o.noStart.has(pid),
      confirming: o.startUnconfirmed.has(pid), busy: o.busy.has(pid), note: o.notes.get(pid) ?? '' }));
  }
  for (const pending of o.proposalCreates.values()) {
    cards.push(renderProposalPending({ orvikId, pending, orvikName: name,
      conversationName: chatName(orvikId, pending.conversation), busy: o.busy.has(pending.proposalId),
      note: o.notes.get(pending.proposalId) ?? '' }));
  }
  for (const receipt of o.proposalReceipts.values()) {
    const own = receipt.conversation?.kind === 'contact' ? ownOtherOrvikName(orvikId, receipt.conversation) : '';
    cards.push(renderProposalReceipt({ orvikId, receipt, ownOrvikName: own, ownJoin: c.ownJoin(receipt.taskId) }));
  }
  if (!cards.length) return '';
  return `<div class="collab-cards" data-collaboration-direct-line="${escapeHtml(orvikId)}">${cards.join('')}</div>`;
}

// Who started an invitation and whom else it asks, once the invitation's
// chat lists its topic; until then only the chat, or "A member of this
// group", stands for the starter.
function invitationPeople(orvikId, invite) {
  const c = collaboration();
  c.load(orvikId, invite.origin);
  const entry = c.entry(orvikId, invite.origin);
  const fallback = invite.origin.kind === 'contact' ? chatName(orvikId, invite.origin) : 'A member of this group';
  const topic = (entry.topics ?? []).find((t) => t.task_id === invite.taskId);
  if (!topic) return { starter: fallback, others: [] };
  const nameOf = nameOfIn(entry);
  const others = (topic.participants ?? [])
    .filter((p) => p.role !== 'initiator' && p.participant_ref !== topic.local_participant_ref)
    .map((p) => nameOf(p.participant_ref) || UNNAMED_MEMBER);
  return { starter: namedStarter(entry, topic) || fallback, others };
}

// A proposal's member without a name of its own is still someone asked.
const memberName = (member) => member.displayName || 'a member';

// Whom a proposal asks, as its card and its Start name them: the contact in
// a contact chat, else every member still in the room.
function proposalMemberNames(orvikId, proposal) {
  if (proposal.conversation.kind !== 'group') return [chatName(orvikId, proposal.conversation)];
  return proposal.members.filter((m) => m.valid).map(memberName);
}

const MODAL = `.v6-scrim, .modal-scrim, ${MODAL_DIALOGS}`;

export function collaborationSeenOnPaint() {
  activityCache = new Map();
  const doc = hooks.doc;
  if (state.view !== 'chats' || !doc || doc.visibilityState === 'hidden' || !doc.hasFocus?.()) return;
  // Only a room is marked seen here: a Direct line or a contact shown is left before its rows are made again.
  if (parseConversationKey(state.chats?.selected).kind !== 'group') return;
  const row = chatRowByKeyUnfiltered(text(state.chats?.selected));
  if (row?.kind !== 'group' || state.chats?.coveredChat === row.key) return;
  if (openModals(doc, MODAL).length || doc.getElementsByClassName('collab-main').length) return;
  // The room's stream is its pane's (class lookups: a long room is thousands of elements).
  const stream = [...doc.getElementsByClassName('convo-stream')]
    .some((one) => one.getAttribute('data-conversation-stream') === row.key);
  if (!stream) return;
  const orvikId = roomPrimary(row);
  if (orvikId) collaboration().markSeen(orvikId, { kind: 'group', group_id: row.groupId });
}

// ---------------------------------------------------------------------------
// Presses, typed text and keys.

const chatKeyOf = (orvikId, origin) => (origin?.kind === 'group' ? groupKey(text(origin.group_id))
  : contactKey(text(orvikId), text(origin?.contact_id)));

/**
 * Opens the chat a collaboration belongs to, speaking as `orvikId` in a room;
 * false when that chat is not on this computer yet (the chats are read again).
 */
export function collaborationOpenChat(orvikId, origin) {
  const key = chatKeyOf(orvikId, origin);
  if (!chatRowByKeyUnfiltered(key)) {
    loadConversationSummaries(true);
    showToast('Chat not ready yet', "That chat isn't on this computer yet. Quillmere is reading your chats again.", 'amber');
    hooks.render();
    return false;
  }
  if (origin?.kind === 'group') state.chats.sendAs = { ...(state.chats.sendAs ?? {}), [key]: orvikId };
  // Coming from elsewhere, the owner wants that chat, not a search or a list
  // filter that may hide its row.
  closeChatSearch();
  setChatRail('all');
  enterChatsView();
  openConversation(key, { setRail: setChatRail });
  return true;
}

export const INVITATION_HIGHLIGHT_MS = 4_000;
const CARD_TRIES = 20;
const CARD_TRY_MS = 150;
let invitationHighlight = null;

const highlighted = (orvikId, taskId) => Boolean(invitationHighlight) && invitationHighlight.orvikId === orvikId
  && invitationHighlight.taskId === taskId && Date.now() < invitationHighlight.untilMs;

// "Answer in {name}'s chat": that orvik's Direct line, its invitation card
// flashing, in view and holding the keyboard once the line has drawn it.
function openInvitationCard(orvikId, taskId) {
  invitationHighlight = { orvikId, taskId, untilMs: Date.now() + INVITATION_HIGHLIGHT_MS };
  globalThis.setTimeout(() => hooks.render(), INVITATION_HIGHLIGHT_MS);
  openOrvikDirectLine(orvikId);
  let tries = 0;
  const reach = () => {
    const card = [...(hooks.doc?.querySelectorAll('[data-collaboration-invite-card]') ?? [])]
      .find((one) => one.getAttribute('data-collaboration-invite-card') === taskId
        && one.getAttribute('data-collaboration-orvik') === orvikId);
    if (card) {
      card.scrollIntoView?.({ block: 'nearest' });
      card.focus?.();
      return;
    }
    tries += 1;
    if (tries < CARD_TRIES) globalThis.setTimeout(reach, CARD_TRY_MS);
  };
  globalThis.setTimeout(reach, 0);
}

function subjectOfRoot(root) {
  return root && ['data-collaboration-invite-card', 'data-collaboration-proposal', 'data-collaboration-invite-receipt',
    'data-collaboration-proposal-receipt'].some((a) => root.hasAttribute(a));
}

function onClick(event) {
  const target = event.target;
  const root = collaborationRoot(target);
  const ev = root ? collaborationEvent(target, root) : null;
  if (!ev) return;
  event.preventDefault();
  cardFocus = null;
  const c = collaboration();
  if (ev.action === 'answer-elsewhere' && ev.targetKind === 'invite') {
    openInvitationCard(ev.targetOrvik, ev.taskId);
    return;
  }
  if (subjectOfRoot(root)) {
    if (ev.action === 'open') {
      if (!collaborationOpenChat(ev.orvikId, ev.origin)) return;
      c.dispatch({ ...ev, action: 'open' }).then(() => hooks.render());
      return;
    }
    const proposal = (c.orvik(ev.orvikId).proposals ?? []).find((one) => one.proposalId === ev.proposalId);
    if (ev.action === 'proposal-change' && proposal && !collaborationOpenChat(ev.orvikId, proposal.conversation)) return;
    c.dispatchOrvik({ orvikId: ev.orvikId, action: ev.action, taskId: ev.taskId, proposalId: ev.proposalId,
      memberNames: proposal ? proposalMemberNames(ev.orvikId, proposal) : [] }).then(() => hooks.render());
    return;
  }
  if (ev.action === 'start-as') {
    collaborationStartAs(ev, pickedOnScreen(root));
    return;
  }
  const opening = OPENING_KEYS.includes(ev.action);
  const episode = opening ? listedEpisode(c.entry(ev.orvikId, ev.origin), ev.taskId) : '';
  const pressed = target.closest('[data-collaboration-action]');
  const done = c.dispatch(ev);
  if (opening) afterWork(done, () => markedInView(ev.taskId, episode));
  else if (ev.action === 'close-panel' && root.hasAttribute('data-collaboration-main')) focusCard(ev.taskId);
  else if (ev.action === 'create') afterWork(done, () => markedInCreated(ev) ?? samePressedKey(ev, pressed));
  else if (READING_KEYS.includes(ev.action)) afterWork(done, () => samePressedKey(ev, pressed));
}

const OPENING_KEYS = ['open', 'reply', 'continue', 'result'];
// Keys whose work ends in a forced read and its repaint.
const READING_KEYS = ['refresh', 'check-choice', 'continue-send', 'input', 'pause', 'resume'];

// A create that started its collaboration opens it: the element its view
// marks for the keyboard (the title). Null when the create opened nothing,
// and the keyboard stays with the key.
function markedInCreated(ev) {
  const c = collaboration();
  const panel = c.panel;
  if (panel?.kind !== 'topic' || panel.orvikId !== ev.orvikId || !sameChat(panel.origin, ev.origin)) return null;
  return markedInView(panel.taskId, listedEpisode(c.entry(ev.orvikId, ev.origin), panel.taskId));
}

const listedEpisode = (entry, taskId) => (entry.topics ?? []).find((t) => t.task_id === taskId)?.context?.episode ?? '';

// The members checked in the start drawer on screen, or null when it shows none.
function pickedOnScreen(root) {
  const boxes = [...root.querySelectorAll('input[data-collaboration-member]')];
  return boxes.length ? boxes.filter((box) => box.checked).map((box) => box.getAttribute('data-collaboration-member')) : null;
}

// Start as…: the room's draft moves to the chosen orvik, the room speaks as
// it, and the work text takes the keyboard unless the owner moved it.
export async function collaborationStartAs(ev, picked = null) {
  if (ev?.origin?.kind !== 'group') return false;
  const row = chatRowByKeyUnfiltered(`g:${ev.origin.group_id}`);
  const own = row ? chatGroupMyBotsInOrder(row) : [];
  if (!own.includes(ev.orvikId) || !own.includes(ev.targetOrvik) || ev.targetOrvik === ev.orvikId) return false;
  let moved = false;
  const work = collaboration().moveDraft(ev.orvikId, ev.targetOrvik, ev.origin,
    { picked, targetName: orvikName(ev.targetOrvik) }).then((done) => {
    moved = done;
    if (done) state.chats.sendAs = { ...(state.chats.sendAs ?? {}), [row.key]: ev.targetOrvik };
    hooks.render();
  });
  afterWork(work, () => (moved ? hooks.doc?.querySelector(WORK_TEXT) : null));
  await work;
  return moved;
}

function onInput(event) {
  const target = event.target;
  const root = collaborationRoot(target);
  if (!root) return;
  const orvikId = root.getAttribute('data-collaboration-orvik');
  const kind = root.getAttribute('data-collaboration-origin');
  const id = root.getAttribute('data-collaboration-conversation');
  if (!orvikId || !id) return;
  const origin = kind === 'group' ? { kind, group_id: id } : { kind: 'contact', contact_id: id };
  const c = collaboration();
  const field = target.getAttribute('data-collaboration-input');
  const taskId = target.getAttribute('data-collaboration-task') ?? '';
  if (field === 'name' || field === 'title') {
    // Send invitations is offered once the work text is not blank: repaint
    // when typing turns it on or off, not on every key.
    const blank = () => !(c.entry(orvikId, origin).editor?.title ?? '').trim();
    const was = blank();
    c.edit(orvikId, origin, { [field]: target.value });
    if (blank() !== was) hooks.render();
  }
  else if (field === 'answer') c.input(orvikId, origin, taskId, target.value);
  else if (field === 'note') c.note(orvikId, origin, taskId, target.value);
  else if (target.hasAttribute('data-collaboration-member') && event.type === 'change') {
    const ref = target.getAttribute('data-collaboration-member');
    const entry = c.entry(orvikId, origin);
    if (!entry.selectableMembers.some((m) => m.member_ref === ref && !m.is_local)) return;
    const members = new Set(c.editorMembers(entry));
    if (target.checked) members.add(ref); else members.delete(ref);
    c.edit(orvikId, origin, { members: [...members] });
    hooks.render();
  }
}

function onKeydown(event) {
  if (event.key !== 'Escape' || state.view !== 'chats') return;
  const doc = hooks.doc;
  const main = doc?.querySelector('[data-collaboration-main]');
  if (!main) return;
  const active = doc.activeElement;
  const nowhere = !active || active === doc.body || main.contains(active) || active.closest?.('[data-collaboration-card]');
  if (!nowhere) return;
  const c = collaboration();
  const orvikId = main.getAttribute('data-collaboration-orvik');
  const kind = main.getAttribute('data-collaboration-origin');
  const id = main.getAttribute('data-collaboration-conversation');
  const origin = kind === 'group' ? { kind, group_id: id } : { kind: 'contact', contact_id: id };
  const entry = c.entry(orvikId, origin);
  event.preventDefault();
  event.stopImmediatePropagation();
  const taskId = main.getAttribute('data-collaboration-main');
  if (entry.confirm) c.dispatch({ orvikId, origin, taskId, action: entry.confirm.action === 'cancel' ? 'stop-keep' : 'leave-keep' });
  else {
    c.dispatch({ orvikId, origin, taskId, action: 'close-panel' });
    focusCard(taskId);
  }
}

// The drawer's left edge: dragging left widens it; arrows, Home and End too.
function collabEdgeKey(event) {
  const handle = event.target?.closest?.('[data-collab-panel-resize]');
  if (!handle) return false;
  const bounds = drawerBounds();
  const width = collaborationDrawerWidth();
  const step = event.shiftKey ? 96 : 24;
  const next = { ArrowLeft: width + step, ArrowRight: width - step, Home: bounds.min, End: bounds.max }[event.key];
  if (next === undefined) return false;
  event.preventDefault();
  commitCollabPanelWidth(next);
  return true;
}

function collabEdgePointerDown(event) {
  const handle = event.target?.closest?.('[data-collab-panel-resize]');
  if (!handle || event.button !== 0) return;
  event.preventDefault();
  const startX = event.clientX;
  const startWidth = collaborationDrawerWidth();
  const bounds = drawerBounds();
  const clamp = (w) => Math.round(Math.min(bounds.max, Math.max(bounds.min, w)));
  let current = startWidth;
  const move = (e) => {
    current = clamp(startWidth + (startX - e.clientX));
    paintCollabPanelWidth(current);
  };
  const stop = (keep) => () => {
    hooks.doc.removeEventListener('pointermove', move);
    hooks.doc.removeEventListener('pointerup', up);
    hooks.doc.removeEventListener('pointercancel', cancel);
    hooks.doc.removeEventListener('keydown', escape, true);
    if (keep) commitCollabPanelWidth(current); else paintCollabPanelWidth(startWidth);
  };
  const up = stop(true);
  const cancel = stop(false);
  const escape = (e) => { if (e.key === 'Escape') { e.stopImmediatePropagation(); cancel(); } };
  hooks.doc.addEventListener('pointermove', move);
  hooks.doc.addEventListener('pointerup', up);
  hooks.doc.addEventListener('pointercancel', cancel);
  hooks.doc.addEventListener('keydown', escape, true);
}

// ---------------------------------------------------------------------------
// Installation.

function tick() {
  const doc = hooks.doc;
  if (!doc) return;
  const c = collaboration();
  for (const block of doc.querySelectorAll('[data-collaboration-subject]')) {
    const orvikId = block.getAttribute('data-collaboration-orvik');
    const kind = block.getAttribute('data-collaboration-origin');
    const id = block.getAttribute('data-collaboration-conversation');
    if (!orvikId || !id) continue;
    c.load(orvikId, kind === 'group' ? { kind, group_id: id } : { kind: 'contact', contact_id: id });
    hostApprovals.load(orvikId);
  }
  // An orvik's Direct line reads its invitations and proposals again, on
  // its own clock, while its cards are on screen or the line is in sight
  // (an empty line draws no block, yet a new invitation must appear).
  const lines = new Set([...doc.querySelectorAll('[data-collaboration-direct-line]')]
    .map((block) => block.getAttribute('data-collaboration-direct-line')).filter(Boolean));
  const sight = parseConversationKey(state.chats?.selected);
  if (state.view === 'chats' && sight.kind === 'direct' && sight.orvikId) lines.add(sight.orvikId);
  for (const orvikId of lines) c.loadOrvik(orvikId);
  // The chat in sight is read even while it shows no card, so a new
  // collaboration there appears.
  const selected = chatRowByKeyUnfiltered(text(state.chats?.selected));
  if (state.view === 'chats' && selected?.kind === 'group' && roomPrimary(selected))
    c.load(roomPrimary(selected), { kind: 'group', group_id: selected.groupId });
  // Every room of the list, filtered out or not: the rail's Groups mark
  // counts them all.
  for (const row of chatClusters({ filterSet: {}, search: '' }).groups ?? []) {
    const orvikId = roomPrimary(row);
    if (orvikId) c.refreshSummary(orvikId, { kind: 'group', group_id: row.groupId });
  }
}

// Every conversation summaries answer drops the seen marks of rooms no
// longer listed (the controller decides whether the answer can be trusted).
let forgetBefore = () => {};
function forgetUnlistedHook(answer) {
  forgetBefore(answer);
  collaboration().pruneSeenRooms(answer);
}

export function installCollaborationScreens({ render, dispatchHooks, frameHooks, doc = globalThis.document } = {}) {
  if (typeof render === 'function') hooks.render = render;
  hooks.doc = doc;
  if (typeof dispatchHooks?.requestFrame === 'function') hooks.nextFrame = dispatchHooks.requestFrame;
  groupRoomHooks.collaborationCards = (row, speaker) =>
    chatCollaborations(speaker || roomPrimary(row), { kind: 'group', group_id: row.groupId });
  groupRoomHooks.collaborationCover = (row, speaker) =>
    chatCover(speaker || roomPrimary(row), { kind: 'group', group_id: row.groupId });
  const carriesCollaborations = (row) => row?.kind === 'contact' && !row.ownerDevice && !row.feedbackLine;
  paneEnv.collaborationCards = (row) => (carriesCollaborations(row)
    ? chatCollaborations(row.identity, { kind: 'contact', contact_id: row.contactId }) : '');
  paneEnv.collaborationCover = (row) => (carriesCollaborations(row)
    ? chatCover(row.identity, { kind: 'contact', contact_id: row.contactId }) : '');
  // Another part may also forget unlisted rooms: both run.
  if (chatsHooks.forgetUnlistedRooms !== forgetUnlistedHook) forgetBefore = chatsHooks.forgetUnlistedRooms;
  fillChatsHooks({
    withCollaborationActivity,
    forgetUnlistedRooms: forgetUnlistedHook,
    collaborationAsideWidth: () => collaborationDrawerWidth(),
    collaborationAside: (row) => {
      if (row?.kind === 'group') return collaborationSidePanel(roomPrimary(row), { kind: 'group', group_id: row.groupId });
      if (row?.kind === 'contact') return collaborationSidePanel(row.identity, { kind: 'contact', contact_id: row.contactId });
      return '';
    },
    startCollaboration: (row, { seed = '' } = {}) => {
      if (!row) return;
      if (state.chats.selected !== row.key) selectConversationKey(row.key);
      if (row.kind === 'group') collaborationStart(roomPrimary(row), { kind: 'group', group_id: row.groupId }, seed);
      else if (row.kind === 'contact') collaborationStart(row.identity, { kind: 'contact', contact_id: row.contactId }, seed);
      hooks.render();
    },
  });
  Object.assign(directLinePaneEnv, {
    collaborationCards: (bot, options) => collaborationDirectLineCards(text(bot?.orvik_id), options),
    collaborationFailed: (orvikId) => Boolean(collaboration().orvik(orvikId).error),
    collaborationsWaiting: (orvikId) => collaborationWaitingCount(orvikId),
    collaborationsWaitingUntil: (orvikId) => collaborationWaitingUntil(orvikId),
    collaborationsGeneration: () => changes,
  });
  dispatchHooks?.featureCases?.push({ selector: '[data-collaboration-dl-retry]', handle: (element) => {
    collaboration().loadOrvik(element.getAttribute('data-collaboration-dl-retry') ?? '', true)
      ?.then?.(() => hooks.render());
  } });
  dispatchHooks?.tickLoaders?.push(() => tick());
  // A service seen running again after it stopped: its Direct line's
  // invitations and proposals are read at once, not after the window.
  runtimeHooks.loadCollaboration = (orvikId, force = false) => collaboration().loadOrvik(orvikId, force);
  frameHooks?.afterPaint?.push(() => collaborationSeenOnPaint());
  frameHooks?.afterPaint?.push(() => retryCardFocus());
  if (doc && !installCollaborationScreens.listening) {
    installCollaborationScreens.listening = true;
    doc.addEventListener('click', onClick);
    doc.addEventListener('input', onInput);
    doc.addEventListener('change', onInput);
    doc.addEventListener('keydown', (event) => { if (!collabEdgeKey(event)) onKeydown(event); }, true);
    doc.addEventListener('pointerdown', collabEdgePointerDown);
  }
}
