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
export function fakeShell(answer) {
  const calls = [];
  return {
    calls,
    core: {
      invoke(command, args) {
        calls.push({ command, args });
        return answer(command, args);
      },
    },
    event: { listen: async () => () => {} },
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

/** Waits (5 ms steps, real timers) until `condition` holds; fails naming `what` after `limitMs`. */
export async function until(condition, what, limitMs = 3000) {
  for (let waited = 0; waited < limitMs; waited += 5) {
    if (condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  throw new Error(`still waiting for ${what}`);
}
