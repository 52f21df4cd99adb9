// The click cases of the Chats surfaces in their stated order: the first
// case that finds its element above the clicked one wins.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import {
  CHATS_ACTION_CASE_ORDER, CHATS_CONVERSATION_CASE_ORDER, firstChatsCase, orderChatsCases,
} from '../src/conversations/chats-case-order.js';

const { document } = new JSDOM(`<body>
  <div class="row-wrap">
    <div class="chat-row" role="button" data-cv-open="c:o1:c1" data-cv-row="c:o1:c1">
      <span id="title">Ana</span>
      <span class="bubble"><button id="msgmore" data-cv-msgmore="m1"><svg id="msgmore-icon"></svg></button></span>
    </div>
    <button id="rowmore" data-ux7-rowmenu="c:o1:c1"><svg id="rowmore-icon"></svg></button>
  </div>
  <div data-global-message-search-results><button id="hit" data-cv-message-search-hit="0" data-cv-open="c:o1:c1">
    <span id="hit-text">budget</span></button></div>
  <div data-alerts-collapse><button id="decide" data-pairing-decide="approve" data-pairing-request="r1"
    data-pairing-orvik="o1">Accept</button></div>
  <div data-sys-move-open="restore"><button id="restore" data-move-restore-jump>Restore</button></div>
</body>`).window;

// Registered the way features register them: in no useful order, the
// frame's and other parts' cases mixed in.
const registered = (selectors) => selectors.map((selector) => ({ selector, handle: selector }));
const conversation = orderChatsCases(registered(['[data-cv-open]', '[data-cv-readretry]', '[data-sys-move-open]',
  '[data-move-restore-jump]', '[data-cv-message-search-hit]', '[data-cv-pin]', '[data-cv-msgmore]']));
const action = orderChatsCases(registered(['[data-alerts-collapse]', '[data-pairing-decide]']), CHATS_ACTION_CASE_ORDER, []);

test('the stated order puts listed cases first and others after, as registered', () => {
  assert.deepEqual(conversation.map((c) => c.selector), ['[data-cv-msgmore]', '[data-cv-message-search-hit]',
    '[data-cv-open]', '[data-cv-pin]', '[data-cv-readretry]', '[data-move-restore-jump]', '[data-sys-move-open]']);
  assert.equal(new Set(CHATS_CONVERSATION_CASE_ORDER).size, CHATS_CONVERSATION_CASE_ORDER.length);
  assert.equal(new Set(CHATS_ACTION_CASE_ORDER).size, CHATS_ACTION_CASE_ORDER.length);
});

test('the first case to find its element wins', () => {
  const cases = [
    // [clicked element id, dispatcher cases, the case that runs (or null), the element it acts on]
    ['title', conversation, '[data-cv-open]', 'c:o1:c1'],
    ['msgmore-icon', conversation, '[data-cv-msgmore]', 'm1'],
    ['rowmore-icon', conversation, null, null],
    ['rowmore', conversation, null, null],
    ['hit-text', conversation, '[data-cv-message-search-hit]', '0'],
    ['restore', conversation, '[data-move-restore-jump]', ''],
    ['decide', action, '[data-pairing-decide]', 'approve'],
  ];
  for (const [id, list, selector, value] of cases) {
    const found = firstChatsCase(document.getElementById(id), list);
    assert.equal(found?.selector ?? null, selector, id);
    if (selector) {
      const attribute = selector.slice(1, -1);
      assert.equal(found.element.getAttribute(attribute), value, id);
    }
  }
  assert.equal(firstChatsCase(null, conversation), null);
});
