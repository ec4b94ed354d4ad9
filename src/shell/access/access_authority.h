// The access check in front of every page call: a call runs only when the grant table grants its
// command key to the calling window, web view and page. One shared object under one lock; the
// tables it holds are read-only after construction.
#pragma once

#include "context/grants.h"
#include "context/permissions.h"

#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kadenza::shell {

// Who is calling: the labels of the calling window and web view, and the page they show.
struct CallOrigin {
    std::string window_label;
    std::string webview_label;
    bool local_page = false;  // loaded from the application's own embedded assets
    std::string url;         // the page's address
};

// "Command <key> not allowed by ACL": the refusal of a key the caller is not granted. Bytes of the
// key that are not UTF-8 read as "\xNN" and a backslash as "\\", so different keys read differently.
std::string not_allowed_text(std::string_view key);
// "Command <command> not found": a granted key that no service handles.
std::string not_found_text(std::string_view command);
// The part of a key after "|" (the whole key when it has none): what not_found_text names.
std::string_view command_name_of(std::string_view key);

class AccessAuthority {
public:
    AccessAuthority(context::PermissionCatalogTable catalogs, context::CommandGrantTable grants,
                    context::CommandGrantTable denied, context::CommandScopeTable command_scopes,
                    context::GlobalScopeTable global_scopes);

    AccessAuthority(const AccessAuthority&) = delete;
    AccessAuthority& operator=(const AccessAuthority&) = delete;

    // The grants of `key` that cover `origin`, or the refusal text. A key in the denied table is
    // refused whatever its grants say; keys compare exactly; a grant covers the origin when its
    // page kind matches and one of its webview patterns matches the web view label or one of its
    // window patterns matches the window label.
    std::expected<std::vector<context::CommandGrant>, std::string> check(
        std::string_view key, const CallOrigin& origin) const;

    const context::PermissionCatalogTable& catalogs() const { return catalogs_; }
    const context::CommandGrantTable& grants() const { return grants_; }
    const context::CommandGrantTable& denied() const { return denied_; }
    const context::CommandScopeTable& command_scopes() const { return command_scopes_; }
    const context::GlobalScopeTable& global_scopes() const { return global_scopes_; }

private:
    mutable std::mutex mutex_;
    const context::PermissionCatalogTable catalogs_;
    const context::CommandGrantTable grants_;
    const context::CommandGrantTable denied_;
    const context::CommandScopeTable command_scopes_;
    const context::GlobalScopeTable global_scopes_;
};

}  // namespace kadenza::shell
