#include "provision/cli_entries.h"
#include "provision/provision_fixture.h"
#include "provision/provision_pass.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmere::provision {
namespace {

namespace fs = std::filesystem;
using testing::ProvisionHome;
using testing::make_standin_variant;
using testing::read_bytes;
using ::testing::EndsWith;
using ::testing::HasSubstr;

PassSetup setup_for(ProvisionHome const& h, bool with_bundled = true)
{
    return { h.managed, with_bundled ? std::optional<fs::path>(h.bundled) : std::nullopt,
             [](std::chrono::milliseconds) {} };
}

TEST(ProvisionPass, NothingBundledAndNothingManagedIsTheNoSidecarForm)
{
    ProvisionHome h;
    auto report = provision_pass_with(setup_for(h, false), std::nullopt, false);
    EXPECT_EQ(report.status, "no_sidecar");
    EXPECT_EQ(report.action, "none");
    EXPECT_EQ(report.detail, "no bundled agentd next to the app executable");
    EXPECT_EQ(report.firewall_state, "not_applicable");
    EXPECT_EQ(startup_pass_line(report),
              "[provision] startup pass: status=no_sidecar action=none bundled= installed= service=\n");
    auto json = to_json(report);
    EXPECT_EQ(common::dump_json(json),
              R"({"status":"no_sidecar","action":"none","bundled_version":"","installed_version":"","service_state":"",)"
              R"("provisioning":{"state":"","reason_code":"","message":"","next_action":""},"host_integration_state":"unknown",)"
              R"("host_integration_router_config_changed":false,"host_integration_current_session_attachment":"unknown",)"
              R"("host_integration_teaching":"unknown","supported_host_integrations":null,"installed_build_diverges":false,)"
              R"("install_removed_at_restart":false,"firewall_state":"not_applicable",)"
              R"("detail":"no bundled agentd next to the app executable"})");
    EXPECT_EQ(json.begin().key(), "status");
    EXPECT_TRUE(json["supported_host_integrations"].is_null());
}

TEST(ProvisionPass, FreshInstallThenKeepThenDivergedBuild)
{
    ProvisionHome h;
    make_standin_variant(h.bundled, "1.4.0", "3f2a9c1");

    auto first = provision_pass_with(setup_for(h), std::nullopt, false);
    EXPECT_EQ(first.status, "provisioned") << first.detail;
    EXPECT_EQ(first.action, "install");
    EXPECT_EQ(first.service_state, "runtime_ready");
    EXPECT_EQ(first.bundled_version, "1.4.0");
    EXPECT_EQ(first.installed_version, "1.4.0");
    EXPECT_EQ(read_bytes(h.managed), read_bytes(h.bundled));
    struct stat info {};
    ASSERT_EQ(::stat(h.managed.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    for (auto name : { "qm", "quillmere" })
        EXPECT_EQ(fs::read_symlink(h.bin / name), h.managed) << name;
    // No staging file outlives the pass.
    for (auto const& entry : fs::directory_iterator(h.bin))
        EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr("staging")));

    auto second = provision_pass_with(setup_for(h), std::nullopt, false);
    EXPECT_EQ(second.status, "ready") << second.detail;
    EXPECT_EQ(second.action, "keep");

    make_standin_variant(h.bundled, "1.4.0", "99aa00b");
    ::testing::internal::CaptureStderr();
    auto third = provision_pass_with(setup_for(h), std::nullopt, false);
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(third.status, "failed");
    EXPECT_EQ(third.action, "diverged");
    EXPECT_TRUE(third.installed_build_diverges);
    EXPECT_THAT(err, HasSubstr("[provision] build divergence at " + h.managed.string()
                               + ": installed build 3f2a9c1 != bundled build 99aa00b, both 1.4.0."));
    // Nothing was copied over the diverged copy.
    EXPECT_NE(read_bytes(h.managed), read_bytes(h.bundled));
}

TEST(ProvisionPass, OlderManagedCopyIsUpgradedAndSameVersionWithoutRevisionIsKept)
{
    struct Case {
        std::string managed_version, managed_git, bundled_version, bundled_git, status, action;
    };
    Case cases[] = {
        { "1.3.9", "aaaa111", "1.4.0", "bbbb222", "provisioned", "upgrade" },
        { "1.4.0-rc.2", "", "1.4.0", "", "provisioned", "upgrade" },
        { "1.4.0", "", "1.4.0", "cccc333", "ready", "keep" },
        { "1.5.0", "aaaa111", "1.4.0", "aaaa111", "ready", "keep" },
        { "garbage", "", "1.4.0", "", "provisioned", "install" },
    };
    for (auto const& c : cases) {
        ProvisionHome h;
        make_standin_variant(h.managed, c.managed_version, c.managed_git);
        make_standin_variant(h.bundled, c.bundled_version, c.bundled_git);
        auto report = provision_pass_with(setup_for(h), std::nullopt, false);
        EXPECT_EQ(report.status, c.status) << c.managed_version << " " << report.detail;
        EXPECT_EQ(report.action, c.action) << c.managed_version;
        if (c.action != "keep") {
            EXPECT_EQ(read_bytes(h.managed), read_bytes(h.bundled)) << c.managed_version;
        }
    }
}

TEST(ProvisionPass, AForeignFileAtTheTerminalCommandIsLeftAloneAndNamed)
{
    ProvisionHome h;
    make_standin_variant(h.bundled, "1.4.0", "3f2a9c1");
    fs::create_directories(h.bin);
    testing::write_bytes(h.bin / "quillmere", "#!/bin/sh\necho mine\n");
    auto report = provision_pass_with(setup_for(h), std::nullopt, false);
    EXPECT_EQ(report.status, "failed");
    EXPECT_THAT(report.detail, EndsWith("; terminal command entry: " + (h.bin / "quillmere").string()
                                        + " already exists and is not an Quillmere link"));
    EXPECT_EQ(read_bytes(h.bin / "quillmere"), "#!/bin/sh\necho mine\n");
    EXPECT_EQ(fs::read_symlink(h.bin / "qm"), h.managed);
}

TEST(ProvisionPass, HelperFailuresBecomeFailedReports)
{
    struct Case {
        common::Json rule;
        std::string detail_part;
        std::string status;
    };
    Case cases[] = {
        { { { "cli", { "setup-helper" } }, { "stdout", "progress\n{not json\n" }, { "stderr", "helper broke\n" } },
          "setup-helper returned no JSON (", "failed" },
        { { { "cli", { "setup-helper" } }, { "stdout", "{\"status\":\"failed\",\"message\":\"no room\"}\n" } },
          "no room", "failed" },
        // A blocked host integration is not a failure of the pass.
        { { { "cli", { "setup-helper" } },
            { "stdout", "{\"status\":\"failed\",\"setup_state\":\"runtime_ready\",\"message\":\"host blocked\","
                        "\"host_integrations\":[{\"state\":\"blocked\"}]}\n" } },
          "host blocked", "provisioned" },
    };
    for (auto const& c : cases) {
        ProvisionHome h;
        make_standin_variant(h.bundled, "1.4.0", "3f2a9c1");
        h.script({ { "rules", common::Json::array({ c.rule }) } });
        auto report = provision_pass_with(setup_for(h), std::nullopt, false);
        EXPECT_EQ(report.status, c.status) << report.detail;
        EXPECT_THAT(report.detail, HasSubstr(c.detail_part));
        EXPECT_EQ(report.action, "install");
    }
    {
        ProvisionHome h;
        make_standin_variant(h.bundled, "1.4.0", "3f2a9c1");
        h.script({ { "rules", common::Json::array({ { { "cli", { "setup-helper" } }, { "stdout", "{not json\n" },
                                                      { "stderr", "helper broke\n" } } }) } });
        auto report = provision_pass_with(setup_for(h), std::nullopt, false);
        EXPECT_THAT(report.detail, HasSubstr("; stderr: helper broke"));
    }
}

TEST(ProvisionPass, AStaleStagingLinkIsReplacedNotFollowed)
{
    ProvisionHome h;
    make_standin_variant(h.bundled, "1.4.0", "3f2a9c1");
    fs::create_directories(h.bin);
    auto victim = h.home.path() / "victim";
    testing::write_bytes(victim, "keep me");
    auto staging = h.bin / (".quillmere-agentd.staging-" + std::to_string(::getpid()));
    fs::create_symlink(victim, staging);
    ASSERT_TRUE(stage_binary(h.bundled, staging));
    EXPECT_EQ(read_bytes(victim), "keep me");
    EXPECT_FALSE(fs::is_symlink(staging));
    EXPECT_EQ(read_bytes(staging), read_bytes(h.bundled));
}

// A staging copy a crash cut short goes at the next pass, whatever pid it
// names, unless that process of ours is still at work on it.
TEST(ProvisionPass, StaleStagingCopiesGoAtThePass)
{
    ProvisionHome h;
    fs::create_directories(h.bin);
    pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    auto dead = std::to_string(ended);
    auto ours = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool stays;
    } const cases[] = {
        { ".quillmere-agentd.staging-" + dead, false },
        { ".quillmere-agentd.staging-" + dead + "-restore", false },
        { ".quillmere-cli.staging-" + dead + "-qm", false },
        { ".quillmere-agentd.staging-", false }, // names no process at all
        { ".quillmere-agentd.staging-" + ours, true },
        { ".quillmere-agentd.staging-" + ours + "-align", true },
        { "quillmere-agentd", true },
        { ".quillmere-agentd.old-" + dead, true },
    };
    for (auto const& c : cases)
        testing::write_bytes(h.bin / c.name, "partial");
    ::testing::internal::CaptureStderr();
    // The managed copy here is no daemon, so the pass itself fails; the
    // clearing comes first all the same.
    EXPECT_EQ(provision_pass_with(setup_for(h, false), std::nullopt, false).status, "failed");
    auto said = ::testing::internal::GetCapturedStderr();
    for (auto const& c : cases) {
        EXPECT_EQ(fs::exists(h.bin / c.name), c.stays) << c.name;
        EXPECT_EQ(said.find("[provision] removed the stale staging copy " + c.name + "\n") != std::string::npos, !c.stays)
            << c.name << ": " << said;
    }
}

TEST(ProvisionPass, CopyCheckNamesAMismatch)
{
    ProvisionHome h;
    make_standin_variant(h.bundled, "1.4.0", "3f2a9c1");
    make_standin_variant(h.managed, "1.4.0", "3f2a9c2");
    auto verdict = verify_copied_binary_matches_sidecar(h.bundled, h.managed);
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error(), "the installed runtime does not match the Desktop-bundled runtime");
    auto missing = verify_copied_binary_matches_sidecar(h.bundled, h.bin / "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "could not read runtime bytes at " + (h.bin / "absent").string());
}

TEST(CliEntries, OutcomesOfTheTwoLinks)
{
    struct Case {
        char const* name;
        std::function<void(ProvisionHome&)> prepare;
        std::string status;
        std::string note_part;
    };
    Case cases[] = {
        { "fresh", [](ProvisionHome&) {}, "provisioned", "" },
        { "relative link counts", [](ProvisionHome& h) {
              fs::create_symlink("quillmere-agentd", h.bin / "quillmere");
              fs::create_symlink(h.managed, h.bin / "qm");
          }, "ready", "" },
        { "foreign link", [](ProvisionHome& h) { fs::create_symlink("/usr/bin/true", h.bin / "qm"); }, "blocked",
          "/qm is already linked to another program" },
        { "not on PATH", [](ProvisionHome&) { ::setenv("PATH", "/usr/bin:/bin", 1); }, "blocked",
          "the terminal command folder is not available on PATH" },
    };
    for (auto& c : cases) {
        ProvisionHome h;
        fs::create_directories(h.bin);
        testing::write_bytes(h.managed, "#!/bin/sh\n");
        fs::permissions(h.managed, fs::perms(0755));
        c.prepare(h);
        auto outcome = provision_cli_entries(h.managed);
        EXPECT_EQ(outcome.status, c.status) << c.name << ": " << outcome.note;
        EXPECT_THAT(outcome.note, HasSubstr(c.note_part)) << c.name;
        EXPECT_EQ(outcome.failure_note().empty(), c.status != "blocked") << c.name;
        // Links made in this run stay even when the outcome is blocked.
        EXPECT_TRUE(fs::is_symlink(h.bin / "quillmere")) << c.name;
    }
}

TEST(CliEntries, ATemporaryFolderSettingThatNamesNoFolderStillPlacesBothLinks)
{
    ProvisionHome h;
    fs::create_directories(h.bin);
    testing::write_bytes(h.managed, "#!/bin/sh\n");
    fs::permissions(h.managed, fs::perms(0755));
    quillmere::testing::ScopedEnv tmp("TMPDIR", (h.home.path() / "no-such-folder").string());
    EXPECT_EQ(current_cli_entry_paths(), (std::vector<fs::path> { h.bin / "qm", h.bin / "quillmere" }));
    auto outcome = provision_cli_entries(h.managed);
    EXPECT_EQ(outcome.status, "provisioned") << outcome.note;
    EXPECT_TRUE(fs::is_symlink(h.bin / "qm"));
}

}
}

namespace quillmere::provision {
namespace {

TEST(ProvisionPass, AnOlderServiceStillAnsweringFailsThePass)
{
    struct Case {
        std::string managed_version, action, words;
    };
    Case cases[] = {
        { "1.3.0", "upgrade", "still answering after this app updated to 1.4.0; restarting the service did not take" },
        { "1.4.0", "keep", "still answering while this app already had 1.4.0; restarting the service did not take" },
    };
    for (auto const& c : cases) {
        testing::ProvisionHome h;
        testing::make_standin_variant(h.managed, c.managed_version, "aaaa111");
        testing::make_standin_variant(h.bundled, "1.4.0", "aaaa111");
        h.script({ { "rules", common::Json::array({ { { "cli", { "setup-helper", R"({"op":"probe"})" } },
                                                      { "stdout", R"({"setup_state":"runtime_ready","detected_versions":{"running_daemon":"0.9.0"}})" "\n" } } }) } });
        ::testing::internal::CaptureStderr();
        auto report = provision_pass_with({ h.managed, h.bundled, [](std::chrono::milliseconds) {} }, std::nullopt, false);
        auto err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(report.status, "failed") << c.action;
        EXPECT_EQ(report.action, c.action);
        EXPECT_EQ(report.service_state, "runtime_stale_version");
        EXPECT_EQ(report.detail, "an older Quillmere background service (0.9.0) is " + c.words);
        if (c.action == "keep") {
            EXPECT_THAT(err, ::testing::HasSubstr("[provision] the runtime answering on this computer is older than 1.4.0, "
                                                  "while the managed runtime needs no file change (keep)"));
        }
    }
}

}
}
