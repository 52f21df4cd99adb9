// Dragging out of the page (platform/shell_api.js in a jsdom window): the
// page's images and links do not start a drag into other programs; what the
// page marks draggable, and text, still does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const require = createRequire(join(root, 'web', 'package.json'));
const { JSDOM, VirtualConsole } = require('jsdom');
const script = readFileSync(join(root, 'platform', 'shell_api.js'), 'utf8');

const page = `<!DOCTYPE html><body>
  <img id="logo" src="data:,">
  <a id="link" href="https://quillmere.app/">site</a>
  <a id="linked-image-holder" href="https://quillmere.app/"><img id="linked-image" src="data:,"></a>
  <map name="m"><area id="area" href="https://quillmere.app/" shape="rect" coords="0,0,1,1"></map>
  <div id="card" draggable="true"><img id="card-image" src="data:,"><span id="card-text">card</span></div>
  <img id="chosen" draggable="true" src="data:,">
  <a id="anchor-only" name="top">anchor</a>
  <p id="text">plain words</p>
</body>`;

function pageWithShell() {
  const dom = new JSDOM(page, { runScripts: 'outside-only', virtualConsole: new VirtualConsole() });
  dom.window.webkit = { messageHandlers: { quillmere: { postMessage: () => Promise.resolve({ ok: true, value: null }) } } };
  dom.window.eval(script);
  return dom.window;
}

// Answers whether a drag starting at `target` went ahead.
function dragStarts(window, target) {
  const event = new window.Event('dragstart', { bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return !event.defaultPrevented;
}

test('images and links of the page do not drag out; marked elements and text do', () => {
  const window = pageWithShell();
  const byId = (id) => window.document.getElementById(id);
  const cases = [
    ['an image', byId('logo'), false],
    ['a link', byId('link'), false],
    ['an image inside a link', byId('linked-image'), false],
    ['an image-map area', byId('area'), false],
    ['an image inside an element marked draggable', byId('card-image'), true],
    ['an element marked draggable', byId('card'), true],
    ['an image marked draggable', byId('chosen'), true],
    ['an anchor without an address', byId('anchor-only'), true],
    ['a paragraph', byId('text'), true],
    ['selected text (a text node)', byId('text').firstChild, true],
  ];
  for (const [name, target, starts] of cases) assert.equal(dragStarts(window, target), starts, name);
});

test('the page still sees the drags it allows', () => {
  const window = pageWithShell();
  const seen = [];
  window.document.addEventListener('dragstart', (event) => seen.push(event.target.id));
  dragStarts(window, window.document.getElementById('card'));
  dragStarts(window, window.document.getElementById('logo'));
  // A refused drag is cancelled, not hidden from the page.
  assert.deepEqual(seen, ['card', 'logo']);
});
