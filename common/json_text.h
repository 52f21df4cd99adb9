#pragma once
// A long answer (the page's answer of a long list) written once as JSON text
// instead of as a tree: a tree costs several times its text, and a copy of it
// as much again. The text travels in a Json as bytes of a subtype of ours, so
// it passes the command plumbing unchanged; the reply writer puts it in its
// envelope as it is.

#include "common/json.h"
#include "common/json_on_demand.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::common {

// A member's name in a row. A literal name, as every normaliser puts, is
// looked at once when the program is built: when it needs no escape its
// quoted text is copied as it stands, never looked at again per row.
class RowKey {
public:
    template<std::size_t N>
    consteval RowKey(char const (&name)[N]) : m_name(name, N - 1), m_plain(plain(m_name))
    {
    }
    RowKey(std::string_view name) : m_name(name) {}
    RowKey(std::string const& name) : m_name(name) {}

    std::string_view name() const { return m_name; }
    // Known to be written as it stands: ASCII from the space up, no quote or
    // backslash. A name given at run time is looked at when written.
    bool known_plain() const { return m_plain; }

private:
    static consteval bool plain(std::string_view name)
    {
        for (char c : name)
            if (c < 0x20 || c == '"' || c == '\\' || static_cast<unsigned char>(c) >= 0x80)
                return false;
        return true;
    }

    std::string_view m_name;
    bool m_plain = false;
};

// Every 16 MiB written, and at the end of an answer of 1 MiB or more, the
// memory freed meanwhile (the rows read and dropped) goes back to the system,
// so the text does not grow on top of it.
class JsonTextWriter {
public:
    JsonTextWriter();
    ~JsonTextWriter();
    // The writer's serializer writes into its own bytes: it stays in place.
    JsonTextWriter(JsonTextWriter const&) = delete;
    JsonTextWriter& operator=(JsonTextWriter const&) = delete;

    void text(std::string_view json);   // JSON text, as it is
    void value(Json const& value);      // compact, as dump_json writes it
    // The same of a value seen where it stands: its own bytes when they are
    // what the writer writes of it.
    void value(JsonValueView const& value)
    {
        if (value.written_as_it_stands())
            text(value.bytes());
        else if (value.is_string())
            string(value.text());
        else
            this->value(value.tree());
    }
    void string(std::string_view text); // a JSON string, as dump_json writes Json(text)
    void key(std::string_view key);     // a member's quoted key and its colon
    // `before` ('{' or ','), then a member's key and its value.
    void member(char before, std::string_view key, Json const& value)
    {
        text({ &before, 1 });
        this->key(key);
        this->value(value);
    }
    // The same after `before` ('{' or ','), for a row's member.
    void key(char before, RowKey key)
    {
        if (!key.known_plain())
            return key_checked(before, key.name());
        auto name = key.name();
        auto* at = grow(name.size() + 4);
        at[0] = static_cast<std::uint8_t>(before);
        at[1] = '"';
        std::memcpy(at + 2, name.data(), name.size());
        at[name.size() + 2] = '"';
        at[name.size() + 3] = ':';
        written();
    }
    // How much has been written, and going back to that much: a row begun
    // and then left out takes its bytes back.
    std::size_t size() const { return m_size; }
    // Room for a text of `size` bytes in all, made at once: growing it
    // write by write copies what was written at each doubling.
    void reserve(std::size_t size) { m_bytes.reserve(size + kGrowSlack); }
    void truncate(std::size_t size);
    // The text written, as a value prewritten_json_text answers.
    Json finish() &&;

private:
    struct Serializer;
    void put(Json const& value);
    void put_string(std::string_view text);
    void put_key(char before, std::string_view key); // '\0' for no byte before
    void key_checked(char before, std::string_view key);
    void quoted(std::string_view text); // a text written as it stands, in quotes
    bool put_plain(char before, std::string_view text, char after);
    // `count` more bytes at the end of the text, for the caller to fill.
    std::uint8_t* grow(std::size_t count)
    {
        if (m_bytes.size() - m_size < count) [[unlikely]]
            make_room(count);
        auto* at = m_bytes.data() + m_size;
        m_size += count;
        return at;
    }
    void make_room(std::size_t count);
    void append(std::string_view text);
    void append(char c);
    void written()
    {
        if (m_size - m_released_at >= kReleaseEvery) [[unlikely]]
            release_written();
    }
    void release_written();
    static constexpr std::size_t kReleaseEvery = 16u << 20;
    // How much the bytes grow by beyond what a write needs, so that most
    // writes find their room there. Growing zero-fills, so it stays small.
    static constexpr std::size_t kGrowSlack = 16u << 10;

    // The bytes are kept longer than the text, which ends at m_size: a write
    // then only copies, instead of asking the vector to grow each time.
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_size = 0;
    std::size_t m_released_at = 0;
    std::unique_ptr<Serializer> m_serializer; // made at the first value that needs it
};

// The members of one row, put in order by a normaliser written once for
// both forms: RowTree keeps them as a tree, RowText writes them straight
// into the page's text, the same bytes dump_json writes of that tree. A
// normaliser puts each key once.
class RowTree {
public:
    RowTree() = default;
    explicit RowTree(Json row) : m_row(std::move(row)) {}
    void value(RowKey key, Json const& value) { m_row[std::string(key.name())] = value; }
    void value(RowKey key, Json&& value) { m_row[std::string(key.name())] = std::move(value); }
    void string(RowKey key, std::string_view text) { m_row[std::string(key.name())] = std::string(text); }
    // A member that is a row itself, its members put by `put(RowTree&)`.
    template<typename Put>
    void row(RowKey key, Put put)
    {
        RowTree inner;
        put(inner);
        m_row[std::string(key.name())] = std::move(inner).take();
    }
    Json take() && { return std::move(m_row); }

private:
    Json m_row = Json::object();
};

class RowText {
public:
    explicit RowText(JsonTextWriter& out) : m_out(out) {}
    void value(RowKey key, Json const& value)
    {
        member(key);
        m_out.value(value);
    }
    void value(RowKey key, JsonValueView const& value)
    {
        member(key);
        m_out.value(value);
    }
    void string(RowKey key, std::string_view text)
    {
        member(key);
        m_out.string(text);
    }
    // A member that is a row itself, its members put by `put(RowText&)`.
    template<typename Put>
    void row(RowKey key, Put put)
    {
        member(key);
        RowText inner(m_out);
        put(inner);
        inner.close();
    }
    // Closes the object ("{}" when nothing was put).
    void close() { m_out.text(m_open ? "}" : "{}"); }

private:
    void member(RowKey key)
    {
        m_out.key(m_open ? ',' : '{', key);
        m_open = true;
    }

    JsonTextWriter& m_out;
    bool m_open = false;
};

// Writes `rows` as a JSON array of the rows `put(RowText&, row)` puts, each
// written as it is put; a row `put` answers false for is left out, whatever
// it had put. `put` takes a row in either form JsonRows::each_row gives.
template<typename Put>
void write_rows_put(JsonTextWriter& out, JsonRows& rows, Put put)
{
    out.reserve(out.size() + rows.bytes());
    out.text("[");
    bool first = true;
    rows.each_row([&](auto const& row) {
        auto mark = out.size();
        if (!first)
            out.text(",");
        RowText text(out);
        bool kept = put(text, row);
        if (!kept) {
            out.truncate(mark);
            return;
        }
        text.close();
        first = false;
    });
    out.text("]");
}

// The same of a list already read, which is freed as it is written.
template<typename Put>
void write_rows_put(JsonTextWriter& out, Json& rows, Put put)
{
    JsonRows list(std::move(rows));
    write_rows_put(out, list, put);
    rows = Json();
}

// Writes `rows` as a JSON array of what `build` makes of each row (a row it
// answers nothing for is left out), freeing each row once it is read.
template<typename Build>
void write_rows_consumed(JsonTextWriter& out, Json& rows, Build build)
{
    out.text("[");
    bool first = true;
    if (rows.is_array())
        for (auto& row : rows) {
            std::optional<Json> built = build(row);
            row = Json();
            if (!built)
                continue;
            if (!first)
                out.text(",");
            first = false;
            out.value(*built);
        }
    out.text("]");
    rows = Json();
}

// The text of a value JsonTextWriter made; nothing for any other value.
std::optional<std::string_view> prewritten_json_text(Json const& value);

// Room for a long text (an answer's bytes, its payload's text) used again
// from one long answer to the next: a long block is otherwise mapped
// afresh for each, or taken from memory just given back to the system, and
// touched page by page. Room of at least `size` bytes, empty; and room
// given back once its text is done with, kept when it is long: from 256 KiB
// to 1 MiB, two blocks at a time and 1.875 MiB together (the longest given
// back are kept), so what stays kept between answers is a small share of
// what the application holds idle.
std::string take_text_room(std::size_t size);
void keep_text_room(std::string&& room);

// Gives the memory freed in every allocation arena back to the system. For
// after a large answer: without it the process keeps the answer's peak.
void release_free_memory();

}
