#pragma once
// The records of the projection snapshot: the page's one picture of every
// orvik, and the rows the projection push hands to the daemons. Each record
// writes its keys in one fixed order; the page and the daemons rely on it.

#include "common/json.h"
#include "common/text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::daemon_link {

using common::Json;

struct ProjectionBinding {
    std::string binding_id;
    std::string host_id;
    std::optional<std::string> host_program;
    std::optional<std::string> host_program_kind;
    bool host_identity_disputed { false };
    std::optional<std::string> connection_reference;
    std::uint64_t context_generation { 0 };
    std::uint64_t compact_count { 0 };
    common::WideUnsigned last_seen_ms { 0 };
    std::uint64_t ttl_secs { 900 };
    std::string state { "active" };
    bool retired { false };
    bool live { false };

    bool operator==(ProjectionBinding const&) const = default;
};

struct ProjectionDeployIntent {
    std::string intent_id;
    std::string orvik_id;
    std::string host_kind_hint;
    std::optional<std::string> cwd_hint;
    std::uint64_t created_at { 0 };
    std::uint64_t ttl_secs { 1800 };
    std::uint64_t expires_at { 0 };

    bool operator==(ProjectionDeployIntent const&) const = default;
};

struct ProjectionBot {
    std::string orvik_id;
    std::string display_name;
    std::optional<std::string> canonical_id;
    std::optional<std::string> quillmere_id;
    std::string division;
    std::string role;
    std::string focus;
    std::optional<std::string> template_origin;
    std::uint32_t card_version { 0 };
    std::string card_hash;
    Json boundary_state = Json::object();
    std::string data_dir;
    std::string ipc_transport { "uds" };
    std::string ipc_endpoint;
    std::string service_label;
    bool service_managed { false };
    bool archived { false };
    std::optional<std::uint64_t> created_at_unix;
    std::optional<std::uint64_t> archived_at_unix;
    bool is_default { false };
    bool workspace_missing { false };
    std::string status { "off" };
    std::uint64_t binding_count { 0 };
    std::uint64_t live_binding_count { 0 };
    std::uint64_t stale_binding_count { 0 };
    std::optional<std::uint64_t> standby_sessions;
    // Unix milliseconds up to 128 bits, as the registry and bindings hold them.
    std::optional<common::WideUnsigned> last_seen_ms;
    std::optional<common::WideUnsigned> last_activity_ms;
    std::optional<common::WideUnsigned> latest_message_at_ms;
    std::int64_t unread_count { 0 };
    std::string message_cache_status { "unknown" };
    bool deploy_requested { false };
    std::vector<ProjectionDeployIntent> deploy_intents;
    std::optional<std::uint64_t> storage_bytes;
    bool storage_truncated { false };
    std::string storage_error;
    Json daemon_status; // null
    std::string daemon_version;
    Json last_journal; // null
    std::vector<ProjectionBinding> bindings;

    bool operator==(ProjectionBot const&) const = default;
};

struct ProjectionClearance {
    std::string id;
    std::string orvik_id;
    std::string kind { "proposal" };
    std::string title;
    std::string impact;
    std::string source;
    std::string created_at;
    std::string tone { "green" };
    std::string command;
    Json boundary_state = Json::object();
    Json proposal; // null when the proposal has no JSON form

    bool operator==(ProjectionClearance const&) const = default;
};

struct ProjectionActiveConnection {
    std::string orvik_id;
    std::uint64_t started_at_ms { 0 };
};

struct IpcCall {
    std::string_view id;
    std::string_view kind;
    std::string_view method;
    std::string_view path;
    std::string_view public_surface;
    std::string_view access;
};

// The fixed command catalogue every snapshot carries, in its order.
std::vector<IpcCall> const& ipc_calls();

struct ProjectionSnapshot {
    std::string root_dir;
    std::string registry_path;
    std::string bindings_path;
    std::string deploy_intents_path;
    bool registry_exists { false };
    bool bindings_exists { false };
    bool deploy_intents_exists { false };
    std::optional<std::uint32_t> registry_schema_version { 2 };
    std::optional<std::uint32_t> bindings_schema_version { 2 };
    std::optional<std::uint32_t> deploy_intents_schema_version { 1 };
    std::string binding_store_state { "absent" };
    std::optional<std::string> binding_store_unavailable_reason; // left out when absent
    std::optional<std::string> binding_store_recovery; // left out when absent
    std::optional<std::string> default_orvik;
    std::vector<std::string> divisions;
    std::uint64_t max_active_bots { 50 };
    std::optional<std::uint64_t> registry_mtime_ms;
    std::optional<std::uint64_t> bindings_mtime_ms;
    std::optional<std::uint64_t> deploy_intents_mtime_ms;
    std::string app_version;
    std::string core_version;
    std::string roster_status_source { "local registry + binding store" };
    std::vector<ProjectionBot> roster;
    std::vector<std::pair<std::string, std::string>> icon_letters; // ascending by id
    std::vector<ProjectionActiveConnection> active_connections;
    std::vector<ProjectionClearance> clearances;
    std::uint64_t generated_at_ms { 0 }; // ops_replay
    std::vector<std::string> errors;
};

Json to_json(ProjectionBinding const& row);
Json to_json(ProjectionDeployIntent const& row);
Json to_json(ProjectionBot const& row);
Json to_json(ProjectionClearance const& row);
Json to_json(ProjectionActiveConnection const& row);
Json to_json(std::vector<ProjectionActiveConnection> const& rows);
Json to_json(IpcCall const& row);

// The snapshot's roster and clearance lists as compact JSON text: the answer
// carries them, and the projection push digests and posts the same bytes,
// so each row is written once per snapshot.
struct SnapshotListTexts {
    std::string roster;
    std::string clearances;
};
SnapshotListTexts snapshot_list_texts(ProjectionSnapshot const& snapshot);
// The snapshot as the command answers it, written as text around lists
// already written (a value common::prewritten_json_text reads).
Json snapshot_answer(ProjectionSnapshot const& snapshot, SnapshotListTexts const& lists);
// The same answer as a tree.
Json to_json(ProjectionSnapshot const& snapshot);

// Unicode white space (the White_Space property), as the roster's trimming
// and blank tests mean it.
using common::is_blank_unicode;
using common::trim_unicode;

// The first meaningful line of a text, at most 90 characters.
std::string one_line_preview(std::string_view text);

}
