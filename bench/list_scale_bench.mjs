#!/usr/bin/env node
// Four 2,000-row lists in headless Chromium, each beside its floors in the
// same tab, run by hand:
//
//   node bench/list_scale_bench.mjs [-n rounds] [--only=chats|contact|group|transfers|direct ...]
//     [--profile=firstPaint|open|click|gesture|one] [<checkout>]
//
// The lists: the Chats list of one orvik with 2,000 contact conversations, a
// contact stream of 2,000 messages, a group room of 2,000 entries, a
// contact conversation of 2,000 file transfers and the orvik's Direct line
// of 2,000 notes. A stand-in shell answers the
// reads each needs, each after its own few milliseconds, and turns every
// other command down, so no daemon or page host is needed. Timed, each round
// (script and layout: every step ends in a forced layout):
//   - first paint: the list shown from another screen or conversation, the
//     data at hand; floor: the same HTML set as innerHTML with every row laid
//     out (what a list that draws every row costs);
//   - open: the same, followed to the end of the paint the read's answer
//     brings; the render passes are counted; floor: the same HTML set as
//     innerHTML under the page's own styles;
//   - click: the list opened by the owner's click (the rail's Chats item, or
//     the conversation's row in the list), followed to the end of its paint
//     like `open`; floor: the HTML the page drew (the rows drawn, gaps
//     standing for the others) set as innerHTML under the page's own styles;
//   - from the gesture: the owner on the Team board clicks the rail (the
//     Chats item, the orvik, or Groups for a room), then the row (none for
//     the Chats list and the orvik's own Direct line, which the orvik's click
//     opens), each followed to the end of its paints; printed with the part
//     before the row's click; floor: as for `click`; beside it the two
//     screens the gesture draws, each as innerHTML: the screen the rail's
//     click shows, then the pane the row's click draws beside the list, which
//     no drawing of both screens goes below;
//   - one changed row: one row's data changed and the page repainted; floor:
//     that row's HTML parsed and put in place by hand. For transfers also a
//     file drawn in view, as the floor's row is.
// Printed: medians, p90, ratios, and the machine's load; with `--profile`
// the functions that took the most time in that step (of their own, and
// with what they called; for `click` only the click and its paints), and
// its layouts and style recalculations, each by the script that forced it.
import os from 'node:os';
import {
  median, openPastFirstRun, p90, parseArgs, sized, topSelfTimes, topTotalTimes, tracedLayouts, withBenchBrowser,
} from './page_bench_kit.mjs';

const ROWS = sized(2000, 200);

// The stand-in shell: one orvik `o1`, contacts `c0` (three messages) and
// `c1` … (`c1` carries the long stream, `c2` the 2,000 transfers), a group
// room `g1`, and as many contact conversations as `conversations` asks. The
// orvik's daemon runs, as an owner's does: its workspace connects and its
// owner line reads (`notes` of them). With `files`, each file's verdict is
// read (a copy on this computer), as an open conversation of files reads them.
function shellStandIn({ rows, conversations, files = false, notes = 0 }) {
  const now = Math.floor(Date.now() / 1000);
  const line = Array.from({ length: notes }, (_, i) => ({
    note_id: `n${i}`, created_at: now - (notes - i) * 240, direction: i % 2 ? 'report' : 'order', origin: i % 2 ? '' : 'owner',
    body: `Task ${i}: look into the plans for the week, with a few more words to wrap.`,
    owner_state: i % 2 ? null : { contract_version: 2, state: 'replied', since: now - (notes - i) * 240 + 60 },
  }));
  const roster = [{ orvik_id: 'o1', display_name: 'Pim', status: 'on' }];
  const contact = (i) => ({ contact_id: `c${i}`, name: `Contact ${i}`, name_source: 'peer_display_name' });
  const contacts = Array.from({ length: Math.max(3, conversations) }, (_, i) => contact(i));
  const messages = (contactId, count) => Array.from({ length: count }, (_, i) => ({
    message_id: `${contactId}-m${i}`, contact_id: contactId, direction: i % 3 === 0 ? 'outgoing' : 'incoming',
    content_type: 'text', body: `Message ${i} about the plans for the week, with a few more words to wrap.`,
    created_at: now - (count - i) * 240, delivery_state: i % 3 === 0 ? 'read' : '',
  })).reverse();
  const transfers = (contactId, count) => Array.from({ length: count }, (_, i) => ({
    transfer_id: `t${i}`, contact_id: contactId, direction: i % 2 ? 'incoming' : 'outgoing', file_name: `report-${i}.pdf`,
    file_size: 2048 + i, status: 'completed', created_at: now - (count - i) * 300,
  })).reverse();
  const histories = { c0: messages('c0', 3), c1: messages('c1', rows), c2: [] };
  const summary = (i) => ({ identity: 'o1', conversation_id: `c${i}`, kind: 'contact', display_name: `Contact ${i}`,
    last_message_preview: `Preview ${i}`, last_activity_at: now - i * 60, owner_unread_count: i % 5, teammate_unread_count: 0,
    owner_read_at: null, owner_device: null });
  const members = [{ quillmere_id: 'self-o1', is_self: true, display_name: 'Pim' }, { quillmere_id: 'q-bo', display_name: 'Bo' }];
  const groupHistory = Array.from({ length: rows }, (_, i) => ({ message_id: `g${i}`,
    direction: i % 5 === 0 ? 'outgoing' : 'incoming', content_type: 'text', body: `Message ${i} about the week's plan`,
    created_at: (now - (rows - i) * 30) * 1000, sender_quillmere_id: i % 5 === 0 ? null : 'q-bo' })).reverse();
  const answers = {
    desktop_projection_snapshot: () => ({ roster, default_orvik: 'o1', errors: [] }),
    desktop_conversation_summaries: () => ({
      conversations: [...Array.from({ length: Math.max(3, conversations) }, (_, i) => summary(i)), { identity: 'o1', conversation_id: 'g1', kind: 'group', display_name: 'Plans', last_message_preview: 'Message',
        last_activity_at: now, owner_unread_count: 0, teammate_unread_count: 0, owner_read_at: null, owner_device: null }],
      direct: [], sources: [], cached: false, as_of_ms: 1 }),
    desktop_conversation_activity: () => ({ orviks: [] }),
    desktop_contact_list: () => ({ contacts }),
    desktop_contact_history: (args) => ({ messages: histories[args.contactId] ?? [], connection_events: [],
      skill_activities: [], file_offer_activities: [] }),
    desktop_transfer_history: (args) => ({ transfers: args.contactId === 'c2' ? transfers('c2', rows) : [] }),
    desktop_group_list: () => ({ orvik_id: 'o1', groups: [{ group_id: 'g1', name: 'Plans', lifecycle_state: 'active' }],
      invited_groups: [], membership_states: null }),
    desktop_group_members: () => ({ orvik_id: 'o1', group_id: 'g1', members, invitations: [], lifecycle_state: 'active',
      membership_state: '', membership_message: '' }),
    desktop_group_settings: () => ({ orvik_id: 'o1', group_id: 'g1', settings: { join_mode: 'invite_only' } }),
    desktop_group_history: () => ({ orvik_id: 'o1', group_id: 'g1', entries: groupHistory, next_cursor: null }),
    desktop_group_broadcast_status: () => ({ status: 'not_found' }),
  };
  answers.desktop_owner_line_since = (args) => ({ notes: line.filter((note) => note.created_at > args.lastCheckAt)
    .slice(0, args.limit), max_created_at: line.at(-1)?.created_at ?? 0 });
  answers.desktop_owner_line_pending = () => ({ data: { count: 0, tasks: [] } });
  answers.desktop_projection_connect_bot = () => ({ status: 'connected' });
  // Read once by the host on an owner's computer: turned down here, each
  // paint would ask again and log the failure.
  answers.desktop_hidden_rooms_list = () => ({ hidden: [] });
  answers.desktop_projection_field_office = () => ({ history: [] });
  if (files) {
    answers.desktop_transfer_local_resource = (args) => ({ state: 'available', message: '',
      file_name: `${args.transferId}.pdf`, file_size: 2048, resource_ref: `r-${args.transferId}` });
  }
  // Each read answers after its own delay, as a daemon's reads do, so reads
  // started together settle apart; the bench waits for every one.
  const delays = { desktop_contact_history: 40, desktop_transfer_history: 25, desktop_contact_list: 15,
    desktop_conversation_summaries: 30, desktop_group_history: 35, desktop_group_members: 20,
    desktop_transfer_local_resource: 5 };
  window.benchInFlight = 0;
  const later = (command, work) => new Promise((resolve, reject) => {
    window.benchInFlight += 1;
    setTimeout(() => {
      window.benchInFlight -= 1;
      try {
        resolve(work());
      } catch (failure) {
        reject(failure);
      }
    }, delays[command] ?? 10);
  });
  window.QuillmereShell = {
    core: {
      invoke: (command, args) => later(command, () => {
        if (!answers[command]) throw new Error('Not answered in this bench.');
        return answers[command](args ?? {});
      }),
    },
    event: { listen: async () => () => {} },
  };
}

// Installed in the tab: the steps of one list. `list` names it; each list
// has where it is shown (`show`), where it is not (`hide`), the element
// holding its rows, how many rows it has, and one row changed.
async function installBench(list) {
  const { state } = await import('/src/core/app-state.js');
  const { render, frameHooks } = await import('/src/frame/frame.js');
  const { forgetRegion } = await import('/src/frame/dom-morph.js');
  // An older checkout draws every row and has neither, and holds its list in the screen's module.
  const screen = await import('/src/conversations/chats-list.js').catch(() => import('/src/conversations/chats-screen.js'));
  const chatListWholePlaces = screen.chatListWholePlaces ?? (() => null);
  const chatListRowKeys = screen.chatListRowKeys
    ?? (() => Array.from(document.querySelectorAll('.list-pane [data-cv-row]'), (el) => el.getAttribute('data-cv-row')));
  const { rowHtml } = await import('/src/frame/keyed-list.js');
  const { windowedPlaces = () => null } = await import('/src/frame/list-window.js').catch(() => ({}));
  // A list drawn near its view stands for all its rows: each one's HTML, drawn or not.
  const keyedBody = (holder) => (holder?.matches('[data-keyed-list]') ? holder : holder?.querySelector('[data-keyed-list]'));
  const wholeRows = (holder) => {
    const body = keyedBody(holder);
    const places = body ? windowedPlaces(body) : null;
    return places ? places.map(rowHtml).join('') : null;
  };
  const countIn = (holder, selector) => {
    const html = wholeRows(holder);
    if (html === null) return holder.querySelectorAll(selector).length;
    const template = document.createElement('template');
    template.innerHTML = html;
    return template.content.querySelectorAll(selector).length;
  };
  let passes = 0;
  const begin = frameHooks.beginPass;
  frameHooks.beginPass = () => {
    passes += 1;
    return typeof begin === 'function' ? begin() : null;
  };
  const gallery = () => document.querySelector('[data-shell-gallery]');
  const layout = () => void document.body.offsetHeight;
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const quiet = async () => {
    // Settled when no read is out and two frames pass with no render; a page
    // that goes on reading or repainting ends the bench, saying so.
    const deadline = performance.now() + 120_000;
    for (let seen = -1; seen !== passes || window.benchInFlight > 0;) {
      if (performance.now() > deadline) {
        throw new Error(`${list}: still ${window.benchInFlight} reads out and repainting after 2 minutes (${passes} passes)`);
      }
      seen = passes;
      await frame();
      await frame();
    }
  };
  let turn = 0;
  const lists = {
    chats: {
      show: () => { state.view = 'chats'; state.chats.filterSet = { o1: true }; state.chats.railView = 'orvik'; },
      hide: () => { state.view = 'desktop'; },
      opener: () => document.querySelector('.nav-item[data-nav="chats"]'),
      holder: () => document.querySelector('.chat-list-body'),
      // The list's rows, drawn near the view or standing in a gap.
      rows: () => chatListRowKeys().length,
      drawn: (el) => el.querySelectorAll('[data-cv-row]').length,
    },
    contact: {
      show: () => { state.view = 'chats'; state.chats.selected = 'c:o1:c1'; },
      opener: () => document.querySelector('[data-cv-open="c:o1:c1"]'),
      hide: () => { state.view = 'chats'; state.chats.selected = 'c:o1:c0'; },
      holder: () => document.querySelector('[data-contacts-stream]'),
      rows: (el) => countIn(el, '[data-cv-mid]'),
      drawn: (el) => el.querySelectorAll('[data-cv-mid]').length,
    },
    group: {
      show: () => { state.view = 'chats'; state.chats.selected = 'g:g1'; },
      opener: () => document.querySelector('[data-cv-open="g:g1"]'),
      hide: () => { state.view = 'chats'; state.chats.selected = 'c:o1:c0'; },
      holder: () => document.querySelector('[data-group-pane] .group-stream'),
      rows: (el) => countIn(el, '.bubble'),
      drawn: (el) => el.querySelectorAll('.bubble').length,
    },
    transfers: {
      show: () => { state.view = 'chats'; state.chats.selected = 'c:o1:c2'; },
      opener: () => document.querySelector('[data-cv-open="c:o1:c2"]'),
      hide: () => { state.view = 'chats'; state.chats.selected = 'c:o1:c0'; },
      holder: () => document.querySelector('[data-contacts-stream]'),
      rows: (el) => countIn(el, '[data-conversation-file-row]'),
      drawn: (el) => el.querySelectorAll('[data-conversation-file-row]').length,
    },
    direct: {
      show: () => { state.view = 'chats'; state.selectedOrvikId = 'o1'; state.chats.selected = 'dl:o1'; },
      opener: () => document.querySelector('[data-cv-open="dl:o1"]'),
      hide: () => { state.view = 'chats'; state.chats.selected = 'c:o1:c0'; },
      holder: () => document.querySelector('[data-direct-line="o1"]'),
      rows: (el) => countIn(el, '[data-cv-mid]'),
      drawn: (el) => el.querySelectorAll('[data-cv-mid]').length,
    },
  };
  const chosen = lists[list];
  const timed = (step) => {
    const start = performance.now();
    step();
    layout();
    return performance.now() - start;
  };
  // A floor: the gallery's current HTML parsed into a fresh element in its
  // place (`every` lays every row out), then the page's own paint put back.
  // A list that draws only the rows near its view gets every row back in the
  // floor's HTML: the floor stands for drawing the whole list.
  const wholeHtml = (host) => {
    const html = host.innerHTML;
    const places = list === 'chats' ? chatListWholePlaces() : null;
    const holder = chosen.holder();
    const body = places ? host.querySelector('.chat-list-body') : keyedBody(holder);
    const rows = places ? places.map(rowHtml).join('') : wholeRows(holder);
    if (!body || rows === null) return html;
    const drawn = body.outerHTML;
    return html.replace(drawn, drawn.replace(body.innerHTML, rows));
  };
  const floorOf = (every) => {
    const host = gallery();
    const html = wholeHtml(host);
    const copy = host.cloneNode(false);
    if (every) copy.classList.add('bench-every-row');
    const ms = timed(() => {
      copy.innerHTML = html;
      host.replaceWith(copy);
    });
    copy.replaceWith(host);
    layout();
    return ms;
  };
  if (!document.getElementById('bench-every-row')) {
    const style = document.createElement('style');
    style.id = 'bench-every-row';
    style.textContent = '.bench-every-row * { content-visibility: visible !important; }';
    document.head.append(style);
  }
  // The time of every render pass `step` causes until the page is quiet, each ended by a forced layout.
  const followed = async (step) => {
    let spent = 0;
    const end = frameHooks.endPass;
    let started = 0;
    const beginNow = frameHooks.beginPass;
    frameHooks.beginPass = () => { started = performance.now(); return beginNow(); };
    frameHooks.endPass = (pass) => {
      if (typeof end === 'function') end(pass);
      layout();
      spent += performance.now() - started;
    };
    try {
      step();
      await quiet();
    } finally {
      frameHooks.beginPass = beginNow;
      frameHooks.endPass = end;
    }
    return spent;
  };
  // The floor of a list opened by a click: the rows drawn near the view,
  // set again as innerHTML of the list's host (the gallery, or `host`), then
  // the host put back.
  const drawnFloor = (host = gallery()) => {
    const html = host.innerHTML;
    const copy = host.cloneNode(false);
    const floor = timed(() => {
      copy.innerHTML = html;
      host.replaceWith(copy);
    });
    copy.replaceWith(host);
    layout();
    return floor;
  };
  window.benchSteps = {
    // The list shown with its data at hand: the first pass alone.
    firstPaint: async () => {
      chosen.hide();
      render();
      await quiet();
      const ms = timed(() => { chosen.show(); render(); });
      await quiet();
      const floor = floorOf(true);
      return { ms, floor };
    },
    // The list shown, followed until the page is quiet: every pass counted.
    open: async () => {
      chosen.hide();
      render();
      await quiet();
      const before = passes;
      const spent = await followed(() => { chosen.show(); render(); });
      const floor = floorOf(false);
      const holder = chosen.holder();
      return { ms: spent, passes: passes - before, floor, rows: holder ? chosen.rows(holder) : 0 };
    },
    // The list opened by a click (after `clickReady`), followed until the
    // page is quiet; the floor is the HTML drawn, rows near the view only,
    // set as innerHTML.
    clickReady: async () => {
      chosen.hide();
      // The conversations are clicked where the owner finds them: in the orvik's own list.
      if (list === 'group') Object.assign(state.chats, { filterSet: {}, railView: 'groups' });
      else if (list !== 'chats') Object.assign(state.chats, { filterSet: { o1: true }, railView: 'orvik' });
      render();
      await quiet();
    },
    click: async () => {
      const opener = chosen.opener();
      if (!opener) throw new Error(`${list}: nothing to click`);
      const spent = await followed(() => opener.click());
      const floor = drawnFloor();
      return { ms: spent, floor };
    },
    // From the owner's gesture: on the Team board, the rail's click, then
    // the row's (for a list the rail's click does not open by itself).
    gesture: async () => {
      state.view = 'desktop';
      render();
      await quiet();
      const rail = list === 'chats' ? document.querySelector('.nav-item[data-nav="chats"]')
        : document.querySelector(list === 'group' ? '[data-rail="groups"]' : '[data-rail-orvik="o1"]');
      if (!rail) throw new Error(`${list}: no rail item to click`);
      const before = await followed(() => rail.click());
      let after = 0;
      if (list !== 'chats' && list !== 'direct') {
        const opener = chosen.opener();
        if (!opener) throw new Error(`${list}: no row to click after the rail's`);
        after = await followed(() => opener.click());
      }
      if (!chosen.holder()) throw new Error(`${list}: the gesture did not open the list`);
      const floor = drawnFloor();
      return { ms: before + after, before, floor };
    },
    // What the gesture cannot go below: the screen the rail's click shows
    // (the orvik's Direct line, or the rooms) drawn as innerHTML of the
    // gallery, and then the pane the row's click draws beside the list that
    // stays, as innerHTML of the pane. Null for a list the rail's click opens.
    screens: async () => {
      if (list === 'chats' || list === 'direct') return null;
      state.view = 'desktop';
      render();
      await quiet();
      const rail = document.querySelector(list === 'group' ? '[data-rail="groups"]' : '[data-rail-orvik="o1"]');
      await followed(() => rail.click());
      const first = drawnFloor();
      await followed(() => chosen.opener().click());
      const pane = document.querySelector('[data-shell-gallery] .chats-wrap > [data-chat-splitter]')?.nextElementSibling;
      if (!pane) throw new Error(`${list}: no pane beside the list`);
      return { first, pane: drawnFloor(pane) };
    },
    // One row's data changed: the message, transfer or summary it shows;
    // `inViewOnly`: a transfer drawn in view (the others change a row by its
    // place in the list, most often one beyond the view).
    one: async (inViewOnly = false) => {
      chosen.show();
      render();
      await quiet();
      turn += 1;
      // `apply` changes one row, `undo` puts the data back as read, so the
      // next round's reads find what they read before (else they repaint
      // the row back, and the next click pays for it).
      let apply;
      let undo;
      if (list === 'chats') {
        const read = state.chats.summaries;
        undo = () => { state.chats.summaries = read; };
        apply = () => {
          const summaries = state.chats.summaries;
          const rows = summaries.conversations;
          // A new message: its conversation's preview and time change, and
          // the daemon lists it first.
          const at = 1 + ((turn * 97) % (rows.length - 2));
          const changed = { ...rows[at], last_message_preview: `Changed ${turn}`,
            last_activity_at: Math.floor(Date.now() / 1000) + turn };
          state.chats.summaries = { ...summaries,
            conversations: [changed, ...rows.slice(0, at), ...rows.slice(at + 1)] };
        };
      } else if (list === 'contact') {
        const entry = state.contactHistory['o1::c1'];
        const read = entry.rows;
        undo = () => { entry.rows = read; };
        const at = (turn * 97) % entry.rows.length;
        apply = () => { entry.rows = entry.rows.map((row, i) => (i === at ? { ...row, body: `Changed ${turn}` } : row)); };
      } else if (list === 'direct') {
        const notes = state.ownerLines.o1;
        const read = state.ownerLines;
        undo = () => { state.ownerLines = read; };
        const at = notes.length - 1 - (turn % 5);
        apply = () => {
          const next = notes.slice();
          next[at] = { ...notes[at], body: `Changed ${turn}` };
          state.ownerLines = { ...state.ownerLines, o1: next };
        };
      } else if (list === 'group') {
        const histories = state.chats.groups;
        const key = Object.keys(histories).find((name) => name.includes('g1'));
        const read = histories[key];
        undo = () => { histories[key] = read; };
        apply = () => {
          const entry = histories[key];
          const at = (turn * 97) % entry.entries.length;
          histories[key] = { ...entry,
            entries: entry.entries.map((row, i) => (i === at ? { ...row, body: `Changed ${turn}` } : row)) };
        };
      } else {
        const key = Object.keys(state.contactFiles ?? {}).find((name) => name.endsWith('::c2'));
        const entry = state.contactFiles[key];
        const read = { files: state.contactFiles, rows: entry.rows };
        undo = () => {
          entry.rows = read.rows;
          state.contactFiles = read.files;
        };
        // A file drawn in view (near the middle of the rows drawn), or one chosen by its place in the list.
        const drawnIds = Array.from(chosen.holder().querySelectorAll('[data-conversation-file-transfer]'),
          (el) => el.getAttribute('data-conversation-file-transfer'));
        const inView = drawnIds[Math.floor(drawnIds.length / 2) + (turn % 3)];
        const drawnAt = inViewOnly ? entry.rows.findIndex((row) => row.transfer_id === inView) : -1;
        const at = drawnAt >= 0 ? drawnAt : (turn * 97) % entry.rows.length;
        apply = () => {
          entry.rows = entry.rows.map((row, i) => (i === at ? { ...row, file_name: `renamed-${turn}.pdf` } : row));
          state.contactFiles = { ...state.contactFiles, [key]: { ...entry } };
        };
      }
      const ms = timed(() => { apply(); render(); });
      // The floor: one row of the list parsed and put in its place by hand.
      const holder = chosen.holder();
      const shown = Array.from(holder.children).filter((el) => !el.classList.contains('chat-list-gap')
        && !el.classList.contains('stream-gap'));
      const row = shown[Math.floor(shown.length / 2)];
      const floor = timed(() => {
        const template = document.createElement('template');
        template.innerHTML = row.outerHTML;
        row.replaceWith(template.content);
      });
      undo();
      forgetRegion(gallery());
      render();
      layout();
      return { ms, floor };
    },
    rows: () => (chosen.holder() ? chosen.rows(chosen.holder()) : 0),
    drawn: () => (chosen.holder() ? (chosen.drawn ?? chosen.rows)(chosen.holder()) : 0),
  };
}

// Each list in a tab of its own, closed after it so its timers cost the next list nothing.
async function runList(freshPage, server, list, rounds, profiled) {
  const page = await freshPage();
  try {
    await openPastFirstRun(page, server, shellStandIn, { rows: ROWS, conversations: list === 'chats' ? ROWS : 3,
      files: list === 'transfers', notes: list === 'direct' ? ROWS : 0 });
    await page.evaluate(installBench, list);
    // The first opening, with nothing read yet: its passes run until the reads answered.
    const firstOpen = await page.evaluate(() => window.benchSteps.open());
    await page.waitForFunction((n) => window.benchSteps.rows() >= n, ROWS * 0.95, { timeout: 60000 });
    const session = profiled ? await page.context().newCDPSession(page) : null;
    if (session) {
      await session.send('Profiler.enable');
      await session.send('Profiler.setSamplingInterval', { interval: 100 });
    }
    const figures = { firstPaint: [], firstPaintFloor: [], open: [], openFloor: [], passes: [], click: [], clickFloor: [],
      gesture: [], gestureBefore: [], gestureFloor: [], screensFirst: [], screensPane: [],
      one: [], oneFloor: [],
      oneShown: [], oneShownFloor: [] };
    for (let round = 0, warm = sized(2, 0); round < rounds + warm; round += 1) {
      const step = async (name) => {
        const last = round === rounds + warm - 1;
        if (session && name === profiled) await session.send('Profiler.start');
        const evaluated = () => page.evaluate((which) => window.benchSteps[which](), name);
        const traced = session && name === profiled && last ? await tracedLayouts(session, evaluated) : null;
        const out = traced ? traced.out : await evaluated();
        if (session && name === profiled) {
          const { profile } = await session.send('Profiler.stop');
          if (last) {
            // The layouts of the step's page work: each one the script forced, by where, and the browser's own.
            const byFrom = new Map();
            for (const { kind, ms, from } of traced.layouts) {
              const key = `${kind} ${from || '(the browser, at a frame)'}`;
              const held = byFrom.get(key) ?? { count: 0, ms: 0 };
              byFrom.set(key, { count: held.count + 1, ms: held.ms + ms });
            }
            console.log(`${list}, ${name}: layouts and style recalculations in the last round`);
            for (const [key, { count, ms }] of [...byFrom].sort((a, b) => b[1].ms - a[1].ms)) {
              console.log(`  ${ms.toFixed(1).padStart(8)} ms  ${String(count).padStart(3)}x  ${key}`);
            }
            console.log(`${list}, ${name}: most time of their own in the last round`);
            for (const [fn, ms] of topSelfTimes(profile, 16)) console.log(`  ${ms.toFixed(1).padStart(8)} ms  ${fn}`);
            console.log(`${list}, ${name}: most time with what they called, in the last round`);
            for (const [fn, ms] of topTotalTimes(profile, 40)) console.log(`  ${ms.toFixed(1).padStart(8)} ms  ${fn}`);
          }
        }
        return out;
      };
      const first = await step('firstPaint');
      const open = await step('open');
      await page.evaluate(() => window.benchSteps.clickReady());
      const click = await step('click');
      const gesture = await step('gesture');
      const screens = await step('screens');
      const one = await step('one');
      const oneShown = list === 'transfers' ? await page.evaluate(() => window.benchSteps.one(true)) : null;
      if (round < warm) continue;
      if (oneShown) {
        figures.oneShown.push(oneShown.ms);
        figures.oneShownFloor.push(oneShown.floor);
      }
      figures.firstPaint.push(first.ms);
      figures.firstPaintFloor.push(first.floor);
      figures.open.push(open.ms);
      figures.openFloor.push(open.floor);
      figures.passes.push(open.passes);
      figures.click.push(click.ms);
      figures.clickFloor.push(click.floor);
      figures.gesture.push(gesture.ms);
      figures.gestureBefore.push(gesture.before);
      figures.gestureFloor.push(gesture.floor);
      if (screens) {
        figures.screensFirst.push(screens.first);
        figures.screensPane.push(screens.pane);
      }
      figures.one.push(one.ms);
      figures.oneFloor.push(one.floor);
    }
    const verdicts = await page.evaluate(() => document.querySelectorAll('[data-cv-fileaction="open"]').length);
    return { rows: await page.evaluate(() => window.benchSteps.rows()), drawn: await page.evaluate(() => window.benchSteps.drawn()),
      figures, firstOpen, verdicts };
  } finally {
    await page.context().close();
  }
}

async function main() {
  const args = process.argv.slice(2);
  const only = args.filter((arg) => arg.startsWith('--only=')).map((arg) => arg.slice(7));
  const profiled = args.find((arg) => arg.startsWith('--profile='))?.slice(10) ?? '';
  const { rounds, root } = parseArgs(args.filter((arg) => !arg.startsWith('--')), 11);
  console.log(`load average at start: ${os.loadavg().map((n) => n.toFixed(2)).join(' ')} (${os.cpus().length} cores)`);
  await withBenchBrowser(root, 'list-bench-', async (freshPage, server) => {
    for (const list of ['chats', 'contact', 'group', 'transfers', 'direct']) {
      if (only.length && !only.includes(list)) continue;
      const { rows, drawn, figures: f, firstOpen, verdicts } = await runList(freshPage, server, list, rounds, profiled);
      const line = (name, t, floor) => `  ${name.padEnd(16)} median ${median(t).toFixed(2).padStart(8)} ms`
        + `  p90 ${p90(t).toFixed(2).padStart(8)} ms   floor ${median(floor).toFixed(2).padStart(8)} ms`
        + `  (${(median(t) / median(floor)).toFixed(2)}x)`;
      console.log(`${list}: ${rows} rows in the list, ${drawn} drawn${list === 'transfers' ? `, ${verdicts} with their file's`
        + ' actions' : ''}, median of ${rounds}`);
      console.log(line('first paint', f.firstPaint, f.firstPaintFloor) + '  floor: innerHTML, every row laid out');
      console.log(line('open', f.open, f.openFloor) + `  floor: innerHTML; passes ${median(f.passes)}`);
      console.log(`  first open, nothing read yet: ${firstOpen.passes} passes, ${firstOpen.ms.toFixed(2)} ms in them`);
      console.log(line('click', f.click, f.clickFloor) + '  floor: innerHTML of the rows drawn');
      console.log(line('from the gesture', f.gesture, f.gestureFloor) + `  from the Team board; before the row's click`
        + ` ${median(f.gestureBefore).toFixed(2)} ms`);
      if (f.screensFirst.length) {
        const both = f.screensFirst.map((first, i) => first + f.screensPane[i]);
        console.log(`  ${'the two screens'.padEnd(16)} median ${median(both).toFixed(2).padStart(8)} ms`
          + `  (${(median(both) / median(f.gestureFloor)).toFixed(2)}x the gesture's floor): innerHTML of the rail's screen`
          + ` ${median(f.screensFirst).toFixed(2)} ms, then of the row's pane ${median(f.screensPane).toFixed(2)} ms;`
          + ` the gesture ${(median(f.gesture) / median(both)).toFixed(2)}x these`);
      }
      console.log(line('one changed row', f.one, f.oneFloor) + '  floor: the row parsed and put in place');
      if (f.oneShown.length) console.log(line('  ... in view', f.oneShown, f.oneShownFloor) + '  a file drawn in view');
    }
  });
  console.log(`load average at end: ${os.loadavg().map((n) => n.toFixed(2)).join(' ')}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
