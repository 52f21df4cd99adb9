// Focus through repaints in jsdom: each case paints through the page's own
// morph as the frame does, holding the focus before and restoring it after.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';

installDom();
const { patchStableRegion } = await import('../src/frame/dom-morph.js');
const keep = await import('../src/frame/focus-keep.js');

const app = () => document.getElementById('app');
const active = () => document.activeElement;

// One paint of the frame: hold, morph the region, restore.
function paint(html) {
  keep.holdFocus();
  patchStableRegion(app(), html);
  keep.restoreFocus();
}

beforeEach(() => {
  // A press of the pointer forgets whatever a paint still holds, as in the page.
  keep.holdFocus();
  document.dispatchEvent(new window.Event('pointerdown'));
  app().replaceChildren();
  document.body.focus();
});

test('a pressed key that gives way hands the focus to the first control carrying its name, once that is drawn', () => {
  paint('<div class="card"><button data-share data-keep-focus="invite:a">Share invite</button></div>');
  app().querySelector('[data-share]').focus();
  // Busy: the key is disabled and takes no keys; nothing else carries the name yet.
  paint('<div class="card"><button data-share data-keep-focus="invite:a" disabled>Working…</button></div>');
  assert.equal(active(), app().querySelector('[data-share]'), 'nothing to hand the focus to yet');
  // The link is ready: its Copy carries the name, after a key that does not.
  paint('<div class="card"><p>https://example.test/i/1</p><div class="row"><button data-qr>Show QR code</button>'
    + '<button data-copy data-keep-focus="invite:a">Copy</button></div></div>');
  assert.equal(active(), app().querySelector('[data-copy]'));

  // The owner moves on; a later paint drawing the same name does not pull the focus back.
  app().querySelector('[data-qr]').focus();
  paint('<div class="card"><p>https://example.test/i/2</p><div class="row"><button data-qr>Show QR code</button>'
    + '<button data-copy data-keep-focus="invite:a">Copy</button></div></div>');
  assert.equal(active(), app().querySelector('[data-qr]'));
});

test('a held key the paint redraws in place as another control still hands the focus to its successor', () => {
  // As drawn: the busy key stands where the link's first key will be, so the
  // morph keeps the focused element and makes it "Show QR code".
  const card = (inner) => `<div class="card"><p>${inner[0]}</p><div class="row">${inner[1]}</div></div>`;
  paint(card(['not yet', '<button data-share data-keep-focus="invite:a">Share invite</button>']));
  const share = app().querySelector('[data-share]');
  share.focus();
  paint(card(['not yet', '<button data-share data-keep-focus="invite:a" disabled>Working…</button>']));
  paint(card(['https://example.test/i/1', '<button data-qr>Show QR code</button><button data-copy data-keep-focus="invite:a">Copy</button>']));
  assert.equal(app().querySelector('[data-qr]'), share, 'the morph redrew the pressed key in place');
  assert.equal(active(), app().querySelector('[data-copy]'));
});

test('a key with no name gets the focus back when it can take it again, and a key gone for good is let go', () => {
  paint('<div class="card"><button data-rotate>Rotate</button><button data-other>Other</button></div>');
  const rotate = app().querySelector('[data-rotate]');
  rotate.focus();
  paint('<div class="card"><button data-rotate disabled>Rotate</button><button data-other>Other</button></div>');
  paint('<div class="card"><button data-rotate disabled>Rotate</button><button data-other>Other</button></div>');
  paint('<div class="card"><button data-rotate>Rotate</button><button data-other>Other</button></div>');
  assert.equal(active(), rotate);

  // Removed from the page with no name to find a successor by: nothing takes the focus, now or later.
  paint('<div class="card"><button data-other>Other</button></div>');
  app().replaceChildren();
  paint('<section class="next"><button data-rotate>Rotate</button></section>');
  assert.equal(active(), document.body);
});

test('a press of the pointer ends the holding: a successor drawn afterwards leaves the focus where it is', () => {
  paint('<div class="card"><button data-send data-keep-focus="code">Send code</button></div>');
  app().querySelector('[data-send]').focus();
  paint('<div class="card"><button data-send data-keep-focus="code" disabled>Send code</button></div>');
  document.body.dispatchEvent(new window.Event('pointerdown', { bubbles: true }));
  paint('<div class="card"><input data-code data-keep-focus="code"><button data-send data-keep-focus="code">Send a new code</button></div>');
  assert.notEqual(active(), app().querySelector('[data-code]'));
});

test('a request for the next focus is served by the paint that draws it, once, by selector or by finder', () => {
  paint('<div class="card"><button data-open>Open</button></div>');
  keep.focusWhenDrawn('[data-close]');
  paint('<div class="card"><button data-open>Open</button><aside class="panel"><button data-close>Close</button></aside></div>');
  assert.equal(active(), app().querySelector('[data-close]'));

  // Not drawn by the paint that follows the request: it lapses, and never steals the focus later.
  keep.focusWhenDrawn('[data-missing]');
  paint('<div class="card"><button data-open>Open</button></div>');
  app().querySelector('[data-open]').focus();
  paint('<div class="card"><button data-open>Open</button><button data-missing>Late</button></div>');
  assert.equal(active(), app().querySelector('[data-open]'));

  // A finder answers the element itself, here one whose value a selector could not quote plainly.
  paint('<div class="card"><button data-open>Open</button><button data-cv-focus="a&quot;b\\c">Focus</button></div>');
  keep.focusWhenDrawn((doc) => doc.querySelector(keep.attributeSelector('data-cv-focus', 'a"b\\c')));
  paint('<div class="card"><button data-open>Open</button><button data-cv-focus="a&quot;b\\c">Focus</button></div>');
  assert.equal(active().getAttribute('data-cv-focus'), 'a"b\\c');
});

test('focus the owner holds elsewhere stays there while the held key changes', () => {
  paint('<div class="card"><input data-note><button data-save data-keep-focus="save">Save</button></div>');
  app().querySelector('[data-save]').focus();
  app().querySelector('[data-note]').focus();
  paint('<div class="card"><input data-note><button data-save data-keep-focus="save" disabled>Saving…</button>'
    + '<button data-done data-keep-focus="save">Done</button></div>');
  assert.equal(active(), app().querySelector('[data-note]'));
});
