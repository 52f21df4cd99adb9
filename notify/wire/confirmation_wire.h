#pragma once
// The records of the native confirmation channel, shared with the stand-in
// daemon: the one request a daemon sends (read strictly, objects only, the
// code through its validating constructor) and the desktop's status answers
// (written byte for byte: {"status":"ready"}, {"status":"unavailable"},
// {"status":"presented","request_id":…}, {"status":"cancelled","request_id":…}).

#include "common/json.h"
#include "common/secret.h"
#include "notify/wire/handoff_wire.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace quillmere::notify::native_confirmation {

// The one-time code: "QM-" and six upper-case Crockford Base32 symbols (no
// I, L, O or U). Made only by `make`; wiped when dropped.
class SecretCode {
public:
    // Takes the text when it is a code; a refused text is wiped in place (the
    // caller's string is left all zero bytes).
    static std::expected<SecretCode, std::string> make(std::string&& text);
    std::string_view expose() const { return m_text.expose(); }

private:
    explicit SecretCode(std::string text) : m_text(std::move(text)) {}
    common::Secret m_text;
};

enum class ConfirmationOperation { Purge, AccountDelete };

struct PresentRequest {
    std::string request_id;
    ConfirmationOperation operation;
    handoff::RuntimeScope scope;
    std::uint64_t expires_at_unix;
    SecretCode code;
};

struct CancelRequest {
    std::string request_id;
};

using ConfirmationRequest = std::variant<PresentRequest, CancelRequest>;

// One request line (its line feed and white space around the object
// allowed). Every copy of the line's texts the reader made is wiped before
// this returns; the caller wipes the line.
std::expected<ConfirmationRequest, std::string> parse_request(std::string_view line);

enum class ConfirmationStatus { Ready, Presented, Cancelled, Unavailable };

// An answer's line with its "\n"; `request_id` for presented and cancelled.
std::string response_line(ConfirmationStatus status, std::string_view request_id = {});

// The daemon's side: a present request as a daemon writes it (`op` first,
// then the fields in order). The code is written as given, unchecked, so a
// test daemon can send one the desktop must refuse.
common::Json present_request(std::string const& request_id, std::string const& operation, common::Json scope,
                             common::Json expires_at_unix, std::string const& code);

}
