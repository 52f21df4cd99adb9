/*
 * Answers system requests through a chain of path and method tests; a request that matches none
 * returns false with nothing written to the socket. The network mode is kept in one JSON file in
 * the control folder: the read, the change and the status report each load it under ControlLock
 * and let the lock go before they answer. The notification policy, entitlement and update import
 * answers store nothing.
 */
#include "standin/system_routes.h"
#include "standin/store.h"
#include "standin/control.h"
#include "standin/owner_devices.h"
#include "common/files.h"

#include <chrono>
#include <cerrno>
#include <filesystem>
#include <sys/socket.h>

namespace quillmere::standin {

namespace {

using common::Json;

void answer(int fd, int status, Json const& value)
{
    // The body is dumped first because the header must carry its size in bytes.
    auto body = common::dump_json(value);
    std::string reason = status == 200 ? "OK" : "Bad Request";
    send_all(fd, "HTTP/1.1 " + std::to_string(status) + " " + reason
                     + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
                     + "\r\nConnection: close\r\n\r\n" + body);
}

std::filesystem::path mode_file() { return control_dir() / "network-mode.json"; }

Json initial_mode()
{
    Json record = Json::object();
    record["mode"] = "internet";
    record["source"] = "config";
    record["source_detail"] = "network.toml";
    record["can_switch_here"] = true;
    record["lan_hub"] = "ws://127.0.0.1:8443";
    record["lan_hub_reachable"] = false;
    return record;
}

// Call with the control lock held.
Json current_mode()
{
    if (auto text = common::read_file(mode_file()))
        if (auto parsed = common::parse_json(*text); parsed && parsed->is_object())
            return *parsed;
    // A missing, unparsable or non-object file ends here. The default is returned but not stored;
    // the file first appears when change_mode writes it.
    return initial_mode();
}

bool hub_address(std::string_view hub) { return hub.starts_with("ws://") || hub.starts_with("wss://"); }

// Checks the whole request before it takes the lock, so a refusal leaves the state untouched: a
// valid mode sent with a bad hub address does not change the mode.
void change_mode(int fd, std::string const& text)
{
    auto request = common::parse_json(text);
    if (!request || !request->is_object())
        return send_error(fd, 400, "invalid_request", "The request body must be a JSON object.");
    auto mode = common::string_at(*request, "mode");
    auto hub = common::string_at(*request, "hub");
    if (!mode && !hub)
        return send_error(fd, 400, "invalid_request", "Name a mode or a hub address.");
    if (mode && *mode != "lan" && *mode != "internet")
        return send_error(fd, 400, "invalid_mode", "Unknown network mode \"" + *mode + "\". Use \"lan\" or \"internet\".");
    if (hub && !hub_address(*hub))
        return send_error(fd, 400, "invalid_hub", "A hub address starts with ws:// or wss://.");

    Json record;
    Json notes = Json::array();
    {
        // The load, the edits and the write share one lock. Otherwise two daemons, one setting the
        // mode and one the hub, could each write back a record without the other's change.
        ControlLock lock;
        record = current_mode();
        // Only a real change earns a note: posting "internet" while the mode is already internet
        // answers 200 with an empty notes list.
        if (mode && record["mode"] != *mode) {
            record["mode"] = *mode;
            notes.push_back(*mode == "internet" ? "Your ORviks are reconnecting over the internet."
                                                : "Your ORviks now reach people on this local network only.");
        }
        if (hub && record["lan_hub"] != *hub) {
            record["lan_hub"] = *hub;
            // The stored reachability belonged to the old address, so it cannot be kept for the
            // new one.
            record["lan_hub_reachable"] = false;
            notes.push_back("The hub address was saved. Its reachability is checked next.");
        }
        (void)common::write_file_atomically(mode_file(), common::dump_json(record));
    }
    // Added after the file is written, so the notes reach the requester but not the stored record.
    record["notes"] = std::move(notes);
    answer(fd, 200, Json { { "data", std::move(record) } });
}

Json status_report()
{
    Json mode;
    {
        ControlLock lock;
        mode = current_mode();
    }
    Json report = Json::object();
    report["status"] = "ok";
    report["version"] = QUILLMERE_STANDIN_VERSION;
    report["network_mode"] = mode["mode"];
    report["relay_authenticated"] = false;
    report["official_relay_refusal"] = "authentication_required";
    report["upgrade"] = Json { { "state", "idle" }, { "offline_import_supported", true } };
    return Json { { "data", std::move(report) } };
}

void import_update(int fd, std::string const& text)
{
    auto request = common::parse_json(text);
    // A body that does not parse, is not an object or lacks the path ends as nullopt, and all get
    // the same refusal.
    auto path = request && request->is_object() ? common::string_at(*request, "path") : std::nullopt;
    if (!path)
        return send_error(fd, 400, "invalid_request", "Name the update folder in \"path\".");
    std::error_code error;
    std::filesystem::path folder(*path);
    // A relative path is refused before the disk is asked, as it would resolve against the
    // daemon's working directory. The error_code overload turns a failed lookup into false instead
    // of an exception.
    if (!folder.is_absolute() || !std::filesystem::is_directory(folder, error))
        return send_error(fd, 400, "update_folder_not_found", "The update folder was not found.");
    Json data = Json::object();
    data["status"] = "imported";
    data["path"] = *path;
    data["message"] = "Update imported. It is installed the next time Quillmere restarts.";
    answer(fd, 200, Json { { "data", std::move(data) } });
}

}

// True also covers refused requests, because the 400 was their answer. The method counts as much
// as the path: a POST to the status path returns false.
bool system_default_route(int fd, std::string_view method, std::string_view path, std::string const& body)
{
    if (path == "/api/v1/system/network-mode" && method == "GET") {
        Json record;
        {
            ControlLock lock;
            record = current_mode();
        }
        answer(fd, 200, Json { { "data", std::move(record) } });
        return true;
    }
    if (path == "/api/v1/system/network-mode" && method == "POST") {
        change_mode(fd, body);
        return true;
    }
    // The orvik's notification policy; a script rule for this route answers
    // another one.
    if (path == "/api/v1/notify/policy-get" && method == "POST") {
        Json data { { "policy", "all" },
                    { "sound", true },
                    { "keywords", Json::array() },
                    { "quiet_hours", nullptr },
                    { "emergency_keywords", Json::array() },
                    { "exception_contacts", Json::array() },
                    { "effective_detail_level", "compact" } };
        answer(fd, 200, Json { { "data", std::move(data) } });
        return true;
    }
    if (path == "/api/v1/system/status" && method == "GET") {
        answer(fd, 200, status_report());
        return true;
    }
    if (path == "/api/v1/system/upgrade-import" && method == "POST") {
        import_update(fd, body);
        return true;
    }
    // This computer uses the service as a guest unless a script says otherwise.
    if (path == "/api/v1/official-account/entitlement" && method == "GET") {
        auto const now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
        // The reset time is the next UTC midnight. With now = 100000, now / 86400 is 1, so it
        // becomes 2 * 86400 = 172800; exactly at a midnight it lies a full day ahead.
        answer(fd, 200, Json { { "state", "guest" }, { "turn_relay", false }, { "relay_file_fallback", false },
                               { "guest_service_open", true }, { "daily_send_limit_bytes", 50'000'000 },
                               { "resets_at_unix_secs", (now / 86'400 + 1) * 86'400 }, { "read_at_unix_secs", now } });
        return true;
    }
    if (path == "/api/v1/device-sync/project" && method == "GET") {
        answer(fd, 200, home_holder_answer());
        return true;
    }
    return false;
}

}
