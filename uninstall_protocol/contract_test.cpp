// Bundle paths, the runtime root, modes, and the request's own rules.

#include "uninstall_protocol/removal_fixture.h"

#include <functional>

using namespace quillmere::uninstall_protocol;
using namespace quillmere::uninstall_protocol::testing;
using quillmere::testing::ScopedEnv;
using quillmere::testing::TempHome;

TEST(Contract, ModesAndRandomHex)
{
    TempHome home;
    struct Case {
        char const* text;
        // No value means that the text must be refused.
        std::optional<Mode::Value> mode;
    } cases[] = { { "remove", Mode::Remove }, { "erase", Mode::Erase }, { "Remove", std::nullopt },
                  { " remove", std::nullopt }, { "", std::nullopt } };
    for (auto const& c : cases) {
        auto mode = Mode::parse(c.text);
        ASSERT_EQ(mode.has_value(), c.mode.has_value()) << c.text;
        if (mode) {
            EXPECT_EQ(mode->value, *c.mode);
        } else {
            EXPECT_EQ(mode.error(), kContractError);
        }
    }
    // Pins the length of the shared error text, so an edit that makes it longer or shorter shows
    // up here.
    EXPECT_EQ(kContractError.size(), 97u);
    // 0 and 65 lie just outside the accepted range of 1 to 64 bytes.
    EXPECT_FALSE(secure_random_hex(0).has_value());
    EXPECT_FALSE(secure_random_hex(65).has_value());
    auto hex = secure_random_hex(64).value();
    // Each byte becomes two digits, so 64 bytes give 128.
    EXPECT_EQ(hex.size(), 128u);
    EXPECT_TRUE(is_hex(hex, 128));
    // is_hex takes either case, so lower case needs this check of its own.
    EXPECT_EQ(hex, quillmere::common::to_lower_ascii(hex));
}

TEST(Contract, PathsFromGenerationAndReportPath)
{
    TempHome home;
    // Both cases in one generation show that either is accepted and that the folder name keeps the
    // digits as given.
    auto gen = std::string("0123456789ABCDEF0123456789abcdef");
    auto paths = ReportPaths::for_generation("/srv/rt", gen);
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(paths->directory, fs::path("/srv/rt/quillmere-desktop-removal-" + gen));
    EXPECT_EQ(paths->worker_lock, paths->directory / ".contract-v3.worker-lock");
    // These have 31 digits, 33 digits, and 32 characters of which one is not hex, so the length
    // and the digit checks are each reached.
    for (auto bad : { gen.substr(1), gen + "0", "g" + gen.substr(1) })
        EXPECT_FALSE(ReportPaths::for_generation("/srv/rt", bad).has_value()) << bad;

    // The first two rows name the same file, the second with a doubled separator and an inner ".",
    // and both must pass. Each later row spoils one thing: the file name, the generation's length,
    // the prefix, or the presence of a root above the bundle folder.
    struct Case {
        std::string report;
        bool valid;
    } cases[] = {
        { paths->result.native(), true },
        { "/srv//rt/./quillmere-desktop-removal-" + gen + "/result.json", true },
        { (paths->directory / "Result.json").native(), false },
        { (paths->directory / "request.v3.json").native(), false },
        { "/srv/rt/quillmere-desktop-removal-" + gen.substr(1) + "/result.json", false },
        { "/srv/rt/Quillmere-desktop-removal-" + gen + "/result.json", false },
        { "/srv/rt/other-" + gen + "/result.json", false },
        { "quillmere-desktop-removal-" + gen + "/result.json", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.report);
        auto from = ReportPaths::from_result(c.report);
        // Asserted, so a row with the wrong outcome ends the test before its value is used.
        ASSERT_EQ(from.has_value(), c.valid);
        if (from) {
            EXPECT_TRUE(same_path(from->runtime_root, "/srv/rt"));
        }
    }

    struct Same {
        char const* a;
        char const* b;
        // The ".." row must differ because components are compared without being resolved, and a
        // relative path never equals an absolute one.
        bool same;
    } same_cases[] = { { "/a//b/", "/a/b", true }, { "/a/./b", "/a/b", true }, { "/a/../b", "/b", false },
                       { "./a", "a", false }, { "a/b", "/a/b", false } };
    for (auto const& c : same_cases)
        EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(Contract, RuntimeRootComesThroughTheAccountSeam)
{
    TempHome home;
    auto root = home.path() / ".quillmere-desktop-runtime";
    EXPECT_EQ(canonical_runtime_root_path().value(), root);
    EXPECT_FALSE(canonical_runtime_root().has_value()); // not created here
    fs::create_directory(root);
    // Only bits for group and others count, so a root its owner cannot write to still passes the
    // check.
    fs::permissions(root, fs::perms(0500), fs::perm_options::replace);
    EXPECT_EQ(canonical_runtime_root().value(), root);
    // Write permission comes back because the bundle folder is created inside the root next.
    fs::permissions(root, fs::perms(0700), fs::perm_options::replace);
    // Thirty-two times "a" is a well-formed generation, since "a" is a hex digit.
    auto inside = ReportPaths::for_generation(root, std::string(32, 'a')).value();
    fs::create_directory(inside.directory);
    fs::permissions(inside.directory, fs::perms(0700), fs::perm_options::replace);
    EXPECT_TRUE(validate_canonical_report_paths(inside).has_value());
    // The same generation under the home folder itself. It fails at the comparison of roots,
    // before its bundle folder is looked at, so that folder need not exist.
    auto outside = ReportPaths::for_generation(home.path(), std::string(32, 'a')).value();
    EXPECT_FALSE(validate_canonical_report_paths(outside).has_value());
    // 0750 leaves 050 under the 077 mask, enough to refuse a root that was accepted a moment ago.
    fs::permissions(root, fs::perms(0750), fs::perm_options::replace);
    EXPECT_EQ(canonical_runtime_root().error(), kContractError);
    {
        ScopedEnv relative("QUILLMERE_TEST_ACCOUNT_HOME", "relative/home");
        // A home folder that is not absolute is reported as having no home, not as a passing
        // lookup failure.
        EXPECT_EQ(canonical_runtime_root_path().error(), kNoHomeError);
    }
    EXPECT_FALSE(account_home_and_gid(4000000000u).has_value()); // no such account
}

// Changes one aspect of a valid request at a time. The deadline rows fix the window: equal to
// creation is refused, 120000 ms later is accepted, and 120001 is refused.
TEST(Contract, RequestValidation)
{
    RemovalFixture f;
    f.prepare(f.default_plan());
    // The unchanged request must pass first; otherwise the refusals below would prove nothing
    // about their own change.
    ASSERT_TRUE(validate_request(f.request).has_value());
    struct Case {
        char const* name;
        std::function<void(Request&)> change;
        bool valid;
    } cases[] = {
        { "schema 2", [](Request& r) { r.schema = 2; }, false },
        { "protocol in another case", [](Request& r) { r.protocol[0] = 'Q'; }, false },
        { "generation of 33 digits", [](Request& r) { r.generation += "0"; }, false },
        { "deadline equal to creation", [](Request& r) { r.deadline_unix_ms = r.created_at_unix_ms; }, false },
        { "deadline 120000 later", [](Request& r) { r.deadline_unix_ms = r.created_at_unix_ms + 120000; }, true },
        { "deadline 120001 later", [](Request& r) { r.deadline_unix_ms = r.created_at_unix_ms + 120001; }, false },
        { "creation at 0", [](Request& r) { r.created_at_unix_ms = 0; }, false },
        { "blank identity", [](Request& r) { r.lease_platform_identity = " \t "; }, false },
        { "identity with space around", [](Request& r) { r.lease_platform_identity = " x "; }, true },
        { "copy one byte larger", [](Request& r) { r.runtime_worker.size += 1; }, false },
        { "copy digest in upper case",
          [](Request& r) {
              // The digest still stands for the same bytes, so only the case of its letters can
              // cause the refusal.
              for (auto& c : r.runtime_worker.sha256)
                  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          },
          false },
        { "both copies at one path", [](Request& r) { r.runtime_recovery_worker.path = r.runtime_worker.path; }, false },
        { "copy one folder below",
          [](Request& r) {
              // The file name stays the same and only the folder changes, which shows that a copy
              // must lie directly in its expected folder.
              r.runtime_worker.path = r.runtime_worker.path.parent_path() / "sub" / r.runtime_worker.path.filename();
          },
          false },
        { "copy named by the prefix without its hyphen",
          [](Request& r) { r.runtime_worker.path = r.runtime_worker.path.parent_path() / "quillmere-agentd-controlled"; },
          false },
        { "report path of another generation",
          [&](Request& r) {
              // This report path is well formed by itself; it is refused because its generation is
              // not the one the request carries.
              r.report_path = r.runtime_root / ("quillmere-desktop-removal-" + std::string(32, 'e')) / "result.json";
          },
          false },
        { "runtime root other than the report's", [&](Request& r) { r.runtime_root = f.home.path(); }, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts from a fresh copy, so no change carries over to the next.
        auto request = f.request;
        c.change(request);
        auto result = validate_request(request);
        EXPECT_EQ(result.has_value(), c.valid);
    }
}

// Shows which optional fields go with which kind: stop_service needs a known service kind, an
// inspection needs a reason, and remove_file must not have one. The target may hold 32768 bytes,
// one more is refused, and white space alone counts as empty.
TEST(Contract, ActionSpecRules)
{
    TempHome home;
    auto base = ActionSpec { std::string(64, 'a'), ActionKind::RemoveFile, "/t", std::nullopt, std::nullopt };
    struct Case {
        char const* name;
        std::function<void(ActionSpec&)> change;
        bool valid;
    } cases[] = {
        { "plain", [](ActionSpec&) {}, true },
        { "stop_service with a known kind",
          [](ActionSpec& s) {
              // The kind and its service kind are set together, since stop_service without one is
              // refused in a later row.
              s.kind = ActionKind::StopService;
              s.service_kind = "systemd_user";
          },
          true },
        { "stop_service with a kind in another case",
          [](ActionSpec& s) {
              // Differs from the accepted row only in its capital letter, so service kinds are
              // matched by exact case.
              s.kind = ActionKind::StopService;
              s.service_kind = "Systemd_user";
          },
          false },
        { "stop_service without a kind", [](ActionSpec& s) { s.kind = ActionKind::StopService; }, false },
        { "remove_file with a reason", [](ActionSpec& s) { s.reason = "why"; }, false },
        { "inspection without a reason", [](ActionSpec& s) { s.kind = ActionKind::InspectIntegration; }, false },
        { "target of 32768 bytes", [](ActionSpec& s) { s.target = std::string(32768, 't'); }, true },
        { "target of 32769 bytes", [](ActionSpec& s) { s.target = std::string(32769, 't'); }, false },
        { "target of spaces and tabs", [](ActionSpec& s) { s.target = " \t "; }, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto spec = base;
        c.change(spec);
        EXPECT_EQ(validate_action_spec(spec).has_value(), c.valid);
    }

    // The reader names what a newer worker's plan would carry.
    auto unknown_kind = action_spec_from_json(parse_record_json(
        R"({"id":")" + std::string(64, 'a') + R"(","kind":"stop_daemon","target":"x","service_kind":null})").value());
    ASSERT_FALSE(unknown_kind.has_value());
    // Looks for part of the message only, leaving the rest of its wording free to change.
    EXPECT_NE(unknown_kind.error().find("unknown variant"), std::string::npos);
    // The kind is a known one here, so the extra key "x" is what the reader must object to.
    auto unknown_key = action_spec_from_json(parse_record_json(
        R"({"id":")" + std::string(64, 'a') + R"(","kind":"remove_file","target":"x","service_kind":null,"x":1})").value());
    ASSERT_FALSE(unknown_key.has_value());
    EXPECT_NE(unknown_key.error().find("unknown field"), std::string::npos);
}
