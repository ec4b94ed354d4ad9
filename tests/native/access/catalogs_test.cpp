// The permission catalogs of the shell's services and plug-ins, as built.
#include "context/catalogs/catalog_source.h"
#include "context/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kadenza::context {
namespace {

// Built once and shared by all tests in this file.
const PermissionCatalogTable& catalogs() {
    static const PermissionCatalogTable table = build_permission_catalogs();
    return table;
}

// Dereferences both lookups without checking, so callers must name a catalog key and permission id
// that exist.
const PermissionDef& permission(std::string_view key, std::string_view id) {
    return catalogs().find(key)->second.permissions.find(id)->second;
}

// An absent allow or deny list counts as zero, the same as an empty one.
std::size_t scope_value_count(const PermissionCatalog& catalog) {
    std::size_t count = 0;
    for (const auto& [id, def] : catalog.permissions) {
        if (def.scope.allow) count += def.scope.allow->size();
        if (def.scope.deny) count += def.scope.deny->size();
    }
    return count;
}

struct CatalogCounts {
    std::string key;
    std::size_t permissions, sets, default_members, scope_values;
};

// The table iterates in key order, and the rows are listed in that order. "core" has no
// permissions of its own; its nine default members are other catalogs' default sets. The totals
// repeat the row sums as a cross-check, e.g. 145 fs scope values plus 4 opener values give 149.
TEST(PermissionCatalogs, FifteenKeysInOrderWithTheirCounts) {
    const std::vector<CatalogCounts> expected{
        {"core", 0, 0, 9, 0},          {"core:app", 30, 0, 8, 0},
        {"core:event", 8, 0, 4, 0},    {"core:image", 10, 0, 5, 0},
        {"core:menu", 44, 0, 22, 0},   {"core:path", 16, 0, 8, 0},
        {"core:resources", 2, 0, 1, 0}, {"core:tray", 24, 0, 12, 0},
        {"core:webview", 36, 0, 4, 0}, {"core:window", 156, 0, 28, 0},
        {"dialog", 10, 0, 3, 0},       {"fs", 140, 151, 3, 145},
        {"opener", 7, 0, 3, 4},        {"process", 4, 0, 2, 0},
        {"updater", 8, 0, 4, 0},
    };
    ASSERT_EQ(catalogs().size(), expected.size());
    CatalogCounts total{"total", 0, 0, 0, 0};
    auto it = catalogs().begin();
    for (const CatalogCounts& row : expected) {
        const auto& [key, catalog] = *it++;
        SCOPED_TRACE(row.key);
        EXPECT_EQ(key, row.key);
        EXPECT_EQ(catalog.permissions.size(), row.permissions);
        EXPECT_EQ(catalog.permission_sets.size(), row.sets);
        ASSERT_TRUE(catalog.default_set);
        EXPECT_EQ(catalog.default_set->members.size(), row.default_members);
        EXPECT_EQ(scope_value_count(catalog), row.scope_values);
        total.permissions += catalog.permissions.size();
        total.sets += catalog.permission_sets.size();
        total.default_members += catalog.default_set->members.size();
        total.scope_values += scope_value_count(catalog);
    }
    EXPECT_EQ(total.permissions, 495u);
    EXPECT_EQ(total.sets, 151u);
    EXPECT_EQ(total.default_members, 116u);
    EXPECT_EQ(total.scope_values, 149u);
}

// Every record carries no version, description or platform list, and never allows and denies
// commands together. Identifiers use only lowercase letters, digits and hyphens. "default" exists
// only as the default set.
TEST(PermissionCatalogs, RecordsCarryNoVersionDescriptionOrPlatforms) {
    for (const auto& [key, catalog] : catalogs()) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(catalog.global_scope_schema);
        EXPECT_EQ(catalog.default_set->identifier, "default");
        EXPECT_EQ(catalog.default_set->description, "");
        EXPECT_FALSE(catalog.permissions.contains("default"));
        EXPECT_FALSE(catalog.permission_sets.contains("default"));
        for (const auto& [id, def] : catalog.permissions) {
            EXPECT_EQ(id, def.identifier);
            EXPECT_FALSE(def.version) << id;
            EXPECT_FALSE(def.description) << id;
            EXPECT_FALSE(def.platforms) << id;
            EXPECT_TRUE(def.commands.allow.empty() || def.commands.deny.empty()) << id;
            EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"),
                      std::string::npos)
                << id;
        }
        for (const auto& [id, set] : catalog.permission_sets) {
            EXPECT_EQ(id, set.identifier);
            EXPECT_EQ(set.description, "") << id;
        }
    }
}

// Outside "fs" every permission follows the naming rule, except the listed few.
TEST(PermissionCatalogs, NamingRuleAccountsForAllButTheListedPermissions) {
    // Permissions here are exempt because their id is not derived from one command name. For
    // example, allow-ask allows the message command.
    const std::set<std::pair<std::string, std::string>> outside_rule{
        {"dialog", "allow-ask"},      {"dialog", "allow-confirm"},  {"dialog", "deny-ask"},
        {"dialog", "deny-confirm"},   {"opener", "allow-default-urls"},
        {"core:window", "allow-maximize"}, {"core:window", "deny-maximize"},
    };
    for (const auto& [key, catalog] : catalogs()) {
        if (key == "fs") continue;
        for (const auto& [id, def] : catalog.permissions) {
            if (outside_rule.contains({key, id})) continue;
            SCOPED_TRACE(key + " " + id);
            EXPECT_FALSE(def.scope.allow);
            EXPECT_FALSE(def.scope.deny);
            // Any id not starting with "allow-" is treated as a deny permission.
            const bool allow = id.starts_with("allow-");
            const auto& named = allow ? def.commands.allow : def.commands.deny;
            const auto& other = allow ? def.commands.deny : def.commands.allow;
            ASSERT_EQ(named.size(), 1u);
            EXPECT_TRUE(other.empty());
            // The id is the prefix plus the single command with its underscores hyphenated. For
            // example, set_as_windows_menu_for_nsapp gives allow-set-as-windows-menu-for-nsapp, as
            // checked below.
            EXPECT_EQ(id, (allow ? "allow-" : "deny-") + catalogs::hyphenated(named[0]));
            EXPECT_EQ(named[0].find('-'), std::string::npos);
        }
    }
    EXPECT_EQ(permission("core:menu", "allow-set-as-windows-menu-for-nsapp").commands.allow,
              std::vector<std::string>{"set_as_windows_menu_for_nsapp"});
    EXPECT_EQ(permission("updater", "allow-download-and-install").commands.allow,
              std::vector<std::string>{"download_and_install"});
}

TEST(PermissionCatalogs, DefaultSetMembersInTheirOrder) {
    // Member order is fixed because expansion keeps it. The "core" default set lists other
    // catalogs' default sets by full reference.
    const std::map<std::string, std::vector<std::string>> expected{
        {"core",
         {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
          "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
          "core:tray:default"}},
        {"core:app",
         {"allow-version", "allow-name", "allow-shell-version", "allow-identifier",
          "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
          "allow-supports-multiple-windows"}},
        {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
        {"core:webview",
         {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
          "allow-internal-toggle-devtools"}},
        {"dialog", {"allow-message", "allow-save", "allow-open"}},
        {"fs", {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}},
        {"opener", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
        {"process", {"allow-exit", "allow-restart"}},
        {"updater",
         {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
    };
    for (const auto& [key, members] : expected)
        EXPECT_EQ(catalogs().at(key).default_set->members, members) << key;

    // Only the ends of the two longest default sets are pinned.
    const auto& window = catalogs().at("core:window").default_set->members;
    EXPECT_EQ(window.front(), "allow-get-all-windows");
    EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
    const auto& menu = catalogs().at("core:menu").default_set->members;
    EXPECT_EQ(menu.front(), "allow-new");
    EXPECT_EQ(menu.back(), "allow-set-icon");
}

// Every member of every set and default set names an existing entry.
TEST(PermissionCatalogs, EveryMemberResolves) {
    for (const auto& [key, catalog] : catalogs()) {
        std::vector<const PermissionSetDef*> sets{&*catalog.default_set};
        for (const auto& [id, set] : catalog.permission_sets) sets.push_back(&set);
        for (const PermissionSetDef* set : sets) {
            for (const std::string& member : set->members) {
                // A member without ':' is local to its catalog. In "fs", "deny-default" becomes
                // "fs:deny-default", while "core:path:default" is kept as written.
                const std::string reference =
                    member.find(':') == std::string::npos ? key + ":" + member : member;
                EXPECT_TRUE(resolve_reference(catalogs(), reference)) << reference;
            }
        }
    }
}

TEST(PermissionCatalogs, ShellVersionQueryAndMaximizePair) {
    const auto& app = catalogs().at("core:app");
    // Both shell_version permissions follow the naming rule in the ordinary way.
    EXPECT_EQ(app.permissions.at("allow-shell-version").commands.allow,
              std::vector<std::string>{"shell_version"});
    EXPECT_EQ(app.permissions.at("deny-shell-version").commands.deny,
              std::vector<std::string>{"shell_version"});

    // This pair is exempt from the naming rule. The test pins only the command's length, 8, not
    // its text.
    const PermissionDef& allow = permission("core:window", "allow-maximize");
    const PermissionDef& deny = permission("core:window", "deny-maximize");
    ASSERT_EQ(allow.commands.allow.size(), 1u);
    EXPECT_TRUE(allow.commands.deny.empty());
    EXPECT_EQ(allow.commands.allow[0].size(), 8u);
    ASSERT_EQ(deny.commands.deny.size(), 1u);
    EXPECT_TRUE(deny.commands.allow.empty());
    EXPECT_EQ(deny.commands.deny[0].size(), 8u);
}

TEST(PermissionCatalogs, AskAndConfirmAreTheMessageCommand) {
    const std::vector<std::string> message{"message"};
    for (const char* id : {"allow-ask", "allow-confirm"}) {
        EXPECT_EQ(permission("dialog", id).commands.allow, message) << id;
        EXPECT_TRUE(permission("dialog", id).commands.deny.empty()) << id;
    }
    for (const char* id : {"deny-ask", "deny-confirm"}) {
        EXPECT_EQ(permission("dialog", id).commands.deny, message) << id;
        EXPECT_TRUE(permission("dialog", id).commands.allow.empty()) << id;
    }
}

TEST(PermissionCatalogs, DefaultUrlsHaveAllowScopeAndNoDenyList) {
    const PermissionDef& urls = permission("opener", "allow-default-urls");
    EXPECT_TRUE(urls.commands.allow.empty());
    EXPECT_TRUE(urls.commands.deny.empty());
    // The deny list is an absent optional, which differs from an empty list (see ScopeLists
    // below).
    EXPECT_FALSE(urls.scope.deny);  // absent, not empty
    ASSERT_TRUE(urls.scope.allow);
    std::vector<ScopeItem> expected;
    for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"})
        expected.emplace_back(ScopeItem::Map{{"url", ScopeItem(url)}});
    EXPECT_EQ(*urls.scope.allow, expected);
    EXPECT_FALSE(catalogs().at("opener").permissions.contains("deny-default-urls"));
}

// The same identifier in several catalogs must resolve to separate records, shown by distinct
// addresses.
TEST(PermissionCatalogs, SameIdentifierInDifferentCatalogsNamesDifferentPermissions) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"allow-new", {"core:image", "core:menu", "core:tray"}},
        {"allow-set-icon", {"core:menu", "core:tray", "core:window"}},
        {"allow-close", {"core:resources", "core:window"}},
    };
    for (const auto& [id, keys] : cases) {
        std::set<const PermissionDef*> distinct;
        for (const std::string& key : keys) {
            ASSERT_TRUE(catalogs().at(key).permissions.contains(id)) << key << " " << id;
            distinct.insert(&permission(key, id));
        }
        EXPECT_EQ(distinct.size(), keys.size()) << id;
    }
}

TEST(PermissionCatalogs, NoUnderscoreInIdentifiersNoHyphenInCommandsOutsideFs) {
    for (const auto& [key, catalog] : catalogs()) {
        for (const auto& [id, def] : catalog.permissions) {
            EXPECT_EQ(id.find('_'), std::string::npos) << key << " " << id;
            if (key == "fs") continue;
            for (const auto* list : {&def.commands.allow, &def.commands.deny})
                for (const std::string& command : *list)
                    EXPECT_EQ(command.find('-'), std::string::npos) << key << " " << command;
        }
    }
}

TEST(ReferenceExpansion, WindowDefaultIsTheDefaultSetNotAPermission) {
    // resolve_reference returns the catalog key and a variant entry. Here the entry must be the
    // default set itself, not a permission record.
    auto resolved = resolve_reference(catalogs(), "core:window:default");
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->catalog_key, "core:window");
    const auto* set = std::get<const PermissionSetDef*>(resolved->entry);
    EXPECT_EQ(set, &*catalogs().at("core:window").default_set);
    EXPECT_EQ(set->members.size(), 28u);
}

// The root default reaches 92 permissions, the sum of the nine core default set sizes: 8 + 4 + 5 +
// 22 + 8 + 1 + 12 + 4 + 28. Each reached permission is a plain allow of one command.
TEST(ReferenceExpansion, RootDefaultReachesNinetyTwoAllowPermissions) {
    auto reached = expand_reference(catalogs(), "core:default");
    ASSERT_TRUE(reached);
    EXPECT_EQ(reached->size(), 92u);
    std::map<std::string, std::size_t> per_catalog;
    for (const ReachedPermission& entry : *reached) {
        ++per_catalog[entry.catalog_key];
        EXPECT_TRUE(entry.permission->identifier.starts_with("allow-"));
        EXPECT_EQ(entry.permission->commands.allow.size(), 1u);
        EXPECT_TRUE(entry.permission->commands.deny.empty());
    }
    const std::map<std::string, std::size_t> expected{
        {"core:app", 8},  {"core:event", 4},     {"core:image", 5},
        {"core:menu", 22}, {"core:path", 8},     {"core:resources", 1},
        {"core:tray", 12}, {"core:webview", 4},  {"core:window", 28},
    };
    EXPECT_EQ(per_catalog, expected);
    // Member order is kept: the path service's default set comes first.
    EXPECT_EQ(reached->front().catalog_key, "core:path");
    EXPECT_EQ(reached->front().permission->identifier, "allow-resolve-directory");
}

TEST(ReferenceExpansion, FailuresNameTheReference) {
    // The failure cases are an unknown catalog, an unknown id, a reference with no catalog part,
    // and an empty id. Each error message must contain the reference it failed on.
    for (const char* reference : {"nothing:default", "fs:no-such-permission", "default", "core:"}) {
        auto reached = expand_reference(catalogs(), reference);
        ASSERT_FALSE(reached) << reference;
        EXPECT_NE(reached.error().find(reference), std::string::npos) << reached.error();
    }
}

TEST(ReferenceExpansion, SetThatReachesItselfFails) {
    // The default set leads to a, a leads to b, and b leads back to a through the full reference
    // "loop:a". Expansion must detect the cycle and not loop forever.
    PermissionCatalogTable table;
    PermissionCatalog& loop = table["loop"];
    loop.default_set = PermissionSetDef{"default", "", {"a"}};
    loop.permission_sets["a"] = PermissionSetDef{"a", "", {"b"}};
    loop.permission_sets["b"] = PermissionSetDef{"b", "", {"loop:a"}};
    auto reached = expand_reference(table, "loop:default");
    ASSERT_FALSE(reached);
    EXPECT_NE(reached.error().find("reaches itself"), std::string::npos);
}

TEST(CatalogConstruction, RepeatedIdentifierReplacesTheEarlierRecord) {
    // The single command yields generated records. The extra allow-run takes the place of the
    // generated one, so the catalog holds two records, not three, and allow-run lists run and
    // walk.
    catalogs::CatalogSource source{
        .key = "sample",
        .commands = {"run"},
        .extra_permissions = {catalogs::allow_permission("allow-run", {"run", "walk"})},
    };
    const PermissionCatalog catalog = catalogs::build_catalog(source);
    EXPECT_EQ(catalog.permissions.size(), 2u);
    EXPECT_EQ(catalog.permissions.at("allow-run").commands.allow,
              (std::vector<std::string>{"run", "walk"}));
}

TEST(ScopeItems, NumbersRememberIntegerOrFloatAndAbsentIsNotEmpty) {
    // ScopeItem values compare by type as well as value. Integer 1 differs from 1.0, a
    // default-constructed item holds Null, and an empty list differs from an empty map.
    EXPECT_NE(ScopeItem(std::int64_t{1}), ScopeItem(1.0));
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(ScopeItem(std::int64_t{1}).value));
    EXPECT_TRUE(std::holds_alternative<double>(ScopeItem(1.0).value));
    EXPECT_TRUE(std::holds_alternative<ScopeItem::Null>(ScopeItem().value));
    EXPECT_NE(ScopeItem(ScopeItem::List{}), ScopeItem(ScopeItem::Map{}));

    // Absent allow and deny lists differ from present but empty ones.
    ScopeLists absent;
    ScopeLists empty{std::vector<ScopeItem>{}, std::vector<ScopeItem>{}};
    EXPECT_NE(absent, empty);
}

}  // namespace
}  // namespace kadenza::context
