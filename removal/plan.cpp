#include "removal/plan.h"
#include "removal/bounded_command.h"
#include "removal/launch.h"
#include "removal/texts.h"
#include "removal/trusted_worker.h"

#include "provision/contract.h"
#include "provision/restore.h"
#include "runtime/agentd_locator.h"
#include "uninstall_protocol/contract.h"
#include "uninstall_protocol/launch.h"
#include "common/text.h"

#include <cstdio>

namespace quillmere::removal {

using common::Json;

namespace {

Json readiness(runtime::agentd_locator::LocatedAgentd const& located)
{
    auto source = trusted_controlled_worker_source(located);
    Json out = Json::object();
    out["ready"] = source.has_value();
    out["message"] = source ? std::string() : source.error();
    return out;
}

}

std::expected<Json, std::string> removal_plan(runtime::agentd_locator::LocatedAgentd const& located,
                                              std::string const& mode, std::uint64_t limit_seconds)
{
    BoundedCommand command;
    command.program = located.path;
    command.args = { "uninstall", "--mode", mode, "--json", "--dry-run" };
    auto run = command_output_bounded(command, limit_seconds);
    if (!run) {
        if (run.error().kind == BoundedError::Kind::System)
            return std::unexpected(uninstall_protocol::spawn_uninstall_error(run.error().error_number));
        // A dry run that stalls, or floods its output, gives no plan.
        std::fprintf(stderr, "[desktop] shared uninstall dry run: %s\n", run.error().text.c_str());
        return std::unexpected(kPlanNotPrepared);
    }
    auto plan = common::read_json(run->out);
    if (!plan) {
        std::fprintf(stderr, "[desktop] shared uninstall returned invalid JSON: %s\n",
                     common::replace_invalid_utf8(run->err).c_str());
        return std::unexpected(kPlanNotPrepared);
    }
    if (plan->is_null())
        *plan = Json::object();
    // Only an object can carry the texts and the verdict.
    if (!plan->is_object())
        return std::unexpected(kPlanNotPrepared);
    if (!plan->contains("copy")) {
        auto copy = common::parse_json(provision::copy_contract_json(provision::contract().copy));
        if (copy)
            (*plan)["copy"] = *copy;
    }
    (*plan)["removal_readiness"] = readiness(located);
    return std::move(*plan);
}

bool desktop_uninstall_confirmation_matches(std::string_view mode, std::string_view confirmation)
{
    auto typed = uninstall_protocol::trim_unicode_space(confirmation);
    if (mode == "erase")
        return typed.size() == 5 && common::to_lower_ascii(typed) == "erase";
    return typed == "REMOVE";
}

std::expected<Json, std::string> uninstall(std::string const& mode, bool dry_run, std::string const& plan_digest)
{
    if (mode != "remove" && mode != "erase")
        return std::unexpected(kChooseMode);
    auto located = runtime::agentd_locator::locate_agentd();
    if (dry_run)
        return removal_plan(located, mode, kDryRunLimitSeconds);
    if (!common::is_hex(plan_digest, 64))
        return std::unexpected(kPreviewFirst);
    {
        std::lock_guard hold(provision::restore_lock());
        provision::removal_requested_this_run().store(true);
    }
    // The lease, the request and the answer all carry the digest the probe
    // was given; one spelling keeps their byte-for-byte comparisons true.
    return launch_controlled_uninstall(located, mode, common::to_lower_ascii(plan_digest));
}

}
