#include "features/conversations/conversation_summaries.h"
#include "features/conversations/conversation_rows.h"
#include "runtime/agentd_runner.h"

namespace quillmere::features::conversations {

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
    auto listing = runtime::run_agentd_json({ "orvik", "conversations", "--json" }, std::nullopt,
                                            "conversation summaries");
    if (!listing)
        return std::unexpected(gateway::DaemonToolPayloadFailure::from(listing.error()));
    auto answer = conversation_summaries_payload(*listing, clock.unix_ms());
    CONVERSATION_LISTED_ACTIVITY().replace(listed_activity_digests(*listing));
    cache.store(clock.steady_now(), answer);
    return answer;
}

}
