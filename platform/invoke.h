#pragma once
// The seam between the shell (window, or the headless page host) and the
// command handler. Both shells hand every permitted invoke to one
// InvokeHandler and deliver events through one EventSink.

#include "common/json.h"

#include <expected>
#include <functional>
#include <string>

namespace quillmere::platform {

using common::Json;

// A command's answer: its JSON value, or its failure (a text or an error object).
using InvokeResult = std::expected<Json, Json>;
// Called exactly once, from any thread; the shell takes it to the page.
using Reply = std::function<void(InvokeResult)>;

class InvokeHandler {
public:
    virtual ~InvokeHandler() = default;
    // Main thread. Returns false when no command has that name; the shell
    // then answers "Command {} not found". When it returns true, `reply` is
    // (or will be) called exactly once.
    virtual bool invoke(std::string const& command, Json args, Reply reply) = 0;
};

class EventSink {
public:
    virtual ~EventSink() = default;
    // Any thread. Delivers a page event to every listener of that name.
    virtual void emit(std::string const& event, Json payload) = 0;
};

class MainThread {
public:
    virtual ~MainThread() = default;
    // Any thread. Runs `work` on the main thread soon; false when it cannot
    // be handed over (the loop has ended).
    virtual bool run_on_main(std::function<void()> work) = 0;
    // Any thread. Whether the caller is the main thread: the one that runs
    // the event loop and the work handed to `run_on_main`.
    virtual bool is_main_thread() const = 0;
};

}
