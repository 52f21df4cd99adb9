// Whether a chat holds an orvik: a live standby says yes at once; otherwise
// the candidate list decides, and without one it cannot be told. The header's
// connection answer adds reachability in front of it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';

installDom();
const { state } = await import('../src/core/app-state.js');
const { directLineChatBound, directLineConnected } = await import('../src/focus/direct-line-install.js');

test('a chat is bound by a live standby or an active, unretired candidate', () => {
  state.projection = { roster: [] };
  const cases = [
    ['no orvik', null, null],
    ['a live standby', { orvik_id: 'a', standby_sessions: 1 }, true],
    ['no candidate list', { orvik_id: 'a', standby_sessions: 0 }, null],
    ['an empty candidate list', { orvik_id: 'a', standby_sessions: 0, bindings: [] }, false],
    ['an active candidate', { orvik_id: 'a', standby_sessions: 0, bindings: [{ state: 'active' }] }, true],
    ['a retired one', { orvik_id: 'a', standby_sessions: 0, bindings: [{ state: 'active', retired: true }] }, false],
    ['one not active', { orvik_id: 'a', standby_sessions: 0, bindings: [{ state: 'revoked' }] }, false],
    ['an archived orvik', { orvik_id: 'a', archived: true, bindings: [{ state: 'active' }] }, null],
  ];
  for (const [what, bot, bound] of cases) {
    assert.equal(directLineChatBound(bot), bound, what);
    assert.equal(directLineConnected(bot), bound, `${what}: nothing reachable, so the connection answer is the same`);
  }
});
