#include "app/command_handler.h"
#include "app/testing/handler_harness.h"
#include "common/files.h"
#include "common/testing/temp_home.h"
#include "features/groups/group_attachments.h"
#include "features/groups/group_files.h"
#include "standin/testing/standin_process.h"

#include <gtest/gtest.h>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using common::Json;

// The group file and attachment commands through the handler, against a
// stand-in daemon carrying one room with three members.
class GroupFileCommandsTest : public ::testing::Test {
protected:
    // Declaration order matters: the environment override below reads home.path(), so the
    // temporary home must be built before it and outlive it.
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };
    app::testing::HandlerHarness shell;
    std::unique_ptr<standin::testing::StandinDaemon> daemon;

    void SetUp() override
    {
        // The registry record comes from the running daemon, so starting has to precede
        // registering. A fatal failure here also keeps the test body from running with a null
        // daemon.
        auto started = standin::testing::StandinDaemon::start({ .orvik_id = "o1" });
        ASSERT_TRUE(started) << started.error();
        daemon = std::move(*started);
        standin::testing::write_registry({ daemon->registry_record() });
        // The orvik carries the room, and two of the three members are others. That gives the
        // share test below its recipient count of 2.
        Json room { { "group_id", "g" }, { "name", "Room g" }, { "carriers", Json::array({ "o1" }) },
                    { "members", Json::array({ Json { { "is_self", true } }, Json { { "contact_id", "a" } },
                                              Json { { "contact_id", "b" } } }) },
                    { "history", Json::array() } };
        write_world("groups.json", Json { { "rooms", Json::array({ room }) } });
    }

    // ASSERT_TRUE needs a function returning void, and it leaves just this helper: the caller
    // carries on after a failed write, with the failure already recorded.
    static void write_world(char const* name, Json const& world)
    {
        ASSERT_TRUE(common::write_file_atomically(standin::testing::control_dir() / name, world.dump()));
    }

    static void script(Json rules) { standin::testing::write_script(Json { { "rules", std::move(rules) } }); }

    platform::InvokeResult call(std::string const& name, Json args) { return shell.call(name, std::move(args)); }

    static std::vector<Json> tool_arguments(std::string const& tool)
    {
        // Arguments are cut out of the raw HTTP request: the body starts four characters past the
        // blank line's CRLF CRLF. A body that doesn't parse still adds a null entry, so the size
        // of the result stays the number of calls made.
        std::vector<Json> out;
        for (auto const& line : standin::testing::read_log("http")) {
            if (line.value("tool", "") != tool)
                continue;
            auto request = line["request"].get<std::string>();
            auto body = common::parse_json(request.substr(request.find("\r\n\r\n") + 4));
            out.push_back(body ? (*body)["params"]["arguments"] : Json());
        }
        return out;
    }

    // A member's view of one file in the room, and what the download's
    // first turn will say it may charge.
    static void seed_download(Json counted, Json overlay)
    {
        // The share is "f1" of 300000 bytes, while counted_bytes is set apart from the size by the
        // caller, so that tests can vary the charge alone.
        Json row { { "fanout_id", "f1" }, { "file_name", "plan.pdf" }, { "file_size", 300000 },
                   { "counted_bytes", counted }, { "share_expires_at", 1900000000 }, { "state", "available" },
                   { "stored", true } };
        // Rows are filed under the orvik id and then the room id. The overlay sits beside them
        // under "download" and shapes the first turn's reply.
        write_world("group_files.json", Json { { "files", { { "o1", { { "g", { { "files", Json::array({ row }) } } } } } } },
                                               { "download", overlay } });
    }

    Json download(bool allow, Json shown)
    {
        // The fan-out id is padded with spaces on purpose. Tests expect a bare "f1" in the confirm
        // and in the answer, so each use of this helper also checks trimming.
        Json args { { "orvikId", "o1" }, { "groupId", "g" }, { "fanoutId", " f1 " }, { "allowCharge", allow } };
        // With nothing shown, the key is left out instead of being sent as null.
        if (!shown.is_null())
            args["shownChargeBytes"] = shown;
        auto answer = call("desktop_group_file_download", args);
        // A refusal is wrapped under "failure", so a test can read success and refusal from one
        // Json value.
        return answer ? *answer : Json { { "failure", answer.error() } };
    }
};

// A list is accepted when the reply names the room that was asked for. Here the reply is well
// formed and its file array is empty, yet "elsewhere" is not "g", so the command fails. The logged
// argument shows that " g " was trimmed before it was sent.
TEST_F(GroupFileCommandsTest, FilesOfAnotherRoomAreNotRead)
{
    script(Json::array({ Json { { "tool", "group_files" }, { "payload", { { "group_id", "elsewhere" }, { "files", Json::array() } } } } }));
    auto answer = call("desktop_group_files", Json { { "orvikId", "o1" }, { "groupId", " g " } });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "The files shared in this group could not be read just now.");
    EXPECT_EQ(tool_arguments("group_files"), (std::vector<Json> { Json { { "group_id", "g" } } }));

    script(Json::array());
    seed_download(5, Json::object());
    auto files = call("desktop_group_files", Json { { "orvikId", "o1" }, { "groupId", "g" } });
    ASSERT_TRUE(files) << files.error().dump();
    EXPECT_EQ((*files)["orvik_id"], "o1");
    EXPECT_EQ((*files)["member"], true);
    EXPECT_EQ((*files)["files"][0]["counted_bytes"], 5);
}

// A download takes up to three steps: read the room's row, call the download tool for a first
// turn, then confirm. The amount the card showed is held against the row and again against the
// first turn's may_charge_bytes, and a mismatch stops before the confirm.
TEST_F(GroupFileCommandsTest, DownloadConfirmsOnlyWhatTheCardShowed)
{
    auto const changed = std::string(features::groups::kAllowanceChanged);
    auto const not_started = std::string(features::groups::kDownloadDidNotStart);
    // first_turns tells at which step a refusal came. A row of 131072 against 262144 shown stops
    // before the download tool is called, hence 0. A first turn of 262145 against 262144 shown is
    // one byte over and is refused after that call, hence 1. With allow false, a charge of 1 is
    // already too much.
    struct Case {
        char const* what;
        Json counted;
        Json overlay;
        bool allow;
        Json shown;
        std::string failure; // empty: confirmed
        std::size_t first_turns;
    } const cases[] = {
        { "charge equal to what was shown", 262144, { { "may_charge_bytes", 262144 } }, true, 262144, "", 1 },
        { "charge above what was shown", 262144, { { "may_charge_bytes", 262145 } }, true, 262144, changed, 1 },
        { "row counting less than shown", 131072, { { "may_charge_bytes", 0 } }, true, 262144, changed, 0 },
        { "free download that would charge", 262144, { { "may_charge_bytes", 1 } }, false, nullptr, changed, 1 },
        { "free download", 262144, { { "may_charge_bytes", 0 } }, false, nullptr, "", 1 },
        { "charge given as a text", 262144, { { "may_charge_bytes", "1" } }, false, nullptr, not_started, 1 },
        { "group id asked again", 262144,
          { { "may_charge_bytes", 0 }, { "resupply_args_on_confirm", Json::array({ "fanout_id", "group_id" }) } }, false,
          nullptr, not_started, 1 },
    };
    for (auto const& c : cases) {
        // Clearing the log makes the counts below belong to this case alone. On the first pass a
        // missing file does no harm, since remove then just returns false.
        fs::remove(standin::testing::control_dir() / "log.jsonl");
        seed_download(c.counted, c.overlay);
        auto answer = download(c.allow, c.shown);
        EXPECT_EQ(tool_arguments("group_file_download").size(), c.first_turns) << c.what;
        auto confirms = tool_arguments("confirm");
        if (!c.failure.empty()) {
            EXPECT_EQ(answer.value("failure", Json()), c.failure) << c.what;
            EXPECT_TRUE(confirms.empty()) << c.what;
            continue;
        }
        // Must be fatal, because the next lines index confirms[0].
        ASSERT_EQ(confirms.size(), 1u) << c.what << answer.dump();
        ASSERT_TRUE(confirms[0]["pending_confirmation_id"].is_string());
        EXPECT_EQ(confirms[0].dump(), R"({"pending_confirmation_id":")"
                                          + confirms[0]["pending_confirmation_id"].get<std::string>()
                                          + R"(","user_response_text":"yes","fanout_id":"f1"})");
        EXPECT_EQ(answer.dump(), std::string(R"({"status":"started","state":"receiving","fanout_id":"f1","allow_charge":)")
                                     + (c.allow ? "true" : "false")
                                     + R"(,"sentence":"The file is on its way to this computer.","orvik_id":"o1"})")
            << c.what;
    }
    // A file the room no longer lists, and a blank fan-out id.
    seed_download(1, Json::object());
    // The seeded room lists "f1" alone, so "f9" has no row to check a charge against.
    auto gone = call("desktop_group_file_download",
                     Json { { "orvikId", "o1" }, { "groupId", "g" }, { "fanoutId", "f9" }, { "allowCharge", false } });
    EXPECT_EQ(gone.error(), features::groups::kFileNotSharedNow);
    auto blank = call("desktop_group_file_download",
                      Json { { "orvikId", "o1" }, { "groupId", "g" }, { "fanoutId", "  " }, { "allowCharge", false } });
    EXPECT_EQ(blank.error(), "Choose a file to download.");
}

// A first turn may settle the matter without a pending confirmation. "not_member" is such an
// answer and is passed on, with the state it lacks filled in as null.
TEST_F(GroupFileCommandsTest, DirectFirstAnswersNeedNoConfirmation)
{
    // The row is still needed: just the download tool is scripted, and the handler looks the file
    // up in the room's list first.
    seed_download(1, Json::object());
    script(Json::array({ Json { { "tool", "group_file_download" },
                                { "payload", { { "status", "not_member" }, { "sentence", "You left." } } } } }));
    auto answer = download(false, nullptr);
    EXPECT_EQ(answer.dump(), R"({"status":"not_member","state":null,"fanout_id":"f1","allow_charge":false,)"
                             R"("sentence":"You left.","orvik_id":"o1"})");
    // "started" with no confirmation behind it is not taken as a start, so the owner is told the
    // download did not begin.
    script(Json::array({ Json { { "tool", "group_file_download" }, { "payload", { { "status", "started" } } } } }));
    EXPECT_EQ(download(false, nullptr).value("failure", Json()), features::groups::kDownloadDidNotStart);
    EXPECT_TRUE(tool_arguments("confirm").empty());
}

TEST_F(GroupFileCommandsTest, SharesReachTheDaemonAsGiven)
{
    // "times" limits the first rule to one call. The first share therefore gets kind "file", and
    // the next falls through to the second rule and gets kind "skill", which is refused as a reply
    // to a file share.
    script(Json::array({ Json { { "tool", "group_share_file" },
                                { "payload", { { "status", "accepted" }, { "fanout_id", "f1" }, { "kind", "file" } } },
                                { "times", 1 } },
                         Json { { "tool", "group_share_file" },
                                { "payload", { { "status", "accepted" }, { "fanout_id", "f1" }, { "kind", "skill" } } } } }));
    auto accepted = call("desktop_group_share_file", Json { { "orvikId", "o1" }, { "groupId", "g" }, { "filePath", " plan.pdf" } });
    ASSERT_TRUE(accepted) << accepted.error().dump();
    // A path goes out untrimmed, because a leading space can belong to a file name. A path of
    // nothing but spaces is still refused further down.
    EXPECT_EQ(tool_arguments("group_share_file")[0]["file_path"], " plan.pdf");
    // The reply held three keys and the answer has twelve. This check must come before the lookup
    // below, since operator[] on a non-const Json adds a missing key as null and would raise the
    // count.
    EXPECT_EQ(accepted->size(), 12u);
    EXPECT_EQ((*accepted)["recipients"], nullptr);
    auto wrong_kind = call("desktop_group_share_file", Json { { "orvikId", "o1" }, { "groupId", "g" }, { "filePath", "x" } });
    EXPECT_EQ(wrong_kind.error(), "That file wasn't shared. Choose another file or try again.");
    auto blank = call("desktop_group_share_file", Json { { "orvikId", "o1" }, { "groupId", "g" }, { "filePath", "   " } });
    EXPECT_EQ(blank.error(), "Choose a file to share first.");
    // Two calls for three attempts: the blank path was refused before it reached the daemon.
    EXPECT_EQ(tool_arguments("group_share_file").size(), 2u);

    // The stand-in's own share reads the file and posts its card.
    script(Json::array());
    auto path = home.path() / "notes.txt";
    ASSERT_TRUE(common::write_file_atomically(path, "hello"));
    auto shared = call("desktop_group_share_file", Json { { "orvikId", "o1" }, { "groupId", "g" }, { "filePath", path.string() } });
    ASSERT_TRUE(shared) << shared.error().dump();
    EXPECT_EQ((*shared)["file_name"], "notes.txt");
    // "hello" is five bytes, and the recipients are members a and b without the sharer.
    EXPECT_EQ((*shared)["file_size"], 5);
    EXPECT_EQ((*shared)["recipients"], 2);
    auto history = call("desktop_group_history", Json { { "orvikId", "o1" }, { "groupId", "g" } });
    ASSERT_TRUE(history) << history.error().dump();
    // The room's history was seeded empty, so entry 0 has to be the card this share posted.
    EXPECT_EQ((*history)["entries"][0]["attachment"]["fanout_id"], (*shared)["fanout_id"]);
}

TEST_F(GroupFileCommandsTest, StatusRefusesBrokenSharesAndPassesOthersThrough)
{
    // Each call swaps in a single rule, so the handler judges exactly this payload.
    auto status = [&](Json payload) {
        script(Json::array({ Json { { "tool", "group_attachment_status" }, { "payload", payload } } }));
        return call("desktop_group_attachment_status",
                    Json { { "orvikId", "o1" }, { "fanoutId", "f1" }, { "groupId", "g" }, { "includeMembers", false } });
    };
    // The common base has no state; the cases below copy it and change one aspect, so that each
    // refusal has one cause.
    Json share { { "fanout_id", "f1" }, { "group_id", "g" }, { "kind", "file" }, { "share_expires_at", 9 } };
    auto uploading = share;
    uploading["state"] = "uploading";
    // A percent of 101 makes the whole status unreadable; it is not clamped to 100.
    uploading["upload"] = Json { { "percent", 101 } };
    EXPECT_EQ(status(uploading).error(), "This file share's status could not be read just now.");
    auto closed = share;
    closed["state"] = "direct_only";
    closed["reason"] = "closed";
    EXPECT_EQ(status(closed).error(), "This file share's status could not be read just now.");
    auto elsewhere = share;
    elsewhere["group_id"] = "g2";
    EXPECT_EQ(status(elsewhere).error(), "The attachment delivery status did not match this group.");
    // "not_found" names neither share nor room and still passes, with the orvik id added.
    auto missing = status(Json { { "status", "not_found" } });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->dump(), R"({"status":"not_found","orvik_id":"o1"})");
    // Kinds other than "file" keep their own fields, such as sent, but the orvik id is
    // overwritten: the reply's "x" becomes the "o1" that was asked.
    auto skill = status(Json { { "fanout_id", "f1" }, { "group_id", "g" }, { "kind", "skill" }, { "orvik_id", "x" },
                               { "sent", 2 } });
    EXPECT_EQ(skill->dump(), R"({"fanout_id":"f1","group_id":"g","kind":"skill","orvik_id":"o1","sent":2})");
    // File shares are rebuilt in a fixed shape instead: kept follows the state, and the absent
    // stored and sentence become false and null.
    auto kept = status(Json { { "fanout_id", "f1" }, { "group_id", "g" }, { "kind", "file" }, { "state", "kept" } });
    EXPECT_EQ(kept->dump(), R"({"orvik_id":"o1","fanout_id":"f1","group_id":"g","kind":"file","kept":true,)"
                            R"("state":"kept","stored":false,"sentence":null})");
}

// A "stopped" reply is checked by reading the share's status again, and it counts once that read
// says "ended". A "cancelled" reply stands without the second read.
TEST_F(GroupFileCommandsTest, AStopCountsOnlyOnceTheShareShowsEnded)
{
    auto cancel = [&](Json answer, Json verification) {
        // Both tools are scripted together because one cancel command may call both. Removing the
        // log keeps the calls of an earlier cancel out of later checks.
        fs::remove(standin::testing::control_dir() / "log.jsonl");
        script(Json::array({ Json { { "tool", "group_attachment_cancel" }, { "payload", answer } },
                             Json { { "tool", "group_attachment_status" }, { "payload", verification } } }));
        return call("desktop_group_attachment_cancel", Json { { "orvikId", "o1" }, { "fanoutId", " f1 " } });
    };
    Json share { { "fanout_id", "f1" }, { "group_id", "g" }, { "kind", "file" }, { "share_expires_at", 9 } };
    auto available = share;
    available["state"] = "available";
    auto ended = share;
    ended["state"] = "ended";
    auto spaced = share;
    // The state is compared exactly: " ended" with its leading space does not prove the stop.
    spaced["state"] = " ended";
    Json stopped { { "status", "stopped" }, { "fanout_id", "f1" } };

    EXPECT_EQ(cancel(stopped, available).error(), features::groups::kShareNotStopped);
    EXPECT_EQ(cancel(stopped, spaced).error(), features::groups::kShareNotStopped);
    auto confirmed = cancel(stopped, ended);
    ASSERT_TRUE(confirmed) << confirmed.error().dump();
    EXPECT_EQ(confirmed->dump(), R"({"status":"stopped","orvik_id":"o1","fanout_id":"f1","kind":"file"})");
    EXPECT_EQ(tool_arguments("group_attachment_status"),
              (std::vector<Json> { Json { { "include_members", false }, { "fanout_id", "f1" } } }));

    // The second rule would report the share as still available, yet the cancel succeeds, because
    // that status is not asked for. Counts the reply leaves out become null, not 0.
    auto cancelled = cancel(Json { { "status", "cancelled" }, { "fanout_id", "f1" }, { "stopped", 2 }, { "note", "ok" } },
                            available);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->dump(), R"({"status":"cancelled","orvik_id":"o1","fanout_id":"f1","stopped":2,)"
                                 R"("already_sent":null,"in_flight":null,"failed":null,"note":"ok"})");
    EXPECT_TRUE(tool_arguments("group_attachment_status").empty());
    // The reply is about "f2" while "f1" was asked, so it proves nothing about this share.
    EXPECT_EQ(cancel(Json { { "status", "cancelled" }, { "fanout_id", "f2" } }, ended).error(),
              features::groups::kShareNotStopped);
}

TEST_F(GroupFileCommandsTest, TheResourceMustBeAboutThisCard)
{
    // This answer is scripted by route path and not by tool name, and the payload sits under
    // "data" in the body.
    auto resource = [&](Json body) {
        script(Json::array({ Json { { "path", "/api/v1/local-resource/attachment" }, { "body", body } } }));
        return call("desktop_group_attachment_resource", Json { { "orvikId", "o1" }, { "groupId", "g" }, { "fanoutId", " f1 " } });
    };
    Json data { { "group_id", " g " }, { "fanout_id", "f1" }, { "kind", "file" }, { "role", "receiver" },
                { "state", "available" }, { "message", "Here." }, { "actions", Json::array({ "open" }) },
                { "resource_ref", Json { { "opaque", 1 } } } };
    auto good = resource(Json { { "data", data } });
    ASSERT_TRUE(good) << good.error().dump();
    EXPECT_EQ(good->dump(), R"({"group_id":"g","fanout_id":"f1","kind":"file","role":"receiver","file_name":null,)"
                            R"("file_size":null,"state":"available","message":"Here.","actions":["open"],)"
                            R"("resource_ref":{"opaque":1}})");
    auto other = data;
    other["fanout_id"] = "f2";
    EXPECT_EQ(resource(Json { { "data", other } }).error(), "The group file response did not match this card.");
    auto numbered = data;
    // One action that isn't text makes the whole response unreadable; the entry is not dropped.
    numbered["actions"] = Json::array({ "open", 3 });
    EXPECT_EQ(resource(Json { { "data", numbered } }).error(), "The group file response was not readable.");
    EXPECT_EQ(resource(Json { { "data", Json::array() } }).error(),
              "The file response was not readable. Check the card again.");
    auto blank = call("desktop_group_attachment_resource", Json { { "orvikId", "o1" }, { "groupId", "g" }, { "fanoutId", " " } });
    EXPECT_EQ(blank.error(), "Choose a group file to check.");

    // The stand-in's own route: a file shared by this orvik is its own copy.
    script(Json::array());
    auto path = home.path() / "a.txt";
    ASSERT_TRUE(common::write_file_atomically(path, "x"));
    auto shared = call("desktop_group_share_file", Json { { "orvikId", "o1" }, { "groupId", "g" }, { "filePath", path.string() } });
    ASSERT_TRUE(shared) << shared.error().dump();
    auto own = call("desktop_group_attachment_resource",
                    Json { { "orvikId", "o1" }, { "groupId", "g" }, { "fanoutId", (*shared)["fanout_id"] } });
    ASSERT_TRUE(own) << own.error().dump();
    EXPECT_EQ((*own)["role"], "sender");
    EXPECT_TRUE((*own)["resource_ref"].is_string());
}

}
}
