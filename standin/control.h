#pragma once
// The stand-in daemon's control folder: where tests leave the script that
// bends its answers and where it appends one log line for everything it
// received. One folder serves every interface (HTTP routes, tool calls,
// command-line runs), so a test has one place to write and one to read.
//
// Folder: $QUILLMERE_STANDIN_DIR when set and not blank, else the orvik root
// ($QUILLMERE_ORVIK_ROOT_DIR, else $HOME/.quillmere) joined with "standin".
//
// script.json, read afresh for every request and every run:
//   { "version": "<text printed by --version>",
//     "rules": [ <rule>, ... ] }
// The first rule that matches and has uses left decides. A rule matches on
// every key it names:
//   "orvik"  : the serving daemon's orvik id ("" when it was given none)
//   "method", "path" : the HTTP request line (path compared whole)
//   "tool"   : the tool name of a POST /api/v1/mcp/rpc call
//   "cli"    : words the command line starts with (e.g. ["legacy-runtime", "inspect"])
//   "times"  : how often the rule applies before it is spent
// and acts with:
//   HTTP:  "status", "body" (JSON) or "body_text" or "body_fill" (that many
//          "x" bytes), "headers" {name: value},
//          "raw" (the whole answer bytes as given), "delay_ms",
//          "hold_until_arrivals" (N: go on only once the log holds N
//          requests with this target, or calls of this tool for a tool
//          rule, from any daemon, then after any "delay_ms" log a
//          "released" line just before answering; hang up with a peer
//          that gave up first),
//          "stall" (read the request, never answer), "close" (hang up
//          without answering), "crash" (the process dies at once),
//          "events" (a server-sent event stream of these values, held open
//          until the peer hangs up unless "close_after_events")
//   tools: "payload" (the tool's JSON payload), "payload_text" (its text
//          item as given), "is_error", "rpc_error" (top-level error
//          object), "result" (the whole result object), "two_turn"
//          ({"resupply_args_on_confirm": [...]}: first call parks a pending
//          confirmation, the "confirm" tool resolves it); the HTTP actions
//          apply to tool rules too
//   CLI:   "exit_code", "stdout", "stderr", "delay_ms", "stall" (never
//          ends), "crash"; a rule on ["serve"] replaces the serving (a
//          daemon that exits before it is ready) unless it says
//          "serve": true, which serves after "delay_ms" and, with
//          "exit_after_ms", ends that long after listening with "exit_code"
//
// Any HTTP rule may also say "drip_ms": the answer then leaves one byte at a
// time, that many ms apart (a daemon too slow to finish), or "drip_bytes" at
// a time when it says so; a rule with no answer of its own drips the default
// answer of its route.
//
// Locks: reading the script takes none (tests replace it whole). Counting a
// use of a "times" rule and changing the stand-in's own state files each
// take their own lock file in the control folder, appending to the log locks
// the log itself, each only for that step, so concurrent requests wait on
// each other only for the moment one log line is written.
//
// log.jsonl: one JSON object per line, appended under a lock; "kind" is
// "listening", "http", "cli" or "released" (a held request let go). HTTP
// lines carry the exact request bytes; command-line lines the arguments,
// standard input, working folder, process group ("pgid") and the QUILLMERE_*
// environment.

#include "common/json.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::standin {

using common::Json;

std::filesystem::path control_dir();
std::filesystem::path orvik_root();

// Holds one of the control folder's lock files for the life of the object.
// The default guards the stand-in's own state files (pending confirmations,
// network mode).
class ControlLock {
public:
    explicit ControlLock(char const* name = "control.lock");
    ~ControlLock();
    ControlLock(ControlLock const&) = delete;
    ControlLock& operator=(ControlLock const&) = delete;

private:
    int m_fd { -1 };
};

// The script, or an empty object when there is none or it does not parse.
Json read_script();

// What a request or run looks like to the rule matcher.
struct Probe {
    std::optional<std::string> orvik;
    std::optional<std::string> method;
    std::optional<std::string> path;
    std::optional<std::string> tool;
    std::optional<std::vector<std::string>> cli;
};

// Finds the first matching rule with uses left and counts one use.
std::optional<Json> take_rule(Probe const& probe);

// Appends one line to log.jsonl; "pid" and "at_ms" are added.
void append_log(Json entry);

// Writes every byte to a connection; stops early when the peer is gone.
// Paced by this thread's drip (its piece of bytes per pace) when one is set.
void send_all(int fd, std::string_view bytes);
// One whole JSON answer with its status line, then the connection is done.
void send_json_answer(int fd, int status, Json const& body);
// The drip of answers written on this thread, `bytes` at a time; zero
// writes at once. Each connection is served on its own thread, so this is
// per connection.
void set_drip_pace(std::chrono::milliseconds pace, std::size_t bytes = 1);

// A request's raw bytes as log text: as they are when valid UTF-8, else
// under "request_base64".
void put_bytes(Json& entry, char const* key, std::string const& bytes);

// A member of a JSON object, or null when it is not one or has none. A
// read-only `[]` on a missing key reads past the object's members, so every
// read of a key a file or a request may lack goes through here.
Json const& member(Json const& object, std::string_view key);

}
