#pragma once
// The shell's dialogs: the file/folder picker behind `plugin:dialog|open`
// and the information message. Both run on the main thread and never block
// it: the answer comes back through a callback when the owner closes them.

#include "platform/invoke.h"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkFileChooserNative GtkFileChooserNative;

namespace quillmere::platform {

// `options`: {multiple, directory, title, defaultPath, filters: [{name,
// extensions: [...]}]}. Replies with the picked path, a list of paths when
// `multiple`, or null when cancelled. Paths that are not valid UTF-8 have the
// bad bytes replaced. The picker stays above `parent` when there is one.
void open_file_dialog(Json const& options, Reply reply, GtkWindow* parent = nullptr);

// The local path of a `file:` URI, or nullopt when it names another host
// (anything but none or "localhost") or is not a file URI at all.
std::optional<std::string> path_from_file_uri(std::string const& uri);

void show_information_dialog(std::string const& title, std::string const& message);

// The save panel's answer: the chosen local path, nothing when the owner
// closed it without choosing, or a failure (no panel, or a place that is
// not a local file).
using SaveChoice = std::expected<std::optional<std::string>, std::string>;

// The system save panel: it receives only the name to suggest (no
// starting folder, title or filter) and the owner picks the place.
class SavePanel {
public:
    virtual ~SavePanel() = default;
    // Main thread. `done` is called exactly once, on the main thread.
    virtual void choose(std::string const& suggested_name, std::function<void(SaveChoice)> done) = 0;
};

// Where a save panel opens: the owner's Downloads folder (as the desktop's
// user folders name it, else ~/Downloads) when it exists, otherwise home.
std::string save_start_folder();

// The GtkFileChooserNative a save panel shows: SAVE mode, asking the owner
// before replacing a file, transient for `parent`, opening in
// save_start_folder() with `suggested_name`. The caller owns it.
GtkFileChooserNative* new_save_chooser(GtkWindow* parent, std::string const& suggested_name);

// The save panel of new_save_chooser; only a file:// choice on this computer
// counts. `parent` gives the window it belongs to when it opens (may answer
// nothing).
std::unique_ptr<SavePanel> make_native_save_panel(std::function<GtkWindow*()> parent = {});

// A panel without a window: `answer` gives the owner's choice for the
// suggested name at once (nothing: cancelled). Tests and the page host.
class AnsweringSavePanel final : public SavePanel {
public:
    explicit AnsweringSavePanel(std::function<SaveChoice(std::string const&)> answer) : m_answer(std::move(answer)) {}
    void choose(std::string const& suggested_name, std::function<void(SaveChoice)> done) override
    {
        done(m_answer(suggested_name));
    }

private:
    std::function<SaveChoice(std::string const&)> m_answer;
};

}
