#pragma once
// GTK widgets for a menu model: a menu bar whose entries act when chosen. Plain items send one
// event on their channel per choice; predefined entries act on the main window and its web view.

#include "shell/plugins/menu/menu_model.h"

typedef struct _GtkWidget GtkWidget;

namespace kadenza::shell {
class App;
}

namespace kadenza::shell::menu {

// A new (floating) GtkMenuBar for `menu`, built from the model as it is now.
GtkWidget* build_menu_bar(App& app, std::shared_ptr<Entry> const& menu);

}
