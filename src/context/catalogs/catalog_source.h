// A catalog written as data. Most permissions follow from the command list by the naming rule
// (an "allow-" and a "deny-" permission per command); what the rule does not cover is listed
// beside it. catalog_source.cpp turns a source into the catalog record.
#pragma once

#include "context/permissions.h"

#include <string_view>
#include <utility>
#include <vector>

namespace kadenza::context::catalogs {

struct CatalogSource {
    std::string_view key;
    // Commands in ascending byte order; each yields its allow/deny pair.
    std::vector<std::string_view> commands = {};
    // Commands whose allow permission grants more than the command itself, with the extra
    // commands in order (their deny twin still forbids only the command).
    std::vector<std::pair<std::string_view, std::vector<std::string_view>>> allow_also = {};
    // Permissions outside the naming rule.
    std::vector<PermissionDef> extra_permissions = {};
    std::vector<PermissionSetDef> permission_sets = {};
    std::vector<std::string_view> default_members = {};
};

// "set_as_app_menu" → "set-as-app-menu".
std::string hyphenated(std::string_view command);

PermissionDef allow_permission(std::string identifier, std::vector<std::string> commands);
PermissionDef deny_permission(std::string identifier, std::vector<std::string> commands);

PermissionCatalog build_catalog(const CatalogSource& source);

// The sources, each list in ascending key order.
std::vector<CatalogSource> core_catalog_sources();    // "core" and the nine "core:" services
std::vector<CatalogSource> plugin_catalog_sources();  // "dialog", "opener", "process", "updater"
CatalogSource fs_catalog_source();

}  // namespace kadenza::context::catalogs
