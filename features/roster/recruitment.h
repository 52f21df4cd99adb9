#pragma once
// New orviks: the role template catalog, recruiting one from a template or a
// blank start, and the first-run default orvik. The daemon's command line
// creates the orvik; the desktop then makes the orvik folders private and
// starts the new orvik's runtime, reporting the start inside the answer so a
// finished creation never reads as a failure.

#include "common/json.h"

#include <chrono>
#include <expected>
#include <string>
#include <vector>

namespace quillmere::features::roster {

using common::Json;
using Answer = std::expected<Json, std::string>;

struct RecruitmentCreateRequest {
    std::string orvik_id;
    std::string display_name;
    std::string template_id; // "template" on the wire
    bool blank_start { false };
};

// The argument reader: an object (snake_case or camelCase keys, unknown keys
// ignored) or an array of at most four values in field order.
std::expected<RecruitmentCreateRequest, std::string> recruitment_request_from_json(Json const& value);

inline constexpr char const* kCodenameRefusal
    = "Choose a name that starts with a letter and uses only letters, numbers, spaces, or hyphens.";
inline constexpr char const* kDisplayNameRefusal = "Choose a name with 3 to 24 letters, numbers, spaces, or hyphens.";
inline constexpr char const* kUnreadableAnswer
    = "Quillmere couldn't read the answer from its background service. Update the app, then try again.";

// The page's sentence for a catalog it cannot have.
inline constexpr char const* kTemplatesUnavailable = "Role templates are unavailable. Check the local service and try again.";

// The daemon's catalog, unchanged. A run that dies answers the catalog's
// own sentence; what it left on its streams is only logged.
Answer recruitment_templates();

// Checks the request, runs `orvik create`, then finishes the creation.
Answer desktop_recruitment_create_orvik_blocking(RecruitmentCreateRequest const& request);

// Folders made private, runtime started, the creation answer built. Never fails.
Json create_orvik_and_start_with(std::string const& orvik_id, std::string const& display_name,
                                 std::vector<std::string> const& create_args, Json result);

// Starts the new orvik's daemon and waits until it serves: whether a daemon
// had to be launched, or the owner's text of why it did not start.
std::expected<bool, std::string> start_created_orvik(std::string const& orvik_id);

// First phase of the default orvik: waits for the start-up provisioning pass
// at most `limit`; when it has not settled, says so in the diagnostics and
// goes on. Never fails.
inline constexpr std::chrono::milliseconds kStartupProvisionWait { 120'000 };
void wait_for_startup_provision_before_default(std::chrono::milliseconds limit = kStartupProvisionWait);

// Second phase: `orvik create-default --json` and one of its four answers.
Answer create_default_orvik_blocking();

}
