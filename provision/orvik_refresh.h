#pragma once
// The resident orvik refresh: after the managed daemon changed, asks it to
// bring the owner's resident orviks to its version, remembers who is still
// waiting, words one notice for the owner and backs off when a pass fails or
// makes no progress. The keepalive pass calls it after each of its passes.

#include "common/clock.h"
#include "platform/invoke.h"
#include "provision/helper_outcome.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::provision {

struct OrvikRefreshSummary {
    std::vector<std::string> busy, deferred, failed;
    std::uint64_t updated { 0 };
    std::size_t pending() const { return busy.size() + deferred.size() + failed.size(); }
};

std::expected<OrvikRefreshSummary, std::string> parse_refresh_report(std::string_view bytes);

struct FileIdentity {
    std::int64_t size { 0 }, mtime_sec { 0 }, mtime_nsec { 0 };
    bool operator==(FileIdentity const&) const = default;
};

struct OrvikRefreshState {
    std::optional<OrvikRefreshSummary> last_summary;
    std::optional<std::string> pending_notice;
    bool pending_attention { false };
    std::optional<std::chrono::steady_clock::time_point> retry_after;
    std::optional<FileIdentity> retry_identity;
    std::optional<FileIdentity> last_identity;
    std::uint32_t failures { 0 };
};

// 120 s doubled per failure after the first, never above 1800 s.
std::chrono::seconds refresh_backoff(std::uint32_t failures);

struct OrvikUpdateNotice {
    std::string text;
    bool attention { false };
};

class OrvikRefresher {
public:
    OrvikRefresher(common::Clock const& clock, Sleeper sleep, std::chrono::seconds limit = std::chrono::seconds(120));

    // Runs a pass when one is due (or requested) for the daemon at `managed`.
    std::optional<OrvikRefreshSummary> refresh_if_due(std::filesystem::path const& managed);
    // The pending owner notice, taken (left empty).
    std::optional<OrvikUpdateNotice> take_notice();
    OrvikRefreshState state() const;

private:
    std::expected<OrvikRefreshSummary, std::string> run_pass(std::filesystem::path const& managed);
    void record_failure(FileIdentity const& identity);

    common::Clock const& m_clock;
    Sleeper m_sleep;
    std::chrono::seconds m_limit;
    std::mutex m_running;
    mutable std::mutex m_state_lock;
    OrvikRefreshState m_state;
};

// The keepalive pass's hand-over: takes the pending notice and, when there
// was one, emits desktop-keepalive://changed with `orvik_update_notice` and
// `orvik_update_attention` added to the pass's own payload.
bool publish_orvik_update_notice(OrvikRefresher& refresher, platform::EventSink& events,
                                 Json payload = Json::object());

// The process-wide refresher on the real clock.
OrvikRefresher& orvik_refresher();
std::optional<OrvikRefreshSummary> refresh_resident_orviks_if_due();

}
