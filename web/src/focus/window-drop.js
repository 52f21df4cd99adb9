// Files dropped on the window. The shell reports the drop with its paths and
// where it landed; the paths are then examined on the native side, which
// answers only for a batch the window itself saw, and a dropped SKILL.md or
// skill folder is offered to the skill import first: on the Profile's Skills
// card of the orvik on screen, or on the conversation on screen.

import { state } from '../core/app-state.js';
import { desktopClassifyDroppedPaths } from '../core/projection-api.js';
import { chatGroupPrimaryIdentity, chatRowByKey } from '../conversations/chats-data.js';
import { parseConversationKey } from '../conversations/conversation-list-model.js';
import { admitSkillDrop, startSkillImport } from '../skills/skills-section.js';

export const DROP_CLASSIFY_WAIT_MS = 5_000;

const text = (value) => (typeof value === 'string' ? value : '');
const unreadable = (paths) => paths.map(() => ({ kind: 'os_unreadable', name: 'file' }));
// A wait that can be called off, so a prompt answer leaves no timer behind.
function wait(ms) {
  let handle;
  const promise = new Promise((resolve) => { handle = setTimeout(resolve, ms); });
  return Object.assign(promise, { cancel: () => clearTimeout(handle) });
}

const deps = {
  classify: desktopClassifyDroppedPaths,
  admit: admitSkillDrop,
  startImport: startSkillImport,
  // The ordinary file admission of a conversation, for a drop the skill
  // import did not take.
  fileFallback: () => {},
  timer: wait,
};

/** The orvik of the conversation on screen: its Direct line's, a contact's identity, a group's primary orvik. */
export function conversationOrvikOnScreen() {
  if (state.view !== 'chats') return '';
  const key = parseConversationKey(text(state.chats?.selected));
  if (key.kind === 'direct') return key.orvikId;
  if (key.kind === 'contact') return key.identity;
  if (key.kind === 'group') return chatGroupPrimaryIdentity(chatRowByKey(key.key));
  return '';
}

/** Where a drop at (x, y) is aimed: a Profile's Skills card or a conversation, or nowhere. */
export function dropTargetAt(doc, x, y) {
  const element = typeof doc?.elementFromPoint === 'function' ? doc.elementFromPoint(x, y) : null;
  const zone = element?.closest?.('[data-skill-drop-zone]');
  if (zone) {
    // The card counts only while its orvik's Profile is what is on screen.
    const orvikId = zone.getAttribute('data-skill-drop-zone') ?? '';
    if (orvikId && state.view === 'rolecard' && state.selectedOrvikId === orvikId) return { surface: 'profile', orvikId };
    return null;
  }
  const orvikId = conversationOrvikOnScreen();
  return orvikId ? { surface: 'chats', orvikId } : null;
}

/** The native classification of dropped paths, waited for a bounded time; silence reads as unreadable. */
export async function classifyDropWithin(paths) {
  const timeout = deps.timer(DROP_CLASSIFY_WAIT_MS);
  try {
    const answer = await Promise.race([deps.classify(paths), timeout.then(() => null)]);
    return Array.isArray(answer) && answer.length === paths.length ? answer : unreadable(paths);
  } catch {
    return unreadable(paths);
  } finally {
    timeout.cancel?.();
  }
}

/** One drop event from the shell: { type, paths, position: { x, y } }. */
export async function handleWindowDrop(payload, doc = globalThis.document) {
  if (payload?.type !== 'drop') return;
  const paths = (Array.isArray(payload.paths) ? payload.paths : []).map(text);
  const x = Number(payload.position?.x) || 0;
  const y = Number(payload.position?.y) || 0;
  // Aimed before the classification: the owner may move on meanwhile.
  const target = dropTargetAt(doc, x, y);
  if (!target) {
    // A drop outside every target leaves the window's batch behind;
    // probing an empty list spends it.
    await classifyDropWithin([]);
    return;
  }
  const rows = await classifyDropWithin(paths);
  if (target.surface === 'profile') {
    const taken = await deps.admit({ orvikId: target.orvikId, paths: rows, surface: 'profile', fallback: false });
    // Something that is no skill still starts the import, so that the owner
    // reads its own refusal there.
    if (!taken && paths.length > 0)
      await deps.startImport(target.orvikId, 'profile', { path: paths[0] || 'dropped', kind: 'manifest' });
    return;
  }
  const taken = await deps.admit({ orvikId: target.orvikId, paths: rows, surface: 'chats', fallback: true });
  if (!taken) deps.fileFallback({ orvikId: target.orvikId, paths: rows });
}

/** Listens to the shell's drop events; called once at start. Answers the unlisten function, if any. */
export async function installWindowDrop({ shell = globalThis.window?.QuillmereShell, doc = globalThis.document,
  classify, admit, startImport, fileFallback, timer } = {}) {
  if (typeof classify === 'function') deps.classify = classify;
  if (typeof admit === 'function') deps.admit = admit;
  if (typeof startImport === 'function') deps.startImport = startImport;
  if (typeof fileFallback === 'function') deps.fileFallback = fileFallback;
  if (typeof timer === 'function') deps.timer = timer;
  if (typeof shell?.webview?.onDragDropEvent !== 'function') return null;
  try {
    return await shell.webview.onDragDropEvent((event) => { void handleWindowDrop(event?.payload, doc); });
  } catch {
    return null;
  }
}
