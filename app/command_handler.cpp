#include "app/command_handler.h"
#include "app/command_bodies.h"
#include "app/command_catalog.h"
#include "gateway/runners.h"
#include "common/pools.h"

#include <asio/post.hpp>

#include <atomic>
#include <exception>

namespace quillmere::app {

namespace {

using common::Json;

// Each invoke is answered exactly once, whatever a body does.
platform::Reply once(platform::Reply reply)
{
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [answered, reply = std::move(reply)](platform::InvokeResult result) {
        if (!answered->exchange(true))
            reply(std::move(result));
    };
}

std::string died(CommandEntry const& entry, char const* what)
{
    std::string text(entry.label);
    text.append(" worker stopped: task panicked");
    if (what)
        text.append(" with message \"").append(what).append("\"");
    return text;
}

// A body whose part is not built: its gate still decides first, so a device
// change stays refused while a removal runs.
void not_available(CommandHandlerInputs const&, CommandEntry const& entry, Json, platform::Reply reply)
{
    if (entry.kind == BodyKind::Async) {
        auto gate = gateway::runner_gate(entry.runner, entry.name);
        if (!gate) {
            reply(std::unexpected(std::move(gate.error())));
            return;
        }
    }
    reply(std::unexpected(Json(kNotAvailableYet)));
}

void run_body(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    BodyFn body = find_body(entry.name);
    if (!body)
        body = not_available;
    try {
        body(inputs, entry, std::move(args), reply);
    } catch (std::exception const& error) {
        reply(std::unexpected(Json(died(entry, error.what()))));
    } catch (...) {
        reply(std::unexpected(Json(died(entry, nullptr))));
    }
}

class CommandHandler final : public platform::InvokeHandler {
public:
    explicit CommandHandler(CommandHandlerInputs inputs) : m_inputs(std::move(inputs)) {}

    bool invoke(std::string const& command, Json args, platform::Reply reply) override
    {
        auto entry = find_command(command);
        if (!entry)
            return false;
        if (args.is_null())
            args = Json::object();
        if (entry->kind == BodyKind::Sync) {
            run_body(m_inputs, *entry, std::move(args), once(std::move(reply)));
            return true;
        }
        asio::post(common::async_workers(),
                   [this, entry, args = std::move(args), reply = once(std::move(reply))]() mutable {
                       run_body(m_inputs, *entry, std::move(args), std::move(reply));
                   });
        return true;
    }

private:
    CommandHandlerInputs m_inputs;
};

}

std::unique_ptr<platform::InvokeHandler> make_command_handler(CommandHandlerInputs inputs)
{
    return std::make_unique<CommandHandler>(std::move(inputs));
}

std::vector<std::string_view> commands_not_available_yet()
{
    std::vector<std::string_view> names;
    for (auto const& entry : kCommandCatalog)
        if (!body_available(entry.name))
            names.push_back(entry.name);
    return names;
}

}
