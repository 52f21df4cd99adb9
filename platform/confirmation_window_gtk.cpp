#include "platform/confirmation_window.h"

#include <gtk/gtk.h>

#include <string>

namespace quillmere::platform {

namespace {

class GtkConfirmationWindow final : public ConfirmationWindow {
public:
    ~GtkConfirmationWindow() override { take_down(); }

    bool open(std::string_view message, std::function<void()> on_cancel) override
    {
        take_down();
        m_on_cancel = std::move(on_cancel);
        // The toolkit takes a NUL-ended copy; ours lives only for the call.
        std::string text(message);
        m_dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                          text.c_str());
        std::fill(text.begin(), text.end(), '\0');
        if (!m_dialog)
            return false;
        gtk_window_set_title(GTK_WINDOW(m_dialog), "Quillmere");
        gtk_window_set_keep_above(GTK_WINDOW(m_dialog), TRUE);
        gtk_dialog_add_button(GTK_DIALOG(m_dialog), kConfirmationCancelButton, GTK_RESPONSE_CANCEL);
        g_signal_connect(m_dialog, "response", G_CALLBACK(on_response), this);
        gtk_widget_show(m_dialog);
        gtk_window_present(GTK_WINDOW(m_dialog));
        return true;
    }

    bool visible() const override { return m_dialog && gtk_widget_get_visible(m_dialog); }

    void cancel_and_hide() override
    {
        if (!m_dialog)
            return;
        g_object_set(m_dialog, "text", kConfirmationCancelledText, nullptr);
        take_down();
    }

private:
    // The button or the window's close: the owner cancelled.
    static void on_response(GtkDialog*, gint, gpointer data)
    {
        auto* self = static_cast<GtkConfirmationWindow*>(data);
        auto cancel = self->m_on_cancel;
        if (cancel)
            cancel();
    }

    void take_down()
    {
        if (!m_dialog)
            return;
        g_signal_handlers_disconnect_by_data(m_dialog, this);
        gtk_widget_destroy(m_dialog);
        m_dialog = nullptr;
        m_on_cancel = {};
    }

    GtkWidget* m_dialog { nullptr };
    std::function<void()> m_on_cancel;
};

}

std::unique_ptr<ConfirmationWindow> make_gtk_confirmation_window()
{
    return std::make_unique<GtkConfirmationWindow>();
}

}
