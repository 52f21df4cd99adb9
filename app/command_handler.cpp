#include "app/command_handler.h"
#include "app/command_bodies.h"
#include "app/command_catalog.h"
#include "common/pools.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

namespace quillmere::app {

namespace {

using common::Json;
using platform::InvokeResult;

std::string died(CommandEntry const& entry, char const* what)
{
    std::string text(entry.label);
    text.append(" worker stopped: task panicked");
    if (what)
        text.append(" with message \"").append(what).append("\"");
    return text;
}

// Where a body runs. Asynchronous bodies go straight to the blocking pool,
// where their runner gates and works without a second handoff.
enum class Where {
    MainThread, // synchronous, local work: answered inside the invoke
    DaemonLane, // synchronous, waits on a daemon: one at a time, off the main thread
    BlockingPool, // asynchronous
};

struct Route {
    BodyFn body;
    Where where;
};

// One invoke in flight, with everything its body needs. Each invoke is
// answered exactly once, whatever the body does: a body that answers and
// then throws leaves its first answer standing.
struct Call {
    CommandHandlerInputs const* inputs;
    CommandEntry const* entry;
    BodyFn body;
    Json args;
    platform::Reply reply;
    std::atomic<bool> answered { false };

    void answer(InvokeResult result)
    {
        if (!answered.exchange(true))
            reply(std::move(result));
    }
};

void run_body(std::shared_ptr<Call> call)
{
    auto& c = *call;
    try {
        c.body(*c.inputs, *c.entry, std::move(c.args),
               [call](InvokeResult result) { call->answer(std::move(result)); });
    } catch (std::exception const& error) {
        c.answer(std::unexpected(Json(died(*c.entry, error.what()))));
    } catch (...) {
        c.answer(std::unexpected(Json(died(*c.entry, nullptr))));
    }
}

// The synchronous bodies that wait on daemons share one lane for the whole
// process, as they shared the one main thread.
common::SerialLane& daemon_lane()
{
    static common::SerialLane lane(common::blocking_pool());
    return lane;
}

class CommandHandler final : public platform::InvokeHandler {
public:
    explicit CommandHandler(CommandHandlerInputs inputs) : m_inputs(std::move(inputs))
    {
        for (std::size_t i = 0; i < kCommandCatalog.size(); ++i) {
            auto const& entry = kCommandCatalog[i];
            BodyFn body = find_body(entry.name);
            if (!body) {
                // A catalogue command without a body is a build put together
                // wrongly; the handler's tests fail on it before it ships.
                std::fprintf(stderr, "quillmere: the command %.*s has no body\n",
                             static_cast<int>(entry.name.size()), entry.name.data());
                std::abort();
            }
            Where where = entry.kind == BodyKind::Async ? Where::BlockingPool
                : waits_on_daemon(entry)                ? Where::DaemonLane
                                                        : Where::MainThread;
            m_routes[i] = Route { body, where };
        }
    }

    bool invoke(std::string const& command, Json args, platform::Reply reply) override
    {
        auto entry = find_command(command);
        if (!entry)
            return false;
        if (args.is_null())
            args = Json::object();
        auto const& route = m_routes[static_cast<std::size_t>(entry - kCommandCatalog.data())];
        auto call = std::make_shared<Call>(&m_inputs, entry, route.body, std::move(args), std::move(reply));
        switch (route.where) {
        case Where::MainThread:
            run_body(std::move(call));
            break;
        case Where::DaemonLane:
            daemon_lane().submit([call = std::move(call)]() mutable { run_body(std::move(call)); });
            break;
        case Where::BlockingPool:
            common::blocking_pool().submit([call = std::move(call)]() mutable { run_body(std::move(call)); });
            break;
        }
        return true;
    }

private:
    CommandHandlerInputs m_inputs;
    std::array<Route, std::tuple_size_v<std::remove_cvref_t<decltype(kCommandCatalog)>>> m_routes {};
};

}

std::unique_ptr<platform::InvokeHandler> make_command_handler(CommandHandlerInputs inputs)
{
    return std::make_unique<CommandHandler>(std::move(inputs));
}

}
