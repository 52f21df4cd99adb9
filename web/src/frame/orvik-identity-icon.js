// The one mark of an orvik on every screen: a helmet from one master image,
// tinted by the hue of the orvik's exact id, with up to three letters. It
// says who and nothing else: no presence, duty or count can be handed to it.
// Groups, devices and people get marks of their own shapes.

import { escapeHtml } from '../core/markup.js';
import { identityHue } from '../core/identity-hue.js';

export const ORVIK_ICON_MASTER = Object.freeze({ width: 1420, height: 1490 });
// Bottom to top: the three picture layers, then the letters over them.
export const ORVIK_ICON_COMPOSITE_ORDER = Object.freeze(['glow', 'fill', 'structure', 'letters']);
// The structure lines and the letters, the same in both themes.
export const ORVIK_ICON_LINE_COLOR = '#fff9ef';
export const ORVIK_ICON_LETTER_BAND = Object.freeze({ capHeight: 0.2087, baseline: 0.6651, center: 0.4869, safeWidth: 0.6697 });
const ADVANCES = { M: 0.833, W: 0.944, I: 0.278, J: 0.556, ' ': 0.278, '-': 0.333, '.': 0.278 };
for (const c of 'ABCDHKNRU') ADVANCES[c] = 0.722;
for (const c of 'EPSVXY') ADVANCES[c] = 0.667;
for (const c of 'FLTZ') ADVANCES[c] = 0.611;
for (const c of 'GOQ') ADVANCES[c] = 0.778;
for (const c of '0123456789') ADVANCES[c] = 0.556;
export const ORVIK_ICON_LETTER_FONT = Object.freeze({ capHeightEm: 0.716, advances: Object.freeze(ADVANCES),
  otherAscii: 0.722, other: 1 });
export const ORVIK_ICON_LETTERS_UNRELIABLE_MAX_PX = 34;
export const ORVIK_ICON_LETTERS_CLEAR_MIN_PX = 42;
export const ORVIK_ICON_KINDS = Object.freeze(['orvik', 'group', 'device', 'human', 'unknown']);
export const ORVIK_IDENTITY_ICON_INPUT_KEYS = Object.freeze(['id', 'kind', 'letters', 'name', 'nameAlreadyVisible', 'size']);
const ORVIK_ICON_ASSET_PLAN = Object.freeze([
  { layer: 'glow', file: 'src/assets/orvik-identity/layer-glow.png', role: 'halo' },
  { layer: 'fill', file: 'src/assets/orvik-identity/layer-fill.png', role: 'colourable fill' },
  { layer: 'structure', file: 'src/assets/orvik-identity/layer-structure.png', role: 'structure lines' },
]);
const PICTURE_LAYERS = new Set(ORVIK_ICON_ASSET_PLAN.map(({ layer }) => layer));

const ROLE_WORDS = Object.freeze({ orvik: 'ORvik', group: 'Group', device: 'Device' });
const NO_ID = 'no exact ORvik id: this mark is not an identified teammate';
const NO_NAME = 'no trusted name: showing no letters rather than inventing them from an id';
const NO_SEGMENTER = 'this runtime cannot split the name into graphemes: showing the full name instead of letters';

const round = (value, places) => Math.round(value * 10 ** places) / 10 ** places;
const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');
const upperAscii = (text) => text.replace(/[a-z]/g, (c) => c.toUpperCase());

// One segmenter serves every mark: building one costs more than a whole board of marks.
let segmenter = null;

function graphemes(text) {
  if (typeof Intl?.Segmenter !== 'function') return null;
  segmenter ??= new Intl.Segmenter('und', { granularity: 'grapheme' });
  return Array.from(segmenter.segment(text), (part) => part.segment);
}

// ---------------------------------------------------------------------------
// Saved letters

let lettersSource = null;

/** Registers the one source of saved letters: a function answering { <exact id>: <letters> }. */
export function setOrvikIconLettersSource(source) {
  if (typeof source !== 'function') {
    throw new TypeError('setOrvikIconLettersSource: expects a function that returns { <exact ORvik id>: <letters> }');
  }
  lettersSource = source;
}

/** The saved letters of an exact id, trimmed; '' when none or the source fails. */
export function savedOrvikIconLetters(id) {
  const key = trimmed(id);
  if (!key || !lettersSource) return '';
  let map;
  try {
    map = lettersSource();
  } catch {
    return '';
  }
  if (!map || typeof map !== 'object' || Array.isArray(map) || !Object.hasOwn(map, key)) return '';
  return trimmed(map[key]);
}

/** An unsaved draft as it would be saved: NFC, trimmed, upper-cased. Not judged. */
export function previewOrvikIconLetters(draft) {
  return typeof draft === 'string' ? draft.normalize('NFC').trim().toUpperCase() : '';
}

/** The name's first three grapheme clusters, only ASCII a–z upper-cased; '' without a segmenter. */
export function firstThreeNameGraphemes(name) {
  const clusters = graphemes(trimmed(name).normalize('NFC'));
  return clusters ? upperAscii(clusters.slice(0, 3).join('')) : '';
}

export function effectiveOrvikIconLetters(id, name, letters) {
  return previewOrvikIconLetters(letters) || savedOrvikIconLetters(id) || firstThreeNameGraphemes(name);
}

/** How much the letters are scaled down to fit the safe band: 1, or below 1 to 4 decimals. */
export function orvikIconLetterFit(letters) {
  const clusters = graphemes(typeof letters === 'string' ? letters : '') ?? Array.from(String(letters ?? ''));
  let advance = 0;
  for (const cluster of clusters) {
    if (cluster.length === 1 && Object.hasOwn(ADVANCES, cluster)) advance += ADVANCES[cluster];
    else if (cluster.length === 1 && cluster.charCodeAt(0) < 0x80) advance += ORVIK_ICON_LETTER_FONT.otherAscii;
    else advance += ORVIK_ICON_LETTER_FONT.other;
  }
  const run = advance * (ORVIK_ICON_LETTER_BAND.capHeight / ORVIK_ICON_LETTER_FONT.capHeightEm);
  const safe = ORVIK_ICON_LETTER_BAND.safeWidth * (ORVIK_ICON_MASTER.width / ORVIK_ICON_MASTER.height);
  return run <= safe ? 1 : round(safe / run, 4);
}

function letterGeometry(fit) {
  const { width, height } = ORVIK_ICON_MASTER;
  return {
    viewBox: `0 0 ${width} ${height}`,
    centerX: round(ORVIK_ICON_LETTER_BAND.center * width, 1),
    baselineY: round(ORVIK_ICON_LETTER_BAND.baseline * height, 1),
    fontSize: round((ORVIK_ICON_LETTER_BAND.capHeight / ORVIK_ICON_LETTER_FONT.capHeightEm) * height * fit, 1),
  };
}

function sizeBandOf(size) {
  if (size <= ORVIK_ICON_LETTERS_UNRELIABLE_MAX_PX) return 'below-reliable';
  if (size >= ORVIK_ICON_LETTERS_CLEAR_MIN_PX) return 'clear';
  return 'legible';
}

// ---------------------------------------------------------------------------
// The model

function checkInput(input) {
  const proto = input && typeof input === 'object' ? Object.getPrototypeOf(input) : undefined;
  if (!input || typeof input !== 'object' || Array.isArray(input) || (proto !== Object.prototype && proto !== null)) {
    throw new TypeError('orvikIdentityIconModel: expects one plain record');
  }
  for (const key of Object.keys(input)) {
    if (!ORVIK_IDENTITY_ICON_INPUT_KEYS.includes(key)) throw new TypeError(`orvikIdentityIconModel: unknown key "${key}"`);
  }
  if (!ORVIK_ICON_KINDS.includes(input.kind)) throw new TypeError(`orvikIdentityIconModel: unknown kind "${input.kind}"`);
  if (typeof input.size !== 'number' || !Number.isFinite(input.size) || input.size <= 0) {
    throw new TypeError('orvikIdentityIconModel: size must be a finite number above 0');
  }
  if (input.nameAlreadyVisible !== undefined && typeof input.nameAlreadyVisible !== 'boolean') {
    throw new TypeError('orvikIdentityIconModel: nameAlreadyVisible must be a boolean');
  }
  if (input.letters !== undefined && typeof input.letters !== 'string') {
    throw new TypeError('orvikIdentityIconModel: letters must be a text');
  }
}

export function orvikIdentityIconModel(input) {
  checkInput(input);
  const { kind, size } = input;
  const id = trimmed(input.id);
  const name = trimmed(input.name);
  const isOrvik = kind === 'orvik';
  const violations = [];
  if (isOrvik && !id) violations.push(NO_ID);
  if (isOrvik && !name) violations.push(NO_NAME);
  const identified = isOrvik && id !== '' && name !== '';

  let letters = '';
  let lettersChosen = false;
  if (identified) {
    const chosen = previewOrvikIconLetters(input.letters) || savedOrvikIconLetters(id);
    lettersChosen = chosen !== '';
    letters = chosen || firstThreeNameGraphemes(name);
  }
  const hue = identified ? identityHue(id) : null;
  const letterFit = orvikIconLetterFit(letters);
  const sizeBand = sizeBandOf(size);
  let nameMustBeVisible = sizeBand === 'below-reliable';
  if (identified && !letters) {
    violations.push(NO_SEGMENTER);
    nameMustBeVisible = true;
  }
  const roleWord = ROLE_WORDS[kind] ?? '';
  let accessibleName;
  if (name) accessibleName = roleWord ? `${roleWord} ${name}` : name;
  else accessibleName = roleWord ? `${roleWord} (name unavailable)` : 'Not identified';
  let neutralInitial = null;
  if ((kind === 'group' || kind === 'device' || kind === 'human') && name) {
    const first = graphemes(name.normalize('NFC'))?.[0] ?? Array.from(name.normalize('NFC'))[0];
    neutralInitial = upperAscii(first ?? '') || null;
  }
  return {
    kind,
    isOrvik,
    name,
    hue,
    hueVar: hue ? `--id-${hue}` : null,
    letters,
    lettersChosen,
    letterFit,
    letterGeometry: letterGeometry(letterFit),
    neutralInitial,
    size,
    sizeBand,
    capHeightPx: round(size * ORVIK_ICON_LETTER_BAND.capHeight, 2),
    nameMustBeVisible,
    rendersOwnName: nameMustBeVisible && input.nameAlreadyVisible !== true && name !== '',
    accessibleName,
    violations,
  };
}

// ---------------------------------------------------------------------------
// Markup

// A board repaints hundreds of marks that rarely change: the markup of each
// input seen lately is kept, keyed by everything it is drawn from.
const MARKUP_CACHE_LIMIT = 2000;
const markupCache = new Map();

// `titled` false leaves out the hover title, where the mark's place shows a
// tip of its own (the rail).
export function renderOrvikIdentityIcon(input, { decorative = false, titled = true } = {}) {
  checkInput(input);
  const key = [input.kind, input.id, input.name, input.size, input.letters, input.nameAlreadyVisible, decorative, titled,
    input.kind === 'orvik' ? savedOrvikIconLetters(input.id) : ''].map((part) => String(part ?? '')).join('\u0000');
  const cached = markupCache.get(key);
  if (cached !== undefined) return cached;
  const markup = drawOrvikIdentityIcon(input, decorative, titled);
  if (markupCache.size >= MARKUP_CACHE_LIMIT) markupCache.clear();
  markupCache.set(key, markup);
  return markup;
}

function drawOrvikIdentityIcon(input, decorative, titled) {
  const model = orvikIdentityIconModel(input);
  const label = escapeHtml(model.accessibleName);
  const hue = model.hueVar ? `--orvik-icon-hue: var(${model.hueVar}); ` : '';
  const paint = model.isOrvik ? ` style="${hue}--orvik-icon-line: ${ORVIK_ICON_LINE_COLOR}"` : '';
  const speech = decorative ? ' aria-hidden="true"' : ` role="img" aria-label="${label}"`;
  let inner = '';
  if (model.isOrvik) {
    const g = model.letterGeometry;
    inner = ORVIK_ICON_COMPOSITE_ORDER.map((layer) => {
      if (PICTURE_LAYERS.has(layer)) return `<span class="orvik-identity-layer is-${layer}"></span>`;
      return model.letters ? `<svg class="orvik-identity-letters" aria-hidden="true" focusable="false" viewBox="${g.viewBox}">`
        + `<text x="${g.centerX}" y="${g.baselineY}" text-anchor="middle" font-size="${g.fontSize}">`
        + `${escapeHtml(model.letters)}</text></svg>` : '';
    }).join('');
  } else if (model.neutralInitial) {
    inner = `<span class="orvik-identity-initial">${escapeHtml(model.neutralInitial)}</span>`;
  }
  const own = model.rendersOwnName ? `<span class="orvik-identity-name">${escapeHtml(model.name)}</span>` : '';
  return `<span class="orvik-identity orvik-identity--${model.kind}" style="--orvik-icon-size: ${model.size}px">`
    + `<span class="orvik-identity-mark orvik-identity-mark--${model.kind}"${paint}${titled ? ` title="${label}"` : ''}${speech}>`
    + `${inner}</span>`
    + `${own}</span>`;
}

/**
 * The name a roster row's mark may draw letters from: the row's own
 * `display_name`. A name shown as text may fall back to the id (`codename`);
 * the mark never does, so a nameless orvik shows no letters of its id.
 */
export const orvikMarkName = (row) => trimmed(row?.display_name);

/** The small decorative mark of a roster row, its name printed beside it. */
export function rosterIdentityMark(row, size = 17, { titled = true } = {}) {
  const id = trimmed(row?.orvik_id);
  if (!id) return '';
  const name = orvikMarkName(row);
  return renderOrvikIdentityIcon({ kind: name ? 'orvik' : 'unknown', id, name, size, nameAlreadyVisible: true },
    { decorative: true, titled });
}

/** The head of a conversation: our orvik's mark, the other party's name as the title. */
export function conversationIdentityHeadModel({ owner, contact, size = 40, nameAlreadyVisible = false } = {}) {
  if (!contact || typeof contact !== 'object') throw new TypeError('conversationIdentityHeadModel: expects a contact');
  return {
    title: trimmed(contact.name),
    contactId: trimmed(contact.contactId),
    icon: orvikIdentityIconModel({ kind: 'orvik', id: owner?.orvikId ?? '', name: owner?.name ?? '', size,
      nameAlreadyVisible }),
  };
}

// ---------------------------------------------------------------------------
// Look-alikes: same hue and same letters; a hint, never a block.

const archived = (row) => row?.archived === true || row?.status === 'archived';

export function orvikIconLookAlikes({ id, name, letters } = {}, roster = []) {
  const own = trimmed(id);
  if (!own) return [];
  const ownLetters = effectiveOrvikIconLetters(own, name, letters);
  if (!ownLetters) return [];
  const hue = identityHue(own);
  const names = [];
  for (const row of Array.isArray(roster) ? roster : []) {
    const other = trimmed(row?.orvik_id);
    const otherName = trimmed(row?.codename) || trimmed(row?.display_name);
    if (!other || other === own || archived(row) || !otherName) continue;
    if (identityHue(other) !== hue) continue;
    if ((savedOrvikIconLetters(other) || firstThreeNameGraphemes(otherName)) === ownLetters) names.push(otherName);
  }
  return names;
}

export function orvikIconLookAlikeSentence(names) {
  const list = (Array.isArray(names) ? names : []).map(trimmed).filter(Boolean);
  if (list.length === 0) return '';
  const joined = list.length === 1 ? list[0]
    : list.length === 2 ? `${list[0]} and ${list[1]}`
      : `${list.slice(0, -1).join(', ')} and ${list.at(-1)}`;
  return `Same letters and color as ${joined}. Different letters make them easier to tell apart.`;
}
