/*
 * Takes an exclusive flock on a file in the given folder without waiting, and keeps the descriptor
 * in a process-wide variable so that the lock lasts until the process ends, however it ends.
 */
#include "app/single_instance.h"

#include "common/files.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace quillmere::app {

namespace {
// The open, locked file: filled once, owned by the process until it ends.
std::mutex g_held_lock_guard;
// -1 means that no lock is held yet; read and written only under the mutex above.
int g_held_lock = -1;
}

std::variant<InstanceLock, InstanceLockError> acquire_single_instance(std::filesystem::path const& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return InstanceLockError { "create " + folder.string() + ": " + error.message() };
    auto path = folder / kInstanceLockName;
    // O_CLOEXEC stops programs started by exec from inheriting the descriptor, which could keep
    // the lock alive after this process ends.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return InstanceLockError { common::sys_error("open " + path.string(), errno) };
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close may overwrite errno.
        int reason = errno;
        ::close(fd);
        if (reason == EWOULDBLOCK)
            return InstanceLock::HeldElsewhere;
        return InstanceLockError { common::sys_error("lock " + path.string(), reason) };
    }
    std::lock_guard guard(g_held_lock_guard);
    if (g_held_lock < 0)
        g_held_lock = fd;
    else
        ::close(fd); // already held by this process through the first descriptor
    return InstanceLock::HeldHere;
}

}
