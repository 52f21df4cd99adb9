// The name and note editors and the two-press removal: what each door
// sends, what it shows on failure, and that only the button under the
// daemon's sentence answers the pending.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createContactEditors, CONTACT_REMOVE_UNAVAILABLE } from '../src/conversations/contact-editors.js';
import { createContactsCache } from '../src/conversations/contacts-cache.js';

const row = { kind: 'contact', key: 'c:o1:c1', identity: 'o1', contactId: 'c1', name: 'Ann', sa: false, feedbackLine: false };

function harness(rows = [{ contact_id: 'c1', name: 'Ann', name_source: 'local_alias', note: null }]) {
  const state = { chats: { nameEdit: null, noteEdit: null, removeDialog: null }, contactsByOrvik: {}, contactListGenerationByOrvik: {} };
  const calls = [];
  const toasts = [];
  let error = '';
  const answers = {};
  const store = {
    contactList: async () => ({ contacts: rows }),
    getError: () => error,
  };
  for (const name of ['contactSetAlias', 'contactSetNote', 'contactDelete', 'contactDeleteConfirm']) {
    store[name] = (...args) => { calls.push([name, ...args]); return answers[name]?.(...args); };
  }
  const contacts = createContactsCache({ state, contactList: store.contactList, setTimer: () => 0 });
  let selected = 'c:o1:c1';
  let summaries = 0;
  const lineRemoved = [];
  const editors = createContactEditors({
    state, store, contacts, toast: (entry) => toasts.push(entry), forceSummaries: () => { summaries += 1; },
    present: (message, fallback) => message || fallback,
    selectedKey: () => selected, clearSelection: () => { selected = ''; },
    onFeedbackLineRemoved: (orvikId, key) => lineRemoved.push([orvikId, key]),
  });
  const settle = async () => { for (let i = 0; i < 8; i += 1) await Promise.resolve(); };
  return { state, calls, toasts, answers, editors, contacts, settle, setError: (t) => { error = t; },
    selected: () => selected, summaries: () => summaries, lineRemoved };
}

test('the name editor sends the trimmed box, re-reads the list and toasts what was saved', async () => {
  const h = harness();
  assert.equal(h.editors.openContactNameEditor({ kind: 'group' }), false);
  assert.equal(h.editors.openContactNameEditor(row), true);
  await h.settle();
  assert.deepEqual(h.editors.typeDraft('nameEdit', '  '), { disabled: false, label: 'Remove name' });
  assert.deepEqual(h.editors.typeDraft('nameEdit', ' Annie '), { disabled: false, label: 'Save' });
  h.answers.contactSetAlias = async () => ({ status: 'ok', alias: 'Annie' });
  await h.editors.applyContactNameEdit();
  await h.settle();
  assert.deepEqual(h.calls.at(-1), ['contactSetAlias', 'o1', 'c1', 'Annie']);
  assert.equal(h.state.chats.nameEdit, null);
  assert.equal(h.state.contactListGenerationByOrvik.o1, 1);
  assert.equal(h.summaries(), 1);
  assert.deepEqual(h.toasts.at(-1), { title: 'Name saved', tone: 'green', body: 'Annie is now the name you see. It stays on this computer — they never see it.' });

  h.editors.openContactNameEditor(row);
  h.editors.typeDraft('nameEdit', 'Bo');
  h.answers.contactSetAlias = async () => null;
  h.setError('');
  await h.editors.applyContactNameEdit();
  assert.deepEqual([h.state.chats.nameEdit.busy, h.state.chats.nameEdit.draft, h.state.chats.nameEdit.error],
    [false, 'Bo', 'That name could not be saved. Your text is kept — try again.']);
});

test('the note editor waits for a settled list before anything can be saved', async () => {
  const h = harness([{ contact_id: 'c1', name: 'Ann', note: '   ' }]);
  h.editors.openContactNoteEditor(row);
  assert.deepEqual(h.editors.typeDraft('noteEdit', 'met at the fair'), { disabled: true, label: 'Save' });
  assert.match(h.editors.chatNoteEditModal(), /Waiting on this contact&#39;s details before a note can be saved\./);
  await h.settle();
  // A modal dialog named by its heading, like the name editor.
  assert.match(h.editors.chatNoteEditModal(),
    /role="dialog" aria-modal="true" aria-labelledby="contact-note-editor-title"[^>]*>.*<h3 id="contact-note-editor-title">Add a private note<\/h3>/);
  assert.deepEqual(h.editors.typeDraft('noteEdit', 'met at the fair'), { disabled: false, label: 'Save' });
  h.answers.contactSetNote = async () => ({ status: 'ok', note: 'met at the fair' });
  await h.editors.applyContactNoteEdit();
  assert.deepEqual(h.calls.at(-1), ['contactSetNote', 'o1', 'c1', 'met at the fair']);
  assert.equal(h.toasts.at(-1).title, 'Note saved');
  assert.equal(h.summaries(), 0);
});

test('removal: the confirm waits for the sentence, closing answers nothing, the second press removes', async () => {
  const daemonRows = [{ contact_id: 'c2', name: 'Bo' }];
  const h = harness(daemonRows);
  let release;
  h.answers.contactDelete = () => new Promise((resolve) => { release = resolve; });
  const opened = h.editors.openContactRemoveConfirm(row);
  assert.match(h.editors.chatRemoveConfirmModal(), /data-remove-pending="true">Checking what removing Ann would do…/);
  assert.match(h.editors.chatRemoveConfirmModal(), /data-cv-removeconfirm="c1" disabled>Remove contact/);
  await h.editors.applyContactRemove();
  assert.equal(h.calls.filter(([name]) => name === 'contactDeleteConfirm').length, 0);
  release({ status: 'confirm_required', pending_confirmation_id: 'p1', consequences: 'Removing Ann <erases> all.' });
  await opened;
  const shown = h.editors.chatRemoveConfirmModal();
  assert.match(shown, /data-remove-consequences="true">Removing Ann &lt;erases&gt; all\./);
  assert.match(shown, /data-cv-removeconfirm="c1">Remove contact/);

  assert.equal(h.editors.closeRemoveConfirm(), true);
  assert.equal(h.calls.filter(([name]) => name === 'contactDeleteConfirm').length, 0);

  h.answers.contactDelete = async () => ({ pending_confirmation_id: 'p2', consequences: 'Gone.' });
  await h.editors.openContactRemoveConfirm(row);
  h.answers.contactDeleteConfirm = async () => ({ status: 'deleted', orvik_id: 'o1', contact_id: 'c1' });
  h.state.contactsByOrvik.o1 = { rows: [{ contact_id: 'c1' }, { contact_id: 'c2' }], loaded: true, settledGeneration: 0 };
  await h.editors.applyContactRemove();
  assert.deepEqual(h.calls.at(-1), ['contactDeleteConfirm', 'o1', 'c1', 'p2']);
  assert.equal(h.state.chats.removeDialog, null);
  assert.deepEqual(h.state.contactsByOrvik.o1.rows.map((r) => r.contact_id), ['c2']);
  assert.equal(h.selected(), '');
  assert.deepEqual(h.toasts.at(-1), { title: 'Contact removed', tone: 'green', body: 'Ann keeps their copy of the conversation.' });
});

test("only the removal of the feedback line's own contact tells the consent card", async () => {
  const line = { ...row, key: 'c:o1:feedback-agent', contactId: 'feedback-agent', name: 'kvd', feedbackLine: true };
  for (const [removed, told] of [[row, []], [line, [['o1', 'c:o1:feedback-agent']]]]) {
    const h = harness();
    h.answers.contactDelete = async () => ({ pending_confirmation_id: 'p1', consequences: 'Gone.' });
    h.answers.contactDeleteConfirm = async () => ({ status: 'deleted', orvik_id: 'o1', contact_id: removed.contactId });
    await h.editors.openContactRemoveConfirm(removed);
    await h.editors.applyContactRemove();
    assert.equal(h.state.chats.removeDialog, null, removed.name);
    assert.deepEqual(h.lineRemoved, told, removed.name);
  }
});

test('a failed first turn says nothing was attempted; a late answer for another row is dropped', async () => {
  const h = harness();
  h.answers.contactDelete = async () => null;
  await h.editors.openContactRemoveConfirm(row);
  assert.equal(h.state.chats.removeDialog, null);
  assert.deepEqual(h.toasts.at(-1), { title: 'Not removed', tone: 'amber', body: CONTACT_REMOVE_UNAVAILABLE });

  let release;
  h.answers.contactDelete = () => new Promise((resolve) => { release = resolve; });
  const first = h.editors.openContactRemoveConfirm(row);
  const firstRelease = release;
  h.answers.contactDelete = async () => ({ pending_confirmation_id: 'p-b', consequences: 'Bo goes.' });
  await h.editors.openContactRemoveConfirm({ ...row, key: 'c:o1:c2', contactId: 'c2', name: 'Bo' });
  firstRelease({ pending_confirmation_id: 'p-a', consequences: 'Ann goes.' });
  await first;
  assert.deepEqual([h.state.chats.removeDialog.contactId, h.state.chats.removeDialog.pendingId], ['c2', 'p-b']);
});
