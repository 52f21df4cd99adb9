#include "app/command_handler.h"
#include "app/command_bodies.h"
#include "app/command_catalog.h"
#include "app/testing/handler_harness.h"
#include "daemon_link/projection_state.h"
#include "features/focus/drop_scope.h"
#include "gateway/admission.h"
#include "gateway/diagnostics.h"
#include "gateway/external_open.h"
#include "gateway/lease_fixture.h"
#include "provision/startup_pass.h"
#include "standin/testing/standin_process.h"
#include "common/pools.h"
#include "common/testing/temp_home.h"

#include "command_tables.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using common::Json;
using platform::InvokeResult;

// Gives each test its own home, diagnostics directory and handler, so a log line or lease left by
// one test is not met by the next.
class HandlerTest : public ::testing::Test {
protected:
    // The order of these members matters, since they are initialised from top to bottom: the
    // directory path needs the home, and the variable must be set before the harness builds its
    // handler. Destruction runs in reverse, so the harness goes before the environment and the
    // home it worked in.
    quillmere::testing::TempHome home;
    fs::path diag = home.path() / "diag";
    quillmere::testing::ScopedEnv dir { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", diag.string() };
    app::testing::HandlerHarness shell;

    // Waits up to ten seconds for the answer, so it suits bodies on any thread, but it can't show
    // that an answer came late or that a name was turned away. Tests of those call invoke on the
    // handler directly.
    InvokeResult call(std::string const& name, Json args) { return shell.call(name, std::move(args), std::chrono::seconds(10)); }

    // The root on which leases and locks are recorded. A root that can't be resolved makes value()
    // throw, which fails the test instead of letting it record a lease somewhere else.
    fs::path root() { return gateway::canonical_mutation_runtime_root().value(); }
};

TEST_F(HandlerTest, EveryRegistryCommandHasABodyAndAnswers)
{
    // Every name the page may invoke reaches a body of its own, and each
    // call is answered (the harness fails one that is not handled or gives
    // no answer). The first orvik waits for the start-up provisioning pass,
    // which this process never runs.
    provision::mark_startup_provision_settled();
    // Walks the generated list of the page's names, not the catalogue, so a command known to the
    // page but absent from the backend shows up here by name.
    for (auto name : generated::kShellCommands) {
        EXPECT_NE(find_body(name), nullptr) << name << " has no body";
        // One set of arguments serves the whole list, because decoding ignores keys a command
        // doesn't use.
        Json args { { "orvikId", "orvik-1" }, { "groupId", "group-1" } };
        // The group commands decode every argument before their gate.
        if (name.starts_with("desktop_group_"))
            args.update(Json { { "body", "hi" }, { "fanoutId", "f" }, { "includeMembers", true },
                               { "filePath", "/nowhere" }, { "allowCharge", false }, { "name", "n" },
                               { "contactId", "c" }, { "decision", "accept" }, { "pendingConfirmationId", "p" },
                               { "choice", "confirm" }, { "toolName", "group_rename" }, { "arguments", Json::object() } });
        // The result is dropped on purpose: a refusal counts as an answer just as much as a
        // success does.
        call(std::string(name), args);
    }
    // Shows that the lookup can fail, without which the null checks in the loop would prove
    // nothing.
    EXPECT_EQ(find_body("desktop_no_such_command"), nullptr);
}

// A body whose worker dies answers "<label> worker stopped: ..." with its
// catalogue label: the labels the owner's texts name.
TEST(CommandCatalog, WorkerLabelsAreTheOnesTheirFailuresName)
{
    // The label is the first part of the text built for a body that throws. With the label "shift
    // digest" and an exception saying "boom", the answer reads: shift digest worker stopped: task
    // panicked with message "boom". Changing a label therefore changes what the user is told.
    struct Case {
        char const* command;
        char const* label;
    } const cases[] = {
        { "desktop_provision_agentd", "agentd provision" },
        { "desktop_install_into_project", "project install" },
        { "desktop_local_network_retry", "local network access" },
        { "desktop_open_external", "open external page" },
        { "desktop_keepalive_status", "keep ORviks available status" },
        { "desktop_orvik_service_start", "teammate start" },
        { "desktop_shift_digest", "shift digest" },
        { "desktop_conversation_summaries", "conversation summaries" },
        { "desktop_conversation_activity", "conversation activity" },
        { "desktop_contact_list", "contact list" },
        { "desktop_message_search", "message search" },
        { "desktop_send_as", "send as ORvik" },
        { "desktop_local_delete", "local delete" },
        { "desktop_cli_alignment_status", "command-line copy check" },
        { "desktop_align_cli", "command-line copy alignment" },
        { "desktop_repair_agentd", "service repair" },
        { "desktop_move_to_applications", "move to applications" },
        { "desktop_autostart_status", "start at login status" },
        { "desktop_autostart_set", "start at login" },
        { "desktop_daemon_liveness_batch", "service liveness" },
        { "desktop_projection_push", "projection push" },
        { "desktop_notification_handoff_decide", "notification privacy" },
        { "desktop_append_diagnostic", "append diagnostic" },
        { "desktop_group_members", "group members" },
    };
    for (auto const& c : cases) {
        // An unknown name gives null, so the assertion has to stop the test before the label is
        // read through the pointer.
        auto const* entry = find_command(c.command);
        ASSERT_NE(entry, nullptr) << c.command;
        EXPECT_EQ(entry->label, c.label) << c.command;
    }
}

TEST_F(HandlerTest, NamesMatchExactlyOrNotAtAll)
{
    // Near misses of real commands: empty, different case, a space at either end, and prefixes.
    // The last one is the start of desktop_notification_handoff_decide, so a lookup by prefix
    // would wrongly accept it.
    for (std::string name : { "", "Desktop_group_members", "DESKTOP_GROUP_MEMBERS", "desktop_group_members ",
                              " desktop_group_members", "desktop_group", "desktop_notification_handoff" }) {
        bool answered = false;
        // Goes to the handler directly, because the harness's call treats an unhandled command as
        // a failure. For an unknown name invoke returns false before it builds a call, so the
        // reply must stay unused.
        EXPECT_FALSE(shell.handler->invoke(name, Json::object(), [&](InvokeResult) { answered = true; })) << "[" << name << "]";
        // Leaves a short time for an answer from another thread to arrive, as the flag alone would
        // only rule out one given inside invoke.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(answered) << "[" << name << "]";
    }
}

TEST_F(HandlerTest, ArgumentsAreDecodedByTheirCamelCaseKeys)
{
    struct Case {
        Json args;
        std::string expected;
    };
    // The first two cases expect the same text because invoke replaces null arguments with an
    // empty object before the body sees them. When both keys are absent the error names orvikId,
    // so that key is decoded first. The snake_case key counts as an extra one, which leaves
    // orvikId missing.
    Case cases[] = {
        { Json::object(),
          "invalid args `orvikId` for command `desktop_group_members`: command desktop_group_members missing required "
          "key orvikId" },
        { nullptr,
          "invalid args `orvikId` for command `desktop_group_members`: command desktop_group_members missing required "
          "key orvikId" },
        { Json { { "orvikId", nullptr }, { "groupId", "g" } },
          "invalid args `orvikId` for command `desktop_group_members`: invalid type: null, expected a string" },
        { Json { { "orvikId", 5 }, { "groupId", "g" } },
          "invalid args `orvikId` for command `desktop_group_members`: invalid type: integer `5`, expected a string" },
        { Json { { "orvik_id", "o" }, { "groupId", "g" } },
          "invalid args `orvikId` for command `desktop_group_members`: command desktop_group_members missing required "
          "key orvikId" },
        { Json { { "orvikId", "o" } },
          "invalid args `groupId` for command `desktop_group_members`: command desktop_group_members missing required "
          "key groupId" },
        // Extra keys are ignored: decoding passes and the body answers.
        { Json { { "orvikId", "o" }, { "groupId", "g" }, { "extra", [] { return Json::array(); }() } },
          "That ORvik is not available on this device." },
    };
    for (auto const& c : cases) {
        auto result = call("desktop_group_members", c.args);
        // Reading error() from a result that holds a value is undefined, so the check must end the
        // test and not merely record a failure.
        ASSERT_FALSE(result.has_value()) << c.args.dump();
        EXPECT_EQ(result.error(), c.expected) << c.args.dump();
    }
}

TEST_F(HandlerTest, AppendDiagnosticWritesOneCleanLineOnce)
{
    // Input chosen to exercise both clean-ups. The surface loses its space and exclamation mark
    // and becomes KeyAlive; in the line, the newline with tab and the double space each shrink to
    // one space and the trailing space goes, leaving "a b c".
    auto args = Json { { "surface", "Key Alive!" }, { "line", "a\n\tb  c " } };
    auto first = call("desktop_append_diagnostic", args);
    ASSERT_TRUE(first.has_value()) << first.error().dump();
    EXPECT_EQ(*first, (Json { { "status", "ok" } }));
    auto log_path = diag / "diagnostics.log";
    auto text = gateway::testing::read_text(log_path);
    ASSERT_TRUE(text.starts_with(gateway::kDiagnosticsHeader));
    // Keeps whatever follows the header. Comparing this remainder through to its newline below
    // also proves that the file holds a single entry.
    auto line = text.substr(gateway::kDiagnosticsHeader.size());
    auto bar = line.find(" | ");
    ASSERT_NE(bar, std::string::npos);
    // A count of milliseconds since 1970 passes this bound, while the same moment in seconds is a
    // thousand times smaller and fails. stoll throws if the entry doesn't begin with a number.
    EXPECT_GT(std::stoll(line.substr(0, bar)), 1'700'000'000'000LL);
    EXPECT_EQ(line.substr(bar), " | KeyAlive | a b c\n");
    struct stat info {};
    ASSERT_EQ(::stat(log_path.c_str(), &info), 0);
    // The mask strips the file type bits from the mode, leaving the permissions: read and write
    // for the owner, nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Repeating the same surface and line still answers with success, yet the file must stay
    // identical byte for byte, so the repeat is dropped silently.
    auto again = call("desktop_append_diagnostic", args);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(gateway::testing::read_text(log_path), text);

    auto missing = call("desktop_append_diagnostic", Json { { "surface", "ui" } });
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "invalid args `line` for command `desktop_append_diagnostic`: command "
                               "desktop_append_diagnostic missing required key line");
}

TEST_F(HandlerTest, ProjectionCommandsShareTheOneStateAndPassTheirGates)
{
    // The connect refuses an orvik the registry does not hold, before anything
    // is touched; the disconnect and the snapshot read the same empty state.
    struct Case {
        std::string name;
        Json args;
        std::optional<std::string> refusal; // nullopt: answers
    };
    // The refusal quotes the id after trimming: " ghost " is reported as ghost. An id of spaces
    // trims to nothing, and the text then names no id at all. Disconnecting an unknown id is no
    // error.
    Case cases[] = {
        { "desktop_projection_connect_bot", Json { { "orvikId", " ghost " } },
          "ORvik ghost is not available on this device." },
        { "desktop_projection_connect_bot", Json { { "orvikId", "  " } },
          "That ORvik is not available on this device." },
        { "desktop_projection_connect_bot", Json::object(),
          "invalid args `orvikId` for command `desktop_projection_connect_bot`: command "
          "desktop_projection_connect_bot missing required key orvikId" },
        { "desktop_projection_disconnect_bot", Json { { "orvikId", "ghost" } }, std::nullopt },
        { "desktop_projection_snapshot", Json::object(), std::nullopt },
    };
    for (auto const& c : cases) {
        auto result = call(c.name, c.args);
        if (c.refusal) {
            ASSERT_FALSE(result.has_value()) << c.name << " " << c.args.dump();
            EXPECT_EQ(result.error(), *c.refusal) << c.args.dump();
        } else {
            ASSERT_TRUE(result.has_value()) << c.name << " " << result.error().dump();
        }
    }
    // With nothing connected, a disconnect answers an empty array.
    EXPECT_EQ(call("desktop_projection_disconnect_bot", Json { { "orvikId", "x" } }).value(), Json::array());
    auto snapshot = call("desktop_projection_snapshot", Json::object()).value();
    EXPECT_EQ(snapshot["roster"], Json::array());
    EXPECT_EQ(snapshot["active_connections"], Json::array());

    // While a removal holds the lease the connect and the push are refused;
    // the snapshot and the disconnect take no gate.
    auto r = root();
    // From here until the release the lease is in force on the root that the bodies' gates
    // consult.
    auto lease = gateway::testing::valid_lease(r);
    ASSERT_TRUE(gateway::testing::record_lease(r, lease).has_value());
    // The same id was refused above as not available. Getting the removal text now shows that the
    // gate is passed before the registry is looked at.
    EXPECT_EQ(call("desktop_projection_connect_bot", Json { { "orvikId", "ghost" } }).error(),
              gateway::kRemovalBeingPrepared);
    EXPECT_EQ(call("desktop_projection_push", Json::object()).error(), gateway::kRemovalBeingPrepared);
    EXPECT_TRUE(call("desktop_projection_snapshot", Json::object()).has_value());
    EXPECT_TRUE(call("desktop_projection_disconnect_bot", Json { { "orvikId", "x" } }).has_value());
    ASSERT_TRUE(gateway::release_active_mutation_lease(r, lease).has_value());
}

TEST_F(HandlerTest, DeviceChangesAreRefusedWhileARemovalHoldsTheLease)
{
    // Creates the log, so that there is content to compare with once the lease is held.
    call("desktop_append_diagnostic", Json { { "surface", "ui" }, { "line", "before" } });
    auto log_path = diag / "diagnostics.log";
    auto before = gateway::testing::read_text(log_path);
    auto r = root();
    auto lease = gateway::testing::valid_lease(r);
    ASSERT_TRUE(gateway::testing::record_lease(r, lease).has_value());

    // The text differs from the line already logged. With the same text, the unchanged file could
    // be explained by the dropping of repeats instead of by the gate.
    auto append = call("desktop_append_diagnostic", Json { { "surface", "ui" }, { "line", "during" } });
    ASSERT_FALSE(append.has_value());
    EXPECT_EQ(append.error(), gateway::kRemovalBeingPrepared);
    EXPECT_EQ(gateway::testing::read_text(log_path), before);

    // Bodies pass their gates before any work; the Start refuses as an orvik action.
    auto plain = call("desktop_group_send", Json { { "orvikId", "orvik-1" }, { "groupId", "g" }, { "body", "hi" } });
    // Most gated bodies put the refusal in a plain string; the Start below wraps the same text in
    // an object with a category, so a caller has to read its message member.
    EXPECT_EQ(plain.error(), gateway::kRemovalBeingPrepared);
    auto acquiring = call("desktop_orvik_service_start", Json { { "orvikId", "orvik-1" } });
    ASSERT_FALSE(acquiring.has_value());
    EXPECT_EQ(acquiring.error()["category"], "permission");
    EXPECT_EQ(acquiring.error()["message"], gateway::kRemovalBeingPrepared);
    // Reads and local guidance take no gate.
    EXPECT_EQ(call("desktop_group_list", Json { { "orvikId", "orvik-1" } }).error(),
              "That ORvik is not available on this device.");

    ASSERT_TRUE(gateway::release_active_mutation_lease(r, lease).has_value());
    // The same command works again as soon as the lease is gone, so the refusal left no lasting
    // state in the handler.
    auto after = call("desktop_append_diagnostic", Json { { "surface", "ui" }, { "line", "after" } });
    ASSERT_TRUE(after.has_value());
    EXPECT_NE(gateway::testing::read_text(log_path).find("| ui | after\n"), std::string::npos);
    // Taking the lock succeeds only if the refused and the successful calls before it have let go
    // of theirs.
    EXPECT_TRUE(gateway::try_acquire_update_lock(r).has_value()) << "a lock was left held";
}

TEST_F(HandlerTest, OpenExternalHandsExactlyOneArgumentToTheOpener)
{
    auto record = home.path() / "opened.txt";
    auto script = home.path() / "fake-opener";
    {
        std::ofstream out(script);
        // The script writes its argument count and then each argument on a line of its own, so an
        // address split or extended on the way would change the record.
        out << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << record.string() << "'\n";
    }
    // The new file isn't executable by default, and the opener has to be started as a program.
    fs::permissions(script, fs::perms::owner_all);
    shell.opener = script.string();
    // The handler holds its own copy of the inputs from construction, so a new opener path is not
    // seen until the handler is built again.
    shell.rebuild();
    std::string url = "https://www.quillmere.app/download?os=linux#top";
    auto result = call("desktop_open_external", Json { { "url", url } });
    ASSERT_TRUE(result.has_value()) << result.error().dump();
    // Comparing the serialised text also fixes the order of the keys and rules out extra ones.
    EXPECT_EQ(result->dump(), "{\"state\":\"opened\",\"url\":\"" + url + "\"}");
    // The query and the fragment arrive intact in one argument. The record is read straight after
    // the answer, which relies on the opener having finished by then.
    EXPECT_EQ(gateway::testing::read_text(record), "1\n" + url + "\n");
}

TEST_F(HandlerTest, OpenExternalRefusesBadAddressesBeforeAnyProcess)
{
    auto record = home.path() / "opened.txt";
    auto script = home.path() / "fake-opener";
    {
        std::ofstream out(script);
        // Appends instead of overwriting, so the record counts how often the opener ran.
        out << "#!/bin/sh\necho opened >> '" << record.string() << "'\n";
    }
    fs::permissions(script, fs::perms::owner_all);
    shell.opener = script.string();
    shell.rebuild();
    // This prefix has 22 characters. Adding 2049 - 22 = 2027 makes an address of 2049, which is
    // refused; adding 2026 makes 2048, the longest accepted.
    std::string base = "https://quillmere.app/";
    struct Case {
        Json args;
        std::string expected;
    };
    Case cases[] = {
        { Json { { "url", "http://quillmere.app/" } }, gateway::kExternalOpenRefused },
        { Json { { "url", "https://quillmere.app/$(reboot)" } }, gateway::kExternalOpenRefused },
        { Json { { "url", "https://quillmere.app/a;b|c" } }, gateway::kExternalOpenRefused },
        { Json { { "url", base + std::string(2049 - base.size(), 'x') } }, gateway::kExternalOpenRefused },
        { Json { { "url", 7 } },
          "invalid args `url` for command `desktop_open_external`: invalid type: integer `7`, expected a string" },
        { Json::object(),
          "invalid args `url` for command `desktop_open_external`: command desktop_open_external missing required key "
          "url" },
    };
    for (auto const& c : cases) {
        auto result = call("desktop_open_external", c.args);
        ASSERT_FALSE(result.has_value()) << c.args.dump().substr(0, 80);
        EXPECT_EQ(result.error(), c.expected);
    }
    // The file would exist if even one of the refused addresses had reached the opener.
    EXPECT_FALSE(fs::exists(record));
    auto longest = call("desktop_open_external", Json { { "url", base + std::string(2048 - base.size(), 'x') } });
    EXPECT_TRUE(longest.has_value());
    // One line means one run, made by the accepted address alone.
    EXPECT_EQ(gateway::testing::read_text(record), "opened\n");
}

TEST_F(HandlerTest, OpenExternalWithoutABrowserOpener)
{
    // A path in the fresh home where no file was made, so starting the opener fails. The address
    // itself is acceptable, and the error is therefore the one for a failed open, not the one for
    // a refused address.
    shell.opener = (home.path() / "missing-opener").string();
    shell.rebuild();
    auto result = call("desktop_open_external", Json { { "url", "https://quillmere.app/" } });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), gateway::kExternalOpenFailed);
}

TEST_F(HandlerTest, EachBodyRunsWhereItsKindSays)
{
    // Synchronous bodies with local work answer inside the invoke, on the
    // calling (main) thread. Those that wait on a daemon, and every
    // asynchronous body, answer later from a thread of the blocking pool.
    struct Case {
        char const* name;
        bool on_main_thread;
    };
    // False covers two routes, the daemon lane and the direct handoff to the pool. The lane runs
    // on the same pool, so this test can't tell them apart.
    Case cases[] = {
        { "desktop_install_location_status", true },
        { "desktop_copy_pairing_code", true },
        { "desktop_hidden_rooms_list", true },
        { "desktop_notification_state_load", true },
        { "desktop_network_mode_get", false },
        { "desktop_upgrade_status", false },
        { "desktop_verify_install", false },
        { "desktop_system_status", false },
        { "desktop_orvik_archive", false },
        { "desktop_group_members", false },
        { "desktop_append_diagnostic", false },
        { "desktop_group_list", false },
    };
    for (auto const& c : cases) {
        struct Seen {
            std::thread::id thread;
            bool on_pool;
        };
        // Shared with the reply, so that an answer arriving after a failed assertion has ended the
        // test still finds a live promise.
        auto seen = std::make_shared<std::promise<Seen>>();
        auto answered = seen->get_future();
        // The arguments don't suit each command: desktop_group_members, for one, gets no orvikId
        // and answers with a decoding error. That is enough here, because only the answering
        // thread is judged.
        EXPECT_TRUE(shell.handler->invoke(c.name, Json { { "surface", "ui" }, { "line", "where" } },
                                          [seen](InvokeResult) {
                                              seen->set_value(Seen { std::this_thread::get_id(),
                                                                     common::blocking_pool().running_in_this_thread() });
                                          }));
        if (c.on_main_thread) {
            // A wait of zero demands that the answer was already there when invoke returned.
            ASSERT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::ready) << c.name;
            EXPECT_EQ(answered.get().thread, std::this_thread::get_id()) << c.name;
        } else {
            ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.name;
            // A future gives up its value only once, so it is kept for both checks.
            auto where = answered.get();
            EXPECT_NE(where.thread, std::this_thread::get_id()) << c.name;
            EXPECT_TRUE(where.on_pool) << c.name;
        }
    }
}

// Drops the times an answer carries, which differ between two calls.
Json without_times(Json value)
{
    // Works at any depth: {"a":{"checked_at_ms":5,"ok":true}} becomes {"a":{"ok":true}}. The key
    // is erased before the loop starts, so no iterator is in use when the object changes, and
    // plain values pass through untouched.
    if (value.is_object()) {
        value.erase("checked_at_ms");
        for (auto& [key, member] : value.items())
            member = without_times(std::move(member));
    } else if (value.is_array()) {
        for (auto& member : value)
            member = without_times(std::move(member));
    }
    return value;
}

TEST_F(HandlerTest, ADaemonThatIsSlowToAnswerLeavesTheMainThreadServing)
{
    quillmere::testing::ScopedEnv agentd { "QUILLMERE_DESKTOP_AGENTD_BIN",
                                           standin::testing::standin_binary().string() };
    auto daemon = standin::testing::StandinDaemon::start({ .orvik_id = "a" });
    ASSERT_TRUE(daemon) << daemon.error();
    // The record comes from the running daemon, so the daemon has to be started before the
    // registry can name it.
    standin::testing::write_registry({ (*daemon)->registry_record() });

    struct Case {
        char const* name;
        char const* method;
        char const* path;
    };
    Case cases[] = {
        { "desktop_network_mode_get", "GET", "/api/v1/system/network-mode" },
        { "desktop_upgrade_status", "GET", "/api/v1/system/status" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the daemon's script with a single rule for this case's request, so that only
        // the delay differs between the two rounds.
        auto answer_after = [&c](int delay_ms) {
            standin::testing::write_script(Json { { "rules", { Json { { "method", c.method }, { "path", c.path },
                                                                       { "delay_ms", delay_ms },
                                                                       { "body", Json { { "ok", true } } } } } } });
        };
        // The undelayed answer is the yardstick. It may be a success or a refusal; the slow one
        // has to match it either way.
        answer_after(0);
        auto prompt = call(c.name, Json::object());

        // The daemon now holds that request well past the time a window may
        // stand still, though within the request's own limit.
        answer_after(1500);
        auto slow = std::make_shared<std::promise<InvokeResult>>();
        auto slow_answer = slow->get_future();
        // Uses invoke directly because the harness's call would block this thread until the answer
        // came, and this thread has to stay free for the second command.
        EXPECT_TRUE(shell.handler->invoke(c.name, Json::object(),
                                          [slow](InvokeResult result) { slow->set_value(std::move(result)); }));

        // Meanwhile another synchronous command is answered at once, on the
        // main thread, while the first still waits.
        bool answered = false;
        // Capturing a local by reference works because this command answers before invoke returns.
        EXPECT_TRUE(shell.handler->invoke("desktop_install_location_status", Json::object(),
                                          [&](InvokeResult result) { answered = result.has_value(); }));
        EXPECT_TRUE(answered);
        // Still pending after the other command was served, which proves that the two overlapped
        // and that the delay really took hold.
        EXPECT_EQ(slow_answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

        ASSERT_EQ(slow_answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        auto late = slow_answer.get();
        // Must hold before the contents are compared, since the next line would otherwise set a
        // value against an error.
        ASSERT_EQ(late.has_value(), prompt.has_value()) << (late ? late->dump() : late.error().dump());
        EXPECT_EQ(without_times(late ? *late : late.error()), without_times(prompt ? *prompt : prompt.error()));
        // Counts requests for this case's path only, because the log also holds those of the
        // earlier case. The prompt and the slow call account for at least two; fewer would mean
        // that an answer was produced without asking the daemon.
        std::size_t delayed = 0;
        for (auto const& line : standin::testing::read_log("http"))
            if (line["target"] == c.path)
                ++delayed;
        EXPECT_GE(delayed, 2u) << "the daemon was not asked";
    }
}

TEST_F(HandlerTest, OverlappingCallsOfOneCommandBothAnswer)
{
    // The two lines differ, so neither can be dropped as a repeat of the other.
    auto first = std::async(std::launch::async, [&] {
        return call("desktop_append_diagnostic", Json { { "surface", "ui" }, { "line", "one" } });
    });
    auto second = std::async(std::launch::async, [&] {
        return call("desktop_append_diagnostic", Json { { "surface", "ui" }, { "line", "two" } });
    });
    // Both results are collected before the log is read. The calls may finish in either order, so
    // each line is searched for without regard to its position.
    EXPECT_TRUE(first.get().has_value());
    EXPECT_TRUE(second.get().has_value());
    auto text = gateway::testing::read_text(diag / "diagnostics.log");
    EXPECT_NE(text.find("| ui | one\n"), std::string::npos);
    EXPECT_NE(text.find("| ui | two\n"), std::string::npos);
}

}
}
