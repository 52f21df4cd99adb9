// Keyed lists: a repaint parses and touches only the rows whose HTML changed,
// keeps focus and caret, and still adds, removes and reorders rows right.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, mutationsOf } from './frame-harness.js';

installDom();
const { patchStableRegion, replaceRegion } = await import('../src/frame/dom-morph.js');
const { KeyedList, drawnKeyedLists, queryOutsideRows, rowHtml, setCurrentRow } = await import('../src/frame/keyed-list.js');

let root;
beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
  root = document.getElementById('root');
});

const row = (id, text = `Row ${id}`) => ({ key: `row:${id}`,
  html: `<li data-stable-key="row:${id}"><span class="name">${text}</span><input class="note" value="note ${id}"></li>` });
const screen = (rows, heading = 'Team', since = null) => `<section class="board"><h2>${heading}</h2>`
  + `${KeyedList({ listKey: 'board', attrs: 'class="board-list"', rows, since })}</section>`;
const keysShown = () => Array.from(root.querySelectorAll('.board-list > li'), (li) => li.dataset.stableKey.slice(4));
const rowsOf = (ids) => ids.map((id) => row(id));

// Every node a paint adds, removes or patches, reported by the row (or
// outside part) it lies in.
function touchedBy(paint) {
  const { records, where } = mutationsOf(root, paint);
  const touched = new Set();
  let moved = 0;
  for (const record of records) {
    if (record.type === 'childList') {
      for (const node of record.addedNodes) touched.add(where(node));
      if (record.target.classList?.contains('board-list')) moved += record.addedNodes.length;
      if (record.removedNodes.length && !record.target.classList?.contains('board-list')) touched.add(where(record.target));
      for (const node of record.removedNodes) if (node.dataset?.stableKey) touched.add(`gone ${node.dataset.stableKey}`);
    } else {
      touched.add(where(record.target));
    }
  }
  return { touched: [...touched].sort(), moved };
}

// The HTML a paint hands the parser, every template's innerHTML joined.
function parsedBy(paint) {
  const descriptor = Object.getOwnPropertyDescriptor(window.Element.prototype, 'innerHTML');
  const parsed = [];
  Object.defineProperty(window.Element.prototype, 'innerHTML', { ...descriptor, set(value) {
    if (this.tagName === 'TEMPLATE') parsed.push(String(value));
    descriptor.set.call(this, value);
  } });
  try {
    paint();
  } finally {
    Object.defineProperty(window.Element.prototype, 'innerHTML', descriptor);
  }
  return parsed.join('');
}

test('the list markup is its container alone; the paint puts the rows inside it', () => {
  const html = screen(rowsOf(['a', 'b']));
  assert.equal(html, '<section class="board"><h2>Team</h2><ul class="board-list" data-keyed-list="board"></ul></section>');
  replaceRegion(root, html);
  assert.match(root.innerHTML, /<ul class="board-list" data-keyed-list="board"><li data-stable-key="row:a">.*row:b.*<\/ul>/);
  // A list drawn into another list's row is filled as well, and rows drawn later are drawn then.
  const inner = KeyedList({ listKey: 'notes', tag: 'ol', rows: [{ key: 'n', version: 1, draw: () => '<li data-stable-key="n">note</li>' }] });
  const outer = KeyedList({ listKey: 'outer', rows: [{ key: 'o', html: `<li data-stable-key="o">${inner}</li>` }] });
  replaceRegion(root, outer);
  assert.equal(root.innerHTML, '<ul data-keyed-list="outer"><li data-stable-key="o">'
    + '<ol data-keyed-list="notes"><li data-stable-key="n">note</li></ol></li></ul>');
});

test('with 2,000 rows painted, one changed row is the only node touched; focus and caret elsewhere are kept', () => {
  const ids = Array.from({ length: 2000 }, (_, i) => String(i));
  replaceRegion(root, screen(rowsOf(ids)));
  assert.equal(root.querySelectorAll('.board-list > li').length, 2000);
  const before = Array.from(root.querySelectorAll('.board-list > li'));
  const field = before[10].querySelector('input');
  field.focus();
  field.value = 'what the owner typed';
  field.setSelectionRange(4, 9, 'backward');

  const rows = rowsOf(ids);
  rows[1500] = row('1500', 'Row 1500, renamed');
  let parsed = '';
  const { touched, moved } = touchedBy(() => {
    parsed = parsedBy(() => patchStableRegion(root, screen(rows)));
  });
  assert.deepEqual(touched, ['row:1500']);
  assert.ok(parsed.includes('Row 1500, renamed'));
  assert.ok(!parsed.includes('Row 1499') && parsed.length < 400, `only the changed row is parsed: ${parsed}`);
  assert.equal(moved, 0);
  const after = Array.from(root.querySelectorAll('.board-list > li'));
  assert.ok(after.every((li, i) => li === before[i]), 'every row keeps its element');
  assert.equal(after[1500].querySelector('.name').textContent, 'Row 1500, renamed');
  assert.equal(document.activeElement, field);
  assert.equal(field.value, 'what the owner typed');
  assert.deepEqual([field.selectionStart, field.selectionEnd, field.selectionDirection], [4, 9, 'backward']);

  // A change outside the list touches nothing inside it.
  assert.deepEqual(touchedBy(() => patchStableRegion(root, screen(rows, 'Team board'))).touched, ['outside']);
  // Every row changed: each is patched in its own element.
  const renamed = ids.map((id) => row(id, `Renamed ${id}`));
  patchStableRegion(root, screen(renamed));
  const all = Array.from(root.querySelectorAll('.board-list > li'));
  assert.ok(all.every((li, i) => li === before[i] && li.querySelector('.name').textContent === `Renamed ${i}`));
});

test('rows added, removed and reordered land in order; kept rows keep their elements; few rows move', () => {
  const cases = [
    // name, before, after, rows inserted or moved
    ['one added in the middle', 'abcde', 'abXcde', 1],
    ['one added at each end', 'abc', 'XabcY', 2],
    ['one removed', 'abcde', 'abde', 0],
    ['all removed', 'abc', '', 0],
    ['from none', '', 'abc', 3],
    ['last moved to the front', 'abcde', 'eabcd', 1],
    ['first moved to the end', 'abcde', 'bcdea', 1],
    ['first and last swapped', 'abcde', 'ebcda', 2],
    ['reversed', 'abcd', 'dcba', 3],
    ['moved, added and removed at once', 'abcdef', 'fXbdc', 3],
  ];
  for (const [name, from, to, expectedMoves] of cases) {
    replaceRegion(root, screen(rowsOf([...from])));
    const elements = new Map(Array.from(root.querySelectorAll('.board-list > li'), (li) => [li.dataset.stableKey, li]));
    const { moved } = touchedBy(() => patchStableRegion(root, screen(rowsOf([...to]))));
    assert.deepEqual(keysShown(), [...to], name);
    for (const li of root.querySelectorAll('.board-list > li')) {
      const kept = elements.get(li.dataset.stableKey);
      if (kept) assert.equal(li, kept, `${name}: ${li.dataset.stableKey} keeps its element`);
      assert.equal(li.querySelector('.name').textContent, `Row ${li.dataset.stableKey.slice(4)}`, name);
    }
    assert.equal(moved, expectedMoves, name);
  }
});

test('a focused field in a row that moves keeps focus, text and caret', () => {
  patchStableRegion(root, screen(rowsOf([...'abcde'])));
  const field = root.querySelector('[data-stable-key="row:a"] input');
  field.focus();
  field.value = 'draft';
  field.setSelectionRange(1, 3);
  patchStableRegion(root, screen(rowsOf([...'bcdea'])));
  assert.deepEqual(keysShown(), [...'bcdea']);
  assert.equal(root.querySelector('[data-stable-key="row:a"] input'), field);
  assert.equal(document.activeElement, field);
  assert.equal(field.value, 'draft');
  assert.deepEqual([field.selectionStart, field.selectionEnd], [1, 3]);
});

test('a changed row follows the morph rules: its focused field keeps what the owner typed', () => {
  patchStableRegion(root, screen(rowsOf([...'ab'])));
  const field = root.querySelector('[data-stable-key="row:b"] input');
  field.focus();
  field.value = 'typed';
  field.setSelectionRange(2, 2);
  patchStableRegion(root, screen([row('a'), row('b', 'Bee')]));
  assert.equal(root.querySelector('[data-stable-key="row:b"] .name').textContent, 'Bee');
  assert.equal(document.activeElement, field);
  assert.equal(field.value, 'typed');
  assert.equal(field.selectionStart, 2);
});

test('a list the morph inserts, or one empty before, is filled; duplicate keys do not share an element', () => {
  patchStableRegion(root, '<p>loading</p>');
  patchStableRegion(root, screen(rowsOf([...'abc'])));
  assert.deepEqual(keysShown(), [...'abc']);
  patchStableRegion(root, screen([]));
  assert.deepEqual(keysShown(), []);
  patchStableRegion(root, screen(rowsOf([...'ab'])));
  assert.deepEqual(keysShown(), [...'ab']);
  patchStableRegion(root, screen(rowsOf([...'aba'])));
  assert.deepEqual(keysShown(), [...'aba']);
  const shown = root.querySelectorAll('.board-list > li');
  assert.notEqual(shown[0], shown[2]);
});

test('a row a feature changed itself stays through a paint of the same rows', () => {
  patchStableRegion(root, screen(rowsOf([...'ab'])));
  root.querySelector('[data-stable-key="row:a"] .name').textContent = 'changed by a feature';
  patchStableRegion(root, screen(rowsOf([...'ab']), 'Team again'));
  assert.equal(root.querySelector('[data-stable-key="row:a"] .name').textContent, 'changed by a feature');

  // A row element replaced by hand: the element now carrying the key is the one morphed.
  const stand = document.createElement('li');
  stand.dataset.stableKey = 'row:b';
  stand.innerHTML = '<span class="name">by hand</span>';
  root.querySelector('[data-stable-key="row:b"]').replaceWith(stand);
  patchStableRegion(root, screen([row('a'), row('b', 'Bee')]));
  assert.equal(root.querySelector('[data-stable-key="row:b"]'), stand);
  assert.equal(stand.querySelector('.name').textContent, 'Bee');
  assert.deepEqual(keysShown(), ['a', 'b']);
});

// Rows that name a version: `draws` counts each row's drawing by key.
const draws = new Map();
const versioned = (id, version, text = `Row ${id} v${version}`) => ({ key: `row:${id}`, version,
  draw: () => {
    draws.set(id, (draws.get(id) ?? 0) + 1);
    return `<li data-stable-key="row:${id}"><span class="name">${text}</span></li>`;
  } });

test('versioned rows: an unchanged version is neither drawn nor touched; a changed one is drawn and patched in place', () => {
  const cases = [
    // name, before, after ([id, version] pairs), rows drawn for the after paint
    ['nothing changed', [['a', 1], ['b', 1], ['c', 1]], [['a', 1], ['b', 1], ['c', 1]], []],
    ['one version changed', [['a', 1], ['b', 1], ['c', 1]], [['a', 1], ['b', 2], ['c', 1]], ['b']],
    ['reordered, versions kept', [['a', 1], ['b', 1], ['c', 1]], [['c', 1], ['a', 1], ['b', 1]], []],
    ['one removed, one added', [['a', 1], ['b', 1], ['c', 1]], [['a', 1], ['c', 1], ['d', 1]], ['d']],
    ['moved and changed at once', [['a', 1], ['b', 1], ['c', 1]], [['b', 3], ['c', 1], ['a', 1]], ['b']],
    ['all removed', [['a', 1], ['b', 1]], [], []],
  ];
  for (const [name, before, after, drawn] of cases) {
    replaceRegion(root, screen(before.map(([id, v]) => versioned(id, v))));
    const elements = new Map(Array.from(root.querySelectorAll('.board-list > li'), (li) => [li.dataset.stableKey, li]));
    draws.clear();
    let contentTouchedIn = [];
    const { touched } = touchedBy(() => {
      const observer = new window.MutationObserver(() => {});
      observer.observe(root, { subtree: true, childList: true, attributes: true, characterData: true });
      patchStableRegion(root, screen(after.map(([id, v]) => versioned(id, v))));
      contentTouchedIn = [...new Set(observer.takeRecords().filter((record) => !record.target.classList?.contains('board-list'))
        .map((record) => (record.target.nodeType === 1 ? record.target : record.target.parentElement)
          .closest('[data-stable-key]')?.dataset.stableKey ?? 'outside'))].sort();
      observer.disconnect();
    });
    assert.deepEqual([...draws.keys()].sort(), drawn, `${name}: rows drawn`);
    assert.deepEqual(keysShown(), after.map(([id]) => id), `${name}: order`);
    for (const li of root.querySelectorAll('.board-list > li')) {
      const id = li.dataset.stableKey.slice(4);
      const version = after.find(([one]) => one === id)[1];
      assert.equal(li.querySelector('.name').textContent, `Row ${id} v${version}`, `${name}: ${id} shows its version`);
      if (elements.has(li.dataset.stableKey)) assert.equal(li, elements.get(li.dataset.stableKey), `${name}: ${id} kept its element`);
    }
    // Moves show up as rows added to the list; a row's own content changes only when it is drawn again.
    assert.deepEqual(contentTouchedIn, drawn.filter((id) => elements.has(`row:${id}`)).map((id) => `row:${id}`),
      `${name}: only rows drawn again are patched inside`);
    const gone = before.map(([id]) => id).filter((id) => !after.some(([one]) => one === id));
    for (const id of gone) assert.ok(touched.includes(`gone row:${id}`), `${name}: ${id} removed`);
  }
});

// Rows that note each look at their version, as a list that compares them would.
const looked = new Set();
const watched = (id, version) => ({ key: `row:${id}`, get version() {
  looked.add(id);
  return version;
}, draw: () => `<li data-stable-key="row:${id}"><span class="name">Row ${id} v${version}</span></li>` });

test('a drawing that names the rows it replaced in place is painted by looking at those rows alone', () => {
  const ids = Array.from({ length: 500 }, (_, i) => String(i));
  const first = ids.map((id) => watched(id, 1));
  replaceRegion(root, screen(first));
  const elements = Array.from(root.querySelectorAll('.board-list > li'));
  const cases = [
    // name, indexes replaced, whether the drawing says so of the rows last painted, looks expected
    ['one row replaced', [7], true, 1],
    ['two rows replaced', [0, 499], true, 2],
    ['nothing replaced', [], true, 0],
    ['said of other rows than those painted: every row is looked at', [7], false, 500],
  ];
  let painted = first;
  for (const [name, replaced, truthful, expected] of cases) {
    const next = painted.slice();
    for (const at of replaced) next[at] = watched(String(at), `${name} ${at}`);
    looked.clear();
    const since = { rows: truthful ? painted : painted.slice(), changed: replaced };
    const { touched } = touchedBy(() => patchStableRegion(root, screen(next, 'Team', since)));
    assert.equal(looked.size, expected, `${name}: rows whose version was looked at`);
    assert.deepEqual(touched, replaced.map((at) => `row:${at}`).sort(), `${name}: rows touched`);
    const shown = Array.from(root.querySelectorAll('.board-list > li'));
    assert.ok(shown.every((li, i) => li === elements[i]), `${name}: every row keeps its element`);
    for (const at of replaced) assert.equal(shown[at].textContent, `Row ${at} v${name} ${at}`, `${name}: ${at} shows its row`);
    painted = next;
  }

  // A replaced row whose element was taken out by hand: the whole list is brought back into line.
  root.querySelector('[data-stable-key="row:3"]').remove();
  const next = painted.slice();
  next[3] = watched('3', 'back');
  patchStableRegion(root, screen(next, 'Team', { rows: painted, changed: [3] }));
  assert.equal(root.querySelectorAll('.board-list > li').length, 500);
  assert.equal(root.querySelector('.board-list > li:nth-child(4)').textContent, 'Row 3 vback');
});

test('a region whose markup is unchanged still gets its lists\' new rows, nested lists included', () => {
  const inner = (note) => KeyedList({ listKey: 'notes', tag: 'ol', rows: [{ key: 'n', html: `<li data-stable-key="n">${note}</li>` }] });
  const page = (label, note, version = 1) => {
    const outer = [{ key: 'row:o', version, draw: () => `<li data-stable-key="row:o"><span class="name">o</span>${inner(note)}</li>` }];
    // The inner list is drawn again on every paint even when its row keeps its version.
    if (version === 1) inner(note);
    return screen([...outer, row('p', label)]);
  };
  patchStableRegion(root, page('first', 'note one'));
  const skeleton = page('second', 'note two');
  assert.equal(patchStableRegion(root, skeleton), true);
  assert.equal(root.querySelector('[data-stable-key="row:p"] .name').textContent, 'second');
  assert.equal(root.querySelector('[data-keyed-list="notes"] li').textContent, 'note two');
  // The same markup once more with nothing new drawn: nothing to do.
  assert.equal(patchStableRegion(root, skeleton), false);
  assert.equal(root.querySelector('[data-keyed-list="notes"] li').textContent, 'note two');
});

test('a row whose words and attributes alone changed takes them in place unparsed; any other change is morphed', () => {
  const li = (inner) => `<li data-stable-key="row:a">${inner}</li>`;
  const icon = '<svg viewBox="0 0 2 2"><text x="1">PIM</text></svg>';
  const cases = [
    // name, the row's markup before and after, whether the paint parses, a text set by hand in between
    ['a time and a last line', `<span class="when">5:38 AM</span>${icon}<span class="sub">Bench 5</span>`,
      `<span class="when">6:01 AM</span>${icon}<span class="sub">Bench 6</span>`, false],
    ['escaped words', '<b>Tom &amp; Ann</b> <i>x</i>', '<b>&lt;Ann&gt; &quot;x&quot; &#39;y&#39;</b> <i>x</i>', false],
    ['escaped and bare attributes, a closed shape', '<b title="a &amp; &quot;b&quot;" hidden>x</b><svg><path d="M0 0"/></svg>',
      '<b title="a &amp; &quot;b&quot;" hidden>y</b><svg><path d="M0 0"/></svg>', false],
    ['the selected row', '<b class="a" aria-current="page">x</b><svg viewBox="0 0 2 2"><path d="M0 0"/></svg>',
      '<b class="a selected" data-new="1">y</b><svg viewBox="0 0 4 4"><path d="M1 1"/></svg>', false],
    ['an element renamed', '<b class="a">x</b>', '<i class="a">x</i>', true],
    ['an element standing for another', '<b data-stable-key="k1">x</b>', '<b data-stable-key="k2">x</b>', true],
    ['an id changed', '<b id="one">x</b>', '<b id="two">x</b>', true],
    ['a keyed section\'s class', '<section class="a">x</section>', '<section class="b">x</section>', true],
    ['a disclosure\'s attributes', '<details class="a"><summary>s</summary></details>', '<details class="b"><summary>s</summary></details>', true],
    ['an attribute the parser reads otherwise', '<b title="a">x</b>', '<b title="&copy;">x</b>', true],
    ['an attribute twice', '<b title="a">x</b>', '<b title="b" title="c">x</b>', true],
    ['words where there were none', '<b></b><i>x</i>', '<b>y</b><i>x</i>', true],
    ['a field in the row', '<span>x</span><input value="1">', '<span>y</span><input value="1">', true],
    ['an entity the parser reads otherwise', '<b>a</b>', '<b>&copy; b</b>', true],
    // What a feature did to the row by hand goes as the morph takes it away.
    ['words a feature changed', '<b>a</b><i>b</i>', '<b>c</b><i>b</i>', true, (row) => { row.querySelector('b').textContent = 'x'; }],
    ['a mark a feature left', '<b>a</b>', '<b>c</b>', true, (row) => { row.querySelector('b').dataset.seen = '1'; }],
    ['an element a feature added', '<b>a</b>', '<b>c</b>', true, (row) => row.append(document.createElement('hr'))],
  ];
  for (const [name, before, after, parses, byHand] of cases) {
    replaceRegion(root, screen([{ key: 'row:a', html: li(before) }]));
    const element = root.querySelector('.board-list > li');
    byHand?.(element);
    const kinds = new Set();
    const observer = new window.MutationObserver(() => {});
    observer.observe(root, { subtree: true, childList: true, attributes: true, characterData: true });
    const parsed = parsedBy(() => patchStableRegion(root, screen([{ key: 'row:a', html: li(after) }])));
    for (const record of observer.takeRecords()) kinds.add(record.type);
    observer.disconnect();
    assert.equal(parsed.length > 0, parses, `${name}: parsed ${parsed}`);
    if (!parses) assert.ok([...kinds].every((kind) => kind === 'characterData' || kind === 'attributes'),
      `${name}: only words and attributes are touched: ${[...kinds]}`);
    assert.equal(root.querySelector('.board-list > li'), element, `${name}: the row keeps its element`);
    const fresh = document.createElement('template');
    fresh.innerHTML = li(after);
    assert.ok(element.isEqualNode(fresh.content.firstElementChild), `${name}: the row shows its markup: ${element.outerHTML}`);
  }
});

test('a row patched in place and patched again is looked at afresh once anything touched it in between', () => {
  const li = (when, sub) => `<li data-stable-key="row:a"><b class="when">${when}</b><i title="t">${sub}</i>`
    + '<svg viewBox="0 0 2 2"><path d="M0 0"/></svg></li>';
  const cases = [
    // name, what a feature does to the row between the two patches, whether the second patch parses
    ['nothing', null, false],
    ['words it changed where the markup keeps them', (el) => { el.querySelector('i').textContent = 'by hand'; }, true],
    ['a mark it left where the markup keeps its tag', (el) => { el.querySelector('i').dataset.seen = '1'; }, true],
    ['an attribute it took away', (el) => { el.querySelector('path').removeAttribute('d'); }, true],
    ['an element it added', (el) => el.append(document.createElement('hr')), true],
  ];
  for (const [name, byHand, parses] of cases) {
    replaceRegion(root, screen([{ key: 'row:a', html: li('5:38', 'one') }]));
    const element = root.querySelector('.board-list > li');
    assert.equal(parsedBy(() => patchStableRegion(root, screen([{ key: 'row:a', html: li('5:40', 'one') }]))), '',
      `${name}: the first change is patched in place`);
    byHand?.(element);
    const parsed = parsedBy(() => patchStableRegion(root, screen([{ key: 'row:a', html: li('5:41', 'one') }])));
    assert.equal(parsed.length > 0, parses, `${name}: parsed ${parsed}`);
    assert.equal(root.querySelector('.board-list > li'), element, `${name}: the row keeps its element`);
    const fresh = document.createElement('template');
    fresh.innerHTML = li('5:41', 'one');
    assert.ok(element.isEqualNode(fresh.content.firstElementChild), `${name}: the row shows its markup: ${element.outerHTML}`);
  }
});

test('a list\'s current row carries its mark through every paint, and moving it repaints no row', () => {
  let markings = 0;
  const mark = (element, on) => {
    if (element.hasAttribute('data-current') === on) return false;
    element.toggleAttribute('data-current', on);
    markings += 1;
    return true;
  };
  // Rows a patch in place can take, as a Chats row is.
  const versioned = (id, text = `Row ${id}`) => ({ key: `row:${id}`, version: text,
    draw: () => `<li data-stable-key="row:${id}"><span class="name">${text}</span></li>` });
  const marked = () => Array.from(root.querySelectorAll('.board-list > li[data-current]'), (li) => li.dataset.stableKey);
  const paint = (rows, current) => {
    setCurrentRow('board', current ? `row:${current}` : '', mark);
    return touchedBy(() => patchStableRegion(root, screen(rows)));
  };
  const ids = ['a', 'b', 'c'];
  paint(ids.map((id) => versioned(id)), 'a');
  assert.deepEqual(marked(), ['row:a']);
  const elements = Array.from(root.querySelectorAll('.board-list > li'));
  // [what, the rows, the current row, the rows the paint touches, the row marked after, marks put on or taken off]
  const cases = [
    ['the current row moves', ids.map((id) => versioned(id)), 'b', ['row:a', 'row:b'], ['row:b'], 2],
    // Its mark stands through the patch: taken off and put back, it would restyle the row.
    ['the current row shows new words', ids.map((id) => versioned(id, id === 'b' ? 'B again' : `Row ${id}`)), 'b',
      ['row:b'], ['row:b'], 0],
    ['the current row shows new words again', ids.map((id) => versioned(id, id === 'b' ? 'B once more' : `Row ${id}`)),
      'b', ['row:b'], ['row:b'], 0],
    ['the current row changes and moves', ids.map((id) => versioned(id, id === 'c' ? 'C again' : `Row ${id}`)), 'c',
      ['row:b', 'row:c'], ['row:c'], 2],
    ['nothing current', ids.map((id) => versioned(id)), '', ['row:c'], [], 1],
    ['a current row not in the list', ids.map((id) => versioned(id)), 'zz', [], [], 0],
  ];
  for (const [what, rows, current, touched, after, changes] of cases) {
    markings = 0;
    assert.deepEqual(paint(rows, current).touched, touched, what);
    assert.deepEqual(marked(), after, what);
    assert.equal(markings, changes, `${what}: marks changed`);
    assert.deepEqual(Array.from(root.querySelectorAll('.board-list > li')), elements, `${what}: every row keeps its element`);
  }
  // A row whose markup changed in what the patch in place cannot take is
  // parsed again, and still carries the mark; so does its old markup back again.
  paint(ids.map((id) => versioned(id)), 'a');
  paint([{ key: 'row:a', version: 'new', draw: () => '<li data-stable-key="row:a"><b>A</b></li>' },
    ...ids.slice(1).map((id) => versioned(id))], 'a');
  assert.deepEqual(marked(), ['row:a']);
  assert.equal(root.querySelector('.board-list > li').innerHTML, '<b>A</b>');
  paint(ids.map((id) => versioned(id)), 'a');
  assert.deepEqual(marked(), ['row:a']);
  assert.equal(root.querySelectorAll('[data-current]').length, 1);
  // The mark is the page's own: neither the list's markup nor the rows handed to the paint hold it.
  setCurrentRow('board', 'row:b', mark);
  const drawing = screen(ids.map((id) => versioned(id)));
  assert.doesNotMatch(drawing + drawnKeyedLists().get('board').map(rowHtml).join(''), /data-current/);
  setCurrentRow('board', '', mark);
});

test('queries after a paint see what stands outside rows and never look inside them', () => {
  replaceRegion(root, `<form class="composer"><textarea data-box="outside"></textarea></form>`
    + screen([{ key: 'row:a', html: '<li data-stable-key="row:a"><textarea data-box="in-row"></textarea></li>' }])
    + '<div data-box="after"></div><svg data-box="icon"><g data-box="in-icon"></g></svg>');
  const cases = [
    ['[data-box]', ['outside', 'after']],
    ['g', []],
    ['textarea', ['outside']],
    ['.board-list', []],
    ['section, [data-box="after"]', ['board', 'after']],
  ];
  for (const [selector, expected] of cases) {
    const found = queryOutsideRows(document, selector).map((el) => el.getAttribute('data-box') ?? el.className);
    assert.deepEqual(found, expected, selector);
  }
  // From an element, the walk stays within it: nothing after it is found.
  const form = root.querySelector('form.composer');
  assert.deepEqual(queryOutsideRows(form, '[data-box]').map((el) => el.getAttribute('data-box')), ['outside']);
  assert.deepEqual(queryOutsideRows(root, '[data-box]').map((el) => el.getAttribute('data-box')), ['outside', 'after']);
  assert.deepEqual(queryOutsideRows(null, 'div'), []);
});
