// An independent reading of a removal bundle, written apart from the C++
// code: it recomputes the lease chain, the journal chain and the action
// snapshot from the bytes on disk and says "ok" only when everything agrees.
//
//   node check_bundle.mjs <bundle folder>
//
// Every record must be byte for byte its own compact re-serialisation, so a
// changed space, key order, duplicate key or number form is refused as well.

import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';

const LEASE_KEYS = [
  'schema', 'generation', 'owner_token', 'mode', 'plan_digest', 'report_path', 'action_snapshot_hash',
  'lease_platform_identity', 'stage', 'transition_sequence', 'previous_lease_sha256', 'worker_pid',
  'worker_start_identity', 'worker_object_identity', 'worker_sha256', 'terminal_sha256', 'request_identity',
  'journal_identity', 'worker_started_identity', 'cancel_identity', 'terminal_pending_identity',
  'terminal_ready_identity', 'cleanup_receipt_identity', 'terminal_identity',
];
const STAGES = ['prepared', 'worker_spawned', 'worker_started', 'running', 'terminal_pending', 'terminal_published'];
const ZERO = '0'.repeat(64);

const sha256 = (text) => createHash('sha256').update(Buffer.from(text, 'utf8')).digest('hex');
const compact = (value) => JSON.stringify(value);

function refuse(message) {
  process.stderr.write(`refused: ${message}\n`);
  process.exit(1);
}

function parseCanonical(text, what) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    refuse(`${what} is not JSON`);
  }
  if (compact(value) !== text) refuse(`${what} is not in compact canonical form`);
  return value;
}

const dir = process.argv[2];
if (!dir) refuse('no bundle folder given');

// Lease log.
const liveLog = path.join(dir, 'lease.v3.json');
const finalLog = path.join(dir, 'lease-final.v3.jsonl');
const logPath = existsSync(liveLog) ? liveLog : finalLog;
const logText = readFileSync(logPath, 'utf8');
const end = logText.lastIndexOf('\n');
if (end < 0) refuse('lease log has no complete line');
const lines = logText.slice(0, end).split('\n').filter((line) => line.length > 0);
if (lines.length === 0) refuse('lease log is empty');
const leases = [];
lines.forEach((line, index) => {
  const lease = parseCanonical(line, `lease line ${index + 1}`);
  const keys = Object.keys(lease);
  if (keys.length !== LEASE_KEYS.length || keys.some((key, i) => key !== LEASE_KEYS[i]))
    refuse(`lease line ${index + 1} has other keys`);
  if (lease.transition_sequence !== index) refuse(`lease line ${index + 1} is out of sequence`);
  const expected = index === 0 ? ZERO : sha256(lines[index - 1]);
  if (lease.previous_lease_sha256 !== expected) refuse(`lease line ${index + 1} breaks the chain`);
  const stage = STAGES.indexOf(lease.stage);
  if (stage < 0) refuse(`lease line ${index + 1} has an unknown stage`);
  if (index > 0 && stage < STAGES.indexOf(leases[index - 1].stage))
    refuse(`lease line ${index + 1} goes back a stage`);
  leases.push(lease);
});
const current = leases[leases.length - 1];

// Request.
const requestText = readFileSync(path.join(dir, 'request.v3.json'), 'utf8');
const request = parseCanonical(requestText, 'request');
for (const lease of leases) {
  if (lease.request_identity.sha256 !== sha256(requestText)) refuse('request bytes differ from the lease');
  for (const key of ['generation', 'owner_token', 'plan_digest', 'action_snapshot_hash'])
    if (lease[key] !== request[key]) refuse(`lease ${key} differs from the request`);
}

// Every journal a lease line names.
const journals = new Map();
for (const lease of leases) journals.set(lease.journal_identity.path, lease.journal_identity.sha256);
for (const [recordedPath, digest] of journals) {
  // Read from the folder given, so a copied bundle is checked as it stands.
  const journalPath = path.join(dir, path.basename(recordedPath));
  const text = readFileSync(journalPath, 'utf8');
  if (sha256(text) !== digest) refuse(`${path.basename(journalPath)} differs from the lease`);
  const journal = parseCanonical(text, path.basename(journalPath));
  let chain = sha256(
    `${journal.generation}:${journal.owner_token}:${journal.plan_digest}:${journal.action_snapshot_hash}`);
  for (const record of journal.actions) {
    if (record.previous_hash !== chain) refuse('journal record does not follow the chain');
    const blank = { ...record, record_hash: '' };
    const hash = sha256(compact(blank));
    if (record.record_hash !== hash) refuse('journal record hash is wrong');
    chain = hash;
  }
  if (journal.chain_head !== chain) refuse('journal chain head is wrong');
  const snapshot = sha256(compact(journal.actions.map((record) => record.spec)));
  if (snapshot !== journal.action_snapshot_hash || snapshot !== request.action_snapshot_hash)
    refuse('action snapshot hash is wrong');
}

// The published record, when there is one.
if (current.terminal_identity) {
  const text = readFileSync(path.join(dir, 'result.json'), 'utf8');
  parseCanonical(text, 'result.json');
  if (sha256(text) !== current.terminal_identity.sha256) refuse('result.json differs from the lease');
}

process.stdout.write('ok\n');
