// The application menu for the page: a fresh default menu, new items and separators, reading a
// menu's entries, inserting entries, and making a menu the application menu. Entries live in the
// shell's resource table; the menu bar is rebuilt from them whenever the shown menu changes.

#include "context/app_context.h"
#include "shell/app.h"
#include "shell/plugins/menu/menu_bar.h"
#include "shell/plugins/menu/menu_model.h"
#include "shell/plugins/plugins.h"

namespace kadenza::shell {

namespace {

    using menu::Entry;
    using menu::Kind;
    using nlohmann::json;

    // Dumps the JSON as the page sent it, so a rid of 5 gives "resource id 5 is invalid".
    std::string invalid_resource_text(json const& rid) { return "resource id " + rid.dump() + " is invalid"; }

    // Serves the page's menu commands. It owns the counter for new entry ids and a shared
    // reference to the menu currently shown as the application menu; other entries are reached by
    // rid through the resource table.
    class MenuPlugin final : public Plugin {
    public:
        std::string_view name() const override { return "menu"; }

        bool handle(App& app, Invocation const& call, Responder responder) override
        {
            // Every command has this one signature, so picking a member pointer lets a single
            // finish call send either its value or its error text.
            std::expected<json, std::string> (MenuPlugin::*command)(App&, Invocation const&) = nullptr;
            if (call.command == "create_default")
                command = &MenuPlugin::create_default;
            else if (call.command == "new")
                command = &MenuPlugin::create_new;
            else if (call.command == "items")
                command = &MenuPlugin::items;
            else if (call.command == "insert")
                command = &MenuPlugin::insert;
            else if (call.command == "set_as_app_menu")
                command = &MenuPlugin::set_as_app_menu;
            else
                return false;
            // A recognised command answers true even when it failed, because the failure travels
            // in the finished result; false is returned only for unknown command names.
            responder.finish((this->*command)(app, call));
            return true;
        }

        // The menu the page set goes with it; the window shows none until the fresh page sets its own.
        void page_left(App& app) override
        {
            // Forgets which menu is shown, so a later insert into it no longer rebuilds a bar, and
            // clears the window's bar.
            m_app_menu.reset();
            app.set_menu_bar(nullptr);
        }

    private:
        menu::IdSource id_source()
        {
            // The counter belongs to the plug-in and is never reset, even on page_left, so the
            // first entry gets "kadenza-menu-1" and the next "kadenza-menu-2".
            return [this] { return "kadenza-menu-" + std::to_string(++m_last_id); };
        }

        // Every command but create_default takes an object; a body that parses but is, say, a list
        // is refused here with one text.
        static std::expected<json, std::string> object_args(Invocation const& call)
        {
            auto args = call.json_args();
            if (!args)
                return std::unexpected(args.error());
            if (!args->is_object())
                return std::unexpected("invalid args for command `" + call.command + "`: expected an object");
            return args;
        }

        // The entry named by `rid`, which must be of `kind` when a kind is given.
        static std::expected<std::shared_ptr<Entry>, std::string> lookup(
            App& app, Invocation const& call, json const& rid, json const* kind)
        {
            // Only a non-negative integer passes; a negative number, a fraction or a string is
            // refused before any table look-up.
            if (!rid.is_number_unsigned())
                return std::unexpected(arguments::invalid_text(call.command, "rid", "expected a resource id"));
            auto id = id_from_json<ResourceId>(rid);
            // A number that does not convert, or that names no Entry in the table, gets the same
            // invalid resource text.
            auto entry = id ? app.resources().get<Entry>(*id) : nullptr;
            if (!entry)
                return std::unexpected(invalid_resource_text(rid));
            if (kind) {
                // A given kind must spell a Kind exactly; a kind of the wrong JSON type or
                // spelling is refused even when the entry exists.
                auto wanted = kind->is_string() ? menu::parse_kind(kind->get<std::string>()) : std::nullopt;
                if (!wanted)
                    return std::unexpected(arguments::invalid_text(call.command, "kind", "expected a menu entry kind"));
                if (*wanted != entry->kind)
                    return std::unexpected("resource id " + rid.dump() + " is a " + std::string(menu::kind_name(entry->kind)) + ", not a "
                        + kind->get<std::string>());
            }
            return entry;
        }

        std::expected<json, std::string> create_default(App& app, Invocation const& call)
        {
            if (auto none = arguments::expect_none(call); !none)
                return std::unexpected(none.error());
            auto root = menu::build_default_menu(app.context().config.product_name, id_source());
            menu::register_tree(app.resources(), root);
            return menu::describe(*root);
        }

        std::expected<json, std::string> create_new(App& app, Invocation const& call)
        {
            auto args = object_args(call);
            if (!args)
                return std::unexpected(args.error());
            // options may be left out and then acts as an empty object.
            auto kind_arg = args->value("kind", json());
            auto kind = kind_arg.is_string() ? menu::parse_kind(kind_arg.get<std::string>()) : std::nullopt;
            if (!kind)
                return std::unexpected(arguments::invalid_text(call.command, "kind", "expected a menu entry kind"));
            auto options = args->value("options", json::object());
            if (!options.is_object())
                return std::unexpected(arguments::invalid_text(call.command, "options", "expected an object"));

            std::shared_ptr<Entry> entry;
            if (*kind == Kind::MenuItem) {
                auto text = options.value("text", json());
                if (!text.is_string())
                    return std::unexpected(arguments::invalid_text(call.command, "options.text", "expected a text"));
                // enabled defaults to true when absent, but an explicit null or any non-boolean is
                // refused.
                auto enabled = options.value("enabled", json(true));
                if (!enabled.is_boolean())
                    return std::unexpected(arguments::invalid_text(call.command, "options.enabled", "expected a boolean"));
                std::optional<Channel> handler;
                // handler sits beside options, not inside them; a null handler is treated like a
                // missing one and yields an item with no channel.
                if (auto it = args->find("handler"); it != args->end() && !it->is_null()) {
                    handler = Channel::from_arg(app, *it);
                    if (!handler)
                        return std::unexpected(arguments::invalid_text(call.command, "handler", "expected a channel"));
                }
                entry = menu::make_item(
                    text.get<std::string>(), enabled.get<bool>(), handler ? std::optional(handler->id()) : std::nullopt, id_source());
                // Stores the channel's page beside its id, or 0 when the item has no channel.
                entry->handler_page = handler ? handler->page() : 0;
            } else if (*kind == Kind::Predefined) {
                auto item = options.value("item", json());
                auto predefined = item.is_string() ? menu::parse_predefined(item.get<std::string>()) : std::nullopt;
                if (!predefined)
                    return std::unexpected(arguments::invalid_text(call.command, "options.item", "expected a predefined menu item"));
                entry = menu::make_predefined(*predefined, app.context().config.product_name, id_source());
            } else {
                // Menu, Submenu, Check and Icon parse as kinds but cannot be made here; kind_arg
                // is known to be a string because parsing it succeeded.
                return std::unexpected("menu entries of kind " + kind_arg.get<std::string>() + " are not supported");
            }
            // A fresh entry has rid 0, so this adds it to the table and gives it the rid the page
            // then uses.
            menu::register_tree(app.resources(), entry);
            return menu::describe(*entry);
        }

        std::expected<json, std::string> items(App& app, Invocation const& call)
        {
            auto args = object_args(call);
            if (!args)
                return std::unexpected(args.error());
            auto kind = args->find("kind");
            // kind is optional here; when it is given, lookup also checks that the entry is of
            // that kind.
            auto entry = lookup(app, call, args->value("rid", json()), kind == args->end() ? nullptr : &*kind);
            if (!entry)
                return std::unexpected(entry.error());
            // Only menus and submenus have entries; asking this of a plain item answers with an
            // error rather than an empty list.
            if (!(*entry)->is_container())
                return std::unexpected("resource id " + std::to_string((*entry)->rid) + " has no entries");
            return menu::describe_items(**entry);
        }

        std::expected<json, std::string> insert(App& app, Invocation const& call)
        {
            auto args = object_args(call);
            if (!args)
                return std::unexpected(args.error());
            auto kind = args->find("kind");
            auto target = lookup(app, call, args->value("rid", json()), kind == args->end() ? nullptr : &*kind);
            if (!target)
                return std::unexpected(target.error());

            auto list = args->value("items", json());
            if (!list.is_array())
                return std::unexpected(arguments::invalid_text(call.command, "items", "expected a list of [rid, kind] pairs"));
            std::vector<std::shared_ptr<Entry>> entries;
            for (auto const& pair : list) {
                // A pair is [rid, kind]; { rid, kind } reads the same.
                json rid, item_kind;
                if (pair.is_array() && pair.size() == 2)
                    rid = pair[0], item_kind = pair[1];
                else if (pair.is_object())
                    rid = pair.value("rid", json()), item_kind = pair.value("kind", json());
                else
                    return std::unexpected(arguments::invalid_text(call.command, "items", "expected a list of [rid, kind] pairs"));
                // Each item must name its own kind; a wrong kind refuses the whole call before
                // anything is inserted.
                auto entry = lookup(app, call, rid, &item_kind);
                if (!entry)
                    return std::unexpected(entry.error());
                entries.push_back(std::move(*entry));
            }

            // A null position appends like a missing one, and a number past the end also appends
            // because menu::insert clamps it.
            std::optional<std::size_t> position;
            if (auto it = args->find("position"); it != args->end() && !it->is_null()) {
                if (!it->is_number_unsigned())
                    return std::unexpected(arguments::invalid_text(call.command, "position", "expected a whole number"));
                position = it->get<std::size_t>();
            }
            if (auto inserted = menu::insert(**target, entries, position); !inserted)
                return std::unexpected(inserted.error());
            // The bar is built once from the model, so it is rebuilt only when the changed
            // container lies in the shown menu; an insert elsewhere changes nothing on screen
            // until that menu is set.
            if (m_app_menu && menu::contains(*m_app_menu, **target))
                app.set_menu_bar(menu::build_menu_bar(app, m_app_menu));
            return nullptr;
        }

        std::expected<json, std::string> set_as_app_menu(App& app, Invocation const& call)
        {
            auto args = object_args(call);
            if (!args)
                return std::unexpected(args.error());
            // The kind is fixed to Menu, so the rid of a submenu or an item is refused: only a
            // whole menu becomes the bar.
            json kind = "Menu";
            auto entry = lookup(app, call, args->value("rid", json()), &kind);
            if (!entry)
                return std::unexpected(entry.error());
            // The page gets back the menu shown before, as { rid, id, kind }, or null when none
            // was shown.
            auto previous = std::exchange(m_app_menu, *entry);
            app.set_menu_bar(menu::build_menu_bar(app, m_app_menu));
            if (!previous)
                return nullptr;
            return menu::describe(*previous);
        }

        std::uint64_t m_last_id = 0;
        std::shared_ptr<Entry> m_app_menu;
    };

}

std::unique_ptr<Plugin> make_menu_plugin() { return std::make_unique<MenuPlugin>(); }

}
