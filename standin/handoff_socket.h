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
// {"line": <text>, "then": "byte" | "hangup" | "wait", "hold_ms", "wait_ms"}
// makes the serving process connect to the desktop's confirmation endpoint
// (that of $HOME/.quillmere), read its first line, wait "hold_ms", send
// `line` (a line feed is added), then after the desktop's next line send one
// byte, hang up its writing side, or just wait ("wait_ms", default 3 s) for
// more, and answer {"lines": [every line the desktop wrote]}.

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
bool native_confirmation_route(int fd, std::string_view method, std::string_view path, std::string const& body);

}
