/*
 * Compares the embedded page files with the checkout and the bundler's output, then checks what
 * lookup_asset answers for request paths. The table tests work on the stored entries: their bytes,
 * keys and content types. The serving tests go through lookup_asset in both page forms and look at
 * the chosen entry, the document's markup and the policy header. The helpers work out the expected
 * values apart from the table, by walking the disk, rewriting the checked-in document and hashing
 * the bytes again, so the table is not checked against itself.
 */
#include "context/assets.h"

#include "common/files.h"
#include "common/text.h"
#include "context/app_context.h"

#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace quillmere::context {
namespace {

class AssetTableTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home; // nothing here may reach the real home folder
};

class AssetServingTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home; // nothing here may reach the real home folder
};

namespace fs = std::filesystem;

// The checkout this test was built from: the one the test run names, else
// the one the compiler saw (its paths may be relative to the build folder
// when the compiler cache rewrites them, so they are not relied on first).
fs::path web_folder()
{
    // An empty variable counts as unset; otherwise the path would become a bare "web" relative to
    // the working folder.
    if (char const* source = std::getenv("QUILLMERE_SOURCE_DIR"); source && *source)
        return fs::path(source) / "web";
    // The first parent_path drops the file name and the second drops the folder this file lies in.
    return fs::path(__FILE__).parent_path().parent_path() / "web";
}

// The bundler's output that the build embedded under /dist/.
fs::path bundle_folder()
{
    // The path is a macro fixed at compile time, so the test reads the folder of the build it
    // belongs to.
    return QUILLMERE_PAGE_BUNDLE_DIR;
}

// Cutting this prefix off a key leaves the path within the bundle folder: "/dist/main.js" becomes
// "main.js".
constexpr std::string_view kBundlePrefix = "/dist/";

// The checked-in document as the window is served it: its module script
// pointed at the bundle of its entry module.
std::string bundled_document(std::string text)
{
    // The closing quotes are part of the pattern, so only the whole attribute value matches. Only
    // the first match is replaced, and a text without one comes back unchanged, which then shows
    // up as a difference from the embedded bytes.
    std::string_view const entry = "src=\"./src/main.js\"";
    if (auto at = text.find(entry); at != std::string::npos)
        text.replace(at, entry.size(), "src=\"./dist/main.js\"");
    return text;
}

// Builds the source as a policy header spells it, single quotes included. The base64 is taken over
// the raw digest bytes, not over their hexadecimal text.
std::string sha256_source(std::string_view bytes)
{
    auto digest = common::sha256(bytes);
    return "'sha256-"
        + common::base64_encode(std::string_view(reinterpret_cast<char const*>(digest.data()), digest.size())) + "'";
}

// Splits a policy header into directive name -> sources.
std::vector<std::pair<std::string, std::vector<std::string>>> directives(std::string const& header)
{
    // A vector and not a map, so that the order of the directives is kept and a repeated name
    // stays visible. "font-src 'self'; object-src 'none'" gives font-src with one source, then
    // object-src with one source.
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    std::size_t start = 0;
    // The bound includes the end of the header so that an empty header, or one with a trailing ";
    // ", still yields one empty part, which the check for words below reports.
    while (start <= header.size()) {
        auto end = header.find("; ", start);
        std::string part = header.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::vector<std::string> words;
        std::size_t at = 0;
        while (at < part.size()) {
            // Splits at every single space, so two spaces in a row would produce an empty source
            // and fail a later comparison.
            auto space = part.find(' ', at);
            words.push_back(part.substr(at, space == std::string::npos ? std::string::npos : space - at));
            at = space == std::string::npos ? part.size() : space + 1;
        }
        EXPECT_FALSE(words.empty()) << header;
        if (!words.empty())
            out.emplace_back(words.front(), std::vector<std::string>(words.begin() + 1, words.end()));
        if (end == std::string::npos)
            break;
        // Steps over the semicolon and the space.
        start = end + 2;
    }
    return out;
}

// The page files the window must serve, found on disk by the rules the build
// uses: index.html, src/**/*.js, src/styles/*.css, src/assets/**, the crests.
constexpr std::string_view kPreloadStart = "<link rel=\"modulepreload\" href=\"";

// The modules a served document preloads, in order, and the document without
// those links (each link is followed by the line break and indentation the
// embedder writes).
std::pair<std::vector<std::string>, std::string> split_preloads(std::string text)
{
    std::vector<std::string> hrefs;
    std::size_t at = 0;
    // The position does not move after a link is erased, because the text behind it slides down
    // and the next link may begin at that same place.
    while ((at = text.find(kPreloadStart, at)) != std::string::npos) {
        auto value = at + kPreloadStart.size();
        // The pattern takes in the line break and the two spaces after the link. If it is not
        // found, the loop stops and the link stays in the text, where a comparison with the
        // checked-in file will show it.
        auto close = text.find("\">\n  ", value);
        if (close == std::string::npos)
            break;
        hrefs.push_back(text.substr(value, close - value));
        // The closing pattern is five characters long: a quote, an angle bracket, a line break and
        // two spaces.
        text.erase(at, close + 5 - at);
    }
    return { hrefs, text };
}

// Lists the keys the table should hold, apart from the bundle and the module graph's document,
// without asking the table.
std::set<std::string> page_files_on_disk()
{
    fs::path web = web_folder();
    std::set<std::string> keys { "/index.html" };
    for (auto const& item : fs::recursive_directory_iterator(web / "src")) {
        if (!item.is_regular_file())
            continue;
        // Gives the path the form of a table key: web/src/main.js becomes "/src/main.js".
        // generic_string writes forward slashes on every platform.
        std::string relative = "/" + fs::relative(item.path(), web).generic_string();
        bool script = relative.ends_with(".js");
        // The parent folder must be src/styles itself, so a style sheet in a folder below it is
        // not expected in the table.
        bool style = relative.starts_with("/src/styles/") && relative.ends_with(".css")
            && item.path().parent_path() == web / "src" / "styles";
        bool asset = relative.starts_with("/src/assets/");
        if (script || style || asset)
            keys.insert(relative);
    }
    // A crest is expected only when the checkout has it.
    for (char const* crest : { "crest.png", "crest-orvik.png" }) {
        if (fs::exists(web / crest))
            keys.insert(std::string("/") + crest);
    }
    return keys;
}

// Sorts the entries into three kinds, each with its own source to compare with: bundle files, the
// module graph's document and files from the checkout. Comparing the collected names with those on
// disk afterwards finds files that were left out, which the loop over the entries alone could not
// notice.
TEST_F(AssetTableTest, HoldsExactlyThePageFilesWithTheirBytes)
{
    fs::path web = web_folder();
    std::set<std::string> embedded;
    std::set<std::string> bundled;
    for (auto const& entry : asset_entries()) {
        SCOPED_TRACE(std::string(entry.key));
        auto bytes = decompress_asset(entry);
        ASSERT_TRUE(bytes.has_value()) << bytes.error();
        EXPECT_EQ(bytes->size(), entry.size);
        // The stream may be up to 63 bytes longer than the file, since compressing very small or
        // dense data can make it grow.
        EXPECT_LT(entry.compressed.size(), entry.size + 64);
        if (entry.key.starts_with(kBundlePrefix)) {
            bundled.insert(std::string(entry.key.substr(kBundlePrefix.size())));
            auto made = common::read_file(bundle_folder() / std::string(entry.key.substr(kBundlePrefix.size())));
            ASSERT_TRUE(made.has_value()) << made.error();
            EXPECT_EQ(*bytes, *made);
            // An 8-bit source: in UTF-8 a character above U+00FF starts with
            // a byte from 0xC4 up, and the bundling step escapes them all.
            auto wide = std::find_if(bytes->begin(), bytes->end(),
                                     [](char c) { return static_cast<unsigned char>(c) >= 0xc4; });
            EXPECT_EQ(wide, bytes->end()) << "a character above U+00FF at byte " << (wide - bytes->begin());
            continue;
        }
        // No file of this name is expected in the checkout, so the entry is compared here and kept
        // out of the set that must equal the files on disk.
        if (entry.key == "/index-modules.html") {
            // The module graph's document: the checked-in file with its
            // module preloads added, nothing else.
            auto on_disk = common::read_file(web / "index.html");
            ASSERT_TRUE(on_disk.has_value()) << on_disk.error();
            EXPECT_EQ(split_preloads(*bytes).second, *on_disk);
            continue;
        }
        embedded.insert(std::string(entry.key));
        // The leading slash has to go: joining an absolute path to a filesystem path would replace
        // the web folder instead of extending it.
        auto on_disk = common::read_file(web / std::string(entry.key.substr(1)));
        ASSERT_TRUE(on_disk.has_value()) << on_disk.error();
        // The window's document loads the bundle in place of the entry module.
        EXPECT_EQ(*bytes, entry.content_type == "text/html" ? bundled_document(*on_disk) : *on_disk);
    }
    // Equal sets mean that no page file is absent from the table and that no other key has slipped
    // in.
    EXPECT_EQ(embedded, page_files_on_disk());
    std::set<std::string> made;
    for (auto const& item : fs::recursive_directory_iterator(bundle_folder())) {
        if (item.is_regular_file())
            made.insert(fs::relative(item.path(), bundle_folder()).generic_string());
    }
    EXPECT_EQ(bundled, made);
    EXPECT_TRUE(bundled.contains("main.js"));
    for (auto key : embedded) {
        EXPECT_FALSE(key.starts_with("/test/")) << key;
        EXPECT_FALSE(key.starts_with("/node_modules/")) << key;
    }
}

// A perfect hash keeps apart only the keys it was made from, and any other string may land in the
// slot of a real entry. The near misses check that the whole key is compared before an entry is
// returned.
TEST_F(AssetTableTest, FindsEveryKeyAndNothingElse)
{
    auto entries = asset_entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                               [](AssetEntry const& a, AssetEntry const& b) { return a.key < b.key; }));
    for (auto const& entry : entries) {
        auto const* found = find_asset_entry(entry.key);
        ASSERT_NE(found, nullptr) << entry.key;
        EXPECT_EQ(found->key, entry.key);
        std::string key(entry.key);
        // For "/src/main.js" these are "/src/main.jsx", "/src/main.j", "src/main.js",
        // "//src/main.js" and "/src/main.js/". A key with capitals is tried in lower case in place
        // of the last one, because lookups must respect case.
        for (std::string near : { key + "x", key.substr(0, key.size() - 1), key.substr(1), "/" + key,
                                  common::to_lower_ascii(key) == key ? key + "/" : common::to_lower_ascii(key) })
            EXPECT_EQ(find_asset_entry(near), nullptr) << near;
    }
    EXPECT_EQ(find_asset_entry(""), nullptr);
    // The table has no entry for "/"; turning it into the page document is left to lookup_asset.
    EXPECT_EQ(find_asset_entry("/"), nullptr);
}

TEST_F(AssetTableTest, ContentTypeFollowsTheExtension)
{
    for (auto const& entry : asset_entries()) {
        SCOPED_TRACE(std::string(entry.key));
        // An entry with some other extension is compared with its own type, so it passes whatever
        // that type is.
        std::string_view expected = entry.key.ends_with(".html") ? "text/html"
            : entry.key.ends_with(".js")                         ? "text/javascript"
            : entry.key.ends_with(".css")                        ? "text/css"
            : entry.key.ends_with(".png")                        ? "image/png"
                                                                 : entry.content_type;
        EXPECT_EQ(entry.content_type, expected);
    }
}

TEST_F(AssetServingTest, AnswersEachPathWithTheRightEntry)
{
    struct Case {
        char const* path;
        char const* key;
        char const* type;
        bool has_policy;
    };
    // "/" names no entry, nor do "/.html" and "//index.html", so it ends at the page document like
    // any unknown path. "/index" is found once ".html" is added. "/src/../src/main.js" also gets
    // the page, since keys are compared as text and dots are not resolved. With
    // "/src/main.js?v=2#top" everything from the question mark on is cut before the lookup.
    std::vector<Case> const cases {
        { "", "/index.html", "text/html", true },
        { "/", "/index.html", "text/html", true },
        { "/index.html", "/index.html", "text/html", true },
        { "index.html", "/index.html", "text/html", true },
        { "/index", "/index.html", "text/html", true },
        { "/src/main.js", "/src/main.js", "text/javascript", false },
        { "/dist/main.js", "/dist/main.js", "text/javascript", false },
        { "/index-modules.html", "/index-modules.html", "text/html", true },
        { "/src/main.js?v=2#top", "/src/main.js", "text/javascript", false },
        { "/src/styles/tokens.css", "/src/styles/tokens.css", "text/css", false },
        { "/missing.js", "/index.html", "text/html", true },
        { "/src/../src/main.js", "/index.html", "text/html", true },
        { "/SRC/MAIN.JS", "/index.html", "text/html", true },
        { "/src/main.js/", "/index.html", "text/html", true },
        { "/settings/deep/link", "/index.html", "text/html", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto served = lookup_asset(c.path);
        ASSERT_TRUE(served.has_value()) << served.error();
        EXPECT_EQ(served->key, c.key);
        EXPECT_EQ(served->content_type, c.type);
        EXPECT_EQ(served->content_security_policy.has_value(), c.has_policy);
        auto const* entry = find_asset_entry(c.key);
        ASSERT_NE(entry, nullptr);
        // Compares with the entry of the expected key, so a right key with another entry's bytes
        // would fail.
        EXPECT_EQ(served->bytes, decompress_asset(*entry).value());
    }
}

// Every path that ends at the page document is switched to the module graph's document, fallbacks
// included, while a path that names a script gets the same entry in both forms.
TEST_F(AssetServingTest, ModuleFormAnswersThePageWithTheModuleGraph)
{
    struct Case {
        char const* path;
        char const* key;
    };
    for (auto const& c : std::vector<Case> { { "", "/index-modules.html" },
                                             { "/", "/index-modules.html" },
                                             { "/index.html", "/index-modules.html" },
                                             { "/settings/deep/link", "/index-modules.html" },
                                             { "/src/main.js", "/src/main.js" },
                                             { "/dist/main.js", "/dist/main.js" } }) {
        SCOPED_TRACE(c.path);
        auto served = lookup_asset(c.path, PageForm::modules);
        ASSERT_TRUE(served.has_value()) << served.error();
        EXPECT_EQ(served->key, c.key);
        // The header must not depend on the form. For the two script rows both sides are empty
        // optionals, which compare equal.
        EXPECT_EQ(served->content_security_policy, lookup_asset(c.path)->content_security_policy);
    }
}

// The window's document: the stored file whose one script is the bundle, and
// the bundle itself names no module it would have to fetch before it runs.
TEST_F(AssetServingTest, WindowDocumentLoadsOneBundledScript)
{
    auto served = lookup_asset("/");
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->key, "/index.html");
    auto on_disk = common::read_file(web_folder() / "index.html");
    ASSERT_TRUE(on_disk.has_value());
    // The expected text is made from the checked-in file, so this also shows that serving adds
    // nothing to the stored document.
    EXPECT_EQ(served->bytes, bundled_document(*on_disk));
    EXPECT_EQ(served->bytes.find(kPreloadStart), std::string::npos);
    auto first = served->bytes.find("<script");
    ASSERT_NE(first, std::string::npos);
    // Searching from one character past the first tag finds only a second one.
    EXPECT_EQ(served->bytes.find("<script", first + 1), std::string::npos);
    EXPECT_NE(served->bytes.find("<script type=\"module\" src=\"./dist/main.js\"></script>"), std::string::npos);

    auto bundle = lookup_asset("/dist/main.js");
    ASSERT_TRUE(bundle.has_value());
    EXPECT_EQ(bundle->key, "/dist/main.js");
    std::size_t at = 0;
    // Goes through the bundle line by line; a last line without a line break runs to the end of
    // the text. A line such as "export { a } from './b.js'" fails because it would fetch another
    // module, while "export { a };" passes. "import(" at the start of a line passes too, as the
    // pattern has a space after the word.
    while (at < bundle->bytes.size()) {
        auto end = bundle->bytes.find('\n', at);
        std::string_view line(bundle->bytes.data() + at,
                              (end == std::string::npos ? bundle->bytes.size() : end) - at);
        EXPECT_FALSE(line.starts_with("import ") || (line.starts_with("export ") && line.find(" from ") != line.npos))
            << line;
        at = end == std::string::npos ? bundle->bytes.size() : end + 1;
    }
}

TEST_F(AssetServingTest, PageDocumentIsTheStoredFile)
{
    auto served = lookup_asset("/", PageForm::modules);
    ASSERT_TRUE(served.has_value());
    // Taking the links out first lets the list and the rest of the document be checked separately.
    auto [preloads, stored] = split_preloads(served->bytes);
    // The length in bytes without the preload links. An edit to web/index.html that changes its
    // length needs a new number here.
    EXPECT_EQ(stored.size(), 1201u);
    // The entry module first, then the modules it reaches, each once and each
    // a module of the table, all before the head ends.
    ASSERT_GT(preloads.size(), 40u);
    EXPECT_EQ(preloads.front(), "./src/main.js");
    // A set drops repeats, so equal sizes mean that no module is preloaded twice.
    EXPECT_EQ(std::set<std::string>(preloads.begin(), preloads.end()).size(), preloads.size());
    for (auto const& href : preloads) {
        ASSERT_TRUE(href.starts_with("./src/") && href.ends_with(".js")) << href;
        // Dropping the dot turns the relative address into a table key: "./src/main.js" becomes
        // "/src/main.js".
        auto const* entry = find_asset_entry(href.substr(1));
        ASSERT_NE(entry, nullptr) << href;
        EXPECT_EQ(entry->content_type, "text/javascript") << href;
    }
    // It is enough to look at the last link: if that one comes before the end of the head, so do
    // the others.
    EXPECT_LT(served->bytes.rfind(kPreloadStart), served->bytes.find("</head>"));
    EXPECT_TRUE(served->bytes.starts_with("<!DOCTYPE html><html lang=\"en\"><head>\n"));
    EXPECT_TRUE(served->bytes.ends_with("</body></html>"));
    EXPECT_NE(served->bytes.find("<div id=\"app\"></div>"), std::string::npos);
    EXPECT_NE(served->bytes.find("<script type=\"module\" src=\"./src/main.js\"></script>"), std::string::npos);
    std::size_t links = 0;
    std::size_t at = 0;
    std::vector<std::string> order;
    while ((at = served->bytes.find("rel=\"stylesheet\" href=\"", at)) != std::string::npos) {
        // The length of the pattern just found, which puts the position on the first character of
        // the address.
        at += 23;
        order.push_back(served->bytes.substr(at, served->bytes.find('"', at) - at));
        ++links;
    }
    // The order matters as much as the names: where two rules have equal weight, the one from the
    // later style sheet wins, so moving a link can change how the page looks.
    EXPECT_EQ(order, (std::vector<std::string> { "./src/styles/tokens.css", "./src/styles/frame.css", "./src/styles/orvik-identity-icon.css",
                                                 "./src/styles/removal.css", "./src/styles/runtime.css", "./src/styles/provision.css",
                                                 "./src/styles/conversations.css", "./src/styles/devices.css", "./src/styles/skills.css",
                                                 "./src/styles/roster.css", "./src/styles/sessions.css", "./src/styles/transfers.css",
                                                 "./src/styles/focus.css", "./src/styles/groups.css", "./src/styles/notify.css" }));
    // The page has no script written inside it, so it has no inline hashes of its own.
    EXPECT_TRUE(inline_script_hashes("/index.html").empty());
}

// Takes the served header apart and compares it with the configured policy from build_app_context.
// script-src alone may differ, and its extra sources are checked against hashes worked out here.
TEST_F(AssetServingTest, PolicyHeaderListsOneHashPerModuleAfterSelf)
{
    auto served = lookup_asset("/index.html");
    ASSERT_TRUE(served.has_value());
    ASSERT_TRUE(served->content_security_policy.has_value());
    auto parsed = directives(*served->content_security_policy);
    // The count must be settled before the loop, which uses the same index for the served and the
    // configured directives.
    ASSERT_EQ(parsed.size(), 10u);

    auto context = build_app_context();
    ASSERT_TRUE(context.has_value());
    std::set<std::string> names;
    std::vector<std::string> script_src;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        names.insert(parsed[i].first);
        // Set aside because serving adds the hashes to it, so it cannot equal the configured
        // sources.
        if (parsed[i].first == "script-src") {
            script_src = parsed[i].second;
            continue;
        }
        // Every other directive is served as configured.
        EXPECT_EQ(parsed[i].first, context->policy[i].name);
        EXPECT_EQ(parsed[i].second, context->policy[i].sources);
    }
    // Ten different names among ten directives mean that none is repeated. A browser would ignore
    // the second of two directives with the same name.
    EXPECT_EQ(names.size(), 10u);
    ASSERT_FALSE(script_src.empty());
    EXPECT_EQ(script_src.front(), "'self'");

    // A multiset, since two modules with the same bytes give the same hash and the header lists
    // one source per module. A plain set would hide a source that is missing or listed once too
    // often.
    std::multiset<std::string> expected;
    for (auto const& entry : asset_entries()) {
        // Hashes the decompressed bytes, which are what the browser receives and checks. The
        // bundle files under /dist/ end in ".js" and so count as well.
        if (entry.key.ends_with(".js"))
            expected.insert(sha256_source(decompress_asset(entry).value()));
    }
    // Skips 'self', which was checked above. The order of the hashes is left open.
    std::multiset<std::string> listed(script_src.begin() + 1, script_src.end());
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(script_hashes().size(), expected.size());
    EXPECT_FALSE(expected.empty());
}

// A path that names no entry gets the page, and with it the page's policy: the header follows the
// entry that answered and not the path that was asked for.
TEST_F(AssetServingTest, FallbackDocumentCarriesTheSamePolicy)
{
    auto page = lookup_asset("/index.html");
    auto missing = lookup_asset("/missing.js");
    ASSERT_TRUE(page.has_value());
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->bytes, page->bytes);
    EXPECT_EQ(missing->content_security_policy, page->content_security_policy);
}

}
}
