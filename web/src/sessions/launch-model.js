// "Open in an AI app" on an orvik's connect card: one button per program
// the orvik's daemon can open from this computer, and after a press one
// plain sentence about what happened, the sentence about the program's seat
// rule and, whenever the program did not start, the daemon's own text to
// paste into a new chat instead. The daemon decides everything; no list of
// programs lives here. Pure: no timers, no calls, no globals.

import { escapeHtml, sentenceMarkup } from '../core/markup.js';
import { fillWords, isAppLabel, seatRuleEditNotice, seatRuleWords, wordColumn } from './seat-rule-model.js';

export const LAUNCH_APPS_FRESH_MS = 5_000;
export const isLaunchApp = isAppLabel;

const EN = Object.freeze({
  title: 'Open in an AI app',
  intro: 'Opens a new chat in the app, already connected to {orvik}. The app may then connect to {orvik} without a connect code.',
  open: 'Open in {app}',
  opening: 'Opening…',
  notFoundHere: "{app} wasn't found on this computer.",
  started: '{app} opened.',
  terminalOpened: '{app} opened in a terminal window.',
  terminalNotSupported: "Quillmere can't open a terminal window for {app} on this computer.",
  terminalNotFound: "Quillmere couldn't find a terminal app on this computer to open {app} in.",
  terminalFailed: "Quillmere couldn't open a terminal window for {app}.",
  notAvailable: "Quillmere can't open {app} on this computer yet.",
  programNotFound: "{app} wasn't found on this computer.",
  startFailed: "{app} didn't start.",
  otherOutcome: "Quillmere couldn't open {app}.",
  unreadable: "Quillmere couldn't read the answer about opening {app}.",
  copyLead: 'Paste this into a new {app} chat instead:',
  copy: 'Copy',
  copied: 'Copied',
  copyFailed: 'Copy did not work. Select the text above and copy it by hand.',
});

const ZH = Object.freeze({
  title: '在 AI 应用中打开',
  intro: '在应用中打开一个已连接到 {orvik} 的新对话。之后该应用可以无需连接码连接到 {orvik}。',
  open: '在 {app} 中打开',
  opening: '正在打开…',
  notFoundHere: '在这台电脑上找不到 {app}。',
  started: '{app} 已打开。',
  terminalOpened: '{app} 已在终端窗口中打开。',
  terminalNotSupported: 'Quillmere 无法在这台电脑上为 {app} 打开终端窗口。',
  terminalNotFound: 'Quillmere 在这台电脑上找不到可以打开 {app} 的终端应用。',
  terminalFailed: 'Quillmere 无法为 {app} 打开终端窗口。',
  notAvailable: 'Quillmere 暂时无法在这台电脑上打开 {app}。',
  programNotFound: '在这台电脑上找不到 {app}。',
  startFailed: '{app} 没有启动。',
  otherOutcome: 'Quillmere 无法打开 {app}。',
  unreadable: 'Quillmere 无法读取关于打开 {app} 的回复。',
  copyLead: '请改为将以下内容粘贴到新的 {app} 对话中：',
  copy: '复制',
  copied: '已复制',
  copyFailed: '复制失败。请选中上方的文字并手动复制。',
});

export const launchWordTables = Object.freeze({ en: EN, zh: ZH });
export const launchWords = (locale) => wordColumn(launchWordTables, locale);

const TERMINAL_WORDS = Object.freeze({ opened: 'terminalOpened', not_supported: 'terminalNotSupported',
  no_terminal: 'terminalNotFound' });
const NOT_REACHED_CODES = new Set(['not_running', 'unreadable']);
const REFUSING_CATEGORIES = new Set(['invalid_input', 'permission', 'server_rejected']);

const text = (value) => (typeof value === 'string' ? value.trim() : '');
const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const orvikLabel = (bot) => text(bot?.display_name) || text(bot?.codename) || text(bot?.orvik_id) || 'ORvik';

/** The daemon's list of programs for `orvikId`; a row is taken only when it is whole. */
export function launchAppsRead(answer, { orvikId = '' } = {}) {
  const source = isRecord(answer?.data) && !Array.isArray(answer?.apps) ? answer.data : answer;
  const orvik = text(orvikId);
  if (!isRecord(source) || !orvik || text(source.orvik_id) !== orvik || !Array.isArray(source.apps)) {
    return Object.freeze({ ok: false, orvikId: orvik, copyText: '', apps: Object.freeze([]) });
  }
  const apps = [];
  for (const row of source.apps) {
    if (!isRecord(row) || !isAppLabel(row.app) || !text(row.app_name) || typeof row.available !== 'boolean') continue;
    if (apps.some((one) => one.app === row.app)) continue;
    const outcome = typeof row.outcome === 'string' ? row.outcome : row.outcome == null ? null : '';
    apps.push(Object.freeze({ app: row.app, name: text(row.app_name), terminal: row.terminal === true,
      available: row.available === true && outcome === null, outcome }));
  }
  const copyText = typeof source.copy_text === 'string' && source.copy_text.trim() ? source.copy_text : '';
  return Object.freeze({ ok: true, orvikId: orvik, copyText, apps: Object.freeze(apps) });
}

/** The section: an open button per available program, a line for one not found here. */
export function launchSectionView({ read = null, bot = null, busyApp = '', result = null, copied = false,
  copyFailed = false, locale = 'en' } = {}) {
  const words = launchWords(locale);
  const busy = text(busyApp);
  const rows = [];
  for (const app of read?.ok ? read.apps : []) {
    if (app.available) {
      rows.push(Object.freeze({ app: app.app, name: app.name, kind: 'open',
        label: busy === app.app ? words.opening : fillWords(words.open, { app: app.name }), disabled: busy !== '' }));
    } else if (app.outcome === 'program_not_found') {
      rows.push(Object.freeze({ app: app.app, name: app.name, kind: 'not_found',
        line: fillWords(words.notFoundHere, { app: app.name }) }));
    }
  }
  return Object.freeze({ visible: rows.length > 0 || Boolean(result), title: words.title,
    intro: fillWords(words.intro, { orvik: orvikLabel(bot) }), rows: Object.freeze(rows), result,
    copyLabel: words.copy, copiedLabel: copied === true ? words.copied : '', copyFailed: copyFailed === true ? words.copyFailed : '' });
}

function listedName(read, app) {
  return (read?.ok ? read.apps.find((one) => one.app === app)?.name : '') || '';
}

/** What one answered press says. */
export function launchPressResult(answer, { app = '', orvikId = '', read = null, bot = null, bots = [], locale = 'en' } = {}) {
  const words = launchWords(locale);
  const label = listedName(read, app) || String(app ?? '');
  if (!isRecord(answer) || answer.app !== app || text(answer.orvik_id) !== text(orvikId) || typeof answer.outcome !== 'string') {
    return Object.freeze({ tone: 'warn', app, text: fillWords(words.unreadable, { app: label }), reason: '', rule: '',
      copyText: '', copyLead: '', started: false });
  }
  const name = text(answer.app_name) || label;
  const copyText = typeof answer.copy_text === 'string' && answer.copy_text.trim() ? answer.copy_text : read?.copyText ?? '';
  let rule = '';
  const seat = answer.seat_rule;
  if (isRecord(seat) && typeof seat.changed === 'boolean' && typeof seat.ended_seat === 'boolean') {
    if (!seat.changed) {
      rule = fillWords(seatRuleWords(locale).does, { app: name, orvik: orvikLabel(bot) });
    } else {
      const movedFrom = text(answer.rule_moved_from);
      const notice = seatRuleEditNotice(seat, { kind: 'allow', app, before: movedFrom ? { orvikId: movedFrom } : null, bot, bots,
        hostRows: [{ host: app, hostName: name }], locale });
      rule = notice.ok ? notice.text : '';
    }
  }
  let key;
  let started = false;
  let reason = '';
  switch (answer.outcome) {
  case 'started':
    [key, started] = ['started', true];
    break;
  case 'open_in_terminal':
    key = TERMINAL_WORDS[answer.desktop_terminal] ?? 'terminalFailed';
    started = answer.desktop_terminal === 'opened';
    break;
  case 'not_available':
    key = 'notAvailable';
    break;
  case 'program_not_found':
    key = 'programNotFound';
    break;
  case 'start_failed':
    key = 'startFailed';
    reason = text(answer.reason);
    break;
  default:
    key = '';
  }
  const said = key ? fillWords(words[key], { app: name }) : text(answer.message) || fillWords(words.otherOutcome, { app: name });
  const offer = !started && copyText !== '';
  return Object.freeze({ tone: started ? 'ok' : 'warn', app, text: said, reason, rule,
    copyText: offer ? copyText : '', copyLead: offer ? fillWords(words.copyLead, { app: name }) : '', started });
}

/** Whether a failed press was refused outright (nothing was made). */
export function launchErrorIsRefusal(error) {
  if (!isRecord(error)) return false;
  const code = text(error.code);
  if (code && !NOT_REACHED_CODES.has(code)) return true;
  return REFUSING_CATEGORIES.has(error.category);
}

/** A failed press: a refusal changed nothing; otherwise the daemon may have made the rule. */
export function launchRefusalResult(sentence, { app = '', name = '', refused = false, locale = 'en' } = {}) {
  const words = launchWords(locale);
  const said = text(sentence);
  const refusedWord = seatRuleWords(locale).refused;
  const shown = refused ? (said ? `${said} ${refusedWord}` : refusedWord)
    : said || fillWords(words.otherOutcome, { app: text(name) || app });
  return Object.freeze({ tone: 'error', app, text: shown, reason: '', rule: '', copyText: '', copyLead: '', started: false });
}

const esc = escapeHtml;

/** The section's markup; nothing when it has nothing to show. Only quiet buttons. */
export function launchSectionMarkup(view, { orvikId = '', locked = false, names = [] } = {}) {
  if (!view.visible) return '';
  const id = esc(orvikId);
  // The orviks' and apps' names a sentence may carry are isolated in it.
  const say = (sentence) => sentenceMarkup(sentence, [...names, ...view.rows.map((row) => row.name)]);
  const rows = view.rows.map((row) => `<li class="seat-rule-row launch-row" data-launch-app="${esc(row.app)}"`
    + ` data-launch-kind="${esc(row.kind)}"><bdi class="seat-rule-name">${esc(row.name)}</bdi>`
    + (row.kind === 'open' ? `<button type="button" class="quiet-action small launch-open" data-launch-open="${esc(row.app)}"`
      + ` data-launch-orvik="${id}"${row.disabled || locked ? ' disabled' : ''}>${esc(row.label)}</button>`
      : `<p class="seat-rule-line">${say(row.line)}</p>`) + '</li>').join('');
  const result = view.result;
  const resultMarkup = result ? `<div class="launch-result" data-launch-result="${esc(result.tone)}"`
    + ` data-launch-result-app="${esc(result.app)}" role="status">`
    + `<p data-launch-said${result.tone === 'error' ? ' class="connect-error"' : ''}>${say(result.text)}`
    + `${result.reason ? ` ${say(result.reason)}` : ''}</p>`
    + (result.rule ? `<p data-launch-rule>${say(result.rule)}</p>` : '')
    + (result.copyText ? `<p>${esc(result.copyLead)}</p><pre class="launch-copy-text" data-launch-copy-text>${esc(result.copyText)}</pre>`
      + `<button type="button" class="quiet-action small" data-launch-copy="${id}">${esc(view.copyLabel)}</button>`
      + (view.copiedLabel ? `<span class="small-muted" data-launch-copied>${esc(view.copiedLabel)}</span>` : '')
      + (view.copyFailed ? `<p class="connect-error" data-launch-copy-failed>${esc(view.copyFailed)}</p>` : '') : '')
    + '</div>' : '';
  return `<section class="connect-sub seat-rule-section launch-section" data-launch-apps="${id}">`
    + `<h4>${esc(view.title)}</h4><p class="connect-plain-note">${say(view.intro)}</p>`
    + (rows ? `<ul class="seat-rule-list">${rows}</ul>` : '') + resultMarkup + '</section>';
}
