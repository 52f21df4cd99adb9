#pragma once
// Long JSON texts (a daemon's answer, a listing of the command line) read on
// demand by simdjson rather than into one tree: each value is met in order
// and read only as far as the reader that meets it needs, into a tree, a
// decoded text, a row seen where it stands, or its bytes. Every value read
// is read as read_json reads it (a key given twice keeps its first place and
// its last value, numbers as its numbers), and every value read_json would
// refuse is refused; so is a number the library does not read exactly as
// read_json does (an integer past 64 bits, more than 19 digits before an
// exponent). A refused text is left to read_json, whose failure then tells
// the exact reason. The library's own errors never reach a text.

#include "common/json.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <type_traits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::common {

class JsonViewArena;
class JsonValueView;

// How many bytes the reader reads past a text's end; a text read where it
// stands has at least that many after it.
constexpr std::size_t kJsonTextPadding = 64;

// One value met while a text is walked, valid only within the call it is
// given to. Each way of reading it reads it once; a value the call leaves
// unread is passed over (not checked: a walk that must know the whole text
// is valid reads every value).
class JsonPart {
public:
    enum class Kind : std::uint8_t { Null, Boolean, Number, Text, Object, Array };
    // Nothing when even its first byte is no value's.
    std::optional<Kind> kind();
    // The value as read_json's tree of it, as deep as it stands in its
    // text; false when read_json would refuse it (or, Refuse, when an object
    // in it names a key twice).
    bool tree(Json& into, DuplicateKeys duplicates = DuplicateKeys::LastWins);
    // The value read to its end as read_json reads it, nothing kept: false
    // when read_json would refuse it.
    bool check();
    // A string's text, decoded: valid while the walk's text is; nothing for
    // any other value or one read_json refuses.
    std::optional<std::string_view> text();
    // The same of a long string that is read next as a text of its own
    // (JsonOnDemand::read_next), decoded where that text is read: of a text
    // read where it stands, into its reader's room, so it is not copied
    // again; else where text() decodes. Valid until the next read_next.
    std::optional<std::string_view> text_read_next();
    // An object's members in order, each key decoded: false when it is no
    // object, read_json would refuse it, or `member` answered false.
    bool members(std::function<bool(std::string_view key, JsonPart& value)> const& member);
    // The same of an array's elements.
    bool elements(std::function<bool(JsonPart& element)> const& element);
    // The value seen where it stands, in the arena's room (valid until the
    // arena is reset): nothing when read_json would refuse it.
    std::optional<JsonValueView> view(JsonViewArena& arena);
    // An array's elements each seen as a row, in the arena's room (reset
    // for each): false when it is no array or read_json would refuse it.
    bool each_view(JsonViewArena& arena, std::function<void(JsonValueView const& row)> const& row);
    // The value's own bytes, cut from the text but not checked: for a value
    // read again (or known by its bytes) later.
    std::optional<std::string_view> bytes();

private:
    friend struct JsonPartAccess;
    JsonPart(void* value, std::size_t depth, void* text) : m_value(value), m_depth(depth), m_text(text) {}
    void* m_value;       // the library's value
    std::size_t m_depth; // arrays and objects open around it
    void* m_text;        // the JsonOnDemand's own state
};

// One JSON text read on demand. Its bytes are copied once into room kept
// for the next text, with the library's parser, unless it is read where it
// stands.
class JsonOnDemand {
public:
    // The text stands `depth` levels down in the text it came from.
    explicit JsonOnDemand(std::string_view text, std::size_t depth = 0);
    // A text read where it stands, not copied: the caller keeps it, and at
    // least kJsonTextPadding readable bytes after it, while it is read.
    struct WhereItStands {};
    JsonOnDemand(std::string_view text, WhereItStands);
    ~JsonOnDemand();
    JsonOnDemand(JsonOnDemand&&) noexcept;
    JsonOnDemand& operator=(JsonOnDemand&&) noexcept;

    // Another text read in place of this one, with the same room and
    // parser: `text` may lie in what the parser decoded of the one before
    // (it is copied first). Every part of the one before is then gone.
    void read_next(std::string_view text);

    // The text's one value given to `take`, from its start each time: true
    // when `take` answered true and nothing but white space follows the
    // value. False for a text the library cannot read on this machine.
    bool read(std::function<bool(JsonPart& value)> const& take);
    // The text as read_json's tree of it; nothing when it would refuse it.
    std::optional<Json> tree(DuplicateKeys duplicates = DuplicateKeys::LastWins);
    // The text the reader walks (its copy, or the caller's text read where
    // it stands): the bytes JsonPart::bytes cuts lie in it, at the same
    // places as in the text.
    std::string_view text() const;

private:
    friend struct JsonPartAccess;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A value's bytes read alone as read_json reads them `depth` levels down;
// nothing when it would refuse them.
std::optional<Json> read_json_part(std::string_view bytes, std::size_t depth);

// The values of one row seen where they stand, in room used again row after
// row: a node per value, an object's members as their decoded keys, a
// plain count as its value, any other number as its tree.
class JsonViewArena {
public:
    struct Node {
        std::uint8_t form = 0;
        std::string_view bytes; // a count's or a plain text's token, as written
        std::string_view text;  // a string's decoded text
        std::uint32_t first = 0; // an object's first member, an array's first element, a number's tree
        std::uint32_t count = 0;
        std::uint64_t value = 0; // a count's value; an object's marks of its keys
    };
    void reset()
    {
        nodes.clear();
        members.clear();
        elements.clear();
        numbers.clear();
        m_trees_used = 0;
    }
    // Room for a tree made of a view, kept until the arena is reset.
    Json& tree();

    std::vector<Node> nodes;
    std::vector<std::pair<std::string_view, std::uint32_t>> members;
    std::vector<std::uint32_t> elements;
    std::vector<Json> numbers;

private:
    std::deque<Json> m_trees;
    std::size_t m_trees_used = 0;
};

// One value of a row as JsonPart::view saw it: its form, its text, an
// object's members found by their keys. Every value in it was read as
// read_json reads it and no object in it holds a key twice (the last value
// given stands in the first one's place), so the member found under a key
// is the one read_json's tree holds.
class JsonValueView {
public:
    enum class Form : std::uint8_t { Null, False, True, Count, Text, Number, EscapedText, Object, Array };

    JsonValueView(JsonViewArena const& arena, std::uint32_t node) : m_arena(&arena), m_node(node) {}

    Form form() const { return static_cast<Form>(node().form); }
    // The value's token when written_as_it_stands.
    std::string_view bytes() const { return node().bytes; }
    bool is_object() const { return form() == Form::Object; }
    bool is_string() const { return form() == Form::Text || form() == Form::EscapedText; }
    bool is_boolean() const { return form() == Form::True || form() == Form::False; }
    // Whether the token is what the JSON writer writes of the value.
    bool written_as_it_stands() const { return form() <= Form::Text; }
    // The text a string stands for ("" for any other value).
    std::string_view text() const { return node().text; }
    bool boolean() const { return form() == Form::True; }
    // A plain count's value (0 for any other value).
    std::uint64_t count() const;
    // The member of an object under `key`, or nothing.
    std::optional<JsonValueView> find(std::string_view key) const;
    // How many members an object holds.
    std::size_t size() const { return is_object() ? node().count : 0; }
    // The value as read_json's tree, in the arena's room: it lasts until the
    // arena is reset.
    Json const& tree() const;
    // The same tree, made afresh for the caller to keep.
    Json own_tree() const;

private:
    JsonViewArena::Node const& node() const { return m_arena->nodes[m_node]; }

    JsonViewArena const* m_arena;
    std::uint32_t m_node;
};

// Where a long list's rows come from when they are read on demand: each
// row seen in turn, `row` answering false to stop. False when the list
// could not be read to its end as read_json reads it.
class JsonRowSource {
public:
    virtual ~JsonRowSource() = default;
    virtual bool each_view(std::function<void(JsonValueView const& row)> const& row) = 0;
};

// The elements of one long list, each in turn, never the whole list as one
// tree: either a list already read, each element freed once taken, or rows
// read on demand from a source.
class JsonRows {
public:
    explicit JsonRows(Json list) : m_list(std::move(list)) {}
    // `bytes`: about how long the list's text is.
    JsonRows(JsonRowSource& source, std::size_t bytes) : m_source(&source), m_bytes(bytes) {}

    // `take(Json& row)` for each element, in order; nothing for a list that
    // is no array. Once a row of the source cannot be read, no more are
    // taken and read_through() says so.
    template<typename Take>
    void each(Take take)
    {
        each_row([&](auto const& row) {
            if constexpr (std::is_same_v<std::decay_t<decltype(row)>, Json>) {
                take(const_cast<Json&>(row));
            } else {
                Json tree = row.tree();
                take(tree);
            }
        });
    }
    // The same, `take` given each element where it stands: a tree of the
    // list already read (Json const&), or a row seen on demand
    // (JsonValueView const&, valid within the call), which builds no tree.
    // Either way the same rows are taken, read the same.
    template<typename Take>
    void each_row(Take take)
    {
        m_walked = true;
        if (!m_source) {
            if (m_list.is_array())
                for (auto& row : m_list) {
                    take(static_cast<Json const&>(row));
                    row = Json(); // freed once taken
                }
            m_list = Json();
            return;
        }
        if (!m_source->each_view([&](JsonValueView const& row) { take(row); }))
            m_refused = true;
    }
    // About how long the list's text is (0 for a list already read).
    std::size_t bytes() const { return m_bytes; }
    // Whether the whole list reads, the rows no one took read and dropped to
    // know: an answer made without them must still be the one the whole
    // text gives. When not, what was taken is not the list: read the whole
    // text instead.
    bool read_through()
    {
        if (!m_walked)
            each_row([](auto const&) {});
        return !m_refused;
    }

private:
    Json m_list;
    JsonRowSource* m_source = nullptr;
    std::size_t m_bytes = 0;
    bool m_refused = false;
    bool m_walked = false;
};

// One way of reading a row's members, whether the row is a tree or a view:
// the member under a key (a pointer or an optional, tested alike), a text,
// a truth value, read_json's tree of a value.
inline Json const* json_find(Json const& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}
inline std::optional<JsonValueView> json_find(JsonValueView const& object, std::string_view key)
{
    return object.find(key);
}
inline std::optional<std::string_view> json_text(Json const& value)
{
    return value.is_string() ? std::optional<std::string_view>(value.get_ref<std::string const&>()) : std::nullopt;
}
inline std::optional<std::string_view> json_text(JsonValueView const& value)
{
    return value.is_string() ? std::optional(value.text()) : std::nullopt;
}
inline std::optional<bool> json_boolean(Json const& value)
{
    return value.is_boolean() ? std::optional(value.get<bool>()) : std::nullopt;
}
inline std::optional<bool> json_boolean(JsonValueView const& value)
{
    return value.is_boolean() ? std::optional(value.boolean()) : std::nullopt;
}
inline Json const& json_tree(Json const& value) { return value; }
inline Json const& json_tree(JsonValueView const& value) { return value.tree(); }

}
