#pragma once
// A long JSON text cut at its seams without being read whole: where each
// value, member and element begins and ends, so that only the parts that
// matter are read into trees (and a long text member is taken out as it
// stands). Whether a part is valid JSON is left to the reader; a text laid
// out less plainly than these cuts expect is read whole instead, which also
// gives a malformed one its exact failure.

#include "common/json.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quillmere::common {

// Past the JSON white space from `at`.
std::size_t json_skip_space(std::string_view text, std::size_t at);

// Where the value starting at `at` ends: past a text's closing quote, past
// the bracket that closes an object or array (texts inside skipped), or at
// the first delimiter after a bare word; npos when the bytes run out first.
std::size_t json_value_end(std::string_view text, std::size_t at);

// The bytes of each element of the array whose bracket is at `at`, and
// where the array ends.
std::optional<std::size_t> json_elements_into(std::string_view text, std::size_t at,
                                              std::vector<std::string_view>& out);

// Walks the members of the object whose brace is at `at`, in order:
// `member(key, at)` takes the value that begins at `at` (read, cut, or
// walked into in turn) and answers where it ends, npos to refuse it. Where
// the object ends; nothing unless every key is printable ASCII without
// escapes and none is given twice, or when a member was refused.
template<typename Member>
std::optional<std::size_t> json_object_at(std::string_view text, std::size_t at, Member member);

// The same of an array: `element(at)` takes each element.
template<typename Element>
std::optional<std::size_t> json_array_at(std::string_view text, std::size_t at, Element element);

// The keys of one object as its members are walked: whether each is new,
// found in constant time however many came before it (an answer of many
// keys would otherwise cost the square of their count).
class JsonKeysSeen {
public:
    bool first(std::string_view key);

private:
    // A row's handful of keys are compared in place, without an allocation
    // per object; past that they move to the set.
    static constexpr std::size_t kFew = 16;
    // Kept as their starts and sizes apart: a key stored as one pair and
    // read back whole waits on the store of its halves.
    std::array<char const*, kFew> m_starts;
    std::array<std::size_t, kFew> m_sizes;
    std::size_t m_count = 0;
    std::unordered_set<std::string_view> m_many;
};

// A new member of `object` under `key`, appended: the map's own insert
// looks for the key among all the members first. Only for a key the cuts
// already found new in this object.
Json& json_append_member(Json& object, std::string_view key);

struct JsonMember {
    std::string_view key; // as written between its quotes
    std::string_view value;
};

// The members of the object that is the whole of `text` (white space
// around it allowed), in order. Nothing unless every key is printable
// ASCII without escapes and none is given twice.
std::optional<std::vector<JsonMember>> json_members(std::string_view text);

// One value's bytes read alone, as the whole text's reader would read them
// `depth` levels down; nothing when it would refuse them.
std::optional<Json> read_json_part(std::string_view bytes, std::size_t depth);

// The text a JSON string literal (its quotes included) stands for, as the
// reader would give it; nothing when the reader would refuse the literal.
// Runs without escapes are copied as they are.
std::optional<std::string> json_string_value(std::string_view literal);
// The same of the literal whose opening quote is at `at`, read in one pass
// over its bytes into `out` (its room used again): past its closing quote,
// or npos when the reader would refuse it, `out` then left unspecified.
std::size_t json_string_into(std::string_view text, std::size_t at, std::string& out);

// The key whose opening quote is at `at` and where it ends, when it is
// printable ASCII without escapes.
std::optional<std::pair<std::string_view, std::size_t>> json_plain_key(std::string_view text, std::size_t at);

// After an item that ends at `end` (npos: refused): where the next item
// begins, or, `closed`, past the `closer` that ends the list; npos when
// neither follows.
struct JsonNextItem {
    std::size_t at;
    bool closed;
};
JsonNextItem json_next_item(std::string_view text, std::size_t end, char closer);

// The value that begins at `at` read into `into` by its cuts (over what
// `into` holds, its room used again), the same tree the whole text's reader
// makes of it `depth` levels down: texts through
// json_string_value, plain counts and words as they stand, objects and
// arrays member by member, any other number through the reader. Where the
// value ends; npos when the reader would refuse it or it is laid out less
// plainly than the cuts take (a key with an escape or given twice, an
// object of more than kJsonPlainMembers members).
std::size_t json_read_by_cuts(std::string_view text, std::size_t at, std::size_t depth, Json& into);
inline constexpr std::size_t kJsonPlainMembers = 64;

// The elements of one long list, each in turn as a tree, never the whole
// list as one: either a list already read, each element freed once taken,
// or the bytes of an array read one element at a time by json_read_by_cuts,
// each into the room of the one before.
class JsonRows {
public:
    explicit JsonRows(Json list) : m_list(std::move(list)) {}
    // The array that is the whole of `array` (white space around it
    // allowed), standing `depth` levels down in the text it came from.
    JsonRows(std::string_view array, std::size_t depth) : m_text(array), m_depth(depth) {}

    // `take(Json& row)` for each element, in order; nothing for a list
    // that is no array. Once an element of the bytes cannot be read by its
    // cuts, no more are taken and read_through() says so.
    template<typename Take>
    void each(Take take);
    // The same, `take` given each element where it stands: a tree of the
    // list already read (Json const&), or a view of the bytes
    // (JsonValueView const&, valid within the call), which builds no tree.
    // Either way the same rows are taken, read the same.
    template<typename Take>
    void each_row(Take take);
    // How long the list's bytes are (0 for a list already read): about as
    // long as a text written of its rows.
    std::size_t bytes() const { return m_text ? m_text->size() : 0; }
    // Whether the whole list reads by its cuts, the rows no one took read
    // and dropped to know: an answer made without them must still be the
    // one the whole text gives. When not, the bytes were laid out less
    // plainly than the cuts take, or would be refused: what was taken is
    // not the list; read the whole text instead.
    bool read_through()
    {
        if (!m_walked)
            each([](Json&) {});
        return !m_refused;
    }

private:
    Json m_list;
    std::optional<std::string_view> m_text;
    std::size_t m_depth = 0;
    bool m_refused = false;
    bool m_walked = false;
};

// Room for what the views of one row decode (a text with escapes, a tree
// for a reader that takes only trees), used again row after row.
class JsonViewArena {
public:
    std::string& text();
    Json& tree();
    std::vector<std::pair<std::string_view, class JsonValueView>>& members();
    void reset() { m_texts_used = m_trees_used = m_members_used = 0; }

private:
    std::deque<std::string> m_texts;
    std::deque<Json> m_trees;
    std::deque<std::vector<std::pair<std::string_view, JsonValueView>>> m_members;
    std::size_t m_texts_used = 0;
    std::size_t m_trees_used = 0;
    std::size_t m_members_used = 0;
};

// One value of a text that json_check_by_cuts took, seen where it stands
// rather than built into a tree: its form, its text decoded only when
// asked for, an object's members found by their keys. Every value inside
// it reads as the whole text's reader reads it and no object in it names a
// key twice, so the member found under a key is the one the tree holds.
class JsonValueView {
public:
    enum class Form : std::uint8_t { Null, False, True, Count, Text, Number, EscapedText, Object, Array };
    using Members = std::vector<std::pair<std::string_view, JsonValueView>>;

    // The value whose bytes are `bytes`, `depth` levels down.
    JsonValueView(std::string_view bytes, std::size_t depth, JsonViewArena& arena);

    Form form() const { return m_form; }
    std::string_view bytes() const { return m_bytes; }
    bool is_object() const { return m_form == Form::Object; }
    bool is_string() const { return m_form == Form::Text || m_form == Form::EscapedText; }
    bool is_boolean() const { return m_form == Form::True || m_form == Form::False; }
    // Whether the bytes are what the JSON writer writes of the value.
    bool written_as_it_stands() const { return m_form <= Form::Text; }
    // The text a string stands for ("" for any other value).
    std::string_view text() const;
    bool boolean() const { return m_form == Form::True; }
    // A plain count's value (0 for any other value).
    std::uint64_t count() const;
    // The member of an object under `key`, or nothing.
    std::optional<JsonValueView> find(std::string_view key) const;
    // How many members an object holds.
    std::size_t size() const;
    // The value as the reader's tree, in the arena's room: it lasts until
    // the arena is reset.
    Json const& tree() const;

    // An object's members as they were read, searched in place of its bytes.
    void set_members(Members const* members) { m_members = members; }
    // The text a string with escapes was read into.
    void set_decoded(std::string const* decoded) { m_decoded = decoded; }

private:
    std::string_view m_bytes;
    std::size_t m_depth;
    JsonViewArena* m_arena;
    Form m_form;
    // Found the first time a member is looked for, for every later look.
    mutable Members const* m_members = nullptr;
    mutable std::string const* m_decoded = nullptr;
};

// Where the value that begins at `at` ends, when json_read_by_cuts would
// read it `depth` levels down, but nothing built of it (`scratch` is room
// for a text it decodes); npos where json_read_by_cuts refuses it.
// An object's own members are kept in `members`, when given, as views in
// the arena's room.
std::size_t json_check_by_cuts(std::string_view text, std::size_t at, std::size_t depth, std::string& scratch,
                               JsonViewArena* arena = nullptr, JsonValueView::Members* members = nullptr);

// The value at `at` checked as json_check_by_cuts checks it and seen as a
// view, with its end: an object's members kept in `members` (a text with
// escapes decoded into the arena). Nothing where json_check_by_cuts
// refuses it.
std::optional<std::pair<JsonValueView, std::size_t>> json_view_row(std::string_view text, std::size_t at,
                                                                   std::size_t depth, JsonViewArena& arena,
                                                                   JsonValueView::Members& members);

// One way of reading a row's members, whether the row is a tree or a view:
// the member under a key (a pointer or an optional, tested alike), a text,
// a truth value, the reader's tree of a value.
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

template<typename Member>
std::optional<std::size_t> json_object_at(std::string_view text, std::size_t at, Member member)
{
    if (at >= text.size() || text[at] != '{')
        return std::nullopt;
    JsonKeysSeen keys;
    at = json_skip_space(text, at + 1);
    if (at < text.size() && text[at] == '}')
        return at + 1;
    for (;;) {
        auto key = json_plain_key(text, at);
        if (!key || !keys.first(key->first))
            return std::nullopt;
        at = json_skip_space(text, key->second);
        if (at >= text.size() || text[at] != ':')
            return std::nullopt;
        at = json_skip_space(text, at + 1);
        if (at >= text.size())
            return std::nullopt;
        auto next = json_next_item(text, member(key->first, at), '}');
        if (next.closed || next.at == std::string_view::npos)
            return next.closed ? std::optional(next.at) : std::nullopt;
        at = next.at;
    }
}

template<typename Element>
std::optional<std::size_t> json_array_at(std::string_view text, std::size_t at, Element element)
{
    if (at >= text.size() || text[at] != '[')
        return std::nullopt;
    at = json_skip_space(text, at + 1);
    if (at < text.size() && text[at] == ']')
        return at + 1;
    for (;;) {
        if (at >= text.size())
            return std::nullopt;
        auto next = json_next_item(text, element(at), ']');
        if (next.closed || next.at == std::string_view::npos)
            return next.closed ? std::optional(next.at) : std::nullopt;
        at = next.at;
    }
}

template<typename Take>
void JsonRows::each(Take take)
{
    m_walked = true;
    if (!m_text) {
        if (m_list.is_array())
            for (auto& row : m_list) {
                take(row);
                row = Json(); // freed once taken
            }
        m_list = Json();
        return;
    }
    auto text = *m_text;
    // Each row is read into the room of the one before, unless taken away.
    Json row;
    auto end = json_array_at(text, json_skip_space(text, 0), [&](std::size_t at) {
        auto row_end = json_read_by_cuts(text, at, m_depth + 1, row);
        if (row_end != std::string_view::npos)
            take(row);
        return row_end;
    });
    if (!end || json_skip_space(text, *end) != text.size())
        m_refused = true;
}

template<typename Take>
void JsonRows::each_row(Take take)
{
    if (!m_text) {
        each([&](Json& row) { take(static_cast<Json const&>(row)); });
        return;
    }
    m_walked = true;
    auto text = *m_text;
    // The room of one row's views, used again by the next.
    JsonViewArena arena;
    std::vector<std::pair<std::string_view, JsonValueView>> members;
    auto end = json_array_at(text, json_skip_space(text, 0), [&](std::size_t at) {
        arena.reset();
        auto row = json_view_row(text, at, m_depth + 1, arena, members);
        if (!row)
            return std::string_view::npos;
        take(static_cast<JsonValueView const&>(row->first));
        return row->second;
    });
    if (!end || json_skip_space(text, *end) != text.size())
        m_refused = true;
}

}
