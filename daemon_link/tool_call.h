#pragma once
// Tool calls: one JSON-RPC tools/call on /api/v1/mcp/rpc, the unwrapping of
// the tool's answer into its payload or one failure object, and the two-turn
// confirmation by which a destructive tool waits for the owner.

#include "daemon_link/registry.h"
#include "daemon_link/transport.h"
#include "common/json_text.h"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
// Whether a failure is the one of a payload that parsed as JSON but is no
// object, which a caller may tell apart from the other malformed answers.
bool daemon_tool_payload_not_object(DaemonToolPayloadFailure const& failure, std::string_view tool);
// The same of an answer's body as the transport read it. The envelope is
// read without its long text, which is read once, as the payload; any
// answer is told as daemon_tool_payload tells it read whole (one that is no
// JSON at all with the link's sentence, as the exchange's failure).
std::expected<Json, DaemonToolPayloadFailure> daemon_tool_payload_of_body(std::string_view body, std::string_view tool);

// How a command writes its answer of a tool's long list: from the
// payload's other members (the list's key left out when it holds an array)
// and the list's rows (common::JsonRows).
using DaemonToolListWrite =
    std::function<std::expected<Json, DaemonToolPayloadFailure>(Json const& payload, common::JsonRows& rows)>;

// A tool's answer whose payload holds one long list under `list`, for a
// command that writes the list's rows for the page as each is read rather
// than reading the whole payload into a tree first. Any answer whose
// payload daemon_tool_payload_of_body would not answer as it stands, or
// whose list does not read to its end, is read whole instead and written
// from that tree, so the answer, and every failure's text, is the one the
// whole read gives.
std::expected<Json, DaemonToolPayloadFailure> daemon_read_tool_list(RegistryRecord const& record, std::string_view tool,
                                                                    Json const& arguments, Duration limit,
                                                                    std::string_view list,
                                                                    DaemonToolListWrite const& write);
// The same of an answer's body as the transport read it.
std::expected<Json, DaemonToolPayloadFailure> daemon_tool_list_of_body(std::string_view body, std::string_view tool,
                                                                       std::string_view list,
                                                                       DaemonToolListWrite const& write);
// The same of a body the caller owns, read where it stands rather than
// copied: the reader's padding is put after it for the read, and taken off.
std::expected<Json, DaemonToolPayloadFailure> daemon_tool_list_of_owned_body(std::string& body, std::string_view tool,
                                                                             std::string_view list,
                                                                             DaemonToolListWrite const& write);

// The answer's body as the transport read it, or the exchange's failure.
std::expected<std::string, DaemonToolPayloadFailure> daemon_tool_answer_body(RegistryRecord const& record,
                                                                             std::string_view tool,
                                                                             Json const& arguments, Duration limit);
// A payload read around its list: the other members as the whole reader
// reads them, the list's rows read on demand when asked for (an empty list
// when the payload holds no array under its key).
class DaemonToolList {
public:
    DaemonToolList(DaemonToolList&&) noexcept;
    ~DaemonToolList();
    Json payload = Json::object();
    common::JsonRows& rows() { return *m_rows; }

    struct Source;

private:
    friend std::optional<DaemonToolList> daemon_tool_list_parts(std::string_view, std::string_view, std::string_view,
                                                                bool);
    DaemonToolList();
    std::unique_ptr<Source> m_source;
    std::unique_ptr<common::JsonRows> m_rows;
};
// Nothing unless the answer's envelope and payload read on demand as the
// whole reader reads them, the payload names its list once, and it tells no
// failure.
// `padded`: common::kJsonTextPadding readable bytes follow the body, which
// is then read where it stands.
std::optional<DaemonToolList> daemon_tool_list_parts(std::string_view body, std::string_view tool,
                                                     std::string_view list, bool padded = false);
// The payload's list under `list` when it is an array, taken out of it;
// null otherwise, the member left where it was.
Json take_tool_list(Json& payload, std::string_view list);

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
