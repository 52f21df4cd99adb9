#pragma once
// The stand-in's account bridge: `official-account desktop-bridge` reads one
// JSON request line at a time on standard input and writes one reply line
// for it, in order, until its input ends.

namespace quillmere::standin {

// What each operation answers comes from "official-account.json" in the
// control folder: an object whose key per operation holds the reply's
// {"status", "body"}, or {"reply_line": text} written as it stands, or
// {"silent": true} for a reply that never comes; "delay_ms" beside the
// others holds the reply back that long. An operation not listed
// answers `status` as a signed-out account and any other as unavailable.
// Every request's id and operation (never its input) is appended to
// "official-account.log".
int run_official_account_bridge();

}
