/*
 * Checks the single answer that update_check gives, first with no release record to be had and
 * then with a table of served records. The input has two halves: daemon_at builds the local daemon
 * status, and the release origin serves the record. The verdict depends on both, so the table
 * varies them together. The address of the record is not an argument of the check, so each test
 * puts its origin in place before calling it.
 */
#include "provision/update_check.h"
#include "common/version.h"
#include "provision/provision_fixture.h"
#include "provision/testing/release_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere::provision {
namespace {

namespace fs = std::filesystem;
using common::Json;
using testing::ProvisionHome;
using testing::ReleaseOrigin;
using ::testing::StartsWith;

// The local daemon status as the locator reports it: the managed copy at
// `version` (older than 0.1.35 needs repair), or none.
Json daemon_at(std::string const& version)
{
    // Starts from a healthy daemon. The branches below change only the state and the repair offer,
    // so the version is passed on as given, even when it is empty.
    Json status = { { "state", "ready" }, { "version", version }, { "required_version", "0.1.35" },
                    { "repair_available", false } };
    // Tested first, so an empty version means "no managed copy" and is not handed to
    // version_triplet.
    if (version.empty()) {
        status["state"] = "missing";
        status["repair_available"] = true;
    } else if (common::version_triplet(version) < common::version_triplet("0.1.35")) {
        // 0.1.20 sorts below 0.1.35 and lands here; 0.1.35 itself, 0.1.57 and 0.1.58 do not, and
        // stay "ready".
        status["state"] = "version_too_old";
        status["repair_available"] = true;
    }
    return status;
}

TEST(UpdateCheck, AnUnreachableRecordIsOfflineUnknownWithTheDaemonFactsCopied)
{
    ProvisionHome h;
    asio::io_context io;
    // Port 0 lets the system pick a free port. The number is read while the acceptor is open, and
    // closing it leaves an address where nothing listens, so the fetch fails without any outside
    // network.
    asio::ip::tcp::acceptor probe(io, { asio::ip::make_address("127.0.0.1"), 0 });
    auto origin = "https://127.0.0.1:" + std::to_string(probe.local_endpoint().port());
    probe.close();
    // Both overrides are named objects that live until the test ends, so they are still in place
    // when update_check runs; an unnamed temporary would be gone by the next statement.
    quillmere::testing::ScopedEnv release("QUILLMERE_RELEASE_ORIGIN", origin);
    quillmere::testing::ScopedEnv downloads("QUILLMERE_DOWNLOADS_ORIGIN", "https://downloads.test.invalid");

    auto check = to_json(update_check(daemon_at("0.1.20"))); // older than required: repair is on offer
    // The rest of the text depends on how the connection failed, so only its fixed beginning is
    // checked. The field is then blanked to let the whole object be compared at once.
    ASSERT_THAT(check["error"].get<std::string>(), StartsWith("read official release record: "));
    check["error"] = "";
    // Comparing the complete object also catches a field that to_json adds, drops or renames. The
    // repair offer stays true although the state is "offline_unknown": it comes from the daemon
    // status, not from the record.
    EXPECT_EQ(check, (Json { { "state", "offline_unknown" },
                             { "message", "Update information is unavailable right now." },
                             { "source", origin + "/.well-known/quillmere.json" },
                             { "signature_status", "unavailable" },
                             { "trusted_manifest", false },
                             { "desktop_version", "0.1.58" },
                             { "agentd_version", "0.1.20" },
                             { "required_agentd_version", "0.1.35" },
                             { "latest_version", "" },
                             { "update_available", false },
                             { "repair_available", true },
                             { "action", "open_downloads_page" },
                             { "url", "https://downloads.test.invalid/downloads/" },
                             { "error", "" } }));
}

TEST(UpdateCheck, VerdictsFromTheRecordAndTheLocalDaemon)
{
    ProvisionHome h;
    ReleaseOrigin origin(h.home.path());
    auto latest = [](Json value) { return Json { { "latest_version", std::move(value) } }; };
    // A version of nothing but spaces counts as missing, so the desktop entry's 0.1.60 is used.
    Json nested_desktop = { { "latest_version", "   " },
                            { "desktop_downloads", { { "desktop", { { "version", "0.1.60" } } } } } };
    // The number 7 is not taken as a version and the desktop entry has none, so the search reaches
    // the installer entry. Its text " 0.1.59 " is reported trimmed, as 0.1.59.
    Json installer_only = { { "latest_version", 7 },
                            { "desktop_downloads", { { "desktop", { { "platforms", Json::object() } } } } },
                            { "integrated_installers", { { "desktop", { { "version", " 0.1.59 " } } } } } };

    // The last four texts are the expected answer. In the first row the release equals the
    // desktop's own 0.1.58, so the daemon's 0.1.57 alone makes it an update. With no daemon,
    // 0.1.58 gives "repair_needed" but 0.1.59 gives "update_available": a newer release goes
    // before the repair. The 9.9.9 rows show that a version from a record whose signature does not
    // verify is not reported.
    struct Case {
        std::string name;
        std::string daemon; // managed copy version; empty: none
        std::string body; // the record's text as served
        std::string state, message, signature, latest;
    } const cases[] = {
        { "newer than the daemon", "0.1.57", origin.signer.signed_record(latest("0.1.58")), "update_available",
          "A newer Quillmere release is available: v0.1.58.", "verified", "0.1.58" },
        { "blank latest falls to the desktop entry", "0.1.58", origin.signer.signed_record(nested_desktop),
          "update_available", "A newer Quillmere release is available: v0.1.60.", "verified", "0.1.60" },
        { "numeric latest falls to the installer entry", "0.1.58", origin.signer.signed_record(installer_only),
          "update_available", "A newer Quillmere release is available: v0.1.59.", "verified", "0.1.59" },
        { "pre-release of the running version", "0.1.58", origin.signer.signed_record(latest("0.1.58-rc.2")),
          "current", "Quillmere is up to date.", "verified", "0.1.58-rc.2" },
        { "older record", "0.1.58", origin.signer.signed_record(latest("0.1.57")), "current",
          "Quillmere is up to date.", "verified", "0.1.57" },
        { "no daemon, nothing newer", "", origin.signer.signed_record(latest("0.1.58")), "repair_needed",
          "Repair the local service before checking for updates again.", "verified", "0.1.58" },
        { "no daemon, newer release", "", origin.signer.signed_record(latest("0.1.59")), "update_available",
          "A newer Quillmere release is available: v0.1.59.", "verified", "0.1.59" },
        { "unsigned", "0.1.57", common::dump_json(latest("9.9.9")), "repair_needed",
          "The official release record needs attention before updating.", "absent", "" },
        { "signed by another key", "0.1.57", testing::TestSigner().signed_record(latest("9.9.9")), "repair_needed",
          "The official release record needs attention before updating.", "unverified", "" },
        { "no version", "0.1.57", origin.signer.signed_record(Json { { "notes", "none" } }), "repair_needed",
          "The official release record did not include a version.", "verified", "" },
    };
    for (auto const& c : cases) {
        // The body is swapped before each check, so a record remembered from the previous row
        // would show up as a wrong verdict.
        origin.answer_body(c.body);
        auto check = update_check(daemon_at(c.daemon));
        EXPECT_EQ(check.state, c.state) << c.name;
        EXPECT_EQ(check.message, c.message) << c.name;
        EXPECT_EQ(check.signature_status, c.signature) << c.name;
        // Trust follows the signature alone: the "no version" row is still trusted although its
        // state is "repair_needed".
        EXPECT_EQ(check.trusted_manifest, c.signature == "verified") << c.name;
        EXPECT_EQ(check.latest_version, c.latest) << c.name;
        EXPECT_EQ(check.update_available, c.state == "update_available") << c.name;
        EXPECT_EQ(check.agentd_version, c.daemon) << c.name;
        // A record that was read but not accepted is a verdict, not an error; its reason is in the
        // message and the signature status.
        EXPECT_EQ(check.error, "") << c.name;
        EXPECT_EQ(check.source, origin.address()) << c.name;
        EXPECT_EQ(check.url, "https://downloads.test.invalid/downloads/") << c.name;
        EXPECT_EQ(check.action, "open_downloads_page") << c.name;
    }
}

}
}
