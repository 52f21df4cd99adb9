#pragma once
// The native confirmation channel: before a destructive operation an orvik's
// daemon connects to the desktop's confirmation socket and asks it to show a
// one-time code in a native window. The desktop serves one request per
// connection, only for a daemon of this user that is the very process
// serving the orvik it names, and answers status lines only; the code goes
// to the window and nowhere else (it is kept in a wiping buffer up to the
// window and wiped after).

#include "notify/wire/confirmation_wire.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quillmere::notify::native_confirmation {

// Whole seconds since the Unix epoch; 0 before it.
std::uint64_t now();

}
