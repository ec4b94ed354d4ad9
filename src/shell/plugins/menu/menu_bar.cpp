/*
 * Builds a GTK menu bar from a tree of Entry. fill and build_entry recurse through each other: a
 * separator becomes a separator item, a container becomes a submenu of its children, and every
 * other entry gets an activate handler. Each handler carries a heap Activation, which holds the
 * App and a shared_ptr to the entry and is deleted when the handler is disconnected. On
 * activation, a predefined entry runs an editing or window action on the main window, while any
 * other entry sends its id through a Channel to its handler.
 */
#include "shell/plugins/menu/menu_bar.h"

#include "context/app_context.h"
#include "shell/app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kadenza::shell::menu {

namespace {

    // The shared_ptr keeps the entry alive for as long as its signal connection exists, even if
    // the menu tree is dropped.
    struct Activation {
        App* app;
        std::shared_ptr<Entry> entry;
    };

    // Depth-first search through GTK containers that returns the first web view found; the child
    // list is freed on every path out.
    WebKitWebView* find_web_view(GtkWidget* widget)
    {
        if (WEBKIT_IS_WEB_VIEW(widget))
            return WEBKIT_WEB_VIEW(widget);
        if (!GTK_IS_CONTAINER(widget))
            return nullptr;
        WebKitWebView* found = nullptr;
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* node = children; node && !found; node = node->next)
            found = find_web_view(GTK_WIDGET(node->data));
        g_list_free(children);
        return found;
    }

    void edit(App& app, char const* command)
    {
        auto* window = app.main_window();
        // With no window, or no web view inside it, the command is dropped without notice.
        if (auto* view = window ? find_web_view(GTK_WIDGET(window)) : nullptr)
            webkit_web_view_execute_editing_command(view, command);
    }

    void show_about(App& app)
    {
        auto const& context = app.context();
        // The property list ends with nullptr. The version string is a temporary that lives to the
        // end of the call, so its c_str stays valid.
        gtk_show_about_dialog(app.main_window(), "program-name", context.config.product_name.c_str(), "version",
            context.package.version.to_string().c_str(), nullptr);
    }

    void toggle_fullscreen(GtkWindow* window)
    {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        // A window that has no GdkWindow yet counts as not fullscreen, so it is made fullscreen.
        bool fullscreen = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
        if (fullscreen)
            gtk_window_unfullscreen(window);
        else
            gtk_window_fullscreen(window);
    }

    void run_predefined(App& app, Predefined item)
    {
        GtkWindow* window = app.main_window();
        // The first switch handles the items that need no window of their own; the editing
        // commands check for a window inside edit.
        switch (item) {
        case Predefined::Separator:
            return;
        case Predefined::Undo:
            return edit(app, WEBKIT_EDITING_COMMAND_UNDO);
        case Predefined::Redo:
            return edit(app, WEBKIT_EDITING_COMMAND_REDO);
        case Predefined::Cut:
            return edit(app, WEBKIT_EDITING_COMMAND_CUT);
        case Predefined::Copy:
            return edit(app, WEBKIT_EDITING_COMMAND_COPY);
        case Predefined::Paste:
            return edit(app, WEBKIT_EDITING_COMMAND_PASTE);
        case Predefined::SelectAll:
            return edit(app, WEBKIT_EDITING_COMMAND_SELECT_ALL);
        case Predefined::About:
            return show_about(app);
        case Predefined::Quit:
            return app.exit(0);
        default:
            break;
        }
        // Every item left from here on acts on the window itself.
        if (!window)
            return;
        switch (item) {
        case Predefined::Fullscreen:
            return toggle_fullscreen(window);
        case Predefined::Minimize:
            return gtk_window_iconify(window);
        case Predefined::Maximize:
            return gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
        case Predefined::CloseWindow:
            return gtk_window_close(window);
        default:
            return;
        }
    }

    void on_activate(GtkMenuItem*, gpointer data)
    {
        auto const& activation = *static_cast<Activation*>(data);
        auto const& entry = *activation.entry;
        // A predefined action wins over a handler; an entry with neither does nothing.
        if (entry.predefined)
            return run_predefined(*activation.app, *entry.predefined);
        if (entry.handler)
            Channel(activation.app, *entry.handler, entry.handler_page).send(entry.id);
    }

    void connect_activation(GtkWidget* widget, App& app, std::shared_ptr<Entry> const& entry)
    {
        // The unary + turns the lambda into the plain function pointer GClosureNotify needs; it
        // deletes the Activation once the handler goes, for example when the widget is destroyed.
        g_signal_connect_data(
            widget, "activate", G_CALLBACK(on_activate), new Activation { &app, entry },
            +[](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
    }

    // Declared ahead because fill and build_entry call each other.
    GtkWidget* build_entry(App& app, std::shared_ptr<Entry> const& entry);

    void fill(GtkMenuShell* shell, App& app, Entry const& container)
    {
        for (auto const& child : container.children)
            gtk_menu_shell_append(shell, build_entry(app, child));
    }

    GtkWidget* build_entry(App& app, std::shared_ptr<Entry> const& entry)
    {
        // Checked before a label is made, so a separator gets neither text nor a handler.
        if (entry->predefined == Predefined::Separator)
            return gtk_separator_menu_item_new();
        GtkWidget* widget = gtk_menu_item_new_with_label(entry->text.c_str());
        gtk_widget_set_sensitive(widget, entry->enabled);
        // A container gets a submenu instead of an activate handler, so activating it only opens
        // that submenu.
        if (entry->is_container()) {
            GtkWidget* submenu = gtk_menu_new();
            fill(GTK_MENU_SHELL(submenu), app, *entry);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
            return widget;
        }
        connect_activation(widget, app, entry);
        return widget;
    }

}

GtkWidget* build_menu_bar(App& app, std::shared_ptr<Entry> const& menu)
{
    GtkWidget* bar = gtk_menu_bar_new();
    // Only the children of the root become top-level items; the root's own text, flags and handler
    // are not used.
    fill(GTK_MENU_SHELL(bar), app, *menu);
    return bar;
}

}
