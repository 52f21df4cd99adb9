// Host approvals on the page: readers of the daemon's approval records, the
// decision a card may send, and the words. Pure: no document, storage or
// clock; every reading is frozen. A record that is not exactly as described
// fails its whole read, so a card never shows a call it cannot vouch for.

import { focusAnswer } from './focus-dto-adapter.js';
import { plainObject } from './focus-projection-model.js';
import { T } from '../core/vocab.js';

export const APPROVAL_SOURCES = Object.freeze(['owner_direct', 'focus', 'peer_topic']);
export const APPROVAL_STATES = Object.freeze(['pending', 'allowed', 'denied', 'consumed', 'cancelled', 'expired']);
export const APPROVAL_DETAILS_RULE = 'Open the details before allowing. Deny works any time.';
export const APPROVAL_NO_ALWAYS = 'Always allow isn\'t offered for this action, so it asks every time.';
export const APPROVAL_UNCONFIRMED = 'Your answer could not be confirmed. Quillmere is checking the original call.';

const isLabel = (value) => typeof value === 'string' && value.length >= 1 && value.length <= 256;
const isNatural = (value) => Number.isSafeInteger(value) && value >= 0;
const isStamp = (value) => value === null || isNatural(value);
const isDigest = (value) => typeof value === 'string' && /^sha256:[0-9a-f]{64}$/u.test(value);
const isSessionRef = (value) => typeof value === 'string' && /^[0-9a-f]{64}$/u.test(value);
const has = (object, keys) => keys.every((key) => Object.hasOwn(object, key));

const utf8 = new TextEncoder();
export const utf8Length = (value) => utf8.encode(value).length;

// The scope of one request when every part is as described and it belongs
// to this orvik, else null.
export function approvalScope(raw, orvikId) {
  const scope = plainObject(raw);
  if (!scope || !has(scope, ['orvik_id', 'work', 'host', 'call_ref', 'tool', 'params_digest', 'expires_at_ms', 'topic_ref'])) return null;
  if (scope.orvik_id !== orvikId) return null;
  const work = plainObject(scope.work);
  if (!work || !APPROVAL_SOURCES.includes(work.source) || !isLabel(work.work_ref)
    || !Number.isSafeInteger(work.generation) || work.generation < 1) return null;
  const host = plainObject(scope.host);
  const session = plainObject(host?.session);
  if (!host || !session || !isLabel(session.host_id) || !isSessionRef(session.session_ref)
    || !Number.isSafeInteger(session.binding_generation) || session.binding_generation < 1
    || !isLabel(host.instance_ref) || !isLabel(host.turn_ref)) return null;
  const tool = plainObject(scope.tool);
  if (!isLabel(scope.call_ref) || !tool || !['host', 'quillmere'].includes(tool.namespace) || !isLabel(tool.name)) return null;
  if (!isDigest(scope.params_digest) || !isStamp(scope.expires_at_ms)) return null;
  if (work.source === 'peer_topic' ? !isLabel(scope.topic_ref) : scope.topic_ref !== null) return null;
  return scope;
}

export function sameApprovalScope(a, b) {
  return a !== null && a !== undefined && b !== null && b !== undefined && JSON.stringify(a) === JSON.stringify(b);
}

function approvalRequest(raw, orvikId) {
  const request = plainObject(raw);
  if (!request || !isLabel(request.request_ref) || !approvalScope(request.scope, orvikId)) return null;
  if (!APPROVAL_STATES.includes(request.state) || typeof request.parameters_json !== 'string') return null;
  return isNatural(request.created_at_ms) && isNatural(request.updated_at_ms) ? request : null;
}

// The data of an "ok" answer about this orvik, else null.
function answeredData(answer, orvikId) {
  if (plainObject(answer)?.orvik_id !== orvikId) return null;
  const reading = focusAnswer(answer);
  return reading.kind === 'ok' ? reading.data : null;
}

const nextOffsetOf = (data) => (data.next_offset === null || isNatural(data.next_offset) ? data.next_offset : undefined);

export function readApprovalPending(answer, orvikId) {
  const data = answeredData(answer, orvikId);
  if (!data || !Array.isArray(data.requests)) return null;
  const nextOffset = nextOffsetOf(data);
  if (nextOffset === undefined) return null;
  const seen = new Set();
  const rows = [];
  for (const raw of data.requests) {
    const row = plainObject(raw);
    const request = approvalRequest(row?.request, orvikId);
    if (!request || request.state !== 'pending' || request.parameters_json !== '' || seen.has(request.request_ref)) return null;
    if (typeof row.can_always !== 'boolean' || typeof row.parameters_available !== 'boolean'
      || !isNatural(row.parameters_bytes)) return null;
    seen.add(request.request_ref);
    rows.push(Object.freeze({ request, canAlways: row.can_always, parametersAvailable: row.parameters_available,
      parametersBytes: row.parameters_bytes }));
  }
  return Object.freeze({ rows: Object.freeze(rows), nextOffset });
}

export function readApprovalDetails(answer, orvikId, pending) {
  const request = approvalRequest(answeredData(answer, orvikId), orvikId);
  if (!request || !pending || request.request_ref !== pending.request.request_ref || request.state !== 'pending') return null;
  if (!sameApprovalScope(request.scope, pending.request.scope) || pending.parametersAvailable !== true) return null;
  if (utf8Length(request.parameters_json) !== pending.parametersBytes) return null;
  return Object.freeze({ request, canAlways: pending.canAlways, complete: true });
}

function standingRule(raw, orvikId) {
  const rule = plainObject(raw);
  const scope = plainObject(rule?.scope);
  if (!rule || !isLabel(rule.rule_ref) || !scope || scope.orvik_id !== orvikId || !APPROVAL_SOURCES.includes(scope.source)) return false;
  const tool = plainObject(scope.tool);
  const pattern = plainObject(scope.object_pattern);
  if (!tool || !isLabel(tool.name) || pattern?.kind !== 'exact_parameters' || !isDigest(pattern.params_digest)) return false;
  return isNatural(rule.created_at_ms) && isStamp(rule.expires_at_ms) && isStamp(rule.revoked_at_ms);
}

export function readApprovalRules(answer, orvikId) {
  const data = answeredData(answer, orvikId);
  if (!data || !Array.isArray(data.rules)) return null;
  const nextOffset = nextOffsetOf(data);
  if (nextOffset === undefined || !data.rules.every((rule) => standingRule(rule, orvikId))) return null;
  return Object.freeze({ rows: Object.freeze([...data.rules]), nextOffset });
}

// The history is a bare array, which the owner-route reading would call
// lost: the raw answer is read here.
export function readApprovalAudit(answer, orvikId) {
  const object = plainObject(answer);
  if (object?.outcome !== 'answered' || object.orvik_id !== orvikId || !Array.isArray(object.data)) return null;
  const ok = object.data.every((row) => plainObject(row) && isNatural(row.sequence) && isLabel(row.event)
    && isNatural(row.created_at_ms));
  return ok ? Object.freeze([...object.data]) : null;
}

// The standing rule an "always" decision asks for: the request scope's own
// parts, nothing else.
export function approvalRuleScope(scope) {
  return {
    orvik_id: scope.orvik_id,
    session: scope.host.session,
    source: scope.work.source,
    topic_ref: scope.topic_ref,
    tool: scope.tool,
    object_pattern: { kind: 'exact_parameters', params_digest: scope.params_digest },
  };
}

// The decision a card may send now, or null (the key is dead). Deny needs
// nothing; the allow keys need the complete details of the same call.
export function approvalDecision(pending, detail, choice) {
  const request = pending?.request;
  if (!request || request.state !== 'pending') return null;
  const base = { request_ref: request.request_ref, expected: request.scope };
  if (choice === 'deny') return { ...base, choice: { kind: 'deny' } };
  if (choice !== 'allow_once' && choice !== 'always') return null;
  if (detail?.complete !== true || detail.request?.request_ref !== request.request_ref
    || detail.request.state !== 'pending' || !sameApprovalScope(detail.request.scope, request.scope)) return null;
  if (choice === 'allow_once') return { ...base, choice: { kind: 'allow_once' } };
  if (pending.canAlways !== true) return null;
  return { ...base, choice: { kind: 'always', scope: approvalRuleScope(request.scope), expires_at_ms: null } };
}

const RULE_SENTENCES = Object.freeze({
  created: 'Always allow was saved for these parameters. ',
  existing: 'Always allow was saved for these parameters. ',
  inactive: 'The standing rule is no longer active. ',
});
const CALL_SENTENCES = Object.freeze({
  pending: 'The original call is still waiting.',
  allowed: 'The original call was allowed once.',
  denied: 'The original call was denied.',
  consumed: 'The original call was already handled.',
  cancelled: 'The original call was cancelled.',
  expired: 'The original call has expired.',
});

export function approvalDecisionMessage(answer) {
  const reading = focusAnswer(answer);
  const state = reading.kind === 'ok' ? reading.data?.call_state : null;
  if (!Object.hasOwn(CALL_SENTENCES, state ?? '')) return APPROVAL_UNCONFIRMED;
  const status = plainObject(reading.data.rule)?.status;
  return `${Object.hasOwn(RULE_SENTENCES, status ?? '') ? RULE_SENTENCES[status] : ''}${CALL_SENTENCES[state]}`;
}

// Whether a confirmed decide answer saved (or found) its standing rule.
export function approvalRuleSaved(answer) {
  const reading = focusAnswer(answer);
  const status = reading.kind === 'ok' ? plainObject(reading.data?.rule)?.status : null;
  return status === 'created' || status === 'existing';
}

export function approvalSourceLabel(scope) {
  const source = scope?.work?.source ?? scope?.source;
  if (source === 'owner_direct') return T('handlerLine');
  if (source === 'focus') return 'Focus';
  if (source === 'peer_topic') return 'Collaboration';
  return 'Source could not be verified';
}

const ALWAYS_PHRASES = Object.freeze({
  owner_direct: 'for your tasks in this AI chat',
  focus: 'for Focus runs in this AI chat',
  peer_topic: 'in this collaboration only',
});

export function approvalAlwaysSentence(scope) {
  const source = scope?.work?.source ?? scope?.source;
  if (!Object.hasOwn(ALWAYS_PHRASES, source ?? '')) return '';
  return `Always allow covers this tool with these exact details, ${ALWAYS_PHRASES[source]}, until you remove it or this chat is disconnected.`;
}

const TOOL_TITLES = new Map([
  ...['bash', 'shell', 'pwsh', 'powershell'].map((name) => [name, 'Run a command']),
  ...['write', 'edit', 'write_file', 'multi_edit'].map((name) => [name, 'Change a file']),
  ...['read', 'read_file'].map((name) => [name, 'Read a file']),
  ['web_fetch', 'Open a web page'],
  ['web_search', 'Search the web'],
  ['ask_user_question', 'Ask you a question in the chat'],
]);

export function approvalToolTitle(tool) {
  if (tool?.namespace === 'quillmere') return 'Use an Quillmere tool';
  return TOOL_TITLES.get(String(tool?.name ?? '').toLowerCase()) ?? 'Use a tool on this computer';
}

const HISTORY_WORDS = Object.freeze({
  requested: 'A call asked for approval',
  allowed: 'A call was allowed',
  denied: 'A call was denied',
  consumed: 'An approval was used',
  cancelled: 'A call was cancelled',
  expired: 'A call expired',
  rule_created: 'A standing rule was created',
  rule_revoked: 'A standing rule was removed',
  rule_matched: 'A standing rule was used',
  rule_inactive: 'A standing rule stopped applying',
});

export function approvalHistoryWords(event) {
  return Object.hasOwn(HISTORY_WORDS, event ?? '') ? HISTORY_WORDS[event] : 'Approval activity recorded';
}

// "1 approval is waiting for you in the chat."
export function approvalWaitingLine(count) {
  return `${count} ${count === 1 ? 'approval is' : 'approvals are'} waiting for you in the chat.`;
}
