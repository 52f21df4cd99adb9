#pragma once
// Stand-ins for the shell's event sink and main thread in tests and benches
// that drive the command handler without a window: events are dropped and
// main-thread work runs at once on the calling thread.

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
        work();
        return true;
    }
};

}
