#include "provision/local_network.h"
#include "provision/provision_commands.h"
#include "provision/provision_fixture.h"
#include "provision/provision_pass.h"
#include "gateway/lease_fixture.h"
#include "gateway/runners.h"

#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere::provision {
namespace {

namespace fs = std::filesystem;

platform::InvokeResult run_mutation(std::string const& command, std::string const& label, gateway::Work<std::string> work)
{
    std::promise<platform::InvokeResult> answer;
    auto future = answer.get_future();
    gateway::desktop_mutation_blocking(command, label, std::move(work),
                                       [&answer](platform::InvokeResult result) { answer.set_value(std::move(result)); });
    return future.get();
}

TEST(ProvisionCommands, ADeviceChangeIsRefusedWhileARemovalHoldsTheLease)
{
    testing::ProvisionHome h;
    auto root = gateway::canonical_mutation_runtime_root();
    ASSERT_TRUE(root);
    auto lease = gateway::testing::valid_lease(*root, gateway::MutationLeaseStage::MonitorSpawned);
    ASSERT_TRUE(gateway::testing::record_lease(*root, lease));
    fs::create_directory(lease.report_path.parent_path());
    gateway::testing::write_text(lease.report_path.parent_path() / "request.v3.json", "{}");
    for (auto const& command : { std::string("desktop_provision_agentd"), std::string("desktop_local_network_retry") }) {
        bool ran = false;
        auto result = run_mutation(command, "agentd provision", [&]() -> std::expected<common::Json, std::string> {
            ran = true;
            return desktop_provision_agentd_work(common::Json::object());
        });
        ASSERT_FALSE(result) << command;
        EXPECT_EQ(result.error(), "Removal is still running. Wait for its saved report before starting another device change.");
        EXPECT_FALSE(ran) << command;
    }
}

TEST(ProvisionCommands, ProvisionBodyReadsItsArgumentsAndAsksForARefresh)
{
    testing::ProvisionHome h;
    orvik_refresh_requested().store(false);
    auto bad = desktop_provision_agentd_work(common::Json { { "forceHostIntegration", "yes" } });
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error(), ::testing::HasSubstr("forceHostIntegration"));
    // The test executable has no daemon beside it and no managed copy: the
    // no-sidecar form, which asks for no refresh.
    auto report = desktop_provision_agentd_work(common::Json { { "hostIntegration", nullptr } });
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["status"], "no_sidecar");
    EXPECT_FALSE(orvik_refresh_requested().load());
}

TEST(ProvisionCommands, LocalNetworkStatusAndRetry)
{
    testing::ProvisionHome h;
    auto status = desktop_local_network_status_work(h.bin / "absent");
    ASSERT_TRUE(status);
    EXPECT_EQ(common::dump_json(*status), R"({"decision":"not_applicable","permission":"not_applicable","busy":false})");
    pass_generation().store(1);
    EXPECT_EQ(common::dump_json(to_json(local_network_access_status())),
              R"({"decision":"not_applicable","permission":"unknown","busy":true})");
    pass_generation().store(0);

    testing::make_standin_variant(h.managed, "1.0.0", "");
    for (auto const& path : { fs::path("quillmere-agentd"), fs::path("relative/agentd"), h.bin, h.bin / "absent" }) {
        auto retry = desktop_local_network_retry_work(path);
        ASSERT_FALSE(retry) << path;
        EXPECT_EQ(retry.error(), "Install the local service before changing its network permission.");
    }
    auto retry = desktop_local_network_retry_work(h.managed);
    ASSERT_TRUE(retry);
    EXPECT_EQ((*retry)["permission"], "not_applicable");
    EXPECT_EQ(pass_generation().load(), 0u);

    ProvisionReport report = ProvisionReport::fail("none", "");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ensure_firewall_rule(report, h.bin / "absent"), "not_applicable");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[firewall] no daemon on this device to make reachable yet (provision status: failed)\n");
    EXPECT_EQ(ensure_firewall_rule(report, h.managed), "not_applicable");
}

// The firewall step builds the product's own daemon paths for the daemon
// program: that program, the managed copy, then the daemon beside the running
// executable, each once (letter case aside); without a program, none.
TEST(ProvisionCommands, TheFirewallStepListsTheProductsOwnDaemonPaths)
{
    testing::ProvisionHome h;
    testing::make_standin_variant(h.managed, "1.0.0", "");
    testing::make_standin_variant(h.bundled, "1.0.0", "");
    auto const other_case = h.bin / "QUILLMERE-AGENTD";
    testing::make_standin_variant(other_case, "1.0.0", "");
    auto const beside = fs::read_symlink("/proc/self/exe").parent_path() / "quillmere-agentd";
    struct Case {
        char const* name;
        fs::path agentd;
        std::vector<fs::path> expected;
    } const cases[] = {
        { "the application's copy", h.bundled, { h.bundled, h.managed, beside } },
        { "the managed copy itself", h.managed, { h.managed, beside } },
        { "the managed copy in other letters", other_case, { other_case, beside } },
        { "a bare command name", "quillmere-agentd", {} },
        { "a missing file", h.bin / "absent", {} },
        { "a folder", h.bin, {} },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(firewall_daemon_paths(c.agentd), c.expected) << c.name;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ensure_firewall_rule(ProvisionReport::fail("none", ""), c.agentd), "not_applicable") << c.name;
        EXPECT_EQ(::testing::internal::GetCapturedStderr().empty(), !c.expected.empty()) << c.name;
    }
}

TEST(ProvisionCommands, StartupPassSettlesAndWritesItsLines)
{
    testing::ProvisionHome h;
    bool settled = false;
    ::testing::internal::CaptureStderr();
    run_startup_provision_pass([&] { settled = true; }, [&] { return h.managed; });
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(settled);
    EXPECT_THAT(err, ::testing::HasSubstr("[provision] startup pass: status=no_sidecar action=none bundled= installed= service=\n"));
    EXPECT_THAT(err, ::testing::HasSubstr("[provision] startup pass: direct local-network access = not_applicable\n"));

    // Refused admission: no pass and no line, but settled all the same.
    auto root = gateway::canonical_mutation_runtime_root();
    ASSERT_TRUE(root);
    ASSERT_TRUE(gateway::testing::record_lease(*root, gateway::testing::valid_lease(*root)));
    settled = false;
    ::testing::internal::CaptureStderr();
    run_startup_provision_pass([&] { settled = true; }, [&] { return h.managed; });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(settled);
}

}
}
