// Seat rules as the owner sees them: which AI apps may connect to an orvik
// without a connect code. The daemon decides everything about a rule; this
// module reads its answers, turns each field it sent into words and
// buttons, and draws the card section. A field it did not send says
// nothing, and a row always shows the last state read. Pure: no timers, no
// calls, no globals.

import { escapeHtml, sentenceMarkup } from '../core/markup.js';

export const SEAT_RULES_FRESH_MS = 5_000;

const APP_LABEL = /^[a-z0-9][a-z0-9._-]{0,63}$/;
export const isAppLabel = (value) => typeof value === 'string' && APP_LABEL.test(value);

const EN = Object.freeze({
  title: 'Connect without a code',
  intro: 'Choose which AI apps may connect to {orvik} without a connect code. A chat connects only when you ask it to use'
    + ' Quillmere; one chat of each app at a time.',
  loading: 'Checking which apps may connect…',
  unreadable: "Quillmere couldn't read these settings just now.",
  retry: 'Check again',
  noApps: "Quillmere didn't list any AI apps.",
  agentHost: 'This computer is set up for AI agents: each chat here chooses its own ORvik, so there is nothing to set here.',
  moreApps: 'More apps',
  fewerApps: 'Fewer apps',
  statusOn: 'Connects without a code',
  statusOff: 'Switched off',
  statusNone: 'Needs a connect code',
  statusElsewhere: 'Connects to {other}',
  statusElsewhereOff: 'Switched off for {other}',
  does: 'New chats of {app} connect to {orvik} when you ask them to use Quillmere.',
  madeFirstRun: 'This was switched on automatically: {app} was the first AI app connected on this computer.',
  madeConnectCode: 'This was switched on automatically when {app} first connected with a connect code.',
  ownerOff: 'You switched this off. It stays off until you switch it on.',
  ownerRemoved: 'You removed this. It stays off until you allow it.',
  noAutoAgain: "It won't switch on by itself again.",
  elsewhereDetail: 'Allowing it here points {app} at {orvik} instead. A chat of {app} connected to {other} without a code'
    + ' is disconnected.',
  unknownApp: "Quillmere doesn't know an AI app called “{app}”. Only an app that calls itself exactly that would use this.",
  archivedOther: '{other} (archived)',
  goneOther: 'an ORvik that is no longer on this computer',
  allow: 'Allow',
  switchOff: 'Switch off',
  remove: 'Remove',
  moveHere: 'Connect here instead',
  working: 'Saving…',
  allowedDone: 'New chats of {app} now connect to {orvik} when you ask them to use Quillmere.',
  movedEnded: 'A chat of {app} that was connected to {other} without a code is disconnected.',
  offDone: '{app} can no longer connect to {orvik} without a code.',
  removedDone: 'The setting for {app} is removed. New chats of {app} need a connect code.',
  endedSeat: 'Its chat that was connected this way is disconnected.',
  unchanged: 'Nothing changed; it was already set this way.',
  refused: "That didn't change anything.",
  rechecking: 'Quillmere is reading this setting again to show what it is now.',
  sourceFirstRun: 'Connected without a code: the first AI chat on this computer',
  sourceRule: 'Connected without a code: {app} may connect to {orvik}',
  sourceRuleUnnamed: 'Connected without a code by an app you allowed',
  sourceAgentHost: "Connected by this computer's agent host",
  stopRule: 'Stop {app} connecting without a code',
  seatEnded: 'Disconnected',
  releaseRuleOn: 'New chats of {app} can still connect to {orvik} without a code.',
  releaseStop: 'Stop that',
  copyChecking: 'Checking which AI apps on this computer are set up…',
  copyUnread: "Quillmere couldn't check which AI apps on this computer are set up. Press Refresh above, then try again."
    + " Using an app Quillmere doesn't list? Choose “Another app (set up by hand)…”.",
  copyNoApp: 'No AI app on this computer is set up for Quillmere yet, so there is nothing to paste this into. Choose the'
    + " app you use above and set it up first. Using an app Quillmere doesn't list? Choose “Another app (set up by hand)…”.",
});

const ZH = Object.freeze({
  title: '无需连接码即可连接',
  intro: '选择哪些 AI 应用无需连接码即可连接到 {orvik}。只有在你要求对话使用 Quillmere 时才会连接；每个应用同一时间只有一个对话。',
  loading: '正在检查哪些应用可以连接…',
  unreadable: 'Quillmere 暂时无法读取这些设置。',
  retry: '再次检查',
  noApps: 'Quillmere 没有列出任何 AI 应用。',
  agentHost: '这台电脑已为 AI 代理设置：这里的每个对话自行选择 ORvik，因此这里无需设置。',
  moreApps: '更多应用',
  fewerApps: '收起应用',
  statusOn: '无需连接码即可连接',
  statusOff: '已关闭',
  statusNone: '需要连接码',
  statusElsewhere: '连接到 {other}',
  statusElsewhereOff: '已为 {other} 关闭',
  does: '当你要求 {app} 的新对话使用 Quillmere 时，它们会连接到 {orvik}。',
  madeFirstRun: '这是自动开启的：{app} 是这台电脑上第一个连接的 AI 应用。',
  madeConnectCode: '这是在 {app} 首次用连接码连接时自动开启的。',
  ownerOff: '你已关闭此项。在你重新开启之前它保持关闭。',
  ownerRemoved: '你已移除此项。在你允许之前它保持关闭。',
  noAutoAgain: '它不会再自行开启。',
  elsewhereDetail: '在这里允许会让 {app} 改为指向 {orvik}。无需连接码连接到 {other} 的 {app} 对话将被断开。',
  unknownApp: 'Quillmere 不认识名为“{app}”的 AI 应用。只有自称正是这个名字的应用才会使用此项。',
  archivedOther: '{other}（已归档）',
  goneOther: '一个已不在这台电脑上的 ORvik',
  allow: '允许',
  switchOff: '关闭',
  remove: '移除',
  moveHere: '改为连接到这里',
  working: '正在保存…',
  allowedDone: '当你要求 {app} 的新对话使用 Quillmere 时，它们现在会连接到 {orvik}。',
  movedEnded: '无需连接码连接到 {other} 的 {app} 对话已断开。',
  offDone: '{app} 不能再无需连接码连接到 {orvik}。',
  removedDone: '{app} 的设置已移除。{app} 的新对话需要连接码。',
  endedSeat: '以这种方式连接的对话已断开。',
  unchanged: '没有变化；它本来就是这样设置的。',
  refused: '这没有改变任何东西。',
  rechecking: 'Quillmere 正在重新读取此设置以显示它现在的状态。',
  sourceFirstRun: '无需连接码连接：这台电脑上的第一个 AI 对话',
  sourceRule: '无需连接码连接：{app} 可以连接到 {orvik}',
  sourceRuleUnnamed: '由你允许的应用无需连接码连接',
  sourceAgentHost: '由这台电脑的代理主机连接',
  stopRule: '停止 {app} 无需连接码连接',
  seatEnded: '已断开',
  releaseRuleOn: '{app} 的新对话仍可无需连接码连接到 {orvik}。',
  releaseStop: '停止',
  copyChecking: '正在检查这台电脑上哪些 AI 应用已设置…',
  copyUnread: 'Quillmere 无法检查这台电脑上哪些 AI 应用已设置。请按上方的刷新，然后重试。使用 Quillmere 没有列出的应用？请选择“另一个应用（手动设置）…”。',
  copyNoApp: '这台电脑上还没有为 Quillmere 设置的 AI 应用，因此没有可以粘贴的地方。请在上方选择你使用的应用并先完成设置。使用 Quillmere 没有列出的应用？请选择“另一个应用（手动设置）…”。',
});

// A word table's column for the page's locale: Chinese for zh and zh-CN, English for any other. The words a
// screen shows come from the exported table itself, so the table a test checks is the one the page reads.
export const wordColumn = (tables, locale = 'en') => (locale === 'zh' || locale === 'zh-CN' ? tables.zh : tables.en);

export const seatRuleWordTables = Object.freeze({ en: EN, zh: ZH });
export const seatRuleWords = (locale) => wordColumn(seatRuleWordTables, locale);

const text = (value) => (typeof value === 'string' ? value.trim() : '');
const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/** Fills {app}, {orvik} and {other} by name; a missing value is empty. */
export function fillWords(template, values = {}) {
  return String(template).replace(/\{(app|orvik|other)\}/g, (_, key) => String(values[key] ?? ''));
}

function readRule(record) {
  if (!isRecord(record)) return null;
  const rule = {
    ruleId: text(record.rule_id), app: record.app, orvikId: text(record.orvik_id), thisOrvik: record.this_orvik,
    enabled: record.enabled, madeBy: typeof record.made_by === 'string' ? record.made_by : '',
    seated: record.seated === true, appKnown: record.app_known, ownerSwitchedOff: record.owner_switched_off === true,
  };
  if (!rule.ruleId || !rule.orvikId || !isAppLabel(rule.app)) return null;
  if (typeof rule.thisOrvik !== 'boolean' || typeof rule.enabled !== 'boolean' || typeof rule.appKnown !== 'boolean') return null;
  return Object.freeze(rule);
}

const unreadableList = (orvikId) => Object.freeze({ ok: false, orvikId: text(orvikId), rules: [], knownApps: [],
  history: null, unreadableRules: 0, agentHostRoot: false, appNames: {} });

function readHistory(history) {
  if (history === undefined) return { ok: true, entries: null };
  if (!Array.isArray(history)) return { ok: false };
  const entries = [];
  for (const entry of history) {
    if (!isRecord(entry) || !isAppLabel(entry.app) || typeof entry.owner_switched_off !== 'boolean') return { ok: false };
    entries.push(Object.freeze({ app: entry.app, madeBy: typeof entry.made_by === 'string' ? entry.made_by : '',
      ownerSwitchedOff: entry.owner_switched_off }));
  }
  return { ok: true, entries: Object.freeze(entries) };
}

function readAppNames(names) {
  const out = Object.create(null);
  if (!isRecord(names)) return Object.freeze(out);
  for (const [key, value] of Object.entries(names)) if (isAppLabel(key) && text(value)) out[key] = text(value);
  return Object.freeze(out);
}

/** The daemon's rule list for `orvikId`; unreadable (`ok` false) is never an empty list. */
export function seatRuleListRead(answer, { orvikId = '' } = {}) {
  const source = isRecord(answer?.data) && !Array.isArray(answer?.rules) ? answer.data : answer;
  const orvik = text(orvikId);
  if (!isRecord(source) || !orvik || text(source.orvik_id) !== orvik) return unreadableList(orvik);
  if (!Array.isArray(source.rules) || !Array.isArray(source.known_apps)) return unreadableList(orvik);
  const rules = [];
  for (const record of source.rules) {
    const rule = readRule(record);
    // One unreadable rule could be the rule of any app on the list.
    if (!rule || rule.thisOrvik !== (rule.orvikId === orvik)) return Object.freeze({ ...unreadableList(orvik), unreadableRules: 1 });
    rules.push(rule);
  }
  const history = readHistory(source.rule_history);
  if (!history.ok) return unreadableList(orvik);
  const knownApps = [...new Set(source.known_apps.filter(isAppLabel))];
  return Object.freeze({ ok: true, orvikId: orvik, rules: Object.freeze(rules), knownApps: Object.freeze(knownApps),
    history: history.entries, unreadableRules: 0, agentHostRoot: source.agent_host_root === true,
    appNames: readAppNames(source.app_names) });
}

const editSource = (answer) => (isRecord(answer?.data) && !('changed' in (answer ?? {})) ? answer.data : answer);

/** The list with one edit's answer put in at once: the app's rule as the answer has it. */
export function seatRuleReadAfterEdit(read, answer, { app = '', orvikId = '' } = {}) {
  const orvik = text(orvikId);
  const source = editSource(answer);
  if (!read?.ok || read.orvikId !== orvik || !isAppLabel(app)) return read;
  if (!isRecord(source) || typeof source.changed !== 'boolean' || !('rule' in source)) return read;
  const rules = read.rules.filter((rule) => rule.app !== app);
  if (source.rule !== null) {
    const rule = readRule(source.rule);
    if (!rule || rule.app !== app || rule.thisOrvik !== (rule.orvikId === orvik)) return read;
    rules.push(rule);
  }
  const history = readHistory(source.rule_history);
  return Object.freeze({ ...read, rules: Object.freeze(rules),
    history: history.ok && history.entries ? history.entries : read.history });
}

function hostName(row) {
  return text(row?.hostName) || text(row?.host_name);
}

/** An app's name for people: its host row's, else the daemon's, else the label. */
export function seatRuleAppName(app, hostRows, appNames) {
  const row = Array.isArray(hostRows) ? hostRows.find((one) => one?.host === app) : null;
  return hostName(row) || (isRecord(appNames) && text(appNames[app])) || String(app ?? '');
}

function orvikLabel(bot) {
  return text(bot?.display_name) || text(bot?.codename) || text(bot?.orvik_id) || 'ORvik';
}

function otherOrvikLabel(orvikId, bots, words) {
  const other = (Array.isArray(bots) ? bots : []).find((row) => text(row?.orvik_id) === orvikId);
  if (!other) return words.goneOther;
  const name = orvikLabel(other);
  return other.archived === true || other.status === 'archived' ? fillWords(words.archivedOther, { other: name }) : name;
}

// Whether the host rows say the app is not on this computer; with no rows
// nothing is known and the app is listed in full.
function reportedMissing(app, hostRows) {
  if (!Array.isArray(hostRows) || hostRows.length === 0) return false;
  const row = hostRows.find((one) => one?.host === app);
  if (!row) return false;
  const stage = text(row.stage);
  return !stage || stage === 'not_detected';
}

function rowView({ app, rule, read, bot, bots, hostRows, busyApp, words }) {
  const name = seatRuleAppName(app, hostRows, read.appNames);
  const orvik = orvikLabel(bot);
  const values = { app: name, orvik };
  const busy = busyApp !== '';
  const action = (kind, label, primary) => ({ kind, label, primary, disabled: busy });
  const lines = [];
  const actions = [];
  let state;
  let status;
  if (!rule) {
    state = 'none';
    status = words.statusNone;
    const past = (read.history ?? []).find((entry) => entry.app === app);
    if (past?.ownerSwitchedOff) lines.push(words.ownerRemoved);
    else if (past) lines.push(words.noAutoAgain);
    lines.push(fillWords(words.does, values));
    actions.push(action('allow', words.allow, true));
  } else if (rule.thisOrvik) {
    state = rule.enabled ? 'here_on' : 'here_off';
    status = rule.enabled ? words.statusOn : words.statusOff;
    if (rule.enabled) {
      const maker = rule.ownerSwitchedOff ? '' : rule.madeBy === 'first_run' ? words.madeFirstRun
        : rule.madeBy === 'connect_code' ? words.madeConnectCode : '';
      if (maker) lines.push(fillWords(maker, values));
      lines.push(fillWords(words.does, values));
      actions.push(action('switch_off', words.switchOff, maker !== ''));
    } else {
      if (rule.ownerSwitchedOff) lines.push(words.ownerOff);
      lines.push(fillWords(words.does, values));
      actions.push(action('switch_on', words.allow, true));
    }
    actions.push(action('remove', words.remove, false));
  } else {
    const other = otherOrvikLabel(rule.orvikId, bots, words);
    state = rule.enabled ? 'elsewhere_on' : 'elsewhere_off';
    status = fillWords(rule.enabled ? words.statusElsewhere : words.statusElsewhereOff, { other });
    lines.push(fillWords(rule.enabled ? words.elsewhereDetail : words.does, { ...values, other }));
    actions.push(action('allow', rule.enabled ? words.moveHere : words.allow, true));
  }
  const unknownApp = Boolean(rule) && rule.appKnown === false;
  if (unknownApp) lines.unshift(fillWords(words.unknownApp, { app }));
  const kept = unknownApp ? actions.filter((one) => one.kind !== 'allow' && one.kind !== 'switch_on') : actions;
  return Object.freeze({ app, name, state, status: busyApp === app ? words.working : status, lines: Object.freeze(lines),
    unknownApp, busy: busyApp === app, busyLabel: words.working, actions: Object.freeze(kept.map(Object.freeze)) });
}

/** The "Connect without a code" section of one orvik's connect card. */
export function seatRuleCardView({ read = null, loading = false, error = '', bot = null, bots = [], hostRows = null,
  busyApp = '', notice = null, expanded = false, locale = 'en' } = {}) {
  const words = seatRuleWords(locale);
  const base = { title: words.title, intro: fillWords(words.intro, { orvik: orvikLabel(bot) }), retryLabel: words.retry,
    notice, rows: [], more: [], expanded: expanded === true, moreLabel: expanded === true ? words.fewerApps : words.moreApps };
  if (!read?.ok) {
    if (read === null && (loading || !text(error))) return Object.freeze({ ...base, state: 'loading', message: words.loading });
    return Object.freeze({ ...base, state: 'unreadable', message: text(error) || words.unreadable });
  }
  if (read.agentHostRoot) return Object.freeze({ ...base, state: 'agent_host', message: words.agentHost });
  const apps = [...read.knownApps];
  for (const rule of read.rules) if (!apps.includes(rule.app)) apps.push(rule.app);
  if (apps.length === 0) return Object.freeze({ ...base, state: 'ready', message: words.noApps });
  const busy = text(busyApp);
  const rows = [];
  const more = [];
  for (const app of apps) {
    const rule = read.rules.find((one) => one.app === app) ?? null;
    const view = rowView({ app, rule, read, bot, bots, hostRows, busyApp: busy, words });
    (rule || !reportedMissing(app, hostRows) ? rows : more).push(view);
  }
  return Object.freeze({ ...base, state: 'ready', message: '', rows: Object.freeze(rows), more: Object.freeze(more) });
}

/** The sentence about one answered press, from that answer only. */
export function seatRuleEditNotice(answer, { kind = '', app = '', before = null, bot = null, bots = [], hostRows = null,
  locale = 'en' } = {}) {
  const words = seatRuleWords(locale);
  const source = editSource(answer);
  const unreadable = Object.freeze({ tone: 'warn', text: words.unreadable, ok: false });
  if (!isRecord(source) || typeof source.changed !== 'boolean' || typeof source.ended_seat !== 'boolean') return unreadable;
  const rule = source.rule === null ? null : readRule(source.rule);
  const expect = Object.freeze(source.rule === null ? { app, present: false }
    : { app, present: true, enabled: rule?.enabled, orvikId: rule?.orvikId });
  if (!source.changed) {
    return Object.freeze({ tone: 'muted', text: words.unchanged, ok: true, endedSeat: source.ended_seat, expect });
  }
  const values = { app: seatRuleAppName(app, hostRows, readAppNames(source.app_names)), orvik: orvikLabel(bot) };
  const ended = source.ended_seat === true;
  const sentences = [];
  if (kind === 'allow' || kind === 'switch_on') {
    sentences.push(fillWords(words.allowedDone, values));
    if (ended) {
      const elsewhere = before && before.orvikId && before.orvikId !== text(bot?.orvik_id);
      sentences.push(elsewhere ? fillWords(words.movedEnded, { ...values, other: otherOrvikLabel(before.orvikId, bots, words) })
        : words.endedSeat);
    }
  } else if (kind === 'switch_off' || kind === 'remove') {
    sentences.push(fillWords(kind === 'remove' ? words.removedDone : words.offDone, values));
    if (ended) sentences.push(words.endedSeat);
  } else {
    return unreadable;
  }
  return Object.freeze({ tone: 'ok', text: sentences.join(' '), ok: true, endedSeat: ended, expect });
}

/** Whether a notice still speaks of the rule as the list now reads it. */
export function seatRuleNoticeHolds(notice, read) {
  const expect = notice?.expect;
  if (!expect || !read?.ok) return true;
  const rule = read.rules.find((one) => one.app === expect.app);
  if (!expect.present) return !rule;
  return Boolean(rule) && rule.enabled === expect.enabled && rule.orvikId === expect.orvikId;
}

/** A press that failed: refused by the daemon, or with its fate open. */
export function seatRuleRefusalNotice(sentence, { refused = true, locale = 'en' } = {}) {
  const words = seatRuleWords(locale);
  const said = text(sentence);
  const tail = refused ? words.refused : words.rechecking;
  return Object.freeze({ tone: 'error', text: said ? `${said} ${tail}` : tail, ok: false });
}

/** Where a connected chat came from, from its `seat_source` only. */
export function seatSourceView(session, { read = null, bot = null, hostRows = null, locale = 'en' } = {}) {
  const words = seatRuleWords(locale);
  const source = text(session?.seat_source);
  const rule = read?.ok ? read.rules.find((one) => one.ruleId === text(session?.seat_rule_id)) ?? null : null;
  const values = { app: rule ? seatRuleAppName(rule.app, hostRows, read.appNames) : '', orvik: orvikLabel(bot) };
  const stop = (source === 'first_run' || source === 'standing_rule') && rule && rule.thisOrvik && rule.enabled
    ? Object.freeze({ app: rule.app, label: fillWords(words.stopRule, values) }) : null;
  if (source === 'agent_host') return Object.freeze({ source, label: words.sourceAgentHost, stop: null });
  if (source === 'first_run') return Object.freeze({ source, label: words.sourceFirstRun, stop });
  if (source === 'standing_rule') {
    return Object.freeze({ source, label: rule ? fillWords(words.sourceRule, values) : words.sourceRuleUnnamed, stop });
  }
  return Object.freeze({ source, label: '', stop: null });
}

export const seatEndedLabel = (locale = 'en') => seatRuleWords(locale).seatEnded;

/** The note after a Disconnect while that app's rule is still on here, else null. */
export function releaseSeatRuleNote(seatRule, { bot = null, hostRows = null, locale = 'en' } = {}) {
  if (!isRecord(seatRule) || !isAppLabel(seatRule.app) || seatRule.enabled !== true) return null;
  const words = seatRuleWords(locale);
  return Object.freeze({ app: seatRule.app, stopLabel: words.releaseStop,
    text: fillWords(words.releaseRuleOn, { app: seatRuleAppName(seatRule.app, hostRows, null), orvik: orvikLabel(bot) }) });
}

/** Whether the connect text may be copied while no app is named: some app on this computer must be admitted. */
export function connectCopyGate({ rows = null, loaded = false, loading = false, error = '', admissionFor = () => null,
  locale = 'en' } = {}) {
  const words = seatRuleWords(locale);
  if (text(error)) return Object.freeze({ allowed: false, state: 'unread', reason: words.copyUnread });
  if (!loaded || loading) return Object.freeze({ allowed: false, state: 'checking', reason: words.copyChecking });
  if (!Array.isArray(rows)) return Object.freeze({ allowed: false, state: 'unread', reason: words.copyUnread });
  const admitted = rows.some((row) => {
    try {
      return admissionFor(row)?.allowed === true;
    } catch {
      return false;
    }
  });
  return admitted ? Object.freeze({ allowed: true, state: 'ready', reason: '' })
    : Object.freeze({ allowed: false, state: 'none', reason: words.copyNoApp });
}

const esc = escapeHtml;

function rowMarkup(row, orvikId, locked, say) {
  const buttons = row.actions.map((action) => `<button type="button" class="quiet-action small${action.primary ? ' seat-rule-lead' : ''}"`
    + ` data-seat-rule-action="${esc(action.kind)}" data-seat-rule-orvik="${esc(orvikId)}" data-seat-rule-target="${esc(row.app)}"`
    + `${action.primary ? ' data-seat-rule-primary="true"' : ''}${action.disabled || row.busy || locked ? ' disabled' : ''}`
    // One row per app, each with the same few words: the app's name tells them apart.
    + ` aria-label="${esc(`${action.label} ${row.name}`)}">`
    + `${esc(action.label)}</button>`).join('');
  return `<li class="seat-rule-row" data-seat-rule-app="${esc(row.app)}" data-seat-rule-state="${esc(row.state)}"`
    + `${row.unknownApp ? ' data-seat-rule-unknown-app="true"' : ''}>`
    + `<div class="seat-rule-head"><bdi class="seat-rule-name">${esc(row.name)}</bdi>`
    + `<span class="seat-rule-status" data-seat-rule-status>${say(row.status)}</span></div>`
    + row.lines.map((line) => `<p class="seat-rule-line">${say(line)}</p>`).join('')
    + (buttons ? `<div class="seat-rule-actions">${buttons}</div>` : '') + '</li>';
}

/**
 * The section's markup; every text and attribute passes `escapeHtml`, and
 * each of `names` (the orviks' and apps' names its sentences may carry) is
 * isolated where a sentence holds it.
 */
export function seatRuleSectionMarkup(view, { orvikId = '', locked = false, names = [] } = {}) {
  const id = esc(orvikId);
  const say = (sentence) => sentenceMarkup(sentence, [...names, ...view.rows.map((row) => row.name),
    ...view.more.map((row) => row.name)]);
  const lock = locked ? ' disabled' : '';
  const notice = view.notice?.text ? `<p class="connect-plain-note seat-rule-notice${view.notice.tone === 'error' ? ' connect-error' : ''}"`
    + ` data-seat-rule-notice="${esc(view.notice.tone)}" role="status">${say(view.notice.text)}</p>` : '';
  let body;
  if (view.state === 'ready') {
    body = (view.message ? `<p class="connect-plain-note">${say(view.message)}</p>` : '')
      + (view.rows.length ? `<ul class="seat-rule-list">${view.rows.map((row) => rowMarkup(row, orvikId, locked, say)).join('')}</ul>` : '')
      + (view.more.length ? `<button type="button" class="connect-fold" data-seat-rule-more="${id}"`
        + ` aria-expanded="${view.expanded}"${lock}><span aria-hidden="true">›</span> ${esc(view.moreLabel)}</button>`
        + (view.expanded ? `<ul class="seat-rule-list" data-seat-rule-more-list>${view.more.map((row) => rowMarkup(row, orvikId, locked, say)).join('')}</ul>` : '')
        : '');
  } else {
    body = `<p class="connect-plain-note${view.state === 'unreadable' ? ' connect-error' : ''}" data-seat-rule-message>`
      + `${esc(view.message)}</p>`
      + (view.state === 'unreadable' ? `<button type="button" class="quiet-action small" data-seat-rule-retry="${id}"${lock}>`
        + `${esc(view.retryLabel)}</button>` : '');
  }
  return `<section class="connect-sub seat-rule-section" data-seat-rules="${id}" data-seat-rules-state="${esc(view.state)}">`
    + `<h4>${esc(view.title)}</h4><p class="connect-plain-note">${say(view.intro)}</p>${notice}${body}</section>`;
}
