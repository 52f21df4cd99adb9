/*
 * Runs the file picker, the information message and the save panel on GTK without blocking. Each
 * picker puts its callback and its chooser in a heap record that travels as the signal's data; the
 * response handler takes the record back, reads the choice, releases the chooser and then calls
 * the callback. Choices are read as URIs and pass through path_from_file_uri, so a place on
 * another host does not turn into a local path.
 */
#include "platform/dialogs.h"

#include "common/text.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace quillmere::platform {

namespace {

// Lives from open_file_dialog until the response, and holds the one reference to the chooser that
// has to be given back.
struct PickerState {
    GtkFileChooserNative* chooser;
    Reply reply;
    bool multiple { false };
};

// Takes ownership of the state, so it must run once per picker. Anything but ACCEPT leaves the
// answer null.
void on_picker_response(GtkNativeDialog* dialog, gint response, gpointer data)
{
    std::unique_ptr<PickerState> state(static_cast<PickerState*>(data));
    Json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        // Each choice as a URI: a file on this computer becomes its path, any
        // other place an empty slot the caller refuses.
        GSList* uris = gtk_file_chooser_get_uris(GTK_FILE_CHOOSER(dialog));
        Json paths = Json::array();
        for (GSList* item = uris; item; item = item->next) {
            auto const* uri = static_cast<char const*>(item->data);
            std::optional<std::string> local;
            if (g_str_has_prefix(uri, "file:"))
                local = path_from_file_uri(uri);
            paths.push_back(local ? common::replace_invalid_utf8(*local) : std::string());
            g_free(item->data);
        }
        g_slist_free(uris);
        if (state->multiple)
            answer = paths;
        else if (!paths.empty() && !paths[0].get_ref<std::string const&>().empty())
            answer = paths[0];
    }
    // The chooser goes before the reply runs, so a reply that opens another dialog does not find
    // this one still held. The state itself lives until the function ends.
    g_object_unref(state->chooser);
    state->reply(answer);
}

// An absent option and an empty one look the same to the callers, which fall back to their default
// for both.
std::string text_option(Json const& options, char const* key)
{
    return common::string_at(options, key).value_or("");
}

}

void open_file_dialog(Json const& options, Reply reply, GtkWindow* parent)
{
    bool directory = common::bool_at(options, "directory").value_or(false);
    bool multiple = common::bool_at(options, "multiple").value_or(false);
    auto title = text_option(options, "title");
    if (title.empty())
        title = directory ? "Choose a folder" : "Choose a file";
    auto action = directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* native
        = gtk_file_chooser_native_new(title.c_str(), parent, action, directory ? "_Choose" : "_Open", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    auto* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    // A folder is opened as the place to start; any other path is taken as a file to preselect.
    if (auto start = text_option(options, "defaultPath"); !start.empty()) {
        if (g_file_test(start.c_str(), G_FILE_TEST_IS_DIR))
            gtk_file_chooser_set_current_folder(chooser, start.c_str());
        else
            gtk_file_chooser_set_filename(chooser, start.c_str());
    }
    if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
        for (auto const& entry : *filters) {
            // An entry that is not an object gets the end iterator and is skipped below, like one
            // without a list of extensions. {"name": "Text", "extensions": ["txt"]} becomes a
            // filter "Text" with the pattern *.txt.
            auto extensions = entry.is_object() ? entry.find("extensions") : entry.end();
            if (extensions == entry.end() || !extensions->is_array())
                continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            auto name = common::string_at(entry, "name").value_or("Files");
            gtk_file_filter_set_name(filter, name.c_str());
            for (auto const& extension : *extensions)
                if (extension.is_string())
                    gtk_file_filter_add_pattern(filter, ("*." + extension.get<std::string>()).c_str());
            gtk_file_chooser_add_filter(chooser, filter);
        }
    }
    // Freed by on_picker_response, since this function returns while the picker is still open.
    auto* state = new PickerState { native, std::move(reply), multiple };
    g_signal_connect(native, "response", G_CALLBACK(on_picker_response), state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

std::optional<std::string> path_from_file_uri(std::string const& uri)
{
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    std::optional<std::string> local;
    if (path && (!host || !*host || std::string_view(host) == "localhost"))
        local = std::string(path);
    g_free(path);
    g_free(host);
    return local;
}

void show_information_dialog(std::string const& title, std::string const& message)
{
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                               title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // Whichever way the dialog is answered, it destroys itself; nothing else keeps a pointer to
    // it.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

namespace {

// The save panel's counterpart of PickerState, freed by on_save_response.
struct SavePanelRun {
    GtkFileChooserNative* chooser;
    std::function<void(SaveChoice)> done;
};

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data)
{
    std::unique_ptr<SavePanelRun> run(static_cast<SavePanelRun*>(data));
    // Starts as a success that holds no path, which is how closing the panel is reported. An
    // accepted place that is not local becomes a failure instead, so the caller can tell the two
    // apart.
    SaveChoice choice = std::optional<std::string>();
    if (response == GTK_RESPONSE_ACCEPT) {
        gchar* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog));
        std::optional<std::string> local;
        if (uri && g_str_has_prefix(uri, "file:"))
            local = path_from_file_uri(uri);
        g_free(uri);
        if (local && !local->empty())
            choice = std::optional<std::string>(std::move(*local));
        else
            choice = std::unexpected(std::string("the chosen place is not a file on this computer"));
    }
    g_object_unref(run->chooser);
    run->done(std::move(choice));
}

class NativeSavePanel final : public SavePanel {
public:
    explicit NativeSavePanel(std::function<GtkWindow*()> parent) : m_parent(std::move(parent)) {}

    void choose(std::string const& suggested_name, std::function<void(SaveChoice)> done) override
    {
        // The parent is asked for at each opening and not stored, so the panel belongs to the
        // window that exists at that moment.
        GtkFileChooserNative* chooser = new_save_chooser(m_parent ? m_parent() : nullptr, suggested_name);
        auto* run = new SavePanelRun { chooser, std::move(done) };
        g_signal_connect(chooser, "response", G_CALLBACK(on_save_response), run);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    }

private:
    std::function<GtkWindow*()> m_parent;
};

}

// Tries the configured Downloads folder, then Downloads under home, then home itself. With
// HOME=/home/a and no configured folder it gives /home/a/Downloads if that is a folder, else
// /home/a. Home is returned without a check that it exists.
std::string save_start_folder()
{
    auto is_folder = [](char const* path) { return path && *path && g_file_test(path, G_FILE_TEST_IS_DIR); };
    if (char const* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); is_folder(downloads))
        return downloads;
    // HOME as it is now: GLib keeps the first answer it gave.
    char const* home_env = std::getenv("HOME");
    std::string home = home_env && *home_env ? home_env : g_get_home_dir();
    if (auto downloads = home + "/Downloads"; is_folder(downloads.c_str()))
        return downloads;
    return home;
}

GtkFileChooserNative* new_save_chooser(GtkWindow* parent, std::string const& suggested_name)
{
    GtkFileChooserNative* chooser
        = gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    auto* file_chooser = GTK_FILE_CHOOSER(chooser);
    // Modal needs a window to be modal for, so a panel without a parent stays non-modal.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), parent != nullptr);
    gtk_file_chooser_set_local_only(file_chooser, TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
    gtk_file_chooser_set_current_folder(file_chooser, save_start_folder().c_str());
    // Sets a name to type over, which need not exist yet; the folder comes from the line before.
    gtk_file_chooser_set_current_name(file_chooser, suggested_name.c_str());
    return chooser;
}

std::unique_ptr<SavePanel> make_native_save_panel(std::function<GtkWindow*()> parent)
{
    return std::make_unique<NativeSavePanel>(std::move(parent));
}

}
