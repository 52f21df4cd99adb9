// The pure logic of Settings › About & updates: the one verdict of the
// version card built from the install verification and the update check, the
// check toast, the install banner, and the diagnostic summary that the owner
// may copy for support. Nothing here touches the document, `state` or a
// command; the page module feeds these functions and paints their answers.

import { DOWNLOADS_URL } from '../core/provision-model.js';

export const VERSION_UPDATE_VERDICTS = Object.freeze([
  'checking', 'up_to_date', 'update_available', 'service_update', 'repair_needed', 'unable_to_check',
]);
export const VERSION_CHECK_MIN_MS = 500;
export const DIAGNOSTIC_PRIVACY_NOTE = 'Copies versions, status codes and checksums — never file paths or conversation data.';
export const DIAGNOSTIC_COPY_LABEL = 'Copy diagnostic summary';
export const VERIFY_READ_FALLBACK = "Quillmere couldn't check this installation just now. Try again.";
export const UPDATE_READ_FALLBACK = "Quillmere couldn't check for updates just now. Try again.";
export const FIRST_RUN_ROUTES = Object.freeze(['starter-setup', 'starter-guide', 'invite-review']);

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const textOf = (value) => (typeof value === 'string' ? value : '');
const filled = (value) => typeof value === 'string' && value !== '';

// ---------------------------------------------------------------------------
// Version comparison

// A release is exactly three dot-separated decimal numbers, with an optional
// leading "v": a pre-release or any other shape is never offered as newer.
const RELEASE = /^[vV]?([0-9]+)\.([0-9]+)\.([0-9]+)$/;

function releaseNumbers(version) {
  const match = RELEASE.exec(textOf(version).trim());
  return match ? match.slice(1).map((piece) => BigInt(piece)) : null;
}

/** True when `a` is a newer release than `b`; false when either is no release. */
export function semverGreater(a, b) {
  const left = releaseNumbers(a);
  const right = releaseNumbers(b);
  if (!left || !right) return false;
  for (let i = 0; i < 3; i += 1) {
    if (left[i] !== right[i]) return left[i] > right[i];
  }
  return false;
}

// ---------------------------------------------------------------------------
// Facts of the two reads

const INSTALL_REASONS = Object.freeze({
  match: 'matches_record', mismatch: 'binary_not_in_record', record_outdated: 'record_stale',
});

export function installVerifyFacts({ verify = null, verifyError = '' } = {}) {
  if (filled(verifyError)) return { state: 'unknown', reason: 'verifier_unavailable' };
  if (!isObject(verify)) return { state: 'pending', reason: 'not_checked_yet' };
  const word = textOf(verify.state);
  if (Object.prototype.hasOwnProperty.call(INSTALL_REASONS, word)) return { state: word, reason: INSTALL_REASONS[word] };
  return { state: 'unknown', reason: 'record_unavailable' };
}

export function updateCheckFacts({ update = null, updateError = '' } = {}) {
  const failed = filled(updateError);
  const payload = isObject(update) && !failed ? update : {};
  const state = failed ? 'offline_unknown' : (textOf(payload.state) || 'offline_unknown');
  return {
    state,
    reachable: !failed && state !== 'offline_unknown' && payload.trusted_manifest === true,
    latestVersion: textOf(payload.latest_version),
    serviceVersion: textOf(payload.agentd_version),
    url: textOf(payload.url),
    message: textOf(payload.message),
    signatureStatus: textOf(payload.signature_status),
  };
}

const BUILD_ID = /^[0-9a-fA-F]{7,40}$/;

export function installedLineFor(appVersion, buildId) {
  const version = textOf(appVersion).trim();
  const head = version ? `Installed v${version}` : 'Installed version unknown';
  return BUILD_ID.test(textOf(buildId)) ? `${head} · build ${buildId}` : head;
}

// ---------------------------------------------------------------------------
// The verdict

const answered = (payload, error) => isObject(payload) || filled(error);

export function versionUpdatesView({ verify = null, verifyError = '', update = null, updateError = '', appVersion = '',
  buildId = '', downloadsUrl = DOWNLOADS_URL } = {}) {
  const install = installVerifyFacts({ verify, verifyError });
  const release = updateCheckFacts({ update, updateError });
  const href = release.url || downloadsUrl;
  const base = { install, release, installedLine: installedLineFor(appVersion, buildId), availableLine: '',
    serviceLine: '', nextAction: '', actionLabel: '', actionHref: '' };
  const link = (label) => ({ nextAction: 'link', actionLabel: label, actionHref: href });
  const latest = release.latestVersion;

  if (!answered(verify, verifyError) || !answered(update, updateError)) {
    return { ...base, verdict: 'checking', tone: 'starting', title: 'Checking',
      body: 'Quillmere is checking this copy and the official release list.' };
  }
  if (install.state === 'mismatch') {
    return { ...base, verdict: 'repair_needed', tone: 'repair', title: 'Repair needed',
      body: "This copy doesn't match the published release. Install the official copy to put it back.",
      ...link('Install the official copy') };
  }
  if (release.state === 'repair_needed') {
    return { ...base, verdict: 'repair_needed', tone: 'repair', title: 'Repair needed',
      body: release.message || 'Quillmere needs to be installed again before update status is reliable.',
      ...link('Repair Quillmere') };
  }
  if (release.reachable && semverGreater(latest, appVersion)) {
    return { ...base, verdict: 'update_available', tone: 'info', title: 'Update available',
      body: `Quillmere v${latest} is available. Get it from the official downloads page when you're ready.`,
      availableLine: `Available v${latest}`, ...link('Get the update') };
  }
  if (release.reachable && release.serviceVersion && semverGreater(latest, release.serviceVersion)) {
    return { ...base, verdict: 'service_update', tone: 'info', title: 'Local service update available',
      body: `The background service on this computer can move to v${latest}. The app itself is already up to date.`,
      serviceLine: `Local service v${release.serviceVersion} · update available`, ...link('Get the update') };
  }
  if (!release.reachable || install.reason === 'verifier_unavailable') {
    const body = release.reachable
      ? "Quillmere couldn't finish checking this copy on your computer, so it can't confirm anything about it. Your installed app is unchanged — there's nothing to fix here."
      : "Quillmere couldn't reach the official release list, so it can't say whether an update is waiting. Your installed app is unchanged — there's nothing to fix here.";
    return { ...base, verdict: 'unable_to_check', tone: 'info', title: 'Unable to check', body };
  }
  return { ...base, verdict: 'up_to_date', tone: 'ready', title: 'Up to date', body: "You're running the latest Quillmere." };
}

export function versionUpdatesCheckToast(view) {
  const v = isObject(view) ? view : {};
  const amber = (body) => ({ title: 'Checked', body, tone: 'amber' });
  switch (v.verdict) {
    case 'checking': return amber('The check is still running.');
    case 'update_available': return amber(`Quillmere v${textOf(v.release?.latestVersion)} is available.`);
    case 'service_update': return amber('The background service on this computer can be updated.');
    case 'repair_needed': return amber('This copy still needs to be installed again.');
    case 'unable_to_check':
      return amber(v.release?.reachable === true
        ? "Still couldn't finish the check on this computer. Your install is unchanged."
        : "Still can't reach the official release list. Your install is unchanged.");
    default: return { title: 'Checked', body: "You're up to date.", tone: 'green' };
  }
}

// ---------------------------------------------------------------------------
// The install banner

const MOVED_FALLBACK = 'Quillmere is now in your Applications folder. Quit Quillmere from its tray menu, then open it '
  + 'from Applications.';
const MOVE_FALLBACK = 'Quillmere is running from a temporary location. Move it to your Applications folder to finish '
  + 'installing.';

export function installBannerView({ location = null, update = null, route = '', locationDismissed = false,
  versionDismissed = false, moveResult = null, appVersion = '', downloadsUrl = DOWNLOADS_URL } = {}) {
  if (isObject(moveResult) && moveResult.status === 'moved') {
    return { kind: 'moved', tone: 'green', title: 'Quillmere is installed', body: textOf(moveResult.message) || MOVED_FALLBACK,
      action: '', dismiss: 'Got it', link: '', href: '' };
  }
  if (isObject(location) && location.should_offer_move === true && !locationDismissed) {
    return { kind: 'move', tone: 'amber', title: 'Finish installing Quillmere', body: textOf(location.message) || MOVE_FALLBACK,
      action: 'Move to Applications', dismiss: 'Not now', link: '', href: '' };
  }
  const latest = textOf(update?.latest_version);
  if (!FIRST_RUN_ROUTES.includes(route) && isObject(update) && update.state === 'update_available' && !versionDismissed
    && semverGreater(latest, appVersion)) {
    return { kind: 'version', tone: 'blue', title: 'Update available',
      body: `A newer version of Quillmere is available (v${latest}). Get it from the official downloads page when you're ready.`,
      action: '', dismiss: 'Dismiss', link: 'Get the update', href: textOf(update.url) || downloadsUrl };
  }
  return null;
}

// ---------------------------------------------------------------------------
// The diagnostic summary

export const DIAGNOSTIC_SUMMARY_FIELDS = Object.freeze([
  'product', 'platform', 'desktop_version', 'desktop_build_id', 'local_service_version', 'verdict', 'install_state',
  'install_reason', 'provisioning_state', 'provisioning_reason', 'update_state', 'release_record_version',
  'release_record_trusted', 'release_record_signature', 'doctor_exit_code', 'setup_status_exit_code', 'binary_sha256',
  'old_local_service', 'install_location', 'last_checked',
]);

const UNKNOWN = 'unknown';
const VERSION = /^v?([0-9]+\.[0-9]+\.[0-9]+(?:-[A-Za-z0-9.]+)?)$/;
const PROVISIONING_WORD = /^[A-Z][A-Z0-9_]{0,63}$/;
const SHA = /^[0-9a-fA-F]{8,64}$/;
const MAX_TIME_MS = 8.64e15;

const oneOf = (value, words) => (typeof value === 'string' && words.includes(value) ? value : UNKNOWN);
const versionValue = (value) => {
  const match = VERSION.exec(textOf(value));
  return match ? match[1] : UNKNOWN;
};
const hexValue = (value, pattern) => (pattern.test(textOf(value)) ? value.toLowerCase() : UNKNOWN);
const wordValue = (value) => (PROVISIONING_WORD.test(textOf(value)) ? value : UNKNOWN);
const exitCode = (value) => (Number.isSafeInteger(value) ? value : UNKNOWN);

function timeValue(ms) {
  if (!Number.isSafeInteger(ms) || ms <= 0 || ms > MAX_TIME_MS) return UNKNOWN;
  return `${new Date(ms).toISOString().slice(0, 19)}Z`;
}

const LOCATION_CLASS = Object.freeze({ installed: 'standard', translocated: 'custom', unmoved: 'custom' });

export function installDiagnosticSummary({ verify = null, verifyError = '', update = null, updateError = '',
  installLocation = null, legacyRuntime = null, provisioning = null, appVersion = '', buildId = '', platform = '',
  checkedAt = 0 } = {}) {
  const view = versionUpdatesView({ verify, verifyError, update, updateError, appVersion, buildId });
  const release = view.release;
  const verified = isObject(verify) && !filled(verifyError) ? verify : {};
  const locationState = isObject(installLocation) ? installLocation.state : '';
  return {
    product: 'Quillmere Desktop',
    platform: oneOf(platform, ['macos', 'windows', 'linux']),
    desktop_version: versionValue(appVersion),
    desktop_build_id: hexValue(buildId, BUILD_ID),
    local_service_version: versionValue(release.serviceVersion),
    verdict: oneOf(view.verdict, VERSION_UPDATE_VERDICTS),
    install_state: oneOf(view.install.state, ['match', 'mismatch', 'record_outdated', 'pending', 'unknown']),
    install_reason: oneOf(view.install.reason, ['matches_record', 'binary_not_in_record', 'record_stale',
      'record_unavailable', 'verifier_unavailable', 'not_checked_yet']),
    provisioning_state: wordValue(provisioning?.state),
    provisioning_reason: wordValue(provisioning?.reason_code),
    update_state: oneOf(release.state, ['current', 'update_available', 'repair_needed', 'offline_unknown']),
    release_record_version: versionValue(release.latestVersion),
    release_record_trusted: release.reachable,
    release_record_signature: oneOf(release.signatureStatus, ['verified', 'unverified', 'absent', 'unavailable']),
    doctor_exit_code: exitCode(verified.doctor_exit_code),
    setup_status_exit_code: exitCode(verified.setup_status_exit_code),
    binary_sha256: hexValue(verified.binary_sha256, SHA),
    old_local_service: oneOf(legacyRuntime?.state, ['absent', 'retired', 'present', 'adopted_by_runtime']),
    install_location: Object.prototype.hasOwnProperty.call(LOCATION_CLASS, locationState)
      ? LOCATION_CLASS[locationState] : UNKNOWN,
    last_checked: timeValue(checkedAt),
  };
}

const SAFE_TEXT = /^[A-Za-z0-9._:+\- ]+$/;

// The last gate before the clipboard: a caller that assembles its own
// summary still cannot carry a path or any other free text through.
function safeValue(value) {
  if (typeof value === 'boolean') return String(value);
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : UNKNOWN;
  if (typeof value === 'string' && SAFE_TEXT.test(value)) return value;
  return UNKNOWN;
}

export function installDiagnosticSummaryText(summary) {
  const given = isObject(summary) ? summary : {};
  const lines = ['Quillmere diagnostic summary'];
  for (const field of DIAGNOSTIC_SUMMARY_FIELDS) {
    if (Object.prototype.hasOwnProperty.call(given, field)) lines.push(`${field}: ${safeValue(given[field])}`);
  }
  return lines.join('\n');
}

/** The platform class of a user agent text; the text itself goes no further. */
export function platformClassOf(userAgent) {
  const agent = textOf(userAgent).toLowerCase();
  if (agent.includes('mac os x') || agent.includes('macintosh')) return 'macos';
  if (agent.includes('windows')) return 'windows';
  if (agent.includes('linux') || agent.includes('x11') || agent.includes('cros')) return 'linux';
  return UNKNOWN;
}

/** Whether an owner sentence points at the diagnostics control. */
export function sentenceNamesDiagnostics(sentence) {
  const lower = textOf(sentence).toLowerCase();
  return DIAGNOSTIC_COPY_LABEL.toLowerCase().split(/\s+/).every((word) => lower.includes(word));
}
