/*
 * Joins the record codec to the timed socket calls and turns every failure into a plain false or
 * nothing, dropping the error text.
 */
#include "notify/wire/framing.h"

namespace quillmere::notify::wire {

bool send_record(int fd, common::Json const& record, std::chrono::milliseconds limit)
{
    auto line = handoff::frame_line(record);
    return line && write_all_within(fd, *line, limit);
}

std::optional<handoff::Response> read_response(LineReader& reader, std::chrono::milliseconds limit)
{
    // The one extra byte lets a line just over the bound arrive whole and be refused by
    // line_in_bounds.
    auto line = reader.read_line(handoff::kMaxLine + 1, limit);
    if (!line || !handoff::line_in_bounds(*line))
        return std::nullopt;
    auto response = handoff::parse_response(*line);
    if (!response)
        return std::nullopt;
    return std::move(*response);
}

}
