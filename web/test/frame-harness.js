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
