// What the one Share picker offers for a file, a skill or a message sent
// from one orvik: its team (where the daemon's introduction verdict allows),
// its own contacts and the groups it is in; the sentence of a forwarded
// message; the reading of the introduction verdicts and of each leg of an
// introduction; and the skill batch, where every recipient settles only on
// the answer that names its own operation, contact and message. Pure: no
// page, no commands, no clock.

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value) => (typeof value === 'string' ? value.trim() : '');
const list = (value) => (Array.isArray(value) ? value : []);

export const SHARE_ITEM_KINDS = Object.freeze(['file', 'skill', 'message']);
export const INTRODUCTION_ACTIONS = Object.freeze(['send', 'introduce', 'unavailable']);
export const INTRODUCTION_STATES = Object.freeze(['not_started', 'offered', 'connected']);
export const INTRODUCTION_BLOCKS = Object.freeze(['same_orvik', 'different_owner', 'teammate_identity_unavailable',
  'own_identity_unavailable', 'no_open_introduction', 'different_teammate']);
export const SKILL_SHARE_ACCEPTED_STATUSES = Object.freeze(['queued_new', 'operation_already_queued',
  'operation_already_completed']);

const EMPTY_NAMES = Object.freeze({ file: 'this file', skill: 'this skill', message: 'this message' });

/** The item as the picker reads it: a known kind (anything else is a file) and a shown name. */
export function normalizeShareItem(item) {
  const kind = SHARE_ITEM_KINDS.includes(item?.kind) ? item.kind : 'file';
  return { ...(isObject(item) ? item : {}), kind, name: text(item?.name) || EMPTY_NAMES[kind] };
}

// ---------------------------------------------------------------------------
// Introduction verdicts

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

/** The readable options by orvik id, and the orvik ids of the verdicts that could not be read. */
export function introductionOptionIndex(rawOptions) {
  const options = new Map();
  const unreadable = new Set();
  for (const raw of list(rawOptions)) {
    const option = normalizeIntroductionOption(raw);
    if (option) {
      options.set(option.orvik_id, { ...option, ...(typeof raw.quillmere_id === 'string' ? { quillmere_id: raw.quillmere_id } : {}) });
    } else if (text(raw?.orvik_id)) unreadable.add(text(raw.orvik_id));
  }
  for (const id of options.keys()) unreadable.delete(id);
  return { options, unreadable };
}

/** The button words of one introduction, for the kind of item being shared. */
export function introductionCtaLabel(option, kind) {
  const name = text(option?.display_name) || 'them';
  const offered = option?.state === 'offered';
  if (kind === 'message') return offered ? `Finish introduction & share with ${name}` : `Introduce & share with ${name}`;
  if (kind === 'file') return offered ? `Finish introduction & send file offer to ${name}` : `Introduce & send file offer to ${name}`;
  return offered ? `Finish introducing ${name}` : `Introduce ${name}`;
}

/** The plan of one introduction, or null when the option, the pair or the consent does not allow one. */
export function buildIntroductionPlan(option, {
  from_orvik_id: fromId = '', from_name: fromName = '', consent = 'introduce', item = null,
} = {}) {
  const readable = normalizeIntroductionOption(option);
  const from = text(fromId);
  if (!readable || readable.action !== 'introduce' || !from || from === readable.orvik_id) return null;
  if (consent !== 'introduce' && consent !== 'introduce_and_share') return null;
  const combined = consent === 'introduce_and_share';
  if (combined && item?.kind !== 'message' && item?.kind !== 'file') return null;
  return { from_orvik_id: from, from_name: text(fromName) || 'your ORvik', teammate_orvik_id: readable.orvik_id,
    teammate_name: readable.display_name, consent, auto_send: combined,
    cta_label: introductionCtaLabel(readable, combined ? item.kind : '') };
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

// ---------------------------------------------------------------------------
// The selector

const FOOTERS = Object.freeze({
  skill: (orvik) => `It travels sealed. A skill is read line by line on their side before anything installs. ${orvik}'s journal keeps the story.`,
  file: (orvik) => `It travels sealed. Each recipient's status stays here until delivery is clear. ${orvik}'s journal keeps the story.`,
  message: (orvik) => `It travels sealed. ${orvik}'s journal keeps the story.`,
});

function teamSection(item, context, fromId, fromName) {
  const { options, unreadable } = introductionOptionIndex(context.introduction_options);
  const rows = [];
  const notices = [];
  for (const mate of list(context.team)) {
    const id = text(mate?.orvik_id);
    if (!id || id === fromId) continue;
    const name = text(mate.display_name) || id;
    const base = { recipient_kind: 'teammate', id, display_name: name, presence: mate.presence ?? '',
      presence_line: mate.presence_line ?? '' };
    const option = options.get(id);
    if (!option) {
      if (unreadable.has(id)) {
        notices.push({ id, display_name: name, kind: 'unreadable',
          message: `Can't tell whether ${name} can be introduced right now. Try again in a moment.` });
      } else if (mate.paired !== false) {
        rows.push({ ...base, action: 'send', state: 'connected', contact_id: '' });
      } else {
        notices.push({ id, display_name: name, kind: 'pending',
          message: `Checking whether ${fromName} and ${name} can be introduced…` });
      }
    } else if (option.action === 'send') {
      rows.push({ ...base, action: 'send', state: option.state, contact_id: option.contact_id ?? '' });
    } else if (option.action === 'unavailable') {
      notices.push({ id, display_name: name, kind: 'blocked', blocked_reason: option.blocked_reason, message: option.message });
    } else {
      const consent = item.kind === 'message' || item.kind === 'file' ? 'introduce_and_share' : 'introduce';
      const plan = buildIntroductionPlan(option, { from_orvik_id: fromId, from_name: fromName, consent, item });
      if (plan) {
        rows.push({ ...base, action: 'introduce', state: option.state, contact_id: '',
          introduce: { label: plan.cta_label, copy: option.message } });
      }
    }
  }
  return { rows, notices };
}

/** The selector view of one share: title, sections in their order, and the footer. */
export function buildShareSelector(rawItem, context = {}) {
  const item = normalizeShareItem(rawItem);
  const fromId = text(context.from_orvik_id);
  const self = list(context.team).find((row) => text(row?.orvik_id) === fromId);
  const fromName = text(self?.display_name) || text(context.from_display_name) || 'your ORvik';
  const sections = [];
  const team = teamSection(item, context, fromId, fromName);
  if (team.rows.length || team.notices.length) sections.push({ id: 'team', label: 'Your team', ...team });
  const contacts = list(context.contacts)
    .filter((row) => text(row?.contact_id) && text(row.orvik_id) === fromId && row.is_service_account !== true)
    .map((row) => ({ recipient_kind: 'contact', id: text(row.contact_id),
      display_name: text(row.display_name) || text(row.contact_id) }));
  sections.push({ id: 'contacts', label: `${fromName}'s contacts`, rows: contacts,
    ...(contacts.length ? {} : { empty_copy: `No contacts yet — share ${fromName}'s invite link from the New contact section.` }) });
  const groups = list(context.groups)
    .filter((row) => text(row?.group_id) && list(row.member_orvik_ids).map(String).includes(fromId))
    .map((row) => {
      const count = Number.isSafeInteger(row.member_count) && row.member_count > 0 ? row.member_count : 0;
      return { recipient_kind: 'group', id: text(row.group_id), display_name: text(row.name) || text(row.group_id),
        member_count: count, detail: count ? `${count} member${count === 1 ? '' : 's'}` : '' };
    });
  if (groups.length) sections.push({ id: 'groups', label: `Groups ${fromName} is in`, rows: groups });
  return { title: `Share “${item.name}”`, sections, footer: FOOTERS[item.kind](fromName) };
}

/** The "Forwarded" toast sentence of one message sent to one recipient row. */
export function buildSendPlan(rawItem, recipient) {
  const item = normalizeShareItem(rawItem);
  const who = text(recipient?.display_name) || text(recipient?.id) || 'them';
  if (recipient?.recipient_kind === 'group') {
    return { settled_copy: `“${item.name}” is on its way to everyone in ${who} — each member gets the same sealed handover and their own card.` };
  }
  if (recipient?.recipient_kind === 'teammate') {
    return { settled_copy: `“${item.name}” is on its way to ${who} — a sealed handover between your own ORviks; ${who} gets a card to accept.` };
  }
  return { settled_copy: `“${item.name}” is on its way to ${who} — sealed, with the usual delivery receipt.` };
}

// ---------------------------------------------------------------------------
// The skill batch

const SENDING_LINE = 'Sending…';
const UNCONFIRMED_LINE = "Quillmere couldn't confirm this share. Retry checks the same request.";
const REFUSAL_LINES = Object.freeze({
  catalog_ambiguous: () => 'Choose the exact skill and try again.',
  not_in_explicit_catalog: () => 'This skill is no longer ready to share.',
  contact_not_found: (name) => `${name} is no longer available here.`,
  catalog_path_mismatch: () => 'This skill changed after review. Review it again before sharing.',
  catalog_entry_changed: () => 'This skill changed after review. Review it again before sharing.',
  pack_failed: () => "Quillmere couldn't prepare this skill. Try again.",
  sign_failed: () => "Quillmere couldn't prepare this skill. Try again.",
  too_large: () => 'This skill is too large to share here.',
});

function batchRow(raw) {
  const kind = raw?.recipient_kind === 'teammate' || raw?.recipient_kind === 'contact' ? raw.recipient_kind : '';
  const id = text(raw?.id);
  if (!kind || !id) return null;
  const contactId = kind === 'contact' ? text(raw.contact_id) || id : text(raw.contact_id);
  return { key: `${kind}:${id}`, recipient_kind: kind, id, contact_id: contactId,
    display_name: text(raw.display_name) || id, presence_line: text(raw.presence_line),
    selectable: Boolean(contactId) && raw.action !== 'introduce', selected: false, phase: 'idle', accepted: false,
    retryable: false, operation_id: '', message_id: '', outcome: '', result_line: '' };
}

/** A batch in "selecting" from the selector's recipient rows, duplicates by key or contact left out. */
export function createSkillShareSelection(rows) {
  const out = [];
  const keys = new Set();
  const contacts = new Set();
  for (const raw of list(rows)) {
    const row = batchRow(raw);
    if (!row || keys.has(row.key) || (row.contact_id && contacts.has(row.contact_id))) continue;
    keys.add(row.key);
    if (row.contact_id) contacts.add(row.contact_id);
    out.push(row);
  }
  return { phase: 'selecting', catalog_id: '', rows: out };
}

const withRows = (batch, rows) => ({ ...batch, rows });

/** Ticks or unticks one selectable row while the batch is still being chosen. */
export function toggleSkillShareRecipient(batch, key, selected) {
  if (!batch || batch.phase !== 'selecting') return batch;
  return withRows(batch, batch.rows.map((row) => (row.key === key && row.selectable
    ? { ...row, selected: Boolean(selected) } : row)));
}

/** Commits the ticked rows: each gets its operation id, or fails when it has none of its own. */
export function beginSkillShareBatch(batch, catalogId, operationIdFor) {
  if (!batch || batch.phase !== 'selecting') return batch;
  const used = new Set();
  const rows = batch.rows.map((row) => {
    if (!row.selected || !row.selectable) return row;
    const id = text(typeof operationIdFor === 'function' ? operationIdFor(row) : '');
    if (!id || used.has(id)) {
      return { ...row, phase: 'failed', accepted: false, retryable: false, operation_id: '', message_id: '',
        outcome: 'operation_id_unavailable', result_line: "Quillmere couldn't start this share." };
    }
    used.add(id);
    return { ...row, phase: 'sending', accepted: false, retryable: false, operation_id: id, message_id: '', outcome: '',
      result_line: SENDING_LINE };
  });
  return { ...batch, phase: 'sharing', catalog_id: text(catalogId), rows };
}

/** Settles the one sending row of that contact and operation from the tool's answer (undefined: no answer). */
export function settleSkillShareRecipient(batch, contactId, operationId, answer) {
  if (!batch) return batch;
  const contact = text(contactId);
  const operation = text(operationId);
  const body = isObject(answer?.result) ? answer.result : isObject(answer) ? answer : null;
  const status = text(body?.status);
  return withRows(batch, batch.rows.map((row) => {
    if (row.contact_id !== contact || row.operation_id !== operation || row.phase !== 'sending') return row;
    const messageId = text(body?.message_id);
    const accepted = SKILL_SHARE_ACCEPTED_STATUSES.includes(status) && text(body?.operation_id) === operation
      && text(body?.contact_id) === contact && messageId !== '';
    if (accepted) {
      return { ...row, phase: 'accepted', accepted: true, retryable: false, outcome: status, message_id: messageId,
        result_line: `Shared · waiting for ${row.display_name} to review` };
    }
    const line = Object.hasOwn(REFUSAL_LINES, status) ? REFUSAL_LINES[status](row.display_name || 'This recipient')
      : UNCONFIRMED_LINE;
    return { ...row, phase: 'failed', accepted: false, retryable: true, outcome: status || 'unconfirmed', message_id: '',
      result_line: line };
  }));
}

/** Puts a failed, retryable row back to sending under the same operation id. */
export function retrySkillShareRecipient(batch, contactId) {
  if (!batch) return batch;
  const contact = text(contactId);
  return withRows(batch, batch.rows.map((row) => (row.contact_id === contact && row.phase === 'failed' && row.retryable
    && row.operation_id ? { ...row, phase: 'sending', retryable: false, result_line: SENDING_LINE } : row)));
}

/** The counts and buttons of the batch's foot. */
export function skillShareBatchView(batch) {
  const selected = list(batch?.rows).filter((row) => row.selected);
  const accepted = selected.filter((row) => row.phase === 'accepted').length;
  const failed = selected.filter((row) => row.phase === 'failed').length;
  const allSettled = selected.length > 0 && accepted + failed === selected.length;
  return { selected_count: selected.length, accepted_count: accepted, failed_count: failed, all_settled: allSettled,
    can_commit: batch?.phase === 'selecting' && selected.length > 0, can_done: allSettled,
    all_accepted: selected.length > 0 && accepted === selected.length, commit_label: `Share with ${selected.length}` };
}
