#pragma once
// Pairing offers kept in memory: a setup offer (pairs a new phone) or a
// connect offer (reconnects a known one) is an offer text and a QR image of
// it. The text is the phone's pairing secret, so it never reaches the page,
// a log or an error text: the page gets an opaque reference and an image
// address under the `pairing-code` scheme, and the text only ever goes to
// the clipboard. Kept offers live until the process ends and are never
// served after their expiry.

#include "common/clock.h"
#include "gateway/surface_errors.h"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::features::devices {

using common::Json;

inline constexpr char const* kCodeNoLongerAvailable = "This code is no longer available. Show a fresh code.";
inline constexpr char const* kNoLinkCopied = "No link was copied. Show a fresh setup code and try again.";
inline constexpr std::string_view kPairingCodeAddress = "pairing-code://localhost/";

// Keeps the offer of a daemon's answer and gives the page's answer:
// {"data": {native_reference, offer_kind, offer_reference, expires_at_ms, qr_svg}}.
std::expected<Json, gateway::RuntimeSurfaceError> retain_pairing_code(Json answer,
                                                                      common::Clock const& clock = common::system_clock());

// The kept image of a live reference.
std::optional<std::string> pairing_code_image_bytes(std::string_view reference,
                                                    common::Clock const& clock = common::system_clock());

struct PairingCodeImage {
    int status { 404 };
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The `pairing-code` scheme's answer for a request path: the reference is
// the path (before any query) without its leading slashes.
PairingCodeImage pairing_code_image(std::string const& request_path,
                                    common::Clock const& clock = common::system_clock());

// Hands the offer text of a live reference to `write` (the clipboard) while
// the table is held; the failure text otherwise.
std::expected<void, std::string> copy_pairing_code(
    std::string_view reference, std::function<bool(std::string_view text)> const& write,
    common::Clock const& clock = common::system_clock());

// Forgets every kept offer (tests).
void forget_pairing_codes();

}
