// End to end: a Direct line of 2,000 notes in headless Chromium through the
// page host opens on its newest note and draws only the bubbles near its
// view, and still reads as the whole line: the scroll height of every note,
// bubbles drawn where the owner scrolls with the bubble they read kept in
// place (the engine's own scroll anchoring is turned off, as WebKitGTK has
// none), a new note leaving a reader of the history where they were and
// bringing one at the end down to it, "Select all" taking every note, and a
// jump to a task far from the view landing on its bubble. Opened again, it
// draws its newest bubbles at once. A new note restyles its own bubble, not
// every bubble drawn.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { animationFrames as frames, openAnsweredPage, pageUntil as until, withHostAndBrowser } from './e2e-harness.js';

let base;
let browser;
withHostAndBrowser('quillmere-e2e-direct-line-window-', (started) => ({ base, browser } = started));

const COUNT = 2000;
const NOW_S = Math.floor(Date.now() / 1000);

// Bodies of one to five lines, so drawn bubbles differ from the height a gap guesses for them.
const NOTES = Array.from({ length: COUNT }, (_, i) => ({
  note_id: `n${i}`, created_at: NOW_S - (COUNT - i) * 240, direction: i % 2 ? 'report' : 'order', origin: i % 2 ? '' : 'owner',
  body: `Note ${i}. ${'Look into the plans for the week and write down what changed since the last review. '.repeat(i % 5)}`,
  owner_state: i % 2 ? null : { contract_version: 2, state: 'replied', since: NOW_S - (COUNT - i) * 240 + 60 },
}));

function answer(command, args, extra) {
  if (command === 'desktop_owner_line_since') {
    const line = [...NOTES, ...extra];
    const notes = line.filter((note) => note.created_at > Number(args.lastCheckAt ?? 0));
    return { notes: notes.slice(0, Number(args.limit) || 50), max_created_at: line.at(-1).created_at };
  }
  return {
    desktop_projection_snapshot: { roster: [{ orvik_id: 'o1', display_name: 'Pim', codename: 'Pim', status: 'on' }],
      default_orvik: 'o1', errors: [] },
    desktop_conversation_summaries: { conversations: [], direct: [], sources: [], cached: false, as_of_ms: 1 },
    desktop_conversation_activity: { orviks: [] },
    desktop_owner_line_pending: { data: { count: 0, tasks: [] } },
    desktop_projection_connect_bot: { status: 'connected' },
  }[command];
}

async function openLine() {
  const extra = [];
  const page = await openAnsweredPage(browser, base, (command, args) => answer(command, args, extra),
    { unanchored: ['.convo-scroll'] });
  await page.evaluate(async () => (await import('/src/conversations/direct-line.js')).openOrvikDirectLine('o1'));
  await until(page, async (count) => ((await import('/src/core/app-state.js')).state.ownerLines?.o1?.length ?? 0) >= count
    && Boolean(document.querySelector('[data-direct-line="o1"] [data-cv-mid]')), COUNT);
  await frames(page, 3);
  return { page, extra };
}

// What the line shows now: the drawn bubbles, the scroll figures, the gaps,
// and the first bubble reaching into the view with its distance from the top.
const lineFacts = (page) => page.evaluate(() => {
  const scroller = document.querySelector('[data-direct-line="o1"] .convo-scroll');
  const top = scroller.getBoundingClientRect().top;
  const bubbles = Array.from(scroller.querySelectorAll('[data-cv-mid]'));
  const first = bubbles.find((el) => el.getBoundingClientRect().bottom > top);
  const gaps = Array.from(scroller.querySelectorAll('.stream-gap'));
  return { drawn: bubbles.map((el) => el.getAttribute('data-cv-mid')), scrollTop: scroller.scrollTop,
    scrollHeight: scroller.scrollHeight, clientHeight: scroller.clientHeight, gaps: gaps.length,
    gapsHidden: gaps.every((gap) => gap.getAttribute('aria-hidden') === 'true'),
    first: first?.getAttribute('data-cv-mid') ?? '', firstAt: first ? first.getBoundingClientRect().top - top : 0 };
});

const scrollBy = (page, px) => page.evaluate((by) => {
  document.querySelector('[data-direct-line="o1"] .convo-scroll').scrollTop += by;
}, px);

const atEnd = (facts) => facts.scrollHeight - facts.clientHeight - facts.scrollTop <= 48;

test('2,000 notes: opened on the newest, a few screens of bubbles drawn, the scroll of every note, the bubble read kept in place',
  { timeout: 180000 }, async () => {
    const { page, extra } = await openLine();
    const first = await lineFacts(page);
    assert.ok(first.drawn.length > 0 && first.drawn.length < 150, `drawn ${first.drawn.length}`);
    assert.equal(first.drawn.at(-1), `dl:o1:n${COUNT - 1}`);
    assert.ok(!first.drawn.includes('dl:o1:n0'));
    assert.ok(atEnd(first), `opened ${first.scrollHeight - first.clientHeight - first.scrollTop}px above the end`);
    assert.ok(first.gaps >= 1 && first.gapsHidden);
    assert.ok(first.scrollHeight > COUNT * 50, `scroll height ${first.scrollHeight}`);

    // Far up the line, bubbles there are drawn and the newest ones are not.
    await scrollBy(page, -Math.round(first.scrollHeight / 2));
    await page.waitForFunction(() => {
      const scroller = document.querySelector('[data-direct-line="o1"] .convo-scroll');
      const top = scroller.getBoundingClientRect().top;
      return Array.from(scroller.querySelectorAll('[data-cv-mid]')).some((el) => el.getBoundingClientRect().top > top
        && el.getBoundingClientRect().top < top + scroller.clientHeight);
    });
    const middle = await lineFacts(page);
    assert.ok(!middle.drawn.includes(`dl:o1:n${COUNT - 1}`) && middle.drawn.length < 150, `drawn ${middle.drawn.length}`);

    // Scrolling up past the drawn bubbles draws bubbles of other heights than
    // their gap guessed; the bubble the owner reads moves only by the scroll.
    for (const by of [-600, -900, 400, -1000]) {
      const before = await lineFacts(page);
      await scrollBy(page, by);
      await frames(page);
      const after = await lineFacts(page);
      assert.ok(before.scrollTop + by > 0);
      const read = await page.evaluate((mid) => {
        const scroller = document.querySelector('[data-direct-line="o1"] .convo-scroll');
        const el = Array.from(scroller.querySelectorAll('[data-cv-mid]')).find((one) => one.getAttribute('data-cv-mid') === mid);
        return el ? el.getBoundingClientRect().top - scroller.getBoundingClientRect().top : null;
      }, before.first);
      assert.notEqual(read, null, `${before.first} still drawn after a scroll of ${by}`);
      assert.ok(Math.abs(read - (before.firstAt - by)) < 2,
        `${before.first} at ${read}px, expected ${before.firstAt - by}px after a scroll of ${by}`);
      assert.notDeepEqual(after.drawn, [], 'bubbles drawn');
    }

    // A note arriving at the end leaves the reader where they were.
    const reading = await lineFacts(page);
    extra.push({ note_id: 'late', created_at: NOW_S, direction: 'report', origin: '', body: 'A late report.' });
    await page.evaluate(async () => {
      await (await import('/src/conversations/chats-hooks.js')).chatsHooks.loadOwnerLine('o1', { force: true });
    });
    await until(page, async () => (await import('/src/core/app-state.js')).state.ownerLines.o1
      .some((note) => note.note_id === 'late'));
    await frames(page);
    const after = await lineFacts(page);
    assert.equal(after.first, reading.first);
    assert.ok(Math.abs(after.firstAt - reading.firstAt) < 2, `${after.firstAt} against ${reading.firstAt}`);

    // Back at the end, the next note brings the view down to it.
    await page.evaluate(() => {
      const scroller = document.querySelector('[data-direct-line="o1"] .convo-scroll');
      scroller.scrollTop = scroller.scrollHeight;
    });
    await page.waitForFunction(() => document.querySelector('[data-direct-line="o1"] [data-cv-mid="dl:o1:late"]'));
    await frames(page);
    assert.ok(atEnd(await lineFacts(page)));
    extra.push({ note_id: 'later', created_at: NOW_S + 1, direction: 'report', origin: '', body: 'Another report.\n'.repeat(6) });
    await page.evaluate(async () => {
      await (await import('/src/conversations/chats-hooks.js')).chatsHooks.loadOwnerLine('o1', { force: true });
    });
    await page.waitForFunction(() => document.querySelector('[data-direct-line="o1"] [data-cv-mid="dl:o1:later"]'));
    await frames(page);
    const followed = await lineFacts(page);
    assert.equal(followed.drawn.at(-1), 'dl:o1:later');
    assert.ok(atEnd(followed), `${followed.scrollHeight - followed.clientHeight - followed.scrollTop}px above the end`);
    await page.close();
  });

test('opened again from the rail, the line draws its newest bubbles once, never its oldest first',
  { timeout: 180000 }, async () => {
    const { page } = await openLine();
    await page.evaluate(async () => {
      const { state } = await import('/src/core/app-state.js');
      state.view = 'desktop';
      (await import('/src/frame/frame.js')).render();
    });
    await page.waitForFunction(() => !document.querySelector('[data-direct-line="o1"]'));
    // Every bubble put on the page and taken off it from the rail's click until the line is still.
    const { added, removed } = await page.evaluate(async () => {
      const seen = { added: [], removed: [] };
      const bubbles = (node) => (node.nodeType !== 1 ? [] : [node, ...node.querySelectorAll('[data-cv-mid]')]
        .filter((el) => el.hasAttribute('data-cv-mid')).map((el) => el.getAttribute('data-cv-mid')));
      const note = (records) => {
        for (const record of records) {
          for (const node of record.addedNodes) seen.added.push(...bubbles(node).filter((mid) => mid.startsWith('dl:o1:')));
          for (const node of record.removedNodes) seen.removed.push(...bubbles(node).filter((mid) => mid.startsWith('dl:o1:')));
        }
      };
      const watch = new MutationObserver(note);
      watch.observe(document.body, { childList: true, subtree: true });
      document.querySelector('[data-rail-orvik="o1"]').click();
      for (let i = 0; i < 3; i += 1) await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      note(watch.takeRecords());
      watch.disconnect();
      return seen;
    });
    const facts = await lineFacts(page);
    assert.ok(atEnd(facts), `${facts.scrollHeight - facts.clientHeight - facts.scrollTop}px above the end`);
    assert.equal(facts.drawn.at(-1), `dl:o1:n${COUNT - 1}`);
    assert.ok(added.length > 0, 'the line was drawn');
    assert.deepEqual(removed, [], `${removed.length} bubbles drawn and taken away again, from ${removed[0]}`);
    // Drawn once: a second drawing of the same bubbles put each one on the page again and laid it out again.
    assert.equal(added.length, new Set(added).size, `${added.length} bubbles put on the page for ${new Set(added).size}`);
    await page.close();
  });

test('Select all takes every note of the line, drawn or not; a jump lands on a task far from the view',
  { timeout: 180000 }, async () => {
    const { page } = await openLine();
    const selected = await page.evaluate(async () => {
      const { state } = await import('/src/core/app-state.js');
      const { render } = await import('/src/frame/frame.js');
      state.selectMode = { on: true, scope: 'o1:__self__', selection: { ids: [] } };
      render();
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      document.querySelector('[data-select-all]').click();
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      return state.selectMode.selection.ids;
    });
    assert.equal(selected.length, COUNT);
    assert.equal(new Set(selected).size, COUNT);
    // Leaving select mode takes the selection bar away and the line's box
    // grows; the jump comes before the next frame, so its scroll is not yet
    // reported when the box's growth is.
    await page.evaluate(async () => {
      const { state } = await import('/src/core/app-state.js');
      const { render } = await import('/src/frame/frame.js');
      const { openDirectLineTask } = await import('/src/focus/direct-line-jumps.js');
      state.selectMode = null;
      render();
      openDirectLineTask('o1', 'n1990');
    });
    await page.waitForFunction(() => {
      const scroller = document.querySelector('[data-direct-line="o1"] .convo-scroll');
      const task = scroller?.querySelector('[data-owner-task-id="n1990"]');
      if (!task || document.activeElement !== task) return false;
      const view = scroller.getBoundingClientRect();
      const box = task.getBoundingClientRect();
      return box.top >= view.top && box.bottom <= view.bottom;
    }, null, { timeout: 30000 });
    const facts = await lineFacts(page);
    assert.ok(facts.drawn.length < 150, `drawn ${facts.drawn.length}`);
    const outlined = await page.evaluate(() => getComputedStyle(document.querySelector('[data-owner-task-id="n1990"]'))
      .outlineStyle);
    assert.equal(outlined, 'solid');
    await page.close();
  });

// The elements the page restyles while `run` runs, from a trace of the tab,
// and those restyled for what they hold (a style that looks into an
// element's children or subtree asks again at every change there).
async function restyledWhile(page, run) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  await cdp.send('Tracing.start', { transferMode: 'ReportEvents', traceConfig: {
    includedCategories: ['devtools.timeline', 'disabled-by-default-devtools.timeline.invalidationTracking'] } });
  try {
    await run();
  } finally {
    const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
    await cdp.send('Tracing.end');
    await done;
    await cdp.detach();
  }
  const elements = events.filter((event) => event.name === 'UpdateLayoutTree')
    .reduce((sum, event) => sum + (Number(event.args?.elementCount) || 0), 0);
  const forWhatTheyHold = events.filter((event) => event.name === 'StyleRecalcInvalidationTracking'
    && /:has/.test(event.args?.data?.reason ?? '')).map((event) => event.args.data.nodeName);
  return { elements, forWhatTheyHold };
}

test('a new note at the end restyles its own bubble, not every bubble drawn nor what holds them', { timeout: 180000 }, async () => {
  const { page, extra } = await openLine();
  const drawnElements = await page.evaluate(() => document.querySelectorAll('[data-direct-line="o1"] .convo-scroll *').length);
  assert.ok(drawnElements > 50, `${drawnElements} elements drawn`);
  const { elements: restyled, forWhatTheyHold } = await restyledWhile(page, async () => {
    extra.push({ note_id: 'arrived', created_at: NOW_S, direction: 'report', origin: '', body: 'A new report.' });
    await page.evaluate(async () => {
      await (await import('/src/conversations/chats-hooks.js')).chatsHooks.loadOwnerLine('o1', { force: true });
    });
    await page.waitForFunction(() => document.querySelector('[data-direct-line="o1"] [data-cv-mid="dl:o1:arrived"]'));
    await frames(page);
  });
  assert.ok(atEnd(await lineFacts(page)), 'the view came down to the new note');
  assert.ok(restyled > 0, 'the new note was styled');
  assert.ok(restyled * 4 < drawnElements, `${restyled} elements restyled for one note beside ${drawnElements} drawn`);
  assert.deepEqual([...new Set(forWhatTheyHold)], [], 'no container is restyled for the note it holds');
  // The screen scrolls in its panes, never as a whole: it keeps no strip at
  // its right edge for a scrollbar it cannot show.
  const edge = await page.evaluate(() => {
    const gallery = document.querySelector('[data-shell-gallery]');
    return { kept: gallery.offsetWidth - gallery.clientWidth,
      pane: Math.round(document.querySelector('.direct-line-layout').getBoundingClientRect().right), window: innerWidth };
  });
  assert.deepEqual(edge, { kept: 0, pane: edge.window, window: edge.window }, 'the line reaches the window\'s right edge');
  await page.close();
});
