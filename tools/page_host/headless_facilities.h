#pragma once
// The shell facilities of the page host: there is no desktop, so the file
// picker answers QUILLMERE_PAGE_HOST_PICK, or as if the owner cancelled, notifications are not permitted,
// and a notification sent anyway is dropped.

#include "platform/bridge.h"
#include "platform/confirmation_window.h"
#include "platform/dialogs.h"
#include "platform/open.h"

#include <memory>

namespace quillmere::page_host {

class HeadlessFacilities final : public platform::Facilities {
public:
    void open_dialog(platform::Json options, platform::Reply reply) override;
    void notification_permission(platform::Reply reply) override;
    void request_notification_permission(platform::Reply reply) override;
    void send_notification(platform::Json options, platform::Reply reply) override;
};

// Received files: QUILLMERE_PAGE_HOST_OPENER and QUILLMERE_PAGE_HOST_REVEALER
// name the programs that get the file's path as their one argument (unset:
// /bin/true, so a test never opens anything on the machine).
platform::FileHandoff headless_file_handoff();

// The save panel answers QUILLMERE_PAGE_HOST_SAVE_AS, read at each save;
// unset or empty, the owner cancelled.
std::unique_ptr<platform::SavePanel> headless_save_panel();

// The confirmation window without a desktop: it is "on screen" from open
// until taken down, keeps none of its text, and is never cancelled by an
// owner.
std::unique_ptr<platform::ConfirmationWindow> headless_confirmation_window();

}
