#pragma once
// The record files of a removal folder an older desktop left behind, read
// strictly: one JSON value, at most 127 levels deep, no key twice, no key
// outside the record, every field of its type. A record may also come as
// an array of its values in field order. Records this application writes
// there ("result.json", "cancel-request.json") are published first writer
// wins: a private temporary file, flushed, then hard-linked to its name,
// which only one writer can do.

#include "gateway/removal_services.h"
#include "common/json.h"

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::removal {

enum class DetachedTerminalOutcome { Completed, Unknown, Cancelled };
enum class DetachedTerminalSource { Executor, Monitor, Reader, Canceller };

struct DetachedUninstallCompletion {
    std::uint8_t schema { 2 };
    std::string generation;
    std::string owner_token;
    std::string mode;
    std::string plan_digest;
    std::int32_t exit_code { 0 };
    DetachedTerminalOutcome outcome { DetachedTerminalOutcome::Unknown };
    DetachedTerminalSource source { DetachedTerminalSource::Reader };
};

struct DetachedCancellationRequest {
    std::uint8_t schema { 2 };
    std::string generation;
    std::string owner_token;
    std::string mode;
    std::string plan_digest;
    std::string lease_runtime_root;
    std::uint64_t requested_at_unix_ms { 0 };
};

// The older executor's own report ("executor-result.json"), with the typed
// report its status chose; nullopt when none of the shapes fits.
struct DetachedRawReport {
    std::uint8_t schema { 0 };
    std::string generation;
    std::string owner_token;
    std::string mode;
    std::string plan_digest;
    std::int32_t exit_code { 0 };
    std::uint64_t completed_at_unix_ms { 0 };
    std::string status;
    common::Json report; // the typed report as read
};

// Parsers of a file's bytes; the error names the record and what is wrong.
std::expected<gateway::DetachedUninstallMetadata, std::string> parse_detached_metadata(std::string_view bytes);
std::expected<gateway::DetachedProcessIdentity, std::string> parse_detached_process_identity(std::string_view bytes);
std::expected<DetachedUninstallCompletion, std::string> parse_detached_completion(std::string_view bytes);
std::expected<DetachedCancellationRequest, std::string> parse_detached_cancellation(std::string_view bytes);
std::expected<DetachedRawReport, std::string> parse_detached_raw_report(std::string_view bytes);

// Whether any element of a folder identity list is ill formed.
bool any_path_identity_ill_formed(std::vector<gateway::DetachedWindowsPathIdentity> const& chain);

// Compact, members in field order, no line break.
std::string completion_json_text(DetachedUninstallCompletion const& record);
std::string cancellation_json_text(DetachedCancellationRequest const& record);

// The whole file, opened without following links; the error is the
// system's text (or that it is not a regular file).
std::expected<std::string, std::string> read_detached_file_no_follow(std::filesystem::path const& path);

// Read and parse one record file under a diagnostic label; the owner's
// sentence on failure, the cause on standard error.
template <typename Record>
using RecordParser = std::expected<Record, std::string> (*)(std::string_view);
template <typename Record>
std::expected<Record, std::string> read_detached_uninstall_json(std::filesystem::path const& path,
                                                                std::string_view label, RecordParser<Record> parse)
{
    auto bytes = read_detached_file_no_follow(path);
    if (!bytes) {
        std::fprintf(stderr, "[desktop] read detached removal %.*s: %s\n", static_cast<int>(label.size()),
                     label.data(), bytes.error().c_str());
        return std::unexpected(gateway::kRemovalReportUnreadable);
    }
    auto record = parse(*bytes);
    if (!record) {
        std::fprintf(stderr, "[desktop] parse detached removal %.*s: %s\n", static_cast<int>(label.size()),
                     label.data(), record.error().c_str());
        return std::unexpected(gateway::kRemovalReportUnverified);
    }
    return record;
}

// How a publication attempt ended before its final look at the target.
enum class Publication { Published, AlreadyThere };

// Steps 1 to 7 of a first-writer-wins publication of `json_text` at
// `target`: the owner's sentence of the first failing step.
std::expected<Publication, std::string> publish_private_json_first(std::filesystem::path const& target,
                                                                   std::string const& json_text);
// The same, then a look at the target after a failure: a regular file there
// makes it a success whoever wrote it.
std::expected<void, std::string> publish_private_json_first_or_observe(std::filesystem::path const& target,
                                                                       std::string const& json_text);

}
