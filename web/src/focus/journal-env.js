// What every part of the Journal shares: its limits, the environment the
// page wires at install, the labels the screen owns and the profile reads
// the parts go through.

import { state } from '../core/app-state.js';
import { desktopOwnerTaskFiles } from '../core/projection-api.js';
import { T } from '../core/vocab.js';

export const JOURNAL_ROW_BUDGET = 160;
export const JOURNAL_QUERY_DEBOUNCE_MS = 250;
export const JOURNAL_FIND_TRIES = 12;
export const JOURNAL_FIND_STEP_MS = 150;
export const JOURNAL_ARRIVAL_BADGE_MS = 1_800;
export const TASK_FILE_ARRIVAL_TTL_MS = 20_000;
export const ALL = '__all__';

// The labels of history events the screen owns.
export const EVENT_LABELS = Object.freeze({
  __proto__: null,
  bind: 'Session attached',
  unbind: 'Session closed',
  ttl_expire: 'Noticed a session had stopped answering',
  compact: 'Checkpoint',
  focus_change: 'Focus changed',
  card_change: `${T('roleCard')} change proposed`,
  owner_direct_send: 'Task sent',
});

export const EMPTY_STATES = Object.freeze({
  read_failed: ['Journal could not be read', 'Try again after this ORvik\'s local service answers.'],
  search_degraded: ['Search is limited', 'Search may miss older matches. Browsing saved records still works.'],
  no_records: ['No records yet', '{codename} has not recorded any Journal activity yet.'],
  no_match: ['No records match', 'Change or clear a filter to see other saved records.'],
  older_page: ['More records are further back', 'Open the older page to continue.'],
  untimed_hidden: ['Some records have no recorded time', 'Choose All time to include them.'],
});

// What the screen asks of the rest of the page: filled by the install
// page/features.js calls; the clock, timers and document are test seams.
export const journalEnv = {
  render: () => {},
  now: () => Date.now(),
  setTimer: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimer: (id) => globalThis.clearTimeout(id),
  requestFrame: (fn) => (globalThis.requestAnimationFrame ? globalThis.requestAnimationFrame(fn) : globalThis.setTimeout(fn, 0)),
  doc: () => globalThis.document,
  toast: () => {},
  // The Profile: open it at a section, draw one foldable section, whether the Journal is on screen.
  openProfile: () => {},
  section: (key, title, hint, summary, body) => body,
  journalShown: () => false,
  loadSessionDetails: () => {},
  // The store's field office read, for a link's broad read.
  readFieldOffice: null,
  ownerTaskFiles: (args) => desktopOwnerTaskFiles(args),
  rereadOwnerLine: () => {},
  openConversation: () => {},
  contactFiles: () => null,
  ensureBotTransfersLoaded: () => {},
};

export const text = (value) => (value === undefined || value === null ? '' : String(value).trim());
export const keyOf = (orvikId) => text(orvikId) || ALL;
export const selected = () => text(state.selectedOrvikId);
export const prof = () => {
  state.prof ??= {};
  return state.prof;
};
export const render = () => journalEnv.render();
export const codenameOf = (bot) => text(bot?.codename) || text(bot?.display_name) || text(bot?.orvik_id) || 'This ORvik';
export const plural = (count, one, many) => `${count} ${count === 1 ? one : many}`;
