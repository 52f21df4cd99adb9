#include "app/command_bodies.h"
#include "gateway/command_args.h"
#include "gateway/runners.h"
#include "provision/cli_alignment.h"
#include "provision/update_check.h"
#include "runtime/agentd_status.h"
#include "runtime/keepalive_supervisor.h"

#include <array>

// The bodies of the official release record, the update check and the command-line copy alignment.

namespace quillmere::app {

namespace {

using common::Json;

// A read: whether the managed copy may be brought in step with the
// application's copy.
void cli_alignment_status(CommandHandlerInputs const&, CommandEntry const& entry, Json, platform::Reply reply)
{
    gateway::desktop_blocking(
        entry.label,
        []() -> std::expected<Json, std::string> { return provision::to_json(provision::cli_alignment_status()); },
        std::move(reply));
}

// The owner's confirmed alignment; the decision is taken again inside. A
// managed copy that changed wakes the keepalive supervisor once the
// admission is released.
void align_cli(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto acknowledge = gateway::CommandArgs(entry.name, args).text("acknowledge");
    if (!acknowledge)
        return reply(std::unexpected(Json(acknowledge.error())));
    platform::Reply answer = [reply = std::move(reply)](platform::InvokeResult result) {
        if (result && result->is_object() && result->value("status", "") == "aligned")
            runtime::keepalive_request_pass();
        reply(std::move(result));
    };
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [acknowledge = std::move(*acknowledge)]() -> std::expected<Json, std::string> {
            return provision::to_json(provision::align_cli_to_bundled(acknowledge));
        },
        std::move(answer));
}

// Never a failure: every outcome is one answer. The local daemon status is
// read before the record is fetched.
void update_check(CommandHandlerInputs const&, CommandEntry const& entry, Json, platform::Reply reply)
{
    gateway::desktop_blocking(
        std::string(entry.label),
        []() -> std::expected<Json, std::string> {
            return provision::to_json(provision::update_check(runtime::agentd_locator::status()));
        },
        std::move(reply));
}

constexpr std::array<BuiltBody, 3> kRelease = { {
    { "desktop_align_cli", align_cli },
    { "desktop_cli_alignment_status", cli_alignment_status },
    { "desktop_update_check", update_check },
} };

}

std::span<BuiltBody const> release_bodies()
{
    return kRelease;
}

}
