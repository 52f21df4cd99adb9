/*
 * Shows one GTK warning dialog at a time and reports the owner's choice through two callbacks.
 * open replaces whatever dialog was there, and the signal handlers find their way back through a
 * raw pointer to this object. Hiding and releasing are separate steps: a hidden dialog can still
 * be withdrawn, while release ends both the widget and the callbacks.
 */
#include "platform/confirmation_window.h"

#include <gtk/gtk.h>

#include <string>

namespace quillmere::platform {

namespace {

// NUL-ended copies for the toolkit, wiped once it has taken its own.
struct TextCopy {
    std::string text;
    explicit TextCopy(std::string_view view) : text(view) {}
    ~TextCopy() { std::fill(text.begin(), text.end(), '\0'); }
    char const* c_str() const { return text.c_str(); }
};

class GtkConfirmationWindow final : public ConfirmationWindow {
public:
    // The signal handlers hold a raw pointer to this object, so they must be disconnected before
    // it goes.
    ~GtkConfirmationWindow() override { release(); }

    bool open(ConfirmationAlert const& alert, std::function<bool()> should_close,
              std::function<void()> cancel_request) override
    {
        release();
        TextCopy message(alert.message);
        // The text goes in through "%s" because this argument is a printf format: a percent sign
        // in the message would otherwise be read as a directive.
        m_dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                          message.c_str());
        if (!m_dialog)
            return false;
        {
            // The inner block ends the copy's life, and so wipes it, as soon as the label has
            // taken the text.
            TextCopy informative(alert.informative);
            gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(m_dialog), "%s", informative.c_str());
        }
        m_should_close = std::move(should_close);
        m_cancel_request = std::move(cancel_request);
        gtk_window_set_title(GTK_WINDOW(m_dialog), TextCopy(alert.title).c_str());
        gtk_dialog_add_button(GTK_DIALOG(m_dialog), TextCopy(alert.button).c_str(), GTK_RESPONSE_CANCEL);
        gtk_window_set_position(GTK_WINDOW(m_dialog), GTK_WIN_POS_CENTER);
        gtk_window_set_keep_above(GTK_WINDOW(m_dialog), TRUE);
        g_signal_connect(m_dialog, "response", G_CALLBACK(on_response), this);
        g_signal_connect(m_dialog, "delete-event", G_CALLBACK(on_delete), this);
        gtk_widget_show_all(m_dialog);
        gtk_window_present(GTK_WINDOW(m_dialog));
        return true;
    }

    // False before open and after release; in between it follows the widget's own flag, which
    // order_out and on_delete clear.
    bool visible() const override { return m_dialog && gtk_widget_get_visible(m_dialog); }

    void order_out() override
    {
        if (m_dialog)
            gtk_widget_hide(m_dialog);
    }

    void withdraw() override
    {
        if (!m_dialog)
            return;
        // The text is replaced while the widget still exists, before it is hidden and destroyed.
        g_object_set(m_dialog, "secondary-text", kConfirmationCancelledText, nullptr);
        gtk_widget_hide(m_dialog);
        release();
    }

private:
    static void on_response(GtkDialog*, gint response, gpointer data)
    {
        auto* self = static_cast<GtkConfirmationWindow*>(data);
        // GtkDialog also emits "response" when the window manager closes the window, with another
        // code. The check keeps a close from counting as the button.
        if (response == GTK_RESPONSE_CANCEL && self->m_cancel_request)
            self->m_cancel_request();
    }

    // The window manager asks to close: the window goes off the screen when
    // allowed, and stays ours to withdraw.
    static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data)
    {
        auto* self = static_cast<GtkConfirmationWindow*>(data);
        if (!self->m_should_close || self->m_should_close())
            gtk_widget_hide(widget);
        // TRUE stops GTK's default handling, which would destroy the widget and leave m_dialog
        // pointing at freed memory.
        return TRUE;
    }

    void release()
    {
        if (!m_dialog)
            return;
        // Disconnected first, so that destroying the widget cannot call back into this object.
        // Clearing the callbacks afterwards lets go of whatever they captured.
        g_signal_handlers_disconnect_by_data(m_dialog, this);
        gtk_widget_destroy(m_dialog);
        m_dialog = nullptr;
        m_should_close = {};
        m_cancel_request = {};
    }

    GtkWidget* m_dialog { nullptr };
    std::function<bool()> m_should_close;
    std::function<void()> m_cancel_request;
};

}

std::unique_ptr<ConfirmationWindow> make_gtk_confirmation_window()
{
    return std::make_unique<GtkConfirmationWindow>();
}

}
