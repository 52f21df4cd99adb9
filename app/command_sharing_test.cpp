#include "app/testing/standin_orvik_fixture.h"
#include "common/files.h"
#include "gateway/lease_fixture.h"
#include "common/testing/test_files.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillmere::app {
namespace {

using quillmere::testing::parse;

using common::Json;

// Expected when the daemon replies to a send or a queued share, but the reply cannot be taken as
// proof that this file went to this contact.
constexpr char kNotSent[] = "That file wasn't sent. Check the connection to your contact, then try again.";
constexpr char kShareRoute[] = "/api/v1/local-resource/share";
constexpr char kShareStatusRoute[] = "/api/v1/local-resource/share/status";
constexpr char kShareTransferRoute[] = "/api/v1/local-resource/transfer";

// File sends and local file shares through the handler against a stand-in
// daemon serving orvik "o1".
class SharingCommandsTest : public app::testing::StandinOrvikTest {
protected:
    void SetUp() override
    {
        StandinOrvikTest::SetUp();
        serve();
    }

    // Empties only the HTTP log. Recorded events, the active script and the daemon's stored
    // transfers stay, so event counts keep adding up across calls. A failed ASSERT here leaves
    // this helper, not the test that called it.
    static void forget_calls()
    {
        ASSERT_TRUE(common::write_file_atomically(standin::testing::control_dir() / "log.jsonl", ""));
    }

    // What the daemon was asked about files, in order: a tool's name, else
    // the local resource route (the snapshot's own reads are left out).
    static std::vector<std::string> asked()
    {
        std::vector<std::string> out;
        // A line with a tool is listed by the tool's name whatever its target was. Other lines
        // count only under the local-resource prefix, which is why exact comparisons such as {
        // "transfer_send" } hold even when the log has other reads.
        for (auto const& line : standin::testing::read_log("http")) {
            auto target = line.value("target", "");
            if (line.contains("tool"))
                out.push_back(line["tool"].get<std::string>());
            else if (target.starts_with("/api/v1/local-resource/"))
                out.push_back(target);
        }
        return out;
    }

    // The request bodies the daemon received on `route`, or of `tool`'s
    // calls (their arguments), in order.
    static std::vector<std::string> bodies(std::string const& route_or_tool)
    {
        std::vector<std::string> out;
        for (auto const& line : standin::testing::read_log("http")) {
            // One argument serves both kinds of lookup: a tool name matches the first branch, a
            // route the second. The second branch demands that no tool is present, so a tool call
            // is not mistaken for a plain request.
            if (line.value("tool", "") == route_or_tool)
                out.push_back(line["arguments"].dump());
            else if (!line.contains("tool") && line.value("target", "") == route_or_tool) {
                // The log keeps the whole HTTP request as text. The body starts after the blank
                // line that ends the headers, and the 4 is the length of that separator.
                auto request = line["request"].get<std::string>();
                out.push_back(request.substr(request.find("\r\n\r\n") + 4));
            }
        }
        return out;
    }

    // Values go out exactly as given, spaces included, so a test can see what the handler trims
    // and what it leaves alone.
    platform::InvokeResult send(std::string contact, std::string path, std::string orvik = "o1")
    {
        return shell.call("desktop_transfer_send",
                          Json { { "orvikId", std::move(orvik) }, { "contactId", std::move(contact) },
                                 { "filePath", std::move(path) } });
    }

    // Takes its arguments by value, so adding orvikId does not touch the caller's object and the
    // same Json can be passed twice to test a repeat.
    platform::InvokeResult share(Json args)
    {
        args["orvikId"] = "o1";
        return shell.call("desktop_local_resource_share", std::move(args));
    }

    platform::InvokeResult share_status(Json args)
    {
        args["orvikId"] = "o1";
        return shell.call("desktop_local_resource_share_status", std::move(args));
    }

    // Reads the file afresh on each call and keeps the order of its lines. Lines that do not parse
    // or carry another event name are skipped, and a file that cannot be opened gives an empty
    // list.
    std::vector<Json> events_of(char const* kind) const
    {
        std::vector<Json> out;
        std::ifstream in(daemon->data_dir() / "events.jsonl");
        for (std::string line; std::getline(in, line);)
            if (auto parsed = common::parse_json(line); parsed && parsed->value("event", "") == kind)
                out.push_back((*parsed)["data"]);
        return out;
    }
};

TEST_F(SharingCommandsTest, ALocalReferenceIsOnThisDeviceWithoutIdsOrReadBack)
{
    // The scripted reply carries an id, t9, which must not reach the caller: for a local reference
    // the answer holds null there.
    script(parse(R"([{"tool":"transfer_send","payload":{"status":"local_reference","transfer_id":"t9"}}])"));
    auto answer = send(" c1 ", "/data/x.bin ");
    ASSERT_TRUE(answer) << answer.error().dump();
    // The contact id is trimmed but the path is not, because a trailing space can be part of a
    // real file name.
    EXPECT_EQ(bodies("transfer_send"), std::vector<std::string> { R"({"contact_id":"c1","file_path":"/data/x.bin "})" });
    // Comparing the dumped text fixes the order of the keys as well as the values, and shows that
    // unknown fields are sent as null instead of being left out.
    EXPECT_EQ(answer->dump(), R"({"orvik_id":"o1","contact_id":"c1","status":"on_this_device","transfer_id":null,)"
                              R"("operation_id":null,"file_name":null,"file_size":null,"tracked":false})");
    // There is no transfer_list call: with nothing under way to look for, the read-back is skipped
    // and tracked stays false.
    EXPECT_EQ(asked(), std::vector<std::string> { "transfer_send" });
}

TEST_F(SharingCommandsTest, TheReadBackTellsWhetherTheNewTransferIsListed)
{
    // Seeds the list that the read-back sees when transfer_list is not scripted. Contact c1 has t1
    // and nothing else, so a send answered with t1 is tracked and one answered with t2 is not.
    ASSERT_TRUE(common::write_file_atomically(daemon->data_dir() / "transfers.json",
                                              R"({"transfers":{"c1":[{"transfer_id":"t1","direction":"outgoing"}]}})"));
    // Daemon words are mapped for the caller: initiated becomes started, offered becomes
    // awaiting_recipient. In the last row transfers is an object with t1 as a key instead of an
    // array of entries, and that does not count as listed.
    struct {
        char const* rules;
        char const* status;
        bool tracked;
    } const cases[] = {
        { R"([{"tool":"transfer_send","payload":{"status":"initiated","transfer_id":"t1","operation_id":"op1",
                "file_name":" x.bin ","file_size":12}}])", "started", true },
        { R"([{"tool":"transfer_send","payload":{"status":"offered","transfer_id":"t2","contact_id":"c1"}}])",
          "awaiting_recipient", false },
        // A read-back that fails is no failure of the send.
        { R"([{"tool":"transfer_send","payload":{"status":"initiated","transfer_id":"t1"}},
              {"tool":"transfer_list","close":true}])", "started", false },
        { R"([{"tool":"transfer_send","payload":{"status":"initiated","transfer_id":"t1"}},
              {"tool":"transfer_list","payload":{"transfers":{"t1":{}}}}])", "started", false },
    };
    for (auto const& c : cases) {
        // The checks below compare the whole log, so calls left from the previous row would make
        // them fail.
        forget_calls();
        script(parse(c.rules));
        auto answer = send("c1", "/data/x.bin");
        ASSERT_TRUE(answer) << c.rules << answer.error().dump();
        EXPECT_EQ((*answer)["status"], c.status) << c.rules;
        EXPECT_EQ((*answer)["tracked"], c.tracked) << c.rules;
        // The order matters: the list is read after the send, since before it the new transfer
        // could not be expected there. The read is limited to the contact the file went to.
        EXPECT_EQ(asked(), (std::vector<std::string> { "transfer_send", "transfer_list" })) << c.rules;
        EXPECT_EQ(bodies("transfer_list"), std::vector<std::string> { R"({"contact_id":"c1"})" });
    }
    script(parse(R"([{"tool":"transfer_send","payload":{"status":"initiated","transfer_id":"t1","operation_id":"op1",
                      "file_name":" x.bin ","file_size":12}}])"));
    auto full = send("c1", "/data/x.bin");
    ASSERT_TRUE(full) << full.error().dump();
    // Shows the complete answer for a tracked send. The file name " x.bin " comes back trimmed,
    // while the size stays a number.
    EXPECT_EQ(full->dump(), R"({"orvik_id":"o1","contact_id":"c1","status":"started","transfer_id":"t1",)"
                            R"("operation_id":"op1","file_name":"x.bin","file_size":12,"tracked":true})");
}

TEST_F(SharingCommandsTest, SendRefusals)
{
    // The first two rows report a contact that is not the c1 asked for: another id, then a number.
    // A reply without contact_id is accepted in the read-back test, so the field may be absent but
    // must match when present. For error and failed replies the daemon's own user_message or hint
    // is shown trimmed, and a general sentence stands in when there is neither.
    struct {
        char const* payload;
        std::string refusal;
    } const cases[] = {
        { R"({"status":"queued","transfer_id":"t1","contact_id":"c2"})", kNotSent },
        { R"({"status":"initiated","transfer_id":"t1","contact_id":5})", kNotSent },
        { R"({"status":"error"})", "That change couldn't be saved — please try again." },
        { R"({"status":"error","user_message":"  That contact is gone.  "})", "That contact is gone." },
        { R"({"status":"failed","hint":" Try again later. "})", "Try again later." },
    };
    for (auto const& c : cases) {
        forget_calls();
        script(Json::array({ Json { { "tool", "transfer_send" }, { "payload", parse(c.payload) } } }));
        auto answer = send("c1", "/data/x.bin");
        ASSERT_FALSE(answer) << c.payload;
        EXPECT_EQ(answer.error(), Json(c.refusal)) << c.payload;
        // A refused send ends there, without a read-back of the transfer list.
        EXPECT_EQ(asked(), std::vector<std::string> { "transfer_send" }) << c.payload;
    }

    forget_calls();
    // The rows fix the order of the checks. All use an unknown orvik, yet a blank contact is
    // reported first, then a blank path, and the orvik is looked up only once both are filled in.
    struct {
        char const* orvik;
        char const* contact;
        char const* path;
        char const* refusal;
    } const early[] = {
        { "ghost", " \t", "/x", "Choose who to send this to first." },
        { "ghost", "c1", "  ", "Choose a file to send first." },
        { "ghost", "c1", "/x", "ORvik ghost is not available on this device." },
    };
    for (auto const& c : early) {
        auto answer = send(c.contact, c.path, c.orvik);
        ASSERT_FALSE(answer) << c.refusal;
        EXPECT_EQ(answer.error(), Json(c.refusal));
    }
    // Leaving the argument out is different from sending it blank: the failure names filePath
    // instead of asking the user to choose a file.
    auto missing = shell.call("desktop_transfer_send", Json { { "orvikId", "o1" }, { "contactId", "c1" } });
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().get<std::string>().find("filePath"), std::string::npos);
    // Comes last because the lease stays held from here on and would turn away the sends checked
    // above. This send is otherwise complete, so the lease alone refuses it.
    ASSERT_TRUE(gateway::testing::hold_removal_lease());
    auto held = send("c1", "/x");
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), "Removal is still running. Wait for its saved report before starting another device change.");
    // Covers every refusal since the log was last emptied: the three early rows, the missing
    // argument and the held lease. None of them reached the daemon.
    EXPECT_TRUE(asked().empty());
}

TEST_F(SharingCommandsTest, TheStandInSendsARealFileAndAnnouncesIt)
{
    auto file = daemon_link::orvik_root_dir() / "notes.txt";
    // The text is its own measure: 6 letters, a space and 5 letters make the 12 bytes expected as
    // file_size below.
    ASSERT_TRUE(common::write_file_atomically(file, "twelve bytes"));
    auto answer = send("c1", file.string());
    ASSERT_TRUE(answer) << answer.error().dump();
    EXPECT_EQ((*answer)["status"], "started");
    EXPECT_EQ((*answer)["file_name"], "notes.txt");
    EXPECT_EQ((*answer)["file_size"], 12);
    EXPECT_EQ((*answer)["tracked"], true);
    // Exactly one event is expected for one send. Indexing events[0] is guarded by the ASSERT on
    // the size.
    auto events = events_of("file_activity_changed");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["contact_id"], "c1");
    EXPECT_EQ(events[0]["orvik_id"], "o1");
    EXPECT_EQ(events[0]["event_kind"], "file_activity_changed");
    EXPECT_TRUE(events[0]["revision"].is_number_unsigned());
    EXPECT_TRUE(events[0]["occurred_at"].is_number_integer());

    auto gone = send("c1", (daemon_link::orvik_root_dir() / "missing.txt").string());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "That file isn't on this computer any more.");
    // Still 1, the event from the first send: a send that fails on a missing file announces
    // nothing.
    EXPECT_EQ(events_of("file_activity_changed").size(), 1u);
}

TEST_F(SharingCommandsTest, ShareBodiesNameOneFileAndOnePlace)
{
    auto group = share(Json { { "resourceRef", " r1 " }, { "groupId", "g1" }, { "operationId", "op1" } });
    ASSERT_TRUE(group) << group.error().dump();
    // A group share is answered with status, accepted and message only. The ids and the time
    // belong to the queued answer of a contact share, checked further down.
    EXPECT_EQ(group->dump(), R"({"status":"offered","accepted":true,"message":"The file is offered to the group."})");
    auto announced = events_of("file_activity_changed");
    ASSERT_EQ(announced.size(), 1u);
    // The event names the place it concerns, so a group share carries group_id and must not carry
    // a contact_id key at all.
    EXPECT_EQ(announced[0]["group_id"], "g1");
    EXPECT_FALSE(announced[0].contains("contact_id"));

    auto contact = share(Json { { "resourceRef", "r1" }, { "contactId", " c1 " }, { "operationId", " op1 " } });
    ASSERT_TRUE(contact) << contact.error().dump();
    auto plain = share(Json { { "resourceRef", "r1" }, { "contactId", "c1" }, { "operationId", "  " } });
    ASSERT_TRUE(plain) << plain.error().dump();
    // Three shares, three bodies. The group share drops the op1 it was given, the contact share
    // sends it trimmed, and a blank operation id is left out instead of being sent as an empty
    // string.
    EXPECT_EQ(bodies(kShareRoute), (std::vector<std::string> { R"({"resource_ref":"r1","group_id":"g1"})",
                                                               R"({"resource_ref":"r1","contact_id":"c1","operation_id":"op1"})",
                                                               R"({"resource_ref":"r1","contact_id":"c1"})" }));
    EXPECT_EQ((*contact)["status"], "queued");
    EXPECT_EQ((*contact)["accepted"], true);
    EXPECT_EQ((*contact)["operation_id"], "op1");
    EXPECT_EQ((*contact)["contact_id"], "c1");
    EXPECT_TRUE((*contact)["created_at"].is_number_integer());
    // Without an id of its own the third share must not be taken for a repeat of op1, although
    // file and contact are the same.
    EXPECT_NE((*plain)["operation_id"], "op1");
    // One counter orders every file event of the orvik, room and contact alike.
    auto all = events_of("file_activity_changed");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1]["contact_id"], "c1");
    // Strictly rising revisions let a reader order the events. The first is the group share and
    // the other two are contact shares, so a counter kept per place would not pass.
    EXPECT_LT(all[0]["revision"].get<std::uint64_t>(), all[1]["revision"].get<std::uint64_t>());
    EXPECT_LT(all[1]["revision"].get<std::uint64_t>(), all[2]["revision"].get<std::uint64_t>());

    forget_calls();
    // A blank value counts as not given. So " " with "\t" names no file, and a groupId of " "
    // names no place. Giving both a reference and a transfer id, or both a contact and a group, is
    // refused just like giving neither.
    struct {
        Json args;
        char const* refusal;
    } const refused[] = {
        { Json { { "resourceRef", "r1" }, { "transferId", "t1" }, { "contactId", "c1" } }, "Choose one exact file to share." },
        { Json { { "resourceRef", " " }, { "transferId", "\t" }, { "contactId", "c1" } }, "Choose one exact file to share." },
        { Json { { "contactId", "c1" } }, "Choose one exact file to share." },
        { Json { { "resourceRef", "r1" }, { "contactId", "c1" }, { "groupId", "g1" } },
          "Choose exactly one place to share this with." },
        { Json { { "resourceRef", "r1" }, { "groupId", " " } }, "Choose exactly one place to share this with." },
    };
    for (auto const& c : refused) {
        auto answer = share(c.args);
        ASSERT_FALSE(answer) << c.args.dump();
        EXPECT_EQ(answer.error(), Json(c.refusal)) << c.args.dump();
    }
    EXPECT_TRUE(asked().empty());
    // A value of the wrong type is not treated as blank: the failure names the argument instead of
    // using the sentence about choosing one file.
    auto typed = share(Json { { "resourceRef", 5 }, { "contactId", "c1" } });
    ASSERT_FALSE(typed);
    EXPECT_NE(typed.error().get<std::string>().find("resourceRef"), std::string::npos);
}

TEST_F(SharingCommandsTest, ARepeatedContactShareAnswersTheSameShareAndItsStatusFollowsTheFile)
{
    // Gives r1 a name and size, which the history below must show for the shared file as
    // report.pdf with 2048 bytes.
    ASSERT_TRUE(common::write_file_atomically(daemon->data_dir() / "local-resources.json",
                                              R"({"r1":{"file_name":"report.pdf","file_size":2048}})"));
    Json args = { { "resourceRef", "r1" }, { "contactId", "c1" }, { "operationId", "op1" } };
    auto first = share(args);
    // Same operation id, same contact and same file: the whole answer must match, transfer_id and
    // created_at included, and the repeat must neither add an event nor a second transfer.
    auto again = share(args);
    ASSERT_TRUE(first) << first.error().dump();
    ASSERT_TRUE(again) << again.error().dump();
    EXPECT_EQ(first->dump(), again->dump());
    EXPECT_EQ((*first)["message"], "The file is queued for your contact.");
    EXPECT_EQ(events_of("file_activity_changed").size(), 1u);

    auto listed = shell.call("desktop_transfer_history", Json { { "orvikId", "o1" }, { "contactId", "c1" } });
    ASSERT_TRUE(listed) << listed.error().dump();
    ASSERT_EQ((*listed)["transfers"].size(), 1u);
    EXPECT_EQ((*listed)["transfers"][0]["transfer_id"], (*first)["transfer_id"]);
    EXPECT_EQ((*listed)["transfers"][0]["file_name"], "report.pdf");
    EXPECT_EQ((*listed)["transfers"][0]["file_size"], 2048);

    // The status read must agree with the share it asks about, so the ids and the time are
    // compared with the first answer instead of with fixed values.
    auto status = share_status(Json { { "operationId", " op1 " }, { "contactId", "c1" },
                                      { "transferId", (*first)["transfer_id"] } });
    ASSERT_TRUE(status) << status.error().dump();
    EXPECT_EQ((*status)["status"], "queued");
    EXPECT_EQ((*status)["operation_id"], "op1");
    EXPECT_EQ((*status)["transfer_id"], (*first)["transfer_id"]);
    EXPECT_EQ((*status)["created_at"], (*first)["created_at"]);
    // The operation id alone does not identify a share. With op1 but contact c2 nothing is found,
    // and that is a normal answer with status not_found, not a failure.
    auto other = share_status(Json { { "operationId", "op1" }, { "contactId", "c2" } });
    ASSERT_TRUE(other) << other.error().dump();
    EXPECT_EQ((*other)["status"], "not_found");
    EXPECT_EQ(bodies(kShareStatusRoute).back(), R"({"operation_id":"op1","contact_id":"c2"})");
}

TEST_F(SharingCommandsTest, ShareAnswersAreReducedToTheirFixedForm)
{
    // The rows fix where the message comes from. A message that is a string wins even when blank:
    // "  " gives the default sentence and the hint is ignored. When it is no string, as with 5,
    // the hint is used, and a local reference can supply its open_hint. Unknown keys such as note
    // are dropped. An unavailable reply with a reason takes a shorter form without accepted, and a
    // queued one gains four fields, null where the daemon gave nothing.
    struct {
        char const* body;
        char const* expected; // the answer, or the failure text in quotes
    } const cases[] = {
        { R"({"data":{"status":"offered"}})", R"({"status":"offered","accepted":true,"message":"The file is on its way."})" },
        { R"({"data":{"status":" local_reference ","local_reference":{"open_hint":" Open it here. "}}})",
          R"({"status":"local_reference","accepted":true,"message":"Open it here."})" },
        { R"({"data":{"status":"offered","message":5,"hint":" Sent soon. ","note":"n"}})",
          R"({"status":"offered","accepted":true,"message":"Sent soon."})" },
        { R"({"data":{"status":"offered","message":"  ","hint":"Sent soon."}})",
          R"({"status":"offered","accepted":true,"message":"The file is on its way."})" },
        { R"({"data":{"status":"unavailable","message":"Gone."}})",
          R"({"status":"unavailable","accepted":false,"message":"Gone."})" },
        { R"({"data":{"status":"unavailable"}})", R"({"status":"unavailable","accepted":false,"message":"That file was not sent."})" },
        { R"({"data":{"status":"unavailable","reason":" moved ","message":" It moved. "}})",
          R"({"status":"unavailable","reason":"moved","message":"It moved."})" },
        { R"({"data":{"status":"queued","transfer_id":"t1","operation_id":"op1","contact_id":"c1"}})",
          R"({"status":"queued","accepted":true,"message":"The file is on its way.","operation_id":"op1",)"
          R"("transfer_id":"t1","contact_id":"c1","created_at":null})" },
        { R"({"data":{"status":"queued","transfer_id":"t1","contact_id":"c1","created_at":1700000000}})",
          R"({"status":"queued","accepted":true,"message":"The file is on its way.","operation_id":null,)"
          R"("transfer_id":"t1","contact_id":"c1","created_at":1700000000})" },
        // A queued share that names no transfer or no contact is no readable send.
        { R"({"data":{"status":"queued","contact_id":"c1"}})", "\"That file wasn't sent. Check the connection to your contact, then try again.\"" },
        { R"({"data":{"status":"queued","transfer_id":"t1"}})", "\"That file wasn't sent. Check the connection to your contact, then try again.\"" },
        { R"({"data":[]})", "\"The file response was not readable. Check the card again.\"" },
        { R"({"ok":true})", "\"The file response was not readable. Check the card again.\"" },
        { R"({"data":{"status":"  "}})", "\"The file send response was not readable.\"" },
        { R"({"data":{"status":3}})", "\"The file send response was not readable.\"" },
    };
    for (auto const& c : cases) {
        script(Json::array({ Json { { "path", kShareRoute }, { "body", parse(c.body) } } }));
        auto answer = share(Json { { "resourceRef", "r1" }, { "contactId", "c1" } });
        // A failure is a JSON string, so its dump begins with a quote while an answer begins with
        // a brace. One expected text can therefore check both the outcome and its content.
        EXPECT_EQ(answer ? answer->dump() : answer.error().dump(), c.expected) << c.body;
    }
    // When the daemon refuses with an HTTP error, its own message is passed on to the caller
    // instead of one of the fixed sentences.
    script(parse(R"([{"path":"/api/v1/local-resource/share","status":409,
                      "body":{"error":{"code":"busy","message":"That contact can't take files now."}}}])"));
    auto refused = share(Json { { "resourceRef", "r1" }, { "contactId", "c1" } });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "That contact can't take files now.");
}

TEST_F(SharingCommandsTest, ATransferIdIsExchangedForItsReferenceFirst)
{
    script(parse(R"([{"path":"/api/v1/local-resource/transfer",
                      "body":{"data":{"status":"available","resource_ref":" r7 ","file_name":"a.txt"}}}])"));
    auto shared = share(Json { { "transferId", " t1 " }, { "contactId", "c1" }, { "operationId", "op1" } });
    ASSERT_TRUE(shared) << shared.error().dump();
    // The lookup has to come first because the share route is given a resource_ref, never the
    // transfer id. The r7 found by the lookup, trimmed, is what the share then sends.
    EXPECT_EQ(asked(), (std::vector<std::string> { kShareTransferRoute, kShareRoute }));
    EXPECT_EQ(bodies(kShareTransferRoute), std::vector<std::string> { R"({"transfer_id":"t1"})" });
    EXPECT_EQ(bodies(kShareRoute).back(), R"({"resource_ref":"r7","contact_id":"c1","operation_id":"op1"})");

    // An unavailable file is a normal answer that keeps its trimmed reason and message. A blank
    // reference or a status of "Available" is a failure: the status is compared with exact case,
    // so a usable r7 beside it does not help.
    struct {
        char const* body;
        char const* expected;
    } const cases[] = {
        { R"({"data":{"status":"unavailable","reason":" deleted ","message":" It was deleted. "}})",
          R"({"status":"unavailable","reason":"deleted","message":"It was deleted."})" },
        { R"({"data":{"status":"available","resource_ref":"  "}})", "\"That saved file is not available yet.\"" },
        { R"({"data":{"status":"Available","resource_ref":"r7"}})", "\"That saved file is not available yet.\"" },
        { R"({"data":"x"})", "\"The file response was not readable. Check the card again.\"" },
    };
    for (auto const& c : cases) {
        forget_calls();
        script(Json::array({ Json { { "path", kShareTransferRoute }, { "body", parse(c.body) } } }));
        auto answer = share(Json { { "transferId", "t1" }, { "contactId", "c1" } });
        EXPECT_EQ(answer ? answer->dump() : answer.error().dump(), c.expected) << c.body;
        // Only the lookup was made, so no share was attempted without a reference.
        EXPECT_EQ(asked(), std::vector<std::string> { kShareTransferRoute }) << c.body;
    }
    // Without a place to share with, the lookup still comes first.
    forget_calls();
    // Differs from a share by resourceRef, where a missing place is refused before the daemon is
    // asked. Here the refusal comes after one lookup and before the share.
    script(parse(R"([{"path":"/api/v1/local-resource/transfer","body":{"data":{"status":"available","resource_ref":"r7"}}}])"));
    auto nowhere = share(Json { { "transferId", "t1" } });
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error(), "Choose exactly one place to share this with.");
    EXPECT_EQ(asked(), std::vector<std::string> { kShareTransferRoute });
}

TEST_F(SharingCommandsTest, StatusReadsAskAboutOneExactShare)
{
    // Both the operation and the contact are needed, and a blank one is refused without a request
    // to the daemon.
    for (auto const& args : { Json { { "operationId", "op1" }, { "contactId", " " } },
                              Json { { "operationId", "" }, { "contactId", "c1" } } }) {
        auto answer = share_status(args);
        ASSERT_FALSE(answer) << args.dump();
        EXPECT_EQ(answer.error(), "Ask about one exact share.");
    }
    EXPECT_TRUE(asked().empty());

    // Text fields are trimmed and become "" when missing or not a string, as with operation_id 7.
    // created_at is passed through as it came, even as "soon", and is null when missing. Unlike a
    // share, a status without a message gets no default sentence.
    struct {
        char const* body;
        char const* expected;
    } const cases[] = {
        { R"({"data":{"status":" sent ","operation_id":7,"transfer_id":" t1 ","contact_id":"c1","created_at":"soon",
                      "message":" Delivered. "}})",
          R"({"status":"sent","operation_id":"","transfer_id":"t1","contact_id":"c1","created_at":"soon","message":"Delivered."})" },
        { R"({"data":{"status":"queued"}})",
          R"({"status":"queued","operation_id":"","transfer_id":"","contact_id":"","created_at":null,"message":""})" },
        { R"({"data":{"status":""}})", "\"The file send status was not readable.\"" },
        { R"({"data":null})", "\"The file response was not readable. Check the card again.\"" },
    };
    for (auto const& c : cases) {
        script(Json::array({ Json { { "path", kShareStatusRoute }, { "body", parse(c.body) } } }));
        auto answer = share_status(Json { { "operationId", "op1" }, { "contactId", "c1" }, { "transferId", "   " } });
        EXPECT_EQ(answer ? answer->dump() : answer.error().dump(), c.expected) << c.body;
    }
    // The blank transferId is left out of the request. front() is the request of the first table
    // row, since the refused reads above never reached the log.
    EXPECT_EQ(bodies(kShareStatusRoute).front(), R"({"operation_id":"op1","contact_id":"c1"})");

    // A read takes no admission: it answers while a removal holds the lease,
    // which refuses the share itself before the daemon is asked.
    forget_calls();
    script(Json::array());
    ASSERT_TRUE(gateway::testing::hold_removal_lease());
    auto share_held = share(Json { { "resourceRef", "r1" }, { "contactId", "c1" } });
    ASSERT_FALSE(share_held);
    EXPECT_EQ(share_held.error(),
              "Removal is still running. Wait for its saved report before starting another device change.");
    auto read_held = share_status(Json { { "operationId", "op1" }, { "contactId", "c1" } });
    ASSERT_TRUE(read_held) << read_held.error().dump();
    // The log holds the status read alone, which shows both halves: the share was stopped before
    // any request, and the read went through under the same lease.
    EXPECT_EQ(asked(), std::vector<std::string> { kShareStatusRoute });
}

}
}
