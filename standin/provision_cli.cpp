#include "standin/provision_cli.h"
#include "standin/cli.h"
#include "standin/control.h"
#include "common/env.h"
#include "common/json.h"
#include "common/text.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <filesystem>
#include <unistd.h>


// Kept writable and externally visible so the compiler reads it from the
// file at run time: tests make variants of the executable by patching these
// bytes in a copy.
extern "C" {
__attribute__((used)) char quillmere_standin_identity_block[24 + 64]
    = "@@QM-STANDIN-IDENTITY@@" QUILLMERE_STANDIN_VERSION " " QUILLMERE_STANDIN_BUILD;
}

namespace quillmere::standin {

namespace {

using common::Json;


struct BakedIdentity {
    std::string version;
    std::string git;
};

BakedIdentity baked_identity()
{
    volatile char const* field = quillmere_standin_identity_block + std::strlen(kIdentityMarker);
    std::string text;
    for (std::size_t i = 0; i < kIdentityFieldSize && field[i] != '\0'; ++i)
        text.push_back(field[i]);
    auto space = text.find(' ');
    if (space == std::string::npos)
        return { text, "" };
    return { text.substr(0, space), text.substr(space + 1) };
}

bool hex_text(std::string const& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

std::string version_line()
{
    auto identity = baked_identity();
    if (hex_text(identity.git))
        return "quillmere-agentd " + identity.version + " (git " + identity.git + ", stand-in for tests)\n";
    return "quillmere-agentd " + identity.version + " (" + identity.git + ", stand-in for tests)\n";
}

// The same log line the general command line writes, so tests read every
// run of the stand-in in one form.
void log_run(std::vector<std::string> const& args)
{
    append_log(cli_run_entry(args));
}

Json helper_answer(std::string const& setup_state, std::string const& message)
{
    auto version = baked_identity().version;
    Json answer = Json::object();
    answer["status"] = "ok";
    answer["setup_state"] = setup_state;
    answer["message"] = message;
    answer["current_version"] = version;
    answer["detected_versions"] = Json { { "running_daemon", version }, { "path_quillmere_agentd", version } };
    answer["provisioning"] = Json { { "state", "READY" },
                                    { "reason", Json { { "code", "NONE" }, { "message", "" }, { "next_action", "" } } } };
    // The orvik-folder probe of the runtime starter reads these two.
    answer["state"] = "ready";
    answer["reason_code"] = "NONE";
    answer["supported_host_integrations"] = Json::array({ "claude-code" });
    answer["host_integrations"] = Json::array({ Json { { "host", "claude-code" },
                                                       { "host_name", "Claude Code" },
                                                       { "state", "not_requested" },
                                                       { "stage", "not_set_up" },
                                                       { "detected", false } } });
    return answer;
}

void hold_setup(std::string const& host, std::chrono::milliseconds limit)
{
    // Only a plain file name: the program id comes from the request.
    auto name = "release-setup-" + host;
    bool plain = host.find('/') == std::string::npos && host != "." && host != "..";
    auto release = control_dir() / name;
    auto until = std::chrono::steady_clock::now() + limit;
    std::error_code ec;
    while (std::chrono::steady_clock::now() < until) {
        if (plain && std::filesystem::exists(release, ec))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The script's "host_fixture" answers the AI-program requests:
//   "probe"  members laid over the plain probe's answer (capability keys,
//            supported_host_integrations, host_capabilities, rows),
//   "all"    the whole answer to the all-program probe,
//   "per_host" {id: answer} for the one-program probes,
//   "setup"  {id: answer} for the set-up requests,
//   "setup_delay_ms" {id: ms} holds the set-up of that program that long
//            before it answers, or until a file "release-setup-<id>" appears
//            in the control folder, whichever comes first (a set-up a page
//            test can watch while it runs, ended when the test is done).
// A request without a fixture answer gets a failure answer line.
std::optional<Json> fixture_answer(Json const& request)
{
    auto script = read_script();
    if (!script.contains("host_fixture") || !script["host_fixture"].is_object())
        return std::nullopt;
    auto const& fixture = script["host_fixture"];
    auto op = common::string_at(request, "op");
    auto host = common::string_at(request, "host_integration");
    auto pick = [&](char const* table) -> std::optional<Json> {
        if (!host || !fixture.contains(table) || !fixture[table].is_object() || !fixture[table].contains(*host))
            return std::nullopt;
        return fixture[table][*host];
    };
    if (op == "host_integration") {
        if (auto delay = pick("setup_delay_ms"); delay && delay->is_number_integer())
            hold_setup(*host, std::chrono::milliseconds(delay->get<std::int64_t>()));
        return pick("setup").value_or(Json { { "status", "failed" }, { "message", "" } });
    }
    if (op != "probe")
        return std::nullopt;
    if (common::bool_at(request, "host_integrations_all").value_or(false))
        return fixture.contains("all") ? fixture["all"] : Json { { "status", "failed" } };
    if (host)
        return pick("per_host").value_or(Json { { "status", "ok" }, { "host_integrations", Json::array() } });
    auto answer = helper_answer("runtime_ready", "runtime ready");
    if (fixture.contains("probe") && fixture["probe"].is_object())
        for (auto const& [key, value] : fixture["probe"].items())
            answer[key] = value;
    return answer;
}

int setup_helper(std::vector<std::string> const& args)
{
    auto request = args.size() >= 2 ? common::parse_json(args[1]) : std::expected<Json, std::string>(std::unexpected(""));
    auto op = request ? common::string_at(*request, "op") : std::nullopt;
    if (request)
        if (auto answer = fixture_answer(*request)) {
            write_out(stdout, "checking AI programs\n" + common::dump_json(*answer) + "\n");
            return 0;
        }
    if (op == "probe") {
        write_out(stdout, common::dump_json(helper_answer("runtime_ready", "runtime ready")) + "\n");
        return 0;
    }
    if (op == "install") {
        write_out(stdout, "installing the local service\n");
        write_out(stdout, common::dump_json(helper_answer("runtime_ready", "runtime ready")) + "\n");
        return 0;
    }
    Json answer = Json { { "status", "failed" }, { "message", "unknown setup-helper request" } };
    write_out(stdout, common::dump_json(answer) + "\n");
    return 2;
}

}

std::optional<int> run_provision_command(std::vector<std::string> const& args)
{
    if (args.empty())
        return std::nullopt;
    bool version = args[0] == "--version" || args[0] == "-V";
    bool helper = args[0] == "setup-helper";
    bool refresh = args.size() >= 2 && args[0] == "daemon" && args[1] == "refresh-orviks";
    // `install --host H --project-root P`: adds nothing to the folder; a rule
    // with "cli": ["install"] scripts its exit code and standard error.
    bool project_install = args[0] == "install";
    if (!version && !helper && !refresh && !project_install)
        return std::nullopt;
    // A scripted version text is the general command line's business.
    if (version && common::string_at(read_script(), "version"))
        return std::nullopt;
    log_run(args);
    if (auto rule = take_rule(Probe { std::nullopt, std::nullopt, std::nullopt, std::nullopt, args }))
        return act_on_cli_rule(*rule);
    if (version) {
        write_out(stdout, version_line());
        return 0;
    }
    if (helper)
        return setup_helper(args);
    if (project_install) {
        if (args.size() != 5 || args[1] != "--host" || args[3] != "--project-root") {
            write_out(stderr, "usage: install --host H --project-root P\n");
            return 2;
        }
        return 0;
    }
    write_out(stdout, "{\"updated\":0,\"entries\":[]}\n");
    return 0;
}

}
