// The file service's catalog: permissions, command groups, scope values and permission sets.
#include "context/permissions.h"
#include "fs_identifiers.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kadenza::context {
namespace {

using Strings = std::vector<std::string>;

// Keeps its own cached table and exposes only the "fs" catalog.
const PermissionCatalog& fs() {
    static const PermissionCatalogTable table = build_permission_catalogs();
    return table.at("fs");
}

// Unchecked lookup: the id must exist in the fs catalog.
const PermissionDef& permission(std::string_view id) { return fs().permissions.find(id)->second; }

// Expects a one-entry map whose "path" value is a string. std::get throws if the item has another
// shape, which fails the test.
std::string path_of(const ScopeItem& item) {
    const auto& map = std::get<ScopeItem::Map>(item.value);
    EXPECT_EQ(map.size(), 1u);
    return std::get<std::string>(map.at("path").value);
}

// Dereferences the allow scope, so it may only be called for ids that have one (the scope-*
// permissions).
Strings paths(std::string_view id) {
    Strings out;
    for (const ScopeItem& item : *permission(id).scope.allow) out.push_back(path_of(item));
    return out;
}

// Ids iterate in ascending byte order, matching the shared id lists. A prefix sorts first, so
// "allow-app-meta" precedes "allow-app-meta-recursive".
TEST(FsCatalog, IdentifiersInAscendingByteOrder) {
    Strings permissions, sets;
    for (const auto& [id, def] : fs().permissions) permissions.push_back(id);
    for (const auto& [id, set] : fs().permission_sets) sets.push_back(id);
    EXPECT_EQ(permissions, Strings(std::begin(access_test::kFsPermissionIds),
                                   std::end(access_test::kFsPermissionIds)));
    EXPECT_EQ(sets, Strings(std::begin(access_test::kFsPermissionSetIds),
                            std::end(access_test::kFsPermissionSetIds)));
    EXPECT_EQ(permissions.front(), "allow-copy-file");
    EXPECT_EQ(permissions.back(), "write-files");
    EXPECT_EQ(sets[0], "allow-app-meta");
    EXPECT_EQ(sets[1], "allow-app-meta-recursive");
    EXPECT_EQ(sets.back(), "deny-default");
}

TEST(FsCatalog, DefaultLivesOnlyInTheDefaultSet) {
    EXPECT_FALSE(fs().permissions.contains("default"));
    EXPECT_FALSE(fs().permission_sets.contains("default"));
    EXPECT_TRUE(fs().permission_sets.contains("deny-default"));
    EXPECT_FALSE(fs().permissions.contains("deny-default"));

    // "scope" is an empty record: it has no commands and no scope lists, absent rather than empty.
    const PermissionDef& scope = permission("scope");
    EXPECT_TRUE(scope.commands.allow.empty());
    EXPECT_TRUE(scope.commands.deny.empty());
    EXPECT_FALSE(scope.scope.allow);
    EXPECT_FALSE(scope.scope.deny);
}

TEST(FsCatalog, PermissionInvariants) {
    std::size_t scoped = 0, items = 0;
    for (const auto& [id, def] : fs().permissions) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(def.version);
        EXPECT_FALSE(def.description);
        EXPECT_FALSE(def.platforms);
        EXPECT_FALSE(def.scope.deny);
        EXPECT_EQ(id.find('_'), std::string::npos);
        // An allow scope is present exactly when the id starts with "scope-". Such permissions
        // carry no commands.
        const bool is_scope = id.starts_with("scope-");
        EXPECT_EQ(def.scope.allow.has_value(), is_scope);
        if (!is_scope) continue;
        ++scoped;
        EXPECT_TRUE(def.commands.allow.empty());
        EXPECT_TRUE(def.commands.deny.empty());
        for (const ScopeItem& item : *def.scope.allow) {
            ++items;
            const std::string path = path_of(item);
            const std::size_t slash = path.find('/');
            const std::string variable = path.substr(0, slash);
            EXPECT_TRUE(slash == std::string::npos || path.substr(slash) == "/*" ||
                        path.substr(slash) == "/**")
                << path;
            EXPECT_EQ(variable[0], '$');
            EXPECT_EQ(variable.find_first_not_of("$ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
        }
    }
    // The 145 items match the fs scope-value count in catalogs_test.cpp.
    EXPECT_EQ(scoped, 75u);
    EXPECT_EQ(items, 145u);
}

TEST(FsCatalog, OnlyTheTwoScopeNamesAreHyphenatedCommandNames) {
    std::set<std::string> hyphenated, commands;
    for (const auto& [id, def] : fs().permissions) {
        for (const auto* list : {&def.commands.allow, &def.commands.deny}) {
            for (const std::string& name : *list) {
                if (name.find('-') != std::string::npos) hyphenated.insert(name);
                else commands.insert(name);
            }
        }
    }
    // Apart from the two scope names used as command names, 27 distinct command names appear
    // across all fs allow and deny lists.
    EXPECT_EQ(hyphenated, (std::set<std::string>{"scope-app-index", "scope-app-recursive"}));
    EXPECT_EQ(commands.size(), 27u);
}

TEST(FsCatalog, CommandPermissionsAndTheirTwoExceptions) {
    // Two allow permissions go beyond their own command: allow-write-file also allows open and
    // write, and allow-read-text-file-lines also allows its next command. The deny counterparts
    // name only the single command, and the two deny-webview-data records are empty.
    const std::vector<std::tuple<std::string, Strings, Strings>> cases{
        {"allow-write-file", {"write_file", "open", "write"}, {}},
        {"deny-write-file", {}, {"write_file"}},
        {"allow-read-text-file-lines", {"read_text_file_lines", "read_text_file_lines_next"}, {}},
        {"deny-read-text-file-lines", {}, {"read_text_file_lines"}},
        {"allow-read-text-file-lines-next", {"read_text_file_lines_next"}, {}},
        {"allow-start-accessing-security-scoped-resource",
         {"start_accessing_security_scoped_resource"}, {}},
        {"deny-copy-file", {}, {"copy_file"}},
        {"deny-webview-data-linux", {}, {}},
        {"deny-webview-data-windows", {}, {}},
        {"write-all",
         {"mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write",
          "write_file", "write_text_file"},
         {}},
        {"read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}, {}},
        {"create-app-specific-dirs", {"mkdir", "scope-app-index"}, {}},
    };
    for (const auto& [id, allow, deny] : cases) {
        EXPECT_EQ(permission(id).commands.allow, allow) << id;
        EXPECT_EQ(permission(id).commands.deny, deny) << id;
    }
    const std::map<std::string, std::size_t> group_sizes{
        {"read-all", 14},  {"read-dirs", 5},   {"read-files", 11},
        {"read-meta", 6},  {"write-all", 10},  {"write-files", 9},
        {"create-app-specific-dirs", 2}, {"read-app-specific-dirs-recursive", 7},
    };
    // Group sizes are pinned, e.g. read-all with 14 commands and create-app-specific-dirs with 2
    // (mkdir and a scope name).
    for (const auto& [id, size] : group_sizes)
        EXPECT_EQ(permission(id).commands.allow.size(), size) << id;
    // Despite its platform-specific name, the record has no platform list and no scope.
    EXPECT_FALSE(permission("deny-webview-data-linux").scope.allow);
    EXPECT_FALSE(permission("deny-webview-data-linux").platforms);
}

TEST(FsCatalog, ScopeValuesInGroupOrder) {
    // Values follow the order config, data, localdata, cache, log, not alphabetical order. Each
    // variable comes first bare, then with its wildcard.
    EXPECT_EQ(paths("scope-app"),
              (Strings{"$APPCONFIG", "$APPCONFIG/*", "$APPDATA", "$APPDATA/*", "$APPLOCALDATA",
                       "$APPLOCALDATA/*", "$APPCACHE", "$APPCACHE/*", "$APPLOG", "$APPLOG/*"}));
    EXPECT_EQ(paths("scope-app-index"),
              (Strings{"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}));
    EXPECT_EQ(paths("scope-app-recursive"),
              (Strings{"$APPCONFIG", "$APPCONFIG/**", "$APPDATA", "$APPDATA/**", "$APPLOCALDATA",
                       "$APPLOCALDATA/**", "$APPCACHE", "$APPCACHE/**", "$APPLOG",
                       "$APPLOG/**"}));
    EXPECT_EQ(paths("scope-home"), (Strings{"$HOME", "$HOME/*"}));
    EXPECT_EQ(paths("scope-home-index"), (Strings{"$HOME"}));
    EXPECT_EQ(paths("scope-applocaldata-recursive"),
              (Strings{"$APPLOCALDATA", "$APPLOCALDATA/**"}));
}

TEST(FsCatalog, SetsPairAGroupWithAScope) {
    const std::vector<std::pair<std::string, Strings>> cases{
        {"allow-home-meta", {"read-meta", "scope-home-index"}},
        {"allow-home-meta-recursive", {"read-meta", "scope-home-recursive"}},
        {"allow-home-read", {"read-all", "scope-home"}},
        {"allow-home-read-recursive", {"read-all", "scope-home-recursive"}},
        {"allow-home-write", {"write-all", "scope-home"}},
        {"allow-app-write-recursive", {"write-all", "scope-app-recursive"}},
        {"deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"}},
    };
    // Each named set pairs a command group with a scope, except deny-default.
    for (const auto& [id, members] : cases)
        EXPECT_EQ(fs().permission_sets.at(id).members, members) << id;
    // Every fs set has exactly two members, and each is a permission, not another set.
    for (const auto& [id, set] : fs().permission_sets) {
        EXPECT_EQ(set.description, "") << id;
        ASSERT_EQ(set.members.size(), 2u) << id;
        for (const std::string& member : set.members)
            EXPECT_TRUE(fs().permissions.contains(member)) << id << " " << member;
    }
}

// fs:default holds create-app-specific-dirs (2 names), read-app-specific-dirs-recursive (7 names)
// and the set deny-default. That makes 9 allowed names, in member order, and no denied ones.
TEST(FsCatalog, DefaultExpandsToNineAllowedNamesAndNothingDenied) {
    const PermissionCatalogTable table = build_permission_catalogs();
    auto reached = expand_reference(table, "fs:default");
    ASSERT_TRUE(reached);
    Strings allowed, denied;
    for (const ReachedPermission& entry : *reached) {
        EXPECT_EQ(entry.catalog_key, "fs");
        allowed.insert(allowed.end(), entry.permission->commands.allow.begin(),
                       entry.permission->commands.allow.end());
        denied.insert(denied.end(), entry.permission->commands.deny.begin(),
                      entry.permission->commands.deny.end());
    }
    EXPECT_EQ(allowed, (Strings{"mkdir", "scope-app-index", "read_dir", "read_file",
                                "read_text_file", "read_text_file_lines",
                                "read_text_file_lines_next", "exists", "scope-app-recursive"}));
    EXPECT_TRUE(denied.empty());
    // The two empty members of "deny-default" are reached too; they just contribute nothing.
    ASSERT_EQ(reached->size(), 4u);
    EXPECT_EQ(reached->back().permission->identifier, "deny-webview-data-windows");
}

}  // namespace
}  // namespace kadenza::context
