/*
 * Checks the diagnostics log and trace against real files: cleaning and redaction, folding of
 * repeats, rotation, the choice of folder, and what happens when the log cannot or must not be
 * written. The fixture points the folder variable into a temporary home and drives one
 * DiagnosticsLog by a manual clock, so time stamps and fold windows are exact. Tests of
 * diagnostic_trace and ReadFailureNotes go through the process's own log and find its lines in the
 * same file, because the variable decides the folder. append returns nothing, so its failures are
 * read from captured standard error.
 */
#include "gateway/diagnostics.h"
#include "gateway/admission.h"
#include "gateway/app_data.h"
#include "gateway/lease_fixture.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::gateway {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::record_lease;
using testing::valid_lease;
using testing::write_text;

class DiagnosticsTest : public ::testing::Test {
protected:
    // Members are built in this order and need it: folder lies under home, the variable takes its
    // value from folder, and log keeps a reference to clock, which must outlive it. The folder
    // itself is not created here, so a first append has to make it.
    quillmere::testing::TempHome home;
    fs::path folder = home.path() / "diag";
    quillmere::testing::ScopedEnv dir { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", folder.string() };
    common::ManualClock clock { 1'700'000'000'000 };
    DiagnosticsLog log { clock };
    fs::path log_path() const { return folder / "diagnostics.log"; }

    // Gives the log's lines without the header. A log that does not begin with the header comes
    // back whole, and a missing one as an empty string, because read_text does not report a failed
    // open.
    std::string body() const
    {
        auto text = read_text(log_path());
        return text.starts_with(kDiagnosticsHeader) ? text.substr(kDiagnosticsHeader.size()) : text;
    }
};

TEST_F(DiagnosticsTest, SurfaceCleaning)
{
    struct Case {
        std::string surface;
        std::string expected;
    };
    // Characters outside the permitted set are dropped, not replaced, so "Key Alive!" closes up,
    // and "ui" also stands in when dropping leaves nothing. The last literal is split because a
    // hex escape takes in all hex digits that follow it, and "b" is one.
    Case cases[] = {
        { "Key Alive!", "KeyAlive" },
        { "!!! ... ???", "ui" },
        { "", "ui" },
        { "runtime-acquisition", "runtime-acquisition" },
        { "owner_route", "owner_route" },
        { std::string(40, 'x'), std::string(32, 'x') },
        { "a\xC3\xA9" "b", "ab" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(clean_diagnostic_surface(c.surface), c.expected) << c.surface;
}

TEST_F(DiagnosticsTest, TextCleaning)
{
    std::string three_byte = "\xE2\x82\xAC"; // one character of three bytes
    // The 1,024-byte limit falls inside the three-byte character, which fills bytes 1,023 to
    // 1,025, so the cut moves back to 1,022 and the character goes as a whole.
    std::string long_text = std::string(1022, 'a') + three_byte + std::string(5, 'b');
    ASSERT_EQ(long_text.size(), 1030u);
    struct Case {
        std::string text;
        std::string expected;
    };
    // No-break space, line separator and ideographic space count as white space too, and runs at
    // either end vanish. The texts of 1,024 and 1,025 bytes show that the limit is inclusive.
    Case cases[] = {
        { "a\n\tb  c ", "a b c" },
        { "  lead and trail  ", "lead and trail" },
        { "no\xC2\xA0" "break\xE2\x80\xA8line\xE3\x80\x80" "wide", "no break line wide" },
        { "\r\n\t ", "" },
        { long_text, std::string(1022, 'a') },
        { std::string(1024, 'z'), std::string(1024, 'z') },
        { std::string(1025, 'z'), std::string(1024, 'z') },
    };
    for (auto const& c : cases)
        EXPECT_EQ(clean_diagnostic_text(c.text), c.expected) << c.text.substr(0, 40);
}

TEST_F(DiagnosticsTest, SecretsAreCutOutOfLines)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    // Key, separator and quotes stay; the value goes, up to a closing quote, "&", comma or space,
    // so the JSON case is still valid JSON afterwards. The last four cases must come back
    // unchanged: "code" and "tokens" in plain prose mark no secret, and a key without a value has
    // nothing to cut.
    Case cases[] = {
        { "request failed: Authorization: Bearer abc.def-123", "request failed: Authorization: Bearer [redacted]" },
        { "bearer xyz789 rejected", "bearer [redacted] rejected" },
        { R"({"ipc_token":"s3cr3t","status":401})", R"({"ipc_token":"[redacted]","status":401})" },
        { "password=hunter2&user=me", "password=[redacted]&user=me" },
        { "pairingCode: 123-456, next", "pairingCode: [redacted], next" },
        { "confirmation_code='ABCDEFGHJ'", "confirmation_code='[redacted]'" },
        { "api-key = k-1 more", "api-key = [redacted] more" },
        { "exit code: 2", "exit code: 2" },
        { "3 tokens used", "3 tokens used" },
        { "token", "token" },
        { "token:", "token:" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(redact_secrets(c.text), c.expected) << c.text;
}

TEST_F(DiagnosticsTest, NewLogStartsWithTheHeaderAndIsPrivate)
{
    // Counted in bytes: the dash takes three, so 129 characters make 131.
    ASSERT_EQ(kDiagnosticsHeader.size(), 131u);
    log.append("Key Alive!", "a\n\tb  c ");
    auto text = read_text(log_path());
    EXPECT_EQ(text, std::string(kDiagnosticsHeader) + "1700000000000 | KeyAlive | a b c\n");
    struct stat info {};
    ASSERT_EQ(::stat(log_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A second append must add its line without repeating the header.
    log.append("second", "line");
    EXPECT_EQ(body(), "1700000000000 | KeyAlive | a b c\n1700000000000 | second | line\n");
}

TEST_F(DiagnosticsTest, RepeatsAreFoldedForSixtySeconds)
{
    log.append("ui", "same");
    // The repeat at 999 ms must not restart the window. If it did, the append at 60,000 ms would
    // come 59,001 ms after it and still be folded.
    clock.advance(std::chrono::milliseconds(999));
    log.append("ui", "same");
    EXPECT_EQ(body(), "1700000000000 | ui | same\n");
    clock.advance(std::chrono::milliseconds(59'001)); // 60 s after the first
    log.append("ui", "same");
    EXPECT_EQ(body(), "1700000000000 | ui | same\n1700000060000 | ui | same\n");
    // Folding is per surface and text: another surface is a new line.
    log.append("other", "same");
    EXPECT_NE(body().find("| other | same"), std::string::npos);
}

TEST_F(DiagnosticsTest, TheThirtyThirdLinePushesTheFirstOutOfMemory)
{
    log.append("ui", "line 0");
    for (int i = 1; i <= 32; ++i)
        log.append("ui", "line " + std::to_string(i));
    log.append("ui", "line 0");
    auto text = body();
    auto first = text.find("| line 0\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(text.find("| line 0\n", first + 1), std::string::npos);
    // Writing line 0 again pushed line 1 out in turn; line 2 is still
    // remembered and not written again.
    log.append("ui", "line 2");
    auto two = text.find("| line 2\n");
    EXPECT_EQ(body().find("| line 2\n", two + 1), std::string::npos);
}

TEST_F(DiagnosticsTest, RotationAboveOneMebibyte)
{
    struct Case {
        std::uintmax_t size;
        bool rotates;
    };
    for (auto c : { Case { 1'048'576, false }, Case { 1'048'577, true } }) {
        SCOPED_TRACE(c.size);
        fs::remove_all(folder);
        fs::create_directories(folder);
        write_text(log_path(), std::string(c.size, 'x'));
        ::chmod(log_path().c_str(), 0600);
        // Both cases append the same line to the same log object; two minutes put it outside the
        // 60 s window, so the second is not folded into the first.
        clock.advance(std::chrono::minutes(2));
        log.append("ui", "after");
        if (c.rotates) {
            EXPECT_EQ(fs::file_size(folder / "diagnostics.log.1"), c.size);
            EXPECT_TRUE(read_text(log_path()).starts_with(kDiagnosticsHeader));
            EXPECT_TRUE(read_text(log_path()).ends_with("| ui | after\n"));
        } else {
            EXPECT_FALSE(fs::exists(folder / "diagnostics.log.1"));
            // The 14 bytes are " | ui | after" and its newline. With 13 digits of time the file
            // grows by 27 bytes, which also shows that a file with content gets no header.
            EXPECT_EQ(fs::file_size(log_path()), c.size + std::to_string(clock.unix_ms()).size() + 14);
        }
    }
}

TEST_F(DiagnosticsTest, EmptyFolderVariableMeansTheApplicationDataFolder)
{
    quillmere::testing::ScopedEnv empty("QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", "");
    EXPECT_EQ(diagnostics_folder(), app_data_dir());
    // The log object was built before the variable changed, so this also shows that the folder is
    // looked up on append and not kept from construction.
    log.append("ui", "into app data");
    EXPECT_NE(read_text(app_data_dir() / "diagnostics.log").find("| ui | into app data"), std::string::npos);
}

TEST_F(DiagnosticsTest, LogThatIsNotARegularFileOfOursIsNeverWrittenThrough)
{
    auto target = home.path() / "target.txt";
    struct Case {
        char const* name;
        std::function<void()> plant;
    };
    // A plain open for writing would follow the link into target, and would wait on the FIFO until
    // a reader came, so the kinds fail in different ways unless the log refuses them.
    Case cases[] = {
        { "symbolic link", [&] { fs::create_symlink(target, log_path()); } },
        { "fifo", [&] { ::mkfifo(log_path().c_str(), 0600); } },
        { "folder", [&] { fs::create_directory(log_path()); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // For the planted link this deletes the link itself, not the file it points to.
        fs::remove_all(folder);
        fs::remove_all(target);
        fs::create_directories(folder);
        write_text(target, "untouched");
        c.plant();
        ::testing::internal::CaptureStderr();
        clock.advance(std::chrono::minutes(2));
        log.append("ui", "planted");
        auto err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[desktop] diagnostics append: open diagnostics log"), std::string::npos) << err;
        EXPECT_EQ(read_text(target), "untouched");
    }
}

TEST_F(DiagnosticsTest, FolderThatCannotBeCreatedIsReported)
{
    // A regular file stands where the parent folder would be, so creating "sub" below it fails
    // whatever rights the user has.
    write_text(home.path() / "blocker", "file");
    quillmere::testing::ScopedEnv blocked("QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "blocker" / "sub").string());
    ::testing::internal::CaptureStderr();
    log.append("ui", "x");
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[desktop] diagnostics append: prepare diagnostics folder: "), std::string::npos) << err;
}

TEST_F(DiagnosticsTest, NothingIsWrittenWhileARemovalHoldsTheLease)
{
    log.append("ui", "before");
    auto before = read_text(log_path());
    auto root = canonical_mutation_runtime_root().value();
    // record_lease drops the update lock before it returns, so what stops the next append is the
    // lease record and not a held lock.
    ASSERT_TRUE(record_lease(root, valid_lease(root)).has_value());
    ::testing::internal::CaptureStderr();
    log.append("ui", "during");
    auto err = ::testing::internal::GetCapturedStderr();
    // The whole output is compared, so the text of the skipped event must not show up here either.
    EXPECT_EQ(err, "[desktop] diagnostics skipped while a device change is active\n");
    EXPECT_EQ(read_text(log_path()), before);
    ASSERT_TRUE(release_active_mutation_lease(root, valid_lease(root)).has_value());
    log.append("ui", "after");
    EXPECT_NE(read_text(log_path()).find("| ui | after"), std::string::npos);
}

TEST_F(DiagnosticsTest, TracingUnderTheExclusiveUpdateLockDoesNotDeadlock)
{
    auto root = canonical_mutation_runtime_root().value();
    // Lock and trace have to share one thread, because the mark that a thread holds the lock is
    // thread-local. Without that mark, a shared lock asked for through another descriptor would
    // wait on the thread's own exclusive one.
    auto traced = std::async(std::launch::async, [&] {
        auto lock = acquire_update_lock(root);
        EXPECT_TRUE(lock.has_value());
        ::testing::internal::CaptureStderr();
        diagnostic_trace("lease", "trace while the lease lock is held");
        return ::testing::internal::GetCapturedStderr();
    });
    ASSERT_EQ(traced.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "tracing deadlocked";
    auto err = traced.get();
    EXPECT_NE(err.find("[desktop] lease: trace while the lease lock is held\n"), std::string::npos);
    // Once the lock is gone, tracing writes again.
    diagnostic_trace("lease", "after the lock");
    EXPECT_NE(read_text(log_path()).find("| lease | after the lock"), std::string::npos);
}

TEST_F(DiagnosticsTest, TraceEchoesToStandardErrorAndRedactsEverywhere)
{
    ::testing::internal::CaptureStderr();
    diagnostic_trace("Start Up", "spawn failed: token=abc123");
    auto err = ::testing::internal::GetCapturedStderr();
    // Standard error keeps the surface as given, "Start Up", while the log line below carries the
    // cleaned "StartUp". Redaction applies to both.
    EXPECT_EQ(err, "[desktop] Start Up: spawn failed: token=[redacted]\n");
    auto text = read_text(log_path());
    EXPECT_NE(text.find("| StartUp | spawn failed: token=[redacted]\n"), std::string::npos);
    EXPECT_EQ(text.find("abc123"), std::string::npos);
}

TEST_F(DiagnosticsTest, ReadFailureNotesCountSilentRepeats)
{
    // The first reason A is written, the next two are only counted, and reason B then reports
    // those 2. Reason C, after the clearing, comes without a count.
    ReadFailureNotes notes;
    notes.note("owner-route", "/pending", "orvik-1", "reason A");
    notes.note("owner-route", "/pending", "orvik-1", "reason A");
    notes.note("owner-route", "/pending", "orvik-1", "reason A");
    notes.note("owner-route", "/pending", "orvik-1", "reason B");
    notes.cleared("owner-route", "/pending", "orvik-1");
    notes.note("owner-route", "/pending", "orvik-1", "reason C");
    notes.note("owner-route", "/pending", "orvik-2", "reason D");
    auto text = read_text(log_path());
    auto lines_with = [&](std::string const& needle) {
        int count = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++count;
        return count;
    };
    EXPECT_EQ(lines_with("| owner-route | reason A\n"), 1);
    EXPECT_EQ(lines_with("| owner-route | reason D\n"), 1); // another key is its own note
    EXPECT_EQ(lines_with("| owner-route | reason B (the previous reason repeated 2 more times)\n"), 1);
    EXPECT_EQ(lines_with("| owner-route | reason C\n"), 1);
}

}
}
