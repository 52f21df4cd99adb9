#include "common/json_text.h"
#include "common/text.h"

#include <algorithm>
#include <charconv>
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

// Whether the JSON writer writes this text as it stands between its quotes:
// valid UTF-8 with no quote, backslash or control character (it escapes
// only those, and replaces only invalid bytes).
bool written_as_it_stands(std::string_view text)
{
    bool ascii = true;
    for (unsigned char c : text) {
        if (c < 0x20 || c == '"' || c == '\\')
            return false;
        ascii = ascii && c < 0x80;
    }
    return ascii || is_valid_utf8(text);
}

// The JSON writer's own serializer, writing into the answer's bytes rather
// than into a text of its own that would then be copied in.
class BytesOutput final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    explicit BytesOutput(std::vector<std::uint8_t>& bytes) : m_bytes(bytes) {}
    void write_character(char c) override { m_bytes.push_back(static_cast<std::uint8_t>(c)); }
    void write_characters(char const* s, std::size_t length) override { m_bytes.insert(m_bytes.end(), s, s + length); }

private:
    std::vector<std::uint8_t>& m_bytes;
};

}

struct JsonTextWriter::Serializer {
    explicit Serializer(std::vector<std::uint8_t>& bytes)
        : writer(std::make_shared<BytesOutput>(bytes), ' ', nlohmann::detail::error_handler_t::replace)
    {
    }
    nlohmann::detail::serializer<Json> writer;
};

JsonTextWriter::JsonTextWriter() { fix_allocation_thresholds(); }

JsonTextWriter::~JsonTextWriter() = default;

void JsonTextWriter::text(std::string_view json)
{
    m_bytes.insert(m_bytes.end(), json.begin(), json.end());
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
    auto bytes = [this](std::string_view text) { m_bytes.insert(m_bytes.end(), text.begin(), text.end()); };
    auto number = [&bytes](auto n) {
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        bytes(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    };
    switch (value.type()) {
    case Json::value_t::null:
        return bytes("null");
    case Json::value_t::boolean:
        return bytes(value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
        return number(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return number(value.get<std::uint64_t>());
    case Json::value_t::string:
        if (auto const& text = value.get_ref<std::string const&>(); written_as_it_stands(text))
            return quoted(text);
        break;
    case Json::value_t::object: {
        m_bytes.push_back('{');
        bool first = true;
        for (auto const& [key, member] : value.get_ref<Json::object_t const&>()) {
            if (!first)
                m_bytes.push_back(',');
            first = false;
            put_string(key);
            m_bytes.push_back(':');
            put(member);
        }
        m_bytes.push_back('}');
        return;
    }
    case Json::value_t::array: {
        m_bytes.push_back('[');
        bool first = true;
        for (auto const& element : value.get_ref<Json::array_t const&>()) {
            if (!first)
                m_bytes.push_back(',');
            first = false;
            put(element);
        }
        m_bytes.push_back(']');
        return;
    }
    default:
        break;
    }
    if (!m_serializer)
        m_serializer = std::make_unique<Serializer>(m_bytes);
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
    m_bytes.push_back('"');
    m_bytes.insert(m_bytes.end(), text.begin(), text.end());
    m_bytes.push_back('"');
}

void JsonTextWriter::truncate(std::size_t size)
{
    if (size >= m_bytes.size())
        return;
    m_bytes.resize(size);
    m_released_at = std::min(m_released_at, size);
}

void JsonTextWriter::key(std::string_view key)
{
    put_string(key);
    m_bytes.push_back(':');
    written();
}

void JsonTextWriter::written()
{
    if (m_bytes.size() - m_released_at < kReleaseEvery)
        return;
    m_released_at = m_bytes.size();
    release_free_memory();
}

Json JsonTextWriter::finish() &&
{
    bool large = m_bytes.size() >= kReleaseAfter;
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
