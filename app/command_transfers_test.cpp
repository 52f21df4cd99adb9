#include "app/testing/handler_harness.h"
#include "common/files.h"
#include "common/testing/temp_home.h"
#include "standin/testing/standin_process.h"
#include "common/testing/test_files.h"

#include <gtest/gtest.h>

namespace quillmere::app {
namespace {

using quillmere::testing::parse;

using common::Json;

// A conversation's files, the orvik's file offers and the owner's answers,
// through the handler against a stand-in daemon serving orvik "a1".
class TransferCommandsTest : public ::testing::Test {
protected:
    // The order of these members matters: diagnostics takes its path from home, and the harness is
    // built once both variables are set. They are destroyed in reverse, so the daemon goes first
    // and the home directory last.
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };
    quillmere::testing::ScopedEnv agentd { "QUILLMERE_DESKTOP_AGENTD_BIN", standin::testing::standin_binary().string() };
    app::testing::HandlerHarness shell;
    std::unique_ptr<standin::testing::StandinDaemon> daemon;

    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so the tests may use daemon without
        // checking it.
        auto started = standin::testing::StandinDaemon::start({ .orvik_id = "a1" });
        ASSERT_TRUE(started) << started.error();
        daemon = std::move(*started);
        // The handler knows orvik "a1" through this record; an id with no record, such as "ghost",
        // is refused as not available.
        standin::testing::write_registry({ daemon->registry_record() });
    }

    void seed(std::string_view store) const
    {
        ASSERT_TRUE(common::write_file_atomically(daemon->data_dir() / "transfers.json", store));
    }

    // A later script takes the place of the earlier one, which lets the loops below give each case
    // its own answers.
    static void script(Json rules) { standin::testing::write_script(Json { { "rules", std::move(rules) } }); }

    // The arguments of every call of `tool` the daemon received, in order.
    static std::vector<std::string> calls_of(std::string const& tool)
    {
        std::vector<std::string> out;
        // Log lines without a tool fall back to "" and so match no tool name. The arguments are
        // kept as dumped text, so a test also pins which keys were sent and in what order.
        for (auto const& line : standin::testing::read_log("http"))
            if (line.value("tool", "") == tool)
                out.push_back(line["arguments"].dump());
        return out;
    }

    // The tools the daemon was asked, in order.
    static std::vector<std::string> tools()
    {
        std::vector<std::string> out;
        for (auto const& line : standin::testing::read_log("http"))
            if (line.contains("tool"))
                out.push_back(line["tool"].get<std::string>());
        return out;
    }

    platform::InvokeResult history(std::string contact)
    {
        return shell.call("desktop_transfer_history", Json { { "orvikId", "a1" }, { "contactId", std::move(contact) } });
    }

    platform::InvokeResult decide(std::string offer, std::string decision)
    {
        return shell.call("desktop_transfer_decide",
                          Json { { "orvikId", "a1" }, { "offerId", std::move(offer) }, { "decision", std::move(decision) } });
    }
};

TEST_F(TransferCommandsTest, HistoryAsksForTheTrimmedContactAndAnswersFixedRows)
{
    // Four entries give two rows: the number 5 is no object and the transfer_id 7 is no string, so
    // both are dropped. In t1 the blank file_name gives way to fileName, and the text "true" does
    // not count as still_trying. In t2 file_size is null but present, so it wins over size_bytes
    // 3.
    seed(R"({"transfers":{"c1":[
        {"transferId":"t1","direction":"outgoing","file_name":"  ","fileName":"a.txt","size_bytes":10,
         "status":"completed","still_trying":"true","next_step":"  Try later.  ","contact_id":"c1","extra":1},
        5,
        {"transfer_id":7},
        {"id":"t2","direction":"incoming","file_size":null,"size_bytes":3,"status":"streaming","progress":0.5,
         "created_at":1700000000,"still_trying":true,"send_quota":{"legs_total":1},"next_step":"Go.",
         "read_exact":{"v":1,"activity_version":"0123456789abcdef0123456789abcdef","seen":false}}
    ]}})");
    auto answer = history(" c1 ");
    ASSERT_TRUE(answer) << answer.error().dump();
    EXPECT_EQ(calls_of("transfer_list"), std::vector<std::string> { R"({"contact_id":"c1"})" });
    EXPECT_EQ((*answer)["orvik_id"], "a1");
    EXPECT_EQ((*answer)["contact_id"], "c1");
    auto const& rows = (*answer)["transfers"];
    ASSERT_EQ(rows.size(), 2u);
    // The seeded contact_id and extra do not come through. read_exact is left out when the entry
    // has none, while a missing progress or send_quota is written as null.
    EXPECT_EQ(rows[0].dump(),
              R"({"transfer_id":"t1","direction":"outgoing","file_name":"a.txt","file_size":10,"status":"completed",)"
              R"("progress":null,"created_at":null,"still_trying":false,"still_trying_message":null,"send_quota":null,)"
              R"("next_step":"Try later."})");
    // A send_quota holding nothing but legs_total is answered as null, and so is next_step here
    // although the entry has one. With no name in the entry, file_name is "" and not null.
    EXPECT_EQ(rows[1].dump(),
              R"({"transfer_id":"t2","direction":"incoming","file_name":"","file_size":null,"status":"streaming",)"
              R"("progress":0.5,"created_at":1700000000,"still_trying":true,"still_trying_message":null,)"
              R"("send_quota":null,"next_step":null,)"
              R"("read_exact":{"v":1,"activity_version":"0123456789abcdef0123456789abcdef","seen":false}})");
}

// A conversation's files read row by row as they are written for the page
// are the files read whole, in every row and every failure.
TEST_F(TransferCommandsTest, AHistoryReadRowByRowIsTheHistoryReadWhole)
{
    // These are raw texts because the cases turn on how an answer is written: the largest unsigned
    // 64-bit size, lone surrogates, repeated keys, byte-order marks, text after the end. A parsed
    // Json would lose or refuse such details before the daemon could send them.
    std::vector<std::string> const payloads = {
        R"({"contact_id":"c1","transfers":[{"transfer_id":"t1","direction":"outgoing","file_name":"caf\u00e9 \"menu\" \ud83d\ude00.pdf",)"
            R"("file_size":18446744073709551615,"status":"completed","progress":0.5,"created_at":1700000000,)"
            R"("send_quota":{"op_ref":"op","net_bytes_per_copy":10,"legs_total":1,"legs_charged":1,"charged_bytes":10,)"
            R"("path":"official","wait":null,"resets_at_unix_secs":null,"completed":true,"via_home":null},)"
            R"("next_step":"  Check the link, then try again.  ",)"
            R"("read_exact":{"seen":false,"activity_version":"0123456789abcdef0123456789abcdef","v":1}},)"
            R"({"id":"t2","direction":"incoming","name":"b\\c.txt","size_bytes":3,"still_trying":true,"still_trying_message":"Retrying\nsoon"}]})",
        // Missing fields and wrong types.
        R"({"transfers":[{"transferId":"t3"},{"id":""},{"transfer_id":7},5,null,"t",)"
            R"({"id":"t4","direction":7,"file_name":"  ","fileName":["x"],"progress":"half","created_at":1e3,)"
            R"("still_trying":"true","send_quota":{"legs_total":-1},"next_step":"a\u0001b"}]})",
        R"({"transfers":{"t1":{}}})",
        R"({"status":"ok"})",
        // A key given twice, in a row or of the list: its last value.
        R"({"transfers":[{"id":"t1","status":"first","status":"second"}]})",
        R"({"transfers":[{"id":"t1"}],"transfers":[{"id":"t2"}]})",
        // Failures keep their text.
        R"({"status":"error","user_message":"  No such contact.  ","transfers":[{"id":"t1"}]})",
        R"({"transfers":[{"id":"\udc00"}]})",
        R"({"status":"error","transfers":[{"id":"\udc00"}]})",
        // A byte-order mark stands only at the start of a whole text.
        "{\"transfers\":\xEF\xBB\xBF[{\"id\":\"t1\"}]}",
        "{\"transfers\":[\xEF\xBB\xBF{\"id\":\"t1\"}]}",
        R"({"transfers":[{"id":"t1"}]} and more)",
    };
    auto answer_to = [&](std::string const& payload) {
        script(Json::array({ Json { { "tool", "transfer_list" }, { "payload_text", payload } } }));
        return history("c1");
    };
    app::testing::expect_rows_read_as_whole(answer_to, "transfer_list", "transfers", payloads);
    auto first = answer_to(payloads[0]);
    ASSERT_TRUE(first) << first.error().dump();
    ASSERT_EQ((*first)["transfers"].size(), 2u);
    EXPECT_EQ((*first)["transfers"][0]["file_name"], "caf\u00e9 \"menu\" \U0001F600.pdf");
    EXPECT_EQ((*first)["transfers"][0]["next_step"], "Check the link, then try again.");
    EXPECT_EQ((*first)["transfers"][1]["file_name"], "b\\c.txt");
}

TEST_F(TransferCommandsTest, HistoryFailuresAndOddAnswers)
{
    // A contact of blanks is refused before the daemon is asked, as the empty call log shows. Its
    // provenance is "bridge", against "transport" for the stopped daemon at the end.
    auto blank = history(" \t ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error()["legacy_message"], "Choose a conversation first.");
    EXPECT_EQ(blank.error()["typed_message"], "This information could not be read just now.");
    EXPECT_EQ(blank.error()["provenance"], "bridge");
    EXPECT_TRUE(calls_of("transfer_list").empty());

    auto unknown = shell.call("desktop_transfer_history", Json { { "orvikId", "ghost" }, { "contactId", "c1" } });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error()["legacy_message"], "ORvik ghost is not available on this device.");

    // A transfers value that is no array, or none at all, is still a success with an empty list.
    // The status "error" fails, with the trimmed user_message if there is one and a general
    // sentence if not.
    struct {
        Json payload;
        std::optional<std::string> failure; // nothing: an empty list
    } const cases[] = {
        { parse(R"({"transfers":{"t1":{}}})"), std::nullopt },
        { parse(R"({"status":"ok"})"), std::nullopt },
        { parse(R"({"status":"error"})"), "That change couldn't be saved — please try again." },
        { parse(R"({"status":"error","user_message":"  No such contact.  "})"), "No such contact." },
    };
    for (auto const& c : cases) {
        script(Json::array({ Json { { "tool", "transfer_list" }, { "payload", c.payload } } }));
        auto answer = history("c1");
        if (c.failure) {
            ASSERT_FALSE(answer) << c.payload.dump();
            EXPECT_EQ(answer.error()["legacy_message"], *c.failure);
        } else {
            ASSERT_TRUE(answer) << c.payload.dump();
            EXPECT_EQ((*answer)["transfers"], Json::array()) << c.payload.dump();
        }
    }
    // A daemon that is gone is a transport failure, passed on unchanged.
    daemon->stop();
    auto gone = history("c1");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error()["provenance"], "transport");
}

TEST_F(TransferCommandsTest, OffersAreFixedRowsUnderTheSnapshotId)
{
    // Six entries give two rows, since text, null, a number and an offer_id of 9 make no offer.
    // For o1 the null file_size wins over size_bytes 10, and sender_contact_id serves as the
    // contact. An offer_id of one blank is kept untrimmed, and that entry's name fills both
    // file_name and from.
    seed(R"({"offers":[
        {"offerId":"o1","file_name":" ","fileName":"b.pdf","file_size":null,"size_bytes":10,"name":"Bea",
         "sender_contact_id":"c2","secret":"x"},
        "text", null, 4, {"offer_id":9},
        {"offer_id":" ","name":"report.txt","size":7}
    ]})");
    auto answer = shell.call("desktop_transfer_offers", Json { { "orvikId", " a1 " } });
    ASSERT_TRUE(answer) << answer.error().dump();
    EXPECT_EQ(calls_of("transfer_offers"), std::vector<std::string> { "{}" });
    EXPECT_EQ(answer->dump(),
              R"({"orvik_id":"a1","offers":[)"
              R"({"offer_id":"o1","file_name":"b.pdf","size_bytes":null,"from":"Bea","contact_id":"c2"},)"
              R"({"offer_id":" ","file_name":"report.txt","size_bytes":7,"from":"report.txt","contact_id":""}]})");
    // The scripted answer wins over the seeded store, which still holds the offers.
    script(Json::array({ Json { { "tool", "transfer_offers" }, { "payload", { { "offers", Json::object() } } } } }));
    auto none = shell.call("desktop_transfer_offers", Json { { "orvikId", "a1" } });
    ASSERT_TRUE(none) << none.error().dump();
    EXPECT_EQ((*none)["offers"], Json::array());
}

TEST_F(TransferCommandsTest, AcceptAnswersTheConfirmationAndReadsTheSavedTransferBack)
{
    // Accepting takes three calls: the first answer holds a pending confirmation id, the second
    // confirms it and names the saved transfer, and the third reads that transfer back. The 3
    // among the arguments to resupply is no string and does not stop the confirmation.
    script(parse(R"([
        {"tool":"transfer_accept","payload":{"state":"awaiting_user_confirmation","pending_confirmation_id":" p1 ",
                                             "resupply_args_on_confirm":[3,"offer_id"]}},
        {"tool":"confirm","payload":{"status":"completed","transferId":"t9"}},
        {"tool":"transfer_status","payload":{"transfer_id":"t9","status":"completed","file_name":"x"}}
    ])"));
    auto answer = decide(" o1 ", "accept");
    ASSERT_TRUE(answer) << answer.error().dump();
    EXPECT_EQ(tools(), (std::vector<std::string> { "transfer_accept", "confirm", "transfer_status" }));
    EXPECT_EQ(calls_of("transfer_accept"), std::vector<std::string> { R"({"offer_id":"o1"})" });
    EXPECT_EQ(calls_of("confirm"),
              std::vector<std::string> { R"({"pending_confirmation_id":"p1","user_response_text":"yes","offer_id":"o1"})" });
    EXPECT_EQ(calls_of("transfer_status"), std::vector<std::string> { R"({"transfer_id":"t9"})" });
    // The confirm answer's transferId is given back as transfer_id, and the status answer's
    // file_name is left out of the readback.
    EXPECT_EQ(answer->dump(),
              R"({"orvik_id":"a1","offer_id":"o1","decision":"accept","stage":"confirm",)"
              R"("attempt":{"ok":true,"payload":{"status":"completed","transfer_id":"t9"}},)"
              R"("readback":{"ok":true,"transfer_id":"t9","status":"completed"}})");
}

TEST_F(TransferCommandsTest, AcceptStopsWhereTheEvidenceEnds)
{
    // The confirmation goes out only with a usable pending id, so an id of blanks ends the accept
    // after its first call. A transfer_id of blanks is kept in the attempt but not read back. When
    // the connection closes on transfer_status, the completed attempt still stands and only the
    // readback fails.
    struct {
        char const* rules;
        std::vector<std::string> tools;
        // The last stage reached: "offer" while no confirmation was sent, "confirm" from then on,
        // even when a readback was tried.
        char const* stage;
        // Null when the attempt itself fails; then only its ok of false is checked.
        char const* attempt;
        // The text "null" means no readback was tried; a null pointer means one was tried and
        // failed.
        char const* readback;
    } const cases[] = {
        // Another argument to resupply: the offer stays pending, nothing is confirmed.
        { R"([{"tool":"transfer_accept","payload":{"state":"awaiting_user_confirmation","pending_confirmation_id":"p1",
                "resupply_args_on_confirm":["offer_id","note"]}}])",
          { "transfer_accept" }, "offer", R"({"ok":true,"payload":{"pending":false,"status":""}})", "null" },
        { R"([{"tool":"transfer_accept","payload":{"state":"awaiting_user_confirmation","pending_confirmation_id":"  "}}])",
          { "transfer_accept" }, "offer", R"({"ok":true,"payload":{"pending":false,"status":""}})", "null" },
        { R"([{"tool":"transfer_accept","payload":{"status":"not_found"}}])",
          { "transfer_accept" }, "offer", R"({"ok":true,"payload":{"pending":false,"status":"not_found"}})", "null" },
        { R"([{"tool":"transfer_accept","status":503,"body":{}}])", { "transfer_accept" }, "offer", nullptr, "null" },
        { R"([{"tool":"transfer_accept","payload":{"state":"awaiting_user_confirmation","pending_confirmation_id":"p1"}},
              {"tool":"confirm","payload":{"cancelled":true}}])",
          { "transfer_accept", "confirm" }, "confirm", R"({"ok":true,"payload":{"cancelled":true,"reason":""}})", "null" },
        { R"([{"tool":"transfer_accept","payload":{"state":"awaiting_user_confirmation","pending_confirmation_id":"p1"}},
              {"tool":"confirm","payload":{"status":"completed","transfer_id":"  "}}])",
          { "transfer_accept", "confirm" }, "confirm",
          R"({"ok":true,"payload":{"status":"completed","transfer_id":"  "}})", "null" },
        { R"([{"tool":"transfer_accept","payload":{"state":"awaiting_user_confirmation","pending_confirmation_id":"p1"}},
              {"tool":"confirm","payload":{"status":"completed","transfer_id":"t3"}},
              {"tool":"transfer_status","close":true}])",
          { "transfer_accept", "confirm", "transfer_status" }, "confirm",
          R"({"ok":true,"payload":{"status":"completed","transfer_id":"t3"}})", nullptr },
    };
    for (auto const& c : cases) {
        // tools() reads the whole log, so it is emptied for each case; otherwise the second case
        // would also see the first one's transfer_accept.
        ASSERT_TRUE(common::write_file_atomically(standin::testing::control_dir() / "log.jsonl", ""));
        script(parse(c.rules));
        auto answer = decide("o1", "accept");
        // The command succeeds in every case, even for the 503: a failed step is told inside
        // attempt or readback.
        ASSERT_TRUE(answer) << c.rules << answer.error().dump();
        EXPECT_EQ(tools(), c.tools) << c.rules;
        EXPECT_EQ((*answer)["stage"], c.stage) << c.rules;
        if (c.attempt)
            EXPECT_EQ((*answer)["attempt"].dump(), c.attempt) << c.rules;
        else
            EXPECT_EQ((*answer)["attempt"]["ok"], false) << c.rules;
        if (c.readback)
            EXPECT_EQ((*answer)["readback"].dump(), c.readback) << c.rules;
        else {
            EXPECT_EQ((*answer)["readback"]["ok"], false) << c.rules;
            EXPECT_EQ((*answer)["readback"]["error"]["provenance"], "transport") << c.rules;
        }
    }
}

TEST_F(TransferCommandsTest, RefusalsComeInOrderBeforeTheDaemon)
{
    // The message tells which check comes first: the offer, then the decision, then the orvik. The
    // first row fails all three and gets the offer's message. The decision is matched exactly,
    // neither trimmed nor put in lower case, so " accept" and "Accept" are both refused.
    struct {
        char const* orvik;
        char const* offer;
        char const* decision;
        char const* refusal;
    } const cases[] = {
        { "ghost", " ", "Accept", "Choose a file offer first." },
        { "ghost", "o1", "Accept", "Choose accept or decline." },
        { "a1", "o1", " accept", "Choose accept or decline." },
        { "ghost", "o1", "accept", "ORvik ghost is not available on this device." },
    };
    for (auto const& c : cases) {
        auto answer = shell.call("desktop_transfer_decide",
                                 Json { { "orvikId", c.orvik }, { "offerId", c.offer }, { "decision", c.decision } });
        ASSERT_FALSE(answer) << c.decision;
        // The error is a plain string here, unlike the object with legacy_message that the history
        // command gives.
        EXPECT_EQ(answer.error(), Json(c.refusal)) << c.offer << " " << c.decision;
    }
    EXPECT_TRUE(tools().empty());
}

TEST_F(TransferCommandsTest, TheStandInsOffersBecomeRowsOrGoAway)
{
    seed(R"({"offers":[{"offer_id":"o1","file_name":"a.txt","size_bytes":4,"contact_id":"c1"},
                       {"offer_id":"o2","file_name":"b.txt","size_bytes":5,"contact_id":"c1",
                        "status_after_accept":"receiving"}]})");
    auto accepted = decide("o2", "accept");
    ASSERT_TRUE(accepted) << accepted.error().dump();
    auto const& id = (*accepted)["attempt"]["payload"]["transfer_id"];
    ASSERT_TRUE(id.is_string() && !id.get<std::string>().empty()) << accepted->dump();
    EXPECT_EQ((*accepted)["readback"].dump(), Json({ { "ok", true }, { "transfer_id", id }, { "status", "receiving" } }).dump());
    // The offer is single-use.
    auto again = decide("o2", "accept");
    // A second accept does not fail the command; the payload tells that the offer is gone.
    ASSERT_TRUE(again) << again.error().dump();
    EXPECT_EQ((*again)["attempt"]["payload"]["status"], "not_found");

    auto declined = decide("o1", "decline");
    ASSERT_TRUE(declined) << declined.error().dump();
    EXPECT_EQ(declined->dump(), R"({"orvik_id":"a1","offer_id":"o1","decision":"decline","stage":"decline",)"
                                R"("attempt":{"ok":true,"payload":{"status":"declined"}},"readback":null})");
    auto offers = shell.call("desktop_transfer_offers", Json { { "orvikId", "a1" } });
    ASSERT_TRUE(offers) << offers.error().dump();
    EXPECT_EQ((*offers)["offers"], Json::array());
    auto files = history("c1");
    ASSERT_TRUE(files) << files.error().dump();
    // Both offers have become rows, in the order they were decided: o2 first, then the declined
    // o1.
    ASSERT_EQ((*files)["transfers"].size(), 2u);
    EXPECT_EQ((*files)["transfers"][0]["transfer_id"], id);
    EXPECT_EQ((*files)["transfers"][0]["direction"], "incoming");
    EXPECT_EQ((*files)["transfers"][0]["file_name"], "b.txt");
    EXPECT_EQ((*files)["transfers"][0]["file_size"], 5);
    EXPECT_EQ((*files)["transfers"][1]["status"], "declined");

    // A row whose status the daemon moved is read as it now stands.
    auto store = parse(common::read_file(daemon->data_dir() / "transfers.json").value_or("{}"));
    // Index 0 is the accepted o2. Seeding replaces the whole file, so the store is read, changed
    // and written back in full to keep the declined row.
    store["transfers"]["c1"][0]["status"] = "completed";
    seed(store.dump());
    auto moved = history("c1");
    ASSERT_TRUE(moved) << moved.error().dump();
    EXPECT_EQ((*moved)["transfers"][0]["status"], "completed");
}

TEST_F(TransferCommandsTest, AnAcceptedFileIsOnThisComputerAsTheDaemonSavedIt)
{
    // o2 has a content of four bytes under a stated size of 7, which shows below which of the two
    // a held item reports.
    seed(R"({"offers":[{"offer_id":"o1","file_name":"notes.txt","size_bytes":1200,"contact_id":"c1"},
                       {"offer_id":"o2","file_name":"odd.bin","size_bytes":7,"contact_id":"c1",
                        "content":"held","status_after_accept":"quarantined"},
                       {"offer_id":"o3","file_name":"no.txt","size_bytes":3,"contact_id":"c1"}]})");
    auto saved = decide("o1", "accept");
    ASSERT_TRUE(saved) << saved.error().dump();
    auto id = (*saved)["attempt"]["payload"]["transfer_id"].get<std::string>();
    auto view = shell.call("desktop_transfer_local_resource", Json { { "orvikId", "a1" }, { "transferId", id } });
    ASSERT_TRUE(view) << view.error().dump();
    EXPECT_EQ((*view)["state"], "available") << view->dump();
    EXPECT_EQ((*view)["file_name"], "notes.txt");
    EXPECT_EQ((*view)["file_size"], 1200);

    // Kept aside by the check: held, listed for Keep or Delete, and not saved.
    auto kept = decide("o2", "accept");
    ASSERT_TRUE(kept) << kept.error().dump();
    // The accept itself goes through; it is the status read back that says the file was held.
    ASSERT_EQ((*kept)["readback"]["status"], "quarantined") << kept->dump();
    auto held = shell.call("desktop_quarantine_items", Json { { "orvikId", "a1" } });
    ASSERT_TRUE(held) << held.error().dump();
    ASSERT_EQ((*held)["items"].size(), 1u) << held->dump();
    EXPECT_EQ((*held)["items"][0]["original_name"], "odd.bin");
    // The size of the content "held", not the 7 the offer stated.
    EXPECT_EQ((*held)["items"][0]["file_size"], 4);
    EXPECT_EQ((*held)["items"][0]["status"], "quarantined");

    ASSERT_TRUE(decide("o3", "decline"));
    EXPECT_FALSE(std::filesystem::exists(daemon->data_dir() / "transfers" / "incoming" / "no.txt"));
}

}
}
