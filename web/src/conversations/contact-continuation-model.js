// Reply requests: whether a contact's requests for a reply may keep the
// owner's working AI session going. The page shows only what the daemon
// answered: a reading without a boolean is "couldn't be read", never a guess.

export const CONTINUATION_TITLE = 'Reply requests';
export const CONTINUATION_LABEL = 'Let their requests for a reply keep my AI session going';
export const CONTINUATION_NOTE = 'Off unless you turn it on. When it is on and they ask for a reply, Quillmere may '
  + 'remind a working AI session of this ORvik to check its inbox. Only you can change this here; a program running '
  + 'on this computer as you could change it too.';
export const CONTINUATION_READ_ERROR = "This setting couldn't be read just now.";
export const CONTINUATION_FRESH_MS = 5_000;

export function continuationRead(answer) {
  const enabled = answer?.enabled;
  if (typeof enabled !== 'boolean') return { state: 'unknown' };
  return { state: enabled ? 'on' : 'off' };
}

export function continuationNeedsRead(entry, nowMs) {
  if (!entry) return true;
  if (entry.busy) return false;
  const readAt = Number.isFinite(Number(entry.readAtMs)) ? Number(entry.readAtMs) : 0;
  return Number(nowMs) - readAt >= CONTINUATION_FRESH_MS;
}

export function continuationEntry(answer, error, nowMs) {
  const { state } = continuationRead(answer);
  return { state, busy: false, readAtMs: nowMs, error: state === 'unknown' ? (error || CONTINUATION_READ_ERROR) : '' };
}

const identity = (value) => String(value ?? '');

/** The Contact info section of one conversation's switch. */
export function continuationSectionMarkup(entry, key, escape = identity) {
  const state = entry?.state === 'on' || entry?.state === 'off' ? entry.state : 'unknown';
  let control;
  if (state !== 'unknown') {
    const on = state === 'on';
    control = `<button type="button" class="toggle${on ? ' on' : ''}" role="switch" aria-checked="${on ? 'true' : 'false'}"`
      + ` aria-label="${escape(CONTINUATION_LABEL)}" data-cv-continuation="${on ? 'off' : 'on'}"`
      + ` data-continuation-key="${escape(key)}"${entry?.busy ? ' disabled' : ''}></button>`;
  } else if (!entry || entry.busy) {
    control = '<span class="ux7-info-muted" data-continuation-state="checking">Checking…</span>';
  } else {
    control = `<span class="ux7-info-muted" data-continuation-state="unread">${escape(entry.error || CONTINUATION_READ_ERROR)}</span>`
      + ` <button type="button" class="quiet-action" data-cv-continuation-retry="${escape(key)}">Try again</button>`;
  }
  return `<section class="ux7-info-sec" data-contact-continuation="${state}">`
    + `<h4>${escape(CONTINUATION_TITLE)}</h4>`
    + `<div class="ux7-info-row"><span>${escape(CONTINUATION_LABEL)}</span>${control}</div>`
    + `<p class="ux7-info-muted">${escape(CONTINUATION_NOTE)}</p></section>`;
}

/** The toast after a change: what the read after it shows, against what was asked. */
export function continuationNotice(asked, read, refusal) {
  const state = read?.state ?? 'unknown';
  if (state === 'unknown') {
    return { title: "Couldn't confirm the setting", body: 'Try again to read the current setting.', tone: 'amber' };
  }
  if (state !== asked) {
    return { title: 'Not changed', body: refusal || "Quillmere couldn't change this setting just now. Try again.", tone: 'amber' };
  }
  if (state === 'on') {
    return { title: 'Reply requests on', body: 'Their requests for a reply can keep your AI session going.', tone: 'green' };
  }
  return { title: 'Reply requests off', body: 'Their requests for a reply stay in the inbox like other messages.', tone: '' };
}
