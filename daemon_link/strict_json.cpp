/*
 * Reads JSON through the common reader with repeated keys refused, and words that refusal as
 * "duplicate field `name`", while every other failure passes on the reader's reason.
 */
#include "daemon_link/strict_json.h"

namespace quillmere::daemon_link {

std::expected<common::Json, std::string> parse_json_refusing_duplicates(std::string_view text, common::WideIntegers wide)
{
    auto value = common::read_json(text, common::DuplicateKeys::Refuse, wide);
    if (!value) {
        auto& failure = value.error();
        if (failure.kind == common::JsonReadFailure::Kind::DuplicateKey)
            return std::unexpected("duplicate field `" + failure.key + "`");
        return std::unexpected(std::move(failure.reason));
    }
    return std::move(*value);
}

}
