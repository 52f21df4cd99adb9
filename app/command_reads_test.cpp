#include "app/testing/handler_harness.h"
#include "common/files.h"
#include "features/conversations/conversation_summaries.h"
#include "runtime/start_fixture.h"
#include "standin/testing/standin_process.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using common::Json;
using standin::testing::StandinDaemon;

constexpr char kChoose[] = "Choose a conversation to mark read.";
constexpr char kUpgrade[] = "This needs an update before it can mark messages as read.";
constexpr char kListChanged[] = "This list changed. Choose Mark as read again.";
// Incarnations, epochs and item versions are 32 lower-case hex digits. Two different values let a
// test tell one fence from the other.
const std::string kHexA(32, 'a');
const std::string kHexB(32, 'b');

// Read marks through the handler against a stand-in daemon serving "o1",
// in the read mode each test gives its data folder.
class ReadCommandsTest : public runtime::testing::StartFixture {
protected:
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR",
                                                (daemon_link::orvik_root_dir() / "diag").string() };
    testing::HandlerHarness shell;
    // Null until serve has started a daemon, which is why TearDown asks before it stops one.
    std::unique_ptr<StandinDaemon> daemon;

    void SetUp() override
    {
        StartFixture::SetUp();
        register_orvik("o1");
        // empty() drops the kept copy here; it doesn't ask whether there is one.
        cache().empty();
    }

    void TearDown() override
    {
        if (daemon)
            daemon->stop();
        cache().empty();
        StartFixture::TearDown();
    }

    static features::conversations::SummariesCache& cache()
    {
        return features::conversations::CONVERSATION_SUMMARIES_CACHE();
    }

    // The mode goes into reads.json before the daemon starts, so it is there when the daemon
    // looks. A failed ASSERT returns from this helper only, not from the test.
    void serve(std::string const& mode = "cursor")
    {
        ASSERT_TRUE(common::write_file_atomically(data_dir("o1") / "reads.json",
                                                  common::dump_json(Json { { "mode", mode } })));
        auto started = StandinDaemon::start({ .orvik_id = "o1" });
        ASSERT_TRUE(started) << started.error();
        daemon = std::move(*started);
    }

    platform::InvokeResult call(std::string const& name, Json args) { return shell.call(name, std::move(args)); }

    static void script(Json rules) { standin::testing::write_script(Json { { "rules", std::move(rules) } }); }
    // A scripted reply with a JSON body. One that is to be unreadable has to be written out with
    // body_text instead, as the cursor refusal test does.
    static Json rule(std::string path, int status, Json body)
    {
        return Json { { "path", std::move(path) }, { "status", status }, { "body", std::move(body) } };
    }

    // Returns the body of each logged request to this target, oldest first. The log isn't cleared
    // within a test, so a test takes back() for the newest or compares counts.
    static std::vector<std::string> bodies(std::string const& target)
    {
        std::vector<std::string> out;
        for (auto const& line : standin::testing::read_log("http"))
            if (line["target"] == target) {
                auto request = line["request"].get<std::string>();
                // The request is logged as raw text. CR LF CR LF ends the headers, and the body
                // starts right after those four characters.
                out.push_back(request.substr(request.find("\r\n\r\n") + 4));
            }
        return out;
    }

    // Counts real runs of the conversations listing: each comparison adds 1 or 0. A summaries call
    // served from the cache leaves the count as it was.
    static std::size_t listing_runs()
    {
        std::size_t runs = 0;
        for (auto const& line : standin::testing::read_log("cli"))
            runs += line["args"] == Json::array({ "orvik", "conversations", "--json" });
        return runs;
    }

    static bool cache_filled()
    {
        return cache().fresh_copy(std::chrono::steady_clock::now()).has_value();
    }
    // The content doesn't matter: a test only asks later whether the copy is still there.
    static void fill_cache() { cache().store(std::chrono::steady_clock::now(), Json::object()); }

    // A request that passes the command's checks; the tests change members of it. Its members
    // stand in the order the command sends them, so a dump of it can be compared with the logged
    // body.
    static Json exact_request(Json items = Json::array({ Json { { "item_kind", "message" }, { "stable_id", "m1" },
                                                                 { "activity_version", kHexA } } }))
    {
        return Json { { "version", 1 },           { "operation_id", "dt-1" },     { "conversation_kind", "contact" },
                      { "conversation_id", "c1" }, { "store_incarnation", kHexA }, { "request_epoch", kHexB },
                      { "mode", "visible" },      { "items", std::move(items) } };
    }

    platform::InvokeResult read_exact(Json request, std::string orvik = "o1")
    {
        return call("desktop_conversation_read_exact", Json { { "orvikId", std::move(orvik) }, { "request", std::move(request) } });
    }
};

TEST_F(ReadCommandsTest, MarkReadRefusesBadConversationsAndTimesBeforeAnyTraffic)
{
    serve();
    // Taken in whole seconds, the unit of readAt. By the time of the call now + 300 is at most 300
    // s ahead, while now + 400 stays past that for another 100 s, so a few slow seconds change
    // neither result.
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Direct is refused even for owner-line, which has a command of its own. A kind or id made of
    // spaces counts as missing.
    struct Case {
        Json args;
        std::string failure;
    } const cases[] = {
        { { { "conversationKind", "direct" }, { "conversationId", "owner-line" } }, kChoose },
        { { { "conversationKind", " " }, { "conversationId", "c1" } }, kChoose },
        { { { "conversationKind", "contact" }, { "conversationId", "  " } }, kChoose },
        { { { "conversationKind", "contact" }, { "conversationId", "c1" }, { "readAt", -1 } },
          "That read time isn't valid — try marking the conversation read again." },
        { { { "conversationKind", "contact" }, { "conversationId", "c1" }, { "readAt", now + 400 } },
          "That read time isn't valid — try marking the conversation read again." },
    };
    for (auto const& c : cases) {
        Json args = c.args;
        args["orvikId"] = "o1";
        auto answer = call("desktop_conversation_mark_read", args);
        ASSERT_FALSE(answer) << args.dump();
        EXPECT_EQ(answer.error(), c.failure) << args.dump();
    }
    EXPECT_TRUE(bodies("/api/v1/conversation/mark-read").empty());

    // Padded kind and id go out trimmed; a time 300 s ahead is still fine.
    auto ahead = call("desktop_conversation_mark_read",
                      Json { { "orvikId", "o1" }, { "conversationKind", " group " }, { "conversationId", " g1 " }, { "readAt", now + 300 } });
    ASSERT_TRUE(ahead) << ahead.error().dump();
    EXPECT_EQ(bodies("/api/v1/conversation/mark-read").back(),
              R"({"conversation_kind":"group","conversation_id":"g1","read_at":)" + std::to_string(now + 300) + "}");
}

TEST_F(ReadCommandsTest, MarkReadAnswersTheDaemonAndEmptiesTheSummariesCache)
{
    serve();
    // The listing is answered with an empty object so that the summaries call succeeds and fills
    // the cache.
    script(Json::array({ Json { { "cli", Json::array({ "orvik", "conversations" }) }, { "stdout", "{}" } } }));
    ASSERT_TRUE(call("desktop_conversation_summaries", Json::object()));
    ASSERT_EQ(listing_runs(), 1u);

    auto marked = call("desktop_conversation_mark_read",
                       Json { { "orvikId", "o1" }, { "conversationKind", "contact" }, { "conversationId", "c1" } });
    ASSERT_TRUE(marked) << marked.error().dump();
    EXPECT_EQ(marked->dump(),
              R"({"orvik_id":"o1","result":{"data":{"conversation_kind":"contact","conversation_id":"c1","status":"ok"}}})");
    // The first call ran the listing once. With a copy still kept this one would run nothing and
    // the count would stay at 1; since the mark emptied the cache it goes to 2.
    ASSERT_TRUE(call("desktop_conversation_summaries", Json::object()));
    EXPECT_EQ(listing_runs(), 2u);

    // A failed write leaves the cache as it was.
    fill_cache();
    script(Json::array({ rule("/api/v1/conversation/mark-read", 503, Json::object()) }));
    auto failed = call("desktop_conversation_mark_read",
                       Json { { "orvikId", "o1" }, { "conversationKind", "contact" }, { "conversationId", "c1" } });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "daemon returned HTTP 503");
    EXPECT_TRUE(cache_filled());
}

TEST_F(ReadCommandsTest, CursorWritesReadTheDaemonsRefusals)
{
    serve();
    Json args { { "orvikId", "o1" }, { "conversationKind", "contact" }, { "conversationId", "c1" } };
    // The upgrade sentence needs both the number 4090 and the reason upgrade_required. Another
    // reason, the number 409 or the text "4090" each leave the plain HTTP failure.
    struct Case {
        Json rule;
        std::string failure;
    } const cases[] = {
        { rule("/api/v1/conversation/mark-read", 409, { { "error", { { "code", 4090 }, { "reason", "upgrade_required" } } } }), kUpgrade },
        { rule("/api/v1/conversation/mark-read", 409, { { "error", { { "code", 4090 }, { "reason", "stale_epoch" } } } }),
          "daemon returned HTTP 409" },
        { rule("/api/v1/conversation/mark-read", 409, { { "error", { { "code", 409 }, { "reason", "upgrade_required" } } } }),
          "daemon returned HTTP 409" },
        { rule("/api/v1/conversation/mark-read", 409, { { "error", { { "code", "4090" }, { "reason", "upgrade_required" } } } }),
          "daemon returned HTTP 409" },
    };
    for (auto const& c : cases) {
        script(Json::array({ c.rule }));
        auto answer = call("desktop_conversation_mark_read", args);
        ASSERT_FALSE(answer) << c.rule.dump();
        EXPECT_EQ(answer.error(), c.failure) << c.rule.dump();
    }
    script(Json::array({ Json { { "path", "/api/v1/conversation/mark-read" }, { "status", 200 }, { "body_text", "not json" } } }));
    auto unreadable = call("desktop_conversation_mark_read", args);
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().get<std::string>().starts_with("parse daemon response: ")) << unreadable.error().dump();
}

TEST_F(ReadCommandsTest, ExactStoresRefuseEveryCursorWriteWithTheUpgradeSentence)
{
    serve("exact");
    auto conversation = call("desktop_conversation_mark_read",
                             Json { { "orvikId", "o1" }, { "conversationKind", "contact" }, { "conversationId", "c1" } });
    ASSERT_FALSE(conversation);
    EXPECT_EQ(conversation.error(), kUpgrade);
    fill_cache();
    auto line = call("desktop_owner_line_mark_read", Json { { "orvikId", "o1" } });
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error(), kUpgrade);
    EXPECT_TRUE(cache_filled());
    // The request did go out, so the upgrade sentence is the daemon's refusal put into words, not
    // a check made before sending.
    EXPECT_EQ(bodies("/api/v1/owner-line/mark-read"), std::vector<std::string> { "{}" });
}

TEST_F(ReadCommandsTest, OwnerLineCursorSendsTheReadTimeOnlyWhenGiven)
{
    serve();
    fill_cache();
    auto marked = call("desktop_owner_line_mark_read", Json { { "orvikId", "o1" }, { "readAt", 1700000000 } });
    ASSERT_TRUE(marked) << marked.error().dump();
    EXPECT_EQ((*marked)["orvik_id"], "o1");
    EXPECT_EQ((*marked)["result"]["data"]["status"], "ok");
    EXPECT_FALSE(cache_filled());
    // Without readAt the member is left out, so the body is {} and carries no null time.
    ASSERT_TRUE(call("desktop_owner_line_mark_read", Json { { "orvikId", "o1" } }));
    EXPECT_EQ(bodies("/api/v1/owner-line/mark-read"), (std::vector<std::string> { R"({"read_at":1700000000})", "{}" }));
}

TEST_F(ReadCommandsTest, InvalidExactReadsAreRefusedWithoutTouchingRegistryOrSocket)
{
    serve("exact");
    // Starts from a valid request each time, so an entry is refused for its own change and nothing
    // carries over.
    auto with = [](auto change) {
        Json request = exact_request();
        change(request);
        return request;
    };
    auto item = [](std::string kind, std::string id, std::string version) {
        return Json { { "item_kind", std::move(kind) }, { "stable_id", std::move(id) }, { "activity_version", std::move(version) } };
    };
    // 201 items, one more than the 200 a snapshot page asks for.
    Json many = Json::array();
    for (int i = 0; i < 201; ++i)
        many.push_back(item("message", "m" + std::to_string(i), kHexA));
    // The version must be the integer 1: 1.0, the text "1" and 2 all fail. A padded item id is
    // refused, not trimmed, and unknown members fail in the request as well as in an item.
    // snapshot_id belongs to explicit_snapshot: there it must be present and not blank, while in
    // visible mode even a null one fails. Item kinds depend on the conversation: a transfer
    // doesn't fit a group, nor a message the owner line.
    std::vector<Json> const invalid = {
        Json::array(),
        with([](Json& r) { r["note"] = "x"; }),
        with([](Json& r) { r["version"] = 1.0; }),
        with([](Json& r) { r["version"] = "1"; }),
        with([](Json& r) { r["version"] = 2; }),
        with([](Json& r) { r["operation_id"] = "  "; }),
        with([](Json& r) { r["conversation_kind"] = "room"; }),
        with([](Json& r) { r["conversation_id"] = " "; }),
        with([](Json& r) { r["request_epoch"] = std::string(31, 'b') + "B"; }),
        with([](Json& r) { r["store_incarnation"] = std::string(31, 'a'); }),
        with([](Json& r) { r["items"] = Json::array(); }),
        with([&](Json& r) { r["items"] = many; }),
        with([&](Json& r) { r["items"][0]["extra"] = 1; }),
        with([&](Json& r) { r["items"][0]["stable_id"] = " m1"; }),
        with([&](Json& r) { r["items"][0]["stable_id"] = ""; }),
        with([&](Json& r) { r["items"][0]["activity_version"] = std::string(32, 'A'); }),
        with([](Json& r) { r["snapshot_id"] = nullptr; }),
        with([](Json& r) { r["mode"] = "explicit_snapshot"; r["snapshot_id"] = "   "; }),
        with([](Json& r) { r["mode"] = "explicit_snapshot"; }),
        with([](Json& r) { r["mode"] = "everything"; }),
        with([&](Json& r) { r["conversation_kind"] = "group"; r["items"] = Json::array({ item("transfer", "t1", kHexA) }); }),
        with([&](Json& r) { r["conversation_kind"] = "direct"; r["conversation_id"] = "owner-line "; r["items"] = Json::array({ item("note", "n1", kHexA) }); }),
        with([&](Json& r) { r["conversation_kind"] = "direct"; r["conversation_id"] = "owner-line"; }),
    };
    for (auto const& request : invalid) {
        auto answer = read_exact(request);
        // A bad request is answered, not failed: the page gets a refused result with a reason,
        // under the orvik id it sent.
        ASSERT_TRUE(answer) << request.dump();
        EXPECT_EQ(answer->dump(), R"({"orvik_id":"o1","result":{"status":"refused","reason":"invalid_request"}})") << request.dump();
    }
    // Not even the orvik is looked up.
    auto unknown = read_exact(with([](Json& r) { r["note"] = "x"; }), "nope");
    ASSERT_TRUE(unknown) << unknown.error().dump();
    EXPECT_EQ(unknown->dump(), R"({"orvik_id":"nope","result":{"status":"refused","reason":"invalid_request"}})");
    EXPECT_TRUE(bodies("/api/v1/conversation/read-exact").empty());
}

TEST_F(ReadCommandsTest, ExactReadsAreAppliedReplayedAndFencedByTheDaemon)
{
    serve("exact");
    auto state = call("desktop_conversation_read_state", Json { { "orvikId", "o1" } });
    ASSERT_TRUE(state) << state.error().dump();
    EXPECT_EQ((*state)["capability"], "owner.read.exact.v1");
    EXPECT_EQ((*state)["read_revision"], "0");
    Json request = exact_request(Json::array({ Json { { "item_kind", "transfer" }, { "stable_id", "t1" }, { "activity_version", kHexA } },
                                               Json { { "item_kind", "message" }, { "stable_id", "m1" }, { "activity_version", kHexB } } }));
    // The daemon fences a read by these two values, so they come from its own state; the fixed
    // ones from exact_request need not match it.
    request["store_incarnation"] = (*state)["store_incarnation"];
    request["request_epoch"] = (*state)["request_epoch"];
    // The page's key order does not travel: the body is rebuilt.
    Json reordered = Json::object();
    // Members keep the order they are added in, so this one starts with items and ends with
    // version.
    for (auto key : { "items", "mode", "request_epoch", "store_incarnation", "conversation_id", "conversation_kind", "operation_id", "version" })
        reordered[key] = request[key];

    fill_cache();
    auto applied = read_exact(reordered);
    ASSERT_TRUE(applied) << applied.error().dump();
    auto const& result = (*applied)["result"];
    EXPECT_EQ(result["status"], "applied");
    EXPECT_EQ(result["receipt"]["read_revision"], "1");
    EXPECT_EQ(result["request_digest"].get<std::string>().size(), 64u);
    EXPECT_FALSE(cache_filled());
    EXPECT_EQ(bodies("/api/v1/conversation/read-exact").back(), common::dump_json(request));

    fill_cache();
    // Same operation id and same content as before, only with the members in another order: the
    // daemon answers replayed with the same digest, and the cache is emptied for a replay too.
    auto replayed = read_exact(request);
    ASSERT_TRUE(replayed) << replayed.error().dump();
    EXPECT_EQ((*replayed)["result"]["status"], "replayed");
    EXPECT_EQ((*replayed)["result"]["request_digest"], result["request_digest"]);
    EXPECT_FALSE(cache_filled());

    fill_cache();
    Json changed = request;
    // One item fewer under the used id dt-1: an operation id stands for one content, so this is a
    // conflict and not a second write.
    changed["items"].erase(1);
    auto conflict = read_exact(changed);
    ASSERT_TRUE(conflict) << conflict.error().dump();
    EXPECT_EQ((*conflict)["result"].dump(), R"({"status":"refused","reason":"operation_conflict"})");
    Json stale = request;
    // A new id, since under dt-1 the changed content could be refused as a conflict and not for
    // its epoch.
    stale["operation_id"] = "dt-2";
    // Takes whichever of the two values isn't the daemon's epoch, so the request is stale whatever
    // the daemon gave out.
    stale["request_epoch"] = kHexA == request["request_epoch"] ? kHexB : kHexA;
    auto fenced = read_exact(stale);
    ASSERT_TRUE(fenced) << fenced.error().dump();
    EXPECT_EQ((*fenced)["result"].dump(), R"({"status":"refused","reason":"stale_epoch"})");
    EXPECT_TRUE(cache_filled());

    Json snapshot = request;
    snapshot["operation_id"] = "dt-3";
    snapshot["mode"] = "explicit_snapshot";
    snapshot["snapshot_id"] = "s1";
    ASSERT_TRUE(read_exact(snapshot));
    EXPECT_TRUE(bodies("/api/v1/conversation/read-exact").back().ends_with(R"(,"snapshot_id":"s1"})"));
}

TEST_F(ReadCommandsTest, ExactReadVerdictsAreTypedOrFailures)
{
    serve("exact");
    // A 404 reads as unsupported. With 400 and 409 a known reason becomes a refusal, while an
    // unknown one such as sideways fails with the status. A 503 fails even with a known reason.
    // Inside a 200 a refusal needs its reason, and data that is an array or has the status done is
    // unreadable.
    struct Case {
        int status;
        Json body;
        std::string expected; // the result, or the failure text
        bool refusal;
    } const cases[] = {
        { 404, Json::object(), R"({"status":"refused","reason":"unsupported"})", true },
        { 409, { { "error", { { "reason", "stale_epoch" } } } }, R"({"status":"refused","reason":"stale_epoch"})", true },
        { 400, { { "error", { { "reason", "too_many_items" } } } }, R"({"status":"refused","reason":"too_many_items"})", true },
        { 409, { { "error", { { "reason", "sideways" } } } }, "daemon returned HTTP 409", false },
        { 503, { { "error", { { "reason", "stale_epoch" } } } }, "daemon returned HTTP 503", false },
        { 200, { { "data", { { "status", "refused" }, { "reason", "revoked" } } } }, R"({"status":"refused","reason":"revoked"})", true },
        { 200, { { "data", { { "status", "refused" } } } }, "read refusal was not readable", false },
        { 200, { { "data", Json::array() } }, "read answer was not readable", false },
        { 200, { { "data", { { "status", "done" } } } }, "read answer was not readable", false },
    };
    for (auto const& c : cases) {
        // No row applies anything, so the copy put in here has to outlast each one.
        fill_cache();
        script(Json::array({ rule("/api/v1/conversation/read-exact", c.status, c.body) }));
        auto answer = read_exact(exact_request());
        if (c.refusal) {
            ASSERT_TRUE(answer) << c.body.dump();
            EXPECT_EQ((*answer)["result"].dump(), c.expected);
        } else {
            ASSERT_FALSE(answer) << c.body.dump();
            EXPECT_EQ(answer.error(), c.expected);
        }
        EXPECT_TRUE(cache_filled()) << c.body.dump();
    }
}

TEST_F(ReadCommandsTest, ReadStateIsACheckedViewOfTheDaemons)
{
    serve();
    // In cursor mode the state is answered as an unavailable view and not as a failure, so the
    // page can tell the mode from the answer.
    auto unavailable = call("desktop_conversation_read_state", Json { { "orvikId", "o1" } });
    ASSERT_TRUE(unavailable) << unavailable.error().dump();
    EXPECT_EQ(unavailable->dump(), R"({"version":1,"capability":null,"mode":"unavailable"})");

    // Members are checked one by one, and a bad one costs only itself. The version v9 passes as it
    // is, a capability of 3 turns null, and a 31-digit incarnation is left out while the good
    // epoch stays. A revision has to be text: "0" passes; "007", a 20-digit one and the number 5
    // are left out. Data that is the text "x" gives an empty view, but an answer with no data at
    // all fails.
    struct Case {
        int status;
        Json body;
        std::string expected;
        bool view;
    } const cases[] = {
        { 200, { { "data", { { "version", "v9" }, { "capability", 3 }, { "store_incarnation", std::string(31, 'a') },
                             { "request_epoch", kHexB }, { "read_revision", "007" } } } },
          R"({"version":"v9","capability":null,"mode":"","request_epoch":")" + kHexB + "\"}", true },
        { 200, { { "data", { { "mode", "prepared" }, { "read_revision", "0" } } } },
          R"({"version":null,"capability":null,"mode":"prepared","read_revision":"0"})", true },
        { 200, { { "data", { { "read_revision", "12345678901234567890" } } } }, R"({"version":null,"capability":null,"mode":""})", true },
        { 200, { { "data", { { "read_revision", 5 } } } }, R"({"version":null,"capability":null,"mode":""})", true },
        { 200, { { "data", "x" } }, R"({"version":null,"capability":null,"mode":""})", true },
        { 200, { { "other", 1 } }, "read status was not readable", false },
        { 500, Json::object(), "daemon returned HTTP 500", false },
    };
    for (auto const& c : cases) {
        script(Json::array({ rule("/api/v1/conversation/read-state", c.status, c.body) }));
        auto answer = call("desktop_conversation_read_state", Json { { "orvikId", "o1" } });
        if (c.view) {
            ASSERT_TRUE(answer) << c.body.dump();
            EXPECT_EQ(answer->dump(), c.expected);
        } else {
            ASSERT_FALSE(answer) << c.body.dump();
            EXPECT_EQ(answer.error(), c.expected);
        }
    }
}

TEST_F(ReadCommandsTest, SnapshotsFreezeUnreadMessagesAndPageThem)
{
    serve("exact");
    Json messages = Json::array();
    // Three incoming messages from c1 and, below, one from c2, which must not be counted in the
    // snapshot for c1.
    for (int i = 0; i < 3; ++i)
        messages.push_back(Json { { "message_id", "m" + std::to_string(i) }, { "contact_id", "c1" }, { "direction", "incoming" }, { "body", "hi" } });
    messages.push_back(Json { { "message_id", "m9" }, { "contact_id", "c2" }, { "direction", "incoming" }, { "body", "other" } });
    ASSERT_TRUE(common::write_file_atomically(data_dir("o1") / "messages.json", common::dump_json(Json { { "messages", messages } })));

    auto refused = call("desktop_conversation_read_snapshot",
                        Json { { "orvikId", "o1" }, { "conversationKind", "direct" }, { "conversationId", "line" } });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kChoose);
    fill_cache();
    auto created = call("desktop_conversation_read_snapshot",
                        Json { { "orvikId", "o1" }, { "conversationKind", " contact" }, { "conversationId", "c1 " } });
    ASSERT_TRUE(created) << created.error().dump();
    EXPECT_EQ((*created)["item_count"], 3);
    // Taking a snapshot marks nothing read, so the kept summaries still hold.
    EXPECT_TRUE(cache_filled());
    EXPECT_EQ(bodies("/api/v1/conversation/read-snapshot").back(), R"({"version":1,"conversation_kind":"contact","conversation_id":"c1"})");

    auto id = (*created)["snapshot_id"].get<std::string>();
    auto page = call("desktop_conversation_read_snapshot_page", Json { { "orvikId", "o1" }, { "snapshotId", id } });
    ASSERT_TRUE(page) << page.error().dump();
    EXPECT_EQ((*page)["items"].size(), 3u);
    EXPECT_EQ((*page)["items"][0]["stable_id"], "m0");
    // Three items fit into one page of 200, so there is no next page to ask for.
    EXPECT_TRUE((*page)["next_after_ordinal"].is_null());
    EXPECT_EQ(bodies("/api/v1/conversation/read-snapshot/page").back(),
              R"({"version":1,"snapshot_id":")" + id + R"(","after_ordinal":null,"limit":200})");

    auto sent = bodies("/api/v1/conversation/read-snapshot/page").size();
    auto negative = call("desktop_conversation_read_snapshot_page", Json { { "orvikId", "o1" }, { "snapshotId", id }, { "afterOrdinal", -1 } });
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error(), kListChanged);
    auto blank = call("desktop_conversation_read_snapshot_page", Json { { "orvikId", "o1" }, { "snapshotId", "  " } });
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), kListChanged);
    EXPECT_EQ(bodies("/api/v1/conversation/read-snapshot/page").size(), sent);

    // Reading the page exactly marks those messages seen in history.
    auto state = call("desktop_conversation_read_state", Json { { "orvikId", "o1" } });
    ASSERT_TRUE(state);
    // The page's items go in unchanged. That works because the page answer drops each item's
    // ordinal, which an exact read would refuse as an extra member.
    Json request = exact_request((*page)["items"]);
    request["store_incarnation"] = (*state)["store_incarnation"];
    request["request_epoch"] = (*state)["request_epoch"];
    request["mode"] = "explicit_snapshot";
    request["snapshot_id"] = id;
    auto applied = read_exact(request);
    ASSERT_TRUE(applied) << applied.error().dump();
    EXPECT_EQ((*applied)["result"]["status"], "applied");
    // A new snapshot takes in unread messages only: the first held 3, all 3 are now read, so 0 are
    // left.
    auto again = call("desktop_conversation_read_snapshot",
                      Json { { "orvikId", "o1" }, { "conversationKind", "contact" }, { "conversationId", "c1" } });
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["item_count"], 0);
}

TEST_F(ReadCommandsTest, SnapshotAnswersAreCheckedMemberByMember)
{
    serve("exact");
    Json fence { { "status", "applied" }, { "snapshot_id", "s1" }, { "store_incarnation", kHexA }, { "request_epoch", kHexB } };
    auto create = [&](Json data) {
        script(Json::array({ rule("/api/v1/conversation/read-snapshot", 200, Json { { "data", std::move(data) } }) }));
        return call("desktop_conversation_read_snapshot",
                    Json { { "orvikId", "o1" }, { "conversationKind", "group" }, { "conversationId", "g1" } });
    };
    // An empty Json is null and means here that no count is sent. A missing, negative or
    // fractional count becomes 0, and the missing expiry becomes null; neither fails the answer.
    for (Json count : { Json(), Json(-3), Json(2.5) }) {
        Json data = fence;
        if (!count.is_null())
            data["item_count"] = count;
        auto answer = create(data);
        ASSERT_TRUE(answer) << answer.error().dump();
        EXPECT_EQ(answer->dump(), R"({"status":"applied","snapshot_id":"s1","item_count":0,"expires_at":null,"store_incarnation":")"
                                      + kHexA + R"(","request_epoch":")" + kHexB + "\"}");
    }
    Json unfenced = fence;
    // The epoch has no such default: an exact read has to send it back, so an answer without it
    // fails as a whole.
    unfenced.erase("request_epoch");
    auto missing = create(unfenced);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "read answer was not readable");
    // A replayed answer is handed on as it is, unknown member included.
    Json replayed { { "status", "replayed" }, { "anything", 1 } };
    auto passed = create(replayed);
    ASSERT_TRUE(passed);
    EXPECT_EQ(*passed, replayed);

    auto page = [&](int status, Json body) {
        script(Json::array({ rule("/api/v1/conversation/read-snapshot/page", status, std::move(body)) }));
        return call("desktop_conversation_read_snapshot_page", Json { { "orvikId", "o1" }, { "snapshotId", "s1" }, { "afterOrdinal", 7 } });
    };
    Json item { { "item_kind", "note" }, { "stable_id", "n1" }, { "activity_version", kHexA }, { "ordinal", 8 } };
    // 9223372036854775808 is one above the largest signed 64-bit number, so the next ordinal
    // becomes null. The item's own ordinal 8 is dropped.
    auto big = page(200, { { "data", { { "status", "applied" }, { "items", { item } }, { "next_after_ordinal", 9223372036854775808ull } } } });
    ASSERT_TRUE(big) << big.error().dump();
    EXPECT_EQ(big->dump(), R"({"status":"applied","items":[{"item_kind":"note","stable_id":"n1","activity_version":")" + kHexA
                               + R"("}],"next_after_ordinal":null})");
    // -4 fits into 64 bits, so it is handed on as it is.
    auto negative = page(200, { { "data", { { "status", "applied" }, { "items", Json::array() }, { "next_after_ordinal", -4 } } } });
    ASSERT_TRUE(negative);
    EXPECT_EQ((*negative)["next_after_ordinal"], -4);
    EXPECT_EQ(bodies("/api/v1/conversation/read-snapshot/page").back(), R"({"version":1,"snapshot_id":"s1","after_ordinal":7,"limit":200})");
    Json bad = item;
    // One item of an unknown kind fails the whole page; the good one beside it isn't handed out
    // alone.
    bad["item_kind"] = "room";
    auto unreadable = page(200, { { "data", { { "status", "applied" }, { "items", { item, bad } } } } });
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), "read answer was not readable");
    auto no_items = page(200, { { "data", { { "status", "applied" } } } });
    ASSERT_FALSE(no_items);
    auto unsupported = page(404, Json::object());
    ASSERT_TRUE(unsupported);
    EXPECT_EQ(unsupported->dump(), R"({"status":"refused","reason":"unsupported"})");
}

TEST_F(ReadCommandsTest, CursorStoresHaveNoExactRoutes)
{
    serve();
    // owner-line is a direct id that passes the command's check, so the refusal here comes from
    // the mode and not from the arguments.
    auto snapshot = call("desktop_conversation_read_snapshot",
                         Json { { "orvikId", "o1" }, { "conversationKind", "direct" }, { "conversationId", "owner-line" } });
    ASSERT_TRUE(snapshot) << snapshot.error().dump();
    EXPECT_EQ(snapshot->dump(), R"({"status":"refused","reason":"unsupported"})");
    auto exact = read_exact(exact_request());
    ASSERT_TRUE(exact);
    EXPECT_EQ((*exact)["result"]["reason"], "unsupported");
}

}
}
