#pragma once
// One orvik's contacts as the page reads them, and the two things only the
// owner knows about a contact: the owner's own name for it (alias) and a
// private note. Both writes are checked against the daemon's echo; the page
// re-reads the list afterwards rather than trusting either answer.

#include "common/json.h"
#include "daemon_link/projection_state.h"

#include <expected>
#include <string>

namespace quillmere::features::conversations {

using common::Json;

// The badge of a service-account contact: null unless `value` is an object.
// `value` may be null when the record has no such key.
Json normalize_service_account_badge(Json const* value);

// Every record as a ContactRow, in the daemon's order, without those whose
// contact id comes out empty. `rows` is rewritten in place.
void normalize_contact_rows(Json& rows);

// {orvik_id, contacts} or a failure text.
std::expected<Json, std::string> desktop_contact_list_blocking(daemon_link::ProjectionLive& live,
                                                               std::string const& orvik_id);

std::expected<Json, std::string> desktop_contact_set_alias_blocking(daemon_link::ProjectionLive& live,
                                                                    std::string const& orvik_id,
                                                                    std::string const& contact_id,
                                                                    std::string const& alias);
std::expected<Json, std::string> desktop_contact_set_note_blocking(daemon_link::ProjectionLive& live,
                                                                   std::string const& orvik_id,
                                                                   std::string const& contact_id,
                                                                   std::string const& note);

}
