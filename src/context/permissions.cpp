/*
 * Builds the permission catalog table and answers questions about it. Catalogs come from core,
 * plug-in and fs sources and are keyed by catalog key. A reference is split at its last colon into
 * a catalog key and an identifier. Expansion walks permission sets depth first, carrying a stack
 * of the sets still open so that a set reaching itself is refused. Resolved and reached entries
 * point into the table passed in, so they stay valid only while that table lives unchanged.
 */
#include "context/permissions.h"

#include "context/catalogs/catalog_source.h"

#include <algorithm>

namespace kadenza::context {

// Sources are concatenated as core, then plug-ins, then fs. The stable sort keeps that relative
// order among equal keys, so with insert_or_assign a later source with a duplicate key replaces an
// earlier one rather than being dropped.
PermissionCatalogTable build_permission_catalogs() {
    std::vector<catalogs::CatalogSource> sources = catalogs::core_catalog_sources();
    std::vector<catalogs::CatalogSource> plugins = catalogs::plugin_catalog_sources();
    sources.insert(sources.end(), std::make_move_iterator(plugins.begin()),
                   std::make_move_iterator(plugins.end()));
    sources.push_back(catalogs::fs_catalog_source());
    std::ranges::stable_sort(sources, {}, &catalogs::CatalogSource::key);

    PermissionCatalogTable table;
    for (const catalogs::CatalogSource& source : sources)
        table.insert_or_assign(std::string(source.key), catalogs::build_catalog(source));
    return table;
}

// For example, "core:window" gives "window". Both "core" (no colon after it) and "fs" are returned
// unchanged.
std::string service_of_catalog(std::string_view catalog_key) {
    constexpr std::string_view core_prefix = "core:";
    if (catalog_key.starts_with(core_prefix)) catalog_key.remove_prefix(core_prefix.size());
    return std::string(catalog_key);
}

std::expected<ResolvedEntry, std::string> resolve_reference(const PermissionCatalogTable& catalogs,
                                                            std::string_view reference) {
    // The last colon is used, so "core:window:default" splits into key "core:window" and
    // identifier "default". "fs:" gives an empty identifier, which fails below as an unknown
    // permission.
    const std::size_t colon = reference.rfind(':');
    if (colon == std::string_view::npos)
        return std::unexpected("reference without a catalog: " + std::string(reference));
    const std::string_view key = reference.substr(0, colon);
    const std::string_view identifier = reference.substr(colon + 1);

    // The table's std::less<> comparator lets the string_view key be looked up without building a
    // std::string.
    const auto catalog = catalogs.find(key);
    if (catalog == catalogs.end())
        return std::unexpected("unknown catalog in reference: " + std::string(reference));
    const PermissionCatalog& entries = catalog->second;

    // "default" is tested first, then permissions, then sets, so if a permission and a set shared
    // an identifier the permission would be returned.
    if (identifier == "default") {
        if (!entries.default_set)
            return std::unexpected("catalog has no default set: " + std::string(reference));
        return ResolvedEntry{std::string(key), &*entries.default_set};
    }
    if (const auto permission = entries.permissions.find(identifier);
        permission != entries.permissions.end())
        return ResolvedEntry{std::string(key), &permission->second};
    if (const auto set = entries.permission_sets.find(identifier);
        set != entries.permission_sets.end())
        return ResolvedEntry{std::string(key), &set->second};
    return std::unexpected("unknown permission in reference: " + std::string(reference));
}

namespace {

// Appends reached permissions to `out` in member order. `open_sets` holds the chain of sets
// currently being expanded, outermost first.
std::expected<void, std::string> expand_into(const PermissionCatalogTable& catalogs,
                                             std::string_view reference,
                                             std::vector<std::string>& open_sets,
                                             std::vector<ReachedPermission>& out) {
    auto resolved = resolve_reference(catalogs, reference);
    if (!resolved) return std::unexpected(std::move(resolved.error()));

    if (const auto* permission = std::get_if<const PermissionDef*>(&resolved->entry)) {
        out.push_back({resolved->catalog_key, *permission});
        return {};
    }

    // A set that reaches itself would never finish expanding.
    const std::string name(reference);
    // Only the current chain is searched. A set reached twice through separate branches is
    // therefore accepted, and its permissions are appended to `out` once per time it is reached;
    // no duplicates are removed.
    if (std::ranges::find(open_sets, name) != open_sets.end())
        return std::unexpected("permission set reaches itself: " + name);
    open_sets.push_back(name);

    const PermissionSetDef& set = *std::get<const PermissionSetDef*>(resolved->entry);
    for (const std::string& member : set.members) {
        // In catalog "fs", the member "write-all" becomes "fs:write-all". A member that already
        // has a colon is taken as a full reference as written.
        const std::string full = member.find(':') == std::string::npos
                                     ? resolved->catalog_key + ":" + member
                                     : member;
        // On failure the error returns at once and `open_sets` is left unpopped; expand_reference
        // discards it either way.
        if (auto expanded = expand_into(catalogs, full, open_sets, out); !expanded)
            return expanded;
    }
    open_sets.pop_back();
    return {};
}

}  // namespace

// Each call starts with an empty open-set stack and an empty result, so nothing carries over
// between calls.
std::expected<std::vector<ReachedPermission>, std::string> expand_reference(
    const PermissionCatalogTable& catalogs, std::string_view reference) {
    std::vector<std::string> open_sets;
    std::vector<ReachedPermission> reached;
    if (auto expanded = expand_into(catalogs, reference, open_sets, reached); !expanded)
        return std::unexpected(std::move(expanded.error()));
    return reached;
}

}  // namespace kadenza::context
