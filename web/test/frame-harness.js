// A jsdom document for the frame's page tests: installed as the globals the
// page modules read, before those modules are imported.
import { JSDOM } from 'jsdom';

export function installDom({ width = 1280, shell = null } = {}) {
  const dom = new JSDOM('<!DOCTYPE html><html><body><div id="app"></div></body></html>', {
    pretendToBeVisual: true,
    url: 'https://page.test/',
  });
  const { window } = dom;
  Object.defineProperty(window, 'innerWidth', { value: width, configurable: true });
  globalThis.window = window;
  globalThis.document = window.document;
  globalThis.localStorage = window.localStorage;
  globalThis.requestAnimationFrame = (fn) => setTimeout(fn, 0);
  if (shell) window.QuillmereShell = shell;
  return dom;
}

// A shell script API that answers every command through `answer`.
// A shell whose invoke answers through `answer`, recording each call; an
// event listener the page registers is kept in `listeners` by event name,
// so a test can deliver events to it.
export function fakeShell(answer) {
  const calls = [];
  const listeners = new Map();
  return {
    calls,
    listeners,
    core: {
      invoke(command, args) {
        calls.push({ command, args });
        return answer(command, args);
      },
    },
    event: {
      listen: async (name, handler) => {
        listeners.set(name, handler);
        return () => listeners.delete(name);
      },
    },
  };
}

export const key = (target, init) => {
  const event = new window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
};

export const click = (target) => {
  target.dispatchEvent(new window.MouseEvent('click', { bubbles: true, cancelable: true, button: 0 }));
};

export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// The mutation records of everything `paint` added, removed or patched under
// `root`, and where a node lies: the `data-stable-key` of the closest element
// matching `rowSelector` around it, else "outside".
export function mutationsOf(root, paint, rowSelector = '[data-stable-key]') {
  const observer = new window.MutationObserver(() => {});
  observer.observe(root, { subtree: true, childList: true, attributes: true, characterData: true });
  paint();
  const records = observer.takeRecords();
  observer.disconnect();
  const where = (node) => {
    const element = node.nodeType === 1 ? node : node.parentElement;
    return element?.closest(rowSelector)?.dataset.stableKey ?? 'outside';
  };
  return { records, where };
}

/**
 * Paints `html` into `region` as the frame patches a region: `touched` is
 * every row the paint added, took or changed, sorted (a row added or taken
 * by its own key, anything else by the row it lies in); `told` the indexes
 * of the rows of the keyed list `listKey` the paint was told were replaced,
 * every row's (`every`) when it was told nothing.
 */
export async function paintRegion(region, html, listKey) {
  const { drawnKeyedLists, rowsReplacedIn } = await import('../src/frame/keyed-list.js');
  const { patchStableRegion } = await import('../src/frame/dom-morph.js');
  const rows = drawnKeyedLists().get(listKey) ?? [];
  const since = rowsReplacedIn(rows);
  const { records, where } = mutationsOf(region, () => patchStableRegion(region, html));
  const touched = [...new Set(records.flatMap((record) => (record.type === 'childList'
    ? [...record.addedNodes, ...record.removedNodes].map((node) => (node.parentElement ? where(node) : where(record.target)))
    : [where(record.target)])))].sort();
  const every = rows.map((_, i) => i);
  return { touched, told: since ? since.changed.slice().sort((a, b) => a - b) : every, every };
}

/**
 * The rows a drawing handed the paint for the keyed list `listKey` and not
 * yet painted, parsed as the document parses them: what a list drawn from
 * nothing shows, read without painting it. (Painted into an element of its
 * own, it would take the list's place on the page from the one shown.)
 */
export async function drawnListContent(listKey) {
  const { drawnKeyedLists, rowHtml } = await import('../src/frame/keyed-list.js');
  const box = document.createElement('div');
  box.innerHTML = (drawnKeyedLists().get(listKey) ?? []).map(rowHtml).join('');
  return box.innerHTML;
}

export { until, WAIT_DEADLINE_MS } from './wait-until.js';

/**
 * Past the starter guide, Chats open on the one orvik's Direct line, once the
 * page's first snapshot has its roster.
 */
export async function openDirectLineOf(orvikId) {
  const { state, render } = await import('../src/main.js');
  const { directKey } = await import('../src/conversations/conversation-list-model.js');
  const { until } = await import('./wait-until.js');
  await until(() => state.projection?.roster?.length === 1, 'the first snapshot');
  click(document.querySelector('.nav-item[data-nav="desktop"]'));
  state.selectedOrvikId = orvikId;
  state.view = 'chats';
  state.chats.selected = directKey(orvikId);
  render();
}

/**
 * Takes down the toast left standing, and with it the expiry timer that
 * would hold the test's process for seconds after its tests are done.
 */
export async function dismissToast() {
  const { state } = await import('../src/core/app-state.js');
  const { armToastExpiry } = await import('../src/frame/navigation.js');
  state.toast = null;
  armToastExpiry();
}

/**
 * Real timers to hand a page part in place of its own: `end()` stops every
 * one still waiting, so a retry or a highlight the part armed neither fires
 * into the next test nor holds the process once the tests are done.
 */
export function testTimers() {
  const live = new Set();
  return {
    setTimer(fn, ms) {
      const handle = setTimeout(() => {
        live.delete(handle);
        fn();
      }, ms);
      live.add(handle);
      return handle;
    },
    clearTimer(handle) {
      live.delete(handle);
      clearTimeout(handle);
    },
    end() {
      for (const handle of live) clearTimeout(handle);
      live.clear();
    },
  };
}

/**
 * The Chats screen installed in the frame of a document `installDom` made,
 * as the page wires it: gives the page's state and its one repaint.
 */
export async function installChatsFrame() {
  const { state } = await import('../src/core/app-state.js');
  const { render, frameHooks } = await import('../src/frame/frame.js');
  const { dispatchHooks } = await import('../src/frame/dispatch.js');
  const { keyboardHooks } = await import('../src/frame/keyboard.js');
  const { registerScreen } = await import('../src/frame/screens.js');
  const { installChatsScreen } = await import('../src/conversations/chats-screen.js');
  dispatchHooks.render = render;
  keyboardHooks.render = render;
  installChatsScreen({ registerScreen, frameHooks, dispatchHooks, keyboardHooks, render });
  return { state, render, frameHooks, dispatchHooks, registerScreen };
}
