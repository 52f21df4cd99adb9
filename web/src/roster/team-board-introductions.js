// The Introduce buttons under the Team board's cards, once per unordered
// pair of teammates, and the introduction a press runs.

import { state, bots } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { showToast } from '../frame/navigation.js';
import { presentError } from '../core/error-presentation.js';
import { desktopIntroduceTeammate } from '../core/projection-api.js';
import { chatsHooks } from '../conversations/chats-hooks.js';
import {
  buildIntroductionPlan, introductionCandidates, introductionOutcomeView, introductionTeamGeneration,
  loadIntroductionOptions,
} from './introductions.js';
import { isArchivedOrvik } from './roster-governance-model.js';
import { attr, idOf, render } from './team-board-shared.js';

const withQuillmereId = (rows) => rows.filter((row) => !isArchivedOrvik(row) && idOf(row) && String(row.quillmere_id ?? '').trim());
const introBusy = () => Boolean(state.chats?.introBusy);
const loadOptions = (orvikId, force = false) => loadIntroductionOptions(orvikId, force, { render });

// The buttons of the last paint, with the team and the verdicts they were
// drawn from: every mate is still asked once on every paint (its read
// starts when its inputs changed), but a team that reads the same (the
// same ids, names and public ids: all the buttons show of it), whose
// verdicts are the same lists, is not drawn again.
let introductionsDrawn = { team: -1, busy: false, mates: [], options: [], html: '' };

/** The Introduce buttons: once per unordered pair, from whichever side still lacks the other. */
export function teamIntroductionActions(rows = bots()) {
  const team = introductionTeamGeneration();
  const held = introductionsDrawn;
  if (held.team === team && held.busy === introBusy()) {
    let same = true;
    for (let at = 0; at < held.mates.length; at += 1) if (loadOptions(idOf(held.mates[at])) !== held.options[at]) same = false;
    if (same) return held.html;
  }
  const mates = withQuillmereId(rows);
  const options = mates.map((row) => loadOptions(idOf(row)));
  const html = introductionButtons(mates, options);
  introductionsDrawn = { team, busy: introBusy(), mates, options, html };
  return html;
}

function introductionButtons(mates, options) {
  const byId = new Map(mates.map((row) => [idOf(row), row]));
  const pairs = new Set();
  const buttons = [];
  mates.forEach((from, at) => {
    for (const option of options[at]) {
      const other = byId.get(option.orvik_id);
      if (option.action !== 'introduce' || !other || other === from) continue;
      if (String(other.quillmere_id).trim() !== option.quillmere_id) continue;
      const pair = [idOf(from), idOf(other)].sort().join('\u0000');
      if (pairs.has(pair)) continue;
      pairs.add(pair);
      buttons.push(`<button type="button" class="quiet-action" data-team-introduce="${attr(idOf(from))}"`
        + ` data-team-introduce-mate="${attr(idOf(other))}" data-from-qid="${attr(from.quillmere_id)}"`
        + ` data-mate-qid="${attr(other.quillmere_id)}"${introBusy() ? ' disabled' : ''}>`
        + `${escapeHtml(`Introduce ${from.codename} and ${other.codename}`)}</button>`);
    }
  });
  if (!buttons.length) return '';
  if (buttons.length === 1) return `<div class="orvik-introductions">${buttons[0]}</div>`;
  return `<details class="orvik-introductions"><summary>Introduce teammates</summary>${buttons.join('')}</details>`;
}

/** One introduction at a time; answers whether it ran. */
export async function introduceLocalTeammate(fromOrvikId, teammateOrvikId) {
  const from = bots().find((row) => idOf(row) === fromOrvikId);
  const candidate = introductionCandidates(fromOrvikId).find((row) => row.orvik_id === teammateOrvikId);
  const option = loadOptions(fromOrvikId).find((row) => row.orvik_id === teammateOrvikId);
  if (!from || !candidate || !option || candidate.quillmere_id !== option.quillmere_id || introBusy()) return false;
  const plan = buildIntroductionPlan(option, { from_orvik_id: fromOrvikId, from_name: from.codename });
  if (!plan) return false;
  state.chats = { ...state.chats, introBusy: `${fromOrvikId}\u0000${teammateOrvikId}`, introError: '' };
  render();
  try {
    const answer = await desktopIntroduceTeammate({ fromOrvikId, teammate: candidate, ownerScope: '' });
    const view = introductionOutcomeView(answer?.leg, answer, plan.teammate_name);
    if (view.settled) {
      for (const id of [fromOrvikId, teammateOrvikId]) {
        chatsHooks.loadContactList?.(id, { force: true });
        loadOptions(id, true);
      }
      showToast('Connected', view.message, 'green');
    } else {
      state.chats = { ...state.chats, introError: view.message };
      showToast('Introduction', view.message, 'amber');
      if (view.restart) loadOptions(fromOrvikId, true);
    }
  } catch (failure) {
    const message = presentError(failure?.message ?? failure, "That introduction didn't finish — try again.")
      || "That introduction didn't finish — try again.";
    state.chats = { ...state.chats, introError: message };
    showToast('Introduction', message, 'amber');
  } finally {
    state.chats = { ...state.chats, introBusy: '' };
    render();
  }
  return true;
}

export async function pressIntroduce(element) {
  if (state.view !== 'desktop' || !element.isConnected || introBusy()) return;
  const fromId = element.getAttribute('data-team-introduce') ?? '';
  const mateId = element.getAttribute('data-team-introduce-mate') ?? '';
  const same = (id, qid) => bots().some((row) => idOf(row) === id && !isArchivedOrvik(row)
    && String(row.quillmere_id ?? '').trim() === qid);
  const ran = same(fromId, element.getAttribute('data-from-qid') ?? '')
    && same(mateId, element.getAttribute('data-mate-qid') ?? '')
    && await introduceLocalTeammate(fromId, mateId);
  if (!ran) showToast('Introduction', "Those two can't be introduced right now. Check your team and try again.", 'amber');
  render();
}
