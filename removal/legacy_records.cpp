/*
 * Reads the JSON records of a detached removal strictly, writes two of them back as text, and
 * publishes such text so that the first writer wins. Each parser turns bytes into a value with
 * duplicate keys and excess depth refused, then pulls typed members through Fields, which
 * remembers the first problem, and `finished` turns that into either the record or an error.
 * Members may thus be read one after another without a check each, but a record must not be used
 * before that last step. The file functions work apart from the parsers and keep to the path
 * itself, without following a link at its end.
 */
#include "removal/legacy_records.h"
#include "removal/texts.h"

#include "common/files.h"
#include "common/text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::removal {

namespace fs = std::filesystem;
using common::Json;
using gateway::DetachedExecutableIdentity;
using gateway::DetachedProcessIdentity;
using gateway::DetachedUninstallMetadata;
using gateway::DetachedWindowsPathIdentity;

namespace {

// The nesting limit handed to json_depth_within once the bytes are parsed; a record beyond it is
// refused before its fields are looked at.
constexpr std::size_t kRecordDepth = 127;

// The forms a record is read from: the metadata and helper identity records
// are JSON objects only; the result, cancellation and report records may
// also come as an array of their values in field order.
enum class Forms { Object, ObjectOrArray };

// One record's fields, from its object form or (where its forms allow) its
// array form. The first problem is kept; later reads answer defaults.
class Fields {
public:
    // Stores pointers into `value` and views of the names, so the document and the name strings
    // must outlive this object. The order of `names` also fixes the meaning of the array form.
    Fields(Json const& value, std::string record, std::vector<std::string_view> names,
           std::vector<std::string_view> optional = {}, Forms forms = Forms::Object)
        : m_record(std::move(record))
    {
        if (value.is_array() && forms == Forms::ObjectOrArray) {
            // The array form has no optional members: with eight names, eight values are accepted
            // and seven are refused.
            if (value.size() != names.size())
                fail("expected " + std::to_string(names.size()) + " values");
            else
                for (std::size_t i = 0; i < names.size(); ++i)
                    m_values.emplace_back(names[i], &value[i]);
            return;
        }
        if (!value.is_object()) {
            fail("expected an object");
            return;
        }
        // Unknown keys are looked for before missing ones, so a record with a misspelt key is
        // reported for the misspelling.
        for (auto it = value.begin(); it != value.end(); ++it)
            if (std::find(names.begin(), names.end(), it.key()) == names.end()) {
                fail("unknown field `" + it.key() + "`");
                return;
            }
        // An absent optional member is just left out of the stored values, and its reader then
        // gives a default without an error.
        for (auto name : names) {
            auto found = value.find(std::string(name));
            if (found != value.end())
                m_values.emplace_back(name, &*found);
            else if (std::find(optional.begin(), optional.end(), name) == optional.end())
                fail("missing field `" + std::string(name) + "`");
        }
    }

    // Null means that the member is absent. A member holding JSON null is present and gives a
    // pointer to that null.
    Json const* at(std::string_view name) const
    {
        for (auto const& [key, value] : m_values)
            if (key == name)
                return value;
        return nullptr;
    }
    bool has(std::string_view name) const { return at(name) != nullptr; }

    // Reads a whole number and refuses one that the target type cannot hold: for an eight-bit
    // unsigned member 255 passes while 256 and -1 fail. Numbers with a fraction part, such as 1.0,
    // are refused as well.
    template <typename Int>
    Int integer(std::string_view name)
    {
        auto const* value = at(name);
        if (!ok() || !value)
            return Int {};
        // Must come first, because an unsigned number also counts as an integer, and one above the
        // signed 64-bit maximum would be misread by the branch below.
        if (value->is_number_unsigned()) {
            auto n = value->get<std::uint64_t>();
            if (n <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
                return static_cast<Int>(n);
        } else if (value->is_number_integer()) {
            // The upper bound is compared as unsigned, since the maximum of a 64-bit unsigned type
            // would turn into -1 as a signed number. Negative values skip that comparison, having
            // passed the lower bound already.
            auto n = value->get<std::int64_t>();
            if (n >= static_cast<std::int64_t>(std::numeric_limits<Int>::min())
                && (n < 0 || static_cast<std::uint64_t>(n) <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())))
                return static_cast<Int>(n);
        }
        fail("invalid value for `" + std::string(name) + "`");
        return Int {};
    }

    // JSON null is not a string, so it is refused here even for a member that may be left out;
    // leaving it out gives an empty string.
    std::string text(std::string_view name)
    {
        auto const* value = at(name);
        if (!ok() || !value)
            return {};
        if (!value->is_string()) {
            fail("invalid type for `" + std::string(name) + "`");
            return {};
        }
        return value->get<std::string>();
    }

    Json const& list(std::string_view name)
    {
        // The function returns a reference, so the empty answer needs storage that outlives the
        // call. Callers can loop over the result without testing for failure first.
        static Json const empty = Json::array();
        auto const* value = at(name);
        if (!ok() || !value)
            return empty;
        if (!value->is_array()) {
            fail("invalid type for `" + std::string(name) + "`");
            return empty;
        }
        return *value;
    }

    // A string spelling one value, or an object of one key spelling it
    // with null.
    std::size_t enumeration(std::string_view name, std::vector<std::string_view> const& values)
    {
        // Answers the position in `values`: with the outcomes below, "cancelled" and {"cancelled":
        // null} both give 2. A failure gives 0, which is also the position of the first value, so
        // the result counts only while ok() holds.
        auto const* value = at(name);
        if (!ok() || !value)
            return 0;
        std::string spelled;
        if (value->is_string())
            spelled = value->get<std::string>();
        else if (value->is_object() && value->size() == 1 && value->begin().value().is_null())
            spelled = value->begin().key();
        else {
            fail("variant identifier expected for `" + std::string(name) + "`");
            return 0;
        }
        for (std::size_t i = 0; i < values.size(); ++i)
            if (values[i] == spelled)
                return i;
        fail("unknown variant for `" + std::string(name) + "`");
        return 0;
    }

    // Later problems are often consequences of the first, so only the first is kept. It ends with
    // the record's name, as in "missing field `mode` in struct DetachedProcessIdentity".
    void fail(std::string reason)
    {
        if (m_error.empty())
            m_error = reason + " in struct " + m_record;
    }
    // Takes over the error of a nested record as it is, since that text already names the inner
    // struct.
    void fail_from(std::string const& nested)
    {
        if (m_error.empty())
            m_error = nested;
    }
    bool ok() const { return m_error.empty(); }
    std::string const& error() const { return m_error; }

private:
    std::string m_record;
    std::vector<std::pair<std::string_view, Json const*>> m_values;
    std::string m_error;
};

// Duplicates have to be caught during the read, because the parsed object holds one value for a
// key and no longer shows that there were two.
std::expected<Json, std::string> read_record_value(std::string_view bytes)
{
    auto value = common::read_json(bytes, common::DuplicateKeys::Refuse);
    if (!value) {
        if (value.error().kind == common::JsonReadFailure::Kind::DuplicateKey)
            return std::unexpected("duplicate field `" + value.error().key + "`");
        return std::unexpected(value.error().reason);
    }
    if (!common::json_depth_within(*value, kRecordDepth))
        return std::unexpected(std::string("recursion limit exceeded"));
    return std::move(*value);
}

// The one place where collected problems become an error, which keeps a half-filled record from
// reaching the caller.
template <typename Record>
std::expected<Record, std::string> finished(Fields const& fields, Record record)
{
    if (!fields.ok())
        return std::unexpected(fields.error());
    return record;
}

// The five members every record of a removal folder starts with.
template <typename Record>
void read_removal_identity(Fields& f, Record& out)
{
    // Checks the types and the eight-bit range of the schema only; which schema numbers are
    // acceptable is not decided here.
    out.schema = f.integer<std::uint8_t>("schema");
    out.generation = f.text("generation");
    out.owner_token = f.text("owner_token");
    out.mode = f.text("mode");
    out.plan_digest = f.text("plan_digest");
}

std::expected<DetachedWindowsPathIdentity, std::string> path_identity_from(Json const& value)
{
    Fields f(value, "DetachedWindowsPathIdentity", { "path", "final_path", "file_id", "owner_sid", "dacl_sha256" });
    DetachedWindowsPathIdentity out;
    out.path = f.text("path");
    out.final_path = f.text("final_path");
    out.file_id = f.text("file_id");
    out.owner_sid = f.text("owner_sid");
    out.dacl_sha256 = f.text("dacl_sha256");
    return finished(f, std::move(out));
}

std::expected<DetachedExecutableIdentity, std::string> executable_identity_from(Json const& value)
{
    // No optional list is given, so every member has to be present, quarantine_parent included.
    Fields f(value, "DetachedExecutableIdentity",
             { "path", "final_path", "sha256", "file_id", "link_count", "length", "created_at", "modified_at",
               "owner_sid", "dacl_sha256", "parent_chain", "quarantine_parent" });
    DetachedExecutableIdentity out;
    out.path = f.text("path");
    out.final_path = f.text("final_path");
    out.sha256 = f.text("sha256");
    out.file_id = f.text("file_id");
    out.link_count = f.integer<std::uint32_t>("link_count");
    out.length = f.integer<std::uint64_t>("length");
    out.created_at = f.integer<std::uint64_t>("created_at");
    out.modified_at = f.integer<std::uint64_t>("modified_at");
    out.owner_sid = f.text("owner_sid");
    out.dacl_sha256 = f.text("dacl_sha256");
    // If an earlier member failed, `list` gives an empty array and the loop does not run. The
    // first bad parent ends the loop, and its error becomes this record's.
    for (auto const& element : f.list("parent_chain")) {
        auto parent = path_identity_from(element);
        if (!parent) {
            f.fail_from(parent.error());
            break;
        }
        out.parent_chain.push_back(std::move(*parent));
    }
    // A null here goes on to path_identity_from and is refused there as not being an object.
    if (auto const* quarantine = f.at("quarantine_parent"); f.ok() && quarantine) {
        auto parent = path_identity_from(*quarantine);
        if (parent)
            out.quarantine_parent = std::move(*parent);
        else
            f.fail_from(parent.error());
    }
    return finished(f, std::move(out));
}

std::expected<DetachedProcessIdentity, std::string> process_identity_from(Json const& value)
{
    Fields f(value, "DetachedProcessIdentity",
             { "schema", "generation", "owner_token", "mode", "plan_digest", "role", "pid", "start_identity" });
    DetachedProcessIdentity out;
    read_removal_identity(f, out);
    out.role = f.text("role");
    out.pid = f.integer<std::uint32_t>("pid");
    out.start_identity = f.text("start_identity");
    return finished(f, std::move(out));
}

bool blank(std::string_view text) { return common::trim(text).empty(); }

// "0x1f" passes. "0x" is too short and "1f" lacks the prefix.
bool file_id_well_formed(std::string_view id)
{
    return id.size() >= 3 && id.starts_with("0x") && common::is_hex(id.substr(2));
}

// The key is written as it stands, so it must need no escaping. The value goes through the JSON
// writer, which escapes it and puts a replacement character for invalid UTF-8, where the default
// handler would throw.
void write_text_member(std::string& out, char const* key, std::string const& value)
{
    out += '"';
    out += key;
    out += "\":";
    out += Json(value).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Leaves the object open after the plan digest, with no trailing comma: the caller adds a comma,
// its own members and the closing brace.
std::string identity_members(std::uint8_t schema, std::string const& generation, std::string const& owner_token,
                             std::string const& mode, std::string const& plan_digest)
{
    std::string out = "{\"schema\":" + std::to_string(schema) + ",";
    write_text_member(out, "generation", generation);
    out += ',';
    write_text_member(out, "owner_token", owner_token);
    out += ',';
    write_text_member(out, "mode", mode);
    out += ',';
    write_text_member(out, "plan_digest", plan_digest);
    return out;
}

// Positions are cast to and from DetachedTerminalOutcome, so this order must match the enum's
// values. Reordering one side alone would change what a stored record means.
constexpr std::string_view kOutcomes[] = { "completed", "unknown", "cancelled" };
// Bound in the same way to the values of DetachedTerminalSource.
constexpr std::string_view kSources[] = { "executor", "monitor", "reader", "canceller" };

}

std::expected<DetachedUninstallMetadata, std::string> parse_detached_metadata(std::string_view bytes)
{
    auto value = read_record_value(bytes);
    if (!value)
        return std::unexpected(value.error());
    // The second list names the three members that may be absent; the other eight are required.
    Fields f(*value, "DetachedUninstallMetadata",
             { "schema", "generation", "owner_token", "mode", "plan_digest", "created_at_unix_ms", "deadline_unix_ms",
               "desktop_process", "desktop_executable", "lease_runtime_root", "windows_job_name" },
             { "desktop_executable", "lease_runtime_root", "windows_job_name" });
    DetachedUninstallMetadata out;
    read_removal_identity(f, out);
    out.created_at_unix_ms = f.integer<std::uint64_t>("created_at_unix_ms");
    out.deadline_unix_ms = f.integer<std::uint64_t>("deadline_unix_ms");
    // Tested with ok() first, so a nested record is not parsed once an earlier member has failed.
    if (auto const* desktop = f.at("desktop_process"); f.ok() && desktop) {
        auto identity = process_identity_from(*desktop);
        if (identity)
            out.desktop_process = std::move(*identity);
        else
            f.fail_from(identity.error());
    }
    // Null is treated like an absent member, and both leave desktop_executable unset.
    if (auto const* executable = f.at("desktop_executable"); f.ok() && executable && !executable->is_null()) {
        auto identity = executable_identity_from(*executable);
        if (identity)
            out.desktop_executable = std::move(*identity);
        else
            f.fail_from(identity.error());
    }
    out.lease_runtime_root = f.text("lease_runtime_root");
    out.windows_job_name = f.text("windows_job_name");
    return finished(f, std::move(out));
}

std::expected<DetachedProcessIdentity, std::string> parse_detached_process_identity(std::string_view bytes)
{
    auto value = read_record_value(bytes);
    if (!value)
        return std::unexpected(value.error());
    return process_identity_from(*value);
}

std::expected<DetachedUninstallCompletion, std::string> parse_detached_completion(std::string_view bytes)
{
    auto value = read_record_value(bytes);
    if (!value)
        return std::unexpected(value.error());
    // The eight names are also the positions of the array form, so inserting or moving one would
    // change how existing arrays are read.
    Fields f(*value, "DetachedUninstallCompletion",
             { "schema", "generation", "owner_token", "mode", "plan_digest", "exit_code", "outcome", "source" }, {},
             Forms::ObjectOrArray);
    DetachedUninstallCompletion out;
    read_removal_identity(f, out);
    out.exit_code = f.integer<std::int32_t>("exit_code");
    // A failed lookup gives position 0, "completed", but `finished` then refuses the whole record,
    // so that default does not get out as an outcome.
    out.outcome = static_cast<DetachedTerminalOutcome>(f.enumeration("outcome", { std::begin(kOutcomes), std::end(kOutcomes) }));
    out.source = static_cast<DetachedTerminalSource>(f.enumeration("source", { std::begin(kSources), std::end(kSources) }));
    return finished(f, std::move(out));
}

std::expected<DetachedCancellationRequest, std::string> parse_detached_cancellation(std::string_view bytes)
{
    auto value = read_record_value(bytes);
    if (!value)
        return std::unexpected(value.error());
    // Of the two members after the shared five, the array form has the runtime root first and the
    // time second.
    Fields f(*value, "DetachedCancellationRequest",
             { "schema", "generation", "owner_token", "mode", "plan_digest", "lease_runtime_root",
               "requested_at_unix_ms" },
             {}, Forms::ObjectOrArray);
    DetachedCancellationRequest out;
    read_removal_identity(f, out);
    out.lease_runtime_root = f.text("lease_runtime_root");
    out.requested_at_unix_ms = f.integer<std::uint64_t>("requested_at_unix_ms");
    return finished(f, std::move(out));
}

std::expected<DetachedRawReport, std::string> parse_detached_raw_report(std::string_view bytes)
{
    auto value = read_record_value(bytes);
    if (!value)
        return std::unexpected(value.error());
    Fields f(*value, "DetachedRawReport",
             { "schema", "generation", "owner_token", "mode", "plan_digest", "exit_code", "completed_at_unix_ms",
               "report" },
             {}, Forms::ObjectOrArray);
    DetachedRawReport out;
    read_removal_identity(f, out);
    out.exit_code = f.integer<std::int32_t>("exit_code");
    out.completed_at_unix_ms = f.integer<std::uint64_t>("completed_at_unix_ms");
    // Stops here rather than at the end, because the member `report` is dereferenced next and
    // would be a null pointer if it were missing.
    if (!f.ok())
        return std::unexpected(f.error());
    Json const& report = *f.at("report");
    // The status chooses the shape; the envelope ignores every other key, the
    // shapes refuse them.
    if (!report.is_object() || !report.contains("status"))
        return std::unexpected(std::string("missing field `status` in struct DetachedRawStatusEnvelope"));
    // Fields refuses unknown keys, so the status is copied into an object of its own to be read
    // before the shape of the rest is known.
    Json envelope_value = Json::object();
    envelope_value["status"] = report["status"];
    Fields envelope(envelope_value, "DetachedRawStatusEnvelope", { "status" });
    static std::vector<std::string_view> const statuses { "clean", "partial", "mutation_exclusion_active",
                                                           "recovery_handoff_required", "plan_changed", "refused" };
    // An unknown status gives position 0 and so "clean" for a moment; the check on the next line
    // returns before that is used.
    auto status = statuses[envelope.enumeration("status", statuses)];
    if (!envelope.ok())
        return std::unexpected(envelope.error());
    if (status == "plan_changed") {
        // The values read from a shape are thrown away: the reads serve only to check presence and
        // type, and the report is passed on as a whole. The status is named again because the
        // shape would otherwise refuse it as unknown.
        Fields shape(report, "DetachedPlanChangedReport", { "status", "mode", "message" });
        shape.enumeration("status", statuses);
        shape.text("mode");
        shape.text("message");
        if (!shape.ok())
            return std::unexpected(shape.error());
    } else if (status == "refused") {
        Fields shape(report, "DetachedRefusedReport", { "status", "reason" });
        shape.enumeration("status", statuses);
        shape.text("reason");
        if (!shape.ok())
            return std::unexpected(shape.error());
    } else {
        // The four remaining statuses, from "clean" to "recovery_handoff_required", share this
        // shape.
        Fields shape(report, "DetachedExecutionReport",
                     { "status", "mode", "removed", "already_absent", "failures", "self_healing" });
        shape.enumeration("status", statuses);
        shape.text("mode");
        // `list` checks only that the member is an array, so the type of its items has to be
        // checked here.
        for (auto list : { "removed", "already_absent" })
            for (auto const& item : shape.list(list))
                if (!item.is_string())
                    shape.fail("invalid type in `" + std::string(list) + "`");
        for (auto list : { "failures", "self_healing" })
            for (auto const& item : shape.list(list)) {
                // An entry may be an object or an array of exactly four strings in this order.
                Fields failure(item, "DetachedExecutionFailure", { "category", "label", "item", "error" }, {},
                               Forms::ObjectOrArray);
                for (auto key : { "category", "label", "item", "error" })
                    failure.text(key);
                if (!failure.ok())
                    shape.fail_from(failure.error());
            }
        if (!shape.ok())
            return std::unexpected(shape.error());
    }
    // `status` is a view and `report` a reference into the value parsed above, so both are copied
    // into the record before that value goes away.
    out.status = std::string(status);
    out.report = report;
    return out;
}

// One bad element is enough for true; an empty chain gives false, so a caller that needs at least
// one element has to check for that itself. The digest must be 64 hexadecimal digits, the other
// texts must hold more than white space.
bool any_path_identity_ill_formed(std::vector<DetachedWindowsPathIdentity> const& chain)
{
    for (auto const& element : chain)
        if (blank(element.path) || blank(element.final_path) || !file_id_well_formed(element.file_id)
            || blank(element.owner_sid) || !common::is_hex(element.dacl_sha256, 64))
            return true;
    return false;
}

std::string completion_json_text(DetachedUninstallCompletion const& record)
{
    // Members are written in the order the parser names them. The enum members serve as table
    // positions and must lie within the tables; position 1 of the outcomes writes "unknown".
    auto out = identity_members(record.schema, record.generation, record.owner_token, record.mode, record.plan_digest);
    out += ",\"exit_code\":" + std::to_string(record.exit_code);
    out += ",\"outcome\":\"" + std::string(kOutcomes[static_cast<int>(record.outcome)]) + "\"";
    out += ",\"source\":\"" + std::string(kSources[static_cast<int>(record.source)]) + "\"}";
    return out;
}

std::string cancellation_json_text(DetachedCancellationRequest const& record)
{
    auto out = identity_members(record.schema, record.generation, record.owner_token, record.mode, record.plan_digest);
    out += ',';
    // The path may hold quotes or backslashes, so it goes through the escaping writer; the number
    // after it needs none.
    write_text_member(out, "lease_runtime_root", record.lease_runtime_root);
    out += ",\"requested_at_unix_ms\":" + std::to_string(record.requested_at_unix_ms) + "}";
    return out;
}

std::expected<std::string, std::string> read_detached_file_no_follow(fs::path const& path)
{
    struct stat info {};
    // Looks at the path itself, so a link is refused, and a pipe is turned away before an open
    // that could block on it.
    if (::lstat(path.c_str(), &info) != 0)
        return std::unexpected(std::string(std::strerror(errno)));
    if (!S_ISREG(info.st_mode))
        return std::unexpected(std::string("removal report artifact is not a regular no-follow file"));
    // O_NOFOLLOW makes the open fail if the last part of the path has become a link since the
    // check above. Links in parent directories are still followed.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(std::string(std::strerror(errno)));
    // The descriptor is closed before the result is tested, so a failed read does not leak it.
    auto bytes = common::read_descriptor(fd);
    ::close(fd);
    if (!bytes)
        return std::unexpected(std::string(std::strerror(bytes.error())));
    return std::move(*bytes);
}

// Writes a complete temporary file first and then links it to the target name, so a reader finds
// either no file or the whole text. A link does not replace an existing name, which is what lets
// the first writer win. AlreadyThere says only that a file holds the name; its content is not
// compared.
std::expected<Publication, std::string> publish_private_json_first(fs::path const& target, std::string const& json_text)
{
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0) {
        if (S_ISREG(info.st_mode))
            return Publication::AlreadyThere;
        return std::unexpected(gateway::kRemovalReportUnverified);
    }
    // Only "no such file" lets the publication go on; after another error it is not known whether
    // the target exists.
    if (errno != ENOENT) {
        std::fprintf(stderr, "[desktop] inspect first removal report: %s\n", std::strerror(errno));
        return std::unexpected(kReportNotSaved);
    }
    auto parent = target.parent_path();
    // The temporary file has to lie beside the target, since a hard link cannot cross file
    // systems. A bare name such as `result.json` has no parent part and is refused.
    if (parent.empty())
        return std::unexpected(kReportNotSaved);
    auto name = target.filename().native();
    if (name.empty() || !common::is_valid_utf8(name))
        name = "removal-report";
    // For `result.json` this gives a hidden name such as `.result.json.tmp-4242-` followed by
    // random digits. The pid and the random part keep two publishers from sharing a file.
    auto temporary = parent / ("." + name + ".tmp-" + std::to_string(::getpid()) + "-" + common::random_hex(16));
    // O_EXCL refuses a name already in use instead of writing into it, and mode 0600 keeps the
    // text to its owner.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "[desktop] create removal report file: %s\n", std::strerror(errno));
        return std::unexpected(kReportNotPrepared);
    }
    std::string_view rest = json_text;
    bool written = true;
    // A write may take only part of the text: with 100 bytes to go and 60 taken, the next round
    // writes the last 40. An interrupted call is repeated, while a result of 0 counts as failure
    // so that the loop cannot spin for ever.
    while (!rest.empty()) {
        auto put = ::write(fd, rest.data(), rest.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            written = false;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(put));
    }
    // Saved now, because the close and unlink below may overwrite errno before it is reported.
    int write_error = written ? 0 : errno;
    // The content has to reach the disk before the target name exists; otherwise a crash could
    // leave a published name with incomplete text.
    if (written && ::fsync(fd) != 0) {
        written = false;
        write_error = errno;
    }
    ::close(fd);
    if (!written) {
        ::unlink(temporary.c_str());
        std::fprintf(stderr, "[desktop] write removal report candidate: %s\n", std::strerror(write_error));
        return std::unexpected(kReportNotSaved);
    }
    if (::link(temporary.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        // Another writer took the name after the check at the top. That is an ordinary outcome
        // here, and its file is left as it is.
        if (error == EEXIST)
            return Publication::AlreadyThere;
        std::fprintf(stderr, "[desktop] publish first removal report: %s\n", std::strerror(error));
        return std::unexpected(kReportNotSaved);
    }
    ::unlink(temporary.c_str());
    // Syncing the directory makes the new name itself durable. If this fails the target is already
    // in place although an error is returned, a case the next function allows for.
    int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool synced = dir >= 0 && ::fsync(dir) == 0;
    int sync_error = errno;
    if (dir >= 0)
        ::close(dir);
    if (!synced) {
        std::fprintf(stderr, "[desktop] sync removal report directory: %s\n", std::strerror(sync_error));
        return std::unexpected(kReportNotPrepared);
    }
    return Publication::Published;
}

std::expected<void, std::string> publish_private_json_first_or_observe(fs::path const& target,
                                                                       std::string const& json_text)
{
    // Published and AlreadyThere both count as success, so a caller learns that a report exists
    // but not whose text it holds.
    auto attempt = publish_private_json_first(target, json_text);
    if (attempt)
        return {};
    // Looks again after a failure: if the link succeeded and only the directory sync failed, the
    // file is found and the call succeeds. If the look itself fails, its error is returned in
    // place of the publication's.
    auto there = gateway::path_exists_no_follow(target);
    if (!there)
        return std::unexpected(there.error());
    if (*there)
        return {};
    return std::unexpected(attempt.error());
}

}
