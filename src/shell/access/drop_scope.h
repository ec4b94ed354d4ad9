#pragma once
// Files and folders the user drops on the window join the file scope (a folder with its tree). A
// drag that only passes over the window grants nothing: the web view asks for the dragged data
// while the pointer moves, so the paths are held until the drop itself.

#include "shell/access/file_scope.h"

#include <filesystem>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace kadenza::shell {

void install_drop_scope(GtkWidget* web_view, FileScope& scope);

// The local files named by a drag's URIs; other URIs are skipped.
std::vector<std::filesystem::path> dropped_paths(std::vector<std::string> const& uris);

// The bookkeeping between "data arrived" and "dropped" for one drag at a time, keyed by the drag.
class DropTracker {
public:
    explicit DropTracker(FileScope& scope)
        : m_scope(scope)
    {
    }

    void data_received(void const* drag, std::vector<std::filesystem::path> paths);
    void dropped(void const* drag);

private:
    void reset_for(void const* drag);
    void grant();

    FileScope& m_scope;
    void const* m_drag = nullptr;
    std::vector<std::filesystem::path> m_paths;
    bool m_dropped = false;
};

}
