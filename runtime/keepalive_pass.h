#pragma once
// One keepalive pass over the registry: which orviks are the supervisor's to
// keep (scope), whether each one's endpoint listens (probe), what one start
// came to (ignite), and the pass that decides, starts at most two at a time
// and reports to the diagnostics log and the page.

#include "daemon_link/registry.h"
#include "gateway/surface_errors.h"
#include "platform/invoke.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace quillmere::runtime {

inline constexpr char const* kKeepaliveEvent = "desktop-keepalive://changed";

enum class KeepaliveSkipKind : std::uint8_t {
    Archived,
    NoDataDir,
    OutsideRoot,
    ServiceManaged,
    ExternalPublisher,
    UnreadableProvisioning,
    SavedWorkspaceMissing,
    Off,
};

struct KeepaliveSkip {
    KeepaliveSkipKind kind { KeepaliveSkipKind::Off };
    std::string publisher; // ExternalPublisher only
    // The text of the diagnostic line; empty for Off, which writes none.
    std::string reason() const;
};

struct ProvisioningPublisher {
    enum class Kind : std::uint8_t { NoRecord, Publisher, UnreadableRecord };
    Kind kind { Kind::NoRecord };
    std::string text;
};

// nullopt: supervised.
std::optional<KeepaliveSkip> keepalive_scope(daemon_link::RegistryRecord const& record,
                                             std::filesystem::path const& orvik_root,
                                             ProvisioningPublisher const& publisher);
ProvisioningPublisher keepalive_publisher_at(std::filesystem::path const& data_dir);
std::optional<KeepaliveSkip> keepalive_skip_rules(daemon_link::RegistryRecord const& record,
                                                  std::filesystem::path const& orvik_root, bool enabled);

// A failure category code 0..11, kLivenessServing or kLivenessRefused.
std::uint8_t keepalive_probe(daemon_link::RegistryRecord const& record);
// The category's name as the diagnostics write it ("NotRunning", ...).
std::string_view keepalive_category_word(gateway::RuntimeFailureCategory category);

struct IgnitionStarted {
    bool spawned { false };
};
struct IgnitionDeferred {
    std::string text;
};
struct IgnitionDeclined {
    gateway::RuntimeSurfaceError error;
};
struct IgnitionFailed {
    gateway::RuntimeSurfaceError error;
};
using KeepaliveIgnition = std::variant<IgnitionStarted, IgnitionDeferred, IgnitionDeclined, IgnitionFailed>;

KeepaliveIgnition keepalive_ignite(daemon_link::RegistryRecord const& record,
                                   std::chrono::steady_clock::time_point pass_start);

// The seams of one pass; the application uses the defaults, tests replace
// the probe, the start and the wait between held-back tries.
struct KeepalivePassHooks {
    std::function<std::uint8_t(daemon_link::RegistryRecord const&)> probe = keepalive_probe;
    std::function<KeepaliveIgnition(daemon_link::RegistryRecord const&, std::chrono::steady_clock::time_point)> ignite =
        keepalive_ignite;
    // How long a start worker keeps waiting for a manual Open to end.
    std::chrono::milliseconds manual_hold_limit { 30'000 };
    std::chrono::milliseconds manual_hold_pause { 250 };
    // Also runs the resident refresh and hands its notice to the page.
    bool resident_refresh { true };
};

// One pass; `events` may be null (no page yet). Never fails; a worker
// thread that cannot be created throws std::system_error to the guarded pass.
void keepalive_reconcile_pass(platform::EventSink* events, KeepalivePassHooks const& hooks = {});

}
