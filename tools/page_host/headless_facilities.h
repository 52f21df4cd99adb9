#pragma once
// The shell facilities of the page host: there is no desktop, so the file
// picker answers QUILLMERE_PAGE_HOST_PICK, or as if the owner cancelled, notifications are not permitted,
// and a notification sent anyway is dropped.

#include "platform/bridge.h"

namespace quillmere::page_host {

class HeadlessFacilities final : public platform::Facilities {
public:
    void open_dialog(platform::Json options, platform::Reply reply) override;
    void notification_permission(platform::Reply reply) override;
    void request_notification_permission(platform::Reply reply) override;
    void send_notification(platform::Json options, platform::Reply reply) override;
};

}
