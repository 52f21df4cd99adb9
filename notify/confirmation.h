#pragma once
// The native confirmation channel: before a destructive operation an orvik's
// daemon connects to the desktop's confirmation socket and asks it to show a
// one-time code in a native window. The desktop serves one request per
// connection, only for a daemon of this user that is the very process
// serving the orvik it names, while the owner is at the unlocked screen and
// no removal runs, and answers status lines only; the code goes to the
// window and nowhere else (our copies are wiped).

#include "notify/wire/confirmation_wire.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quillmere::notify::native_confirmation {

// Whole seconds since the Unix epoch; 0 before it.
std::uint64_t now();

// What the server asks of the session; tests give their own.
struct Environment {
    // The owner is at the console and it is not locked (default:
    // platform::interactive).
    std::function<bool()> interactive;
    // Whole seconds since the Unix epoch (default: now()).
    std::function<std::uint64_t()> clock;
    // How long a daemon let in has to send its request line.
    std::chrono::milliseconds request_limit { 2000 };
};

// A name as the window shows it: every control character (U+0000–U+001F,
// U+007F–U+009F), bidirectional embedding and override (U+202A–U+202E) and
// isolate (U+2066–U+2069) dropped, cut after 64 characters. Invalid UTF-8 is
// replaced first.
std::string display_label(std::string_view text);

// The window's two texts for an operation ("purge" or "account_delete").
std::string_view message_text(ConfirmationOperation operation);
// The informative text, composed into `out` (reserved up front so no copy
// of the code is left behind by growth; the caller wipes it).
void compose_informative(std::string& out, ConfirmationOperation operation, std::string_view name,
                         std::string_view id, std::string_view code, std::uint64_t expires_at_unix);

}
