#pragma once
// The managed state of the daemon link: the orviks whose workspace is
// connected and the per-orvik event subscriptions. Start-up registers it
// empty; the projection commands fill it. Each part sits behind its own lock
// or is atomic, so readers of one part never wait on another.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quillmere::daemon_link {

struct ActiveConnection {
    std::string orvik_id;
};

struct EventSubscription {
    std::string orvik_id;
    std::uint64_t generation { 0 };
};

struct ProjectionState {
    std::mutex connections_lock;
    std::vector<ActiveConnection> active_connections;

    std::mutex subscriptions_lock;
    std::map<std::string, EventSubscription> event_subscriptions; // by orvik id

    std::atomic<bool> subscription_sync_in_flight { false };
    std::atomic<std::uint64_t> subscription_generation { 0 };
};

// The default orvik root: $HOME/.quillmere, or ./.quillmere when HOME is not
// set. QUILLMERE_ORVIK_ROOT_DIR is deliberately not consulted here.
std::filesystem::path platform_default_data_dir();

// Gives the orvik folders under the orvik root their private permissions.
// Least form until the registry lands: the orvik folders are not known yet,
// so nothing is changed.
void normalize_bot_data_permissions();

}
