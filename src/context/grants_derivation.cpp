/*
 * Builds the access tables from capabilities. Each capability first becomes one grant per allowed
 * page. Every permission its references reach then adds those grants under the keys of its allowed
 * and denied commands, or adds its scope values to its service's global scope. The first error
 * stops the whole derivation and returns only the message.
 */
#include "context/grants_derivation.h"

#include "shell/access/glob.h"

namespace kadenza::context {

namespace {

// A capability with local pages and two remote URL patterns gives three grants, each carrying the
// full window and web view pattern lists and no scope id.
std::expected<std::vector<CommandGrant>, std::string> grants_of(const Capability& capability) {
    if (capability.windows.empty() && capability.webviews.empty())
        return std::unexpected("capability " + capability.identifier + " names no window");
    for (const auto* patterns : {&capability.windows, &capability.webviews}) {
        for (const std::string& pattern : *patterns) {
            if (!shell::glob_is_valid(pattern))
                return std::unexpected("capability " + capability.identifier +
                                       ": invalid pattern " + pattern);
        }
    }

    // Pages keep their order: the local page first, then the remote patterns as listed.
    std::vector<PageKind> pages;
    if (capability.local) pages.emplace_back(LocalPage{});
    for (const std::string& url : capability.remote_urls) {
        if (!shell::glob_is_valid(url))
            return std::unexpected("capability " + capability.identifier +
                                   ": invalid URL pattern " + url);
        pages.emplace_back(RemotePage{url});
    }
    // This is reached only when local is false and remote_urls is empty.
    if (pages.empty())
        return std::unexpected("capability " + capability.identifier + " allows no page");

    std::vector<CommandGrant> grants;
    for (PageKind& page : pages)
        grants.push_back({std::move(page), capability.windows, capability.webviews, std::nullopt});
    return grants;
}

// An absent list leaves the scope unchanged, and present lists are appended without removing
// duplicates.
void append_scope(PathScope& scope, const ScopeLists& values) {
    if (values.allow) scope.allow.insert(scope.allow.end(), values.allow->begin(), values.allow->end());
    if (values.deny) scope.deny.insert(scope.deny.end(), values.deny->begin(), values.deny->end());
}

}  // namespace

std::expected<AccessTables, std::string> derive_access_tables(
    const PermissionCatalogTable& catalogs, std::span<const Capability> capabilities) {
    AccessTables tables;
    for (const Capability& capability : capabilities) {
        auto grants = grants_of(capability);
        if (!grants) return std::unexpected(std::move(grants.error()));

        for (const std::string& reference : capability.permissions) {
            auto reached = expand_reference(catalogs, reference);
            if (!reached)
                return std::unexpected("capability " + capability.identifier + ": " +
                                       reached.error());

            for (const ReachedPermission& entry : *reached) {
                const PermissionDef& permission = *entry.permission;
                const std::string service = service_of_catalog(entry.catalog_key);
                const bool has_commands =
                    !permission.commands.allow.empty() || !permission.commands.deny.empty();
                const bool has_scope = permission.scope.allow || permission.scope.deny;

                if (!has_commands) {
                    // operator[] creates the service's entry even when the permission carries no
                    // scope values. A permission with neither commands nor scope therefore still
                    // leaves an empty global scope.
                    append_scope(tables.global_scopes[service], permission.scope);
                    continue;
                }
                if (has_scope)
                    return std::unexpected(entry.catalog_key + ":" + permission.identifier +
                                           " carries both commands and scope values");

                for (const std::string& command : permission.commands.allow) {
                    // Each time a key is reached, the capability's whole grant list is added
                    // again. A list is never created empty, because grants_of fails rather than
                    // return no grants.
                    auto& list = tables.grants[command_key(service, command)];
                    list.insert(list.end(), grants->begin(), grants->end());
                }
                for (const std::string& command : permission.commands.deny) {
                    auto& list = tables.denied[command_key(service, command)];
                    list.insert(list.end(), grants->begin(), grants->end());
                }
            }
        }
    }
    return tables;
}

}  // namespace kadenza::context
