/*
 * Checks the contract reader and its accessors against both small made-up documents and the
 * embedded text. The reader tests splice one path row into a minimal document and look at the
 * error text. The lookup tests pass in fixed folders, so apart from one name built from the
 * process's user id the expected values do not depend on who runs them. Row counts, row order and
 * full paths are spelled out, so a change to the embedded rows usually needs a matching change
 * here.
 */
#include "provision/contract.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace quillmere::provision {
namespace {

// Pins the facts about the embedded text that hold for every platform at once; the per-platform
// views are checked further down.
TEST(Contract, ParsesOnceWithSchemaThree)
{
    // Must bind by reference: a plain auto would copy the contract, and the address comparison on
    // the next line would then fail.
    auto const& first = contract();
    // Equal addresses show that the second call hands back the same object instead of parsing the
    // text again.
    EXPECT_EQ(&first, &contract());
    EXPECT_EQ(first.schema_version, 3u);
    // Counts the stored rows of all platforms together, before filtering and before any
    // retired-name rows are added, so adding or dropping one row in any platform's set changes it.
    EXPECT_EQ(first.paths.size(), 52u);
    EXPECT_EQ(first.patterns.size(), 15u);
    // The 17 characters are the brace, the quoted 13-letter key and the colon. They fix
    // remove_button as the first key and a compact form with no blank after the brace or before
    // the colon.
    EXPECT_EQ(copy_contract_json(first.copy).substr(0, 17), R"({"remove_button":)");
}

// Covers what the reader tolerates (unknown keys, null or absent optional fields, rows written as
// arrays) and what it refuses, including which of the two error families a refusal belongs to.
TEST(Contract, ReaderRulesAndFatalTexts)
{
    // Both arguments are pasted in as raw JSON, so a case can supply a number such as -1 or 3.5,
    // or a row in array form, that a typed helper could not express.
    auto doc = [](std::string schema, std::string path_row) {
        // The copy object carries an extra key holding an array, so every document that parses
        // also shows that unknown members are skipped there, whatever their type.
        return R"({"schema_version":)" + schema
            + R"(,"copy":{"remove_button":"a","remove_heading":"b","remove_body":"c","erase_button":"d","erase_heading":"e","erase_body":"f","extra":[1]},)"
              R"("paths":[)"
            + path_row + R"(],"patterns":[],"recovery_guards":[],"exclusion_guards":[],"brand_history":[]})";
    };
    // Combines three leniencies in one row: producer_field is null, service_label and
    // service_manager are absent, and an unknown key holds a nested object.
    std::string const good_row
        = R"({"id":"x_linux","platform":"linux","root":"home","path":"a","action":"remove_file","role":"cli_entry","producer_field":null,"unknown":{"k":1}})";
    struct Case {
        std::string text;
        std::string error_prefix; // empty: parses
    };
    // The array row lists its nine values in the member order of PathSpec, so reordering that
    // struct changes what such a row means. Versions 2 and 4 both fail, which makes the check an
    // exact match and not a minimum. -1 and 3.5 fail earlier, as JSON that does not fit an
    // unsigned integer, and so get the other prefix. A short object names the missing field, while
    // a short array reports its length. Text after the closing brace and a repeated key are
    // refused too.
    Case cases[] = {
        { doc("3", good_row), "" },
        { doc("3", R"(["x","linux","home","a","remove_file","cli_entry",null,null,null])"), "" },
        { doc("2", good_row), "supported uninstall contract schema" },
        { doc("4", good_row), "supported uninstall contract schema" },
        { doc("-1", good_row), "valid uninstall contract JSON" },
        { doc("3.5", good_row), "valid uninstall contract JSON" },
        { doc("3", R"({"id":"x","platform":"linux","root":"home","path":"a","action":"remove_file"})"),
          "valid uninstall contract JSON: missing field `role`" },
        { doc("3", R"(["x","linux"])"), "valid uninstall contract JSON: invalid length 2, expected struct PathSpec with 9 elements" },
        { doc("3", good_row) + " x", "valid uninstall contract JSON" },
        { R"({"schema_version":3,"schema_version":3})", "valid uninstall contract JSON" },
    };
    // An ASSERT that fails returns from the test function, so the cases after the failing one are
    // not run.
    for (auto const& c : cases) {
        auto parsed = parse_contract(c.text);
        if (c.error_prefix.empty()) {
            // The streamed error() is evaluated only when the assertion fails. That matters
            // because error() may not be called on a result that holds a value.
            ASSERT_TRUE(parsed) << parsed.error();
            // Index 0 exists because each case expected to parse has exactly one path row. In
            // both, producer_field is null, which must read as an absent value and not as an empty
            // string.
            EXPECT_FALSE(parsed->paths[0].producer_field);
        } else {
            ASSERT_FALSE(parsed) << c.text;
            // Compares only the start, so a case can leave out detail that follows the fixed
            // wording, such as where the JSON went wrong.
            EXPECT_THAT(parsed.error(), ::testing::StartsWith(c.error_prefix));
        }
    }
    // The table checks this error by prefix only; here the full text is fixed, including the order
    // of expected and found version.
    EXPECT_EQ(parse_contract(doc("2", good_row)).error(), "supported uninstall contract schema: expected 3, found 2");
}

// Goes through the embedded rows as a Linux account sees them: the full path list first, then
// single lookups by role, the name patterns, the recovery folder and the fences.
TEST(Contract, ResolvesLinuxRowsInDocumentOrder)
{
    // Only the first three members are given, so data_home and config_home stay empty and the xdg
    // rows fall back to .local/share and .config inside the home folder.
    Roots roots { fs::path("/home/ann"), "/tmp", std::nullopt };
    // Holds 24 entries: the 20 stored rows whose platform is "linux" or "all", plus 4
    // legacy_brand_ rows. Each of those follows directly after the erase_dir row it derives from,
    // with the earlier product name put into the path. Rows that are merely removed, such as the
    // autostart entry, get no such twin even though their path contains a renamed part.
    std::vector<std::pair<std::string, std::string>> expected = {
        { "desktop_presence_marker", "/home/ann/.quillmere-desktop-present" },
        { "desktop_autostart_login_item_linux", "/home/ann/.config/autostart/app.quillmere.desktop.desktop" },
        { "desktop_launcher_entry_linux", "/home/ann/.local/share/applications/app.quillmere.desktop.desktop" },
        { "desktop_launcher_icon_linux", "/home/ann/.local/share/icons/hicolor/32x32/apps/app.quillmere.desktop.png" },
        { "desktop_launcher_icon_16_linux",
          "/home/ann/.local/share/icons/hicolor/16x16/apps/app.quillmere.desktop.png" },
        { "desktop_launcher_icon_48_linux",
          "/home/ann/.local/share/icons/hicolor/48x48/apps/app.quillmere.desktop.png" },
        { "desktop_launcher_icon_64_linux",
          "/home/ann/.local/share/icons/hicolor/64x64/apps/app.quillmere.desktop.png" },
        { "desktop_launcher_icon_128_linux",
          "/home/ann/.local/share/icons/hicolor/128x128/apps/app.quillmere.desktop.png" },
        { "desktop_launcher_icon_256_linux",
          "/home/ann/.local/share/icons/hicolor/256x256/apps/app.quillmere.desktop.png" },
        { "managed_agentd_linux", "/home/ann/.local/bin/quillmere-agentd" },
        { "managed_cli_qm_linux", "/home/ann/.local/bin/qm" },
        { "managed_cli_quillmere_linux", "/home/ann/.local/bin/quillmere" },
        { "managed_desktop_linux", "/home/ann/Applications/Quillmere" },
        { "managed_manifest_linux", "/home/ann/.quillmere/installed-via-quillmere.json" },
        { "managed_pointer_linux", "/home/ann/.local/share/Quillmere/Quillmere/agentd-path.json" },
        { "managed_service_linux", "/home/ann/.config/systemd/user/app.quillmere.agentd.service" },
        { "desktop_config_linux", "/home/ann/.config/app.quillmere.desktop" },
        { "legacy_brand_desktop_config_linux", "/home/ann/.config/app.quillmere-hollowbay.desktop" },
        { "desktop_data_linux", "/home/ann/.local/share/app.quillmere.desktop" },
        { "legacy_brand_desktop_data_linux", "/home/ann/.local/share/app.quillmere-hollowbay.desktop" },
        { "desktop_cache_linux", "/home/ann/.cache/app.quillmere.desktop" },
        { "legacy_brand_desktop_cache_linux", "/home/ann/.cache/app.quillmere-hollowbay.desktop" },
        { "desktop_mutation_runtime_linux", "/home/ann/.quillmere-desktop-runtime" },
        { "legacy_brand_desktop_mutation_runtime_linux", "/home/ann/.quillmere-hollowbay-runtime" },
    };
    auto resolved = resolved_paths(kContractPlatform, roots);
    // Has to stop the test on a mismatch, because the loop indexes resolved by the length of
    // expected.
    ASSERT_EQ(resolved.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(resolved[i].id, expected[i].first);
        // Compares text rather than fs::path values, since path equality ignores doubled
        // separators and would let "/home/ann//.config" pass for "/home/ann/.config".
        EXPECT_EQ(resolved[i].path.string(), expected[i].second) << expected[i].first;
    }
    // Every lookup the program makes on Linux resolves.
    EXPECT_EQ(path_by_role("presence_marker", kContractPlatform, roots), fs::path("/home/ann/.quillmere-desktop-present"));
    EXPECT_EQ(path_by_role("managed_pointer", kContractPlatform, roots),
              fs::path("/home/ann/.local/share/Quillmere/Quillmere/agentd-path.json"));
    // Only presence is checked here; the exact path is already fixed by the list above.
    EXPECT_TRUE(path_by_role("autostart_login_item", kContractPlatform, roots));
    // The autostart and launcher rows follow the account's XDG folders where
    // they are set elsewhere.
    Roots elsewhere = roots;
    // Changes a copy, so the lookups further down still see the defaults inside the home folder.
    elsewhere.data_home = fs::path("/srv/ann-data");
    elsewhere.config_home = fs::path("/srv/ann-config");
    EXPECT_EQ(path_by_role("autostart_login_item", kContractPlatform, elsewhere),
              fs::path("/srv/ann-config/autostart/app.quillmere.desktop.desktop"));
    EXPECT_EQ(path_by_role("launcher_entry", kContractPlatform, elsewhere),
              fs::path("/srv/ann-data/applications/app.quillmere.desktop.desktop"));
    // Six rows share this role and the answer is the first in document order. Moving the 16x16 row
    // ahead of the 32x32 one would change the result.
    EXPECT_EQ(path_by_role("launcher_icon", kContractPlatform, elsewhere),
              fs::path("/srv/ann-data/icons/hicolor/32x32/apps/app.quillmere.desktop.png"));
    // The name is prefix, middle and suffix put together with nothing added between them. Here the
    // prefix ends in "staging-" and the suffix is empty, so the middle ends the name.
    EXPECT_EQ(pattern_file_name("agentd_staging_linux", "4242-restore"), ".quillmere-agentd.staging-4242-restore");
    EXPECT_EQ(pattern_file_name("cli_entry_staging_linux", "4242-qm"), ".quillmere-cli.staging-4242-qm");
    // An unknown pattern id yields no value, which a caller must tell apart from a usable name.
    EXPECT_FALSE(pattern_file_name("nope", "1"));
    // Adds the folder to the name: the row's .local/bin is joined to the home root, and the file
    // name follows.
    EXPECT_EQ(pattern_path("agentd_staging_linux", "7", kContractPlatform, roots),
              fs::path("/home/ann/.local/bin/.quillmere-agentd.staging-7"));
    // A move's staging copy and the copy it sets aside lie beside the
    // Applications folder's copy; the macOS rows stay for their platform.
    EXPECT_EQ(pattern_path("desktop_app_staging_linux", "4242", kContractPlatform, roots),
              fs::path("/home/ann/Applications/.Quillmere.4242.staging"));
    // Both dots around 4242 belong to the row (".Quillmere." and ".old"), so callers pass the
    // middle part without separators.
    EXPECT_EQ(pattern_path("desktop_app_old_linux", "4242", kContractPlatform, roots),
              fs::path("/home/ann/Applications/.Quillmere.4242.old"));
    // The id exists and its folder is absolute, yet nothing is returned: the platform must match
    // as well, as the next check shows by asking for "macos".
    EXPECT_FALSE(pattern_path("desktop_app_staging_macos", "4242", kContractPlatform, roots));
    EXPECT_EQ(pattern_path("desktop_app_staging_macos", "4242", "macos", roots),
              fs::path("/Applications/.Quillmere.app.4242.staging"));
    // Of the two stored guards just one is for Linux. The size is asserted first because the next
    // line reads element 0.
    ASSERT_EQ(resolved_recovery_guards(kContractPlatform).size(), 1u);
    EXPECT_EQ(resolved_recovery_guards(kContractPlatform)[0].path, fs::path("/var/tmp/quillmere-installer-transactions"));
    // The number passed in replaces {uid} in the leaf names and leaves the folders alone, so 501
    // gives "501.generation.fence" in the shared folder.
    auto layout = lock_layout(501);
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ(layout->shared.folder, fs::path("/var/tmp/quillmere-install-uninstall"));
    EXPECT_EQ(layout->shared.leaf, "501.generation.fence");
    EXPECT_EQ(layout->account.folder, fs::path("/var/tmp"));
    // This fence lies directly in /var/tmp instead of a product folder, so its leaf carries the
    // product name itself.
    EXPECT_EQ(layout->account.leaf, "quillmere-install-uninstall.501.generation.fence");
    // The function takes no user id, and the folder name ends in the effective id of the running
    // process. The expected value is therefore built at run time and has nothing to do with the
    // 501 above.
    EXPECT_EQ(cli_removal_report_directory_at("/tmp"),
              fs::path("/tmp/quillmere-uninstall-reports-" + std::to_string(::geteuid())));
}

// Checks the two text helpers underneath the lookups, then how lookups behave when there is no
// home folder and on macOS.
TEST(Contract, JoiningAndRetiredNames)
{
    struct Case {
        std::string base, platform, declared, joined;
    };
    // A leading slash in the declared part does not replace the base, as fs::path's own operator/
    // would let it, and empty segments vanish: "/a//b/" on "/x" gives "/x/a/b". A ".." is kept and
    // not folded. A base ending in a slash gets no second one, and an empty base leaves the result
    // relative. On Windows the separator follows the base, so one written with forward slashes
    // keeps them. An empty declared part returns the base unchanged.
    Case cases[] = {
        { "/x", "linux", "/a//b/", "/x/a/b" },
        { "/x", "linux", "../b", "/x/../b" },
        { "/Users/ann/", "macos", ".local/bin/qm", "/Users/ann/.local/bin/qm" },
        { "", "macos", ".local/bin/qm", ".local/bin/qm" },
        { R"(C:\Users\ann\AppData\Local)", "windows", "a/b", R"(C:\Users\ann\AppData\Local\a\b)" },
        { "C:/Users/ann", "windows", "a/b", "C:/Users/ann/a/b" },
        { "/x", "linux", "", "/x" },
    };
    // Comparing strings is what makes the separator cases meaningful; fs::path equality would hide
    // a doubled slash.
    for (auto const& c : cases)
        EXPECT_EQ(join_declared_os(c.base, c.platform, c.declared).string(), c.joined) << c.declared;
    // Maps from the current name back to the retired one, the reverse of how a brand_history row
    // reads from left to right, and leaves the leading folders as they are.
    EXPECT_EQ(as_retired_brand_path("Library/Application Support/Quillmere"), "Library/Application Support/Quillmere Hollowbay");
    EXPECT_EQ(as_retired_brand_path(".quillmere-desktop-runtime"), ".quillmere-hollowbay-runtime");
    // No renamed part occurs in this path, so there is no retired form; the result is empty rather
    // than the unchanged input.
    EXPECT_FALSE(as_retired_brand_path(".local/bin/qm"));
    EXPECT_FALSE(as_retired_brand_path(""));
    // The name is in the rename table, but with a leading slash the path still yields nothing.
    EXPECT_FALSE(as_retired_brand_path("/Quillmere"));

    Roots no_home { std::nullopt, "/tmp", std::nullopt };
    // The home_or_temp root falls back to the temporary folder, so the presence marker has a place
    // even without a home.
    EXPECT_EQ(path_by_role("presence_marker", kContractPlatform, no_home), fs::path("/tmp/.quillmere-desktop-present"));
    // With neither a home nor a configuration folder the xdg_config root cannot be resolved, so
    // the row is dropped instead of ending up under some other folder.
    EXPECT_FALSE(path_by_role("autostart_login_item", kContractPlatform, no_home));
    // An absolute root needs none of the passed folders, so this resolves without a home; the next
    // line shows that the platform filter still applies.
    EXPECT_EQ(path_by_id("desktop_app_system_macos", "macos", no_home), fs::path("/Applications/Quillmere.app"));
    EXPECT_FALSE(path_by_id("desktop_app_system_macos", kContractPlatform, no_home));
    Roots mac { fs::path("/Users/ann"), "/tmp", std::nullopt };
    // Adds up as 19 stored rows for "macos" or "all" plus 7 retired-name rows, one for each of the
    // 7 erase rows among them.
    EXPECT_EQ(resolved_paths("macos", mac).size(), 26u);
    // Two macOS rows have this role. The one in the home folder is stored before
    // /Applications/Quillmere.app and therefore wins.
    EXPECT_EQ(path_by_role("current_desktop_app", "macos", mac), fs::path("/Users/ann/Applications/Quillmere.app"));
}

}
}
