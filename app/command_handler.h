#pragma once
// The command handler: the one door through which the page reaches the
// backend. It knows exactly the commands of the page's registry and maps each
// to its body. Synchronous bodies with local work answer at once on the main
// thread; synchronous bodies that wait on a daemon run one at a time off it;
// asynchronous bodies are handed once to the blocking pool, where their
// runner gates and runs their work.

#include "platform/bridge.h"
#include "platform/clipboard.h"
#include "platform/dialogs.h"
#include "platform/invoke.h"
#include "platform/open.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::daemon_link {
struct ProjectionState;
}
namespace quillmere::features::focus {
class DirectLineDropScope;
}

namespace quillmere::app {

// What the bodies need of the running application. Everything is owned by
// the caller and outlives the handler.
struct CommandHandlerInputs {
    platform::EventSink& events;
    platform::MainThread& main_thread;
    daemon_link::ProjectionState& projection;
    features::focus::DirectLineDropScope& drop_scope;
    // The program that opens outside pages in the browser.
    std::string opener = platform::kSystemOpener;
    // The shell's dialogs, used on the main thread (the skill import's
    // pick); none: a command that needs one reports it unavailable.
    platform::Facilities* dialogs = nullptr;
    // How received files reach the desktop (opened, shown in a folder).
    platform::FileHandoff files;
    // The system save panel, used on the main thread; none: a save answers
    // that the copy wasn't saved.
    platform::SavePanel* save_panel = nullptr;
    // The system clipboard, used on the main thread (copying a pairing
    // code); none: a copy answers that nothing was copied.
    platform::Clipboard* clipboard = nullptr;
    // Ends the application with an exit code (from any thread); none: a
    // clean removal's acknowledgement leaves the application open.
    std::function<void(int)> exit_application = {};
};

std::unique_ptr<platform::InvokeHandler> make_command_handler(CommandHandlerInputs inputs);

}
