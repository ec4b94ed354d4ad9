// The catalogs of the dialog, opener, process and updater plug-ins. The file service's catalog
// is large enough to have its own file (fs_catalog.cpp).
#include "context/catalogs/catalog_source.h"

namespace kadenza::context::catalogs {

namespace {

// Asking and confirming are the message command under other permission names.
CatalogSource dialog_catalog() {
    return {
        .key = "dialog",
        .commands = {"message", "open", "save"},
        .extra_permissions = {allow_permission("allow-ask", {"message"}),
                              allow_permission("allow-confirm", {"message"}),
                              deny_permission("deny-ask", {"message"}),
                              deny_permission("deny-confirm", {"message"})},
        .default_members = {"allow-message", "allow-save", "allow-open"},
    };
}

// URLs the opener may open by default; a scope without commands, so no deny twin.
PermissionDef default_urls_permission() {
    PermissionDef def = allow_permission("allow-default-urls", {});
    std::vector<ScopeItem> urls;
    for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
        urls.emplace_back(ScopeItem::Map{{"url", ScopeItem(pattern)}});
    def.scope.allow = std::move(urls);
    return def;
}

CatalogSource opener_catalog() {
    return {
        .key = "opener",
        .commands = {"open_path", "open_url", "reveal_item_in_dir"},
        .extra_permissions = {default_urls_permission()},
        .default_members = {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"},
    };
}

CatalogSource process_catalog() {
    return {
        .key = "process",
        .commands = {"exit", "restart"},
        .default_members = {"allow-exit", "allow-restart"},
    };
}

CatalogSource updater_catalog() {
    return {
        .key = "updater",
        .commands = {"check", "download", "download_and_install", "install"},
        .default_members = {"allow-check", "allow-download", "allow-install",
                            "allow-download-and-install"},
    };
}

}  // namespace

std::vector<CatalogSource> plugin_catalog_sources() {
    std::vector<CatalogSource> sources;
    sources.push_back(dialog_catalog());
    sources.push_back(opener_catalog());
    sources.push_back(process_catalog());
    sources.push_back(updater_catalog());
    return sources;
}

}  // namespace kadenza::context::catalogs
