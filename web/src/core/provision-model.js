// The local service set-up on the page: one provisioning pass and its state,
// the first-run "service setup" panel, and the owner sentences for every
// provisioning reason. The service's technical detail never reaches the
// screen; it goes to the diagnostics log only. The frame hands in what the
// pass needs (the command, the repaint, the store refresh) so everything
// here can run without a window.

import { escapeHtml, PRODUCT_WEB_HOST } from './markup.js';

export const DOWNLOADS_URL = `https://${PRODUCT_WEB_HOST}/downloads/`;

export const PROVISIONING_RECOVERY_COPY = Object.freeze({
  BOOTSTRAP_INTERRUPTED: Object.freeze({
    message: 'Setup was interrupted before it could finish.',
    action: 'Try again. Your saved workspace will stay unchanged.',
  }),
  KEYED_DATA_PROBE_UNAVAILABLE: Object.freeze({
    message: "Quillmere couldn't check your saved workspace just now.",
    action: 'Try again. If this continues, copy the diagnostic summary below.',
  }),
  RUNTIME_START_FAILED: Object.freeze({
    message: "Quillmere couldn't start its background service.",
    action: 'Try again. If it still cannot start, copy the diagnostic summary below.',
  }),
  RUNTIME_STOPPED: Object.freeze({
    message: "The Quillmere background service isn't running yet.",
    action: 'Try again to start it, or copy the diagnostic summary below if it keeps stopping.',
  }),
  RECOVERY_MATERIAL_MISSING: Object.freeze({
    message: "Quillmere can't safely open the saved workspace with the recovery information available.",
    action: 'Copy the diagnostic summary below before changing any saved data.',
  }),
  RECOVERY_MATERIAL_MISMATCH: Object.freeze({
    message: "The saved workspace and its recovery information don't match.",
    action: 'Copy the diagnostic summary below before changing any saved data.',
  }),
  LOCAL_DATA_DAMAGED: Object.freeze({
    message: "Part of your saved workspace didn't read back correctly. Nothing was changed or removed.",
    action: 'Quillmere kept a recent copy on this device, but putting it back is not something this screen can do yet. '
      + 'Copy the diagnostic summary below and keep it with your notes.',
  }),
  IDENTITY_MISSING: Object.freeze({
    message: "Quillmere did not find this folder's identity, and nothing shows it is a new setup, so it did not start. "
      + 'Nothing was changed or removed.',
    action: 'Copy the diagnostic summary below before changing any saved data. A new identity for this folder can only '
      + 'be created from a terminal, with the Quillmere installer, after you confirm it there.',
  }),
  PROVISIONING_STATE_UNREADABLE: Object.freeze({
    message: "Quillmere couldn't confirm the last setup result.",
    action: 'Try again. If the result stays unclear, copy the diagnostic summary below.',
  }),
});

const DATA_INTEGRITY_COPY = Object.freeze({
  message: "Quillmere can't safely open the saved workspace.",
  action: 'Copy the diagnostic summary below before changing any saved data.',
});
const GENERAL_COPY = Object.freeze({
  message: 'This usually resolves on a second try. Your data stays on this device.',
  action: 'Try again. If setup still cannot finish, copy the diagnostic summary below.',
});
// The service of this application never reports a removal that finishes at
// restart; the sentence stays for a service that does.
export const RESTART_FINISHES_REMOVAL_COPY = Object.freeze({
  message: "An earlier removal of Quillmere isn't finished yet. Windows completes it when this computer restarts, "
    + 'and it would delete a background service set up now, so Quillmere waits until then.',
  action: 'Restart this computer, then open Quillmere again.',
});

const own = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

/** The owner sentences for a report's `provisioning` block. */
export function provisioningRecoveryCopy(provisioning) {
  const block = provisioning && typeof provisioning === 'object' ? provisioning : {};
  const reason = typeof block.reason_code === 'string' ? block.reason_code : '';
  if (reason && own(PROVISIONING_RECOVERY_COPY, reason)) return PROVISIONING_RECOVERY_COPY[reason];
  if (block.state === 'FAILED_DATA_INTEGRITY') return DATA_INTEGRITY_COPY;
  return GENERAL_COPY;
}

export function recoveryCopyForReport(report) {
  if (report && report.install_removed_at_restart === true) return { ...RESTART_FINISHES_REMOVAL_COPY, restart: true };
  return { ...provisioningRecoveryCopy(report?.provisioning), restart: false };
}

/**
 * The hosts the service can connect: the last report's list when it gave
 * one, else the distinct hosts of a host list read without error whose rows
 * carry a stage, else null (not known). An empty list is an answer.
 */
export function supportedHostIntegrations({ report = null, hostList = null } = {}) {
  if (report && typeof report === 'object' && own(report, 'supported_host_integrations')
    && report.supported_host_integrations !== null && report.supported_host_integrations !== undefined) {
    return Array.isArray(report.supported_host_integrations) ? report.supported_host_integrations : null;
  }
  if (hostList?.loaded && !hostList.error && Array.isArray(hostList.rows)) {
    return [...new Set(hostList.rows.filter((row) => row?.stage && typeof row.host === 'string').map((row) => row.host))];
  }
  return null;
}

/** Which host a connect pass may name for the chosen AI app, or null. */
export function hostIntegrationTargetForSelectedHost({ selectedHostKind = '', supported = null } = {}) {
  const chosen = (typeof selectedHostKind === 'string' && selectedHostKind.trim()) || 'claude-code';
  if (Array.isArray(supported)) return supported.includes(chosen) ? chosen : null;
  return chosen === 'claude-code' ? chosen : null;
}

export const isSuccessfulStatus = (status) => status === 'ready' || status === 'provisioned';

export function initialProvisionState() {
  return { phase: 'idle', report: null, resetConfirmPending: false, connectRequested: false };
}

/** The diagnostics line of a failed pass. */
export function provisionFailureLine(report) {
  const r = report && typeof report === 'object' ? report : {};
  const text = (value, fallback) => (typeof value === 'string' && value !== '' ? value : fallback);
  const reason = text(r.provisioning?.reason_code, 'none');
  return 'provision failed: '
    + [
      `status=${text(r.status, 'unknown')}`,
      `decision=${text(r.action, 'unknown')}`,
      `service_state=${text(r.service_state, 'unknown')}`,
      `host_integration=${text(r.host_integration_state, 'unknown')}`,
      `reason=${reason}`,
      `diverged=${r.installed_build_diverges === true ? 'true' : 'false'}`,
      `removed_at_restart=${r.install_removed_at_restart === true ? 'true' : 'false'}`,
      `detail=${text(r.detail, '')}`,
    ].join(' ');
}

/**
 * One provisioning pass. `deps`: `provision` (the state object), `invoke`
 * (sends desktop_provision_agentd with its argument object), `render`,
 * `removalLocked()`, `appendDiagnostic(surface, line)`, `logger`, and the
 * after-success steps `refreshStore()`, `storeHealthy()`, `recruitmentReady()`,
 * `reloadRecruitment()`, `reloadRemovalPlan()` (may be absent), and
 * `loadHostIntegrations(reason)`.
 */
export async function runProvision({ hostIntegration = null, forceHostIntegration = false } = {}, deps) {
  const provision = deps.provision;
  if (provision.phase === 'running' || deps.removalLocked?.()) return null;
  provision.phase = 'running';
  provision.report = null;
  provision.resetConfirmPending = false;
  if (forceHostIntegration === true) provision.connectRequested = true;
  deps.render?.();
  const logger = deps.logger ?? console;
  let report = null;
  try {
    report = (await deps.invoke({ hostIntegration, forceHostIntegration: forceHostIntegration === true })) ?? null;
    provision.report = report;
    if (isSuccessfulStatus(report?.status)) {
      await deps.refreshStore?.();
      if (deps.recruitmentReady && !deps.recruitmentReady()) await deps.reloadRecruitment?.();
      await deps.reloadRemovalPlan?.();
      provision.phase = deps.storeHealthy?.() ? 'done' : 'failed';
    } else {
      provision.phase = 'failed';
      logger.warn?.('[provision] failed:', report?.action, report?.detail);
      deps.appendDiagnostic?.('provisioning', provisionFailureLine(report));
    }
  } catch (error) {
    provision.phase = 'failed';
    logger.warn?.('[provision] error:', error);
    const text = typeof error === 'string' ? error : (error && typeof error.message === 'string' ? error.message : '');
    deps.appendDiagnostic?.('provisioning', text ? `provision error: ${text}` : 'provision threw');
  }
  if (report?.host_integration_state === 'router_ready') provision.connectRequested = false;
  if (hostIntegration) Promise.resolve(deps.loadHostIntegrations?.('connected')).catch(() => {});
  deps.render?.();
  return report;
}

function button(label, { primary, disabled }) {
  const kind = primary ? 'button button-primary' : 'button button-quiet';
  return `<button type="button" class="${kind}" data-provision-retry="true"${disabled ? ' disabled' : ''}>${escapeHtml(label)}</button>`;
}

/**
 * The set-up panel for the current provision state. `diagnosticsDoor(copy)`
 * draws the diagnostics control that the About tab adds, when given.
 */
export function serviceSetupPanel({ provision, removalLocked = false, diagnosticsDoor = null } = {}) {
  const phase = provision?.phase ?? 'idle';
  const report = provision?.report ?? null;
  if (phase === 'failed' && report?.status === 'no_sidecar') {
    return '<section class="service-setup" data-form="no_sidecar">'
      + '<h2>Set up the Quillmere service</h2>'
      + `<p class="kicker">${escapeHtml("This build doesn't include the bundled service.")}</p>`
      + `<p>${escapeHtml(`Install Quillmere from the official downloads page at ${DOWNLOADS_URL}, then come back here.`)}</p>`
      + button('Check again', { primary: false, disabled: removalLocked })
      + '</section>';
  }
  if (phase === 'failed') {
    const copy = recoveryCopyForReport(report);
    const door = !copy.restart && copy.action.includes('diagnostic summary') && typeof diagnosticsDoor === 'function'
      ? diagnosticsDoor(copy) : '';
    return '<section class="service-setup" data-form="failed">'
      + '<h2>Almost there</h2>'
      + `<p class="kicker">${escapeHtml("Quillmere couldn't finish setting up its background service.")}</p>`
      + `<p>${escapeHtml(copy.message)}</p>`
      + `<p class="alert" role="alert">${escapeHtml(copy.action)}</p>`
      + button(copy.restart ? 'Check again' : 'Try again', { primary: true, disabled: removalLocked })
      + door
      + '</section>';
  }
  return '<section class="service-setup" data-form="running">'
    + '<h2>Setting up Quillmere</h2>'
    + `<p class="kicker">${escapeHtml('Preparing your private workspace service.')}</p>`
    + `<p>${escapeHtml('This runs once on first launch and takes a few seconds.')}</p>`
    + `<p class="alert" role="status">${escapeHtml('Setting things up…')}</p>`
    + '</section>';
}

/**
 * The automatic pass: a snapshot error while the phase is still "idle"
 * queues exactly one pass; afterwards the phase is never idle again.
 */
export function shouldStartAutomaticPass(provision, snapshotError) {
  return Boolean(snapshotError) && provision?.phase === 'idle';
}
