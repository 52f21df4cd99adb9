/*
 * Checks the state file against a real folder and the view's rules against literal records. Tests
 * that go through an orvik id first point QUILLMERE_ORVIK_ROOT_DIR at a temporary home, since the
 * file's path is built from that root. Killed writes are real ones: a forked child runs the normal
 * write and halts in the fault hook just before the rename, holding its lock, until the parent
 * kills it. File ages are set by hand, so no test waits for a temporary to grow old.
 */
#include "features/sessions/reception_state.h"
#include "features/sessions/reception_view.h"
#include "common/files.h"
#include "common/testing/file_age.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The invite state file and the invite view's pure rules: the shape check,
// the record's normalisation, the status marks, the clock and the merge
// with the daemon's rows.

namespace quillmere::features::sessions {
namespace {

namespace fs = std::filesystem;

Json parse(char const* text) { return Json::parse(text); }

std::vector<std::string> names_in(fs::path const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

using quillmere::testing::age;

// A state write in a child process, stopped just before its rename, as a
// kill would find it; killed at the latest when the object goes.
class StoppedWrite {
public:
    // Returns once the child has reached the rename or has ended. The hook is set after the fork,
    // so it exists in the child's memory only and the parent's own writes stay unaffected. A child
    // whose write ends early leaves by _exit, which skips destructors, so it can't remove the
    // temporary home the parent is still using.
    explicit StoppedWrite(std::string const& orvik_id)
    {
        int channel[2];
        if (::pipe(channel) != 0)
            return;
        m_child = ::fork();
        if (m_child == 0) {
            ::close(channel[0]);
            set_reception_write_fault_for_tests([&](std::string_view step) -> std::optional<std::string> {
                if (step == "rename") {
                    (void)!::write(channel[1], "r", 1);
                    for (;;)
                        ::pause();
                }
                return std::nullopt;
            });
            (void)write_reception_invite_state(orvik_id, parse(R"({"link_id":"l","invite_url":"u"})"), Json());
            ::_exit(1);
        }
        ::close(channel[1]);
        // This read blocks until the child's byte or the end of the pipe. The parent closed its
        // own write end first; with it open, a child that ended early would leave the read waiting
        // for good.
        char step = 0;
        m_stopped = m_child > 0 && ::read(channel[0], &step, 1) == 1;
        ::close(channel[0]);
    }
    ~StoppedWrite() { kill(); }
    bool stopped() const { return m_stopped; }
    // Waiting for the child makes sure that its descriptors, and the lock with them, are gone on
    // return. Setting -1 lets the destructor call this again without effect.
    void kill()
    {
        if (m_child <= 0)
            return;
        ::kill(m_child, SIGKILL);
        ::waitpid(m_child, nullptr, 0);
        m_child = -1;
    }

private:
    pid_t m_child { -1 };
    bool m_stopped { false };
};

// `before` must be listed before the write starts. The answer is empty when no new temporary
// turned up.
std::string temporary_in(fs::path const& folder, std::vector<std::string> const& before)
{
    for (auto const& name : names_in(folder))
        if (name.ends_with(".tmp") && std::ranges::find(before, name) == before.end())
            return name;
    return {};
}

TEST(ReceptionState, TheFileNameMapsEveryOtherCharacterToOneUnderscore)
{
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv root("QUILLMERE_ORVIK_ROOT_DIR", home.path().string());
    EXPECT_EQ(reception_invite_state_path("a.b").filename(), "desktop_reception_front_desk_a_b.json");
    // The two bytes C3 A9 are one character and give one underscore. The escape ends by itself
    // before `x`, which is not a hex digit.
    EXPECT_EQ(reception_invite_state_path("Zo-9\xC3\xA9x").filename(), "desktop_reception_front_desk_Zo-9_x.json");
    EXPECT_EQ(reception_invite_state_path("a.b").parent_path(), home.path());
    // Ids that share a file share a lock.
    EXPECT_EQ(reception_invite_lock("a.b"), reception_invite_lock("a_b"));
    EXPECT_NE(reception_invite_lock("a.b"), reception_invite_lock("ab"));
}

// A write killed after its temporary was made leaves that temporary; it goes
// at start-up or at the next write into the folder once it is a minute old
// and no live writer holds it. Nothing else is touched.
TEST(ReceptionState, TemporariesOfKilledWritesAreSweptOnceAbandoned)
{
    quillmere::testing::TempHome home;
    auto root = home.path() / ".quillmere";
    fs::create_directories(root);
    quillmere::testing::ScopedEnv env("QUILLMERE_ORVIK_ROOT_DIR", root.string());
    // What the sweep must never take: another writer's names, a folder under
    // our pattern, and a file whose middle is not the writer's hex.
    std::vector<std::string> foreign { "desktop_reception_front_desk_a.json.tmp", "notes.0123456789abcdef0123456789abcdef.tmp",
                                       "desktop_reception_front_desk_a.0123456789ABCDEF0123456789ABCDEF.tmp",
                                       "desktop_reception_front_desk_a.b.0123456789abcdef0123456789abcdef.tmp" };
    // All are made old, so only their names can spare them: the first is too short to hold the
    // digits, the second lacks the prefix, the third has capital digits, and the fourth has a dot
    // inside the id, where a mapped id has none.
    for (auto const& name : foreign) {
        ASSERT_TRUE(common::write_file_atomically(root / name, "x"));
        age(root / name);
    }
    // This name fits the pattern in full, so being a folder is all that protects it.
    auto folder_name = "desktop_reception_front_desk_a.00000000000000000000000000000000.tmp";
    fs::create_directory(root / folder_name);
    age(root / folder_name);

    // A live writer holds its temporary, however old it looks.
    auto before = names_in(root);
    StoppedWrite live("a.b");
    ASSERT_TRUE(live.stopped());
    auto held = temporary_in(root, before);
    ASSERT_FALSE(held.empty());
    age(root / held);
    // Listed again so that it includes the held temporary. That one is now old and well named,
    // which leaves the child's lock as the only reason for it to stay.
    before = names_in(root);
    remove_abandoned_reception_temporaries(root);
    EXPECT_EQ(names_in(root), before);

    // Killed, it is swept by the next write into the folder, which is
    // killed in turn: its fresh temporary stays until it is a minute old,
    // then start-up takes it.
    live.kill();
    // The sweep goes by folder, not by id, so a write for "zed" also removes what the write for
    // "a.b" left. It happens before the child makes its own temporary, and so before the halt.
    StoppedWrite killed("zed");
    ASSERT_TRUE(killed.stopped());
    killed.kill();
    EXPECT_FALSE(fs::exists(root / held));
    auto fresh = temporary_in(root, before);
    ASSERT_FALSE(fresh.empty());
    // No lock protects the fresh temporary any more, only its age. Once aged below, the same call
    // removes it.
    remove_abandoned_reception_temporaries(root);
    EXPECT_TRUE(fs::exists(root / fresh));
    age(root / fresh);
    remove_abandoned_reception_temporaries(root);
    EXPECT_FALSE(fs::exists(root / fresh));

    // A whole write sweeps too, and leaves nothing of its own.
    before = names_in(root);
    StoppedWrite left("zed");
    ASSERT_TRUE(left.stopped());
    left.kill();
    auto old = temporary_in(root, before);
    ASSERT_FALSE(old.empty());
    age(root / old);
    // The one write here that reaches its rename, so "zed" is the only id with a state file in the
    // expected list.
    ASSERT_TRUE(write_reception_invite_state("zed", parse(R"({"link_id":"m","invite_url":"v"})"), Json()));
    auto expected = foreign;
    expected.push_back(folder_name);
    expected.push_back("desktop_reception_front_desk_zed.json");
    std::ranges::sort(expected);
    EXPECT_EQ(names_in(root), expected);
}

TEST(ReceptionState, OnlyAWholeStateReads)
{
    quillmere::testing::TempHome home;
    auto path = home.path() / "state.json";
    auto empty = read_json_value(path);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->dump(), R"({"current":{},"history":[]})");
    // In turn: a history without a current link, a link id of blanks only, a history record
    // without an address, and JSON that isn't an object. Each parses, so it is the shape check
    // that refuses it.
    for (auto const* text : { R"({"current":{},"history":[{"link_id":"l","invite_url":"u"}]})",
                              R"({"current":{"link_id":"  ","invite_url":"u"},"history":[]})",
                              R"({"current":{"link_id":"l","invite_url":"u"},"history":[{"link_id":"l"}]})", R"([])" }) {
        ASSERT_TRUE(common::write_file_atomically(path, text));
        auto read = read_json_value(path);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error(), "Could not read invite history: invalid state.");
    }
    ASSERT_TRUE(common::write_file_atomically(path, "{nope"));
    EXPECT_TRUE(read_json_value(path).error().starts_with("Could not read invite history: "));
    ASSERT_TRUE(common::write_file_atomically(path, R"({"current":{},"history":[]})"));
    EXPECT_TRUE(read_json_value(path));
    // A dangling link is not a missing file.
    fs::remove(path);
    fs::create_symlink(home.path() / "nowhere", path);
    EXPECT_FALSE(read_json_value(path));
}

// A read that fails carries the system's words, whether at the first byte
// or after the file opened.
TEST(ReceptionState, AFailedReadSaysWhatTheSystemSaid)
{
    quillmere::testing::TempHome home;
    auto folder = home.path() / "folder.json";
    fs::create_directory(folder);
    // On Linux this file opens, but a read at offset 0 fails with EIO because nothing is mapped
    // there. The folder also opens for reading and fails with EISDIR at the read, so both cases
    // get past the open.
    auto failing = home.path() / "failing.json";
    fs::create_symlink("/proc/self/mem", failing);
    struct Case {
        fs::path path;
        int error;
    };
    for (auto const& c : { Case { folder, EISDIR }, Case { failing, EIO } }) {
        auto read = read_json_value(c.path);
        ASSERT_FALSE(read) << c.path;
        EXPECT_EQ(read.error(), std::string("Could not read invite history: ") + std::strerror(c.error)) << c.path;
    }
}

TEST(ReceptionState, RecordsAreNormalisedKeyByKey)
{
    // The empty object must stay empty: write_reception_invite_state relies on it to leave an
    // empty prior `current` out of the history. Other values that aren't objects get a full record
    // of defaults, as the next lines show.
    EXPECT_EQ(normalize_reception_invite(Json::object()), Json::object());
    auto blank = normalize_reception_invite(Json("text"));
    EXPECT_EQ(blank["invite_url"], "");
    EXPECT_EQ(blank["max_uses"], nullptr);
    EXPECT_EQ(blank["status"], "active");
    EXPECT_EQ(blank["revoke_partial"], false);
    EXPECT_EQ(blank["can_revoke"], true);
    // Values of the wrong kind are passed over, not converted: the number 5 gives way to `linkId`,
    // the text "3" to `useCount`, while 2.5 uses and an expiry of -1 become null.
    auto record = normalize_reception_invite(parse(
        R"({"link_id":5,"linkId":"abc","qr_svg":"data:image/png;base64,AA","max_uses":2.5,"use_count":"3","useCount":3,
            "expires_at":-1,"status":"closed","extra":1})"));
    EXPECT_EQ(record["link_id"], "abc");
    EXPECT_EQ(record["qr_svg"], "");
    EXPECT_EQ(record["max_uses"], nullptr);
    EXPECT_EQ(record["use_count"], 3);
    EXPECT_EQ(record["expires_at"], nullptr);
    EXPECT_EQ(record["can_revoke"], false);
    EXPECT_FALSE(record.contains("extra"));
    EXPECT_EQ(normalize_reception_invite(parse(R"({"qr_svg":"data:image/svg+xml;base64,"})"))["qr_svg"],
              "data:image/svg+xml;base64,");
    EXPECT_EQ(normalize_reception_invite(parse(R"({"status":""})"))["status"], "active");
}

TEST(ReceptionState, StatusMarksChangeOnlyWhatDiffers)
{
    Json record = normalize_reception_invite(parse(R"({"link_id":"l","invite_url":"u"})"));
    EXPECT_TRUE(set_invite_status_if_link_matches(record, "l", "revoked_partial"));
    EXPECT_EQ(record["status"], "revoked");
    EXPECT_EQ(record["can_revoke"], true);
    EXPECT_EQ(record["revoke_partial"], true);
    EXPECT_FALSE(set_invite_status_if_link_matches(record, "l", "revoked_partial"));
    // The status is "revoked" before and after. The change lies in the two flags, which go from
    // true to false.
    EXPECT_TRUE(set_invite_status_if_link_matches(record, "l", "revoked"));
    EXPECT_EQ(record["can_revoke"], false);
    EXPECT_EQ(record["revoke_partial"], false);
    EXPECT_FALSE(set_invite_status_if_link_matches(record, "other", "closed"));

    // Holds `linkId` alone and no flags, so this covers the second spelling and a change that adds
    // flags but keeps the status.
    Json active = parse(R"({"linkId":"m","status":"active"})");
    EXPECT_TRUE(set_invite_status_if_link_matches(active, "m", "unconfirmed"));
    EXPECT_EQ(active["status"], "active");
    EXPECT_EQ(active["can_revoke"], true);
    EXPECT_EQ(active["revoke_partial"], true);
}

TEST(ReceptionView, TheClockAndTheDaemonsRowsDecideAStatus)
{
    common::ManualClock clock(1'800'000'000'000);
    auto now = clock.unix_ms() / 1000;
    // With `now` at 1,800,000,000 seconds, an `expires_at` of 0 is taken as given and hides the
    // past `expiresAt`, so nothing has expired. A negative one is passed over and `expiresAt`
    // decides. The second of expiry itself counts as expired.
    EXPECT_FALSE(invite_clock_expired(Json { { "expires_at", 0 }, { "expiresAt", now - 5 } }, clock));
    EXPECT_TRUE(invite_clock_expired(Json { { "expires_at", -5 }, { "expiresAt", now - 5 } }, clock));
    EXPECT_TRUE(invite_clock_expired(Json { { "expires_at", now } }, clock));
    EXPECT_FALSE(invite_clock_expired(Json { { "expires_at", now + 1 } }, clock));

    auto record = [&](char const* status) {
        return normalize_reception_invite(Json { { "link_id", "l" }, { "invite_url", "u" }, { "status", status },
                                                 { "expires_at", now + 60 } });
    };
    auto rows = [](char const* state, bool expired = false) {
        Json row { { "link_id", "l" }, { "state", state }, { "useCount", 4 } };
        if (expired)
            row["expired"] = true;
        return Json::array({ row });
    };
    // A revoked record stays revoked although the daemon lists the link as active, while a closed
    // one still moves on to revoked.
    EXPECT_EQ(merge_invite_pairing_status(record("revoked"), rows("active"), true, clock)["status"], "revoked");
    auto closed = merge_invite_pairing_status(record("closed"), rows("revoked"), true, clock);
    EXPECT_EQ(closed["status"], "revoked");
    EXPECT_EQ(closed["can_revoke"], false);
    auto expired = merge_invite_pairing_status(record("active"), rows("active", true), true, clock);
    EXPECT_EQ(expired["status"], "expired");
    EXPECT_EQ(expired["use_count"], 4);
    // A link absent from the rows reads as closed but can still be revoked. With false as the
    // third argument the same absence proves nothing and the record stays active.
    auto gone = merge_invite_pairing_status(record("active"), Json::array(), true, clock);
    EXPECT_EQ(gone["status"], "closed");
    EXPECT_EQ(gone["can_revoke"], true);
    EXPECT_EQ(merge_invite_pairing_status(record("active"), Json::array(), false, clock)["status"], "active");
    auto lapsed = record("active");
    // Past its expiry, an absent link is not turned into a closed one; the merge leaves the status
    // as it was.
    lapsed["expires_at"] = now - 1;
    EXPECT_EQ(merge_invite_pairing_status(lapsed, Json::array(), true, clock)["status"], "active");
    // The last matching row wins: a link listed active and revoked reads revoked.
    auto both = Json::array({ Json { { "link_id", "l" }, { "state", "active" } }, Json { { "link_id", "l" }, { "state", "revoked" } } });
    EXPECT_EQ(merge_invite_pairing_status(record("active"), both, true, clock)["status"], "revoked");
}

TEST(ReceptionState, RecordingANewLinkKeepsTenDistinctOnes)
{
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv root("QUILLMERE_ORVIK_ROOT_DIR", home.path().string());
    Json prior = empty_reception_state();
    for (int i = 0; i < 13; ++i) {
        auto link = "l" + std::to_string(i);
        auto written = write_reception_invite_state("o", Json { { "link_id", link }, { "invite_url", "u" + link } }, prior);
        ASSERT_TRUE(written);
        prior = *written;
    }
    // After 13 writes, l0 to l12, the history holds l12 down to l3. Its first entry is the current
    // link itself, so the links handed out before it start at index 1, with l11 marked "rotated".
    EXPECT_EQ(prior["history"].size(), 10u);
    EXPECT_EQ(prior["history"][0]["link_id"], "l12");
    EXPECT_EQ(prior["history"][1]["status"], "rotated");
    // The same address twice is kept once.
    auto again = write_reception_invite_state("o", Json { { "link_id", "x" }, { "invite_url", "ul12" } }, prior);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["history"][0]["link_id"], "x");
    EXPECT_NE((*again)["history"][1]["invite_url"], "ul12");
    // A mark on a link the file does not hold writes nothing.
    fs::last_write_time(reception_invite_state_path("o"), fs::file_time_type::clock::now() - std::chrono::hours(1));
    auto stamp = fs::last_write_time(reception_invite_state_path("o"));
    EXPECT_TRUE(mark_reception_invite_state("o", "nobody", "revoked"));
    EXPECT_EQ(fs::last_write_time(reception_invite_state_path("o")), stamp);
    // Marking an orvik that has no file succeeds and must not create one.
    EXPECT_TRUE(mark_reception_invite_state("missing", "l", "revoked"));
    EXPECT_FALSE(fs::exists(reception_invite_state_path("missing")));
}

}
}
