/*
 * Builds and edits the menu tree that the menu plug-in hands to the page. Two tables give the
 * page's name for each Kind and each Predefined entry, plus the label a predefined entry shows,
 * and the parse and name functions search them linearly. Factories make entries whose id comes
 * from the caller's IdSource. register_tree then gives those entries resource ids, and insert
 * links entries under containers without allowing cycles.
 */
#include "shell/plugins/menu/menu_model.h"

#include "shell/plugins/menu/menu_ids.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kadenza::shell::menu {

namespace {

    // One row per Kind, so kind_name dereferences its search result without an end check.
    constexpr std::array<std::pair<Kind, std::string_view>, 6> kKindNames { {
        { Kind::Menu, "Menu" },
        { Kind::Submenu, "Submenu" },
        { Kind::MenuItem, "MenuItem" },
        { Kind::Predefined, "Predefined" },
        { Kind::Check, "Check" },
        { Kind::Icon, "Icon" },
    } };

    struct PredefinedInfo {
        Predefined item;
        std::string_view name; // as the page asks for it
        std::string_view text; // as the menu shows it
    };

    // One row per Predefined value, which info relies on since it never checks for a miss;
    // Separator shows no text.
    constexpr std::array<PredefinedInfo, 13> kPredefined { {
        { Predefined::Separator, "Separator", "" },
        { Predefined::Undo, "Undo", "Undo" },
        { Predefined::Redo, "Redo", "Redo" },
        { Predefined::Cut, "Cut", "Cut" },
        { Predefined::Copy, "Copy", "Copy" },
        { Predefined::Paste, "Paste", "Paste" },
        { Predefined::SelectAll, "SelectAll", "Select All" },
        { Predefined::Fullscreen, "Fullscreen", "Toggle Full Screen" },
        { Predefined::Minimize, "Minimize", "Minimize" },
        { Predefined::Maximize, "Maximize", "Maximize" },
        { Predefined::CloseWindow, "CloseWindow", "Close Window" },
        { Predefined::Quit, "Quit", "Quit" },
        { Predefined::About, "About", "About" },
    } };

    PredefinedInfo const& info(Predefined item) { return *std::ranges::find(kPredefined, item, &PredefinedInfo::item); }

    // The id comes from the caller, so the Help submenu can take kHelpMenuId while the others draw
    // theirs from the IdSource.
    std::shared_ptr<Entry> submenu(std::string text, std::string id, std::vector<std::shared_ptr<Entry>> children)
    {
        auto entry = std::make_shared<Entry>();
        entry->kind = Kind::Submenu;
        entry->id = std::move(id);
        entry->text = std::move(text);
        entry->children = std::move(children);
        return entry;
    }

}

std::string_view kind_name(Kind kind) { return std::ranges::find(kKindNames, kind, &std::pair<Kind, std::string_view>::first)->second; }

std::optional<Kind> parse_kind(std::string_view name)
{
    auto it = std::ranges::find(kKindNames, name, &std::pair<Kind, std::string_view>::second);
    if (it == kKindNames.end())
        return std::nullopt;
    return it->first;
}

std::optional<Predefined> parse_predefined(std::string_view name)
{
    auto it = std::ranges::find(kPredefined, name, &PredefinedInfo::name);
    if (it == kPredefined.end())
        return std::nullopt;
    return it->item;
}

std::shared_ptr<Entry> make_item(std::string text, bool enabled, std::optional<std::uint32_t> handler, IdSource const& next_id)
{
    auto entry = std::make_shared<Entry>();
    entry->kind = Kind::MenuItem;
    entry->id = next_id();
    entry->text = std::move(text);
    entry->enabled = enabled;
    entry->handler = handler;
    return entry;
}

std::shared_ptr<Entry> make_predefined(Predefined item, std::string_view app_name, IdSource const& next_id)
{
    auto entry = std::make_shared<Entry>();
    entry->kind = Kind::Predefined;
    entry->id = next_id();
    entry->predefined = item;
    entry->text = std::string(info(item).text);
    // With app_name "Demo" the About text reads "About Demo"; an empty name leaves plain "About".
    if (item == Predefined::About && !app_name.empty())
        entry->text += " " + std::string(app_name);
    return entry;
}

std::shared_ptr<Entry> build_default_menu(std::string_view app_name, IdSource const& next_id)
{
    auto item = [&](Predefined which) { return make_predefined(which, app_name, next_id); };
    auto menu = std::make_shared<Entry>();
    menu->kind = Kind::Menu;
    menu->id = next_id();
    menu->children = {
        submenu("File", next_id(), { item(Predefined::Quit) }),
        submenu("Edit", next_id(),
            { item(Predefined::Undo), item(Predefined::Redo), item(Predefined::Separator), item(Predefined::Cut), item(Predefined::Copy),
                item(Predefined::Paste), item(Predefined::Separator), item(Predefined::SelectAll) }),
        submenu("View", next_id(), { item(Predefined::Fullscreen) }),
        submenu("Window", next_id(),
            { item(Predefined::Minimize), item(Predefined::Maximize), item(Predefined::Separator), item(Predefined::CloseWindow) }),
        submenu("Help", std::string(kHelpMenuId), { item(Predefined::About) }),
    };
    return menu;
}

void register_tree(ResourceTable& table, std::shared_ptr<Entry> const& root)
{
    // A rid of 0 means unregistered, so a subtree already in the table keeps its ids and is not
    // added twice, yet its children are still visited.
    if (root->rid == 0)
        root->rid = table.add(root);
    for (auto const& child : root->children)
        register_tree(table, child);
}

bool contains(Entry const& tree, Entry const& entry)
{
    // Compares addresses, not contents: only that very object counts, and the tree's own root
    // counts too.
    if (&tree == &entry)
        return true;
    return std::ranges::any_of(tree.children, [&](auto const& child) { return contains(*child, entry); });
}

std::expected<void, std::string> insert(
    Entry& target, std::vector<std::shared_ptr<Entry>> const& items, std::optional<std::size_t> position)
{
    if (!target.is_container())
        return std::unexpected("cannot insert into a " + std::string(kind_name(target.kind)));
    // All items are checked before any is inserted, so a refused call leaves the target unchanged.
    for (auto const& item : items) {
        if (item->kind == Kind::Menu)
            return std::unexpected(std::string("a menu cannot be inserted into another menu"));
        // contains matches the root too, so this also refuses inserting a submenu into itself; a
        // cycle would make recursive walks such as register_tree never end.
        if (contains(*item, target))
            return std::unexpected(std::string("a submenu cannot be inserted into itself"));
    }
    // With 3 children, position 7 or no position gives 3 and appends, while position 0 puts the
    // items first, in their given order.
    std::size_t at = std::min(position.value_or(target.children.size()), target.children.size());
    target.children.insert(target.children.begin() + static_cast<std::ptrdiff_t>(at), items.begin(), items.end());
    return {};
}

// kind is sent as its name, such as "Submenu", the same text parse_kind accepts.
nlohmann::json describe(Entry const& entry) { return { { "rid", entry.rid }, { "id", entry.id }, { "kind", kind_name(entry.kind) } }; }

nlohmann::json describe_items(Entry const& container)
{
    auto list = nlohmann::json::array();
    for (auto const& child : container.children)
        list.push_back(describe(*child));
    return list;
}

}
