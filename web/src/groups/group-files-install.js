// Wires group files and attachments into the page: the room pane's card
// hooks, the composer's attachment menu and file tray, the clicks, and the
// follow-up's view of the Chats screen.

import { state } from '../core/app-state.js';
import { formatBytes } from '../core/app-state.js';
import { openPathPicker, pathPickerAvailable, showToast } from '../frame/navigation.js';
import { loadConversationSummaries } from '../conversations/chats-summaries.js';
import { chatGroupPrimaryIdentity, chatIdentityCodename, chatRowByKey } from '../conversations/chats-clusters.js';
import { conversationFileSendCards, fileSendComposer } from '../conversations/file-send-install.js';
import { workspaceDemands } from '../conversations/contact-conversation.js';
import { fileSendTarget, fileSendTrayRows, sendFileSendTray } from '../conversations/file-send-composer.js';
import { renderFileSendTray } from '../conversations/file-send-cards.js';
import { composerHooks } from '../conversations/contact-composer.js';
import {
  ATTACH_MENU_PICKER_TIMEOUT_MS, attachMenuEnv, attachMenuOwnerForRow, closeAttachMenuForAction, runAttachMenuAction,
} from '../conversations/attachment-menu.js';
import {
  groupAttachmentFanoutIdOf, groupAttachmentIsTerminal, groupAttachmentStateGet, groupAttachmentTargetMatches,
} from './group-attachment-model.js';
import { closeGroupMentionPicker, groupComposerEnv } from './group-composer.js';
import { openSharePick } from '../transfers/share-picker.js';
import { groupRoomHooks } from './group-room.js';
import {
  downloadGroupFile, groupAttachmentReads, groupAttachmentShareError, groupAttachmentStandaloneCards,
  groupAttachmentStatusUnchecked, groupFileItem,
  groupFilesEnv, groupFilesVersion, groupSkillAttrs,
  pickGroupShareFile, retryGroupAttachment, runGroupResourceAction, shareGroupSkill, stopGroupAttachment,
  v6GroupAttachmentMessage,
} from './group-files.js';

const str = (value) => (typeof value === 'string' ? value : '');
const list = (value) => (Array.isArray(value) ? value : []);

function openRoom() {
  if (state.view !== 'chats') return null;
  const row = chatRowByKey(str(state.chats?.selected));
  return row?.kind === 'group' ? row : null;
}

// An orvik's reviewed skills, from the one catalog entry the Profile's Skills
// section shows: an import or a removal made there forces it to be read again,
// so the menus never offer a skill the catalog no longer holds.
function reviewedSkills(orvikId) {
  return list(state.prof?.skillCatalog?.[orvikId]?.rows)
    .filter((skill) => skill?.reviewed_at !== null && skill?.reviewed_at !== undefined);
}

// The chips of the speaking orvik's files waiting to be shared with the room.
function trayChips(speaker, groupId) {
  return fileSendComposer ? renderFileSendTray(fileSendComposer, fileSendTarget(speaker, 'group', groupId), formatBytes) : '';
}

// The file dialog of a room's menu runs inside that room's menu fence.
async function fencedPick(options, groupId) {
  const row = chatRowByKey(`g:${str(groupId)}`);
  const owner = attachMenuOwnerForRow(row?.kind === 'group' ? row : null);
  const pick = () => openPathPicker(options);
  if (!owner) return pick();
  const ran = await runAttachMenuAction('files', owner, pick, (answer, error) => ({
    result: error === undefined && answer !== null && answer !== undefined ? 'ok' : 'failed', line: '' }),
  ATTACH_MENU_PICKER_TIMEOUT_MS);
  return ran.result ?? null;
}

// The composer's cards of each of the owner's orviks in the room; only the
// speaking orvik's may send. A card steps aside for a share the room already
// shows, or one that has finished.
function composerCards(row, rows) {
  if (!fileSendComposer) return '';
  const speaker = chatGroupPrimaryIdentity(row);
  const shares = state.chats?.groupAttachments;
  const linked = new Set(rows.filter((entry) => entry?.attachment?.kind === 'file').map(groupAttachmentFanoutIdOf).filter(Boolean));
  for (const record of Object.values(shares ?? {})) {
    if (record?.groupId === row.groupId && record.status && groupAttachmentIsTerminal(record.status)) linked.add(record.fanoutId);
  }
  return list(row.myBots).map((carrier) => conversationFileSendCards(carrier, 'group', row.groupId, linked, {
    canSend: carrier === speaker,
    groupShare: (fanoutId) => groupAttachmentStateGet(shares, carrier, row.groupId, fanoutId)?.status ?? null,
  })).join('');
}

export function installGroupFiles({ render, dispatchHooks, loadSkillCatalog } = {}) {
  const repaint = typeof render === 'function' ? render : () => {};
  const askSkillCatalog = typeof loadSkillCatalog === 'function' ? loadSkillCatalog : () => {};
  Object.assign(groupComposerEnv, {
    trayChips: (row, speaker) => trayChips(speaker, row.groupId),
    fileCount: (row, speaker) => (fileSendComposer
      ? fileSendTrayRows(fileSendComposer, fileSendTarget(speaker, 'group', row?.groupId)).length : 0),
    sendFiles: (row, speaker) => (fileSendComposer
      ? sendFileSendTray(fileSendComposer, fileSendTarget(speaker, 'group', row?.groupId)) : Promise.resolve(0)),
  });
  Object.assign(groupFilesEnv, {
    render: repaint,
    // While the orvik's daemon is starting its room file reads skip; the next look reads again.
    workspaceIgniting: (orvikId) => workspaceDemands()?.workspaceIgniting(orvikId) === true,
    toast: (title, body, tone) => showToast(title, body, tone),
    refreshSummaries: () => { loadConversationSummaries(true).catch?.(() => {}); },
    roomOpenAs: (groupId, orvikId) => {
      const row = openRoom();
      const current = row && { kind: row.kind, groupId: row.groupId, identity: chatGroupPrimaryIdentity(row) };
      return groupAttachmentTargetMatches(current, { identity: orvikId, groupId });
    },
    openGroupFor: (orvikId) => {
      const row = openRoom();
      return row && list(row.myBots).includes(orvikId) ? row.groupId : '';
    },
    roomName: (groupId) => str(chatRowByKey(`g:${groupId}`)?.name),
    pickFile: (options, groupId) => fencedPick(options, groupId),
    closeMenu: () => { closeAttachMenuForAction(); },
    openShareFile: (request) => fileSendComposer?.open(request),
    openSharePick: (request) => openSharePick(request),
    skillsOf: (orvikId) => reviewedSkills(orvikId),
    // Asked on every paint while a menu is open: the read-retry service reads
    // when the menu comes into view and otherwise keeps the held answer.
    loadSkills: (orvikId) => askSkillCatalog(orvikId, false),
  });
  attachMenuEnv.closers.push(() => {
    if (state.chats) state.chats.asMenu = '';
    closeGroupMentionPicker();
  });
  const fileItemBefore = composerHooks.fileItem;
  const skillAttrsBefore = composerHooks.skillAttrs;
  Object.assign(composerHooks, {
    fileItem: (kind, row, orvikId) => {
      if (kind !== 'group') return fileItemBefore(kind, row, orvikId);
      return fileSendComposer && pathPickerAvailable() ? groupFileItem(row, orvikId) : null;
    },
    skillsOf: (orvikId) => {
      groupFilesEnv.loadSkills(orvikId);
      return groupFilesEnv.skillsOf(orvikId);
    },
    skillAttrs: (kind, row, orvikId, skill) => (kind === 'group'
      ? groupSkillAttrs(row, orvikId, skill) : skillAttrsBefore(kind, row, orvikId, skill)),
  });
  Object.assign(groupRoomHooks, {
    attachmentBubble: (bot, entry, members, groupId, record, run) =>
      v6GroupAttachmentMessage(bot, entry, members, groupId, record, run),
    attachmentReads: (row, carriers, rows) => groupAttachmentReads(row, carriers, rows),
    attachmentVersion: () => groupFilesVersion(),
    attachmentShareError: (row, speaker) => groupAttachmentShareError(row, speaker),
    attachmentStatusUnchecked: (row, carriers) => groupAttachmentStatusUnchecked(row, carriers),
    standaloneAttachmentCards: (row, rows) =>
      groupAttachmentStandaloneCards(row, rows, list(row.myBots), (id) => chatIdentityCodename(id)) + composerCards(row, rows),
  });
  if (!dispatchHooks) return;
  const words = dispatchHooks.actionWords;
  dispatchHooks.conversationCases.push({ selector: '[data-cv-group-attachment-file]', handle: (button) =>
    pickGroupShareFile(button.getAttribute('data-attachment-orvik') ?? '', button.getAttribute('data-attachment-group') ?? '') });
  dispatchHooks.conversationCases.push({ selector: '[data-cv-group-attachment-skill]', handle: (button) =>
    shareGroupSkill(button.getAttribute('data-attachment-orvik') ?? '', button.getAttribute('data-attachment-group') ?? '',
      button.getAttribute('data-attachment-skill-catalog') ?? '', button.getAttribute('data-cv-group-attachment-skill') ?? '') });
  words.set('group-attachment-retry', (button) => {
    if (retryGroupAttachment(button.getAttribute('data-group-attachment') ?? '')) repaint();
  });
  words.set('group-attachment-cancel', (button) => stopGroupAttachment(button.getAttribute('data-group-attachment') ?? ''));
  words.set('group-file-download', (button) => downloadGroupFile(button.getAttribute('data-group-file')));
  words.set('group-resource-action', (button) => runGroupResourceAction(button.getAttribute('data-group-resource')));
}
