#include "standin/cli.h"
#include "standin/backup.h"
#include "standin/control.h"
#include "standin/legacy_runtime.h"
#include "standin/official_account.h"
#include "standin/orvik_cli.h"
#include "standin/removal.h"
#include "standin/server.h"
#include "common/env.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>


extern char** environ;

namespace quillmere::standin {

namespace {

std::string read_stdin()
{
    std::string out;
    char buffer[65536];
    for (;;) {
        auto got = ::read(0, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
}

int refuse_subcommand(std::string const& word)
{
    write_out(stderr, "error: unrecognized subcommand '" + word
                  + "'\n\nUsage: quillmere-agentd <COMMAND>\n\nFor more information, try '--help'.\n");
    return 2;
}

}

void write_out(FILE* stream, std::string const& text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

Json cli_run_entry(std::vector<std::string> const& args)
{
    Json entry = Json::object();
    entry["kind"] = "cli";
    entry["args"] = args;
    auto root = common::env_var("QUILLMERE_ORVIK_ROOT_DIR");
    entry["orvik_root_env"] = root ? Json(*root) : Json(nullptr);
    std::error_code ec;
    entry["cwd"] = std::filesystem::current_path(ec).string();
    // Tests check that a started daemon leads a process group of its own.
    entry["pgid"] = static_cast<std::int64_t>(::getpgrp());
    // The product's own variables, so tests can check what a run was given.
    Json product_env = Json::object();
    for (char** item = environ; item && *item; ++item) {
        std::string_view pair(*item);
        if (pair.starts_with("QUILLMERE_") && pair.find('=') != std::string_view::npos)
            product_env[std::string(pair.substr(0, pair.find('=')))] = std::string(pair.substr(pair.find('=') + 1));
    }
    entry["env"] = product_env;
    return entry;
}

int act_on_cli_rule(Json const& rule)
{
    if (auto delay = common::integer_at(rule, "delay_ms"); delay && *delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(*delay));
    if (auto text = common::string_at(rule, "stdout"))
        write_out(stdout, *text);
    if (auto text = common::string_at(rule, "stderr"))
        write_out(stderr, *text);
    if (common::bool_at(rule, "crash").value_or(false))
        ::kill(::getpid(), SIGKILL);
    if (common::bool_at(rule, "stall").value_or(false))
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(60));
    return static_cast<int>(common::integer_at(rule, "exit_code").value_or(0));
}

int run_command_line(std::vector<std::string> const& args)
{
    // The account bridge is long-lived and reads its input line by line.
    if (args.size() == 2 && args[0] == "official-account" && args[1] == "desktop-bridge")
        return run_official_account_bridge();
    bool serving = !args.empty() && args[0] == "serve";
    Json entry = cli_run_entry(args);
    // A run fed from a pipe gets its input logged; a terminal or the null
    // device gives nothing to read.
    std::string input;
    if (!serving && !::isatty(0)) {
        input = read_stdin();
        if (!input.empty())
            put_bytes(entry, "stdin", input);
    }
    append_log(entry);

    auto rule = take_rule(Probe { std::nullopt, std::nullopt, std::nullopt, std::nullopt, args });
    // A serve rule with "serve": true still serves, after "delay_ms" (a slow
    // start) and for "exit_after_ms" (a daemon that dies soon after it became
    // ready, with "exit_code"); any other serve rule replaces the serving
    // (exit before ready, crash, stall).
    if (rule && !(serving && common::bool_at(*rule, "serve").value_or(false)))
        return act_on_cli_rule(*rule);

    if (args.empty())
        return refuse_subcommand("");
    if (args[0] == "--version" || args[0] == "-V") {
        auto version = common::string_at(read_script(), "version");
        write_out(stdout, version ? *version + "\n"
                                  : std::string("quillmere-agentd " QUILLMERE_STANDIN_VERSION " (" QUILLMERE_STANDIN_BUILD ", stand-in for tests)\n"));
        return 0;
    }
    if (serving) {
        auto options = serve_options({ args.begin() + 1, args.end() });
        if (!options) {
            write_out(stderr, options.error());
            return 2;
        }
        if (rule) {
            if (auto delay = common::integer_at(*rule, "delay_ms"); delay && *delay > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(*delay));
            options->exit_after_ms = common::integer_at(*rule, "exit_after_ms").value_or(0);
            options->exit_code = static_cast<int>(common::integer_at(*rule, "exit_code").value_or(0));
        }
        int code = serve(*options);
        // Connection threads are detached and may still be answering: the
        // process ends here, before the static objects they read are
        // destroyed under them.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    if (args.size() == 2 && args[0] == "setup-status" && args[1] == "--json") {
        // The task alert route of a daemon set up without a native push
        // route: set up, finishing on its first delivery.
        write_out(stdout, "{\"push_route_status\":\"awaiting_first_message\"}\n");
        return 0;
    }
    if (args[0] == "id")
        return run_id_command({ args.begin() + 1, args.end() });
    if (args[0] == "orvik")
        return run_orvik_command({ args.begin() + 1, args.end() });
    if (args[0] == "uninstall")
        return run_uninstall_dry_run({ args.begin() + 1, args.end() });
    if (args[0] == "backup")
        return run_backup_command({ args.begin() + 1, args.end() }, input);
    if (args[0] == "legacy-runtime" && args.size() >= 2 && args[1] == "inspect")
        return legacy_runtime_inspect();
    if (args[0] == "legacy-runtime" && args.size() >= 2 && args[1] == "retire")
        return legacy_runtime_retire({ args.begin() + 2, args.end() });
    return refuse_subcommand(args[0]);
}

}
