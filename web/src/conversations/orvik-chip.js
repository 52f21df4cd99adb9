// An orvik's chip, drawn wherever a row names the orvik that carries it.

import { bots } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { identityHue } from '../core/identity-hue.js';
import { rosterIdentityMark } from '../frame/orvik-identity-icon.js';
import { teammateUnreadTip } from './conversation-list-model.js';
import { chatIdentityCodename } from './chats-clusters.js';

const esc = escapeHtml;
const text = (value) => (typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value));

/**
 * An orvik's chip: its small mark and its name in its identity hue, on that
 * hue's tint; with `teammateUnread`, the dot that says the orvik has not read
 * the conversation yet. An orvik missing from the roster is named by its id.
 */
export function v6IdChip(orvikId, { teammateUnread = false } = {}) {
  const id = text(orvikId);
  const bot = bots().find((one) => one?.orvik_id === id) ?? { orvik_id: id };
  const name = chatIdentityCodename(id);
  const hue = identityHue(id);
  const tip = teammateUnread ? teammateUnreadTip(name) : '';
  const dot = tip ? `<span class="chat-dot teammate" title="${esc(tip)}" aria-label="${esc(tip)}"></span>` : '';
  return `<span class="v6-id-chip" data-id-chip="${esc(id)}" style="color: var(--id-${hue}); --chip-ink: var(--id-${hue}-ink); background: var(--id-${hue}-tint)">`
    + `${rosterIdentityMark(bot, 17)}<span class="v6-id-chip-name">${esc(name)}</span>${dot}</span>`;
}
