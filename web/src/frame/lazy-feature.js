// A feature whose module is imported when it is first needed: a screen or a
// Settings panel the window does not show at start, or a hook another
// feature calls. The window then fetches and compiles at start only what it
// shows at start.
//
// The import runs once. Once the module has come, `install` wires it into
// the page (it registers its own screen or panel, which takes the place of
// the loader) and the page is painted again. A drawing asked for while the
// import runs is a short loading state for that one paint. An import that
// failed is asked again by the next need; nothing of the page waits on it.

import { escapeHtml } from '../core/markup.js';

export const LOADING_TEXT = 'Loading…';

/** The state drawn in place of a screen or section whose module is still on its way. */
export function loadingState() {
  return `<div class="feature-loading" data-feature-loading role="status" aria-busy="true">`
    + `<p class="small-muted">${escapeHtml(LOADING_TEXT)}</p></div>`;
}

export function lazyFeature(load) {
  let module = null;
  let pending = null;
  const wiring = { install: () => {}, repaint: () => {}, failed: () => {} };
  const feature = {
    get loaded() {
      return module !== null;
    },
    /** What to do once the module has come, and how to paint; set once by the page's entry module. */
    configure({ install, repaint, failed } = {}) {
      if (typeof install === 'function') wiring.install = install;
      if (typeof repaint === 'function') wiring.repaint = repaint;
      if (typeof failed === 'function') wiring.failed = failed;
      return feature;
    },
    /** The module, installed; the import starts on the first call. */
    load() {
      if (module) return Promise.resolve(module);
      // The import starts now, in the paint that asked for it.
      pending ??= new Promise((resolve) => resolve(load())).then((loaded) => {
        wiring.install(loaded);
        module = loaded;
        wiring.repaint();
        return loaded;
      }, (error) => {
        pending = null;
        wiring.failed(error);
        throw error;
      });
      return pending;
    },
    /**
     * A hook that calls the module's `name`: at once, with its answer, once the
     * module is here; before that, after loading it, answering a promise of
     * the answer.
     */
    forward(name) {
      return (...args) => (module ? module[name](...args) : feature.load().then((loaded) => loaded[name](...args)));
    },
    /**
     * The module's `name` once it is here, else `otherwise`, without loading
     * it: for what only the module's own work can have brought about (a
     * drawer it opened, a trip it started).
     */
    whenLoaded(name, otherwise) {
      return (...args) => (module ? module[name](...args) : otherwise(...args));
    },
    /**
     * A drawing of the module's `name`: the module's own once it is here,
     * else the loading state while the import runs.
     */
    draw(name, whileLoading = loadingState) {
      return (...args) => {
        if (module) return module[name](...args);
        feature.load().catch(() => {});
        return whileLoading(...args);
      };
    },
  };
  return feature;
}

/** Whether `value` is a loader that `registerScreen` and `registerSettingsPanel` take. */
export const isLazyFeature = (value) => typeof value?.load === 'function' && typeof value?.draw === 'function';
