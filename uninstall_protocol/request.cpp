/*
 * Converts removal requests and their action lists between C++ values and JSON, and checks them
 * against the protocol's rules. Parsing and validating are separate steps: the from_json functions
 * settle field names, types and integer widths, while the validate functions judge ranges, digests
 * and how fields agree with each other, so a parsed value still has to be validated. An action
 * list is hashed through its canonical JSON, which ties the action_snapshot_hash text to the exact
 * bytes action_list_to_json leads to. Validating a request also compares it with the runtime
 * directory's current identity, so the answer depends on the machine as well as on the request.
 */
#include "uninstall_protocol/request.h"

#include "uninstall_protocol/canonical_json.h"
#include "uninstall_protocol/private_files.h"
#include "common/text.h"

#include <array>

namespace quillmere::uninstall_protocol {

using common::Json;

namespace {
// Both name lookups walk this one table, so writing and parsing cannot disagree. The names also
// enter the hashed snapshot: changing one changes the hash of every list that uses it. The array
// length has to grow with a new kind.
constexpr std::array<std::pair<ActionKind, std::string_view>, 7> kKindNames { {
    { ActionKind::StopService, "stop_service" },
    { ActionKind::StopActiveDataOwner, "stop_active_data_owner" },
    { ActionKind::StopRuntimeKeepData, "stop_runtime_keep_data" },
    { ActionKind::UnregisterIntegration, "unregister_integration" },
    { ActionKind::RemoveFile, "remove_file" },
    { ActionKind::RemoveDirectory, "remove_directory" },
    { ActionKind::InspectIntegration, "inspect_integration" },
} };
// The values a StopService action may carry in service_kind; the match is exact and
// case-sensitive.
constexpr std::array<std::string_view, 5> kServiceKinds { "launchd", "launchd_system", "systemd_user",
                                                          "systemd_system", "scheduled_task" };
// Counted in bytes, not characters, because it is compared with std::string::size; a text of
// exactly this length still passes.
constexpr std::size_t kLargestText = 32768;
}

// A kind missing from the table gives an empty name rather than an error, and action_spec_to_json
// would write that empty name out.
std::string_view action_kind_name(ActionKind kind)
{
    for (auto const& [k, name] : kKindNames)
        if (k == kind)
            return name;
    return "";
}

std::optional<ActionKind> action_kind_from_name(std::string_view name)
{
    for (auto const& [k, n] : kKindNames)
        if (n == name)
            return k;
    return std::nullopt;
}

// Refuses instead of truncating: a bare cast would turn 259 into 3, letting a wrong schema number
// pass as schema 3.
std::optional<std::uint8_t> narrow_u8(std::uint64_t value)
{
    if (value > 255)
        return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// The same rule at 32 bits: 4294967296 would otherwise become 0.
std::optional<std::uint32_t> narrow_u32(std::uint64_t value)
{
    if (value > UINT32_MAX)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

Json action_spec_to_json(ActionSpec const& spec)
{
    Json out = Json::object();
    out["id"] = spec.id;
    out["kind"] = std::string(action_kind_name(spec.kind));
    out["target"] = spec.target;
    // An absent service kind is written as an explicit null, while an absent reason leaves its key
    // out altogether. The two forms give different bytes, so swapping one for the other would
    // change the snapshot hash.
    out["service_kind"] = spec.service_kind ? Json(*spec.service_kind) : Json(nullptr);
    if (spec.reason)
        out["reason"] = *spec.reason;
    return out;
}

// Checks shape alone. An id of the wrong length or a reason on the wrong kind gets through here
// and is refused by validate_action_spec.
std::expected<ActionSpec, std::string> action_spec_from_json(Json const& value)
{
    if (!value.is_object())
        return std::unexpected(std::string("invalid type: expected an action object"));
    // Runs before the reader so that an unexpected key is reported by its name. A new field needs
    // adding here as well as to the reads below.
    for (auto it = value.begin(); it != value.end(); ++it) {
        auto const& key = it.key();
        if (key != "id" && key != "kind" && key != "target" && key != "service_kind" && key != "reason")
            return std::unexpected("unknown field `" + key + "`");
    }
    // Only a string with an unknown value is answered here; a missing or non-string kind falls
    // through to the reader, whose finish reports it.
    auto kind_member = value.find("kind");
    if (kind_member != value.end() && kind_member->is_string() && !action_kind_from_name(kind_member->get<std::string>()))
        return std::unexpected("unknown variant `" + kind_member->get<std::string>() + "`");
    common::StrictReader read(value, "action");
    ActionSpec spec;
    spec.id = read.string("id");
    auto kind = read.string("kind");
    spec.target = read.string("target");
    spec.service_kind = read.optional_string("service_kind");
    spec.reason = read.optional_string("reason");
    if (auto done = read.finish(); !done)
        return std::unexpected(done.error());
    // The dereference relies on the lookup above having already accepted this same string, and on
    // finish having refused a kind that was not a string.
    spec.kind = *action_kind_from_name(kind);
    return spec;
}

// The first bad element ends the parse with its own error, and no partial list is returned. An
// empty array gives an empty list.
std::expected<std::vector<ActionSpec>, std::string> action_list_from_json(Json const& value)
{
    if (!value.is_array())
        return std::unexpected(std::string("invalid type: expected a list of actions"));
    std::vector<ActionSpec> out;
    for (auto const& element : value) {
        auto spec = action_spec_from_json(element);
        if (!spec)
            return std::unexpected(spec.error());
        out.push_back(std::move(*spec));
    }
    return out;
}

Json action_list_to_json(std::vector<ActionSpec> const& actions)
{
    Json out = Json::array();
    for (auto const& spec : actions)
        out.push_back(action_spec_to_json(spec));
    return out;
}

Result<std::string> action_snapshot(std::vector<ActionSpec> const& actions)
{
    return canonical_json(action_list_to_json(actions));
}

// The order of actions counts: the same actions listed in another order are a different array and
// hash differently.
Result<std::string> action_snapshot_hash(std::vector<ActionSpec> const& actions)
{
    auto bytes = action_snapshot(actions);
    if (!bytes)
        return bytes;
    return sha256_bytes(*bytes);
}

// The rules common to all kinds come first, then the switch decides which optional fields the kind
// may carry: StopService needs a service_kind and no reason, InspectIntegration needs a reason and
// no service_kind.
Result<void> validate_action_spec(ActionSpec const& spec)
{
    if (!is_hex(spec.id, 64) || !not_blank(spec.target) || spec.target.size() > kLargestText)
        return contract_failure();
    // An absent text counts as not ok, so this also enforces that the reason is present.
    auto text_ok = [](std::optional<std::string> const& text) {
        return text && not_blank(*text) && text->size() <= kLargestText;
    };
    switch (spec.kind) {
    case ActionKind::StopService: {
        if (spec.reason || !spec.service_kind)
            return contract_failure();
        bool known = false;
        for (auto name : kServiceKinds)
            known = known || *spec.service_kind == name;
        if (!known)
            return contract_failure();
        return {};
    }
    case ActionKind::InspectIntegration:
        if (spec.service_kind || !text_ok(spec.reason))
            return contract_failure();
        return {};
    // The other five kinds take neither optional field. A kind added to the enum lands here too
    // unless it gets its own case.
    default:
        if (spec.service_kind || spec.reason)
            return contract_failure();
        return {};
    }
}

// The two plain paths go through same_path, so they need not be spelled alike. The list is kept by
// hand: a field added to Request but not here would let requests that differ in it compare equal.
bool Request::operator==(Request const& other) const
{
    return schema == other.schema && protocol == other.protocol && generation == other.generation
        && owner_token == other.owner_token && mode == other.mode && plan_digest == other.plan_digest
        && same_path(runtime_root, other.runtime_root) && runtime_root_identity == other.runtime_root_identity
        && lease_platform_identity == other.lease_platform_identity
        && update_lock_platform_identity == other.update_lock_platform_identity
        && execution_lock_platform_identity == other.execution_lock_platform_identity
        && same_path(report_path, other.report_path) && report_directory_identity == other.report_directory_identity
        && installed_manifest == other.installed_manifest && installed_worker == other.installed_worker
        && runtime_worker == other.runtime_worker && runtime_recovery_worker == other.runtime_recovery_worker
        && action_snapshot_hash == other.action_snapshot_hash && created_at_unix_ms == other.created_at_unix_ms
        && deadline_unix_ms == other.deadline_unix_ms;
}

Result<Json> request_to_json(Request const& r)
{
    // JSON text must be UTF-8, but a native path may hold any bytes, so such a path is refused
    // before it is stored.
    if (!common::is_valid_utf8(r.runtime_root.native()) || !common::is_valid_utf8(r.report_path.native()))
        return contract_failure();
    Json out = Json::object();
    out["schema"] = r.schema;
    out["protocol"] = r.protocol;
    out["generation"] = r.generation;
    out["owner_token"] = r.owner_token;
    out["mode"] = std::string(r.mode.name());
    out["plan_digest"] = r.plan_digest;
    out["runtime_root"] = r.runtime_root.native();
    out["runtime_root_identity"] = r.runtime_root_identity;
    out["lease_platform_identity"] = r.lease_platform_identity;
    out["update_lock_platform_identity"] = r.update_lock_platform_identity;
    out["execution_lock_platform_identity"] = r.execution_lock_platform_identity;
    out["report_path"] = r.report_path.native();
    out["report_directory_identity"] = r.report_directory_identity;
    // The pairs hold pointers, so no identity is copied to be written. One that cannot be written
    // fails the whole request.
    for (auto [key, identity] : { std::pair { "installed_manifest", &r.installed_manifest },
                                  std::pair { "installed_worker", &r.installed_worker },
                                  std::pair { "runtime_worker", &r.runtime_worker },
                                  std::pair { "runtime_recovery_worker", &r.runtime_recovery_worker } }) {
        auto json = object_identity_to_json(*identity);
        if (!json)
            return json;
        out[key] = std::move(*json);
    }
    out["action_snapshot_hash"] = r.action_snapshot_hash;
    out["created_at_unix_ms"] = r.created_at_unix_ms;
    out["deadline_unix_ms"] = r.deadline_unix_ms;
    return out;
}

// Reads every field before judging any, then reports whatever went wrong as the one contract
// failure. Values that parse but break a rule, such as a deadline before the creation time, are
// left to validate_request.
Result<Request> request_from_json(Json const& value)
{
    common::StrictReader read(value, "request");
    Request r;
    auto schema = narrow_u8(read.unsigned_integer("schema"));
    r.protocol = read.string("protocol");
    r.generation = read.string("generation");
    r.owner_token = read.string("owner_token");
    auto mode = Mode::parse(read.string("mode"));
    r.plan_digest = read.string("plan_digest");
    r.runtime_root = read.string("runtime_root");
    r.runtime_root_identity = read.string("runtime_root_identity");
    r.lease_platform_identity = read.string("lease_platform_identity");
    r.update_lock_platform_identity = read.string("update_lock_platform_identity");
    r.execution_lock_platform_identity = read.string("execution_lock_platform_identity");
    r.report_path = read.string("report_path");
    r.report_directory_identity = read.string("report_directory_identity");
    auto manifest = object_identity_from_json(read.any("installed_manifest"));
    auto installed = object_identity_from_json(read.any("installed_worker"));
    auto runtime = object_identity_from_json(read.any("runtime_worker"));
    auto recovery = object_identity_from_json(read.any("runtime_recovery_worker"));
    r.action_snapshot_hash = read.string("action_snapshot_hash");
    r.created_at_unix_ms = read.unsigned_integer("created_at_unix_ms");
    r.deadline_unix_ms = read.unsigned_integer("deadline_unix_ms");
    // None of the optional results above may be dereferenced before this test; the assignments
    // below depend on it.
    if (!read.finish() || !schema || !mode || !manifest || !installed || !runtime || !recovery)
        return contract_failure();
    r.schema = *schema;
    r.mode = *mode;
    r.installed_manifest = *manifest;
    r.installed_worker = *installed;
    r.runtime_worker = *runtime;
    r.runtime_recovery_worker = *recovery;
    return r;
}

namespace {
bool well_formed(ObjectIdentity const& identity)
{
    return !identity.path.empty() && is_hex(identity.sha256, 64) && identity.size != 0
        && not_blank(identity.platform_identity);
}

// The copy must sit directly in the bundle directory: one in a subfolder has a different parent,
// and a bare file name has an empty one.
bool worker_copy_in_bundle(ObjectIdentity const& copy, fs::path const& bundle)
{
    auto parent = copy.path.parent_path();
    auto name = copy.path.filename().native();
    if (parent.empty() || !same_path(parent, bundle))
        return false;
    // The 28 bytes include the prefix, so a name made of the prefix and too short a tail is
    // refused.
    return common::is_valid_utf8(name) && name.size() >= 28 && name.starts_with(kWorkerCopyPrefix);
}
}

Result<void> validate_request(Request const& r)
{
    if (r.schema != 3 || r.protocol != kProtocolName)
        return contract_failure();
    if (!is_hex(r.generation, 32) || !is_hex(r.owner_token, 32) || !is_hex(r.plan_digest, 64)
        || !is_hex(r.action_snapshot_hash, 64))
        return contract_failure();
    // The order matters because the times are unsigned: a deadline at or before creation is
    // refused before the subtraction could wrap. Created at 1000, a deadline of 121000 passes and
    // 121001 does not.
    if (r.created_at_unix_ms == 0 || r.deadline_unix_ms <= r.created_at_unix_ms
        || r.deadline_unix_ms - r.created_at_unix_ms > 120000)
        return contract_failure();
    for (auto const* text : { &r.runtime_root_identity, &r.lease_platform_identity, &r.update_lock_platform_identity,
                              &r.execution_lock_platform_identity, &r.report_directory_identity })
        if (!not_blank(*text))
            return contract_failure();
    for (auto const* identity : { &r.installed_manifest, &r.installed_worker, &r.runtime_worker,
                                  &r.runtime_recovery_worker })
        if (!well_formed(*identity))
            return contract_failure();
    // Compares the copies in a chain, recovery to runtime to installed, so all three must agree in
    // digest and size.
    if (r.runtime_worker.sha256 != r.installed_worker.sha256 || r.runtime_worker.size != r.installed_worker.size
        || r.runtime_recovery_worker.sha256 != r.runtime_worker.sha256
        || r.runtime_recovery_worker.size != r.installed_worker.size)
        return contract_failure();
    // Two entries naming one path would pass the digest test above while leaving a single copy on
    // disk.
    if (same_path(r.runtime_worker.path, r.runtime_recovery_worker.path))
        return contract_failure();
    auto paths = ReportPaths::from_result(r.report_path);
    if (!paths)
        return std::unexpected(paths.error());
    if (!same_path(paths->runtime_root, r.runtime_root))
        return contract_failure();
    // Matching the path is not enough: a directory replaced at the same path since the request was
    // made has to show up as a different identity. A failed lookup keeps its own error instead of
    // becoming a contract failure.
    auto root_identity = directory_identity(paths->runtime_root);
    if (!root_identity)
        return std::unexpected(root_identity.error());
    if (*root_identity != r.runtime_root_identity)
        return contract_failure();
    // Ties the request to its bundle: the folder holding the report must be named by the prefix
    // followed by this very generation, so a request moved into another generation's folder is
    // refused.
    auto folder = paths->directory.filename().native();
    if (!common::is_valid_utf8(folder) || folder != std::string(kBundlePrefix) + r.generation)
        return contract_failure();
    if (!worker_copy_in_bundle(r.runtime_worker, paths->directory)
        || !worker_copy_in_bundle(r.runtime_recovery_worker, paths->directory))
        return contract_failure();
    return {};
}

}
