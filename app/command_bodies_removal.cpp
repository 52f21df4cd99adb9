/*
 * Carries out the page's removal commands: preview or start, report, cancel, acknowledge and the
 * lookup of a pending report. A helper, texts, turns named arguments into a list that the handlers
 * index by position, and the removal work then runs on the gateway's plain blocking runner. A real
 * uninstall, a cancel and an acknowledge must first pass desktop_removal_action_check; a dry run
 * and the two report reads do not. Acknowledge is the one command that can end the application,
 * through the exit function in the inputs.
 */
#include "app/command_bodies.h"
#include "gateway/command_args.h"
#include "gateway/command_gates.h"
#include "gateway/diagnostics.h"
#include "gateway/mutation_lease.h"
#include "removal/follow.h"
#include "removal/plan.h"
#include "removal/report.h"
#include "runtime/autostart.h"
#include "runtime/login_item.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

// The removal commands. None of them takes the desktop's device-change
// admission: a removal holds the mutation lease itself, and following it
// must keep working while it does.

namespace quillmere::app {

namespace {

using common::Json;
using gateway::CommandArgs;

// Sent as the failure when the typed confirmation does not match: this sentence for mode erase,
// the next one for every other mode.
constexpr char const* kEraseConfirmation =
    "Type ERASE to confirm permanent removal of every local Quillmere profile and message.";
constexpr char const* kRemoveConfirmation = "Confirm Remove to continue. Your local data will be kept.";
constexpr auto kExitDelay = std::chrono::milliseconds(350);

void autostart_line(std::string const& line)
{
    std::fprintf(stderr, "[desktop] autostart: %s\n", line.c_str());
    gateway::append_diagnostic_line("autostart", line);
}

// Start-at-login goes off before a confirmed removal looks at its worker;
// neither a failure nor a login item still on disk stops the removal.
void disable_autostart_for_uninstall()
{
    if (auto off = runtime::autostart::set_autostart_raw(false); !off)
        autostart_line("uninstall disable: " + off.error());
    auto path = runtime::login_item::entry_path();
    // symlink_status looks at the entry itself, so a dangling link still counts as present. It is
    // called before error is tested, and a path that cannot be examined sets error and logs
    // nothing.
    std::error_code error;
    if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found && !error)
        autostart_line("login item still present after disable: " + path.native());
}

// Reads the keys in the order given and stops at the first that fails, so a successful result has
// one entry per key at the same index. Callers rely on that: reportPath followed by
// expectedGeneration gives the path at 0 and the generation at 1, and reordering the keys means
// changing the indices.
std::expected<std::vector<std::string>, std::string> texts(CommandEntry const& entry, Json const& args,
                                                           std::initializer_list<char const*> keys)
{
    CommandArgs read(entry.name, args);
    std::vector<std::string> out;
    for (auto const* key : keys) {
        auto value = read.text(key);
        if (!value)
            return std::unexpected(value.error());
        out.push_back(std::move(*value));
    }
    return out;
}

// The three texts must be readable even for a dry run, though the confirmation is compared only
// for a real one. If dryRun and a text both fail, the dryRun error is sent, because it is tested
// first.
void uninstall(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto dry_run = CommandArgs(entry.name, args).boolean("dryRun");
    auto words = texts(entry, args, { "mode", "confirmation", "planDigest" });
    if (!dry_run)
        return fail(reply, dry_run.error());
    if (!words)
        return fail(reply, words.error());
    auto& mode = (*words)[0];
    auto& digest = (*words)[2];
    // The order matters: a wrong confirmation or a refused check returns before start-at-login is
    // touched, so an attempt turned down here leaves that setting as it was.
    if (!*dry_run) {
        if (!removal::desktop_uninstall_confirmation_matches(mode, (*words)[1]))
            return fail(reply, mode == "erase" ? kEraseConfirmation : kRemoveConfirmation);
        if (auto listed = gateway::desktop_removal_action_check(entry.name); !listed)
            return fail(reply, listed.error());
        disable_autostart_for_uninstall();
    }
    // mode and digest are references into words; they are moved from only now, after the
    // confirmation check has used mode.
    gateway::desktop_blocking(
        entry.label,
        [mode = std::move(mode), digest = std::move(digest), dry = *dry_run] {
            return removal::uninstall(mode, dry, digest);
        },
        std::move(reply));
}

void uninstall_report(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto words = texts(entry, args, { "reportPath", "expectedGeneration" });
    if (!words)
        return fail(reply, words.error());
    gateway::desktop_blocking(
        entry.label,
        [words = std::move(*words)] { return removal::uninstall_report_for_generation(words[0], words[1]); },
        std::move(reply));
}

void uninstall_cancel(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto words = texts(entry, args, { "reportPath", "expectedGeneration", "expectedOwnerToken", "expectedPlanDigest" });
    if (!words)
        return fail(reply, words.error());
    if (auto listed = gateway::desktop_removal_action_check(entry.name); !listed)
        return fail(reply, listed.error());
    gateway::desktop_blocking(
        entry.label,
        [words = std::move(*words)] {
            return removal::cancel_uninstall_generation(words[0], words[1], words[2], words[3]);
        },
        std::move(reply));
}

void uninstall_acknowledge(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                           platform::Reply reply)
{
    auto words = texts(entry, args, { "reportPath", "expectedGeneration" });
    if (!words)
        return fail(reply, words.error());
    if (auto listed = gateway::desktop_removal_action_check(entry.name); !listed)
        return fail(reply, listed.error());
    // The page hears "acknowledged" first: the moment before closing starts
    // once the answer is handed back, and the application closes only if the
    // removal still reads clean then.
    auto answered = [reply = std::move(reply), words = *words, exit = inputs.exit_application](
                        platform::InvokeResult result) mutable {
        // Noted before the result is moved into the reply. A failed acknowledgement is still
        // answered but starts no exit.
        bool closing = result.has_value();
        reply(std::move(result));
        if (!closing)
            return;
        // The wait has a detached thread of its own with copies of words and exit, so it depends
        // on neither this closure nor the thread that ran it. After 350 ms the acknowledgement is
        // asked for a second time, and exit is called with 0 only if that succeeds and an exit
        // function was supplied.
        std::thread([words, exit] {
            std::this_thread::sleep_for(kExitDelay);
            if (removal::acknowledge_uninstall_exit(words[0], words[1]) && exit)
                exit(0);
        }).detach();
    };
    // The closure named answered copied words before this one moves them out; in the other order
    // the later check would be given moved-from strings.
    gateway::desktop_blocking(
        entry.label,
        [words = std::move(*words)]() -> std::expected<Json, std::string> {
            return removal::acknowledge_uninstall_exit(words[0], words[1]);
        },
        std::move(answered));
}

void uninstall_pending_report(CommandHandlerInputs const&, CommandEntry const& entry, Json, platform::Reply reply)
{
    gateway::desktop_blocking(
        entry.label,
        []() -> std::expected<Json, std::string> {
            // The root is resolved inside the closure, so a failure to find it comes back as the
            // runner's result and not through fail.
            auto root = gateway::canonical_mutation_runtime_root();
            if (!root)
                return std::unexpected(root.error());
            return removal::pending_uninstall_report_at_root(*root);
        },
        std::move(reply));
}

// The size is deduced from the rows, so a new command is added by its row alone.
constexpr std::array kRemovalBodies {
    BuiltBody { "desktop_uninstall", uninstall },
    BuiltBody { "desktop_uninstall_acknowledge", uninstall_acknowledge },
    BuiltBody { "desktop_uninstall_cancel", uninstall_cancel },
    BuiltBody { "desktop_uninstall_pending_report", uninstall_pending_report },
    BuiltBody { "desktop_uninstall_report", uninstall_report },
};

}

std::span<BuiltBody const> removal_bodies() { return kRemovalBodies; }

}
