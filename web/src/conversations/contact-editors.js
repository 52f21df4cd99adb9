// The three modal surfaces that act on one contact of one carrying orvik:
// the owner's name for it, the private note, and the two-press removal. The
// view rules live in the shared components; the writers here re-run them
// before sending, so the drawn button, the keystroke patch and the write can
// never disagree. After a write the contact list is re-read, not patched.

import {
  ContactNameEditor, ContactNoteEditor, ContactRemoveConfirm, contactNameEditorView, contactNoteView,
  CONTACT_NOTE_PRIVACY_LINE,
} from '../frame/components-dialogs.js';
import { contactNoteVerb } from '../frame/context-menu-model.js';
import { KVD_CONTACT_ID } from './contacts-cache.js';

export const CONTACT_REMOVE_UNAVAILABLE = "Quillmere couldn't check what removing this contact would do, so nothing was removed. Try again in a moment.";
export const CONTACT_REMOVE_FAILED = "That contact wasn't removed. Try again.";

const text = (value) => (value === undefined || value === null ? '' : String(value));

/**
 * `store` is the data store (contactSetAlias, contactSetNote, contactDelete,
 * contactDeleteConfirm, getError); `contacts` the contact caches;
 * `present(message, fallback)` the error presentation; `actionMessage(error)`
 * the typed failure's message; `toast`, `paint`, `closeMenu`,
 * `forceSummaries`, `forgetHistory(orvikId, contactId)`, `selectedKey`,
 * `clearSelection` and `onFeedbackLineRemoved(orvikId, key)` the screen's.
 */
export function createContactEditors({
  state, store, contacts, present = (message, fallback) => text(message) || fallback, actionMessage = (e) => text(e?.message),
  toast = () => {}, paint = () => {}, closeMenu = () => {}, forceSummaries = () => {}, forgetHistory = () => {},
  selectedKey = () => '', clearSelection = () => {}, onFeedbackLineRemoved = () => {}, nextFrame = (fn) => fn(),
}) {
  const chats = () => state.chats;

  function rowOf(identity, contactId) {
    return contacts.rowsOf(identity).find((row) => text(row?.contact_id) === text(contactId)) ?? null;
  }

  function contactNameFactsFor(identity, contactId, fallbackName) {
    const row = rowOf(identity, contactId);
    return { name: text(row?.name) || text(fallbackName), nameSource: text(row?.name_source) };
  }

  function contactNoteFactsFor(identity, contactId) {
    const row = rowOf(identity, contactId);
    return { note: row && Object.hasOwn(row, 'note') ? row.note : null,
      known: contacts.contactListSettled(identity) && row !== null };
  }

  const nameView = (edit) => contactNameEditorView({ ...contactNameFactsFor(edit.identity, edit.contactId, edit.fallbackName),
    draft: edit.draft, busy: edit.busy, error: edit.error });
  const noteView = (edit) => contactNoteView({ ...contactNoteFactsFor(edit.identity, edit.contactId), draft: edit.draft,
    busy: edit.busy, error: edit.error });

  function openEditor(slot, row, force) {
    if (row?.kind !== 'contact') return false;
    closeMenu();
    const base = { key: text(row.key), identity: text(row.identity), contactId: text(row.contactId), draft: null,
      busy: false, error: '' };
    chats()[slot] = slot === 'nameEdit' ? { ...base, fallbackName: text(row.name) } : base;
    contacts.loadContacts(base.identity, force);
    paint();
    nextFrame(() => {
      const input = globalThis.document?.querySelector(slot === 'nameEdit' ? '[data-cv-editnameinput]' : '[data-cv-editnoteinput]');
      if (!input) return;
      input.focus();
      const end = input.value.length;
      input.setSelectionRange?.(end, end);
    });
    return true;
  }

  const openContactNameEditor = (row) => openEditor('nameEdit', row, false);
  // A door whose job is to show words the owner stored may not open on
  // whatever the cache last held.
  const openContactNoteEditor = (row) => openEditor('noteEdit', row, true);

  function chatNameEditModal() {
    const edit = chats().nameEdit;
    if (!edit) return '';
    return ContactNameEditor({ contactId: edit.contactId, ...contactNameFactsFor(edit.identity, edit.contactId, edit.fallbackName),
      draft: edit.draft, busy: edit.busy, error: edit.error });
  }

  function chatNoteEditModal() {
    const edit = chats().noteEdit;
    if (!edit) return '';
    const facts = contactNoteFactsFor(edit.identity, edit.contactId);
    return ContactNoteEditor({ contactId: edit.contactId, title: contactNoteVerb(noteView(edit).hasNote), ...facts,
      draft: edit.draft, busy: edit.busy, error: edit.error });
  }

  /** A keystroke: the draft, and the save button's state and words from the same rule. */
  function typeDraft(slot, value) {
    const edit = chats()[slot];
    if (!edit) return null;
    edit.draft = text(value);
    const view = slot === 'nameEdit' ? nameView(edit) : noteView(edit);
    return { disabled: !view.canSave, label: edit.busy ? 'Saving…' : view.saveLabel };
  }

  function closeEditor(slot) {
    const open = chats()[slot];
    if (!open || open.busy) return false;
    chats()[slot] = null;
    paint();
    return true;
  }

  async function applyEdit(slot) {
    const edit = chats()[slot];
    if (!edit || edit.busy) return;
    const isName = slot === 'nameEdit';
    const view = isName ? nameView(edit) : noteView(edit);
    if (!view.canSave) return;
    const removing = view.removing;
    const value = view.value.trim();
    edit.busy = true;
    edit.error = '';
    paint();
    const answer = isName ? await store.contactSetAlias(edit.identity, edit.contactId, value)
      : await store.contactSetNote(edit.identity, edit.contactId, value);
    if (answer === null || answer === undefined) {
      const noun = isName ? 'name' : 'note';
      edit.error = present(store.getError(), removing ? `That ${noun} could not be removed. Try again.`
        : `That ${noun} could not be saved. Your text is kept — try again.`);
    } else {
      chats()[slot] = null;
      contacts.advanceContactListGeneration(edit.identity);
      contacts.loadContacts(edit.identity, true);
      if (isName) {
        forceSummaries();
        const saved = text(answer.alias) || value;
        toast(removing
          ? { title: 'Name removed', tone: 'green',
            body: 'You will see whatever name they go by from now on. The name you had chosen was only ever on this computer — they never see it.' }
          : { title: 'Name saved', tone: 'green', body: `${saved} is now the name you see. It stays on this computer — they never see it.` });
      } else {
        toast(removing
          ? { title: 'Note removed', tone: 'green', body: 'What you had written about them is gone from this computer.' }
          : { title: 'Note saved', tone: 'green', body: CONTACT_NOTE_PRIVACY_LINE });
      }
    }
    if (chats()[slot] === edit) edit.busy = false;
    paint();
  }

  async function openContactRemoveConfirm(row) {
    if (row?.kind !== 'contact') return false;
    closeMenu();
    const dialog = { key: text(row.key), identity: text(row.identity), contactId: text(row.contactId), name: text(row.name),
      sa: row.sa === true, feedbackLine: row.feedbackLine === true, pendingId: '', consequences: '', busy: true, error: '' };
    chats().removeDialog = dialog;
    paint();
    const notRemoved = (message) => {
      if (chats().removeDialog === dialog) chats().removeDialog = null;
      toast({ title: 'Not removed', tone: 'amber', body: present(message, CONTACT_REMOVE_UNAVAILABLE) });
      paint();
    };
    let answer;
    try {
      answer = await store.contactDelete(dialog.identity, dialog.contactId);
    } catch (error) {
      notRemoved(actionMessage(error));
      return true;
    }
    if (chats().removeDialog !== dialog) return true;
    if (answer === null || answer === undefined) {
      notRemoved(store.getError());
      return true;
    }
    dialog.pendingId = text(answer.pending_confirmation_id);
    dialog.consequences = text(answer.consequences);
    dialog.busy = false;
    paint();
    return true;
  }

  function chatRemoveConfirmModal() {
    const dialog = chats().removeDialog;
    if (!dialog) return '';
    return ContactRemoveConfirm({ contactId: dialog.contactId, name: dialog.name, consequences: dialog.consequences,
      busy: dialog.busy, error: dialog.error });
  }

  async function applyContactRemove() {
    const dialog = chats().removeDialog;
    if (!dialog || dialog.busy || !dialog.pendingId) return;
    dialog.busy = true;
    dialog.error = '';
    paint();
    let answer = null;
    let failure = '';
    try {
      answer = await store.contactDeleteConfirm(dialog.identity, dialog.contactId, dialog.pendingId);
      if (answer === null || answer === undefined) failure = store.getError();
    } catch (error) {
      failure = actionMessage(error);
    }
    if (answer === null || answer === undefined) {
      if (chats().removeDialog === dialog) {
        dialog.busy = false;
        dialog.error = present(failure, CONTACT_REMOVE_FAILED);
      }
      paint();
      return;
    }
    chats().removeDialog = null;
    forgetHistory(dialog.identity, dialog.contactId);
    contacts.advanceContactListGeneration(dialog.identity);
    contacts.removeCachedContact(dialog.identity, dialog.contactId);
    if (dialog.feedbackLine || dialog.contactId === KVD_CONTACT_ID) {
      if (!state.kvdKnownAbsentByOrvik) state.kvdKnownAbsentByOrvik = {};
      state.kvdKnownAbsentByOrvik[dialog.identity] = true;
      onFeedbackLineRemoved(dialog.identity, dialog.key);
    }
    if (selectedKey() === dialog.key) clearSelection();
    const name = dialog.name.trim() || 'This contact';
    toast({ title: 'Contact removed', tone: 'green',
      body: dialog.feedbackLine ? "kvd won't come back unless you add it again."
        : dialog.sa ? `${name} won't come back unless you add it again.` : `${name} keeps their copy of the conversation.` });
    contacts.loadContacts(dialog.identity, true);
    forceSummaries();
    paint();
  }

  function closeRemoveConfirm() {
    const dialog = chats().removeDialog;
    if (!dialog || dialog.busy) return false;
    chats().removeDialog = null; // the pending stays unanswered: nothing is removed
    paint();
    return true;
  }

  return {
    contactNameFactsFor, contactNoteFactsFor, openContactNameEditor, openContactNoteEditor, openContactRemoveConfirm,
    chatNameEditModal, chatNoteEditModal, chatRemoveConfirmModal, typeDraft,
    applyContactNameEdit: () => applyEdit('nameEdit'), applyContactNoteEdit: () => applyEdit('noteEdit'),
    applyContactRemove, closeNameEditor: () => closeEditor('nameEdit'), closeNoteEditor: () => closeEditor('noteEdit'),
    closeRemoveConfirm,
  };
}
