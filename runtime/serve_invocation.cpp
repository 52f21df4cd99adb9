#include "runtime/serve_invocation.h"
#include "daemon_link/strict_json.h"
#include "common/env.h"
#include "common/files.h"
#include "common/text.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace quillmere::runtime {

namespace {

constexpr char const* kDataDirVariable = "QUILLMERE_DATA_DIR";

// The components that count for a lexical comparison.
std::vector<std::string> lexical_components(fs::path const& path)
{
    std::vector<std::string> out;
    bool first = true;
    for (auto const& part : path) {
        auto text = part.string();
        if (text.empty() || (text == "." && !first)) {
            first = false;
            continue;
        }
        first = false;
        // A root "/" and a separator-only element are kept once, as the root.
        out.push_back(text);
    }
    return out;
}

struct RegistryIdentity {
    std::optional<std::string> default_orvik;
    common::Json orviks;
};

// This module's own small reading of orviks.json: schema 2 only.
std::optional<RegistryIdentity> read_identity(fs::path const& registry_path)
{
    auto text = common::read_file(registry_path);
    if (!text || !common::is_valid_utf8(*text))
        return std::nullopt;
    auto parsed = daemon_link::parse_json_refusing_duplicates(*text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    auto const& value = *parsed;
    if (!value.contains("schema_version") || !value["schema_version"].is_number_unsigned())
        return std::nullopt;
    auto version = value["schema_version"].get<std::uint64_t>();
    if (version > 0xFFFFFFFFull || version != 2)
        return std::nullopt;
    RegistryIdentity identity;
    if (value.contains("default_orvik")) {
        auto const& name = value["default_orvik"];
        if (name.is_string())
            identity.default_orvik = name.get<std::string>();
        else if (!name.is_null())
            return std::nullopt;
    }
    identity.orviks = value.contains("orviks") ? value["orviks"] : common::Json(nullptr);
    return identity;
}

// Absolute without touching the file system: joined to the working folder,
// components collected again ("." and repeated separators drop out; ".." and
// a trailing separator stay).
fs::path absolute_lexically(fs::path const& path)
{
    if (path.empty())
        return path;
    fs::path base;
    if (path.is_relative()) {
        std::error_code error;
        base = fs::current_path(error);
        if (error)
            return path;
    }
    auto joined = path.is_relative() ? base / path : path;
    fs::path out;
    for (auto const& part : joined) {
        auto text = part.string();
        if (text == ".")
            continue;
        out /= part;
    }
    return out;
}

std::string transport_word(ServeTransport transport) { return transport == ServeTransport::Tcp ? "tcp" : "uds"; }

}

bool same_path_lexical(fs::path const& a, fs::path const& b) { return lexical_components(a) == lexical_components(b); }

bool paths_equivalent(fs::path const& a, fs::path const& b)
{
    std::error_code ea, eb;
    auto ca = fs::canonical(a, ea);
    auto cb = fs::canonical(b, eb);
    if (ea || eb)
        return same_path_lexical(a, b);
    return same_path_lexical(ca, cb);
}

OrvikServeInvocation orvik_serve_invocation_at(fs::path const& program, OrvikServeRecord const& record,
                                               fs::path const& registry_path)
{
    auto parent = registry_path.parent_path();
    bool folder_is_root = !parent.empty() && paths_equivalent(parent, record.data_dir);
    bool root_layout = folder_is_root;
    bool quiet_listeners = false;
    if (auto identity = read_identity(registry_path)) {
        root_layout = identity->default_orvik && *identity->default_orvik == record.orvik_id && folder_is_root;
        if (identity->orviks.is_array())
            for (auto const& entry : identity->orviks)
                if (entry.is_object() && common::string_at(entry, "orvik_id") == record.orvik_id
                    && common::string_at(entry, "unix_listeners") == "off")
                    quiet_listeners = true;
    }

    auto data_dir = absolute_lexically(record.data_dir);
    if (data_dir.empty())
        data_dir = record.data_dir;
    auto data_text = common::replace_invalid_utf8(data_dir.string());
    auto log_file = data_dir / "logs" / "agentd.log";

    OrvikServeInvocation out;
    out.program = program;
    out.args = { "serve", "--watchdog", "--log-file", common::replace_invalid_utf8(log_file.string()) };
    auto word = transport_word(record.transport);
    out.env.emplace_back(kDataDirVariable, data_text);
    out.env.emplace_back("QUILLMERE_ORVIK_DISPLAY_NAME", record.display_name);
    auto idle = common::env_var("QUILLMERE_ORVIK_IDLE_STOP_SECS");
    if (!idle || common::trim(*idle).empty() || !common::is_valid_utf8(*idle))
        out.env.emplace_back("QUILLMERE_ORVIK_IDLE_STOP_SECS", "0");
    out.env.emplace_back("QUILLMERE_IPC_TRANSPORT", word);
    if (record.transport == ServeTransport::Tcp)
        out.env.emplace_back("QUILLMERE_IPC_ADDR", record.ipc_endpoint);
    if (!root_layout) {
        out.env.emplace_back("QUILLMERE_ORVIK_ID", record.orvik_id);
        out.env.emplace_back("QUILLMERE_ORVIK_DAEMON_ID", record.orvik_id);
    }
    out.env.emplace_back("QUILLMERE_ORVIK_RECORD_TRANSPORT", word);
    if (quiet_listeners)
        out.env.emplace_back("QUILLMERE_QUIET_UNIX_LISTENERS", "1");

    std::vector<std::string> remove = { "QUILLMERE_MASTER_PASSPHRASE", "QUILLMERE_AUTH_TOKEN", "QUILLMERE_PROFILE_ID",
                                        "QUILLMERE_CURRENT_PROFILE",  "QUILLMERE_PROFILE_MODE", "QUILLMERE_HOST_KIND",
                                        "QUILLMERE_SESSION_ID", "QUILLMERE_QUIET_UNIX_LISTENERS",
                                        "QUILLMERE_ORVIK_RECORD_TRANSPORT", "QUILLMERE_INSTANCE_PIN" };
    if (root_layout) {
        remove.push_back("QUILLMERE_ORVIK_ID");
        remove.push_back("QUILLMERE_ORVIK_DAEMON_ID");
    }
    if (record.transport == ServeTransport::Uds)
        remove.push_back("QUILLMERE_IPC_ADDR");
    for (auto& name : remove)
        if (std::none_of(out.env.begin(), out.env.end(), [&](auto const& pair) { return pair.first == name; }))
            out.env_remove.push_back(std::move(name));
    return out;
}

fs::path OrvikServeInvocation::data_dir() const
{
    for (auto const& [name, value] : env)
        if (name == kDataDirVariable)
            return value;
    // Every invocation is built with the entry; reaching this is a broken
    // build of the invocation, not an input the owner can cause.
    std::abort();
}

fs::path OrvikServeInvocation::log_file() const { return data_dir() / "logs" / "agentd.log"; }

std::expected<void, std::string> OrvikServeInvocation::prepare_log_directory() const
{
    auto folder = log_file().parent_path();
    if (folder.empty())
        return std::unexpected(std::string("ORvik log file has no parent directory"));
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return std::unexpected(error.message());
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error)
        return std::unexpected(error.message());
    return {};
}

void OrvikServeInvocation::apply_to_std(common::ProcessSpec& spec) const
{
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.cwd = data_dir();
    for (auto const& pair : env)
        spec.set_env.push_back(pair);
    for (auto const& name : env_remove)
        spec.unset_env.push_back(name);
    spec.new_process_group = true;
}

common::ProcessSpec OrvikServeInvocation::std_command() const
{
    common::ProcessSpec spec;
    spec.program = program.string();
    apply_to_std(spec);
    return spec;
}

}
