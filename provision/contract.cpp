/*
 * Reads the built-in uninstall contract and turns its rows into concrete paths, file names and
 * lock locations for a platform and an account. The text goes through a duplicate-refusing JSON
 * parser, then the record readers, then a schema check, and contract() keeps the result for the
 * whole process. Lookups filter that shared object by platform, and resolve_root picks the base
 * folder to which the declared path is joined. A row whose root is not known is left out, so
 * callers see a shorter list or no value. The required_ lookups end the process instead.
 */
#include "provision/contract.h"
#include "common/env.h"
#include "common/json.h"
#include "daemon_link/strict_json.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace quillmere::provision {

namespace contract_detail {
// Without extern, a const pointer at namespace scope would have internal linkage and would need
// its value here.
extern char const* const kContractText;
}

namespace {

using common::Json;

// For a contract the process cannot work without. The text is flushed before abort, which runs no
// destructors or exit handlers.
[[noreturn]] void fatal(std::string const& text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
}

// One record's reader: unknown keys are skipped, a missing required field is
// named, and the array form (values in declared order) reads as well.
class RecordReader {
public:
    // `fields` must follow the declared order, since the array form is matched by position: a
    // BrandRename given as [a, b] reads as retired a, current b, and a single element gives
    // "invalid length 1". The error string is shared by reference with the other readers of the
    // same document and must outlive this one.
    RecordReader(Json const& value, char const* record, std::vector<char const*> fields, std::string& error)
        : m_error(error)
    {
        if (value.is_array()) {
            if (value.size() != fields.size()) {
                fail("invalid length " + std::to_string(value.size()) + ", expected struct " + record + " with "
                     + std::to_string(fields.size()) + " elements");
                return;
            }
            m_object = Json::object();
            for (std::size_t i = 0; i < fields.size(); ++i)
                m_object[fields[i]] = value[i];
        } else if (value.is_object()) {
            m_object = value;
        } else {
            // m_object stays null here. The accessors look at the error first and so do not search
            // it.
            fail(std::string("invalid type, expected struct ") + record);
        }
    }
    // Returns an empty string once any reader sharing the error has failed. An empty result is
    // therefore no proof of an empty field, and the caller must check the error before using the
    // record.
    std::string text(char const* key)
    {
        if (!m_error.empty())
            return {};
        auto it = m_object.find(key);
        if (it == m_object.end()) {
            fail(std::string("missing field `") + key + "`");
            return {};
        }
        if (!it->is_string()) {
            fail(std::string("invalid type for `") + key + "`, expected a string");
            return {};
        }
        return it->get<std::string>();
    }
    // A missing key and an explicit null both mean no value, but a value of another type is still
    // an error.
    std::optional<std::string> optional_text(char const* key)
    {
        if (!m_error.empty())
            return {};
        auto it = m_object.find(key);
        if (it == m_object.end() || it->is_null())
            return std::nullopt;
        if (!it->is_string()) {
            fail(std::string("invalid type for `") + key + "`, expected a string");
            return std::nullopt;
        }
        return it->get<std::string>();
    }
    // The pointer leads into this reader's own copy of the object, so it is valid only while the
    // reader lives.
    Json const* member(char const* key)
    {
        if (!m_error.empty())
            return nullptr;
        auto it = m_object.find(key);
        if (it == m_object.end()) {
            fail(std::string("missing field `") + key + "`");
            return nullptr;
        }
        return &*it;
    }

private:
    void fail(std::string text)
    {
        // The first failure is kept, because later ones tend to follow from it.
        if (m_error.empty())
            m_error = std::move(text);
    }
    Json m_object;
    std::string& m_error;
};

// A null `value` means that member() has already recorded the error. Reading stops at the first
// bad item. The list may then end with a half-read item, which does no harm because read_contract
// returns the error and drops the whole contract.
template<typename T, typename Read>
std::vector<T> read_list(Json const* value, char const* record, std::string& error, Read read)
{
    std::vector<T> out;
    if (!value || !error.empty())
        return out;
    if (!value->is_array()) {
        error = std::string("invalid type, expected a sequence of struct ") + record;
        return out;
    }
    for (auto const& item : *value) {
        out.push_back(read(item));
        if (!error.empty())
            break;
    }
    return out;
}

// Reads on after a failure, which turns the remaining steps into no-ops, and decides once at the
// end. The result is all or nothing.
std::expected<Contract, std::string> read_contract(Json const& document)
{
    std::string error;
    Contract c;
    RecordReader top(document, "Contract",
                     { "schema_version", "copy", "paths", "patterns", "recovery_guards", "exclusion_guards",
                       "brand_history" },
                     error);
    if (auto* version = top.member("schema_version")) {
        // The range is checked before narrowing, so 4294967296 is refused and does not wrap to 0.
        // Negative and fractional numbers fail the unsigned test.
        if (!version->is_number_unsigned() || version->get<std::uint64_t>() > 0xffffffffu)
            error = "invalid value for `schema_version`, expected u32";
        else
            c.schema_version = version->get<std::uint32_t>();
    }
    if (auto* copy = top.member("copy")) {
        RecordReader r(*copy, "CopyContract",
                       { "remove_button", "remove_heading", "remove_body", "erase_button", "erase_heading", "erase_body" },
                       error);
        // Values are placed by position, so the order must match the struct. Braced initialisers
        // run left to right, so the first missing field is the one named.
        c.copy = { r.text("remove_button"), r.text("remove_heading"), r.text("remove_body"),
                   r.text("erase_button"),  r.text("erase_heading"),  r.text("erase_body") };
    }
    c.paths = read_list<PathSpec>(top.member("paths"), "PathSpec", error, [&](Json const& item) {
        RecordReader r(item, "PathSpec",
                       { "id", "platform", "root", "path", "action", "role", "producer_field", "service_label",
                         "service_manager" },
                       error);
        PathSpec s { r.text("id"), r.text("platform"), r.text("root"), r.text("path"), r.text("action"), r.text("role"),
                     r.optional_text("producer_field"), r.optional_text("service_label"),
                     r.optional_text("service_manager") };
        return s;
    });
    c.patterns = read_list<PathPatternSpec>(top.member("patterns"), "PathPatternSpec", error, [&](Json const& item) {
        RecordReader r(item, "PathPatternSpec",
                       { "id", "platform", "root", "directory", "prefix", "suffix", "action", "role" }, error);
        return PathPatternSpec { r.text("id"),     r.text("platform"), r.text("root"),   r.text("directory"),
                                 r.text("prefix"), r.text("suffix"),   r.text("action"), r.text("role") };
    });
    c.recovery_guards
        = read_list<RecoveryGuardSpec>(top.member("recovery_guards"), "RecoveryGuardSpec", error, [&](Json const& item) {
              RecordReader r(item, "RecoveryGuardSpec",
                             { "id", "platform", "root", "path", "authority", "policy", "role" }, error);
              return RecoveryGuardSpec { r.text("id"),        r.text("platform"), r.text("root"), r.text("path"),
                                         r.text("authority"), r.text("policy"),   r.text("role") };
          });
    c.exclusion_guards = read_list<ExclusionGuardSpec>(
        top.member("exclusion_guards"), "ExclusionGuardSpec", error, [&](Json const& item) {
            RecordReader r(item, "ExclusionGuardSpec",
                           { "id", "platform", "root", "path", "leaf", "authority", "policy", "role" }, error);
            return ExclusionGuardSpec { r.text("id"),   r.text("platform"),  r.text("root"),   r.text("path"),
                                        r.text("leaf"), r.text("authority"), r.text("policy"), r.text("role") };
        });
    c.brand_history = read_list<BrandRename>(top.member("brand_history"), "BrandRename", error, [&](Json const& item) {
        RecordReader r(item, "BrandRename", { "retired", "current" }, error);
        BrandRename b { r.text("retired"), r.text("current") };
        // An empty current name would match at every position in as_retired_brand_path without
        // moving forward, and that loop would not end. The error test first keeps a missing-field
        // message from being replaced by this one.
        if (error.empty() && (b.retired.empty() || b.current.empty()))
            error = "brand rename names must not be empty";
        return b;
    });
    if (!error.empty())
        return std::unexpected(error);
    return c;
}

bool platform_matches(std::string const& row, std::string_view platform) { return row == "all" || row == platform; }

// Keeps empty pieces: a//b/ gives a, an empty piece, b and another empty piece, and empty text
// gives one empty piece. The retired-path check relies on this, while join_declared_os skips them.
std::vector<std::string> split_keep_empty(std::string_view text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto at = text.find('/', start);
        out.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return out;
        start = at + 1;
    }
}

// Replaces every marker, so for uid 1000 the text x-{uid} becomes x-1000. The search resumes
// behind the inserted number.
std::string fill_uid(std::string text, std::uint32_t uid)
{
    std::string const marker = "{uid}";
    std::string id = std::to_string(uid);
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + id.size()))
        text.replace(at, marker.size(), id);
    return text;
}

}

// Every failure comes back as text and nothing is aborted here, so a caller can try any contract
// text. Duplicate keys are refused, as otherwise one of two conflicting values would win silently.
std::expected<Contract, std::string> parse_contract(std::string_view text)
{
    auto document = daemon_link::parse_json_refusing_duplicates(text);
    if (!document)
        return std::unexpected("valid uninstall contract JSON: " + document.error());
    auto read = read_contract(*document);
    if (!read)
        return std::unexpected("valid uninstall contract JSON: " + read.error());
    // Exactly 3 is accepted, and newer schemas are refused like older ones, since their rows might
    // mean something else.
    if (read->schema_version != 3)
        return std::unexpected("supported uninstall contract schema: expected 3, found "
                               + std::to_string(read->schema_version));
    return read;
}

Contract const& contract()
{
    // A failed parse ends the process, so the once-flag never needs a retry.
    static std::once_flag once;
    static Contract parsed;
    // Concurrent first callers wait until the parse is done. The object is not changed after that,
    // so the returned reference can be read from several threads and stays valid until process
    // exit.
    std::call_once(once, [] {
        auto read = parse_contract(contract_detail::kContractText);
        if (!read)
            fatal(read.error());
        parsed = std::move(*read);
    });
    return parsed;
}

// Writes the same six keys that read_contract takes for the copy section, so the two lists must be
// changed together.
std::string copy_contract_json(CopyContract const& copy)
{
    Json out = Json::object();
    out["remove_button"] = copy.remove_button;
    out["remove_heading"] = copy.remove_heading;
    out["remove_body"] = copy.remove_body;
    out["erase_button"] = copy.erase_button;
    out["erase_heading"] = copy.erase_heading;
    out["erase_body"] = copy.erase_body;
    return common::dump_json(out);
}

// Joins piece by piece so that a declared path with slashes suits the target platform, even when
// that is not the one running. Leading and doubled slashes vanish: /u joined with /a//b gives
// /u/a/b, so a declared leading slash does not replace the base.
fs::path join_declared_os(fs::path const& base, std::string_view platform, std::string_view declared)
{
    std::string out = base.string();
    char separator = '/';
    // On Windows the base decides: C:/Users/a has only forward slashes and goes on with them,
    // while a base with any backslash, or with neither kind, gets backslashes.
    if (platform == "windows")
        separator = (out.find('/') != std::string::npos && out.find('\\') == std::string::npos) ? '/' : '\\';
    // Tells whether a separator is due before the next piece. An empty base stays relative, and a
    // base that already ends in one, such as /, does not get a second.
    bool owed = !out.empty() && out.back() != '/' && !(platform == "windows" && out.back() == '\\');
    for (auto const& piece : split_keep_empty(declared)) {
        if (piece.empty())
            continue;
        if (owed)
            out.push_back(separator);
        out += piece;
        owed = true;
    }
    return fs::path(out);
}

// The local application data root stays unset, so rows based on it do not resolve with these
// roots.
Roots account_roots()
{
    // Empty and relative values are treated as unset, in which case resolve_root falls back to the
    // folder under home.
    auto xdg = [](char const* name) -> std::optional<fs::path> {
        auto value = common::env_nonempty(name);
        if (!value || !fs::path(*value).is_absolute())
            return std::nullopt;
        return fs::path(*value);
    };
    Roots roots;
    roots.home = common::home_from_env();
    roots.temp = common::system_temp_dir();
    roots.data_home = xdg("XDG_DATA_HOME");
    roots.config_home = xdg("XDG_CONFIG_HOME");
    return roots;
}

// No value means that the root is unknown for this account or that its name is not one handled
// here. Callers skip such a row and do not guess a place for it.
std::optional<fs::path> resolve_root(std::string_view root, std::string_view platform, Roots const& roots,
                                     std::string_view declared)
{
    if (root == "home") {
        if (!roots.home)
            return std::nullopt;
        return join_declared_os(*roots.home, platform, declared);
    }
    // Resolves even without a home, because the temp folder is a plain field and not an optional
    // one.
    if (root == "home_or_temp")
        return join_declared_os(roots.home ? *roots.home : roots.temp, platform, declared);
    // The declared path is taken as written, with no base and no separator change.
    if (root == "absolute")
        return fs::path(std::string(declared));
    if (root == "xdg_data" || root == "xdg_config") {
        auto const& set = root == "xdg_data" ? roots.data_home : roots.config_home;
        if (set)
            return join_declared_os(*set, platform, declared);
        if (!roots.home)
            return std::nullopt;
        // With home /home/u, root xdg_data and declared app/logs, the result is
        // /home/u/.local/share/app/logs.
        return join_declared_os(join_declared_os(*roots.home, platform, root == "xdg_data" ? ".local/share" : ".config"),
                                platform, declared);
    }
    if (root == "local_app_data") {
        if (!roots.local_app_data)
            return std::nullopt;
        return join_declared_os(*roots.local_app_data, platform, declared);
    }
    return std::nullopt;
}

// Gives the path as it would read under the retired brand names, or no value when no current name
// occurs in it or the result is not a plain relative path. A path with a leading slash has an
// empty first piece and so gives no value.
std::optional<std::string> as_retired_brand_path(std::string_view declared)
{
    if (declared.empty())
        return std::nullopt;
    std::vector<BrandRename> renames = contract().brand_history;
    // Longest current name first: with foo and foobar both listed, foobar/x has to match foobar
    // and not just its beginning. Among equal lengths the contract order stands.
    std::stable_sort(renames.begin(), renames.end(),
                     [](auto const& a, auto const& b) { return a.current.size() > b.current.size(); });
    std::string out;
    bool replaced = false;
    // Builds the result in one pass over the declared text. Replaced parts are not scanned again,
    // so a retired name that contains a current one is not rewritten a second time.
    for (std::size_t at = 0; at < declared.size();) {
        bool matched = false;
        for (auto const& rename : renames) {
            if (declared.substr(at).starts_with(rename.current)) {
                out += rename.retired;
                at += rename.current.size();
                matched = replaced = true;
                break;
            }
        }
        if (!matched)
            out.push_back(declared[at++]);
    }
    if (!replaced)
        return std::nullopt;
    auto before = split_keep_empty(declared);
    auto after = split_keep_empty(out);
    // A retired name containing a slash would add a level and point to a different depth in the
    // tree, so such a result is dropped.
    if (before.size() != after.size())
        return std::nullopt;
    // These paths belong to erase rows, so dot pieces, empty pieces and backslashes, which could
    // lead out of the intended folder, rule the whole path out.
    for (auto const& piece : after)
        if (piece.empty() || piece == "." || piece == ".." || piece.find('\\') != std::string::npos)
            return std::nullopt;
    return out;
}

std::vector<ResolvedPath> resolved_paths(std::string_view platform, Roots const& roots)
{
    std::vector<ResolvedPath> out;
    for (auto const& row : contract().paths) {
        if (!platform_matches(row.platform, platform))
            continue;
        if (auto path = resolve_root(row.root, platform, roots, row.path))
            out.push_back({ row.id, *path, row.action, row.role, row.service_label, row.service_manager });
        // Erase rows also yield the path under the retired names, with legacy_brand_ before the
        // id. It carries no service label or manager. It is added right after the current path, so
        // a lookup by role, which takes the first match, prefers the current one.
        if (row.action == "erase_file" || row.action == "erase_dir") {
            if (auto retired = as_retired_brand_path(row.path))
                if (auto path = resolve_root(row.root, platform, roots, *retired))
                    out.push_back({ "legacy_brand_" + row.id, *path, row.action, row.role, std::nullopt, std::nullopt });
        }
    }
    return out;
}

std::optional<fs::path> path_by_id(std::string_view id, std::string_view platform, Roots const& roots)
{
    for (auto const& entry : resolved_paths(platform, roots))
        if (entry.id == id)
            return entry.path;
    return std::nullopt;
}

// Several rows may share a role. The first in contract order wins, so reordering the rows can
// change the answer.
std::optional<fs::path> path_by_role(std::string_view role, std::string_view platform, Roots const& roots)
{
    for (auto const& entry : resolved_paths(platform, roots))
        if (entry.role == role)
            return entry.path;
    return std::nullopt;
}

// Unlike the path rows, patterns get no extra form under retired names.
std::vector<ResolvedPattern> resolved_patterns(std::string_view platform, Roots const& roots)
{
    std::vector<ResolvedPattern> out;
    for (auto const& row : contract().patterns) {
        if (!platform_matches(row.platform, platform))
            continue;
        if (auto folder = resolve_root(row.root, platform, roots, row.directory))
            out.push_back({ row.id, *folder, row.prefix, row.suffix, row.action, row.role });
    }
    return out;
}

// Looks the id up without a platform filter, so ids have to be distinct across platforms for the
// right row to be found. A prefix a-, middle 12 and suffix .tmp give a-12.tmp.
std::optional<std::string> pattern_file_name(std::string_view pattern_id, std::string_view middle)
{
    for (auto const& row : contract().patterns)
        if (row.id == pattern_id)
            return row.prefix + std::string(middle) + row.suffix;
    return std::nullopt;
}

// For producers of temporary files: a name outside the contract would not be recognised by the
// patterns used for cleaning up, so an unknown id ends the process.
std::string required_pattern_file_name(std::string_view pattern_id, std::string_view middle)
{
    auto name = pattern_file_name(pattern_id, middle);
    if (!name)
        fatal("sidecar swap producer in uninstall contract");
    return *name;
}

// `missing` is the text printed before the process ends, so it should tell which role was wanted.
fs::path required_path_by_role(std::string_view role, Roots const& roots, std::string const& missing)
{
    auto path = path_by_role(role, kContractPlatform, roots);
    if (!path)
        fatal(missing);
    return *path;
}

// Filters by platform first, unlike pattern_file_name. The file name passes through
// join_declared_os, so a slash in `middle` would start a new folder level.
std::optional<fs::path> pattern_path(std::string_view pattern_id, std::string_view middle, std::string_view platform,
                                     Roots const& roots)
{
    for (auto const& entry : resolved_patterns(platform, roots))
        if (entry.id == pattern_id)
            return join_declared_os(entry.directory, platform, entry.prefix + std::string(middle) + entry.suffix);
    return std::nullopt;
}

std::vector<ResolvedRecoveryGuard> resolved_recovery_guards(std::string_view platform)
{
    std::vector<ResolvedRecoveryGuard> out;
    // No home is given on purpose of the result: only absolute rows and home_or_temp rows, the
    // latter under /tmp, resolve, and the answer is the same for every account.
    Roots roots { std::nullopt, "/tmp", std::nullopt };
    for (auto const& row : contract().recovery_guards) {
        if (!platform_matches(row.platform, platform))
            continue;
        if (auto path = resolve_root(row.root, platform, roots, row.path))
            out.push_back({ row.id, *path, row.authority, row.policy, row.role });
    }
    return out;
}

// The first row matching platform and role decides. If its root does not resolve, the answer is no
// value, and later rows are not tried. The uid is filled into both the folder and the leaf, so
// either may differ between accounts.
std::optional<ResolvedExclusionGuard> resolved_exclusion_guard_for_role(std::string_view platform, std::string_view role,
                                                                       std::uint32_t uid)
{
    Roots roots { std::nullopt, "/tmp", std::nullopt };
    for (auto const& row : contract().exclusion_guards) {
        if (!platform_matches(row.platform, platform) || row.role != role)
            continue;
        auto folder = resolve_root(row.root, platform, roots, fill_uid(row.path, uid));
        if (!folder)
            return std::nullopt;
        return ResolvedExclusionGuard { row.id, *folder, fill_uid(row.leaf, uid), row.authority, row.policy, row.role };
    }
    return std::nullopt;
}

// Both guards must be present with the expected policy before either is handed out. A changed
// policy counts like a missing row, since locking under other rules would not exclude the other
// side. The failure is returned as text and does not end the process.
std::expected<LockLayout, std::string> lock_layout(std::uint32_t uid)
{
    auto shared = resolved_exclusion_guard_for_role(kContractPlatform, "install_uninstall_exclusion", uid);
    if (!shared || shared->policy != "exclusive_durable_generation_fence")
        return std::unexpected(std::string("canonical Linux install/uninstall exclusion guard is missing or drifted"));
    auto account = resolved_exclusion_guard_for_role(kContractPlatform, "install_uninstall_user_exclusion", uid);
    if (!account || account->policy != "exclusive_durable_generation_fence")
        return std::unexpected(std::string("canonical Linux account install/uninstall lock is missing or drifted"));
    return LockLayout { *shared, *account };
}

// Only forms the path and creates nothing. The effective uid keeps accounts apart under a shared
// base: uid 1000 gives quillmere-uninstall-reports-1000.
fs::path cli_removal_report_directory_at(fs::path const& base)
{
    return base / ("quillmere-uninstall-reports-" + std::to_string(::geteuid()));
}

}
