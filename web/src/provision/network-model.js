// The pure view logic of the network panel in Settings › Advanced: the mode
// record's reading, the switch and its confirmation, the hub guidance and
// the connectivity line, which comes from the service's status report and
// never from the setting.

import { officialRelayRefusalKind, officialRelayRefusalReason } from '../runtime/systems-status-model.js';

export const NETWORK_MODE_SETTING = Object.freeze({ lan: 'Uses the local network only', internet: 'Uses the internet' });
export const NETWORK_LOCK_NOTES = Object.freeze({
  lock: 'This machine is locked to local network only. To change it, an operator has to remove the lock file at ~/.quillmere/lan.lock.',
  env: "The network mode is managed by an environment setting on this machine, so it can't be changed here.",
});

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const textOf = (value) => (typeof value === 'string' ? value : '');

const LOOPBACK_HUB = /^wss?:\/\/(127\.0\.0\.1|localhost|\[::1\])(:[0-9]+)?(\/.*)?$/i;

export function isLoopbackHub(address) {
  return LOOPBACK_HUB.test(textOf(address).trim());
}

export function networkModeView(record) {
  const available = isObject(record);
  const given = available ? record : {};
  const mode = given.mode === 'internet' ? 'internet' : 'lan';
  const isLan = mode === 'lan';
  const switchable = given.can_switch_here === true;
  const reachable = typeof given.lan_hub_reachable === 'boolean' ? given.lan_hub_reachable : null;
  let statusMessage = '';
  if (isLan && reachable === true) statusMessage = 'Your hub answered the last check.';
  if (isLan && reachable === false) statusMessage = "Your hub isn't reachable. Start it or check its address.";
  let hubStatusLabel = '';
  if (isLan) hubStatusLabel = reachable === null ? 'Checking' : reachable ? 'Reachable' : 'Not reachable';
  const hub = textOf(given.lan_hub);
  return {
    available,
    mode,
    isLan,
    switchable,
    lockNote: available && !switchable ? NETWORK_LOCK_NOTES[given.source === 'env' ? 'env' : 'lock'] : '',
    statusMessage,
    hub,
    hubIsLoopback: isLoopbackHub(hub),
    hubStatusLabel,
    setting: NETWORK_MODE_SETTING[mode],
    targetMode: isLan ? 'internet' : 'lan',
    toggleLabel: isLan ? 'Switch to internet' : 'Switch to local network only',
  };
}

const SWITCH_CONFIRMS = Object.freeze({
  internet: Object.freeze({ title: 'Switch to internet?',
    body: 'Your ORviks will reconnect over the internet. People you reach over the internet can find you again, and you can reach them. This takes a few seconds.',
    confirm: 'Switch to internet' }),
  lan: Object.freeze({ title: 'Switch to local network only?',
    body: "Your ORviks will only reach people on this local network. Anyone you talk to over the internet won't be reachable until you switch back. This takes a few seconds.",
    confirm: 'Switch to local network only' }),
});

export function networkSwitchConfirm(target) {
  return Object.prototype.hasOwnProperty.call(SWITCH_CONFIRMS, target) ? { target, ...SWITCH_CONFIRMS[target] } : null;
}

export function networkHubGuidance(view) {
  if (!view?.isLan) return "Hub settings apply while you're on local network only.";
  return view.hubIsLoopback
    ? "Your hub runs on this machine only. To let other machines on your network join, set each of them to use this machine's local network address as their hub."
    : 'This machine points at a hub on your local network. Other machines can use the same hub address to join.';
}

export function networkConnectivityView(report, { loading = false } = {}) {
  const given = isObject(report) ? report : null;
  const raw = given ? (typeof given.relay_authenticated === 'boolean' ? given.relay_authenticated : given.relayAuthenticated) : null;
  if (raw === true) return { label: 'Connected', detail: "This computer is connected to Quillmere's service." };
  const kind = given ? officialRelayRefusalKind(given) : '';
  if (kind === 'sign_in') {
    return { label: 'Not connected',
      detail: "This computer isn't connected to Quillmere's service yet. Settings → Account shows why and what you can do." };
  }
  if (kind === 'local_vault') {
    return { label: 'Not connected', detail: "This computer's private sign-in storage can't be opened safely right now." };
  }
  if (kind) {
    const reason = officialRelayRefusalReason(given);
    return { label: 'Not connected', detail: `${reason.reason}. ${reason.next}` };
  }
  if (raw === false) return { label: 'Not connected', detail: "This computer isn't connected to Quillmere's service right now." };
  return { label: loading ? 'Checking…' : 'Not checked yet', detail: '' };
}
