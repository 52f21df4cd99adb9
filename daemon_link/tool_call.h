#pragma once
// Tool calls: one JSON-RPC tools/call on /api/v1/mcp/rpc, the unwrapping of
// the tool's answer into its payload or one failure object, and the two-turn
// confirmation by which a destructive tool waits for the owner.

#include "daemon_link/registry.h"
#include "daemon_link/transport.h"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::daemon_link {

std::string daemon_tool_call_body(std::string_view tool, Json const& arguments);

// The payload, or every failure as one technical text.
std::expected<Json, std::string> daemon_tool_call(RegistryRecord const& record, std::string_view tool, Json const& arguments,
                                                  Duration limit);
// The payload, or a failure that also carries the owner-facing text.
std::expected<Json, DaemonToolPayloadFailure> daemon_read_tool_call(RegistryRecord const& record, std::string_view tool,
                                                                    Json const& arguments, Duration limit);

std::expected<Json, DaemonToolPayloadFailure> daemon_tool_payload(Json const& answer, std::string_view tool);
// The same of an answer's body as the transport read it. The envelope is
// read without its long text, which is read once, as the payload; any
// answer is told as daemon_tool_payload tells it read whole (one that is no
// JSON at all with the link's sentence, as the exchange's failure).
std::expected<Json, DaemonToolPayloadFailure> daemon_tool_payload_of_body(std::string_view body, std::string_view tool);
std::expected<Json, RuntimeSurfaceError> typed_daemon_tool_payload(Json const& answer, std::string_view tool,
                                                                   common::Clock const& clock = common::system_clock());

// A template tool's payload, or its failure text when its status is "error".
std::expected<Json, std::string> classify_template_response(Json const& payload);
// The failure text alone, without copying a payload that is no failure.
std::optional<std::string> template_failure(Json const& payload);

struct FirstTurnOutcome {
    enum class Kind { Pending, Settled, MissingId, UnexpectedState, NotTwoTurn };
    Kind kind { Kind::NotTwoTurn };
    std::string pending_id; // Pending only
};
FirstTurnOutcome first_turn_pending_id(std::string_view tool, Json const& payload);

// The arguments of the second turn: the pending id, the owner's answer and
// every argument the first answer asks to be supplied again, with the first
// call's value. Fails (before any second call) when an asked-for argument
// was not part of the first call.
std::expected<Json, std::string> confirm_arguments(std::string const& pending_id, std::string const& user_response_text,
                                                   Json const& first_payload, Json const& first_arguments);

}
