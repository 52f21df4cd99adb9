#include "app/testing/handler_harness.h"
#include "standin/testing/standin_process.h"
#include "common/files.h"
#include "common/text.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using common::Json;
using quillmere::testing::ScopedEnv;

constexpr char const* kOutdated = "The release record on this device is older than this copy, so there is nothing to "
                                  "compare yet. Your installed app is unchanged.";
// Expected both when there is no record and when the executable cannot be read; the "error" field
// tells the two apart.
constexpr char const* kNoRecord = "The release record is not available on this device.";
constexpr char const* kRepairPlan
    = "A local repair plan is available. Open the integrated installer to repair Quillmere.";

// The install checks through the handler, against the stand-in daemon as
// the located executable (its --version scripted) and the stand-in
// installer core.
class InstallCommandsTest : public ::testing::Test {
protected:
    // The home has to stay first, because the paths and variables below are made from it and
    // members are built in the order they are written.
    quillmere::testing::TempHome home;
    ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };
    ScopedEnv downloads { "QUILLMERE_DOWNLOADS_ORIGIN", "https://downloads.test" };
    // Keeps a core configured outside the tests from being picked up. Tests that need one set the
    // variable themselves for as long as they run.
    ScopedEnv no_core { "QUILLMERE_DESKTOP_INSTALLER_CORE_BIN", std::nullopt };
    fs::path daemon_dir = home.path() / "app";
    fs::path daemon = daemon_dir / "quillmere-agentd";
    fs::path record = home.path() / ".quillmere" / "installed-via-quillmere.json";
    // Empty until SetUp has copied the program, so the harness already exists when this variable
    // is set.
    std::optional<ScopedEnv> agentd;
    app::testing::HandlerHarness shell;

    void SetUp() override
    {
        fs::create_directories(daemon_dir);
        // A copy of its own, since tests delete the daemon and put a core beside it.
        fs::copy_file(standin::testing::standin_binary(), daemon);
        agentd.emplace("QUILLMERE_DESKTOP_AGENTD_BIN", daemon.string());
    }

    // Throws when the file cannot be read, so it has to be called before a test removes the
    // daemon.
    std::string daemon_digest() { return common::sha256_file_hex(daemon).value(); }

    // Version and rules are written as one script, and the rules may be meant for the daemon or
    // for the installer core. Calling it without rules drops those of an earlier case.
    void daemon_prints(std::string const& version, Json rules = Json::array())
    {
        standin::testing::write_script(Json { { "version", "quillmere-agentd " + version }, { "rules", rules } });
    }

    // A value that is not given leaves its key out of the entry, which is a different case from a
    // blank or malformed one. A failed assertion here ends this helper but not the test that
    // called it.
    void write_record(std::optional<std::string> version, std::optional<std::string> sha256)
    {
        Json entry = { { "category", "binary" }, { "component", "agentd" }, { "path", daemon.string() } };
        if (version)
            entry["version"] = *version;
        if (sha256)
            entry["sha256"] = *sha256;
        fs::create_directories(record.parent_path());
        ASSERT_TRUE(common::write_file_atomically(
            record, common::dump_json(Json { { "format_version", 1 }, { "entries", Json::array({ entry }) } })));
    }

    // The argument lists the installer core was run with, in order.
    std::vector<Json> core_runs()
    {
        // The log can hold runs of the daemon as well, so entries are picked by program name.
        std::vector<Json> runs;
        for (auto const& line : standin::testing::read_log("cli"))
            if (line.value("program", "") == "installer-core")
                runs.push_back(line["args"]);
        return runs;
    }

    // A failed call is recorded and gives a null value, so the comparisons that follow fail too. A
    // fatal assertion cannot be used in a function that returns a value.
    Json call(std::string const& name)
    {
        auto answer = shell.call(name, Json::object());
        EXPECT_TRUE(answer) << name << ": " << (answer ? "" : answer.error().dump());
        return answer ? *answer : Json();
    }
};

TEST_F(InstallCommandsTest, VerifyComparesDigestAndVersionWithTheRecord)
{
    auto digest = daemon_digest();
    auto upper = digest;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // Well formed, with 64 hex digits, but not the digest of the daemon, so it leads to a
    // comparison and not to "unknown".
    std::string const other(64, 'a');
    // A rule for "--version" makes the probe exit with 1, although the script still names a
    // version.
    Json const failing_probe = Json::array({ Json { { "cli", { "--version" } }, { "exit_code", 1 } } });
    // Each case pairs what the executable prints with what the record says. An equal digest gives
    // "match". A different one gives "record_outdated" if the executable is newer than the record,
    // otherwise "mismatch". Without a digest a newer executable still gives "record_outdated":
    // printed 0.1.58 against recorded 0.1.57. The malformed digests give "unknown", even with
    // equal versions.
    struct Case {
        char const* name;
        std::string printed;
        Json rules;
        std::optional<std::string> recorded_version;
        std::optional<std::string> recorded_digest;
        char const* state;
    } const cases[] = {
        { "same digest", "0.1.58", Json::array(), "0.1.58", digest, "match" },
        { "same digest in capitals, padded", "0.1.58", Json::array(), "0.1.58", " " + upper + "\n", "match" },
        { "newer executable, stale digest", "0.1.58", Json::array(), "0.1.57", other, "record_outdated" },
        { "newer executable, no digest", "0.1.58", Json::array(), "0.1.57", std::nullopt, "record_outdated" },
        { "same version, other digest", "0.1.58", Json::array(), "0.1.58", other, "mismatch" },
        { "older executable, other digest", "0.1.56", Json::array(), "0.1.57", other, "mismatch" },
        { "63 hex digits", "0.1.58", Json::array(), "0.1.58", digest.substr(1), "unknown" },
        { "65 hex digits", "0.1.58", Json::array(), "0.1.58", digest + "0", "unknown" },
        { "a non-hex digit", "0.1.58", Json::array(), "0.1.58", "g" + digest.substr(1), "unknown" },
        { "blank recorded version", "0.1.58", Json::array(), " ", std::nullopt, "unknown" },
        // An executable that prints no version is never newer than the record.
        { "failed probe", "0.1.58", failing_probe, "0.1.57", other, "mismatch" },
        { "failed probe, no digest", "0.1.58", failing_probe, "0.1.57", std::nullopt, "unknown" },
    };
    for (auto const& c : cases) {
        daemon_prints(c.printed, c.rules);
        write_record(c.recorded_version, c.recorded_digest);
        auto answer = call("desktop_verify_install");
        EXPECT_EQ(answer["state"], c.state) << c.name;
        EXPECT_EQ(answer["binary_sha256"], digest) << c.name;
        // The error stays empty for each verdict, "unknown" included: the check itself worked and
        // merely had nothing to compare.
        EXPECT_EQ(answer["error"], "") << c.name;
    }

    daemon_prints("0.1.58");
    write_record("0.1.57", other);
    auto outdated = call("desktop_verify_install");
    // Comparing the dumped text pins the whole answer, including the nulls for exit codes and the
    // empty command fields.
    EXPECT_EQ(outdated.dump(),
              Json({ { "state", "record_outdated" }, { "message", kOutdated }, { "source", "installed release record" },
                     { "agentd_path", daemon.string() }, { "manifest_path", record.string() },
                     { "binary_path", daemon.string() }, { "binary_sha256", digest }, { "doctor_command", "" },
                     { "setup_status_command", "" }, { "doctor_exit_code", nullptr },
                     { "setup_status_exit_code", nullptr }, { "doctor_line", "" }, { "error", "" } })
                  .dump());
}

TEST_F(InstallCommandsTest, VerifyWithoutARecordOrAReadableExecutable)
{
    // No record has been written yet, and the digest of the executable is reported all the same.
    daemon_prints("0.1.58");
    auto no_record = call("desktop_verify_install");
    EXPECT_EQ(no_record["state"], "unknown");
    EXPECT_EQ(no_record["message"], kNoRecord);
    EXPECT_EQ(no_record["binary_sha256"], daemon_digest());
    EXPECT_EQ(no_record["manifest_path"], record.string());

    // The record is not consulted when the executable cannot be read.
    write_record("0.1.57", daemon_digest());
    // Removed only after the record was written, because the recorded digest is computed from this
    // file.
    fs::remove(daemon);
    auto missing = call("desktop_verify_install");
    EXPECT_EQ(missing["state"], "unknown");
    EXPECT_EQ(missing["message"], kNoRecord);
    EXPECT_EQ(missing["binary_sha256"], "");
    EXPECT_EQ(missing["error"], "Quillmere couldn't read the installed copy just now.");
}

TEST_F(InstallCommandsTest, RepairAsksTheInstallerCoreForADryRunPlan)
{
    ScopedEnv core("QUILLMERE_DESKTOP_INSTALLER_CORE_BIN",
                   (quillmere::testing::bin_dir() / "quillmere-installer-core-standin").string());
    Json const repair_available = { { "status", "repair_available" }, { "action", "local_repair_guidance" },
                                    { "url", "" }, { "message", kRepairPlan }, { "mutates_host", false },
                                    { "dry_run_only", true } };
    // The rule matches the core's "--repair" argument, so the scripted plan is printed by the core
    // and not by the daemon.
    Json const plan = { { "cli", { "--repair" } }, { "stdout", "{\"mode\":\"repair\"}\n" } };
    // The version decides whether the core is asked: 0.1.20 leads to a plan, while 0.1.58 is
    // answered as installed in a later test.
    daemon_prints("0.1.20", Json::array({ plan }));
    auto planned = call("desktop_repair_agentd");
    EXPECT_EQ(planned.dump(), repair_available.dump());

    write_record("0.1.20", std::nullopt);
    EXPECT_EQ(call("desktop_repair_agentd").dump(), repair_available.dump());
    // The first run had no record on disk, the second did, and that adds "--upgrade-from" with the
    // record's path. Both runs carry "--dry-run".
    EXPECT_EQ(core_runs(),
              (std::vector<Json> { Json({ "--repair", "--dry-run", "--plan-json" }),
                                   Json({ "--repair", "--dry-run", "--plan-json", "--upgrade-from",
                                          record.string() }) }));
}

TEST_F(InstallCommandsTest, RepairFallsBackToTheDownloadWhenNoPlanIsConfirmed)
{
    // The address is the downloads origin set by the fixture followed by "/downloads/".
    Json const install_required = { { "status", "install_required" }, { "action", "open_downloads_page" },
                                    { "url", "https://downloads.test/downloads/" },
                                    { "message", "Open the official Quillmere download and run Install or Repair." },
                                    { "mutates_host", false }, { "dry_run_only", true } };
    ScopedEnv core("QUILLMERE_DESKTOP_INSTALLER_CORE_BIN",
                   (quillmere::testing::bin_dir() / "quillmere-installer-core-standin").string());
    // Each case spoils one thing about a good plan. The mode has to be the text "repair" and the
    // core has to exit with success: the right JSON with exit code 1 still leads to the download.
    struct Case {
        char const* name;
        Json core_rule;
    } const cases[] = {
        { "another mode", { { "stdout", "{\"mode\":\"reinstall\"}\n" } } },
        { "mode not a text", { { "stdout", "{\"mode\":[\"repair\"]}\n" } } },
        { "no mode", { { "stdout", "{\"plan\":\"repair\"}\n" } } },
        { "not JSON", { { "stdout", "mode: repair\n" } } },
        { "unsuccessful exit", { { "stdout", "{\"mode\":\"repair\"}\n" }, { "exit_code", 1 } } },
        { "crash", { { "stdout", "{\"mode\":\"repair\"}\n" }, { "crash", true } } },
    };
    for (auto const& c : cases) {
        // The cases are constant, so the argument match that they all share is added to a copy.
        auto rule = c.core_rule;
        rule["cli"] = { "--repair" };
        daemon_prints("0.1.20", Json::array({ rule }));
        EXPECT_EQ(call("desktop_repair_agentd").dump(), install_required.dump()) << c.name;
    }
    // One run for each of the six cases shows that the core was asked each time and not tried
    // again after a failure.
    EXPECT_EQ(core_runs().size(), std::size(cases));
}

TEST_F(InstallCommandsTest, RepairAnswersWithoutTheCoreWhenItCannotHelp)
{
    ScopedEnv core("QUILLMERE_DESKTOP_INSTALLER_CORE_BIN",
                   (quillmere::testing::bin_dir() / "quillmere-installer-core-standin").string());
    daemon_prints("0.1.58");
    EXPECT_EQ(call("desktop_repair_agentd").dump(),
              R"({"status":"installed","action":"none","url":"","message":"Quillmere is installed correctly.",)"
              R"("mutates_host":false,"dry_run_only":true})");

    // A missing daemon cannot be repaired in place.
    fs::remove(daemon);
    EXPECT_EQ(call("desktop_repair_agentd")["status"], "install_required");
    // Covers both calls above: neither the installed daemon nor the removed one led to a core run,
    // although a core was configured.
    EXPECT_TRUE(core_runs().empty());
}

TEST_F(InstallCommandsTest, RepairFindsTheCoreBesideTheDaemon)
{
    daemon_prints("0.1.20");
    // Nowhere to find a core.
    EXPECT_EQ(call("desktop_repair_agentd")["status"], "install_required");
    {
        // The variable names the daemon's folder, which holds no core yet. The same value is used
        // again after the copy, so the file beside the daemon is what changes the answer.
        ScopedEnv folder("QUILLMERE_DESKTOP_INSTALLER_CORE_BIN", daemon_dir.string());
        EXPECT_EQ(call("desktop_repair_agentd")["status"], "install_required");
    }
    fs::copy_file(quillmere::testing::bin_dir() / "quillmere-installer-core-standin",
                  daemon_dir / "quillmere-installer-core");
    // A folder named by the variable is no core; the one beside the daemon is.
    ScopedEnv folder("QUILLMERE_DESKTOP_INSTALLER_CORE_BIN", daemon_dir.string());
    EXPECT_EQ(call("desktop_repair_agentd")["status"], "repair_available");
    // The two calls made before the copy started no core.
    EXPECT_EQ(core_runs().size(), 1u);
}

// The test binary's folder is no "Quillmere" copy: nothing to offer and
// nothing to move (a build folder, or /usr/bin, is never copied).
TEST_F(InstallCommandsTest, RunningTestBinaryIsNoInstallableCopy)
{
    auto status = call("desktop_install_location_status");
    EXPECT_EQ(status["state"], "unknown");
    EXPECT_EQ(status["bundle_path"], "");
    // The target lies under the temporary home, so even an unexpected move would stay inside it.
    EXPECT_EQ(status["applications_target"], (home.path() / "Applications" / "Quillmere").string());
    EXPECT_EQ(status["should_offer_move"], false);
    auto moved = call("desktop_move_to_applications");
    EXPECT_EQ(moved["status"], "not_applicable");
    EXPECT_FALSE(fs::exists(home.path() / "Applications" / "Quillmere"));
}

}
}
