// The composer rules: a stated reset empties a focused box once, a reused box
// shows its own conversation's draft, the box is read-only while its send is
// in flight, and the height grows a line at a time to five lines.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';

installDom();
const { state } = await import('../src/core/app-state.js');
const {
  applyComposerReset, applyComposerSendLock, chatContactComposer, clearComposerDraft, COMPOSER_HEIGHT_SELECTOR,
  composerHooks, composerResetKey, contactDraftInput, syncComposerHeight, taskDraftValidation,
} = await import('../src/conversations/contact-composer.js');

function mountBox(html) {
  document.body.innerHTML = html;
  return document.body.firstElementChild;
}

test('a landed send empties the focused box once; later typing is never overwritten', () => {
  state.contactDrafts = { 'o1::c1': 'hello' };
  state.composerResetTokens = {};
  const box = mountBox('<textarea data-contact-input="o1::c1"></textarea>');
  applyComposerReset();
  assert.equal(box.value, 'hello', 'first paint writes the draft');
  box.focus();
  box.value = 'hello there';
  applyComposerReset();
  assert.equal(box.value, 'hello there', 'ordinary typing is left alone');
  assert.equal(clearComposerDraft('contact', 'o1::c1'), true);
  assert.equal(state.composerResetTokens[composerResetKey('contact', 'o1::c1')], 1);
  assert.equal(state.contactDrafts['o1::c1'], undefined);
  applyComposerReset();
  assert.equal(document.activeElement, box);
  assert.equal(box.value, '', 'the reset applies to the focused box');
  box.value = 'next words';
  applyComposerReset();
  assert.equal(box.value, 'next words', 'a token applied once is not applied again');
  assert.equal(clearComposerDraft('rename', 'x'), false, 'a field that is no member is never cleared');
});

test('a box reused for another conversation shows that conversation\'s draft, never the first one\'s text', () => {
  state.contactDrafts = { 'o1::a': 'for a', 'o1::b': 'for b' };
  const box = mountBox('<textarea data-contact-input="o1::a"></textarea>');
  applyComposerReset();
  box.value = 'for a, typed more';
  box.setAttribute('data-contact-input', 'o1::b');
  applyComposerReset();
  assert.equal(box.value, 'for b');
});

test('the box is read-only exactly while a send is in flight; a rich editor is locked through its attributes', () => {
  const root = mountBox('<div><textarea data-contact-input="o1::c1"></textarea>'
    + '<div data-group-input="g1" contenteditable="true"></div><textarea data-order-input="o1"></textarea></div>');
  const [box, editor, order] = [root.children[0], root.children[1], root.children[2]];
  const cases = [
    [{ contactSendPending: true }, [true, 'true', false]],
    [{ contactSendPending: false, feedbackSendPending: { o1: true } }, [true, 'true', false]],
    [{ contactSendPending: {}, feedbackSendPending: {} }, [false, 'true', false]],
    [{ chats: { ...state.chats, groupSendPending: { g1: true } }, orderPending: true }, [false, 'false', true]],
  ];
  for (const [patch, [boxLocked, editable, orderLocked]] of cases) {
    Object.assign(state, { contactSendPending: false, feedbackSendPending: {}, orderPending: false },
      { chats: { ...state.chats, groupSendPending: {} } }, patch);
    applyComposerSendLock();
    assert.equal(box.readOnly, boxLocked, JSON.stringify(patch));
    assert.equal(editor.getAttribute('contenteditable'), editable);
    assert.equal(editor.getAttribute('aria-disabled'), editable === 'true' ? 'false' : 'true');
    assert.equal(order.readOnly, orderLocked);
  }
  Object.assign(state, { contactSendPending: false, feedbackSendPending: {}, orderPending: false });
  assert.equal(COMPOSER_HEIGHT_SELECTOR,
    '[data-order-input],[data-contact-input],[data-phone-send-input],[data-group-input]');
});

test('height: one line when empty, a line at a time up to five, then it scrolls', () => {
  const box = mountBox('<textarea data-contact-input="k"></textarea>');
  let contentHeight = 0;
  Object.defineProperty(box, 'scrollHeight', { get: () => contentHeight + 8 });
  const style = (extra = {}) => () => ({ paddingTop: '4px', paddingBottom: '4px', borderTopWidth: '1px',
    borderBottomWidth: '1px', lineHeight: '20px', fontSize: '14px', boxSizing: 'border-box', ...extra });
  const cases = [
    ['', 999, '', '', 'an empty box is one line whatever the placeholder: the height its style sheet gives'],
    ['   ', 20, '30px', 'hidden', 'spaces are measured by their content'],
    ['two', 40, '50px', 'hidden', ''],
    ['five', 101, '110px', 'hidden', '5.05 lines still counts as five'],
    ['six', 120, '110px', 'auto', 'six lines: five tall, scrolls inside'],
    ['back to two', 40, '50px', 'hidden', ''],
  ];
  for (const [value, height, expected, overflow, why] of cases) {
    box.value = value;
    contentHeight = height;
    assert.equal(syncComposerHeight(box, style()), true);
    assert.equal(box.style.height, expected, why || value);
    assert.equal(box.style.overflowY, overflow, why || value);
  }
  box.value = 'x';
  contentHeight = 40;
  syncComposerHeight(box, style({ lineHeight: 'normal', fontSize: '20px', boxSizing: 'content-box' }));
  assert.equal(box.style.height, '58px', 'normal line height falls back to the font size times 1.45, no chrome');
  box.style.height = '31px';
  box.style.overflowY = 'scroll';
  contentHeight = -8;
  assert.equal(syncComposerHeight(box, style()), false);
  assert.equal(box.style.height, '31px', 'a box that cannot be measured keeps its height');
  assert.equal(box.style.overflowY, 'scroll');
});

test('an empty box is sized without reading the layout; a box with words reads it', () => {
  for (const html of ['<textarea data-contact-input="k" style="height: 70px; overflow-y: auto"></textarea>',
    '<div data-group-input="g" contenteditable="true" style="height: 70px; overflow-y: auto"></div>']) {
    emptyBoxReadsNothing(mountBox(html));
  }
});

function emptyBoxReadsNothing(box) {
  // Each layout read of the box is counted: reading one, or its computed
  // padding, lays the page out.
  let reads = 0;
  for (const name of ['scrollHeight', 'clientWidth', 'offsetHeight', 'scrollTop']) {
    Object.defineProperty(box, name, { configurable: true, get: () => { reads += 1; return 40; }, set: () => {} });
  }
  const style = () => {
    reads += 1;
    return { paddingTop: '4px', paddingBottom: '4px', borderTopWidth: '1px', borderBottomWidth: '1px',
      lineHeight: '20px', fontSize: '14px', boxSizing: 'border-box' };
  };
  assert.equal(syncComposerHeight(box, style), true);
  assert.equal(box.getAttribute('style'), null, 'the box emptied of its words is one line again, as its style sheet has it');
  assert.equal(reads, 0, 'an empty box reads no layout');
  if (box.tagName === 'TEXTAREA') box.value = 'words';
  else box.textContent = 'words';
  assert.equal(syncComposerHeight(box, style), true);
  assert.ok(reads > 0, 'a box with words is measured');
}

test('a repaint keeps a measured box\'s height: the next paint measures nothing', async () => {
  const { morphElement } = await import('../src/frame/dom-morph.js');
  const { syncComposerHeights } = await import('../src/conversations/contact-composer.js');
  const markup = (label) => `<div><p>${label}</p><textarea class="cinput" data-contact-input="o1::c1"></textarea></div>`;
  const host = mountBox(`<section>${markup('first')}</section>`);
  // The box's style as the page's sheet gives it (jsdom computes no sheet).
  globalThis.getComputedStyle = () => ({ paddingTop: '8px', paddingBottom: '8px', borderTopWidth: '1px',
    borderBottomWidth: '1px', lineHeight: '20px', fontSize: '14px', boxSizing: 'border-box' });
  const box = host.querySelector('textarea');
  let measures = 0;
  Object.defineProperty(box, 'scrollHeight', { configurable: true, get: () => { measures += 1; return 48; } });
  box.value = 'two lines of words';
  syncComposerHeights(document);
  assert.equal(measures, 1);
  const height = box.style.height;
  assert.ok(height, 'the box with words holds the height it was measured at');
  morphElement(host, `<section>${markup('second')}</section>`);
  assert.equal(host.querySelector('p').textContent, 'second', 'the repaint reached the box\'s part of the page');
  assert.equal(host.querySelector('textarea'), box);
  assert.equal(box.style.height, height, 'the repaint kept the measured height');
  syncComposerHeights(document);
  assert.equal(measures, 1, 'an unchanged box is not measured again');
  delete globalThis.getComputedStyle;
});

test('the contact composer: a plain round Send enabled for a non-blank draft with no send pending', () => {
  const row = { identity: 'o1', contactId: 'c1', key: 'c:o1:c1', name: 'Ana <A>' };
  const orvik = { codename: 'Pim' };
  const cases = [
    ['', false, true],
    ['  \n ', false, true],
    ['hi', false, false],
    ['hi', true, true],
  ];
  for (const [draft, pending, disabled] of cases) {
    state.contactDrafts = { 'o1::c1': draft };
    state.contactSendPending = pending;
    const html = mountBox(chatContactComposer(row, orvik));
    const send = html.querySelector('[data-action="contact-send-as"]');
    assert.equal(send.disabled, disabled, JSON.stringify([draft, pending]));
    assert.equal(send.getAttribute('aria-label'), pending ? 'Sending…' : 'Send');
    const box = html.querySelector('textarea.cinput');
    assert.equal(box.getAttribute('placeholder'), 'Message Ana <A> as Pim…');
    assert.equal(box.getAttribute('data-stable-key'), 'contact-composer-input');
    assert.equal(html.getAttribute('data-file-drop-zone'), 'conversation:c:o1:c1');
    // No file picker and no skills: the paperclip still offers a collaboration.
    assert.equal(html.querySelector('[data-cv-attach="true"]').title, 'Start a collaboration');
  }
  state.contactSendPending = false;
  const feedback = mountBox(chatContactComposer({ ...row, contactId: 'feedback-agent', feedbackLine: true,
    name: 'Quillmere' }, orvik));
  assert.match(feedback.textContent, /the official feedback line takes words only, straight to the Quillmere team\./);
  assert.equal(feedback.querySelector('textarea').hasAttribute('data-stable-key'), false);
  assert.equal(feedback.querySelector('[data-cv-attach]'), null, 'the feedback line takes words only');
  const phone = mountBox(chatContactComposer({ ...row, contactId: 'p1', ownerDevice: true }, orvik));
  assert.equal(phone.querySelector('[data-cv-attach]'), null, 'a phone with nothing to attach shows no paperclip');
});

test('typing keeps the open conversation\'s draft and turns its Send on in place', () => {
  state.contactDrafts = {};
  state.contactSendPending = false;
  const composer = mountBox(chatContactComposer({ identity: 'o1', contactId: 'c1', key: 'c:o1:c1', name: 'Ana' },
    { codename: 'Pim' }));
  const box = composer.querySelector('textarea');
  const send = composer.querySelector('[data-action="contact-send-as"]');
  composerHooks.openContact = () => ({ orvikId: 'o1', contactId: 'c1' });
  box.value = 'hi';
  contactDraftInput(box);
  assert.equal(state.contactDrafts['o1::c1'], 'hi');
  assert.equal(send.disabled, false);
  composerHooks.openContact = () => ({ orvikId: 'o1', contactId: 'other' });
  box.value = 'stray';
  contactDraftInput(box);
  assert.equal(state.contactDrafts['o1::c1'], 'hi', 'a box of another conversation writes nothing');
  composerHooks.openContact = () => null;
});

test("the task box's check reads the orvik's own draft and the task on its way", () => {
  state.orderDrafts = { o1: 'Tidy the notes', o2: '   ' };
  const cases = [
    // orvik, task on its way, ok, reason, hint
    ['o1', false, true, '', ''],
    ['o2', false, false, 'empty', 'Describe one task before sending.'],
    ['o3', false, false, 'empty', 'Describe one task before sending.'],
    ['', false, false, 'no-teammate', 'Choose an ORvik first.'],
    ['o1', true, false, 'sending', 'Sending…'],
    ['', true, false, 'sending', 'Sending…'],
  ];
  for (const [orvikId, pending, ok, reason, hint] of cases) {
    state.orderPending = pending;
    assert.deepEqual(taskDraftValidation(orvikId), { ok, reason, hint }, `${orvikId || 'no orvik'}, pending ${pending}`);
  }
  state.orderPending = false;
});
