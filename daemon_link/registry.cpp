/*
 * Finds the orvik root, reads orviks.json in it and turns the JSON into records, or into an error
 * text that names the failed step. A read runs through stat, file text, UTF-8 check, JSON parse,
 * field conversion and schema check, and the first failure ends it. The outer optional of a read
 * tells whether there is a registry, the inner expected whether it was usable, so callers test
 * them in that order. The remaining functions interpret single values, such as times and icon
 * letters.
 */
#include "daemon_link/registry.h"
#include "daemon_link/registry_measure.h"
#include "daemon_link/icon_letters/icon_letters.h"
#include "daemon_link/strict_json.h"
#include "common/env.h"
#include "common/file_memo.h"
#include "common/files.h"
#include "common/text.h"

#include <cerrno>
#include <sys/stat.h>

namespace quillmere::daemon_link {

namespace fs = std::filesystem;

// platform_default_data_dir() is defined beside the projection state, which
// needed it first; its reading of HOME is the one this file relies on.

fs::path orvik_root_dir()
{
    // Every orvik command asks for the root; taking its text apart into a
    // path costs more than the rest of a look-up, so each thread keeps the
    // last one it made for the same two settings.
    thread_local std::optional<std::string> made_for_root;
    // Both settings are kept as optionals because an unset HOME and an empty one give different
    // paths and must not count as the same key.
    thread_local std::optional<std::string> made_for_home;
    thread_local std::optional<fs::path> made;
    auto root = common::env_var("QUILLMERE_ORVIK_ROOT_DIR");
    auto home = common::env_var("HOME");
    // The test of made is needed on its own: with both variables unset, the first call finds the
    // keys equal to their initial nullopt and would have no path to return.
    if (!made || root != made_for_root || home != made_for_home) {
        // The path must be built before root is moved into its key below. An empty override counts
        // as none.
        made = root && !root->empty() ? fs::path(*root) : platform_default_data_dir();
        made_for_root = std::move(root);
        made_for_home = std::move(home);
    }
    return *made;
}

namespace {

// Reads an optional number that must fit 32 bits: 4294967295 passes, while 4294967296 sets error
// and yields nullopt. An absent value also yields nullopt but leaves error alone, so the caller
// has to look at error to tell the two apart. Only the first range error is kept when several
// fields share the string.
std::optional<std::uint32_t> narrow_u32(common::StrictReader& reader, std::string_view key, std::string const& context,
                                        std::string& error)
{
    auto value = reader.optional_unsigned(key);
    if (value && *value > 0xFFFFFFFFull) {
        if (error.empty())
            error = context + ": \"" + std::string(key) + "\" is out of range for a 32-bit unsigned integer";
        return std::nullopt;
    }
    return value ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*value)) : std::nullopt;
}

}

std::optional<std::string> deserialize_icon_letters(Json const* value)
{
    if (!value || !value->is_string() || !icon_letters::accepted(value->get_ref<std::string const&>()))
        return std::nullopt;
    return value->get<std::string>();
}

Json to_json(RegistryRecord const& record)
{
    auto put = [](auto const& value) { return value ? Json(*value) : Json(nullptr); };
    Json out = Json::object();
    out["orvik_id"] = put(record.orvik_id);
    out["display_name"] = put(record.display_name);
    out["division"] = put(record.division);
    out["template_origin"] = put(record.template_origin);
    out["card_version"] = put(record.card_version);
    out["card_hash"] = put(record.card_hash);
    // A path is written as its plain string, which registry_record_from_json turns back into a
    // path.
    out["data_dir"] = record.data_dir ? Json(record.data_dir->string()) : Json(nullptr);
    out["ipc_transport"] = put(record.ipc_transport);
    out["ipc_endpoint"] = put(record.ipc_endpoint);
    out["service_label"] = put(record.service_label);
    out["service_managed"] = put(record.service_managed);
    out["archived"] = put(record.archived);
    out["created_at"] = put(record.created_at);
    out["archived_at"] = put(record.archived_at);
    out["unread_count"] = put(record.unread_count);
    // This field can exceed 64 bits, so it goes through the wide helper and not through put.
    out["latest_message_at_ms"] = record.latest_message_at_ms ? common::wide_unsigned_json(*record.latest_message_at_ms)
                                                                : Json(nullptr);
    out["message_cache_status"] = put(record.message_cache_status);
    out["icon_letters"] = put(record.icon_letters);
    return out;
}

std::expected<RegistryRecord, std::string> registry_record_from_json(Json const& value)
{
    std::string context = "orvik record";
    common::StrictReader reader(value, context, common::StrictReader::Unknown::Ignore);
    std::string range_error;
    RegistryRecord record;
    record.orvik_id = reader.optional_string("orvik_id");
    record.display_name = reader.optional_string("display_name");
    record.division = reader.optional_string("division");
    record.template_origin = reader.optional_string("template_origin");
    record.card_version = narrow_u32(reader, "card_version", context, range_error);
    record.card_hash = reader.optional_string("card_hash");
    if (auto dir = reader.optional_string("data_dir"))
        record.data_dir = fs::path(*dir);
    record.ipc_transport = reader.optional_string("ipc_transport");
    record.ipc_endpoint = reader.optional_string("ipc_endpoint");
    record.service_label = reader.optional_string("service_label");
    record.service_managed = reader.optional_boolean("service_managed");
    record.archived = reader.optional_boolean("archived");
    record.created_at = reader.optional_string("created_at");
    record.archived_at = reader.optional_string("archived_at");
    record.unread_count = reader.optional_integer("unread_count");
    record.latest_message_at_ms = reader.optional_wide_unsigned("latest_message_at_ms");
    record.message_cache_status = reader.optional_string("message_cache_status");
    // Bad icon letters never spoil the registry; they are simply dropped.
    auto letters = reader.optional_any("icon_letters");
    record.icon_letters = deserialize_icon_letters(letters ? &*letters : nullptr);
    // The reader's own error is reported ahead of a range error, so a record with both faults
    // gives the reader's text.
    if (auto done = reader.finish(); !done)
        return std::unexpected(done.error());
    if (!range_error.empty())
        return std::unexpected(range_error);
    return record;
}

namespace {

std::expected<RegistryFile, std::string> registry_from_json(Json const& value)
{
    std::string context = "orviks.json";
    common::StrictReader reader(value, context, common::StrictReader::Unknown::Ignore);
    std::string range_error;
    RegistryFile file;
    file.schema_version = narrow_u32(reader, "schema_version", context, range_error);
    file.default_orvik = reader.optional_string("default_orvik");
    // Both lists are taken from the reader before finish(), but their contents are checked only
    // once the plain fields have passed. An absent list leaves its vector empty.
    auto divisions = reader.optional_any("divisions");
    auto orviks = reader.optional_any("orviks");
    if (auto done = reader.finish(); !done)
        return std::unexpected(done.error());
    if (!range_error.empty())
        return std::unexpected(range_error);
    if (divisions) {
        if (!divisions->is_array())
            return std::unexpected(context + ": \"divisions\" is not an array");
        for (auto const& name : *divisions) {
            if (!name.is_string())
                return std::unexpected(context + ": a division is not a string");
            file.divisions.push_back(name.get<std::string>());
        }
    }
    if (orviks) {
        if (!orviks->is_array())
            return std::unexpected(context + ": \"orviks\" is not an array");
        for (auto const& item : *orviks) {
            // One refused record refuses the whole registry; no partial list is returned.
            auto record = registry_record_from_json(item);
            if (!record)
                return std::unexpected(record.error());
            file.orviks.push_back(std::move(*record));
        }
    }
    return file;
}

}

namespace {

std::optional<std::expected<RegistryFile, std::string>> read_registry_measured(fs::path const& root,
                                                                                RegistryMeasure& measure)
{
    auto path = root / "orviks.json";
    auto reading = measure.lap();
    struct stat info {};
    // Every stat failure, whatever its errno, reads as no registry. A file that passes stat but
    // cannot be read is an error instead.
    if (::stat(path.c_str(), &info) != 0) {
        measure.read(reading);
        return std::nullopt;
    }
    auto text = common::read_file(path);
    measure.read(reading);
    if (!text) {
        // read_file words its failure as "<what>: <reason>"; keep the reason.
        auto const& failure = text.error();
        // Cuts after the last ": ", so "open: denied" gives "denied"; a text without that
        // separator is kept whole. The path is added again in the new message.
        auto reason = failure.substr(failure.rfind(": ") == std::string::npos ? 0 : failure.rfind(": ") + 2);
        return std::unexpected("read " + path.string() + ": " + reason);
    }
    if (!common::is_valid_utf8(*text))
        return std::unexpected("read " + path.string() + ": stream did not contain valid UTF-8");
    auto parsing = measure.lap();
    auto parsed = parse_json_refusing_duplicates(*text, common::WideIntegers::Keep);
    // Starts as a placeholder error that either branch below replaces. The result is held here so
    // that the parse time is recorded on success and failure alike, and covers the field
    // conversion too.
    std::expected<RegistryFile, std::string> file = std::unexpected(std::string());
    if (parsed)
        file = registry_from_json(*parsed);
    else
        file = std::unexpected(parsed.error());
    measure.parse(parsing);
    if (!file)
        return std::unexpected("parse " + path.string() + ": " + file.error());
    // An optional without value is unequal to 2, so a missing version is refused as well: it reads
    // "None" in the text, and version 3 reads "Some(3)".
    if (file->schema_version != 2u) {
        auto version = file->schema_version ? "Some(" + std::to_string(*file->schema_version) + ")" : std::string("None");
        return std::unexpected("Unsupported ORvik registry schema " + version + ".");
    }
    return file;
}

}

std::optional<std::expected<RegistryFile, std::string>> read_registry(fs::path const& root)
{
    RegistryMeasure measure;
    auto read = read_registry_measured(root, measure);
    // An absent registry counts as success here; only a read, parse or schema error is passed as
    // false.
    measure.finish(!read || *read);
    return read;
}

std::shared_ptr<RegistryRead const> read_registry_shared(fs::path const& root)
{
    static common::ParsedFileMemo<RegistryRead> memo;
    return memo.get(root / "orviks.json", [&] {
        auto read = read_registry(root);
        // Must be worked out before read is moved into the pair. An absent registry gives false
        // too, so it is not kept either.
        bool keep = read && *read;
        return std::pair { std::move(read), keep };
    });
}

std::expected<RegistryRecord, std::string> record_for_orvik(std::string const& orvik_id)
{
    // A broken registry returns its own error, while an absent one falls through to the same text
    // as an unknown id. The id is compared exactly as given, records without an id are skipped,
    // and the first match wins, archived or not.
    auto registry = read_registry(orvik_root_dir());
    if (registry && !*registry)
        return std::unexpected((*registry).error());
    if (registry)
        for (auto const& record : (*registry)->orviks)
            if (record.orvik_id && *record.orvik_id == orvik_id)
                return record;
    // Trimming only serves the message; a blank id gets the wording without a name.
    auto trimmed = common::trim(orvik_id);
    if (trimmed.empty())
        return std::unexpected(std::string("That ORvik is not available on this device."));
    return std::unexpected("ORvik " + std::string(trimmed) + " is not available on this device.");
}

std::optional<std::uint64_t> registry_unix_seconds(std::optional<std::string> const& text)
{
    if (!text)
        return std::nullopt;
    auto trimmed = common::trim(*text);
    // Six characters are the five of the prefix and at least one digit, so a bare "unix:" is
    // refused.
    if (trimmed.size() < 6 || trimmed.substr(0, 5) != "unix:")
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : trimmed.substr(5)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With value 1844674407370955161, digit 5 still
        // fits and gives UINT64_MAX, while digit 6 lowers the limit to 1844674407370955160 and is
        // refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint64_t> file_mtime_ms(fs::path const& path)
{
    struct stat info {};
    // Times before 1970 are refused because a negative second count would wrap to a huge number in
    // the unsigned cast.
    if (::stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0)
        return std::nullopt;
    // Part milliseconds are cut off, not rounded: 12 s and 345678901 ns give 12345.
    return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000u
        + static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000u;
}

}
