// Team templates a contact shared with an orvik, as the page sees them:
// pure projections of the daemon's inbox and review answers, and one
// controller per page whose input and output go only through the functions
// it is given. Every operation names its orvik; none reads the selection.
// Import ids, digests and the daemon's state words stay inputs: the owner
// sees labels.

const text = (value) => (typeof value === 'string' ? value.trim() : '');
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const seconds = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const hasOwn = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

export const INBOX_RETRY_DELAYS_MS = Object.freeze([2_000, 4_000, 8_000, 16_000]);
export const INBOX_FAILED_FALLBACK = 'Shared templates are unavailable right now. Try again in a moment.';
export const REVIEW_FAILED_FALLBACK = "Couldn't prepare this review.";
export const CONFIRM_FAILED_FALLBACK = "Couldn't confirm this import.";
export const DECLINE_FAILED_FALLBACK = "Couldn't decline this template.";
export const NO_CONTACT_SENDER = 'Someone not in your contacts';
export const REVIEW_NOTE = 'This template will only change your ORvik after you confirm. Nothing has been applied yet.';

export const OFFER_STATES = Object.freeze({
  quarantined: Object.freeze({ label: 'New — needs your review', tone: 'attention', actionable: true }),
  previewable: Object.freeze({ label: 'Ready to review', tone: 'attention', actionable: true }),
  awaiting_confirmation: Object.freeze({ label: 'Waiting for your confirmation', tone: 'attention', actionable: true }),
  accepted: Object.freeze({ label: 'Saved to your templates', tone: 'positive', actionable: false }),
  applied: Object.freeze({ label: 'Applied to this ORvik', tone: 'positive', actionable: false }),
  rejected: Object.freeze({ label: 'Declined', tone: 'muted', actionable: false }),
  cancelled: Object.freeze({ label: 'Withdrawn by the sender', tone: 'muted', actionable: false }),
  expired: Object.freeze({ label: 'Expired', tone: 'muted', actionable: false }),
  invalid: Object.freeze({ label: "Couldn't be read", tone: 'muted', actionable: false }),
});
const UNKNOWN_STATE = Object.freeze({ label: 'Unknown', tone: 'muted', actionable: false });

export const TRUST_LABELS = Object.freeze({
  verified: Object.freeze({ label: 'Verified contact', tone: 'positive' }),
  unverified: Object.freeze({ label: 'Unverified sender', tone: 'attention' }),
  unavailable: Object.freeze({ label: 'Sender no longer available', tone: 'muted' }),
});
const UNKNOWN_TRUST = Object.freeze({ label: 'Unknown sender', tone: 'muted' });

export const ACTION_COPY = Object.freeze({
  create_new: Object.freeze({ label: 'Save as a new template',
    body: "This will be saved as a new team template. It won't change this ORvik until you apply it." }),
  update_existing: Object.freeze({ label: 'Update an existing template',
    body: 'This will add a new version to a template you already have.' }),
});
const OTHER_ACTION = Object.freeze({ label: 'Review this template',
  body: 'Review what this shared template contains before you decide.' });

export const SECTION_HEADINGS = Object.freeze({ role: 'Role', ways: 'Ways of working', boundaries: 'Boundaries' });
const CHANGE_LABELS = Object.freeze({ unchanged: 'No change', added: 'New', removed: 'Removed', changed: 'Changed' });

// The lookups above are own-key only: a state word such as "constructor" is unknown.
const own = (table, key, fallback) => (hasOwn(table, key) ? table[key] : fallback);

// ---------------------------------------------------------------------------
// State

export function createTeamTemplateState() {
  return { byOrvikId: {} };
}

function emptyBucket() {
  return {
    inboxPhase: 'idle', inbox: null, inboxError: '', inboxEpoch: 0,
    selectedImportId: '', previewOrvikId: '', previewPhase: 'idle', preview: null,
    previewError: '', previewErrorFallback: '', previewEpoch: 0, busy: false,
  };
}

/** The orvik's bucket, made on first use; nothing for an empty id or a missing state. */
export function teamTemplateBucket(state, orvikId) {
  const id = typeof orvikId === 'string' ? orvikId.trim() : '';
  if (!id || !isObject(state) || !isObject(state.byOrvikId)) return null;
  if (!hasOwn(state.byOrvikId, id)) state.byOrvikId[id] = emptyBucket();
  return state.byOrvikId[id];
}

/** The ids of the roster rows that are neither archived nor of status "archived". */
export function teamTemplateRosterIds(roster) {
  return (Array.isArray(roster) ? roster : [])
    .filter((row) => isObject(row) && row.archived !== true && row.status !== 'archived')
    .map((row) => text(row.orvik_id)).filter(Boolean);
}

// ---------------------------------------------------------------------------
// Offers

export function receivedLabel(receivedAt, nowSec) {
  const age = Math.max(0, Math.floor(nowSec - seconds(receivedAt)));
  if (age < 60) return 'just now';
  if (age < 3_600) return `${Math.floor(age / 60)} min ago`;
  if (age < 86_400) return `${Math.floor(age / 3_600)} h ago`;
  return `${Math.floor(age / 86_400)} d ago`;
}

export function expiryView(expiresAt, nowSec) {
  const left = Math.floor(seconds(expiresAt) - nowSec);
  if (left <= 0) return { label: 'Expired', tone: 'muted', expired: true };
  if (left < 3_600) return { label: `Expires in ${Math.max(1, Math.floor(left / 60))} min`, tone: 'attention', expired: false };
  if (left < 86_400) return { label: `Expires in ${Math.floor(left / 3_600)} h`, tone: 'neutral', expired: false };
  return { label: `Expires in ${Math.floor(left / 86_400)} d`, tone: 'neutral', expired: false };
}

/**
 * Who shared an offer: the contact the daemon names as its source, as that
 * contact is known to the owner's orvik; an offer with no contact at all
 * comes from someone not in the owner's contacts.
 */
export function offerSenderLabel(contactId) {
  return contactId || NO_CONTACT_SENDER;
}

/** The offer rows of an inbox answer, in the daemon's order. */
export function projectTemplateInbox(answer, nowSec) {
  const items = isObject(answer) && Array.isArray(answer.items) ? answer.items : [];
  return items.map((item) => {
    const row = isObject(item) ? item : {};
    const state = own(OFFER_STATES, text(row.state), UNKNOWN_STATE);
    const trust = own(TRUST_LABELS, text(row.trust_label), UNKNOWN_TRUST);
    const expiry = expiryView(row.expires_at, nowSec);
    const sourceContactId = text(row.source_contact_id);
    const expiredOffer = state.actionable && expiry.expired;
    return {
      key: text(row.import_id),
      sourceContactId,
      senderLabel: offerSenderLabel(sourceContactId),
      trustLabel: trust.label,
      trustTone: trust.tone,
      statusLabel: expiredOffer ? 'Expired' : state.label,
      statusTone: expiredOffer ? 'muted' : state.tone,
      receivedLabel: receivedLabel(row.received_at, nowSec),
      expiresLabel: expiry.label,
      expiresTone: expiry.tone,
      actionable: state.actionable && !expiry.expired,
    };
  });
}

// ---------------------------------------------------------------------------
// The review

/** The change a section makes and the text it would hold. */
export function sectionChange(cell) {
  const section = isObject(cell) ? cell : {};
  const incoming = text(section.incoming);
  if (hasOwn(section, 'before') || hasOwn(section, 'after')) {
    const before = text(section.before);
    const after = hasOwn(section, 'after') ? text(section.after) : incoming;
    const kind = before === after ? 'unchanged' : !before ? 'added' : !after ? 'removed' : 'changed';
    return { kind, label: CHANGE_LABELS[kind], text: after || incoming };
  }
  const kind = incoming ? 'added' : 'unchanged';
  return { kind, label: CHANGE_LABELS[kind], text: incoming };
}

export function sectionHeading(key) {
  if (hasOwn(SECTION_HEADINGS, key)) return SECTION_HEADINGS[key];
  return String(key).replaceAll('_', ' ').trim() || 'Section';
}

/** The review card of a preview's owner diff. */
export function projectImportPreview(fullDiff) {
  const diff = isObject(fullDiff) ? fullDiff : {};
  const action = own(ACTION_COPY, text(diff.import_action), OTHER_ACTION);
  const sections = isObject(diff.sections) ? diff.sections : {};
  const known = Object.keys(SECTION_HEADINGS).filter((key) => hasOwn(sections, key));
  const others = Object.keys(sections).filter((key) => !hasOwn(SECTION_HEADINGS, key));
  return {
    title: text(diff.display_name) || 'Shared team template',
    description: text(diff.description),
    actionLabel: action.label,
    actionBody: action.body,
    sections: [...known, ...others].map((key) => {
      const change = sectionChange(sections[key]);
      return { key, heading: sectionHeading(key), changeKind: change.kind, changeLabel: change.label, text: change.text };
    }),
    reviewNote: REVIEW_NOTE,
  };
}

const BIND_COPIED = Object.freeze(['preview_id', 'import_action', 'destination', 'result_template_id', 'payload_digest',
  'base_revision', 'result_digest', 'catalog_revision', 'trust_revision', 'capability_revision']);
const given = (value) => value !== undefined && value !== null && value !== '';

/** What the import sends back: the preview's own fields, unchanged and in snake_case. */
export function teamTemplateBindFromPreview(preview) {
  const source = isObject(preview) ? preview : {};
  const bind = {};
  for (const key of BIND_COPIED) if (hasOwn(source, key) && source[key] !== undefined) bind[key] = source[key];
  if (given(source.update_template_id)) bind.update_template_id = source.update_template_id;
  if (source.expected_head_version !== undefined && source.expected_head_version !== null) {
    bind.expected_head_version = source.expected_head_version;
  }
  if (given(source.expected_head_digest)) bind.expected_head_digest = source.expected_head_digest;
  return bind;
}

/** Where a conversation stands with the orvik's offers; actionable offers first. */
export function projectTemplateConversation(state, orvikId, contactId, nowSec) {
  const bucket = isObject(state?.byOrvikId) && hasOwn(state.byOrvikId, text(orvikId)) ? state.byOrvikId[text(orvikId)] : null;
  if (!bucket) return { phase: 'empty', offers: [] };
  if (bucket.inboxPhase === 'error') return { phase: 'error', error: bucket.inboxError, offers: [] };
  if (bucket.inboxPhase !== 'ready') return { phase: 'loading', offers: [] };
  const contact = text(contactId);
  const offers = projectTemplateInbox(bucket.inbox, nowSec)
    .filter((offer) => (contact ? offer.sourceContactId === contact : !offer.sourceContactId));
  const ordered = [...offers.filter((offer) => offer.actionable), ...offers.filter((offer) => !offer.actionable)];
  return { phase: ordered.length ? 'content' : 'empty', offers: ordered };
}

// ---------------------------------------------------------------------------
// The controller

export function createTeamTemplateController({
  state, loadInbox, loadPreview, confirmImport, rejectImport, bindPreview = teamTemplateBindFromPreview,
  presentFailure = (error, fallback) => fallback, onChange = () => {}, retryDelaysMs = INBOX_RETRY_DELAYS_MS,
  delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms)), isOnRoster = () => true,
}) {
  const waits = new Map();
  const wakes = new Map();
  const inFlight = new Map();
  const bucket = (orvikId) => teamTemplateBucket(state, orvikId);
  const changed = () => onChange();

  // Each orvik has at most one current wait; only that wait may take itself
  // out of the table, so a superseded timer that fires late removes nothing.
  function waitFor(id, ms) {
    return new Promise((resolve) => {
      const wait = { done: false };
      wait.end = (woken) => {
        if (waits.get(id) === wait) waits.delete(id);
        if (!wait.done) {
          wait.done = true;
          resolve(woken);
        }
      };
      waits.set(id, wait);
      Promise.resolve(delay(ms)).then(() => wait.end(false), () => wait.end(false));
    });
  }

  function endWait(id, woken) {
    const wait = waits.get(id);
    if (!wait) return;
    waits.delete(id);
    wait.end(woken);
  }

  async function readInbox(id, retries, quiet) {
    const b = bucket(id);
    if (!b) return;
    b.inboxEpoch += 1;
    const epoch = b.inboxEpoch;
    endWait(id, false);
    if (!quiet) {
      b.inboxPhase = 'loading';
      b.inboxError = '';
      changed();
    }
    let used = 0;
    for (;;) {
      const wakesBefore = wakes.get(id) ?? 0;
      inFlight.set(id, epoch);
      let answer;
      let failure;
      let failed = false;
      try {
        answer = await loadInbox(id);
      } catch (error) {
        failed = true;
        failure = error;
      }
      if (inFlight.get(id) === epoch) inFlight.delete(id);
      if (b.inboxEpoch !== epoch) return;
      if (!failed) {
        b.inbox = isObject(answer) ? answer : { items: [] };
        b.inboxPhase = 'ready';
        b.inboxError = '';
        changed();
        return;
      }
      // A service that came back while the read was out is read again at once.
      if ((wakes.get(id) ?? 0) !== wakesBefore) continue;
      if (used >= retries) {
        b.inboxPhase = 'error';
        b.inboxError = presentFailure(failure, INBOX_FAILED_FALLBACK);
        changed();
        return;
      }
      const woken = await waitFor(id, retryDelaysMs[Math.min(used, retryDelaysMs.length - 1)]);
      if (b.inboxEpoch !== epoch) return;
      if (!woken) used += 1;
    }
  }

  function clearReview(b) {
    b.selectedImportId = '';
    b.previewOrvikId = '';
    b.preview = null;
    b.previewError = '';
    b.previewErrorFallback = '';
    b.previewPhase = 'idle';
  }

  // An import or a decline: busy while it runs; success clears the review
  // and lets the next tick read the offers again.
  async function settle(id, b, run, fallback) {
    b.busy = true;
    changed();
    try {
      await run();
      clearReview(b);
      b.inboxPhase = 'idle';
    } catch (error) {
      b.previewPhase = 'error';
      b.previewError = presentFailure(error, fallback);
      b.previewErrorFallback = fallback;
    } finally {
      b.busy = false;
      changed();
    }
  }

  return {
    bucket,
    inbox: (orvikId) => readInbox(text(orvikId), retryDelaysMs.length, false),
    retryInbox(orvikId) {
      const b = bucket(orvikId);
      if (!b) return Promise.resolve();
      b.inbox = null;
      return readInbox(text(orvikId), 0, false);
    },
    wake() {
      for (const id of Object.keys(state?.byOrvikId ?? {})) {
        if (!isOnRoster(id)) continue;
        wakes.set(id, (wakes.get(id) ?? 0) + 1);
        if (waits.has(id)) endWait(id, true);
        else if (state.byOrvikId[id].inboxPhase === 'error' && !inFlight.has(id)) void readInbox(id, 0, true);
      }
    },
    async preview(orvikId, importId) {
      const b = bucket(orvikId);
      const key = text(importId);
      if (!b || !key || b.busy) return;
      b.previewEpoch += 1;
      const epoch = b.previewEpoch;
      b.selectedImportId = key;
      b.previewOrvikId = text(orvikId);
      b.preview = null;
      b.previewError = '';
      b.previewErrorFallback = '';
      b.previewPhase = 'loading';
      changed();
      try {
        const answer = await loadPreview(text(orvikId), key);
        if (b.previewEpoch !== epoch) return;
        b.preview = isObject(answer) ? answer : null;
        b.previewPhase = 'ready';
      } catch (error) {
        if (b.previewEpoch !== epoch) return;
        b.previewPhase = 'error';
        b.previewError = presentFailure(error, REVIEW_FAILED_FALLBACK);
        b.previewErrorFallback = REVIEW_FAILED_FALLBACK;
      }
      changed();
    },
    resetReview(orvikId) {
      const b = bucket(orvikId);
      if (!b || b.busy) return;
      b.previewEpoch += 1;
      clearReview(b);
      changed();
    },
    async confirm(orvikId) {
      const id = text(orvikId);
      const b = bucket(id);
      if (!b || b.busy || !b.preview || b.previewOrvikId !== id) return;
      const bind = bindPreview(b.preview);
      await settle(id, b, () => confirmImport(id, bind), CONFIRM_FAILED_FALLBACK);
    },
    async reject(orvikId) {
      const id = text(orvikId);
      const b = bucket(id);
      if (!b || b.busy || !b.selectedImportId || b.previewOrvikId !== id) return;
      const importId = b.selectedImportId;
      await settle(id, b, () => rejectImport(id, importId), DECLINE_FAILED_FALLBACK);
    },
  };
}
