// Focus in the Direct line: what the daemon says about a line row that a
// Focus plan sent (a scheduled message, its stop message, the AI's reply),
// read strictly, and the one fact row per delivery that says where it
// stands. Codes and references never reach the words; a plan's reference
// only rides along for "Open plan".

import { focusDeliveryView, normalizeFocusDelivery, plainObject } from './focus-projection-model.js';

const REF = Object.freeze({ focus_ref: /^FOC-[0-9A-F]{16}$/, revision_ref: /^FRV-[0-9A-F]{16}$/,
  delivery_ref: /^FDL-[0-9A-F]{16}$/ });
const ORDER_KINDS = new Set(['delivery', 'stop_message']);

export const FOCUS_SOURCE_UNAVAILABLE = 'Source details unavailable';

/** An entry's Focus display when it reads whole, else null; `present` says the entry carried one at all. */
export function focusChatDisplay(entry) {
  const display = entry?.focus_display;
  if (display === undefined || display === null) return { present: false, display: null };
  const d = plainObject(display);
  const order = entry.direction === 'order';
  const good = d && d.contract_version === 1 && d.association === 'resolved'
    && (order ? ORDER_KINDS.has(d.kind) : d.kind === 'reply')
    && Object.entries(REF).every(([key, pattern]) => typeof d[key] === 'string' && pattern.test(d[key]))
    && Object.entries(d).every(([key, value]) => !key.endsWith('_at') || value === null
      || (Number.isSafeInteger(value) && value >= 0));
  return { present: true, display: good ? Object.freeze({ ...d }) : null };
}

function factText(display) {
  const view = focusDeliveryView(normalizeFocusDelivery({ status: display.status, delivery_ref: display.delivery_ref,
    missed_reason: display.missed_reason }));
  return view ? { text: `Focus · ${view.text}`, reason: view.reason, tone: view.tone } : null;
}

/**
 * The line's rows with Focus read in: an accepted delivery keeps its row
 * (labelled "Focus", a reply "Focus reply"), a stop message's command text
 * is never shown, and each delivery gets one fact row at its latest entry's
 * time. An order whose display does not read becomes a fact row saying its
 * source is unavailable; a report keeps its row, marked so.
 */
export function focusChatTimeline(rows) {
  const out = [];
  const facts = new Map();
  for (const row of Array.isArray(rows) ? rows : []) {
    const { present, display } = focusChatDisplay(row);
    if (!present) {
      out.push(row);
      continue;
    }
    if (!display) {
      if (row.direction === 'order') {
        out.push(Object.freeze({ ...row, id: `focus-fact:${row.id ?? ''}`, direction: 'system',
          focusFact: Object.freeze({ text: `Focus · ${FOCUS_SOURCE_UNAVAILABLE}`, reason: '', tone: 'neutral', focusRef: '',
            deliveryRef: '' }) }));
      } else {
        out.push(Object.freeze({ ...row, focus: Object.freeze({ label: 'Focus reply', unavailable: true, focusRef: '' }) }));
      }
      continue;
    }
    if (display.kind !== 'stop_message') {
      out.push(Object.freeze({ ...row, focus: Object.freeze({ label: display.kind === 'reply' ? 'Focus reply' : 'Focus',
        unavailable: false, focusRef: display.focus_ref }) }));
    }
    const words = factText(display);
    if (!words) continue;
    const held = facts.get(display.delivery_ref);
    if (held && Number(held.created_at) > Number(row.created_at)) continue;
    facts.set(display.delivery_ref, Object.freeze({ id: `focus-fact:${display.delivery_ref}`, direction: 'system',
      created_at: row.created_at, focusFact: Object.freeze({ ...words, focusRef: display.focus_ref,
        deliveryRef: display.delivery_ref }) }));
  }
  return [...out, ...facts.values()].sort((a, b) => (Number(a.created_at) || 0) - (Number(b.created_at) || 0));
}
