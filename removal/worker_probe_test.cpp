/*
 * Drives the probe end to end against a shell script that stands in for the worker. `ready_answer`
 * builds an answer that passes every check, the first test spoils it one way at a time, and
 * `fake_worker` writes the script that prints the result and exits with the chosen code. Each
 * expected refusal names the stage that should have stopped the answer. The second test covers the
 * time limit and really waits about ten seconds.
 */
#include "removal/texts.h"
#include "removal/worker_probe.h"
#include "uninstall_protocol/contract.h"
#include "common/files.h"
#include "common/text.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace quillmere::removal {
namespace {

namespace fs = std::filesystem;
using common::Json;

constexpr char const* kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A worker that answers the probe with `out` and `code`, after `delay`.
fs::path fake_worker(fs::path const& folder, std::string const& out, int code, int delay_s = 0)
{
    auto path = folder / "probe-worker";
    // The quoted 'ANSWER' keeps the shell from expanding anything in the JSON, so backslashes and
    // dollar signs arrive unchanged. `out` must not hold a line that is just ANSWER, which would
    // end the text early.
    std::string script = "#!/bin/sh\n";
    if (delay_s > 0)
        script += "sleep " + std::to_string(delay_s) + "\n";
    script += "cat <<'ANSWER'\n" + out + "\nANSWER\nexit " + std::to_string(code) + "\n";
    common::write_file_atomically(path, script).value();
    // The script is run directly through its `#!` line, so it needs the execute bit.
    fs::permissions(path, fs::perms(0700), fs::perm_options::replace);
    return path;
}

// The hash is computed from the same actions by the production function, so changing `mode` or
// `digest` spoils that one field and leaves the hash valid.
Json ready_answer(std::string const& mode = "remove", std::string const& digest = kDigest)
{
    Json actions = Json::array({ { { "id", std::string(64, 'a') },
                                   { "kind", "remove_file" },
                                   { "target", "/home/owner/.local/share/applications/x.desktop" },
                                   { "service_kind", nullptr } } });
    std::vector<uninstall_protocol::ActionSpec> specs = *uninstall_protocol::action_list_from_json(actions);
    return Json { { "status", "ready" },
                  { "protocol", "quillmere-controlled-uninstall-worker" },
                  { "schema", 3 },
                  { "mode", mode },
                  { "plan_digest", digest },
                  { "action_snapshot_hash", *uninstall_protocol::action_snapshot_hash(specs) },
                  { "actions", actions } };
}

TEST(WorkerProbe, AcceptsOnlyAReadyAnswerForThisPlan)
{
    quillmere::testing::TempHome home;
    auto upper_hash = ready_answer();
    // Lowering first and then raising gives the same digits in upper case whatever case the hash
    // function returns. The value is still 64 hex digits, so it passes the form check and fails
    // only the exact comparison.
    upper_hash["action_snapshot_hash"] = common::to_lower_ascii(upper_hash["action_snapshot_hash"].get<std::string>());
    for (auto& c : upper_hash["action_snapshot_hash"].get_ref<std::string&>())
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto extra = ready_answer();
    extra["comment"] = "newer";
    // Reaches the same sentence as the extra key by another route: this error comes from the
    // action list reader, not from the key check.
    auto unknown_kind = ready_answer();
    unknown_kind["actions"][0]["kind"] = "remove_universe";
    auto no_actions = ready_answer();
    no_actions.erase("actions");
    auto empty_actions = ready_answer();
    empty_actions["actions"] = Json::array();
    auto other_digest = std::string(kDigest);
    // Swaps the final f for 0, so the digest keeps its length and form and differs in one
    // character.
    other_digest.back() = '0';

    struct Case {
        char const* name;
        std::string out;
        int code;
        std::optional<std::string> refusal; // nullopt: accepted
    } cases[] = {
        { "ready", common::dump_json(ready_answer()) + "\n\n", 0, std::nullopt },
        { "safety review refusal",
          R"({"status":"refused","message":"","reason":"controlled uninstall inspection requires safety review"})", 1,
          "Quillmere stopped before removing anything because it could not safely inspect this device. Restart this "
          "device, sign in to the account that installed Quillmere, then preview and try again." },
        { "message and reason, trimmed",
          R"({"status":"refused","message":"  Close the app. ","reason":" It is open.\n","extra":1})", 2,
          "Close the app. It is open." },
        { "not a refusal", R"({"status":"failed","message":"x","reason":"y"})", 1, kWorkerTooOld },
        { "empty refusal", R"({"status":"refused","message":" ","reason":""})", 1, kWorkerTooOld },
        { "extra key", common::dump_json(extra), 0, kWorkerNewerCheck },
        { "unknown action kind", common::dump_json(unknown_kind), 0, kWorkerNewerCheck },
        { "key given twice", R"({"status":"ready","status":"ready"})", 0, kWorkerInvalidCheck },
        { "missing actions", common::dump_json(no_actions), 0, kWorkerInvalidCheck },
        { "second value", common::dump_json(ready_answer()) + "\n{}", 0, kWorkerInvalidCheck },
        { "empty actions", common::dump_json(empty_actions), 0, kWorkerCheckMismatch },
        { "other mode", common::dump_json(ready_answer("erase")), 0, kWorkerCheckMismatch },
        { "other digest", common::dump_json(ready_answer("remove", other_digest)), 0, kWorkerCheckMismatch },
        { "hash in upper case", common::dump_json(upper_hash), 0, kWorkerPlanChanged },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round overwrites the same script path, so the cases must run one after another.
        auto probe = probe_controlled_worker(fake_worker(home.path(), c.out, c.code), "remove", kDigest);
        if (!c.refusal) {
            // A failed ASSERT leaves the whole test, so the remaining cases do not run; the trace
            // above names the case that stopped it.
            ASSERT_TRUE(probe.has_value()) << probe.error();
            EXPECT_EQ(probe->actions.size(), 1u);
            continue;
        }
        ASSERT_FALSE(probe.has_value());
        EXPECT_EQ(probe.error(), *c.refusal);
    }
    EXPECT_EQ(std::string(
                  "Quillmere stopped before removing anything because it could not safely inspect this device. Restart "
                  "this device, sign in to the account that installed Quillmere, then preview and try again.")
                  .size(),
              189u);
}

TEST(WorkerProbe, ASlowWorkerIsCutOffAtTenSeconds)
{
    quillmere::testing::TempHome home;
    auto started = std::chrono::steady_clock::now();
    // The worker would answer after a minute; the probe gives up at ten seconds.
    auto probe = probe_controlled_worker(fake_worker(home.path(), common::dump_json(ready_answer()), 0, 60), "remove",
                                         kDigest);
    auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_FALSE(probe.has_value());
    EXPECT_EQ(probe.error(), kWorkerUnavailable);
    // The lower bound shows that the worker was given its full time, with a little slack for
    // timing. The upper bound is well under the script's 60 second sleep, so waiting for the
    // worker to finish would fail here.
    EXPECT_GE(took, 9.9);
    EXPECT_LT(took, 30.0);
}

}
}
