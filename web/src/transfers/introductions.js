// Teammate introductions between the owner's own orviks: who may be asked
// about, the daemon's verdict on each (read only when whole), the cached
// verdicts of one orvik with a growing back-off after a failure, the plan of
// one Introduce press, and the reading of one leg's answer. The join key is
// always the public id: a display name never routes an introduction.

import { state, bots } from '../core/app-state.js';
import { desktopIntroductionOptions } from '../core/projection-api.js';
import { presentError } from '../core/error-presentation.js';

export const INTRODUCTION_ACTIONS = Object.freeze(['send', 'introduce', 'unavailable']);
export const INTRODUCTION_STATES = Object.freeze(['not_started', 'offered', 'connected']);
export const INTRODUCTION_BLOCKS = Object.freeze(['same_orvik', 'different_owner', 'teammate_identity_unavailable',
  'own_identity_unavailable', 'no_open_introduction', 'different_teammate']);
const OPTIONS_FALLBACK = 'Introduction options could not be checked.';
const FIRST_BACKOFF_MS = 30_000;
const LAST_BACKOFF_MS = 300_000;

const text = (value) => (typeof value === 'string' ? value.trim() : '');
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isArchived = (row) => row?.archived === true || row?.status === 'archived';

/** One raw verdict as a readable option, or null when any part of it does not hold. */
export function normalizeIntroductionOption(raw) {
  if (!isObject(raw)) return null;
  const orvikId = text(raw.orvik_id);
  const message = text(raw.message);
  const contactId = text(raw.contact_id);
  const reason = raw.blocked_reason ?? null;
  if (!orvikId || !message || !INTRODUCTION_ACTIONS.includes(raw.action) || !INTRODUCTION_STATES.includes(raw.state)) {
    return null;
  }
  if ((raw.action === 'unavailable') !== (reason !== null) || (reason !== null && !INTRODUCTION_BLOCKS.includes(reason))) {
    return null;
  }
  if ((raw.state === 'connected') !== (contactId !== '')) return null;
  return { orvik_id: orvikId, display_name: text(raw.display_name) || orvikId, action: raw.action, state: raw.state,
    blocked_reason: reason, message, contact_id: contactId || null };
}

/** Every other active orvik as a candidate of `fromOrvikId`. */
export function introductionCandidates(fromOrvikId, roster = bots()) {
  const from = text(fromOrvikId);
  return roster.filter((row) => !isArchived(row) && text(row?.orvik_id) && text(row.orvik_id) !== from)
    .map((row) => ({ orvik_id: text(row.orvik_id), display_name: String(row.codename ?? row.display_name ?? ''),
      quillmere_id: text(row.quillmere_id), owner_scope: '' }));
}

const entries = () => {
  if (!state.chats || typeof state.chats !== 'object') state.chats = {};
  if (!isObject(state.chats.introOptions)) state.chats.introOptions = {};
  return state.chats.introOptions;
};

// Every orvik's candidates are the same team less itself, so one key of the
// team serves all of them; it is worked out once per snapshot, not per orvik.
let teamKeyOf = { projection: undefined, key: '' };
function teamKey() {
  if (teamKeyOf.projection !== state.projection) {
    teamKeyOf = { projection: state.projection, key: JSON.stringify(introductionCandidates('')) };
  }
  return teamKeyOf.key;
}

export const introductionBackoffMs = (failures) => Math.min(LAST_BACKOFF_MS,
  FIRST_BACKOFF_MS * 2 ** Math.max(0, failures - 1));

/**
 * The cached options of `orvikId` for its teammates; a new read starts when
 * the inputs changed, on `force`, or once a failure's back-off has passed.
 */
export function loadIntroductionOptions(orvikId, force = false, {
  ask = (args) => desktopIntroductionOptions(args), render = () => {}, now = () => Date.now(),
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
  const entry = { roster, contacts, generation, rows: [], loading: candidates.length > 0, loaded: candidates.length === 0,
    error: '', retryAtMs: 0, failures: !force && same && old.error ? old.failures : 0 };
  entries()[id] = entry;
  if (!candidates.length) return entry.rows;
  const ids = new Map(candidates.map((c) => [c.orvik_id, c.quillmere_id]));
  Promise.resolve().then(() => ask({ orvikId: id, ownerScope: '', candidates })).then((answer) => {
    if (entries()[id] !== entry) return;
    const raw = Array.isArray(answer?.options) ? answer.options : [];
    entry.rows = raw.map(normalizeIntroductionOption).filter(Boolean)
      .map((option) => ({ ...option, quillmere_id: ids.get(option.orvik_id) ?? '' }));
    entry.loading = false;
    entry.loaded = true;
    render();
  }, (failure) => {
    if (entries()[id] !== entry) return;
    entry.failures += 1;
    entry.loading = false;
    entry.error = presentError(failure?.message ?? failure, OPTIONS_FALLBACK) || OPTIONS_FALLBACK;
    entry.retryAtMs = now() + introductionBackoffMs(entry.failures);
    render();
  });
  return entry.rows;
}

/** The plan of one Introduce press, or null when the option offers none. */
export function buildIntroductionPlan(option, { from_orvik_id: fromId = '', from_name: fromName = '' } = {}) {
  const readable = normalizeIntroductionOption(option);
  const from = text(fromId);
  if (!readable || readable.action !== 'introduce' || !from || from === readable.orvik_id) return null;
  const name = readable.display_name || 'them';
  return { from_orvik_id: from, from_name: text(fromName) || 'your ORvik', teammate_orvik_id: readable.orvik_id,
    teammate_name: readable.display_name, consent: 'introduce', auto_send: false,
    cta_label: readable.state === 'offered' ? `Finish introducing ${name}` : `Introduce ${name}` };
}

const LEG_OUTCOMES = Object.freeze({ open: ['offer', 'already_connected', 'blocked'], accept: ['accepted', 'blocked'],
  complete: ['connected', 'blocked'] });

/** One leg's answer read: { ok, settled, restart, message, contactId, ... }. */
export function introductionOutcomeView(leg, answer, teammateName) {
  const who = text(teammateName) || 'them';
  const unreadable = { ok: false, settled: false, restart: true,
    message: `Something went wrong introducing ${who}. Start introducing ${who} again.` };
  if (!isObject(answer) || !Object.hasOwn(LEG_OUTCOMES, leg) || !LEG_OUTCOMES[leg].includes(answer.outcome)) return unreadable;
  const outcome = answer.outcome;
  if (outcome === 'blocked') {
    const message = text(answer.message);
    if (!INTRODUCTION_BLOCKS.includes(answer.blocked_reason) || !message) return unreadable;
    return { ok: false, settled: false, message, blockedReason: answer.blocked_reason,
      restart: answer.blocked_reason === 'no_open_introduction' || answer.blocked_reason === 'different_teammate' };
  }
  if (outcome === 'offer') {
    if (!text(answer.invite)) return unreadable;
    return { ok: true, settled: false, restart: false, message: '', reused: answer.reused === true };
  }
  const contactId = text(answer.contact_id);
  if (!contactId || (outcome === 'accepted' && !text(answer.response))) return unreadable;
  if (outcome === 'accepted') return { ok: true, settled: false, restart: false, message: '', contactId };
  const already = outcome === 'already_connected' || answer.was_already_connected === true;
  return { ok: true, settled: true, restart: false, contactId, wasAlreadyConnected: already,
    message: already ? `${who} was already connected. You can send to ${who} now.`
      : `${who} is connected. You can send to ${who} now.` };
}
