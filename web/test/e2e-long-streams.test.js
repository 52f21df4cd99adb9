// End to end: a contact conversation of 2,000 messages, a group room of
// 2,000 messages and a contact conversation of 2,000 file transfers, in
// headless Chromium through the page host. Each draws only the rows near its
// view and still reads as the whole list: it opens where it opens (a contact
// conversation on its newest row, a room on its first), scrolling to the top
// shows the oldest row, older rows loading above the reader leave the row
// they read where it was (the engine's own scroll anchoring is turned off, as
// WebKitGTK has none), and a row far from the view that the owner reaches —
// a message search's jump, a message whose menu is open, a row whose words
// are selected — is drawn and stays drawn.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { animationFrames as frames, openAnsweredPage, pageUntil as until, withHostAndBrowser } from './e2e-harness.js';

let base;
let browser;
withHostAndBrowser('quillmere-e2e-long-streams-', (started) => ({ base, browser } = started));

const COUNT = 2000;
const OLDER = 120;
const NOW_S = Math.floor(Date.now() / 1000);

// Texts of one to five lines, so drawn rows differ from the height a gap guesses for them.
const words = (i) => `Message ${i}. ${'Look into the plans for the week and write down what changed since then. '.repeat(Math.abs(i) % 5)}`;
// Row `i` of a list, oldest first; rows below 0 are the older ones a later read brings.
const at = (i, step) => NOW_S - (COUNT - i) * step;
const span = (older) => Array.from({ length: COUNT + (older ? OLDER : 0) }, (_, k) => k - (older ? OLDER : 0));

const fixtures = {
  // The daemon answers newest first.
  messages: (older) => span(older).map((i) => ({ message_id: `m${i}`, contact_id: 'c1',
    direction: i % 3 === 0 ? 'outgoing' : 'incoming', content_type: 'text', body: words(i), created_at: at(i, 240),
    delivery_state: i % 3 === 0 ? 'read' : '' })).reverse(),
  transfers: (older) => span(older).map((i) => ({ transfer_id: `t${i}`, contact_id: 'c2',
    direction: i % 2 ? 'incoming' : 'outgoing', file_name: `report-${i}.pdf`, file_size: 2048 + Math.abs(i),
    status: 'completed', created_at: at(i, 300) })).reverse(),
  entries: (older) => span(older).map((i) => ({ message_id: `g${i}`, direction: i % 5 === 0 ? 'outgoing' : 'incoming',
    content_type: 'text', body: words(i), created_at: at(i, 30) * 1000, sender_quillmere_id: i % 5 === 0 ? null : 'q-bo' }))
    .reverse(),
};

function answer(command, args, older) {
  const contacts = ['c0', 'c1', 'c2'].map((id) => ({ contact_id: id, name: `Contact ${id}`, name_source: 'peer_display_name' }));
  const summary = (id, kind) => ({ identity: 'o1', conversation_id: id, kind, display_name: id === 'g1' ? 'Plans' : `Contact ${id}`,
    last_message_preview: 'Preview', last_activity_at: NOW_S, owner_unread_count: 0, teammate_unread_count: 0,
    owner_read_at: null, owner_device: null });
  const members = [{ quillmere_id: 'self-o1', is_self: true, display_name: 'Pim' }, { quillmere_id: 'q-bo', display_name: 'Bo' }];
  return {
    desktop_projection_snapshot: { roster: [{ orvik_id: 'o1', display_name: 'Pim', codename: 'Pim', status: 'on' }],
      default_orvik: 'o1', errors: [] },
    desktop_conversation_summaries: { conversations: [summary('c0', 'contact'), summary('c1', 'contact'),
      summary('c2', 'contact'), summary('g1', 'group')], direct: [], sources: [], cached: false, as_of_ms: 1 },
    desktop_conversation_activity: { orviks: [] },
    desktop_contact_list: { contacts },
    desktop_contact_history: { messages: args.contactId === 'c1' ? fixtures.messages(older.c1) : [], connection_events: [],
      skill_activities: [], file_offer_activities: [] },
    desktop_transfer_history: { transfers: args.contactId === 'c2' ? fixtures.transfers(older.c2) : [] },
    desktop_group_list: { orvik_id: 'o1', groups: [{ group_id: 'g1', name: 'Plans', lifecycle_state: 'active' }],
      invited_groups: [], membership_states: null },
    desktop_group_members: { orvik_id: 'o1', group_id: 'g1', members, invitations: [], lifecycle_state: 'active',
      membership_state: '', membership_message: '' },
    desktop_group_settings: { orvik_id: 'o1', group_id: 'g1', settings: { join_mode: 'invite_only' } },
    desktop_group_history: { orvik_id: 'o1', group_id: 'g1', entries: fixtures.entries(older.g1), next_cursor: null },
    desktop_group_broadcast_status: { status: 'not_found' },
    desktop_owner_line_pending: { data: { count: 0, tasks: [] } },
    desktop_projection_connect_bot: { status: 'connected' },
  }[command];
}

// Each list: the conversation it is, its scroller, its rows' keys oldest
// first, whether it opens on its newest row, the read that brings older rows,
// how many rows the page holds, and how the owner reaches a far row.
const LISTS = [
  { name: 'contact stream', selected: 'c:o1:c1', older: 'c1', scroller: '[data-contacts-stream]', rowKey: (i) => `message:m${i}`,
    opensAtNewest: true, reach: 'jump',
    reread: async () => (await import('/src/conversations/contact-pane.js')).loadContactHistory('o1', 'c1', true),
    held: async (n) => ((await import('/src/core/app-state.js')).state.contactHistory?.['o1::c1']?.rows?.length ?? 0) >= n },
  { name: 'group room', selected: 'g:g1', older: 'g1', scroller: '[data-group-pane] .convo-stream', rowKey: (i) => `m:g${i}`,
    opensAtNewest: true, reach: 'menu',
    reread: async () => (await import('/src/groups/group-data.js')).loadGroupHistory('o1', 'g1', true),
    held: async (n) => {
      const { state } = await import('/src/core/app-state.js');
      return (Object.entries(state.chats.groups ?? {}).find(([key]) => key.includes('g1'))?.[1]?.entries?.length ?? 0) >= n;
    } },
  { name: 'transfers', selected: 'c:o1:c2', older: 'c2', scroller: '[data-contacts-stream]', rowKey: (i) => `file:t${i}`,
    opensAtNewest: true, reach: 'selection',
    reread: async () => (await import('/src/conversations/contact-files.js')).loadContactFiles('o1', 'c2', true),
    held: async (n) => {
      const { state } = await import('/src/core/app-state.js');
      return (Object.entries(state.contactFiles ?? {}).find(([key]) => key.endsWith('::c2'))?.[1]?.rows?.length ?? 0) >= n;
    } },
];

async function openList(list) {
  const older = { c1: false, c2: false, g1: false };
  const page = await openAnsweredPage(browser, base, (command, args) => answer(command, args, older),
    { unanchored: ['.convo-scroll', '.convo-stream'] });
  await page.evaluate(async (selected) => {
    const { state } = await import('/src/core/app-state.js');
    state.view = 'chats';
    state.chats.selected = selected;
    (await import('/src/frame/frame.js')).render();
  }, list.selected);
  await until(page, list.held, COUNT, `${list.name}: ${COUNT} rows read`);
  await until(page, (selector) => Boolean(document.querySelector(selector)?.querySelector('[data-keyed-list] > [data-stable-key]')),
    list.scroller, `${list.name}: rows drawn`);
  await frames(page);
  return { page, older };
}

// What the list shows now: the keys of the rows drawn, the scroll figures,
// the gaps, and the first row reaching into the view with its distance from
// the view's top.
const facts = (page, list) => page.evaluate(async (selector) => {
  const scroller = document.querySelector(selector);
  const body = scroller.querySelector('[data-keyed-list]');
  const top = scroller.getBoundingClientRect().top;
  const rows = Array.from(body.children).filter((el) => !el.classList.contains('stream-gap'));
  const first = rows.find((el) => el.getBoundingClientRect().bottom > top);
  const gaps = Array.from(body.children).filter((el) => el.classList.contains('stream-gap'));
  return { drawn: rows.map((el) => el.getAttribute('data-stable-key')),
    scrollTop: scroller.scrollTop, scrollHeight: scroller.scrollHeight, clientHeight: scroller.clientHeight,
    gaps: gaps.length, gapsHidden: gaps.every((gap) => gap.getAttribute('aria-hidden') === 'true'),
    first: first?.getAttribute('data-stable-key') ?? '', firstAt: first ? first.getBoundingClientRect().top - top : 0 };
}, list.scroller);

// The list's whole length as the owner finds it: the rows the list draws as
// its view is scrolled from the top to the end, one view at a time, each view
// waited for until no gap stands in it. The view is put back where it was.
const wholeLength = (page, list) => page.evaluate(async (selector) => {
  const scroller = document.querySelector(selector);
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const children = () => Array.from(scroller.querySelector('[data-keyed-list]').children);
  const gapInView = () => {
    const view = scroller.getBoundingClientRect();
    return children().some((el) => el.classList.contains('stream-gap') && el.getBoundingClientRect().bottom > view.top
      && el.getBoundingClientRect().top < view.bottom);
  };
  const was = scroller.scrollTop;
  const seen = new Set();
  scroller.scrollTop = 0;
  for (;;) {
    // A view the last drawing already covers is read at once; else the list draws it on the scroll's frame.
    for (let frames = 0; gapInView(); frames += 1) {
      if (frames === 600) throw new Error(`a gap still stands in the view at ${scroller.scrollTop}px`);
      await frame();
    }
    for (const el of children()) if (!el.classList.contains('stream-gap')) seen.add(el.getAttribute('data-stable-key'));
    if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1) break;
    scroller.scrollTop += scroller.clientHeight;
  }
  scroller.scrollTop = was;
  await frame();
  return seen.size;
}, list.scroller);

const scrollTo = (page, list, where) => page.evaluate(([selector, to]) => {
  const scroller = document.querySelector(selector);
  scroller.scrollTop = to === 'middle' ? Math.round(scroller.scrollHeight / 2) : to;
}, [list.scroller, where]);

// Where a drawn row stands below the top of the view, or null when it is not drawn.
const rowAt = (page, list, key) => page.evaluate(([selector, wanted]) => {
  const scroller = document.querySelector(selector);
  const row = Array.from(scroller.querySelector('[data-keyed-list]').children)
    .find((el) => el.getAttribute('data-stable-key') === wanted);
  return row ? row.getBoundingClientRect().top - scroller.getBoundingClientRect().top : null;
}, [list.scroller, key]);

// Reaches row `i`, far from the view, as an owner would; answers the key of the row reached.
async function reach(page, list, i) {
  if (list.reach === 'jump') {
    await page.evaluate(async (id) => {
      const { state } = await import('/src/core/app-state.js');
      state.chats.messageJump = { orvikId: 'o1', contactId: 'c1', messageId: id };
      (await import('/src/frame/frame.js')).render();
    }, `m${i}`);
    await until(page, ([selector, mid]) => {
      const scroller = document.querySelector(selector);
      const bubble = document.activeElement;
      if (bubble?.getAttribute('data-cv-mid') !== mid) return false;
      const view = scroller.getBoundingClientRect();
      const box = bubble.getBoundingClientRect();
      return box.top >= view.top && box.bottom <= view.bottom;
    }, [list.scroller, `c:o1:c1:m${i}`], `the jump to m${i}`);
    return list.rowKey(i);
  }
  // The menu or the selection is taken on a row near the end, then the owner scrolls far away.
  const key = list.rowKey(i);
  await scrollTo(page, list, 1e9);
  await frames(page);
  await until(page, ([selector, wanted]) => {
    const scroller = document.querySelector(selector);
    const row = Array.from(scroller.querySelectorAll('[data-keyed-list] > *')).find((el) => el.getAttribute('data-stable-key') === wanted);
    if (!row) return false;
    row.scrollIntoView({ block: 'center' });
    return true;
  }, [list.scroller, key], `row ${key} drawn`);
  await frames(page);
  if (list.reach === 'menu') {
    const bubble = await page.evaluateHandle(([selector, wanted]) => Array.from(document.querySelector(selector)
      .querySelectorAll('[data-keyed-list] > *')).find((el) => el.getAttribute('data-stable-key') === wanted)
      .querySelector('.bubble'), [list.scroller, key]);
    await bubble.click({ button: 'right' });
    await until(page, async () => Boolean((await import('/src/core/app-state.js')).state.chats.ctxMenu), null, 'the menu');
  } else {
    // The owner selects the row's words, as for a copy.
    await page.evaluate(([selector, wanted]) => {
      const row = Array.from(document.querySelector(selector).querySelectorAll('[data-keyed-list] > *'))
        .find((el) => el.getAttribute('data-stable-key') === wanted);
      const range = document.createRange();
      range.selectNodeContents(row.querySelector('[data-conversation-file-row]'));
      getSelection().removeAllRanges();
      getSelection().addRange(range);
    }, [list.scroller, key]);
  }
  await scrollTo(page, list, 'middle');
  await frames(page);
  return key;
}

for (const list of LISTS) {
  test(`${list.name} of 2,000 rows: a few screens drawn, the oldest at the top, the place kept as older rows load, a far row reached`,
    { timeout: 240000 }, async () => {
      const { page, older } = await openList(list);
      const opened = await facts(page, list);
      const whole = await wholeLength(page, list);
      assert.ok(whole >= COUNT, `${whole} rows in the list`);
      assert.ok(opened.drawn.length > 0 && opened.drawn.length < 150, `drawn ${opened.drawn.length}`);
      assert.ok(opened.gaps >= 1 && opened.gapsHidden);
      assert.ok(opened.scrollHeight > COUNT * 40, `scroll height ${opened.scrollHeight}`);
      if (list.opensAtNewest) {
        assert.ok(opened.drawn.includes(list.rowKey(COUNT - 1)), 'the newest row drawn');
        assert.ok(opened.scrollHeight - opened.clientHeight - opened.scrollTop < 2, 'opened at the newest row');
      } else {
        assert.equal(opened.drawn[0], list.rowKey(0));
        assert.equal(opened.scrollTop, 0);
      }

      // The top of the scroll shows the oldest row.
      await scrollTo(page, list, 0);
      await until(page, ([selector, key]) => {
        const scroller = document.querySelector(selector);
        const first = scroller.querySelector('[data-keyed-list] > :not(.stream-gap)');
        const at = first ? first.getBoundingClientRect().top - scroller.getBoundingClientRect().top : -1;
        return first?.getAttribute('data-stable-key') === key && scroller.scrollTop === 0 && at >= 0 && at < scroller.clientHeight;
      }, [list.scroller, list.rowKey(0)], `${list.name}: the oldest row at the top`);
      const top = await facts(page, list);
      assert.ok(top.drawn.length < 150 && !top.drawn.includes(list.rowKey(COUNT - 1)), `drawn ${top.drawn.length}`);

      // Older rows loading above the reader leave the row they read where it was.
      await scrollTo(page, list, 'middle');
      await frames(page);
      const reading = await facts(page, list);
      assert.ok(reading.first && reading.first !== list.rowKey(0), `reading ${reading.first}`);
      older[list.older] = true;
      await page.evaluate(list.reread);
      await until(page, list.held, COUNT + OLDER, `${list.name}: the older rows read`);
      await frames(page);
      const moved = await rowAt(page, list, reading.first);
      assert.notEqual(moved, null, `${reading.first} still drawn`);
      assert.ok(Math.abs(moved - reading.firstAt) < 2, `${reading.first} at ${moved}px, was at ${reading.firstAt}px`);
      const after = await facts(page, list);
      const grown = await wholeLength(page, list);
      assert.ok(grown >= COUNT + OLDER && after.drawn.length < 150, `drawn ${after.drawn.length} of ${grown}`);

      // A far row the owner reaches is drawn, and stays drawn while the view is elsewhere.
      const far = list.reach === 'jump' ? 20 : COUNT - 2;
      const key = await reach(page, list, far);
      const reached = await facts(page, list);
      assert.ok(reached.drawn.includes(key), `${key} drawn`);
      assert.ok(reached.drawn.length < 150, `drawn ${reached.drawn.length}`);
      if (list.reach !== 'jump') {
        const away = await rowAt(page, list, key);
        assert.ok(Math.abs(away) > 5000, `${key} is ${away}px from the view`);
        const holds = await page.evaluate(async ([wanted, how, name]) => {
          if (how === 'menu') return (await import('/src/core/app-state.js')).state.chats.ctxMenu?.mid?.endsWith(`:${wanted.slice(2)}`);
          return getSelection().anchorNode?.isConnected && getSelection().toString().includes(name);
        }, [key, list.reach, `report-${far}.pdf`]);
        assert.ok(holds, `the ${list.reach} still on ${key}`);
      }
      if (list.reach === 'selection') {
        // Stretched by a Shift-click a few hundred rows up, the selection takes every row between, drawn
        // or not before: a copy misses none of their words.
        const near = COUNT - 300;
        await page.evaluate((selector) => { document.querySelector(selector).scrollTop = 1e9; }, list.scroller);
        await until(page, ([selector, wanted]) => {
          const scroller = document.querySelector(selector);
          const row = Array.from(scroller.querySelectorAll('[data-keyed-list] > *'))
            .find((el) => el.getAttribute('data-stable-key') === wanted);
          if (row) row.scrollIntoView({ block: 'center' });
          else scroller.scrollTop -= scroller.clientHeight;
          return Boolean(row);
        }, [list.scroller, list.rowKey(near)], `row ${list.rowKey(near)} drawn`);
        await page.evaluate(([selector, wanted]) => {
          const row = Array.from(document.querySelector(selector).querySelectorAll('[data-keyed-list] > *'))
            .find((el) => el.getAttribute('data-stable-key') === wanted);
          getSelection().extend(row.querySelector('[data-conversation-file-row]'), 0);
        }, [list.scroller, list.rowKey(near)]);
        const names = Array.from({ length: COUNT - 2 - near }, (_, k) => `report-${near + k}.pdf`);
        await until(page, (wanted) => {
          const words = getSelection().toString();
          return wanted.every((name) => words.includes(name));
        }, names, `every file name from report-${near}.pdf to report-${COUNT - 3}.pdf in the selection`);
      }
      await page.close();
    });
}
