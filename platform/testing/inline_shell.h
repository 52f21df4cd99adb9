#pragma once
// Stand-ins for the shell's event sink and main thread in tests and benches
// that drive the command handler without a window: events are dropped and
// main-thread work runs at once on the calling thread, which counts as the
// main thread while that work runs.

#include "platform/invoke.h"

#include <functional>
#include <string>

namespace quillmere::platform::testing {

class NoEvents final : public EventSink {
public:
    void emit(std::string const&, Json) override {}
};

class InlineMainThread final : public MainThread {
public:
    bool run_on_main(std::function<void()> work) override
    {
        ++t_depth;
        struct Leave {
            ~Leave() { --t_depth; }
        } leave;
        work();
        return true;
    }
    bool is_main_thread() const override { return t_depth > 0; }

private:
    static inline thread_local int t_depth = 0;
};

// One of each for the whole process, never destroyed. A command handler
// hands its event sink to work that outlives any one test (the keepalive
// supervisor, event streams of daemons still shutting down), and pool jobs
// may still be replying after a test has ended: both stand-ins are
// stateless, so every test can share them.
inline NoEvents& process_no_events()
{
    static auto* const one = new NoEvents;
    return *one;
}

inline InlineMainThread& process_inline_main_thread()
{
    static auto* const one = new InlineMainThread;
    return *one;
}

}
