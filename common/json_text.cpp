#include "common/json_text.h"
#include "common/text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <string>
#include <vector>

namespace quillmere::common {

namespace {

// The subtype that marks prewritten JSON text among binary values; no JSON
// text we read makes a binary value at all.
constexpr std::uint8_t kPrewrittenSubtype = 0x6a;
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

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighs = 0x8080808080808080u;

std::uint64_t word_at(char const* at)
{
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    return word;
}

// Whether each of the word's eight bytes is ASCII from the space up, other
// than a quote or a backslash.
bool plain_word(std::uint64_t word)
{
    auto has_zero = [](std::uint64_t bytes) { return (bytes - kOnes) & ~bytes & kHighs; };
    // A byte under 0x20 borrows into its high bit, one from 0x80 up has it
    // already.
    return ((word | (word - kOnes * 0x20)) & kHighs) == 0 && !has_zero(word ^ (kOnes * '"'))
        && !has_zero(word ^ (kOnes * '\\'));
}

// Whether every byte of the text is ASCII from the space up, other than a
// quote or a backslash, eight bytes at a time: the common case of a key or
// a daemon's text, which the JSON writer writes as it stands.
bool plain_ascii(std::string_view text)
{
    auto size = text.size();
    if (size < 8) {
        for (unsigned char c : text)
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
                return false;
        return true;
    }
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8)
        if (!plain_word(word_at(text.data() + at)))
            return false;
    // The last bytes as the end of one more word, some of them read twice.
    return at == size || plain_word(word_at(text.data() + size - 8));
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

void JsonTextWriter::make_room(std::size_t count) { m_bytes.resize(m_size + count + kGrowSlack); }

// Writes `before` and `after` (each unless '\0') around the text in quotes
// when it is plain ASCII; false, writing nothing, otherwise. A text of 8 to
// 16 bytes, most keys and short values, is read as two words, checked and
// stored as they are.
bool JsonTextWriter::put_plain(char before, std::string_view text, char after)
{
    auto size = text.size();
    bool two_words = size >= 8 && size <= 16;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (two_words) {
        first = word_at(text.data());
        last = word_at(text.data() + size - 8);
        if (!plain_word(first) || !plain_word(last))
            return false;
    } else if (!plain_ascii(text)) {
        return false;
    }
    auto* at = grow(size + 2 + (before ? 1 : 0) + (after ? 1 : 0));
    if (before)
        *at++ = static_cast<std::uint8_t>(before);
    *at++ = '"';
    if (two_words) {
        std::memcpy(at, &first, 8);
        std::memcpy(at + size - 8, &last, 8);
    } else if (size) {
        std::memcpy(at, text.data(), size);
    }
    at += size;
    *at++ = '"';
    if (after)
        *at = static_cast<std::uint8_t>(after);
    return true;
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
        constexpr std::size_t room = 20; // the longest 64-bit number
        auto* at = reinterpret_cast<char*>(grow(room));
        auto end = std::to_chars(at, at + room, n).ptr;
        m_size -= room - static_cast<std::size_t>(end - at);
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
        if (auto const& text = value.get_ref<std::string const&>(); put_plain('\0', text, '\0'))
            return;
        else if (written_as_it_stands(text))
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
    case Json::value_t::binary:
        if (auto wide = wide_unsigned_of(value))
            return append(wide_unsigned_digits(*wide));
        break;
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
    if (put_plain('\0', text, '\0'))
        return;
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

void JsonTextWriter::key_checked(char before, std::string_view key)
{
    put_key(before, key);
    written();
}

// The key of a plain name and the bytes around it go in with one write.
void JsonTextWriter::put_key(char before, std::string_view key)
{
    if (put_plain(before, key, ':'))
        return;
    if (before)
        append(before);
    put_string(key);
    append(':');
}

void JsonTextWriter::release_written()
{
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

namespace {

constexpr std::size_t kRoomFrom = 256u << 10;
constexpr std::size_t kRoomUpTo = 1u << 20;
constexpr std::size_t kRoomsKept = 2;
// Two rooms together hold at most this much: with what else an answer
// leaves behind, under a tenth of what the application holds idle.
constexpr std::size_t kRoomsHoldUpTo = (1u << 20) * 15 / 8;

struct KeptRooms {
    std::mutex lock;
    std::vector<std::string> rooms;
};

KeptRooms& kept_rooms()
{
    static KeptRooms* rooms = new KeptRooms; // never freed: used until the process ends
    return *rooms;
}

}

std::string take_text_room(std::size_t size)
{
    std::string room;
    if (size >= kRoomFrom && size <= kRoomUpTo) {
        auto& kept = kept_rooms();
        std::lock_guard hold(kept.lock);
        for (auto& one : kept.rooms)
            if (one.capacity() >= size) {
                room.swap(one);
                std::swap(one, kept.rooms.back());
                kept.rooms.pop_back();
                break;
            }
    }
    room.clear();
    room.reserve(size);
    return room;
}

void keep_text_room(std::string&& room)
{
    if (room.capacity() < kRoomFrom || room.capacity() > kRoomUpTo)
        return;
    auto& kept = kept_rooms();
    std::lock_guard hold(kept.lock);
    std::size_t held = 0;
    for (auto const& one : kept.rooms)
        held += one.capacity();
    if (kept.rooms.size() < kRoomsKept) {
        if (held + room.capacity() <= kRoomsHoldUpTo)
            kept.rooms.push_back(std::move(room));
        return;
    }
    // A longer room takes the place of the shortest kept: rooms too short
    // for the answers read now would otherwise be kept for good, and every
    // longer answer read in fresh room.
    auto shortest = std::ranges::min_element(kept.rooms, {}, &std::string::capacity);
    if (shortest->capacity() < room.capacity() && held - shortest->capacity() + room.capacity() <= kRoomsHoldUpTo)
        *shortest = std::move(room);
}

void release_free_memory() { ::malloc_trim(0); }

}
