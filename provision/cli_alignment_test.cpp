#include "provision/cli_alignment.h"
#include "provision/provision_fixture.h"
#include "provision/provision_pass.h"
#include "provision/testing/release_server.h"
#include "gateway/app_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace quillmere::provision {
namespace {

namespace fs = std::filesystem;
using common::Json;
using testing::ProvisionHome;
using testing::ReleaseOrigin;
using testing::make_standin_variant;
using ::testing::HasSubstr;

// Both are full 40-digit revisions. The first seven digits of kAppRev, a1b2c3d, also serve as the
// short form an entry may carry.
std::string const kAppRev = "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678";
std::string const kOtherRev = "ffee00112233445566778899aabbccddeeff0011";

// value() throws when the file cannot be read, so two unreadable files can never compare as equal
// digests.
std::string digest_of(fs::path const& path) { return sha256_hex(path).value(); }

// Keeps the set-id and sticky bits along with the permissions, so a stray special bit fails the
// comparison too. A failed stat records a test failure and yields 0, because info starts zeroed.
unsigned mode_of(fs::path const& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Looks for the word anywhere in the name, so the check does not depend on the exact staging
// pattern. The folder must exist, since the iterator throws otherwise.
bool staging_left(fs::path const& folder)
{
    for (auto const& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find("staging") != std::string::npos)
            return true;
    return false;
}

// An application copy at 0.1.58 from one revision and a managed copy of the
// same version from another: the diverged pair alignment is about.
struct Diverged : ProvisionHome {
    Diverged()
    {
        make_standin_variant(bundled, "0.1.58", kAppRev);
        make_standin_variant(managed, "0.1.58", kOtherRev);
    }

    // Only the application copy and the row source are replaced. The managed path and alignment
    // folder stay at their defaults, which have to land inside the fixture home for the digest
    // checks on `managed` to mean anything.
    AlignSetup setup(OfficialRowsSource rows) const
    {
        auto s = default_align_setup();
        s.bundled = bundled;
        s.rows = std::move(rows);
        return s;
    }

    // A source that answers these entries and counts the questions.
    OfficialRowsSource rows(std::vector<OfficialBundledAgentd> entries,
                            std::optional<std::string> desktop = "0.1.58") const
    {
        // The entries and desktop version are copied in, but the counter is reached through
        // `this`, so the fixture must outlive every source made here.
        return [this, entries, desktop] {
            ++asked;
            return OfficialRows { OfficialRows::Kind::Rows, "", desktop, entries };
        };
    }

    // Mutable because rows() is const and its lambda still has to count. All sources from one
    // fixture add to the same number.
    mutable int asked { 0 };
};

// Builds a signed-record body with one platform entry, at desktop_downloads, desktop, platforms,
// the Linux triple, bundled_agentd. Each level needs its extra pair of braces, because a list of
// pairs that start with a string is what becomes a JSON object.
Json record_listing(std::string const& sha, std::string const& rev)
{
    return Json { { "latest_version", "0.1.58" },
                  { "desktop_downloads",
                    { { "desktop",
                        { { "version", "0.1.58" },
                          { "platforms",
                            { { "x86_64-unknown-linux-gnu",
                                { { "bundled_agentd",
                                    { { "sha256", sha }, { "version", "0.1.58" }, { "embedded_git_sha", rev } } } } } } } } } } } };
}

TEST(CliAlignment, AlignsAProvenCopyKeepsThePreviousOneAndThenIsInStep)
{
    Diverged h;
    ReleaseOrigin origin(h.home.path());
    // The entry lists the digest of the file just written, as proof rests on the exact bytes and
    // not on the version alone.
    origin.answer_signed(record_listing(digest_of(h.bundled), kAppRev));
    auto setup = h.setup([] { return official_bundled_agentd_rows(); });
    auto folder = gateway::app_data_dir() / "cli-alignment";
    EXPECT_EQ(setup.alignment_folder, folder);
    // Taken before the swap, since afterwards the kept copy is the only place where these bytes
    // remain.
    auto previous = digest_of(h.managed);

    auto status = cli_alignment_status(setup);
    EXPECT_EQ(to_json(status), (Json { { "state", "alignable" }, { "reason", "" }, { "app_version", "0.1.58" },
                                       { "newer_version", "" } }));

    // Cleared first so that the true value checked below can only come from this alignment and not
    // from an earlier test.
    orvik_refresh_requested().store(false);
    ::testing::internal::CaptureStderr();
    auto aligned = align_cli_to_bundled(setup, "align-command-line-copy");
    auto err = ::testing::internal::GetCapturedStderr();
    auto detail = h.managed.string() + " now holds the release bytes; previous copy kept in " + folder.string();
    EXPECT_EQ(to_json(aligned), (Json { { "status", "aligned" }, { "reason", "" }, { "detail", detail } }));
    // The log line is status, space, reason, colon, detail. An empty reason therefore leaves the
    // space standing before the colon.
    EXPECT_EQ(err, "[cli-alignment] aligned : " + detail + "\n");
    EXPECT_TRUE(orvik_refresh_requested().load());
    EXPECT_EQ(digest_of(h.managed), digest_of(h.bundled));
    EXPECT_EQ(mode_of(h.managed), 0755u);
    auto kept = kept_copy_path(folder);
    EXPECT_EQ(kept, folder / "previous-quillmere-agentd");
    EXPECT_EQ(digest_of(kept), previous);
    // The kept copy is private and not executable, while the managed one just above must be
    // runnable by everyone.
    EXPECT_EQ(mode_of(kept), 0600u);
    EXPECT_FALSE(fs::exists(kept.string() + ".partial"));
    EXPECT_FALSE(staging_left(h.bin));

    // Both copies now hold the same bytes, so a second request is refused. It must stop before the
    // keeping step, or the kept copy would be overwritten with the new bytes and the previous ones
    // lost.
    auto again = align_cli_to_bundled(setup, "align-command-line-copy");
    EXPECT_EQ(again.status, "refused");
    EXPECT_EQ(again.reason, "not_diverged");
    // The detail joins state and reason with a space, and in_step has an empty reason, hence the
    // trailing space.
    EXPECT_EQ(again.detail, "not offered: in_step ");
    EXPECT_EQ(digest_of(kept), previous);
}

TEST(CliAlignment, OnlyTheConfirmationWordGoesAhead)
{
    Diverged h;
    // With no entries a confirmed request ends at no_record_entry, which shows that it passed the
    // confirmation gate without replacing anything.
    auto setup = h.setup(h.rows({}));
    auto before = digest_of(h.managed);
    // Covers empty, wrong, wrongly cased and extended words: the comparison is exact and
    // case-sensitive.
    for (auto word : { "", "yes", "ALIGN-COMMAND-LINE-COPY", "align-command-line-copy!" }) {
        ::testing::internal::CaptureStderr();
        auto answer = align_cli_to_bundled(setup, word);
        // An unconfirmed request leaves no log line, unlike the refusals that come after the gate.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << word;
        EXPECT_EQ(to_json(answer), (Json { { "status", "refused" }, { "reason", "not_confirmed" },
                                           { "detail", "the request did not come from the confirmation step" } }))
            << word;
    }
    EXPECT_EQ(h.asked, 0);
    EXPECT_EQ(digest_of(h.managed), before);

    // White space around the word, Unicode's included, is not part of it.
    auto trimmed = align_cli_to_bundled(setup, "  align-command-line-copy\n");
    EXPECT_EQ(trimmed.reason, "no_record_entry");
    EXPECT_EQ(h.asked, 1);
    // U+00A0 and U+3000 are multi-byte in UTF-8, so trimming only ASCII spaces would leave them in
    // place and refuse the word.
    auto spaced = align_cli_to_bundled(setup, "\u00a0align-command-line-copy\u3000");
    EXPECT_EQ(spaced.reason, "no_record_entry");
    EXPECT_EQ(h.asked, 2);
}

TEST(CliAlignment, EvaluationReachesEachStatusInOrder)
{
    Diverged h;
    auto app = digest_of(h.bundled);
    auto const short_rev = kAppRev.substr(0, 7);
    // The desktop version counts only when no entry proves the copy. Against the application's
    // 0.1.58, 0.1.59 gives newer_release, 0.1.57 gives app_newer_than_release, and an equal or
    // absent one gives app_copy_unverified. An empty list gives no_record_entry even with an equal
    // desktop version. Matching bytes are not enough when the entry names another revision or a
    // pre-release version.
    struct Case {
        std::string name;
        std::vector<OfficialBundledAgentd> entries;
        std::optional<std::string> desktop;
        std::string state, reason, newer;
    } const cases[] = {
        { "exact entry", { { "0.1.58", app, kAppRev } }, "0.1.58", "alignable", "", "" },
        { "short revision", { { "0.1.58", app, short_rev } }, "0.1.58", "alignable", "", "" },
        { "entry without revision", { { "0.1.58", app, std::nullopt } }, std::nullopt, "alignable", "", "" },
        { "proven whatever the desktop version", { { "0.1.58", app, kAppRev } }, "0.1.60", "alignable", "", "" },
        { "other pre-release", { { "0.1.58-rc.1", app, kAppRev } }, std::nullopt, "unproven", "app_copy_unverified", "" },
        { "other revision, newer release", { { "0.1.58", app, kOtherRev } }, "0.1.59", "unproven", "newer_release",
          "0.1.59" },
        { "other bytes, older release", { { "0.1.58", std::string(64, 'f'), kAppRev } }, "0.1.57", "unproven",
          "app_newer_than_release", "" },
        { "other bytes, same release", { { "0.1.58", std::string(64, 'f'), kAppRev } }, "0.1.58", "unproven",
          "app_copy_unverified", "" },
        { "no entry", {}, "0.1.58", "unproven", "no_record_entry", "" },
    };
    for (auto const& c : cases) {
        auto outcome = evaluate(h.bundled, h.managed, h.rows(c.entries, c.desktop));
        EXPECT_EQ(outcome.status.state, c.state) << c.name;
        EXPECT_EQ(outcome.status.reason, c.reason) << c.name;
        EXPECT_EQ(outcome.status.newer_version, c.newer) << c.name;
        EXPECT_EQ(outcome.status.app_version, "0.1.58") << c.name;
        // The digest is present exactly when the state is alignable, so a caller can rely on it as
        // the proof.
        EXPECT_EQ(outcome.release_digest.has_value(), c.state == "alignable") << c.name;
    }

    // The text beside Unreachable goes to the log, while the status carries only the fixed reason.
    auto unreachable = [] { return OfficialRows { OfficialRows::Kind::Unreachable, "no route", {}, {} }; };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(evaluate(h.bundled, h.managed, unreachable).status.reason, "record_unreachable");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[cli-alignment] release record unavailable: no route\n");
    auto untrusted = [] { return OfficialRows { OfficialRows::Kind::Untrusted, "", {}, {} }; };
    EXPECT_EQ(evaluate(h.bundled, h.managed, untrusted).status.reason, "record_untrusted");
}

TEST(CliAlignment, OnlyADivergedRealFileAsksTheRecord)
{
    Diverged h;
    auto source = h.rows({});
    auto in_step = [&](char const* name) {
        auto outcome = evaluate(h.bundled, h.managed, source);
        EXPECT_EQ(outcome.status.state, "in_step") << name;
        EXPECT_EQ(outcome.status.reason, "") << name;
    };
    // A version difference in either direction counts as in step: alignment handles equal versions
    // only, and upgrades are not its business.
    make_standin_variant(h.managed, "0.1.57", kOtherRev);
    in_step("older version");
    make_standin_variant(h.managed, "0.1.59", kOtherRev);
    in_step("newer version");
    fs::remove(h.managed);
    in_step("no managed copy");
    auto no_copy = align_cli_to_bundled(h.setup(source), "align-command-line-copy");
    EXPECT_EQ(no_copy.reason, "not_diverged");
    EXPECT_EQ(no_copy.detail, "not offered: in_step ");

    auto elsewhere = h.home.path() / "elsewhere" / "quillmere-agentd";
    make_standin_variant(elsewhere, "0.1.58", kOtherRev);
    // The link's target has the same version and another revision, so following the link would
    // make it look diverged. It is blocked because the managed path itself is not a regular file.
    // The earlier remove matters, as a link cannot be created over an existing name.
    fs::create_symlink(elsewhere, h.managed);
    auto linked = evaluate(h.bundled, h.managed, source);
    EXPECT_EQ(linked.status.state, "blocked");
    EXPECT_EQ(linked.status.reason, "managed_elsewhere");
    EXPECT_EQ(h.asked, 0);

    // An application copy without a readable identity is no copy at all.
    testing::write_bytes(h.bundled, "#!/bin/sh\necho hello\n");
    auto unreadable = cli_alignment_status(h.setup(source));
    EXPECT_EQ(to_json(unreadable), (Json { { "state", "not_applicable" }, { "reason", "no_bundled_copy" },
                                           { "app_version", "" }, { "newer_version", "" } }));
    auto none = h.setup(source);
    none.bundled.reset();
    EXPECT_EQ(cli_alignment_status(none).reason, "no_bundled_copy");
    EXPECT_EQ(to_json(align_cli_to_bundled(none, "align-command-line-copy")),
              (Json { { "status", "refused" }, { "reason", "no_bundled_copy" },
                      { "detail", "no bundled copy next to the app executable" } }));
    // The counter was not reset on the way, so this covers every case in the test, the refused
    // alignments included.
    EXPECT_EQ(h.asked, 0);
}

TEST(CliAlignment, AManagedCopyChangedDuringTheDecisionIsNotReplaced)
{
    Diverged h;
    auto app = digest_of(h.bundled);
    auto third = h.home.path() / "third";
    // Same version, third revision: the replacement still looks diverged, and only a comparison of
    // bytes can tell that it is not the copy first examined.
    make_standin_variant(third, "0.1.58", "0123456789abcdef0123456789abcdef01234567");
    // Someone installs another copy while the record is being read.
    auto setup = h.setup([&] {
        // Runs inside the record lookup, after the managed copy was examined and before it is kept
        // aside, which is the gap this test is about.
        fs::copy_file(third, h.managed, fs::copy_options::overwrite_existing);
        return OfficialRows { OfficialRows::Kind::Rows, "", "0.1.58", { { "0.1.58", app, kAppRev } } };
    });
    ::testing::internal::CaptureStderr();
    auto answer = align_cli_to_bundled(setup, "align-command-line-copy");
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(to_json(answer), (Json { { "status", "refused" }, { "reason", "installed_copy_changed" },
                                       { "detail", "the kept copy does not match the managed copy" } }));
    EXPECT_EQ(err, "[cli-alignment] refused installed_copy_changed: the kept copy does not match the managed copy\n");
    EXPECT_EQ(digest_of(h.managed), digest_of(third));
    EXPECT_FALSE(staging_left(h.bin));
    // Neither the finished nor the partial kept file may remain, or a later restore could find
    // bytes that no alignment accepted.
    EXPECT_FALSE(fs::exists(kept_copy_path(setup.alignment_folder)));
    EXPECT_FALSE(fs::exists(kept_copy_path(setup.alignment_folder).string() + ".partial"));
}

TEST(CliAlignment, AnAlignmentFolderThatCannotBeMadeLeavesTheManagedCopy)
{
    Diverged h;
    auto app = digest_of(h.bundled);
    auto before = digest_of(h.managed);
    auto setup = h.setup(h.rows({ { "0.1.58", app, kAppRev } }));
    // A regular file as the parent makes folder creation fail for every account. Removing
    // permissions would not stop root.
    testing::write_bytes(h.home.path() / "blocker", "a file, not a folder");
    setup.alignment_folder = h.home.path() / "blocker" / "cli-alignment";
    auto answer = align_cli_to_bundled(setup, "align-command-line-copy");
    EXPECT_EQ(answer.status, "failed");
    EXPECT_EQ(answer.reason, "keep_previous_failed");
    // Only the start is compared, because the rest is the system's own error text.
    EXPECT_THAT(answer.detail, ::testing::StartsWith("create " + setup.alignment_folder.string() + ": "));
    EXPECT_EQ(digest_of(h.managed), before);
    EXPECT_FALSE(staging_left(h.bin));
}

TEST(CliAlignment, RestorePutsTheKeptBytesBackOnlyWhenTheyAreTheExpectedOnes)
{
    ProvisionHome h;
    auto folder = h.home.path() / "kept";
    make_standin_variant(kept_copy_path(folder), "0.1.58", kOtherRev);
    make_standin_variant(h.managed, "0.1.58", kAppRev);
    auto kept = digest_of(kept_copy_path(folder));
    auto current = digest_of(h.managed);

    // The kept file does not have this digest, so nothing is swapped and the managed copy stays as
    // it was.
    EXPECT_FALSE(restore_previous(h.managed, folder, std::string(64, '0')));
    EXPECT_EQ(digest_of(h.managed), current);
    EXPECT_FALSE(staging_left(h.bin));

    EXPECT_TRUE(restore_previous(h.managed, folder, digest_of(kept_copy_path(folder))));
    EXPECT_EQ(digest_of(h.managed), kept);
    EXPECT_EQ(mode_of(h.managed), 0755u);
    // The kept bytes are copied and not moved, so the same restore could be run again.
    EXPECT_TRUE(fs::exists(kept_copy_path(folder)));
    EXPECT_FALSE(staging_left(h.bin));
}

}
}
