/*
 * Accepts a pairing invite for one orvik and then reads its connection list back, so the caller
 * gets both in one answer. The entry point checks its input and finds the record, then hands over
 * a request callback, which lets the main routine run against any transport. Only the accept may
 * start the runtime; the reads that follow may not. Once the accept has been understood, a failed
 * read no longer fails the call but is reported inside the answer.
 */
#include "features/conversations/invite_accept.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/registry.h"
#include "gateway/diagnostics.h"
#include "runtime/acquisition.h"
#include "runtime/runtime_start.h"

#include <chrono>
#include <optional>

namespace quillmere::features::conversations {

namespace {

using common::Json;
using gateway::RuntimeFailureCategory;
using gateway::RuntimeSurfaceError;
using namespace std::chrono_literals;

constexpr auto kAcceptLimit = 20s;
constexpr auto kCheckLimit = 5s;

// The pointer leads into `answer` and is valid only while that object lives unchanged; null means
// there is no `data` object.
Json const* data_object(Json const& answer)
{
    if (!answer.is_object())
        return nullptr;
    auto found = answer.find("data");
    return found != answer.end() && found->is_object() ? &*found : nullptr;
}

// GET /api/v1/pairing/check without starting the runtime: its data object.
std::expected<Json, RuntimeSurfaceError> read_pairing_check(daemon_link::RegistryRecord const& record,
                                                            InviteRequestOp const& request)
{
    // No body, and `false` for acquisition: the read uses a runtime that is already up and never
    // starts one.
    auto answer = request("GET", "/api/v1/pairing/check", std::nullopt, kCheckLimit, false);
    if (!answer)
        return std::unexpected(answer.error().about_orvik(record));
    auto const* data = data_object(*answer);
    if (!data)
        return std::unexpected(RuntimeSurfaceError::make(RuntimeFailureCategory::DataIntegrity,
                                                         "Quillmere couldn't read this ORvik's connection list.")
                                   .about_orvik(record));
    // Copied out, because `data` points into the local `answer`, which ends with this function.
    return *data;
}

void trace_readback_failure(char const* which, RuntimeSurfaceError const& error)
{
    gateway::diagnostic_trace("pairing-readback", std::string(which) + " pairing/check read failed: " + error.message);
}

}

std::expected<Json, RuntimeSurfaceError> desktop_invite_accept_blocking(std::string const& invite,
                                                                        std::string const& orvik_id)
{
    auto input = std::string(daemon_link::trim_unicode(invite));
    if (input.empty())
        return std::unexpected(RuntimeSurfaceError::make(RuntimeFailureCategory::InvalidInput, "Paste the invite link first."));
    auto id = std::string(daemon_link::trim_unicode(orvik_id));
    if (id.empty())
        return std::unexpected(
            RuntimeSurfaceError::make(RuntimeFailureCategory::InvalidInput, "Choose the ORvik for this connection."));
    // Blank input has been refused by now, so the registry is consulted only for a request worth
    // sending.
    auto record = daemon_link::record_for_orvik(id);
    if (!record)
        return std::unexpected(runtime::runtime_record_error(record.error()));
    // The callback captures `record` by reference. That holds because it is called only before
    // this function returns; storing it for later would leave it dangling.
    return invite_accept_with_readback_ops(
        *record, input,
        [&](std::string_view method, std::string_view path, std::optional<std::string> const& body,
            std::chrono::milliseconds limit, bool acquire) {
            return runtime::request_with_runtime_acquisition(*record, method, path, body, limit, acquire);
        });
}

std::expected<Json, RuntimeSurfaceError> invite_accept_with_readback_ops(daemon_link::RegistryRecord const& record,
                                                                         std::string const& input,
                                                                         InviteRequestOp const& request)
{
    Json body = Json::object();
    body["input"] = input;
    auto accepted = request("POST", "/api/v1/pairing/accept", common::dump_json(body), kAcceptLimit, true);
    if (!accepted)
        return std::unexpected(accepted.error().about_orvik(record));
    auto const* data = data_object(*accepted);
    // An answer did arrive, so the invite may already have been accepted. That is why the next
    // step offered is to look at the contacts before trying again.
    if (!data) {
        auto error = RuntimeSurfaceError::make(RuntimeFailureCategory::DataIntegrity,
                                               "Quillmere couldn't read the answer to this invite.");
        error.next_action = "Check your contacts before trying again. If this keeps happening, choose Repair.";
        return std::unexpected(error);
    }
    // Taken from the top level of the answer, beside `data` and not inside it, and passed on at
    // the end whether the invite was accepted or rejected.
    std::optional<Json> acquisition;
    if (auto found = accepted->find("runtime_acquisition"); found != accepted->end())
        acquisition = *found;

    Json answer = Json::object();
    auto status = data->find("status");
    // Only the exact text `rejected` counts as a refusal. A missing status or any other value, say
    // `pending`, is reported as `accepted`, while the daemon's own wording stays readable under
    // `accept`.
    bool rejected = status != data->end() && *status == Json("rejected");
    answer["status"] = rejected ? "rejected" : "accepted";
    answer["accept"] = *data;
    if (rejected) {
        answer["check"] = nullptr;
        // A rejected invite has no new connection to read back, so `skipped` tells this null
        // `check` apart from one that could not be read.
        answer["check_readback"] = Json { { "state", "skipped" } };
    } else {
        auto check = read_pairing_check(record, request);
        if (!check) {
            trace_readback_failure("first", check.error());
            // One immediate retry, with no pause. If it succeeds, the answer says `available` and
            // the first failure shows only in the trace.
            check = read_pairing_check(record, request);
            if (!check)
                trace_readback_failure("second", check.error());
        }
        if (check) {
            answer["check"] = std::move(*check);
            answer["check_readback"] = Json { { "state", "available" } };
        } else {
            answer["check"] = nullptr;
            Json readback = Json::object();
            readback["state"] = "unavailable";
            // Matches the two reads above; adding or removing a retry means changing this number
            // too. The error reported is that of the second read.
            readback["attempts"] = 2;
            readback["error"] = check.error().to_json();
            answer["check_readback"] = std::move(readback);
        }
    }
    if (acquisition)
        answer["runtime_acquisition"] = std::move(*acquisition);
    return answer;
}

}
