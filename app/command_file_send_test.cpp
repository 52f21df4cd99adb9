#include "app/testing/standin_orvik_fixture.h"
#include "common/files.h"
#include "gateway/lease_fixture.h"
#include "common/testing/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

namespace quillmere::app {
namespace {

using quillmere::testing::parse;

namespace fs = std::filesystem;
using common::Json;

constexpr char kQuoteRoute[] = "/api/v1/local-resource/file-quote";
constexpr char kDeferRoute[] = "/api/v1/local-resource/file-defer";
constexpr char kStatusRoute[] = "/api/v1/local-resource/file-defer/status";
constexpr char kResumeRoute[] = "/api/v1/local-resource/file-defer/resume";
constexpr char kCancelRoute[] = "/api/v1/local-resource/file-defer/cancel";
// Scripted rules name this path bare, while the logged target also carries ?operation_id=..., so a
// check on the log has to spell out the whole target.
constexpr char kQuotaRoute[] = "/api/v1/official-account/operation";
constexpr char kTransferRoute[] = "/api/v1/local-resource/transfer";
// Used where the daemon's reply doesn't settle what happened, such as a dropped connection, a
// server failure or a body that isn't JSON.
constexpr char kUnconfirmed[] = "The file result could not be confirmed. Check the saved operation.";

// An estimate that passes the handler's checks, so a test can spoil one field and know what caused
// the refusal. The "plan" inside central_balance is a field the page's answer doesn't carry, which
// the first quote test relies on.
Json conforming_estimate()
{
    return parse(R"({"data":{"file_name":"x.bin","file_size":2048,"recipient_count":1,"direct_max_bytes":100000000,
        "direct_size_eligible":true,"relay_fallback_max_bytes":20971520,"route_assessment":"undetermined",
        "direct_payload_points":1,"relay_fallback":{"size_eligible":true,"single_attempt_points_upper_bound":3},
        "turn_estimate":"unknown","affordability":"unknown",
        "central_balance":{"remaining_points":9,"as_of_unix_secs":100,"resets_at_unix_secs":200,"plan":"free"}}})");
}

// A send that is held and not started: both ids are null, but the keys have to be there, since an
// answer without them is refused.
Json intent_data(char const* operation_id = "op1")
{
    return Json { { "operation_id", operation_id }, { "status", "owner_deferred" }, { "transfer_id", nullptr },
                  { "fanout_id", nullptr }, { "requires_explicit_retry", false } };
}

// Holds exactly the keys a valid allowance record may have; one more makes the record invalid. The
// page's view drops op_ref and gains completed_without_charge.
Json quota_record()
{
    return parse(R"({"op_ref":"r1","net_bytes_per_copy":10,"legs_total":2,"legs_charged":1,"charged_bytes":10,
        "path":"official","wait":null,"resets_at_unix_secs":null,"completed":false,"via_home":null})");
}

// Sending a file from a conversation through the handler, against a
// stand-in daemon serving orvik "o1".
class FileSendCommandsTest : public testing::StandinOrvikTest {
protected:
    // The bodies of every request on `path`, exactly as they left.
    static std::vector<std::string> posted(std::string const& path)
    {
        // Takes the text after the blank line that ends the HTTP headers. It stays unparsed, so
        // key order and blanks in the body count in the comparisons.
        std::vector<std::string> out;
        for (auto const& line : standin::testing::read_log("http"))
            if (line.value("target", "") == path) {
                auto request = line["request"].get<std::string>();
                out.push_back(request.substr(request.find("\r\n\r\n") + 4));
            }
        return out;
    }

    // The request targets the stand-in saw, in order.
    static std::vector<std::string> targets()
    {
        // Includes the requests without a body, such as the allowance reads, in the order they
        // arrived.
        std::vector<std::string> out;
        for (auto const& line : standin::testing::read_log("http"))
            out.push_back(line.value("target", ""));
        return out;
    }

    static Json answer_rule(char const* path, Json body, int status = 200)
    {
        return Json { { "path", path }, { "status", status }, { "body", std::move(body) } };
    }

    // A readable file in the test's private home.
    fs::path file(std::string const& name, std::size_t size)
    {
        auto path = daemon_link::orvik_root_dir() / "files" / name;
        fs::create_directories(path.parent_path());
        // The unnamed stream is destroyed at the end of this statement, which closes the file, so
        // its full size is on disk before the path is returned. The folders come first because a
        // stream doesn't create them.
        std::ofstream(path, std::ios::binary) << std::string(size, 'q');
        return path;
    }

    Json store() const
    {
        auto text = common::read_file(daemon->data_dir() / "file-sends.json");
        auto parsed = text ? common::parse_json(*text) : std::unexpected(std::string("none"));
        return parsed ? *parsed : Json::object();
    }

    // Replaces the whole file, so callers change a copy taken from store(); otherwise the saved
    // operations would be lost.
    void write_store(Json const& value) const
    {
        ASSERT_TRUE(common::write_file_atomically(daemon->data_dir() / "file-sends.json", common::dump_json(value)));
    }
};

TEST_F(FileSendCommandsTest, QuotePostsThePathAndTargetAsGivenAndAnswersTheReducedEstimate)
{
    serve();
    script(Json::array({ answer_rule(kQuoteRoute, conforming_estimate()) }));
    // The path is sent with its blanks, since they may be part of a file name. A blank group id
    // and a null reference count as not given, so exactly one file and one target remain.
    auto quote = call("desktop_file_send_quote", Json { { "orvikId", "o1" }, { "filePath", " /data/x.bin " },
                                                        { "contactId", "c1" }, { "groupId", "  " }, { "resourceRef", nullptr } });
    ASSERT_TRUE(quote) << quote.error().dump();
    EXPECT_EQ(posted(kQuoteRoute), std::vector<std::string> { R"({"file_path":" /data/x.bin ","contact_id":"c1"})" });
    std::vector<std::string> keys;
    for (auto const& [key, value] : quote->items())
        keys.push_back(key);
    // may_charge_bytes is in the answer although the daemon's estimate has no such key. The order
    // of the keys is compared too.
    EXPECT_EQ(keys, (std::vector<std::string> { "file_name", "file_size", "may_charge_bytes", "recipient_count",
                                                "direct_max_bytes", "direct_size_eligible", "relay_fallback_max_bytes",
                                                "route_assessment", "direct_payload_points", "relay_fallback",
                                                "turn_estimate", "affordability", "central_balance" }));
    EXPECT_EQ(common::dump_json((*quote)["central_balance"]),
              R"({"remaining_points":9,"as_of_unix_secs":100,"resets_at_unix_secs":200})");
}

TEST_F(FileSendCommandsTest, QuoteTellsTheDaemonsAnswersApart)
{
    serve();
    // Changes a single field of the good estimate, so each row tests one rule.
    auto with = [](char const* key, char const* word) {
        auto body = conforming_estimate();
        body["data"][key] = word;
        return body;
    };
    struct Case {
        char const* name;
        Json rule;
        Json expected; // a string: the failure text; an object: the answer
    };
    // The rows fall into three kinds. An estimate that breaks a rule gets a sentence of its own. A
    // 400 or 409 with a well-formed code is passed on as an answer holding only that code, without
    // the daemon's message. A well-formed code has lower-case letters and underscores and at most
    // 80 characters, so an empty one passes and 81 letters don't. The remaining replies are
    // unconfirmed, including a 500 with a good code and a 200 that carries an error.
    Case cases[] = {
        { "route claims direct", answer_rule(kQuoteRoute, with("route_assessment", "direct")), "The file estimate was not readable." },
        { "affordability known", answer_rule(kQuoteRoute, with("affordability", "known")), "The file estimate was not readable." },
        { "no data", answer_rule(kQuoteRoute, Json { { "file_name", "x.bin" } }), "The file response was not readable. Check the card again." },
        { "file not local", answer_rule(kQuoteRoute, parse(R"({"error":{"code":"file_not_local","message":"gone"}})"), 409),
          parse(R"({"error":{"code":"file_not_local"}})") },
        { "400 refusal", answer_rule(kQuoteRoute, parse(R"({"error":{"code":"too_large"}})"), 400), parse(R"({"error":{"code":"too_large"}})") },
        { "empty code", answer_rule(kQuoteRoute, parse(R"({"error":{"code":""}})"), 409), parse(R"({"error":{"code":""}})") },
        { "code with a capital", answer_rule(kQuoteRoute, parse(R"({"error":{"code":"File"}})"), 409), kUnconfirmed },
        { "code with a digit", answer_rule(kQuoteRoute, parse(R"({"error":{"code":"file2"}})"), 409), kUnconfirmed },
        { "code with a hyphen", answer_rule(kQuoteRoute, parse(R"({"error":{"code":"not-local"}})"), 409), kUnconfirmed },
        { "code of 81 letters", answer_rule(kQuoteRoute, Json { { "error", Json { { "code", std::string(81, 'a') } } } }, 409), kUnconfirmed },
        { "code of 80 letters", answer_rule(kQuoteRoute, Json { { "error", Json { { "code", std::string(80, 'a') } } } }, 409),
          Json { { "error", Json { { "code", std::string(80, 'a') } } } } },
        { "409 without a code", answer_rule(kQuoteRoute, parse(R"({"error":"file_not_local"})"), 409), kUnconfirmed },
        { "2xx carrying an error", answer_rule(kQuoteRoute, parse(R"({"error":{"code":"x"},"data":{}})")), kUnconfirmed },
        { "server failure", answer_rule(kQuoteRoute, parse(R"({"error":{"code":"boom"}})"), 500), kUnconfirmed },
        { "not JSON", Json { { "path", kQuoteRoute }, { "status", 200 }, { "body_text", "estimate: soon" } }, kUnconfirmed },
        { "hang-up", Json { { "path", kQuoteRoute }, { "close", true } }, kUnconfirmed },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        script(Json::array({ c.rule }));
        auto quote = call("desktop_file_send_quote", Json { { "orvikId", "o1" }, { "filePath", "/data/x.bin" }, { "groupId", "g1" } });
        // A string in the table stands for a failed command, an object for a successful one, as a
        // coded refusal still counts as an answer.
        if (c.expected.is_string()) {
            ASSERT_FALSE(quote) << quote->dump();
            EXPECT_EQ(quote.error(), c.expected);
        } else {
            ASSERT_TRUE(quote) << quote.error().dump();
            EXPECT_EQ(common::dump_json(*quote), common::dump_json(c.expected));
        }
    }
}

// The order of the checks is visible here: first that exactly one file is chosen, then the
// transfer lookup, then that exactly one target is given. A wrong choice of file therefore costs
// no request, while a transfer without a target costs one lookup.
TEST_F(FileSendCommandsTest, TheChoiceOfFileAndTargetIsCheckedBeforeAndAroundTheTransferLookup)
{
    serve();
    // Only the lookup is scripted. For rows without a failure text the test looks at the body that
    // went out and not at the quote's answer.
    script(Json::array({ answer_rule(kTransferRoute, parse(R"({"data":{"status":"available","resource_ref":"  ref-t1 ","file_name":"a.txt","file_size":3}})")) }));
    struct Case {
        char const* name;
        Json args;
        char const* failure; // nullptr: the quote request goes out
        std::vector<std::string> quote_bodies;
        std::size_t transfer_lookups;
    };
    // Blanks are treated differently by field. The transfer id " t1 " and the reference "  r-9 "
    // are trimmed, the group id " g1 " goes out as given, and a path made only of blanks counts as
    // absent.
    Case cases[] = {
        { "path and transfer", Json { { "filePath", "/a" }, { "transferId", "t1" }, { "contactId", "c1" } }, "Choose one exact file.", {}, 0 },
        { "no file", Json { { "filePath", " \t" }, { "contactId", "c1" } }, "Choose one exact file.", {}, 0 },
        { "reference and path", Json { { "filePath", "/a" }, { "resourceRef", "r" }, { "contactId", "c1" } }, "Choose one exact file.", {}, 0 },
        { "no target", Json { { "filePath", "/a" } }, "Choose one contact or group.", {}, 0 },
        { "two targets", Json { { "filePath", "/a" }, { "contactId", "c1" }, { "groupId", "g1" } }, "Choose one contact or group.", {}, 0 },
        { "transfer without a target asks the daemon first", Json { { "transferId", " t1 " } }, "Choose one contact or group.", {}, 1 },
        { "blank path beside a reference counts as the reference", Json { { "filePath", "  " }, { "resourceRef", "  r-9 " }, { "groupId", " g1 " } },
          nullptr, { R"({"resource_ref":"r-9","group_id":" g1 "})" }, 0 },
        { "a transfer is sent as its file's reference", Json { { "transferId", "t1" }, { "contactId", "c1" } },
          nullptr, { R"({"resource_ref":"ref-t1","contact_id":"c1"})" }, 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Both counts are taken before the call, so that the requests of earlier rows can be cut
        // off from the log below.
        auto before_quotes = posted(kQuoteRoute).size();
        auto before_lookups = posted(kTransferRoute).size();
        auto args = c.args;
        args["orvikId"] = "o1";
        auto quote = call("desktop_file_send_quote", args);
        if (c.failure) {
            ASSERT_FALSE(quote);
            EXPECT_EQ(quote.error(), c.failure);
        }
        auto quotes = posted(kQuoteRoute);
        EXPECT_EQ(std::vector<std::string>(quotes.begin() + before_quotes, quotes.end()), c.quote_bodies);
        auto lookups = posted(kTransferRoute);
        ASSERT_EQ(lookups.size() - before_lookups, c.transfer_lookups);
        if (c.transfer_lookups) {
            EXPECT_EQ(lookups.back(), R"({"transfer_id":"t1"})");
        }
    }
}

// An unavailable file gets a fixed sentence, not the daemon's "It moved.", while the message of a
// 404 error is shown as the daemon wrote it. An available file whose reference is blank is not
// ready yet.
TEST_F(FileSendCommandsTest, ATransfersFileThatIsNotHereIsRefusedWithoutAQuote)
{
    serve();
    struct Case {
        char const* name;
        Json rule;
        char const* failure;
    };
    Case cases[] = {
        { "unavailable", answer_rule(kTransferRoute, parse(R"({"data":{"status":"unavailable","reason":"moved","message":"It moved."}})")),
          "This file is unavailable. Choose it again." },
        { "not ready", answer_rule(kTransferRoute, parse(R"({"data":{"status":"available","resource_ref":"  "}})")),
          "That saved file is not available yet." },
        { "daemon sentence", answer_rule(kTransferRoute, parse(R"({"error":{"message":"No such transfer."}})"), 404), "No such transfer." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        script(Json::array({ c.rule }));
        auto quote = call("desktop_file_send_quote", Json { { "orvikId", "o1" }, { "transferId", "t1" }, { "contactId", "c1" } });
        ASSERT_FALSE(quote);
        EXPECT_EQ(quote.error(), c.failure);
    }
    // Checked once after the loop, because the log covers all the rows.
    EXPECT_TRUE(posted(kQuoteRoute).empty());
}

TEST_F(FileSendCommandsTest, TheStandInEstimatesARealFileAndRefusesOneThatIsNotLocal)
{
    serve();
    // 3 << 20 is 3,145,728 bytes, below both the relay limit of 20,971,520 and the direct limit of
    // 100,000,000.
    auto path = file("report.pdf", 3 << 20);
    auto quote = call("desktop_file_send_quote", Json { { "orvikId", "o1" }, { "filePath", path.string() }, { "contactId", "c1" } });
    ASSERT_TRUE(quote) << quote.error().dump();
    EXPECT_EQ((*quote)["file_name"], "report.pdf");
    EXPECT_EQ((*quote)["file_size"], 3 << 20);
    EXPECT_EQ((*quote)["direct_max_bytes"], 100000000);
    EXPECT_EQ((*quote)["relay_fallback_max_bytes"], 20971520);
    EXPECT_EQ((*quote)["recipient_count"], 1);
    EXPECT_TRUE((*quote)["may_charge_bytes"].is_null());

    // A path that doesn't exist and a folder get the same refusal. It arrives as a successful
    // answer with a code, so the page can react to it without parsing a sentence.
    for (auto const& missing : { (path.parent_path() / "nothing.bin").string(), path.parent_path().string() }) {
        SCOPED_TRACE(missing);
        auto refused = call("desktop_file_send_quote", Json { { "orvikId", "o1" }, { "filePath", missing }, { "contactId", "c1" } });
        ASSERT_TRUE(refused) << refused.error().dump();
        EXPECT_EQ(common::dump_json(*refused), R"({"error":{"code":"file_not_local"}})");
    }
}

TEST_F(FileSendCommandsTest, DeferAndTheOperationStepsPostTheirBodiesAndAttachTheAllowanceView)
{
    serve();
    // Serves twice: the rule below gets the record as the daemon would send it, and afterwards
    // this copy is turned into the view the page should see.
    auto record = quota_record();
    script(Json::array({ answer_rule(kDeferRoute, Json { { "data", intent_data() } }),
                         answer_rule(kStatusRoute, Json { { "data", intent_data() } }),
                         answer_rule(kResumeRoute, Json { { "data", intent_data() } }),
                         answer_rule(kCancelRoute, Json { { "data", intent_data() } }),
                         answer_rule(kQuotaRoute, record) }));
    auto deferred = call("desktop_file_send_defer", Json { { "orvikId", "o1" }, { "operationId", "op1" },
                                                           { "filePath", "/data/x.bin" }, { "contactId", "c1" } });
    ASSERT_TRUE(deferred) << deferred.error().dump();
    // The deferral posts the same file and target fields as a quote, with the operation id added
    // at the end.
    EXPECT_EQ(posted(kDeferRoute), std::vector<std::string> { R"({"file_path":"/data/x.bin","contact_id":"c1","operation_id":"op1"})" });
    record.erase("op_ref");
    // Added last, since the expected text below depends on the order of the keys.
    record["completed_without_charge"] = false;
    // The daemon sent no reason, retry hint or message, so the answer fills them in as null, null
    // and an empty string; the page finds the keys in any case.
    EXPECT_EQ(common::dump_json(*deferred),
              R"({"operation_id":"op1","status":"owner_deferred","transfer_id":null,"fanout_id":null,)"
              R"("requires_explicit_retry":false,"reason_code":null,"retry_after_ms":null,"message":"",)"
              R"("send_quota":)" + common::dump_json(record) + "}");

    // The three steps share one request body and one form of answer and differ only in their
    // route.
    for (auto [command, route] : { std::pair { "desktop_file_send_status", kStatusRoute },
                                   std::pair { "desktop_file_send_resume", kResumeRoute },
                                   std::pair { "desktop_file_send_cancel", kCancelRoute } }) {
        SCOPED_TRACE(command);
        auto answer = call(command, Json { { "orvikId", "o1" }, { "operationId", "op1" }, { "targetKind", "contact" } });
        ASSERT_TRUE(answer) << answer.error().dump();
        EXPECT_EQ(posted(route), std::vector<std::string> { R"({"operation_id":"op1","target_kind":"contact"})" });
        EXPECT_EQ((*answer)["send_quota"], record);
    }
    // After every readable answer, one allowance read of that operation.
    auto seen = targets();
    // One read for the deferral and one for each of the three steps makes 4.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "/api/v1/official-account/operation?operation_id=op1"), 4);
}

// Three results have to stay apart. A view means the record is known. Null means there is no
// usable record, either because the daemon says not_found or because the record is malformed. A
// missing key means the read failed and nothing is known about the allowance.
TEST_F(FileSendCommandsTest, TheAllowanceReadDecidesWhetherSendQuotaIsAViewNullOrLeftOut)
{
    serve();
    struct Case {
        char const* name;
        Json quota_rule; // null: the stand-in's own answer (no record kept: 404 not_found)
        char const* expected; // "absent", or the dumped value
    };
    auto record = quota_record();
    auto with_extra = record;
    with_extra["extra"] = 1;
    Case cases[] = {
        { "no record kept", nullptr, "null" },
        { "a valid record", answer_rule(kQuotaRoute, record), nullptr },
        { "a record with a key too many", answer_rule(kQuotaRoute, with_extra), "null" },
        { "404 of another code", answer_rule(kQuotaRoute, parse(R"({"error":{"code":"gone"}})"), 404), "absent" },
        { "503", answer_rule(kQuotaRoute, parse(R"({})"), 503), "absent" },
        { "no answer", Json { { "path", kQuotaRoute }, { "close", true } }, "absent" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The scripted answer has to repeat the odd operation id, or it would be refused as
        // belonging to another operation before the allowance is read.
        auto rules = Json::array({ answer_rule(kStatusRoute, Json { { "data", intent_data("op 1/ä") } }) });
        if (!c.quota_rule.is_null())
            rules.push_back(c.quota_rule);
        script(rules);
        auto answer = call("desktop_file_send_status", Json { { "orvikId", "o1" }, { "operationId", "op 1/ä" }, { "targetKind", "group" } });
        ASSERT_TRUE(answer) << answer.error().dump();
        // The id is percent-encoded byte by byte: the blank becomes %20, the slash %2F, and the
        // letter ä its two UTF-8 bytes, %C3%A4. Left as it is, the blank would break the request
        // line. This read is the last request of the call.
        EXPECT_EQ(targets().back(), "/api/v1/official-account/operation?operation_id=op%201%2F%C3%A4");
        if (!c.expected) {
            ASSERT_TRUE((*answer)["send_quota"].is_object());
            EXPECT_EQ((*answer)["send_quota"]["charged_bytes"], 10);
            EXPECT_FALSE((*answer)["send_quota"].contains("op_ref"));
        } else if (std::string(c.expected) == "absent") {
            EXPECT_FALSE(answer->contains("send_quota"));
        } else {
            EXPECT_EQ(common::dump_json((*answer)["send_quota"]), c.expected);
        }
    }
}

// The operation id must be equal to the one asked for, without trimming: "op1 " is a mismatch for
// "op1". A transfer or fan-out id must be present and either null or a string that is neither
// empty nor padded; a number is refused.
TEST_F(FileSendCommandsTest, AnAnswerAboutAnotherOperationOrWithoutItsIdsIsRefused)
{
    serve();
    // Applies one edit to a good answer, so each row breaks a single rule.
    auto data_with = [](std::function<void(Json&)> edit) {
        auto data = intent_data();
        edit(data);
        return Json { { "data", data } };
    };
    struct Case {
        char const* name;
        Json body;
        char const* failure;
    };
    constexpr char kMismatch[] = "The file result did not match this operation. Check its status.";
    constexpr char kUnreadable[] = "The file status was not readable.";
    Case cases[] = {
        { "another operation", data_with([](Json& d) { d["operation_id"] = "op2"; }), kMismatch },
        { "a trailing space", data_with([](Json& d) { d["operation_id"] = "op1 "; }), kMismatch },
        { "no operation id", data_with([](Json& d) { d.erase("operation_id"); }), kMismatch },
        { "no transfer id", data_with([](Json& d) { d.erase("transfer_id"); }), kUnreadable },
        { "empty transfer id", data_with([](Json& d) { d["transfer_id"] = ""; }), kUnreadable },
        { "padded fan-out id", data_with([](Json& d) { d["fanout_id"] = " f1"; }), kUnreadable },
        { "numeric fan-out id", data_with([](Json& d) { d["fanout_id"] = 3; }), kUnreadable },
        { "empty status", data_with([](Json& d) { d["status"] = ""; }), kUnreadable },
        { "retry flag as text", data_with([](Json& d) { d["requires_explicit_retry"] = "false"; }), kUnreadable },
        { "no data", Json { { "operation_id", "op1" } }, "The file response was not readable. Check the card again." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        script(Json::array({ answer_rule(kResumeRoute, c.body) }));
        auto answer = call("desktop_file_send_resume", Json { { "orvikId", "o1" }, { "operationId", "op1" }, { "targetKind", "contact" } });
        ASSERT_FALSE(answer) << answer->dump();
        EXPECT_EQ(answer.error(), c.failure);
        // The target includes the query, because the log is compared with the whole target. The
        // log still holds the earlier rows, so a read after any of them would show up here.
        EXPECT_TRUE(posted("/api/v1/official-account/operation?operation_id=op1").empty())
            << "no allowance read after an unreadable answer";
    }
}

// Fields that only inform the page are replaced when they don't fit, and the answer stands. This
// differs from the ids, the status and the retry flag, where a bad value refuses the whole answer.
TEST_F(FileSendCommandsTest, LooseFieldsOfAnAnswerAreFilteredNotRefused)
{
    serve();
    struct Case {
        char const* name;
        Json fields;
        Json reason, retry_after, message;
    };
    // Reason codes have to match a known word exactly, capitals included, or they become null. A
    // retry hint must be a whole number that isn't negative: 1500 passes, -1, 1.5 and "1500"
    // become null. A message that isn't text becomes empty. An unknown status word is passed on
    // unchanged.
    Case cases[] = {
        { "known wait", Json { { "reason_code", "quota_exhausted" }, { "retry_after_ms", 1500 }, { "message", "Waiting." } }, "quota_exhausted", 1500, "Waiting." },
        { "every known wait", Json { { "reason_code", "multiple_resource_limits" } }, "multiple_resource_limits", nullptr, "" },
        { "wait in capitals", Json { { "reason_code", "QUOTA_EXHAUSTED" } }, nullptr, nullptr, "" },
        { "the daily allowance is not an internal wait", Json { { "reason_code", "send_quota_exhausted" } }, nullptr, nullptr, "" },
        { "retry hint as text", Json { { "retry_after_ms", "1500" }, { "message", 4 } }, nullptr, nullptr, "" },
        { "negative retry hint", Json { { "retry_after_ms", -1 } }, nullptr, nullptr, "" },
        { "fractional retry hint", Json { { "retry_after_ms", 1.5 } }, nullptr, nullptr, "" },
        { "future status word", Json { { "status", "teleporting" }, { "transfer_id", "t-9" } }, nullptr, nullptr, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto data = intent_data();
        // Lays the row's fields over the good answer, replacing those that are already there, such
        // as the status in the last row.
        data.update(c.fields);
        script(Json::array({ answer_rule(kStatusRoute, Json { { "data", data } }) }));
        auto answer = call("desktop_file_send_status", Json { { "orvikId", "o1" }, { "operationId", "op1" }, { "targetKind", "robot" } });
        ASSERT_TRUE(answer) << answer.error().dump();
        EXPECT_EQ((*answer)["reason_code"], c.reason);
        EXPECT_EQ((*answer)["retry_after_ms"], c.retry_after);
        EXPECT_EQ((*answer)["message"], c.message);
        EXPECT_EQ((*answer)["status"], data["status"]);
        EXPECT_EQ((*answer)["transfer_id"], data["transfer_id"]);
    }
    // The target kind isn't checked against a list; "robot" reaches the daemon as given.
    EXPECT_EQ(posted(kStatusRoute).back(), R"({"operation_id":"op1","target_kind":"robot"})");
}

// For a deferral the file and target are settled first, including the transfer lookup, and only
// then is the operation id checked. An empty id is refused, but two blanks are an id like any
// other and are sent untrimmed.
TEST_F(FileSendCommandsTest, OperationIdsAreSentAsGivenAndAnEmptyOneIsRefusedAfterTheSelection)
{
    serve();
    // The status answer carries the two blanks as its operation id, since it has to match the id
    // that was asked for.
    script(Json::array({ answer_rule(kTransferRoute, parse(R"({"data":{"status":"available","resource_ref":"ref-t1"}})")),
                         answer_rule(kStatusRoute, Json { { "data", intent_data("  ") } }) }));
    auto empty = call("desktop_file_send_defer", Json { { "orvikId", "o1" }, { "operationId", "" }, { "transferId", "t1" }, { "contactId", "c1" } });
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Choose a saved file operation.");
    EXPECT_EQ(posted(kTransferRoute).size(), 1u) << "the transfer was looked up first";
    EXPECT_TRUE(posted(kDeferRoute).empty());

    auto blank = call("desktop_file_send_status", Json { { "orvikId", "o1" }, { "operationId", "  " }, { "targetKind", "contact" } });
    ASSERT_TRUE(blank) << blank.error().dump();
    EXPECT_EQ(posted(kStatusRoute).back(), R"({"operation_id":"  ","target_kind":"contact"})");

    auto missing = call("desktop_file_send_cancel", Json { { "orvikId", "o1" }, { "operationId", "op1" } });
    ASSERT_FALSE(missing);
    // Only the name of the missing argument is looked for, so the rest of the wording may change.
    EXPECT_NE(missing.error().get<std::string>().find("targetKind"), std::string::npos);
    auto nobody = call("desktop_file_send_status", Json { { "orvikId", "zz" }, { "operationId", "op1" }, { "targetKind", "contact" } });
    ASSERT_FALSE(nobody);
    EXPECT_EQ(nobody.error(), "ORvik zz is not available on this device.");
}

TEST_F(FileSendCommandsTest, ARunningRemovalRefusesTheWritesBeforeTheDaemonIsAsked)
{
    serve();
    ASSERT_TRUE(gateway::testing::hold_removal_lease());
    // Counts requests to all routes, so a transfer lookup or an allowance read made before the
    // refusal would be noticed as well.
    auto before = targets().size();
    constexpr char kRemoval[] = "Removal is still running. Wait for its saved report before starting another device change.";
    auto deferred = call("desktop_file_send_defer", Json { { "orvikId", "o1" }, { "operationId", "op1" },
                                                           { "filePath", "/data/x.bin" }, { "contactId", "c1" } });
    ASSERT_FALSE(deferred);
    EXPECT_EQ(deferred.error(), kRemoval);
    for (auto command : { "desktop_file_send_resume", "desktop_file_send_cancel" }) {
        auto refused = call(command, Json { { "orvikId", "o1" }, { "operationId", "op1" }, { "targetKind", "contact" } });
        ASSERT_FALSE(refused) << command;
        EXPECT_EQ(refused.error(), kRemoval);
    }
    EXPECT_EQ(targets().size(), before) << "the stand-in saw nothing";
    // The reads pass no gate.
    EXPECT_TRUE(call("desktop_file_send_status", Json { { "orvikId", "o1" }, { "operationId", "op1" }, { "targetKind", "contact" } }));
}

TEST_F(FileSendCommandsTest, AKeptSendIsResumedOnceSentAndFinishedUnderOneOperation)
{
    serve();
    auto path = file("notes.txt", 5000);
    auto args = Json { { "orvikId", "o1" }, { "operationId", "op-7" }, { "filePath", path.string() }, { "contactId", "c1" } };
    auto step = Json { { "orvikId", "o1" }, { "operationId", "op-7" }, { "targetKind", "contact" } };

    auto first = call("desktop_file_send_defer", args);
    auto again = call("desktop_file_send_defer", args);
    ASSERT_TRUE(first && again);
    EXPECT_EQ((*first)["status"], "owner_deferred");
    EXPECT_EQ((*first)["send_quota"], nullptr) << "nothing was sent yet, so no allowance record";
    EXPECT_EQ(*again, *first);
    // The second deferral found the saved operation and didn't add another.
    EXPECT_EQ(store()["operations"].size(), 1u);

    auto resumed = call("desktop_file_send_resume", step);
    ASSERT_TRUE(resumed) << resumed.error().dump();
    EXPECT_EQ((*resumed)["status"], "streaming");
    // The transfer id was null while the send was held and is given when it starts. It is kept
    // here, as the second resume and the history have to show the same one.
    auto transfer_id = (*resumed)["transfer_id"];
    ASSERT_TRUE(transfer_id.is_string());
    // The file has 5000 bytes, and it goes to a single contact.
    EXPECT_EQ((*resumed)["send_quota"]["net_bytes_per_copy"], 5000);
    EXPECT_EQ((*resumed)["send_quota"]["completed"], false);
    // A second resume of a send already under way changes nothing, and
    // cancel comes too late for it.
    auto resumed_again = call("desktop_file_send_resume", step);
    auto cancelled = call("desktop_file_send_cancel", step);
    ASSERT_TRUE(resumed_again && cancelled);
    EXPECT_EQ((*resumed_again)["transfer_id"], transfer_id);
    EXPECT_EQ((*cancelled)["status"], "streaming");

    auto seeded = store();
    seeded["complete_on_status"] = true;
    write_store(seeded);
    auto finished = call("desktop_file_send_status", step);
    ASSERT_TRUE(finished) << finished.error().dump();
    EXPECT_EQ((*finished)["status"], "completed");
    EXPECT_EQ((*finished)["send_quota"]["completed_without_charge"], true);
    auto history = call("desktop_transfer_history", Json { { "orvikId", "o1" }, { "contactId", "c1" } });
    ASSERT_TRUE(history) << history.error().dump();
    // One entry although the send was resumed twice, so the second resume started no second
    // transfer.
    ASSERT_EQ((*history)["transfers"].size(), 1u);
    EXPECT_EQ((*history)["transfers"][0]["transfer_id"], transfer_id);
    EXPECT_EQ((*history)["transfers"][0]["direction"], "outgoing");
    EXPECT_EQ((*history)["transfers"][0]["status"], "completed");
}

// Cancelling works while a send is held and is final: a later resume answers with the cancelled
// state and is no error.
TEST_F(FileSendCommandsTest, OnlyAHeldSendCancelsAndAnUnknownOneIsNotFound)
{
    serve();
    auto path = file("a.txt", 10);
    auto held = Json { { "orvikId", "o1" }, { "operationId", "op-held" }, { "filePath", path.string() }, { "groupId", "g1" } };
    ASSERT_TRUE(call("desktop_file_send_defer", held));
    auto cancelled = call("desktop_file_send_cancel", Json { { "orvikId", "o1" }, { "operationId", "op-held" }, { "targetKind", "group" } });
    ASSERT_TRUE(cancelled) << cancelled.error().dump();
    EXPECT_EQ((*cancelled)["status"], "cancelled");
    auto resumed = call("desktop_file_send_resume", Json { { "orvikId", "o1" }, { "operationId", "op-held" }, { "targetKind", "group" } });
    ASSERT_TRUE(resumed);
    EXPECT_EQ((*resumed)["status"], "cancelled") << "a cancelled send never starts";

    // An operation the daemon doesn't know is a successful read with the status not_found, and its
    // allowance is null because no record exists.
    auto unknown = call("desktop_file_send_status", Json { { "orvikId", "o1" }, { "operationId", "op-none" }, { "targetKind", "contact" } });
    ASSERT_TRUE(unknown) << unknown.error().dump();
    EXPECT_EQ((*unknown)["status"], "not_found");
    EXPECT_EQ((*unknown)["send_quota"], nullptr);

    // The deferral checks the file as the quote does and passes the same coded refusal on as an
    // answer.
    auto not_local = call("desktop_file_send_defer", Json { { "orvikId", "o1" }, { "operationId", "op-x" },
                                                            { "filePath", "/nowhere/x.bin" }, { "contactId", "c1" } });
    ASSERT_TRUE(not_local) << not_local.error().dump();
    EXPECT_EQ(common::dump_json(*not_local), R"({"error":{"code":"file_not_local"}})");
}

}
}
