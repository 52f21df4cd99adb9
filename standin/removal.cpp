/*
 * Builds the list of files a removal would delete and serves it to two commands. The dry run
 * prints the list as a JSON plan with a digest over its targets and deletes nothing. The worker
 * command logs the call, looks for a scripted rule, turns the rule's "worker" object into knobs
 * and hands over to run_removal_worker. Both take their targets from plan_items, so while the disk
 * and the environment stay the same, the preview and an unscripted probe name the same targets in
 * the same order.
 */
#include "standin/removal.h"
#include "standin/cli.h"
#include "standin/control.h"

#include "context/config.h"
#include "provision/app_icon.h"
#include "common/env.h"
#include "common/text.h"

#include <sys/stat.h>

namespace quillmere::standin {

namespace fs = std::filesystem;

namespace {

// Normalised because removable compares paths component by component; a relative HOME counts as
// none.
std::optional<fs::path> home()
{
    auto value = common::env_nonempty("HOME");
    if (!value || !fs::path(*value).is_absolute())
        return std::nullopt;
    return fs::path(*value).lexically_normal();
}

fs::path xdg_folder(char const* name, char const* fallback)
{
    // A relative value is ignored: XDG_DATA_HOME=data still gives /home/ann/.local/share when HOME
    // is /home/ann. With no usable HOME either, the result lies under /nonexistent.
    if (auto value = common::env_nonempty(name); value && fs::path(*value).is_absolute())
        return *value;
    return home().value_or("/nonexistent") / fallback;
}

// A regular file (not a link) lying strictly inside the home folder.
bool removable(fs::path const& path, fs::path const& base)
{
    // Compares the text of the paths, not the disk. With base /home/ann, /home/ann/a/b becomes a/b
    // and passes; /home/bob/x becomes ../bob/x and the base itself a single dot, so both are
    // refused, as is a path not already in normal form.
    auto rel = path.lexically_normal().lexically_relative(base);
    if (rel.empty() || *rel.begin() == ".." || *rel.begin() == "." || path.lexically_normal() != path)
        return false;
    struct stat info {};
    // lstat looks at the entry itself, so a link to a regular file fails here, and so does a
    // missing path.
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

struct PlanItem {
    std::string label;
    fs::path target;
};

std::vector<PlanItem> plan_items()
{
    std::vector<PlanItem> items;
    auto base = home();
    // Without a usable HOME no path can be judged to lie inside it, so the list goes back empty
    // here and the fallback at the end does not apply.
    if (!base)
        return items;
    std::string id(context::kBundleIdentifier);
    auto data = xdg_folder("XDG_DATA_HOME", ".local/share");
    std::vector<PlanItem> candidates { { "Launcher entry", data / "applications" / (id + ".desktop") } };
    // The launcher entry's icon is installed at every size the desktop offers.
    for (int size : provision::kAppIconSizes) {
        auto square = std::to_string(size) + "x" + std::to_string(size);
        candidates.push_back({ "Launcher icon", data / "icons" / "hicolor" / square / "apps" / (id + ".png") });
    }
    candidates.push_back({ "Start at login", xdg_folder("XDG_CONFIG_HOME", ".config") / "autostart" / (id + ".desktop") });
    std::error_code ec;
    auto control = control_dir();
    std::vector<fs::path> control_files;
    // A folder that cannot be opened sets ec and yields no entries instead of throwing.
    for (auto const& entry : fs::directory_iterator(control, ec)) {
        auto name = entry.path().filename().native();
        if (name == "script.json" || name == "log.jsonl" || name == "rule-uses.json" || name.ends_with(".lock"))
            continue;
        control_files.push_back(entry.path());
    }
    // Directory order is unspecified, and the dry run's digest depends on the order of the
    // targets.
    std::sort(control_files.begin(), control_files.end());
    for (auto const& file : control_files)
        if (removable(file, *base))
            items.push_back({ "Quillmere service state", file });
    for (auto const& candidate : candidates)
        if (removable(candidate.target, *base))
            items.push_back(candidate);
    // A plan is never empty: with nothing else there, the service's state
    // marker, absent or not, is what removal clears.
    if (items.empty())
        items.push_back({ "Quillmere service state", control / "service-state" });
    return items;
}

std::optional<std::string> option_value(std::vector<std::string> const& args, std::string_view name)
{
    // Stopping one short of the end makes a trailing name without a value count as absent. The
    // first match wins.
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name)
            return args[i + 1];
    return std::nullopt;
}

WorkerKnobs knobs_from(Json const& worker)
{
    WorkerKnobs knobs;
    if (!worker.is_object())
        return knobs;
    if (auto plan = worker.find("plan"); plan != worker.end() && plan->is_array())
        knobs.plan = *plan;
    knobs.crash_after = common::integer_at(worker, "crash_after").value_or(0);
    knobs.clock_offset_ms = common::integer_at(worker, "clock_offset_ms").value_or(0);
    knobs.refuse = common::string_at(worker, "refuse").value_or("");
    if (auto failures = worker.find("failures"); failures != worker.end() && failures->is_array())
        knobs.failures = *failures;
    if (auto notes = worker.find("left_in_place"); notes != worker.end() && notes->is_array())
        knobs.left_in_place = *notes;
    knobs.hold_for_cancel = common::bool_at(worker, "hold_for_cancel").value_or(false);
    // Falls back to the default the struct declares, where the other numbers fall back to zero.
    knobs.hold_for_cancel_ms = common::integer_at(worker, "hold_for_cancel_ms").value_or(knobs.hold_for_cancel_ms);
    knobs.linger_after_cancel_ms = common::integer_at(worker, "linger_after_cancel_ms").value_or(0);
    knobs.stall_before_start = common::bool_at(worker, "stall_before_start").value_or(false);
    knobs.log = common::string_at(worker, "log").value_or("");
    return knobs;
}

}

int run_uninstall_dry_run(std::vector<std::string> const& args)
{
    auto mode = option_value(args, "--mode").value_or("");
    bool json = std::find(args.begin(), args.end(), "--json") != args.end();
    bool dry_run = std::find(args.begin(), args.end(), "--dry-run") != args.end();
    if (!json || !dry_run) {
        write_out(stderr, "error: this stand-in only previews a removal (--json --dry-run)\n");
        return 2;
    }
    if (mode != "remove" && mode != "erase") {
        write_out(stderr, "error: --mode must be remove or erase\n");
        return 2;
    }
    Json items = Json::array();
    // The digest covers the mode and the targets in order, not the labels: for remove with
    // /home/ann/a and /home/ann/b it hashes "remove", then each path after a newline.
    std::string digest_input = mode;
    for (auto const& item : plan_items()) {
        items.push_back({ { "label", item.label }, { "path", item.target.native() }, { "present", true } });
        digest_input += "\n" + item.target.native();
    }
    Json plan = Json::object();
    plan["mode"] = mode;
    plan["plan_digest"] = common::sha256_hex(digest_input);
    plan["items"] = items;
    Json before = Json::array();
    before.push_back({ { "kind", "info" },
                       { "message", mode == "erase" ? "Every local ORvik profile and message will be deleted."
                                                    : "Your ORvik profiles and messages stay on this device." } });
    plan["before_you_remove"] = before;
    write_out(stdout, common::dump_json(plan) + "\n");
    return 0;
}

int run_worker_command(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    append_log(cli_run_entry(args));
    auto rule = take_rule(Probe { std::nullopt, std::nullopt, std::nullopt, std::nullopt, args });
    // A rule without a "worker" entry answers the call by itself, and run_removal_worker is not
    // reached.
    if (rule && !rule->contains("worker"))
        return act_on_cli_rule(*rule);
    auto knobs = knobs_from(rule ? (*rule)["worker"] : Json::object());
    // A probe whose scripted plan is missing or empty reports what the dry run would list.
    if (!args.empty() && args[0] == "uninstall-worker-probe" && knobs.plan.empty())
        for (auto const& item : plan_items())
            knobs.plan.push_back({ { "kind", "remove_file" }, { "target", item.target.native() } });
    return run_removal_worker(argc, argv, knobs);
}

}
