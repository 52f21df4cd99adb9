#include "tools/page_host/headless_facilities.h"

#include <cstdlib>

namespace quillmere::page_host {

// QUILLMERE_PAGE_HOST_PICK stands for the owner's choice: the path the
// picker answers; unset or empty, the owner cancelled.
void HeadlessFacilities::open_dialog(platform::Json options, platform::Reply reply)
{
    auto const* chosen = std::getenv("QUILLMERE_PAGE_HOST_PICK");
    if (!chosen || !*chosen)
        return reply(platform::Json(nullptr));
    bool multiple = common::bool_at(options, "multiple").value_or(false);
    reply(multiple ? platform::Json::array({ chosen }) : platform::Json(chosen));
}

void HeadlessFacilities::notification_permission(platform::Reply reply)
{
    reply(platform::Json("denied"));
}

void HeadlessFacilities::request_notification_permission(platform::Reply reply)
{
    reply(platform::Json("denied"));
}

void HeadlessFacilities::send_notification(platform::Json, platform::Reply reply)
{
    reply(platform::Json(nullptr));
}

}
