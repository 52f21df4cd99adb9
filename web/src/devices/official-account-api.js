// The page's one way to the online account: one method per bridge operation
// (each the command desktop_official_account with the operation's fixed name
// and input object) and the reading of the local entitlement facts. Nothing
// received is trusted: every answer is read again field by field into a
// fixed shape, and every failure, whatever its form, becomes one safe error.
// A password, code or address is handed on once in its input object and not
// kept here.

// The online account asks the shell itself, beside the page's command
// surface: nothing else reaches these two commands.
function shellInvoke(...call) {
  const core = (globalThis.window?.QuillmereShell ?? globalThis.QuillmereShell)?.core;
  if (core === null || typeof core !== 'object' || typeof core.invoke !== 'function') {
    return Promise.reject(new Error('The online account needs the installed app.'));
  }
  return core.invoke(...call);
}
const accountCommand = async (operation, input = {}) => shellInvoke('desktop_official_account', { operation, input });
// The entitlement read takes no arguments and is asked with none.
const entitlementCommand = async () => shellInvoke('desktop_official_account_entitlement');

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
// A count the page can hold exactly: a whole number from 0 to 2^53 - 1.
const counted = (value) => Number.isSafeInteger(value) && value >= 0;
const present = (value) => value !== undefined && value !== null;
const nonEmptyText = (value) => typeof value === 'string' && value !== '';
const pick = (source, keys) => Object.fromEntries(keys.map((key) => [key, source[key]]));

const STATES = ['signed_out', 'waitlisted', 'active', 'suspended', 'closed', 'unavailable', 'recovery_required'];
const SNAPSHOT_COUNTS = ['server_unix_secs', 'utc_day', 'resets_at_unix_secs', 'daily_limit_points', 'debited_points',
  'allocated_to_connections_points'];
const QUOTA_COUNTS = ['limit_bytes', 'committed_bytes', 'reserved_bytes', 'available_bytes', 'quota_generation',
  'policy_revision'];
const NOTICE_COUNTS = ['recorded_at_unix_secs', 'effective_utc_day', 'limit_bytes_before', 'limit_bytes_after',
  'quota_generation'];
const CHANGE_KINDS = ['raised', 'lowering_scheduled', 'lowering_cancelled', 'lowered', 'reset'];
const DEVICE_COUNTS = ['created_at_unix_secs', 'last_used_at_unix_secs', 'expires_at_unix_secs'];
const ENTITLEMENT_STATES = ['guest', 'member', 'unknown', 'none'];

const unavailable = () => ({ error: { code: 'service_unavailable', retry_after_secs: null, resets_at_unix_secs: null } });

// Reads a field of any value without letting a hostile getter escape.
function field(value, key) {
  try {
    return value !== null && (typeof value === 'object' || typeof value === 'function') ? value[key] : undefined;
  } catch {
    return undefined;
  }
}

/** The panel's error shape of any failure value: always these seven keys. */
export function safeAccountError(value) {
  const inner = field(value, 'error');
  const source = present(inner) ? inner : value;
  const flag = (key) => {
    for (const holder of [value, inner]) {
      const found = field(holder, key);
      if (typeof found === 'boolean') return found;
    }
    return null;
  };
  const code = field(source, 'code');
  const retry = field(source, 'retry_after_secs');
  const resets = field(source, 'resets_at_unix_secs');
  return {
    pending_challenge: flag('pending_challenge'),
    sign_in_again: flag('sign_in_again'),
    merged_by_phone: flag('merged_by_phone'),
    code: typeof code === 'string' ? code : 'service_unavailable',
    retry_after_secs: counted(retry) ? retry : null,
    resets_at_unix_secs: counted(resets) ? resets : null,
    close_outcome: field(value, 'close_outcome') === 'unknown' ? 'unknown' : null,
  };
}

// The helper's local facts as every successful shape carries them.
function facts(answer) {
  return {
    pending_challenge: answer.pending_challenge === true,
    sign_in_again: answer.sign_in_again === true,
    merged_by_phone: typeof answer.merged_by_phone === 'boolean' ? answer.merged_by_phone : null,
  };
}

/** The daily sending allowance of a snapshot, whole or null (never a part of one). */
export function accountSendQuota(snapshot) {
  if (!isObject(snapshot) || snapshot.state !== 'active' || !isObject(snapshot.send_quota)) return null;
  const quota = snapshot.send_quota;
  if (!QUOTA_COUNTS.every((key) => counted(quota[key]))) return null;
  let scheduled = null;
  if (present(quota.scheduled_change)) {
    const change = quota.scheduled_change;
    if (!isObject(change) || !counted(change.limit_bytes) || !counted(change.effective_utc_day)) return null;
    scheduled = pick(change, ['limit_bytes', 'effective_utc_day']);
  }
  let last = null;
  if (present(quota.last_change)) {
    const notice = quota.last_change;
    if (!isObject(notice) || typeof notice.notice_ref !== 'string' || !CHANGE_KINDS.includes(notice.kind)
      || !NOTICE_COUNTS.every((key) => counted(notice[key]))) return null;
    last = pick(notice, ['notice_ref', 'kind', ...NOTICE_COUNTS]);
  }
  return { ...pick(quota, QUOTA_COUNTS), scheduled_change: scheduled, last_change: last };
}

/** The snapshot shape of an account answer; throws the unavailable value when it does not hold. */
export function accountSnapshot(answer) {
  if (!isObject(answer) || !STATES.includes(answer.state) || !SNAPSHOT_COUNTS.every((key) => counted(answer[key]))) {
    throw unavailable();
  }
  const masked = nonEmptyText(answer.masked_email) ? answer.masked_email : null;
  const waiting = answer.state === 'waitlisted' && Number.isSafeInteger(answer.waiting_position)
    && answer.waiting_position >= 1 ? answer.waiting_position : null;
  return {
    ...facts(answer),
    state: answer.state,
    masked_email: masked,
    ...pick(answer, SNAPSHOT_COUNTS),
    waiting_position: waiting,
    // Only an account with an address has a password.
    password_set: answer.password_set === true && masked !== null,
    error: present(answer.error) ? safeAccountError(answer.error) : null,
    send_quota: accountSendQuota(answer),
  };
}

function signInStart(answer) {
  if (isObject(answer) && answer.outcome === 'started' && counted(answer.expires_at_unix_secs)
    && counted(answer.retry_after_secs) && counted(answer.next_request_at_unix_secs)) {
    return { ...facts(answer), ...pick(answer, ['outcome', 'expires_at_unix_secs', 'retry_after_secs',
      'next_request_at_unix_secs']) };
  }
  if (isObject(answer) && answer.outcome === 'refused' && nonEmptyText(answer.reason)) {
    return { ...facts(answer), outcome: 'refused', reason: answer.reason,
      retry_after_secs: counted(answer.retry_after_secs) ? answer.retry_after_secs : null,
      resets_at_unix_secs: counted(answer.resets_at_unix_secs) ? answer.resets_at_unix_secs : null };
  }
  throw unavailable();
}

function device(item) {
  if (!isObject(item) || !nonEmptyText(item.device_ref) || !DEVICE_COUNTS.every((key) => counted(item[key]))
    || typeof item.is_current !== 'boolean' || typeof item.let_in_by_you !== 'boolean') throw unavailable();
  return pick(item, ['device_ref', ...DEVICE_COUNTS, 'is_current', 'let_in_by_you']);
}

function deviceList(answer) {
  if (!isObject(answer) || !counted(answer.server_unix_secs) || !Array.isArray(answer.devices)
    || typeof answer.you_can_remove_others !== 'boolean') throw unavailable();
  const scope = answer.notice_scope;
  return {
    ...facts(answer),
    server_unix_secs: answer.server_unix_secs,
    you_can_remove_others: answer.you_can_remove_others,
    devices: answer.devices.map(device),
    notice_scope: typeof scope === 'string' && /^[0-9a-f]{32}$/.test(scope) ? scope : null,
  };
}

function completion(answer) {
  if (!isObject(answer) || answer.completed !== true) throw unavailable();
  return { ...facts(answer), completed: true };
}

function entitlement(answer) {
  const value = isObject(answer) ? answer : {};
  const step = typeof value.next_step === 'string' ? value.next_step.trim() : '';
  return {
    state: ENTITLEMENT_STATES.includes(value.state) ? value.state : 'unknown',
    ...Object.fromEntries(['turn_relay', 'relay_file_fallback', 'guest_service_open']
      .map((key) => [key, typeof value[key] === 'boolean' ? value[key] : null])),
    ...Object.fromEntries(['daily_send_limit_bytes', 'resets_at_unix_secs', 'read_at_unix_secs']
      .map((key) => [key, counted(value[key]) ? value[key] : null])),
    next_step: step || null,
  };
}

const withCurrentPassword = (input, current) => (nonEmptyText(current) ? { ...input, current_password: current } : input);

// Each method: its operation, the input it sends, and the shape of its answer.
const OPERATIONS = {
  status: ['status', () => ({}), accountSnapshot],
  refresh: ['refresh', () => ({}), accountSnapshot],
  start: ['start', ({ email } = {}) => ({ email }), signInStart],
  verify: ['verify', ({ code } = {}) => ({ code }), accountSnapshot],
  passwordSignIn: ['passwordSignIn', ({ email, password } = {}) => ({ email, password }), accountSnapshot],
  passwordSet: ['passwordSet', ({ new_password: next, current_password: current } = {}) =>
    withCurrentPassword({ new_password: next }, current), accountSnapshot],
  passwordRemove: ['passwordRemove', ({ current_password: current } = {}) => withCurrentPassword({}, current),
    accountSnapshot],
  waitlistJoin: ['waitlistJoin', () => ({}), accountSnapshot],
  waitlistExit: ['waitlistExit', () => ({}), accountSnapshot],
  devices: ['devices', () => ({}), deviceList],
  revoke: ['revoke', ({ device_ref: ref } = {}) => ({ device_ref: ref }), completion],
  logout: ['logout', () => ({}), completion],
  startClose: ['startClose', ({ email } = {}) => ({ email }), signInStart],
  close: ['close', ({ email_reverification: code } = {}) => ({ email_reverification: code }), completion],
};

/**
 * The account adapter. `transport(operation, input)` reaches the account
 * command and `entitlementTransport()` the entitlement command; both default
 * to the shell's command interface and reject as unavailable without it.
 */
export function createOfficialAccountApi(transport = accountCommand, entitlementTransport = entitlementCommand) {
  const api = {};
  for (const [method, [operation, input, shape]] of Object.entries(OPERATIONS)) {
    api[method] = async (args) => {
      try {
        const answer = await transport(operation, input(args));
        if (isObject(answer) && present(answer.error) && !present(answer.state)) throw answer;
        return shape(answer);
      } catch (failure) {
        throw safeAccountError(failure);
      }
    };
  }
  api.entitlement = async () => {
    try {
      return entitlement(await entitlementTransport());
    } catch (failure) {
      throw safeAccountError(failure);
    }
  };
  return Object.freeze(api);
}
