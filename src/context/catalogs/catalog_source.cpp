/*
 * Expands a catalog source into a permission catalog. Each command yields an allow and a deny
 * permission named from its hyphenated form, hand-written extras are merged over them, and the
 * sets are copied across.
 */
#include "context/catalogs/catalog_source.h"

#include <algorithm>

namespace kadenza::context::catalogs {

// Only underscores change: "read_dir" becomes "read-dir", and every other character passes through
// unchanged.
std::string hyphenated(std::string_view command) {
    std::string out(command);
    std::ranges::replace(out, '_', '-');
    return out;
}

PermissionDef allow_permission(std::string identifier, std::vector<std::string> commands) {
    PermissionDef def;
    def.identifier = std::move(identifier);
    def.commands.allow = std::move(commands);
    return def;
}

PermissionDef deny_permission(std::string identifier, std::vector<std::string> commands) {
    PermissionDef def;
    def.identifier = std::move(identifier);
    def.commands.deny = std::move(commands);
    return def;
}

namespace {

// The command comes first, then the extras of every allow_also entry with that name, in list
// order. For "write_file" in the fs source this gives write_file, open, write.
std::vector<std::string> allowed_by_rule(const CatalogSource& source, std::string_view command) {
    std::vector<std::string> allowed{std::string(command)};
    for (const auto& [name, also] : source.allow_also) {
        if (name != command) continue;
        for (std::string_view extra : also) allowed.emplace_back(extra);
    }
    return allowed;
}

}  // namespace

// Default set first, then the permissions in ascending identifier order, then the sets. The
// maps are ordered anyway; what the order fixes is that a repeated identifier replaces the
// earlier record.
PermissionCatalog build_catalog(const CatalogSource& source) {
    PermissionCatalog catalog;
    PermissionSetDef default_set{.identifier = "default", .description = "", .members = {}};
    for (std::string_view member : source.default_members) default_set.members.emplace_back(member);
    catalog.default_set = std::move(default_set);

    std::vector<PermissionDef> permissions;
    for (std::string_view command : source.commands) {
        const std::string name = hyphenated(command);
        permissions.push_back(allow_permission("allow-" + name, allowed_by_rule(source, command)));
        // The deny twin lists only the command itself, never its allow_also extras.
        permissions.push_back(deny_permission("deny-" + name, {std::string(command)}));
    }
    // Extras go after the generated pairs, and the stable sort keeps that order among equal
    // identifiers. An extra that shares an identifier is therefore inserted last and replaces the
    // generated one.
    permissions.insert(permissions.end(), source.extra_permissions.begin(),
                       source.extra_permissions.end());
    std::ranges::stable_sort(permissions, {}, &PermissionDef::identifier);
    for (PermissionDef& def : permissions) {
        // The key is copied before def is moved, because the move would empty the identifier that
        // is read here.
        std::string key = def.identifier;
        catalog.permissions.insert_or_assign(std::move(key), std::move(def));
    }

    for (const PermissionSetDef& set : source.permission_sets)
        catalog.permission_sets.insert_or_assign(set.identifier, set);
    return catalog;
}

}  // namespace kadenza::context::catalogs
