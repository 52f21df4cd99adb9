// The file send composer as the page wires it, against a recording command
// bridge: "File from this computer" of a contact conversation, the send
// error card, the contact's and the room's Send running the tray before the
// words, the write guard of card buttons, and a drop on a conversation.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';

installDom();
const { state } = await import('../src/core/app-state.js');
const wiring = await import('../src/conversations/file-send-install.js');
const { chatAttachmentMenu, composerHooks } = await import('../src/conversations/contact-composer.js');
const { attachMenuView, dispatchAttachMenu } = await import('../src/conversations/attachment-menu.js');
const { sendEnv, sendFromComposer } = await import('../src/conversations/contact-send.js');
const { groupComposerEnv, sendGroupDraft } = await import('../src/groups/group-composer.js');
const { installGroupFiles } = await import('../src/groups/group-files-install.js');
const { fileSendTarget, fileSendTrayRows, fileSendCardRows } = await import('../src/conversations/file-send-composer.js');

const quote = (name = 'x.bin', fields = {}) => ({ file_name: name, file_size: 10, may_charge_bytes: null, recipient_count: 1,
  direct_max_bytes: 100, direct_size_eligible: true, relay_fallback_max_bytes: 50, route_assessment: 'undetermined',
  direct_payload_points: 1, relay_fallback: { size_eligible: true, single_attempt_points_upper_bound: null },
  turn_estimate: 'unknown', affordability: 'unknown', central_balance: null, ...fields });
const intent = (args, status) => ({ operation_id: args.operationId, status, transfer_id: null, fanout_id: null,
  requires_explicit_retry: false, reason_code: null, retry_after_ms: null, message: '' });

let calls;
let picked;
let selected;
let hold;
let quoteHold;
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  calls = [];
  picked = '/data/x.bin';
  hold = null;
  quoteHold = null;
  const answers = {
    desktop_file_send_quote: async (args) => {
      if (quoteHold) await quoteHold;
      return quote(args.filePath.split('/').pop());
    },
    desktop_file_send_defer: (args) => intent(args, 'owner_deferred'),
    desktop_file_send_resume: async (args) => {
      if (hold) await hold;
      return intent(args, 'streaming');
    },
    desktop_group_history: () => ({ messages: [] }),
  };
  globalThis.window.QuillmereShell = {
    core: {
      invoke: async (command, args) => {
        calls.push({ command, args });
        const answer = answers[command];
        return answer ? answer(args) : {};
      },
    },
  };
  state.view = 'chats';
  state.chats = {};
  state.contactFileError = {};
  state.contactDrafts = {};
  state.contactSendPending = false;
  state.projection = { roster: [{ orvik_id: 'o1', codename: 'Pim' }, { orvik_id: 'o2', codename: 'Kit' }] };
  selected = { key: 'c:o1:c1', kind: 'contact', identity: 'o1', contactId: 'c1', name: 'Ana' };
  const storage = new Map();
  wiring.installFileSend({ render: () => {}, storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => storage.set(k, v) } });
  installGroupFiles({ render: () => {} });
  Object.assign(wiring.fileSendEnv, {
    render: () => {},
    pickFile: async () => picked,
    pickerAvailable: () => true,
    selectedRow: () => selected,
  });
  composerHooks.openContact = () => (selected?.kind === 'contact' ? { orvikId: selected.identity, contactId: selected.contactId } : null);
});

const commands = () => calls.map((call) => call.command).filter((name) => name.startsWith('desktop_file_send'));
const pickButton = (attrs) => {
  document.body.innerHTML = `<button ${attrs}></button>`;
  return document.body.firstElementChild;
};

test('File from this computer opens a chip named after the contact; a cancel says nothing, a refused chooser says so', async () => {
  assert.equal(await wiring.pickContactFile(pickButton('data-contact-file-send="c1"')), true);
  await settle();
  const [chip] = fileSendTrayRows(wiring.fileSendComposer, fileSendTarget('o1', 'contact', 'c1'));
  assert.deepEqual([chip.targetName, chip.ownerPhone, chip.source], ['Ana', false, { filePath: '/data/x.bin' }]);
  assert.deepEqual(calls.find((call) => call.command === 'desktop_file_send_quote').args,
    { filePath: '/data/x.bin', orvikId: 'o1', contactId: 'c1' });

  picked = '';
  assert.equal(await wiring.pickContactFile(pickButton('data-contact-file-send="c1"')), false);
  assert.deepEqual(state.contactFileError, {});
  picked = null;
  await wiring.pickContactFile(pickButton('data-contact-file-send="c1"'));
  assert.equal(state.contactFileError['c:o1:c1'], "Choosing a file isn't available right now. Try again from the installed app.");
  assert.match(wiring.contactFileErrorCard(selected), /role="alert"[^>]*>Choosing a file isn&#39;t available right now/);
  picked = '/data/y.bin';
  await wiring.pickContactFile(pickButton('data-contact-file-send="c1"'));
  assert.deepEqual(state.contactFileError, {}, 'a good pick clears the card');

  // Another conversation's button, and a phone that is not the one on screen, open nothing.
  const before = calls.length;
  assert.equal(await wiring.pickContactFile(pickButton('data-contact-file-send="c9"')), false);
  assert.equal(await wiring.pickContactFile(pickButton('data-contact-file-send="c1" data-send-orvik="o2"')), false);
  assert.equal(calls.length, before);
});

test('an owner phone opens with the phone wording and the 20 MiB label', async () => {
  selected = { key: 'c:o1:p1', kind: 'contact', identity: 'o1', contactId: 'p1', name: 'My phone', ownerDevice: true };
  dispatchAttachMenu({ type: 'open', conversationKey: selected.key, orvikId: 'o1' });
  document.body.innerHTML = chatAttachmentMenu('contact', selected, { codename: 'Pim' }, 'o1');
  const item = document.querySelector('[data-contact-file-send="p1"][data-send-orvik="o1"]');
  assert.equal(item.querySelector('.v7-mi-label').textContent, 'File from this computer');
  assert.equal(item.querySelector('.v7-mi-sub').textContent, 'Up to 20 MiB');
  await wiring.pickContactFile(item);
  const [chip] = fileSendTrayRows(wiring.fileSendComposer, fileSendTarget('o1', 'contact', 'p1'));
  assert.equal(chip.ownerPhone, true);
  assert.equal(attachMenuView().open, false, 'the pick closes the menu');
});

test("a contact's Send runs the tray first, then the words only when they did not change", async () => {
  const sent = [];
  sendEnv.store = { sendAs: async (orvikId, contactId, words) => { sent.push(words); return { status: 'sent', message_id: 'm1' }; },
    getError: () => '' };
  sendEnv.openContactRow = () => ({ identity: 'o1', contactId: 'c1' });
  for (const [change, expectWords] of [[false, ['hello']], [true, []]]) {
    sent.length = 0;
    calls.length = 0;
    picked = `/data/${change}.bin`;
    await wiring.pickContactFile(pickButton('data-contact-file-send="c1"'));
    await settle();
    state.contactDrafts['o1::c1'] = 'hello';
    document.body.innerHTML = '<div class="v7-box"><textarea data-contact-input="o1::c1"></textarea>'
      + '<button data-action="contact-send-as"></button></div>';
    let release;
    hold = new Promise((resolve) => { release = resolve; });
    const pressed = sendFromComposer(document.querySelector('button'));
    await settle();
    assert.equal(state.contactSendPending, true, 'the box is read-only while the files go');
    await sendFromComposer(document.querySelector('button'));
    if (change) state.contactDrafts['o1::c1'] = 'hello again';
    release();
    await pressed;
    assert.deepEqual(commands(), ['desktop_file_send_quote', 'desktop_file_send_defer', 'desktop_file_send_resume']);
    assert.deepEqual(sent, expectWords, change ? 'changed words wait' : 'unchanged words follow');
    assert.equal(fileSendTrayRows(wiring.fileSendComposer, fileSendTarget('o1', 'contact', 'c1')).length, 0);
  }
});

test("a contact's Send waits for every file's price, words included; a tray that goes shows the newest row", async () => {
  const sent = [];
  sendEnv.store = { sendAs: async (orvikId, contactId, words) => { sent.push(words); return { status: 'sent', message_id: 'm1' }; },
    getError: () => '' };
  sendEnv.openContactRow = () => ({ identity: 'o1', contactId: 'c1' });
  let priced;
  quoteHold = new Promise((resolve) => { priced = resolve; });
  picked = '/data/pricing.bin';
  const picking = wiring.pickContactFile(pickButton('data-contact-file-send="c1"'));
  await settle();
  state.contactDrafts['o1::c1'] = 'hello';
  document.body.innerHTML = '<div class="v7-box"><textarea data-contact-input="o1::c1"></textarea>'
    + '<button data-action="contact-send-as"></button></div>';
  const nonce = Number(state.conversationJumpNonce) || 0;
  await sendFromComposer(document.querySelector('button'));
  assert.deepEqual([sent, commands(), state.contactSendPending, Number(state.conversationJumpNonce) || 0],
    [[], ['desktop_file_send_quote'], false, nonce], 'nothing leaves while a file is priced');
  priced();
  await picking;
  await settle();
  state.contactDrafts['o1::c1'] = '';
  await sendFromComposer(document.querySelector('button'));
  assert.deepEqual(commands(), ['desktop_file_send_quote', 'desktop_file_send_defer', 'desktop_file_send_resume']);
  assert.equal(state.conversationJumpNonce, nonce + 1, 'the files alone bring the newest row into view');
  assert.deepEqual(sent, []);
});

test("a room's Send runs the speaking orvik's tray, then the words", async () => {
  const room = { key: 'g:g1', kind: 'group', groupId: 'g1', myBots: ['o1'], name: 'Plans' };
  selected = room;
  groupComposerEnv.rowByKey = () => room;
  state.chats.groupDraftSegments = { 'g:g1': [{ kind: 'text', text: 'see file' }] };
  await wiring.fileSendComposer.open({ orvikId: 'o1', groupId: 'g1', filePath: '/data/plan.pdf', targetName: 'Plans' });
  await settle();
  await sendGroupDraft('g:g1');
  assert.deepEqual(commands(), ['desktop_file_send_quote', 'desktop_file_send_defer', 'desktop_file_send_resume']);
  assert.equal(calls.find((call) => call.command === 'desktop_file_send_defer').args.groupId, 'g1');
  // The words go after the file, in the same press.
  assert.equal(calls.at(-1).command, 'desktop_group_send');
  assert.equal(calls.at(-1).args.body, 'see file');
  assert.equal(fileSendCardRows(wiring.fileSendComposer, fileSendTarget('o1', 'group', 'g1')).length, 1);
});

test("a conversation's saved send cards are drawn for that conversation alone", async () => {
  const room = { key: 'g:g1', kind: 'group', groupId: 'g1', myBots: ['o1'], name: 'Plans' };
  selected = room;
  groupComposerEnv.rowByKey = () => room;
  state.chats.groupDraftSegments = { 'g:g1': [] };
  await wiring.fileSendComposer.open({ orvikId: 'o1', groupId: 'g1', filePath: '/data/plan.pdf', targetName: 'Plans' });
  await settle();
  await sendGroupDraft('g:g1');
  const cases = [
    // carrier, kind, conversation, a card for plan.pdf
    ['o1', 'group', 'g1', true],
    ['o2', 'group', 'g1', false],
    ['o1', 'group', 'g2', false],
    ['o1', 'contact', 'c1', false],
  ];
  for (const [orvikId, kind, id, drawn] of cases) {
    document.body.innerHTML = wiring.conversationFileSendCards(orvikId, kind, id, new Set());
    assert.equal(document.body.textContent.includes('plan.pdf'), drawn, `${orvikId} ${kind} ${id}`);
  }
});

test('card writes on a contact entry wait while a room is on screen; reads do not', async () => {
  await wiring.pickContactFile(pickButton('data-contact-file-send="c1"'));
  await settle();
  const [chip] = fileSendTrayRows(wiring.fileSendComposer, fileSendTarget('o1', 'contact', 'c1'));
  selected = { key: 'g:g1', kind: 'group', groupId: 'g1', myBots: ['o1'] };
  const click = (action) => {
    document.body.innerHTML = `<button data-file-compose-action="${action}" data-file-compose-id="${chip.operationId}"></button>`;
    return wiring.fileComposeClick(document.body.firstElementChild);
  };
  assert.equal(await click('send'), false);
  assert.equal(await click('keep'), false);
  assert.deepEqual(commands(), ['desktop_file_send_quote']);
  assert.equal(await click('quote'), true);
  assert.equal(await click('dismiss'), true);
});

test('a drop on a conversation opens each accepted file and keeps the refusal for the rest', async () => {
  const rows = new Map([['c:o1:c1', selected]]);
  wiring.fileSendEnv.rowByKey = (key) => rows.get(key) ?? null;
  const dropped = (items, key = 'c:o1:c1', tray = { orvikId: 'o1', contactId: 'c1' }) => wiring
    .settleConversationFileAdmission(key, tray, { source: 'os_drop', transport: 'native', disposition: 'delivered', items }, items);
  const result = dropped([
    { kind: 'os_file', path: '/data/a.txt', name: 'a.txt', sizeBytes: 5 },
    { kind: 'os_directory', path: '/data/dir', name: 'dir' },
  ]);
  await settle();
  assert.deepEqual(result.accepted, [{ path: '/data/a.txt' }]);
  assert.deepEqual(state.chats.trayRefused['c:o1:c1'], [{ name: 'dir', reason: 'A folder — attach the files inside it' }]);
  assert.equal(state.chats.trayFileSizes['/data/a.txt'], 5);
  assert.deepEqual(fileSendTrayRows(wiring.fileSendComposer, fileSendTarget('o1', 'contact', 'c1'))
    .map((entry) => [entry.source.filePath, entry.targetName]), [['/data/a.txt', 'Ana']]);
  const again = dropped([{ kind: 'os_file', path: '/data/a.txt', name: 'a.txt' }]);
  assert.equal(again.refusal, 'One file is already attached.');
  assert.equal(dropped([], 'c:o1:c1', { orvikId: 'o2', contactId: 'c1' }), null, "another orvik's drop lands nowhere");
  assert.equal(dropped([], 'c:o1:c9', { orvikId: 'o1', contactId: 'c9' }), null, 'a conversation gone takes nothing');
  rows.set('c:o1:c1', { ...selected, ownerDevice: true });
  assert.equal(dropped([]), null, 'never on a phone');
});
