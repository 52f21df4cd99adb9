#include "app/command_bodies.h"
#include "features/devices/account_bridge.h"
#include "common/pools.h"
#include "daemon_link/network_surface.h"
#include "gateway/lock_context.h"
#include "gateway/runners.h"
#include "runtime/acquisition.h"
#include "runtime/runtime_start.h"

#include <array>
#include <exception>

// The online account's commands: one exchange with the account bridge per
// call, its answers and refusals the bridge's own values passed on as they
// are; and the read of the local entitlement facts from the daemon that
// answers system questions.

namespace quillmere::app {

namespace {

using common::Json;
namespace account = features::devices::official_account;

// Named so that no standard function can be chosen in its place: an
// unqualified call with a std::string argument also looks in namespace std.
std::expected<Json, Json> ask_account_bridge(std::string const& operation, Json input)
{
    try {
        return account::request(operation, std::move(input));
    } catch (...) {
        return std::unexpected(account::error("service_unavailable", operation == "close"));
    }
}

void official_account(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    gateway::CommandArgs read(entry.name, args);
    auto operation = read.text("operation");
    if (!operation)
        return fail(reply, operation.error());
    auto input = read.value("input");
    if (!input)
        return fail(reply, input.error());
    // Only the plain status read runs without the device-change admission;
    // a refused admission is told as the service being unavailable.
    auto gate = gateway::runner_gate(*operation == "status" ? gateway::RunnerKind::Blocking : gateway::RunnerKind::Mutation,
                                     entry.name);
    if (!gate)
        return reply(std::unexpected(account::error("service_unavailable")));
    auto work = [guard = std::move(*gate), operation = std::move(*operation), input = std::move(*input),
                 reply = std::move(reply)]() mutable {
        std::optional<gateway::ThreadLockScope> scope;
        if (guard)
            scope.emplace(gateway::ThreadLockRole::Admitted);
        auto answer = ask_account_bridge(operation, std::move(input));
        scope.reset();
        guard.reset();
        reply(std::move(answer));
    };
    auto& pool = common::blocking_pool();
    if (pool.running_in_this_thread())
        work();
    else
        pool.submit(std::move(work));
}

// A read outside the device changes: it takes no admission, so it must not
// start a resting daemon either (a removal could be emptying its folders).
void official_account_entitlement(CommandHandlerInputs const&, CommandEntry const&, Json, platform::Reply reply)
{
    auto record = daemon_link::record_for_network_surface();
    if (!record)
        return reply(std::unexpected(runtime::runtime_record_error(record.error()).to_json()));
    auto answer = runtime::request_with_runtime_acquisition(*record, "GET", "/api/v1/official-account/entitlement",
                                                            std::nullopt, std::chrono::seconds(3), false);
    if (!answer)
        return reply(std::unexpected(answer.error().to_json()));
    reply(account::entitlement_view(*answer));
}

constexpr std::array kAccountBodies {
    BuiltBody { "desktop_official_account", official_account },
    BuiltBody { "desktop_official_account_entitlement", official_account_entitlement },
};

}

std::span<BuiltBody const> account_bodies() { return kAccountBodies; }

}
