// The Profile's offline holding line through the shell's invoke: checking
// while the first read is out, the sentence of each answer, "this ORvik"
// without a codename, a page outside the application shown as unknown, one
// read per minute while painted and a forced read when the Profile opens.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';

installDom();
const { installOfflineHolding, loadOfflineHolding, profOfflineHoldingLine } = await import('../src/roster/offline-holding.js');

const flush = async () => { for (let i = 0; i < 8; i += 1) await null; };

const drawn = (row) => {
  const host = globalThis.document.createElement('div');
  host.innerHTML = profOfflineHoldingLine(row);
  const section = host.querySelector('#prof-offline-holding');
  return { state: section.getAttribute('data-offline-holding'), text: section.textContent };
};

test('each answer draws its own sentence; nothing unexpected is ever shown as on or off', async () => {
  const answers = new Map([
    ['on', { status: 'ok', enabled: true }],
    ['off', { status: 'ok', enabled: false }],
    ['text', { status: 'ok', enabled: 'true', message: 'Holding is ON' }],
    ['error', { status: 'error', enabled: false }],
    ['refused', new Error('tool refused')],
  ]);
  const asked = [];
  globalThis.window.QuillmereShell = { core: { invoke: async (command, args) => {
    asked.push([command, args.orvikId]);
    const answer = answers.get(args.orvikId);
    if (answer instanceof Error) throw answer;
    return answer;
  } } };
  let paints = 0;
  installOfflineHolding({ render: () => { paints += 1; } });
  const cases = [
    // [orvik id, codename, state, words in the sentence]
    ['on', 'Wren', 'on', "Holding setting is on. Where the service offers holding, it can keep Wren's messages"],
    ['off', '', 'off', 'The service holds none of the messages this ORvik sends'],
    ['text', 'Pike', 'unknown', "Couldn't check this setting just now; it will show here once Pike answers."],
    ['error', 'Pike', 'unknown', "Couldn't check this setting just now"],
    ['refused', '', 'unknown', 'it will show here once this ORvik answers.'],
  ];
  for (const [id, codename, state, words] of cases) {
    assert.deepEqual(drawn({ orvik_id: id, codename }).state, 'checking', `${id}: checking while the read is out`);
    await flush();
    const line = drawn({ orvik_id: id, codename });
    assert.equal(line.state, state, id);
    assert.ok(line.text.includes('When a contact is offline'), id);
    assert.ok(line.text.includes(words), `${id}: ${line.text}`);
    assert.ok(!line.text.includes('Holding is ON'), 'the daemon\'s own words are never shown');
  }
  assert.deepEqual(asked.map(([command]) => command), Array(5).fill('desktop_offline_holding_status'));
  assert.ok(paints >= 5, 'every settle repaints');

  // Painted again within the minute: no read; opening the Profile: one read at once.
  drawn({ orvik_id: 'on', codename: 'Wren' });
  await flush();
  assert.equal(asked.length, 5);
  loadOfflineHolding('on', true);
  await flush();
  assert.equal(asked.length, 6);
});

test('a page outside the application shows the line as unknown', async () => {
  delete globalThis.window.QuillmereShell;
  drawn({ orvik_id: 'outside', codename: '' });
  await flush();
  const line = drawn({ orvik_id: 'outside', codename: '' });
  assert.equal(line.state, 'unknown');
  assert.ok(line.text.includes('once this ORvik answers'));
});
