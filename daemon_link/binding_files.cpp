/*
 * Loads bindings, deploy intents, the focus text and the public identity from JSON files, with a
 * different strictness for each. Bindings and deploy intents tell an absent file from a broken one
 * and reject the whole file for one bad entry; their typed reads go through Fields, which
 * remembers the first error so that a caller can read a run of keys and check once. Focus and
 * identity turn failures into missing values. No state is kept between calls, and only the
 * bindings reader writes diagnostics.
 */
#include "daemon_link/binding_files.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/strict_json.h"
#include "common/files.h"
#include "common/text.h"
#include "gateway/diagnostics.h"

#include <sys/stat.h>

namespace quillmere::daemon_link {

namespace fs = std::filesystem;

// The return after the switch covers a value outside the enumerators, which C++ allows an enum to
// hold.
std::string_view reason_word(BindingUnavailableReason reason)
{
    switch (reason) {
    case BindingUnavailableReason::FutureSchema: return "future_schema";
    case BindingUnavailableReason::MissingSchema: return "missing_schema";
    case BindingUnavailableReason::Corrupt: return "corrupt";
    case BindingUnavailableReason::Unreadable: return "unreadable";
    }
    return "corrupt";
}

// Corrupt and MissingSchema share the default, and so would a newly added reason until it gets its
// own case.
std::string_view recovery_word(BindingUnavailableReason reason)
{
    switch (reason) {
    case BindingUnavailableReason::FutureSchema: return "update_required";
    case BindingUnavailableReason::Unreadable: return "retry";
    default: return "recovery_options";
    }
}

namespace {

// Typed reads where absent and null mean "no value" and any other wrong type
// is a failure naming the key.
struct Fields {
    // A reference, not a copy: the JSON value must outlive this reader.
    Json const& object;
    std::string context;
    // Empty means that no read has failed. Callers must test it after their reads, because a wrong
    // type and an absent key both return no value.
    std::string error;

    // The pointer leads into the JSON object and is good only while that object is alive and
    // unchanged.
    Json const* get(std::string_view key)
    {
        auto found = object.find(std::string(key));
        if (found == object.end() || found->is_null())
            return nullptr;
        return &*found;
    }
    // Later failures do not replace the first one. A typical message is "bindings[2]: invalid type
    // for `live`, expected a boolean".
    void fail(std::string_view key, std::string_view wanted)
    {
        if (error.empty())
            error = context + ": invalid type for `" + std::string(key) + "`, expected " + std::string(wanted);
    }
    std::optional<std::string> text(std::string_view key)
    {
        auto* value = get(key);
        if (!value)
            return std::nullopt;
        if (!value->is_string()) {
            fail(key, "a string");
            return std::nullopt;
        }
        return value->get<std::string>();
    }
    // The limit is inclusive, and a number above it is reported as a wrong type: 4294967296 fails
    // when max is UINT32_MAX. Negative and fractional numbers fail too.
    std::optional<std::uint64_t> unsigned_number(std::string_view key, std::uint64_t max = UINT64_MAX)
    {
        auto* value = get(key);
        if (!value)
            return std::nullopt;
        if (value->is_number_unsigned() && value->get<std::uint64_t>() <= max)
            return value->get<std::uint64_t>();
        // Accepts a non-negative number that the JSON value stores as signed. The sign is tested
        // before the cast, which would otherwise turn -1 into a huge number.
        if (value->is_number_integer() && value->get<std::int64_t>() >= 0
            && static_cast<std::uint64_t>(value->get<std::int64_t>()) <= max)
            return static_cast<std::uint64_t>(value->get<std::int64_t>());
        fail(key, "an unsigned integer");
        return std::nullopt;
    }
    std::optional<common::WideUnsigned> wide_unsigned(std::string_view key)
    {
        auto* value = get(key);
        if (!value)
            return std::nullopt;
        auto wide = common::wide_unsigned_of(*value);
        if (!wide)
            fail(key, "an unsigned integer of at most 128 bits");
        return wide;
    }
    std::optional<bool> boolean(std::string_view key)
    {
        auto* value = get(key);
        if (!value)
            return std::nullopt;
        if (!value->is_boolean()) {
            fail(key, "a boolean");
            return std::nullopt;
        }
        return value->get<bool>();
    }
};

// The index serves only to name the entry in error messages.
std::expected<BindingRecord, std::string> binding_from_json(Json const& value, std::size_t index)
{
    std::string context = "bindings[" + std::to_string(index) + "]";
    if (!value.is_object())
        return std::unexpected(context + ": expected an object");
    // Both spellings fill record.last_seen_ms, so an entry with both is refused as a duplicate,
    // even when one of them is null.
    if (value.contains("last_seen_ms") && value.contains("last_active_ms"))
        return std::unexpected(context + ": duplicate field `last_seen_ms`");
    // Stricter than the reads through Fields: null is refused here. The check must stay ahead of
    // the value() call below, which throws when the key holds something other than a boolean.
    if (value.contains("host_identity_disputed") && !value["host_identity_disputed"].is_boolean())
        return std::unexpected(context + ": invalid type for `host_identity_disputed`, expected a boolean");
    // Null is allowed and leaves the epochs unset; an object is copied as it is, without a look at
    // its contents.
    if (value.contains("runtime_task_epochs") && !value["runtime_task_epochs"].is_null()
        && !value["runtime_task_epochs"].is_object())
        return std::unexpected(context + ": invalid type for `runtime_task_epochs`, expected a map");
    Fields fields { value, context, {} };
    BindingRecord record;
    record.binding_id = fields.text("binding_id");
    record.orvik_id = fields.text("orvik_id");
    record.host_id = fields.text("host_id");
    record.host_program = fields.text("host_program");
    record.host_program_kind = fields.text("host_program_kind");
    record.host_identity_disputed = value.value("host_identity_disputed", false);
    record.connection_reference = fields.text("connection_reference");
    record.context_generation = fields.unsigned_number("context_generation");
    record.compact_count = fields.unsigned_number("compact_count");
    // Picks the spelling that is present, so an error message names the key the file really has.
    record.last_seen_ms = fields.wide_unsigned(value.contains("last_active_ms") ? "last_active_ms" : "last_seen_ms");
    record.ttl_secs = fields.unsigned_number("ttl_secs");
    record.state = fields.text("state");
    record.live = fields.boolean("live");
    record.retired = fields.boolean("retired");
    record.runtime_instance_id = fields.text("runtime_instance_id");
    record.runtime_process_id = fields.unsigned_number("runtime_process_id");
    // Read as text, unlike last_seen_ms: a JSON number here makes the entry fail.
    record.runtime_last_seen_ms = fields.text("runtime_last_seen_ms");
    if (value.contains("runtime_task_epochs") && value["runtime_task_epochs"].is_object())
        record.runtime_task_epochs = value["runtime_task_epochs"];
    if (!fields.error.empty())
        return std::unexpected(fields.error);
    // Keep this list in step with the reads above. A key that is read but not listed would also be
    // copied into other, and one that is listed but not read would be dropped silently.
    static constexpr std::string_view kNamed[] = { "binding_id", "orvik_id", "host_id", "host_program",
        "host_program_kind", "host_identity_disputed", "connection_reference", "context_generation", "compact_count",
        "last_seen_ms", "last_active_ms", "ttl_secs", "state", "live", "retired", "runtime_instance_id",
        "runtime_process_id", "runtime_last_seen_ms", "runtime_task_epochs" };
    for (auto const& [key, item] : value.items()) {
        bool named = false;
        for (auto name : kNamed)
            named = named || key == name;
        // Unknown keys are carried along with their values, null included, instead of failing the
        // entry.
        if (!named)
            record.other[key] = item;
    }
    return record;
}

// Keeps what follows the last ": ", so "open a.json: Permission denied" gives "Permission denied".
// The callers add their own path in front; a text without a colon and space is returned whole.
std::string reason_after_colon(std::string const& failure)
{
    auto at = failure.rfind(": ");
    return at == std::string::npos ? failure : failure.substr(at + 2);
}

std::string version_text(std::optional<std::uint32_t> version)
{
    return version ? "Some(" + std::to_string(*version) + ")" : std::string("None");
}

// Asks for metadata only, so a file that exists but cannot be opened passes here and is reported
// as a read failure later, not as absent. A stat call that fails for any reason counts as absent.
bool metadata_readable(fs::path const& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}

// Checks the shape only. Which schema versions are usable is decided by read_bindings, so a file
// with version 7 or none still parses here.
std::expected<BindingFile, std::string> parse_binding_file(std::string_view text)
{
    // Wide integers are kept because last_seen_ms is read as a number of up to 128 bits.
    auto parsed = parse_json_refusing_duplicates(text, common::WideIntegers::Keep);
    if (!parsed)
        return std::unexpected(parsed.error());
    if (!parsed->is_object())
        return std::unexpected(std::string("expected an object"));
    BindingFile file;
    Fields fields { *parsed, "bindings.json", {} };
    // The limit makes the narrowing cast below lossless.
    auto version = fields.unsigned_number("schema_version", UINT32_MAX);
    if (!fields.error.empty())
        return std::unexpected(fields.error);
    if (version)
        file.schema_version = static_cast<std::uint32_t>(*version);
    // A missing list means no bindings, but a null one is refused because it is not an array.
    if (parsed->contains("bindings")) {
        auto const& list = (*parsed)["bindings"];
        if (!list.is_array())
            return std::unexpected(std::string("invalid type for `bindings`, expected a sequence"));
        for (std::size_t i = 0; i < list.size(); ++i) {
            auto record = binding_from_json(list[i], i);
            if (!record)
                return std::unexpected(record.error());
            file.bindings.push_back(std::move(*record));
        }
    }
    return file;
}

BindingStoreLoad read_bindings(fs::path const& root)
{
    auto path = root / "bindings.json";
    BindingStoreLoad load;
    // An absent file is no failure: the load is returned as constructed, with no diagnostic line.
    if (!metadata_readable(path))
        return load;
    // Set ahead of the checks so that each early return below has only to give its reason; version
    // 2 alone changes it to Loaded.
    load.kind = BindingStoreLoad::Kind::Unavailable;
    auto text = common::read_file(path);
    // Bad UTF-8 is turned into a read error, so it is reported as Unreadable, with the recovery
    // word "retry", and not as Corrupt.
    if (text && !common::is_valid_utf8(*text))
        text = std::unexpected(std::string("stream did not contain valid UTF-8"));
    if (!text) {
        gateway::append_diagnostic_line("binding-store", "read " + path.string() + ": " + reason_after_colon(text.error()));
        load.reason = BindingUnavailableReason::Unreadable;
        return load;
    }
    auto file = parse_binding_file(*text);
    if (!file) {
        gateway::append_diagnostic_line("binding-store", "parse " + path.string() + ": " + file.error());
        load.reason = BindingUnavailableReason::Corrupt;
        return load;
    }
    // An empty optional compares unequal to 2, so a file without a version goes on to the checks
    // below.
    if (file->schema_version == 2u) {
        load.kind = BindingStoreLoad::Kind::Loaded;
        load.file = std::move(*file);
        return load;
    }
    // Version 3 and up ends here; 0, 1 and a missing version fall through to MissingSchema.
    if (file->schema_version && *file->schema_version > 2) {
        gateway::append_diagnostic_line("binding-store",
            path.string() + " carries schema_version " + std::to_string(*file->schema_version)
                + "; this build reads up to 2 \xE2\x80\x94 reporting binding_state_unavailable/update_required");
        load.reason = BindingUnavailableReason::FutureSchema;
        return load;
    }
    gateway::append_diagnostic_line("binding-store",
        path.string() + " carries unrecognized schema_version " + version_text(file->schema_version)
            + " \xE2\x80\x94 reporting binding_state_unavailable");
    load.reason = BindingUnavailableReason::MissingSchema;
    return load;
}

// Three outcomes: no value when the file is absent, an error text when it cannot be used,
// otherwise the list, which may be empty.
std::optional<std::expected<std::vector<DeployIntentRecord>, std::string>> read_deploy_intents(fs::path const& root)
{
    using Result = std::expected<std::vector<DeployIntentRecord>, std::string>;
    auto path = root / "deploy_intents.json";
    if (!metadata_readable(path))
        return std::nullopt;
    auto text = common::read_file(path);
    if (text && !common::is_valid_utf8(*text))
        text = std::unexpected(std::string("stream did not contain valid UTF-8"));
    if (!text)
        return Result(std::unexpected("read " + path.string() + ": " + reason_after_colon(text.error())));
    auto parsed = parse_json_refusing_duplicates(*text);
    std::string problem;
    std::optional<std::uint32_t> version;
    std::vector<DeployIntentRecord> intents;
    if (!parsed)
        problem = parsed.error();
    else if (!parsed->is_object())
        problem = "expected an object";
    else {
        Fields top { *parsed, "deploy_intents.json", {} };
        if (auto number = top.unsigned_number("schema_version", UINT32_MAX))
            version = static_cast<std::uint32_t>(*number);
        problem = top.error;
        if (problem.empty() && parsed->contains("intents")) {
            auto const& list = (*parsed)["intents"];
            if (!list.is_array())
                problem = "invalid type for `intents`, expected a sequence";
            // Testing problem in the condition also skips the loop when the list is not an array.
            // Without that, a JSON string, whose size is 1, would be indexed and throw.
            for (std::size_t i = 0; problem.empty() && i < list.size(); ++i) {
                if (!list[i].is_object()) {
                    problem = "intents[" + std::to_string(i) + "]: expected an object";
                    break;
                }
                Fields fields { list[i], "intents[" + std::to_string(i) + "]", {} };
                DeployIntentRecord record;
                record.intent_id = fields.text("intent_id");
                record.orvik_id = fields.text("orvik_id");
                record.host_kind_hint = fields.text("host_kind_hint");
                record.cwd_hint = fields.text("cwd_hint");
                record.created_at = fields.unsigned_number("created_at");
                record.ttl_secs = fields.unsigned_number("ttl_secs");
                // A failed record is still appended, but the whole list is dropped once problem is
                // set.
                problem = fields.error;
                intents.push_back(std::move(record));
            }
        }
    }
    // Comes before the version check, so a file with both a malformed intent and a wrong version
    // reports the intent.
    if (!problem.empty())
        return Result(std::unexpected("parse " + path.string() + ": " + problem));
    // A missing version fails as well, with "Unsupported deploy intent schema None."
    if (version != 1u)
        return Result(std::unexpected("Unsupported deploy intent schema " + version_text(version) + "."));
    return Result(std::move(intents));
}

// An object without the text key gives an empty string, while a file that cannot be read or
// parsed, or a text that is null or no string, gives no value.
std::optional<std::string> read_focus(fs::path const& data_dir)
{
    auto text = common::read_file(data_dir / "focus.json");
    if (!text || !common::is_valid_utf8(*text))
        return std::nullopt;
    auto parsed = parse_json_refusing_duplicates(*text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    auto found = parsed->find("text");
    if (found == parsed->end())
        return std::string();
    if (!found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// The two fields are independent: a bad or missing one leaves the other in place, and an
// unreadable file leaves both unset.
PublicIdentity read_public_identity(fs::path const& data_dir)
{
    PublicIdentity identity;
    auto text = common::read_file(data_dir / "identity.json");
    if (!text)
        return identity;
    auto parsed = common::parse_json(*text);
    if (!parsed || !parsed->is_object())
        return identity;
    // The type is tested before get_ref, which throws on anything but a string. A value of nothing
    // but white space counts as missing.
    auto pick = [&](char const* key) -> std::optional<std::string> {
        auto found = parsed->find(key);
        if (found == parsed->end() || !found->is_string())
            return std::nullopt;
        auto trimmed = trim_unicode(found->get_ref<std::string const&>());
        if (trimmed.empty())
            return std::nullopt;
        return std::string(trimmed);
    };
    identity.pubkey_hex = pick("pubkey_hex");
    identity.quillmere_id = pick("quillmere_id");
    return identity;
}

}
