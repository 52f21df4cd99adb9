// One card of the Team board: its drag handle, what it was last drawn from,
// the version of everything it shows and its markup.

import { state } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { healthActionLabel, presenceLineView } from '../core/orvik-board-model.js';
import { presenceView } from '../conversations/conversation-list-model.js';
import { teammateHealth } from '../runtime/ignition-hydration.js';
import { orvikMarkName, renderOrvikIdentityIcon } from '../frame/orvik-identity-icon.js';
import { attr, idOf } from './team-board-shared.js';

const DEFAULT_TIP = 'Listed first and used for machine-wide connection checks. Choosing the default does not connect any'
  + ' AI chats. Existing conversations stay where they are.';

function orvikDragHandle(row, position, total, movableIndex, movableCount) {
  const id = attr(idOf(row));
  const name = attr(row.codename);
  return `<div class="orvik-order"><span class="orvik-position" aria-hidden="true">${position}</span>`
    + `<button type="button" class="orvik-drag-handle" data-orvik-drag="${id}" style="touch-action: none; cursor: grab"`
    + ` aria-roledescription="sortable ORvik — drag, or use the move buttons"`
    + ` aria-label="Reorder ${name}. Position ${position} of ${total}." title="Drag to reorder ${name}">∷</button>`
    + `<button type="button" class="quiet-action compact" data-orvik-move="up" data-orvik-id="${id}"`
    + ` aria-label="Move ${name} up" title="Move up"${movableIndex === 0 ? ' disabled' : ''}>↑</button>`
    + `<button type="button" class="quiet-action compact" data-orvik-move="down" data-orvik-id="${id}"`
    + ` aria-label="Move ${name} down" title="Move down"${movableIndex === movableCount - 1 ? ' disabled' : ''}>↓</button></div>`;
}

// What each card was last drawn from, by orvik id: its snapshot record and
// a stamp that moves only when the record's content changed. A new snapshot
// brings every record as a new object; the content decides.
const cardRecords = new Map();
let recordStamp = 0;

function sameValue(a, b) {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  return JSON.stringify(a) === JSON.stringify(b);
}

function sameRecord(a, b) {
  if (!a || !b || typeof a !== 'object' || typeof b !== 'object') return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => Object.hasOwn(b, key) && sameValue(a[key], b[key]));
}

function recordStampOf(id, record) {
  const held = cardRecords.get(id);
  if (held && (held.record === record || sameRecord(held.record, record))) {
    held.record = record;
    return held.stamp;
  }
  recordStamp += 1;
  cardRecords.set(id, { record, stamp: recordStamp });
  return recordStamp;
}

export function forgetGoneCards(ordered) {
  if (cardRecords.size <= ordered.length) return;
  const shown = new Set(ordered.map(idOf));
  for (const id of cardRecords.keys()) if (!shown.has(id)) cardRecords.delete(id);
}

/**
 * Everything one card shows, as a version: its record's stamp, its place on
 * the board, its presence (whose basis follows the clock only at the grain
 * it is written in), its service line and start control, and the drag's
 * marks on it.
 */
export function cardVersion(row, record, place) {
  const id = idOf(row);
  const presence = presenceView(row, state.now);
  const health = teammateHealth(row);
  const drag = state.orvikBoard.drag;
  const mark = drag ? `${drag.id === id ? 'dragged' : ''}${drag.overId === id ? (drag.before ? 'before' : 'after') : ''}` : '';
  return `${recordStampOf(id, record)}|${place.isDefault ? 'd' : ''}${place.movable ? 'm' : ''}|${place.position}`
    + `|${place.total}|${place.movableIndex}|${place.movableCount}|${presence.key}|${presence.word}|${presence.basis}`
    + `|${health.word}|${health.tone}|${health.compact}|${health.action}|${health.detail}`
    + `|${state.daemonLiveness?.starting?.[id] === true}|${mark}`;
}

export function v6OrvikCard(row, { isDefault, position, total, movableIndex, movableCount, movable }) {
  const id = idOf(row);
  const name = row.codename;
  const presence = presenceLineView(presenceView(row, state.now));
  const health = teammateHealth(row);
  const drag = state.orvikBoard.drag;
  const journal = Boolean(row.last_journal) || (row.lastJournal && String(row.lastJournal).toLowerCase() !== 'no journal yet');
  const badges = (isDefault ? `<span class="orvik-badge" title="${attr(DEFAULT_TIP)}" aria-label="${attr(`Default ORvik. ${DEFAULT_TIP}`)}">★ Default</span>` : '')
    + (journal ? '<span class="orvik-badge" title="Proof of real work on this computer — see their journal">✓ Work verified</span>' : '');
  const service = health.compact
    ? `<span class="health-line health--${attr(health.tone)}" title="${attr(health.detail)}"><span class="dot" aria-hidden="true"></span>${escapeHtml(health.word)}</span>`
    : `<span class="health-line health--${attr(health.tone)}"><span class="dot" aria-hidden="true"></span>${escapeHtml(health.word)}</span>`
      + (health.detail && health.detail !== health.word ? `<span class="small-muted health-detail">${escapeHtml(health.detail)}</span>` : '');
  const label = healthActionLabel(health, state.daemonLiveness?.starting?.[id] === true);
  const actions = (label ? `<button type="button" class="quiet-action" data-orvik-service-start="${attr(id)}"`
    + ` aria-label="${attr(`${label} ${name}`)}"${state.daemonLiveness?.starting?.[id] ? ' disabled' : ''}>${escapeHtml(label)}</button>` : '')
    + (isDefault ? '' : `<button type="button" class="quiet-action" data-orvik-default-arm="${attr(id)}"`
      + ` aria-label="${attr(`Make ${name} the default ORvik`)}">Make default…</button>`);
  const classes = ['orvik-card'];
  if (drag?.id === id) classes.push('is-dragging');
  if (!isDefault && drag && drag.overId === id && drag.id !== id) classes.push(drag.before ? 'drop-before' : 'drop-after');
  return `<article class="${classes.join(' ')}" data-stable-key="board:${attr(id)}" data-orvik-card="${attr(id)}"`
    + `${isDefault ? '' : ` data-orvik-drop="${attr(id)}"`}>`
    + `<button type="button" class="orvik-card-open" data-cv-rolecard="${attr(id)}" aria-label="${attr(`Open ${name}`)}">`
    + `<span class="identity-ringed">${renderOrvikIdentityIcon({ kind: 'orvik', id, name: orvikMarkName(row), size: 46,
      nameAlreadyVisible: true })}<span class="presence-ring ${attr(presence.key)}" aria-hidden="true"></span></span>`
    + `<span class="orvik-card-text"><strong class="orvik-card-name">${escapeHtml(name)}</strong>${badges}`
    + `<span class="orvik-card-role">${escapeHtml(row.role)}</span>`
    + `<span class="presence-line"><span class="dot dot--${attr(presence.key)}" aria-hidden="true"></span>${escapeHtml(presence.word ?? '')}`
    + `${presence.basis ? ` · ${escapeHtml(presence.basis)}` : ''}</span>${service}</span></button>`
    + (movable && !isDefault ? orvikDragHandle(row, position, total, movableIndex, movableCount) : '')
    + (actions ? `<div class="orvik-card-actions">${actions}</div>` : '') + '</article>';
}
