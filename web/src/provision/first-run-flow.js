// The first-run hooks of the page: the launch invite taken at start, the
// steps between the starter guide, the invite review and the ordinary
// screens, the accept of an invite, and the one ask per launch for a first
// orvik. The main module installs it once, before the first paint; it then
// answers the frame's first-run seams and the document's first-run presses.

import { state as pageState, bots } from '../core/app-state.js';
import { FirstRunGate, PairingWaitBar, escapeHtml } from '../frame/components.js';
import { isInternalDetail, presentError } from '../core/error-presentation.js';
import { inviteAcceptFailureText, serviceAlertsHtml } from '../core/main-wording.js';
import { activateShellView, showToast } from '../frame/navigation.js';
import { desktopInviteAccept } from '../core/projection-api.js';
import {
  DEFAULT_ORVIK_FAILED, DEFAULT_ORVIK_NOT_STARTED, activeRoster, clearPendingInvite as clearStoredInvite,
  defaultOrvikOutcome, defaultOrvikStartNote, emptyRosterStarterView, firstRunCompletedState, firstRunSeenState,
  launchInvite,
  loadFirstRunState, pairingHandoffSummary, parseInviteInput, pendingInviteBannerHtml, persistFirstRunState as persistFirstRunRecord,
  replacePendingInvite as storeInvite, resolveFirstRunTarget,
} from '../core/first-run-model.js';

const ACCEPT_FALLBACK = 'Quillmere could not accept that invite yet. Try again or open Settings.';
const CHOOSE_TARGET = 'Choose the ORvik that should receive this connection.';
const CREATE_FIRST = 'Create an ORvik before accepting this invite.';
const REASON_LIMIT = 400;
// The diagnostics log's name for what the first-run screens hid.
const DIAGNOSTICS_SURFACE = 'first-run';

function pageStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function createFirstRunFlow({
  state = pageState,
  render = () => {},
  storage = pageStorage(),
  href = globalThis.location?.href ?? '',
  store = null,
  // The command takes `invite` and `orvikId`, each as text.
  inviteAccept = (invite, orvikId) => desktopInviteAccept(invite, orvikId),
  navigate = activateShellView,
  toast = showToast,
  now = () => Date.now(),
  queue = (fn) => setTimeout(fn, 0),
  requestFrame = (fn) => (globalThis.requestAnimationFrame ?? ((cb) => setTimeout(cb, 0)))(fn),
  roster = () => (state.projection ? bots() : []),
  // The New orvik screen in its guide form, given whether nobody is active.
  newOrvikScreen = null,
  // What every accept answer owes first: the outgoing request it sent and a
  // fresh read of that orvik's requests.
  settleInviteAnswer = () => {},
  // The connect card (its feature's), opened over the first ORvik's page.
  openConnectCard = () => {},
  // The local service's set-up panel, drawn while there is no usable snapshot.
  servicePanel = () => '',
} = {}) {
  const slice = () => state.firstRun;
  const setSlice = (patch) => {
    state.firstRun = { ...state.firstRun, ...patch };
  };

  // The invite the page was launched with, stored for review.
  const firstRunInviteDraft = () => launchInvite(href, storage);

  function initialFirstRunState() {
    const record = loadFirstRunState(storage);
    const launch = firstRunInviteDraft();
    state.firstRun = {
      ...record, ...launch, busy: false, result: null, selectedTargetId: '', waitDismissed: false,
      routeSuspended: false, inviteReviewOpen: false,
    };
    if (!state.defaultOrvik || typeof state.defaultOrvik !== 'object') state.defaultOrvik = {};
    state.defaultOrvik = { phase: 'idle', landingId: '', askedOnEmptyRoster: false, startNote: '',
      error: '', refused: false, ...state.defaultOrvik };
    return state.firstRun;
  }

  // Merges the patch and writes the record in its normal form.
  function persistFirstRunState(patch) {
    setSlice(patch);
    const record = persistFirstRunRecord(storage, state.firstRun);
    setSlice(record);
    return record;
  }

  const replacePendingInvite = (url) => storeInvite(storage, url);

  function retryPendingInviteSave() {
    const s = slice();
    if (!s.inviteSaveRetryPending || !s.inviteDraft) return;
    const saved = replacePendingInvite(s.inviteDraft);
    setSlice({ inviteSaved: saved, inviteSaveRetryPending: !saved });
  }

  function clearPendingInvite() {
    setSlice({ inviteDraft: '', inviteSaved: false, inviteSaveRetryPending: false });
    clearStoredInvite(storage);
  }

  function completeFirstRun() {
    persistFirstRunState(firstRunCompletedState(now()));
    setSlice({ routeSuspended: true, inviteReviewOpen: false });
  }

  function suspendFirstRunRoute() {
    persistFirstRunState(firstRunSeenState(slice()));
    setSlice({ routeSuspended: true });
  }

  function skipGuide() {
    suspendFirstRunRoute();
    navigate('desktop', { focusTarget: 'rail' });
  }

  // "Review invite": the guide (with the review inside it once an orvik
  // exists) shows now, and again after a restart until left or completed.
  function reviewInvite() {
    retryPendingInviteSave();
    state.recruitment = { ...state.recruitment, transaction: (state.recruitment?.transaction ?? 0) + 1 };
    persistFirstRunState({ showAgain: true });
    setSlice({ routeSuspended: false, inviteReviewOpen: false });
    render();
    requestFrame(() => globalThis.document?.getElementById('starter-guide-title')?.focus());
  }

  function deferFirstRunInvite() {
    completeFirstRun();
    setSlice({ inviteReviewOpen: false });
    clearPendingInvite();
    navigate('desktop');
  }

  function ensureFirstRunTarget(target) {
    if (target.kind === 'choose') throw new Error(CHOOSE_TARGET);
    if (target.kind === 'create_aide') throw new Error(CREATE_FIRST);
    state.selectedOrvikId = target.orvikId;
    return target.orvikId;
  }

  const targetName = (target) => {
    const row = (target.options ?? []).find((r) => r?.orvik_id === target.orvikId);
    return String(row?.codename || row?.display_name || target.orvikId || '');
  };

  async function runFirstRunInviteAccept() {
    retryPendingInviteSave();
    const validation = parseInviteInput(slice().inviteDraft);
    setSlice({ validation, error: '', result: null });
    if (!validation.ok) {
      render();
      return null;
    }
    const target = resolveFirstRunTarget(roster(), slice().selectedTargetId);
    setSlice({ busy: true });
    render();
    let answer = null;
    try {
      const orvikId = ensureFirstRunTarget(target);
      answer = await inviteAccept(validation.normalizedUrl, orvikId);
      settleInviteAnswer(orvikId, answer);
      const summary = pairingHandoffSummary(answer);
      if (summary.state === 'rejected') {
        // The invite stays, so the owner can read why and try again.
        setSlice({ error: `${summary.title}. ${summary.body}` });
      } else {
        setSlice({ result: { ...answer, summary }, waitDismissed: false });
        completeFirstRun();
        clearPendingInvite();
        navigate('desktop');
        toast(summary.title, summary.body, summary.state === 'paired' ? 'green' : 'amber');
        store?.refresh?.()?.catch?.(() => {});
      }
    } catch (failure) {
      setSlice({ error: inviteAcceptFailureText(failure, { fallback: ACCEPT_FALLBACK, teammateName: targetName(target) }) });
    } finally {
      setSlice({ busy: false });
      render();
    }
    return answer;
  }

  // The New orvik flow's steps while an invite waits: the creation holds the
  // review busy, and the new orvik receives the invite.
  function beginCreationWithInvite() {
    const waiting = validDraft();
    if (waiting) {
      setSlice({ busy: true });
      render();
    }
    return waiting;
  }

  async function finishCreationWithInvite(orvikId, { note = '' } = {}) {
    const id = String(orvikId ?? '').trim();
    try {
      if (!id) return null;
      if (!validDraft()) {
        completeFirstRun();
        return null;
      }
      state.selectedOrvikId = id;
      setSlice({ selectedTargetId: id, error: '', result: null });
      navigate('desktop');
      const validation = parseInviteInput(slice().inviteDraft);
      try {
        const answer = await inviteAccept(validation.normalizedUrl, id);
        settleInviteAnswer(id, answer);
        const summary = pairingHandoffSummary(answer);
        if (summary.state === 'rejected') {
          setSlice({ routeSuspended: true, inviteReviewOpen: true, error: `${summary.title}. ${summary.body}` });
          toast('ORvik created', `The saved invite was not accepted. ${summary.title}. ${summary.body}`, 'amber');
          return answer;
        }
        setSlice({ result: { ...answer, summary }, waitDismissed: false });
        completeFirstRun();
        clearPendingInvite();
        const extra = String(note ?? '').trim();
        toast(summary.title, extra ? `${summary.body} ${extra}` : summary.body,
          summary.state === 'paired' && !extra ? 'green' : 'amber');
        return answer;
      } catch (failure) {
        const row = roster().find((r) => r?.orvik_id === id);
        setSlice({ routeSuspended: true, inviteReviewOpen: true, error: inviteAcceptFailureText(failure, {
          fallback: "Your ORvik is ready, but the saved invite could not connect yet. Try Accept invite again.",
          teammateName: String(row?.codename || row?.display_name || '') }) });
        toast('ORvik created', 'Review the saved invite and try connecting again. Creating another ORvik is not required.',
          'amber');
        return null;
      }
    } finally {
      setSlice({ busy: false });
      render();
    }
  }

  // -------------------------------------------------------------------------
  // The first orvik, asked once per launch

  // The daemon's own sentence, kept longer than the presentation's usual cut
  // because it is the one explanation above the create flow; a masked one is
  // dropped here and its raw text goes to the diagnostics log.
  function defaultOrvikReason(text) {
    const reason = String(text ?? '').replace(/\s+/g, ' ').trim();
    if (!reason) return '';
    if (isInternalDetail(reason)) return presentError(reason, '', DIAGNOSTICS_SURFACE);
    return Array.from(reason).slice(0, REASON_LIMIT).join('');
  }

  function defaultOrvikFailed(reason, { refused = false } = {}) {
    const shown = defaultOrvikReason(reason);
    const error = shown && shown !== DEFAULT_ORVIK_FAILED ? `${DEFAULT_ORVIK_FAILED} ${shown}` : DEFAULT_ORVIK_FAILED;
    state.defaultOrvik = { ...state.defaultOrvik, phase: 'error', refused, error };
  }

  function landOnDefaultOrvik() {
    const d = state.defaultOrvik;
    if (!d?.landingId) return false;
    const row = roster().find((r) => r?.orvik_id === d.landingId);
    if (!row) return false;
    state.defaultOrvik = { ...d, landingId: '', askedOnEmptyRoster: false };
    // The start note is presented as any error is: masked (its raw text
    // logged) and cut at the presentation's length.
    const shown = d.started || !d.startNote ? ''
      : presentError(d.startNote, DEFAULT_ORVIK_NOT_STARTED, DIAGNOSTICS_SURFACE);
    const note = shown ? defaultOrvikStartNote(shown) : '';
    const name = String(row.display_name ?? '').trim() || String(row.codename ?? '').trim() || d.landingId;
    const body = `${name} has the Aide role. Connect the AI app you use, or rename it here.${note ? ` ${note}` : ''}`;
    toast(note ? 'Your first ORvik is set up' : 'Your first ORvik is ready', body, note ? 'amber' : 'green');
    if (state.recruitment?.pending === true) {
      render();
      return true;
    }
    state.selectedOrvikId = d.landingId;
    navigate('rolecard');
    openConnectCard(d.landingId, { firstLaunch: true });
    return true;
  }

  async function runCreateDefaultOrvik() {
    let outcome;
    try {
      outcome = defaultOrvikOutcome(await store.createDefaultOrvik());
    } catch (failure) {
      defaultOrvikFailed(failure instanceof Error ? failure.message : failure?.message ?? failure);
      render();
      return;
    }
    if (outcome.kind === 'error') {
      defaultOrvikFailed(outcome.refused ? outcome.message : '', { refused: outcome.refused });
    } else if (outcome.kind === 'created') {
      state.defaultOrvik = { ...state.defaultOrvik, phase: 'created', landingId: outcome.orvikId,
        started: outcome.started, startNote: outcome.startNote };
      // A waiting invite stays saved; the banner offers it.
      completeFirstRun();
      if (landOnDefaultOrvik()) return;
    } else {
      state.defaultOrvik = { ...state.defaultOrvik, phase: outcome.kind };
    }
    render();
  }

  // Asked from a queued task after the paint of the first good publication,
  // never inside a paint; landing is retried after every later paint.
  function maybeCreateDefaultOrvik() {
    const d = state.defaultOrvik ?? {};
    if (d.phase === 'idle' && state.projection && !state.projectionError && store?.createDefaultOrvik) {
      state.defaultOrvik = { ...d, phase: 'pending', askedOnEmptyRoster: activeRoster(roster()).length === 0 };
      queue(() => {
        runCreateDefaultOrvik().catch(() => {});
      });
      return;
    }
    if (d.landingId) queue(() => landOnDefaultOrvik() || undefined);
  }

  // -------------------------------------------------------------------------
  // Screens

  const validDraft = () => Boolean(slice().inviteDraft) && parseInviteInput(slice().inviteDraft).ok;

  function starterGuideIntro({ preparing = false } = {}) {
    let invite = '';
    if (validDraft()) {
      const stored = slice().inviteSaved === true;
      invite = `<p class="starter-guide-invite">${escapeHtml([
        stored ? 'Your saved invite' : 'Your invite', ' is ', preparing ? 'kept' : 'ready',
        stored ? '' : ' until you quit', '. ',
        preparing ? 'You can review it once your ORvik is ready.' : 'Create an ORvik when you want to choose who receives it.',
      ].join(''))}</p>`;
    }
    return '<section class="starter-guide-intro" data-component="StarterGuideIntro"><p class="eyebrow">Starter guide</p>'
      + '<h1 id="starter-guide-title" tabindex="-1">Welcome to Quillmere</h1>'
      + '<p>An ORvik is a lasting identity on this computer: a name, a role, its own contacts and journal. The AI agent '
      + 'you already use works under it here — taking tasks from you, asking for your approval, and working with other '
      + 'agents. Tasks you give an ORvik wait until you connect your agent to it.</p>'
      + `${invite}<button type="button" class="quiet-action" data-first-run-skip="true">Skip guide</button></section>`;
  }

  // A snapshot without an error: the local service answers the page.
  const snapshotUsable = () => Boolean(state.projection) && !state.projectionError;

  // The invite review; accepting needs the local service, so its set-up
  // panel stands above the review while there is no usable snapshot.
  function firstRunScreen() {
    const target = resolveFirstRunTarget(roster(), slice().selectedTargetId);
    return (snapshotUsable() ? '' : servicePanel())
      + FirstRunGate({ target, busy: slice().busy === true, error: slice().error ?? '' });
  }

  // A polite live region: the line changes by itself when the first orvik
  // lands, and a screen reader hears it without being interrupted.
  function defaultOrvikPreparingPanel() {
    const usable = snapshotUsable();
    return starterGuideIntro({ preparing: true }) + serviceAlertsHtml()
      + `<section class="default-orvik-preparing" aria-live="polite" aria-labelledby="default-orvik-preparing-title"`
      + ` data-default-orvik-preparing="${usable ? 'asking' : 'waiting_for_service'}">`
      + '<h2 id="default-orvik-preparing-title">Setting up your first ORvik</h2>'
      + '<p>It starts with the Aide role and a name of its own. You can rename it or change its role on its page afterwards.</p>'
      + '</section>'
      + (usable ? '' : servicePanel());
  }

  function defaultOrvikErrorHtml() {
    const d = state.defaultOrvik ?? {};
    if (d.phase !== 'error' || !d.error || activeRoster(roster()).length) return '';
    const more = /\bcreate one\b/i.test(d.error) ? '' : ' Create one below.';
    return `<p role="status" class="default-orvik-error" data-default-orvik-error="true">${escapeHtml(d.error + more)}</p>`;
  }

  function starterGuideScreen() {
    const rows = activeRoster(roster());
    if (validDraft() && rows.length) {
      const stored = slice().inviteSaved === true;
      return starterGuideIntro()
        + `<header class="first-run-invite-header"><p class="eyebrow">${stored ? 'Saved invitation' : 'Invitation'}</p>`
        + '<h2>Choose who receives this invitation</h2>'
        + `<p>${escapeHtml(stored ? 'Review the saved invitation when you are ready.'
          : "Quillmere couldn't save it on this computer, so review it before you quit.")}`
        + ' Every Quillmere destination remains available.</p></header>' + firstRunScreen();
    }
    const d = state.defaultOrvik ?? {};
    const view = emptyRosterStarterView({ phase: d.phase, roster: rows, askedOnEmptyRoster: d.askedOnEmptyRoster });
    if (view === 'preparing') return defaultOrvikPreparingPanel();
    const heading = rows.length ? '' : '<p class="eyebrow">Quillmere setup</p><h2>Create your first ORvik</h2>';
    // The New orvik flow draws itself into this slot in its guide form.
    const slot = typeof newOrvikScreen === 'function' ? newOrvikScreen(rows.length === 0) : heading;
    return starterGuideIntro() + defaultOrvikErrorHtml()
      + `<section class="starter-guide-create" data-starter-guide-create="true">${slot}</section>`;
  }

  function pendingInviteBanner(routeKey = state.view) {
    return pendingInviteBannerHtml(slice(), routeKey, escapeHtml);
  }

  function firstRunWaitView() {
    const result = slice().result;
    if (!result?.summary || slice().waitDismissed) return { visible: false };
    const { title, body, state: summaryState } = result.summary;
    return { visible: true, title, body, tone: summaryState === 'paired' ? 'green' : 'amber' };
  }

  function selectTarget(orvikId) {
    setSlice({ selectedTargetId: String(orvikId ?? ''), error: '' });
    render();
  }

  // The presses of the first-run screens, for the document's dispatcher.
  const featureCases = [
    { selector: '[data-first-run-skip]', handle: () => skipGuide() },
    { selector: '[data-first-run-reopen]', handle: () => reviewInvite() },
    { selector: '[data-first-run-connect]', handle: () => { runFirstRunInviteAccept().catch(() => {}); } },
    { selector: '[data-first-run-not-now]', handle: () => deferFirstRunInvite() },
    { selector: '[data-first-run-dismiss-wait]', handle: () => { setSlice({ waitDismissed: true }); render(); } },
  ];

  return {
    initialFirstRunState,
    persistFirstRunState,
    replacePendingInvite,
    retryPendingInviteSave,
    clearPendingInvite,
    completeFirstRun,
    suspendFirstRunRoute,
    skipGuide,
    reviewInvite,
    deferFirstRunInvite,
    ensureFirstRunTarget,
    runFirstRunInviteAccept,
    beginCreationWithInvite,
    finishCreationWithInvite,
    inviteWaiting: () => validDraft(),
    selectTarget,
    maybeCreateDefaultOrvik,
    runCreateDefaultOrvik,
    defaultOrvikFailed,
    defaultOrvikReason,
    landOnDefaultOrvik,
    starterGuideIntro,
    starterGuideScreen,
    defaultOrvikPreparingPanel,
    defaultOrvikErrorHtml,
    firstRunScreen,
    pendingInviteBanner,
    firstRunWaitView,
    featureCases,
  };
}

// Wires the flow into the frame's seams: the banner above every screen, the
// first-run screens, the pairing wait bar, the first-orvik ask after paints,
// and the presses and the target choice through the document. Installing
// again replaces what the previous install registered.
let installed = null;

function uninstall() {
  if (!installed) return;
  const { frameHooks, dispatchHooks, afterPaint, cases, onChange } = installed;
  if (Array.isArray(frameHooks?.afterPaint)) {
    const at = frameHooks.afterPaint.indexOf(afterPaint);
    if (at >= 0) frameHooks.afterPaint.splice(at, 1);
  }
  if (Array.isArray(dispatchHooks?.featureCases)) {
    dispatchHooks.featureCases = dispatchHooks.featureCases.filter((c) => !cases.includes(c));
  }
  globalThis.document?.removeEventListener?.('change', onChange);
  installed = null;
}

export function installFirstRunFlow({ frameHooks, dispatchHooks, ...options } = {}) {
  uninstall();
  const flow = createFirstRunFlow(options);
  flow.initialFirstRunState();
  const afterPaint = () => flow.maybeCreateDefaultOrvik();
  if (frameHooks) {
    frameHooks.pendingInviteBanner = (routeKey) => flow.pendingInviteBanner(routeKey);
    frameHooks.firstRunScreen = (routeKey) => (routeKey === 'invite-review' ? flow.firstRunScreen()
      : flow.starterGuideScreen());
    frameHooks.pairingWait = () => flow.firstRunWaitView();
    if (Array.isArray(frameHooks.afterPaint)) frameHooks.afterPaint.push(afterPaint);
  }
  const cases = [...flow.featureCases];
  if (dispatchHooks && Array.isArray(dispatchHooks.featureCases)) dispatchHooks.featureCases.push(...cases);
  const onChange = (event) => {
    const select = event.target?.closest?.('#first-run-target');
    if (select) flow.selectTarget(select.value);
  };
  globalThis.document?.addEventListener?.('change', onChange);
  installed = { frameHooks, dispatchHooks, afterPaint, cases, onChange };
  return flow;
}
