#include "runtime/agentd_locator.h"
#include "daemon_link/strict_json.h"
#include "common/env.h"
#include "common/files.h"
#include "common/text.h"
#include "gateway/diagnostics.h"
#include "provision/contract.h"
#include "provision/provision_pass.h"
#include "provision/restore.h"

#include <cerrno>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::runtime::agentd_locator {

using common::Json;

std::string_view wire_word(AgentdSource source)
{
    switch (source) {
    case AgentdSource::DesktopEnvOverride:
    case AgentdSource::SharedEnvOverride: return "env_override";
    case AgentdSource::InstalledViaRecord: return "installed_via_record";
    case AgentdSource::PlatformDefault: return "platform_default";
    case AgentdSource::AgentdPathPointer: return "agentd_path_pointer";
    case AgentdSource::PathFallback: return "path_fallback";
    }
    return "path_fallback";
}

namespace {

std::expected<std::optional<std::string>, std::string> optional_text(Json const& object, char const* key)
{
    if (!object.contains(key) || object[key].is_null())
        return std::nullopt;
    if (!object[key].is_string())
        return std::unexpected(std::string("\"") + key + "\" is not a string");
    return object[key].get<std::string>();
}

std::string last_piece_lowered(std::string_view path)
{
    auto cut = path.find_last_of("/\\");
    return common::to_lower_ascii(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}

std::optional<InstalledEntry> InstalledViaFile::agentd_binary() const
{
    for (auto const& entry : entries)
        if (entry.category == "binary" && entry.component == "agentd")
            return entry;
    for (auto const& entry : entries) {
        auto name = last_piece_lowered(entry.path);
        if (name == "quillmere-agentd" || name == "quillmere-agentd.exe")
            return entry;
    }
    return std::nullopt;
}

std::expected<InstalledViaFile, std::string> parse_installed_via(std::string_view text)
{
    auto parsed = daemon_link::parse_json_refusing_duplicates(text);
    if (!parsed)
        return std::unexpected(parsed.error());
    if (!parsed->is_object())
        return std::unexpected(std::string("not an object"));
    InstalledViaFile file;
    if (parsed->contains("format_version")) {
        auto const& version = (*parsed)["format_version"];
        if (!version.is_number_unsigned() || version.get<std::uint64_t>() > 0xFFFFFFFFull)
            return std::unexpected(std::string("\"format_version\" is not a 32-bit unsigned integer"));
        file.format_version = static_cast<std::uint32_t>(version.get<std::uint64_t>());
    }
    if (parsed->contains("entries")) {
        auto const& entries = (*parsed)["entries"];
        if (!entries.is_array())
            return std::unexpected(std::string("\"entries\" is not an array"));
        for (auto const& item : entries) {
            if (!item.is_object())
                return std::unexpected(std::string("an entry is not an object"));
            InstalledEntry entry;
            if (!item.contains("path") || !item["path"].is_string())
                return std::unexpected(std::string("an entry has no \"path\""));
            entry.path = item["path"].get<std::string>();
            auto category = optional_text(item, "category");
            auto component = optional_text(item, "component");
            auto version = optional_text(item, "version");
            auto sha256 = optional_text(item, "sha256");
            auto algorithm = optional_text(item, "digest_algorithm");
            for (auto const* field : { &category, &component, &version, &sha256, &algorithm })
                if (!*field)
                    return std::unexpected(field->error());
            entry.category = category->value_or("");
            entry.component = *component;
            entry.version = *version;
            entry.sha256 = *sha256;
            entry.digest_algorithm = *algorithm;
            file.entries.push_back(std::move(entry));
        }
    }
    return file;
}

LocatedAgentd located(fs::path const& path, AgentdSource source, fs::path installed_via_path,
                      std::optional<InstalledViaFile> installed_via)
{
    return LocatedAgentd { common::replace_invalid_utf8(path.string()), source, std::move(installed_via_path),
                           std::move(installed_via) };
}

fs::path home_dir()
{
    if (auto home = common::env_var("HOME"))
        return *home;
    if (auto profile = common::env_var("USERPROFILE"))
        return *profile;
    return ".";
}

fs::path local_app_data_dir()
{
    if (auto local = common::env_var("LOCALAPPDATA"))
        return *local;
    if (auto profile = common::env_var("USERPROFILE"))
        return fs::path(*profile) / "AppData" / "Local";
    return home_dir() / "AppData" / "Local";
}

// The provisioning side owns where the managed copy lives.
fs::path platform_default_agentd_path() { return provision::managed_agentd_path(); }

fs::path managed_pointer_path()
{
    // The install layout contract places the pointer (under ~/.local/share
    // here); the installer and the removal read the same row.
    provision::Roots roots;
    roots.home = home_dir();
    roots.local_app_data = local_app_data_dir();
    roots.temp = common::system_temp_dir();
    return provision::required_path_by_role("managed_pointer", roots, "managed pointer in uninstall producer contract");
}

fs::path expand_path(std::string_view text)
{
    auto trimmed = common::trim_unicode(text);
    if (trimmed.empty())
        return {};
    auto home = home_dir().string();
    if (trimmed == "~")
        return home;
    if (trimmed.size() >= 2 && trimmed[0] == '~' && (trimmed[1] == '/' || trimmed[1] == '\\')) {
        std::string out = home;
        auto rest = trimmed.substr(2);
        std::size_t at = 0;
        while (at <= rest.size()) {
            auto end = rest.find('/', at);
            if (end == std::string_view::npos)
                end = rest.size();
            auto piece = rest.substr(at, end - at);
            if (!piece.empty()) {
                if (!out.empty() && out.back() != '/')
                    out += '/';
                out.append(piece);
            }
            at = end + 1;
        }
        return out;
    }
    return std::string(trimmed);
}

namespace {

std::optional<fs::path> pointer_candidate()
{
    auto text = common::read_file(managed_pointer_path(), 1u << 20);
    if (!text)
        return std::nullopt;
    auto parsed = daemon_link::parse_json_refusing_duplicates(*text);
    if (!parsed)
        return std::nullopt;
    std::string candidate;
    if (parsed->is_string()) {
        candidate = parsed->get<std::string>();
    } else if (parsed->is_object()) {
        std::optional<std::string> first;
        for (char const* key : { "path", "agentd_path", "binary_path", "agentd_bin" }) {
            auto value = optional_text(*parsed, key);
            if (!value)
                return std::nullopt; // a wrong type spoils the whole file
            if (!first && *value)
                first = **value;
        }
        if (!first)
            return std::nullopt;
        candidate = *first;
    } else {
        return std::nullopt;
    }
    if (common::trim_unicode(candidate).empty())
        return std::nullopt;
    return expand_path(candidate);
}

}

std::optional<std::string> candidate_refusal(fs::path const& path)
{
    struct stat info {};
    // A path with nothing behind it is left to the run, which reports it
    // missing; only a file that is there can be unsafe to run.
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    if (!S_ISREG(info.st_mode))
        return std::string("not a regular file");
    if ((info.st_mode & 0111) == 0)
        return std::string("not executable");
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        return std::string("owned by another user");
    if ((info.st_mode & 0022) != 0)
        return std::string("writable by other users");
    return std::nullopt;
}

LocatedAgentd locate_agentd()
{
    auto record_path = home_dir() / ".quillmere" / "installed-via-quillmere.json";
    std::optional<InstalledViaFile> record;
    if (auto text = common::read_file(record_path, 4u << 20); text && common::is_valid_utf8(*text))
        if (auto parsed = parse_installed_via(*text); parsed && parsed->format_version != 0)
            record = *parsed;

    if (auto value = common::env_var("QUILLMERE_DESKTOP_AGENTD_BIN"); value && !value->empty())
        return located(*value, AgentdSource::DesktopEnvOverride, record_path, record);
    if (auto value = common::env_var("QUILLMERE_AGENTD_BIN"); value && !value->empty())
        return located(*value, AgentdSource::SharedEnvOverride, record_path, record);
    if (record)
        if (auto entry = record->agentd_binary())
            return located(expand_path(entry->path), AgentdSource::InstalledViaRecord, record_path, record);
    struct stat info {};
    if (::stat(platform_default_agentd_path().c_str(), &info) == 0)
        return located(platform_default_agentd_path(), AgentdSource::PlatformDefault, record_path, record);
    if (auto pointer = pointer_candidate())
        return located(*pointer, AgentdSource::AgentdPathPointer, record_path, record);
    return located("quillmere-agentd", AgentdSource::PathFallback, record_path, record);
}

namespace {

std::mutex g_noted_lock;
std::set<std::string> g_noted;

struct RestoreOutcome {
    enum class Kind { Present, Restored, Declined, Failed };
    Kind kind;
    std::string detail; // reason word or failure text
};

// Nothing there (nullopt), something there (even a dangling link), or a
// folder that cannot be read.
std::optional<RestoreOutcome> not_absent(fs::path const& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0)
        return RestoreOutcome { RestoreOutcome::Kind::Present, {} };
    if (errno == ENOENT)
        return std::nullopt;
    return RestoreOutcome { RestoreOutcome::Kind::Declined, "install_path_unreadable" };
}

std::optional<fs::path> bundled_sidecar_path()
{
    std::error_code error;
    auto self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    auto sidecar = self.parent_path() / "quillmere-agentd";
    if (!fs::is_regular_file(sidecar, error))
        return std::nullopt;
    return sidecar;
}

RestoreOutcome attempt_restore(fs::path const& managed)
{
    // The provisioning side owns the decision and the copy: its restore lock,
    // the reasons not to restore, the admission, the installer exclusion and
    // a try of the provisioning lock.
    auto outcome = provision::restore_managed_runtime({ managed, bundled_sidecar_path(), std::nullopt });
    using Kind = provision::RuntimeRestoreOutcome::Kind;
    switch (outcome.kind) {
    case Kind::AlreadyPresent:
        return { RestoreOutcome::Kind::Present, {} };
    case Kind::Restored:
        return { RestoreOutcome::Kind::Restored, {} };
    case Kind::Declined:
        return { RestoreOutcome::Kind::Declined, outcome.text };
    case Kind::Failed:
        return { RestoreOutcome::Kind::Failed, outcome.text };
    }
    return { RestoreOutcome::Kind::Failed, outcome.text };
}

}

fs::path agentd_binary()
{
    auto found = locate_agentd();
    if (found.source != AgentdSource::PathFallback)
        return found.path;
    auto managed = platform_default_agentd_path();
    auto outcome = not_absent(managed);
    if (!outcome)
        outcome = attempt_restore(managed);
    switch (outcome->kind) {
    case RestoreOutcome::Kind::Restored:
        gateway::diagnostic_trace("provisioning", "restored the missing managed runtime from this app's copy");
        return locate_agentd().path;
    case RestoreOutcome::Kind::Present:
        return locate_agentd().path;
    case RestoreOutcome::Kind::Declined:
        note_missing_runtime(outcome->detail, "restore of the missing managed runtime declined: " + outcome->detail);
        return "quillmere-agentd";
    case RestoreOutcome::Kind::Failed:
        note_missing_runtime(std::string("failed"), "restore of the missing managed runtime failed: " + outcome->detail);
        return "quillmere-agentd";
    }
    return "quillmere-agentd";
}

void testing::forget_noted_missing_runtime()
{
    std::lock_guard guard(g_noted_lock);
    g_noted.clear();
}

void note_missing_runtime(std::optional<std::string> const& reason, std::string const& message)
{
    if (reason) {
        std::lock_guard guard(g_noted_lock);
        if (!g_noted.insert(*reason).second)
            return;
    }
    gateway::diagnostic_trace("provisioning", message);
}

}
