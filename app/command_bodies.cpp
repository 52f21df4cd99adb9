#include "app/command_bodies.h"
#include "gateway/command_args.h"
#include "gateway/diagnostics.h"
#include "gateway/external_open.h"
#include "gateway/runners.h"

#include <array>
#include <utility>

namespace quillmere::app {

namespace {

using common::Json;
using gateway::CommandArgs;

void fail(platform::Reply& reply, std::string text) { reply(std::unexpected(Json(std::move(text)))); }

// The page's diagnostics sink: one line under the mutation admission,
// answering "ok" whatever the writer did with it.
void append_diagnostic(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto surface = read.text("surface");
    if (!surface)
        return fail(reply, surface.error());
    auto line = read.text("line");
    if (!line)
        return fail(reply, line.error());
    gateway::desktop_mutation_blocking(
        entry.name, std::string(entry.label),
        [surface = std::move(*surface), line = std::move(*line)]() -> std::expected<Json, std::string> {
            gateway::append_diagnostic_line(surface, line);
            return Json { { "status", "ok" } };
        },
        std::move(reply));
}

// An official page in the browser; the address is checked before any work.
void open_external(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto url = CommandArgs(entry.name, args).text("url");
    if (!url)
        return fail(reply, url.error());
    if (auto allowed = gateway::external_open_url_allowed(*url); !allowed)
        return fail(reply, allowed.error());
    gateway::desktop_blocking(
        std::string(entry.label),
        [url = std::move(*url), opener = inputs.opener]() -> std::expected<Json, std::string> {
            if (auto opened = gateway::external_open_native(url, opener); !opened)
                return std::unexpected(opened.error());
            Json answer = Json::object();
            answer["state"] = "opened";
            answer["url"] = url;
            return answer;
        },
        std::move(reply));
}

// A read of the groups area: its arguments are decoded here already; its
// work comes with the groups area.
void group_members(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    auto group_id = read.text("groupId");
    if (!group_id)
        return fail(reply, group_id.error());
    gateway::desktop_blocking(
        std::string(entry.label),
        []() -> std::expected<Json, std::string> { return std::unexpected(std::string(kNotAvailableYet)); },
        std::move(reply));
}

struct Built {
    std::string_view name;
    BodyFn body;
    bool available;
};

constexpr std::array<Built, 3> kBuilt = { {
    { "desktop_append_diagnostic", append_diagnostic, true },
    { "desktop_group_members", group_members, false },
    { "desktop_open_external", open_external, true },
} };

Built const* find_built(std::string_view name)
{
    for (auto const& built : kBuilt)
        if (built.name == name)
            return &built;
    return nullptr;
}

}

BodyFn find_body(std::string_view name)
{
    auto built = find_built(name);
    return built ? built->body : nullptr;
}

bool body_available(std::string_view name)
{
    auto built = find_built(name);
    return built && built->available;
}

}
