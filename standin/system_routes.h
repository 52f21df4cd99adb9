#pragma once
// The stand-in's system routes: the network mode (read and change), the
// service's status report, the offline update import and the home-holder
// read of the device sync. Scripted rules on these paths win as on any
// other route; without one they answer from a small computer-wide state.
//
// The network mode lives in "network-mode.json" of the control folder, so
// every stand-in of one test shares it as daemons share a computer's
// setting. It starts as internet, switchable here, with a hub on this
// machine that does not answer. A change takes "mode" ("lan" or
// "internet") and/or "hub" (a ws:// or wss:// address); anything else is
// refused with 400. The import takes "path": an absolute path of an
// existing folder is accepted, anything else refused. The home-holder read
// names no holder unless a rule says otherwise.

#include <string>
#include <string_view>

namespace quillmere::standin {

// True when the route is one of these and its answer was written.
bool system_default_route(int fd, std::string_view method, std::string_view path, std::string const& body);

}
