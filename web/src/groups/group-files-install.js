// Wires group files and attachments into the page: the room pane's card
// hooks, the composer's attachment menu and file tray, the clicks, and the
// follow-up's view of the Chats screen.

import { state } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { desktopGroupShareFile, desktopSkillCatalog } from '../core/projection-api.js';
import { openPathPicker, showToast } from '../frame/navigation.js';
import {
  chatGroupPrimaryIdentity, chatIdentityCodename, chatRowByKey, loadConversationSummaries,
} from '../conversations/chats-data.js';
import { createFileSendComposer } from '../transfers/file-send-cost.js';
import { openSharePick } from '../transfers/share-picker.js';
import { chatGroupDataKey } from './group-data.js';
import { groupRoomHooks } from './group-room.js';
import {
  downloadGroupFile, groupAttachmentMenu, groupAttachmentReads, groupAttachmentStandaloneCards, groupFilesEnv,
  groupFilesVersion,
  pickGroupShareFile, refreshGroupAttachmentResourcesForFileActivity, retryGroupAttachment, runGroupResourceAction, shareGroupSkill, stopGroupAttachment,
  trackAcceptedGroupAttachment, v6GroupAttachmentMessage,
} from './group-files.js';

const esc = escapeHtml;
const str = (value) => (typeof value === 'string' ? value : '');
const list = (value) => (Array.isArray(value) ? value : []);

function openRoom() {
  if (state.view !== 'chats') return null;
  const row = chatRowByKey(str(state.chats?.selected));
  return row?.kind === 'group' ? row : null;
}

// An orvik's reviewed skills, read once per page life when a menu opens.
const skillReads = new Map();

export let fileSendComposer = null;

function trayMarkup(speaker, groupId) {
  const rows = fileSendComposer.fileSendTrayRows(speaker, groupId);
  const tray = fileSendComposer.trayState(speaker, groupId);
  if (!rows.length && !tray.error) return '';
  const target = esc(JSON.stringify([speaker, groupId]));
  return `<div class="file-tray" data-group-file-tray="${esc(chatGroupDataKey(speaker, groupId))}">`
    + rows.map((file) => `<span class="file-chip">📎 ${esc(file.name)}</span>`).join('')
    + (rows.length ? `<button type="button" class="primary-action" data-action="group-file-tray-send" data-group-share="${target}"`
      + `${tray.busy ? ' disabled' : ''}>${tray.busy ? 'Sending…' : 'Send'}</button>` : '')
    + (tray.error ? `<div class="receipt receipt-error" role="alert">${esc(tray.error)}</div>` : '') + '</div>';
}

const pair = (button, name) => {
  try {
    const parsed = JSON.parse(button.getAttribute(name) ?? '');
    return Array.isArray(parsed) ? parsed.map(str) : [];
  } catch {
    return [];
  }
};

// A daemon's file_activity_changed event, once the store has taken it.
export function groupFileActivity(activity) {
  groupFilesEnv.refreshSummaries();
  refreshGroupAttachmentResourcesForFileActivity(activity);
}

export function installGroupFiles({ render, dispatchHooks } = {}) {
  const repaint = typeof render === 'function' ? render : () => {};
  fileSendComposer = createFileSendComposer({
    shareFile: (request) => desktopGroupShareFile(request),
    onAccepted: ({ orvikId, groupId, accepted }) => trackAcceptedGroupAttachment({ identity: orvikId, groupId, accepted }),
    onChange: repaint,
  });
  Object.assign(groupFilesEnv, {
    render: repaint,
    toast: (title, body, tone) => showToast(title, body, tone),
    refreshSummaries: () => { loadConversationSummaries(true).catch?.(() => {}); },
    roomOpenAs: (groupId, orvikId) => {
      const row = openRoom();
      return row?.groupId === groupId && chatGroupPrimaryIdentity(row) === orvikId;
    },
    openGroupFor: (orvikId) => {
      const row = openRoom();
      return row && list(row.myBots).includes(orvikId) ? row.groupId : '';
    },
    roomName: (groupId) => str(chatRowByKey(`g:${groupId}`)?.name),
    pickFile: (options) => openPathPicker(options),
    openShareFile: (request) => fileSendComposer.open(request),
    openSharePick: (request) => openSharePick(request),
    skillsOf: (orvikId) => list(skillReads.get(orvikId)?.skills),
    loadSkills: (orvikId) => {
      if (skillReads.has(orvikId)) return;
      const entry = { skills: [] };
      skillReads.set(orvikId, entry);
      desktopSkillCatalog({ orvikId }).then((answer) => {
        entry.skills = list(answer?.skills).filter((skill) => skill?.reviewed_at !== null && skill?.reviewed_at !== undefined);
        repaint();
      }, () => skillReads.delete(orvikId));
    },
  });
  const composerBefore = groupRoomHooks.composer;
  Object.assign(groupRoomHooks, {
    attachmentBubble: (bot, entry, members, groupId) => v6GroupAttachmentMessage(bot, entry, members, groupId),
    attachmentReads: (row, carriers, rows) => groupAttachmentReads(row, carriers, rows),
    attachmentVersion: () => groupFilesVersion(),
    standaloneAttachmentCards: (row, rows) =>
      groupAttachmentStandaloneCards(row, rows, list(row.myBots), (id) => chatIdentityCodename(id)),
    composer: (row, bot) => {
      const speaker = bot || chatGroupPrimaryIdentity(row);
      return groupAttachmentMenu(row, speaker, chatIdentityCodename(speaker)) + trayMarkup(speaker, row.groupId)
        + composerBefore(row, bot);
    },
  });
  if (!dispatchHooks) return;
  const words = dispatchHooks.actionWords;
  words.set('group-attach-menu', (button) => {
    const key = button.getAttribute('data-group-attach') ?? '';
    state.chats.groupAttachOpen = state.chats.groupAttachOpen === key ? '' : key;
    repaint();
  });
  words.set('group-attachment-skill', (button) => {
    const [orvikId, groupId] = pair(button, 'data-group-share');
    const [catalogId, skillName] = pair(button, 'data-skill');
    return shareGroupSkill(orvikId, groupId, catalogId, skillName);
  });
  words.set('group-attachment-file', (button) => {
    const [orvikId, groupId] = pair(button, 'data-group-share');
    return pickGroupShareFile(orvikId, groupId);
  });
  words.set('group-file-tray-send', (button) => {
    const [orvikId, groupId] = pair(button, 'data-group-share');
    return fileSendComposer.sendFileSendTray(orvikId, groupId);
  });
  words.set('group-attachment-retry', (button) => {
    if (retryGroupAttachment(button.getAttribute('data-group-attachment') ?? '')) repaint();
  });
  words.set('group-attachment-cancel', (button) => stopGroupAttachment(button.getAttribute('data-group-attachment') ?? ''));
  words.set('group-file-download', (button) => downloadGroupFile(button.getAttribute('data-group-file')));
  words.set('group-resource-action', (button) => runGroupResourceAction(button.getAttribute('data-group-resource')));
}
