/*
 * Writes short diagnostic lines to stderr and to a log file that is kept small and free of
 * repeats. A line passes through redact_secrets(), then the text cleaning, and is appended while
 * the thread is covered by a mutation admission; without one the line is skipped with a notice on
 * stderr. DiagnosticsLog remembers recently written lines under its lock and drops a repeat within
 * the fold window. ReadFailureNotes sits in front of it and reports a failing read again only when
 * its reason changes or after it was cleared.
 */
#include "gateway/diagnostics.h"
#include "gateway/admission.h"
#include "gateway/app_data.h"
#include "gateway/lock_context.h"
#include "common/env.h"
#include "common/files.h"
#include "common/text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::gateway {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxTextBytes = 1024;
constexpr std::size_t kMaxSurfaceChars = 32;
constexpr std::size_t kRecentLines = 32;
// A line is folded while its earlier copy is younger than this: written at 10000, a repeat at
// 69999 is dropped and one at 70000 is written.
constexpr std::int64_t kFoldWindowMs = 60'000;

void to_stderr(std::string const& line)
{
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void skipped() { to_stderr("[desktop] diagnostics skipped while a device change is active\n"); }

// Decodes one UTF-8 character at `i`; an invalid byte reads as itself.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length)
{
    auto byte = static_cast<unsigned char>(text[i]);
    length = 1;
    if (byte < 0x80)
        return byte;
    // The lead byte tells how many bytes follow. A stray continuation byte, 0x80 to 0xBF, gives
    // zero and is returned as itself with length 1, so the caller still moves forward.
    int extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
    if (extra == 0)
        return byte;
    // The mask keeps the payload bits of the lead byte. For E2 80 83 it leaves 2, and the two
    // following bytes give 2, then 128, then 8195, which is U+2003, a space.
    char32_t value = byte & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        if (i + k >= text.size())
            return byte;
        auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return byte;
        value = (value << 6) | (next & 0x3F);
    }
    // The length is set only once every following byte has been checked; the early returns above
    // leave it at 1.
    length = static_cast<std::size_t>(extra) + 1;
    return value;
}

bool is_unicode_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool identifier_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

// Names whose value is a secret, compared with case, '_' and '-' removed.
bool secret_key(std::string_view identifier)
{
    // The match is a substring, not the whole name: X-Api-Key folds to xapikey and matches apikey,
    // and accessToken matches token. Plurals and longer names are therefore covered too.
    std::string folded;
    for (char c : identifier)
        if (c != '_' && c != '-')
            folded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    static constexpr std::array<std::string_view, 13> needles = {
        "token", "password", "passwd", "passphrase", "secret", "apikey", "authorization", "cookie",
        "pairingcode", "connectcode", "confirmationcode", "invitecode", "accesscode",
    };
    for (auto needle : needles)
        if (folded.find(needle) != std::string::npos)
            return true;
    return false;
}

bool value_end(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == ';' || c == '&' || c == '}' || c == ']'
        || c == ')' || c == '"' || c == '\'';
}

bool equals_folded(std::string_view a, std::string_view b)
{
    // Only `a` is lowered, so `b` must be given in lower case.
    return a.size() == b.size() && common::to_lower_ascii(a) == b;
}

// From `i` (the start of a value), the end of that value.
std::size_t skip_value(std::string_view text, std::size_t i)
{
    // A quoted value runs through its closing quote, so spaces and commas inside it belong to it.
    // With no closing quote, the rest of the text counts as the value.
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        char quote = text[i];
        auto close = text.find(quote, i + 1);
        return close == std::string_view::npos ? text.size() : close + 1;
    }
    auto end = i;
    while (end < text.size() && !value_end(text[end]))
        ++end;
    return end;
}

}

// Copies the text and replaces the values that follow secret names or the words bearer and basic.
// The names and separators stay, so token=abc, n=1 becomes token=[redacted], n=1. Each `continue`
// after an identifier resumes just behind it, so what was only looked at is still copied and
// scanned.
std::string redact_secrets(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!identifier_char(text[i])) {
            out.push_back(text[i++]);
            continue;
        }
        auto start = i;
        while (i < text.size() && identifier_char(text[i]))
            ++i;
        auto identifier = text.substr(start, i - start);
        out.append(identifier);
        bool bearer = equals_folded(identifier, "bearer") || equals_folded(identifier, "basic");
        bool keyed = secret_key(identifier);
        if (!bearer && !keyed)
            continue;
        auto j = i;
        if (keyed) {
            // Steps over the closing quote of a JSON key, so "token":"abc" is recognised and
            // becomes "token":"[redacted]".
            if (j < text.size() && (text[j] == '"' || text[j] == '\''))
                ++j;
            while (j < text.size() && text[j] == ' ')
                ++j;
            // A secret name without = or : after it is ordinary prose, as in "token expired", and
            // is left alone.
            if (j >= text.size() || (text[j] != '=' && text[j] != ':'))
                continue;
            ++j;
        }
        while (j < text.size() && text[j] == ' ')
            ++j;
        // The value is empty or the text ends here, so there is nothing to replace. A quote also
        // ends a value but may open one, hence the exception.
        if (j >= text.size() || (value_end(text[j]) && text[j] != '"' && text[j] != '\''))
            continue;
        auto value_start = j;
        auto value_stop = skip_value(text, j);
        // "Authorization: Bearer <token>": the scheme word is not the secret.
        auto value = text.substr(value_start, value_stop - value_start);
        // Moves on to the word after the scheme, so Authorization: Bearer abc becomes
        // Authorization: Bearer [redacted]. If no word follows, the scheme word itself is
        // replaced.
        if (keyed && (equals_folded(value, "bearer") || equals_folded(value, "basic"))) {
            auto k = value_stop;
            while (k < text.size() && text[k] == ' ')
                ++k;
            if (k < text.size() && !value_end(text[k])) {
                value_start = k;
                value_stop = skip_value(text, k);
            }
        }
        // Copies what lies between the name and the value, such as the separator, the spaces and a
        // scheme word, exactly as it was.
        out.append(text.substr(i, value_start - i));
        bool quoted = text[value_start] == '"' || text[value_start] == '\'';
        if (quoted)
            out.push_back(text[value_start]);
        out.append("[redacted]");
        // The closing quote is written back only if the value had one. The length test keeps a
        // lone opening quote at the end of the text from counting as its own closing quote.
        if (quoted && value_stop > value_start + 1 && text[value_stop - 1] == text[value_start])
            out.push_back(text[value_start]);
        i = value_stop;
    }
    return out;
}

// Keeps ASCII letters, digits, - and _, up to 32 of them, so a surface can never contain the " | "
// that separates the fields of a log line. "Group | list" becomes Grouplist, and a name with
// nothing left becomes ui.
std::string clean_diagnostic_surface(std::string_view surface)
{
    std::string out;
    for (char c : surface) {
        if (out.size() == kMaxSurfaceChars)
            break;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
            out.push_back(c);
    }
    return out.empty() ? std::string("ui") : out;
}

std::string clean_diagnostic_text(std::string_view raw)
{
    // Invalid bytes are replaced before decoding; otherwise a stray 0x85 or 0xA0 would read as
    // itself and be taken for a space.
    auto valid = common::replace_invalid_utf8(raw);
    std::string_view text = valid;
    std::string out;
    bool pending_space = false;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        char32_t c = decode_at(text, i, length);
        if (is_unicode_space(c)) {
            // A space is written only when another character follows, which trims both ends and
            // folds runs into one. Line breaks count as spaces, so the text stays on one log line.
            pending_space = !out.empty();
        } else {
            if (pending_space)
                out.push_back(' ');
            pending_space = false;
            out.append(text.substr(i, length));
        }
        i += length;
    }
    if (out.size() > kMaxTextBytes) {
        std::size_t cut = kMaxTextBytes;
        // Moves the cut back to the start of a character. If a three-byte character fills bytes
        // 1022 to 1024, bytes 1024 and 1023 are continuations and the cut lands on 1022, dropping
        // the whole character.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
    }
    return out;
}

fs::path diagnostics_folder()
{
    // Read again on every call, and an empty value counts as unset.
    if (auto value = common::env_var("QUILLMERE_DESKTOP_DIAGNOSTICS_DIR"); value && !value->empty())
        return fs::path(*value);
    return app_data_dir();
}

void DiagnosticsLog::append(std::string_view surface, std::string_view text)
{
    // A thread inside the lease machinery must not ask for an admission: its
    // own exclusive lock would block the shared one, and the check would run
    // again inside itself. Work already covered by an admission writes under
    // it.
    if (thread_holds(ThreadLockRole::Exclusive) || thread_holds(ThreadLockRole::Checking)) {
        skipped();
        return;
    }
    if (thread_holds(ThreadLockRole::Admitted)) {
        write_under_admission(surface, text);
        return;
    }
    auto guard = acquire_native_mutation_admission();
    if (!guard) {
        skipped();
        return;
    }
    // Declared after the guard, so it is destroyed first: the thread stops counting as admitted
    // before the admission itself is given up.
    ThreadLockScope admitted(ThreadLockRole::Admitted);
    write_under_admission(surface, text);
}

// The caller must already be covered by a mutation admission. Folding, rotation and the append all
// happen under m_lock, so two threads of this process cannot both write the same line or rotate at
// once.
void DiagnosticsLog::write_under_admission(std::string_view raw_surface, std::string_view raw_text)
{
    auto folder = diagnostics_folder();
    auto path = folder / "diagnostics.log";
    auto surface = clean_diagnostic_surface(raw_surface);
    // Redaction sees the full text with its original line breaks, and the length limit applies to
    // the redacted result.
    auto text = clean_diagnostic_text(redact_secrets(raw_text));

    std::optional<std::string> failure;
    {
        std::lock_guard guard(m_lock);
        auto now = std::max<std::int64_t>(0, m_clock.unix_ms());
        std::string identity = path.string();
        // The zero bytes keep the parts apart, so surface ab with text c differs from surface a
        // with text bc. The path is included, so a line is not folded after the folder changes.
        identity.append(1, '\0').append(surface).append(1, '\0').append(text);
        auto key = static_cast<std::uint64_t>(std::hash<std::string> {}(identity));
        std::erase_if(m_recent, [&](Recent const& entry) {
            // If the clock was set back, the entry counts as brand new instead of getting a
            // negative age.
            auto age = now > entry.at_ms ? now - entry.at_ms : 0;
            return age >= kFoldWindowMs;
        });
        if (std::ranges::any_of(m_recent, [&](Recent const& entry) { return entry.key == key; }))
            return;

        std::error_code error;
        fs::create_directories(folder, error);
        if (error) {
            failure = "prepare diagnostics folder: " + error.message();
        } else {
            struct stat info {};
            // Rotation comes before the open, so the new line starts a fresh file with its header.
            // lstat does not follow a link, and the rename replaces an earlier diagnostics.log.1,
            // so one old log is kept.
            if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)
                && static_cast<std::uintmax_t>(info.st_size) > kDiagnosticsRotateAbove)
                ::rename(path.c_str(), (folder / "diagnostics.log.1").c_str());

            // Never through a link, never blocking on a FIFO planted there.
            constexpr int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
            bool created = true;
            // O_EXCL makes the create fail if the file exists, which tells exactly whether this
            // call made it and so whether the header is due. The second open then leaves out
            // O_CREAT.
            int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
            if (fd < 0 && errno == EEXIST) {
                created = false;
                fd = ::open(path.c_str(), flags);
            }
            if (fd < 0) {
                failure = common::sys_error("open diagnostics log", errno);
            } else {
                struct stat opened {};
                // Checks the opened descriptor, not the path, so the answer holds for the very
                // file that is written to.
                if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
                    failure = "open diagnostics log: not a regular file owned by this user";
                } else {
                    std::string buffer;
                    if (created)
                        buffer.append(kDiagnosticsHeader);
                    buffer.append(std::to_string(now)).append(" | ").append(surface).append(" | ").append(text);
                    buffer.push_back('\n');
                    std::string_view rest = buffer;
                    while (!rest.empty()) {
                        // write() may take only part of the buffer, so the loop goes on with the
                        // remainder, and a call interrupted by a signal is repeated.
                        auto written = ::write(fd, rest.data(), rest.size());
                        if (written < 0) {
                            if (errno == EINTR)
                                continue;
                            failure = common::sys_error("append diagnostics log", errno);
                            break;
                        }
                        rest.remove_prefix(static_cast<std::size_t>(written));
                    }
                    if (!failure) {
                        // Remembered only after the full line was written, so a failed append does
                        // not cause the next attempt to be folded away. Beyond 32 entries the
                        // oldest is forgotten, and its line may be written again inside the
                        // window.
                        m_recent.push_back(Recent { key, now });
                        while (m_recent.size() > kRecentLines)
                            m_recent.pop_front();
                    }
                }
                ::close(fd);
            }
        }
    }
    // Reported after m_lock is released, and to stderr alone, since going through the log again
    // would meet the same failure.
    if (failure)
        to_stderr("[desktop] diagnostics append: " + *failure + "\n");
}

DiagnosticsLog& diagnostics_log()
{
    static DiagnosticsLog log(common::system_clock());
    return log;
}

void append_diagnostic_line(std::string_view surface, std::string_view text) { diagnostics_log().append(surface, text); }

// stderr gets the line even when the file append is folded or skipped. The raw text is passed on
// because the append does its own redaction.
void diagnostic_trace(std::string_view surface, std::string_view text)
{
    std::string line = "[desktop] ";
    line.append(surface).append(": ").append(redact_secrets(text)).append("\n");
    to_stderr(line);
    append_diagnostic_line(surface, text);
}

// Logs a failure the first time and then counts identical ones in silence. Four times "timeout"
// and then "refused" gives two lines: timeout, and refused (the previous reason repeated 3 more
// times). Route and subject separate the entries but do not appear in the line.
void ReadFailureNotes::note(std::string_view surface, std::string_view route, std::string_view subject,
                            std::string_view message)
{
    std::uint64_t previous = 0;
    {
        std::lock_guard guard(m_lock);
        Key key { std::string(surface), std::string(route), std::string(subject) };
        auto found = m_notes.find(key);
        if (found != m_notes.end() && found->second.first == message) {
            ++found->second.second;
            return;
        }
        if (found != m_notes.end())
            previous = found->second.second;
        m_notes[key] = { std::string(message), 0 };
    }
    std::string line(message);
    if (previous != 0)
        line += " (the previous reason repeated " + std::to_string(previous) + " more times)";
    // Called outside the lock, so slow file work does not hold up other threads that note a
    // failure.
    diagnostic_trace(surface, line);
}

// Forgets the reason and its count, so the next failure is logged again even if its text is the
// same. The count collected so far is not reported.
void ReadFailureNotes::cleared(std::string_view surface, std::string_view route, std::string_view subject)
{
    std::lock_guard guard(m_lock);
    m_notes.erase(Key { std::string(surface), std::string(route), std::string(subject) });
}

namespace {
ReadFailureNotes& read_failure_notes()
{
    // Built on first use and shared by the whole process, so repeats are counted across all
    // callers of the two functions below.
    static ReadFailureNotes notes;
    return notes;
}
}

void note_read_failure(std::string_view surface, std::string_view route, std::string_view subject,
                       std::string_view message)
{
    read_failure_notes().note(surface, route, subject, message);
}

void read_failure_cleared(std::string_view surface, std::string_view route, std::string_view subject)
{
    read_failure_notes().cleared(surface, route, subject);
}

}
