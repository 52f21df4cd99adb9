// The rules every conversation composer shares: one draft per conversation
// that never leaks into another, a reset the app states whenever it empties
// or rewrites a draft on the owner's behalf, a box that is read-only while
// its send is in flight, and a height that grows a line at a time up to five
// lines and then scrolls. Also the contact conversation's composer markup.

import { state } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { validateTaskDraft } from '../core/error-presentation.js';
import { queryOutsideRows } from '../frame/keyed-list.js';
import { createMeasuredBoxes } from '../frame/measured-boxes.js';
import { attachMenuOpenFor, attachMenuStatusRow, attachMenuView } from './attachment-menu.js';
import { contactTrayTarget, traySendGate, v7AttachButton, v7FromChip, v7MenuItem, v7SendButton, v7Tray } from './composer-pieces.js';
import { contactDraftFor } from './contacts-cache.js';

export const COMPOSER_MAX_VISIBLE_LINES = 5;

// A flag kept as a boolean or as one flag per orvik.
const inFlight = (value) => value === true
  || (value !== null && typeof value === 'object' && !Array.isArray(value) && Object.values(value).some((one) => one === true));

/** A contact's Send waits while a contact send or a feedback line send is in flight. */
export function contactComposerSendPending() {
  return inFlight(state.contactSendPending) || inFlight(state.feedbackSendPending);
}

/** What other areas lend the composers: the room's mention editor, the open contact conversation, the menu's offers. */
export const composerHooks = {
  groupDraftText: (draftKey) => String(state.chats?.groupDrafts?.[draftKey] ?? ''),
  paintGroupEditor: (field, draftKey) => { field.textContent = composerHooks.groupDraftText(draftKey); },
  // { orvikId, contactId } of the contact conversation on screen, or null: a
  // guard, since a box keeps its draft and offers its files only while open.
  openContact: () => null,
  // The file send composer's chips above a contact's box, once it is installed.
  fileTray: () => '', // (row) -> html of the chips
  // The paperclip menu's entries, each '' or null when its part is not installed:
  // (kind, row, orvikId) -> { attrs, busy, limit } | null
  fileItem: () => null,
  // (orvikId) -> the orvik's skills as the catalog lists them; read when the menu opens
  skillsOf: () => [],
  // (kind, row, orvikId, skill) -> the attributes of one skill's button, or '' when it cannot be sent
  skillAttrs: (kind, row, orvikId, skill) => contactSkillAttrs(kind, row, skill),
  // (orvikId) -> html of the skill import's rows and reviewed card
  skillImport: () => '',
  // (kind, row, orvikId) -> the attributes of "Start a collaboration", or ''
  collabAttrs: (kind, row, orvikId) => collaborationStartAttrs(kind, row, orvikId),
  // The feedback line's parts, once the line is wired.
  feedbackFrom: null, // (row, orvik) -> html of the "from" row with its carrier switch
  feedbackCard: () => '', // (row) -> html of the consent card opened from this conversation
};

/** "Start a collaboration" of a paperclip menu: a room, or a contact that is a person (no phone, no feedback line). */
export function collaborationStartAttrs(kind, row, orvikId) {
  const id = String((kind === 'group' ? row?.groupId : row?.contactId) ?? '');
  if (!id || !orvikId || (kind !== 'group' && kind !== 'contact')) return '';
  if (kind === 'contact' && (row?.ownerDevice || row?.feedbackLine || row?.sa)) return '';
  return `data-collaboration-menu-start="true" data-collaboration-orvik="${escapeHtml(orvikId)}"`
    + ` data-collaboration-origin="${kind}" data-collaboration-conversation="${escapeHtml(id)}"`;
}

/** A skill of a contact's menu names the catalog entry, the contact it is offered to and the skill's name. */
export function contactSkillAttrs(kind, row, skill) {
  const catalogId = String(skill?.catalog_id ?? '').trim();
  const contactId = String(row?.contactId ?? '');
  if (kind !== 'contact' || !catalogId || !contactId || row?.feedbackLine) return '';
  return `data-cv-attach-skill-send="${escapeHtml(`${catalogId}:${contactId}`)}"`
    + ` data-skill-name="${escapeHtml(String(skill?.name ?? '').trim())}"`;
}

const contactGate = (orvikId, contactId, draft, pending) =>
  traySendGate([contactTrayTarget({ kind: 'contact', identity: orvikId, contactId })], draft, pending);

const groupSending = (draftKey) => state.chats?.groupSendPending?.[draftKey] === true;

/** The composers the app clears or rewrites on the owner's behalf; no other field is ever touched. */
export const COMPOSER_RESET_TARGETS = Object.freeze([
  Object.freeze({
    kind: 'order', selector: '[data-order-input]', keyAttribute: 'data-order-input',
    read: (key) => String(state.orderDrafts?.[key] ?? ''),
    clear: (key) => { if (state.orderDrafts) delete state.orderDrafts[key]; },
    sending: () => state.orderPending === true,
  }),
  Object.freeze({
    kind: 'contact', selector: '[data-contact-input]', keyAttribute: 'data-contact-input',
    read: (key) => String(state.contactDrafts?.[key] ?? ''),
    clear: (key) => { if (state.contactDrafts) delete state.contactDrafts[key]; },
    sending: () => contactComposerSendPending(),
  }),
  Object.freeze({
    kind: 'phone', selector: '[data-phone-send-input]', keyAttribute: 'data-phone-send-input',
    read: (key) => String(state.contactDrafts?.[key] ?? ''),
    clear: (key) => { if (state.contactDrafts) delete state.contactDrafts[key]; },
    sending: () => contactComposerSendPending(),
  }),
  Object.freeze({
    kind: 'group', selector: '[data-group-input]', keyAttribute: 'data-group-input', rich: true,
    read: (key) => composerHooks.groupDraftText(key),
    clear: (key) => {
      if (state.chats?.groupDrafts) delete state.chats.groupDrafts[key];
      if (state.chats?.groupDraftSegments) delete state.chats.groupDraftSegments[key];
    },
    sending: (key) => groupSending(key),
  }),
]);

export const COMPOSER_HEIGHT_SELECTOR = COMPOSER_RESET_TARGETS.map((target) => target.selector).join(',');

const targetOf = (kind) => COMPOSER_RESET_TARGETS.find((target) => target.kind === kind) ?? null;

export function composerResetKey(kind, draftKey = '') {
  return draftKey ? `${kind}:${draftKey}` : String(kind);
}

export function markComposerReset(kind, draftKey = '') {
  if (!state.composerResetTokens || typeof state.composerResetTokens !== 'object') state.composerResetTokens = {};
  const key = composerResetKey(kind, draftKey);
  state.composerResetTokens[key] = (Number(state.composerResetTokens[key]) || 0) + 1;
}

/** Clears the draft and states the reset in one call, so the two never drift apart. */
export function clearComposerDraft(kind, draftKey = '') {
  const target = targetOf(kind);
  if (!target) return false;
  target.clear(draftKey);
  markComposerReset(kind, draftKey);
  return true;
}

/** The boxes on the page, found in one walk; a paint hands them to the lock, the reset and the heights in turn. */
export function composerFields(root = globalThis.document) {
  return queryOutsideRows(root, COMPOSER_HEIGHT_SELECTOR);
}

// Each box with its target.
function eachField(fields, visit) {
  for (const field of fields) {
    const target = COMPOSER_RESET_TARGETS.find((one) => field.matches(one.selector));
    visit(target, field, field.getAttribute(target.keyAttribute) ?? '');
  }
}

/** The box stays focused during a send; read-only keeps words from being typed and then eaten by the reset. */
export function applyComposerSendLock(root = globalThis.document, fields = composerFields(root)) {
  eachField(fields, (target, field, draftKey) => {
    const sending = target.sending(draftKey) === true;
    if (target.rich) {
      const editable = sending ? 'false' : 'true';
      if (field.getAttribute('contenteditable') !== editable) field.setAttribute('contenteditable', editable);
      const disabled = sending ? 'true' : 'false';
      if (field.getAttribute('aria-disabled') !== disabled) field.setAttribute('aria-disabled', disabled);
    } else if (field.readOnly !== sending) field.readOnly = sending;
  });
}

const appliedComposerResetTokens = new Map();
const composerFieldKeys = new WeakMap();

export function applyComposerReset(root = globalThis.document, fields = composerFields(root)) {
  eachField(fields, (target, field, draftKey) => {
    const resetKey = composerResetKey(target.kind, draftKey);
    const token = Number(state.composerResetTokens?.[resetKey]) || 0;
    // A node reused across conversations keeps the live value of the one
    // before: it is rekeyed and written whatever its token says.
    const rekeyed = composerFieldKeys.get(field) !== resetKey;
    if (!rekeyed && appliedComposerResetTokens.get(resetKey) === token) return;
    composerFieldKeys.set(field, resetKey);
    appliedComposerResetTokens.set(resetKey, token);
    if (target.rich) composerHooks.paintGroupEditor(field, draftKey);
    else {
      const draft = target.read(draftKey);
      if (field.value !== draft) field.value = draft;
    }
  });
}

const px = (value) => {
  const n = Number.parseFloat(value);
  return Number.isFinite(n) ? n : 0;
};

export function composerHeightMetrics(field, getStyle = globalThis.getComputedStyle) {
  if (!field || typeof getStyle !== 'function') return null;
  const style = getStyle(field);
  if (!style) return null;
  const padding = px(style.paddingTop) + px(style.paddingBottom);
  const border = px(style.borderTopWidth) + px(style.borderBottomWidth);
  let lineHeight = Number.parseFloat(style.lineHeight);
  if (!(Number.isFinite(lineHeight) && lineHeight > 0) || !/px$/.test(String(style.lineHeight).trim())) {
    lineHeight = Math.round(px(style.fontSize) * 1.45);
  }
  if (!(Number.isFinite(lineHeight) && lineHeight > 0)) return null;
  const chrome = style.boxSizing === 'border-box' ? padding + border : 0;
  return { padding, border, lineHeight, chrome };
}

// What each box held and how wide it was when last measured: a paint that
// changed neither has nothing to re-measure, and measuring is what costs
// (it lays the page out twice around a long conversation).
const composerWords = (field) => String(field.value ?? field.textContent ?? '');
const measuredComposers = createMeasuredBoxes((field) => syncComposerHeight(field));

// A box holding nothing: a field with no value, a room's editor with no text and no chip or line break.
const emptyBox = (field) => (field.tagName === 'TEXTAREA' ? field.value === ''
  : field.textContent === '' && !field.firstElementChild);

export function syncComposerHeight(field, getStyle = globalThis.getComputedStyle) {
  if (emptyBox(field)) {
    // A placeholder is guidance, not content: an empty box is one line, the
    // height its style sheet gives it (.cinput, [data-group-input]), so a
    // paint that opens a conversation reads nothing, not even the box's
    // computed padding (which lays the page out). The box's width is read
    // when the page has been laid out anyway (the resize observer).
    field.style.removeProperty('height');
    field.style.removeProperty('overflow-y');
    if (field.style.length === 0) field.removeAttribute('style');
    measuredComposers.noteMeasured(field, '', null);
    return true;
  }
  const metrics = composerHeightMetrics(field, getStyle);
  if (!metrics) return false;
  const width = field.clientWidth;
  const oldHeight = field.style.height;
  const oldScroll = field.scrollTop;
  // Measured at one line, the height a box of one line already has: typing
  // on one line changes no size around the box, which (contained, see
  // .cinput) then lays out and repaints alone.
  field.style.height = `${metrics.lineHeight + metrics.chrome}px`;
  const content = field.scrollHeight - metrics.padding;
  if (!(Number.isFinite(content) && content > 0)) {
    field.style.height = oldHeight;
    measuredComposers.noteMeasured(field, composerWords(field), width);
    return false;
  }
  const raw = content / metrics.lineHeight;
  const lines = Math.min(COMPOSER_MAX_VISIBLE_LINES, Math.max(1, Math.ceil(raw - 0.05)));
  field.style.height = `${lines * metrics.lineHeight + metrics.chrome}px`;
  field.style.overflowY = raw > COMPOSER_MAX_VISIBLE_LINES + 0.05 ? 'auto' : 'hidden';
  if (field.scrollTop !== oldScroll) field.scrollTop = oldScroll;
  measuredComposers.noteMeasured(field, composerWords(field), width);
  return true;
}

/** Every member box whose words or width changed since it was last measured. */
export function syncComposerHeights(root = globalThis.document, fields = composerFields(root)) {
  for (const field of fields) {
    if (measuredComposers.stale(field, composerWords(field))) syncComposerHeight(field);
  }
}

// ---------------------------------------------------------------------------
// The contact conversation's composer

/**
 * The task box's one check, for the orvik whose box it is: an orvik must be
 * chosen, its task draft must hold words, and no task may be on its way.
 * `holder` is the page state the drafts live in.
 */
export function taskDraftValidation(orvikId, holder = state) {
  const id = typeof orvikId === 'string' ? orvikId.trim() : '';
  return validateTaskDraft({ hasTeammate: id !== '', body: id ? String(holder?.orderDrafts?.[id] ?? '') : '',
    pending: holder?.orderPending === true });
}

export function chatContactComposer(row, orvik, { phoneView = null } = {}) {
  const orvikId = String(row?.identity ?? '');
  const contactId = String(row?.contactId ?? '');
  const draftKey = `${orvikId}::${contactId}`;
  const draft = contactDraftFor(orvikId, contactId);
  const pending = contactComposerSendPending();
  const name = String(row?.name || 'them');
  const codename = String(orvik?.codename || orvik?.display_name || 'your ORvik');
  if (row?.ownerDevice && phoneView && phoneView.canSend === false) {
    return '<div class="v6-composer" data-owner-phone-composer="disabled">'
      + `<p class="receipt">${escapeHtml(phoneView.nextStep ?? '')}</p></div>`;
  }
  if (row?.feedbackLine) {
    // Words only: no tray and no paperclip, so Send follows the words alone.
    const canSend = draft.trim() !== '' && !pending;
    const box = `<textarea class="cinput" rows="1" data-contact-input="${escapeHtml(draftKey)}"`
      + ` data-contact-orvik="${escapeHtml(orvikId)}" placeholder="${escapeHtml(`Message ${name}…`)}">`
      + `${escapeHtml(draft)}</textarea>`;
    const from = composerHooks.feedbackFrom?.(row, orvik)
      ?? `<div class="v7-from-row">${v7FromChip(orvikId)}`
        + '<span class="v7-from-words"> — the official feedback line takes words only, straight to the Quillmere team.</span></div>';
    const send = v7SendButton('data-action="contact-send-as"', 'Send', canSend, pending);
    return `<div class="v6-composer v7-composer" data-composer>${from}`
      + `<div class="crow v7-box">${box}${send}</div>${composerHooks.feedbackCard(row)}</div>`;
  }
  const gate = contactGate(orvikId, contactId, draft, pending);
  const send = v7SendButton('data-action="contact-send-as"', 'Send', gate.enabled, pending, gate.reason);
  const zone = row?.ownerDevice ? '' : ` data-file-drop-zone="conversation:${escapeHtml(row?.key ?? '')}"`;
  const box = `<textarea class="cinput" rows="1" data-contact-input="${escapeHtml(draftKey)}"`
    + ` data-contact-orvik="${escapeHtml(orvikId)}" data-stable-key="contact-composer-input"`
    + ` placeholder="${escapeHtml(`Message ${name} as ${codename}…`)}">${escapeHtml(draft)}</textarea>`;
  const phoneLine = row?.ownerDevice && phoneView?.nextStep
    ? `<p class="sendas">${escapeHtml(phoneView.nextStep)}</p>` : '';
  return `<div class="v6-composer v7-composer" data-composer${zone}>`
    + v7Tray(composerHooks.fileTray(row), String(row?.key ?? ''), '')
    + `<div class="crow v7-box">${chatAttachmentMenu('contact', row, orvik, orvikId)}${box}${send}</div>${phoneLine}</div>`;
}

const skillsSeen = new Map();

function attachTip(file, skills, importing, collab) {
  let tip = '';
  if (file && skills) tip = 'Attach — a file, or a skill';
  else if (skills) tip = 'Attach a skill';
  else if (file && importing) tip = 'Attach — a file, or import a skill';
  else if (file || importing) tip = 'Attach a file';
  if (!collab) return tip;
  return tip ? `${tip}, or start a collaboration` : 'Start a collaboration';
}

/**
 * The paperclip of a contact's or a room's box and, while it is open for
 * exactly this conversation and carrying orvik, its menu: the file from this
 * computer, the orvik's skills, the skill import, a collaboration, and the
 * menu's status line. Nothing at all when none of them is offered.
 */
export function chatAttachmentMenu(kind, row, orvik, carrierId) {
  const orvikId = String(carrierId ?? '');
  const owner = { conversationKey: String(row?.key ?? ''), orvikId };
  const open = attachMenuOpenFor(owner);
  const phone = kind === 'contact' && row?.ownerDevice === true;
  const file = composerHooks.fileItem(kind, row, orvikId);
  // The catalog is read when the menu opens; a closed paperclip's tooltip
  // goes by what the last opening found.
  if (open) skillsSeen.set(orvikId, composerHooks.skillsOf(orvikId) ?? []);
  const skills = (skillsSeen.get(orvikId) ?? [])
    .map((skill) => ({ skill, attrs: composerHooks.skillAttrs(kind, row, orvikId, skill) })).filter((one) => one.attrs);
  const importing = composerHooks.skillImport(orvikId);
  const collab = phone ? '' : composerHooks.collabAttrs(kind, row, orvikId);
  if (!file && !skills.length && !importing && !collab) return '';
  const trigger = v7AttachButton(attachTip(Boolean(file), skills.length > 0, Boolean(importing), Boolean(collab)), open);
  if (!open) return `<div class="v7-attach-wrap">${trigger}</div>`;
  const view = attachMenuView();
  let items = '';
  if (file) {
    const limit = `Up to ${file.limit}`;
    items += v7MenuItem('file', file.busy ? 'Sending…' : 'File from this computer', limit,
      `${file.attrs}${file.busy || !view.filePickEnabled ? ' disabled' : ''}`);
  }
  if (skills.length) {
    const target = kind === 'group' ? String(row?.groupId ?? '') : String(row?.contactId ?? '');
    const shown = state.chats?.attachSkillsOpen === target;
    const owner = String(orvik?.codename || orvik?.display_name || '').trim() || 'your ORvik';
    const count = `${skills.length} ${skills.length === 1 ? 'skill' : 'skills'}`;
    items += v7MenuItem('skill', `One of ${owner}'s skills`, count,
      `data-cv-attach-skill="${escapeHtml(target)}" aria-expanded="${shown}"`, shown ? '▴' : '▾');
    if (shown) {
      items += skills.map(({ skill, attrs }) => v7MenuItem('skill', String(skill?.name || 'Skill'), '',
        `${attrs}${file?.busy || view.busy ? ' disabled' : ''}`)).join('');
    }
  }
  items += importing;
  if (collab) items += v7MenuItem('collab', 'Start a collaboration', '', collab);
  return `<div class="v7-attach-wrap">${trigger}<div class="attach-menu" role="menu" data-attach-menu>`
    + `${items}${attachMenuStatusRow(view)}</div></div>`;
}

/** A Send patched in place while the owner types: the same gate, name and reason as a paint would give. */
export function patchSendButton(button, gate, label) {
  if (button.disabled === gate.enabled) button.disabled = !gate.enabled;
  const why = !gate.enabled && gate.reason ? gate.reason : '';
  const title = why || (button.getAttribute('aria-label') ?? label);
  if (button.title !== title) button.title = title;
  if (why) button.setAttribute('aria-description', why);
  else button.removeAttribute('aria-description');
}

/**
 * Typing in a contact box keeps its draft, but only while the box belongs to
 * the open conversation; the Send button follows in place, with no repaint.
 */
export function contactDraftInput(field) {
  const draftKey = field.getAttribute('data-contact-input') ?? '';
  const open = composerHooks.openContact();
  if (open && draftKey === `${open.orvikId}::${open.contactId}`
    && field.getAttribute('data-contact-orvik') === open.orvikId) {
    if (!state.contactDrafts || typeof state.contactDrafts !== 'object') state.contactDrafts = {};
    state.contactDrafts[draftKey] = field.value;
    const button = field.closest('.v7-box')?.querySelector('[data-action="contact-send-as"]');
    if (button) {
      const gate = contactGate(open.orvikId, open.contactId, field.value, contactComposerSendPending());
      patchSendButton(button, gate, 'Send');
    }
  }
  syncComposerHeight(field);
}
