// The Team board's confirmations: archiving an orvik and bringing one back
// (armed here and on the Profile header), the Archived list below the
// cards, and making an orvik the default.

import { state, bots } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { ArchivedRosterList, OrvikArchiveDialog } from '../frame/components-dialogs.js';
import { makeDefaultModalContract } from '../frame/modal-shell-model.js';
import { activateShellView, showToast } from '../frame/navigation.js';
import { displayGovernanceError } from '../core/main-wording.js';
import { rosterIdentityMark } from '../frame/orvik-identity-icon.js';
import {
  archiveSuccessNavigation, isArchivedOrvik, registryDateLabel,
} from './roster-governance-model.js';
import { repaintFocusing } from './team-board-lines.js';
import { attr, boardHooks, doc, findMarked, idOf, render } from './team-board-shared.js';

/** The archive confirmation of the armed active orvik, or nothing; the Profile draws it too. */
export function archiveDialog(rows = bots()) {
  const governance = state.orvikGovernance ?? {};
  const armedRow = governance.confirm ? rows.find((row) => idOf(row) === governance.confirm.orvikId && !isArchivedOrvik(row)) : null;
  return armedRow ? OrvikArchiveDialog({ bot: armedRow, confirm: governance.confirm, busy: governance.busy === true,
    error: governance.error ?? '' }) : '';
}

export function defaultDialog() {
  const wanted = String(state.orvikDefault?.confirmId ?? '').trim();
  if (!wanted) return '';
  const row = bots().find((candidate) => idOf(candidate) === wanted && !isArchivedOrvik(candidate));
  if (!row) return '';
  const name = row.codename || row.display_name || wanted;
  const contract = makeDefaultModalContract();
  const busy = state.orvikDefault.busy === true;
  const off = busy ? ' disabled' : '';
  const heading = contract.headingTag;
  return `<div class="v6-scrim" data-v6 data-orvik-default-scrim="${attr(wanted)}">`
    + `<div class="${contract.shellClass}" role="${contract.role}" aria-modal="${contract.ariaModal}"`
    + ` aria-labelledby="${contract.ariaLabelledby}" aria-describedby="${contract.ariaDescribedby}"`
    + ` style="width: ${contract.width}" tabindex="-1" data-orvik-default-dialog="${attr(wanted)}">`
    + `<div class="${contract.headClass}"><${heading} id="${contract.titleId}">`
    + `${escapeHtml(`Make ${name} the default ORvik?`)}</${heading}></div>`
    + `<div class="${contract.bodyClass}">`
    + `<p id="${contract.descriptionId}">${escapeHtml(`${name} will be listed first, and machine-wide connection checks will`
      + ' use it. Choosing it does not connect any AI chats. Existing conversations will not move.')}</p>`
    + (state.orvikDefault.error ? `<p class="governance-error" role="alert">${escapeHtml(state.orvikDefault.error)}</p>` : '')
    + `<div class="modal-actions"><button type="button" class="quiet-action" data-orvik-default-cancel="true"${off}>Cancel</button>`
    + `<button type="button" class="primary-action" data-orvik-default-confirm="${attr(wanted)}"${off}>`
    + `${busy ? 'Saving…' : 'Make default'}</button></div></div></div></div>`;
}

export function archivedSection(rows = bots()) {
  const governance = state.orvikGovernance ?? {};
  return ArchivedRosterList({ roster: rows, confirm: governance.confirm ?? null, busy: governance.busy === true,
    error: governance.error ?? '', open: state.rosterArchivedOpen === true, highlightId: state.rosterRestoredHighlight,
    identityMark: (row) => rosterIdentityMark(row), dateLabel: registryDateLabel });
}

// ---------------------------------------------------------------------------
// Archive and unarchive

export function armGovernance(element) {
  const orvikId = element.getAttribute('data-orvik-id') ?? '';
  if (!orvikId || state.orvikGovernance?.busy) return;
  const action = element.getAttribute('data-orvik-governance') || 'archive';
  state.orvikGovernance = { ...state.orvikGovernance, confirm: { action, orvikId }, error: '', result: null };
  render();
  boardHooks.requestFrame(() => findMarked('data-orvik-archive-dialog', orvikId)?.focus());
}

export function disarmGovernance() {
  const confirm = state.orvikGovernance?.confirm;
  if (state.orvikGovernance?.busy) return;
  state.orvikGovernance = { ...state.orvikGovernance, confirm: null, error: '' };
  render();
  if (confirm) {
    boardHooks.requestFrame(() => Array.from(doc()?.querySelectorAll('[data-orvik-governance]') ?? [])
      .find((el) => el.getAttribute('data-orvik-id') === confirm.orvikId)?.focus());
  }
}

export async function applyGovernance() {
  const governance = state.orvikGovernance ?? {};
  const confirm = governance.confirm;
  if (!confirm?.orvikId || !confirm.action || governance.busy || !boardHooks.store) return;
  state.orvikGovernance = { ...governance, busy: true, error: '', result: null };
  render();
  const unarchive = confirm.action === 'unarchive';
  const answer = unarchive ? await boardHooks.store.unarchiveOrvik(confirm.orvikId)
    : await boardHooks.store.archiveOrvik(confirm.orvikId);
  if (answer === null || answer === undefined) {
    const fallback = unarchive ? 'Quillmere could not bring this ORvik back yet.' : 'Quillmere could not archive this ORvik yet.';
    const error = displayGovernanceError(boardHooks.store.getActionError?.() ?? '', fallback) || fallback;
    state.orvikGovernance = { ...state.orvikGovernance, busy: false, error };
    showToast('ORvik action refused', error, 'amber');
  } else {
    const next = (boardHooks.store.getSnapshot?.()?.roster ?? []).find((row) => !isArchivedOrvik(row));
    const landing = archiveSuccessNavigation({ action: confirm.action, orvikId: confirm.orvikId, view: state.view,
      selectedOrvikId: state.selectedOrvikId, nextActiveOrvikId: idOf(next) });
    state.orvikGovernance = { ...state.orvikGovernance, confirm: null, busy: false, error: '', result: answer };
    state.selectedOrvikId = landing.selectedOrvikId;
    if (unarchive) {
      showToast('ORvik restored', 'It is back in the roster, with everything it kept.', 'green');
    } else {
      state.rosterArchivedOpen = true;
      showToast('ORvik archived', 'Nothing was deleted — find it under Archived at the bottom of ORviks.', 'green');
    }
    if (landing.view !== state.view) {
      activateShellView(landing.view);
      return;
    }
  }
  render();
}

/** Opens the Archived fold on the Team board and brings an archived orvik's row into view. */
export function revealArchivedOrvik(orvikId) {
  const id = String(orvikId ?? '').trim();
  if (!id) return;
  state.rosterArchivedOpen = true;
  state.rosterRestoredHighlight = id;
  if (state.view === 'desktop') render();
  else {
    activateShellView('desktop');
    state.rosterRestoredHighlight = id;
    render();
  }
  let tries = 0;
  const look = () => {
    const row = findMarked('data-archived-orvik', id);
    if (row) {
      row.scrollIntoView?.({ behavior: 'smooth', block: 'center' });
      row.focus?.({ preventScroll: true });
      return;
    }
    tries += 1;
    if (tries < 21) boardHooks.requestFrame(look);
  };
  boardHooks.requestFrame(look);
}

// ---------------------------------------------------------------------------
// The default orvik

export function armDefault(orvikId) {
  state.orvikDefault = { ...state.orvikDefault, confirmId: orvikId, error: '' };
  render();
  boardHooks.requestFrame(() => doc()?.querySelector('[data-orvik-default-confirm]')?.focus());
}

export function closeDefault() {
  const id = state.orvikDefault?.confirmId ?? '';
  if (state.orvikDefault?.busy) return;
  state.orvikDefault = { ...state.orvikDefault, confirmId: '', error: '' };
  repaintFocusing(id, () => findMarked('data-orvik-default-arm', id)?.focus());
}

export async function confirmDefault() {
  const id = String(state.orvikDefault?.confirmId ?? '').trim();
  if (!id || state.orvikDefault?.busy || !boardHooks.store) return;
  state.orvikDefault = { ...state.orvikDefault, busy: true, error: '' };
  render();
  const answer = await boardHooks.store.setDefaultOrvik(id);
  const snapshot = boardHooks.store.getSnapshot?.();
  const row = (snapshot?.roster ?? []).find((candidate) => idOf(candidate) === id);
  const confirmed = answer?.default_orvik === id && snapshot?.default_orvik === id && row?.is_default === true;
  if (!confirmed) {
    const failure = answer ? '' : boardHooks.store.getActionError?.() ?? '';
    const fallback = 'Quillmere could not verify the new default ORvik. Try again.';
    state.orvikDefault = { ...state.orvikDefault, busy: false, error: displayGovernanceError(failure, fallback) || fallback };
  } else {
    state.orvikDefault = { ...state.orvikDefault, busy: false, confirmId: '', error: '' };
    const name = String(row.display_name ?? '').trim() || id;
    showToast('Default ORvik changed', `${name} is now listed first, and machine-wide connection checks use it.`
      + ' Choosing it does not connect any AI chats. Existing conversations did not move.', 'green');
  }
  render();
}
