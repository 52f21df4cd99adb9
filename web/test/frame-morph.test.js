// The morph keeps what the owner is doing (typed text, caret, selection,
// open disclosures, a focused rich-text composer) and reuses keyed elements.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';

installDom();
const { htmlFragment, morphChildren, morphElement, patchStableRegion, stableNodeKey, forgetRegion } = await import('../src/frame/dom-morph.js');

let root;
beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
  root = document.getElementById('root');
});

const paint = (html) => morphChildren(root, htmlFragment(html));

test('a focused textarea keeps its text, caret and selection while its attributes follow the markup', () => {
  paint('<textarea id="draft" data-state="a" placeholder="Write">server text</textarea>');
  const field = root.querySelector('textarea');
  field.focus();
  field.value = 'what the owner typed';
  field.setSelectionRange(5, 9, 'backward');
  paint('<textarea id="draft" data-state="b" placeholder="Write more">newer server text</textarea>');
  assert.equal(root.querySelector('textarea'), field, 'the same element is reused');
  assert.equal(field.value, 'what the owner typed');
  assert.equal(document.activeElement, field);
  assert.deepEqual([field.selectionStart, field.selectionEnd, field.selectionDirection], [5, 9, 'backward']);
  assert.equal(field.getAttribute('data-state'), 'b');
  assert.equal(field.getAttribute('placeholder'), 'Write more');
});

test('an unfocused field takes the new value; a focused input keeps its own value attribute', () => {
  paint('<input id="a" value="one"><input id="b" value="one">');
  const [a, b] = root.querySelectorAll('input');
  b.focus();
  b.value = 'typed';
  paint('<input id="a" value="two"><input id="b" value="two">');
  assert.equal(a.value, 'two');
  assert.equal(b.value, 'typed');
  assert.equal(b.getAttribute('value'), 'one', 'the focused field keeps its value attribute too');
});

test('checkbox state: an unfocused box follows the markup, a focused one keeps its own', () => {
  paint('<input type="checkbox" id="x"><input type="checkbox" id="y">');
  const [x, y] = root.querySelectorAll('input');
  y.focus();
  y.checked = true;
  paint('<input type="checkbox" id="x" checked><input type="checkbox" id="y">');
  assert.equal(x.checked, true);
  assert.equal(y.checked, true);
  paint('<input type="checkbox" id="x"><input type="checkbox" id="y">');
  assert.equal(x.checked, false);
});

test('an open DETAILS stays open; a new DETAILS takes the state of its markup', () => {
  paint('<details class="more" id="d1"><summary>More</summary><p>x</p></details>');
  const details = root.querySelector('details');
  details.open = true;
  paint('<details class="more" id="d1"><summary>More</summary><p>y</p></details>');
  assert.equal(root.querySelector('details'), details);
  assert.equal(details.open, true);
  assert.equal(details.querySelector('p').textContent, 'y');
  paint('<details class="more" id="d1"></details><details class="fresh" id="d2" open></details>');
  assert.equal(root.querySelector('#d2').open, true);
});

test('keyed rows: removing the first row reuses the others; a row moved to the front keeps its element', () => {
  const list = (ids) => `<ul>${ids.map((id) => `<li data-stable-key="row:${id}">${id}</li>`).join('')}</ul>`;
  paint(list(['a', 'b', 'c']));
  const [, b, c] = root.querySelectorAll('li');
  paint(list(['b', 'c']));
  const after = root.querySelectorAll('li');
  assert.equal(after.length, 2);
  assert.equal(after[0], b);
  assert.equal(after[1], c);
  assert.equal(root.querySelector('[data-stable-key="row:a"]'), null);

  paint(list(['a', 'b', 'c']));
  const [, b2, c2] = root.querySelectorAll('li');
  paint(list(['c', 'a', 'b']));
  const moved = root.querySelectorAll('li');
  assert.equal(moved[0], c2, 'the moved row keeps its element');
  assert.notEqual(moved[2], b2, 'rows between are re-inserted as copies, never reused out of order');
  assert.deepEqual(Array.from(moved, (li) => li.textContent), ['c', 'a', 'b']);
});

test('a focused contenteditable keeps its children untouched; an unfocused one is morphed', () => {
  paint('<div id="composer" contenteditable="true"><span>hello</span></div><div id="other" contenteditable="true">old</div>');
  const composer = root.querySelector('#composer');
  const span = composer.firstChild;
  composer.focus();
  composer.appendChild(document.createTextNode(' owner text'));
  paint('<div id="composer" contenteditable="true" data-x="1"><b>replaced</b></div><div id="other" contenteditable="true">new</div>');
  assert.equal(composer.firstChild, span);
  assert.equal(composer.textContent, 'hello owner text');
  assert.equal(composer.getAttribute('data-x'), '1');
  assert.equal(root.querySelector('#other').textContent, 'new');
});

test('keyed and unkeyed nodes never match each other', () => {
  paint('<p>plain</p>');
  const plain = root.querySelector('p');
  paint('<p data-stable-key="k">keyed</p>');
  assert.notEqual(root.querySelector('p'), plain);
});

test('node keys follow their precedence', () => {
  const cases = [
    ['<div id="x" data-stable-key="s" data-component="C"></div>', 'id:x'],
    ['<div data-stable-key="s" data-component="C"></div>', 'stable:s'],
    ['<nav data-component="NavRail"></nav>', 'NAV:NavRail:'],
    ['<button data-nav="chats" data-orvik-id="o1"></button>', 'BUTTON::data-orvik-id=o1'],
    ['<button data-nav="chats"></button>', 'BUTTON::data-nav=chats'],
    ['<section class="panel big"></section>', 'SECTION:class:panel big'],
    ['<div class="panel"></div>', ''],
  ];
  for (const [html, expected] of cases) {
    assert.equal(stableNodeKey(htmlFragment(html).firstElementChild), expected, html);
  }
  assert.equal(stableNodeKey(document.createTextNode('t')), '');
});

test('a region whose string did not change is not touched; a forgotten region is patched again', () => {
  assert.equal(patchStableRegion(root, '<p id="p">one</p>'), true);
  root.querySelector('#p').textContent = 'changed by a feature';
  assert.equal(patchStableRegion(root, '<p id="p">one</p>'), false);
  assert.equal(root.textContent, 'changed by a feature');
  forgetRegion(root);
  assert.equal(patchStableRegion(root, '<p id="p">one</p>'), true);
  assert.equal(root.textContent, 'one');
});

test('an element whose markup moved its current item takes the attributes in place, unparsed; other changes are morphed', () => {
  const item = (id, current) => `<button class="nav-item" data-nav="${id}"${current ? ' aria-current="page"' : ''}>`
    + `<svg viewBox="0 0 20 20"><path d="M0 0h20"/></svg><span>${id}</span></button>`;
  const rail = (current, extra = '') => `<nav class="nav-rail" data-component="NavRail">${item('board', current === 'board')}`
    + `${item('chats', current === 'chats')}${extra}</nav>`;
  root.innerHTML = '<nav class="nav-rail"></nav>';
  const nav = root.firstElementChild;
  morphElement(nav, rail('board'));
  const buttons = Array.from(nav.querySelectorAll('button'));
  const parses = [];
  const descriptor = Object.getOwnPropertyDescriptor(window.Element.prototype, 'innerHTML');
  Object.defineProperty(window.Element.prototype, 'innerHTML', { ...descriptor, set(value) {
    if (this.tagName === 'TEMPLATE') parses.push(String(value));
    descriptor.set.call(this, value);
  } });
  try {
    const cases = [
      // name, the next markup, whether it is parsed
      ['the current item moved', rail('chats'), false],
      ['and back', rail('board'), false],
      ['an item added', rail('board', item('groups', false)), true],
    ];
    for (const [name, html, parsed] of cases) {
      parses.length = 0;
      morphElement(nav, html);
      assert.equal(parses.length > 0, parsed, `${name}: parsed`);
      const fresh = htmlFragment(html).firstElementChild;
      assert.ok(nav.isEqualNode(fresh), `${name}: shows its markup: ${nav.outerHTML}`);
      assert.ok(buttons.every((button, i) => nav.querySelectorAll('button')[i] === button), `${name}: items keep their elements`);
    }
  } finally {
    Object.defineProperty(window.Element.prototype, 'innerHTML', descriptor);
  }
});

test('htmlFragment runs no script and attaches nothing', () => {
  window.__ran = false;
  const fragment = htmlFragment('<img src="x" onerror="window.__ran = true"><script>window.__ran = true</script>');
  assert.equal(fragment.childNodes.length, 2);
  assert.equal(window.__ran, false);
  assert.equal(document.querySelector('img'), null);
});
