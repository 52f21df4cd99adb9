/*
 * Checks the commands that open, reveal and save received files, and the one that acts on a file
 * by resource reference or transfer id. Small shell scripts take the place of the desktop's opener
 * and revealer and log the path they are given, while a panel callback answers with a chosen save
 * path. Tests then look at those logs, the files on disk and their extended attributes. The
 * handler is rebuilt after the programs or the panel change, whereas the save choice is read each
 * time the panel is asked. Tests that look resources up call serve() first.
 */
#include "app/testing/standin_orvik_fixture.h"
#include "common/files.h"
#include "features/transfers/download_mark.h"
#include "gateway/lease_fixture.h"
#include "standin/local_resources.h"
#include "common/testing/test_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace quillmere::app {
namespace {

using testing::kRemovalRunning;

using quillmere::testing::read_text;
using quillmere::testing::write_text;
using quillmere::testing::mode_of;
using quillmere::testing::lines_of;

namespace fs = std::filesystem;
using common::Json;

constexpr char kNotInRecords[] = "That file isn't in this ORvik's records.";
constexpr char kNotSaved[] = "That copy wasn't saved. Try again.";
// Reads an attribute of the path itself, without following a link. Any failure gives nothing, be
// it an absent file, an absent attribute or a value longer than the buffer.
std::optional<std::string> attribute(fs::path const& path, char const* name)
{
    char buffer[256];
    auto size = ::lgetxattr(path.c_str(), name, buffer, sizeof buffer);
    if (size < 0)
        return std::nullopt;
    // The value has no terminating zero, so its length has to come from the call.
    return std::string(buffer, static_cast<std::size_t>(size));
}

// Creates the attribute or replaces it. The test folder has to be on a file system that stores
// user attributes, or the assertion fails here.
void set_attribute(fs::path const& path, char const* name, std::string const& value)
{
    ASSERT_EQ(::setxattr(path.c_str(), name, value.data(), value.size(), 0), 0) << name;
}

// Matched against the whole mark: flags 0081, a second field of at least eight lowercase hex
// digits, the name Quillmere and an empty last field.
const std::regex kFreshMark("0081;[0-9a-f]{8,};Quillmere;");

// Received files of orvik "o1": open, reveal and save a copy through the
// handler, with recording programs as opener and revealer, a save panel
// that answers what the test chose, and the stand-in for resource lookups.
class LocalFilesTest : public testing::StandinOrvikTest {
protected:
    fs::path home = daemon_link::orvik_root_dir().parent_path();
    fs::path temp = daemon_link::orvik_root_dir() / "tmp";
    // Points temporary files at a folder of this test, so private_folders() sees no folders made
    // by other programs. It uses `temp`, which therefore has to be declared above it.
    quillmere::testing::ScopedEnv tmpdir { "TMPDIR", temp.string() };
    fs::path opened_log = daemon_link::orvik_root_dir() / "opened.log";
    fs::path revealed_log = daemon_link::orvik_root_dir() / "revealed.log";
    std::optional<std::string> save_as; // nothing: the owner cancels
    // The names offered to the panel, in order. Empty means that no panel was shown.
    std::vector<std::string> suggested;
    // The callback reads `save_as` when the panel is asked, so a test can change its choice
    // without rebuilding the handler.
    platform::AnsweringSavePanel panel { [this](std::string const& name) -> platform::SaveChoice {
        suggested.push_back(name);
        return save_as;
    } };

    void SetUp() override
    {
        StandinOrvikTest::SetUp();
        fs::create_directories(temp);
        // Programs and panel are set before the rebuild, so that the new handler is made with
        // them.
        shell.files = { recorder("opener", opened_log), recorder("revealer", revealed_log) };
        shell.save_panel = &panel;
        shell.rebuild();
        // The text is 14 bytes long, and the transfer view test expects that number as
        // "file_size".
        write_text(incoming() / "ok.txt", "received bytes");
    }

    // A program that appends its one argument to `log`.
    std::string recorder(std::string const& name, fs::path const& log)
    {
        auto program = daemon_link::orvik_root_dir() / name;
        // One line is added for each run, so the number of lines is the number of runs. The log
        // path stands in single quotes and must not contain one itself.
        write_text(program, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n");
        // The handler starts this file as a program, which needs the execute permission.
        fs::permissions(program, fs::perms::owner_all);
        return program.string();
    }

    fs::path incoming() const { return data_dir("o1") / "transfers" / "incoming"; }
    fs::path released() const { return data_dir("o1") / "released"; }

    // Finds the folders made for opened copies by the start of their name, directly under `temp`.
    // An empty result means that none was made or that it was removed again.
    std::vector<fs::path> private_folders() const
    {
        std::vector<fs::path> out;
        for (auto const& entry : fs::directory_iterator(temp))
            if (entry.path().filename().string().starts_with("quillmere-open-"))
                out.push_back(entry.path());
        return out;
    }

    // Names directly in the folder that start with ".quillmere-". A save that is over, whether it
    // worked or not, should leave none beside its target.
    static std::vector<std::string> leftovers(fs::path const& folder)
    {
        std::vector<std::string> out;
        for (auto const& entry : fs::directory_iterator(folder)) {
            auto name = entry.path().filename().string();
            if (name.starts_with(".quillmere-"))
                out.push_back(name);
        }
        return out;
    }

    platform::InvokeResult action(Json args) { return call("desktop_local_resource_action", std::move(args)); }
};

TEST_F(LocalFilesTest, OpenRefusesEveryNameThatLeavesTheIncomingFiles)
{
    fs::create_directories(incoming() / "folder");
    write_text(data_dir("o1") / "ipc-token", "secret");
    // The first link leads to a real file outside the incoming folder, the second to nothing. Both
    // get the same answer as a name that does not exist.
    fs::create_symlink(data_dir("o1") / "ipc-token", incoming() / "token-link");
    fs::create_symlink(home / "nowhere", incoming() / "dangling");
    // Besides path parts and both kinds of slash, the names hold control characters: a tab, and
    // U+0085, which is the two bytes C2 85 in UTF-8.
    for (std::string name : { "", ".", "..", "a/b", "a\\b", "x\ty", "x\xC2\x85y", "folder", "token-link", "dangling",
                              "missing.txt", "/etc/passwd" }) {
        auto answer = call("desktop_open_local_file", Json { { "orvikId", "o1" }, { "fileName", name } });
        ASSERT_FALSE(answer) << name;
        EXPECT_EQ(answer.error(), kNotInRecords) << name;
    }
    // The opener creates its log on the first run, so an absent file proves that it was never
    // started.
    EXPECT_FALSE(fs::exists(opened_log));
    EXPECT_TRUE(private_folders().empty());
}

TEST_F(LocalFilesTest, OpenHandsTheOpenerAMarkedPrivateCopyAndLeavesTheOriginalAlone)
{
    // The spaces and the tab around the name are trimmed, and the answer gives the trimmed name.
    auto answer = call("desktop_open_local_file", Json { { "orvikId", "o1" }, { "fileName", "  ok.txt\t" } });
    ASSERT_TRUE(answer) << answer.error().dump();
    EXPECT_EQ(answer->dump(), R"({"status":"opened","file_name":"ok.txt"})");

    auto opened = lines_of(opened_log);
    ASSERT_EQ(opened.size(), 1u);
    fs::path copy = opened[0];
    EXPECT_EQ(copy.filename(), "ok.txt");
    // The copy has the form temp/quillmere-open-<16 hex digits>/ok.txt, so two steps up lead to
    // `temp`.
    EXPECT_EQ(copy.parent_path().parent_path(), temp);
    EXPECT_TRUE(std::regex_match(copy.parent_path().filename().string(), std::regex("quillmere-open-[0-9a-f]{16}")));
    EXPECT_EQ(mode_of(copy.parent_path()), 0700u);
    EXPECT_EQ(read_text(copy), "received bytes");
    auto mark = attribute(copy, features::transfers::kDownloadMarkAttribute);
    ASSERT_TRUE(mark);
    EXPECT_TRUE(std::regex_match(*mark, kFreshMark)) << *mark;
    // A mark on the original would change the next call, since a marked file is opened in place
    // and not copied.
    EXPECT_FALSE(attribute(incoming() / "ok.txt", features::transfers::kDownloadMarkAttribute));

    // A file that already carries the mark opens itself; a link to it
    // inside the folder opens the file it points at.
    set_attribute(incoming() / "ok.txt", features::transfers::kDownloadMarkAttribute, "0081;00000000;Other;");
    // Unlike the links in the refusal test, this one stays inside the incoming folder, so it is
    // accepted.
    fs::create_symlink(incoming() / "ok.txt", incoming() / "alias.txt");
    ASSERT_TRUE(call("desktop_open_local_file", Json { { "orvikId", "o1" }, { "fileName", "alias.txt" } }));
    opened = lines_of(opened_log);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(fs::path(opened[1]), fs::canonical(incoming() / "ok.txt"));
    // Still the one folder from the first call: the second open added a log line but no copy. The
    // mark named another program and was accepted all the same.
    EXPECT_EQ(private_folders().size(), 1u);
}

TEST_F(LocalFilesTest, ALaunchableFileNeverOpensInPlaceEvenWhenMarked)
{
    // Both files carry the mark that lets ok.txt open in place, so a copy here has to come from
    // the kind of file.
    for (std::string name : { "tool.sh", "launcher.desktop" }) {
        write_text(incoming() / name, "#!/bin/sh\n");
        set_attribute(incoming() / name, features::transfers::kDownloadMarkAttribute, "0081;00000000;Other;");
    }
    // Only the script gets execute permission. The other file counts as launchable without it.
    fs::permissions(incoming() / "tool.sh", fs::perms::owner_all);
    for (std::string name : { "tool.sh", "launcher.desktop" })
        ASSERT_TRUE(call("desktop_open_local_file", Json { { "orvikId", "o1" }, { "fileName", name } })) << name;
    auto opened = lines_of(opened_log);
    ASSERT_EQ(opened.size(), 2u);
    for (auto const& path : opened) {
        EXPECT_EQ(fs::path(path).parent_path().parent_path(), temp) << path;
        // No execute bit may be left for anyone. The script had mode 0700, so its copy must at
        // least have lost 0100.
        EXPECT_EQ(mode_of(path) & 0111, 0u) << path;
    }
}

TEST_F(LocalFilesTest, AFailingOpenerIsAnsweredAndItsPrivateCopyRemoved)
{
    // This program does nothing and exits with a failure, which stands for an opener that cannot
    // show the file.
    shell.files.opener = "/bin/false";
    shell.rebuild();
    auto answer = call("desktop_open_local_file", Json { { "orvikId", "o1" }, { "fileName", "ok.txt" } });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "That file couldn't be opened with your usual app.");
    // The copy was made for the opener, so it must not stay behind once the opener has failed.
    EXPECT_TRUE(private_folders().empty());

    // The opener is still the failing one, but the error text shows that the revealer was the
    // program used.
    shell.files.revealer = "/bin/false";
    shell.rebuild();
    auto reveal = call("desktop_reveal_local_file", Json { { "orvikId", "o1" }, { "fileName", "ok.txt" } });
    ASSERT_FALSE(reveal);
    EXPECT_EQ(reveal.error(), "That file's folder couldn't be opened.");
}

TEST_F(LocalFilesTest, RevealShowsTheFileItselfFromTheScopeAsGiven)
{
    write_text(released() / "kept.txt", "kept");
    struct Case {
        Json scope; // null: absent
        std::string name;
        std::optional<fs::path> shown;
    };
    // No scope and an empty one both mean the incoming files. Other scopes have to match exactly:
    // "Released" and " released" are refused, although spaces around a file name are trimmed. A
    // file is looked for in the named scope alone, so "ok.txt" is not found under "released".
    std::vector<Case> cases = {
        { Json(), "ok.txt", incoming() / "ok.txt" },
        { Json(""), "ok.txt", incoming() / "ok.txt" },
        { Json("incoming"), " ok.txt ", incoming() / "ok.txt" },
        { Json("released"), "kept.txt", released() / "kept.txt" },
        { Json("released"), "ok.txt", std::nullopt },
        { Json("Released"), "kept.txt", std::nullopt },
        { Json(" released"), "kept.txt", std::nullopt },
        { Json("elsewhere"), "ok.txt", std::nullopt },
    };
    // Counts the cases that succeed. Each has to add exactly one line to the log, so the expected
    // size goes from 1 to 4.
    std::size_t shown = 0;
    for (auto const& c : cases) {
        Json args { { "orvikId", "o1" }, { "fileName", c.name } };
        // A null scope leaves the key out of the arguments instead of sending a null.
        if (!c.scope.is_null())
            args["scope"] = c.scope;
        auto answer = call("desktop_reveal_local_file", args);
        if (!c.shown) {
            ASSERT_FALSE(answer) << c.scope << " " << c.name;
            EXPECT_EQ(answer.error(), kNotInRecords);
            continue;
        }
        ASSERT_TRUE(answer) << c.scope << " " << answer.error().dump();
        Json expected { { "status", "revealed" }, { "file_name", std::string(daemon_link::trim_unicode(c.name)) } };
        EXPECT_EQ(*answer, expected);
        auto revealed = lines_of(revealed_log);
        ASSERT_EQ(revealed.size(), ++shown);
        // The revealer gets the real path of the file itself, not that of a private copy.
        EXPECT_EQ(fs::path(revealed.back()), fs::canonical(*c.shown));
    }
    EXPECT_FALSE(fs::exists(opened_log));
}

TEST_F(LocalFilesTest, SaveWritesOnePrivateMarkedCopyUnderTheChosenName)
{
    auto folder = home / "Saved";
    fs::create_directories(folder);
    // The chosen name differs from the suggested one on purpose. The file is written as
    // "mine.txt", while panel and answer both speak of "ok.txt".
    save_as = (folder / "mine.txt").string();
    auto answer = call("desktop_save_local_file_copy", Json { { "orvikId", "o1" }, { "fileName", " ok.txt" } });
    ASSERT_TRUE(answer) << answer.error().dump();
    EXPECT_EQ(answer->dump(), R"({"status":"saved","file_name":"ok.txt"})");
    EXPECT_EQ(suggested, std::vector<std::string> { "ok.txt" });
    // A single entry shows that no temporary file was left next to the copy.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    EXPECT_EQ(read_text(folder / "mine.txt"), "received bytes");
    // A new file is readable and writable by its owner alone. A replaced file keeps its earlier
    // mode, as the next test shows.
    EXPECT_EQ(mode_of(folder / "mine.txt"), 0600u);
    auto mark = attribute(folder / "mine.txt", features::transfers::kDownloadMarkAttribute);
    ASSERT_TRUE(mark);
    EXPECT_TRUE(std::regex_match(*mark, kFreshMark)) << *mark;
    EXPECT_FALSE(attribute(incoming() / "ok.txt", features::transfers::kDownloadMarkAttribute));
}

TEST_F(LocalFilesTest, SaveReplacingAFileKeepsItsProtectionAndOnlyTheKeptMarkBits)
{
    auto folder = home / "Saved";
    struct Case {
        std::string earlier_mark;
        std::string flags;
    };
    // Read as hex, 0083 is 0081 with bit 0002 added, and that bit is kept. In 0041 the bit 0040 is
    // dropped and the result is 0081. Flags that are no hex number give the plain 0081 as well.
    for (auto const& c : std::vector<Case> { { "0083;00000001;Other;", "0083" },
                                             { "0041;00000001;Other;", "0081" },
                                             { "zz;00000001;Other;", "0081" } }) {
        auto target = folder / "report.txt";
        // Longer than the 14 new bytes, so a write that left the old tail in place would show up
        // in the comparison.
        write_text(target, "old contents that are longer");
        // Different from the 0600 of a newly made copy, which makes a kept mode recognisable.
        fs::permissions(target, fs::perms(0644));
        // An attribute that has nothing to do with the mark, to show that replacing the contents
        // keeps it.
        set_attribute(target, "user.colour", "blue");
        set_attribute(target, features::transfers::kDownloadMarkAttribute, c.earlier_mark);
        save_as = target.string();
        auto answer = call("desktop_save_local_file_copy", Json { { "orvikId", "o1" }, { "fileName", "ok.txt" } });
        ASSERT_TRUE(answer) << answer.error().dump();
        EXPECT_EQ((*answer)["status"], "saved");
        EXPECT_EQ(read_text(target), "received bytes");
        EXPECT_EQ(mode_of(target), 0644u);
        EXPECT_EQ(attribute(target, "user.colour"), "blue");
        auto mark = attribute(target, features::transfers::kDownloadMarkAttribute);
        ASSERT_TRUE(mark);
        // The flags and the program name are checked. "Other" has to be gone, while the second
        // field is left open.
        EXPECT_TRUE(mark->starts_with(c.flags + ";") && mark->ends_with(";Quillmere;")) << *mark;
        EXPECT_TRUE(leftovers(folder).empty());
    }
}

TEST_F(LocalFilesTest, SaveAnswersCancelledAndRefusesAFolder)
{
    auto folder = home / "Saved";
    fs::create_directories(folder / "sub");
    // With no choice the panel answers as if the owner had cancelled. That is a successful answer
    // with its own status and not an error.
    save_as.reset();
    auto cancelled = call("desktop_save_local_file_copy", Json { { "orvikId", "o1" }, { "fileName", "ok.txt" } });
    ASSERT_TRUE(cancelled) << cancelled.error().dump();
    EXPECT_EQ(cancelled->dump(), R"({"status":"cancelled"})");

    save_as = (folder / "sub").string();
    auto refused = call("desktop_save_local_file_copy", Json { { "orvikId", "o1" }, { "fileName", "ok.txt" } });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kNotSaved);
    // The folder must not be taken as a place to put the file into, so it has to stay empty.
    EXPECT_TRUE(fs::is_empty(folder / "sub"));
    EXPECT_TRUE(leftovers(folder).empty());

    // An unknown file is refused before any panel.
    suggested.clear();
    // The list was emptied just before, because the two saves above had already offered a name.
    auto unknown = call("desktop_save_local_file_copy", Json { { "orvikId", "o1" }, { "fileName", "nope.txt" } });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), kNotInRecords);
    EXPECT_TRUE(suggested.empty());
}

TEST_F(LocalFilesTest, SaveWaitsForNoPanelWhileARemovalHoldsTheLease)
{
    ASSERT_TRUE(gateway::testing::hold_removal_lease());
    // A choice is set although no panel is expected. If one were shown, the save could go ahead
    // and the checks below would notice.
    save_as = (home / "never.txt").string();
    auto refused = call("desktop_save_local_file_copy", Json { { "orvikId", "o1" }, { "fileName", "ok.txt" } });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kRemovalRunning);
    EXPECT_TRUE(suggested.empty());
    EXPECT_FALSE(fs::exists(home / "never.txt"));
}

TEST_F(LocalFilesTest, ResourceActionsActOnTheFileTheDaemonResolves)
{
    serve();
    auto ref = standin::local_resource_ref("o1", "transfers/incoming", "ok.txt");

    // Spaces around the reference and the action are trimmed before use.
    auto opened = action(Json { { "orvikId", "o1" }, { "resourceRef", " " + ref + " " }, { "action", " open " } });
    ASSERT_TRUE(opened) << opened.error().dump();
    EXPECT_EQ(opened->dump(), R"({"status":"opened","file_name":"ok.txt"})");
    auto copies = lines_of(opened_log);
    ASSERT_EQ(copies.size(), 1u);
    // The file has no mark, so this route also hands the opener a private copy. The reveal below
    // passes the path of the original.
    EXPECT_EQ(fs::path(copies[0]).parent_path().parent_path(), temp);

    auto revealed = action(Json { { "orvikId", "o1" }, { "resourceRef", ref }, { "action", "reveal" } });
    ASSERT_TRUE(revealed) << revealed.error().dump();
    EXPECT_EQ(revealed->dump(), R"({"status":"revealed","file_name":"ok.txt"})");
    EXPECT_EQ(lines_of(revealed_log), std::vector<std::string> { (incoming() / "ok.txt").string() });

    save_as = (home / "copy.txt").string();
    auto saved = action(Json { { "orvikId", "o1" }, { "resourceRef", ref }, { "action", "save_a_copy" } });
    ASSERT_TRUE(saved) << saved.error().dump();
    EXPECT_EQ(saved->dump(), R"({"status":"saved","file_name":"ok.txt"})");
    EXPECT_EQ(read_text(home / "copy.txt"), "received bytes");
    EXPECT_EQ(suggested, std::vector<std::string> { "ok.txt" });

    // By exact transfer id: the transfer view gives the reference first.
    write_text(data_dir("o1") / "transfers.json",
               Json { { "transfers", { { "c1", Json::array({ { { "transfer_id", "t-1" }, { "direction", "incoming" },
                                                                { "file_name", "ok.txt" } } }) } } } }
                   .dump());
    // No reference is given here. The transfer id leads to the entry for "ok.txt", and its
    // reference is then used for the reveal.
    auto by_transfer = action(Json { { "orvikId", "o1" }, { "transferId", "t-1" }, { "action", "reveal" } });
    ASSERT_TRUE(by_transfer) << by_transfer.error().dump();
    EXPECT_EQ(by_transfer->dump(), R"({"status":"revealed","file_name":"ok.txt"})");
}

TEST_F(LocalFilesTest, ResourceActionRefusesBeforeLookingAnythingUp)
{
    struct Case {
        Json args;
        std::string answer;
    };
    // The order of the checks shows in the answers. The first two cases name an unknown ORvik and
    // are still refused for their action, and "Open" fails because case matters. Exactly one of
    // reference and transfer id is needed: none, a blank one and both together get the same text.
    std::vector<Case> cases = {
        { { { "orvikId", "nobody" }, { "resourceRef", "r" }, { "action", "Open" } }, "Choose a file action from the card." },
        { { { "orvikId", "nobody" }, { "resourceRef", "r" }, { "action", "delete" } }, "Choose a file action from the card." },
        { { { "orvikId", "o1" }, { "resourceRef", "  " }, { "action", "open" } }, "Choose one exact file to act on." },
        { { { "orvikId", "o1" }, { "action", "open" } }, "Choose one exact file to act on." },
        { { { "orvikId", "o1" }, { "resourceRef", "r" }, { "transferId", "t" }, { "action", "open" } },
          "Choose one exact file to act on." },
        { { { "orvikId", " " }, { "resourceRef", "r" }, { "action", "open" } }, "Choose an ORvik first." },
    };
    for (auto const& c : cases) {
        auto answer = action(c.args);
        ASSERT_FALSE(answer) << c.args;
        EXPECT_EQ(answer.error(), c.answer) << c.args;
    }
    // No request was sent for any case, so the arguments alone were enough to refuse them.
    EXPECT_TRUE(standin::testing::read_log("http").empty());
}

TEST_F(LocalFilesTest, AnUnavailableFileIsAnAnswerWithoutAdmissionOrPanel)
{
    serve();
    ASSERT_TRUE(gateway::testing::hold_removal_lease());
    script(Json::array({ Json { { "path", "/api/v1/local-resource/resolve" }, { "times", 1 },
                                { "body", { { "data", { { "status", "unavailable" }, { "reason", " moved " },
                                                        { "message", " It moved. " } } } } } } }));
    auto answer = action(Json { { "orvikId", "o1" }, { "resourceRef", "rr-x" }, { "action", "save_a_copy" } });
    ASSERT_TRUE(answer) << answer.error().dump();
    // The lease is held, yet this is an answer and not a refusal: with no file to copy, the
    // admission is not asked for.
    EXPECT_EQ(answer->dump(), R"({"status":"unavailable","reason":"moved","message":"It moved."})");
    EXPECT_TRUE(suggested.empty());

    // A file that is here still needs the admission to be copied.
    auto ref = standin::local_resource_ref("o1", "transfers/incoming", "ok.txt");
    // Same action under the same lease, but now the file exists, so the refusal comes from the
    // lease. It still comes before the panel.
    auto refused = action(Json { { "orvikId", "o1" }, { "resourceRef", ref }, { "action", "save_a_copy" } });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kRemovalRunning);
    EXPECT_TRUE(suggested.empty());
}

TEST_F(LocalFilesTest, ADaemonPathIsUsedOnlyWhenItIsAnAbsoluteRegularFile)
{
    serve();
    fs::create_directories(home / "dir");
    // A relative path, a folder, a path with nothing there and an empty one. The rest of the
    // scripted reply is in order, so the path alone causes the error.
    for (std::string path : std::vector<std::string> { "relative/ok.txt", (home / "dir").string(), (home / "missing").string(), "" }) {
        script(Json::array({ Json { { "path", "/api/v1/local-resource/resolve" },
                                    { "body", { { "data", { { "status", "resolved" }, { "path", path },
                                                            { "file_name", "x" } } } } } } }));
        auto answer = action(Json { { "orvikId", "o1" }, { "resourceRef", "r" }, { "action", "open" } });
        ASSERT_FALSE(answer) << path;
        EXPECT_EQ(answer.error(), "The file response was not readable. Check the card again.") << path;
    }
    EXPECT_FALSE(fs::exists(opened_log));
}

TEST_F(LocalFilesTest, TheTransferViewHasItsKeysInOrder)
{
    serve();
    write_text(data_dir("o1") / "transfers.json",
               Json { { "transfers", { { "c1", Json::array({ { { "transfer_id", "t-1" }, { "file_name", "ok.txt" } },
                                                             { { "transfer_id", "t-2" }, { "file_name", "gone.txt" } } }) } } } }
                   .dump());
    auto ref = standin::local_resource_ref("o1", "transfers/incoming", "ok.txt");
    struct Case {
        std::string transfer_id;
        std::string answer; // a view, or a failure text
        bool ok;
    };
    // The first id is trimmed before the lookup. The second belongs to a file that is not on disk,
    // which is a view with state "missing" and nulls, not an error. A blank id is an error.
    std::vector<Case> cases = {
        { " t-1 ", R"({"state":"available","message":"","file_name":"ok.txt","file_size":14,"resource_ref":")" + ref + "\"}", true },
        { "t-2", R"({"state":"missing","message":"That file is no longer on this computer.","file_name":null,"file_size":null,"resource_ref":null})", true },
        { "  ", "Choose a saved file to check.", false },
    };
    for (auto const& c : cases) {
        auto answer = call("desktop_transfer_local_resource", Json { { "orvikId", "o1" }, { "transferId", c.transfer_id } });
        // Checked first, because the next line reads either the value or the error, depending on
        // the case.
        ASSERT_EQ(answer.has_value(), c.ok) << c.transfer_id;
        EXPECT_EQ(c.ok ? answer->dump() : answer.error().get<std::string>(), c.answer);
    }

    // The daemon's values pass through as given; only the reference is trimmed.
    struct Scripted {
        Json data;
        std::string answer;
    };
    // The size given as the text "12" stays a text and is not turned into a number, and an absent
    // file name becomes null. A blank reference or a status other than exactly "available" gives
    // one common text, and a reason sent along does not reach the caller.
    std::vector<Scripted> scripted = {
        { { { "status", "available" }, { "resource_ref", " r1 " }, { "file_size", "12" } },
          R"({"state":"available","message":"","file_name":null,"file_size":"12","resource_ref":"r1"})" },
        { { { "status", "available" }, { "resource_ref", "  " } }, "That saved file is not available yet." },
        { { { "status", "Available" }, { "resource_ref", "r1" } }, "That saved file is not available yet." },
        { { { "status", "unavailable" }, { "reason", "gone" } }, "That saved file is not available yet." },
    };
    for (auto const& s : scripted) {
        script(Json::array({ Json { { "path", "/api/v1/local-resource/transfer" }, { "body", { { "data", s.data } } } } }));
        auto answer = call("desktop_transfer_local_resource", Json { { "orvikId", "o1" }, { "transferId", "t-9" } });
        // View and error text can share one field, since a view is a JSON object and the error is
        // a plain sentence, so they cannot be mistaken for each other.
        EXPECT_EQ(answer ? answer->dump() : answer.error().get<std::string>(), s.answer) << s.data;
    }
}

}
}
