#pragma once
// JSON on nlohmann::ordered_json: key order is part of what we write and
// forward, so every document keeps the order its keys were inserted in.
// Nothing here throws: parse failures and type mismatches come back as values.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::common {

using Json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects any reader accepts. Far beyond any
// record we read or write; what lies deeper is refused as malformed, because
// copying, comparing or writing a tree recurses once per level.
inline constexpr std::size_t kJsonMaxDepth = 512;

enum class DuplicateKeys {
    LastWins, // a key given twice keeps its first place and its last value
    Refuse,   // a key given twice in one object makes the whole input malformed
};

struct JsonReadFailure {
    enum class Kind { Malformed, TooDeep, DuplicateKey };
    Kind kind;
    std::string reason; // with line and column where known; never quotes the input
    std::string key;    // the repeated key, for DuplicateKey
};

// One object's members as read, in order, put into `object` (an empty
// object) as read_json puts them: with LastWins a key given twice keeps its
// first place and its last value. Answers the first key given twice when
// `duplicates` refuses that (the object then left unspecified). Linear in
// the members however many there are.
using JsonMemberList = std::vector<std::pair<std::string, Json>>;
std::optional<std::string> put_json_members(Json& object, JsonMemberList& members, DuplicateKeys duplicates);

// Some records hold unsigned integers up to 128 bits (times in unix
// milliseconds), wider than a Json number holds.
using WideUnsigned = unsigned __int128;

enum class WideIntegers {
    AsFloat, // an integer too wide for 64 bits reads as the nearest floating-point number
    Keep,    // it reads as a wide unsigned value (wide_unsigned_of) when it fits in 128 bits
};

// The one JSON reader. Reads exactly one value from the whole byte range:
// only white space may follow it (a NUL byte is no end of input), nesting is
// bounded by kJsonMaxDepth, and parsing time grows linearly with the size
// however many keys an object holds. Key order is kept.
std::expected<Json, JsonReadFailure> read_json(std::string_view bytes,
                                               DuplicateKeys duplicates = DuplicateKeys::LastWins,
                                               WideIntegers wide = WideIntegers::AsFloat);

// An unsigned integer of up to 128 bits: a Json unsigned number, or a wider
// one kept by the reader. Anything else (a negative or fractional number, a
// text) is no value.
std::optional<WideUnsigned> wide_unsigned_of(Json const& value);

// A wide value for an answer or a record: a Json unsigned number when it fits
// in 64 bits, else the wide value the reader keeps, which dump_json and
// JsonTextWriter write as its exact digits (dump_json_pretty does not).
Json wide_unsigned_json(WideUnsigned value);
// Its decimal digits.
std::string wide_unsigned_digits(WideUnsigned value);

// read_json with a short error text that never quotes the input.
std::expected<Json, std::string> parse_json(std::string_view text);

// read_json with the reader's own reason as the error text.
std::expected<Json, std::string> parse_json_with_reason(std::string_view text);

// Whether no array or object in the value lies deeper than `limit` levels;
// the walk itself does not recurse. For trees that did not come from the
// reader.
bool json_depth_within(Json const& value, std::size_t limit = kJsonMaxDepth);

// Compact serialisation; invalid UTF-8 in strings is replaced, never thrown on.
std::string dump_json(Json const& value);
std::string dump_json_pretty(Json const& value);

// Typed lookups that answer nothing on a missing key or a wrong type.
std::optional<std::string> string_at(Json const& object, std::string_view key);
std::optional<std::int64_t> integer_at(Json const& object, std::string_view key);
std::optional<bool> bool_at(Json const& object, std::string_view key);

// Reads a record field by field. The first problem is kept; finish() reports
// it, or a key that no call read when the record must refuse unknown fields.
class StrictReader {
public:
    enum class Unknown { Refuse, Ignore };
    StrictReader(Json const& value, std::string context, Unknown unknown = Unknown::Refuse);

    std::string string(std::string_view key);
    std::optional<std::string> optional_string(std::string_view key); // missing or null -> nullopt
    std::int64_t integer(std::string_view key);
    std::optional<std::int64_t> optional_integer(std::string_view key);
    std::uint64_t unsigned_integer(std::string_view key);
    std::optional<std::uint64_t> optional_unsigned(std::string_view key);
    std::optional<WideUnsigned> optional_wide_unsigned(std::string_view key);
    bool boolean(std::string_view key);
    std::optional<bool> optional_boolean(std::string_view key);
    Json const& any(std::string_view key); // required, any type
    std::optional<Json> optional_any(std::string_view key);

    bool ok() const { return m_error.empty(); }
    std::expected<void, std::string> finish();

private:
    Json const* lookup(std::string_view key, bool required);
    void fail(std::string message);

    Json const& m_value;
    std::string m_context;
    Unknown m_unknown;
    std::set<std::string, std::less<>> m_read;
    std::string m_error;
};

}
