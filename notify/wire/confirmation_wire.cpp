/*
 * Reads the one-line requests of the confirmation channel and builds the lines and records sent
 * over it. `parse_request` parses the line into a tree, lets the `op` tag choose the member list,
 * then converts the members one by one and returns the first error. The code is copied out of the
 * tree and must pass `SecretCode::make`, while a guard wipes the tree on every way out. The two
 * writers check nothing they are given.
 */
#include "notify/wire/confirmation_wire.h"

#include "notify/wire/strict_record.h"

#include <algorithm>
#include <array>

namespace quillmere::notify::native_confirmation {

namespace {

using common::Json;
using wire::Failure;

constexpr std::string_view kCrockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::array<std::string_view, 2> kOps = { "present", "cancel" };
constexpr std::array<std::string_view, 2> kOperations = { "purge", "account_delete" };

// Clears the whole capacity but leaves the length alone, so a refused nine-character text reads as
// nine zero bytes.
void wipe(std::string& text) { common::wipe_memory(text.data(), text.capacity()); }

// Zero-fills every text value of a parsed tree: the reader's copies of a
// line that may carry a code.
void wipe_tree(Json& value)
{
    if (value.is_string())
        wipe(value.get_ref<std::string&>());
    else if (value.is_structured())
        for (auto& item : value)
            wipe_tree(item);
}

}

std::expected<SecretCode, std::string> SecretCode::make(std::string&& text)
{
    // The length is tested first, so `substr(3)` always has six symbols to look at: "QM-7K3M9P" is
    // 3 + 6. Every refusal gives the same message, without the text.
    bool valid = text.size() == 9 && text.starts_with("QM-")
        && std::ranges::all_of(std::string_view(text).substr(3),
                               [](char c) { return kCrockford.find(c) != std::string_view::npos; });
    if (!valid) {
        wipe(text);
        return Failure("invalid confirmation code");
    }
    return SecretCode(std::move(text));
}

std::expected<ConfirmationRequest, std::string> parse_request(std::string_view line)
{
    auto parsed = wire::parse_record_line(line);
    if (!parsed)
        return Failure(parsed.error());
    // Set up right after a successful parse, so each later return wipes the tree. It is destroyed
    // before `parsed`, while the tree still exists.
    struct WipeTree {
        Json& tree;
        ~WipeTree() { wipe_tree(tree); }
    } wipe_parsed { *parsed };
    auto const& value = *parsed;
    auto op = wire::tag_of(value, "ConfirmationRequest", "op", kOps);
    if (!op)
        return Failure(op.error());
    if (*op == "cancel") {
        auto fields = wire::members_of(value, "ConfirmationRequest::Cancel", { "request_id" }, "op");
        if (!fields)
            return Failure(fields.error());
        auto id = wire::text(*(*fields)[0]);
        if (!id)
            return Failure(id.error());
        return CancelRequest { std::move(*id) };
    }
    // The indexes used below follow this list, not the order in the line: 0 is `request_id`, 4 is
    // `code`. Reordering the names means renumbering the reads.
    auto fields = wire::members_of(value, "ConfirmationRequest::Present",
                                   { "request_id", "operation", "scope", "expires_at_unix", "code" }, "op");
    if (!fields)
        return Failure(fields.error());
    auto id = wire::text(*(*fields)[0]);
    if (!id)
        return Failure(id.error());
    auto operation = wire::name_in(*(*fields)[1], kOperations);
    if (!operation)
        return Failure(operation.error());
    auto scope = handoff::read_scope(*(*fields)[2]);
    if (!scope)
        return Failure(scope.error());
    auto expires = wire::u64(*(*fields)[3]);
    if (!expires)
        return Failure(expires.error());
    Json const& code_value = *(*fields)[4];
    if (!code_value.is_string())
        return Failure("invalid type: " + wire::describe(code_value) + ", expected a string");
    // Reserving 16 puts the text on the heap where strings hold up to 15 characters in place, as
    // in libstdc++; moving it then hands over the buffer instead of leaving a second copy behind.
    std::string held;
    held.reserve(16);
    held.append(code_value.get_ref<std::string const&>());
    auto code = SecretCode::make(std::move(held));
    if (!code) {
        wipe(held);
        return Failure(code.error());
    }
    // `name_in` has admitted only the names in `kOperations`, so whatever is not "purge" is
    // "account_delete". A third name there would need its own case here.
    return PresentRequest { std::move(*id),
                            *operation == "purge" ? ConfirmationOperation::Purge
                                                  : ConfirmationOperation::AccountDelete,
                            std::move(*scope), *expires, std::move(*code) };
}

// `request_id` is ignored for ready and unavailable; in the other answers the JSON writer escapes
// its quotes and backslashes.
std::string response_line(ConfirmationStatus status, std::string_view request_id)
{
    Json answer;
    switch (status) {
    case ConfirmationStatus::Ready:
        answer = Json { { "status", "ready" } };
        break;
    case ConfirmationStatus::Presented:
        answer = Json { { "status", "presented" }, { "request_id", std::string(request_id) } };
        break;
    case ConfirmationStatus::Cancelled:
        answer = Json { { "status", "cancelled" }, { "request_id", std::string(request_id) } };
        break;
    case ConfirmationStatus::Unavailable:
        answer = Json { { "status", "unavailable" } };
        break;
    }
    return common::dump_json(answer) + "\n";
}

Json present_request(std::string const& request_id, std::string const& operation, Json scope, Json expires_at_unix,
                     std::string const& code)
{
    return Json { { "op", "present" },
                  { "request_id", request_id },
                  { "operation", operation },
                  { "scope", std::move(scope) },
                  { "expires_at_unix", std::move(expires_at_unix) },
                  { "code", code } };
}

}
