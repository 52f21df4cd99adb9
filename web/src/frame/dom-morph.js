// Brings the live document into line with freshly built HTML by reusing the
// elements already there, so focus, the caret, typed text, open disclosures
// and scroll positions survive a repaint. Identity comes from keys; matching
// only ever looks forward, so a reordering costs a fresh copy of the moved
// element, never a mixed-up one.

const ELEMENT = 1;
const IDENTITY_ATTRIBUTES = ['data-orvik-id', 'data-binding-id', 'data-recruit-answer', 'data-duty-evidence',
  'data-clearance-id', 'data-nav'];
const CLASS_KEYED_TAGS = new Set(['HEADER', 'SECTION', 'ARTICLE', 'ASIDE', 'NAV', 'FORM', 'DETAILS']);
const LIVE_PROPERTIES = new Set(['value', 'checked', 'selected']);

// Region memory: the HTML string each patched region was last given.
const regionMemory = new WeakMap();

export function stableNodeKey(node) {
  if (!node || node.nodeType !== ELEMENT) return '';
  const id = node.getAttribute('id');
  if (id) return `id:${id}`;
  const stable = node.getAttribute('data-stable-key');
  if (stable !== null) return `stable:${stable}`;
  const component = node.getAttribute('data-component');
  const identity = IDENTITY_ATTRIBUTES.find((name) => node.hasAttribute(name));
  if (component !== null || identity) {
    const pair = identity ? `${identity}=${node.getAttribute(identity)}` : '';
    return `${node.tagName}:${component ?? ''}:${pair}`;
  }
  const cls = node.getAttribute('class');
  if (CLASS_KEYED_TAGS.has(node.tagName) && cls) return `${node.tagName}:class:${cls}`;
  return '';
}

export function holdsLiveValue(node) {
  if (!node || node.nodeType !== ELEMENT) return false;
  if (node.tagName === 'TEXTAREA' || node.tagName === 'SELECT') return true;
  return node.tagName === 'INPUT' && String(node.type).toLowerCase() !== 'file';
}

function compatible(a, b) {
  return a.nodeType === b.nodeType && (a.nodeType !== ELEMENT || a.tagName === b.tagName);
}

/** Parses HTML through an inert template: no script runs, nothing is attached. */
export function htmlFragment(html, doc = globalThis.document) {
  const template = doc.createElement('template');
  template.innerHTML = String(html ?? '');
  return template.content;
}

export function morphChildren(currentParent, nextParent) {
  let cursor = currentParent.firstChild;
  for (const next of Array.from(nextParent.childNodes)) {
    const key = stableNodeKey(next);
    let match = null;
    if (cursor && compatible(cursor, next) && stableNodeKey(cursor) === key) match = cursor;
    else if (key) {
      for (let probe = cursor ? cursor.nextSibling : null; probe; probe = probe.nextSibling) {
        if (compatible(probe, next) && stableNodeKey(probe) === key) {
          match = probe;
          break;
        }
      }
    }
    if (!match) {
      currentParent.insertBefore(currentParent.ownerDocument.importNode(next, true), cursor);
      continue;
    }
    while (cursor && cursor !== match) {
      const gone = cursor;
      cursor = cursor.nextSibling;
      gone.remove();
    }
    if (!unchanged(match, next)) morphNode(match, next);
    cursor = match.nextSibling;
  }
  while (cursor) {
    const gone = cursor;
    cursor = cursor.nextSibling;
    gone.remove();
  }
}

// An element equal to its new markup needs nothing, unless it holds a field
// whose live value may differ from its markup (that value follows the markup).
function unchanged(current, next) {
  if (current.nodeType !== ELEMENT || !current.isEqualNode(next)) return false;
  return !holdsLiveValue(current) && !current.querySelector('input, textarea, select');
}

function isEditableRichText(node) {
  return node.isContentEditable === true
    || (node.hasAttribute('contenteditable') && node.getAttribute('contenteditable') !== 'false');
}

export function morphNode(current, next) {
  if (current.nodeType !== ELEMENT) {
    if (current.nodeValue !== next.nodeValue) current.nodeValue = next.nodeValue;
    return;
  }
  const doc = current.ownerDocument;
  const focused = doc.activeElement === current;
  const focusedRich = focused && isEditableRichText(current);
  const liveField = focused && holdsLiveValue(current);
  let held = null;
  if (liveField) {
    held = { value: current.value, start: null, end: null, direction: 'none' };
    try {
      if (typeof current.selectionStart === 'number') {
        held.start = current.selectionStart;
        held.end = current.selectionEnd;
        held.direction = current.selectionDirection || 'none';
      }
    } catch {
      // Some input types have no selection; the value alone is kept.
    }
  }
  const wasOpen = current.tagName === 'DETAILS' ? current.open : null;

  for (const { name } of Array.from(current.attributes)) {
    if (next.hasAttribute(name)) continue;
    if (liveField && LIVE_PROPERTIES.has(name)) continue;
    current.removeAttribute(name);
  }
  for (const { name, value } of Array.from(next.attributes)) {
    if (liveField && LIVE_PROPERTIES.has(name)) continue;
    if (current.getAttribute(name) !== value) current.setAttribute(name, value);
  }

  // A repaint must not move the caret or split an input-method composition.
  if (!focusedRich) {
    if (current.tagName === 'TEXTAREA') {
      if (!liveField && current.textContent !== next.textContent) current.textContent = next.textContent;
    } else morphChildren(current, next);
  }

  if (wasOpen !== null) current.open = wasOpen;

  if (liveField) {
    if (current.value !== held.value) current.value = held.value;
    if (held.start !== null) {
      try {
        current.setSelectionRange(held.start, held.end, held.direction);
      } catch {
        // The field type lost its selection API; the value is back all the same.
      }
    }
  } else if (holdsLiveValue(current)) {
    const nextValue = current.tagName === 'TEXTAREA' ? next.textContent
      : current.tagName === 'SELECT' ? selectValue(next) : next.getAttribute('value') ?? '';
    if (nextValue !== null && current.value !== nextValue) current.value = nextValue;
    if (current.tagName === 'INPUT') current.checked = next.hasAttribute('checked');
  }
}

// The value a freshly parsed select would show: its selected option, else the first.
function selectValue(select) {
  const options = Array.from(select.querySelectorAll('option'));
  const chosen = options.find((option) => option.hasAttribute('selected')) ?? options[0];
  if (!chosen) return null;
  return chosen.hasAttribute('value') ? chosen.getAttribute('value') : chosen.textContent;
}

/** Morphs one region's children when its string changed since the last patch. */
export function patchStableRegion(region, html) {
  if (!region) return false;
  const text = String(html ?? '');
  if (regionMemory.get(region) === text) return false;
  morphChildren(region, htmlFragment(text, region.ownerDocument));
  regionMemory.set(region, text);
  return true;
}

// A feature that changed a patched region's children itself makes the next
// paint of that region count again.
export function forgetRegion(region) {
  if (region) regionMemory.delete(region);
}

export function rememberRegion(region, html) {
  if (region) regionMemory.set(region, String(html ?? ''));
}
