/*
 * Both public calls run through one helper and differ only in the `acquire` flag they pass, so
 * request and reply handling cannot drift apart between them. The helper turns the roster row into
 * a registry record, posts the tool call to that daemon within `limit`, and reads the typed
 * payload out of the answer.
 */
#include "runtime/tool_call_acquisition.h"
#include "runtime/acquisition.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"

namespace quillmere::runtime {

namespace {

std::expected<common::Json, gateway::RuntimeSurfaceError> tool_call(daemon_link::ProjectionBot const& row,
                                                                    std::string_view tool, common::Json const& arguments,
                                                                    std::chrono::milliseconds limit, bool acquire)
{
    auto record = daemon_link::registry_record_for_projection_bot(row);
    auto answer = request_with_runtime_acquisition(record, "POST", "/api/v1/mcp/rpc",
                                                   daemon_link::daemon_tool_call_body(tool, arguments), limit, acquire);
    // A failed request returns here with its error moved out untouched; only an answer that did
    // arrive is read for the tool's payload.
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    return daemon_link::typed_daemon_tool_payload(*answer, tool);
}

}

std::expected<common::Json, gateway::RuntimeSurfaceError> daemon_tool_call_by_endpoint_with_runtime_acquisition(
    daemon_link::ProjectionBot const& row, std::string_view tool, common::Json const& arguments,
    std::chrono::milliseconds limit)
{
    return tool_call(row, tool, arguments, limit, true);
}

std::expected<common::Json, gateway::RuntimeSurfaceError> daemon_tool_call_by_endpoint_without_runtime_acquisition(
    daemon_link::ProjectionBot const& row, std::string_view tool, common::Json const& arguments,
    std::chrono::milliseconds limit)
{
    return tool_call(row, tool, arguments, limit, false);
}

}
