#pragma once
// The keepalive supervisor's frame: the launch wait (released by the page's
// first painted snapshot or a 45 s fallback), the tick between passes, the
// wake-up of a requested pass and the containment of a pass that throws.

#include "platform/invoke.h"
#include "common/clock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::runtime {

// The tick from QUILLMERE_DESKTOP_KEEPALIVE_TICK_SECS: trimmed, an unsigned
// decimal with one optional "+", else 120; below 60 raised to 60.
std::chrono::seconds keepalive_tick_from(std::optional<std::string_view> value);
std::chrono::seconds keepalive_tick();

void keepalive_note_first_snapshot();
void keepalive_request_pass();
// True when the wait ended at the deadline (a time of `clock`'s steady
// time) rather than by a painted snapshot.
bool keepalive_wait_for_launch(std::chrono::steady_clock::time_point deadline,
                               common::Clock const& clock = common::system_clock());
void keepalive_wait_for_next_pass(std::chrono::seconds tick, common::Clock const& clock = common::system_clock());

// The page events of later passes go to `events` (the window's bridge).
void keepalive_attach_events(platform::EventSink& events);

// Runs `pass` and contains what it throws: records left `starting` go back to
// `watching`, one line is written, and the message is answered.
std::optional<std::string> keepalive_guarded_pass(std::function<void()> const& pass);

// The thread body: launch wait, 3 s pause, then pass and tick for ever.
[[noreturn]] void keepalive_supervisor_loop();

// The same on `clock`, asking `go_on` after each pass whether to wait for
// the next one; the application's answer is always yes.
void keepalive_supervise(common::Clock const& clock, std::function<bool()> const& go_on);

namespace testing {

// Puts the process back before the page's first painted snapshot: a test
// program whose earlier cases noted it runs a launch case whole.
void forget_keepalive_first_snapshot();

}

}
