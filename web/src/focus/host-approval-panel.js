// The HTML of the host approvals' two parts: "cards" (waiting calls and the
// receipts of answered ones, in the Direct line) and "rules" (the
// always-allowed actions and the history, on the Profile's Records tab), and
// the reading of a press inside either.

import { escapeHtml } from '../core/markup.js';
import {
  APPROVAL_DETAILS_RULE, APPROVAL_NO_ALWAYS, approvalAlwaysSentence, approvalHistoryWords, approvalSourceLabel,
  approvalToolTitle, approvalWaitingLine,
} from './host-approval-model.js';

const esc = escapeHtml;
const ACTIONS = new Set(['details', 'allow_once', 'always', 'deny', 'rules', 'open-rules', 'open-chat', 'revoke', 'audit-more']);

// Made when first used: each formatter costs the page's start-up.
let timeFormat;
let dateTimeFormat;
const TIME = () => (timeFormat ??= new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' }));
const DATE_TIME = () => (dateTimeFormat ??= new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' }));
const clock = (ms) => (Number.isFinite(ms) ? TIME().format(new Date(ms)) : '');
const dateTime = (ms) => (Number.isFinite(ms) ? DATE_TIME().format(new Date(ms)) : '');

const toolLine = (tool) => `<strong>${esc(approvalToolTitle(tool))}</strong> <small>${esc(tool?.name ?? '')}</small>`;
const keyName = (label, tool) => `${label} — ${approvalToolTitle(tool)} (${tool?.name ?? ''})`;

function key(action, label, tool, ref, { disabled = false, primary = false } = {}) {
  return `<button type="button" class="btn btn-sm${primary ? ' btn-primary' : ''}" data-host-approval-action="${action}"`
    + ` data-host-approval-ref="${esc(ref)}" aria-label="${esc(keyName(label, tool))}"${disabled ? ' disabled' : ''}>`
    + `${esc(label)}</button>`;
}

function waitingCard(row, card) {
  const { request, canAlways } = row;
  const scope = request.scope;
  const ref = request.request_ref;
  const tool = scope.tool;
  const busy = card?.busy === true;
  const loading = card?.loading === true;
  const open = card?.detail?.complete === true;
  const details = open
    ? '<p class="host-approval-label">Details</p>'
      + `<pre class="host-approval-params" tabindex="0">${esc(card.detail.request.parameters_json)}</pre>`
    : `<p class="muted">${esc(APPROVAL_DETAILS_RULE)}</p>`
      + `<button type="button" class="btn btn-sm" data-host-approval-action="details" data-host-approval-ref="${esc(ref)}"`
      + `${loading || busy ? ' disabled' : ''}>${loading ? 'Reading…' : 'Show details'}</button>`;
  const allowDisabled = !open || busy;
  const keys = [
    key('allow_once', busy ? 'Working…' : 'Allow once', tool, ref, { disabled: allowDisabled, primary: !allowDisabled }),
    canAlways ? key('always', 'Always allow', tool, ref, { disabled: allowDisabled }) : '',
    key('deny', 'Deny', tool, ref, { disabled: busy }),
  ].join('');
  const note = canAlways ? approvalAlwaysSentence(scope) : APPROVAL_NO_ALWAYS;
  return `<div class="host-approval-slot" data-stable-key="host-approval:${esc(ref)}">`
    + `<article class="event-card host-approval-card" data-approval-card data-host-approval-request="${esc(ref)}"`
    + ` data-host-approval-source="${esc(scope.work.source)}" data-host-approval-call="${esc(scope.call_ref)}">`
    + `<p class="host-approval-title">${esc(`Approval · ${approvalSourceLabel(scope)} · ${clock(request.created_at_ms)}`)}</p>`
    + `<p>${toolLine(tool)}<br>Asked by the AI chat this ORvik is connected to</p>`
    + `<div class="host-approval-details">${details}</div>`
    + `<div class="approval-actions">${keys}</div>`
    + `<p class="muted">${esc(note)}</p>`
    + `${card?.note ? `<p class="host-approval-note" role="status">${esc(card.note)}</p>` : ''}`
    + '</article></div>';
}

function receiptHead(receipt) {
  if (!receipt.confirmed) return ['?', 'Your answer could not be confirmed'];
  if (receipt.choice === 'deny') return ['✕', 'You denied this'];
  if (receipt.choice === 'always') return ['✓', receipt.ruleSaved ? 'You always allow this' : 'You allowed this'];
  return ['✓', 'You allowed this once'];
}

function receiptMarkup(ref, receipt) {
  const [mark, heading] = receiptHead(receipt);
  const tool = receipt.scope?.tool;
  const rulesKey = receipt.confirmed && receipt.choice === 'always' && receipt.ruleSaved
    ? '<button type="button" class="quiet-action" data-host-approval-action="open-rules" data-host-approval-ref="">Open Standing rules</button>'
    : '';
  return `<div class="host-approval-slot" data-stable-key="host-approval:${esc(ref)}">`
    + `<div class="event-card host-approval-receipt is-closed" data-host-approval-receipt="${esc(ref)}">`
    + `<p><span class="host-approval-mark" aria-hidden="true">${mark}</span> `
    + `${esc(`${heading} · ${clock(receipt.atMs)} — ${approvalToolTitle(tool)}`)} <small>${esc(tool?.name ?? '')}</small></p>`
    + `<p class="muted" role="status">${esc(receipt.note)}</p>${rulesKey}</div></div>`;
}

function cardsPart(entry, { quietError, now }) {
  const rows = entry.pending ?? [];
  const waiting = new Set(rows.map((row) => row.request.request_ref));
  const receipts = [...entry.receipts.entries()]
    .filter(([ref, receipt]) => receipt.expiresAt > now && !waiting.has(ref))
    .sort((a, b) => a[1].atMs - b[1].atMs);
  const error = entry.error && !quietError ? `<p class="receipt receipt-error" role="alert">${esc(entry.error)}</p>` : '';
  if (!rows.length && !receipts.length && !error) return '';
  return error + receipts.map(([ref, receipt]) => receiptMarkup(ref, receipt)).join('')
    + rows.map((row) => waitingCard(row, entry.cards.get(row.request.request_ref))).join('');
}

function ruleItem(entry, rule) {
  const inForce = rule.revoked_at_ms === null;
  const ends = !inForce ? 'Removed'
    : rule.expires_at_ms !== null ? `Ends ${dateTime(rule.expires_at_ms)}` : 'Until you remove it';
  const note = entry.ruleNotes.get(rule.rule_ref);
  const remove = inForce
    ? `<button type="button" class="btn btn-sm" data-host-approval-action="revoke" data-host-approval-ref="${esc(rule.rule_ref)}"`
      + `${entry.revoking === rule.rule_ref ? ' disabled' : ''}>Remove rule</button>`
    : '';
  return `<li class="host-approval-rule"><p><strong>${esc(rule.scope.tool.name)}</strong> · ${esc(approvalSourceLabel(rule.scope))}</p>`
    + `<p class="muted">${esc(`These exact details · created ${dateTime(rule.created_at_ms)}`)}</p>`
    + `<p class="muted">${esc(ends)}</p>${remove}${note ? `<p role="status">${esc(note)}</p>` : ''}</li>`;
}

function rulesPart(entry) {
  const waiting = entry.pending?.length ?? 0;
  const parts = ['<h3>Always-allowed actions and approval history</h3>'];
  if (entry.error) parts.push(`<p class="receipt receipt-error" role="alert">${esc(entry.error)}</p>`);
  if (waiting > 0) {
    parts.push(`<p>${esc(approvalWaitingLine(waiting))}</p>`
      + '<button type="button" class="btn btn-sm" data-host-approval-action="open-chat" data-host-approval-ref="">Open the chat</button>');
  }
  parts.push(`<button type="button" class="btn btn-sm" data-host-approval-action="rules" data-host-approval-ref=""`
    + ` aria-expanded="${entry.rulesOpen}">${entry.rulesOpen ? 'Hide' : 'Show'} always-allowed actions and history</button>`);
  if (entry.rulesOpen) {
    if (entry.rulesError) parts.push(`<p class="host-approval-note" role="status">${esc(entry.rulesError)}</p>`);
    const rules = entry.rules ?? [];
    parts.push('<h4>Always-allowed actions</h4>', rules.length
      ? `<ul class="host-approval-rules">${rules.map((rule) => ruleItem(entry, rule)).join('')}</ul>`
      : '<p class="muted">No always-allowed actions.</p>');
    const audit = entry.audit ?? [];
    parts.push('<h4>Approval history</h4>', audit.length
      ? `<ul class="host-approval-history">${audit.map((row) => `<li>${esc(`${dateTime(row.created_at_ms)} · ${approvalHistoryWords(row.event)}`)}</li>`).join('')}</ul>`
      : '<p class="muted">No history was read.</p>');
    if (entry.auditNext) {
      parts.push('<button type="button" class="btn btn-sm" data-host-approval-action="audit-more" data-host-approval-ref="">'
        + 'Read more approval activity</button>');
    }
  }
  return parts.join('');
}

// One part of one orvik's host approvals; "" when there is nothing to draw.
export function renderHostApprovals(entry, { orvikId, part, quietError = false, now = Date.now() } = {}) {
  if (!entry || (part !== 'cards' && part !== 'rules')) return '';
  const body = part === 'cards' ? cardsPart(entry, { quietError, now }) : rulesPart(entry);
  if (!body) return '';
  const tag = part === 'cards' ? 'div' : 'section';
  return `<${tag} class="host-approvals host-approvals-${part}" data-host-approvals="${part}"`
    + ` data-host-approval-orvik="${esc(orvikId)}"${part === 'rules' ? ' id="prof-rules"' : ''}>${body}</${tag}>`;
}

// The action record of a press inside a host approvals root, or null.
export function hostApprovalEvent(target, root) {
  const button = target?.closest?.('button[data-host-approval-action]');
  if (!button || button.disabled || !root?.contains?.(button)) return null;
  const action = button.getAttribute('data-host-approval-action');
  if (!ACTIONS.has(action)) return null;
  return {
    orvikId: root.getAttribute('data-host-approval-orvik') ?? '',
    action,
    ref: button.getAttribute('data-host-approval-ref') ?? '',
  };
}
