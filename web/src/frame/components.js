// View pieces that more than one screen draws. Each is a plain function of
// one options object returning an HTML string; none touches the document,
// `state` or a command. Presses reach the document-level dispatchers through
// the markers drawn here. Every dynamic text passes through `escapeHtml`.

import { escapeHtml, PRODUCT_WEB_HOST } from '../core/markup.js';

export { escapeHtml, PRODUCT_WEB_HOST };

const esc = escapeHtml;
const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');
const attr = (name, value) => ` ${name}="${esc(value)}"`;
const disabledIf = (flag) => (flag ? ' disabled' : '');

export function brandMark(size = 22) {
  const px = Number.isFinite(Number(size)) ? Number(size) : 22;
  return `<img class="brand-mark" src="./crest.png" width="${px}" height="${px}" alt="">`;
}

// Line icons, strokes only, in a 24 by 24 box.
export const SHELL_GLYPHS = Object.freeze({
  chats: '<path d="M3 13l2.5-7.5A2 2 0 0 1 7.4 4h9.2a2 2 0 0 1 1.9 1.5L21 13v5a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/><path d="M3 13h5l1.5 2.5h5L16 13h5"/>',
  groups: '<circle cx="9" cy="8" r="3.2"/><path d="M3 19c0-3.3 2.7-5.5 6-5.5s6 2.2 6 5.5"/><circle cx="17" cy="9" r="2.6"/><path d="M16.5 13.6c2.6.2 4.5 2.2 4.5 4.9"/>',
  desktop: '<rect x="4" y="4" width="7" height="7" rx="2"/><rect x="13" y="4" width="7" height="7" rx="2"/><rect x="4" y="13" width="7" height="7" rx="2"/><rect x="13" y="13" width="7" height="7" rx="2"/>',
  systems: '<circle cx="12" cy="12" r="3"/><path d="M12 3v3M12 18v3M4.2 7.5l2.6 1.5M17.2 15l2.6 1.5M4.2 16.5l2.6-1.5M17.2 9l2.6-1.5"/>',
  compose: '<path d="M4 20l1-4L16.5 4.5a2.1 2.1 0 0 1 3 3L8 19z"/><path d="M14.5 6.5l3 3"/>',
  search: '<circle cx="10.5" cy="10.5" r="6"/><path d="M15 15l5 5"/>',
  more: '<circle cx="6" cy="12" r="1.2"/><circle cx="12" cy="12" r="1.2"/><circle cx="18" cy="12" r="1.2"/>',
  close: '<path d="M6 6l12 12M18 6L6 18"/>',
  check: '<path d="M5 12.5l4.5 4.5L19 7.5"/>',
  clock: '<circle cx="12" cy="12" r="8.5"/><path d="M12 7.5V12l3 2"/>',
  mute: '<path d="M4 9.5h3.5L12 6v12l-4.5-3.5H4z"/><path d="M16 9.5l5 5M21 9.5l-5 5"/>',
  pin: '<path d="M9 4h6l-1 5 3 3H7l3-3z"/><path d="M12 12v8"/>',
  user: '<circle cx="12" cy="8" r="3.5"/><path d="M5 20c0-3.9 3.1-6.5 7-6.5s7 2.6 7 6.5"/>',
  phone: '<rect x="7" y="3" width="10" height="18" rx="2.2"/><path d="M10.5 17.5h3"/>',
  link: '<path d="M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1.2 1.2"/><path d="M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1.2-1.2"/>',
  bell: '<path d="M6 16V11a6 6 0 0 1 12 0v5l1.5 2h-15z"/><path d="M10 20.5h4"/>',
  backup: '<path d="M4 8h16v11a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1z"/><path d="M3 5h18v3H3z"/><path d="M12 11v6M9.5 14.5L12 17l2.5-2.5"/>',
  advanced: '<rect x="7" y="7" width="10" height="10" rx="1.5"/><path d="M10 3v4M14 3v4M10 17v4M14 17v4M3 10h4M3 14h4M17 10h4M17 14h4"/>',
  updates: '<path d="M12 4v11M7.5 10.5L12 15l4.5-4.5"/><path d="M5 19.5h14"/>',
  note: '<path d="M6 3h9l4 4v14H6z"/><path d="M9 11h7M9 14.5h7M9 18h4"/>',
  trash: '<path d="M4.5 7h15M9.5 7V4.5h5V7M6.5 7l1 13h9l1-13"/>',
  focus: '<circle cx="12" cy="12" r="8"/><circle cx="12" cy="12" r="3.5"/>',
  collaborate: '<circle cx="9" cy="12" r="5.5"/><circle cx="15" cy="12" r="5.5"/>',
  chevron: '<path d="M9.5 5.5L16 12l-6.5 6.5"/>',
});

export function shellGlyph(name, { size = 20 } = {}) {
  const px = Number.isFinite(Number(size)) ? Number(size) : 20;
  if (name === 'orvik') {
    return `<img class="orvik-glyph" src="./crest-orvik.png" height="${px}" alt="">`;
  }
  if (!Object.prototype.hasOwnProperty.call(SHELL_GLYPHS, name)) return '';
  return `<svg class="shell-glyph" viewBox="0 0 24 24" width="${px}" height="${px}" aria-hidden="true" focusable="false" `
    + `fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round">`
    + `${SHELL_GLYPHS[name]}</svg>`;
}

const emptyState = (title, value, reason) => Object.freeze({ title, value, reason, ctaLabel: 'Create an ORvik',
  target: 'recruitment' });

export const DESKTOP_NAV_GROUPS = Object.freeze([
  Object.freeze({
    id: 'primary',
    label: '',
    items: Object.freeze([
      Object.freeze({ id: 'chats', label: 'Chats', icon: '', code: 'Chats', emptyState: emptyState(
        'No conversations yet',
        'Every conversation your ORviks have shows up here — their own chats, contacts, and groups.',
        'This device has no ORviks yet, so there are no conversations to show.') }),
      Object.freeze({ id: 'desktop', label: 'Team', icon: 'T', code: 'Team', emptyState: emptyState(
        'Build your Quillmere team',
        'Quillmere keeps every ORvik on this device visible and ready to open.',
        'This device has no ORviks yet, so there is no roster to show.') }),
      Object.freeze({ id: 'systems', label: 'Settings', icon: 'S', code: 'Settings', emptyState: emptyState(
        'Nothing to connect yet',
        'Settings is where you connect your AI app, link a phone, and keep Quillmere up to date.',
        'There is no ORvik on this device yet, so there is nothing to connect.') }),
    ]),
  }),
]);

export const OFF_RAIL_DESTINATIONS = Object.freeze([]);

// The one on/off control of every setting: a button in the switch role, so
// each row draws and announces it alike ("on"/"off"), and a press asks for the
// opposite of what it shows. `marker` is the attribute the dispatch listens on.
export function Switch({ id = '', label = '', checked = false, disabled = false, title = '', marker = '' } = {}) {
  return `<button type="button" class="switch" role="switch" aria-checked="${checked === true}"`
    + `${id ? attr('id', id) : ''}${attr('aria-label', label)}${title ? attr('title', title) : ''}${marker}`
    + `${disabledIf(disabled)}><span class="switch-knob" aria-hidden="true"></span></button>`;
}

// A group of choice chips: one tab stop (the chosen chip, else the first),
// arrow keys move inside it without choosing. Each option may carry a status
// word and tone; `after` is drawn inside the group after the chips.
export function ChipGroup({ label = '', options = [], chosen = '', attribute = '', groupId = '', disabled = false, after = '' } = {}) {
  const stop = options.some((option) => option.value === chosen) ? chosen : options[0]?.value;
  return `<div class="connect-chips" role="radiogroup" aria-labelledby="${escapeHtml(groupId)}" data-connect-chips>`
    + options.map((option) => {
      const on = option.value === chosen;
      return `<button type="button" class="connect-chip${option.muted ? ' muted' : ''}" role="radio" aria-checked="${on}"`
        + ` tabindex="${option.value === stop ? 0 : -1}" ${attribute}="${escapeHtml(option.value)}"${disabledIf(disabled)}>`
        + `<bdi>${escapeHtml(option.label)}</bdi>`
        + (option.status ? ` <span class="host-status" data-tone="${escapeHtml(option.tone ?? '')}">${escapeHtml(option.status)}</span>` : '')
        + '</button>';
    }).join('') + `${after}</div><span class="connect-visually-hidden" id="${escapeHtml(groupId)}">${escapeHtml(label)}</span>`;
}

// Its title is an h2: an empty state stands right under a page's h1 as often
// as inside a panel, and a level too high never skips one.
export function EmptyState({ title = 'Nothing here', body = '', icon = '' } = {}) {
  const mark = icon ? esc(icon) : brandMark(44);
  const text = body ? `<p class="small-muted">${esc(body)}</p>` : '';
  return `<div class="empty-state" data-component="EmptyState"><div class="empty-state-icon">${mark}</div>`
    + `<h3 class="empty-state-title">${esc(title)}</h3>${text}</div>`;
}

export function DestinationEmptyState({ item = null } = {}) {
  const id = trimmed(item?.id);
  const empty = item?.emptyState;
  if (!id || !empty?.value || !empty?.reason || !empty?.ctaLabel || !empty?.target) return '';
  const titleId = `empty-${id}-title`;
  const icon = item.icon ? esc(item.icon) : brandMark(44);
  return `<section class="destination-empty-state"${attr('data-destination-empty', id)}${attr('aria-labelledby', titleId)}>`
    + `<div class="destination-empty-icon" aria-hidden="true">${icon}</div>`
    + `<p class="eyebrow">${esc(item.label)}</p>`
    + `<h2${attr('id', titleId)}>${esc(empty.title)}</h2>`
    + `<p class="destination-empty-value">${esc(empty.value)}</p>`
    + `<p class="destination-empty-reason"><strong>Why it is empty:</strong> ${esc(empty.reason)}</p>`
    + `<button type="button" class="primary-action"${attr('data-empty-cta', id)}${attr('data-nav', empty.target)}>`
    + `${esc(empty.ctaLabel)}</button></section>`;
}

const TONE_INK = { danger: '--danger-ink', amber: '--amber-ink' };

export function Toast({ title = 'Saved', body = '', tone = 'green' } = {}) {
  const ink = TONE_INK[tone] ?? '--green-ink';
  const text = body ? `<p class="small-muted">${esc(body)}</p>` : '';
  return `<aside class="toast" data-component="Toast"${attr('data-tone', tone)}>`
    + `<div class="toast-accent" style="border-color: var(${ink})">${brandMark(28)}</div>`
    + `<div class="toast-text"><h3>${esc(title)}</h3>${text}</div>`
    + `<button type="button" class="toast-close" data-toast-dismiss="true" aria-label="Dismiss">×</button></aside>`;
}

/**
 * A rail item's count. The space before it keeps the item's visible words
 * ("Chats 1") the start of its name ("Chats, 1 waiting for you"): run
 * together they read "Chats1", which the name does not contain. The badge is
 * placed absolutely, so the space takes no room.
 */
export function railCountBadge(count) {
  return ` <span class="nav-badge" aria-hidden="true">${esc(count)}</span>`;
}

function navButton(item, active, badges) {
  const badge = badges && Object.prototype.hasOwnProperty.call(badges, item.id) ? badges[item.id] : undefined;
  const hasBadge = badge !== undefined && badge !== null && badge !== '' && badge !== 0;
  const name = hasBadge ? `${item.label}, ${badge} waiting for you` : item.label;
  return `<button type="button" class="nav-item"${attr('data-nav', item.id)}${attr('data-rail-tip', item.label)}`
    + `${attr('aria-label', name)}${attr('aria-current', item.id === active ? 'page' : 'false')}>`
    + `<span class="nav-icon nav-glyph">${shellGlyph(item.id, { size: 22 })}</span>`
    + `<span class="nav-code">${esc(item.code)}</span>`
    + (hasBadge ? railCountBadge(badge) : '')
    + '</button>';
}

// `active` null marks no item current (every place reads "false"): the frame marks the current one on the page.
export function NavRail({ groups = DESKTOP_NAV_GROUPS, active = 'desktop', badges = {}, extras = '' } = {}) {
  const parts = [];
  for (const group of Array.isArray(groups) ? groups : []) {
    const items = Array.isArray(group?.items) ? group.items : [];
    if (group.label) {
      const labelId = `nav-group-${group.id}`;
      parts.push(`<div class="nav-group" role="group"${attr('aria-labelledby', labelId)}>`
        + `<span class="nav-group-label"${attr('id', labelId)}>${esc(group.label)}</span>`
        + `${items.map((item) => navButton(item, active, badges)).join('')}</div>`);
      continue;
    }
    const chatsAt = items.findIndex((item) => item.id === 'chats');
    if (chatsAt < 0) {
      parts.push(`<div class="nav-group">${items.map((item) => navButton(item, active, badges)).join('')}</div>`);
      continue;
    }
    const head = items.slice(0, chatsAt + 1);
    const foot = items.slice(chatsAt + 1);
    parts.push(`<div class="nav-group nav-chat-group">${head.map((item) => navButton(item, active, badges)).join('')}`
      + `${extras}</div>`);
    parts.push(`<div class="nav-group nav-foot-group">${foot.map((item) => navButton(item, active, badges)).join('')}</div>`);
  }
  return `<nav class="nav-rail" data-component="NavRail" aria-label="Quillmere sections">${parts.join('')}</nav>`;
}

const rowName = (row) => trimmed(row?.codename) || trimmed(row?.display_name) || trimmed(row?.orvik_id);

export function FirstRunGate({ target = null, busy = false, error = '', identityMark = () => '' } = {}) {
  const options = Array.isArray(target?.options) ? target.options : [];
  const choose = target?.kind === 'choose' || options.length > 1;
  const chosen = options.find((row) => row?.orvik_id === target?.orvikId) ?? null;
  const mark = chosen ? identityMark(chosen) : '';
  const needsChoice = choose && !chosen;
  const panelState = error ? 'error' : busy ? 'busy' : 'ready';
  let pick;
  if (choose) {
    const opts = options.map((row) => `<option${attr('value', row?.orvik_id ?? '')}`
      + `${row?.orvik_id === target?.orvikId ? ' selected' : ''}>${esc(rowName(row))}</option>`).join('');
    pick = `<label class="select-control">Connect with ${mark}<select id="first-run-target">`
      + `<option value="">Choose an ORvik</option>${opts}</select></label>`;
  } else {
    const label = trimmed(target?.label) || 'Choose the ORvik that should receive this connection.';
    pick = `<p class="first-run-target-line">${mark}${esc(label)}</p>`;
  }
  return `<section class="first-run-gate" data-component="FirstRunGate">`
    + `<div class="first-run-copy"><p class="eyebrow">First run</p><h1>Quillmere</h1>`
    + `<p class="subtitle">Your agents, one private network.</p></div>`
    + `<div class="first-run-panel"${attr('data-state', panelState)}><h2>An invite is ready</h2>`
    + `<p>Accept it to connect this contact with one of your ORviks on this device.</p>`
    + `<span class="chip small-chip">${esc(PRODUCT_WEB_HOST)}</span>${pick}`
    + (error ? `<div class="projection-alert">${esc(error)}</div>` : '')
    + `<div class="first-run-actions"><button type="button" class="primary-action" data-first-run-connect="true"`
    + `${disabledIf(busy || needsChoice)}>${busy ? 'Connecting' : 'Accept invite'}</button>`
    + `<button type="button" class="quiet-action" data-first-run-not-now="true"${disabledIf(busy)}>Not now</button>`
    + '</div></div></section>';
}

export function PairingWaitBar({ visible = false, title = '', body = '', tone = 'blue' } = {}) {
  if (!visible) return '';
  return `<section class="pairing-wait-bar" data-component="PairingWaitBar"${attr('data-tone', tone)}>`
    + `<div><strong>${esc(title || 'Waiting for their approval')}</strong> `
    + `<span>${esc(body || 'You can look around Quillmere meanwhile.')}</span></div>`
    + '<button type="button" class="quiet-action compact" data-first-run-dismiss-wait="true">Dismiss</button></section>';
}

export * from './components-dialogs.js';
