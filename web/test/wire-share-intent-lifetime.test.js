// Introduce & share in the whole page under jsdom over a fake shell, with the
// real data store: the act's pick belongs to one lifetime of the projection
// source. The store's publications inside that lifetime (a daemon event of
// the open orvik, a changed snapshot) leave the act running to its hand-off;
// a restart of the store ends the lifetime, and the act stops instead of
// handing the file on.
import { test, after, mock } from 'node:test';
import assert from 'node:assert/strict';
import { click, fakeShell, installDom, until } from './frame-harness.js';

// The page's standing timers would keep the test process alive.
mock.timers.enable({ apis: ['setInterval'] });

const SNAPSHOT = { roster: [
  { orvik_id: 'ada', display_name: 'Ada', quillmere_id: 'Q-ADA', status: 'online', card_version: 1 },
  { orvik_id: 'bo', display_name: 'Bo', quillmere_id: 'Q-BO', status: 'online', card_version: 1 },
], default_orvik: 'ada', active_connections: [{ orvik_id: 'ada' }] };
const OPTION = { orvik_id: 'bo', display_name: 'Bo', action: 'introduce', state: 'not_started', blocked_reason: null,
  message: 'You can introduce Bo.', contact_id: null };

// Bo as Ada's contact, under the id of each introduction below.
const BO = ['ct-9', 'ct-10'];
// Each introduction waits until the test answers it.
const introductions = [];
const shell = fakeShell((command, args) => {
  switch (command) {
    case 'desktop_projection_snapshot': return Promise.resolve(structuredClone(SNAPSHOT));
    case 'desktop_create_default_orvik': return Promise.resolve({ status: 'has_orviks' });
    case 'desktop_projection_connect_bot': return Promise.resolve({ orvik_id: args?.orvikId });
    case 'desktop_projection_disconnect_bot': return Promise.resolve({});
    case 'desktop_conversation_summaries': return Promise.resolve({ conversations: BO.map((contactId) => ({
      identity: 'ada', kind: 'contact', conversation_id: contactId, display_name: 'Bo', last_activity_at: 0,
      owner_unread_count: 0, teammate_unread_count: 0 })), direct: [{ identity: 'ada', owner_unread: 0 }] });
    case 'desktop_contact_list': return Promise.resolve({ contacts: BO.map((contactId) => ({
      contact_id: contactId, display_name: 'Bo', pairing_state: 'paired' })) });
    case 'desktop_pairing_requests': return Promise.resolve({ requests: [] });
    case 'desktop_transfer_offers': return Promise.resolve({ orvik_id: args?.orvikId, offers: [] });
    case 'desktop_introduction_options': return Promise.resolve({ options: args?.orvikId === 'ada' ? [OPTION] : [] });
    case 'desktop_introduce_teammate':
      return new Promise((resolve) => { introductions.push(resolve); });
    default: return Promise.reject(`Command ${command} not found`);
  }
});
const { calls, listeners } = shell;
installDom({ shell });

const { state, projectionStore, pageReady, render } = await import('../src/main.js');
const { openSharePick, shareEnv } = await import('../src/transfers/share-picker.js');
await pageReady;
after(() => projectionStore.stop());

const OPERATION_ID = '2f1c9d7e-aaaa-4bbb-8ccc-0123456789ab';
shareEnv.randomUUID = () => OPERATION_ID;

const introShare = () => document.querySelector('[data-share-intro-share="bo"]');
const connected = (contactId) => ({ leg: 'complete', outcome: 'connected', contact_id: contactId, orvik_id: 'ada' });

// The picker of one received file of Ada's, pressed on Bo's Introduce & share,
// up to the moment the introduction is asked of the daemon.
async function pressIntroduceAndShare() {
  openSharePick({ kind: 'file', name: 'report.pdf', identity: 'ada', transferId: 't1' });
  render();
  await until(() => introShare(), "Bo's Introduce & share");
  const asked = introductions.length;
  click(introShare());
  await until(() => introductions.length === asked + 1, 'the introduction to be asked');
}

test('publications of the store while the introduction runs leave the act running to its hand-off',
  { timeout: 60000 }, async () => {
    await until(() => state.projection !== null, 'the first snapshot');
    click(document.querySelector('.nav-item[data-nav="chats"]'));
    await until(() => state.workspaceSubscription.state === 'current'
      && state.workspaceSubscription.connectedId === 'ada', "Ada's workspace", 8000);

    await pressIntroduceAndShare();
    const before = state.projectionGeneration;
    listeners.get('desktop-projection://daemon-event')({ payload: { orvik_id: 'ada', kind: 'presence_changed',
      payload: { at: 1 } } });
    SNAPSHOT.roster[1].status = 'busy';
    await projectionStore.refresh();
    assert.equal(state.projectionGeneration, before + 2, 'the event and the snapshot each published');

    introductions.at(-1)(connected('ct-9'));
    await until(() => state.toast?.title === 'Connected', 'the "Connected" toast');
    assert.equal(state.chats.sharePick, null);
    assert.equal(state.chats.selected, 'c:ada:ct-9');
    await until(() => document.querySelector(`[data-stable-key="chip:${OPERATION_ID}"]`),
      "the composer's chip under the act's operation id", 8000);
  });

test('a restart of the store while the introduction runs stops the act: nothing is handed on', { timeout: 60000 },
  async () => {
    state.toast = null;
    const selected = state.chats.selected;
    await pressIntroduceAndShare();
    projectionStore.stop();
    projectionStore.start();
    introductions.at(-1)(connected('ct-10'));
    await until(() => document.querySelector('[data-share-workflow="bo"]')?.textContent.includes('Share stopped'),
      'the row to say "Share stopped"', 8000);
    assert.notEqual(state.toast?.title, 'Connected');
    assert.ok(state.chats.sharePick, 'the picker stays open');
    assert.equal(state.chats.selected, selected);
  });
