#pragma once
// A long answer (the page's answer of a long list) written once as JSON text
// instead of as a tree: a tree costs several times its text, and a copy of it
// as much again. The text travels in a Json as bytes of a subtype of ours, so
// it passes the command plumbing unchanged; the reply writer puts it in its
// envelope as it is.

#include "common/json.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quillmere::common {

// Every 16 MiB written, and at the end of an answer of 1 MiB or more, the
// memory freed meanwhile (the rows read and dropped) goes back to the system,
// so the text does not grow on top of it.
class JsonTextWriter {
public:
    JsonTextWriter();
    void text(std::string_view json); // JSON text, as it is
    void value(Json const& value);    // compact, as dump_json writes it
    void key(std::string_view key);   // a member's quoted key and its colon
    // The text written, as a value prewritten_json_text answers.
    Json finish() &&;

private:
    void written();

    std::vector<std::uint8_t> m_bytes;
    std::size_t m_released_at = 0;
};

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

// Gives the memory freed in every allocation arena back to the system. For
// after a large answer: without it the process keeps the answer's peak.
void release_free_memory();

}
