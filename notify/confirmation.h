#pragma once
// The native confirmation channel: before a destructive operation an orvik's
// daemon connects to the desktop's confirmation socket and asks it to show a
// one-time code in a native window. The desktop serves one request per
// connection, only for a daemon of this user that is the very process
// serving the orvik it names, and answers status lines only; the code goes
// to the window and nowhere else (it is kept in a wiping buffer up to the
// window and wiped after).

#include "common/secret.h"
#include "notify/handoff_wire.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quillmere::notify::native_confirmation {

// One request line from a daemon.
struct ConfirmationRequest {
    std::string op; // present or cancel
    std::string request_id;
    std::string operation; // purge or account_delete
    handoff::RuntimeScope scope;
    std::uint64_t expires_at_unix { 0 };
    common::Secret code;
};

// Reads one request line (without its line feed) strictly: unknown or
// missing fields, an unknown op or operation, or a code that is not "QM-"
// and six Crockford Base32 characters make it unreadable. The parsed copies
// of the code are wiped before this returns.
std::expected<ConfirmationRequest, std::string> parse_request(std::string_view line);

// Whole seconds since the Unix epoch; 0 before it.
std::uint64_t now();

}
