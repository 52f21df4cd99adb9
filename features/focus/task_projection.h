#pragma once
// The task projection: one strictly checked, read-only observation of a set
// of owner tasks of one orvik (owner-facing state, target, delivery facts,
// launch attempt) and the orvik's delivery candidates, read from the daemon's
// /api/v1/owner-line/task-projection (route version 2) and answered to the
// page as version 1. An answer is never partly believed: only the candidate
// list, a task's launch and a task's resume diagnostic are softened.

#include "common/json.h"
#include "daemon_link/registry.h"

#include <expected>
#include <string>
#include <vector>

namespace quillmere::features::focus {

struct TaskProjectionFailure {
    std::string kind; // invalid_request, too_many, unavailable, malformed, unsupported
    std::string message;

    static TaskProjectionFailure invalid_request();
    static TaskProjectionFailure too_many();
    static TaskProjectionFailure unavailable(std::string message);
    static TaskProjectionFailure request_failed();
    static TaskProjectionFailure malformed();
    static TaskProjectionFailure unsupported();
    common::Json to_json() const;
};

inline constexpr std::size_t kTaskProjectionMaxIds = 200;

// The ids in first-seen order, repeats dropped, each kept as written; a
// blank id fails the whole request, more than 200 kept ids too.
std::expected<std::vector<std::string>, TaskProjectionFailure> task_projection_request_ids(
    std::vector<std::string> const& ids);

// The read admission of desktop_owner_task_projection.
std::expected<void, TaskProjectionFailure> task_projection_read_admission();

// The lowercase hex SHA-256 naming the daemon target the facts came from.
std::string task_projection_root_scope(daemon_link::RegistryRecord const& record);

// Checks one daemon answer for the asked ids and builds the snapshot.
std::expected<common::Json, TaskProjectionFailure> task_projection_from_answer(
    daemon_link::RegistryRecord const& record, std::string const& orvik_id, std::vector<std::string> const& ids,
    common::Json const& answer);

// Asks the daemon (POST, 2 s) and checks its answer.
std::expected<common::Json, TaskProjectionFailure> task_projection_from_record(
    daemon_link::RegistryRecord const& record, std::string const& orvik_id, std::vector<std::string> const& ids);

}
