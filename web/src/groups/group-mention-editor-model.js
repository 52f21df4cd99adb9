// A room's draft as plain text plus mention tokens. A token is picked from
// the room's roster and carries the exact member ids it stands for; text
// that merely reads "@Name" carries none. Offsets count the rendered text
// in UTF-16 units, as the editor's text positions do. No function here
// changes its input.

export const GROUP_MENTION_QUERY_MAX = 32;

const TOKEN_KINDS = new Set(['mention', 'mention_all']);

const str = (value) => (typeof value === 'string' ? value : '');

function idsOf(segment) {
  const raw = Array.isArray(segment?.targetIds) ? segment.targetIds : [segment?.id];
  const ids = [];
  for (const value of raw) {
    const id = str(value).trim();
    if (id && !ids.includes(id)) ids.push(id);
  }
  return ids;
}

const isToken = (segment) => TOKEN_KINDS.has(segment?.kind);

export const groupMentionTokenText = (segment) => `@${str(segment?.label).trim()}`;

function renderedText(segment) {
  return isToken(segment) ? groupMentionTokenText(segment) : str(segment?.text);
}

export function normalizeGroupMentionSegments(segments) {
  if (!Array.isArray(segments)) return [];
  const out = [];
  const pushText = (value) => {
    if (!value) return;
    const last = out[out.length - 1];
    if (last?.kind === 'text') out[out.length - 1] = { kind: 'text', text: last.text + value };
    else out.push({ kind: 'text', text: value });
  };
  for (const segment of segments) {
    if (segment?.kind === 'text') {
      pushText(str(segment.text));
    } else if (isToken(segment)) {
      const label = str(segment.label).trim();
      const targetIds = idsOf(segment);
      if (label && targetIds.length) out.push({ kind: segment.kind, label, targetIds });
      else pushText(label ? `@${label}` : '');
    }
  }
  return out;
}

export const groupMentionSegmentsFromText = (value) => normalizeGroupMentionSegments([{ kind: 'text', text: str(value) }]);

export const groupMentionMessageText = (segments) =>
  normalizeGroupMentionSegments(segments).map(renderedText).join('');

export const groupMentionTokens = (segments) => normalizeGroupMentionSegments(segments).filter(isToken);

export function groupMentionTargets(segments) {
  const ids = [];
  for (const token of groupMentionTokens(segments)) for (const id of token.targetIds) if (!ids.includes(id)) ids.push(id);
  return ids;
}

export function groupMentionTokenBoundaries(segments) {
  const out = [];
  let offset = 0;
  let tokenIndex = 0;
  for (const segment of normalizeGroupMentionSegments(segments)) {
    const length = renderedText(segment).length;
    if (isToken(segment)) out.push({ tokenIndex: tokenIndex++, start: offset, end: offset + length });
    offset += length;
  }
  return out;
}

export function groupMentionTokenAtBoundary(segments, offset, direction) {
  return groupMentionTokenBoundaries(segments)
    .find((bound) => (direction === 'backward' ? bound.end : bound.start) === offset) ?? null;
}

// The range [start, end) replaced by plain text. A token the range clips
// keeps only the text that survives, and with it no id.
export function groupMentionReplaceRange(segments, start, end, text) {
  const draft = normalizeGroupMentionSegments(segments);
  const total = draft.reduce((sum, segment) => sum + renderedText(segment).length, 0);
  const clamp = (value) => Math.min(total, Math.max(0, Number.isFinite(value) ? Math.floor(value) : 0));
  let from = clamp(start);
  let to = clamp(end ?? start);
  if (to < from) [from, to] = [to, from];
  const left = [];
  const right = [];
  let offset = 0;
  for (const segment of draft) {
    const rendered = renderedText(segment);
    const segStart = offset;
    const segEnd = offset + rendered.length;
    offset = segEnd;
    if (segEnd <= from) left.push(segment);
    else if (segStart < from) left.push({ kind: 'text', text: rendered.slice(0, from - segStart) });
    if (segStart >= to) right.push(segment);
    else if (segEnd > to) right.push({ kind: 'text', text: rendered.slice(to - segStart) });
  }
  return normalizeGroupMentionSegments([...left, { kind: 'text', text: str(text) }, ...right]);
}

// The chip a token makes, or null when it normalises to text.
function insertedChip(token) {
  const kind = token?.kind === 'mention_all' ? 'mention_all' : 'mention';
  const normalized = normalizeGroupMentionSegments([{ ...token, kind }]);
  return normalized.length === 1 && isToken(normalized[0]) ? normalized[0] : null;
}

/** The draft with the range replaced by the token's chip and one space after it, unless white space follows. */
export function groupMentionInsertToken(segments, { start, end = start, token } = {}) {
  const chip = insertedChip(token);
  if (!chip) return normalizeGroupMentionSegments(segments);
  const marker = '\u0000';
  const replaced = groupMentionReplaceRange(segments, start, end, marker);
  const out = [];
  for (const segment of replaced) {
    if (segment.kind !== 'text' || !segment.text.includes(marker)) {
      out.push(segment);
      continue;
    }
    const [head, tail] = segment.text.split(marker);
    out.push({ kind: 'text', text: head }, chip, { kind: 'text', text: /^\s/u.test(tail) ? tail : ` ${tail}` });
  }
  return normalizeGroupMentionSegments(out);
}

export function groupMentionInsertTokenWithCaret(segments, { start, end = start, token } = {}) {
  const chip = insertedChip(token);
  const inserted = groupMentionInsertToken(segments, { start, end, token });
  if (!chip) return Object.freeze({ segments: inserted, caret: Math.max(0, start || 0) });
  const chipStart = Math.min(Number.isFinite(start) ? start : 0, Number.isFinite(end) ? end : 0);
  const draftLength = groupMentionMessageText(segments).length;
  const caret = Math.min(Math.max(0, chipStart), draftLength) + groupMentionTokenText(chip).length + 1;
  return Object.freeze({ segments: inserted, caret });
}

function mapToken(segments, tokenIndex, change) {
  let seen = -1;
  const out = [];
  for (const segment of normalizeGroupMentionSegments(segments)) {
    if (isToken(segment) && ++seen === tokenIndex) {
      const replacement = change(segment);
      if (replacement) out.push(replacement);
    } else {
      out.push(segment);
    }
  }
  return normalizeGroupMentionSegments(out);
}

export const groupMentionRemoveToken = (segments, tokenIndex) => mapToken(segments, tokenIndex, () => null);

export const groupMentionDetokenizeToken = (segments, tokenIndex) =>
  mapToken(segments, tokenIndex, (token) => ({ kind: 'text', text: groupMentionTokenText(token) }));

// A quote block at the start of a draft: lines beginning "> " up to the
// first blank line, that blank line included.
const QUOTE_BLOCK = /^(?:> [^\n]*\n)*> [^\n]*\n\n?/u;

export function groupMentionPrependQuote(segments, quote) {
  const draft = normalizeGroupMentionSegments(segments);
  const q = str(quote);
  if (!q) return draft;
  if (draft[0]?.kind === 'text') {
    const rest = draft[0].text.replace(QUOTE_BLOCK, '');
    return normalizeGroupMentionSegments([{ kind: 'text', text: q + rest }, ...draft.slice(1)]);
  }
  return normalizeGroupMentionSegments([{ kind: 'text', text: q }, ...draft]);
}

// The inline trigger: the last "@" before the caret that starts the text or
// follows white space, and what follows it up to the caret.
export function groupMentionQueryAt(text, caret) {
  const value = str(text);
  const end = Math.min(value.length, Math.max(0, Number.isFinite(caret) ? caret : value.length));
  const before = value.slice(0, end);
  const at = before.lastIndexOf('@');
  if (at < 0) return null;
  if (at > 0 && !/\s/u.test(before[at - 1])) return null;
  const query = before.slice(at + 1);
  if (/\s/u.test(query) || query.length > GROUP_MENTION_QUERY_MAX) return null;
  return { at, query };
}

// Members whose name holds the query: those that start with it first, then
// by name; an empty query keeps roster order.
export function groupMentionCandidates(mentionable, query) {
  const rows = Array.isArray(mentionable) ? mentionable : [];
  const q = str(query).trim().toLowerCase();
  if (!q) return [...rows];
  const nameOf = (row) => str(row?.display_name ?? row?.name).trim();
  return rows
    .filter((row) => nameOf(row).toLowerCase().includes(q))
    .sort((a, b) => {
      const sa = nameOf(a).toLowerCase().startsWith(q) ? 0 : 1;
      const sb = nameOf(b).toLowerCase().startsWith(q) ? 0 : 1;
      return sa - sb || nameOf(a).localeCompare(nameOf(b));
    });
}
