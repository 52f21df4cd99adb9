/*
 * Takes the host session variables out of the process environment, keeps the first list of names
 * it is given, and later turns that list into one startup trace. The steps are not chained here:
 * the caller has to pass the scrubbed names on to be remembered, and do so before the report.
 */
#include "app/host_session.h"

#include "gateway/diagnostics.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace quillmere::app {

namespace {
std::mutex g_lock;
// Unset until the first list arrives, so even an empty first list shuts out later ones.
std::optional<std::vector<std::string>> g_inherited;
}

std::vector<std::string> scrub_inherited_host_session_env()
{
    // g_lock does not cover the environment, and unsetenv must not run while another thread reads
    // it.
    std::vector<std::string> present;
    for (auto name : kHostSessionVariables) {
        std::string key(name);
        if (std::getenv(key.c_str()) != nullptr) {
            present.push_back(key);
            ::unsetenv(key.c_str());
        }
    }
    return present;
}

void remember_inherited_host_session_vars(std::vector<std::string> names)
{
    std::lock_guard guard(g_lock);
    if (!g_inherited)
        g_inherited = std::move(names);
}

std::string host_session_report(std::vector<std::string> const& names)
{
    if (names.empty())
        return {};
    std::string joined;
    for (auto const& name : names) {
        if (!joined.empty())
            joined += ", ";
        joined += name;
    }
    return "launched with AI session markers; cleared " + std::to_string(names.size()) + " (" + joined + ")";
}

void report_inherited_host_session_env()
{
    std::vector<std::string> names;
    {
        // Copied under the lock, so that the trace is written after it is released.
        std::lock_guard guard(g_lock);
        if (g_inherited)
            names = *g_inherited;
    }
    if (auto text = host_session_report(names); !text.empty())
        gateway::diagnostic_trace("startup", text);
}

}
