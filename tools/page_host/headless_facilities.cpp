#include "tools/page_host/headless_facilities.h"

namespace quillmere::page_host {

void HeadlessFacilities::open_dialog(platform::Json, platform::Reply reply)
{
    reply(platform::Json(nullptr));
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
