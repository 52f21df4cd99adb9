#include "provision/release_record.h"
#include "provision/testing/release_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere::provision {
namespace {

using common::Json;
using testing::ReleaseOrigin;
using testing::ServerReply;
using testing::TestSigner;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string upper(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(SignedMessage, CutsTheFirstSignatureMemberAndOneAdjoiningComma)
{
    struct Case {
        char const* text;
        char const* message;
    } const cases[] = {
        { R"({"a":1,"signature":"ff"})", R"({"a":1})" },
        { R"({"signature":"ff","a":1})", R"({"a":1})" },
        { R"({"signature":"ff", "a":1})", R"({ "a":1})" },
        { R"({"signature":"ff"})", R"({})" },
        // The comma before wins; the one after stays with its spaces.
        { R"({"a":1 , "signature" : "ff" , "b":2})", R"({"a":1  , "b":2})" },
        // The first occurrence is cut, even inside a nested object.
        { R"({"m":{"signature":"aa"},"signature":"ff"})", R"({"m":{},"signature":"ff"})" },
        // No string value, no closing quote, no member: the text unchanged.
        { R"({"signature":5,"a":1})", R"({"signature":5,"a":1})" },
        { R"({"signature":"ff)", R"({"signature":"ff)" },
        { R"({"a":1})", R"({"a":1})" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(signed_manifest_message(c.text), c.message) << c.text;
}

TEST(ManifestSignature, ClassifiesRecordsSignaturesAndKeys)
{
    TestSigner signer;
    TestSigner stranger;
    auto key = signer.public_der_hex();
    std::string const body = R"({"latest_version":"0.1.60","desktop_downloads":{"desktop":{"version":"0.1.60"}}})";
    auto sig = signer.sign_hex(body);
    auto with = [&](std::string const& signature_member) {
        return body.substr(0, body.size() - 1) + R"(,"signature":)" + signature_member + "}";
    };
    auto quoted = [](std::string const& text) { return "\"" + text + "\""; };
    std::string const first_then_space = R"({"signature":")" + signer.sign_hex(R"({ "a":1})") + R"(", "a":1})";
    // Signed the plain way, over the text without its top-level member: the
    // earlier nested key is the one cut out, so this does not verify.
    std::string const nested_earlier
        = R"({"m":{"signature":"x"},"a":1,"signature":")" + signer.sign_hex(R"({"m":{"signature":"x"},"a":1})") + "\"}";

    struct Case {
        std::string name, text, key, expected;
    } const cases[] = {
        { "lower-case signature", with(quoted(sig)), key, "verified" },
        { "upper-case signature", with(quoted(upper(sig))), key, "verified" },
        { "white space around the signature", with(quoted("  " + sig + "  ")), key, "verified" },
        { "bare 64-digit key", with(quoted(sig)), signer.public_raw_hex(), "verified" },
        { "upper-case key with spaces", with(quoted(sig)), " " + upper(key) + " ", "verified" },
        { "only member", signer.signed_record(Json::object()), key, "verified" },
        { "first member, space kept", first_then_space, key, "verified" },
        { "126 digits", with(quoted(sig.substr(0, 126))), key, "unverified" },
        { "130 digits", with(quoted(sig + "ab")), key, "unverified" },
        { "one non-hex digit", with(quoted(sig.substr(0, 127) + "g")), key, "unverified" },
        { "another signer", with(quoted(stranger.sign_hex(body))), key, "unverified" },
        { "extra space outside the signature", " " + with(quoted(sig)), key, "unverified" },
        { "members re-ordered",
          R"({"desktop_downloads":{"desktop":{"version":"0.1.60"}},"latest_version":"0.1.60","signature":")" + sig
              + "\"}",
          key, "unverified" },
        { "key of a wrong length", with(quoted(sig)), key.substr(2), "unverified" },
        { "key not hex", with(quoted(sig)), std::string(88, 'z'), "unverified" },
        // The right 32 key bytes under another algorithm's header (X25519's
        // OID 1.3.101.110) are no Ed25519 key.
        { "44 bytes under another header", with(quoted(sig)), "302a300506032b656e032100" + signer.public_raw_hex(),
          "unverified" },
        { "44 bytes, header of upper-case digits", with(quoted(sig)), "302A300506032B6570032100" + signer.public_raw_hex(),
          "verified" },
        { "not JSON", "latest_version=0.1.60", key, "unverified" },
        { "JSON array", "[1,2]", key, "absent" },
        { "no signature", body, key, "absent" },
        { "empty signature", with(R"("")"), key, "absent" },
        { "white-space signature", with(R"("   ")"), key, "absent" },
        { "numeric signature", with("12"), key, "absent" },
        { "nested earlier signature", nested_earlier, key, "unverified" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(classify_manifest_signature(c.text, c.key), c.expected) << c.name;
}

TEST(ManifestSignature, ConfiguredKeyComesFromTheSetting)
{
    TestSigner signer;
    quillmere::testing::ScopedEnv key("QUILLMERE_RELEASE_PUBLIC_KEY", signer.public_der_hex());
    auto text = signer.signed_record(Json { { "latest_version", "1.0.0" } });
    EXPECT_EQ(classify_manifest_signature(text), "verified");
    quillmere::testing::ScopedEnv other("QUILLMERE_RELEASE_PUBLIC_KEY", TestSigner().public_der_hex());
    EXPECT_EQ(classify_manifest_signature(text), "unverified");
}

TEST(FetchManifest, AnswersTheBodyOfASuccessfulGetWithTheJsonAcceptHeader)
{
    quillmere::testing::TempHome home;
    ReleaseOrigin origin(home.path());
    origin.answer_body(R"({"latest_version":"0.1.60"})");
    auto text = fetch_public_manifest(origin.address());
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, R"({"latest_version":"0.1.60"})");
    auto heads = origin.server.request_heads();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_THAT(heads[0], StartsWith("GET /.well-known/quillmere.json HTTP/1.1\r\n"));
    EXPECT_THAT(heads[0], HasSubstr("\r\nAccept: application/json\r\n"));

    // A body in another named character set arrives as UTF-8 text.
    origin.answer(ServerReply { .body = "{\"n\":\"caf\xE9\"}", .content_type = "application/json; charset=ISO-8859-1" });
    auto latin = fetch_public_manifest(origin.address());
    ASSERT_TRUE(latin) << latin.error();
    EXPECT_EQ(*latin, "{\"n\":\"caf\xC3\xA9\"}");
}

TEST(FetchManifest, FailuresTakeTheirFourForms)
{
    quillmere::testing::TempHome home;
    ReleaseOrigin origin(home.path());
    // The time-outs use a short limit so the test never waits the real 5 s.
    FetchLimits const short_limits { std::chrono::milliseconds(300), std::chrono::milliseconds(300) };
    FetchLimits const usual;
    std::string const record(4000, ' ');

    struct Case {
        std::string name;
        ServerReply reply;
        FetchLimits limits;
        std::string starts;
        std::string holds;
    } const cases[] = {
        { "404", { .status = 404, .reason = "Nope" }, usual, "official release record returned HTTP 404 Not Found", "" },
        { "500", { .status = 500, .reason = "Oops", .body = "{}" }, usual,
          "official release record returned HTTP 500 Internal Server Error", "" },
        { "no answer", { .mode = ServerReply::Mode::Silent }, short_limits, "read official release record: ",
          "timed out after 300 milliseconds" },
        { "stalled body", { .mode = ServerReply::Mode::StallBody, .body = record }, short_limits,
          "read official release record body: ", "timed out after 300 milliseconds" },
        { "over 1 MiB", { .body = std::string(kMaxReleaseRecordBytes + 1, 'x') }, usual,
          "read official release record body: ", "larger than 1048576 bytes" },
    };
    for (auto const& c : cases) {
        origin.answer(c.reply);
        auto started = std::chrono::steady_clock::now();
        auto text = fetch_public_manifest(origin.address(), c.limits);
        auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(text) << c.name;
        EXPECT_THAT(text.error(), StartsWith(c.starts)) << c.name;
        EXPECT_THAT(text.error(), HasSubstr(c.holds)) << c.name << ": " << text.error();
        if (c.limits.response == short_limits.response) {
            // A server that never answers: ended near its limit, not never.
            EXPECT_LT(took, std::chrono::seconds(30)) << c.name;
        }
    }

    // A body of exactly 1 MiB is still read.
    origin.answer(ServerReply { .body = std::string(kMaxReleaseRecordBytes, 'x') });
    auto full = fetch_public_manifest(origin.address());
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->size(), kMaxReleaseRecordBytes);
}

TEST(FetchManifest, AServerOutsideTheTrustedAuthoritiesOrNoServerIsUnreachable)
{
    quillmere::testing::TempHome home;
    ReleaseOrigin origin(home.path());
    origin.answer_body("{}");
    {
        quillmere::testing::ScopedEnv no_extra_trust("QUILLMERE_RELEASE_CA_FILE", std::nullopt);
        auto text = fetch_public_manifest(origin.address());
        ASSERT_FALSE(text);
        EXPECT_THAT(text.error(), StartsWith("read official release record: "));
    }
    // A port where nothing listens.
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, { asio::ip::make_address("127.0.0.1"), 0 });
    auto port = probe.local_endpoint().port();
    probe.close();
    auto text = fetch_public_manifest("https://127.0.0.1:" + std::to_string(port) + "/.well-known/quillmere.json");
    ASSERT_FALSE(text);
    EXPECT_THAT(text.error(), StartsWith("read official release record: "));
}

Json entry(std::string sha, std::string version, Json extra = Json::object())
{
    Json out = { { "sha256", std::move(sha) }, { "version", std::move(version) } };
    for (auto const& [key, value] : extra.items())
        out[key] = value;
    return out;
}

Json record_with(Json platform_entry)
{
    return Json { { "desktop_downloads",
                    { { "desktop",
                        { { "version", " 0.1.58 " },
                          { "platforms", { { "x86_64-unknown-linux-gnu", std::move(platform_entry) } } } } } } } };
}

TEST(OfficialRows, TakesValidEntriesOfThisPlatformInRecordOrder)
{
    std::string const a(64, 'a'), b(64, 'b'), c(64, 'c'), d(64, 'd');
    std::string const rev40(40, '1'), rev7 = "abcdef0";
    Json platform = {
        { "bundled_agentd", entry(upper(a), "0.1.58", { { "embedded_git_sha", "  " }, { "full_source_sha", rev40 } }) },
        { "packages",
          { { "zz-first", { { "bundled_agentd", entry(b, "0.1.58", { { "present", "no" } }) } } },
            { "no-entry", { { "name", "x" } } },
            { "absent", { { "bundled_agentd", entry(c, "0.1.58", { { "present", false } }) } } },
            { "short-rev",
              { { "bundled_agentd",
                  entry(d, "0.1.58", { { "embedded_git_sha", "abcdef" }, { "full_source_sha", rev40 } }) } } },
            { "short-digest", { { "bundled_agentd", entry(std::string(63, 'e'), "0.1.58") } } },
            { "blank-version", { { "bundled_agentd", entry(d, "  ") } } },
            { "same-again",
              { { "bundled_agentd", entry(a, " 0.1.58", { { "embedded_git_sha", upper(rev40) } }) } } },
            { "other-rev", { { "bundled_agentd", entry(a, "0.1.58", { { "embedded_git_sha", rev7 } }) } } },
            { "no-rev", { { "bundled_agentd", entry(b, "0.1.58") } } } } },
    };
    auto rows = bundled_agentd_rows_from_record(record_with(platform));
    EXPECT_EQ(rows.kind, OfficialRows::Kind::Rows);
    EXPECT_EQ(rows.desktop_version, std::optional<std::string>("0.1.58"));
    std::vector<OfficialBundledAgentd> const expected = {
        { "0.1.58", a, rev40 },
        { "0.1.58", b, std::nullopt }, // present as a string counts
        { "0.1.58", a, rev7 },
    };
    EXPECT_EQ(rows.entries, expected);
}

TEST(OfficialRows, MissingPartsGiveNoEntriesRatherThanErrors)
{
    auto none = bundled_agentd_rows_from_record(Json { { "latest_version", "1.0.0" } });
    EXPECT_EQ(none.kind, OfficialRows::Kind::Rows);
    EXPECT_FALSE(none.desktop_version);
    EXPECT_TRUE(none.entries.empty());

    Json other_platform = record_with(Json::object());
    auto& platforms = other_platform["desktop_downloads"]["desktop"]["platforms"];
    platforms = { { "x86_64-apple-darwin", { { "bundled_agentd", entry(std::string(64, 'a'), "0.1.58") } } } };
    auto elsewhere = bundled_agentd_rows_from_record(other_platform);
    EXPECT_EQ(elsewhere.desktop_version, std::optional<std::string>("0.1.58"));
    EXPECT_TRUE(elsewhere.entries.empty());

    auto odd_packages = bundled_agentd_rows_from_record(record_with({ { "packages", "none" } }));
    EXPECT_TRUE(odd_packages.entries.empty());
}

TEST(OfficialRows, FromTheOriginUnreachableUntrustedOrRead)
{
    quillmere::testing::TempHome home;
    ReleaseOrigin origin(home.path());
    auto unreachable = official_bundled_agentd_rows();
    EXPECT_EQ(unreachable.kind, OfficialRows::Kind::Unreachable);
    EXPECT_EQ(unreachable.error, "official release record returned HTTP 404 Not Found");

    Json record = record_with({ { "bundled_agentd", entry(std::string(64, 'a'), "0.1.58") } });
    origin.answer_body(common::dump_json(record));
    EXPECT_EQ(official_bundled_agentd_rows().kind, OfficialRows::Kind::Untrusted);

    origin.answer_signed(record);
    auto rows = official_bundled_agentd_rows();
    EXPECT_EQ(rows.kind, OfficialRows::Kind::Rows);
    ASSERT_EQ(rows.entries.size(), 1u);
    EXPECT_EQ(rows.entries[0].sha256, std::string(64, 'a'));
}

}
}
