#include "provision/build_identity.h"
#include "provision/helper_outcome.h"
#include "provision/provision_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere::provision {
namespace {

TEST(BuildIdentity, ParsesVersionOutputs)
{
    // When parses is false the numbers and lists are filler, because the loop moves on before
    // comparing them.
    struct Case {
        std::string text;
        bool parses;
        std::uint64_t major, minor, patch;
        std::vector<std::string> pre;
        std::optional<std::string> git;
    };
    Case cases[] = {
        { "quillmere-agentd 1.4.0-rc.2+build.9 (git 3F2A9C1)", true, 1, 4, 0, { "rc", "2" }, "3f2a9c1" },
        { "quillmere-agentd 1.2.3", true, 1, 2, 3, {}, std::nullopt },
        { "v1.2.3", false, 0, 0, 0, {}, std::nullopt },
        { "tool 1.2", false, 0, 0, 0, {}, std::nullopt },
        { "tool 1.2.3.4", false, 0, 0, 0, {}, std::nullopt },
        { "tool 1.2.3-", true, 1, 2, 3, {}, std::nullopt },
        { "tool 18446744073709551616.0.0", false, 0, 0, 0, {}, std::nullopt },
        { "tool 1.2.3 git abc1234,", true, 1, 2, 3, {}, "abc1234" },
        { "tool 1.2.3 (git abc1234),", true, 1, 2, 3, {}, std::nullopt },
        { "tool 1.2.3 git xyz git abc", true, 1, 2, 3, {}, std::nullopt },
        { "tool 01.002.3-alpha..1", true, 1, 2, 3, { "alpha", "", "1" }, std::nullopt },
        // Any Unicode white space separates the words, not only ASCII's.
        { "quillmere-agentd\u00a01.2.3\u2003(git\u3000abc1234)", true, 1, 2, 3, {}, "abc1234" },
        { "tool\u20091.2.3", true, 1, 2, 3, {}, std::nullopt },
    };
    for (auto const& c : cases) {
        auto parsed = parse_build_identity(c.text);
        // ASSERT rather than EXPECT, since a row that parses when it should not would otherwise be
        // compared with filler values.
        ASSERT_EQ(parsed.has_value(), c.parses) << c.text;
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->major, c.major) << c.text;
        EXPECT_EQ(parsed->minor, c.minor) << c.text;
        EXPECT_EQ(parsed->patch, c.patch) << c.text;
        EXPECT_EQ(parsed->pre_release, c.pre) << c.text;
        EXPECT_EQ(parsed->git_sha, c.git) << c.text;
    }
}

TEST(BuildIdentity, PrecedenceFollowsSemanticVersioning)
{
    // Listed from oldest to newest, and each neighbouring pair is checked in both directions. The
    // pairs cover a longer list against its prefix, a number against a word, 2 against 11 by
    // value, a release against its candidate, and minor 10 against minor 0.
    std::vector<std::string> ascending = { "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",      "1.0.0", "1.0.1", "1.10.0" };
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        auto low = *parse_build_identity(ascending[i]);
        auto high = *parse_build_identity(ascending[i + 1]);
        EXPECT_EQ(low.relation_to(high), BuildRelation::Older) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_EQ(high.relation_to(low), BuildRelation::Newer) << ascending[i + 1] << " > " << ascending[i];
    }
    auto abc = *parse_build_identity("1.2.3 (git abc)");
    auto def = *parse_build_identity("1.2.3 (git def)");
    auto bare = *parse_build_identity("1.2.3");
    // Equal versions with two different revisions diverge, but a build that names no revision is
    // taken as the same as one that does.
    EXPECT_EQ(abc.relation_to(def), BuildRelation::Diverged);
    EXPECT_EQ(abc.relation_to(bare), BuildRelation::Same);
    EXPECT_EQ(abc.version(), "1.2.3");
}

TEST(BuildIdentity, ClassifiesReportedRuntimes)
{
    auto reference = *parse_build_identity("1.0.0");
    struct Case {
        std::vector<std::string> versions;
        ReportedRuntimes outcome;
    };
    // The mixed rows fix the priority: an older entry wins even after an equal one, and a newer
    // entry is not lowered by an equal one that follows. Text without a word that starts with a
    // digit leaves the result at None.
    Case cases[] = {
        { {}, ReportedRuntimes::None },
        { { "garbage", "v2" }, ReportedRuntimes::None },
        { { "1.0.0", "0.9.0" }, ReportedRuntimes::Older },
        { { "2.0.0", "1.0.0" }, ReportedRuntimes::Newer },
        { { "1.0.0 (git aa)" }, ReportedRuntimes::Equal },
    };
    for (auto const& c : cases)
        EXPECT_EQ(classify_reported_runtimes(c.versions, reference), c.outcome);
    // The input order and the original strings are kept, and the pre-release 0.1.0-x counts as
    // older by its minor number.
    EXPECT_EQ(runtimes_older_than({ "0.9.0", "1.0.0", "0.1.0-x", "nope" }, reference),
              (std::vector<std::string> { "0.9.0", "0.1.0-x" }));
}

TEST(BuildIdentity, ReadsTheStandinsBakedIdentityAndNamesFailures)
{
    testing::ProvisionHome h;
    // The version and revision are given separately here, yet must come back together from one
    // --version run.
    testing::make_standin_variant(h.bundled, "2.5.1-beta.3", "00ff00a");
    auto identity = binary_identity(h.bundled);
    ASSERT_TRUE(identity) << identity.error();
    EXPECT_EQ(identity->version(), "2.5.1");
    EXPECT_EQ(identity->pre_release, (std::vector<std::string> { "beta", "3" }));
    EXPECT_EQ(identity->git_sha, "00ff00a");

    auto missing = binary_identity(h.app_dir / "absent");
    ASSERT_FALSE(missing);
    // The rest of the message comes from the process layer, so just the prefix that names the
    // command is fixed.
    EXPECT_THAT(missing.error(), ::testing::StartsWith("spawn " + (h.app_dir / "absent").string() + " --version: "));

    // This rule replaces the baked --version reply. The expected error shows that the white space
    // around the output is trimmed before it is quoted.
    h.script({ { "rules", common::Json::array({ { { "cli", { "--version" } }, { "stdout", "  weird output \n" } } }) } });
    auto weird = binary_identity(h.bundled);
    ASSERT_FALSE(weird);
    EXPECT_EQ(weird.error(), "unparseable version output: weird output");
}

TEST(HelperOutcome, ReadsAnswerLinesWithDefaults)
{
    // Progress text before the answer, indentation and a carriage return must not hide the JSON
    // line. Fields the answer leaves out read as "unknown", while the list of supported
    // integrations stays absent.
    auto progress = helper_outcome_from_output("working...\n   {\"status\":\"ok\"}\r\n", "");
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->status, "ok");
    EXPECT_EQ(progress->host_integration_state, "unknown");
    EXPECT_EQ(progress->current_session_attachment, "unknown");
    EXPECT_EQ(progress->teaching, "unknown");
    EXPECT_FALSE(progress->supported_host_integrations);

    // The valid first line does not rescue the broken one after it: the whole answer fails, and
    // the error carries the trimmed stderr text.
    auto broken = helper_outcome_from_output("{\"status\":\"ok\"}\n{broken\n", " oops \n");
    ASSERT_FALSE(broken);
    EXPECT_THAT(broken.error(), ::testing::StartsWith("setup-helper returned no JSON ("));
    EXPECT_THAT(broken.error(), ::testing::EndsWith("; stderr: oops"));

    EXPECT_FALSE(helper_outcome_from_output("no answer here\n", ""));

    // White space is Unicode's: a no-break space before the answer or as a
    // whole reported version is white space too.
    auto spaced = helper_outcome_from_output(
        "working...\n\u00a0{\"status\":\"ok\",\"detected_versions\":{\"running_daemon\":\"\u2003\"}}\n", "");
    ASSERT_TRUE(spaced) << spaced.error();
    EXPECT_EQ(spaced->status, "ok");
    EXPECT_TRUE(spaced->running_versions.empty());

    // A blank running version is dropped. The search path list takes the path version first and
    // current_version second, and the number in the supported list is skipped while its strings
    // are kept.
    auto full = helper_outcome_from_output(
        R"({"detected_versions":{"running_daemon":"  ","path_quillmere_agentd":"1.0.0"},"current_version":"1.1.0",)"
        R"("provisioning":{"state":"FAILED"},"host_integrations":[],"supported_host_integrations":[1,"a","b"]})",
        "");
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->running_versions.empty());
    EXPECT_EQ(full->search_path_versions, (std::vector<std::string> { "1.0.0", "1.1.0" }));
    EXPECT_EQ(full->provisioning.state, "FAILED");
    EXPECT_EQ(full->provisioning.reason_code, "");
    EXPECT_EQ(full->host_integration_state, "unknown");
    EXPECT_EQ(full->supported_host_integrations, (std::vector<std::string> { "a", "b" }));

    // An empty supported list is present but empty, which differs from the absent list of the
    // first case above. current_version alone is enough to fill the search path list.
    auto only_current = helper_outcome_from_output(R"({"current_version":"3.0.0","supported_host_integrations":[]})", "");
    ASSERT_TRUE(only_current);
    EXPECT_EQ(only_current->search_path_versions, (std::vector<std::string> { "3.0.0" }));
    EXPECT_EQ(only_current->supported_host_integrations, std::vector<std::string> {});
}

TEST(HelperOutcome, HostRowsReadLenientlyAndWriteTheirKnownForm)
{
    struct Case {
        std::string row;
        std::string written;
        bool unreadable_target;
    };
    // The tail of fields that are written even when the row does not give them, shared by the
    // expected texts so that each case shows just its own difference.
    std::string const base = R"("stage":"","detected":false,"teaching":"","live_attachment":"","reason_code":"","next_action_kind":"","next_action":"","blocked_detail":"")";
    // A null target or one given as an object is flagged unreadable and left out; the two-string
    // array is read and written back as an object. Values of the wrong type fall back, so "true"
    // as text reads as false and a numeric stop_hook vanishes. A row that is not an object gives
    // an empty host.
    Case cases[] = {
        { R"({"host":"a","vrq_target":null})", R"({"host":"a","host_name":"",)" + base + "}", true },
        { R"({"host":"a","vrq_target":{"home":"h","profile":"p","x":1}})", R"({"host":"a","host_name":"",)" + base + "}", true },
        { R"({"host":"a","vrq_target":["h","p"]})", R"({"host":"a","host_name":"","vrq_target":{"home":"h","profile":"p"},)" + base + "}", false },
        { R"({"host":"a","detected":"true","stop_hook":5,"capability":false,"session_adapter":{},"runtime_observations":[],"setup_message":"m"})",
          R"({"host":"a","host_name":"","runtime_observations":[],)" + base + R"(,"capability":false,"session_adapter":{}})", false },
        { R"("text")", R"({"host":"","host_name":"",)" + base + "}", false },
    };
    for (auto const& c : cases) {
        auto row = host_integration_row_from_json(*common::parse_json(c.row));
        EXPECT_EQ(common::dump_json(to_json(row)), c.written) << c.row;
        EXPECT_EQ(row.vrq_target_unreadable, c.unreadable_target) << c.row;
    }
    // A null generation is accepted as absent. Of the three profiles just the first survives,
    // since 3 is not an object and the last has no change.
    auto state = vrq_install_state_from_json(*common::parse_json(
        R"({"state":"current","generation":null,"other_profiles":[{"profile":"w","change":"updated"},3,{"profile":"x"}]})"));
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->generation);
    ASSERT_EQ(state->other_profiles.size(), 1u);
    // A generation that is present but negative or textual rejects the whole state, unlike the
    // null above.
    EXPECT_FALSE(vrq_install_state_from_json(*common::parse_json(R"({"state":"current","generation":-1})")));
    EXPECT_FALSE(vrq_install_state_from_json(*common::parse_json(R"({"state":"current","generation":"7"})")));

    // The install state is ignored unless the answer also declares supports_vrq_unified_install,
    // as the next answer does.
    auto answer = helper_outcome_from_output(
        R"({"host_integrations":[{"host":"a","vrq_install_state":{"state":"current"}}]})", "");
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->host_integrations[0].vrq_install_state);
    auto unified = helper_outcome_from_output(
        R"({"supports_vrq_unified_install":true,"host_integrations":[{"host":"a","state":"blocked","vrq_install_state":{"state":"current"}}]})", "");
    ASSERT_TRUE(unified);
    EXPECT_TRUE(unified->host_integrations[0].vrq_install_state);
    // The top-level state is taken from the row here, as the answer gives none of its own.
    EXPECT_EQ(unified->host_integration_state, "blocked");
}

TEST(HelperOutcome, RequestsAndTheBoundedProbe)
{
    // The request is compared as exact text, so the key order counts, and a missing host must
    // appear as null rather than be left out.
    EXPECT_EQ(install_request(std::nullopt, false),
              R"({"op":"install","confirm":true,"host_integration":null,"force_host_integration":false})");
    EXPECT_EQ(install_request("claude-code", true),
              R"({"op":"install","confirm":true,"host_integration":"claude-code","force_host_integration":true})");

    testing::ProvisionHome h;
    testing::make_standin_variant(h.bundled, "1.0.0", "abc");
    // A large answer is read while the helper runs, not mistaken for silence.
    std::string big(300000, 'x');
    // The first rule serves one call with 300000 bytes of noise before the answer. The second call
    // gets a 5 second delay, past the 3 second bound named in the expected error.
    h.script({ { "rules", common::Json::array({ { { "cli", { "setup-helper" } }, { "times", 1 },
                                                  { "stdout", big + "\n{\"status\":\"ok\",\"setup_state\":\"runtime_ready\"}\n" } },
                                                { { "cli", { "setup-helper" } }, { "delay_ms", 5000 } } }) } });
    auto large = run_setup_helper_bounded(h.bundled, h.home.path());
    ASSERT_TRUE(large) << large.error();
    EXPECT_EQ(large->setup_state, "runtime_ready");
    auto slow = run_setup_helper_bounded(h.bundled, std::nullopt);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error(), "setup-helper did not answer within 3s");
}

// An install whose helper takes longer than a probe may (a slow download)
// is waited for, not stopped and reported as failed.
TEST(HelperOutcome, AnInstallIsWaitedForPastAProbesBound)
{
    testing::ProvisionHome h;
    testing::make_standin_variant(h.bundled, "1.0.0", "abc");
    // 31 seconds is far beyond the probe's 3, so this passes just when setup_install waits longer
    // than a probe would. The test takes at least that long to run.
    h.script({ { "rules", common::Json::array({ { { "cli", { "setup-helper" } }, { "delay_ms", 31000 },
                                                  { "stdout", "{\"status\":\"ok\",\"setup_state\":\"runtime_ready\"}\n" } } }) } });
    auto installed = setup_install(h.bundled, std::nullopt, false);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(installed->setup_state, "runtime_ready");
}

TEST(HelperOutcome, WaitRuntimeReadyKeepsTheLastAnswer)
{
    testing::ProvisionHome h;
    testing::make_standin_variant(h.bundled, "1.0.0", "abc");
    h.script({ { "rules", common::Json::array({ { { "cli", { "setup-helper" } },
                                                  { "stdout", "{\"setup_state\":\"runtime_installed_stopped\"}\n" } } }) } });
    // The pause is injected, so the test counts the waits instead of sleeping through them: 20
    // pauses of 500 ms stand for 10 seconds.
    int pauses = 0;
    auto answer = wait_runtime_ready(h.bundled, [&](std::chrono::milliseconds pause) {
        EXPECT_EQ(pause, std::chrono::milliseconds(500));
        ++pauses;
    });
    ASSERT_TRUE(answer);
    // Running out of tries is not an error; the caller gets the last answer and must look at
    // setup_state itself.
    EXPECT_EQ(answer->setup_state, "runtime_installed_stopped");
    EXPECT_EQ(pauses, 20);
}

}
}
