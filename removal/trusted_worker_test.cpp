/*
 * Checks which installed daemons are accepted as the removal worker, and what a copy of one looks
 * like. Each test starts from a private home with a signed daemon and its record, and goes through
 * the locator before the check, so changes to the record are read back from disk. Refusals are
 * compared with their exact sentence, so being refused for another reason fails the test too.
 */
#include "removal/testing/installed_worker.h"
#include "removal/texts.h"
#include "removal/trusted_worker.h"
#include "removal/worker_signature.h"
#include "uninstall_protocol/bundle.h"
#include "common/text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace quillmere::removal {
namespace {

namespace fs = std::filesystem;
using common::Json;
using testing::InstalledWorker;
namespace locator = runtime::agentd_locator;

// The seed is stored as hex text, and trimming drops a final line break before decoding. A file
// that can't be read or decoded throws at value().
std::string test_seed()
{
    auto text = common::read_file(quillmere::testing::source_dir() / "removal" / "testdata" / "worker-test-signing-seed.hex");
    return common::hex_decode(common::trim(text.value())).value();
}

TEST(TrustedWorker, TheInstalledSignedWorkerIsTrusted)
{
    InstalledWorker installed;
    auto located = locator::locate_agentd();
    // The fixture clears the environment overrides, so the daemon has to be found through the
    // record; another source would be refused at the first check.
    ASSERT_EQ(located.source, locator::AgentdSource::InstalledViaRecord);
    auto source = trusted_controlled_worker_source(located);
    ASSERT_TRUE(source.has_value()) << source.error();
    EXPECT_EQ(source->worker_path, installed.worker);
    EXPECT_EQ(source->manifest_path, installed.record);
    EXPECT_EQ(source->worker_sha256, common::sha256_file_hex(installed.worker).value());
    EXPECT_EQ(source->manifest_sha256, common::sha256_file_hex(installed.record).value());

    // An entry spelled with a tilde and an upper-case digest names the same file.
    auto entry = installed.entry();
    entry["path"] = "~/Applications/Quillmere/quillmere-agentd";
    entry["sha256"] = common::to_lower_ascii(entry["sha256"].get<std::string>());
    for (auto& c : entry["sha256"].get_ref<std::string&>())
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // An absent algorithm is accepted; one that is present must be exactly "sha256".
    entry.erase("digest_algorithm");
    installed.write_record(entry);
    EXPECT_TRUE(trusted_controlled_worker_source(locator::locate_agentd()).has_value());
}

TEST(TrustedWorker, RefusesWhatIsNotTheRecordedSignedWorker)
{
    // `change` spoils a fresh installation in one respect and must leave the earlier checks
    // passing, so that the intended one gives `refusal`.
    struct Case {
        char const* name;
        std::function<void(InstalledWorker&)> change;
        std::string refusal;
    } cases[] = {
        { "found through the environment",
          [](InstalledWorker& w) { ::setenv("QUILLMERE_DESKTOP_AGENTD_BIN", w.worker.c_str(), 1); },
          kWorkerNotVerified },
        { "record too old", [](InstalledWorker& w) { w.write_record(w.entry(), 1); }, kRecordTooOld },
        { "relative entry path",
          [](InstalledWorker& w) {
              auto e = w.entry();
              e["path"] = "Applications/Quillmere/quillmere-agentd";
              w.write_record(e);
          },
          kInstalledWorkerChanged },
        { "digest of 63 characters",
          [](InstalledWorker& w) {
              auto e = w.entry();
              // Dropping the first digit leaves 63, one short of the 64 hex digits required.
              e["sha256"] = e["sha256"].get<std::string>().substr(1);
              w.write_record(e);
          },
          kNoWorkerIdentity },
        { "algorithm in upper case",
          [](InstalledWorker& w) {
              auto e = w.entry();
              e["digest_algorithm"] = "SHA256";
              w.write_record(e);
          },
          kIdentityFormat },
        { "group-writable record",
          [](InstalledWorker& w) { fs::permissions(w.record, fs::perms(0620), fs::perm_options::replace); },
          kRecordNotPrivate },
        { "second hard link",
          [](InstalledWorker& w) { fs::create_hard_link(w.worker, w.worker.parent_path() / "twin"); },
          kWorkerNotTrusted },
        { "group-writable worker",
          [](InstalledWorker& w) { fs::permissions(w.worker, fs::perms(0770), fs::perm_options::replace); },
          kWorkerNotTrusted },
        { "changed content",
          [](InstalledWorker& w) {
              // The record keeps the old digest, so the mismatch is found before the signature is
              // looked at.
              std::ofstream(w.worker, std::ios::app) << "tail";
          },
          kWorkerContentChanged },
        { "worker through a symbolic link",
          [](InstalledWorker& w) {
              fs::rename(w.worker, w.worker.parent_path() / "real");
              // The bytes behind the link still match the recorded digest; it is the link that is
              // refused.
              fs::create_symlink(w.worker.parent_path() / "real", w.worker);
          },
          kInstalledWorkerChanged },
        { "unsigned worker",
          [](InstalledWorker& w) {
              fs::remove(w.worker);
              fs::copy_file("/bin/true", w.worker);
              fs::permissions(w.worker, fs::perms(0755), fs::perm_options::replace);
              // Records the new file's digest; otherwise the case would end at
              // kWorkerContentChanged and never reach the signature.
              w.write_record(w.entry());
          },
          kSignatureInvalid },
        { "signed as someone else",
          [](InstalledWorker& w) {
              fs::remove(w.worker);
              fs::copy_file("/bin/true", w.worker);
              // Signing comes before write_record because it alters the file that entry() hashes.
              // The key is the test's own, so the foreign identifiers are what gets refused. A
              // failing ASSERT_TRUE leaves just this lambda, not the test.
              ASSERT_TRUE(sign_worker_file(w.worker, test_seed(), "io.example.notours", "ABCDEFGHIJ"));
              w.write_record(w.entry());
          },
          kSignerNotQuillmere },
        { "signed with another key",
          [](InstalledWorker& w) {
              fs::remove(w.worker);
              fs::copy_file("/bin/true", w.worker);
              // Here the identifiers are left at their defaults and the key differs, so the
              // signature itself fails.
              ASSERT_TRUE(sign_worker_file(w.worker, std::string(32, 'k')));
              w.write_record(w.entry());
          },
          kSignatureInvalid },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        InstalledWorker installed;
        c.change(installed);
        // The answer is stored first so that the variable set by the first case is removed before
        // an ASSERT can leave the test.
        auto source = trusted_controlled_worker_source(locator::locate_agentd());
        ::unsetenv("QUILLMERE_DESKTOP_AGENTD_BIN");
        ASSERT_FALSE(source.has_value());
        EXPECT_EQ(source.error(), c.refusal);
    }
}

TEST(TrustedWorker, SignatureOfAnInstalledTwoFiveFiveWorkerAndItsCopies)
{
    InstalledWorker installed;
    // Others may read and run the worker but not write it, which the mode check allows: 0755 &
    // 0122 is 0100.
    fs::permissions(installed.worker, fs::perms(0755), fs::perm_options::replace);
    installed.write_record(installed.entry());
    auto source = trusted_controlled_worker_source(locator::locate_agentd());
    ASSERT_TRUE(source.has_value()) << source.error();

    auto bundle = installed.home.path() / "bundle";
    fs::create_directories(bundle);
    fs::permissions(bundle, fs::perms(0700), fs::perm_options::replace);
    auto copy = copy_trusted_worker(*source, bundle / "quillmere-agentd-controlled-worker-a");
    ASSERT_TRUE(copy.has_value()) << copy.error();
    EXPECT_EQ(copy->sha256, source->worker_sha256);
    // The copy is owner-only although its source is 0755.
    EXPECT_EQ(fs::status(copy->path).permissions(), fs::perms(0700));
    // The copy carries the signature with it.
    EXPECT_TRUE(verify_controlled_worker_signature(copy->path).has_value());

    // A copy onto a file that is there fails and leaves it as it was.
    auto taken = bundle / "taken";
    common::write_file_atomically(taken, "keep me").value();
    auto refused = copy_trusted_worker(*source, taken);
    ASSERT_FALSE(refused.has_value());
    // The exclusive open fails before anything is written, hence this sentence and the unchanged
    // text below.
    EXPECT_EQ(refused.error(), kCopyNotPrepared);
    EXPECT_EQ(common::read_file(taken).value(), "keep me");
}

}
}
