// The compiled-in grant table and its companion tables.
#include "context/grants.h"
#include "context/grants_derivation.h"
#include "granted_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace kadenza::context {
namespace {

// Builds the compiled-in grant table once, on first use, and gives every test the same instance.
const CommandGrantTable& table() {
    static const CommandGrantTable grants = build_command_grant_table();
    return grants;
}

// Sums the per-key grant lists, so the result exceeds the key count whenever a key carries more
// than one grant.
std::size_t grant_count(const CommandGrantTable& grants) {
    std::size_t count = 0;
    for (const auto& [key, list] : grants) count += list.size();
    return count;
}

// The 119 keys carry 121 grants because two keys hold two grants each, as the next test checks.
// Keys are compared as sets with the helper header's list, then counted per service through the
// "plugin:<service>|" prefix. No opener command may appear at all.
TEST(CommandGrantTable, HoldsExactlyTheGrantedKeysByService) {
    EXPECT_EQ(table().size(), 119u);
    EXPECT_EQ(grant_count(table()), 121u);

    std::set<std::string> expected;
    for (const std::string& key : access_test::granted_keys()) expected.insert(key);
    std::set<std::string> actual;
    for (const auto& [key, grants] : table()) actual.insert(key);
    EXPECT_EQ(actual, expected);

    for (const auto& [service, commands] : access_test::granted_commands()) {
        const std::string prefix = "plugin:" + service + "|";
        const auto count = std::ranges::count_if(
            table(), [&](const auto& entry) { return entry.first.starts_with(prefix); });
        EXPECT_EQ(static_cast<std::size_t>(count), commands.size()) << service;
    }
    EXPECT_FALSE(std::ranges::any_of(
        table(), [](const auto& entry) { return entry.first.starts_with("plugin:opener|"); }));
}

TEST(CommandGrantTable, EveryGrantIsTheMainWindowOnLocalPages) {
    const CommandGrant expected{LocalPage{}, {"main"}, {}, std::nullopt};
    for (const auto& [key, grants] : table()) {
        // The bool converts to 1 for the two keys that carry a second grant, so the expected list
        // length is 1 or 2.
        const std::size_t twice = key == "plugin:fs|mkdir" || key == "plugin:process|restart";
        EXPECT_EQ(grants.size(), 1 + twice) << key;
        // Every grant is identical: the local-page kind, the window list {"main"}, an empty list
        // and no optional value.
        for (const CommandGrant& grant : grants) EXPECT_EQ(grant, expected) << key;
    }
}

// Each key the page calls must be present and each refused key absent. The two fs scope keys are
// also checked by name.
TEST(CommandGrantTable, PageKeysAreGrantedAndRefusedKeysAreNot) {
    for (const std::string& key : access_test::page_keys()) EXPECT_TRUE(table().contains(key)) << key;
    for (const std::string& key : access_test::refused_keys())
        EXPECT_FALSE(table().contains(key)) << key;
    EXPECT_TRUE(table().contains("plugin:fs|scope-app-index"));
    EXPECT_TRUE(table().contains("plugin:fs|scope-app-recursive"));
}

// No command is denied, and the only global scope is an empty path scope for fs.
TEST(CommandGrantTable, CompanionTables) {
    EXPECT_TRUE(build_denied_command_table().empty());
    const GlobalScopeTable global = build_global_scope_table();
    ASSERT_EQ(global.size(), 1u);
    EXPECT_EQ(global.at("fs"), PathScope{});
}

// The compiled-in tables are what the capability derives to, so the generator lost nothing.
TEST(CommandGrantTable, MatchesAFreshDerivationOfTheCapability) {
    // This capability mirrors the application's own: one window, local pages only, and seven
    // permissions.
    const Capability capability{
        .identifier = "main-window",
        .windows = {"main"},
        .local = true,
        .permissions = {"core:default", "dialog:default", "fs:default", "process:default",
                        "updater:default", "fs:write-all", "process:allow-restart"},
    };
    // std::span over one object passes the capability as a one-element range.
    auto tables = derive_access_tables(build_permission_catalogs(), std::span(&capability, 1));
    ASSERT_TRUE(tables) << tables.error();
    // Equality on all four tables shows the compiled-in tables hold exactly what a fresh
    // derivation produces.
    EXPECT_EQ(tables->grants, table());
    EXPECT_EQ(tables->denied, build_denied_command_table());
    EXPECT_EQ(tables->global_scopes, build_global_scope_table());
    EXPECT_TRUE(tables->command_scopes.empty());
}

TEST(GrantDerivation, DeniedCommandsAndRemotePagesAndBadCapabilities) {
    const PermissionCatalogTable catalogs = build_permission_catalogs();
    // A deny permission yields a denied entry and no grant. The opener allow permission adds only
    // a global scope.
    Capability capability{
        .identifier = "sample",
        .windows = {"main"},
        .local = true,
        .remote_urls = {"https://example.com/*"},
        .permissions = {"dialog:deny-confirm", "opener:allow-default-urls"},
    };
    auto tables = derive_access_tables(catalogs, std::span(&capability, 1));
    ASSERT_TRUE(tables) << tables.error();
    EXPECT_TRUE(tables->grants.empty());
    ASSERT_EQ(tables->denied.size(), 1u);
    const auto& denied = tables->denied.at("plugin:dialog|message");
    ASSERT_EQ(denied.size(), 2u);  // one per page kind
    // The second denied entry carries the remote URL pattern, so the local-page entry comes first.
    EXPECT_EQ(denied[1].page_kind, PageKind(RemotePage{"https://example.com/*"}));
    EXPECT_EQ(tables->global_scopes.at("opener").allow.size(), 4u);

    // Each bad capability is paired with the phrase its error text must contain.
    const std::vector<std::pair<std::string, Capability>> bad{
        {"names no window", {.identifier = "a", .permissions = {"fs:default"}}},
        {"allows no page",
         {.identifier = "b", .windows = {"main"}, .local = false, .permissions = {"fs:default"}}},
        {"invalid pattern", {.identifier = "c", .windows = {"[main"}, .permissions = {}}},
        {"unknown permission",
         {.identifier = "d", .windows = {"main"}, .permissions = {"fs:allow-everything"}}},
    };
    for (const auto& [why, cap] : bad) {
        auto result = derive_access_tables(catalogs, std::span(&cap, 1));
        ASSERT_FALSE(result) << why;
        // The substring search ties each failure to its specific defect, not merely to failing.
        EXPECT_NE(result.error().find(why), std::string::npos) << result.error();
    }
}

}  // namespace
}  // namespace kadenza::context
