/*
 * Holds the refusal texts and the access check. check looks in the denied table first, then the
 * grant table. It keeps only the grants whose page kind and web view or window glob patterns cover
 * the caller, in the grant table's order. An empty result is refused the same way as an ungranted
 * key.
 */
#include "shell/access/access_authority.h"

#include "common/text.h"
#include "shell/access/glob.h"

#include <algorithm>

namespace kadenza::shell {

std::string not_allowed_text(std::string_view key) {
    // A key arrives as the page's bytes; bytes that are no UTF-8 are shown escaped, not replaced.
    return "Command " + escape_non_utf8(key) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

// Splits at the first bar: "a|b|c" gives "b|c", and "x" gives "x".
std::string_view command_name_of(std::string_view key) {
    const std::size_t bar = key.find('|');
    return bar == std::string_view::npos ? key : key.substr(bar + 1);
}

namespace {

// A local-page grant covers only local pages; a remote grant needs a page that is not local and
// whose URL matches the grant's glob.
bool page_matches(const context::PageKind& kind, const CallOrigin& origin) {
    if (std::holds_alternative<context::LocalPage>(kind)) return origin.local_page;
    // A remote grant never covers the application's own pages, whatever their address.
    return !origin.local_page &&
           glob_match(std::get<context::RemotePage>(kind).url_pattern, origin.url);
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
    return std::ranges::any_of(patterns,
                               [&](const std::string& p) { return glob_match(p, label); });
}

}  // namespace

AccessAuthority::AccessAuthority(context::PermissionCatalogTable catalogs,
                                 context::CommandGrantTable grants,
                                 context::CommandGrantTable denied,
                                 context::CommandScopeTable command_scopes,
                                 context::GlobalScopeTable global_scopes)
    : catalogs_(std::move(catalogs)),
      grants_(std::move(grants)),
      denied_(std::move(denied)),
      command_scopes_(std::move(command_scopes)),
      global_scopes_(std::move(global_scopes)) {}

std::expected<std::vector<context::CommandGrant>, std::string> AccessAuthority::check(
    std::string_view key, const CallOrigin& origin) const {
    // The lock is taken although the tables never change after construction, so every check is
    // serialized.
    std::scoped_lock lock(mutex_);

    // The denied table wins even when the grant table also lists the key.
    if (denied_.contains(key)) return std::unexpected(not_allowed_text(key));
    const auto entry = grants_.find(key);
    if (entry == grants_.end()) return std::unexpected(not_allowed_text(key));

    std::vector<context::CommandGrant> kept;
    for (const context::CommandGrant& grant : entry->second) {
        if (!page_matches(grant.page_kind, origin)) continue;
        // Web view patterns are tried before window patterns.
        if (any_matches(grant.webview_patterns, origin.webview_label) ||
            any_matches(grant.window_patterns, origin.window_label))
            kept.push_back(grant);
    }
    // Grants exist but none covers this origin; the text is the same as for an unknown key, so
    // callers cannot tell the two apart.
    if (kept.empty()) return std::unexpected(not_allowed_text(key));
    return kept;
}

}  // namespace kadenza::shell
