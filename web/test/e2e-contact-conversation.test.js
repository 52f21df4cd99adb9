// End to end: a contact conversation in headless Chromium, through the page
// host and the real command handler, against a stand-in daemon (see the
// fixture): history, a send in flight and its read-back, a used-up
// allowance with Send again, and the reader's place when a message arrives.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openContact, script, session, toolCalls, useContactConversation } from './contact-conversation-fixture.js';

useContactConversation();
// The tests share one page, in order; each takes it as it starts.
let page;

const streamIds = () => page.$$eval('[data-contacts-stream] [data-cv-mid]',
  (rows) => rows.map((row) => row.getAttribute('data-cv-mid').split(':').pop()));

test('opening a contact draws its history oldest first with day dividers, never the background envelope',
  { timeout: 90000 }, async () => {
    page = session.page;
    await openContact('c1');
    await page.waitForFunction(() => document.querySelectorAll('[data-contacts-stream] [data-cv-mid]').length === 3,
      null, { timeout: 30000 });
    assert.deepEqual(await streamIds(), ['a1', 'a2', 'a3']);
    const days = await page.$$eval('[data-contacts-stream] [data-v7-day]', (rows) => rows.map((row) => row.dataset.v7Day));
    assert.equal(days.length, 3);
    assert.deepEqual(days.slice(1), ['Yesterday', 'Today']);
    assert.equal(await page.$('[data-contacts-stream] [data-cv-mid$=":env"]'), null);
    assert.equal(await page.getAttribute('[data-cv-mid$=":a2"] [data-v7-tick]', 'aria-label'), 'Read');
  });

test('a send in flight locks the box; its answer empties it and the words read "Saving…" until their row arrives',
  { timeout: 90000 }, async () => {
    page = session.page;
    script([{ tool: 'message_send', times: 1, delay_ms: 1500 }]);
    const box = `[data-contact-input="o1::c1"]`;
    await page.fill(box, '  hello there  ');
    assert.equal(await page.isEnabled('[data-action="contact-send-as"]'), true);
    await page.click('[data-action="contact-send-as"]');
    await page.waitForFunction((sel) => document.querySelector(sel)?.readOnly === true, box, { timeout: 5000 });
    // Typing during the flight cannot reach the draft that is being sent.
    await page.focus(box);
    await page.keyboard.type('more');
    assert.equal(await page.inputValue(box), '  hello there  ');
    // Once the send's own rule is spent, the reads that follow it answer
    // late, so the words stand as a bubble being read back for a while.
    const until = Date.now() + 5000;
    while (toolCalls('message_send').length === 0 && Date.now() < until) await page.waitForTimeout(20);
    script([{ tool: 'message_history', times: 2, delay_ms: 2500 }, { tool: 'message_get', times: 2, delay_ms: 2500 }]);
    await page.waitForSelector('[data-pending-send] [data-v7-tick][aria-label="Saving…"]', { timeout: 15000 });
    assert.equal(await page.textContent('[data-pending-send] .bubble'), 'hello there');
    assert.equal(await page.inputValue(box), '', 'the box empties once the send answers');
    assert.equal(await page.$eval(box, (el) => el.readOnly), false);
    await page.waitForFunction(() => !document.querySelector('[data-pending-send]')
      && [...document.querySelectorAll('[data-contacts-stream] .msg.out .bubble')].some((b) => b.textContent === 'hello there'),
    null, { timeout: 20000 });
    const sends = toolCalls('message_send');
    assert.equal(sends.length, 1);
    const body = JSON.parse(sends[0].request.slice(sends[0].request.indexOf('\r\n\r\n') + 4));
    assert.equal(body.params.arguments.contact_id, 'c1');
    assert.equal(body.params.arguments.text, 'hello there');
    assert.equal(Object.hasOwn(body.params.arguments, 'idempotency_key'), false, 'an ordinary Send carries no key');
    assert.equal(await page.$('[data-allowance-unsent]'), null);
  });

test('a used-up refusal keeps the words as "Not sent"; Send again turns on within a second of the reset, with no read',
  { timeout: 90000 }, async () => {
    page = session.page;
    // The reads the previous test left in the orvik's read lane are let through first (no history or
    // message read starts for three seconds, longer than their scripted delay), so the reads counted
    // below are this send's own.
    const reads = () => toolCalls('message_history').length + toolCalls('message_get').length;
    for (let last = reads(), still = 0, waited = 0; still < 3000 && waited < 60000; waited += 250) {
      await page.waitForTimeout(250);
      const now = reads();
      still = now === last ? still + 250 : 0;
      last = now;
    }
    // Far enough ahead that the refusal is on screen well before the reset, even on a busy machine.
    const resetsAt = Math.floor(Date.now() / 1000) + 20;
    script([{ tool: 'message_send', times: 1,
      payload: { error: 'quota_exhausted', error_code: 'quota_exhausted', resets_at: resetsAt } }]);
    await page.fill('[data-contact-input="o1::c1"]', 'after the reset');
    await page.click('[data-action="contact-send-as"]');
    const again = '[data-allowance-unsent] [data-action="send-again"]';
    await page.waitForSelector(again, { timeout: 18000 });
    assert.equal(await page.textContent('[data-allowance-unsent] .bubble'), 'after the reset');
    assert.equal(await page.textContent('[data-allowance-unsent] .deliv.retry'), 'Not sent');
    assert.equal(await page.isDisabled(again), true);
    const resetMs = resetsAt * 1000;
    // The moment the button turns on is taken in the page, not when a busy test process next looks.
    await page.evaluate((sel) => {
      window.__enabledAt = 0;
      const look = () => {
        if (!window.__enabledAt && document.querySelector(sel)?.disabled === false) window.__enabledAt = Date.now();
      };
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true });
      look();
    }, again);
    await page.waitForFunction(() => window.__enabledAt > 0, null, { timeout: 30000 });
    const enabledAt = await page.evaluate(() => window.__enabledAt);
    assert.ok(enabledAt - resetMs < 1500, `Send again turned on ${enabledAt - resetMs} ms after the reset`);
    assert.ok(enabledAt >= resetMs - 50, 'not before the reset');
    // Counted over the last 8 s before the button turned on, as long as the refusal used to stand: the
    // open conversation's own backstop read may fall in the longer wait.
    const readsNear = [...toolCalls('message_history'), ...toolCalls('message_get')]
      .filter((entry) => entry.at_ms >= resetMs - 8000 && entry.at_ms <= enabledAt).length;
    assert.ok(readsNear <= 1, `the button turned on without waiting on a read (${readsNear} reads)`);
    await page.click(again);
    await page.waitForFunction(() => !document.querySelector('[data-allowance-unsent]'), null, { timeout: 15000 });
    const sends = toolCalls('message_send');
    const last = JSON.parse(sends.at(-1).request.slice(sends.at(-1).request.indexOf('\r\n\r\n') + 4));
    assert.match(last.params.arguments.idempotency_key, /^resend:unsent-/);
  });

test('a reader 200 px up stays put when a message arrives; one 30 px up is carried down', { timeout: 120000 }, async () => {
  page = session.page;
  await openContact('c2');
  // The whole history read and drawn: a long stream draws the rows near its view, the rest stand in gaps.
  for (const deadline = Date.now() + 60000; !(await page.evaluate(async () => {
    const { state } = await import('/src/core/app-state.js');
    return (state.contactHistory?.['o1::c2']?.rows?.length ?? 0) === 2000
      && Boolean(document.querySelector('[data-contacts-stream] [data-cv-mid]'));
  }));) {
    assert.ok(Date.now() < deadline, 'the 2,000 messages read and drawn');
    await page.waitForTimeout(100);
  }
  const arrive = async (n) => page.evaluate(async (i) => {
    const { state } = await import('/src/core/app-state.js');
    const { render } = await import('/src/frame/frame.js');
    const entry = state.contactHistory['o1::c2'];
    const newest = Math.max(...entry.rows.map((row) => Number(row.created_at) || 0));
    entry.rows = [{ message_id: `new${i}`, contact_id: 'c2', direction: 'incoming', body: `Arrived ${i}`,
      content_type: 'text', created_at: newest + 30 }, ...entry.rows];
    render();
  }, n);
  const place = () => page.evaluate(() => {
    const stream = document.querySelector('[data-contacts-stream]');
    const top = stream.getBoundingClientRect().top;
    const row = [...stream.querySelectorAll('[data-cv-mid]')].find((el) => el.getBoundingClientRect().bottom > top);
    return { gap: stream.scrollHeight - stream.clientHeight - stream.scrollTop, mid: row.dataset.cvMid,
      offset: row.getBoundingClientRect().top - top };
  });
  const scrollUp = async (px) => {
    await page.evaluate((up) => {
      const stream = document.querySelector('[data-contacts-stream]');
      stream.scrollTop = stream.scrollHeight - stream.clientHeight - up;
    }, px);
    await page.waitForTimeout(100);
  };
  assert.ok((await place()).gap < 2, 'a conversation opens on its newest row');
  await scrollUp(200);
  const before200 = await place();
  await arrive(1);
  await page.waitForTimeout(100);
  const after200 = await place();
  assert.equal(after200.mid, before200.mid);
  assert.ok(Math.abs(after200.offset - before200.offset) <= 1, `the row stayed (${before200.offset} -> ${after200.offset})`);
  assert.ok(after200.gap > 200, 'not carried down');
  await scrollUp(30);
  await arrive(2);
  await page.waitForTimeout(100);
  assert.ok((await place()).gap < 2, 'carried down to the new message');
});
