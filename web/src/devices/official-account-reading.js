// The reading of the owner's online account that the file composer needs:
// the account's state and its daily sending allowance, asked through the
// account adapter's "status" (no network: the helper answers from its
// stored sign-in) and shaped by the adapter's own snapshot reading.

import { createOfficialAccountApi } from './official-account-api.js';
import { fileSendAccount } from '../conversations/file-send-install.js';

/**
 * Reads the account for the file composer. Until a first reading the state
 * is not known, so that first reading is asked for; after it, only an active
 * account is read again.
 */
export function createAccountReader({ api = createOfficialAccountApi() } = {}) {
  let state = '';
  return {
    read: async () => {
      const snapshot = await api.status();
      state = snapshot.state;
      return { state: snapshot.state, send_quota: snapshot.send_quota };
    },
    active: () => state === '' || state === 'active',
  };
}

/** Gives the file composer its account reading; once, while the main module is evaluated. */
export function installOfficialAccountReading(options = {}) {
  const reader = createAccountReader(options);
  Object.assign(fileSendAccount, reader);
  return reader;
}
