// The shell script API: the page's only way to the application. Injected at
// document start by the window shell (and served to the page by the test page
// host) before any of the page's own scripts run. It defines one frozen
// global, window.QuillmereShell.
//
// Two transports, one envelope ({ok: true, value} or {ok: false, error}):
// - the window: a script message handler with reply, `quillmere`, whose
//   reply is the envelope's JSON text;
// - the page host: when window.__QUILLMERE_PAGE_HOST__ = {token} exists, one
//   POST per call and a server-sent event stream for events.
(function installQuillmereShell(global) {
  'use strict';

  if (Object.prototype.hasOwnProperty.call(global, 'QuillmereShell')) return;

  const pageHost = global.__QUILLMERE_PAGE_HOST__;
  const hostToken = pageHost && typeof pageHost.token === 'string' ? pageHost.token : null;

  function unwrap(envelope) {
    if (envelope && typeof envelope === 'object') {
      if (envelope.ok === true) return envelope.value;
      if (envelope.ok === false) throw envelope.error;
    }
    throw 'The application gave an answer the page could not read.';
  }

  async function sendOverHttp(cmd, args) {
    const response = await global.fetch('/__invoke/' + encodeURIComponent(cmd), {
      method: 'POST',
      headers: { 'X-Quillmere-Token': hostToken, 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    });
    if (!response.ok) throw 'The page host refused the call (' + response.status + ').';
    return unwrap(await response.json());
  }

  async function sendOverMessageHandler(cmd, args) {
    const handlers = global.webkit && global.webkit.messageHandlers;
    const channel = handlers && handlers.quillmere;
    if (!channel || typeof channel.postMessage !== 'function') {
      throw 'The application shell is not available.';
    }
    // The window answers with the envelope's JSON text.
    const text = await channel.postMessage({ cmd, args });
    let envelope = null;
    try {
      envelope = JSON.parse(text);
    } catch {
      envelope = null;
    }
    return unwrap(envelope);
  }

  function invoke(command, args = {}) {
    const cmd = String(command);
    return hostToken !== null ? sendOverHttp(cmd, args) : sendOverMessageHandler(cmd, args);
  }

  // Page-side registry: event name -> Map(listener id -> handler). The native
  // side only keeps which names are listened to, so it knows what to send.
  const listeners = new Map();

  function dispatch(name, payload) {
    const handlers = listeners.get(name);
    if (!handlers) return;
    for (const handler of Array.from(handlers.values())) {
      try {
        handler({ event: name, payload });
      } catch (error) {
        if (global.console) global.console.error(error);
      }
    }
  }

  async function listen(name, handler) {
    if (typeof handler !== 'function') throw 'A listener needs a handler function.';
    const event = String(name);
    const id = await invoke('plugin:event|listen', { event });
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    let active = true;
    return function unlisten() {
      if (!active) return Promise.resolve();
      active = false;
      const handlers = listeners.get(event);
      if (handlers) {
        handlers.delete(id);
        if (handlers.size === 0) listeners.delete(event);
      }
      return invoke('plugin:event|unlisten', { event, eventId: id });
    };
  }

  const DRAG_EVENTS = [
    'quillmere://drag-enter',
    'quillmere://drag-over',
    'quillmere://drag-drop',
    'quillmere://drag-leave',
  ];

  async function onDragDropEvent(handler) {
    const unlistens = [];
    try {
      for (const name of DRAG_EVENTS) unlistens.push(await listen(name, handler));
    } catch (error) {
      for (const unlisten of unlistens) unlisten().catch(() => {});
      throw error;
    }
    return function unlistenAll() {
      return Promise.all(unlistens.map((unlisten) => unlisten())).then(() => undefined);
    };
  }

  const currentWindow = Object.freeze({
    label: 'main',
    show: () => invoke('plugin:window|show', { label: 'main' }),
    setFocus: () => invoke('plugin:window|set_focus', { label: 'main' }),
  });

  const shell = Object.freeze({
    core: Object.freeze({ invoke }),
    event: Object.freeze({ listen }),
    dialog: Object.freeze({
      open: (options = {}) => invoke('plugin:dialog|open', { options: options || {} }),
    }),
    notification: Object.freeze({
      isPermissionGranted: () => invoke('plugin:notification|is_permission_granted', {}),
      requestPermission: () => invoke('plugin:notification|request_permission', {}),
      sendNotification: (options) => {
        const body = typeof options === 'string' ? { title: options } : options || {};
        return invoke('plugin:notification|notify', { options: body });
      },
      onAction: (handler) => listen('notification://action', handler),
    }),
    window: Object.freeze({ getCurrent: () => currentWindow }),
    webview: Object.freeze({ onDragDropEvent }),
    __dispatch: dispatch,
  });

  Object.defineProperty(global, 'QuillmereShell', {
    value: shell,
    writable: false,
    configurable: false,
    enumerable: true,
  });

  // The page's images and links are not things to drag out into other
  // programs (a browser would hand over the image or the address). An element
  // the page marks draggable="true" (or one inside it) still drags; text
  // selections and files dropped into the window are untouched.
  function refuseDragOut(event) {
    let element = event.target;
    if (element && element.nodeType !== 1) element = element.parentElement;
    if (!element || typeof element.closest !== 'function') return;
    if (element.closest('[draggable="true"]')) return;
    if (element.closest('img, a[href], area[href]')) event.preventDefault();
  }
  if (typeof global.addEventListener === 'function') global.addEventListener('dragstart', refuseDragOut, true);

  if (hostToken !== null && typeof global.EventSource === 'function') {
    const stream = new global.EventSource('/__events?token=' + encodeURIComponent(hostToken));
    stream.onmessage = (message) => {
      let frame;
      try {
        frame = JSON.parse(message.data);
      } catch (error) {
        return;
      }
      if (frame && typeof frame.event === 'string') dispatch(frame.event, frame.payload);
    };
  }
})(window);
