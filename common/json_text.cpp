#include "common/json_text.h"
#include "common/text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <malloc.h>
#include <mutex>

namespace quillmere::common {

namespace {

// The subtype that marks prewritten JSON text among binary values; no JSON
// text we read makes a binary value at all.
constexpr std::uint8_t kPrewrittenSubtype = 0x6a;
constexpr std::size_t kReleaseEvery = 16u << 20;
// Below this an answer freed too little to be worth a trim, which walks every
// arena and costs more than a short read's whole exchange.
constexpr std::size_t kReleaseAfter = 1u << 20;

// glibc raises its mapping and trimming thresholds once a large block is
// freed (up to 32 and 64 MiB): the next long answer is then carved from the
// heap, and an arena keeps that much after it is freed. Fixed thresholds keep
// large blocks mapped, returned at once when freed.
void fix_allocation_thresholds()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
        ::mallopt(M_TRIM_THRESHOLD, 1 << 20);
    });
}

// Whether every byte of the text is printable ASCII other than a quote or a
// backslash, eight bytes at a time: the common case of a key or a daemon's
// text, which the JSON writer writes as it stands.
bool plain_ascii(std::string_view text)
{
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    auto has_zero = [](std::uint64_t word) { return (word - ones) & ~word & highs; };
    auto plain_word = [&](char const* at) {
        std::uint64_t word;
        std::memcpy(&word, at, 8);
        // A byte under 0x20 borrows into its high bit, one from 0x80 up has
        // it already.
        return ((word | (word - ones * 0x20)) & highs) == 0 && !has_zero(word ^ (ones * '"'))
            && !has_zero(word ^ (ones * '\\'));
    };
    auto size = text.size();
    if (size < 8) {
        for (unsigned char c : text)
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
                return false;
        return true;
    }
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8)
        if (!plain_word(text.data() + at))
            return false;
    // The last bytes as the end of one more word, some of them read twice.
    return at == size || plain_word(text.data() + size - 8);
}

// Whether the JSON writer writes this text as it stands between its quotes:
// valid UTF-8 with no quote, backslash or control character (it escapes
// only those, and replaces only invalid bytes).
bool written_as_it_stands(std::string_view text)
{
    if (plain_ascii(text))
        return true;
    bool ascii = true;
    for (unsigned char c : text) {
        if (c < 0x20 || c == '"' || c == '\\')
            return false;
        ascii = ascii && c < 0x80;
    }
    return ascii || is_valid_utf8(text);
}

// How much the bytes grow by beyond what a write needs, so that most writes
// find their room there. Growing zero-fills, so it stays small.
constexpr std::size_t kGrowSlack = 16u << 10;

}

// The JSON writer's own serializer, writing into the answer's bytes rather
// than into a text of its own that would then be copied in.
struct JsonTextWriter::Serializer {
    class Output final : public nlohmann::detail::output_adapter_protocol<char> {
    public:
        explicit Output(JsonTextWriter& out) : m_out(out) {}
        void write_character(char c) override { m_out.append({ &c, 1 }); }
        void write_characters(char const* s, std::size_t length) override { m_out.append({ s, length }); }

    private:
        JsonTextWriter& m_out;
    };

    explicit Serializer(JsonTextWriter& out)
        : writer(std::make_shared<Output>(out), ' ', nlohmann::detail::error_handler_t::replace)
    {
    }
    nlohmann::detail::serializer<Json> writer;
};

JsonTextWriter::JsonTextWriter() { fix_allocation_thresholds(); }

JsonTextWriter::~JsonTextWriter() = default;

// The bytes are kept longer than the text, and the text's end is m_size: a
// write then only copies, instead of asking the vector to grow each time.
std::uint8_t* JsonTextWriter::grow(std::size_t count)
{
    if (m_bytes.size() - m_size < count) [[unlikely]]
        m_bytes.resize(m_size + count + kGrowSlack);
    auto* at = m_bytes.data() + m_size;
    m_size += count;
    return at;
}

void JsonTextWriter::append(std::string_view text)
{
    if (!text.empty())
        std::memcpy(grow(text.size()), text.data(), text.size());
}

void JsonTextWriter::append(char c) { *grow(1) = static_cast<std::uint8_t>(c); }

void JsonTextWriter::text(std::string_view json)
{
    append(json);
    written();
}

void JsonTextWriter::value(Json const& value)
{
    put(value);
    written();
}

// What the serializer writes, written here for every value but a number
// with a fraction and a text with escapes or bad bytes, which it writes
// itself: the serializer goes through its output a character at a time.
void JsonTextWriter::put(Json const& value)
{
    auto number = [this](auto n) {
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    };
    switch (value.type()) {
    case Json::value_t::null:
        return append("null");
    case Json::value_t::boolean:
        return append(value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
        return number(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return number(value.get<std::uint64_t>());
    case Json::value_t::string:
        if (auto const& text = value.get_ref<std::string const&>(); written_as_it_stands(text))
            return quoted(text);
        break;
    case Json::value_t::object: {
        char before = '{';
        for (auto const& [key, member] : value.get_ref<Json::object_t const&>()) {
            put_key(before, key);
            before = ',';
            put(member);
        }
        if (before == '{')
            append('{');
        append('}');
        return;
    }
    case Json::value_t::array: {
        append('[');
        bool first = true;
        for (auto const& element : value.get_ref<Json::array_t const&>()) {
            if (!first)
                append(',');
            first = false;
            put(element);
        }
        append(']');
        return;
    }
    default:
        break;
    }
    if (!m_serializer)
        m_serializer = std::make_unique<Serializer>(*this);
    m_serializer->writer.dump(value, false, false, 0);
}

void JsonTextWriter::string(std::string_view text)
{
    put_string(text);
    written();
}

void JsonTextWriter::put_string(std::string_view text)
{
    if (written_as_it_stands(text))
        quoted(text);
    else
        put(Json(std::string(text)));
}

void JsonTextWriter::quoted(std::string_view text)
{
    auto* at = grow(text.size() + 2);
    *at++ = '"';
    if (!text.empty())
        std::memcpy(at, text.data(), text.size());
    at[text.size()] = '"';
}

void JsonTextWriter::truncate(std::size_t size)
{
    if (size >= m_size)
        return;
    m_size = size;
    m_released_at = std::min(m_released_at, size);
}

void JsonTextWriter::key(std::string_view key)
{
    put_key('\0', key);
    written();
}

void JsonTextWriter::key(char before, std::string_view key)
{
    put_key(before, key);
    written();
}

// The key of a plain name and the byte before it go in with one write.
void JsonTextWriter::put_key(char before, std::string_view key)
{
    if (!plain_ascii(key)) {
        if (before)
            append(before);
        put_string(key);
        append(':');
        return;
    }
    std::size_t lead = before ? 1 : 0;
    auto* at = grow(lead + key.size() + 3);
    if (before)
        *at++ = static_cast<std::uint8_t>(before);
    *at++ = '"';
    if (!key.empty())
        std::memcpy(at, key.data(), key.size());
    at += key.size();
    at[0] = '"';
    at[1] = ':';
}

void JsonTextWriter::written()
{
    if (m_size - m_released_at < kReleaseEvery)
        return;
    m_released_at = m_size;
    release_free_memory();
}

Json JsonTextWriter::finish() &&
{
    m_bytes.resize(m_size);
    bool large = m_size >= kReleaseAfter;
    auto out = Json::binary(std::move(m_bytes), kPrewrittenSubtype);
    if (large)
        release_free_memory();
    return out;
}

std::optional<std::string_view> prewritten_json_text(Json const& value)
{
    if (!value.is_binary())
        return std::nullopt;
    auto const& bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != kPrewrittenSubtype)
        return std::nullopt;
    return std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size());
}

void release_free_memory() { ::malloc_trim(0); }

}
