// The command grant table: which command keys ("plugin:<service>|<command>") the page may call,
// from which windows, web views and pages. It is derived from the capability and the permission
// catalogs when the application is built (tools/grant_gen) and compiled in; the companion tables
// come out of the same derivation.
#pragma once

#include "context/permissions.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kadenza::context {

// A page loaded from the application's own embedded assets.
struct LocalPage {
    bool operator==(const LocalPage&) const = default;
};

// A page loaded from elsewhere, covered when its address matches the pattern.
struct RemotePage {
    std::string url_pattern;
    bool operator==(const RemotePage&) const = default;
};

using PageKind = std::variant<LocalPage, RemotePage>;

struct CommandGrant {
    PageKind page_kind;
    std::vector<std::string> window_patterns;   // glob patterns over the whole window label
    std::vector<std::string> webview_patterns;  // glob patterns over the whole web view label
    std::optional<std::uint64_t> scope_id;      // an entry of the command-scope table

    bool operator==(const CommandGrant&) const = default;
};

// Command key → its grants (never an empty list). Keys compare as exact texts.
using CommandGrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct PathScope {
    std::vector<ScopeItem> allow;
    std::vector<ScopeItem> deny;

    bool operator==(const PathScope&) const = default;
};

using CommandScopeTable = std::map<std::uint64_t, PathScope>;

// Service name → the path scope that applies to every call of that service.
using GlobalScopeTable = std::map<std::string, PathScope, std::less<>>;

// "plugin:" + service + "|" + command.
std::string command_key(std::string_view service, std::string_view command);

// The compiled-in tables (generated at build time).
CommandGrantTable build_command_grant_table();
CommandGrantTable build_denied_command_table();
GlobalScopeTable build_global_scope_table();

}  // namespace kadenza::context
