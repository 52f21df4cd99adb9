#include "app/testing/standin_orvik_fixture.h"
#include "daemon_link/transport.h"
#include "features/focus/owner_route.h"
#include "common/files.h"
#include "common/text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

// The owner line's commands and the task projection through the handler,
// against a stand-in daemon serving "o1".

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using common::Json;

class OwnerLineCommandsTest : public testing::StandinOrvikTest {
protected:
    void SetUp() override
    {
        // The base fixture has to be set up before the daemon is served, so keep this order.
        StandinOrvikTest::SetUp();
        serve();
    }

    // The action is taken by value and given its path here, so one action can be reused for
    // several paths without the copies affecting each other. A path already in the action is
    // overwritten.
    static Json rule(std::string path, Json action)
    {
        action["path"] = std::move(path);
        return action;
    }

    // Counts the owner-route markers in the log of the given folder. A log that does not exist
    // reads as empty text and counts as 0, so a test can point at a folder where nothing was
    // written. Each search starts one character past the last match, which keeps the loop moving.
    std::size_t owner_route_lines(fs::path const& folder) const
    {
        auto log = common::read_file(folder / "diagnostics.log").value_or("");
        std::size_t lines = 0;
        for (auto at = log.find(" | owner-route | "); at != std::string::npos; at = log.find(" | owner-route | ", at + 1))
            ++lines;
        return lines;
    }
};

TEST_F(OwnerLineCommandsTest, TellSendsTheBodyAsWrittenAndAnswersWhateverHappened)
{
    // An operation id of spaces trims to nothing and is left out of the request, while a missing
    // kind is sent as "agenda" and missing files as an empty list. Comparing the whole list also
    // shows that one request was sent.
    auto told = ok("desktop_owner_line_tell", { { "orvikId", "o1" }, { "body", "hi" }, { "clientOperationId", "   " } });
    EXPECT_EQ(told["outcome"], "answered");
    EXPECT_EQ(told["write"], "created");
    EXPECT_EQ(told["orvik_id"], "o1");
    ASSERT_EQ(posted("/api/v1/owner-line/tell"), std::vector<std::string> { R"({"kind":"agenda","body":"hi","files":[]})" });

    // An empty kind stays empty; a one-path array is an attachment.
    ok("desktop_owner_line_tell", { { "orvikId", "o1" }, { "body", "b" }, { "kind", "" },
                                    { "files", Json::array({ Json::array({ "/tmp/a.txt" }), { { "path", "/tmp/b" }, { "x", 1 } } }) },
                                    { "clientOperationId", " op1 " } });
    EXPECT_EQ(posted("/api/v1/owner-line/tell").back(),
              R"({"kind":"","body":"b","files":[{"path":"/tmp/a.txt"},{"path":"/tmp/b"}],"client_operation_id":"op1"})");
    // An entry with no path fails the command with an error naming the argument, unlike a refusal
    // by the daemon, which is an outcome.
    auto bad = call("desktop_owner_line_tell", { { "orvikId", "o1" }, { "body", "b" }, { "files", Json::array({ Json::object() }) } });
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().get<std::string>().find("`files`"), std::string::npos);

    // The same send identity again is the same task; another body under it
    // is a conflict.
    auto op = std::string(32, 'a');
    auto first = ok("desktop_owner_line_tell", { { "orvikId", "o1" }, { "body", "once" }, { "clientOperationId", op } });
    auto again = ok("desktop_owner_line_tell", { { "orvikId", "o1" }, { "body", "once" }, { "clientOperationId", op } });
    EXPECT_EQ(again["write"], "existing");
    EXPECT_EQ(again["note"]["note_id"], first["note"]["note_id"]);
    auto other = ok("desktop_owner_line_tell", { { "orvikId", "o1" }, { "body", "twice" }, { "clientOperationId", op } });
    EXPECT_EQ(other["outcome"], "conflict");
    // The conflicting body did not replace anything: the identity still leads to the note made by
    // the first send.
    auto status = ok("desktop_owner_line_operation_status", { { "orvikId", "o1" }, { "clientOperationId", op } });
    EXPECT_EQ(status["outcome"], "answered");
    EXPECT_EQ(status["data"]["found"], true);
    EXPECT_EQ(status["data"]["note"]["note_id"], first["note"]["note_id"]);

    // An object's fields are laid beside "outcome", as with "write" and "note" above. An array has
    // no keys to merge, so it goes under "data" instead.
    script(Json::array({ rule("/api/v1/owner-line/tell", { { "body", Json::array({ 1, 2 }) } }) }));
    EXPECT_EQ(common::dump_json(ok("desktop_owner_line_tell", { { "orvikId", "o1" }, { "body", "x" } })),
              R"({"data":[1,2],"outcome":"answered","orvik_id":"o1"})");
    // The body is not JSON, so the message is built from the status and the text "oops" does not
    // reach the answer. Code is null and reason is empty, but both keys remain.
    script(Json::array({ rule("/api/v1/owner-line/tell", { { "status", 404 }, { "body_text", "oops" } }) }));
    EXPECT_EQ(common::dump_json(ok("desktop_owner_line_tell", { { "orvikId", "o1" }, { "body", "x" } })),
              R"({"outcome":"refused","code":null,"reason":"","message":"daemon returned HTTP 404","can_retry":false,"orvik_id":"o1"})");
}

TEST_F(OwnerLineCommandsTest, ATellWaitsLongerOnlyWhenFilesAreAttached)
{
    // Three seconds is chosen to fall between the two waits: a plain tell gives up before the
    // answer comes, while one with an attachment is still waiting and receives it.
    auto late = rule("/api/v1/owner-line/tell", { { "delay_ms", 3000 }, { "body", { { "note", { { "note_id", "n" } } } } } });
    script(Json::array({ late }));
    auto lost = ok("desktop_owner_line_tell", { { "orvikId", "o1" }, { "body", "x" } });
    EXPECT_EQ(lost["outcome"], "transport_lost");
    EXPECT_TRUE(lost["error"].is_string());
    script(Json::array({ late }));
    auto with_file = ok("desktop_owner_line_tell",
                        { { "orvikId", "o1" }, { "body", "x" }, { "files", Json::array({ { { "path", "/tmp/f" } } }) } });
    EXPECT_EQ(with_file["outcome"], "answered");

    // A daemon that files the task and hangs up: lost, and the read-back
    // finds the task under its identity.
    script(Json::array());
    auto line = common::parse_json(common::read_file(daemon->data_dir() / "owner-line.json").value_or("{}")).value_or(Json::object());
    line["tell_mode"] = "commit_then_hang_up";
    ASSERT_TRUE(common::write_file_atomically(daemon->data_dir() / "owner-line.json", common::dump_json(line)));
    auto op = std::string(32, 'b');
    EXPECT_EQ(ok("desktop_owner_line_tell", { { "orvikId", "o1" }, { "body", "x" }, { "clientOperationId", op } })["outcome"],
              "transport_lost");
    // A lost transport does not mean that nothing was filed. The operation id sent with the tell
    // is what allows the caller to find out, and here the state is "committed".
    EXPECT_EQ(ok("desktop_owner_line_operation_status", { { "orvikId", "o1" }, { "clientOperationId", op } })["data"]["state"],
              "committed");
}

TEST_F(OwnerLineCommandsTest, LineReadsBoundTheirPageAndPassTheAnswerThrough)
{
    // A limit of 0 is raised to 1, 1000 is cut to 200, and a null stands for leaving the argument
    // out, which sends 50. Both reads follow the same bounds, and a missing lastCheckAt is sent as
    // 0.
    for (Json limit : { Json(0), Json(1000), Json() }) {
        Json args { { "orvikId", "o1" } };
        if (!limit.is_null())
            args["limit"] = limit;
        auto answer = ok("desktop_owner_line_since", args);
        EXPECT_TRUE(answer["notes"].is_array());
        ok("desktop_owner_line_pending", args);
    }
    EXPECT_EQ(posted("/api/v1/owner-line/since"),
              (std::vector<std::string> { R"({"last_check_at":0,"limit":1})", R"({"last_check_at":0,"limit":200})",
                                          R"({"last_check_at":0,"limit":50})" }));
    EXPECT_EQ(posted("/api/v1/owner-line/pending"),
              (std::vector<std::string> { R"({"limit":1})", R"({"limit":200})", R"({"limit":50})" }));

    // A read has no outcome to carry a failure, so the same kind of HTTP status that a tell
    // reports as refused is an error here.
    script(Json::array({ rule("/api/v1/owner-line/since", { { "status", 500 }, { "body", Json::object() } }) }));
    auto failed = call("desktop_owner_line_since", { { "orvikId", "o1" }, { "lastCheckAt", 5 } });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "daemon returned HTTP 500");

    // Cancel fails with the daemon's own sentence, unless it trims to nothing.
    auto told = ok("desktop_owner_line_tell", { { "orvikId", "o1" }, { "body", "take back" } });
    auto note_id = told["note"]["note_id"].get<std::string>();
    auto withdrawn = ok("desktop_owner_line_cancel", { { "orvikId", "o1" }, { "noteId", note_id } });
    EXPECT_EQ(withdrawn["data"]["status"], "withdrawn");
    EXPECT_EQ(withdrawn["data"]["contract_version"], 2);
    // Cancelling the same note twice is not an error: the second answer says that it was already
    // closed.
    EXPECT_EQ(ok("desktop_owner_line_cancel", { { "orvikId", "o1" }, { "noteId", note_id } })["data"]["status"],
              "already_closed");
    // The daemon's message is two spaces, which trim to nothing, so the sentence built from the
    // status is used in its place.
    script(Json::array({ rule("/api/v1/owner-line/cancel",
                              { { "status", 404 }, { "body", { { "error", { { "message", "  " } } } } } }) }));
    auto blank = call("desktop_owner_line_cancel", { { "orvikId", "o1" }, { "noteId", note_id } });
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "daemon returned HTTP 404");
    script(Json::array());
    auto unknown = call("desktop_owner_line_cancel", { { "orvikId", "o1" }, { "noteId", "nope" } });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "There is no task with that id on this line.");

    auto ghost = call("desktop_owner_line_since", { { "orvikId", "ghost" } });
    ASSERT_FALSE(ghost);
    EXPECT_EQ(ghost.error(), "ORvik ghost is not available on this device.");
}

TEST_F(OwnerLineCommandsTest, MarkReadChecksItsTimeBeforeAnythingIsSent)
{
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A read time may lie at most 300 seconds ahead of the clock, so now + 301 is refused here and
    // now + 300 is accepted below. Negative times are refused too. The -1 is spelled as a 64-bit
    // integer because a braced list needs one element type.
    for (auto read_at : { now + 301, std::int64_t { -1 } }) {
        auto refused = call("desktop_owner_line_mark_read", { { "orvikId", "o1" }, { "readAt", read_at } });
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "That read time isn't valid \xE2\x80\x94 open the line again.");
    }
    // Nothing has reached the daemon so far, so both refusals were decided on the app's side.
    EXPECT_TRUE(posted("/api/v1/owner-line/mark-read").empty());

    auto marked = ok("desktop_owner_line_mark_read", { { "orvikId", "o1" }, { "readAt", now + 300 } });
    EXPECT_EQ(posted("/api/v1/owner-line/mark-read"),
              std::vector<std::string> { R"({"read_at":)" + std::to_string(now + 300) + "}" });
    ASSERT_TRUE(marked.is_object());
    // The answer keeps its keys in the order they were added, with orvik_id first and the daemon's
    // own answer nested under "result".
    EXPECT_EQ(marked.begin().key(), "orvik_id");
    EXPECT_EQ(marked["orvik_id"], "o1");
    EXPECT_EQ(marked["result"]["data"]["status"], "ok");
    // Without a read time the app sends an empty object and does not fill in a time of its own.
    ok("desktop_owner_line_mark_read", { { "orvikId", "o1" } });
    EXPECT_EQ(posted("/api/v1/owner-line/mark-read").back(), "{}");
}

TEST_F(OwnerLineCommandsTest, OwnerRouteFailuresAreNotedOncePerChange)
{
    auto oops = rule("/api/v1/collaboration/invites", { { "status", 404 }, { "body_text", "oops" } });
    script(Json::array({ oops }));
    // On this route a 404 with an unreadable body also sets route_missing, which the tell's
    // refusal for the same answer does not carry.
    EXPECT_EQ(common::dump_json(ok("desktop_collaboration_invites", { { "orvikId", "o1" } })),
              R"({"outcome":"refused","code":null,"reason":"","message":"daemon returned HTTP 404","can_retry":false,"route_missing":true,"orvik_id":"o1"})");
    EXPECT_EQ(owner_route_lines(diagnostics_dir), 1u);
    auto log = common::read_file(diagnostics_dir / "diagnostics.log").value_or("");
    EXPECT_NE(log.find("POST /api/v1/collaboration/invites for o1: refused: HTTP 404 code null reason none can_retry false (route missing)\n"),
              std::string::npos)
        << log;

    // Each stage writes into a folder of its own, so the log's own folding
    // of repeated lines cannot hide what the notes decided.
    auto second = diagnostics_dir / "second";
    {
        quillmere::testing::ScopedEnv moved { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", second.string() };
        // The same failure as before, so no new note is written: the expected count for this
        // folder is 0, even though its log starts out empty.
        script(Json::array({ oops }));
        ok("desktop_collaboration_invites", { { "orvikId", "o1" } });
        EXPECT_EQ(owner_route_lines(second), 0u);
        // An answered request clears what was remembered. The sequence is failure, 1 note; same
        // failure, 0 notes; answered; same failure again, 1 note.
        script(Json::array());
        EXPECT_EQ(ok("desktop_collaboration_invites", { { "orvikId", "o1" } })["outcome"], "answered");
    }
    auto third = diagnostics_dir / "third";
    quillmere::testing::ScopedEnv moved { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", third.string() };
    script(Json::array({ oops }));
    ok("desktop_collaboration_invites", { { "orvikId", "o1" } });
    EXPECT_EQ(owner_route_lines(third), 1u);
}

// Both owner-route clients (the Focus one and the owner line's own), each
// with a short limit of its own so no case waits out a real one. The limit
// holds for each read, the link's bound of it for the whole exchange: an
// answer that begins late and comes in slow pieces, all of it past the
// limit, is read whole; one that trickles on past the bound is cut off there
// (its JSON body would be answered, had it been waited for); a daemon that
// never begins is lost at the first read's limit.
TEST_F(OwnerLineCommandsTest, EachReadIsBoundedByTheLimitAndTheWholeExchangeByItsBound)
{
    auto record = daemon_link::record_for_orvik("o1");
    ASSERT_TRUE(record) << record.error();
    Json const body { { "late", true }, { "pad", std::string(60, 'p') } };
    // A socket read that runs out of time fails with EAGAIN. Taking the text from the same helper
    // keeps the expectation independent of the platform's wording.
    auto const passed = daemon_link::IoError::from_errno(EAGAIN).message;
    struct Case {
        char const* name;
        Json action;
        std::chrono::milliseconds limit;
        bool answered;
    } const cases[] = {
        // A 600 ms wait for the first byte, then pieces of 20 bytes 200 ms
        // apart: about 1.8 s in all, no read near 1 s, the bound 3 s.
        { "late and slow", { { "delay_ms", 600 }, { "drip_ms", 200 }, { "drip_bytes", 20 }, { "body", body } },
          std::chrono::milliseconds(1000), true },
        // A byte every 10 ms: over a second of answer, the bound 300 ms.
        { "a trickle", { { "drip_ms", 10 }, { "body", body } }, std::chrono::milliseconds(100), false },
        { "a stall", { { "stall", true } }, std::chrono::milliseconds(100), false },
    };
    for (auto const& c : cases) {
        // Both routes get the same action, so the two clients face identical behaviour from the
        // daemon and can be held to the same result.
        script(Json::array({ rule("/api/v1/collaboration/invites", c.action), rule("/api/v1/owner-line/tell", c.action) }));
        auto focus = features::focus::focus_owner_request_until(*record, "o1", "/api/v1/collaboration/invites",
                                                                Json::object(), c.limit);
        auto line = features::focus::owner_line_answer(features::focus::owner_line_request(
            *record, "POST", "/api/v1/owner-line/tell", "{}", c.limit));
        if (c.answered) {
            EXPECT_EQ(focus["outcome"], "answered") << c.name << ": " << focus.dump();
            // Comparing the whole padding shows that the late pieces were read to the end and the
            // body was not cut short.
            EXPECT_EQ(focus["pad"], body["pad"]) << c.name;
            EXPECT_EQ(line["outcome"], "answered") << c.name << ": " << line.dump();
            EXPECT_EQ(line["pad"], body["pad"]) << c.name;
        } else {
            // Passing the read limit and passing the bound give the same error text. The two
            // clients differ in the words before it, and the Focus one also adds the orvik_id.
            EXPECT_EQ(focus, (Json { { "outcome", "transport_lost" }, { "error", "read Focus response: " + passed },
                                     { "orvik_id", "o1" } }))
                << c.name;
            EXPECT_EQ(line, (Json { { "outcome", "transport_lost" }, { "error", "read IPC response: " + passed } })) << c.name;
        }
    }
}

TEST_F(OwnerLineCommandsTest, TaskProjectionChecksTheDaemonsAnswerStrictly)
{
    auto told = ok("desktop_owner_line_tell", { { "orvikId", "o1" }, { "body", "watch me" } });
    auto id = told["note"]["note_id"].get<std::string>();
    // The id is given twice, but one task comes back, and the request checked below carries it
    // once. The version here is the app's own, 1, and is separate from the daemon's version, which
    // must be 2.
    auto snapshot = ok("desktop_owner_task_projection", { { "orvikId", "o1" }, { "taskIds", Json::array({ id, id }) } });
    EXPECT_EQ(snapshot["version"], 1);
    ASSERT_EQ(snapshot["tasks"].size(), 1u);
    EXPECT_EQ(snapshot["tasks"][0]["owner_state"]["state"], "queued");
    EXPECT_EQ(snapshot["tasks"][0]["delivery"]["still_needs_delivery"], true);
    auto record = daemon_link::record_for_orvik("o1");
    ASSERT_TRUE(record);
    // The root scope is the SHA-256 of a fixed label followed by four parts of the record, each
    // after a zero byte. The separator keeps "ab","c" apart from "a","bc", and a missing part
    // still adds its zero byte. Changing the order or the label would change the scope.
    std::string bytes = "u26-task-projection-root";
    for (auto const& part : { record->orvik_id.value_or(""), record->data_dir.value_or("").string(),
                              record->ipc_transport.value_or(""), record->ipc_endpoint.value_or("") })
        bytes += std::string(1, '\0') + part;
    EXPECT_EQ(snapshot["root_scope"], common::sha256_hex(bytes));
    EXPECT_EQ(posted("/api/v1/owner-line/task-projection").back(), R"({"orvik_id":"o1","task_ids":[")" + id + R"("]})");

    auto failure = [&](Json ids) {
        auto answer = call("desktop_owner_task_projection", { { "orvikId", "o1" }, { "taskIds", std::move(ids) } });
        EXPECT_FALSE(answer);
        return answer ? Json() : answer.error();
    };
    // One more than the limit of 200, with ids that all differ, so dropping duplicates could not
    // bring the list back under it.
    Json many = Json::array();
    for (int i = 0; i < 201; ++i)
        many.push_back("t" + std::to_string(i));
    auto before = posted("/api/v1/owner-line/task-projection").size();
    EXPECT_EQ(common::dump_json(failure(many)), R"({"kind":"too_many","message":"Check at most 200 tasks at a time."})");
    // One blank id refuses the whole list, and it is not quietly skipped. The unchanged request
    // count below shows that neither refusal was sent.
    EXPECT_EQ(failure(Json::array({ "a", " " }))["kind"], "invalid_request");
    EXPECT_EQ(posted("/api/v1/owner-line/task-projection").size(), before);

    // Answers with a projection that is well formed apart from the version under test, so the
    // version alone decides the result. An empty list of ids is a valid request.
    auto daemon_answers = [&](Json version) {
        script(Json::array({ rule("/api/v1/owner-line/task-projection",
                                  { { "body", { { "version", version }, { "orvik_id", "o1" },
                                                { "observed_generation", { { "epoch", "e" }, { "sequence", "1" } } },
                                                { "tasks", Json::array() } } } }) }));
        return call("desktop_owner_task_projection", { { "orvikId", "o1" }, { "taskIds", Json::array() } });
    };
    // The number 3 is a version the app does not know and is "unsupported"; the text "2" has the
    // wrong type and is "malformed"; the number 2 is accepted.
    EXPECT_EQ(daemon_answers(3).error(),
              (Json { { "kind", "unsupported" },
                      { "message", "This Quillmere service reports task progress in a form this app cannot read. Update Quillmere." } }));
    EXPECT_EQ(daemon_answers("2").error()["kind"], "malformed");
    EXPECT_EQ((*daemon_answers(2))["tasks"], Json::array());
    script(Json::array({ rule("/api/v1/owner-line/task-projection", { { "status", 404 }, { "body", Json::object() } }) }));
    // The app gives a fixed sentence here, not the HTTP status that the line reads report.
    EXPECT_EQ(failure(Json::array())["message"], "Task progress could not be checked just now.");
    // Projection errors are objects with a kind and a message, so the sentence that other commands
    // return as plain text is placed under "message" here.
    EXPECT_EQ(call("desktop_owner_task_projection", { { "orvikId", "ghost" }, { "taskIds", Json::array() } }).error(),
              (Json { { "kind", "unavailable" }, { "message", "ORvik ghost is not available on this device." } }));
}

}
}
