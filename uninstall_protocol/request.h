#pragma once
// The request of one removal (request.v3.json) and its planned actions.

#include "uninstall_protocol/identity.h"
#include "common/json.h"

#include <optional>
#include <string>
#include <vector>

namespace quillmere::uninstall_protocol {

enum class ActionKind {
    StopService,
    StopActiveDataOwner,
    StopRuntimeKeepData,
    UnregisterIntegration,
    RemoveFile,
    RemoveDirectory,
    InspectIntegration,
};
std::string_view action_kind_name(ActionKind kind);
std::optional<ActionKind> action_kind_from_name(std::string_view name);

struct ActionSpec {
    std::string id; // 64 hex digits
    ActionKind kind { ActionKind::RemoveFile };
    std::string target;
    std::optional<std::string> service_kind; // written as null when absent
    std::optional<std::string> reason; // left out entirely when absent
    bool operator==(ActionSpec const&) const = default;
};

common::Json action_spec_to_json(ActionSpec const& spec);
// Reader errors name an unknown kind as "unknown variant" and an unlisted
// key as "unknown field", so a caller can tell a newer worker's plan apart.
std::expected<ActionSpec, std::string> action_spec_from_json(common::Json const& value);
std::expected<std::vector<ActionSpec>, std::string> action_list_from_json(common::Json const& value);
common::Json action_list_to_json(std::vector<ActionSpec> const& actions);
// The compact JSON list of the specs, and its SHA-256.
Result<std::string> action_snapshot(std::vector<ActionSpec> const& actions);
Result<std::string> action_snapshot_hash(std::vector<ActionSpec> const& actions);

Result<void> validate_action_spec(ActionSpec const& spec);

struct Request {
    std::uint8_t schema { 3 };
    std::string protocol;
    std::string generation;
    std::string owner_token;
    Mode mode;
    std::string plan_digest;
    fs::path runtime_root;
    std::string runtime_root_identity;
    std::string lease_platform_identity;
    std::string update_lock_platform_identity;
    std::string execution_lock_platform_identity;
    fs::path report_path;
    std::string report_directory_identity;
    ObjectIdentity installed_manifest;
    ObjectIdentity installed_worker;
    ObjectIdentity runtime_worker;
    ObjectIdentity runtime_recovery_worker;
    std::string action_snapshot_hash;
    std::uint64_t created_at_unix_ms { 0 };
    std::uint64_t deadline_unix_ms { 0 };

    bool operator==(Request const& other) const;
};

Result<common::Json> request_to_json(Request const& request);
Result<Request> request_from_json(common::Json const& value);

Result<void> validate_request(Request const& request);

// Integer helpers shared by the record readers: a number of the given width
// or a refusal.
std::optional<std::uint8_t> narrow_u8(std::uint64_t value);
std::optional<std::uint32_t> narrow_u32(std::uint64_t value);

}
