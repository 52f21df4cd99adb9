#pragma once
// The cost of reading the orvik registry, as the notification handoff's probe
// reports it. Each read is measured only while the probe is live (the probe
// installs the hooks that say so); a read on a thread that is inside a poll
// pass counts towards that pass, any other read towards the probe's totals.

#include <chrono>
#include <cstdint>
#include <optional>

namespace quillmere::daemon_link {

struct RegistryCosts {
    std::uint64_t attempts { 0 };
    std::uint64_t failures { 0 };
    std::uint64_t read_ns { 0 };
    std::uint64_t parse_ns { 0 };
    std::uint64_t total_ns { 0 };

    void add(RegistryCosts const& other);
    bool operator==(RegistryCosts const&) const = default;
};

// Whether measuring is on, and where costs measured outside a poll pass go.
// Installed once by the probe; without it nothing is measured.
struct RegistryProbeHooks {
    bool (*live)() { nullptr };
    void (*add_other)(RegistryCosts const&) { nullptr };
};
void install_registry_probe(RegistryProbeHooks hooks);

// The costs of the poll pass under way on the calling thread, if any.
std::optional<RegistryCosts>& poll_costs();

// One registry read. Costs nothing when the probe is not live: no clock is
// read.
class RegistryMeasure {
public:
    using Clock = std::chrono::steady_clock;

    RegistryMeasure();
    // The moment a step starts, when measuring.
    std::optional<Clock::time_point> lap() const { return m_start ? std::optional(Clock::now()) : std::nullopt; }
    // The existence check and the file read.
    void read(std::optional<Clock::time_point> since);
    void parse(std::optional<Clock::time_point> since);
    void finish(bool succeeded);

private:
    std::optional<Clock::time_point> m_start;
    RegistryCosts m_costs;
};

}
