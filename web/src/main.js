// The page's entry module: the only module that does work when it loads.
// Its top-level statements run in a fixed order: storage, diagnostics sink,
// state, data store, listeners and timers, theme, then the start-up calls,
// the first paint before any command answer is awaited.

import { state, applyStorePublication, followSystemTheme } from './app-state.js';
import { setDiagnosticsSink } from './error-presentation.js';
import {
  appendDesktopDiagnostic, desktopProjectionConnectBot, desktopProjectionDisconnectBot,
} from './projection-api.js';
import { createProjectionStore } from './projection-store.js';
import { withWorkspaceConnectTimeout, withWorkspaceDisconnectTimeout } from './readiness-model.js';
import { frameHooks, render } from './frame.js';
import { dispatchHooks, installAppTick, installEventDispatch } from './dispatch.js';
import { installKeyboard, keyboardHooks } from './keyboard.js';
import { installChatSplitter, repaintChatSplitterOnResize, splitterHooks } from './chat-splitter.js';
import { installFirstRunFlow } from './first-run-flow.js';

export {
  DESKTOP_APP_VERSION, DESKTOP_BUILD_ID, displayError, displayCaughtError, inviteAcceptFailureView,
  inviteAcceptFailureText, displayGovernanceError, serviceAlertsHtml, chatDeleteScope,
} from './main-wording.js';
export { state, render };

// 1 and 3: the display preferences were read and written back in normal form,
// and the state object built, when app-state.js was evaluated.
// 2: raw failure text that the page hides still reaches the local log.
setDiagnosticsSink(appendDesktopDiagnostic);

const mount = () => document.getElementById('app');
const markBoot = (phase) => {
  const app = mount();
  if (app && app.dataset.boot !== phase) app.dataset.boot = phase;
};

// 4: the data store, created now and started after the first paint.
export const projectionStore = createProjectionStore({
  onChange(payload) {
    applyStorePublication(payload);
    render();
    markBoot(state.projection ? 'ready' : 'answered');
  },
  connectLoader: withWorkspaceConnectTimeout(desktopProjectionConnectBot, {
    onLateSuccess: (answer, orvikId) => desktopProjectionDisconnectBot(orvikId),
  }),
  disconnectLoader: withWorkspaceDisconnectTimeout(desktopProjectionDisconnectBot),
});

frameHooks.setWorkspaceSubscription = (orvikId) => {
  projectionStore.setWorkspaceSubscription(orvikId)?.catch?.(() => {});
};
dispatchHooks.render = render;
dispatchHooks.clearActionError = () => projectionStore.clearActionError();
keyboardHooks.render = render;
splitterHooks.render = render;
splitterHooks.requestFrame = (fn) => requestAnimationFrame(fn);

// The first-run record and a launch address's invite are read before the
// first paint; the flow fills the frame's first-run slots.
installFirstRunFlow({ frameHooks, dispatchHooks, render, store: projectionStore });

// 5: document listeners and the page-wide timers, in source order. The
// notification hand-off poll and the chat list's event subscription join
// here when their features are built.
installEventDispatch();
installAppTick();
installChatSplitter();
installKeyboard({ onResize: repaintChatSplitterOnResize });

// 6: the theme follows the computer's colour scheme from now on.
followSystemTheme(render);

// 7: the start-up calls. The first paint happens before any command answers.
render();
markBoot(window.QuillmereShell ? 'painted' : 'no-shell');
projectionStore.start();
