#include "app/testing/answering_dialogs.h"
#include "app/testing/standin_orvik_fixture.h"
#include "common/files.h"
#include "gateway/lease_fixture.h"
#include "common/testing/test_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sys/stat.h>

namespace quillmere::app {
namespace {

using testing::kRemovalRunning;

using quillmere::testing::write_text;
using quillmere::testing::read_text;
using quillmere::testing::lines_of;

namespace fs = std::filesystem;
using common::Json;

// The files of a task on orvik "o1"'s owner line, against the stand-in: a
// seeded line whose rows carry the daemon's location and digest, a
// recording opener and revealer, and a save panel answering the test's
// choice.
class TaskFilesTest : public testing::StandinOrvikTest {
protected:
    // Members are initialised in declaration order, after the base fixture's constructor and
    // before SetUp. temp must stay above tmpdir, which reads it.
    fs::path home = daemon_link::orvik_root_dir().parent_path();
    fs::path temp = daemon_link::orvik_root_dir() / "tmp";
    // The variable is set before the folder exists; SetUp creates the folder.
    quillmere::testing::ScopedEnv tmpdir { "TMPDIR", temp.string() };
    fs::path opened_log = daemon_link::orvik_root_dir() / "opened.log";
    std::optional<std::string> save_as; // nothing: the owner cancels
    // The lambda reads save_as when the panel is asked, not when it is built, so a test can change
    // the choice between two calls without rebuilding the shell.
    platform::AnsweringSavePanel panel { [this](std::string const&) -> platform::SaveChoice { return save_as; } };
    fs::path stored = daemon_link::orvik_root_dir() / "store" / "kept.bin";

    void SetUp() override
    {
        StandinOrvikTest::SetUp();
        fs::create_directories(temp);
        // The opener comes first and the revealer second. Both append to the same log, so a logged
        // line tells which path was handed over but not which of the two programs received it.
        shell.files = { recorder("opener", "exit 0"), recorder("revealer", "exit 0") };
        shell.save_panel = &panel;
        shell.rebuild();
        // These ten bytes agree with the size_bytes of 10 that row() claims.
        write_text(stored, "task bytes");
        serve();
    }

    // A program that logs its one argument, then runs `tail`.
    std::string recorder(std::string const& name, std::string const& tail)
    {
        // The tail is the script's last command and so decides its exit status: "exit 0" plays a
        // working app, "exit 3" a failing one. The argument is logged before that, so even a
        // failing program leaves its line. Quoting "$1" keeps a path with spaces whole, and the
        // log's path sits in single quotes, so it must not contain one itself.
        auto program = daemon_link::orvik_root_dir() / name;
        write_text(program, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_log.string() + "'\n" + tail + "\n");
        // The script is run as a program, so it needs the execute bit, which a freshly written
        // text file normally lacks.
        fs::permissions(program, fs::perms::owner_all);
        return program.string();
    }

    static Json row(std::string const& ref, std::string const& name, std::string const& location,
                    std::string const& status = "available")
    {
        // A status other than "available" gets an empty action list. The digest is 64 times the
        // letter e, a filler that is not computed from the stored bytes.
        return Json { { "ref_id", ref }, { "task_id", "n1" }, { "role", "order_attachment" }, { "file_name", name },
                      { "size_bytes", 10 }, { "status", status },
                      { "actions", status == "available" ? Json::array({ "open", "reveal", "save_a_copy" }) : Json::array() },
                      { "added_by", "owner" }, { "task_label", "Read it" }, { "location", location },
                      { "digest", std::string(64, 'e') } };
    }

    void seed(Json files)
    {
        // The line holds a single note whose note_id is the task_id that row() writes, so the rows
        // and the note belong together.
        write_text(data_dir("o1") / "owner-line.json",
                   Json { { "notes", Json::array({ { { "note_id", "n1" }, { "created_at", 1700000000 },
                                                     { "direction", "order" }, { "body", "Read it" },
                                                     { "files", std::move(files) } } }) } }
                       .dump());
    }

    platform::InvokeResult act(std::string const& ref, std::string const& action)
    {
        // The action goes out exactly as given, spaces and case included, so that tests can see
        // how the command itself treats them.
        return call("desktop_owner_task_file_action",
                    Json { { "orvikId", "o1" }, { "refId", ref }, { "taskId", "n1" }, { "action", action } });
    }

    // Compared before and after a call, this count shows whether the command went to the daemon at
    // all.
    std::size_t requests() const { return standin::testing::read_log("http").size(); }

    std::vector<fs::path> private_folders() const
    {
        // Looks at the top level of the redirected temporary folder, which must exist or the
        // iterator throws. The order of directory entries is unspecified, so index 0 means
        // something only once the size is known to be one.
        std::vector<fs::path> out;
        for (auto const& entry : fs::directory_iterator(temp))
            if (entry.path().filename().string().starts_with("quillmere-open-"))
                out.push_back(entry.path());
        return out;
    }
};

// The seeded rows hold more than the nine public fields and have no message. Comparing the dump
// pins the field order as well as the values, and shows a missing message as null rather than left
// out.
TEST_F(TaskFilesTest, TheListCarriesExactlyTheNineFieldsAndNeedsOneTaskOrOneFile)
{
    Json odd = row("tf-2", "b.txt", stored.string());
    odd.erase("message");
    seed(Json::array({ row("tf-1", "a.txt", stored.string()), odd }));
    // Three ways to break the rule of exactly one selector: both given, both blank (a space and a
    // tab count as nothing), and neither given. The unchanged request count shows that the refusal
    // comes before the daemon is asked.
    for (auto const& args : { Json { { "orvikId", "o1" }, { "taskId", "n1" }, { "refId", "tf-1" } },
                              Json { { "orvikId", "o1" }, { "taskId", " " }, { "refId", "\t" } },
                              Json { { "orvikId", "o1" } } }) {
        auto before = requests();
        auto refused = call("desktop_owner_task_files", args);
        ASSERT_FALSE(refused) << args;
        EXPECT_EQ(refused.error(), "Choose one exact task or one exact file to look up.");
        EXPECT_EQ(requests(), before) << args;
    }

    // The spaces around n1 must not stop the task from being found.
    auto listed = call("desktop_owner_task_files", Json { { "orvikId", "o1" }, { "taskId", " n1 " } });
    ASSERT_TRUE(listed) << listed.error().dump();
    ASSERT_EQ((*listed)["count"], 2);
    auto const& first = (*listed)["files"][0];
    EXPECT_EQ(first.dump(), R"({"ref_id":"tf-1","task_id":"n1","role":"order_attachment","file_name":"a.txt",)"
                            R"("size_bytes":10,"status":"available","message":null,"actions":["open","reveal","save_a_copy"],)"
                            R"("added_by":"owner"})");
    EXPECT_TRUE((*listed)["files"][1]["message"].is_null());
    // Both rows were seeded with a location and a digest. The whole answer is searched, so neither
    // may slip out under another field.
    EXPECT_EQ(listed->dump().find(stored.string()), std::string::npos);
    EXPECT_EQ(listed->dump().find("digest"), std::string::npos);

    // By reference; and an element that is no object gives nine nulls.
    script(Json::array({ Json { { "path", "/api/v1/owner-line/task-files" }, { "times", 1 },
                                { "body", { { "files", Json::array({ 7 }) } } } } }));
    // The bad element 7 is kept as a row of nulls and still counted, so the count stays 1.
    auto by_ref = call("desktop_owner_task_files", Json { { "orvikId", "o1" }, { "refId", "tf-1" } });
    ASSERT_TRUE(by_ref) << by_ref.error().dump();
    EXPECT_EQ(by_ref->dump(), R"({"files":[{"ref_id":null,"task_id":null,"role":null,"file_name":null,"size_bytes":null,)"
                              R"("status":null,"message":null,"actions":null,"added_by":null}],"count":1})");
    // Here files is text instead of an array. That fails the whole call, unlike a bad element
    // inside a proper array.
    script(Json::array({ Json { { "path", "/api/v1/owner-line/task-files" }, { "times", 1 },
                                { "body", { { "files", "none" } } } } }));
    auto unreadable = call("desktop_owner_task_files", Json { { "orvikId", "o1" }, { "refId", "tf-1" } });
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), "The file list was not readable. Try again.");
}

TEST_F(TaskFilesTest, OnlyTheThreeVerbsAreTakenAndNothingIsResolvedForAnotherWord)
{
    seed(Json::array({ row("tf-1", "a.txt", stored.string()) }));
    auto before = requests();
    // "Open" shows that case matters and "save" that a shortened verb is not accepted. The count
    // is taken once around the loop, so a request made for any of the four words would show.
    for (std::string word : { "Open", "save", "delete", "" }) {
        auto refused = act("tf-1", word);
        ASSERT_FALSE(refused) << word;
        EXPECT_EQ(refused.error(), "Choose a file action from the task.") << word;
    }
    EXPECT_EQ(requests(), before);
    // Surrounding spaces are tolerated, so this is the plain "open".
    auto opened = act("tf-1", " open ");
    ASSERT_TRUE(opened) << opened.error().dump();
    EXPECT_EQ(opened->dump(), R"({"status":"opened","file_name":"a.txt"})");
}

TEST_F(TaskFilesTest, OpenHandsOverAPrivateCopyUnderASafeName)
{
    seed(Json::array({ row("tf-1", "../x\ny", stored.string()) }));
    auto opened = act("tf-1", "open");
    ASSERT_TRUE(opened) << opened.error().dump();
    // A line feed left in the file name would split the logged path and show up here as a second
    // line.
    auto handed = lines_of(opened_log);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_NE(handed[0], stored.string());
    auto folders = private_folders();
    ASSERT_EQ(folders.size(), 1u);
    // regex_match has to cover the whole name: the prefix, then exactly sixteen lower-case hex
    // digits.
    EXPECT_TRUE(std::regex_match(folders[0].filename().string(), std::regex("quillmere-open-[0-9a-f]{16}")));
    struct stat st {};
    ASSERT_EQ(::stat(folders[0].c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions. 0700 leaves the folder to its
    // owner, with nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // In "../x\ny" the slash and the line feed each turn into an underscore while the two dots
    // stay, giving ".._x_y". Without a slash the name cannot lead out of the private folder.
    EXPECT_EQ(handed[0], (folders[0] / ".._x_y").string());
    // The distance to the end iterator counts the entries: the copy lies alone in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folders[0]), fs::directory_iterator()), 1);
    EXPECT_EQ(read_text(folders[0] / ".._x_y"), "task bytes");

    // Reveal shows a copy too, never the daemon's file.
    ASSERT_TRUE(act("tf-1", "reveal"));
    EXPECT_NE(lines_of(opened_log).back(), stored.string());
    // The reveal made a folder of its own instead of reusing the first, and the folder from the
    // open is still there after its command returned.
    EXPECT_EQ(private_folders().size(), 2u);
}

TEST_F(TaskFilesTest, AFailingOpenerLeavesNoFolderAndADismissedSaveWritesNothing)
{
    // A non-zero exit counts as a failed open, and the private copy made for it has to be gone
    // afterwards. The revealer is just a placeholder here, since this test does not reveal.
    shell.files = { recorder("failing-opener", "exit 3"), "/bin/true" };
    shell.rebuild();
    seed(Json::array({ row("tf-1", "a.txt", stored.string()) }));
    auto failed = act("tf-1", "open");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "That file couldn't be opened with your usual app.");
    EXPECT_TRUE(private_folders().empty());

    // save_as still holds nothing, so the panel reports a cancel. That is a successful call with
    // its own status, not an error.
    auto cancelled = act("tf-1", "save_a_copy");
    ASSERT_TRUE(cancelled) << cancelled.error().dump();
    EXPECT_EQ(cancelled->dump(), R"({"status":"cancelled"})");

    save_as = (home / "copy.bin").string();
    auto saved = act("tf-1", "save_a_copy");
    ASSERT_TRUE(saved) << saved.error().dump();
    // The answer names the task's file, a.txt, not the copy.bin the owner chose.
    EXPECT_EQ(saved->dump(), R"({"status":"saved","file_name":"a.txt"})");
    EXPECT_EQ(read_text(home / "copy.bin"), "task bytes");
}

TEST_F(TaskFilesTest, TheAdmissionIsTakenOnlyForAResolvedFile)
{
    seed(Json::array({ row("tf-1", "a.txt", stored.string()), row("tf-2", "b.txt", stored.string(), "blocked") }));
    // The lease is held before both calls. The blocked file still gets its ordinary "unavailable"
    // answer, so the file's status is settled before admission is asked for; the available file
    // gets that far and is refused.
    ASSERT_TRUE(gateway::testing::hold_removal_lease());
    auto blocked = act("tf-2", "open");
    ASSERT_TRUE(blocked) << blocked.error().dump();
    EXPECT_EQ((*blocked)["status"], "unavailable");
    EXPECT_EQ((*blocked)["reason"], "blocked");

    auto refused = act("tf-1", "open");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kRemovalRunning);
    // The log comes into being with the first program run, so its absence proves that nothing was
    // launched. No private copy was begun either.
    EXPECT_FALSE(fs::exists(opened_log));
    EXPECT_TRUE(private_folders().empty());
}

TEST_F(TaskFilesTest, AResolvedPathIsReadByTheActionThatSaysWhenItIsNoFileHere)
{
    seed(Json::array({ row("tf-1", "a.txt", stored.string()) }));
    auto pipe = home / "pipe";
    // A named pipe exists on disk but is no regular file. A plain blocking open for reading would
    // wait for a writer, so code that skipped the file type check could hang here.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directories(home / "dir");
    // The scripted reply decides the path, so the daemon can claim "resolved" for places that the
    // seeded row does not name.
    auto resolving = [&](std::string const& path) {
        script(Json::array({ Json { { "path", "/api/v1/owner-line/task-file/resolve" }, { "times", 1 },
                                    { "body", { { "data", { { "status", "resolved" }, { "path", path },
                                                            { "file_name", "a.txt" } } } } } } }));
    };
    // With a destination chosen, a failing save below is due to its source and not to a cancelled
    // panel.
    save_as = (home / "copy.bin").string();
    struct Case {
        std::string path;
        std::string action;
        std::string said;
    };
    // The wording depends on the path and on the action. A relative path is an unreadable response
    // for save and open alike. A missing path, a folder or a pipe is "not in records" when saving,
    // but a failed private copy when opening or revealing.
    std::string const not_readable = "The file response was not readable. Open the task again.";
    std::string const no_copy = "Quillmere couldn't make a private copy of that file to open. Try again.";
    std::string const not_in_records = "That file isn't in this ORvik's records.";
    Case const cases[] = {
        // A path that means nothing outside the daemon's own folder.
        { "relative/a.txt", "save_a_copy", not_readable },
        { "relative/a.txt", "open", not_readable },
        { (home / "missing").string(), "save_a_copy", not_in_records },
        { (home / "missing").string(), "open", no_copy },
        { (home / "missing").string(), "reveal", no_copy },
        { (home / "dir").string(), "save_a_copy", not_in_records },
        { (home / "dir").string(), "open", no_copy },
        { pipe.string(), "save_a_copy", not_in_records },
        { pipe.string(), "reveal", no_copy },
    };
    for (auto const& c : cases) {
        resolving(c.path);
        auto answer = act("tf-1", c.action);
        ASSERT_FALSE(answer) << c.path << " " << c.action;
        EXPECT_EQ(answer.error(), c.said) << c.path << " " << c.action;
    }
    // The destination must not appear, not even empty, when its source could not be read.
    EXPECT_FALSE(fs::exists(home / "copy.bin"));
    EXPECT_TRUE(private_folders().empty());
    // The data member is text instead of an object. That gets a different message from the one for
    // a relative path inside a proper object.
    script(Json::array({ Json { { "path", "/api/v1/owner-line/task-file/resolve" }, { "times", 1 },
                                { "body", { { "data", "resolved" } } } } }));
    auto no_data = act("tf-1", "open");
    ASSERT_FALSE(no_data);
    EXPECT_EQ(no_data.error(), "The file response was not readable. Check the card again.");
    EXPECT_FALSE(fs::exists(opened_log));
}

TEST_F(TaskFilesTest, ATellFilesCopiesOfItsFilesAndTheDaemonGrantsOnlyListedActions)
{
    auto source = home / "outside" / "a.txt";
    write_text(source, "hello");
    auto told = call("desktop_owner_line_tell", Json { { "orvikId", "o1" }, { "body", "Look\nat this" },
                                                       { "files", Json::array({ { { "path", source.string() } } }) } });
    ASSERT_TRUE(told) << told.error().dump();
    auto line = common::parse_json(*common::read_file(data_dir("o1") / "owner-line.json"));
    ASSERT_TRUE(line);
    // The new note is the last one on the line. Its label is the first line of the body, "Look",
    // and its size is the five bytes of "hello".
    auto const& file = (*line)["notes"].back()["files"][0];
    EXPECT_EQ(file["file_name"], "a.txt");
    EXPECT_EQ(file["task_label"], "Look");
    EXPECT_EQ(file["size_bytes"], 5);
    EXPECT_NE(file["location"], source.string());
    // Removing the original before listing shows that the file's status does not hang on the
    // owner's copy staying in place.
    fs::remove(source);
    auto listed = call("desktop_owner_task_files", Json { { "orvikId", "o1" }, { "refId", file["ref_id"] } });
    ASSERT_TRUE(listed) << listed.error().dump();
    EXPECT_EQ((*listed)["files"][0]["status"], "available");
}

TEST_F(TaskFilesTest, ThePickerAnswersTheChosenFilesClassifiedInItsOrder)
{
    testing::AnsweringDialogs dialogs;
    shell.dialogs = &dialogs;
    shell.rebuild();
    auto file = home / "picked" / "a.txt";
    write_text(file, "12345");
    // One regular file, one folder and one empty string, answered in that order. The size 5 is the
    // length of "12345"; the folder has no size, and the empty entry has neither path nor size and
    // falls back to the name "file".
    dialogs.answer = Json::array({ file.string(), (home / "picked").string(), "" });
    auto picked = call("desktop_pick_task_files", Json::object());
    ASSERT_TRUE(picked) << picked.error().dump();
    EXPECT_EQ(picked->dump(), Json::array({ { { "kind", "os_file" }, { "path", file.string() }, { "name", "a.txt" }, { "sizeBytes", 5 } },
                                            { { "kind", "os_directory" }, { "path", (home / "picked").string() }, { "name", "picked" } },
                                            { { "kind", "os_unreadable" }, { "name", "file" } } })
                                  .dump());
    EXPECT_EQ(dialogs.asked.dump(), R"({"multiple":true,"title":"Choose files for this task"})");

    // A JSON null means the owner dismissed the dialog, which is an empty choice and not a
    // failure.
    dialogs.answer = Json(nullptr);
    auto dismissed = call("desktop_pick_task_files", Json::object());
    ASSERT_TRUE(dismissed) << dismissed.error().dump();
    EXPECT_EQ(dismissed->dump(), "[]");

    // No answer at all differs from null: it is reported as an error. A shell without dialogs,
    // tried below, gives the same sentence.
    dialogs.answer.reset();
    auto silent = call("desktop_pick_task_files", Json::object());
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), "Choosing files isn't available right now. Try again.");

    shell.dialogs = nullptr;
    shell.rebuild();
    auto none = call("desktop_pick_task_files", Json::object());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Choosing files isn't available right now. Try again.");
}

}
}
