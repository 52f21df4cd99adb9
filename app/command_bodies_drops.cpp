#include "app/command_bodies.h"
#include "features/focus/drop_scope.h"
#include "features/focus/dropped_paths.h"
#include "features/skills/skill_source_grants.h"
#include "gateway/command_args.h"
#include "gateway/runners.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

// The drop check the page runs after files were dropped on the window: the
// paths are examined only when the window itself saw exactly them, and only
// a real drop (not a drag that merely entered) makes a dropped SKILL.md or
// folder a skill source the owner chose. And the task composer's picker,
// whose choices are examined the same way before the page holds them.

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

constexpr char kPickUnavailable[] = "Choosing files isn't available right now. Try again.";

void pick_task_files(CommandHandlerInputs const& inputs, CommandEntry const&, Json, platform::Reply reply)
{
    gateway::desktop_blocking(
        "task file check",
        [channel = show_files_picker(inputs, "Choose files for this task")]() mutable -> std::expected<Json, std::string> {
            // No scope is consulted and no skill source granted: the owner
            // chose these in our own picker.
            auto rows = examine_picked_files(std::move(channel));
            if (!rows)
                return std::unexpected(rows.error());
            auto answer = Json::array();
            for (auto const& row : *rows)
                answer.push_back(focus::dropped_path_json(row));
            return answer;
        },
        std::move(reply));
}

constexpr std::array<BuiltBody, 2> kDrops = { {
    { "desktop_classify_dropped_paths", classify_dropped_paths },
    { "desktop_pick_task_files", pick_task_files },
} };

}

std::future<PickedSlots> show_files_picker(CommandHandlerInputs const& inputs, std::string title)
{
    auto sender = std::make_shared<OneAnswer<PickedSlots>>();
    auto channel = sender->promise.get_future();
    if (auto* dialogs = inputs.dialogs)
        inputs.main_thread.run_on_main([dialogs, sender, title = std::move(title)] {
            Json options = Json::object();
            options["multiple"] = true;
            options["title"] = title;
            dialogs->open_dialog(std::move(options), [sender](platform::InvokeResult answer) {
                if (!answer)
                    return;
                PickedSlots slots;
                if (answer->is_array())
                    for (auto const& entry : *answer)
                        slots.push_back(entry.is_string() ? entry.get<std::string>() : std::string());
                else if (answer->is_string())
                    slots.push_back(answer->get<std::string>());
                sender->send(std::move(slots));
            });
        });
    return channel;
}

std::expected<std::vector<focus::DesktopDroppedPath>, std::string> examine_picked_files(std::future<PickedSlots> channel)
{
    PickedSlots slots;
    try {
        slots = channel.get();
    } catch (std::future_error const&) {
        return std::unexpected(std::string(kPickUnavailable));
    }
    std::vector<focus::DesktopDroppedPath> rows;
    for (auto const& slot : slots)
        rows.push_back(slot.empty()
                           ? focus::DesktopDroppedPath { focus::DroppedPathKind::Unreadable, std::nullopt, "file", std::nullopt }
                           : focus::classify_dropped_path(slot));
    return rows;
}

std::span<BuiltBody const> drop_bodies()
{
    return kDrops;
}

}
