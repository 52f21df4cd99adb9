#include "features/conversations/conversation_summaries.h"
#include "features/conversations/conversation_rows.h"
#include "runtime/agentd_runner.h"

#include <unordered_map>

namespace quillmere::features::conversations {

namespace {

constexpr char const* kLabel = "conversation summaries";

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t at)
{
    while (at < text.size() && is_json_space(text[at]))
        ++at;
    return at;
}

// The end of the JSON value starting at `at` in text already known to
// parse; npos when the text does not look as expected after all.
std::size_t value_end(std::string_view text, std::size_t at)
{
    int depth = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
            if (i >= text.size())
                return std::string_view::npos;
            if (depth == 0)
                return i + 1;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0)
                return i + 1;
            if (depth < 0)
                return std::string_view::npos;
        } else if (depth == 0 && (c == ',' || is_json_space(c))) {
            return i;
        }
    }
    return depth == 0 ? text.size() : std::string_view::npos;
}

// The bytes of each element of the top-level member `key` when it is an
// array; nullopt when the member is not found once as an array.
std::optional<std::vector<std::string_view>> element_bytes(std::string_view text, std::string_view key)
{
    auto at = skip_space(text, 0);
    if (at >= text.size() || text[at] != '{')
        return std::nullopt;
    std::optional<std::vector<std::string_view>> found;
    at = skip_space(text, at + 1);
    while (at < text.size() && text[at] == '"') {
        auto key_end = value_end(text, at);
        if (key_end == std::string_view::npos)
            return std::nullopt;
        auto name = text.substr(at + 1, key_end - at - 2);
        at = skip_space(text, key_end);
        if (at >= text.size() || text[at] != ':')
            return std::nullopt;
        at = skip_space(text, at + 1);
        auto end = value_end(text, at);
        if (end == std::string_view::npos)
            return std::nullopt;
        if (name == key) {
            if (found || text[at] != '[')
                return std::nullopt; // twice, or not an array: no reuse
            found.emplace();
            auto item = skip_space(text, at + 1);
            while (item < end - 1) {
                auto item_end = value_end(text, item);
                if (item_end == std::string_view::npos || item_end > end - 1)
                    return std::nullopt;
                found->push_back(text.substr(item, item_end - item));
                item = skip_space(text, item_end);
                if (item < end - 1 && text[item] == ',')
                    item = skip_space(text, item + 1);
            }
        }
        at = skip_space(text, end);
        if (at < text.size() && text[at] == ',')
            at = skip_space(text, at + 1);
    }
    return found;
}

// What the last fresh listing built, by the bytes it was built from: the
// whole output, and each record. A listing that repeats the last one
// reuses everything; one that changes a few records builds only those.
class ListingMemo {
public:
    struct Built {
        Json conversations;
        Json direct;
        Json sources;
        ListedDigests digests;
    };

    std::expected<Built, std::string> build(std::string text)
    {
        std::lock_guard hold(m_lock);
        if (m_last && text == m_text)
            return *m_last;
        auto answer = runtime::parse_agentd_answer(text, kLabel);
        if (!answer)
            return std::unexpected(answer.error());
        static Json const empty = Json::array();
        auto list = [&](char const* key) -> Json const& {
            if (!answer->is_object())
                return empty;
            auto found = answer->find(key);
            return found == answer->end() || !found->is_array() ? empty : *found;
        };
        Built built;
        built.conversations = Json::array();
        built.direct = Json::array();
        auto conversations = reuse(text, "conversations", list("conversations"), m_conversations,
                                   listed_conversation, built.conversations);
        auto direct = reuse(text, "direct", list("direct"), m_direct, listed_direct_line, built.direct);
        built.digests = listed_digests(listed_source_ids(*answer), conversations.pointers, direct.pointers);
        // Passed through as given, null included; [] only when absent.
        built.sources = Json::array();
        if (answer->is_object())
            if (auto sources = answer->find("sources"); sources != answer->end())
                built.sources = std::move(*sources);
        m_conversations = std::move(conversations.records);
        m_direct = std::move(direct.records);
        m_text = std::move(text);
        m_last = built;
        return built;
    }

private:
    using Records = std::unordered_map<std::string, ListedRecord>;
    struct Reused {
        Records records; // this listing's, by their bytes
        std::vector<ListedRecord const*> pointers; // answer order
        std::vector<ListedRecord> unkeyed; // records whose bytes could not be told apart
    };

    // Each record of `list` from the last listing's memory when its bytes
    // are the same, else built now; its row appended to `rows`.
    static Reused reuse(std::string_view text, std::string_view key, Json const& list, Records& previous,
                        ListedRecord (*make)(Json const&), Json& rows)
    {
        Reused out;
        auto bytes = element_bytes(text, key);
        if (bytes && bytes->size() != list.size())
            bytes.reset();
        if (!bytes)
            out.unkeyed.reserve(list.size());
        out.pointers.reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            ListedRecord const* record = nullptr;
            if (bytes) {
                std::string raw((*bytes)[i]);
                auto mine = out.records.find(raw);
                if (mine == out.records.end()) {
                    auto before = previous.find(raw);
                    auto made = before != previous.end() ? std::move(before->second) : make(list[i]);
                    mine = out.records.emplace(std::move(raw), std::move(made)).first;
                }
                record = &mine->second;
            } else {
                record = &out.unkeyed.emplace_back(make(list[i]));
            }
            out.pointers.push_back(record);
            if (record->row)
                rows.push_back(*record->row);
        }
        return out;
    }

    std::mutex m_lock;
    std::string m_text;
    std::optional<Built> m_last;
    Records m_conversations;
    Records m_direct;
};

ListingMemo& listing_memo()
{
    static ListingMemo memo;
    return memo;
}

}

std::optional<Json> SummariesCache::fresh_copy(std::chrono::steady_clock::time_point now) const
{
    std::lock_guard hold(m_lock);
    if (!m_entry)
        return std::nullopt;
    // Whole seconds: an entry is served until it is 3 s old.
    auto age = std::chrono::duration_cast<std::chrono::seconds>(now - m_entry->first);
    if (age.count() > 2)
        return std::nullopt;
    Json copy = m_entry->second;
    copy["cached"] = true;
    return copy;
}

void SummariesCache::store(std::chrono::steady_clock::time_point at, Json answer)
{
    std::lock_guard hold(m_lock);
    m_entry.emplace(at, std::move(answer));
}

void SummariesCache::empty()
{
    std::lock_guard hold(m_lock);
    m_entry.reset();
}

SummariesCache& CONVERSATION_SUMMARIES_CACHE()
{
    static SummariesCache cache;
    return cache;
}

Json conversation_summaries_payload(Json const& answer, std::int64_t as_of_ms)
{
    static Json const empty = Json::array();
    auto list = [&](char const* key) -> Json const& {
        if (!answer.is_object())
            return empty;
        auto found = answer.find(key);
        return found == answer.end() ? empty : *found;
    };
    Json out = Json::object();
    out["conversations"] = normalize_conversation_summary_rows(list("conversations"));
    out["direct"] = normalize_direct_line_rows(list("direct"));
    out["sources"] = list("sources");
    out["cached"] = false;
    out["as_of_ms"] = std::max<std::int64_t>(as_of_ms, 0);
    return out;
}

std::expected<Json, gateway::DaemonToolPayloadFailure> conversation_summaries_blocking(bool force,
                                                                                     common::Clock const& clock)
{
    auto& cache = CONVERSATION_SUMMARIES_CACHE();
    if (!force)
        if (auto hit = cache.fresh_copy(clock.steady_now()))
            return *hit;
    auto listing = runtime::run_agentd_json_text({ "orvik", "conversations", "--json" }, std::nullopt, kLabel);
    if (!listing)
        return std::unexpected(gateway::DaemonToolPayloadFailure::from(listing.error()));
    auto as_of_ms = std::max<std::int64_t>(clock.unix_ms(), 0);
    auto built = listing_memo().build(std::move(*listing));
    if (!built)
        return std::unexpected(gateway::DaemonToolPayloadFailure::from(built.error()));
    Json answer = Json::object();
    answer["conversations"] = std::move(built->conversations);
    answer["direct"] = std::move(built->direct);
    answer["sources"] = std::move(built->sources);
    answer["cached"] = false;
    answer["as_of_ms"] = as_of_ms;
    CONVERSATION_LISTED_ACTIVITY().replace(std::move(built->digests));
    cache.store(clock.steady_now(), answer);
    return answer;
}

}
