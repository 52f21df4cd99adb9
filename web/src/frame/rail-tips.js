// The rail's tooltips. The engine's own tooltip for a `title` opens under the
// pointer, over the next item's label, and can run past the window's edge;
// the rail draws its own instead: beside the item, to its right, kept inside
// the window. Each item already carries its name for assistive technology,
// so the tip is only drawn, never announced.

const GAP = 8;
const MARGIN = 4;
const MAX_WIDTH = 260;

/**
 * Where the tip goes for an item's box (`left`, `top`, `right`, `height`), the
 * tip's size and the window's: beside the item, centred on it, moved back
 * inside the window where it would leave it.
 */
export function railTipPlacement(anchor, tip, view) {
  const left = Math.max(MARGIN, Math.min(anchor.right + GAP, view.width - tip.width - MARGIN));
  const centred = anchor.top + anchor.height / 2 - tip.height / 2;
  const top = Math.max(MARGIN, Math.min(centred, view.height - tip.height - MARGIN));
  return { left: Math.round(left), top: Math.round(top) };
}

let tipBox = null;
let shownFor = null;

function box(doc) {
  if (tipBox?.isConnected) return tipBox;
  tipBox = doc.createElement('div');
  tipBox.className = 'rail-tip';
  tipBox.setAttribute('data-rail-tip-box', '');
  tipBox.setAttribute('aria-hidden', 'true');
  tipBox.hidden = true;
  doc.body.appendChild(tipBox);
  return tipBox;
}

export function hideRailTip() {
  shownFor = null;
  if (tipBox) tipBox.hidden = true;
}

export function showRailTip(item) {
  const words = item?.getAttribute?.('data-rail-tip') ?? '';
  const doc = item?.ownerDocument;
  if (!words || !doc?.body) {
    hideRailTip();
    return;
  }
  const view = doc.defaultView;
  const width = view?.innerWidth ?? 0;
  const height = view?.innerHeight ?? 0;
  const anchor = item.getBoundingClientRect();
  const tip = box(doc);
  tip.textContent = words;
  tip.style.maxWidth = `${Math.max(80, Math.min(MAX_WIDTH, width - anchor.right - GAP - MARGIN))}px`;
  tip.hidden = false;
  const size = tip.getBoundingClientRect();
  const place = railTipPlacement(anchor, { width: size.width, height: size.height }, { width, height });
  tip.style.left = `${place.left}px`;
  tip.style.top = `${place.top}px`;
  shownFor = item;
}

/** After a repaint or a resize the item may have moved: the tip follows it, or goes with it. */
export function refreshRailTip() {
  if (!shownFor) return;
  if (shownFor.isConnected) showRailTip(shownFor);
  else hideRailTip();
}

const tipped = (target) => (typeof target?.closest === 'function' ? target.closest('[data-rail-tip]') : null);

let installed = false;

/** Document listeners: pointer and keyboard focus show the tip; leaving, a press, Escape or a scroll hide it. */
export function installRailTips(doc = globalThis.document, { afterPaint } = {}) {
  if (installed || !doc) return;
  installed = true;
  // Followed on the next frame: measured inside the paint, the rail would be
  // laid out there and the whole window laid out again after.
  let followAsked = false;
  afterPaint?.push(() => {
    if (!shownFor || followAsked) return;
    followAsked = true;
    const view = doc.defaultView;
    const later = typeof view?.requestAnimationFrame === 'function' ? (fn) => view.requestAnimationFrame(fn)
      : (fn) => setTimeout(fn, 0);
    later(() => {
      followAsked = false;
      refreshRailTip();
    });
  });
  doc.defaultView?.addEventListener('resize', () => refreshRailTip());
  doc.addEventListener('pointerover', (event) => {
    const item = tipped(event.target);
    if (item && item !== shownFor) showRailTip(item);
  });
  doc.addEventListener('pointerout', (event) => {
    const item = tipped(event.target);
    if (item && item === shownFor && !item.contains(event.relatedTarget ?? null)) hideRailTip();
  });
  doc.addEventListener('focusin', (event) => {
    const item = tipped(event.target);
    if (item && item.matches?.(':focus-visible') !== false) showRailTip(item);
  });
  doc.addEventListener('focusout', (event) => {
    if (tipped(event.target) === shownFor) hideRailTip();
  });
  doc.addEventListener('pointerdown', () => hideRailTip(), true);
  doc.addEventListener('scroll', () => hideRailTip(), true);
  doc.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && shownFor) hideRailTip();
  }, true);
}
