#pragma once

#include "app/command_catalog.h"
#include "features/groups/group_frame.h"
#include "gateway/runners.h"
#include "platform/invoke.h"

#include <expected>
#include <string>
#include <utility>

namespace quillmere::app {

// Runs a group command's work on the blocking pool under its class's runner
// with the catalogue's label, telling the group hook that it started first.
template<typename Work>
void run_group_work(CommandEntry const& entry, Work work, platform::Reply reply)
{
    auto label = entry.label;
    auto started = [label, work = std::move(work)]() mutable -> std::expected<common::Json, std::string> {
        features::groups::group_work_started(label);
        return work();
    };
    if (entry.runner == gateway::RunnerKind::Mutation)
        gateway::desktop_mutation_blocking(entry.name, label, std::move(started), std::move(reply));
    else
        gateway::desktop_blocking(label, std::move(started), std::move(reply));
}

}
