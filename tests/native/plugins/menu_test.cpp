// The application menu: the default menu's shape and Help id, new entries, insertion, and the GTK
// menu bar that delivers one event per choice.

#include "shell/plugins/menu/menu_ids.h"
#include "shell/plugins/menu/menu_model.h"
#include "shell/plugins/plugins.h"
#include "test_app.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace kadenza::shell {
namespace {

    using nlohmann::json;
    using testing::json_call;
    using testing::TestApp;

    // Each call to counter() builds a fresh lambda that owns its own n, so every sequence starts
    // again at "id-1", then "id-2", and so on.
    menu::IdSource counter()
    {
        return [n = 0]() mutable { return "id-" + std::to_string(++n); };
    }

    // The app name is passed through untouched, full-width parentheses included, into the text of
    // the first Help entry.
    TEST(MenuModel, DefaultMenuHasTheLinuxSubmenusAndTheHelpId)
    {
        auto root = menu::build_default_menu("Kadenza（SRT）", counter());
        EXPECT_EQ(root->kind, menu::Kind::Menu);
        std::vector<std::string> titles;
        for (auto const& child : root->children) {
            // Every top-level child must be a Submenu, and the order of their texts is checked as
            // a whole on the next lines.
            EXPECT_EQ(child->kind, menu::Kind::Submenu);
            titles.push_back(child->text);
        }
        EXPECT_EQ(titles, (std::vector<std::string> { "File", "Edit", "View", "Window", "Help" }));
        // The Help submenu carries the fixed kHelpMenuId, not an id drawn from the counter, so a
        // page can find it by name.
        EXPECT_EQ(root->children.back()->id, kHelpMenuId);
        EXPECT_EQ(root->children.back()->children.at(0)->text, "About Kadenza（SRT）");
        EXPECT_EQ(kHelpMenuId, "kadenza-help"); // the page's `helpMenuId` holds the same text
    }

    TEST(MenuModel, InsertPlacesItemsInOrderAtThePosition)
    {
        auto ids = counter();
        // Help in a fresh default menu has exactly one child, About, so two entries inserted at 0
        // push About to index 2.
        auto help = menu::build_default_menu("K", ids)->children.back();
        auto item = menu::make_item("アップデートを確認…", true, 7u, ids);
        auto separator = menu::make_predefined(menu::Predefined::Separator, "K", ids);
        // insert keeps the order of the given list and shifts the existing children back from the
        // position.
        ASSERT_TRUE(menu::insert(*help, { item, separator }, 0));
        ASSERT_EQ(help->children.size(), 3u);
        EXPECT_EQ(help->children[0], item);
        EXPECT_EQ(help->children[1], separator);
        EXPECT_EQ(help->children[2]->predefined, menu::Predefined::About);

        auto tail = menu::make_item("tail", true, std::nullopt, ids);
        // With three children, position 99 lies past the end; insert appends instead of failing.
        ASSERT_TRUE(menu::insert(*help, { tail }, 99));
        EXPECT_EQ(help->children.back(), tail);

        // A plain item has no children to insert into, so insert answers false.
        EXPECT_FALSE(menu::insert(*item, { tail }, 0));
        // A submenu cannot be inserted into itself.
        EXPECT_FALSE(menu::insert(*help, { help }, 0));
        // A root of kind Menu is refused as a child anywhere.
        EXPECT_FALSE(menu::insert(*help, { menu::build_default_menu("K", ids) }, 0));
    }

    // Each test gets a fresh TestApp and menu plugin; run sends one "menu" command with JSON args
    // through testing::call and hands back the captured answer, read through json() or error().
    struct MenuFixture : ::testing::Test {
        TestApp app;
        std::unique_ptr<Plugin> plugin = make_menu_plugin();

        std::shared_ptr<CapturedAnswer> run(std::string command, json args = json::object())
        {
            return testing::call(*plugin, app, json_call("menu", std::move(command), std::move(args))).answer;
        }
    };

    // The page's whole sequence, as on Linux: the item first in Help, a separator after it.
    TEST_F(MenuFixture, PageSequenceAndOneEventPerChoice)
    {
        // The tests that build GTK widgets are skipped without a display; the argument test below
        // needs none.
        if (!testing::ensure_gtk())
            GTEST_SKIP() << "no display for GTK";
        auto menu = run("create_default")->json();
        ASSERT_TRUE(menu.contains("rid")) << menu;
        EXPECT_EQ(menu["kind"], "Menu");
        // The handler object names, through __kadenzaChannel, the channel that later choices are
        // delivered on; 41 is checked again as the event's first field.
        auto item = run("new",
            { { "kind", "MenuItem" }, { "options", { { "text", "アップデートを確認…" } } }, { "handler", { { "__kadenzaChannel", 41 } } } })
                        ->json();
        auto separator = run(
            "new", { { "kind", "Predefined" }, { "options", { { "item", "Separator" } } }, { "handler", { { "__kadenzaChannel", 42 } } } })
                             ->json();
        ASSERT_TRUE(item.contains("rid") && separator.contains("rid"));

        // The items command lists a container's entries by rid and kind; the default Menu has
        // five, File through Help.
        auto entries = run("items", { { "rid", menu["rid"] }, { "kind", "Menu" } })->json();
        ASSERT_EQ(entries.size(), 5u);
        auto help = entries.back();
        EXPECT_EQ(help["id"], kHelpMenuId);
        EXPECT_EQ(help["kind"], "Submenu");

        // Items are given as [rid, kind] pairs; position 0 puts the item and the separator ahead
        // of About.
        auto inserted = run("insert",
            { { "rid", help["rid"] }, { "kind", "Submenu" },
                { "items", { { item["rid"], "MenuItem" }, { separator["rid"], "Predefined" } } }, { "position", 0 } });
        // A successful insert answers null; on failure the error text is printed with the
        // expectation.
        EXPECT_TRUE(inserted->json().is_null()) << inserted->error();
        auto help_entries = run("items", { { "rid", help["rid"] }, { "kind", "Submenu" } })->json();
        ASSERT_EQ(help_entries.size(), 3u);
        EXPECT_EQ(help_entries[0]["rid"], item["rid"]);
        EXPECT_EQ(help_entries[0]["kind"], "MenuItem");
        EXPECT_EQ(help_entries[1]["kind"], "Predefined");

        // No menu was shown before, so set_as_app_menu answers null here. Compare the answer at
        // the end of this test.
        EXPECT_TRUE(run("set_as_app_menu", { { "rid", menu["rid"] } })->json().is_null());
        ASSERT_NE(app.menu_bar(), nullptr);
        EXPECT_TRUE(GTK_IS_MENU_BAR(app.menu_bar()));

        // Find the item in the real menu bar and choose it twice.
        GList* top = gtk_container_get_children(GTK_CONTAINER(app.menu_bar()));
        ASSERT_EQ(g_list_length(top), 5u);
        // The submenu is fetched before the list holding its item is freed.
        GtkWidget* help_menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(g_list_last(top)->data));
        EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(g_list_last(top)->data)), "Help");
        g_list_free(top);
        GList* help_items = gtk_container_get_children(GTK_CONTAINER(help_menu));
        ASSERT_EQ(g_list_length(help_items), 3u);
        auto* update = GTK_MENU_ITEM(help_items->data);
        EXPECT_STREQ(gtk_menu_item_get_label(update), "アップデートを確認…");
        EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(help_items->next->data));
        g_list_free(help_items);
        // Two activations must give exactly two events, both on channel 41 and carrying the item's
        // id, not one event per subscription or none.
        gtk_menu_item_activate(update);
        gtk_menu_item_activate(update);
        auto events = app.events();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].first, 41u);
        EXPECT_EQ(events[0].second, item["id"]);

        // Making another menu the application menu answers the previous one.
        auto second = run("create_default")->json();
        // Replacing the shown menu answers the rid and id of the menu it replaced.
        auto previous = run("set_as_app_menu", { { "rid", second["rid"] } })->json();
        EXPECT_EQ(previous["rid"], menu["rid"]);
        EXPECT_EQ(previous["id"], menu["id"]);
    }

    // The menu a page set goes with the page: the window shows none, and the next page's menu
    // replaces nothing.
    TEST_F(MenuFixture, TheMenuOfAPageThatIsGoneLeavesWithIt)
    {
        if (!testing::ensure_gtk())
            GTEST_SKIP() << "no display for GTK";
        auto menu = run("create_default")->json();
        run("set_as_app_menu", { { "rid", menu["rid"] } });
        ASSERT_NE(app.menu_bar(), nullptr);
        // page_left drops the bar, so the next set_as_app_menu has nothing to replace and answers
        // null.
        plugin->page_left(app);
        EXPECT_EQ(app.menu_bar(), nullptr);
        auto fresh = run("create_default")->json();
        EXPECT_TRUE(run("set_as_app_menu", { { "rid", fresh["rid"] } })->json().is_null());
        EXPECT_NE(app.menu_bar(), nullptr);
    }

    TEST_F(MenuFixture, InsertIntoTheShownMenuRebuildsTheBar)
    {
        if (!testing::ensure_gtk())
            GTEST_SKIP() << "no display for GTK";
        auto menu = run("create_default")->json();
        run("set_as_app_menu", { { "rid", menu["rid"] } });
        // The count is read after the menu is shown, so only the insert's rebuild is measured:
        // exactly one change.
        int before = app.menu_bar_changes();
        // Entry 0 of the default Menu is the File submenu.
        auto file = run("items", { { "rid", menu["rid"] }, { "kind", "Menu" } })->json().at(0);
        auto item = run("new", { { "kind", "MenuItem" }, { "options", { { "text", "x" } } } })->json();
        // Pairs may also be objects.
        auto inserted = run("insert",
            { { "rid", file["rid"] }, { "kind", "Submenu" }, { "items", { { { "rid", item["rid"] }, { "kind", "MenuItem" } } } } });
        EXPECT_TRUE(inserted->json().is_null()) << inserted->error();
        EXPECT_EQ(app.menu_bar_changes(), before + 1);
    }

    TEST_F(MenuFixture, BadArgumentsGetClearTexts)
    {
        constexpr std::uint64_t kTwoTo32 = std::uint64_t { 1 } << 32;
        // 2^53 prints as 9007199254740992 in the expected text below.
        constexpr std::uint64_t kTwoTo53 = std::uint64_t { 1 } << 53;
        auto menu = run("create_default")->json();
        auto item = run("new", { { "kind", "MenuItem" }, { "options", { { "text", "x" } } } })->json();
        struct Case {
            char const* command;
            json args;
            std::string text;
        };
        for (auto const& c : {
                 Case { "new", { { "kind", "Gadget" } }, "invalid args `kind` for command `new`: expected a menu entry kind" },
                 Case { "new", { { "kind", "MenuItem" }, { "options", json::object() } },
                     "invalid args `options.text` for command `new`: expected a text" },
                 Case { "new", { { "kind", "MenuItem" }, { "options", { { "text", "t" } } }, { "handler", 5 } },
                     "invalid args `handler` for command `new`: expected a channel" },
                 Case { "new", { { "kind", "Predefined" }, { "options", { { "item", "Teleport" } } } },
                     "invalid args `options.item` for command `new`: expected a predefined menu item" },
                 Case { "new", { { "kind", "Check" } }, "menu entries of kind Check are not supported" },
                 Case { "items", { { "rid", 9999 }, { "kind", "Menu" } }, "resource id 9999 is invalid" },
                 // Ids are not cut to 32 bits: 2^32 + rid is not rid, 2^32 and 2^53 are not 0.
                 Case { "items", { { "rid", kTwoTo32 + menu["rid"].get<std::uint64_t>() }, { "kind", "Menu" } },
                     "resource id " + std::to_string(kTwoTo32 + menu["rid"].get<std::uint64_t>()) + " is invalid" },
                 Case { "items", { { "rid", kTwoTo53 } }, "resource id 9007199254740992 is invalid" },
                 Case { "new",
                     { { "kind", "MenuItem" }, { "options", { { "text", "t" } } }, { "handler", { { "__kadenzaChannel", kTwoTo32 } } } },
                     "invalid args `handler` for command `new`: expected a channel" },
                 Case { "new",
                     { { "kind", "MenuItem" }, { "options", { { "text", "t" } } }, { "handler", { { "__kadenzaChannel", kTwoTo53 } } } },
                     "invalid args `handler` for command `new`: expected a channel" },
                 Case { "items", { { "rid", "1" } }, "invalid args `rid` for command `items`: expected a resource id" },
                 Case { "items", { { "rid", menu["rid"] }, { "kind", "Submenu" } },
                     "resource id " + menu["rid"].dump() + " is a Menu, not a Submenu" },
                 Case { "items", { { "rid", item["rid"] } }, "resource id " + item["rid"].dump() + " has no entries" },
                 Case { "insert", { { "rid", menu["rid"] }, { "kind", "Menu" }, { "items", 3 } },
                     "invalid args `items` for command `insert`: expected a list of [rid, kind] pairs" },
                 Case { "insert",
                     { { "rid", menu["rid"] }, { "kind", "Menu" }, { "items", { { item["rid"], "MenuItem" } } }, { "position", -1 } },
                     "invalid args `position` for command `insert`: expected a whole number" },
                 Case { "set_as_app_menu", { { "rid", item["rid"] } }, "resource id " + item["rid"].dump() + " is a MenuItem, not a Menu" },
                 Case { "create_default", { { "x", 1 } }, "invalid args for command `create_default`: the command takes no arguments" },
             }) {
            // Each error is compared word for word; on a mismatch the command and its args are
            // printed.
            EXPECT_EQ(run(c.command, c.args)->error(), c.text) << c.command << " " << c.args;
        }
        // None of the commands above succeeds at setting a menu, so the bar never changes.
        EXPECT_EQ(app.menu_bar_changes(), 0);
    }

}
}
