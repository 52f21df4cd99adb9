#pragma once
// The stand-in's side of the two native sockets it shares with a desktop.
//
// Notification handoff: while serving, the stand-in listens on
// native-notification.sock in the folder "runtime" of its data folder (the
// folder 0700, the socket 0600; a path longer than 103 bytes moves to
// /tmp/quillmere-n-<uid>/n-<sha256 of the data folder>.sock). It answers
// one line per line: the hello with `ready` (version 1, its scope: a boot id
// made once per process, its data folder, its orvik), `register` with
// `registered` (the lease for 15 s), `renew` and `complete` with `accepted`,
// `next` with the next offer of the script's "handoff_offers" (each taken
// once; the lease fills in `scope` and `generation`; an offer may name its
// "orvik") or, with none left, `idle` after about a second, and `release` by
// hanging up. A script's "handoff_register": "reject" answers every
// `register` with `rejected`. Every line read is logged as
// {"kind":"handoff","line":…}.
//
// Native confirmation: POST /__standin/native-confirmation
// {"request": {request_id, operation, scope, expires_at_unix, code} | "line": <text>,
//  "then": "byte" | "hangup" | "wait", "hold_ms", "wait_ms"}
// makes the serving process connect to the desktop's confirmation endpoint
// (that of $HOME/.quillmere), read its first line, wait "hold_ms", send the
// present request (each field defaulted: "r1", "purge", this daemon's own
// scope, two minutes ahead, "QM-7K3M9P") or `line` as it stands (a line feed
// is added), and read the answer. When that is "presented" it sends one
// byte, hangs up its writing side, or only waits ("wait_ms", default 3 s),
// and reads one more line. It answers {"lines": [each line the desktop
// wrote], "then_to_next_ms": from its act to that last line}.

#include "common/json.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillmere::standin {

// Listens on the handoff socket for the life of the process (until `stop`);
// a folder or socket that cannot be made leaves the daemon without one.
void start_handoff_socket(std::filesystem::path const& data_dir, std::string const& orvik,
                          std::atomic<bool> const& stop);
// Removes the handoff socket at exit.
void remove_handoff_socket(std::filesystem::path const& data_dir);

// The native-confirmation route; false for any other request.
bool native_confirmation_route(int fd, std::string_view method, std::string_view path, std::string const& body,
                               std::filesystem::path const& data_dir, std::string const& orvik);

}
