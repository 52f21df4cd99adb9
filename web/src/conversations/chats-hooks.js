// Everything the Chats screen asks of the parts of the page that read
// contacts, requests, rooms, files, owner lines and phones goes through this
// one object. Until such a part is installed its entries answer "nothing
// yet": no contacts (null: not read), no requests, no hidden rooms, no file
// offers, no waiting decisions, an empty conversation pane. A part fills its
// entries in place, once, when the entry module installs it:
//
//   fillChatsHooks({ contactRowsOf: (orvikId) => ..., loadContactList: ... });
//
// Entries, by the part that fills them:
// - contacts: contactRowsOf(orvikId) -> rows | null; loadContactList(orvikId, {force})
// - connection requests: pairingRequestRows() -> raw rows; requests (the list
//   model's request reader {view, countByOrvik}, or null for none);
//   loadBriefExtras({force, orvikId})
// - hidden rooms: hiddenGroupIds() -> ids; loadHiddenRooms(); removedRoomsMarkup(clusters)
// - read overrides: readOverrideGeneration() -> number; retireReadOverrides(generation);
//   applyReadOverride(row) -> row; readOverrideKeys() -> the keys holding an override
//   (null: unknown, every row is asked); markConversationRead(row)
// - the conversation pane and history: conversationPane(row) -> html ('' draws
//   the screen's own empty pane); loadContactHistory(orvikId, contactId, {force});
//   latestHistoryRow(orvikId, contactId) -> row | null;
//   historyFileOfferActivities(orvikId, contactId) -> activities
// - menus: rowMenuVerbs(row) -> [{verb, attr, value, label, disabled, reason}];
//   openRowMenu(key, anchor) -> true when opened
// - message search: searchSection(search) -> html
// - exact reads: readExactOpen(row); readExactMenuTarget(row) -> {read_exact} | {};
//   markRowRead(row) -> true when it told the owner the outcome itself: the row menu's "Mark as read"
// - delivery tracking: deliveryWord(row) -> word; heldUnconfirmed(row) -> boolean
// - introductions: ownOrvikForContact(orvikId, contactId) -> roster row | null
// - dialogs: dialogsMarkup() -> html of the open chat dialogs
// - contact info: contactInfoSections(row) -> html of a peer contact's own sections
// - roster board: openProfile(orvikId, section)
// - groups: loadGroupLists(); loadGroupHistory(orvikId, groupId, {force});
//   groupLifecycle(groupId) -> {disbanded, disbandedAt} | null;
//   withCollaborationActivity(row) -> the group row with lastActivityAt, preview and collabUnseen applied;
//   groupHistoryLoading(orvikId, groupId) -> boolean; forgetUnlistedRooms(answer); invitedRooms() -> rows; openNewGroup(); groupMembersPanel(row) -> html;
//   groupMenuFacts(row) -> the row menu's room facts {group_metadata, group_invite_phase, group_invite_reason};
//   startCollaboration(row); collaborationAside(row) -> html of the collaboration drawer beside the pane;
//   collaborationAsideWidth() -> px that drawer takes;
//   groupMessage(mid) -> {kind 'g', orvikId, groupId, messageId, rowKey, text} | null;
//   quoteGroupMessage(rowKey, text) -> caret | null; deleteGroupMessages(groupId, ids, fallbackOrvikId) -> receipt;
//   staleRoomCarriers(row) -> the room's carriers whose members read is not fresh;
//   loadGroupMembers(orvikId, groupId) -> a promise settled when that read ended;
//   groupSelectableRows(orvikId, groupId, carriers) -> the room's rows a selection may act on
// - file offers: readTransferOffers(orvikId) -> answer | null; fileOfferSettlements() -> list;
//   fileAttentionGeneration() -> generation; loadContactFiles(orvikId, contactId, {force});
//   contactFilesReadAtMs(orvikId, contactId) -> ms; contactFiles(orvikId, contactId) -> rows;
//   feedbackLineOffered(bot) -> boolean; cancelFeedbackLineAdd(); feedbackLineRemoved(orvikId, key) -> closed;
//   feedbackLineConfirmation(bot) -> html
// - owner lines: directLineDecisionCounts(bot) -> counts; directLineWaitingUntil(bot) -> ms until which
//   those counts stand by time alone (0: ask at every paint); directLineWaitingGeneration() -> a number
//   that moves whenever what they count from changed; directLineLatest(bot) -> { newest, snippet }, read
//   from the line's newest note once: newest {at, tick} | null (its time and the owner's last task's
//   tick), snippet text | null (the row's second line; null while the line holds no notes);
//   loadOwnerLine(orvikId, {force}); loadOwnerLinePending(orvikId, {force}); loadFieldOffice(orvikId, {force});
//   directLineCancelVerb(orvikId, noteId) -> the bubble menu's cancel verb ('withdraw', 'send_cancel_message' or '')
// - reception: loadReception({force})
// - phones: loadOwnerDevices() (a lazy read); markPhoneRead(row); replyOnPhone(message) -> the phone's label
//   when a phone message of the open Direct line can be answered on that phone, else '';
//   directLineShowsPhone(orvikId, contactId) -> whether the open Direct line shows that phone's messages
// - AI chats: aiChatConnected(bot) -> true | false | null

const nothing = () => {};
const none = () => null;
const NO_LATEST = Object.freeze({ newest: null, snippet: null });
const noRows = () => [];
const noMarkup = () => '';

export const NO_DECISIONS = Object.freeze({
  approvals: 0, requests: 0, collaborations: 0, phoneProblems: 0, tasksToCheck: 0, total: 0,
});

const DEFAULTS = Object.freeze({
  contactRowsOf: none,
  loadContactList: nothing,
  pairingRequestRows: noRows,
  requests: null,
  loadBriefExtras: nothing,
  hiddenGroupIds: noRows,
  loadHiddenRooms: nothing,
  removedRoomsMarkup: noMarkup,
  readOverrideGeneration: () => 0,
  retireReadOverrides: nothing,
  applyReadOverride: (row) => row,
  readOverrideKeys: none,
  markConversationRead: nothing,
  conversationPane: noMarkup,
  loadContactHistory: nothing,
  latestHistoryRow: none,
  historyFileOfferActivities: noRows,
  rowMenuVerbs: noRows,
  openRowMenu: () => false,
  searchSection: noMarkup,
  readExactOpen: nothing,
  readExactMenuTarget: () => ({}),
  markRowRead: (row) => {
    chatsHooks.markConversationRead(row);
    return false;
  },
  deliveryWord: () => '',
  heldUnconfirmed: () => false,
  ownOrvikForContact: none,
  dialogsMarkup: noMarkup,
  contactInfoSections: noMarkup,
  openProfile: nothing,
  loadGroupLists: nothing,
  loadGroupHistory: nothing,
  groupHistoryLoading: () => false,
  groupLifecycle: none,
  withCollaborationActivity: (row) => row,
  forgetUnlistedRooms: nothing,
  invitedRooms: noRows,
  openNewGroup: nothing,
  groupMembersPanel: noMarkup,
  groupMenuFacts: () => ({}),
  startCollaboration: nothing,
  groupMessage: none,
  quoteGroupMessage: none,
  deleteGroupMessages: none,
  staleRoomCarriers: noRows,
  loadGroupMembers: () => Promise.resolve(null),
  groupSelectableRows: noRows,
  collaborationAside: noMarkup,
  collaborationAsideWidth: () => 0,
  readTransferOffers: none,
  fileOfferSettlements: noRows,
  fileAttentionGeneration: () => undefined,
  loadContactFiles: nothing,
  contactFilesReadAtMs: () => 0,
  contactFiles: noRows,
  feedbackLineOffered: () => false,
  cancelFeedbackLineAdd: nothing,
  feedbackLineRemoved: nothing,
  feedbackLineConfirmation: noMarkup,
  directLineDecisionCounts: () => NO_DECISIONS,
  // Counts nobody says are kept are asked again at every paint.
  directLineWaitingUntil: () => 0,
  directLineWaitingGeneration: () => 0,
  directLineLatest: () => NO_LATEST,
  loadOwnerLine: nothing,
  loadOwnerLinePending: nothing,
  directLineCancelVerb: () => '',
  loadFieldOffice: nothing,
  loadReception: nothing,
  loadOwnerDevices: nothing,
  markPhoneRead: nothing,
  replyOnPhone: () => '',
  directLineShowsPhone: () => false,
  // The unread messages of an orvik's phones, whatever the list's filters.
  directLinePhoneUnread: () => 0,
  aiChatConnected: none,
});

export const chatsHooks = { ...DEFAULTS };

/** Fills entries in place; an entry not named keeps what it had. */
export function fillChatsHooks(entries = {}) {
  for (const [name, value] of Object.entries(entries ?? {})) {
    if (!Object.prototype.hasOwnProperty.call(DEFAULTS, name)) throw new Error(`unknown Chats hook: ${name}`);
    chatsHooks[name] = value;
  }
  return chatsHooks;
}
