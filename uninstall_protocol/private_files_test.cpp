// Private files, folders, identities and record files.

#include "uninstall_protocol/private_files.h"
#include "uninstall_protocol/record_files.h"
#include "uninstall_protocol/removal_fixture.h"

#include <csignal>
#include <algorithm>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quillmere::uninstall_protocol;
using namespace quillmere::uninstall_protocol::testing;
using quillmere::testing::TempHome;
using quillmere::common::Json;

namespace {

template <class T> std::string failure_of(Result<T> const& result)
{
    return result ? "<written>" : result.error();
}

fs::path private_folder(TempHome const& home, char const* name = "bundle")
{
    auto folder = home.path() / name;
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    return folder;
}

}

TEST(PrivateFiles, OpeningRefusesEverythingButAPrivateSingleLinkFile)
{
    struct Case {
        char const* name;
        std::function<void(fs::path const& folder, fs::path const& file)> change;
        bool opens;
    } cases[] = {
        { "0600", [](auto&, auto&) {}, true },
        { "0700", [](auto&, auto& file) { fs::permissions(file, fs::perms(0700), fs::perm_options::replace); }, true },
        { "0640", [](auto&, auto& file) { fs::permissions(file, fs::perms(0640), fs::perm_options::replace); }, false },
        { "0604", [](auto&, auto& file) { fs::permissions(file, fs::perms(0604), fs::perm_options::replace); }, false },
        { "another owner", [](auto&, auto& file) { ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0); }, false },
        { "second hard link", [](auto& folder, auto& file) { fs::create_hard_link(file, folder / "twin"); }, false },
        { "symbolic link to a private file",
          [](auto& folder, auto& file) {
              fs::rename(file, folder / "real");
              fs::create_symlink(folder / "real", file);
          },
          false },
        { "folder 0750", [](auto& folder, auto&) { fs::permissions(folder, fs::perms(0750), fs::perm_options::replace); },
          false },
        { "folder 0701", [](auto& folder, auto&) { fs::permissions(folder, fs::perms(0701), fs::perm_options::replace); },
          false },
        { "folder of another owner", [](auto& folder, auto&) { ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0); },
          false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        auto folder = private_folder(home);
        auto file = folder / "record.v3.json";
        write_private(file, "{}");
        c.change(folder, file);
        auto fd = open_private_file(file, false);
        EXPECT_EQ(fd.has_value(), c.opens);
        if (!fd) {
            EXPECT_EQ(fd.error(), kContractError);
        }
        EXPECT_EQ(read_json(file).has_value(), c.opens);
    }
}

TEST(PrivateFiles, FolderSwappedUnderItsPathIsDetected)
{
    TempHome home;
    auto folder = private_folder(home);
    auto bound = open_bound_directory(folder);
    ASSERT_TRUE(bound.has_value());
    EXPECT_TRUE(validate_bound_directory(*bound).has_value());
    fs::rename(folder, home.path() / "aside");
    private_folder(home);
    EXPECT_FALSE(validate_bound_directory(*bound).has_value());
}

TEST(PrivateFiles, MoveNeverReplacesAndRemoveProvesAbsence)
{
    TempHome home;
    auto folder = private_folder(home);
    write_private(folder / "a", "first");
    write_private(folder / "b", "second");
    EXPECT_FALSE(move_no_replace(folder / "a", folder / "b").has_value());
    EXPECT_EQ(file_text(folder / "a"), "first");
    EXPECT_EQ(file_text(folder / "b"), "second");
    ASSERT_TRUE(move_no_replace(folder / "a", folder / "c").has_value());
    EXPECT_FALSE(fs::exists(folder / "a"));
    EXPECT_EQ(file_text(folder / "c"), "first");

    EXPECT_FALSE(remove_exact_file(folder / "missing").has_value());
    fs::create_symlink(folder / "c", folder / "link");
    EXPECT_FALSE(remove_exact_file(folder / "link").has_value());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / "link")));
    ASSERT_TRUE(remove_exact_file(folder / "c").has_value());
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "c")));

    EXPECT_TRUE(entry_exists(folder / "link").value()); // dangling now
    EXPECT_FALSE(entry_exists(folder / "nothing").value());
    EXPECT_FALSE(entry_exists(folder / "b" / "below").has_value());
}

TEST(PrivateFiles, IdentityOfObjects)
{
    TempHome home;
    auto folder = private_folder(home);
    auto file = folder / "copy";
    write_private(file, "content");
    auto digest = sha256_bytes("content");
    auto upper = quillmere::common::to_lower_ascii(digest);
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto identity = object_identity(file, upper);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->sha256, digest);
    EXPECT_EQ(identity->size, 7u);
    EXPECT_TRUE(exact_object_matches(*identity).value());
    EXPECT_FALSE(object_identity(file, digest.substr(1)).has_value());
    EXPECT_FALSE(object_identity(file, "g" + digest.substr(1)).has_value());

    // A byte-identical copy under the same name is another object...
    write_private(folder / "twin", "content");
    fs::rename(folder / "twin", file);
    EXPECT_FALSE(exact_object_matches(*identity).value());
    // ...and changed content is an error, not false.
    fs::remove(file);
    write_private(file, "changed");
    EXPECT_FALSE(exact_object_matches(*identity).has_value());

    // Moving keeps the native object.
    auto moved = object_identity(file, sha256_bytes("changed")).value();
    fs::rename(file, folder / "moved");
    EXPECT_TRUE(same_native_object(moved, object_identity(folder / "moved", sha256_bytes("changed")).value()));

    // An empty file: refused by path, but identified through a handle.
    write_private(folder / "empty", "");
    EXPECT_FALSE(object_identity(folder / "empty", sha256_bytes("")).has_value());
    auto fd = open_private_file(folder / "empty", false).value();
    auto empty = object_identity_from_file(fd.get(), folder / "empty", sha256_bytes(""));
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->size, 0u);
    EXPECT_TRUE(open_exact_private_object(*empty).has_value());
}

TEST(ProcessIdentity, RetiredProcesses)
{
    TempHome home;
    pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    auto live = process_start_identity(static_cast<std::uint32_t>(child)).value();
    ASSERT_TRUE(live.has_value());
    struct Case {
        char const* name;
        std::int32_t pid;
        std::string recorded;
        std::optional<bool> retired; // nullopt: the contract error
    } cases[] = {
        { "running with its start identity", child, *live, false },
        { "running with another start identity", child, "linux:1:" + std::string(64, '0'), true },
        { "pid 0", 0, *live, std::nullopt },
        { "negative pid", -5, *live, std::nullopt },
        { "blank recorded identity", child, " \t", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto retired = process_has_retired(c.pid, c.recorded);
        ASSERT_EQ(retired.has_value(), c.retired.has_value());
        if (retired) {
            EXPECT_EQ(*retired, *c.retired);
        }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(process_has_retired(child, *live).value());
    EXPECT_FALSE(process_start_identity(0).has_value());
}

TEST(RecordFiles, WrittenOnceAndBoundToTheirCanonicalBytes)
{
    TempHome home;
    auto folder = private_folder(home);
    Json record = Json::object();
    record["schema"] = 3;
    record["text"] = std::string("tab\there \"quoted\" back\\slash \x01 caf\xc3\xa9 /\x7f");
    auto path = folder / "cancel.v3.json";
    auto identity = write_new_json(path, record);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(file_text(path),
              "{\"schema\":3,\"text\":\"tab\\there \\\"quoted\\\" back\\\\slash \\u0001 caf\xc3\xa9 /\x7f\"}");
    EXPECT_TRUE(*identity == serialized_identity(path, record).value());
    EXPECT_TRUE(json_values_equal(read_json(path).value(), record));

    // A taken name is refused and left as it was.
    Json other = Json::object();
    other["schema"] = 4;
    EXPECT_FALSE(write_new_json(path, other).has_value());
    EXPECT_EQ(read_json(path).value()["schema"], 3);
    fs::create_symlink(folder / "nowhere", folder / "dangling.v3.json");
    EXPECT_FALSE(write_new_json(folder / "dangling.v3.json", other).has_value());

    // A trailing line end reads, but no longer binds.
    fs::remove(path);
    write_private(path, quillmere::common::dump_json(record) + "\n");
    EXPECT_TRUE(read_json(path).has_value());
    EXPECT_FALSE(serialized_identity(path, record).has_value());

    // Invalid UTF-8 cannot be written; duplicate members cannot be read.
    Json bad = Json::object();
    bad["text"] = std::string("\xff");
    EXPECT_FALSE(write_new_json(folder / "bad.v3.json", bad).has_value());
    EXPECT_FALSE(fs::exists(folder / "bad.v3.json"));
    EXPECT_FALSE(parse_record_json(R"({"a":1,"b":{"c":1,"c":2}})").has_value());
    EXPECT_TRUE(parse_record_json(R"({"a":1,"b":{"c":1},"c":2} )").has_value());
}

TEST(RecordFiles, SizeLimits)
{
    TempHome home;
    auto folder = private_folder(home);
    // {"t":"..."} is 8 bytes of framing.
    Json exact = Json::object();
    exact["t"] = std::string(kLargestRecordFile - 8, 'x');
    ASSERT_TRUE(write_new_json(folder / "exact.v3.json", exact).has_value());
    EXPECT_TRUE(read_json(folder / "exact.v3.json").has_value());
    Json over = Json::object();
    over["t"] = std::string(kLargestRecordFile - 7, 'x');
    EXPECT_FALSE(write_new_json(folder / "over.v3.json", over).has_value());
    EXPECT_FALSE(fs::exists(folder / "over.v3.json"));
    write_private(folder / "big.v3.json", "{\"t\":\"" + std::string(kLargestRecordFile - 7, 'x') + "\"}");
    EXPECT_FALSE(read_json(folder / "big.v3.json").has_value());
}

// A write that fails part way leaves what it wrote at the file's own name,
// and the name stays taken: nothing is undone, and no file appears under any
// other name. The write is made to fail by a size limit on the writer.
TEST(RecordFiles, AFailedWriteLeavesItsFileAndTheNameTaken)
{
    Json record = Json::object();
    record["payload"] = std::string(4096, 'p');
    auto const record_bytes = quillmere::common::dump_json(record);
    std::string const lock_bytes = "quillmere-controlled-uninstall-worker";
    struct Case {
        char const* name;
        bool lock; // create_lock_file, else write_new_json
        rlim_t limit;
    };
    for (auto const& c : std::vector<Case> { { "record, nothing written", false, 0 },
                                             { "record, written in part", false, 1000 },
                                             { "lock, nothing written", true, 0 },
                                             { "lock, written in part", true, 10 } }) {
        TempHome home;
        auto folder = private_folder(home);
        auto path = folder / (c.lock ? ".contract-v3.update-lock" : "request.v3.json");
        auto write = [&] { return c.lock ? failure_of(create_lock_file(path)) : failure_of(write_new_json(path, record)); };
        pid_t writer = ::fork();
        if (writer == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit { c.limit, c.limit };
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(2);
            ::_exit(write() == contract_error() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": the write did not fail as it should";
        auto const& full = c.lock ? lock_bytes : record_bytes;
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << c.name;
        EXPECT_EQ(file_text(path), full.substr(0, c.limit)) << c.name;
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << c.name;
        std::vector<std::string> names;
        for (auto const& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().native());
        EXPECT_EQ(names, std::vector<std::string> { path.filename().native() }) << c.name;
        // Without the limit, the name is still taken.
        EXPECT_EQ(write(), contract_error()) << c.name;
        EXPECT_EQ(file_text(path), full.substr(0, c.limit)) << c.name;
    }
}

// Writers killed at arbitrary moments: each name holds nothing, or the
// beginning of the record (the whole of it once the write is done), and a
// name once made stays taken. No file appears under any other name.
TEST(RecordFiles, KilledWriterLeavesItsFileUnderTheNameOnly)
{
    TempHome home;
    auto folder = private_folder(home);
    Json record = Json::object();
    record["payload"] = std::string(4u << 20, 'p');
    auto expected = quillmere::common::dump_json(record);
    int absent = 0;
    std::vector<std::string> made;
    for (int round = 0; round < 16; ++round) {
        auto path = folder / ("record-" + std::to_string(round) + ".v3.json");
        pid_t writer = ::fork();
        if (writer == 0) {
            (void)write_new_json(path, record);
            ::_exit(0);
        }
        ::usleep(static_cast<useconds_t>(round * 2500));
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
        if (!fs::exists(fs::symlink_status(path))) {
            ++absent;
            continue;
        }
        made.push_back(path.filename().native());
        auto text = file_text(path);
        EXPECT_EQ(text, expected.substr(0, text.size())) << "round " << round;
        EXPECT_EQ(failure_of(write_new_json(path, record)), contract_error()) << "round " << round;
    }
    // The earliest kill comes before the writer has made its file.
    EXPECT_GT(absent, 0);
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().native());
    std::ranges::sort(names);
    std::ranges::sort(made);
    EXPECT_EQ(names, made);
}
