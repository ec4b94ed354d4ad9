#pragma once
// The GTK message dialogs open now, and their texts: for tests that see and close the user's own
// message dialogs.

#include <gtk/gtk.h>
#include <string>
#include <vector>

namespace kadenza::shell::testing {

inline std::vector<GtkMessageDialog*> visible_message_dialogs()
{
    std::vector<GtkMessageDialog*> found;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
        if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            found.push_back(GTK_MESSAGE_DIALOG(w->data));
    }
    g_list_free(windows);
    return found;
}

inline std::string message_text(GtkMessageDialog* dialog)
{
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    std::string copy = text ? text : "";
    g_free(text);
    return copy;
}

}
