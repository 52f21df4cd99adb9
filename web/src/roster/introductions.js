// Teammate introductions between the owner's own orviks: who may be asked
// about, the daemon's verdict on each (read only when whole), the cached
// verdicts of one orvik with a growing back-off after a failure, the plan of
// one Introduce press, and the reading of one leg's answer. The join key is
// always the public id: a display name never routes an introduction.

import { state, bots } from '../core/app-state.js';
import { desktopIntroductionOptions } from '../core/projection-api.js';
import { presentError } from '../core/error-presentation.js';

import { introductionOptionIndex } from '../core/share-selector-model.js';

export {
  INTRODUCTION_ACTIONS, INTRODUCTION_STATES, INTRODUCTION_BLOCKS, normalizeIntroductionOption, buildIntroductionPlan,
  introductionOutcomeView,
} from '../core/share-selector-model.js';
const OPTIONS_FALLBACK = 'Introduction options could not be checked.';
const FIRST_BACKOFF_MS = 30_000;
const LAST_BACKOFF_MS = 300_000;

const text = (value) => (typeof value === 'string' ? value.trim() : '');
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isArchived = (row) => row?.archived === true || row?.status === 'archived';
// An active orvik with an id: one of the team.
const isMember = (row) => !isArchived(row) && Boolean(text(row?.orvik_id));
const nameOf = (row) => String(row.codename ?? row.display_name ?? '');

/** Every other active orvik as a candidate of `fromOrvikId`. */
export function introductionCandidates(fromOrvikId, roster = bots()) {
  const from = text(fromOrvikId);
  return roster.filter((row) => isMember(row) && text(row.orvik_id) !== from)
    .map((row) => ({ orvik_id: text(row.orvik_id), display_name: nameOf(row),
      quillmere_id: text(row.quillmere_id), owner_scope: '' }));
}

const entries = () => {
  if (!state.chats || typeof state.chats !== 'object') state.chats = {};
  if (!isObject(state.chats.introOptions)) state.chats.introOptions = {};
  return state.chats.introOptions;
};

// Every orvik's candidates are the same team less itself, so one key of the
// team serves all of them; it is worked out once per snapshot, not per orvik.
// A snapshot whose team reads the same keeps the very key it had, so each
// orvik's cached verdicts compare it at no cost; what a candidate is made of
// is compared field by field, and the key is written again only when one
// differs.
let teamKeyOf = { projection: undefined, rows: [], key: '', fields: [], generation: 0 };

// Whether two rosters hold the same team: the data store keeps the rows
// that did not change, so only the rows replaced are read.
function sameTeam(a, b) {
  if (a.length !== b.length) return false;
  for (let at = 0; at < a.length; at += 1) {
    const was = a[at];
    const row = b[at];
    if (was === row) continue;
    const member = isMember(row);
    if (member !== isMember(was)) return false;
    if (member && (row.orvik_id !== was.orvik_id || nameOf(row) !== nameOf(was)
      || row.quillmere_id !== was.quillmere_id)) return false;
  }
  return true;
}

function teamFields(roster) {
  const fields = [];
  for (const row of roster) {
    if (!isMember(row)) continue;
    fields.push(row.orvik_id, nameOf(row), row.quillmere_id);
  }
  return fields;
}

function teamKey() {
  if (teamKeyOf.projection !== state.projection) {
    const roster = bots();
    if (sameTeam(teamKeyOf.rows, roster)) {
      teamKeyOf = { ...teamKeyOf, projection: state.projection, rows: roster };
      return teamKeyOf.key;
    }
    const fields = teamFields(roster);
    const held = teamKeyOf.fields;
    const same = held.length === fields.length && fields.every((value, at) => value === held[at]);
    const key = same ? teamKeyOf.key : JSON.stringify(introductionCandidates('', roster));
    teamKeyOf = { projection: state.projection, rows: roster, key: key === teamKeyOf.key ? teamKeyOf.key : key, fields,
      generation: teamKeyOf.generation + (same ? 0 : 1) };
  }
  return teamKeyOf.key;
}

/** A number that moves whenever an active orvik's id, name or public id does, or one comes or goes. */
export function introductionTeamGeneration() {
  teamKey();
  return teamKeyOf.generation;
}

export const introductionBackoffMs = (failures) => Math.min(LAST_BACKOFF_MS,
  FIRST_BACKOFF_MS * 2 ** Math.max(0, failures - 1));

/**
 * The cached options of `orvikId` for its teammates; a new read starts when
 * the inputs changed, on `force`, or once a failure's back-off has passed.
 */
// The defaults are made once: the board asks every orvik on every paint.
const askOptions = (args) => desktopIntroductionOptions(args);
const noRender = () => {};
const clockNow = () => Date.now();
const startTimer = (fn, ms) => globalThis.setTimeout(fn, ms);

export function loadIntroductionOptions(orvikId, force = false, {
  ask = askOptions, render = noRender, now = clockNow, setTimer = startTimer,
} = {}) {
  const id = text(orvikId);
  if (!id) return [];
  const roster = teamKey();
  const contacts = state.contactsByOrvik?.[id] ?? null;
  const generation = Number(state.contactListGenerationByOrvik?.[id] ?? 0);
  const old = entries()[id];
  const same = old && old.roster === roster && old.contacts === contacts && old.generation === generation;
  if (!force && same && (old.loading || old.loaded || now() < old.retryAtMs)) return old.rows;
  const candidates = introductionCandidates(id);
  const entry = { roster, contacts, generation, rows: [], unreadable: [], loading: candidates.length > 0, loaded: candidates.length === 0,
    error: '', retryAtMs: 0, failures: !force && same && old.error ? old.failures : 0 };
  entries()[id] = entry;
  if (!candidates.length) return entry.rows;
  const ids = new Map(candidates.map((c) => [c.orvik_id, c.quillmere_id]));
  Promise.resolve().then(() => ask({ orvikId: id, ownerScope: '', candidates })).then((answer) => {
    if (entries()[id] !== entry) return;
    const index = introductionOptionIndex(answer?.options);
    entry.rows = [...index.options.values()].map((option) => ({ ...option, quillmere_id: ids.get(option.orvik_id) ?? '' }));
    entry.unreadable = [...index.unreadable];
    entry.loading = false;
    entry.loaded = true;
    render();
  }, (failure) => {
    if (entries()[id] !== entry) return;
    entry.failures += 1;
    entry.loading = false;
    entry.error = presentError(failure?.message ?? failure, OPTIONS_FALLBACK) || OPTIONS_FALLBACK;
    const wait = introductionBackoffMs(entry.failures);
    entry.retryAtMs = now() + wait;
    render();
    // Once the back-off has passed, one repaint lets an open picker ask again.
    setTimer(() => { if (entries()[id] === entry) render(); }, wait);
  });
  return entry.rows;
}
