#include "features/conversations/reply_requests.h"
#include "daemon_link/registry.h"
#include "runtime/acquisition.h"
#include "runtime/runtime_start.h"

namespace quillmere::features::conversations {

namespace {

using common::Json;
using namespace std::chrono_literals;

// The contact id travels in the body as the page gave it; the orvik id only
// picks the daemon.
std::expected<Json, gateway::RuntimeSurfaceError> continuation_request(std::string const& orvik_id, Json body,
                                                                       bool acquire)
{
    auto record = daemon_link::record_for_orvik(orvik_id);
    if (!record)
        return std::unexpected(runtime::runtime_record_error(record.error()));
    return runtime::request_with_runtime_acquisition(*record, "POST", "/api/v1/contact/continuation",
                                                     common::dump_json(body), 6s, acquire);
}

}

std::expected<Json, gateway::RuntimeSurfaceError> desktop_contact_continuation_blocking(std::string const& orvik_id,
                                                                                        std::string const& contact_id)
{
    return continuation_request(orvik_id, Json { { "contact_id", contact_id } }, false);
}

std::expected<Json, gateway::RuntimeSurfaceError> desktop_contact_continuation_set_blocking(
    std::string const& orvik_id, std::string const& contact_id, bool enabled)
{
    return continuation_request(orvik_id, Json { { "contact_id", contact_id }, { "enabled", enabled } }, true);
}

}
