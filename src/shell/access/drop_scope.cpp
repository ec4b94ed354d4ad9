/*
 * Connects GTK drag-and-drop signals on a web view to a DropTracker that grants dropped paths in
 * the FileScope. data-received may arrive while the pointer merely hovers, so its paths are only
 * stored. The drop sets a flag and grants them, and data arriving after the drop is granted at
 * once. The glue object is owned by the web view through object data.
 */
#include "shell/access/drop_scope.h"

#include <gtk/gtk.h>

namespace kadenza::shell {

// g_filename_from_uri returns null for URIs that are not file URIs. A host is accepted only when
// absent or "localhost", so files on other hosts are skipped.
std::vector<std::filesystem::path> dropped_paths(std::vector<std::string> const& uris)
{
    std::vector<std::filesystem::path> paths;
    for (auto const& uri : uris) {
        gchar* host = nullptr;
        gchar* file = g_filename_from_uri(uri.c_str(), &host, nullptr);
        bool local = file && (!host || g_strcmp0(host, "localhost") == 0);
        if (local)
            paths.emplace_back(file);
        g_free(file);
        g_free(host);
    }
    return paths;
}

// The same drag keeps its paths and dropped flag; a different drag starts from nothing.
void DropTracker::reset_for(void const* drag)
{
    if (drag == m_drag)
        return;
    m_drag = drag;
    m_paths.clear();
    m_dropped = false;
}

// Clearing after granting means stored paths are granted once; paths arriving after the drop are
// granted by their own call.
void DropTracker::grant()
{
    for (auto const& path : m_paths)
        m_scope.allow_dropped(path);
    m_paths.clear();
}

// Each delivery replaces the stored paths rather than adding to them.
void DropTracker::data_received(void const* drag, std::vector<std::filesystem::path> paths)
{
    reset_for(drag);
    m_paths = std::move(paths);
    if (m_dropped)
        grant();
}

void DropTracker::dropped(void const* drag)
{
    reset_for(drag);
    m_dropped = true;
    grant();
}

namespace {

    // Holds a reference to the drag being tracked, so a later drag cannot reuse its address and
    // inherit its "dropped" state.
    struct DropGlue {
        explicit DropGlue(FileScope& scope)
            : tracker(scope)
        {
        }
        ~DropGlue()
        {
            if (held)
                g_object_unref(held);
        }
        void const* hold(GdkDragContext* context)
        {
            if (context != held) {
                if (held)
                    g_object_unref(held);
                // The reference keeps the drag object alive, so its address cannot be reused by
                // the next drag until this one is replaced.
                held = GDK_DRAG_CONTEXT(g_object_ref(context));
            }
            return held;
        }

        DropTracker tracker;
        GdkDragContext* held = nullptr;
    };

    void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint, gpointer user_data)
    {
        auto& glue = *static_cast<DropGlue*>(user_data);
        std::vector<std::string> uris;
        if (gchar** list = gtk_selection_data_get_uris(data)) {
            for (gchar** uri = list; *uri; ++uri)
                uris.emplace_back(*uri);
            g_strfreev(list);
        }
        glue.tracker.data_received(glue.hold(context), dropped_paths(uris));
    }

    gboolean on_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer user_data)
    {
        auto& glue = *static_cast<DropGlue*>(user_data);
        glue.tracker.dropped(glue.hold(context));
        return FALSE; // the web view goes on handling the drop
    }

}

void install_drop_scope(GtkWidget* web_view, FileScope& scope)
{
    auto* glue = new DropGlue(scope);
    // The destroy notifier deletes the glue, which releases its held drag, when the web view drops
    // this data.
    g_object_set_data_full(
        G_OBJECT(web_view), "kadenza-drop-scope", glue, +[](gpointer data) { delete static_cast<DropGlue*>(data); });
    g_signal_connect(web_view, "drag-data-received", G_CALLBACK(on_data_received), glue);
    g_signal_connect(web_view, "drag-drop", G_CALLBACK(on_drop), glue);
}

}
