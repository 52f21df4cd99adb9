/*
 * Relays connect-code, seat-rule and launch requests to one orvik's daemon and hands the answer
 * back. Each call looks the orvik up in the registry first, so a failed lookup becomes a runtime
 * error and nothing is sent. Most calls pass through relay, which turns an optional JSON body into
 * text; status and revoke-unused pass through about_checked_code, which also refuses an id that
 * couldn't stand in a query. The last argument of the runtime request says whether a resting orvik
 * may be started for it.
 */
#include "features/sessions/orvik_sessions.h"
#include "features/sessions/terminal_launch.h"
#include "common/text.h"
#include "daemon_link/registry.h"
#include "runtime/acquisition.h"
#include "runtime/runtime_start.h"

#include <cctype>
#include <chrono>

namespace quillmere::features::sessions {

namespace {

using common::Json;
using gateway::RuntimeFailureCategory;
using gateway::RuntimeSurfaceError;
using namespace std::chrono_literals;

constexpr char kConnectCodeRoutes[] = "/api/v1/orvik/connect-code/";
constexpr char kSeatRuleRoute[] = "/api/v1/orvik/seat-rules";
constexpr char kLaunchRoute[] = "/api/v1/orvik/launch";

// One request to the orvik's daemon, found in the registry (never in the
// projection snapshot, which may be older).
Answer relay(std::string const& orvik_id, std::string_view method, std::string const& route,
             std::optional<Json> const& body, std::chrono::milliseconds limit, bool acquire)
{
    auto record = daemon_link::record_for_orvik(orvik_id);
    if (!record)
        return std::unexpected(runtime::runtime_record_error(record.error()));
    // No body stays nullopt, which differs from an empty object: connect_code_create passes
    // Json::object() and so sends the text {}, while the list reads pass no text at all.
    std::optional<std::string> text;
    if (body)
        text = common::dump_json(*body);
    return runtime::request_with_runtime_acquisition(*record, method, route, text, limit, acquire);
}

RuntimeSurfaceError unreadable_id()
{
    return RuntimeSurfaceError::make(RuntimeFailureCategory::InvalidInput, kUnreadableConnectCodeId);
}

Json code_body(std::string const& id) { return Json { { "connect_code_id", id } }; }

// The orvik is found first, then the id is checked; a failing id sends nothing.
template<typename Send>
Answer about_checked_code(std::string const& orvik_id, std::string const& connect_code_id, Send send)
{
    auto record = daemon_link::record_for_orvik(orvik_id);
    if (!record)
        return std::unexpected(runtime::runtime_record_error(record.error()));
    auto id = checked_connect_code_id(connect_code_id);
    if (!id)
        return std::unexpected(unreadable_id());
    return send(*record, *id);
}

}

std::optional<std::string> checked_connect_code_id(std::string_view id)
{
    auto trimmed = common::trim(id);
    // The length counts bytes after trimming: 64 letters with a space on each side pass, 65
    // letters do not.
    if (trimmed.empty() || trimmed.size() > 64)
        return std::nullopt;
    // Reading the bytes as unsigned char keeps std::isalnum defined above 127, and the 0x80 test
    // refuses such bytes even where the locale calls them letters. "ab-1_" passes; "a b" and "a&b"
    // fail.
    for (unsigned char c : trimmed)
        if (!(std::isalnum(c) && c < 0x80) && c != '-' && c != '_')
            return std::nullopt;
    return std::string(trimmed);
}

Answer connect_code_create(std::string const& orvik_id)
{
    return relay(orvik_id, "POST", std::string(kConnectCodeRoutes) + "create", Json::object(), 6s, true);
}

Answer connect_code_status(std::string const& orvik_id, std::string const& connect_code_id)
{
    return about_checked_code(orvik_id, connect_code_id, [](daemon_link::RegistryRecord const& record, std::string const& id) {
        // The id joins the query unescaped, which relies on the check just done by
        // about_checked_code.
        return runtime::request_with_runtime_acquisition(
            record, "GET", std::string(kConnectCodeRoutes) + "status?connect_code_id=" + id, std::nullopt, 6s, false);
    });
}

Answer connect_code_revoke(std::string const& orvik_id, std::string const& connect_code_id)
{
    return relay(orvik_id, "POST", std::string(kConnectCodeRoutes) + "revoke", code_body(connect_code_id), 6s, true);
}

Answer connect_code_revoke_unused(std::string const& orvik_id, std::string const& connect_code_id)
{
    return about_checked_code(orvik_id, connect_code_id, [](daemon_link::RegistryRecord const& record, std::string const& id) {
        // Unlike connect_code_revoke, this sends the trimmed and checked id, and it passes false,
        // so a resting orvik isn't started for it.
        return runtime::request_with_runtime_acquisition(record, "POST", std::string(kConnectCodeRoutes) + "revoke-unused",
                                                         common::dump_json(code_body(id)), 6s, false);
    });
}

Answer seat_rules_list(std::string const& orvik_id)
{
    return relay(orvik_id, "GET", kSeatRuleRoute, std::nullopt, 6s, false);
}

Answer seat_rule_edit(std::string const& orvik_id, std::string const& route, Json body)
{
    return relay(orvik_id, "POST", std::string(kSeatRuleRoute) + "/" + route, body, 6s, true);
}

Answer launch_apps_list(std::string const& orvik_id)
{
    return relay(orvik_id, "GET", std::string(kLaunchRoute) + "/apps", std::nullopt, 6s, false);
}

Answer launch_app(std::string const& orvik_id, std::string const& app, std::string const& opener)
{
    auto answer = relay(orvik_id, "POST", kLaunchRoute, Json { { "app", app } }, 10s, true);
    // A failed relay is returned unchanged, so no terminal is opened unless the daemon answered.
    if (!answer)
        return answer;
    return complete_launch_answer(std::move(*answer), TerminalOpener { opener });
}

}
