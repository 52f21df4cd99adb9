// The notification side's own files and flags: the presence marker and its
// upkeep, the preferences file, the task alert link report and the names of
// posted notifications.

#include "notify/lifecycle.h"
#include "notify/permission.h"
#include "notify/preferences.h"
#include "notify/probe.h"

#include "common/files.h"
#include "common/testing/temp_home.h"
#include "gateway/lease_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmere::notify {
namespace {

namespace fs = std::filesystem;
using common::Json;

std::string text_of(fs::path const& path) { return common::read_file(path).value_or("<none>"); }

// The two flags belong to the whole process, not to a test, so they are cleared on both sides of
// each test: one that leaves upkeep on would otherwise change what the next one sees.
class NotifyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NOTIFICATION_PRESENCE_ACTIVE = false;
        NOTIFICATION_OS_AUTHORIZATION_GRANTED = false;
    }
    void TearDown() override
    {
        NOTIFICATION_PRESENCE_ACTIVE = false;
        NOTIFICATION_OS_AUTHORIZATION_GRANTED = false;
    }
    // Destroyed after TearDown has run, so the flags are already off when the folder goes away.
    quillmere::testing::TempHome home;
};

TEST_F(NotifyTest, MarkerLivesInHomeElseInTheTemporaryFolder)
{
    EXPECT_EQ(notification_presence_marker_path(), home.path() / ".quillmere-desktop-present");
    auto temp = home.path() / "tmp";
    fs::create_directory(temp);
    quillmere::testing::ScopedEnv tmpdir("TMPDIR", temp.string());
    // The two values are HOME unset and HOME empty; both must lead to the temporary folder, never
    // to a marker path built from an empty home.
    for (auto value : { std::optional<std::string>(), std::optional<std::string>("") }) {
        quillmere::testing::ScopedEnv no_home("HOME", value);
        EXPECT_EQ(notification_presence_marker_path(), temp / ".quillmere-desktop-present");
    }
}

TEST_F(NotifyTest, RefreshWritesOnlyWhileUpkeepIsOnAndClearRemoves)
{
    auto marker = notification_presence_marker_path();
    refresh_notification_presence_marker_at(marker);
    // Upkeep is off from SetUp, so the refresh above must not create the file.
    EXPECT_FALSE(fs::exists(marker));

    NOTIFICATION_PRESENCE_ACTIVE = true;
    refresh_notification_presence_marker_at(marker);
    EXPECT_EQ(text_of(marker), "1");
    // Longer than the marker's content on purpose: a write that did not cut the file would leave
    // "1tale and longer".
    std::ofstream(marker) << "stale and longer";
    refresh_notification_presence_marker_at(marker);
    EXPECT_EQ(text_of(marker), "1");

    ::testing::internal::CaptureStderr();
    // Output is captured from here over both clears, so the one that removes the marker must be as
    // silent as the one that finds nothing.
    clear_notification_presence_marker();
    EXPECT_FALSE(NOTIFICATION_PRESENCE_ACTIVE);
    EXPECT_FALSE(fs::exists(marker));
    // Clearing again, with nothing there, says nothing.
    clear_notification_presence_marker();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The clear turned upkeep off, so a refresh that comes late cannot bring the marker back.
    refresh_notification_presence_marker_at(marker);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(NotifyTest, RefreshNeverFollowsALinkAtTheMarker)
{
    auto marker = notification_presence_marker_path();
    auto target = home.path() / "elsewhere";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, marker);
    NOTIFICATION_PRESENCE_ACTIVE = true;
    refresh_notification_presence_marker_at(marker);
    // Had the write gone through the link, the target would now read "1". The next check makes
    // sure the link was not replaced by a regular file either.
    EXPECT_EQ(text_of(target), "keep");
    EXPECT_TRUE(fs::is_symlink(marker));
}

TEST_F(NotifyTest, WhileARemovalRunsTheMarkerIsLeftButUpkeepStops)
{
    auto marker = notification_presence_marker_path();
    std::ofstream(marker) << "1";
    // With the removal lease held, mutation admission is refused, which bars both writing and
    // deleting the marker. The flag is no file and is still expected to change.
    ASSERT_TRUE(gateway::testing::hold_removal_lease());
    NOTIFICATION_PRESENCE_ACTIVE = true;
    clear_notification_presence_marker();
    EXPECT_FALSE(NOTIFICATION_PRESENCE_ACTIVE);
    EXPECT_TRUE(fs::exists(marker));
    // Upkeep is switched on again so that the refused admission is the one thing left to stop the
    // refresh; the marker is deleted first so that a write would show.
    NOTIFICATION_PRESENCE_ACTIVE = true;
    fs::remove(marker);
    refresh_notification_presence_marker_at(marker);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(NotifyTest, PresencePassReadsAuthorizationOnTheFirstAndEveryTwentiethPass)
{
    auto marker = notification_presence_marker_path();
    int reads = 0;
    bool granted = true;
    // Captures by reference: the count is read back between passes, and changing `granted` later
    // alters what the next reading answers.
    auto read = [&] {
        ++reads;
        return granted;
    };
    NOTIFICATION_PRESENCE_ACTIVE = true;
    presence_pass(0, read);
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(NOTIFICATION_OS_AUTHORIZATION_GRANTED);
    // The pass that reads the authorization also refreshes the marker; it does not wait for the
    // next pass.
    EXPECT_EQ(text_of(marker), "1");
    // Passes 1 to 19 must leave the count at 1; pass 20 is the next to read.
    for (std::uint64_t pass = 1; pass < 20; ++pass)
        presence_pass(pass, read);
    EXPECT_EQ(reads, 1);

    // Authorization withdrawn: the next reading pass clears the marker and
    // stops upkeep.
    granted = false;
    presence_pass(20, read);
    EXPECT_EQ(reads, 2);
    EXPECT_FALSE(NOTIFICATION_OS_AUTHORIZATION_GRANTED);
    EXPECT_FALSE(NOTIFICATION_PRESENCE_ACTIVE);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(NotifyTest, PreferencesLoadSaveAndWhatTurnsUpkeepOn)
{
    auto loaded = load_notification_state();
    ASSERT_TRUE(loaded) << loaded.error();
    // No file has been saved in this home yet, and that loads as an empty object rather than an
    // error.
    EXPECT_EQ(*loaded, Json::object());

    Json state { { "permission", "granted" }, { "x", 1 } };
    auto saved = save_notification_state(state);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, state);
    auto path = notification_state_path(false);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename(), "notification_state.json");
    // The fallback is a null value, which cannot equal the saved object, so a file that is missing
    // or does not parse fails here.
    EXPECT_EQ(common::parse_json(text_of(*path)).value_or(Json()), state);
    EXPECT_NE(text_of(*path).find('\n'), std::string::npos) << "written pretty-printed";
    EXPECT_EQ(load_notification_state().value_or(Json()), state);
    // A first save makes the file private; a later one keeps the mode the
    // file has, and shorter content leaves nothing of the longer behind.
    struct stat first {};
    ASSERT_EQ(::stat(path->c_str(), &first), 0);
    // The mask takes in the special bits as well as the permissions, so a stray setuid or sticky
    // bit would fail the comparison too.
    EXPECT_EQ(first.st_mode & 07777, 0600u);
    // 0640 differs from the 0600 of a first save, so the check after the next save can tell a kept
    // mode from a freshly set one.
    ASSERT_EQ(::chmod(path->c_str(), 0640), 0);
    ASSERT_TRUE(save_notification_state(Json { { "x", 2 } }));
    struct stat after {};
    ASSERT_EQ(::stat(path->c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(load_notification_state().value_or(Json()), (Json { { "x", 2 } }));
    ASSERT_EQ(::chmod(path->c_str(), 0600), 0);
    // Saves a granted permission while the authorization flag is still false, so one of the two
    // conditions for upkeep is missing.
    ASSERT_TRUE(save_notification_state(state));
    // The system has not allowed notifications: upkeep stays off.
    EXPECT_FALSE(NOTIFICATION_PRESENCE_ACTIVE);

    // From here the system's side is met, and the saved value alone decides.
    NOTIFICATION_OS_AUTHORIZATION_GRANTED = true;
    // Upkeep needs an object whose permission is exactly the string "granted": other case, a
    // boolean, a missing key, a number or an array do not count. Such values are still saved and
    // load back unchanged.
    struct Case {
        Json value;
        bool active;
    } const cases[] = {
        { Json { { "permission", "granted" } }, true },
        { Json { { "permission", "Granted" } }, false },
        { Json { { "permission", true } }, false },
        { Json::object(), false },
        { Json(7), false },
        { Json::array({ "granted" }), false },
    };
    for (auto const& c : cases) {
        // Starts from the opposite of what is expected, so a save that left the flag alone would
        // fail in each case. For the first case the flag goes from false to true, for the others
        // from true to false.
        NOTIFICATION_PRESENCE_ACTIVE = !c.active;
        auto answer = save_notification_state(c.value);
        ASSERT_TRUE(answer) << c.value.dump();
        EXPECT_EQ(*answer, c.value);
        EXPECT_EQ(load_notification_state().value_or(Json()), c.value);
        EXPECT_EQ(NOTIFICATION_PRESENCE_ACTIVE, c.active) << c.value.dump();
    }
}

// A save in a child process that the system kills in the middle of its
// write (the write passes the child's file size limit): the preferences
// saved before are still there to load, and what the dead writer left is a
// temporary of its own that the stale-file sweep takes away.
TEST_F(NotifyTest, ASaveKilledMidWriteLeavesThePreferencesAsTheyWere)
{
    Json const kept { { "permission", "granted" }, { "sound", true } };
    ASSERT_TRUE(save_notification_state(kept));
    auto path = notification_state_path(false);
    ASSERT_TRUE(path);

    // The limits set below hold for the child alone; the test process keeps its own and can go on
    // writing files.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // SIGXFSZ gets its default action back because, were it ignored, the write would fail with an
    // error and the child would live on. Reaching _exit means the save returned, which the parent
    // then reports as a writer that was not stopped.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_DFL);
        // The default action of SIGXFSZ also dumps core; a limit of zero keeps a core file from
        // being left behind.
        rlimit no_core { 0, 0 };
        ::setrlimit(RLIMIT_CORE, &no_core);
        // Eight bytes are far fewer than the 4096 characters of the note, so the write must cross
        // the limit.
        rlimit size { 8, 8 };
        ::setrlimit(RLIMIT_FSIZE, &size);
        (void)save_notification_state(Json { { "permission", "granted" }, { "note", std::string(4096, 'y') } });
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was not stopped mid-write";
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

    // Read before the sweep, so the old content is shown to be in place without any cleaning up
    // first.
    auto loaded = load_notification_state();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, kept);
    // Exactly one file goes: the child's temporary. The load after it shows that the sweep spared
    // the preferences themselves.
    EXPECT_EQ(common::remove_stale_temporaries(path->parent_path()).size(), 1u);
    EXPECT_EQ(load_notification_state().value_or(Json()), kept);
}

TEST_F(NotifyTest, UnreadablePreferencesAreReportedAndKept)
{
    auto path = notification_state_path(true);
    ASSERT_TRUE(path);
    // Cut off after the key, as an incomplete write would leave it: the file exists and has
    // content but is not valid JSON.
    std::ofstream(*path) << "{\"permission\": ";
    auto loaded = load_notification_state();
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().starts_with("read notification preferences: ")) << loaded.error();
    // The reason must be in the program's own words, without the JSON library's exception name.
    EXPECT_EQ(loaded.error().find("json.exception"), std::string::npos);
    // A failed load must not reset or repair the file, so its text is compared whole.
    EXPECT_EQ(text_of(*path), "{\"permission\": ");
}

TEST(TaskNotificationStatus, ReportsReadAsTheLinkStates)
{
    // Answers are compared as dumped text, which fixes the order of the keys as well as their
    // values. The same route, awaiting_first_message, appears with the hook and without it to show
    // that the hook decides between linked and waiting_first.
    struct Case {
        char const* report;
        char const* answer;
    } const cases[] = {
        { R"({"push_route_status":"awaiting_first_message","claude_code_jsonl":{"hook_installed":true}})",
          R"({"state":"linked","push_route_status":"awaiting_first_message","hook_installed":true,"stop_hook_installed":null,"probe_status":"","error":""})" },
        { R"({"push_route_status":"native_push","claude_code_jsonl":{"hook_installed":true,"stop_hook_installed":false,"probe_status":"ok"}})",
          R"({"state":"connected","push_route_status":"native_push","hook_installed":true,"stop_hook_installed":false,"probe_status":"ok","error":""})" },
        { R"({"push_route_status":"native_push"})",
          R"({"state":"connected","push_route_status":"native_push","hook_installed":false,"stop_hook_installed":null,"probe_status":"","error":""})" },
        { R"({"push_route_status":"awaiting_first_message","claude_code_jsonl":{"hook_installed":false,"stop_hook_installed":true,"probe_status":"ok"}})",
          R"({"state":"waiting_first","push_route_status":"awaiting_first_message","hook_installed":false,"stop_hook_installed":true,"probe_status":"ok","error":""})" },
        { R"({"push_route_status":"host_unsupported"})",
          R"({"state":"not_connected","push_route_status":"host_unsupported","hook_installed":false,"stop_hook_installed":null,"probe_status":"","error":""})" },
        { R"({"push_route_status":7})",
          R"({"state":"unknown","push_route_status":"","hook_installed":false,"stop_hook_installed":null,"probe_status":"","error":""})" },
        { "Error: not configured\n",
          R"({"state":"unknown","push_route_status":"","hook_installed":false,"stop_hook_installed":null,"probe_status":"","error":"The local service did not report notification status."})" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(common::dump_json(task_notification_status_from(c.report)), c.answer) << c.report;
}

TEST(TaskNotificationStatus, ARunThatNeverEndsAnswersUnknownAtTheLimit)
{
    quillmere::testing::TempHome home;
    auto script = home.path() / "agentd";
    // With exec the sleep takes the shell's place, so ending the started process ends the sleep
    // too and no child is left holding the output open.
    std::ofstream(script) << "#!/bin/sh\nexec sleep 30\n";
    fs::permissions(script, fs::perms::owner_all);
    // Points the locator at the script in place of the real daemon executable.
    quillmere::testing::ScopedEnv agentd("QUILLMERE_DESKTOP_AGENTD_BIN", script.string());
    auto started = std::chrono::steady_clock::now();
    auto answer = task_notification_status(std::chrono::milliseconds(300));
    // Ten seconds lie well above the 300 ms limit, leaving room for a slow machine, and well below
    // the script's 30 s, so passing proves the run was cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(answer["state"], "unknown");
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with("run quillmere-agentd setup-status: "))
        << answer.dump();

    // Rewriting the file in place keeps the execute permission given above. The script prints a
    // usable report and then exits with 3.
    std::ofstream(script) << "#!/bin/sh\necho '{\"push_route_status\":\"not_configured\"}'\nexit 3\n";
    EXPECT_EQ(task_notification_status()["state"], "not_connected") << "the exit status is not consulted";
}

TEST(NotificationRequestId, ReplacementIdsNameTheNotificationOthersNeverRepeat)
{
    EXPECT_EQ(notification_request_id("chat-a1"), "app.quillmere.desktop.chat-a1");
    // Asking twice with the same replacement id must give the same name, since that is how a later
    // notification replaces the earlier one.
    EXPECT_EQ(notification_request_id("chat-a1"), notification_request_id("chat-a1"));
    std::set<std::string> fresh;
    auto prefix = "app.quillmere.desktop." + std::to_string(::getpid()) + ".";
    for (int i = 0; i < 5; ++i) {
        auto id = notification_request_id("");
        EXPECT_TRUE(id.starts_with(prefix)) << id;
        fresh.insert(id);
    }
    // A set drops duplicates, so five entries mean that five calls gave five different names.
    EXPECT_EQ(fresh.size(), 5u);
    // Consecutive ones differ only in their last number, one higher.
    auto first = notification_request_id("");
    // In a fresh process the loop has taken 0 to 4, so these two end in 5 and 6. Nothing may ask
    // for a name in between, or the step would be larger than one.
    auto second = notification_request_id("");
    // The last dot is the one sought, because the bundle identifier has dots of its own.
    auto cut = first.rfind('.');
    ASSERT_EQ(first.substr(0, cut), second.substr(0, second.rfind('.')));
    EXPECT_EQ(std::stoull(second.substr(cut + 1)), std::stoull(first.substr(cut + 1)) + 1);
}

TEST(NotificationClick, OpensTheWindowAndTellsThePageOnlyWhenItNamesAnOrvik)
{
    // Static because the delegate keeps the first callbacks it is given for the rest of the
    // process; references to locals would dangle once this test returns.
    static int shown = 0;
    static bool page_listens = true;
    static std::vector<std::pair<std::string, Json>> emitted;
    std::vector<std::string> stages;
    notification_handoff::probe::Session session { [] { return std::chrono::steady_clock::now(); },
                                                   [&stages](std::string_view line) {
                                                       // The probe's line has text ahead of its JSON
                                                       // object, so parsing starts at the first brace.
                                                       auto parsed = common::parse_json(line.substr(line.find('{')));
                                                       stages.push_back(parsed.value_or(Json())["stage"]);
                                                   } };
    // The session is a local, and the probe holds only a pointer to it; the previous one is put
    // back before the checks on `stages`, while the local is still alive.
    auto* previous = notification_handoff::probe::testing::replace_session(&session);
    install_delegate([] { ++shown; }, [](std::string const& event, Json payload) {
        if (page_listens)
            emitted.emplace_back(event, payload);
        // Stands for the page's answer: false means that no listener took the event.
        return page_listens;
    });
    // Without an orvik id there is nothing to open: neither the window nor the page may hear of
    // this click.
    activate_from_notification("", "chats", "n1");
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(emitted.empty());
    // An empty surface, unlike an empty orvik id, does not stop the click; it reaches the page as
    // an empty string.
    activate_from_notification("o1", "", "n2");
    EXPECT_EQ(shown, 1);
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].first, "notification-activated");
    EXPECT_EQ(common::dump_json(emitted[0].second), R"({"orvikId":"o1","surface":"","notificationId":"n2"})");
    // A page with no listener did not hear of the click: the window is shown
    // all the same, and the probe says the emit failed.
    page_listens = false;
    activate_from_notification("o1", "chats", "n3");
    EXPECT_EQ(shown, 2);
    notification_handoff::probe::testing::replace_session(previous);
    // Two stages for each of the three clicks, in order: the activation first, then its outcome.
    EXPECT_EQ(stages, (std::vector<std::string> { "native_activated", "native_target_missing", "native_activated",
                                                  "activation_emitted", "native_activated", "activation_emit_failed" }));
}

}
}
