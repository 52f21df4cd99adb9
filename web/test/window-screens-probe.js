// Injected by the window test of the built screens
// (tests/shell/screens_window_test) into the page as WebKitGTK runs it: shows
// each screen by the owner's own clicks and keys, then looks at what the
// engine painted. Not a test of its own; defines window.__screens.
(() => {
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  async function until(check, what, ms = 40000) {
    const end = Date.now() + ms;
    for (;;) {
      const found = check();
      if (found) return found;
      if (Date.now() > end) throw new Error(`timed out waiting for ${typeof what === 'function' ? what() : what}`);
      await sleep(50);
    }
  }
  const $ = (selector) => document.querySelector(selector);
  const shown = (selector) => until(() => $(selector), selector);
  const click = async (selector) => (await shown(selector)).click();
  const frames = async (n = 3) => { for (let i = 0; i < n; i++) await new Promise((r) => requestAnimationFrame(r)); };
  const key = (name, target = document.activeElement ?? document.body) => target.dispatchEvent(
    new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }));
  async function settle() {
    await frames(3);
    await sleep(400);
    await frames(2);
  }
  async function closeLayers() {
    // A press anywhere takes the rail's tip away.
    if ($('.rail-tip:not([hidden])')) document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    for (const open of document.querySelectorAll('details.v7-more[open]')) open.open = false;
    for (let i = 0; i < 3 && $('.v6-scrim, .ctx-menu'); i++) {
      key('Escape');
      await frames(2);
    }
    const collaboration = $('[data-collaboration-main] [data-collaboration-action="close-panel"]');
    if (collaboration) {
      collaboration.click();
      await frames(2);
    }
    const info = $('[data-ux7-info-open][aria-expanded="true"]');
    if (info) {
      info.click();
      await frames(2);
    }
    const selecting = $('[data-select-mode-off]');
    if (selecting) {
      selecting.click();
      await frames(2);
    }
    const search = $('.list-search input');
    if (search?.value) {
      search.value = '';
      search.dispatchEvent(new Event('input', { bubbles: true }));
      await frames(2);
    }
  }

  async function openContact() {
    if (!$('[data-cv-open="c:o1:c1"]')) await click('[data-rail-orvik="o1"]');
    await click('[data-cv-open="c:o1:c1"]');
    await shown('[data-contacts-stream] [data-cv-mid]');
  }
  async function openProfile() {
    await click('.nav-item[data-nav="desktop"]');
    await click('[data-cv-rolecard="o1"]');
    await shown('[data-prof-page]');
  }
  const profileTab = (tab) => async () => {
    await openProfile();
    await click(`[data-prof-tab="${tab}"]`);
  };
  const settingsTab = (tab) => async () => {
    await click('.nav-item[data-nav="systems"]');
    await click(`[data-systems-group-select="${tab}"]`);
    await shown(`[data-settings-detail="${tab}"]`);
  };

  // Settings › Linked devices with no confirmation or editor left open.
  async function phonesPanel() {
    await settingsTab('pair')();
    await shown('[data-owner-device-pair-toggle]');
    $('[data-owner-device-confirm-cancel]')?.click();
    $('[data-owner-device-rename-cancel]')?.click();
    await frames(2);
  }

  // Chats entered anew until `ready` holds: coming back to Chats reads every orvik's offers again,
  // and the first reads of a cold start can find the daemons still starting.
  async function chatsAfresh(ready, what) {
    for (let attempt = 1; ; attempt += 1) {
      await click('.nav-item[data-nav="desktop"]');
      await click('.nav-item[data-nav="chats"]');
      try {
        return await until(ready, what, 5000);
      } catch (error) {
        if (attempt === 8) throw error;
      }
    }
  }

  const pimTellsBensFiles = () => /needs? your decision/.test($('[data-cv-row="dl:o1"] .chat-row-sub')?.textContent ?? '');

  const SCREENS = {
    'chats-contact': openContact,
    // All of the owner's orviks: Pim's row tells Ben's files that wait for a decision.
    'chats-all': () => chatsAfresh(pimTellsBensFiles, "Pim's row telling Ben's files"),
    // Pim's own list: Ben's row wears the amber badge of his files.
    'chats-file-decision': async () => {
      await chatsAfresh(pimTellsBensFiles, "Pim's row telling Ben's files");
      await click('[data-rail-orvik="o1"]');
      await shown('[data-cv-row="c:o1:c2"] .chat-badge.waiting');
    },
    // Ben's conversation: the files he offers and one on its way to him.
    'chats-contact-files': async () => {
      if (!$('[data-cv-open="c:o1:c2"]')) await click('[data-rail-orvik="o1"]');
      await click('[data-cv-open="c:o1:c2"]');
      await shown('[data-conversation-file-card] [data-transfer-decide]');
      await shown('[data-conversation-file-transfer="t-b1"] .v7-file-bytes');
    },
    // Tam's feedback line, found by a search over every orvik's chats: its From chip is the switch of who sends.
    'feedback-line': async () => {
      await click('.nav-item[data-nav="desktop"]');
      await click('.nav-item[data-nav="chats"]');
      const box = await shown('.list-search input');
      box.focus();
      box.value = 'kvd';
      box.dispatchEvent(new Event('input', { bubbles: true }));
      await click('[data-cv-open="c:o2:feedback-agent"]');
      await shown('[data-composer] [data-contact-input]');
      // Back to every orvik's chats with the line still open.
      await click('.nav-item[data-nav="chats"]');
      await shown('button[data-cv-kvd-asmenu]');
    },
    // Ana's kept file with its message menu open.
    'file-card-menu': async () => {
      await openContact();
      const more = await shown('[data-conversation-file-transfer="t-plan"] details.v7-more > summary');
      more.click();
      await shown('[data-conversation-file-transfer="t-plan"] details.v7-more[open] .v7-menu');
    },
    // Settings › AI apps with "Another app" chosen: the values to set up by hand.
    'set-up-by-hand': async () => {
      await settingsTab('connect')();
      await click('[data-connect-app-option="other"]');
      await shown('[data-connect-another-tool] [data-connect-another-tool-host]');
    },
    // The Contacts tab with a live invite link and a pairing code.
    'contacts-codes': async () => {
      await profileTab('contacts')();
      if ($('[data-public-contact-share="o1"]')) await click('[data-public-contact-share="o1"]');
      await shown('.nc-link code');
      if (!$('.nc-code')) await click('[data-cv-paircode="o1"]');
      await shown('.nc-code');
    },
    // The Readiness card's Session details with a session row open on its kept copy.
    'profile-session-details': async () => {
      await profileTab('overview')();
      const fold = await shown('details[data-session-details]');
      if (!fold.open) await click('[data-session-details-toggle]');
      // The row is opened, not toggled shut when it stands open already. Its kept copies are read as it
      // opens; where a loaded machine lost that read, the owner's way to ask again is to close and open it.
      let view = null;
      for (let attempt = 1; !view; attempt += 1) {
        const head = await shown('[data-cv-actsession]');
        if (head.getAttribute('aria-expanded') !== 'true') head.click();
        try {
          view = await until(() => $('[data-cv-actview]'), '[data-cv-actview]', 15000);
        } catch (error) {
          // What the fold showed instead says which read or state went missing.
          if (attempt === 3) {
            // The read's own state says why: its last failure's words, the row it asked for, how often.
            const { state } = await import('/src/core/app-state.js');
            const read = state.readRetry?.['session-details:o1'] ?? {};
            throw new Error(`${error.message}; the fold read: ${$('details[data-session-details]')?.innerText
              .replace(/\s+/g, ' ').slice(0, 600)}; the read: ${JSON.stringify({ status: read.status,
              error: read.error, variant: read.variant, dataVariant: read.dataVariant, attempts: read.attempts,
              inFlight: read.inFlight, retryAtMs: read.retryAtMs, now: Date.now() })}`);
          }
          // A details read that failed on a loaded machine shows its notice in place of the rows: the
          // owner's way on is its "Try again" (the row stays open); otherwise close the row to open it again.
          const again = $('details[data-session-details] [data-read-retry-notice] button');
          if (again) again.click();
          else (await shown('[data-cv-actsession]')).click();
          await settle();
        }
      }
      view.click();
      (await until(() => $('.kept-text'), '.kept-text', 30000)).scrollIntoView({ block: 'center' });
    },
    'search-hits': async () => {
      await openContact();
      const box = await shown('.list-search input');
      box.focus();
      box.value = 'plan';
      box.dispatchEvent(new Event('input', { bubbles: true }));
      await until(() => document.querySelectorAll('[data-global-message-search-results] .chat-search-hit').length,
        'message search hits');
    },
    'search-opened': async () => {
      await SCREENS['search-hits']();
      await click('[data-global-message-search-results] .chat-search-hit');
      await shown('[data-chat-search-route]');
    },
    'rail-tip': async () => {
      const item = await shown('[data-rail-orvik="o1"]');
      item.dispatchEvent(new PointerEvent('pointerover', { bubbles: true }));
      await shown('.rail-tip:not([hidden])');
    },
    'backup-done': async () => {
      await settingsTab('backup')();
      if ($('[data-backup-restore-toggle]')?.getAttribute('aria-expanded') !== 'true') await click('[data-backup-restore-toggle]');
      if (!$('#backup-password')) await click('[data-sys-move-open="backup"]');
      await shown('[data-backup-password-hint="backup"][data-password-state="ready"]');
      const field = await shown('#backup-password');
      field.value = 'correct horse battery';
      field.dispatchEvent(new Event('input', { bubbles: true }));
      await click('[data-backup-run]');
      // A run that ended otherwise says how, in its row and the hub's alert.
      await until(() => $('[data-backup-run-row][data-run-status="done"]') && $('.toast'), () => 'the saved backup and its toast; the run: '
        + `${$('[data-backup-runs]')?.innerText ?? 'no row'}; alert: ${$('[data-backup-alert]')?.innerText ?? 'none'}`
        + `; toast: ${$('.toast')?.innerText ?? 'none'}`, 60000);
      // The open form has its way out.
      await until(() => $('[data-sys-move-open="backup"]')?.textContent === 'Cancel backup',
        () => `the open form's Cancel backup, not ${$('[data-sys-move-open="backup"]')?.textContent}`, 10000);
    },
    'restore-preview': async () => {
      // The backup just made is read back: the preview, its counts and
      // fingerprint, and the name for the restored copy.
      await SCREENS['backup-done']();
      const { state } = await import('/src/core/app-state.js');
      const file = Object.values(state.backup?.lastRunById ?? {}).map((one) => one?.path).find(Boolean);
      if (!file) throw new Error('the backup reported no file to preview');
      await click('[data-sys-move-open="restore"]');
      for (const [selector, value] of [['#restore-file', file], ['#restore-password', 'correct horse battery']]) {
        const field = await shown(selector);
        field.value = value;
        field.dispatchEvent(new Event('input', { bubbles: true }));
      }
      await until(() => $('[data-restore-preview]:not([disabled])'), 'the preview button, enabled');
      await click('[data-restore-preview]');
      await until(() => $('[data-restore-preview-card]'), () => `the preview; alert: ${$('[data-restore-alert]')?.innerText
        ?? 'none'}`, 60000);
      // The backup's toast has said its piece; the preview is what this screen shows.
      $('[data-toast-dismiss]')?.click();
      await until(() => !$('.toast'), 'the toast dismissed', 10000);
      $('[data-restore-preview-card]').scrollIntoView({ block: 'start' });
    },
    'group-room': async () => {
      await click('[data-rail="groups"]');
      await click('[data-cv-open="g:g1"]');
      await shown('[data-group-pane] .bubble');
      // The title strip names the route, Chats, whatever part of it the rail shows.
      await until(() => $('[data-shell-active-label]')?.textContent === 'Chats',
        () => `the title strip saying Chats, not ${$('[data-shell-active-label]')?.textContent}`, 10000);
    },
    collaboration: async () => {
      await SCREENS['group-room']();
      if (!$('[data-collaboration-main]')) await click('[data-collaboration-card="task-g1"] [data-collaboration-action="open"]');
      await shown('[data-collaboration-main="task-g1"]');
    },
    'group-info': async () => {
      await SCREENS['group-room']();
      if (!$('[data-group-info]')) await click('[data-group-pane] [data-ux7-info-open]');
      await shown('[data-group-info] [data-group-roster]');
    },
    'context-menu': async () => {
      await openContact();
      const row = await shown('[data-cv-row="c:o1:c2"]');
      const box = row.getBoundingClientRect();
      row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2,
        clientX: box.left + 40, clientY: box.top + box.height / 2 }));
      await shown('.ctx-menu');
    },
    confirmation: async () => {
      await SCREENS['context-menu']();
      await click('.ctx-menu [data-cv-rowremove]');
      await shown('[data-contact-remove-confirm]');
      await until(() => !$('[data-remove-pending]'), 'the removal sentence');
    },
    'new-group': async () => {
      await click('[data-rail="groups"]');
      const { chatsHooks } = await import('/src/conversations/chats-hooks.js');
      chatsHooks.openNewGroup();
      await shown('[data-new-group]');
    },
    'direct-line': async () => {
      if (!$('[data-cv-open="dl:o1"]')) await click('[data-rail-orvik="o1"]');
      await click('[data-cv-open="dl:o1"]');
      await shown('[data-direct-line="o1"] [data-owner-task-id]');
    },
    // Ana's conversation with all of its messages selected.
    'contact-selection': async () => {
      await openContact();
      const first = await shown('[data-cv-mid="c:o1:c1:a1"]');
      first.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
      await click('[data-cv-mid="c:o1:c1:a1"] [data-cv-msgmore]');
      await click('.ctx-menu [data-cv-msgselect]');
      await click('[data-selection-bar="o1:c1"] [data-select-all]');
      await until(() => $('[data-selection-count]')?.textContent === '3 items selected', "all of Ana's messages selected");
    },
    // Both of the phone's messages selected in the line, its bar over the stream, Remove pressed once.
    'direct-line-phone-selection': async () => {
      await SCREENS['direct-line']();
      const first = await shown('[data-direct-line="o1"] [data-cv-mid="c:o1:ph-c1:p1"]');
      first.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
      await click('[data-cv-mid="c:o1:ph-c1:p1"] [data-cv-msgmore]');
      await click('.ctx-menu [data-cv-msgselect]');
      await click('[data-direct-line="o1"] [data-selection-bar="o1:ph-c1"] [data-select-all]');
      await until(() => $('[data-direct-line="o1"] [data-selection-count]')?.textContent === '2 items selected',
        "both of the phone's messages selected");
      // Remove pressed once: the bar asks for the second press under its keys.
      await click('[data-direct-line="o1"] [data-selection-delete]');
      await shown('[data-direct-line="o1"] [data-selection-delete-note]');
      $('[data-cv-mid="c:o1:ph-c1:p1"]').scrollIntoView({ block: 'center' });
    },
    'focus-panel': async () => {
      await SCREENS['direct-line']();
      // The panel and its editor stay open from an earlier showing; the Focus button would close it.
      if (!$('[data-focus-panel="o1"]')) await click('[data-cv-focus="o1"]');
      await until(() => /No Focus plans yet\.|focus-plan-row/.test($('[data-focus-panel="o1"]')?.innerHTML ?? ''), 'the Focus plans');
      const editor = '[data-focus-panel="o1"] textarea[data-focus-field="body"]';
      if (!$(editor)) await until(() => Array.from(document.querySelectorAll('[data-focus-panel="o1"] [data-focus-multi="create"]'))
        .find((b) => !b.disabled), 'the New button').then((button) => button.click());
      await shown(editor);
    },
    'share-picker': async () => {
      await SCREENS['direct-line']();
      const bubble = await shown('[data-owner-task-id="n3"]');
      bubble.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
      await click('[data-owner-task-id="n3"] [data-cv-msgmore]');
      await click('.ctx-menu [data-cv-msgforward]');
      await shown('.share-modal .share-row');
    },
    team: async () => {
      await click('.nav-item[data-nav="desktop"]');
      await shown('[data-cv-rolecard="o1"]');
    },
    // The lists' New menu, opened under the Team board's own New button.
    'team-new-menu': async () => {
      await SCREENS.team();
      await click('.gallery-header [data-ux7-new="team"]');
      await shown('.gallery-header [data-ux7-new-menu]');
    },
    'new-orvik-role': async () => {
      (await import('/src/frame/navigation.js')).activateShellView('recruitment');
      await shown('[data-recruit-template], [data-recruit-blank]');
    },
    // The phones panel with its pairing code open, an Unlink confirmation and the name editor.
    'phone-pairing-code': async () => {
      await phonesPanel();
      if (!$('.owner-device-qr')) await click('[data-owner-device-pair-toggle]');
      await shown('.owner-device-qr');
    },
    'phone-unlink': async () => {
      await phonesPanel();
      await click('[data-owner-device-unlink]');
      await shown('[data-owner-device-confirm]');
    },
    'phone-team-sync': async () => {
      await phonesPanel();
      const toggle = await shown('[data-team-sync-toggle="ph-2"]');
      if (toggle.getAttribute('aria-expanded') !== 'true') await click('[data-team-sync-toggle="ph-2"]');
      (await shown('.team-sync-review')).scrollIntoView({ block: 'center' });
    },
    'phone-reconnect': async () => {
      await phonesPanel();
      if (!$('.owner-device-connect .owner-device-qr')) await click('[data-owner-device-reconnect="ph-2"]');
      (await shown('.owner-device-connect .owner-device-qr')).scrollIntoView({ block: 'center' });
    },
    'phone-rename': async () => {
      await phonesPanel();
      await click('[data-owner-device-rename]');
      await shown('[data-owner-device-rename-input]');
    },
    'new-orvik-name': async () => {
      await SCREENS['new-orvik-role']();
      await click('[data-recruit-blank]');
      await click('[data-recruit-next]');
      await shown('[data-recruit-name-heading]');
    },
    // Settings › About & updates with the removal fold open on its plan.
    'removal-plan': async () => {
      await settingsTab('updates')();
      const fold = await shown('[data-uninstall-fold]');
      if (!fold.open) await click('[data-uninstall-reveal]');
      await shown('[data-uninstall-plan]');
    },
  };

  async function show(name) {
    await closeLayers();
    if (name.startsWith('profile:')) await profileTab(name.slice('profile:'.length))();
    else if (name.startsWith('settings:')) await settingsTab(name.slice('settings:'.length))();
    else await SCREENS[name]();
    await settle();
  }

  const tabsOf = (selector, attribute) => Array.from(document.querySelectorAll(selector))
    .map((el) => el.getAttribute(attribute));

  async function names() {
    await openProfile();
    const profile = tabsOf('[data-prof-tab]', 'data-prof-tab').map((tab) => `profile:${tab}`);
    await click('.nav-item[data-nav="systems"]');
    await shown('[data-systems-group-select]');
    const settings = tabsOf('[data-systems-group-select]', 'data-systems-group-select').map((tab) => `settings:${tab}`);
    return [...Object.keys(SCREENS), ...profile, ...settings];
  }

  // --- What the engine painted ---------------------------------------------

  const parse = (value) => {
    const m = /rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)/.exec(value ?? '');
    return m ? [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])] : null;
  };
  const over = (top, under) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1);
  };
  const luminance = (rgb) => {
    const [r, g, b] = rgb.slice(0, 3).map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  // The colour under an element: its own background and its ancestors',
  // laid over each other; null where an image or gradient is under it.
  function backdrop(element) {
    const layers = [];
    for (let el = element; el; el = el.parentElement) {
      const style = getComputedStyle(el);
      if (style.backgroundImage && style.backgroundImage !== 'none') return null;
      const colour = parse(style.backgroundColor);
      if (colour && colour[3] > 0) {
        layers.push(colour);
        if (colour[3] >= 1) break;
      }
    }
    let result = parse(getComputedStyle(document.body).backgroundColor) ?? [255, 255, 255, 1];
    if (result[3] < 1) result = over(result, [255, 255, 255, 1]);
    for (const layer of layers.reverse()) result = over(layer, result);
    return result;
  }
  const visible = (el) => {
    const box = el.getBoundingClientRect();
    if (box.width < 1 || box.height < 1 || box.bottom < 0 || box.top > innerHeight) return false;
    const style = getComputedStyle(el);
    return style.visibility !== 'hidden' && style.display !== 'none';
  };
  const faded = (el) => {
    for (let at = el; at; at = at.parentElement) if (Number(getComputedStyle(at).opacity) < 1) return true;
    return false;
  };
  const describe = (el) => {
    const classes = typeof el.className === 'string' && el.className.trim() ? `.${el.className.trim().split(/\s+/).join('.')}` : '';
    return `${el.tagName.toLowerCase()}${classes} "${(el.textContent ?? '').trim().slice(0, 40)}"`;
  };

  function check() {
    const faults = [];
    for (const button of document.querySelectorAll('button')) {
      if (!visible(button)) continue;
      const style = getComputedStyle(button);
      const appearance = style.appearance || style.webkitAppearance || '';
      const bg = parse(style.backgroundColor);
      if ((appearance && appearance !== 'none') || (bg && bg[0] === 192 && bg[1] === 192 && bg[2] === 192 && bg[3] === 1)) {
        faults.push(`default button face: ${describe(button)}`);
      }
    }
    const seen = new Set();
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement;
      if (!el || seen.has(el) || !node.textContent.trim()) continue;
      seen.add(el);
      if (!visible(el) || el.closest('[aria-hidden="true"], .sr-only, svg, option')) continue;
      // Inactive controls are not held to contrast; neither is what sits in them.
      if (el.closest('button:disabled, [aria-disabled="true"], input:disabled') || faded(el)) continue;
      const style = getComputedStyle(el);
      const fg = parse(style.color);
      const bg = backdrop(el);
      if (!fg || !bg) continue;
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      const seenRatio = ratio(over(fg, bg), bg);
      if (seenRatio < (large ? 3 : 4.5)) faults.push(`contrast ${seenRatio.toFixed(2)}: ${describe(el)}`);
    }
    // A toast stands in its one place, 18 px from the window's right and 58 px
    // from its top, and nothing of the screen is drawn over it.
    const toast = $('.toast')?.getBoundingClientRect();
    if (toast) {
      const right = innerWidth - toast.right;
      if (Math.abs(right - 18) > 0.5 || Math.abs(toast.top - 58) > 0.5) {
        faults.push(`the toast stands ${right.toFixed(1)} px from the right and ${toast.top.toFixed(1)} px from the top`);
      }
      const centre = document.elementFromPoint((toast.left + toast.right) / 2, (toast.top + toast.bottom) / 2);
      if (!centre?.closest('.toast')) faults.push(`over the toast: ${centre ? describe(centre) : 'nothing'}`);
    }
    // The rail's tip: inside the window, over no rail item.
    const tip = $('.rail-tip:not([hidden])')?.getBoundingClientRect();
    if (tip) {
      if (tip.left < 0 || tip.top < 0 || tip.right > innerWidth || tip.bottom > innerHeight) faults.push('the rail tip leaves the window');
      for (const item of document.querySelectorAll('.nav-rail button')) {
        const box = item.getBoundingClientRect();
        if (box.left < tip.right && box.right > tip.left && box.top < tip.bottom && box.bottom > tip.top) {
          faults.push(`the rail tip covers ${describe(item)}`);
        }
      }
    }
    // A count's pill holds what it counts: nothing wraps below it or out of it.
    for (const badge of document.querySelectorAll('.chat-badge, .badge-pair, .nav-badge')) {
      if (!visible(badge)) continue;
      if (badge.scrollHeight > badge.clientHeight + 1 || badge.scrollWidth > badge.clientWidth + 1) {
        faults.push(`spills out of its badge: ${describe(badge)}`);
      }
    }
    // A Profile section's heading keeps its one line; a conversation's name in
    // the list is cut only when the row has no room left for it.
    for (const heading of document.querySelectorAll('.prof-section-head h2')) {
      if (!visible(heading)) continue;
      const style = getComputedStyle(heading);
      const line = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.3;
      if (heading.getBoundingClientRect().height > line * 1.5) faults.push(`heading on two lines: ${describe(heading)}`);
    }
    for (const name of document.querySelectorAll('.chat-row .chat-row-title')) {
      if (!visible(name) || name.scrollWidth <= name.clientWidth + 1) continue;
      // Cut, though the row holds the whole name and its time between the name's start and its own end.
      const row = name.closest('.chat-row');
      const end = row.getBoundingClientRect().right - parseFloat(getComputedStyle(row).paddingRight);
      const when = name.parentElement.querySelector('.chat-row-when')?.getBoundingClientRect().width ?? 0;
      if (end - name.getBoundingClientRect().left >= name.scrollWidth + when + 6) faults.push(`name cut: ${describe(name)}`);
    }
    const root = document.documentElement;
    if (root.scrollWidth > root.clientWidth) faults.push(`document ${root.scrollWidth} wide in ${root.clientWidth}`);
    for (const el of document.querySelectorAll('*')) {
      const style = getComputedStyle(el);
      if (['auto', 'scroll'].includes(style.overflowX) && el.scrollWidth > el.clientWidth + 1) {
        faults.push(`scrolls sideways: ${describe(el)}`);
      }
    }
    return faults;
  }

  // axe-core's serious and critical findings, less those the page lets stand
  // on purpose: the Chromium audit's list, in which a conversation's head is
  // named by whom it names and what it opens, not by the line under the name
  // or the letters drawn in the orvik's mark beside them; a Journal record by
  // its kind, summary, time and scope, in that order; the Profile's "Change
  // letters" by the icon it changes, the Readiness card's open-tasks chip
  // by what it opens for whom, and Linked devices' "Check status" by what it
  // checks.
  const KNOWN = [['label-content-name-mismatch', '[data-prof-chat], [data-cv-open], [data-cv-rolecard],'
    + ' [data-orvik-default-arm], [data-ux7-info-open], [data-ux7-head-orvik], [data-journal-row],'
    + ' [data-icon-letters-open], [data-readiness-chip="owner_tasks"], [data-owner-device-check]']];
  async function audit() {
    if (typeof globalThis.axe !== 'object') return ['axe-core is not loaded'];
    const result = await globalThis.axe.run(document, { resultTypes: ['violations'] });
    const letStand = (rule, node) => KNOWN.some(([id, selector]) => id === rule && node.target.length === 1
      && document.querySelector(node.target[0])?.matches(selector));
    return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .flatMap((v) => v.nodes.filter((node) => !letStand(v.id, node)).slice(0, 3)
        .map((node) => `axe ${v.id} (${v.impact}): ${node.target.join(' ')}`));
  }

  // --- Typing on Chats --------------------------------------------------------
  let typed = [];
  async function focusComposer() {
    await show('chats-contact');
    const box = await shown('[data-contact-input]');
    typed = [];
    box.addEventListener('input', async (event) => {
      const start = event.timeStamp;
      await frames(2);
      typed.push(performance.now() - start);
    });
    box.focus();
    return document.activeElement === box;
  }
  const typedTimes = () => typed.slice();
  const marks = () => document.querySelectorAll('.orvik-identity-mark--orvik').length;

  window.__screens = { names, show, check, audit, focusComposer, typedTimes, marks };
})();
