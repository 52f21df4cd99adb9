/*
 * Runs verify_install through a stubbed lookup against six kinds of path, all in one folder around
 * one small script whose SHA-256 digest serves as the recorded one. Each case's `make` callback
 * puts its file on disk just before the check, so table order is part of the test: later cases see
 * what earlier ones left. Only the plain file may yield a digest.
 */
#include "provision/install_verify.h"
#include "common/files.h"
#include "common/text.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace quillmere::provision::install_verify {
namespace {

constexpr char const* kReadError = "Quillmere couldn't read the installed copy just now.";
constexpr char const* kNoRecord = "The release record is not available on this device.";

// Only the executable at the located path is what these cases change: the
// lookup hands back that path, a record naming the copy's own digest, and a
// version the probe printed.
DaemonLookup lookup_at(fs::path const& path, std::string const& recorded_digest)
{
    return DaemonLookup {
        .locate = [path, recorded_digest] {
            return LocatedDaemon { path.string(), path.parent_path() / "installed-via-quillmere.json",
                                   RecordedAgentd { "0.1.58", recorded_digest } };
        },
        .probe_version = [](std::string const&) { return std::string("0.1.58"); },
        .status = [] { return DaemonStatusFacts {}; },
    };
}

TEST(InstallVerify, OnlyASingleLinkedRegularFileAtThePathItselfIsHashed)
{
    quillmere::testing::TempHome home;
    auto const folder = home.path() / "app";
    fs::create_directories(folder);
    auto const copy = folder / "quillmere-agentd";
    // The bytes matter through the digest taken from them next: the lookup reports it as the
    // recorded one, so a copy that does get hashed has to match.
    ASSERT_TRUE(common::write_file_atomically(copy, "#!/bin/sh\necho quillmere-agentd 0.1.58\n"));
    auto const digest = common::sha256_file_hex(copy).value();

    struct Case {
        char const* name;
        std::function<fs::path()> make;
        char const* state;
        // Decides the expected digest, error and message together, so a row can't contradict
        // itself.
        bool hashed;
    } const cases[] = {
        { "the regular file itself", [&] { return copy; }, "match", true },
        { "a symbolic link to it",
          [&] {
              fs::create_symlink(copy, folder / "linked-agentd");
              return folder / "linked-agentd";
          },
          "unknown", false },
        // The copy itself now has two links as well.
        { "a second hard link to it",
          [&] {
              // From here on `copy` no longer has a single link, so the regular-file case must
              // stay ahead of this one or it would stop matching.
              fs::create_hard_link(copy, folder / "hard-linked-agentd");
              return folder / "hard-linked-agentd";
          },
          "unknown", false },
        { "a named pipe", [&] {
              auto pipe = folder / "piped-agentd";
              // Nothing opens the write end, so a plain blocking open for reading would hang here
              // rather than fail. EXPECT is used because gtest's ASSERT macros need a function
              // returning void.
              EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
              return pipe;
          },
          "unknown", false },
        // Sparse: turned away by its size, before a byte is read.
        { "a file one byte over 512 MiB", [&] {
              auto large = folder / "large-agentd";
              EXPECT_TRUE(common::write_file_atomically(large, "x"));
              // 512 * 1024 * 1024 is 536870912, so this is the first size past it.
              fs::resize_file(large, 536870913);
              return large;
          },
          "unknown", false },
        { "a folder", [&] {
              fs::create_directories(folder / "folder-agentd");
              return folder / "folder-agentd";
          },
          "unknown", false },
    };
    for (auto const& c : cases) {
        auto const path = c.make();
        auto answer = verify_install(lookup_at(path, digest));
        EXPECT_EQ(answer.classification.state, c.state) << c.name;
        EXPECT_EQ(answer.binary_path, path.string()) << c.name;
        EXPECT_EQ(answer.binary_sha256, c.hashed ? digest : "") << c.name;
        EXPECT_EQ(answer.error, c.hashed ? "" : kReadError) << c.name;
        if (!c.hashed) {
            // An unhashed copy carries two texts: the read error in `error` and the missing-record
            // wording in the classification, although the lookup did supply a record.
            EXPECT_EQ(answer.classification.message, kNoRecord) << c.name;
        }
    }
}

}
}
