#pragma once
// What the keepalive supervisor remembers per orvik for the life of the
// process, the owner's keep-ORviks-available switch, and the manual-open
// bracket by which a start the owner asked for takes precedence.

#include "daemon_link/registry.h"

#include "common/json.h"

#include <atomic>
#include <expected>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::runtime {

enum class KeepalivePhase : std::uint8_t { Off, External, Watching, Starting, Attention };
std::string_view keepalive_phase_word(KeepalivePhase phase);

// last_liveness: a failure category code 0..11, or one of these.
inline constexpr std::uint8_t kLivenessServing = 12;
inline constexpr std::uint8_t kLivenessRefused = 13;
inline constexpr std::uint8_t kLivenessNeverProbed = 255;

struct KeepaliveRecordState {
    std::optional<std::uint64_t> last_attempt_pass;
    std::optional<std::string> attention;
    std::optional<std::string> last_verdict;
    std::uint32_t ignitions { 0 };
    KeepalivePhase phase { KeepalivePhase::Watching };
    std::uint8_t last_liveness { kLivenessNeverProbed };
};

struct KeepaliveState {
    std::map<std::string, KeepaliveRecordState> records;
    std::uint64_t pass { 0 };
};

// The process-wide state and its one mutex; hold it only for short
// in-memory work, never across a probe, a start or a file read.
std::mutex& keepalive_state_lock();
KeepaliveState& keepalive_state();

// Manual starts in progress; the supervisor holds back its starts while
// this is above 0.
std::atomic<std::uint64_t>& keepalive_manual_connects();

// Counts one manual start and un-parks the orvik.
void keepalive_manual_open_begin(daemon_link::RegistryRecord const& record);

// Counts a manual start for its scope, taking it back on every path.
class ManualOpen {
public:
    explicit ManualOpen(daemon_link::RegistryRecord const& record) { keepalive_manual_open_begin(record); }
    ~ManualOpen() { keepalive_manual_connects().fetch_sub(1); }
    ManualOpen(ManualOpen const&) = delete;
    ManualOpen& operator=(ManualOpen const&) = delete;
};

// The owner's switch: off only when residency-state.json in the
// application's data folder holds keep_orviks_available false.
bool keepalive_enabled();

// {"enabled": keepalive_enabled()}
common::Json keepalive_setting();
// Stores the owner's switch (the caller holds the mutation admission) and
// answers the setting as read back.
std::expected<common::Json, std::string> keepalive_set(bool enabled);

}
