#include "app/testing/standin_orvik_fixture.h"
#include "common/files.h"
#include "daemon_link/transport.h"
#include "gateway/lease_fixture.h"
#include "common/testing/test_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <thread>

// Connect codes, seat rules and opening an AI program, through the command
// handler against a stand-in daemon on a real socket.

namespace quillmere::app {
namespace {

using quillmere::testing::mode_of;

namespace fs = std::filesystem;
using common::Json;
using standin::testing::read_log;

// Stands for a daemon that could not be made ready. Edits answer with it, while reads keep the
// transport's message. The tests compare the whole sentence, so a change of wording must be made
// here too.
constexpr char kReady[] = "Quillmere couldn't get this ORvik ready. Try again or check Systems.";
constexpr char kRemoval[] = "Removal is still running. Wait for its saved report before starting another device change.";

// What the daemon received on one route: each request's target and body.
struct Received {
    // Includes the query string when there is one.
    std::string target;
    std::string body;
};

// Takes the path itself or the path followed by "?". A plain prefix match would count
// ".../connect-code/revoke-unused" as ".../connect-code/revoke" and upset the counts in the tests.
std::vector<Received> received(std::string const& path)
{
    std::vector<Received> out;
    for (auto const& line : read_log("http")) {
        auto target = line.value("target", "");
        if (target != path && !target.starts_with(path + "?"))
            continue;
        auto request = line.value("request", "");
        // The body begins after the blank line that ends the headers. In "POST /
        // HTTP/1.1\r\n\r\n{}" the blank line is found at 15, and 15 + 4 = 19 is where "{}" starts.
        // Without a blank line the body is empty.
        auto split = request.find("\r\n\r\n");
        out.push_back({ target, split == std::string::npos ? "" : request.substr(split + 4) });
    }
    return out;
}

// A missing file gets a visible marker, so a failed comparison tells it apart from an empty file.
std::string text_of(fs::path const& path) { return common::read_file(path).value_or("<missing>"); }

class SessionCommandsTest : public testing::StandinOrvikTest {
protected:
    // The stand-in's own control route, asked directly.
    bool script_free_post(std::string const& path, std::string const& body)
    {
        // Goes straight to the daemon of "o1", so the handler's checks play no part. The result
        // says whether an answer came.
        auto answer = daemon_link::request_json(record("o1"), "POST", path, body, std::chrono::seconds(5));
        EXPECT_TRUE(answer) << (answer ? "" : answer.error());
        return answer.has_value();
    }

    // Returns the error of a command that must fail, as JSON so that its fields can be read. The
    // streamed dump is evaluated only when the expectation fails, which is when there is an answer
    // to dump. In that case a null value is returned.
    Json error_of(std::string const& name, Json args)
    {
        auto answer = call(name, std::move(args));
        EXPECT_FALSE(answer) << name << ": " << answer->dump();
        return answer ? Json() : answer.error();
    }
};

TEST_F(SessionCommandsTest, ConnectCodeIdsAreTrimmedCheckedOrSentAsReceived)
{
    serve();
    // The outer spaces must be gone from the query checked below, which carries ab-C_9.
    auto status = call("desktop_connect_code_status", Json { { "orvikId", "o1" }, { "connectCodeId", "  ab-C_9  " } });
    ASSERT_FALSE(status); // the stand-in knows no such code
    EXPECT_EQ(status.error()["category"], "server_rejected");
    auto sent = received("/api/v1/orvik/connect-code/status");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/api/v1/orvik/connect-code/status?connect_code_id=ab-C_9");

    // Seven bad ids go to each of two commands: empty, blank, 65 characters long, or with a slash,
    // space, question mark or percent sign inside. Such characters would change the meaning of a
    // URL. Both commands answer with the sentence about the status.
    for (auto const* command : { "desktop_connect_code_status", "desktop_connect_code_revoke_unused" })
        for (std::string id : { std::string(), std::string("   "), std::string("a/b"), std::string(65, 'a'),
                                std::string("a b"), std::string("a?b"), std::string("a%b") }) {
            auto refused = error_of(command, Json { { "orvikId", "o1" }, { "connectCodeId", id } });
            EXPECT_EQ(refused["category"], "invalid_input") << command << " " << id;
            EXPECT_EQ(refused["message"], "Quillmere could not read this connect code's status. Make a new code and try again.");
        }
    // The one status request is the trimmed id from the start, so none of the fourteen refused
    // calls was sent.
    EXPECT_EQ(received("/api/v1/orvik/connect-code/status").size(), 1u);
    EXPECT_TRUE(received("/api/v1/orvik/connect-code/revoke-unused").empty());
    // 64 characters are still an id.
    (void)call("desktop_connect_code_revoke_unused", Json { { "orvikId", "o1" }, { "connectCodeId", std::string(64, 'Z') } });
    EXPECT_EQ(received("/api/v1/orvik/connect-code/revoke-unused").size(), 1u);

    (void)call("desktop_connect_code_revoke", Json { { "orvikId", "o1" }, { "connectCodeId", "" } });
    // The plain revoke does not check the id: even an empty one is sent, in the body and not in
    // the query.
    sent = received("/api/v1/orvik/connect-code/revoke");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].target, "/api/v1/orvik/connect-code/revoke");
    EXPECT_EQ(sent[0].body, R"({"connect_code_id":""})");

    // An unknown orvik never reaches a daemon.
    auto before = read_log("http").size();
    // The answer must be a refusal from the handler itself, so the log may not grow.
    auto unknown = error_of("desktop_connect_code_create", Json { { "orvikId", "nobody" } });
    EXPECT_EQ(unknown["category"], "data_integrity");
    EXPECT_EQ(read_log("http").size(), before);
}

TEST_F(SessionCommandsTest, ACodeIsMintedReadAndReplacedOnlyWhileUnclaimed)
{
    serve();
    // The daemon is already serving, so the acquisition reads "available"; a create that has to
    // start it reads "recovered".
    auto minted = call("desktop_connect_code_create", Json { { "orvikId", "o1" } });
    ASSERT_TRUE(minted) << minted.error().dump();
    EXPECT_EQ((*minted)["runtime_acquisition"]["state"], "available");
    // The code is QM and eight characters from the digits and capitals, leaving out I, L, O and U.
    EXPECT_TRUE(std::regex_match((*minted)["code"].get<std::string>(), std::regex("QM[0-9A-HJKMNP-TV-Z]{8}")));
    auto id = (*minted)["connect_code_id"].get<std::string>();
    // Reused for each later command on this code, so the checks follow one code from issued
    // through claimed to used.
    Json args { { "orvikId", "o1" }, { "connectCodeId", id } };

    auto status = call("desktop_connect_code_status", args);
    ASSERT_TRUE(status) << status.error().dump();
    EXPECT_EQ((*status)["state"], "issued");
    EXPECT_EQ((*status)["orvik_id"], "o1");

    // The stand-in's control: a chat claims the code, so it cannot be replaced.
    auto settle = common::dump_json(Json { { "connect_code_id", id }, { "action", "claim" } });
    ASSERT_TRUE(script_free_post("/api/v1/standin/connect-code/settle", settle));
    // The refusal must also leave the code as it was, so the state is read once more afterwards.
    auto conflict = error_of("desktop_connect_code_revoke_unused", args);
    EXPECT_EQ(conflict["category"], "server_rejected");
    EXPECT_EQ((*call("desktop_connect_code_status", args))["state"], "claimed");

    // The program named here comes back as trusted_program_name, and the used code gains a
    // reference to its binding.
    settle = common::dump_json(Json { { "connect_code_id", id }, { "action", "use" }, { "program", "Codex" } });
    ASSERT_TRUE(script_free_post("/api/v1/standin/connect-code/settle", settle));
    auto used = call("desktop_connect_code_status", args);
    ASSERT_TRUE(used);
    EXPECT_EQ((*used)["state"], "used");
    EXPECT_EQ((*used)["trusted_program_name"], "Codex");
    EXPECT_TRUE(std::regex_match((*used)["binding_reference"].get<std::string>(), std::regex("SESS-[0-9A-F]{8}")));
}

// There is no serve call in this test, so the daemon is down from the start. Reads and the revoke
// must fail without starting it; only the create may.
TEST_F(SessionCommandsTest, AStoppedDaemonIsStartedOnlyByTheOwnersPresses)
{
    for (auto const* command : { "desktop_connect_code_status", "desktop_connect_code_revoke_unused" }) {
        auto refused = error_of(command, Json { { "orvikId", "o1" }, { "connectCodeId", "cc_1" } });
        // Either category is accepted for a daemon that does not answer.
        auto category = refused["category"].get<std::string>();
        EXPECT_TRUE(category == "not_running" || category == "unreachable") << refused.dump();
        // The name is turned into a std::string so that the text is compared and not the pointers.
        // The status is a read; the revoke is an edit and gets the ready sentence.
        if (std::string(command) == "desktop_connect_code_status") {
            EXPECT_NE(refused["message"], kReady) << "a read keeps the transport's own words";
        } else {
            EXPECT_EQ(refused["message"], kReady);
        }
    }
    auto list = error_of("desktop_seat_rules_list", Json { { "orvikId", "o1" } });
    EXPECT_NE(list["message"], kReady);
    (void)error_of("desktop_launch_apps_list", Json { { "orvikId", "o1" } });
    // Four commands have failed by now without a single serve run, so the one run counted at the
    // end belongs to the create.
    EXPECT_TRUE(serve_runs().empty());

    auto minted = call("desktop_connect_code_create", Json { { "orvikId", "o1" } });
    ASSERT_TRUE(minted) << minted.error().dump();
    EXPECT_EQ((*minted)["runtime_acquisition"]["state"], "recovered");
    EXPECT_EQ((*minted)["runtime_acquisition"]["spawn_attempted"], true);
    EXPECT_EQ(serve_runs().size(), 1u);
}

TEST_F(SessionCommandsTest, ACreateWhoseDaemonCannotServeReadsTheReadySentence)
{
    // A second orvik is registered, and the script makes its serve run exit with code 3. The
    // create does try to start it, and has to turn that failure into the ready sentence.
    register_orvik("o2");
    // A daemon that ends before it serves.
    script(Json::array({ Json { { "cli", Json::array({ "serve" }) }, { "exit_code", 3 } } }));
    auto refused = error_of("desktop_connect_code_create", Json { { "orvikId", "o2" } });
    EXPECT_EQ(refused["message"], kReady) << refused.dump();
    EXPECT_EQ(refused["next_action"], "Try again. If this keeps happening, check Systems.");
}

TEST_F(SessionCommandsTest, ARemovalStopsEveryEditButNotTheReads)
{
    // The daemon is served before the lease is held, so the two lists and the status at the end
    // can reach it.
    serve();
    ASSERT_TRUE(gateway::testing::hold_removal_lease());
    Json code { { "orvikId", "o1" }, { "connectCodeId", "cc_1" } };
    Json app { { "orvikId", "o1" }, { "app", "codex" } };
    Json switch_args { { "orvikId", "o1" }, { "app", "codex" }, { "enabled", true } };
    // Each command is paired with arguments that are complete, so a refusal comes from the lease
    // and not from an argument check. Launching an app counts as an edit.
    std::vector<std::pair<char const*, Json>> edits {
        { "desktop_connect_code_create", Json { { "orvikId", "o1" } } },
        { "desktop_connect_code_revoke", code },
        { "desktop_connect_code_revoke_unused", code },
        { "desktop_seat_rule_allow", app },
        { "desktop_seat_rule_switch", switch_args },
        { "desktop_seat_rule_remove", app },
        { "desktop_launch_app", app },
    };
    auto before = read_log("http").size();
    for (auto const& [command, args] : edits) {
        auto refused = error_of(command, args);
        EXPECT_EQ(refused["category"], "permission") << command;
        EXPECT_EQ(refused["message"], kRemoval) << command;
    }
    // No edit may have sent a request before it was refused.
    EXPECT_EQ(read_log("http").size(), before);
    // No code cc_1 was made here, so the daemon refuses it. That category, and not "permission",
    // shows that the read passed the lease.
    auto status = error_of("desktop_connect_code_status", code);
    EXPECT_EQ(status["category"], "server_rejected") << "the daemon was asked";
    EXPECT_TRUE(call("desktop_seat_rules_list", Json { { "orvikId", "o1" } }));
    EXPECT_TRUE(call("desktop_launch_apps_list", Json { { "orvikId", "o1" } }));
}

TEST_F(SessionCommandsTest, SeatRuleEditsReachTheDaemonAsTheyWereGiven)
{
    serve();
    // The first allow for this app creates the rule, so the answer reports a change.
    auto allowed = call("desktop_seat_rule_allow", Json { { "orvikId", "o1" }, { "app", "codex" } });
    ASSERT_TRUE(allowed) << allowed.error().dump();
    EXPECT_EQ((*allowed)["changed"], true);
    EXPECT_EQ((*allowed)["rule"]["this_orvik"], true);

    auto switched = call("desktop_seat_rule_switch", Json { { "orvikId", "o1" }, { "app", "codex" }, { "enabled", false } });
    ASSERT_TRUE(switched) << switched.error().dump();
    EXPECT_EQ((*switched)["rule"]["enabled"], false);
    auto sent = received("/api/v1/orvik/seat-rules/switch");
    ASSERT_EQ(sent.size(), 1u);
    // The body holds the app and the new state but not the orvik id.
    EXPECT_EQ(sent[0].body, R"({"app":"codex","enabled":false})");

    // The string "true" is not taken for a boolean. The error is a plain string here, unlike the
    // objects with a category that the daemon's refusals give.
    auto text = call("desktop_seat_rule_switch", Json { { "orvikId", "o1" }, { "app", "codex" }, { "enabled", "true" } });
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().get<std::string>().starts_with(
        "invalid args `enabled` for command `desktop_seat_rule_switch`: "))
        << text.error().dump();
    EXPECT_EQ(received("/api/v1/orvik/seat-rules/switch").size(), 1u);

    // The app goes as received; the daemon's refusal is the answer.
    auto empty = error_of("desktop_seat_rule_allow", Json { { "orvikId", "o1" }, { "app", "" } });
    EXPECT_EQ(empty["category"], "invalid_input");
    // The allow for codex is in the log too, so the last entry is the one to look at.
    EXPECT_EQ(received("/api/v1/orvik/seat-rules/allow").back().body, R"({"app":""})");

    auto list = call("desktop_seat_rules_list", Json { { "orvikId", "o1" } });
    ASSERT_TRUE(list);
    // Only the codex rule exists: switching it off did not remove it, and the refused empty app
    // added nothing.
    EXPECT_EQ((*list)["rules"].size(), 1u);
    EXPECT_EQ((*list)["runtime_acquisition"]["state"], "available");

    // An answer that is not an object arrives wrapped.
    script(Json::array({ Json { { "method", "GET" }, { "path", "/api/v1/orvik/seat-rules" }, { "body", Json::array({ 1 }) } } }));
    auto wrapped = call("desktop_seat_rules_list", Json { { "orvikId", "o1" } });
    ASSERT_TRUE(wrapped);
    // An array has no room for a runtime_acquisition member, so the answer [1] is placed under
    // "data" with the acquisition beside it.
    EXPECT_EQ((*wrapped)["data"], Json::array({ 1 }));
    EXPECT_TRUE((*wrapped).contains("runtime_acquisition"));
}

// The program a launch hands back runs in a new terminal window, through
// files only, without the application's or an AI host's variables.
TEST_F(SessionCommandsTest, ATerminalLaunchRunsTheProgramWithItsValuesByteForByte)
{
    // Four folders keep the parts separate: bin holds the opener, rec what the opener saw, tmp the
    // staged launch files and work the folder the program runs in.
    auto root = daemon_link::orvik_root_dir().parent_path() / "launch";
    auto bin = root / "bin", rec = root / "rec", tmp = root / "tmp", work = root / "work";
    for (auto const& folder : { bin, rec, tmp, work })
        fs::create_directories(folder);
    {
        // The opener writes its arguments one to a line, copies the folder of its second argument,
        // and then runs that argument. The copy has to come first, because the staged script
        // deletes its own folder. The enclosing block closes the stream, so the file is complete
        // before it is run.
        std::ofstream opener(bin / "x-terminal-emulator");
        opener << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (rec / "argv").string() << "'\n"
               << "cp -a \"${2%/*}\" '" << (rec / "staged").string() << "'\n"
               << "\"$2\"\n";
    }
    fs::permissions(bin / "x-terminal-emulator", fs::perms::owner_all);
    // The test's folder comes first on PATH, so its opener is found ahead of an installed one. The
    // rest of PATH stays, since the scripts need cp and env.
    quillmere::testing::ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
    quillmere::testing::ScopedEnv tmpdir("TMPDIR", tmp.string());
    // This variable and the next three must not reach the program. Three of them are in mixed or
    // lower case, to check that names are matched without regard to case.
    quillmere::testing::ScopedEnv own("QUILLMERE_FOO", "1");
    quillmere::testing::ScopedEnv marker("quillmere_session_id", "s");
    quillmere::testing::ScopedEnv codex("Codex_Thread_Id", "t");
    quillmere::testing::ScopedEnv webkit("WebKit_Anything", "w");
    serve();
    // Writes each argument to got.0, got.1 and so on, without adding a newline, and the
    // environment last. Once got.env exists, the argument files are complete.
    std::string record_args = R"(i=0; for a; do printf %s "$a" > "got.$i"; i=$((i+1)); done; env > got.env)";
    // Six arguments in all. The shell takes "-c", the script and "sh" for itself, so "a b" is
    // arg.3 among the staged files but got.0 for the program. The member "extra" must not stop the
    // launch.
    Json terminal { { "program", "/bin/sh" },
                    { "directory", work.string() },
                    { "args", Json::array({ "-c", record_args, "sh", "a b", "$HOME", "x\n" }) },
                    { "extra", 1 } };
    script(Json::array({ Json { { "method", "POST" }, { "path", "/api/v1/orvik/launch" },
                                { "body", Json { { "outcome", "open_in_terminal" }, { "app", "codex" },
                                                 { "orvik_id", "o1" }, { "terminal", terminal },
                                                 { "desktop_terminal", "daemon's word" } } } } }));

    auto launched = call("desktop_launch_app", Json { { "orvikId", "o1" }, { "app", "codex" } });
    ASSERT_TRUE(launched) << launched.error().dump();
    // The scripted answer has a desktop_terminal of its own, which the handler's result must
    // replace.
    EXPECT_EQ((*launched)["desktop_terminal"], "opened");
    EXPECT_EQ((*launched)["runtime_acquisition"]["state"], "available");
    EXPECT_EQ(received("/api/v1/orvik/launch").at(0).body, R"({"app":"codex"})");

    // The opener was asked to run the staged script, which removed its folder.
    auto argv = text_of(rec / "argv");
    // The match refers into argv, so argv must stay alive and unchanged for as long as found is
    // read, down to the last check.
    std::smatch found;
    ASSERT_TRUE(std::regex_match(argv, found, std::regex("-e\n(.*/quillmere-open-[0-9a-f]{24})/open\\.command\n")))
        << argv;
    // The launch folder must sit directly in TMPDIR.
    EXPECT_EQ(fs::path(found[1].str()).parent_path(), tmp);
    // The checks use the opener's copy, as the original is gone by now. It was made with cp -a,
    // which keeps the modes, so these are the modes of the staged files: open to the owner alone.
    auto staged = rec / "staged";
    EXPECT_EQ(mode_of(staged), 0700u);
    EXPECT_EQ(mode_of(staged / "open.command"), 0700u);
    EXPECT_TRUE(text_of(staged / "open.command").starts_with("#!/bin/sh\n"));
    for (auto const* name : { "program", "directory", "count", "arg.0", "arg.5" })
        EXPECT_EQ(mode_of(staged / name), 0600u) << name;
    EXPECT_EQ(text_of(staged / "program"), "/bin/sh");
    EXPECT_EQ(text_of(staged / "directory"), work.string());
    // The count covers all six arguments, so the last file is arg.5.
    EXPECT_EQ(text_of(staged / "count"), "6");
    EXPECT_EQ(text_of(staged / "arg.5"), "x\n");

    // A busy machine may still be running the program after the opener's wait.
    for (int waited = 0; waited < 300 && !fs::exists(work / "got.env"); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The wait above ends after 300 steps of 100 ms, about 30 seconds. If the program has not run
    // by then, the text is "<missing>" and the check fails.
    EXPECT_EQ(text_of(work / "got.0"), "a b");
    // The name stays as typed, which shows that no shell expanded the value on the way.
    EXPECT_EQ(text_of(work / "got.1"), "$HOME");
    EXPECT_EQ(text_of(work / "got.2"), "x\n");
    auto env = text_of(work / "got.env");
    std::string upper = env;
    // An upper-case copy lets one search catch each spelling of a name. The character is taken as
    // unsigned because toupper is undefined for other negative values.
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // The leading newline ties the search to the start of a line, so the same text inside a value
    // does not count.
    EXPECT_EQ(upper.find("\nQUILLMERE_"), std::string::npos) << env;
    EXPECT_EQ(upper.find("\nWEBKIT_"), std::string::npos) << env;
    EXPECT_EQ(upper.find("\nCODEX_THREAD_ID="), std::string::npos) << env;
    // Searched in the untouched text, because the folder's case matters. PATH and HOME must
    // survive the removal of the others.
    EXPECT_NE(env.find("\nPATH=" + bin.string()), std::string::npos) << env;
    EXPECT_NE(env.find("\nHOME="), std::string::npos) << env;
    EXPECT_FALSE(fs::exists(found[1].str())) << "the script removed its folder";
}

}
}
