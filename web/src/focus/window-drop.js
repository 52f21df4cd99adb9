// Files dragged onto the window and files picked for a task. The shell
// reports the drag with its paths and where it is; the paths are examined on
// the native side, which answers only for a batch the window itself saw, and
// a dropped SKILL.md or skill folder is offered to the skill import first:
// on the Profile's Skills card of the orvik on screen, or on the
// conversation on screen. What is left is admitted into the Direct line's
// task or into a conversation's file tray, with one sentence per kind of
// refusal and red chips naming each refused item.

import { state } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { desktopClassifyDroppedPaths, desktopPickTaskFiles } from '../core/projection-api.js';
import { openPathsPicker, pathPickerAvailable } from '../frame/navigation.js';
import { chatGroupPrimaryIdentity, chatRowByKey } from '../conversations/chats-clusters.js';
import { parseConversationKey } from '../conversations/conversation-list-model.js';
import { directLineTrayChips, trayRefusalsOf, v7AttachButton, v7MenuItem } from '../conversations/composer-pieces.js';
import { attachMenuOpenFor, attachMenuStatusRow, attachMenuView } from '../conversations/attachment-menu.js';
import {
  admitSkillDrop, skillImportComposerHint, skillImportMenuSection, startSkillImport,
} from '../skills/skills-section.js';
import { within } from '../frame/conversation-pieces.js';
import { directLinePaneEnv } from './direct-line-pane.js';
import {
  admitDirectLineFiles, DIRECT_LINE_DROP_PROBE_TIMEOUT_MS, DIRECT_LINE_FILE_PICKER_REFUSED, DIRECT_LINE_MAX_TASK_FILES,
} from '../core/direct-line-drop-model.js';

export const DIRECT_LINE_FILE_PICKER_TIMEOUT_MS = 600_000;
export const DIRECT_LINE_PAGE_PICKER_TITLE = 'Choose files for this task';

const text = (value) => (typeof value === 'string' ? value : '');
const unreadable = (paths) => paths.map(() => ({ kind: 'os_unreadable', name: '' }));

// The native calls, the bound and the document are test seams; the
// conversation's admission, the repaint, the menu's close and the phones are
// what page/features.js hands the install.
export const windowDropEnv = {
  classify: desktopClassifyDroppedPaths,
  pick: desktopPickTaskFiles,
  pagePick: (options) => openPathsPicker(options),
  admit: admitSkillDrop,
  startImport: startSkillImport,
  // The ordinary file admission of a contact's or group's conversation:
  // (rowKey, tray, payload, rawItems).
  settleConversation: () => null,
  render: () => {},
  // Closes the open attach menu after a pick.
  closeMenu: () => {},
  within: (promise, ms, step) => within(promise, ms, step),
  doc: () => globalThis.document ?? null,
  ratio: () => Number(globalThis.devicePixelRatio) || 1,
  // The orvik's sendable phones, each { contactId, label }: filled by the
  // phones of the Direct line.
  phones: () => [],
};

const chats = () => {
  state.chats ??= {};
  return state.chats;
};

/**
 * The file target a node lies in: the Direct line of the orvik on screen
 * ({kind 'direct', orvikId, element}), the contact or group conversation
 * on screen ({kind 'conversation', rowKey, orvikId, tray, element}, the tray
 * an orvik with its contactId or groupId), or null. The whole destination is
 * fixed here, before any probe: the owner may open another conversation
 * while the paths are examined.
 */
export function directLineFileDropTargetForNode(node) {
  const element = node?.closest?.('[data-direct-task-drop-target], [data-file-drop-zone]') ?? null;
  if (!element || state.view !== 'chats') return null;
  const zone = element.getAttribute('data-file-drop-zone');
  const selected = text(state.chats?.selected);
  if (zone !== null && zone.startsWith('conversation:')) {
    const rowKey = zone.slice('conversation:'.length);
    const row = rowKey && rowKey === selected ? chatRowByKey(rowKey) : null;
    if (!row || row.ownerDevice || row.feedbackLine || (row.kind !== 'contact' && row.kind !== 'group')) return null;
    const orvikId = row.kind === 'group' ? chatGroupPrimaryIdentity(row) : text(row.identity);
    if (!orvikId) return null;
    const tray = row.kind === 'group' ? { orvikId, groupId: text(row.groupId) } : { orvikId, contactId: text(row.contactId) };
    return { kind: 'conversation', rowKey, orvikId, tray, element };
  }
  const raw = zone !== null ? zone : element.getAttribute('data-direct-task-drop-target') ?? '';
  const orvikId = raw.startsWith('direct:') ? raw.slice('direct:'.length) : raw;
  if (!orvikId || selected !== `dl:${orvikId}`) return null;
  // A drop under the phone box would land on a list the owner cannot see.
  if (state.chats?.phoneSend?.orvikId === orvikId) return null;
  return { kind: 'direct', orvikId, element };
}

// The one highlighted target: the element itself and its conversation pane,
// which then shows the overlay. Marking a new one clears the old.
let highlighted = null;
export function setDropHighlight(element, doc = windowDropEnv.doc()) {
  if (highlighted === element && element?.getAttribute?.('data-file-drop-active') === 'true') return;
  for (const marked of Array.from(doc?.querySelectorAll?.('[data-file-drop-active], [data-file-drop-over]') ?? [])) {
    marked.removeAttribute('data-file-drop-active');
    marked.removeAttribute('data-file-drop-over');
  }
  highlighted = element ?? null;
  if (!highlighted) return;
  highlighted.setAttribute('data-file-drop-active', 'true');
  highlighted.closest?.('.convo-pane')?.setAttribute('data-file-drop-over', 'true');
}

/** The native check of dropped paths within its limit; a rejection or silence reads as unreadable, unnamed. */
export async function classifyDroppedPathsWithin(paths, limit = DIRECT_LINE_DROP_PROBE_TIMEOUT_MS) {
  const sent = (Array.isArray(paths) ? paths : []).map(text);
  try {
    const answer = await windowDropEnv.within(windowDropEnv.classify(sent), limit, 'the file drop check');
    return Array.isArray(answer) && answer.length === sent.length ? answer : unreadable(sent);
  } catch {
    return unreadable(sent);
  }
}

/** The held files of an orvik's next task. */
export const directLineFiles = (orvikId) => {
  const held = state.chats?.directFiles?.[orvikId];
  return Array.isArray(held) ? held : [];
};

function focusComposer(orvikId, focus) {
  const doc = windowDropEnv.doc();
  const composer = Array.from(doc?.querySelectorAll?.('.v6-composer[data-direct-task-drop-target]') ?? [])
    .find((element) => element.getAttribute('data-direct-task-drop-target') === orvikId);
  if (!composer) return;
  if (focus === 'composer') composer.querySelector('[data-order-input]')?.focus?.();
  else if (focus === 'attach_button') {
    (composer.querySelector('[data-cv-direct-file-pick]') ?? composer.querySelector('[data-cv-attach]'))?.focus?.();
  } else if (focus === 'paperclip') composer.querySelector('[data-cv-attach]')?.focus?.();
}

/**
 * Admits files into the Direct line's next task: a completed picker
 * replaces the held files, a drop adds to them, a dismissed picker keeps
 * them. Stores the list, the sentence under the composer, the measured sizes
 * and the red chips, repaints, and moves focus only inside a composer of the
 * same orvik still on screen.
 */
export function settleDirectLineFileAdmission(orvikId, payload = {}, { replaceExisting = false } = {}) {
  const c = chats();
  const cancelled = payload?.disposition === 'cancelled';
  const attached = replaceExisting && !cancelled ? [] : directLineFiles(orvikId);
  const result = admitDirectLineFiles(payload, { attached, busy: state.orderPending === true });
  c.directFiles ??= {};
  if (result.files.length) c.directFiles[orvikId] = result.files.map((file) => ({ path: file.path }));
  else delete c.directFiles[orvikId];
  c.directAttachmentError ??= {};
  c.directAttachmentError[orvikId] = result.refusal;
  c.trayFileSizes ??= {};
  for (const item of Array.isArray(payload?.items) ? payload.items : []) {
    if (item?.kind === 'os_file' && typeof item.path === 'string' && Number.isFinite(item.sizeBytes)) {
      c.trayFileSizes[item.path] = item.sizeBytes;
    }
  }
  c.trayRefused ??= {};
  const refused = cancelled ? [] : trayRefusalsOf(result.items);
  if (refused.length) c.trayRefused[`dl:${orvikId}`] = refused;
  else delete c.trayRefused[`dl:${orvikId}`];
  windowDropEnv.render();
  focusComposer(orvikId, result.focus);
  return result;
}

/** The picker failed or did not answer: said under the composer, focus on "Choose files". */
export function showDirectLineFilePickerRefusal(orvikId) {
  const c = chats();
  c.directAttachmentError ??= {};
  c.directAttachmentError[orvikId] = DIRECT_LINE_FILE_PICKER_REFUSED;
  windowDropEnv.render();
  focusComposer(orvikId, 'attach_button');
}

/** Removes one held file by its place in the list. */
export function removeDirectLineFile(orvikId, index) {
  const held = directLineFiles(orvikId);
  const at = Number(index);
  if (state.orderPending === true || !Number.isInteger(at) || at < 0 || at >= held.length) return false;
  const next = held.filter((_, i) => i !== at);
  if (next.length) chats().directFiles[orvikId] = next;
  else delete chats().directFiles[orvikId];
  windowDropEnv.render();
  return true;
}

const lastSegment = (path) => text(path).split(/[/\\]/).filter(Boolean).pop() || 'Selected file';

const directMenuOwner = (orvikId) => ({ conversationKey: `dl:${orvikId}`, orvikId });
const sendablePhones = (orvikId) => {
  const phones = windowDropEnv.phones(orvikId);
  return Array.isArray(phones) ? phones.filter((phone) => text(phone?.contactId)) : [];
};

/** The paperclip's tip by what its menu offers. */
export function directLineAttachTip(fileDialogs, phoneCount) {
  if (!fileDialogs) return 'Send to your phone';
  return phoneCount > 0 ? 'Attach files, import a skill, or send to your phone' : 'Attach files or import a skill';
}

/**
 * The task composer's paperclip and, while it is open for this Direct line,
 * its menu: with native file dialogs "Files" and the skill import (its
 * refusal and reviewed card held inside), then one entry per sendable phone.
 * Nothing when neither files nor phones can be offered.
 */
export function directLineAttachMenu(orvikId, fileDialogs = pathPickerAvailable()) {
  const phones = sendablePhones(orvikId);
  if (!fileDialogs && !phones.length) return '';
  const open = attachMenuOpenFor(directMenuOwner(orvikId));
  const trigger = v7AttachButton(directLineAttachTip(fileDialogs, phones.length), open, 'dl-plus');
  if (!open) return `<div class="v7-attach-wrap">${trigger}</div>`;
  let items = '';
  if (fileDialogs) {
    items += v7MenuItem('file', 'Files', 'Up to 8 files · 100 MB each',
      `data-cv-direct-file-pick="${escapeHtml(orvikId)}"${state.orderPending === true ? ' disabled' : ''}`);
    items += skillImportMenuSection(orvikId, { direct: true });
  }
  for (const phone of phones) {
    const label = text(phone.label);
    items += v7MenuItem('phone', `Send to ${label}…`, label,
      `data-cv-phonesend="${escapeHtml(text(phone.contactId))}" data-cv-phonesend-orvik="${escapeHtml(orvikId)}"`);
  }
  return `<div class="v7-attach-wrap">${trigger}<div class="attach-menu" role="menu" data-attach-menu data-direct-attach-menu>`
    + `${items}${attachMenuStatusRow(attachMenuView())}</div></div>`;
}

/** The import's refusal under the task box, only while the menu (which holds it otherwise) is closed. */
export function directLineSkillNotice(orvikId) {
  return attachMenuOpenFor(directMenuOwner(orvikId)) ? '' : skillImportComposerHint(orvikId);
}

/** The held files' count beside their chips. */
function directLineTrayCount(orvikId) {
  const held = directLineFiles(orvikId).length;
  return held ? `<span class="v7-tray-count">${held} of ${DIRECT_LINE_MAX_TASK_FILES} · up to 100 MB each</span>` : '';
}

/**
 * The composer's "Files" entry: the native picker within its bound; a
 * refusal is said under the composer; without the native command the page's
 * own dialog, whose paths no native side examined, so nothing it gives is
 * accepted. Answers the admission, or null when nothing was settled.
 */
export async function pickDirectLineFiles(orvikId) {
  const selected = parseConversationKey(text(state.chats?.selected));
  if (!orvikId || selected.kind !== 'direct' || selected.orvikId !== orvikId || state.orderPending === true) return null;
  let answer;
  try {
    answer = await windowDropEnv.within(windowDropEnv.pick(), DIRECT_LINE_FILE_PICKER_TIMEOUT_MS, 'the file chooser');
  } catch {
    showDirectLineFilePickerRefusal(orvikId);
    return null;
  }
  if (Array.isArray(answer)) {
    return settleDirectLineFileAdmission(orvikId, { source: 'picker', transport: 'native',
      disposition: answer.length ? 'delivered' : 'cancelled', items: answer }, { replaceExisting: true });
  }
  let paths;
  try {
    paths = await windowDropEnv.within(windowDropEnv.pagePick({ title: DIRECT_LINE_PAGE_PICKER_TITLE }),
      DIRECT_LINE_FILE_PICKER_TIMEOUT_MS, 'the file chooser');
  } catch {
    paths = null;
  }
  if (!Array.isArray(paths)) {
    showDirectLineFilePickerRefusal(orvikId);
    return null;
  }
  return settleDirectLineFileAdmission(orvikId, { source: 'picker', transport: 'webview',
    disposition: paths.length ? 'delivered' : 'cancelled', items: paths.map((path) => ({ name: lastSegment(path) })) },
  { replaceExisting: true });
}

/** The skill zone at a point: a Profile's Skills card while that orvik's Profile is on screen. */
function skillZoneAt(element) {
  const zone = element?.closest?.('[data-skill-drop-zone]');
  if (!zone) return null;
  const orvikId = zone.getAttribute('data-skill-drop-zone') ?? '';
  return orvikId && state.view === 'rolecard' && state.selectedOrvikId === orvikId ? { orvikId, element: zone } : null;
}

function elementAt(doc, position) {
  const ratio = windowDropEnv.ratio() > 0 ? windowDropEnv.ratio() : 1;
  const x = Number(position?.x);
  const y = Number(position?.y);
  if (!Number.isFinite(x) || !Number.isFinite(y) || typeof doc?.elementFromPoint !== 'function') return null;
  return doc.elementFromPoint(x / ratio, y / ratio);
}

/** Native paths dropped on a file target: probed, offered to the skill import, then admitted. */
export async function admitDirectLineNativePaths(target, paths) {
  const items = await classifyDroppedPathsWithin(paths);
  const taken = await windowDropEnv.admit({ orvikId: target.orvikId, paths: items, surface: 'chats', fallback: true });
  if (taken) return null;
  const payload = { source: 'os_drop', transport: 'native', disposition: paths.length ? 'delivered' : 'cancelled', items };
  if (target.kind === 'conversation') return windowDropEnv.settleConversation(target.rowKey, target.tray, payload, items);
  return settleDirectLineFileAdmission(target.orvikId, payload, { replaceExisting: false });
}

/** One drag event from the shell: { type, paths, position: { x, y } }. */
export async function handleNativeDirectLineDrop(payload, doc = windowDropEnv.doc()) {
  const type = payload?.type;
  if (type === 'leave') {
    setDropHighlight(null, doc);
    return;
  }
  const element = elementAt(doc, payload?.position);
  // Aimed before the probe: the owner may move on meanwhile.
  const skill = skillZoneAt(element);
  const target = skill ? null : directLineFileDropTargetForNode(element);
  if (type === 'enter' || type === 'over') {
    setDropHighlight(skill?.element ?? target?.element ?? null, doc);
    return;
  }
  if (type !== 'drop') return;
  setDropHighlight(null, doc);
  const paths = (Array.isArray(payload.paths) ? payload.paths : []).map(text);
  if (skill) {
    const items = await classifyDroppedPathsWithin(paths);
    const taken = await windowDropEnv.admit({ orvikId: skill.orvikId, paths: items, surface: 'profile', fallback: false });
    // Something that is no skill still starts the import, so that the owner
    // reads its own refusal there.
    if (!taken && paths.length > 0) {
      await windowDropEnv.startImport(skill.orvikId, 'profile', { path: paths[0] || 'dropped', kind: 'manifest' });
    }
    return;
  }
  if (!target) {
    // A drop outside every target sends no leave: probing an empty list
    // spends the window's batch.
    await classifyDroppedPathsWithin([]);
    return;
  }
  await admitDirectLineNativePaths(target, paths);
}

// A drag the page itself receives (the native listener missing): nothing
// it carries was seen by the operating system, so nothing is accepted.
function pageDragItems(transfer) {
  const items = [];
  for (const item of Array.from(transfer?.items ?? [])) {
    if (item?.kind === 'string') items.push({ kind: 'web_text', name: text(item.type) || 'text' });
    else if (item?.kind === 'file') {
      const file = item.getAsFile?.();
      items.push({ name: text(file?.name) || 'file', sizeBytes: Number(file?.size) || 0 });
    }
  }
  if (!items.length) {
    for (const file of Array.from(transfer?.files ?? [])) items.push({ name: text(file?.name) || 'file', sizeBytes: Number(file?.size) || 0 });
  }
  return items.length ? items : [{ name: 'item' }];
}

function onPageDragOver(event) {
  const target = directLineFileDropTargetForNode(event.target);
  if (!target) return;
  event.preventDefault();
  if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
  setDropHighlight(target.element, event.target?.ownerDocument);
}

function onPageDragLeave(event) {
  if (!highlighted) return;
  const into = event.relatedTarget;
  if (into && highlighted.contains?.(into)) return;
  setDropHighlight(null, event.target?.ownerDocument);
}

function onPageDrop(event) {
  const target = directLineFileDropTargetForNode(event.target);
  if (!target) return;
  event.preventDefault();
  event.stopPropagation();
  setDropHighlight(null, event.target?.ownerDocument);
  const payload = { source: 'os_drop', transport: 'webview', disposition: 'delivered', items: pageDragItems(event.dataTransfer) };
  if (target.kind === 'direct') settleDirectLineFileAdmission(target.orvikId, payload);
  else windowDropEnv.settleConversation(target.rowKey, target.tray, payload, payload.items);
}

if (typeof globalThis.document?.addEventListener === 'function') {
  globalThis.document.addEventListener('dragover', onPageDragOver);
  globalThis.document.addEventListener('dragleave', onPageDragLeave);
  globalThis.document.addEventListener('drop', onPageDrop);
}

/**
 * Listens to the shell's drag events and registers the task composer's
 * "Files" entry and its chips' remove; called once at start. Answers the
 * unlisten function, if any.
 */
export async function installDirectLineFileDrop({ shell = globalThis.window?.QuillmereShell, dispatchHooks, ...env } = {}) {
  for (const [key, value] of Object.entries(env)) if (typeof value === 'function' && key in windowDropEnv) windowDropEnv[key] = value;
  Object.assign(directLinePaneEnv, {
    composerPaperclip: (bot, orvikId) => directLineAttachMenu(orvikId),
    skillNotice: (orvikId) => directLineSkillNotice(orvikId),
    trayChips: (orvikId) => directLineTrayChips(directLineFiles(orvikId)),
    trayExtra: (orvikId) => directLineTrayCount(orvikId),
    fileDialogs: () => pathPickerAvailable(),
  });
  dispatchHooks?.conversationCases.push(
    { selector: '[data-cv-direct-file-pick]', handle: (element) => {
      const orvikId = text(element.getAttribute('data-cv-direct-file-pick'));
      if (element.disabled) return;
      void pickDirectLineFiles(orvikId).then((result) => {
        // Files added without a refusal: this line's menu has done its work,
        // and the focus goes back to its paperclip.
        if (!result?.added || result.refusal || !attachMenuOpenFor(directMenuOwner(orvikId))) return;
        windowDropEnv.closeMenu();
        focusComposer(orvikId, 'paperclip');
      });
    } },
    { selector: '[data-cv-direct-file-remove]', handle: (element) => {
      // A chip belongs to the task composer it is drawn in, whichever line is selected by now.
      const orvikId = text(element.closest?.('[data-direct-task-drop-target]')?.getAttribute('data-direct-task-drop-target'));
      removeDirectLineFile(orvikId, element.getAttribute('data-cv-direct-file-remove'));
    } },
  );
  if (typeof shell?.webview?.onDragDropEvent !== 'function') return null;
  try {
    return await shell.webview.onDragDropEvent((event) => { void handleNativeDirectLineDrop(event?.payload); });
  } catch {
    return null;
  }
}
