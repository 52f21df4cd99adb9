// The file-send composer: files picked for a conversation wait as chips in
// that conversation's tray until the owner sends them. A group room's tray
// shares each file into the room as one file share; what comes back is
// handed to the caller, which follows the share.

import { presentCaughtError } from '../core/error-presentation.js';

const str = (value) => (typeof value === 'string' ? value : '');
const trayKey = (orvikId, groupId) => `${orvikId}:group:${groupId}`;

export function createFileSendComposer({ shareFile, onAccepted = () => {}, onChange = () => {} } = {}) {
  const trays = new Map();

  function open({ orvikId, groupId, filePath, targetName } = {}) {
    const path = str(filePath);
    if (!str(orvikId) || !str(groupId) || !path.trim()) return false;
    const key = trayKey(orvikId, groupId);
    const tray = trays.get(key) ?? { orvikId, groupId, targetName: str(targetName), busy: false, error: '', files: [] };
    // The path is kept exactly as the picker gave it.
    if (!tray.files.some((file) => file.filePath === path)) {
      tray.files.push({ filePath: path, name: path.split('/').pop() || path });
    }
    trays.set(key, tray);
    onChange();
    return true;
  }

  const fileSendTrayRows = (orvikId, groupId) => trays.get(trayKey(orvikId, groupId))?.files ?? [];
  const trayState = (orvikId, groupId) => {
    const tray = trays.get(trayKey(orvikId, groupId));
    return { count: tray?.files.length ?? 0, busy: Boolean(tray?.busy), error: tray?.error ?? '' };
  };

  function remove(orvikId, groupId, filePath) {
    const tray = trays.get(trayKey(orvikId, groupId));
    if (!tray || tray.busy) return;
    tray.files = tray.files.filter((file) => file.filePath !== filePath);
    onChange();
  }

  // Each chip goes out as its own share; a refused one stays in the tray
  // with the reason, the rest leave it.
  async function sendFileSendTray(orvikId, groupId) {
    const tray = trays.get(trayKey(orvikId, groupId));
    if (!tray || tray.busy || !tray.files.length) return 0;
    tray.busy = true;
    tray.error = '';
    onChange();
    let sent = 0;
    const kept = [];
    for (const file of tray.files) {
      try {
        const accepted = await shareFile({ orvikId, groupId, filePath: file.filePath });
        onAccepted({ orvikId, groupId, accepted });
        sent += 1;
      } catch (failure) {
        kept.push(file);
        tray.error = presentCaughtError(failure, "That file wasn't shared. Choose another file or try again.");
      }
    }
    tray.files = kept;
    tray.busy = false;
    onChange();
    return sent;
  }

  return { open, fileSendTrayRows, trayState, remove, sendFileSendTray };
}
