// The Profile's read-only line on whether an orvik's messages may be held
// for an offline contact: one read per orvik and minute, forced when a
// Profile opens, repainting on every settle. What is drawn is composed here
// from the answer's flag; the daemon's own words are never shown.

import { escapeHtml, sentenceMarkup } from '../core/markup.js';
import { desktopOfflineHoldingStatus } from '../core/projection-api.js';
import { createOfflineHoldingReader, offlineHoldingView } from './offline-holding-model.js';

const env = { render: () => {} };

const reader = createOfflineHoldingReader((orvikId) => desktopOfflineHoldingStatus(orvikId), {
  onSettled: () => env.render(),
});

/** Binds the repaint once at start. */
export function installOfflineHolding({ render } = {}) {
  if (typeof render === 'function') env.render = render;
}

export function loadOfflineHolding(orvikId, force = false) {
  const id = String(orvikId ?? '').trim();
  reader.load(id, force)?.catch?.(() => {});
}

/** The line of one orvik's profile; each paint asks for a read behind the one-minute window. */
export function profOfflineHoldingLine(row) {
  const id = String(row?.orvik_id ?? '').trim();
  if (!id) return '';
  loadOfflineHolding(id, false);
  const name = String(row?.codename ?? '');
  const view = offlineHoldingView(reader.entry(id), name);
  return `<section class="psection" id="prof-offline-holding" data-offline-holding="${escapeHtml(view.state)}">`
    + `<div class="settings-row"><div class="settings-row-text"><p class="settings-row-title">${escapeHtml(view.label)}</p>`
    + `<p class="settings-row-desc">${sentenceMarkup(view.sentence, [name])}</p></div></div></section>`;
}
