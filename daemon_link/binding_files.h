#pragma once
// The daemon side's other files in the orvik root (the binding store and
// the deploy intents) and the two small per-orvik files the roster shows
// (focus.json, identity.json). The desktop only ever reads them, afresh on
// every snapshot.

#include "common/json.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::daemon_link {

using common::Json;

struct BindingRecord {
    std::optional<std::string> binding_id;
    std::optional<std::string> orvik_id;
    std::optional<std::string> host_id;
    std::optional<std::string> host_program;
    std::optional<std::string> host_program_kind;
    bool host_identity_disputed { false };
    std::optional<std::string> connection_reference;
    std::optional<std::uint64_t> context_generation;
    std::optional<std::uint64_t> compact_count;
    std::optional<common::WideUnsigned> last_seen_ms; // unix ms up to 128 bits; also read from last_active_ms
    std::optional<std::uint64_t> ttl_secs;
    std::optional<std::string> state;
    std::optional<bool> live;
    std::optional<bool> retired;
    std::optional<std::string> runtime_instance_id;
    std::optional<std::uint64_t> runtime_process_id;
    std::optional<std::string> runtime_last_seen_ms;
    std::optional<Json> runtime_task_epochs;
    Json other = Json::object(); // keys this record does not name, kept as read
};

struct BindingFile {
    std::optional<std::uint32_t> schema_version;
    std::vector<BindingRecord> bindings;
};

enum class BindingUnavailableReason { FutureSchema, MissingSchema, Corrupt, Unreadable };
std::string_view reason_word(BindingUnavailableReason reason);
std::string_view recovery_word(BindingUnavailableReason reason);

struct BindingStoreLoad {
    enum class Kind { Absent, Loaded, Unavailable };
    Kind kind { Kind::Absent };
    BindingFile file; // Loaded
    BindingUnavailableReason reason { BindingUnavailableReason::Corrupt }; // Unavailable
};

// Parses the text of bindings.json (duplicate keys, wrong types and a number
// in runtime_last_seen_ms refused).
std::expected<BindingFile, std::string> parse_binding_file(std::string_view text);
// Reads bindings.json in the root; every unavailable outcome leaves one
// diagnostics-log line under "binding-store".
BindingStoreLoad read_bindings(std::filesystem::path const& root);

struct DeployIntentRecord {
    std::optional<std::string> intent_id;
    std::optional<std::string> orvik_id;
    std::optional<std::string> host_kind_hint;
    std::optional<std::string> cwd_hint;
    std::optional<std::uint64_t> created_at;
    std::optional<std::uint64_t> ttl_secs;
};

// nullopt: no file. Otherwise the intents, or the one text the snapshot lists
// among its errors.
std::optional<std::expected<std::vector<DeployIntentRecord>, std::string>> read_deploy_intents(
    std::filesystem::path const& root);

// The stored focus text, or nothing when the file is missing or unusable.
std::optional<std::string> read_focus(std::filesystem::path const& data_dir);

struct PublicIdentity {
    std::optional<std::string> pubkey_hex;
    std::optional<std::string> quillmere_id;
};
PublicIdentity read_public_identity(std::filesystem::path const& data_dir);

}
