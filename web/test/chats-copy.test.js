// Copying one message through the system clipboard: its words on the
// clipboard and "Copied", a refused clipboard "Copy didn't work", a page
// without a clipboard never told "Copied", a card without words copying
// nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';

installDom();
const { state } = await import('../src/core/app-state.js');
const { installChatsContacts } = await import('../src/conversations/chats-contacts.js');

const dispatchHooks = { conversationCases: [], featureCases: [], actionWords: new Map(), onWindowFocus: [],
  onVisibilityChange: [], tickLoaders: [] };
installChatsContacts({ store: {}, render: () => {}, dispatchHooks });
const copyCase = dispatchHooks.conversationCases.find((one) => one.selector === '[data-cv-msgcopy]').handle;

state.contactHistory = { 'o1::c1': { rows: [{ message_id: 'm1', body: 'See you at nine' },
  { message_id: 'm2', body: '', preview: '' }] } };

// The document's navigator, with the clipboard each case needs.
function setClipboard(clipboard) {
  const navigator = globalThis.window.navigator;
  Object.defineProperty(navigator, 'clipboard', { value: clipboard, configurable: true });
  Object.defineProperty(globalThis, 'navigator', { value: navigator, configurable: true });
}

function press(mid) {
  const button = globalThis.document.createElement('button');
  button.setAttribute('data-cv-msgcopy', mid);
  return copyCase(button);
}

test('one message copied, refused, or without a clipboard', async () => {
  const written = [];
  const clipboards = [
    // [clipboard, toast title, body, tone, words written]
    [{ writeText: async (words) => { written.push(words); } }, 'Copied', 'The message text is on your clipboard.', 'green',
      ['See you at nine']],
    [{ writeText: async () => { throw new Error('NotAllowedError'); } }, "Copy didn't work",
      'Nothing was copied — try again.', 'amber', []],
    [undefined, "Copy didn't work", 'Nothing was copied — try again.', 'amber', []],
  ];
  for (const [clipboard, title, body, tone, words] of clipboards) {
    written.length = 0;
    state.toast = null;
    setClipboard(clipboard);
    await press('c:o1:c1:m1');
    assert.deepEqual([state.toast?.title, state.toast?.body, state.toast?.tone], [title, body, tone]);
    assert.deepEqual(written, words);
  }
  state.toast = null;
  setClipboard({ writeText: async (words) => written.push(words) });
  written.length = 0;
  await press('c:o1:c1:m2');
  assert.equal(state.toast, null, 'a message without words copies nothing');
  assert.deepEqual(written, []);
});
