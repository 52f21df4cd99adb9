// The product's flavoured words, in one table. Screens read every such word
// through `T`, so a renamed word changes in one place and a retired word can
// be kept out of every other module by a lint over `vocabLintBans`.

export const VOCAB_CATEGORIES = Object.freeze(['ui', 'host']);

// `lintBan` undefined means the default: the word followed by its retired
// words. An explicit list (possibly empty) names the banned literals when
// the word itself is too generic to ban.
function entry(word, { category = 'ui', retired = [], lintBan } = {}) {
  // A "host" word is held to the rule that it names no particular AI
  // program; a word of no known category would escape every such check.
  if (!VOCAB_CATEGORIES.includes(category)) throw new Error(`Unknown vocabulary category: ${category}`);
  const retiredList = Object.freeze([...retired]);
  const bans = Object.freeze(lintBan === undefined ? [word, ...retired] : [...lintBan]);
  return Object.freeze({ word, category, retired: retiredList, lintBan: bans });
}

const NO_BAN = [];
const TEAMMATE_WORDS = ['Teammate', 'Teammates', "teammate's", "teammates'", 'this teammate', 'your teammate',
  'your teammates', 'a teammate', 'the teammate', 'new teammate', 'default teammate', 'other teammates'];

export const VOCABULARY = Object.freeze({
  rosterEyebrow: entry('Your ORviks', { retired: ['Hollowbay'], lintBan: NO_BAN }),
  rosterSubtitle: entry('The AI ORviks running on this device.', { retired: ['Your AI ORviks on this device.'] }),
  newOrvik: entry('New ORvik', { retired: ['Recruit ORvik'] }),
  orvikNoun: entry('ORvik', { retired: TEAMMATE_WORDS, lintBan: TEAMMATE_WORDS }),
  boundaries: entry('Working boundaries', { retired: ['Sentinel / ROE'] }),
  roleCard: entry('Role card', { lintBan: ['Role card', 'role card'] }),
  orvikProfile: entry('Profile', { lintBan: NO_BAN }),
  dutyLog: entry('Activity log', { retired: ['Duty Log'] }),
  sendTask: entry('Send task', { retired: ['Send order'] }),
  taskNoun: entry('task', { retired: ['order'], lintBan: NO_BAN }),
  publicContact: entry('Public contact', { retired: ['Public line'] }),
  sessionDetails: entry('Session details'),
  activityRecords: entry('Activity records', { retired: ['Journal record'] }),
  sessionTranscript: entry('Session transcript archive', {
    retired: ['Session recording', 'Full context', 'Session context'],
  }),
  archiveSession: entry('Archive this session'),
  viewArchivedTranscript: entry('View archived transcript'),
  orvikBackup: entry('Backup', { lintBan: NO_BAN }),
  encryptedBackup: entry('Encrypted backup'),
  approvalsEyebrow: entry('Approvals', { retired: ['Clearances'], lintBan: ['Clearances'] }),
  needsApproval: entry('Needs your approval', { retired: ['Awaiting clearance'] }),
  decisionQueue: entry('Waiting for you', { retired: ['Decision queue'], lintBan: ['Decision queue'] }),
  approvalCategory: entry('Approval', { retired: ['Clearance'], lintBan: NO_BAN }),
  approvalNoun: entry('approval', { retired: ['clearance'], lintBan: NO_BAN }),
  approvalNounPlural: entry('approvals', { retired: ['clearances'], lintBan: NO_BAN }),
  approvalNeededTitle: entry('Approval needed', { retired: ['Clearance needed'] }),
  // Kept only so that its retired word stays unsayable; no screen reads it.
  sitrep: entry('status report', { retired: ['sitrep'], lintBan: NO_BAN }),
  fieldOffice: entry('Workspace', { retired: ['Field Office'], lintBan: ['Field Office'] }),
  handlerLine: entry('Direct line', {
    retired: ['Handler Line'], lintBan: ['Handler Line', 'handler line', 'Direct line', 'direct line'],
  }),
  agentCopyLabel: entry('Copy for an Agent session', { category: 'host', lintBan: ['Copy for a new or connected'] }),
  agentSessionNoun: entry('Agent session', {
    category: 'host', lintBan: ['Claude Code task', 'Codex task', 'Cursor Agent task'],
  }),
  agentConnecting: entry('Connecting your Agent…', { category: 'host', lintBan: ['Connecting Claude Code'] }),
  agentConnect: entry('Connect', { category: 'host', lintBan: ['Connect Claude Code'] }),
  agentReset: entry('Reset Agent connection', { category: 'host', lintBan: ['Reset Claude Code connection'] }),
  agentAttention: entry('Your Agent needs attention', { category: 'host', lintBan: ['Claude Code needs attention'] }),
});

// Words of screens that no longer exist; no key can say them, and they stay
// banned all the same.
export const RETIRED_SURFACE_WORDS = Object.freeze({
  connectSessionCard: Object.freeze([
    'Choose an AI app, then connect a session to your ORvik.', 'No matching app.', 'App setup is shared.',
    'Each session chooses its own ORvik.',
    'Choosing here only prepares the message. It does not change any AI session.',
    'Choose an ORvik to prepare its connection message. A session connects only after it uses the message successfully.',
    'Read the connection message', 'Add instructions (optional)', 'Edit added instructions',
    'Editing these instructions does not replace the connection message.', 'Capabilities and session setup',
    'Connection message copied',
  ]),
  rollCall: Object.freeze(['Roll call', 'Roll Call', 'Check all']),
  activityHistory: Object.freeze(['Activity history & backup', 'Recording & backup']),
});

export const STATUS_LABELS = Object.freeze({
  on: entry('On duty', { lintBan: NO_BAN }),
  standby: entry('Standing by', { lintBan: NO_BAN }),
  connecting: entry('Reconnecting', { lintBan: NO_BAN }),
  requested: entry('Deploy requested', { lintBan: NO_BAN }),
  lapsed: entry('Went idle', { retired: ['Went off duty'] }),
  off: entry('Off duty', { lintBan: NO_BAN }),
  quiet: entry('Quiet watch', { lintBan: NO_BAN }),
});

const SEAT_RECOVERY_EN = Object.freeze({
  reference: 'Chat reference',
  copy: 'Copy chat reference',
  working: 'Working now',
  idle: 'Not active',
  saved: 'Saved choice kept',
  changed: 'Folder changed',
  reconnect: 'Reconnect this chat',
  unknown: "Couldn't check this chat just now",
  blocked: 'This connection is no longer available',
  pending: 'This connection is being updated',
  unverified: "Couldn't verify this connection",
  disconnected: "This chat isn't connected",
  retry: 'Check again',
  automatic: 'Reconnect from this Agent chat',
  checking: 'Message used. Checking this chat…',
  restored: 'This chat is reconnected',
  another: 'This message connected another chat',
  noRef: "Couldn't identify which chat used this message",
  waiting: 'Paste the message into this chat, then wait for the connection check.',
});

const SEAT_RECOVERY_ZH = Object.freeze({
  reference: '聊天引用',
  copy: '复制聊天引用',
  working: '正在工作',
  idle: '未活跃',
  saved: '已保留选择',
  changed: '目录已变化',
  reconnect: '重新连接这个聊天',
  unknown: '暂时无法核实这个聊天',
  blocked: '这个连接已不可用',
  pending: '正在更新这个连接',
  unverified: '无法验证这个连接',
  disconnected: '这个聊天尚未连接',
  retry: '再检查一次',
  automatic: '在这个 Agent 聊天中重新连接',
  checking: '消息已使用，正在核实这个聊天…',
  restored: '这个聊天已重新连接',
  another: '这条消息连接了另一个聊天',
  noRef: '无法确认哪个聊天使用了这条消息',
  waiting: '将消息粘贴到这个聊天，然后等待连接检查。',
});

const has = (object, key) => typeof key === 'string' && Object.prototype.hasOwnProperty.call(object, key);

// A screen that asks for a word the table lacks fails loudly rather than
// drawing an empty label.
export function T(key) {
  if (!has(VOCABULARY, key)) throw new Error(`Unknown vocabulary key: ${key}`);
  return VOCABULARY[key].word;
}

// A status the table does not know reads as off duty rather than as nothing.
export function statusLabelWord(status) {
  return has(STATUS_LABELS, status) ? STATUS_LABELS[status].word : STATUS_LABELS.off.word;
}

export function seatRecoveryWords(locale = 'en') {
  return locale === 'zh-CN' || locale === 'zh' ? SEAT_RECOVERY_ZH : SEAT_RECOVERY_EN;
}

function literalsOf(field) {
  const out = [];
  for (const [key, value] of Object.entries(VOCABULARY)) {
    for (const literal of value[field]) out.push({ key, literal });
  }
  for (const [status, value] of Object.entries(STATUS_LABELS)) {
    for (const literal of value[field]) out.push({ key: `status:${status}`, literal });
  }
  for (const [surface, words] of Object.entries(RETIRED_SURFACE_WORDS)) {
    for (const literal of words) out.push({ key: `retired-surface:${surface}`, literal });
  }
  return out;
}

export const vocabLintBans = Object.freeze(literalsOf('lintBan').map(Object.freeze));
export const retiredWords = Object.freeze(literalsOf('retired').map(Object.freeze));
