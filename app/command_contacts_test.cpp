#include "app/testing/handler_harness.h"
#include "common/files.h"
#include "features/conversations/conversation_summaries.h"
#include "gateway/app_data.h"
#include "gateway/lease_fixture.h"
#include "runtime/start_fixture.h"
#include "standin/testing/standin_process.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <sys/stat.h>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using common::Json;
using standin::testing::StandinDaemon;

// Answered by the confirming turn of a removal when nothing is serving, since that turn does not
// start the orvik itself.
constexpr char kNotReady[] = "Quillmere couldn't get this ORvik ready. Try again or check Systems.";
// Expected in two cases: a blank pending id, refused before anything is sent, and a confirm
// payload that carries "cancelled": true.
constexpr char kNotConfirmed[] =
    "That removal wasn't confirmed, so nothing was removed. Open the menu and choose Remove contact again.";

// Contacts and rooms through the handler, against stand-in daemons serving
// orvik "o1" (started per test, or left resting for the desktop to start).
class ContactCommandsTest : public runtime::testing::StartFixture {
protected:
    // Members are built in the order declared, so the variable is set before the handler harness
    // below is constructed.
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR",
                                                (daemon_link::orvik_root_dir() / "diag").string() };
    testing::HandlerHarness shell;
    // Null until serve() fills it. Tests of a resting orvik never do, so TearDown() has to check
    // it.
    std::unique_ptr<StandinDaemon> daemon;

    void SetUp() override
    {
        // The base goes first here and last in TearDown(), so the registration, the seeded files
        // and the daemon all live within what it sets up.
        StartFixture::SetUp();
        register_orvik("o1");
        // The two rows differ in shape: c1 is keyed by "id" and has no name, c2 is keyed by
        // "contact_id" and has one. The list has to bring both to the same form.
        seed_contacts(Json::array({ Json { { "id", "c1" } },
                                    Json { { "contact_id", "c2" }, { "display_name", "Bo" } } }));
    }

    void TearDown() override
    {
        if (daemon)
            daemon->stop();
        StartFixture::TearDown();
    }

    // A failed ASSERT returns from this helper only, not from the test that called it: the failure
    // is recorded, daemon stays null and the test runs on.
    void serve()
    {
        auto started = StandinDaemon::start({ .orvik_id = "o1" });
        ASSERT_TRUE(started) << started.error();
        daemon = std::move(*started);
    }

    // Writes the whole contacts file anew. It may be called while the daemon is already serving:
    // the alias test does so and then sees the new name in its answers.
    void seed_contacts(Json contacts)
    {
        ASSERT_TRUE(common::write_file_atomically(data_dir("o1") / "contacts.json",
                                                  common::dump_json(Json { { "contacts", std::move(contacts) } })));
    }

    platform::InvokeResult call(std::string const& name, Json args) { return shell.call(name, std::move(args)); }

    // A refusal is recorded as a test failure and becomes a null value, so the calling test goes
    // on to its other checks.
    Json list()
    {
        auto answer = call("desktop_contact_list", Json { { "orvikId", "o1" } });
        EXPECT_TRUE(answer) << answer.error().dump();
        return answer ? *answer : Json();
    }

    // A rule picks the requests it answers by "tool", with a payload, or by "path", with a raw
    // body and perhaps an HTTP status. Tests call this again midway to change the next answer.
    static void script(Json rules) { standin::testing::write_script(Json { { "rules", std::move(rules) } }); }

    // The request lines the stand-in logged for one route or tool.
    static std::vector<Json> logged(std::string const& target, std::optional<std::string> tool = std::nullopt)
    {
        std::vector<Json> out;
        // Lines keep the log's order, so back() on the result is the latest request. A line
        // without a tool counts as "" and drops out once a tool is asked for.
        for (auto const& line : standin::testing::read_log("http"))
            if (line["target"] == target && (!tool || line.value("tool", "") == *tool))
                out.push_back(line);
        return out;
    }

    static std::string body_of(Json const& line)
    {
        // The log holds the request as raw text. The body starts after the blank line that ends
        // the headers, and the 4 skips that "\r\n\r\n" itself.
        auto request = line["request"].get<std::string>();
        return request.substr(request.find("\r\n\r\n") + 4);
    }
};

TEST_F(ContactCommandsTest, ListAnswersNormalisedRowsInTheDaemonsOrder)
{
    serve();
    // Comparing the dumped text pins the key order and the defaults too: the nameless c1 becomes
    // "New contact", missing texts are "", and service_account, note and last_at_ms are null.
    EXPECT_EQ(list().dump(),
              R"({"orvik_id":"o1","contacts":[{"contact_id":"c1","name":"New contact","pairing_state":"",)"
              R"("quillmere_id_short":"","contact_class":"","name_source":"","service_account":null,"note":null,)"
              R"("unread_count":0,"last_summary":"","last_at_ms":null},)"
              R"({"contact_id":"c2","name":"Bo","pairing_state":"","quillmere_id_short":"","contact_class":"",)"
              R"("name_source":"","service_account":null,"note":null,"unread_count":0,"last_summary":"","last_at_ms":null}]})");

    // Here "contacts" is an object, {"c1":1}, and not an array. The command answers with no rows
    // instead of failing or making a row out of the key.
    script(Json::array({ Json { { "tool", "contact_list" }, { "payload", Json { { "contacts", { { "c1", 1 } } } } } } }));
    EXPECT_EQ(list().dump(), R"({"orvik_id":"o1","contacts":[]})");

    // The id is refused by name, with a plain string as the error. The reply-request command
    // answers the same mistake with an object that has a "message".
    auto unknown = call("desktop_contact_list", Json { { "orvikId", "zz" } });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "ORvik zz is not available on this device.");
}

TEST_F(ContactCommandsTest, AliasIsSentTrimmedAndNamesTheContactEverywhere)
{
    serve();
    seed_contacts(Json::array({ Json { { "id", "c1" }, { "display_name", "Annabel" } } }));
    ASSERT_TRUE(common::write_file_atomically(
        data_dir("o1") / "conversations.json",
        R"({"conversations":[{"kind":"contact","conversation_id":"c1","display_name":"Annabel"}]})"));

    // Both the id and the alias carry blanks around them. The answer and the logged request body
    // must both show them trimmed, as "c1" and "Ann".
    auto saved = call("desktop_contact_set_alias", Json { { "orvikId", "o1" }, { "contactId", " c1 " }, { "alias", "  Ann  " } });
    ASSERT_TRUE(saved) << saved.error().dump();
    EXPECT_EQ(saved->dump(), R"({"status":"ok","orvik_id":"o1","contact_id":"c1","alias":"Ann"})");
    auto sent = logged("/api/v1/contact/set-alias");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(body_of(sent[0]), R"({"contact_id":"c1","alias":"Ann"})");

    // The saved alias now wins over the seeded "Annabel", and name_source tells the page that the
    // name is the owner's.
    auto row = list()["contacts"][0];
    EXPECT_EQ(row["name"], "Ann");
    EXPECT_EQ(row["name_source"], "local_alias");
    // empty() is a command here, not a question: it drops the stored summaries. With force set as
    // well, the name below has to come from a new listing.
    features::conversations::CONVERSATION_SUMMARIES_CACHE().empty();
    auto summaries = call("desktop_conversation_summaries", Json { { "force", true } });
    ASSERT_TRUE(summaries) << summaries.error().dump();
    EXPECT_EQ((*summaries)["conversations"][0]["display_name"], "Ann");

    // Emptying it removes the owner's name; the daemon's own name shows again.
    auto removed = call("desktop_contact_set_alias", Json { { "orvikId", "o1" }, { "contactId", "c1" }, { "alias", " " } });
    ASSERT_TRUE(removed) << removed.error().dump();
    // A removed alias is answered as an empty string, whereas a removed note is answered as null.
    EXPECT_EQ((*removed)["alias"], "");
    EXPECT_EQ(list()["contacts"][0]["name"], "Annabel");
}

TEST_F(ContactCommandsTest, AliasAnswersThatDoNotEchoTheWriteAreRefused)
{
    serve();
    // A path rule sends its body as it stands, so the payload has to be wrapped the way the tool
    // result arrives: JSON-RPC around a text item whose text is the payload dumped to a string.
    auto envelope = [](Json payload) {
        return Json { { "jsonrpc", "2.0" }, { "id", 1 },
                      { "result", { { "content", Json::array({ { { "type", "text" }, { "text", payload.dump() } } }) } } } };
    };
    // One scripted answer to one alias write. The payload is what the daemon claims; refusal is
    // the exact error the command must give for it.
    struct Case {
        char const* alias;
        Json payload;
        char const* refusal; // nullptr: accepted
    };
    // The status must be exactly "saved" or "ok", so "Saved" fails. An echoed alias is trimmed and
    // then compared by case: " Ann " passes for "Ann", "ann" does not. A missing echo is accepted.
    // When removing, a null or blank echo passes, while a name still there is refused with the
    // removal wording. An "error" status gives its trimmed user_message, or a general text if it
    // has none.
    std::vector<Case> const cases {
        { "Ann", Json { { "status", "saved" }, { "alias", "ann" } }, "That name could not be saved. Try again." },
        { "Ann", Json { { "status", "saved" }, { "alias", " Ann " } }, nullptr },
        { "Ann", Json { { "status", "ok" } }, nullptr },
        { "Ann", Json { { "status", "Saved" }, { "alias", "Ann" } }, "That name could not be saved. Try again." },
        { "Ann", Json { { "alias", "Ann" } }, "That name could not be saved. Try again." },
        { "Ann", Json { { "status", "error" } }, "That change couldn't be saved — please try again." },
        { "Ann", Json { { "status", "error" }, { "user_message", " Too long. " } }, "Too long." },
        { "", Json { { "status", "saved" }, { "alias", nullptr } }, nullptr },
        { "", Json { { "status", "saved" }, { "alias", "  " } }, nullptr },
        { "", Json { { "status", "saved" }, { "alias", "Ann" } }, "That name could not be removed. Try again." },
    };
    for (auto const& c : cases) {
        script(Json::array({ Json { { "path", "/api/v1/contact/set-alias" }, { "body", envelope(c.payload) } } }));
        auto answer = call("desktop_contact_set_alias", Json { { "orvikId", "o1" }, { "contactId", "c1" }, { "alias", c.alias } });
        if (c.refusal) {
            // The payload in the message tells which row failed; the ASSERT ends the whole test
            // there, so later rows are not tried.
            ASSERT_FALSE(answer) << c.payload.dump();
            EXPECT_EQ(answer.error(), c.refusal) << c.payload.dump();
        } else {
            ASSERT_TRUE(answer) << c.payload.dump() << answer.error().dump();
            // The answer carries the alias that was sent, not the daemon's spelling of it: the
            // echo " Ann " still gives "Ann", and a null echo gives "".
            EXPECT_EQ((*answer)["alias"], c.alias);
        }
    }

    // An HTTP failure is reported by its status number and does not get the wording used for a bad
    // payload.
    script(Json::array({ Json { { "path", "/api/v1/contact/set-alias" }, { "status", 500 }, { "body", Json::object() } } }));
    auto failed = call("desktop_contact_set_alias", Json { { "orvikId", "o1" }, { "contactId", "c1" }, { "alias", "A" } });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "daemon returned HTTP 500");

    // The loop above has already logged many writes, so the check compares the count before and
    // after and not with zero.
    auto before = logged("/api/v1/contact/set-alias").size();
    // Both ids are bad here. The message is about the contact, which shows that a blank contact id
    // is refused before the unknown orvik is reported.
    auto blank = call("desktop_contact_set_alias", Json { { "orvikId", "nobody" }, { "contactId", " \t" }, { "alias", "A" } });
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "Choose a contact first.");
    EXPECT_EQ(logged("/api/v1/contact/set-alias").size(), before);
}

TEST_F(ContactCommandsTest, NoteIsStoredAndAnEmptyNoteAnswersNull)
{
    serve();
    auto saved = call("desktop_contact_set_note", Json { { "orvikId", "o1" }, { "contactId", "c2" }, { "note", " met at the fair " } });
    ASSERT_TRUE(saved) << saved.error().dump();
    EXPECT_EQ(saved->dump(), R"({"status":"ok","orvik_id":"o1","contact_id":"c2","note":"met at the fair"})");
    // Read back through the list, which shows that the note was stored and not merely echoed. c2
    // is the second seeded row, hence index 1.
    EXPECT_EQ(list()["contacts"][1]["note"], "met at the fair");

    auto erased = call("desktop_contact_set_note", Json { { "orvikId", "o1" }, { "contactId", "c2" }, { "note", "" } });
    ASSERT_TRUE(erased) << erased.error().dump();
    // An empty note means "no note": both this answer and the list give null, not "".
    EXPECT_TRUE((*erased)["note"].is_null());
    EXPECT_TRUE(list()["contacts"][1]["note"].is_null());

    // The status says "saved", but the echoed note is the number 7 and not "x", so the write
    // counts as failed.
    script(Json::array({ Json { { "tool", "contact_set_note" }, { "payload", { { "status", "saved" }, { "note", 7 } } } } }));
    auto mismatched = call("desktop_contact_set_note", Json { { "orvikId", "o1" }, { "contactId", "c2" }, { "note", "x" } });
    ASSERT_FALSE(mismatched);
    EXPECT_EQ(mismatched.error(), "That note could not be saved. Try again.");
}

TEST_F(ContactCommandsTest, RemovalTakesTwoTurnsAndConsentsWithYes)
{
    serve();
    // The first turn only asks. It returns an id for the pending removal and a text that names the
    // contact, here "Bo", for the owner to read before agreeing.
    auto first = call("desktop_contact_delete", Json { { "orvikId", "o1" }, { "contactId", " c2 " } });
    ASSERT_TRUE(first) << first.error().dump();
    EXPECT_EQ((*first)["status"], "confirm_required");
    EXPECT_EQ((*first)["orvik_id"], "o1");
    EXPECT_EQ((*first)["contact_id"], "c2");
    auto pending = (*first)["pending_confirmation_id"].get<std::string>();
    EXPECT_FALSE(pending.empty());
    EXPECT_NE((*first)["consequences"].get<std::string>().find("Bo"), std::string::npos);
    EXPECT_EQ(list()["contacts"].size(), 2u); // nothing removed yet

    // The pending id is sent with blanks around it; the logged confirm call further down has it
    // trimmed.
    auto second = call("desktop_contact_delete_confirm",
                       Json { { "orvikId", "o1" }, { "contactId", "c2" }, { "pendingConfirmationId", " " + pending + " " } });
    ASSERT_TRUE(second) << second.error().dump();
    EXPECT_EQ(second->dump(), R"({"status":"deleted","orvik_id":"o1","contact_id":"c2"})");
    auto confirms = logged("/api/v1/mcp/rpc", "confirm");
    ASSERT_EQ(confirms.size(), 1u);
    // The whole argument object is compared, so the consent must be the literal "yes" and nothing
    // else may be sent along with the pending id.
    EXPECT_EQ(confirms[0]["arguments"], (Json { { "pending_confirmation_id", pending }, { "user_response_text", "yes" } }));
    auto left = list()["contacts"];
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["contact_id"], "c1");

    // A blank pending id is refused on this side: the category is "invalid_input" and the count of
    // logged confirm calls stays at one.
    auto blank = call("desktop_contact_delete_confirm",
                      Json { { "orvikId", "o1" }, { "contactId", "c1" }, { "pendingConfirmationId", "  " } });
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error()["message"], kNotConfirmed);
    EXPECT_EQ(blank.error()["category"], "invalid_input");
    EXPECT_EQ(logged("/api/v1/mcp/rpc", "confirm").size(), 1u);
}

TEST_F(ContactCommandsTest, RemovalTurnsReadOnlyWhatTheyMayTrust)
{
    serve();
    // One scripted tool answer. The tool name also decides which of the two removal commands the
    // loop calls.
    struct Case {
        char const* tool;
        Json payload;
        char const* message; // nullptr: accepted
    };
    // The first turn needs the exact state, so one trailing blank is enough to refuse it, and a
    // preview that is not blank; the id and preview are trimmed. For the confirm, "cancelled"
    // outweighs the status "deleted". "ok" is enough alone, but "completed" needs "deleted" to
    // name the contact asked for. Naming another one, c2 for c1, is refused even with the status
    // "deleted".
    std::vector<Case> const cases {
        { "contact_delete",
          Json { { "state", "awaiting_user_confirmation" }, { "pending_confirmation_id", " p1 " }, { "action_preview_en", " Gone. " } },
          nullptr },
        { "contact_delete",
          Json { { "state", "awaiting_user_confirmation " }, { "pending_confirmation_id", "p1" }, { "action_preview_en", "Gone." } },
          "That contact wasn't removed. Try again." },
        { "contact_delete",
          Json { { "state", "awaiting_user_confirmation" }, { "pending_confirmation_id", "p1" }, { "action_preview_en", " " } },
          "That contact wasn't removed. Try again." },
        { "contact_delete", Json { { "status", "error" } }, "That change couldn't be saved — please try again." },
        { "confirm", Json { { "status", "deleted" }, { "cancelled", true } }, kNotConfirmed },
        { "confirm", Json { { "status", "completed" } }, "That contact wasn't removed. Try again." },
        { "confirm", Json { { "status", "completed" }, { "deleted", "c1" } }, nullptr },
        { "confirm", Json { { "status", "ok" } }, nullptr },
        { "confirm", Json { { "status", "deleted" }, { "deleted", "c2" } }, "That contact wasn't removed. Try again." },
    };
    for (auto const& c : cases) {
        script(Json::array({ Json { { "tool", c.tool }, { "payload", c.payload } } }));
        bool first = std::string(c.tool) == "contact_delete";
        auto answer = first ? call("desktop_contact_delete", Json { { "orvikId", "o1" }, { "contactId", "c1" } })
                            : call("desktop_contact_delete_confirm",
                                   Json { { "orvikId", "o1" }, { "contactId", "c1" }, { "pendingConfirmationId", "p1" } });
        if (!c.message) {
            ASSERT_TRUE(answer) << c.payload.dump() << answer.error().dump();
            if (first) {
                EXPECT_EQ((*answer)["pending_confirmation_id"], "p1");
                EXPECT_EQ((*answer)["consequences"], "Gone.");
            }
            // An accepted confirm has no pending id or consequences to check, so success is all
            // that is asked of it.
            continue;
        }
        ASSERT_FALSE(answer) << c.payload.dump();
        EXPECT_EQ(answer.error()["message"], c.message) << c.payload.dump();
        // Holds for each refused row, the cancelled one included. The same message with the
        // category "invalid_input" means that the id was blank and nothing was sent.
        EXPECT_EQ(answer.error()["category"], "server_rejected");
        EXPECT_EQ(answer.error()["state"], "failed");
    }
}

TEST_F(ContactCommandsTest, OnlyTheFirstTurnStartsARestingOrvik)
{
    // serve() was not called, so "o1" is resting and this turn has to start it before it can ask
    // for the removal.
    auto first = call("desktop_contact_delete", Json { { "orvikId", "o1" }, { "contactId", "c1" } });
    ASSERT_TRUE(first) << first.error().dump();
    // The count stays at one for the rest of the test. A second run would mean that the confirm or
    // the list had started the orvik.
    EXPECT_EQ(serve_runs().size(), 1u);
    auto pending = (*first)["pending_confirmation_id"].get<std::string>();

    // The daemon that held the pending stops; a fresh one would hold none.
    for (auto const& run : serve_runs())
        standin::testing::kill_logged_process(run);
    // Gives the killed process time to go away, so that the confirm finds nothing serving.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto second = call("desktop_contact_delete_confirm",
                       Json { { "orvikId", "o1" }, { "contactId", "c1" }, { "pendingConfirmationId", pending } });
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error()["message"], kNotReady);
    EXPECT_EQ(serve_runs().size(), 1u);
    // Nor does the list, a plain read.
    EXPECT_FALSE(call("desktop_contact_list", Json { { "orvikId", "o1" } }));
    EXPECT_EQ(serve_runs().size(), 1u);
}

TEST_F(ContactCommandsTest, ReplyRequestsReadWithoutStartingAndChangeWithStarting)
{
    // Reading the setting of a resting orvik answers "not_running" and leaves it resting, as the
    // empty list of runs shows.
    auto resting = call("desktop_contact_continuation", Json { { "orvikId", "o1" }, { "contactId", "c1" } });
    ASSERT_FALSE(resting);
    EXPECT_EQ(resting.error()["category"], "not_running");
    EXPECT_TRUE(serve_runs().empty());

    // Changing the setting does start the orvik. The answer then says "recovered", while the read
    // further down, which finds it already up, says "available".
    auto set = call("desktop_contact_continuation_set", Json { { "orvikId", "o1" }, { "contactId", "c1" }, { "enabled", true } });
    ASSERT_TRUE(set) << set.error().dump();
    EXPECT_EQ(serve_runs().size(), 1u);
    EXPECT_EQ((*set)["contact_id"], "c1");
    EXPECT_EQ((*set)["enabled"], true);
    EXPECT_EQ((*set)["generation"], 1);
    EXPECT_EQ((*set)["runtime_acquisition"]["state"], "recovered");
    auto sent = logged("/api/v1/contact/continuation");
    ASSERT_EQ(sent.size(), 1u); // the first try found nothing serving
    EXPECT_EQ(body_of(sent[0]), R"({"contact_id":"c1","enabled":true})");

    auto read = call("desktop_contact_continuation", Json { { "orvikId", "o1" }, { "contactId", "c1" } });
    ASSERT_TRUE(read) << read.error().dump();
    EXPECT_EQ((*read)["enabled"], true);
    EXPECT_EQ((*read)["runtime_acquisition"]["state"], "available");
    // Reads and changes share one route, and only the "enabled" key tells them apart. The change
    // is in the log as well, so the read is taken from the end.
    EXPECT_EQ(body_of(logged("/api/v1/contact/continuation").back()), R"({"contact_id":"c1"})");

    auto unknown = call("desktop_contact_continuation", Json { { "orvikId", "zz" }, { "contactId", "c1" } });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error()["message"], "Quillmere could not verify the local service setup.");
}

TEST_F(ContactCommandsTest, LocalDeleteForwardsIdsAndEmptiesTheChatsCacheOnSuccess)
{
    auto message = [](char const* id) {
        return Json { { "message_id", id }, { "contact_id", "c1" }, { "direction", "incoming" }, { "body", id },
                      { "created_at", 100 } };
    };
    // Written before the daemon starts. Only m1 and m3 exist, so the history below can show that
    // one went and the other stayed.
    ASSERT_TRUE(common::write_file_atomically(data_dir("o1") / "messages.json",
                                              common::dump_json(Json { { "messages", { message("m1"), message("m3") } } })));
    serve();
    auto& cache = features::conversations::CONVERSATION_SUMMARIES_CACHE();
    // Stores an entry and proves at once that it can be read back. If it is missing later, the
    // command in between must have dropped it.
    auto stored = [&] {
        cache.store(std::chrono::steady_clock::now(), Json::object());
        return cache.fresh_copy(std::chrono::steady_clock::now()).has_value();
    };

    ASSERT_TRUE(stored());
    // Unlike contact ids, these are forwarded untouched: " m2" keeps its blank in the request body
    // and in the answer.
    auto removed = call("desktop_local_delete",
                        Json { { "orvikId", "o1" }, { "noteIds", Json::array() }, { "messageIds", { "m1", " m2" } } });
    ASSERT_TRUE(removed) << removed.error().dump();
    EXPECT_EQ((*removed)["data"]["deleted_messages"], Json({ "m1", " m2" }));
    // The number counts the ids answered as deleted, here m1 and " m2", although no message called
    // " m2" was seeded.
    EXPECT_EQ((*removed)["data"]["message"], "Removed 2 items from this computer.");
    EXPECT_EQ(body_of(logged("/api/v1/local-delete").back()), R"({"note_ids":[],"message_ids":["m1"," m2"]})");
    EXPECT_FALSE(cache.fresh_copy(std::chrono::steady_clock::now()));
    // The removed message is gone from the conversation; the other stays.
    auto history = call("desktop_contact_history", Json { { "orvikId", "o1" }, { "contactId", "c1" } });
    ASSERT_TRUE(history) << history.error().dump();
    ASSERT_EQ((*history)["messages"].size(), 1u);
    EXPECT_EQ((*history)["messages"][0]["message_id"], "m3");

    // m1 is already gone and is now sent as a note id. Deleting something absent is still a
    // success, reported under "already_absent".
    auto again = call("desktop_local_delete", Json { { "orvikId", "o1" }, { "noteIds", { "m1" } }, { "messageIds", Json::array() } });
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["data"]["already_absent"], Json({ "m1" }));

    // The successful delete emptied the cache, so it is filled again before checking that a failed
    // one leaves the entry in place.
    ASSERT_TRUE(stored());
    script(Json::array({ Json { { "path", "/api/v1/local-delete" }, { "status", 503 }, { "body", Json::object() } } }));
    auto failed = call("desktop_local_delete", Json { { "orvikId", "o1" }, { "noteIds", { "n1" } }, { "messageIds", Json::array() } });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "daemon returned HTTP 503");
    EXPECT_TRUE(cache.fresh_copy(std::chrono::steady_clock::now()));

    auto sent = logged("/api/v1/local-delete").size();
    // An id that is not a string is refused before any request goes out, so the count of logged
    // deletes does not move.
    auto refused = call("desktop_local_delete", Json { { "orvikId", "o1" }, { "noteIds", { 5 } }, { "messageIds", Json::array() } });
    ASSERT_FALSE(refused);
    EXPECT_EQ(logged("/api/v1/local-delete").size(), sent);
    // The cache does not belong to the fixture, so the entry stored above is dropped here and not
    // left for a later test.
    cache.empty();
}

// Hidden rooms are kept in one file in the app data folder, so a temporary home is all this
// fixture needs. It is declared before the shell and is therefore in place when the harness is
// built.
class HiddenRoomsTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home;
    testing::HandlerHarness shell;

    fs::path file() const { return gateway::app_data_dir() / "hidden-rooms.json"; }
    fs::path writing() const { return gateway::app_data_dir() / "hidden-rooms.json.writing"; }
    platform::InvokeResult set(Json group_id, bool hidden)
    {
        return shell.call("desktop_hidden_rooms_set", Json { { "groupId", std::move(group_id) }, { "hidden", hidden } });
    }
};

TEST_F(HiddenRoomsTest, SetKeepsOneSortedTrimmedSetInAPrivateFile)
{
    // No file has been written yet; that reads as an empty set and not as an error.
    auto listed = shell.call("desktop_hidden_rooms_list", Json::object());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->dump(), R"({"hidden":[]})");

    auto hidden = set(" g1 ", true);
    ASSERT_TRUE(hidden) << hidden.error().dump();
    EXPECT_EQ(hidden->dump(), R"({"hidden":["g1"]})");
    // Pins the stored form to the byte: the version first, two-space indents and no newline at the
    // end.
    EXPECT_EQ(gateway::testing::read_text(file()), "{\n  \"version\": 1,\n  \"hidden\": [\n    \"g1\"\n  ]\n}");
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // The mask drops the file-type bits and leaves the permissions: the file is for its owner
    // alone, and so is the folder around it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A hand-written file without a version is still read. The blank text and the 7 are dropped, "
    // g2 " is trimmed, the second "g1" is merged and the rest sorted, which leaves g1 and g2.
    gateway::testing::write_text(file(), R"({"hidden":["  g2 ","g1","",7,"g1"]})");
    listed = shell.call("desktop_hidden_rooms_list", Json::object());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->dump(), R"({"hidden":["g1","g2"]})");

    // A new id lands in sorted place. Hiding g1 again or showing the unknown g9 changes nothing
    // and still answers with the full set.
    EXPECT_EQ(set("g0", true)->dump(), R"({"hidden":["g0","g1","g2"]})");
    EXPECT_EQ(set("g1", true)->dump(), R"({"hidden":["g0","g1","g2"]})");
    EXPECT_EQ(set("g1", false)->dump(), R"({"hidden":["g0","g2"]})");
    EXPECT_EQ(set("g9", false)->dump(), R"({"hidden":["g0","g2"]})");

    // Text that does not parse counts as the empty set, so the next change writes a file holding
    // only its own id.
    gateway::testing::write_text(file(), "not json");
    EXPECT_EQ(set("g3", true)->dump(), R"({"hidden":["g3"]})");
}

// A file that is there but cannot be read counts as the empty set, is
// reported, and the next change replaces it with a fresh set.
TEST_F(HiddenRoomsTest, AnUnreadableFileIsReportedAndReplacedByTheNextChange)
{
    auto diagnostics_dir = home.path() / "diag";
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", diagnostics_dir.string() };
    // No change has been made yet in this home, so the folder has to be created before the link
    // can be put in it.
    ASSERT_TRUE(gateway::prepare_app_data_dir());
    // The target is the link's own file name, resolved within its folder, so the link points to
    // itself.
    fs::create_symlink(file().filename(), file()); // opening it loops

    EXPECT_EQ(shell.call("desktop_hidden_rooms_list", Json::object())->dump(), R"({"hidden":[]})");
    auto hidden = set("g2", true);
    ASSERT_TRUE(hidden) << hidden.error().dump();
    EXPECT_EQ(hidden->dump(), R"({"hidden":["g2"]})");
    // symlink_status() does not follow links, so a regular file here proves that the link itself
    // was replaced.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file())));
    EXPECT_EQ(gateway::testing::read_text(file()), "{\n  \"version\": 1,\n  \"hidden\": [\n    \"g2\"\n  ]\n}");
    EXPECT_FALSE(fs::exists(fs::symlink_status(writing())));

    auto log = common::read_file(diagnostics_dir / "diagnostics.log");
    ASSERT_TRUE(log);
    // The report has to name both the area and the full path, so that the log alone tells which
    // file could not be read.
    EXPECT_NE(log->find("hidden-rooms"), std::string::npos) << *log;
    EXPECT_NE(log->find(file().string()), std::string::npos) << *log;
}

// The write goes through hidden-rooms.json.writing: one left by a write
// that died is truncated and renamed over the file.
TEST_F(HiddenRoomsTest, AWriteGoesThroughItsWritingSibling)
{
    ASSERT_TRUE(gateway::prepare_app_data_dir());
    // Far longer than the JSON that replaces it: without truncation, leftover x characters would
    // follow the closing brace in the text compared below.
    gateway::testing::write_text(writing(), std::string(4096, 'x'));
    ASSERT_TRUE(set("g1", true));
    EXPECT_FALSE(fs::exists(fs::symlink_status(writing())));
    EXPECT_EQ(gateway::testing::read_text(file()), "{\n  \"version\": 1,\n  \"hidden\": [\n    \"g1\"\n  ]\n}");
}

// Whatever a write that died left as hidden-rooms.json.writing (a link,
// a file with wider permissions) is removed without being followed, so the
// file renamed into place is always a fresh private one.
TEST_F(HiddenRoomsTest, ALeftoverWritingSiblingIsReplacedNotReused)
{
    // Each leave() plants one kind of leftover at the writing path; outside is a file that a
    // followed link would damage.
    struct Case {
        char const* name;
        std::function<void(fs::path const& writing, fs::path const& outside)> leave;
    };
    // The dangling link is a case of its own because fs::exists() follows links and would report
    // nothing there.
    std::vector<Case> const cases {
        { "none", [](fs::path const&, fs::path const&) {} },
        { "symlink to an outside file", [](fs::path const& writing, fs::path const& outside) {
             fs::create_symlink(outside, writing);
         } },
        { "dangling symlink", [](fs::path const& writing, fs::path const& outside) {
             fs::create_symlink(outside.string() + ".missing", writing);
         } },
        { "regular file 0644", [](fs::path const& writing, fs::path const&) {
             gateway::testing::write_text(writing, "old");
             ::chmod(writing.c_str(), 0644);
         } },
    };
    ASSERT_TRUE(gateway::prepare_app_data_dir());
    auto outside = home.path() / "outside.txt";
    for (auto const& each : cases) {
        SCOPED_TRACE(each.name);
        // Removes the result of the case before, so that the text and permissions checked below
        // come from this write.
        fs::remove(file());
        gateway::testing::write_text(outside, "keep");
        each.leave(writing(), outside);

        auto hidden = set("g1", true);
        ASSERT_TRUE(hidden) << hidden.error().dump();
        EXPECT_EQ(gateway::testing::read_text(file()), "{\n  \"version\": 1,\n  \"hidden\": [\n    \"g1\"\n  ]\n}");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file())));
        struct stat info {};
        // lstat() looks at the entry itself, so a link in the file's place could not pass with its
        // target's permissions.
        ASSERT_EQ(::lstat(file().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_FALSE(fs::exists(fs::symlink_status(writing())));
        // Still "keep", so nothing was written through the planted link.
        EXPECT_EQ(gateway::testing::read_text(outside), "keep");
    }
}

TEST_F(HiddenRoomsTest, RefusalsLeaveTheFileAsItWas)
{
    // An id of blanks is empty once trimmed. It is refused before anything is written, so no file
    // appears.
    auto blank = set("  ", true);
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "Choose a group first.");
    EXPECT_FALSE(fs::exists(file()));

    // "hidden" must be a real boolean; the text "yes" is refused and, again, no file is created.
    auto wrong = shell.call("desktop_hidden_rooms_set", Json { { "groupId", "g1" }, { "hidden", "yes" } });
    ASSERT_FALSE(wrong);
    EXPECT_FALSE(fs::exists(file()));

    // A folder in the file's place reads as the empty set, but the rename
    // over it fails: the folder stays and no temporary is left beside it.
    fs::create_directories(file());
    auto unreadable = set("g1", true);
    ASSERT_FALSE(unreadable);
    // Only the start of the message is compared; the rest is left open.
    EXPECT_TRUE(unreadable.error().get<std::string>().starts_with("save removed rooms: "));
    EXPECT_TRUE(fs::is_directory(file()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(writing())));
    EXPECT_EQ(shell.call("desktop_hidden_rooms_list", Json::object())->dump(), R"({"hidden":[]})");
    // The folder is empty, so remove() can delete it. While it stood there, the set() below could
    // not have saved.
    fs::remove(file());

    ASSERT_TRUE(set("g1", true));
    // While the removal lease is held, changes are refused but reading still works: the list keeps
    // g1 and has not gained g2.
    ASSERT_TRUE(gateway::testing::hold_removal_lease());
    auto leased = set("g2", true);
    ASSERT_FALSE(leased);
    EXPECT_EQ(leased.error(), "Removal is still running. Wait for its saved report before starting another device change.");
    EXPECT_EQ(shell.call("desktop_hidden_rooms_list", Json::object())->dump(), R"({"hidden":["g1"]})");
}

}
}
