// The file service's catalog: a permission pair per command, command groups, scope permissions
// over the system's base directories and permission sets that pair a group with a scope.
#include "context/catalogs/catalog_source.h"

namespace kadenza::context::catalogs {

namespace {

struct DirectoryGroup {
    std::string name;
    std::vector<std::string> variables;  // in the order the scope lists them
};

// Every group but "app" is one base directory, its variable the group name in upper case.
// "app" stands for the application's own five directories, in this (not alphabetical) order.
std::vector<DirectoryGroup> directory_groups() {
    std::vector<DirectoryGroup> groups{
        {"app", {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}},
    };
    for (std::string_view single :
         {"appcache", "appconfig", "appdata", "applocaldata", "applog", "audio", "cache", "config",
          "data", "desktop", "document", "download", "exe", "font", "home", "localdata", "log",
          "picture", "public", "resource", "runtime", "temp", "template", "video"}) {
        std::string variable = "$";
        for (char c : single) variable += static_cast<char>(c - 'a' + 'A');
        groups.push_back({std::string(single), {variable}});
    }
    return groups;
}

ScopeItem path_item(std::string pattern) {
    return ScopeItem::Map{{"path", ScopeItem(std::move(pattern))}};
}

// "suffix" empty: each variable alone (the index scope); otherwise each variable followed by
// the variable with the suffix.
PermissionDef scope_permission(std::string identifier, const DirectoryGroup& group,
                               std::string_view suffix) {
    PermissionDef def = allow_permission(std::move(identifier), {});
    std::vector<ScopeItem> items;
    for (const std::string& variable : group.variables) {
        items.push_back(path_item(variable));
        if (!suffix.empty()) items.push_back(path_item(variable + std::string(suffix)));
    }
    def.scope.allow = std::move(items);
    return def;
}

PermissionSetDef pair_set(std::string identifier, std::string first, std::string second) {
    return {.identifier = std::move(identifier), .description = "", .members = {first, second}};
}

std::vector<PermissionDef> command_groups() {
    return {
        allow_permission("read-all", {"read_dir", "read_file", "read", "open", "read_text_file",
                                      "read_text_file_lines", "read_text_file_lines_next", "seek",
                                      "stat", "lstat", "fstat", "exists", "watch", "unwatch"}),
        allow_permission("read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}),
        allow_permission("read-files",
                         {"read_file", "read", "open", "read_text_file", "read_text_file_lines",
                          "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists"}),
        allow_permission("read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}),
        allow_permission("write-all", {"mkdir", "create", "copy_file", "remove", "rename",
                                       "truncate", "ftruncate", "write", "write_file",
                                       "write_text_file"}),
        allow_permission("write-files", {"create", "copy_file", "remove", "rename", "truncate",
                                         "ftruncate", "write", "write_file", "write_text_file"}),
        // These two list scope names among their commands; the names are carried as command
        // names, not as scopes.
        allow_permission("create-app-specific-dirs", {"mkdir", "scope-app-index"}),
        allow_permission("read-app-specific-dirs-recursive",
                         {"read_dir", "read_file", "read_text_file", "read_text_file_lines",
                          "read_text_file_lines_next", "exists", "scope-app-recursive"}),
    };
}

}  // namespace

CatalogSource fs_catalog_source() {
    CatalogSource source{
        .key = "fs",
        .commands = {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir",
                     "open", "read", "read_dir", "read_file", "read_text_file",
                     "read_text_file_lines", "read_text_file_lines_next", "remove", "rename",
                     "seek", "size", "start_accessing_security_scoped_resource", "stat",
                     "stop_accessing_security_scoped_resource", "truncate", "unwatch", "watch",
                     "write", "write_file", "write_text_file"},
        .allow_also = {{"read_text_file_lines", {"read_text_file_lines_next"}},
                       {"write_file", {"open", "write"}}},
        .extra_permissions = command_groups(),
        .permission_sets = {},
        .default_members = {"create-app-specific-dirs", "read-app-specific-dirs-recursive",
                            "deny-default"},
    };

    // Allow and deny nothing; they are what the "deny-default" set is made of.
    source.extra_permissions.push_back(deny_permission("deny-webview-data-linux", {}));
    source.extra_permissions.push_back(deny_permission("deny-webview-data-windows", {}));
    source.extra_permissions.push_back(allow_permission("scope", {}));

    for (const DirectoryGroup& group : directory_groups()) {
        const std::string scope = "scope-" + group.name;
        source.extra_permissions.push_back(scope_permission(scope + "-index", group, ""));
        source.extra_permissions.push_back(scope_permission(scope, group, "/*"));
        source.extra_permissions.push_back(scope_permission(scope + "-recursive", group, "/**"));

        // The meta sets pair with the index scope; read and write with the plain one.
        const std::string set = "allow-" + group.name;
        source.permission_sets.push_back(pair_set(set + "-meta", "read-meta", scope + "-index"));
        source.permission_sets.push_back(
            pair_set(set + "-meta-recursive", "read-meta", scope + "-recursive"));
        source.permission_sets.push_back(pair_set(set + "-read", "read-all", scope));
        source.permission_sets.push_back(
            pair_set(set + "-read-recursive", "read-all", scope + "-recursive"));
        source.permission_sets.push_back(pair_set(set + "-write", "write-all", scope));
        source.permission_sets.push_back(
            pair_set(set + "-write-recursive", "write-all", scope + "-recursive"));
    }
    source.permission_sets.push_back(
        pair_set("deny-default", "deny-webview-data-linux", "deny-webview-data-windows"));
    return source;
}

}  // namespace kadenza::context::catalogs
