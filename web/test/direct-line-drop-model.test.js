// The admission of dropped or picked files: one verdict per item, the list
// to hold, and one refusal sentence per kind, in a fixed order.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const {
  admitDirectLineFiles, FILE_NOT_LOCAL_MESSAGE, DIRECT_LINE_DROP_BUSY_REFUSAL, DIRECT_LINE_DROP_FOCUS,
  DIRECT_LINE_DROP_OUTCOMES,
} = await import('../src/core/direct-line-drop-model.js');

const file = (path, sizeBytes = 10) => ({ kind: 'os_file', path, name: path.split('/').pop(), sizeBytes });
const native = (items, extra = {}) => ({ source: 'os_drop', transport: 'native', disposition: 'delivered', items, ...extra });

test('verdicts, the held list and the refusal of a mixed drop', () => {
  const result = admitDirectLineFiles(native([
    file('/a'), file('/held'), file('/big', 100_000_001), file('/edge', 100_000_000),
    { kind: 'os_directory', path: '/dir', name: 'dir' }, { kind: 'os_not_local', name: 'cloud.txt' },
    { kind: 'os_unreadable', name: 'x' }, { kind: 'web_text', name: 'link' }, 'text', file('/a'),
    { kind: 'os_file', path: '  ', name: 'blank' }, file('/nosize', 'lots'),
  ]), { attached: [{ path: '/held' }, { path: '/held' }, { path: ' ' }, 'junk'] });
  assert.deepEqual(result.items.map((item) => [item.name, item.verdict, item.detail]), [
    ['a', 'accepted', ''], ['held', 'duplicate', ''], ['big', 'too_large', ''], ['edge', 'accepted', ''],
    ['dir', 'directory', ''], ['cloud.txt', 'not_local', ''], ['x', 'unreadable', ''], ['link', 'not_a_file', 'web_text'],
    ['', 'not_a_file', 'string_item'], ['a', 'duplicate', ''], ['blank', 'not_a_file', 'empty_path'],
    ['nosize', 'accepted', 'size_unusable'],
  ]);
  assert.deepEqual(result.files, [{ path: '/held' }, { path: '/a' }, { path: '/edge' }, { path: '/nosize' }]);
  assert.deepEqual(result.accepted, [{ path: '/a' }, { path: '/edge' }, { path: '/nosize' }]);
  assert.equal(result.outcome, 'partial');
  assert.equal(result.added, true);
  assert.equal(result.focus, 'composer');
  assert.equal(result.refusal, [
    "One item wasn't a file from this computer.", "2 items couldn't be added.",
    "One folder wasn't added — attach the files inside it instead.", FILE_NOT_LOCAL_MESSAGE, "One file couldn't be read.",
    'One file is over the 100 MB limit.', '2 files are already attached.',
  ].join(' '));
  assert.ok(result.items.every((item) => !('path' in item)), 'a verdict never carries a path');
});

test('the limit of eight, the untrusted transport, busy, cancelled and empty drops', () => {
  const nine = Array.from({ length: 9 }, (_, i) => file(`/f${i}`));
  const full = admitDirectLineFiles(native(nine));
  assert.equal(full.accepted.length, 8);
  assert.equal(full.refusal, "Only 8 files can be attached at once — one didn't fit.");

  const webview = admitDirectLineFiles({ items: [file('/a'), { kind: 'os_not_local', name: 'n' }] });
  assert.deepEqual(webview.items.map((item) => item.detail), ['webview_transport', 'webview_transport']);
  assert.equal(webview.outcome, 'refused');
  assert.equal(webview.focus, 'none');
  assert.equal(webview.refusal, "2 items couldn't be added.");

  const busy = admitDirectLineFiles(native([file('/a')]), { attached: [{ path: '/h' }], busy: true });
  assert.deepEqual([busy.outcome, busy.refusal, busy.items.length, busy.files], ['refused', DIRECT_LINE_DROP_BUSY_REFUSAL, 0,
    [{ path: '/h' }]]);
  for (const payload of [native([file('/a')], { disposition: 'cancelled' }), native([])]) {
    const none = admitDirectLineFiles(payload, { attached: [{ path: '/h' }] });
    assert.deepEqual([none.outcome, none.refusal, none.added, none.files], ['unchanged', '', false, [{ path: '/h' }]]);
  }
  const picked = admitDirectLineFiles(native([file('/a')], { source: 'picker' }));
  assert.equal(picked.focus, 'attach_button');
  assert.equal(admitDirectLineFiles(native([{ kind: 'os_not_local', name: 'a' }, { kind: 'os_not_local', name: 'b' }])).refusal,
    "2 files aren't on this computer. Copy them to a local folder (or download them) and try again.");
});

test('each admission ends in one of its four outcomes, and focus goes to one of its three places', () => {
  assert.deepEqual(DIRECT_LINE_DROP_OUTCOMES, ['accepted', 'partial', 'refused', 'unchanged']);
  assert.deepEqual(DIRECT_LINE_DROP_FOCUS, ['composer', 'attach_button', 'none']);
  const folder = { kind: 'os_directory', path: '/tmp/d', name: 'd' };
  const cases = [
    ['all admitted', native([file('/tmp/a')]), {}, 'accepted', 'composer'],
    ['one of two refused', native([file('/tmp/a'), folder]), {}, 'partial', 'composer'],
    ['all refused', native([folder]), {}, 'refused', 'none'],
    ['while sending', native([file('/tmp/a')]), { busy: true }, 'refused', 'none'],
    ['a cancelled drag', native([file('/tmp/a')], { disposition: 'cancelled' }), {}, 'unchanged', 'none'],
    ['picked', native([file('/tmp/a')], { source: 'picker' }), {}, 'accepted', 'attach_button'],
    ['picked and refused', native([folder], { source: 'picker' }), {}, 'refused', 'attach_button'],
  ];
  for (const [name, payload, context, outcome, focus] of cases) {
    const admitted = admitDirectLineFiles(payload, context);
    assert.deepEqual([admitted.outcome, admitted.focus], [outcome, focus], name);
  }
});
