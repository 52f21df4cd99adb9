// The confirmation channel's records: the one request read strictly, the
// code through its constructor (a refused text wiped), the answers byte for
// byte.

#include "notify/wire/confirmation_wire.h"

#include <gtest/gtest.h>

namespace quillmere::notify::native_confirmation {
namespace {

using common::Json;

// Kept as raw text, so it can be spliced into request lines and also parsed for the writer test.
constexpr char const* kScope = R"({"daemon_boot":"b","data_root":"/d","orvik_id":"a1"})";

// The arguments are raw JSON, so a string value brings its own quotes and a wrong type can be put
// in its place. `tail` lands just before the closing brace, where it can add an unknown or
// repeated member.
std::string present(std::string const& expires = "1700000000", std::string const& code = "\"QM-7K3M9P\"",
                    std::string const& tail = "")
{
    return R"({"op":"present","request_id":"r1","operation":"purge","scope":)" + std::string(kScope)
        + R"(,"expires_at_unix":)" + expires + R"(,"code":)" + code + tail + "}";
}

TEST(SecretCode, OnlyQmAndSixCrockfordSymbols)
{
    // Besides the four letters left out of the alphabet, the refusals cover lower case, a wrong
    // prefix, nine characters without the dash, eight and ten characters, a space at either end,
    // and nothing at all.
    struct Case {
        char const* text;
        bool valid;
    } const cases[] = {
        { "QM-7K3M9P", true },  { "QM-0123YZ", true },   { "QM-7K3M9I", false }, { "QM-7K3M9L", false },
        { "QM-7K3M9O", false }, { "QM-7K3M9U", false },  { "QM-7k3m9p", false }, { "qm-7K3M9P", false },
        { "QX-7K3M9P", false }, { "QM7K3M9P0", false },  { "QM-7K3M9", false },  { "QM-7K3M9PA", false },
        { " QM-7K3M9P", false }, { "QM-7K3M9P ", false }, { "", false },
    };
    for (auto const& c : cases) {
        // A fresh copy for each case, as `make` consumes or wipes it while `c.text` is still
        // needed for comparison.
        std::string text = c.text;
        auto made = SecretCode::make(std::move(text));
        ASSERT_EQ(made.has_value(), c.valid) << c.text;
        if (made) {
            EXPECT_EQ(made->expose(), c.text);
        } else {
            EXPECT_EQ(made.error(), "invalid confirmation code");
            // Reading `text` after the move is intended: `make` takes a reference and moves from
            // it only on success, so a refused string keeps its length with every byte zero.
            EXPECT_EQ(text, std::string(std::string_view(c.text).size(), '\0')) << "wiped: " << c.text;
        }
    }
}

TEST(ConfirmationRequest, ReadsStrictly)
{
    // A space and a CR LF after the object are allowed; the refused list below has a second value
    // in that place.
    auto good = parse_request(present() + " \r\n");
    ASSERT_TRUE(good) << good.error();
    auto const& request = std::get<PresentRequest>(*good);
    EXPECT_EQ(request.request_id, "r1");
    EXPECT_EQ(request.operation, ConfirmationOperation::Purge);
    EXPECT_EQ(request.scope, (handoff::RuntimeScope { "b", "/d", "a1" }));
    EXPECT_EQ(request.expires_at_unix, 1'700'000'000u);
    EXPECT_EQ(request.code.expose(), "QM-7K3M9P");

    // The tag comes second here: members are found by name, in whatever order they stand.
    auto cancel = parse_request(R"({"request_id":"r9","op":"cancel"})");
    ASSERT_TRUE(cancel) << cancel.error();
    EXPECT_EQ(std::get<CancelRequest>(*cancel).request_id, "r9");

    // The members stand in reverse order. The empty id and an expiry of 1 are both accepted, so
    // neither emptiness nor a time long past is judged by the reader.
    auto account = parse_request(
        R"({"code":"QM-AAAAAA","expires_at_unix":1,"scope":)" + std::string(kScope)
        + R"(,"operation":"account_delete","request_id":"","op":"present"})");
    ASSERT_TRUE(account) << account.error();
    EXPECT_EQ(std::get<PresentRequest>(*account).operation, ConfirmationOperation::AccountDelete);

    // Every line here departs from an acceptable request, and `why` says how. The expiry
    // 18446744073709551616 is 2^64, one more than a 64-bit unsigned value can hold.
    struct Case {
        std::string line;
        char const* why;
    } const refused[] = {
        { present("1700000000", "\"QM-7K3M9O\""), "O in the code" },
        { present("1700000000", "\"qm-7k3m9p\""), "lower case" },
        { present("1700000000", "null"), "code not a string" },
        { present("-1"), "negative expiry" },
        { present("1.5"), "fractional expiry" },
        { present("\"1700000000\""), "expiry as a string" },
        { present("18446744073709551616"), "expiry past u64" },
        { present("1", "\"QM-7K3M9P\"", R"(,"extra":1)"), "unknown member" },
        { present("1", "\"QM-7K3M9P\"", R"(,"code":"QM-7K3M9P")"), "member twice" },
        { present() + R"({"op":"cancel","request_id":"r1"})", "a second value" },
        { R"({"op":"present","request_id":"r1"})", "missing fields" },
        { R"({"op":"cancel","request_id":"r1","operation":"purge"})", "member besides the cancel's" },
        { R"({"op":"cancel","op":"cancel","request_id":"r1"})", "two tags" },
        { R"({"request_id":"r1"})", "no tag" },
        { R"({"op":"Present","request_id":"r1"})", "tag case" },
        { R"({"op":0,"request_id":"r1"})", "tag by position" },
        { R"(["cancel","r1"])", "array form" },
        { R"({"op":"stop","request_id":"r1"})", "unknown op" },
        { R"({"op":"present","request_id":"r1","operation":"purge","scope":["b","/d","a1"],"expires_at_unix":1,)"
          R"("code":"QM-7K3M9P"})",
          "array scope" },
        { R"({"op":"present","request_id":"r1","operation":"erase","scope":)" + std::string(kScope)
              + R"(,"expires_at_unix":1,"code":"QM-7K3M9P"})",
          "unknown operation" },
        { R"({"op":"present","request_id":7,"operation":"purge","scope":)" + std::string(kScope)
              + R"(,"expires_at_unix":1,"code":"QM-7K3M9P"})",
          "id not a string" },
    };
    // Only the refusal is checked, not its message; `why` tells which case got through.
    for (auto const& c : refused)
        EXPECT_FALSE(parse_request(c.line)) << c.why;
    // The constructor's message comes through the parser unchanged, so the error repeats nothing
    // of the code.
    auto bad_code = parse_request(present("1", "\"QM-7K3M9U\""));
    ASSERT_FALSE(bad_code);
    EXPECT_EQ(bad_code.error(), "invalid confirmation code");
}

TEST(ConfirmationResponse, LinesByteForByte)
{
    EXPECT_EQ(response_line(ConfirmationStatus::Ready), "{\"status\":\"ready\"}\n");
    EXPECT_EQ(response_line(ConfirmationStatus::Unavailable), "{\"status\":\"unavailable\"}\n");
    EXPECT_EQ(response_line(ConfirmationStatus::Presented, "r1"), "{\"status\":\"presented\",\"request_id\":\"r1\"}\n");
    EXPECT_EQ(response_line(ConfirmationStatus::Cancelled, "a\"b\\é"),
              "{\"status\":\"cancelled\",\"request_id\":\"a\\\"b\\\\é\"}\n");
}

TEST(ConfirmationRequest, TheDaemonsWriterReadsBack)
{
    // The written line has no line feed at its end, so this also shows that the reader does not
    // need one.
    auto line = common::dump_json(present_request("r2", "account_delete", Json::parse(kScope), Json(5), "QM-ZZZZZZ"));
    // Pins the order in which the writer puts its members, which reading back alone would not
    // notice.
    EXPECT_TRUE(line.starts_with(R"({"op":"present","request_id":"r2","operation":"account_delete","scope":)"));
    auto read = parse_request(line);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(std::get<PresentRequest>(*read).code.expose(), "QM-ZZZZZZ");
}

}
}
