// The host-approval controller: per orvik, the tool calls AI programs ask the
// owner to approve, their receipts once answered, the standing rules and
// the history. The daemon is the only store of authorizations; this keeps
// only short-lived view state, and a press is never sent twice: an answer
// that cannot be confirmed is settled by the read that follows it.

import {
  APPROVAL_UNCONFIRMED, approvalDecision, approvalDecisionMessage, approvalRuleSaved, readApprovalAudit,
  readApprovalDetails, readApprovalPending, readApprovalRules, sameApprovalScope,
} from './host-approval-model.js';
import { focusAnswer, plainObject } from './focus-dto-adapter.js';
import { desktopHostApprovals } from '../core/projection-api.js';
import { heldIfSame, sameSemantic } from '../core/projection-sameness.js';

export const APPROVAL_PAGE_SIZE = 32;
export const APPROVAL_AUDIT_PAGE = 128;
export const APPROVAL_FRESH_MS = 3_000;
const HOST_APPROVAL_COUNT_REFRESH_MS = 15_000;
export const RECEIPT_LIFETIME_MS = 12 * 60 * 60 * 1000;
export const RECEIPTS_KEPT = 32;

export const APPROVALS_UNREADABLE = 'Approvals could not be read. Open calls cannot be answered until their latest state is checked.';
const RULES_UNREADABLE = 'Always-allowed actions could not be read. Try again.';
const HISTORY_UNREADABLE = 'Approval history could not be read. Try again.';
const MORE_HISTORY_UNREADABLE = 'More approval history could not be read. Your displayed history is kept.';
const DETAILS_GONE = 'The original call could not be read or has already ended. Deny still works.';
const DETAILS_FAILED = 'The details could not be read. Try again, or deny it.';
const REVOKE_UNCONFIRMED = 'The rule revocation could not be confirmed. Check its latest state.';

const DECISIONS = new Set(['allow_once', 'always', 'deny']);

function emptyEntry() {
  return {
    pending: null, cards: new Map(), receipts: new Map(), rules: null, audit: null, auditNext: false,
    rulesOpen: false, loading: false, reread: false, fetchedAt: 0, error: '', rulesError: '', revoking: '',
    ruleNotes: new Map(),
  };
}

const SETTLED = Promise.resolve();

// `changed` repaints; `settled` hears of a read that ended finding all it
// draws as it was, which repaints nothing.
export function createHostApprovalController(provider, changed = () => {}, {
  now = () => Date.now(), newId = () => globalThis.crypto.randomUUID(), settled = () => {},
} = {}) {
  const entries = new Map();
  const entry = (orvikId) => {
    const id = String(orvikId ?? '');
    let found = entries.get(id);
    if (!found) {
      found = emptyEntry();
      entries.set(id, found);
    }
    return found;
  };

  // Expired receipts go, and only the newest are kept.
  function pruneReceipts(e) {
    const at = now();
    const live = [...e.receipts.entries()].filter(([, receipt]) => receipt.expiresAt > at)
      .sort((a, b) => b[1].atMs - a[1].atMs).slice(0, RECEIPTS_KEPT);
    e.receipts = new Map(live);
  }

  function recordReceipt(e, row, fields) {
    const atMs = now();
    e.receipts.delete(row.request.request_ref);
    e.receipts.set(row.request.request_ref, Object.freeze({ scope: row.request.scope, ...fields, atMs,
      expiresAt: atMs + RECEIPT_LIFETIME_MS }));
    pruneReceipts(e);
  }

  // Every page of a listing, or null when any page fails or the offsets
  // stop growing.
  async function readPages(call, reader) {
    const rows = [];
    let offset = 0;
    for (;;) {
      const pageRead = reader(await call({ offset, limit: APPROVAL_PAGE_SIZE }));
      if (!pageRead) return null;
      rows.push(...pageRead.rows);
      if (pageRead.nextOffset === null) return rows;
      if (pageRead.nextOffset <= offset) return null;
      offset = pageRead.nextOffset;
    }
  }

  async function readRules(orvikId, e) {
    e.rulesError = '';
    try {
      const rules = await readPages((options) => provider.rules(orvikId, options),
        (answer) => readApprovalRules(answer, orvikId));
      if (rules) e.rules = rules;
      else e.rulesError = RULES_UNREADABLE;
    } catch {
      e.rulesError = RULES_UNREADABLE;
    }
    let audit = null;
    try {
      audit = readApprovalAudit(await provider.audit(orvikId, { afterSequence: 0, limit: APPROVAL_AUDIT_PAGE }), orvikId);
    } catch {
      audit = null;
    }
    if (audit) {
      e.audit = audit;
      e.auditNext = audit.length === APPROVAL_AUDIT_PAGE;
    } else {
      e.rulesError = e.rulesError ? `${e.rulesError} ${HISTORY_UNREADABLE}` : HISTORY_UNREADABLE;
    }
  }

  // The gate is plain, the read asynchronous: the rail's count asks every
  // orvik on every paint, and an answer that is fresh costs no promise of its own.
  function load(orvikId, force = false, freshMs = APPROVAL_FRESH_MS) {
    const id = String(orvikId ?? '');
    if (!id) return SETTLED;
    const e = entry(id);
    if (e.loading) {
      if (force) e.reread = true;
      return SETTLED;
    }
    if (!force && e.fetchedAt && now() - e.fetchedAt < freshMs) return SETTLED;
    return read(id, e);
  }

  // What a read can change of what the cards and the rules draw; nothing
  // draws the read itself while it runs.
  const drawn = (e) => ({ pending: e.pending, error: e.error, cards: e.cards.size, receipts: e.receipts.size,
    rulesOpen: e.rulesOpen, rules: e.rules, audit: e.audit, auditNext: e.auditNext, rulesError: e.rulesError });
  const sameDrawn = (a, b) => a.error === b.error && a.cards === b.cards && a.receipts === b.receipts
    && a.pending === b.pending && a.rulesOpen === b.rulesOpen && (!a.rulesOpen || (a.auditNext === b.auditNext
      // The rules' words are cleared while they are read again: a paint meanwhile may have drawn them gone.
      && !a.rulesError && !b.rulesError && sameSemantic(a.rules, b.rules) && sameSemantic(a.audit, b.audit)));

  async function read(id, e) {
    const before = drawn(e);
    e.loading = true;
    pruneReceipts(e);
    try {
      const rows = await readPages((options) => provider.pending(id, options),
        (answer) => readApprovalPending(answer, id));
      if (!rows) throw new Error('unreadable');
      // Collaboration calls are not approved one by one here.
      const shown = rows.filter((row) => row.request.scope.work.source !== 'peer_topic');
      const byRef = new Map(shown.map((row) => [row.request.request_ref, row]));
      for (const [ref, card] of e.cards) {
        const row = byRef.get(ref);
        if (!row || (card.detail && !sameApprovalScope(card.detail.request.scope, row.request.scope))) e.cards.delete(ref);
      }
      e.pending = heldIfSame(e.pending, Object.freeze(shown));
      e.error = '';
      if (e.rulesOpen) await readRules(id, e);
    } catch {
      e.error = APPROVALS_UNREADABLE;
      e.cards.clear();
    } finally {
      e.loading = false;
      e.fetchedAt = now();
      if (sameDrawn(before, drawn(e))) settled();
      else changed();
      if (e.reread) {
        e.reread = false;
        load(id, true);
      }
    }
  }

  async function details(orvikId, e, row, card) {
    card.loading = true;
    changed();
    let detail = null;
    let note = '';
    try {
      detail = readApprovalDetails(await provider.details(orvikId, row.request.request_ref), orvikId, row);
      if (!detail) note = DETAILS_GONE;
    } catch {
      note = DETAILS_FAILED;
    }
    card.loading = false;
    const current = (e.pending ?? []).find((one) => one.request.request_ref === row.request.request_ref);
    if (e.cards.get(row.request.request_ref) === card && current && sameApprovalScope(current.request.scope, row.request.scope)) {
      card.detail = detail;
      card.note = note;
    }
    changed();
  }

  async function decide(orvikId, e, row, card, choice) {
    const decision = approvalDecision(row, card.detail, choice);
    if (!decision) return;
    card.busy = true;
    changed();
    let answer = null;
    try {
      answer = await provider.decide(orvikId, { actionId: newId(), decision });
    } catch {
      answer = null;
    }
    const confirmed = plainObject(answer)?.orvik_id === orvikId && focusAnswer(answer).kind === 'ok';
    recordReceipt(e, row, {
      note: confirmed ? approvalDecisionMessage(answer) : APPROVAL_UNCONFIRMED,
      choice, confirmed, ruleSaved: confirmed && approvalRuleSaved(answer),
    });
    e.cards.delete(row.request.request_ref);
    changed();
    await load(orvikId, true);
  }

  async function revoke(orvikId, e, ruleRef) {
    const rule = (e.rules ?? []).find((one) => one.rule_ref === ruleRef && one.revoked_at_ms === null);
    if (!rule || e.revoking) return;
    e.revoking = ruleRef;
    changed();
    let note;
    try {
      const answer = await provider.revoke(orvikId, { actionId: newId(), rule: { rule_ref: rule.rule_ref, expected: rule.scope } });
      const reading = focusAnswer(answer);
      if (plainObject(answer)?.orvik_id !== orvikId) note = REVOKE_UNCONFIRMED;
      else if (reading.kind === 'refused') note = 'This rule could not be revoked. Check its latest state and try again.';
      else if (reading.kind === 'ok' && reading.data?.revoked === true) note = 'The rule was revoked.';
      else note = REVOKE_UNCONFIRMED;
    } catch {
      note = 'The rule revocation could not be confirmed. Check its latest state and try again.';
    }
    e.ruleNotes.set(ruleRef, note);
    e.revoking = '';
    changed();
    await load(orvikId, true);
  }

  async function moreAudit(orvikId, e) {
    const last = e.audit?.[e.audit.length - 1];
    if (!last) return;
    let rows = null;
    try {
      rows = readApprovalAudit(await provider.audit(orvikId, { afterSequence: last.sequence, limit: APPROVAL_AUDIT_PAGE }), orvikId);
    } catch {
      rows = null;
    }
    if (rows) {
      e.audit = Object.freeze([...e.audit, ...rows]);
      e.auditNext = rows.length === APPROVAL_AUDIT_PAGE;
      e.rulesError = '';
    } else {
      e.rulesError = MORE_HISTORY_UNREADABLE;
    }
    changed();
  }

  async function dispatch({ orvikId, action, ref } = {}) {
    const id = String(orvikId ?? '');
    if (!id) return;
    const e = entry(id);
    if (action === 'rules' || action === 'open-rules') {
      if (action === 'open-rules' && e.rulesOpen) return;
      e.rulesOpen = !e.rulesOpen;
      if (e.rulesOpen) await readRules(id, e);
      changed();
      return;
    }
    if (action === 'audit-more') return moreAudit(id, e);
    if (action === 'revoke') return revoke(id, e, String(ref ?? ''));
    if (action !== 'details' && !DECISIONS.has(action)) return;
    const row = (e.pending ?? []).find((one) => one.request.request_ref === ref);
    if (!row) return;
    if (!e.cards.has(ref)) e.cards.set(ref, { loading: false, busy: false, detail: null, note: '' });
    const card = e.cards.get(ref);
    if (card.loading || card.busy) return;
    if (action === 'details') return details(id, e, row, card);
    return decide(id, e, row, card, action);
  }

  return { entry, load, dispatch };
}

// The page's one controller for every orvik, made on first use; its change
// signal is the page's repaint, given by the installer. Every change it
// signals moves its generation, by which a reader that keeps counts knows
// them stale.
const hooks = { changed: () => {} };
let shared = null;
let generation = 0;

function controller() {
  // A read that ended moves the generation too, found unchanged or not: a
  // count kept while it ran stands again by time from then on.
  shared ??= createHostApprovalController(desktopHostApprovals, () => {
    generation += 1;
    hooks.changed();
  }, { settled: () => { generation += 1; } });
  return shared;
}

export function setHostApprovalsChanged(changed) {
  hooks.changed = typeof changed === 'function' ? changed : () => {};
}

export const hostApprovals = Object.freeze({
  entry: (orvikId) => controller().entry(orvikId),
  load: (orvikId, force = false, freshMs = APPROVAL_FRESH_MS) => controller().load(orvikId, force, freshMs),
  dispatch: (action) => controller().dispatch(action),
  hasError: (orvikId) => Boolean(shared?.entry(orvikId).error),
});

// The approvals part of a Direct line's waiting count: the calls listed as
// waiting, read in the background behind a longer freshness window.
export function hostApprovalPendingCount(orvikId) {
  const id = String(orvikId ?? '');
  if (!id) return 0;
  const approvals = controller();
  approvals.load(id, false, HOST_APPROVAL_COUNT_REFRESH_MS);
  return approvals.entry(id).pending?.length ?? 0;
}

/** A number that moves with every change the controller signals. */
export const hostApprovalsGeneration = () => generation;

/**
 * Until when an orvik's approvals count stands by time alone: while its read
 * runs, until the change its end signals; then until the count's read is
 * next asked for; at once when it was never read.
 */
export function hostApprovalCountUntil(orvikId) {
  const id = String(orvikId ?? '');
  if (!id) return Infinity;
  const e = controller().entry(id);
  if (e.loading) return Infinity;
  return e.fetchedAt ? e.fetchedAt + HOST_APPROVAL_COUNT_REFRESH_MS : 0;
}
