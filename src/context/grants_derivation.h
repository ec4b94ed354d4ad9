// Turns capabilities into the access tables by expanding their permission references through
// the catalogs. Runs at build time in grant_gen; the tests run it too, to compare with what was
// compiled in.
#pragma once

#include "context/grants.h"
#include "context/permissions.h"

#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kadenza::context {

// What a set of windows (and web views) may call, and from which pages.
struct Capability {
    std::string identifier;
    std::string description = {};
    std::vector<std::string> windows = {};   // glob patterns
    std::vector<std::string> webviews = {};  // glob patterns
    bool local = true;                  // the application's own pages
    std::vector<std::string> remote_urls = {};
    std::vector<std::string> permissions = {};  // references: "fs:default", "process:allow-restart"
};

struct AccessTables {
    CommandGrantTable grants;
    CommandGrantTable denied;
    CommandScopeTable command_scopes;
    GlobalScopeTable global_scopes;
};

// Each permission reached adds one grant per allowed command (a key reached twice gets two) and
// one denied entry per denied command; one with no commands adds its scope values to its
// service's global scope. Fails on an unresolvable reference, an invalid pattern, a capability
// that names no window or no page, and on a reached permission that has both commands and scope
// values (command scopes are not built).
std::expected<AccessTables, std::string> derive_access_tables(
    const PermissionCatalogTable& catalogs, std::span<const Capability> capabilities);

}  // namespace kadenza::context
