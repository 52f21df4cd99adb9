#pragma once
// One record per line on the local sockets, within the line limit and a
// time limit, the same on every connection: the handoff client's lines and
// the confirmation server's check connection.

#include "notify/wire/endpoint.h"
#include "notify/wire/handoff_wire.h"

#include <chrono>
#include <optional>

namespace quillmere::notify::wire {

// Writes the record's line whole within `limit`; false for a record of
// 65,536 JSON bytes or more (nothing is written), a write error or the limit.
bool send_record(int fd, common::Json const& record, std::chrono::milliseconds limit);

// Reads the next line (at most 65,537 bytes within `limit`) as one daemon
// response; nothing for a time-out, an end of stream, a line out of bounds
// (refused unparsed) or a refused line.
std::optional<handoff::Response> read_response(LineReader& reader, std::chrono::milliseconds limit);

}
