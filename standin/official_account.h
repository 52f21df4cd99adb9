#pragma once
// The stand-in's account bridge: `official-account desktop-bridge` reads one
// JSON request line at a time on standard input and writes one reply line
// for it, in order, until its input ends.

namespace quillmere::standin {

// What each operation answers comes from "official-account.json" in the
// control folder: an object whose key per operation holds the reply's
// {"status", "body"}, or {"reply_line": text} written as it stands, or
// {"silent": true} for a reply that never comes; "delay_ms" beside the
// others holds the reply back that long, "hold_until_file" (a name) until
// the test creates that file in the control folder, and {"exit": true} ends
// the helper without a reply. An operation not listed is answered by a
// plausible account kept in "official-account-state.json": a guest at first
// (active, no address); `start` then `verify` with the code 12345678 signs
// in with the masked address, one current device "dev_current_01" and a
// daily sending allowance; `logout` (or revoking that device) makes it a
// guest again; `startClose` then `close` with the same code closes it.
// Every request's id and operation (never its input) is appended to
// "official-account.log".
int run_official_account_bridge();

}
