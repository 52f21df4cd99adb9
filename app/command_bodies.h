#pragma once
// The command bodies the handler runs, by name. A body decodes its
// arguments, then answers through `reply` exactly once: a synchronous body
// before it returns, an asynchronous one (called on an async worker) through
// its runner.

#include "app/command_catalog.h"
#include "app/command_handler.h"

namespace quillmere::app {

using BodyFn = void (*)(CommandHandlerInputs const& inputs, CommandEntry const& entry, common::Json args,
                        platform::Reply reply);

// The body built for `name`, or nullptr while its part is not built.
BodyFn find_body(std::string_view name);
// Whether that body does its whole work in this build.
bool body_available(std::string_view name);

}
