#include "standin/official_account.h"
#include "standin/control.h"
#include "common/files.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace quillmere::standin {

namespace {

Json signed_out_snapshot()
{
    return Json { { "state", "signed_out" }, { "server_unix_secs", 1'700'000'000 }, { "utc_day", 19'675 },
                  { "resets_at_unix_secs", 19'676 * 86'400 }, { "daily_limit_points", 0 }, { "debited_points", 0 },
                  { "allocated_to_connections_points", 0 }, { "password_set", false } };
}

Json script()
{
    auto text = common::read_file(control_dir() / "official-account.json");
    if (!text)
        return Json::object();
    auto parsed = Json::parse(*text, nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
}

void log_request(Json const& id, std::string const& operation)
{
    auto line = Json { { "id", id }, { "operation", operation } }.dump() + "\n";
    if (auto* file = std::fopen((control_dir() / "official-account.log").c_str(), "a")) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    }
}

}

int run_official_account_bridge()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        auto request = Json::parse(line, nullptr, false);
        Json id = request.is_object() && request.contains("id") ? request.at("id") : Json(0);
        std::string operation = request.is_object() ? request.value("operation", std::string()) : std::string();
        log_request(id, operation);
        auto rules = script();
        Json rule = rules.contains(operation) ? rules.at(operation) : Json();
        if (rule.is_object() && rule.value("silent", false)) {
            std::this_thread::sleep_for(std::chrono::hours(1));
            continue;
        }
        if (auto delay = rule.is_object() ? common::integer_at(rule, "delay_ms") : std::nullopt; delay && *delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(*delay));
        std::string reply;
        if (rule.is_object() && rule.contains("reply_line") && rule.at("reply_line").is_string()) {
            reply = rule.at("reply_line").get<std::string>();
        } else if (rule.is_object() && rule.contains("body")) {
            reply = Json { { "id", id }, { "status", rule.value("status", 200) }, { "body", rule.at("body") } }.dump();
        } else if (operation == "status") {
            reply = Json { { "id", id }, { "status", 200 }, { "body", signed_out_snapshot() } }.dump();
        } else {
            reply = Json { { "id", id }, { "status", 503 }, { "body", Json { { "error", Json { { "code", "service_unavailable" } } } } } }.dump();
        }
        std::cout << reply << '\n' << std::flush;
    }
    return 0;
}

}
