#include "platform/bridge.h"
#include "common/json_text.h"

#include "context/permissions.h"

#include <memory>
#include <utility>

namespace quillmere::platform {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
// An answer this long leaves enough freed memory behind to give it back.
constexpr std::size_t kLargeAnswer = 1u << 20;

Json not_found(std::string const& key) { return Json("Command " + key + " not found"); }

// The dialog and notification calls carry their options under `options`;
// a page that passes them bare is read the same way. Moved out, not copied:
// the arguments are the page's and are not needed after.
Json options_of(Json args)
{
    if (args.is_object()) {
        if (auto found = args.find("options"); found != args.end() && found->is_object())
            return std::move(*found);
        if (!args.contains("options"))
            return args;
    }
    return Json::object();
}

}

std::optional<std::array<std::string_view, 3>> reply_pieces(InvokeResult const& result)
{
    if (!result)
        return std::nullopt;
    auto text = common::prewritten_json_text(*result);
    if (!text)
        return std::nullopt;
    return std::array<std::string_view, 3> { R"({"ok":true,"value":)", *text, "}" };
}

std::string reply_text(InvokeResult result)
{
    if (auto pieces = reply_pieces(result)) {
        std::string out;
        out.reserve((*pieces)[0].size() + (*pieces)[1].size() + (*pieces)[2].size());
        for (auto piece : *pieces)
            out.append(piece);
        return out;
    }
    Json out = Json::object();
    if (result) {
        out["ok"] = true;
        out["value"] = std::move(*result);
    } else {
        out["ok"] = false;
        out["error"] = std::move(result.error());
    }
    return common::dump_json(out);
}

void release_answer_memory(std::size_t bytes)
{
    if (bytes >= kLargeAnswer)
        common::release_free_memory();
}

ShellBridge::ShellBridge(Facilities& facilities, PageChannel& channel)
    : m_facilities(facilities)
    , m_channel(channel)
{
}

void ShellBridge::set_handler(InvokeHandler* handler) { m_handler = handler; }

void ShellBridge::handle(std::string const& key, Json args, std::string const& window_label, bool origin_is_local,
                         Reply reply)
{
    if (auto allowed = context::check_permission(key, window_label, origin_is_local); !allowed) {
        reply(std::unexpected(Json(allowed.error())));
        return;
    }
    if (key.starts_with(kPluginPrefix)) {
        handle_plugin(key, std::move(args), std::move(reply));
        return;
    }
    if (!m_handler) {
        reply(std::unexpected(not_found(key)));
        return;
    }
    // The handler says whether it knows the name; when it does not, the reply
    // is still ours to give. Shared so a handler that keeps a copy of it can
    // never make us answer twice.
    auto shared = std::make_shared<Reply>(std::move(reply));
    if (!m_handler->invoke(key, std::move(args), [shared](InvokeResult result) { (*shared)(std::move(result)); }))
        (*shared)(std::unexpected(not_found(key)));
}

void ShellBridge::handle_plugin(std::string const& key, Json args, Reply reply)
{
    if (key == "plugin:event|listen") {
        reply(listen(args));
    } else if (key == "plugin:event|unlisten") {
        reply(unlisten(args));
    } else if (key == "plugin:dialog|open") {
        m_facilities.open_dialog(options_of(std::move(args)), std::move(reply));
    } else if (key == "plugin:notification|is_permission_granted") {
        m_facilities.notification_permission([reply = std::move(reply)](InvokeResult state) {
            if (!state) {
                reply(std::move(state));
                return;
            }
            reply(Json(state->is_string() && state->get<std::string>() == "granted"));
        });
    } else if (key == "plugin:notification|request_permission") {
        m_facilities.request_notification_permission(std::move(reply));
    } else if (key == "plugin:notification|notify") {
        m_facilities.send_notification(options_of(std::move(args)), std::move(reply));
    } else {
        // Granted facility operations the page never uses are not served.
        reply(std::unexpected(not_found(key)));
    }
}

InvokeResult ShellBridge::listen(Json const& args)
{
    auto event = args.is_object() ? args.find("event") : args.end();
    if (event == args.end() || !event->is_string() || event->get<std::string>().empty())
        return std::unexpected(Json("event listen: the event name is missing"));
    std::lock_guard guard(m_lock);
    auto id = m_next_listener++;
    m_listeners.emplace(id, event->get<std::string>());
    return Json(id);
}

InvokeResult ShellBridge::unlisten(Json const& args)
{
    auto id = args.is_object() ? args.find("eventId") : args.end();
    if (id == args.end() || !id->is_number_integer())
        return std::unexpected(Json("event unlisten: the listener id is missing"));
    std::lock_guard guard(m_lock);
    // Unknown ids (an old document's, or one already removed) are no failure.
    m_listeners.erase(id->get<std::int64_t>());
    return Json(nullptr);
}

void ShellBridge::emit(std::string const& event, Json payload) { emit_heard(event, payload); }

bool ShellBridge::emit_heard(std::string const& event, Json const& payload)
{
    if (!has_listener(event))
        return false;
    m_channel.deliver(event, payload);
    return true;
}

void ShellBridge::reset_listeners()
{
    std::lock_guard guard(m_lock);
    m_listeners.clear();
}

bool ShellBridge::has_listener(std::string const& event) const
{
    std::lock_guard guard(m_lock);
    for (auto const& [id, name] : m_listeners)
        if (name == event)
            return true;
    return false;
}

}
