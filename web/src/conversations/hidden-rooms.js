// Rooms kept off this computer's Chats list: the one reader and the one
// writer of the desktop's hidden set, the informed dialog of "Remove from
// my list" and the folded "Removed rooms" way back. Until the first answer
// nothing counts as hidden: a room shown for a moment is recoverable, a
// room hidden on a guess is not.

const text = (value) => (value === undefined || value === null ? '' : String(value));
const idsOf = (answer) => (Array.isArray(answer?.hidden) ? answer.hidden.map((id) => text(id)) : []);

/**
 * `list` and `set` are the command wrappers; `diagnostic(surface, line)` the
 * page's diagnostics sink; `present(error, fallback)` the error presentation;
 * `toast({title, body, tone})`; `selectedKey()` and `clearSelection()` the
 * Chats selection; `escape` escapes dynamic text.
 */
export function createHiddenRooms({
  state, list, set, diagnostic = () => {}, present = (error, fallback) => fallback, toast = () => {},
  paint = () => {}, selectedKey = () => '', clearSelection = () => {}, escape = text,
}) {
  const chats = () => state.chats;

  async function loadHiddenRooms() {
    const view = chats();
    if (view.hiddenGroupsLoaded || view.hiddenGroupsLoading) return;
    view.hiddenGroupsLoading = true;
    let answer;
    try {
      answer = await list();
    } catch (error) {
      view.hiddenGroupsLoading = false;
      diagnostic('hidden-rooms', text(error?.message ?? error) || 'Hidden rooms could not be read.');
      // A failure changes nothing on screen, and every paint of the list
      // asks again: a repaint here would ask again at once, failing read
      // after failing read, and never let the page rest.
      return;
    }
    view.hiddenGroups = idsOf(answer);
    view.hiddenGroupsLoaded = true;
    view.hiddenGroupsLoading = false;
    paint();
  }

  const isHidden = (groupId) => (chats().hiddenGroups ?? []).includes(text(groupId));

  /** True when the store took the change. */
  async function setRoomHidden(groupId, hidden, settled, roomKey = '') {
    const wanted = hidden === true;
    let ok = false;
    try {
      const answer = await set({ groupId: text(groupId), hidden: wanted });
      const view = chats();
      view.hiddenGroups = idsOf(answer);
      view.hiddenGroupsLoaded = true;
      if (wanted && roomKey && selectedKey() === roomKey) clearSelection();
      if (!view.hiddenGroups.length) view.hiddenGroupsOpen = false;
      toast({ title: settled?.title ?? '', body: settled?.body ?? '', tone: 'green' });
      ok = true;
    } catch (error) {
      toast({ title: wanted ? 'Not removed' : 'Not restored', tone: 'amber',
        body: present(error, wanted ? 'That room is still on your list — try again.' : 'That room is still put away — try again.') });
    }
    paint();
    return ok;
  }

  /** The first press of "Remove from my list": the dialog, nothing written. */
  function openGroupRemoveConfirm(row, menuItem) {
    if (row?.kind !== 'group' || !menuItem?.dialog) {
      paint();
      return false;
    }
    chats().removeGroupDialog = { key: text(row.key), groupId: text(row.groupId), name: text(row.name).trim(),
      dialog: menuItem.dialog, settledCopy: text(menuItem.settled_copy), busy: false, error: '' };
    paint();
    return true;
  }

  function closeGroupRemoveConfirm() {
    if (chats().removeGroupDialog?.busy) return false;
    chats().removeGroupDialog = null;
    paint();
    return true;
  }

  async function applyGroupRemoveFromList() {
    const dialog = chats().removeGroupDialog;
    if (!dialog || dialog.busy) return;
    dialog.busy = true;
    dialog.error = '';
    paint();
    const wasHidden = isHidden(dialog.groupId);
    const title = `${dialog.name || 'This room'} is off your list`;
    await setRoomHidden(dialog.groupId, true, { title, body: settledBody(dialog.settledCopy, title) }, dialog.key);
    if (chats().removeGroupDialog !== dialog) return;
    if (!wasHidden && !isHidden(dialog.groupId)) {
      dialog.busy = false;
      dialog.error = 'That room is still on your list.';
    } else {
      chats().removeGroupDialog = null;
    }
    paint();
  }

  function putBack(groupId, name) {
    const label = text(name).trim();
    return setRoomHidden(groupId, false, { title: label ? `${label} is back on your list` : 'That room is back on your list',
      body: 'It sits with your other rooms again.' });
  }

  function removeGroupDialogMarkup() {
    const dialog = chats().removeGroupDialog;
    if (!dialog) return '';
    const copy = dialog.dialog;
    const disabled = dialog.busy ? ' disabled' : '';
    return '<div class="v6-scrim" data-v6 data-cv-groupremovebg="true">'
      + `<div class="modal" style="width: min(460px, 94%)" role="alertdialog" aria-modal="true" aria-labelledby="remove-group-title"`
      + ` data-remove-group-confirm="${escape(dialog.groupId)}">`
      + `<div class="modal-head"><h3 id="remove-group-title">${escape(copy.title)}</h3>`
      + `<button type="button" class="drawer-x" data-cv-groupremovecancel="true" aria-label="Close without removing"${disabled}>×</button></div>`
      + `<div class="modal-body"><p>${escape(copy.impact_copy)}</p>`
      + `<ul><li>${escape(copy.scope_copy)}</li><li>${escape(copy.recovery_copy)}</li></ul>`
      + (dialog.error ? `<p class="governance-error">${escape(dialog.error)}</p>` : '')
      + `<div class="modal-actions"><button type="button" class="quiet-action" data-cv-groupremovecancel="true"${disabled}>${escape(copy.cancel_label)}</button>`
      + `<button type="button" class="btn danger-action" data-cv-groupremoveconfirm="true" autofocus${disabled}>`
      + `${dialog.busy ? 'Working…' : escape(copy.confirm_label)}</button></div></div></div></div>`;
  }

  /** The fold at the end of the Groups list; `rows` are the hidden rooms the summaries list. */
  function removedRoomsMarkup(rows) {
    const hidden = Array.isArray(rows) ? rows : [];
    if (!hidden.length) return '';
    const open = chats().hiddenGroupsOpen === true;
    const head = `<button type="button" class="removed-rooms-toggle" data-cv-hiddenrooms="true" aria-expanded="${open}">`
      + `<span class="caret${open ? '' : ' closed'}" aria-hidden="true">▼</span> Removed rooms · ${hidden.length}</button>`;
    if (!open) return `<div class="removed-rooms">${head}</div>`;
    const lines = hidden.map((row) => `<li class="removed-room"><span>${escape(text(row?.name) || 'This room')}</span>`
      + ` <button type="button" class="quiet-action" data-cv-unhidegrp="${escape(row?.groupId)}">Put back</button></li>`).join('');
    return `<div class="removed-rooms">${head}<p class="small-muted">You're still in these — your ORviks keep receiving them.</p>`
      + `<ul>${lines}</ul></div>`;
  }

  function toggleRemovedRooms() {
    chats().hiddenGroupsOpen = chats().hiddenGroupsOpen !== true;
    paint();
  }

  return {
    loadHiddenRooms, setRoomHidden, openGroupRemoveConfirm, closeGroupRemoveConfirm, applyGroupRemoveFromList, putBack,
    removeGroupDialogMarkup, removedRoomsMarkup, toggleRemovedRooms, hiddenGroupIds: () => [...(chats().hiddenGroups ?? [])],
  };
}

/**
 * The toast body of a room taken off the list: the settled words without a
 * first sentence that only repeats the title; a fallback when nothing is left.
 */
export function settledBody(settledCopy, title) {
  const copy = text(settledCopy).trim();
  const stop = copy.indexOf('. ');
  const first = stop >= 0 ? copy.slice(0, stop) : copy.replace(/\.$/, '');
  const rest = stop >= 0 ? copy.slice(stop + 2).trim() : '';
  const body = first.toLowerCase() === text(title).replace(/\.$/, '').toLowerCase() ? rest : copy;
  return body || "You're still in the room — your ORviks keep receiving it. Find it again under Removed rooms.";
}
