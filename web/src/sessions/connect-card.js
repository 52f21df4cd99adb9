// The connect card of an orvik's Profile: how an AI app attaches to it. For
// now only the request to open it is kept (which orvik, and whether it is
// the first launch's landing); the card itself draws from this later.

import { state } from '../core/app-state.js';

export function openConnectCard(orvikId, firstLaunch = false) {
  const id = String(orvikId ?? '').trim();
  if (!id) return;
  state.connectCard = { orvikId: id, firstLaunch: firstLaunch === true };
}
