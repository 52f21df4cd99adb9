#include "common/json_on_demand.h"
#include "common/json_text.h"

// The library's on-demand reader runs only the kernel this file is built
// for: it is built for the SSE 4.2 and carry-less multiply kernel (every
// x86-64 processor since 2010), and a machine without them reads every text
// through read_json instead.
#include <simdjson.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace quillmere::common {

namespace ondemand = simdjson::ondemand;
using Form = JsonValueView::Form;

static_assert(kJsonTextPadding >= simdjson::SIMDJSON_PADDING);

struct JsonPartAccess {
    static JsonPart part(ondemand::value& value, std::size_t depth, void* text) { return JsonPart(&value, depth, text); }
    static ondemand::value& value(JsonPart& part) { return *static_cast<ondemand::value*>(part.m_value); }
    static std::size_t depth(JsonPart const& part) { return part.m_depth; }
    static std::optional<std::string_view> text_read_next(JsonPart& part);
};

namespace {

bool kernel_runs_here()
{
    static bool const runs = __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("pclmul");
    return runs;
}

std::string_view trimmed_token(std::string_view token)
{
    while (!token.empty()) {
        char c = token.back();
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            break;
        token.remove_suffix(1);
    }
    return token;
}

// How the library reads a number token exactly as read_json does.
enum class NumberShape { Integer, Fraction, Unsure };

// A token with more than 19 digits before its exponent is left to
// read_json: the library's reading of such a number (a wide integer, a long
// fraction) is not always the nearest floating-point number in the version
// we build with.
NumberShape shape_of(std::string_view token)
{
    std::size_t digits = 0;
    bool integer = true;
    for (char c : token) {
        if (c == 'e' || c == 'E') {
            integer = false;
            break;
        }
        if (c == '.')
            integer = false;
        else
            digits += c >= '0' && c <= '9';
    }
    if (integer)
        return NumberShape::Integer;
    return digits > 19 ? NumberShape::Unsure : NumberShape::Fraction;
}

// A number as read_json reads it: an integer with a sign as a signed number
// (-0 is 0), one without as an unsigned number, any other as its
// floating-point number. An integer past 64 bits (which read_json reads as
// the nearest floating-point number) is refused here and left to read_json.
bool number_of(ondemand::value& value, Json& into)
{
    auto token = trimmed_token(value.raw_json_token());
    auto shape = shape_of(token);
    if (shape == NumberShape::Integer) {
        if (!token.empty() && token.front() == '-') {
            std::int64_t number;
            if (value.get_int64().get(number) != simdjson::SUCCESS)
                return false;
            into = number;
            return true;
        }
        std::uint64_t number;
        if (value.get_uint64().get(number) != simdjson::SUCCESS)
            return false;
        into = number;
        return true;
    }
    double number;
    if (shape == NumberShape::Unsure || value.get_double().get(number) != simdjson::SUCCESS)
        return false;
    into = number;
    return true;
}

bool null_of(ondemand::value& value)
{
    bool null = false;
    return value.is_null().get(null) == simdjson::SUCCESS && null;
}

// Whether two keys are the same text. Most keys are 8 to 16 bytes, many of
// one length: those are two words each, compared without a call.
bool same_key(std::string_view a, std::string_view b)
{
    auto size = a.size();
    if (size != b.size())
        return false;
    if (size < 8 || size > 16)
        return a == b;
    auto word = [](char const* at) {
        std::uint64_t word;
        std::memcpy(&word, at, 8);
        return word;
    };
    return word(a.data()) == word(b.data()) && word(a.data() + size - 8) == word(b.data() + size - 8);
}

// One of 64 bits for a key, from its length and its first and last bytes:
// keys with different bits are different keys.
std::uint64_t key_mark(std::string_view key)
{
    auto size = key.size();
    unsigned mix = static_cast<unsigned>(size) * 7u;
    if (size)
        mix += static_cast<unsigned char>(key.front()) * 3u + static_cast<unsigned char>(key.back());
    return std::uint64_t(1) << (mix & 63u);
}

// The eight bytes from `at` with the high bit set of each that is `c`, and
// of none before the first that is (later ones may be set wrongly).
std::uint64_t bytes_that_are(char const* at, char c)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    word ^= kOnes * static_cast<unsigned char>(c);
    return (word - kOnes) & ~word & kHighs;
}

// Whether a text holds a backslash, eight bytes at a time.
bool holds_backslash(std::string_view text)
{
    auto size = text.size();
    auto const* at = text.data();
    if (size < 8)
        return std::memchr(at, '\\', size) != nullptr;
    std::size_t from = 0;
    for (; from + 8 <= size; from += 8)
        if (bytes_that_are(at + from, '\\'))
            return true;
    // The last bytes as the end of one more word, some of them read twice.
    return from != size && bytes_that_are(at + size - 8, '\\');
}

// The first quote from `at` on, eight bytes at a time: a key's closing quote,
// which the library has found before it, with the text's padding after.
char const* first_quote(char const* at)
{
    for (;; at += 8)
        if (auto found = bytes_that_are(at, '"'))
            return at + __builtin_ctzll(found) / 8;
}

// A member's key, decoded: a key without escapes is its own bytes (the
// library has already refused bad UTF-8 and bare control bytes in the whole
// text), so only one with escapes is decoded.
bool key_of(ondemand::field& field, std::string_view& key)
{
    char const* start = reinterpret_cast<char const*>(field.key().raw());
    key = std::string_view(start, static_cast<std::size_t>(first_quote(start) - start));
    if (!holds_backslash(key))
        return true;
    return field.unescaped_key().get(key) == simdjson::SUCCESS;
}

bool opens_within(std::size_t depth) { return depth + 1 <= kJsonMaxDepth; }

// An object's members, each key decoded, or an array's elements, given to
// `take` in turn: false when the value is not of that kind, opens one level
// too many, is refused, or `take` answered false.
template<bool Members, typename Take>
bool each_item(ondemand::value& value, std::size_t depth, Take take)
{
    if (!opens_within(depth))
        return false;
    if constexpr (Members) {
        ondemand::object object;
        if (value.get_object().get(object) != simdjson::SUCCESS)
            return false;
        for (auto found : object) {
            ondemand::field field;
            std::string_view key;
            if (std::move(found).get(field) != simdjson::SUCCESS || !key_of(field, key) || !take(key, field.value()))
                return false;
        }
        return true;
    } else {
        ondemand::array array;
        if (value.get_array().get(array) != simdjson::SUCCESS)
            return false;
        for (auto found : array) {
            ondemand::value element;
            if (std::move(found).get(element) != simdjson::SUCCESS || !take(element))
                return false;
        }
        return true;
    }
}

template<typename Take>
bool each_member(ondemand::value& value, std::size_t depth, Take take)
{
    return each_item<true>(value, depth, take);
}

template<typename Take>
bool each_element(ondemand::value& value, std::size_t depth, Take take)
{
    return each_item<false>(value, depth, take);
}

// An object's members or an array's elements while the view of it is
// made, per level, their room used again object after object.
struct ViewLevel {
    std::vector<std::pair<std::string_view, std::uint32_t>> members;
    std::uint64_t seen = 0; // a bit for each key's mark (key_mark)
    std::unordered_map<std::string_view, std::size_t> places; // past kFew members
    std::vector<std::uint32_t> elements;
};
constexpr std::size_t kFew = 16;

struct ViewMaker {
    JsonViewArena& arena;
    std::vector<ViewLevel>& levels;
    bool repeated = false; // an object named a key twice

    std::uint32_t add(Form form)
    {
        arena.nodes.push_back({ static_cast<std::uint8_t>(form), {}, {}, 0, 0, 0 });
        return static_cast<std::uint32_t>(arena.nodes.size() - 1);
    }

    ViewLevel& level(std::size_t at)
    {
        if (levels.size() <= at)
            levels.resize(at + 1);
        auto& level = levels[at];
        level.members.clear();
        level.seen = 0;
        // Clearing a map walks all its buckets, however few it holds.
        if (!level.places.empty())
            level.places.clear();
        level.elements.clear();
        return level;
    }

    // A member under `key` at its place: a key given again keeps the first
    // one's place and takes the later value, as read_json's tree does.
    void put_member(ViewLevel& level, std::string_view key, std::uint32_t node)
    {
        auto& members = level.members;
        auto mark = key_mark(key);
        bool marked = level.seen & mark;
        level.seen |= mark;
        if (members.size() < kFew) {
            // Only a key whose mark an earlier key has may be given again:
            // in a row of different keys, most are never compared.
            if (marked)
                for (auto& member : members)
                    if (same_key(member.first, key)) {
                        member.second = node;
                        repeated = true;
                        return;
                    }
            members.emplace_back(key, node);
            if (members.size() == kFew)
                for (std::size_t i = 0; i < members.size(); ++i)
                    level.places.emplace(members[i].first, i);
            return;
        }
        auto [found, added] = level.places.emplace(key, members.size());
        if (!added) {
            members[found->second].second = node;
            repeated = true;
            return;
        }
        members.emplace_back(key, node);
    }

    // A container's node, its level's room emptied for what it holds.
    std::uint32_t open(Form form, std::size_t at)
    {
        level(at);
        return add(form);
    }

    // A container's members or elements stand together in the arena,
    // after those of the values inside them.
    template<typename Items>
    static void place(JsonViewArena::Node& node, Items& placed, Items const& items)
    {
        node.first = static_cast<std::uint32_t>(placed.size());
        node.count = static_cast<std::uint32_t>(items.size());
        placed.insert(placed.end(), items.begin(), items.end());
    }

    bool make(ondemand::value& value, std::size_t depth, std::size_t at, std::uint32_t& out)
    {
        ondemand::json_type type;
        if (value.type().get(type) != simdjson::SUCCESS)
            return false;
        switch (type) {
        case ondemand::json_type::object: {
            out = open(Form::Object, at);
            bool read = each_member(value, depth, [&](std::string_view key, ondemand::value& member) {
                std::uint32_t node = 0;
                if (!make(member, depth + 1, at + 1, node))
                    return false;
                put_member(levels[at], key, node);
                return true;
            });
            if (read) {
                place(arena.nodes[out], arena.members, levels[at].members);
                arena.nodes[out].value = levels[at].seen;
            }
            return read;
        }
        case ondemand::json_type::array: {
            out = open(Form::Array, at);
            bool read = each_element(value, depth, [&](ondemand::value& element) {
                std::uint32_t node = 0;
                if (!make(element, depth + 1, at + 1, node))
                    return false;
                levels[at].elements.push_back(node);
                return true;
            });
            if (read)
                place(arena.nodes[out], arena.elements, levels[at].elements);
            return read;
        }
        case ondemand::json_type::string: {
            auto token = trimmed_token(value.raw_json_token());
            bool escaped = holds_backslash(token);
            // A text without escapes is its own bytes: the library has
            // already refused bad UTF-8 and bare control bytes in the whole
            // text, so only one with escapes is decoded.
            std::string_view text;
            if (escaped) {
                if (value.get_string().get(text) != simdjson::SUCCESS)
                    return false;
            } else {
                if (token.size() < 2 || token.back() != '"')
                    return false;
                text = token.substr(1, token.size() - 2);
            }
            out = add(escaped ? Form::EscapedText : Form::Text);
            auto& node = arena.nodes[out];
            node.text = text;
            if (!escaped)
                node.bytes = token;
            return true;
        }
        case ondemand::json_type::number: {
            auto token = trimmed_token(value.raw_json_token());
            Json number;
            if (!number_of(value, number))
                return false;
            // A count is written as it stands and kept as its value; any
            // other number, -0 among them, as its tree.
            if (number.is_number_unsigned()) {
                out = add(Form::Count);
                auto& node = arena.nodes[out];
                node.bytes = token;
                node.value = number.get<std::uint64_t>();
                return true;
            }
            out = add(Form::Number);
            arena.nodes[out].first = static_cast<std::uint32_t>(arena.numbers.size());
            arena.numbers.push_back(std::move(number));
            return true;
        }
        case ondemand::json_type::boolean: {
            bool truth;
            if (value.get_bool().get(truth) != simdjson::SUCCESS)
                return false;
            out = add(truth ? Form::True : Form::False);
            arena.nodes[out].bytes = truth ? "true" : "false";
            return true;
        }
        case ondemand::json_type::null:
            if (!null_of(value))
                return false;
            out = add(Form::Null);
            arena.nodes[out].bytes = "null";
            return true;
        }
        return false;
    }
};

// A parser with room for its text, padded as the library reads it, kept
// from one text to the next: a parser sized for a long text is otherwise
// made afresh, its pages touched one by one, for each.
struct Reader {
    ondemand::parser parser;
    std::string room; // the text, then the library's padding
};

// A parser holds about six bytes for each byte of the longest text it
// read: only readers of short texts (a listing's records, a short answer)
// are kept, a few, so what stays held between answers is a small share of
// what the application holds idle. One of a long text is freed once read,
// its room given back to the rooms kept for long texts.
constexpr std::size_t kReadersKept = 3;
constexpr std::size_t kKeptUpTo = 64u << 10;

struct KeptReaders {
    std::mutex lock;
    std::vector<std::unique_ptr<Reader>> readers;
};

KeptReaders& kept_readers()
{
    static KeptReaders* kept = new KeptReaders; // never freed: used until the process ends
    return *kept;
}

std::unique_ptr<Reader> take_reader()
{
    auto& kept = kept_readers();
    {
        std::lock_guard hold(kept.lock);
        if (!kept.readers.empty()) {
            auto reader = std::move(kept.readers.back());
            kept.readers.pop_back();
            return reader;
        }
    }
    return std::make_unique<Reader>();
}

void keep_reader(std::unique_ptr<Reader> reader)
{
    if (!reader)
        return;
    if (reader->room.capacity() > kKeptUpTo + simdjson::SIMDJSON_PADDING || reader->parser.capacity() > kKeptUpTo) {
        keep_text_room(std::move(reader->room));
        return;
    }
    auto& kept = kept_readers();
    std::lock_guard hold(kept.lock);
    if (kept.readers.size() < kReadersKept)
        kept.readers.push_back(std::move(reader));
}

}

struct JsonOnDemand::Impl {
    std::unique_ptr<Reader> reader;
    std::string_view text; // the copy in the reader's room, or the caller's text
    std::size_t depth = 0;
    ondemand::document document;
    bool iterated = false;
    bool usable = true;
    bool where_it_stands = false; // the text is the caller's, the room unused

    ~Impl() { keep_reader(std::move(reader)); }

    // Room for a text of `size` bytes and the padding after it.
    std::string& room_for(std::size_t size)
    {
        auto& room = reader->room;
        auto needed = size + simdjson::SIMDJSON_PADDING;
        if (room.capacity() < needed) {
            keep_text_room(std::move(room));
            room = take_text_room(needed);
        }
        return room;
    }

    // The parser ready for a text of `size` bytes: deep enough for every
    // text read_json reads; deeper ones are refused.
    void ready_for(std::size_t size)
    {
        auto& parser = reader->parser;
        if (parser.capacity() < size || parser.max_depth() < kJsonMaxDepth + 2)
            if (parser.allocate(std::max(size, parser.capacity()), kJsonMaxDepth + 2) != simdjson::SUCCESS)
                usable = false;
    }
};

JsonOnDemand::JsonOnDemand(std::string_view text, std::size_t depth) : m_impl(std::make_unique<Impl>())
{
    m_impl->depth = depth;
    if (!kernel_runs_here()) {
        m_impl->usable = false;
        return;
    }
    m_impl->reader = take_reader();
    read_next(text);
}

JsonOnDemand::JsonOnDemand(std::string_view text, WhereItStands) : m_impl(std::make_unique<Impl>())
{
    auto& impl = *m_impl;
    if (!kernel_runs_here()) {
        impl.usable = false;
        return;
    }
    impl.reader = take_reader();
    impl.where_it_stands = true;
    impl.text = text;
    impl.ready_for(text.size());
}

void JsonOnDemand::read_next(std::string_view text)
{
    auto& impl = *m_impl;
    impl.iterated = false;
    impl.text = {};
    if (!impl.reader)
        return;
    impl.usable = true;
    impl.where_it_stands = false;
    auto& room = impl.room_for(text.size());
    // A text decoded into the room (JsonPart::text_read_next) is read where
    // it is, its padding already after it; any other is copied in (it may
    // be in the parser's own room, never in this one).
    if (text.data() != room.data() || room.size() < text.size() + simdjson::SIMDJSON_PADDING) {
        room.assign(text);
        room.append(simdjson::SIMDJSON_PADDING, '\0');
    }
    impl.text = std::string_view(room.data(), text.size());
    impl.ready_for(text.size());
}

std::optional<std::string_view> JsonPartAccess::text_read_next(JsonPart& part)
{
    auto* impl = static_cast<JsonOnDemand::Impl*>(part.m_text);
    if (!impl || !impl->where_it_stands)
        return part.text();
    auto& value = JsonPartAccess::value(part);
    // The decoded text is never longer than its token.
    auto token = trimmed_token(value.raw_json_token());
    ondemand::raw_json_string raw;
    if (value.get_raw_json_string().get(raw) != simdjson::SUCCESS)
        return std::nullopt;
    auto& room = impl->room_for(token.size());
    bool decoded = true;
    room.resize_and_overwrite(token.size() + simdjson::SIMDJSON_PADDING, [&](char* bytes, std::size_t) {
        auto* start = reinterpret_cast<std::uint8_t*>(bytes);
        auto* end = start;
        std::string_view text;
        if (impl->reader->parser.unescape(raw, end).get(text) != simdjson::SUCCESS) {
            decoded = false;
            return std::size_t(0);
        }
        return static_cast<std::size_t>(end - start);
    });
    if (!decoded)
        return std::nullopt;
    auto size = room.size();
    room.append(simdjson::SIMDJSON_PADDING, '\0');
    return std::string_view(room.data(), size);
}

JsonOnDemand::~JsonOnDemand() = default;
JsonOnDemand::JsonOnDemand(JsonOnDemand&&) noexcept = default;
JsonOnDemand& JsonOnDemand::operator=(JsonOnDemand&&) noexcept = default;

bool JsonOnDemand::read(std::function<bool(JsonPart&)> const& take)
{
    auto& impl = *m_impl;
    if (!impl.usable)
        return false;
    if (impl.iterated) {
        impl.document.rewind();
    } else {
        if (impl.reader->parser.iterate(impl.text.data(), impl.text.size(), impl.text.size() + simdjson::SIMDJSON_PADDING)
                .get(impl.document)
            != simdjson::SUCCESS) {
            impl.usable = false;
            return false;
        }
        impl.iterated = true;
    }
    ondemand::json_type type;
    if (impl.document.type().get(type) != simdjson::SUCCESS)
        return false;
    // A text that is one number, text or word is left to read_json.
    if (type != ondemand::json_type::object && type != ondemand::json_type::array)
        return false;
    ondemand::value root;
    if (impl.document.get_value().get(root) != simdjson::SUCCESS)
        return false;
    auto part = JsonPartAccess::part(root, impl.depth, &impl);
    if (!take(part))
        return false;
    // Nothing but white space after the value: the library has no more tokens.
    return impl.document.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

std::string_view JsonOnDemand::text() const { return m_impl->text; }

std::optional<Json> JsonOnDemand::tree(DuplicateKeys duplicates)
{
    Json out;
    if (read([&](JsonPart& root) { return root.tree(out, duplicates); }))
        return out;
    return std::nullopt;
}

std::optional<Json> read_json_part(std::string_view bytes, std::size_t depth)
{
    JsonOnDemand text(bytes, depth);
    if (auto tree = text.tree())
        return tree;
    // A number, text or word alone, or a part the library would not read:
    // read_json tells (no depth matters to a value that opens nothing).
    auto read = read_json(bytes);
    if (!read || (read->is_structured() && !json_depth_within(*read, kJsonMaxDepth - depth)))
        return std::nullopt;
    return std::move(*read);
}

std::optional<JsonPart::Kind> JsonPart::kind()
{
    ondemand::json_type type;
    if (JsonPartAccess::value(*this).type().get(type) != simdjson::SUCCESS)
        return std::nullopt;
    // The library's kinds in the order of its own enumeration, from 1.
    constexpr Kind kKinds[] = { Kind::Array, Kind::Object, Kind::Number, Kind::Text, Kind::Boolean, Kind::Null };
    auto at = static_cast<std::size_t>(type) - 1;
    if (at < std::size(kKinds))
        return kKinds[at];
    return std::nullopt;
}

namespace {
// The room of the views' levels, one per thread: a view is made whole
// before the next is begun.
std::vector<ViewLevel>& view_levels()
{
    thread_local std::vector<ViewLevel> levels;
    return levels;
}
}

bool JsonPart::check()
{
    thread_local JsonViewArena room;
    room.reset();
    return view(room).has_value();
}

bool JsonPart::tree(Json& into, DuplicateKeys duplicates)
{
    // The tree is made of the value's view, in room of its own.
    thread_local JsonViewArena room;
    room.reset();
    ViewMaker maker { room, view_levels() };
    std::uint32_t node = 0;
    if (!maker.make(JsonPartAccess::value(*this), m_depth, 0, node)
        || (maker.repeated && duplicates == DuplicateKeys::Refuse))
        return false;
    into = JsonValueView(room, node).own_tree();
    return true;
}

std::optional<std::string_view> JsonPart::text_read_next() { return JsonPartAccess::text_read_next(*this); }

std::optional<std::string_view> JsonPart::text()
{
    std::string_view text;
    if (JsonPartAccess::value(*this).get_string().get(text) != simdjson::SUCCESS)
        return std::nullopt;
    return text;
}

bool JsonPart::members(std::function<bool(std::string_view, JsonPart&)> const& member)
{
    return each_member(JsonPartAccess::value(*this), m_depth, [&](std::string_view key, ondemand::value& value) {
        auto part = JsonPartAccess::part(value, m_depth + 1, m_text);
        return member(key, part);
    });
}

bool JsonPart::elements(std::function<bool(JsonPart&)> const& element)
{
    return each_element(JsonPartAccess::value(*this), m_depth, [&](ondemand::value& value) {
        auto part = JsonPartAccess::part(value, m_depth + 1, m_text);
        return element(part);
    });
}

std::optional<JsonValueView> JsonPart::view(JsonViewArena& arena)
{
    ViewMaker maker { arena, view_levels() };
    std::uint32_t node = 0;
    if (!maker.make(JsonPartAccess::value(*this), m_depth, 0, node))
        return std::nullopt;
    return JsonValueView(arena, node);
}

bool JsonPart::each_view(JsonViewArena& arena, std::function<void(JsonValueView const&)> const& row)
{
    return elements([&](JsonPart& element) {
        arena.reset();
        auto view = element.view(arena);
        if (!view)
            return false;
        row(*view);
        return true;
    });
}

std::optional<std::string_view> JsonPart::bytes()
{
    auto& value = JsonPartAccess::value(*this);
    auto kind = this->kind();
    std::string_view bytes;
    if (kind == Kind::Object) {
        ondemand::object object;
        if (value.get_object().get(object) != simdjson::SUCCESS || object.raw_json().get(bytes) != simdjson::SUCCESS)
            return std::nullopt;
    } else if (kind == Kind::Array) {
        ondemand::array array;
        if (value.get_array().get(array) != simdjson::SUCCESS || array.raw_json().get(bytes) != simdjson::SUCCESS)
            return std::nullopt;
    } else if (kind) {
        bytes = value.raw_json_token();
    } else {
        return std::nullopt;
    }
    return trimmed_token(bytes);
}

Json& JsonViewArena::tree()
{
    if (m_trees_used == m_trees.size())
        m_trees.emplace_back();
    return m_trees[m_trees_used++];
}

std::uint64_t JsonValueView::count() const
{
    return form() == Form::Count ? node().value : 0;
}

std::optional<JsonValueView> JsonValueView::find(std::string_view key) const
{
    if (!is_object())
        return std::nullopt;
    auto const& node = this->node();
    // A key whose mark none of the object's keys has is not among them.
    if (!(node.value & key_mark(key)))
        return std::nullopt;
    for (std::uint32_t i = 0; i < node.count; ++i) {
        auto const& member = m_arena->members[node.first + i];
        if (same_key(member.first, key))
            return JsonValueView(*m_arena, member.second);
    }
    return std::nullopt;
}

Json JsonValueView::own_tree() const
{
    auto const& node = this->node();
    switch (form()) {
    case Form::Null:
        return nullptr;
    case Form::False:
        return false;
    case Form::True:
        return true;
    case Form::Count:
        return node.value;
    case Form::Number:
        return m_arena->numbers[node.first];
    case Form::Text:
    case Form::EscapedText:
        return std::string(node.text);
    case Form::Object: {
        Json out = Json::object();
        auto& members = out.get_ref<Json::object_t&>();
        members.reserve(node.count);
        for (std::uint32_t i = 0; i < node.count; ++i) {
            auto const& member = m_arena->members[node.first + i];
            members.emplace_back(std::string(member.first), JsonValueView(*m_arena, member.second).own_tree());
        }
        return out;
    }
    case Form::Array: {
        Json out = Json::array();
        auto& elements = out.get_ref<Json::array_t&>();
        elements.reserve(node.count);
        for (std::uint32_t i = 0; i < node.count; ++i)
            elements.push_back(JsonValueView(*m_arena, m_arena->elements[node.first + i]).own_tree());
        return out;
    }
    }
    return nullptr;
}

Json const& JsonValueView::tree() const
{
    auto& room = const_cast<JsonViewArena*>(m_arena)->tree();
    room = own_tree();
    return room;
}

}
