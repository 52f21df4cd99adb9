// What the local network access block of the network panel says: whether it
// is shown at all, its one message and its retry button. No path, rule name
// or policy text is ever part of it.

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export const LOCAL_NETWORK_REREAD_MS = 1_000;

/**
 * Due in local network mode, and whatever the mode, even with the service
 * down, while the record says a decision failed or was declined or the
 * permission is blocked, so a retry the owner started stays reachable.
 */
export function localNetworkAccessDue({ isLan = true, record = null } = {}) {
  if (isLan) return true;
  const given = isObject(record) ? record : {};
  return given.decision === 'failed' || given.decision === 'declined' || given.permission === 'blocked';
}

export function localNetworkAccessView({ status = null, loading = false, busy = false, error = '' } = {}) {
  const record = isObject(status) ? status : {};
  const permission = typeof record.permission === 'string' ? record.permission : '';
  const decision = typeof record.decision === 'string' ? record.decision : '';
  if (permission === 'not_applicable') return { hidden: true, busy: false, message: '', retryLabel: '' };
  const working = busy === true || loading === true || record.busy === true;
  let message;
  if (working) message = 'Checking local network access. If Windows asks for confirmation, finish that step first.';
  else if (error) message = 'Quillmere could not finish this step. You can try again.';
  else if (permission === 'configured') message = "Quillmere's local network permissions are set up.";
  else if (permission === 'not_installed') message = 'Install the local service before setting up local network access.';
  else if (permission === 'blocked') {
    message = 'Windows is still blocking local network access. Review access to try again. Rules managed by your organization need its administrator.';
  } else if (decision === 'failed') message = 'Local network access could not be set up. Try again to allow direct connections from nearby devices.';
  else if (decision === 'declined') message = 'Local network access was not allowed. You can review your choice whenever you are ready.';
  else if (permission === 'missing') message = 'Allow nearby devices to discover Quillmere and connect directly on this network.';
  else message = 'Quillmere could not check local network access. Refresh to check again.';
  const offered = !working && permission !== 'configured' && permission !== 'not_installed';
  const retryLabel = !offered ? '' : decision === 'failed' || error ? 'Try again' : 'Review access…';
  return { hidden: false, busy: working, message, retryLabel };
}
