#include "common/json_text.h"

#include <algorithm>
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

}

JsonTextWriter::JsonTextWriter() { fix_allocation_thresholds(); }

void JsonTextWriter::text(std::string_view json)
{
    m_bytes.insert(m_bytes.end(), json.begin(), json.end());
    written();
}

void JsonTextWriter::value(Json const& value) { text(dump_json(value)); }

void JsonTextWriter::key(std::string_view key)
{
    // A key of plain printable ASCII is written as it stands, as the JSON
    // writer would write it; any other goes through the writer.
    bool plain = std::ranges::all_of(key, [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
    if (!plain) {
        value(Json(std::string(key)));
        text(":");
        return;
    }
    m_bytes.push_back('"');
    m_bytes.insert(m_bytes.end(), key.begin(), key.end());
    m_bytes.push_back('"');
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
