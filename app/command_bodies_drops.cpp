#include "app/command_bodies.h"
#include "features/focus/drop_scope.h"
#include "features/focus/dropped_paths.h"
#include "features/skills/skill_source_grants.h"
#include "gateway/command_args.h"
#include "gateway/runners.h"

#include <array>

// The drop check the page runs after files were dropped on the window: the
// paths are examined only when the window itself saw exactly them, and only
// a real drop (not a drag that merely entered) makes a dropped SKILL.md or
// folder a skill source the owner chose.

namespace quillmere::app {

namespace {

using common::Json;
namespace focus = features::focus;

void classify_dropped_paths(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                            platform::Reply reply)
{
    auto paths = gateway::CommandArgs(entry.name, args).texts("paths");
    if (!paths)
        return reply(std::unexpected(Json(paths.error())));
    // Taken here, before any blocking work starts, so two probes racing for
    // one batch cannot both match.
    auto dropped = inputs.drop_scope.take_exact_dropped(*paths);
    gateway::desktop_blocking(
        "file drop check",
        [paths = std::move(*paths), matched = dropped.has_value(), dropped = dropped.value_or(false)]()
            -> std::expected<Json, std::string> {
            auto rows = focus::classify_scoped_dropped_paths(paths, matched);
            auto answer = Json::array();
            for (auto const& row : rows) {
                if (matched && dropped && row.path
                    && (row.kind == focus::DroppedPathKind::File || row.kind == focus::DroppedPathKind::Directory))
                    features::skills::grant_chosen_skill_source(*row.path,
                                                                row.kind == focus::DroppedPathKind::Directory);
                answer.push_back(focus::dropped_path_json(row));
            }
            return answer;
        },
        std::move(reply));
}

constexpr std::array<BuiltBody, 1> kDrops = { {
    { "desktop_classify_dropped_paths", classify_dropped_paths, true },
} };

}

std::span<BuiltBody const> drop_bodies()
{
    return kDrops;
}

}
