#include "platform/open.h"
#include "common/files.h"
#include "common/process.h"

#include <cerrno>
#include <sys/wait.h>

namespace quillmere::platform {

std::expected<void, std::string> open_with_system(std::string const& target, std::string const& opener)
{
    common::ProcessSpec spec;
    spec.program = opener;
    spec.args = { target };
    // Null streams, not pipes: a browser the opener starts may keep inherited
    // pipes open long after the opener itself has ended.
    auto pid = common::spawn_detached(spec);
    if (!pid)
        return std::unexpected(pid.error());
    int status = 0;
    pid_t waited;
    do
        waited = ::waitpid(*pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited < 0)
        return std::unexpected(common::sys_error("wait for " + opener, errno));
    if (!WIFEXITED(status))
        return std::unexpected(opener + " ended by a signal");
    if (WEXITSTATUS(status) != 0)
        return std::unexpected(opener + " exited with status " + std::to_string(WEXITSTATUS(status)));
    return {};
}

}
