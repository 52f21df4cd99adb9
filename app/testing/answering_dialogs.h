#pragma once
// A stand-in for the shell's dialogs in handler tests: each dialog answers
// what the test chose, once, and remembers the options it was opened with.

#include "platform/bridge.h"

#include <optional>

namespace quillmere::app::testing {

class AnsweringDialogs final : public platform::Facilities {
public:
    std::optional<common::Json> answer; // nothing: the dialog ends without answering
    common::Json asked;
    void open_dialog(common::Json options, platform::Reply reply) override
    {
        asked = options;
        if (answer)
            reply(*answer);
    }
    void notification_permission(platform::Reply reply) override { reply(common::Json("denied")); }
    void request_notification_permission(platform::Reply reply) override { reply(common::Json("denied")); }
    void send_notification(common::Json, platform::Reply reply) override { reply(common::Json(nullptr)); }
};

}
