#pragma once
// The application menu as plain data: entries the page refers to by resource id, arranged in
// menus and submenus. GTK widgets are built from it only when a menu becomes the application menu
// (menu_bar.h), so everything here runs without a display.

#include "shell/resource_table.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kadenza::shell::menu {

enum class Kind { Menu, Submenu, MenuItem, Predefined, Check, Icon };

std::string_view kind_name(Kind);
std::optional<Kind> parse_kind(std::string_view);

// The predefined entries the shell's default menu is made of.
enum class Predefined {
    Separator,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    Fullscreen,
    Minimize,
    Maximize,
    CloseWindow,
    Quit,
    About,
};

std::optional<Predefined> parse_predefined(std::string_view);

struct Entry {
    Kind kind = Kind::MenuItem;
    std::string id;
    std::string text;
    bool enabled = true;
    std::optional<Predefined> predefined;
    std::optional<std::uint32_t> handler; // the page's channel for choices of a plain item
    PageId handler_page = 0; // the page that channel belongs to
    std::vector<std::shared_ptr<Entry>> children; // menus and submenus only
    ResourceId rid = 0;

    bool is_container() const { return kind == Kind::Menu || kind == Kind::Submenu; }
};

using IdSource = std::function<std::string()>;

// The menu a Linux desktop application has: File, Edit, View, Window and Help, whose Help submenu
// carries kHelpMenuId. `app_name` names the About entry.
std::shared_ptr<Entry> build_default_menu(std::string_view app_name, IdSource const& next_id);

std::shared_ptr<Entry> make_item(std::string text, bool enabled, std::optional<std::uint32_t> handler, IdSource const& next_id);
std::shared_ptr<Entry> make_predefined(Predefined, std::string_view app_name, IdSource const& next_id);

// Gives every entry of the tree that has none a resource id in `table`.
void register_tree(ResourceTable& table, std::shared_ptr<Entry> const& root);

// Inserts `items` in order, the first at `position` (past the end appends). Refuses a target that
// is not a menu or submenu, a whole menu as an item, and a submenu that would contain itself.
std::expected<void, std::string> insert(
    Entry& target, std::vector<std::shared_ptr<Entry>> const& items, std::optional<std::size_t> position);

bool contains(Entry const& tree, Entry const& entry);

// { rid, id, kind } of an entry, and the list of a container's top-level entries.
nlohmann::json describe(Entry const&);
nlohmann::json describe_items(Entry const& container);

}
