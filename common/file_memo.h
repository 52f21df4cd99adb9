#pragma once
// A parsed copy of a file kept while the file stays the same, for readers
// that parse the same small files on every call.

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unordered_map>

namespace quillmere::common {

namespace fs = std::filesystem;

// What the file system says of a file's content: a rewrite, in place or by
// rename, changes at least one of these. `changed_ns` is the later of the
// modification and status-change times.
struct FileIdentity {
    std::uint64_t device { 0 };
    std::uint64_t inode { 0 };
    std::int64_t size { 0 };
    std::int64_t modified_ns { 0 };
    std::int64_t changed_ns { 0 };
    bool operator==(FileIdentity const&) const = default;
};

// nullopt when the path cannot be examined (absent, unreadable folder).
std::optional<FileIdentity> file_identity(fs::path const& path);
// The identity `stat` or `lstat` gave.
FileIdentity file_identity_of(struct ::stat const& info);

// The real-time clock in nanoseconds, the clock file times are stamped from.
std::int64_t real_time_ns();

// Whether a copy read at `read_at_ns` (real time) of a file with `identity`
// may stand for the file while its identity stays the same: not when the
// file changed so shortly before the read that a second rewrite within the
// file system's timestamp granularity would leave the same identity.
bool identity_settled(FileIdentity const& identity, std::int64_t read_at_ns);

// The last parsed copy of each file, handed out again while the file's
// identity stays what it was when the copy was read. `read()` answers the
// value and whether it may be kept (a failed read is not); a file that
// cannot be examined is read every time. Kept by path, for many files of one
// kind (the same file in every orvik's folder); past `capacity` files the
// copies are dropped and gathered again, so folders that come and go leave
// nothing behind for long.
template <class T>
class ParsedFilesMemo {
public:
    // `now_ns` reads the real-time clock (tests move it).
    explicit ParsedFilesMemo(std::size_t capacity = 4096, std::function<std::int64_t()> now_ns = real_time_ns)
        : m_capacity(capacity)
        , m_now_ns(std::move(now_ns))
    {
    }

    template <class Read>
    std::shared_ptr<T const> get(fs::path const& path, Read&& read)
    {
        return get_text(path.native(), std::forward<Read>(read), nullptr);
    }

    // As `get`, given the path as text, for a reader that answers the same
    // for every file that is not there: a path that names nothing (no file,
    // no folder on the way, or a link to nothing, which opens as nothing) is
    // answered with `absent` from the look alone, without a read. Any other
    // failed look still reads, so its failure is the reader's own.
    template <class Read>
    std::shared_ptr<T const> get_text(std::string const& path, Read&& read,
                                      std::shared_ptr<T const> const& absent)
    {
        struct ::stat info {};
        std::optional<FileIdentity> identity;
        if (::stat(path.c_str(), &info) == 0)
            identity = file_identity_of(info);
        else if (absent && errno == ENOENT)
            return absent;
        if (identity) {
            std::lock_guard lock(m_mutex);
            if (auto found = m_copies.find(path); found != m_copies.end() && found->second.identity == *identity)
                return found->second.value;
        }
        auto read_at = m_now_ns();
        auto [value, keep] = read();
        auto shared = std::make_shared<T const>(std::move(value));
        std::lock_guard lock(m_mutex);
        if (identity && keep && identity_settled(*identity, read_at)) {
            if (m_copies.size() >= m_capacity && !m_copies.contains(path))
                m_copies.clear();
            m_copies.insert_or_assign(path, Copy { *identity, shared });
        } else {
            m_copies.erase(path);
        }
        return shared;
    }

private:
    struct Copy {
        FileIdentity identity;
        std::shared_ptr<T const> value;
    };
    std::size_t m_capacity;
    std::function<std::int64_t()> m_now_ns;
    std::mutex m_mutex;
    std::unordered_map<std::string, Copy> m_copies;
};

// The copy of one file at a time.
template <class T>
class ParsedFileMemo : public ParsedFilesMemo<T> {
public:
    explicit ParsedFileMemo(std::function<std::int64_t()> now_ns = real_time_ns)
        : ParsedFilesMemo<T>(1, std::move(now_ns))
    {
    }
};

}
