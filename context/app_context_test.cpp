/*
 * Checks that the application context comes out of the compiled-in configuration document with the
 * expected values, and that a spoilt document is refused. The tests of the context build it anew,
 * either from the embedded text or from a copy that document_with parses, changes and writes out
 * again. Two more tests cover the pixels of the default window icon and the parser for semantic
 * versions. No test relies on the result of another.
 */
#include "context/app_context.h"

#include "common/json.h"
#include "context/config.h"

#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::context {
namespace {

// GoogleTest makes a new fixture object for every test, so each test gets a TempHome of its own,
// which goes away when the test ends.
class AppContextTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home; // nothing here may reach the real home folder
};

class SemanticVersionTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home; // nothing here may reach the real home folder
};

using common::Json;

TEST_F(AppContextTest, BuildsFromTheCompiledInDocument)
{
    auto context = build_app_context();
    // ASSERT leaves the test here on failure, so the lines below may read through the context.
    ASSERT_TRUE(context.has_value()) << context.error();
    EXPECT_EQ(context->identifier, kBundleIdentifier);
    EXPECT_EQ(context->identifier, "app.quillmere.desktop");
    EXPECT_EQ(context->product_name, "Quillmere");
    EXPECT_EQ(context->version.major, 0u);
    EXPECT_EQ(context->version.minor, 1u);
    EXPECT_EQ(context->version.patch, 58u);
    EXPECT_TRUE(context->inject_shell_api);

    auto const& window = context->main_window;
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.url, "index.html");
    EXPECT_EQ(window.title, "Quillmere");
    EXPECT_EQ(window.width, 1360);
    EXPECT_EQ(window.height, 860);
    EXPECT_EQ(window.min_width, 960);
    EXPECT_EQ(window.min_height, 640);
    EXPECT_TRUE(window.decorations);
    EXPECT_FALSE(window.transparent);
    EXPECT_FALSE(window.visible);
    EXPECT_TRUE(window.file_drops);
    // The round trip back to JSON has to equal the document's own record. That holds only while
    // to_json leaves out the label, url and file_drops, which the document does not carry, and
    // writes every key that it does.
    auto document = common::parse_json(app_config_document());
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(to_json(window), (*document)["app"]["windows"][0]);

    EXPECT_EQ(context->package.name, "Quillmere");
    EXPECT_EQ(context->package.version, "0.1.58");
    EXPECT_EQ(context->package.description, "Quillmere desktop shell");
    EXPECT_EQ(context->package.package_name, "quillmere-desktop");
    EXPECT_FALSE(context->package.authors.empty());
}

TEST_F(AppContextTest, PolicyHasTheTenDirectivesInOrder)
{
    auto context = build_app_context();
    ASSERT_TRUE(context.has_value()) << context.error();
    EXPECT_EQ(context->policy.size(), 10u);
    // The adjacent literals join into one string, so the comparison fixes the order of the
    // directives, the "; " between them and the lack of one at the end. The script-src here is
    // 'self' alone, as the hashes are added only when a document is served.
    EXPECT_EQ(context->policy_text,
              "default-src 'self'; "
              "connect-src 'self' ipc: http://ipc.localhost; "
              "img-src 'self' data: asset: http://asset.localhost pairing-code: http://pairing-code.localhost; "
              "style-src 'self' 'unsafe-inline'; "
              "script-src 'self'; "
              "font-src 'self'; "
              "object-src 'none'; "
              "base-uri 'none'; "
              "form-action 'none'; "
              "frame-ancestors 'none'");
}

TEST_F(AppContextTest, DocumentTextCarriesTheIdentifier)
{
    auto document = common::parse_json(app_config_document());
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ((*document)["identifier"], "app.quillmere.desktop");
    EXPECT_EQ((*document)["version"], "0.1.58");
}

TEST_F(AppContextTest, DefaultWindowIconIsAnOpaqueGreenSquareWithWhiteCorners)
{
    auto icon = default_window_icon_rgba();
    // 32 by 32 pixels of four bytes each make 4096.
    ASSERT_EQ(icon.size(), 4096u);
    // Alpha is the fourth byte of a pixel, so the walk starts at 3 and steps by 4. Dividing the
    // offset by 4 gives the pixel number for the message: offset 7 is pixel 1.
    for (std::size_t alpha = 3; alpha < icon.size(); alpha += 4)
        ASSERT_EQ(icon[alpha], 0xff) << "pixel " << alpha / 4;
    auto pixel = [&](std::size_t x, std::size_t y) {
        // Rows are stored top to bottom, 32 pixels each. Pixel (16, 20) starts at (20 * 32 + 16) *
        // 4 = 2624, and its red, green and blue bytes follow in that order.
        std::size_t at = (y * 32 + x) * 4;
        return std::vector<int> { icon[at], icon[at + 1], icon[at + 2] };
    };
    std::vector<int> const white { 0xff, 0xff, 0xff };
    std::vector<int> const green { 0x26, 0xa0, 0x65 };
    EXPECT_EQ(pixel(0, 0), white);
    EXPECT_EQ(pixel(31, 0), white);
    EXPECT_EQ(pixel(0, 31), white);
    EXPECT_EQ(pixel(31, 31), white);
    EXPECT_EQ(pixel(2, 16), green); // the square's left edge, beside the crest
    EXPECT_EQ(pixel(16, 20), white); // the crest
}

// A copy of the compiled-in document with one change.
std::string document_with(auto&& change)
{
    // The text is parsed again on every call, so a change made for one case cannot reach the next.
    auto document = common::parse_json(app_config_document());
    EXPECT_TRUE(document.has_value());
    change(*document);
    return common::dump_json(*document);
}

// Apart from the text that is not JSON, each case differs from a document that builds by one
// change, so a refusal can be put down to that change.
TEST_F(AppContextTest, RefusesADocumentItCannotUse)
{
    struct Case {
        char const* what;
        std::string text;
    };
    // The unchanged document has version 0.1.58 and a window width of 1360. So "0.1.59" is well
    // formed and refused only because it differs, and a minWidth of 2000 is refused because it
    // exceeds the width. The script-src case puts a semicolon inside a source, which would start a
    // second directive once the policy is written out as text.
    std::vector<Case> const cases {
        { "not JSON", "{" },
        { "version is not semantic", document_with([](Json& d) { d["version"] = "0.1"; }) },
        { "version differs", document_with([](Json& d) { d["version"] = "0.1.59"; }) },
        { "identifier differs", document_with([](Json& d) { d["identifier"] = "org.example.other"; }) },
        { "no identifier", document_with([](Json& d) { d.erase("identifier"); }) },
        { "two windows",
          document_with([](Json& d) { d["app"]["windows"].push_back(d["app"]["windows"][0]); }) },
        { "no window", document_with([](Json& d) { d["app"]["windows"] = Json::array(); }) },
        { "unknown window key", document_with([](Json& d) { d["app"]["windows"][0]["fullscreen"] = true; }) },
        { "minimum above size", document_with([](Json& d) { d["app"]["windows"][0]["minWidth"] = 2000; }) },
        { "no policy", document_with([](Json& d) { d["app"]["security"].erase("csp"); }) },
        { "source that adds a directive",
          document_with([](Json& d) { d["app"]["security"]["csp"]["script-src"][0] = "'self'; script-src *"; }) },
        { "directive without sources",
          document_with([](Json& d) { d["app"]["security"]["csp"]["font-src"] = Json::array(); }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(build_app_context(c.text).has_value());
    }
}

TEST_F(SemanticVersionTest, ParsesOnlyWellFormedVersions)
{
    // For a row with ok set to false the remaining fields are fillers that the loop does not read.
    struct Case {
        char const* text;
        bool ok;
        std::uint64_t major, minor, patch;
        char const* pre;
        char const* build;
    };
    // A leading zero is refused in the numbers and in a numeric pre-release part ("01.1.58",
    // "1.0.0-01"), while a lone 0 passes, as in "1.0.0-0.3.7". The last row has a major number
    // above 18446744073709551615, the largest a 64-bit unsigned integer holds, so it must fail and
    // not wrap round.
    std::vector<Case> const cases {
        { "0.1.58", true, 0, 1, 58, "", "" },
        { "10.20.30", true, 10, 20, 30, "", "" },
        { "1.0.0-alpha.1", true, 1, 0, 0, "alpha.1", "" },
        { "1.0.0-rc.1+build.7", true, 1, 0, 0, "rc.1", "build.7" },
        { "1.0.0+20130313144700", true, 1, 0, 0, "", "20130313144700" },
        { "1.0.0-0.3.7", true, 1, 0, 0, "0.3.7", "" },
        { "0.1", false, 0, 0, 0, "", "" },
        { "0.1.58.1", false, 0, 0, 0, "", "" },
        { "01.1.58", false, 0, 0, 0, "", "" },
        { "0.1.x", false, 0, 0, 0, "", "" },
        { "", false, 0, 0, 0, "", "" },
        { "1.0.0-", false, 0, 0, 0, "", "" },
        { "1.0.0-01", false, 0, 0, 0, "", "" },
        { "1.0.0-a..b", false, 0, 0, 0, "", "" },
        { "1.0.0+", false, 0, 0, 0, "", "" },
        { "1.0.0-a_b", false, 0, 0, 0, "", "" },
        { " 1.0.0", false, 0, 0, 0, "", "" },
        { "99999999999999999999.0.0", false, 0, 0, 0, "", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto version = parse_semantic_version(c.text);
        // This has to be an ASSERT: the checks below read the parsed version, which exists only
        // when the result agrees with an ok row.
        ASSERT_EQ(version.has_value(), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(version->major, c.major);
        EXPECT_EQ(version->minor, c.minor);
        EXPECT_EQ(version->patch, c.patch);
        EXPECT_EQ(version->pre_release, c.pre);
        EXPECT_EQ(version->build, c.build);
    }
}

}
}
