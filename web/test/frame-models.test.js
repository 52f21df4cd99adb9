// The frame's pure models: the chat rail, old route names, the Chats
// splitter, the selection engine, the dialog contract and menu movement.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chatRailModel, chatRailItemName, chatAllListSections, RAIL_FOLD_LIMIT } from '../src/frame/nav-rail-model.js';
import {
  chatListWidthBounds, clampChatListWidth, chatSplitterA11y, chatSplitterKeyAction, chatSplitterPointerWidth,
  readChatListWidthPreference, writeChatListWidthPreference, collabPanelWidthBounds, collabPanelWidth,
} from '../src/frame/chat-splitter-model.js';
import {
  ANY_FACET, matchesFacets, applyFacets, toggleSelection, selectAllVisible, resolveSelection, selectionSummary,
  selectionCopyPlan, idsMatchingFacets, emptySelection, clearSelection, isSelected,
} from '../src/frame/selection-model.js';
import { standardModalContract, makeDefaultModalContract } from '../src/frame/modal-shell-model.js';
import { nextMenuIndex, isContextMenuKey } from '../src/frame/context-menu-model.js';

const roster = (n) => Array.from({ length: n }, (_, i) => ({ orvik_id: `o${i + 1}`, display_name: `Orvik ${i + 1}` }));

test('seven active orviks with the sixth selected: five shown and a Show more fold that holds the selection', () => {
  const model = chatRailModel({
    roster: roster(7), selection: 'o6',
    perOrvik: { o6: { waiting: 2 }, o7: { waiting: 3 }, o1: { waiting: 1 } },
  });
  const orviks = model.items.filter((item) => item.kind === 'orvik');
  assert.equal(RAIL_FOLD_LIMIT, 5);
  assert.deepEqual(orviks.map((item) => item.orvikId), ['o1', 'o2', 'o3', 'o4', 'o5']);
  assert.equal(model.selection, 'o6');
  assert.deepEqual(model.fold, { action: 'expand', label: 'Show more', count: 5, dot: false, holdsSelection: true });
  assert.equal(model.items[0].count, 6, 'the all item sums every active row');
  assert.equal(chatRailItemName(model.fold), 'Show more, 5 waiting for you, the open ORvik is folded away');

  const open = chatRailModel({ roster: roster(7), selection: 'o6', expanded: true });
  assert.equal(open.items.filter((item) => item.kind === 'orvik').length, 7);
  assert.equal(open.fold.action, 'collapse');
  assert.equal(open.fold.holdsSelection, false);
  assert.equal(chatRailModel({ roster: roster(5) }).fold, null);
  // The Chats screen hands its facts over as a map by orvik id: the same rail.
  const facts = { o6: { waiting: 2, new: true }, o7: { waiting: 3 }, o1: { waiting: 1, connected: true }, toString: { waiting: 9 } };
  for (const [expanded, selection] of [[false, 'o6'], [true, 'o7'], [false, 'groups']]) {
    assert.deepEqual(chatRailModel({ roster: roster(7), selection, expanded, perOrvik: new Map(Object.entries(facts)) }),
      chatRailModel({ roster: roster(7), selection, expanded, perOrvik: facts }), `${selection}, expanded ${expanded}`);
  }
});

test('rail counts and selection rules', () => {
  const rows = [...roster(2), { orvik_id: 'gone', archived: true }, { orvik_id: 'old', status: 'archived' }, { display_name: 'no id' }];
  const cases = [
    [{ o1: { waiting: 2.7 } }, 'gone', 2, 'all'],
    [{ o1: { waiting: 'many' }, o2: { waiting: -1 } }, 'o2', 0, 'o2'],
    [{ o1: { waiting: 1.9 }, o2: { waiting: 3.2 } }, 'groups', 4, 'groups'],
  ];
  for (const [perOrvik, selection, allCount, chosen] of cases) {
    const model = chatRailModel({ roster: rows, selection, perOrvik });
    assert.equal(model.items[0].count, allCount);
    assert.equal(model.selection, chosen, 'an archived orvik reads as all');
    assert.equal(model.items.filter((item) => item.kind === 'orvik').length, 2);
  }
  const dotted = chatRailModel({ roster: roster(1), perOrvik: { o1: { new: true, connected: true } } });
  assert.equal(chatRailItemName(dotted.items[0]), 'Chats, something new');
  assert.equal(chatRailItemName(dotted.items[2]), 'Orvik 1, something new, connected to an AI chat');
  assert.equal(chatRailItemName({ kind: 'groups', count: 3 }), 'Groups, 3 waiting for you');
});

test('the all list puts waiting rows first, then pinned, each newest first', () => {
  const rows = [{ id: 'a', t: 1 }, { id: 'b', t: 5, w: true }, { id: 'c', t: 9 }, { id: 'd', t: 2, p: true }, { id: 'e', t: 7, w: true }];
  const sections = chatAllListSections(rows, { isWaiting: (r) => r.w, isPinned: (r) => r.p, activityOf: (r) => r.t });
  assert.deepEqual(sections.waiting.map((r) => r.id), ['e', 'b']);
  assert.deepEqual(sections.recent.map((r) => r.id), ['d', 'c', 'a']);
});

test('splitter bounds across window widths and side panels', () => {
  const cases = [
    // wrap, side, min, max, resizable
    [1200, 0, 260, 560, true],
    [600, 0, 240, 240, false],
    [900, 360, 180, 180, false],
    [NaN, 0, 260, 330, true],
    [-5, -20, 260, 330, true],
    [300, 0, 0, 0, false],
  ];
  for (const [W, P, min, max, resizable] of cases) {
    const bounds = chatListWidthBounds(W, P);
    assert.deepEqual([bounds.min, bounds.max, bounds.resizable], [min, max, resizable], `W=${W} P=${P}`);
  }
  assert.equal(clampChatListWidth(600, 1200), 560);
  assert.equal(clampChatListWidth(undefined, 1200), 330);
  assert.equal(clampChatListWidth(400, 900, 360), 180, 'a side panel squeezes the painted width');
  assert.equal(readChatListWidthPreference({ listWidth: 400 }, 900), 400, 'the kept width ignores side panels');
  assert.equal(readChatListWidthPreference({ listWidth: 'wide' }, 1200), 330);
  assert.deepEqual(writeChatListWidthPreference({ pinned: {} }, 999.6, 1200), { pinned: {}, listWidth: 560 });
});

test('at width 600 the list is 240 and the splitter is disabled; keys do nothing but Escape still cancels', () => {
  assert.deepEqual(chatSplitterA11y(330, 600), {
    role: 'separator', tabIndex: -1, ariaDisabled: 'true', ariaOrientation: 'vertical', ariaLabel: 'Resize Chats list',
    ariaValueMin: 240, ariaValueMax: 240, ariaValueNow: 240,
  });
  for (const key of ['ArrowLeft', 'ArrowRight', 'Home', 'End']) {
    assert.equal(chatSplitterKeyAction({ key, width: 330, wrapWidth: 600 }), null, key);
  }
  assert.deepEqual(chatSplitterKeyAction({ key: 'Escape', width: 330, wrapWidth: 600 }),
    { handled: true, nextWidth: 240, commit: false, cancel: true });
});

test('splitter keys and pointer on a resizable splitter', () => {
  const cases = [
    ['ArrowLeft', 330, 314], ['ArrowRight', 330, 346], ['Home', 330, 260], ['End', 330, 560], ['ArrowRight', 556, 560],
  ];
  for (const [key, width, next] of cases) {
    assert.deepEqual(chatSplitterKeyAction({ key, width, wrapWidth: 1200 }),
      { handled: true, nextWidth: next, commit: true, cancel: false }, key);
  }
  assert.equal(chatSplitterKeyAction({ key: 'a', width: 330, wrapWidth: 1200 }), null);
  assert.equal(chatSplitterKeyAction({ key: 'ArrowLeft', width: 330, wrapWidth: 1200, step: 0 }).nextWidth, 329);
  assert.equal(chatSplitterPointerWidth({ startWidth: 330, startClientX: 100, clientX: 150, wrapWidth: 1200 }), 380);
  assert.equal(chatSplitterPointerWidth({ startWidth: NaN, startClientX: 100, clientX: NaN, wrapWidth: 1200 }), 330);
  assert.deepEqual(collabPanelWidthBounds({ wrapWidth: 1400, listWidth: 330 }), { min: 300, max: 710 });
  assert.deepEqual(collabPanelWidthBounds({ wrapWidth: 500, listWidth: 330 }), { min: 300, max: 300 });
  assert.equal(collabPanelWidth(true, 0), 300);
  assert.equal(collabPanelWidth(false, 900, { min: 300, max: 710 }), 710);
});

test('facets: every facet must hold and a time window excludes rows without a time', () => {
  const items = [
    { id: 'm1', kind: 'message', sessionId: 's1', atMs: 100, text: 'Hello World' },
    { id: 'f1', kind: 'file', sessionId: 's1', atMs: 200, text: 'report.pdf' },
    { id: 'm2', kind: 'message', sessionId: 's2', text: 'no time' },
    { id: ' m3 ', kind: 'message', sessionId: 7, atMs: Number.NaN, text: 'seven' },
  ];
  const cases = [
    [{}, ['m1', 'f1', 'm2', ' m3 ']],
    [undefined, ['m1', 'f1', 'm2', ' m3 ']],
    [{ kind: ANY_FACET, sessionId: null, query: '', sinceMs: '', untilMs: 'all' }, ['m1', 'f1', 'm2', ' m3 ']],
    [{ kind: 'message' }, ['m1', 'm2', ' m3 ']],
    [{ sessionId: '7' }, [' m3 '], 'compared as text'],
    [{ sinceMs: 0 }, ['m1', 'f1']],
    [{ sinceMs: 150, untilMs: 250 }, ['f1']],
    [{ untilMs: 100 }, ['m1'], 'the bounds are inclusive'],
    [{ query: '  WORLD ' }, ['m1']],
    [{ kind: 'message', sessionId: 's2' }, ['m2']],
    [{ kind: 'message', query: 'report' }, []],
  ];
  for (const [facets, ids, why = ''] of cases) {
    assert.deepEqual(applyFacets(items, facets).map((i) => i.id), ids, `${JSON.stringify(facets)} ${why}`);
  }
  assert.equal(ANY_FACET, 'all');
  assert.deepEqual(applyFacets('not a list', {}), []);
  assert.equal(matchesFacets(null, {}), false);
  assert.equal(matchesFacets('m1', {}), false);
  // A deletion by facet is the fixed list of trimmed ids at confirming.
  assert.deepEqual(idsMatchingFacets(items, { kind: 'message' }), ['m1', 'm2', 'm3']);
  assert.deepEqual(idsMatchingFacets([...items, { kind: 'message' }, { id: '  ', kind: 'message' }], { kind: 'message' }),
    ['m1', 'm2', 'm3']);
});

test('a selection acts only on visible rows and counts the hidden ones', () => {
  let selection = emptySelection();
  for (const id of ['a', 'b', 'c', 'd', 'e', '  ']) selection = toggleSelection(selection, id);
  assert.deepEqual(selection.ids, ['a', 'b', 'c', 'd', 'e']);
  assert.deepEqual(toggleSelection(selection, 'c').ids, ['a', 'b', 'd', 'e']);
  const visible = [{ id: 'e' }, { id: 'a' }, { id: 'c' }, { id: 'z' }];
  const resolved = resolveSelection(selection, visible);
  assert.deepEqual(resolved, { ids: ['e', 'a', 'c'], dropped: 2 });
  const summaries = [[resolved.ids.length, resolved.dropped, '3 items selected — 2 more are hidden by the current filter'],
    [1, 1, '1 item selected — 1 more is hidden by the current filter'], [1, 0, '1 item selected'],
    [2, undefined, '2 items selected'], [0, 4, ''], [-1, 0, ''], [2.7, 'x', '2 items selected']];
  for (const [count, dropped, text] of summaries) assert.equal(selectionSummary(count, dropped), text, `${count}/${dropped}`);
  for (const [sel, id, picked] of [[selection, 'a', true], [selection, 'z', false], [{ ids: [1, 2] }, '2', true],
    [{ ids: ['7'] }, 7, true], [null, 'a', false], [{ ids: 'a' }, 'a', false], [clearSelection(), 'a', false]]) {
    assert.equal(isSelected(sel, id), picked, `${JSON.stringify(sel)} ${id}`);
  }
  assert.deepEqual(selectAllVisible({ ids: ['x'] }, [{ id: ' y ' }, { id: '' }, { id: 'x' }]).ids, ['x', 'y']);
  const plan = selectionCopyPlan([{ id: 'm', text: 'hello' }, { id: 'f', text: '' }], ['m', 'f']);
  assert.deepEqual(plan, { copyable: 1, total: 2, text: 'hello', label: 'Copy 1 of 2' });
  assert.equal(selectionCopyPlan([{ id: 'm', text: 'a' }, { id: 'n', text: 'b' }], ['m', 'n']).text, 'a\n\nb');
});

test('the dialog contract refuses an alert dialog without a description and clamps its width', () => {
  assert.equal(standardModalContract({ role: 'alertdialog', titleId: 'x' }), null);
  assert.equal(standardModalContract({ role: 'menu', titleId: 'x' }), null);
  assert.equal(standardModalContract({ titleId: '9bad' }), null);
  assert.equal(standardModalContract({ role: 'alertdialog', titleId: 'x', descriptionId: 'has space' }), null);
  const widths = [[1000, 'min(720px,94%)'], ['wide', 'min(480px,94%)'], [100, 'min(320px,94%)'], [500.4, 'min(500px,94%)']];
  for (const [widthPx, width] of widths) {
    assert.equal(standardModalContract({ titleId: ' t ', widthPx }).width, width);
  }
  const contract = makeDefaultModalContract();
  assert.equal(Object.isFrozen(contract), true);
  assert.deepEqual([contract.role, contract.ariaLabelledby, contract.ariaDescribedby, contract.initialFocus,
    contract.cancelOnEscape, contract.restoreFocus, contract.headingTag],
  ['alertdialog', 'orvik-default-title', 'orvik-default-impact', 'confirm', true, true, 'h2']);
});

test('context menu movement wraps and jumps', () => {
  const cases = [
    ['ArrowDown', -1, 3, 0], ['ArrowDown', 2, 3, 0], ['ArrowUp', -1, 3, 2], ['ArrowUp', 0, 3, 2],
    ['Home', 2, 3, 0], ['End', 0, 3, 2], ['Enter', 0, 3, -1], ['ArrowDown', -1, 0, -1],
  ];
  for (const [key, current, count, next] of cases) assert.equal(nextMenuIndex(key, current, count), next, `${key} ${current}`);
  assert.equal(isContextMenuKey({ key: 'F10', shiftKey: true }), true);
  assert.equal(isContextMenuKey({ key: 'F10' }), false);
});
