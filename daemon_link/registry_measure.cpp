/*
 * Times one registry read from construction to finish() and adds the result in one place: the
 * calling thread's pass when poll_costs() holds a value, otherwise the probe's add_other hook. The
 * start time taken in the constructor switches the rest on, so without a live probe lap() yields
 * nothing and the later calls add nothing.
 */
#include "daemon_link/registry_measure.h"

#include <atomic>

namespace quillmere::daemon_link {

namespace {

std::atomic<bool (*)()> g_live { nullptr };
std::atomic<void (*)(RegistryCosts const&)> g_add_other { nullptr };

std::uint64_t nanos_since(RegistryMeasure::Clock::time_point since)
{
    auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(RegistryMeasure::Clock::now() - since).count();
    return spent > 0 ? static_cast<std::uint64_t>(spent) : 0;
}

}

void RegistryCosts::add(RegistryCosts const& other)
{
    attempts += other.attempts;
    failures += other.failures;
    read_ns += other.read_ns;
    parse_ns += other.parse_ns;
    total_ns += other.total_ns;
}

void install_registry_probe(RegistryProbeHooks hooks)
{
    g_live = hooks.live;
    g_add_other = hooks.add_other;
}

std::optional<RegistryCosts>& poll_costs()
{
    // One slot for each thread, so a pass adds up its costs without a lock.
    thread_local std::optional<RegistryCosts> costs;
    return costs;
}

RegistryMeasure::RegistryMeasure()
{
    if (auto live = g_live.load(); live && live())
        m_start = Clock::now();
}

void RegistryMeasure::read(std::optional<Clock::time_point> since)
{
    if (since)
        m_costs.read_ns += nanos_since(*since);
}

void RegistryMeasure::parse(std::optional<Clock::time_point> since)
{
    if (since)
        m_costs.parse_ns += nanos_since(*since);
}

void RegistryMeasure::finish(bool succeeded)
{
    if (!m_start)
        return;
    m_costs.attempts = 1;
    m_costs.failures = succeeded ? 0 : 1;
    m_costs.total_ns = nanos_since(*m_start);
    // Clearing the start makes a second finish() return early instead of counting the read twice.
    m_start.reset();
    if (auto& pass = poll_costs()) {
        pass->add(m_costs);
        return;
    }
    // Outside a pass the probe decides whether it still takes them.
    if (auto add_other = g_add_other.load())
        add_other(m_costs);
}

}
