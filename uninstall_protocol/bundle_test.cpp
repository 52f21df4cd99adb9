// Bundle preparation, the whole-bundle check, request loading and the
// update lock.

#include "uninstall_protocol/removal_fixture.h"

#include <functional>
#include <sys/wait.h>
#include <unistd.h>

using namespace quillmere::uninstall_protocol;
using namespace quillmere::uninstall_protocol::testing;
using quillmere::testing::TempHome;

namespace {

fs::path private_root(TempHome const& home)
{
    auto root = home.path() / ".quillmere-desktop-runtime";
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
    return root;
}

std::string const kGeneration = "0123456789abcdef0123456789abcdef";

}

TEST(BundlePreparation, LeavesExactlyTheLockFilesAndAnEmptyLease)
{
    TempHome home;
    auto root = private_root(home);
    auto prepared = prepare_report_directory(root, kGeneration);
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    auto const& paths = prepared->paths;

    struct stat folder {};
    ASSERT_EQ(::lstat(paths.directory.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);

    std::map<std::string, std::pair<std::string, mode_t>> entries;
    for (auto const& entry : fs::directory_iterator(paths.directory)) {
        struct stat st {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        ASSERT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        entries[entry.path().filename().native()] = { file_text(entry.path()), st.st_mode & 07777 };
    }
    std::map<std::string, std::pair<std::string, mode_t>> expected {
        { ".contract-v3.update-lock", { "quillmere-controlled-uninstall-worker", 0600 } },
        { ".contract-v3.worker-lock", { "quillmere-controlled-uninstall-worker", 0600 } },
        { "lease.v3.json", { "", 0600 } },
    };
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(entries[".contract-v3.update-lock"].first.size(), 37u);

    // The identities handed back are those of the objects on disk.
    EXPECT_EQ(prepared->directory_identity, directory_identity(paths.directory).value());
    EXPECT_EQ(prepared->lease_identity, file_identity_at_path(paths.lease).value());
    EXPECT_EQ(prepared->update_lock_identity, file_identity_at_path(paths.update_lock).value());
    EXPECT_EQ(prepared->worker_lock_identity, file_identity_at_path(paths.worker_lock).value());
    EXPECT_EQ(reserved_lease_platform_identity(paths).value(), prepared->lease_identity);
}

TEST(BundlePreparation, SecondPreparationOfAGenerationChangesNothing)
{
    TempHome home;
    auto root = private_root(home);
    auto first = prepare_report_directory(root, kGeneration);
    ASSERT_TRUE(first.has_value());
    std::map<std::string, std::string> before;
    for (auto const& entry : fs::directory_iterator(first->paths.directory))
        before[entry.path().filename().native()] = file_identity_at_path(entry.path()).value();
    auto second = prepare_report_directory(root, kGeneration);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), kContractError);
    std::map<std::string, std::string> after;
    for (auto const& entry : fs::directory_iterator(first->paths.directory))
        after[entry.path().filename().native()] = file_identity_at_path(entry.path()).value();
    EXPECT_EQ(before, after);
    EXPECT_EQ(directory_identity(first->paths.directory).value(), first->directory_identity);
}

TEST(BundlePreparation, RefusalsAllGiveTheContractError)
{
    struct Case {
        char const* name;
        std::function<Result<void>(TempHome&)> run;
    };
    auto prepare_in = [](fs::path const& root, std::string const& generation) -> Result<void> {
        auto made = prepare_report_directory(root, generation);
        if (!made)
            return std::unexpected(made.error());
        return {};
    };
    // A prepared bundle with one of its files changed, then checked whole.
    auto check_after = [](TempHome& home, std::function<void(ReportPaths const&)> change) -> Result<void> {
        auto root = private_root(home);
        auto made = prepare_report_directory(root, kGeneration);
        if (!made)
            return std::unexpected(std::string("not prepared"));
        // validate_paths needs the request and journal to exist as well.
        write_private(made->paths.request, "{}");
        write_private(made->paths.journal, "{}");
        if (auto ok = validate_paths(made->paths); !ok)
            return std::unexpected(std::string("not whole before the change"));
        change(made->paths);
        return validate_paths(made->paths);
    };
    Case cases[] = {
        { "runtime root is a symbolic link to a private folder",
          [&](TempHome& home) {
              auto real = private_root(home);
              auto link = home.path() / "linked-root";
              fs::create_directory_symlink(real, link);
              return prepare_in(link, kGeneration);
          } },
        { "runtime root 0750",
          [&](TempHome& home) {
              auto root = private_root(home);
              fs::permissions(root, fs::perms(0750), fs::perm_options::replace);
              return prepare_in(root, kGeneration);
          } },
        { "runtime root of another owner",
          [&](TempHome& home) {
              auto root = private_root(home);
              EXPECT_EQ(::chown(root.c_str(), 65534, 65534), 0);
              return prepare_in(root, kGeneration);
          } },
        { "31-character generation", [&](TempHome& home) { return prepare_in(private_root(home), kGeneration.substr(1)); } },
        { "33-character generation", [&](TempHome& home) { return prepare_in(private_root(home), kGeneration + "0"); } },
        { "generation with a g",
          [&](TempHome& home) { return prepare_in(private_root(home), "g" + kGeneration.substr(1)); } },
        { "bundle folder 0750",
          [&](TempHome& home) {
              return check_after(home, [](ReportPaths const& p) {
                  fs::permissions(p.directory, fs::perms(0750), fs::perm_options::replace);
              });
          } },
        { "lock file 0640",
          [&](TempHome& home) {
              return check_after(home, [](ReportPaths const& p) {
                  fs::permissions(p.update_lock, fs::perms(0640), fs::perm_options::replace);
              });
          } },
        { "lock file with a second hard link",
          [&](TempHome& home) {
              return check_after(home, [&](ReportPaths const& p) {
                  fs::create_hard_link(p.worker_lock, home.path() / "second-link");
              });
          } },
        { "lock file of another owner",
          [&](TempHome& home) {
              return check_after(home, [](ReportPaths const& p) {
                  EXPECT_EQ(::chown(p.update_lock.c_str(), 65534, 65534), 0);
              });
          } },
        { "request replaced by a symbolic link",
          [&](TempHome& home) {
              return check_after(home, [&](ReportPaths const& p) {
                  auto elsewhere = p.runtime_root / "request-elsewhere.json";
                  fs::rename(p.request, elsewhere);
                  fs::create_symlink(elsewhere, p.request);
              });
          } },
        { "journal missing",
          [&](TempHome& home) { return check_after(home, [](ReportPaths const& p) { fs::remove(p.journal); }); } },
        { "Mode::parse(\"Remove\")",
          [](TempHome&) -> Result<void> {
              auto mode = Mode::parse("Remove");
              if (!mode)
                  return std::unexpected(mode.error());
              return {};
          } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        auto result = c.run(home);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), kContractError);
    }
}

TEST(RequestLoading, BindsTheRequestToItsLeaseAndFiles)
{
    RemovalFixture f;
    f.prepare(f.default_plan());
    f.create();
    auto loaded = load_request(f.paths);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_TRUE(*loaded == f.request);

    struct Case {
        char const* name;
        std::function<void(RemovalFixture&)> change;
    };
    Case cases[] = {
        { "request rewritten with a space after a colon",
          [](RemovalFixture& g) {
              auto text = file_text(g.paths.request);
              auto at = text.find("\"schema\":");
              text.insert(at + 9, " ");
              fs::remove(g.paths.request);
              write_private(g.paths.request, text);
          } },
        { "request rewritten with its keys in another order",
          [](RemovalFixture& g) {
              auto json = parse_record_json(file_text(g.paths.request)).value();
              quillmere::common::Json moved = quillmere::common::Json::object();
              moved["protocol"] = json["protocol"];
              for (auto const& [key, value] : json.items())
                  if (key != "protocol")
                      moved[key] = value;
              fs::remove(g.paths.request);
              write_private(g.paths.request, quillmere::common::dump_json(moved));
          } },
        { "both lease files present",
          [](RemovalFixture& g) { write_private(g.paths.lease_final, file_text(g.paths.lease)); } },
        { "update lock replaced by a file with the same content",
          [](RemovalFixture& g) {
              // Made while the old one exists, so it cannot reuse its inode.
              auto replacement = g.paths.directory / "replacement";
              write_private(replacement, "quillmere-controlled-uninstall-worker");
              fs::rename(replacement, g.paths.update_lock);
          } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemovalFixture g;
        g.prepare(g.default_plan());
        g.create();
        c.change(g);
        auto refused = load_request(g.paths);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), kContractError);
        auto guard = update_guard(g.paths);
        EXPECT_FALSE(guard.has_value());
    }
}

TEST(UpdateGuard, WaitsForAnotherHolderAndExcludesIt)
{
    RemovalFixture f;
    f.prepare(f.default_plan());
    f.create();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = ::fork();
    if (holder == 0) {
        auto guard = update_guard(f.paths);
        char byte = guard ? '1' : '0';
        (void)::write(ready[1], &byte, 1);
        ::usleep(300000);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, '1');
    auto before = std::chrono::steady_clock::now();
    auto guard = update_guard(f.paths);
    auto waited = std::chrono::steady_clock::now() - before;
    ASSERT_TRUE(guard.has_value());
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}
