/*
 * Makes two requests to one record and merges one block of the second answer into the first. The
 * status report is the result, so its failure ends the call; the readiness details only add to it,
 * so their failure is traced and the report goes out without the block.
 */
#include "features/devices/phone_link_health.h"
#include "daemon_link/transport.h"
#include "gateway/diagnostics.h"
#include "provision/network_surface.h"
#include "runtime/acquisition.h"
#include "runtime/runtime_start.h"

namespace quillmere::features::devices {

void add_owner_device_reconciliation(Json& report, Json const& details)
{
    if (!details.is_object())
        return;
    auto block = details.find("owner_device_reconciliation");
    if (block == details.end() || !report.is_object())
        return;
    // A `data` that is missing or no object sends the block to the top level: {"data": 3} keeps
    // its 3 and gains the block beside it.
    auto data = report.find("data");
    if (data != report.end() && data->is_object())
        (*data)["owner_device_reconciliation"] = *block;
    else
        report["owner_device_reconciliation"] = *block;
}

std::expected<Json, gateway::RuntimeSurfaceError> desktop_system_status()
{
    auto record = provision::record_for_network_surface();
    if (!record)
        return std::unexpected(runtime::runtime_record_error(record.error()));
    auto report = runtime::request_with_runtime_acquisition(*record, "GET", "/api/v1/system/status", std::nullopt,
                                                            std::chrono::seconds(3), false);
    // Without a report there is nothing to add to, so the second request is not made.
    if (!report)
        return report;
    auto details = daemon_link::request_system_json_typed_with(*record, "GET", "/healthz/details", std::nullopt,
                                                               std::chrono::seconds(3), false);
    if (details)
        add_owner_device_reconciliation(*report, *details);
    else
        gateway::diagnostic_trace("runtime-acquisition",
                                  "owner-device reconciliation health: " + details.error().message);
    return report;
}

}
