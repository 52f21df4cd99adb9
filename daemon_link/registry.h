#pragma once
// The orvik root and the registry file orviks.json in it. The daemon's
// command line writes the registry; the desktop only reads it, afresh on
// every call, so a change is seen by the very next lookup.

#include "common/json.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::daemon_link {

using common::Json;

// ".quillmere" in $HOME; "./.quillmere" when HOME is unset, ".quillmere"
// when it is empty.
std::filesystem::path platform_default_data_dir();
// $QUILLMERE_ORVIK_ROOT_DIR when set and not empty (used unchanged), else
// platform_default_data_dir(). Computed on every call.
std::filesystem::path orvik_root_dir();

// One orvik of the registry; every field may be without value.
struct RegistryRecord {
    std::optional<std::string> orvik_id;
    std::optional<std::string> display_name;
    std::optional<std::string> division;
    std::optional<std::string> template_origin;
    std::optional<std::uint32_t> card_version;
    std::optional<std::string> card_hash;
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::string> ipc_transport;
    std::optional<std::string> ipc_endpoint;
    std::optional<std::string> service_label;
    std::optional<bool> service_managed;
    std::optional<bool> archived;
    std::optional<std::string> created_at;
    std::optional<std::string> archived_at;
    std::optional<std::int64_t> unread_count;
    std::optional<common::WideUnsigned> latest_message_at_ms; // unix ms, up to 128 bits
    std::optional<std::string> message_cache_status;
    std::optional<std::string> icon_letters;

    bool is_archived() const { return archived.value_or(false); }
};

struct RegistryFile {
    std::optional<std::uint32_t> schema_version;
    std::optional<std::string> default_orvik;
    std::vector<std::string> divisions;
    std::vector<RegistryRecord> orviks;
};

// Every field in declared order; a field without value is null.
Json to_json(RegistryRecord const& record);
// Reads one record by the registry's rules (unknown keys ignored, wrong
// types refused, icon_letters kept only when acceptable).
std::expected<RegistryRecord, std::string> registry_record_from_json(Json const& value);

// nullopt: there is no registry (orviks.json cannot be found). Otherwise
// the parsed file, or the read, parse or schema text.
std::optional<std::expected<RegistryFile, std::string>> read_registry(std::filesystem::path const& root);

// read_registry's answer, shared by the readers that look at the registry on
// every snapshot poll (the snapshot, one orvik's lookup, the subscription
// sync, the push targets, the liveness batch): parsed again only when the
// file's identity changed, so an owner's registry standing between changes
// is parsed once. A failed read is never kept: it is read (and reported)
// again by the next call, as read_registry would.
using RegistryRead = std::optional<std::expected<RegistryFile, std::string>>;
std::shared_ptr<RegistryRead const> read_registry_shared(std::filesystem::path const& root);

// A copy of the orvik's record, or the text for the owner.
std::expected<RegistryRecord, std::string> record_for_orvik(std::string const& orvik_id);

// "unix:<digits>" with white space around it, as seconds.
std::optional<std::uint64_t> registry_unix_seconds(std::optional<std::string> const& text);

// Last modification time in unix milliseconds, following links.
std::optional<std::uint64_t> file_mtime_ms(std::filesystem::path const& path);

// The registry's icon_letters field: the letters only when they are a text
// already in saved form (the roster's icon-letter rule); anything else,
// absent included, reads as no choice.
std::optional<std::string> deserialize_icon_letters(Json const* value);

}
