#pragma once
// Reading a command's arguments from the page's argument object, by their
// camel-case keys. A failure is the text the page receives:
// "invalid args `{key}` for command `{command}`: {reason}". Keys a body does
// not read are ignored.

#include "common/json.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::gateway {

class CommandArgs {
public:
    CommandArgs(std::string_view command, common::Json const& args) : m_command(command), m_args(args) {}

    std::expected<std::string, std::string> text(std::string_view key) const;
    std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
    std::expected<bool, std::string> boolean(std::string_view key) const;
    std::expected<std::optional<bool>, std::string> optional_boolean(std::string_view key) const;
    std::expected<std::optional<std::int64_t>, std::string> optional_integer(std::string_view key) const;
    // A non-negative whole number that fits in 64 bits.
    std::expected<std::optional<std::uint64_t>, std::string> optional_unsigned(std::string_view key) const;
    // The same two, required: a missing key or null is refused.
    std::expected<std::int64_t, std::string> integer(std::string_view key) const;
    std::expected<std::uint64_t, std::string> unsigned_integer(std::string_view key) const;
    // An array of strings.
    std::expected<std::vector<std::string>, std::string> texts(std::string_view key) const;
    std::expected<std::optional<std::vector<std::string>>, std::string> optional_texts(std::string_view key) const;
    std::expected<common::Json, std::string> value(std::string_view key) const; // required, any JSON

    // The refusal of argument `key` for `reason`.
    std::string invalid(std::string_view key, std::string const& reason) const;

private:
    common::Json const* find(std::string_view key) const;
    std::string missing(std::string_view key) const;
    std::expected<std::vector<std::string>, std::string> read_texts(std::string_view key, common::Json const& found) const;
    std::string wrong_type(std::string_view key, common::Json const& found, char const* expected) const;

    std::string_view m_command;
    common::Json const& m_args;
};

}
