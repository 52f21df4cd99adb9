/*
 * Opens a program in a terminal window when an answer asks for it, and records the result in that
 * answer. The request is checked, then its program, folder and arguments are written as separate
 * files into a private temporary folder next to a fixed shell script. The terminal opener receives
 * only the script's path; the script reads the files, deletes the folder and becomes the program.
 * Until the opener has succeeded, `runner::Staged` owns the folder and removes it on every early
 * return.
 */
#include "features/sessions/terminal_launch.h"
#include "common/host_session_markers.h"
#include "common/process.h"
#include "common/text.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quillmere::features::sessions {

namespace {

namespace fs = std::filesystem;
using common::Json;

// `value` prints an extra x after each file and then cuts it off, because `$(...)` drops trailing
// newlines and a folder name ending in one would be changed. `count` drives the loop: 2 reads
// arg.0 and arg.1, in order. Everything is held in shell variables before the folder is deleted.
// The script ends with 70 when a value cannot be read, 71 when the folder cannot be entered and 72
// when its own path is not absolute. File names here must match those written by `launch`.
constexpr std::string_view kScript = R"(#!/bin/sh
# Opens one AI program for Quillmere. This text is fixed: it never holds
# the program, its folder or its arguments. Each of those is read from a
# file of its own beside this script, one value per file, and is used
# only inside double-quoted expansions, so nothing read is split, globbed
# or evaluated by a shell. This folder is removed before the program
# starts. The two tools used are named by absolute path, so the terminal's
# search path plays no part.
dir=${0%/*}
case $dir in
/*) ;;
*) exit 72 ;;
esac
value() {
	v=$(/bin/cat "$dir/$1" && printf x) || exit 70
	v=${v%x}
}
value program
program=$v
value directory
directory=$v
value count
count=$v
set --
i=0
while [ "$i" -lt "$count" ]; do
	value "arg.$i"
	set -- "$@" "$v"
	i=$((i + 1))
done
/bin/rm -rf "$dir"
cd "$directory" || exit 71
exec "$program" "$@"
)";

// A NUL is refused because neither a path nor a shell variable can carry one; the text would be
// cut short or altered.
bool absolute_text(Json const& value)
{
    if (!value.is_string())
        return false;
    auto const& text = value.get_ref<std::string const&>();
    return !text.empty() && text.front() == '/' && text.find('\0') == std::string::npos;
}

// Only `name` is raised to upper case, so `prefix` must already be upper case or its letters will
// not match.
bool iequals_prefix(std::string_view name, std::string_view prefix)
{
    if (name.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != prefix[i])
            return false;
    return true;
}

// The first two are prefixes, so "webkit_debug" is dropped as well. The host markers must match in
// full: equal length plus an equal prefix, so a longer name that merely starts with a marker is
// kept.
bool dropped_variable(std::string_view name)
{
    if (iequals_prefix(name, "QUILLMERE_") || iequals_prefix(name, "WEBKIT_"))
        return true;
    return std::ranges::any_of(common::kHostSessionVariables, [&](std::string_view marker) {
        return name.size() == marker.size() && iequals_prefix(name, marker);
    });
}

// Only these characters pass to the terminal as the script's path: nothing
// a terminal's own command-line parsing could take apart.
bool safe_script_path(std::string const& path)
{
    if (path.empty() || path.front() != '/')
        return false;
    return std::ranges::all_of(path, [](unsigned char c) {
        // The range test comes first so that bytes of 0x80 and up are refused whatever the locale
        // calls a letter.
        return (c < 0x80 && std::isalnum(c)) || c == '+' || c == '-' || c == '.' || c == '/' || c == '_';
    });
}

// The opener as a runnable file, searched on PATH when it is a bare name.
std::optional<std::string> locate(std::string const& program)
{
    // Requires a regular file as well as execute permission, since directories often carry that
    // permission too.
    auto runnable = [](std::string const& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    if (program.find('/') != std::string::npos)
        return runnable(program) ? std::optional(program) : std::nullopt;
    char const* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        auto colon = rest.find(':');
        auto folder = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // An empty or relative PATH entry would mean the current directory, so both are skipped.
        if (folder.empty() || folder.front() != '/')
            continue;
        auto candidate = std::string(folder) + "/" + program;
        if (runnable(candidate))
            return candidate;
    }
    return std::nullopt;
}

enum class Opened { Yes, Failed };

// Starts the opener in a session of its own, in the program's folder, with
// null standard streams and exactly `env`; waits at most `opener.wait`.
Opened run_opener(std::string const& located, TerminalOpener const& opener, std::string const& script,
                  std::string const& directory, std::vector<std::pair<std::string, std::string>> const& env)
{
    common::ProcessSpec spec;
    spec.program = located;
    spec.args = { "-e", script };
    spec.cwd = directory;
    spec.new_session = true;
    // Exactly `env`: every variable of ours is taken away, then `env` given.
    for (auto entry = ::environ; entry && *entry; ++entry) {
        // Cuts at the first `=`; an entry without one is taken whole as the name.
        std::string_view text(*entry);
        spec.unset_env.emplace_back(text.substr(0, text.find('=')));
    }
    spec.set_env = env;
    auto started = common::spawn_detached_typed(spec);
    if (!started)
        return Opened::Failed;
    pid_t pid = *started;

    // A steady clock keeps the wait correct when the system time is changed. The child is checked
    // before the deadline, so even a zero wait looks once.
    auto deadline = std::chrono::steady_clock::now() + opener.wait;
    for (;;) {
        int status = 0;
        pid_t waited = ::waitpid(pid, &status, WNOHANG);
        // Some openers hand the window to a running terminal and exit at once, so exit code 0 is
        // success. Another code, or death by a signal, is failure.
        if (waited == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Opened::Yes : Opened::Failed;
        if (waited < 0 && errno != EINTR)
            return Opened::Failed;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Still running: a terminal that stays until its window closes. It was
    // asked; it is reaped whenever it ends.
    common::reap_in_background(pid);
    return Opened::Yes;
}

// Returns the word the answer will carry. The checks that need no files come first, so an
// unreadable request, a missing folder or an unsuitable temporary path leaves nothing behind.
std::string_view launch(Json const& terminal, TerminalOpener const& opener)
{
    auto read = read_terminal(terminal);
    if (!read)
        return "unreadable";
    std::error_code error;
    auto temporary = fs::temp_directory_path(error);
    if (error)
        return "failed";
    auto env = terminal_env(::environ);
    if (!fs::is_directory(read->directory, error))
        return "failed";
    auto folder = temporary / ("quillmere-open-" + common::random_hex(12));
    auto script = folder / "open.command";
    // The temporary folder decides this: one such as "/tmp/my files" contains a space and gives
    // "not_supported".
    if (!safe_script_path(script.string()))
        return "not_supported";
    // `mkdir` fails if the name already exists, so a folder made by someone else is not reused.
    // The process mask can take bits away from the mode, and `chmod` sets it exactly.
    if (::mkdir(folder.c_str(), 0700) != 0 || ::chmod(folder.c_str(), 0700) != 0)
        return "failed";
    // From here on each early return deletes the folder with whatever has been written so far.
    runner::Staged staged(folder, script);
    // One file per value keeps spaces, quotes and newlines intact without any quoting rules.
    std::vector<std::pair<std::string, std::string>> values { { "program", read->program },
                                                              { "directory", read->directory },
                                                              { "count", std::to_string(read->args.size()) } };
    for (std::size_t i = 0; i < read->args.size(); ++i)
        values.emplace_back("arg." + std::to_string(i), read->args[i]);
    for (auto const& [name, value] : values)
        if (!runner::write_new(folder / name, value, 0600))
            return "failed";
    if (!runner::write_new(script, kScript, 0700))
        return "failed";
    auto located = locate(opener.program);
    if (!located)
        return "no_terminal";
    if (run_opener(*located, opener, script.string(), read->directory, env) != Opened::Yes)
        return "failed";
    // The script removes the folder when the terminal runs it.
    staged.kept = true;
    return "opened";
}

}

// Turns the request into a launch or nothing; a single bad field refuses the whole. `args` must be
// present, though it may be an empty array, and exactly `kMaxTerminalArgs` entries still pass.
std::optional<TerminalLaunch> read_terminal(Json const& terminal)
{
    if (!terminal.is_object() || !absolute_text(terminal.value("program", Json()))
        || !absolute_text(terminal.value("directory", Json())))
        return std::nullopt;
    auto const& args = terminal.value("args", Json());
    if (!args.is_array() || args.size() > kMaxTerminalArgs)
        return std::nullopt;
    TerminalLaunch launch { terminal["program"].get<std::string>(), terminal["directory"].get<std::string>(), {} };
    for (auto const& arg : args) {
        // An empty argument is valid and is kept, so the positions of the others do not shift.
        if (!arg.is_string() || arg.get_ref<std::string const&>().find('\0') != std::string::npos)
            return std::nullopt;
        launch.args.push_back(arg.get<std::string>());
    }
    return launch;
}

// Answers with any other outcome pass through untouched. A failed launch is not an error here: its
// word is stored under `desktop_terminal` and the rest of the answer stays as it was.
Json complete_launch_answer(Json answer, TerminalOpener const& opener)
{
    if (!answer.is_object() || answer.value("outcome", Json()) != Json("open_in_terminal"))
        return answer;
    auto word = launch(answer.value("terminal", Json()), opener);
    answer["desktop_terminal"] = std::string(word);
    return answer;
}

// Builds the environment for the opener from the given one, minus the dropped names. The split is
// at the first `=`, so "A=b=c" gives the name "A" and the value "b=c".
std::vector<std::pair<std::string, std::string>> terminal_env(char const* const* environ)
{
    std::vector<std::pair<std::string, std::string>> kept;
    for (auto entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals == std::string_view::npos)
            continue;
        auto name = text.substr(0, equals);
        if (dropped_variable(name))
            continue;
        kept.emplace_back(std::string(name), std::string(text.substr(equals + 1)));
    }
    return kept;
}

std::string_view launcher_script() { return kScript; }

namespace runner {

// Creates a file that must not exist yet: `O_EXCL` refuses an existing name, a symbolic link
// included. On failure a partly written file can remain; `launch` relies on its staged folder to
// remove it.
std::expected<void, std::error_code> write_new(fs::path const& path, std::string_view bytes, mode_t mode)
{
    auto failure = [] { return std::unexpected(std::error_code(errno, std::generic_category())); };
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return failure();
    // The mode exactly, whatever the process's mask.
    bool ok = ::fchmod(fd, mode) == 0;
    // A write may take fewer bytes than asked, so the loop continues from `done`; one interrupted
    // by a signal is simply repeated.
    for (std::size_t done = 0; ok && done < bytes.size();) {
        auto wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        ok = wrote > 0;
        if (ok)
            done += static_cast<std::size_t>(wrote);
    }
    ok = ok && ::fsync(fd) == 0;
    // `close` can overwrite `errno`, so the first error is saved and restored before it is
    // reported.
    int saved = errno;
    bool closed = ::close(fd) == 0;
    if (!ok) {
        errno = saved;
        return failure();
    }
    if (!closed)
        return failure();
    return {};
}

Staged::Staged(fs::path folder_path, fs::path script_path)
    : folder(std::move(folder_path))
    , script(std::move(script_path))
{
}

// Errors are ignored because a destructor has no way to return them, and the launch result is
// already decided.
Staged::~Staged()
{
    if (kept)
        return;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}

}
