// Permission catalogs: what every shell service and plug-in publishes about the permissions it
// defines. The catalogs are reference data built once while the context is assembled; the grant
// table is derived from them at build time (grants_derivation.h) and they are never consulted
// on a call. Every map is ordered by ascending byte order of its key.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kadenza::context {

// One scope value: a small tree. A number keeps whether it was written as an integer or a float.
struct ScopeItem {
    using Null = std::monostate;
    using List = std::vector<ScopeItem>;
    using Map = std::map<std::string, ScopeItem, std::less<>>;

    std::variant<Null, bool, std::int64_t, double, std::string, List, Map> value;

    ScopeItem() = default;
    ScopeItem(bool b) : value(b) {}
    ScopeItem(std::int64_t n) : value(n) {}
    ScopeItem(double d) : value(d) {}
    ScopeItem(std::string s) : value(std::move(s)) {}
    ScopeItem(const char* s) : value(std::string(s)) {}
    ScopeItem(List l) : value(std::move(l)) {}
    ScopeItem(Map m) : value(std::move(m)) {}

    bool operator==(const ScopeItem&) const = default;
};

// The commands a permission grants and the ones it forbids; either may be empty.
struct CommandLists {
    std::vector<std::string> allow;
    std::vector<std::string> deny;

    bool operator==(const CommandLists&) const = default;
};

// Scope values of a permission. An absent list (no scope of that kind) is not the same as an
// empty one.
struct ScopeLists {
    std::optional<std::vector<ScopeItem>> allow;
    std::optional<std::vector<ScopeItem>> deny;

    bool operator==(const ScopeLists&) const = default;
};

enum class TargetPlatform { macos, windows, linux, android, ios };

struct PermissionDef {
    std::optional<std::uint64_t> version;  // never 0 when present
    std::string identifier;
    std::optional<std::string> description;
    CommandLists commands;
    ScopeLists scope;
    std::optional<std::vector<TargetPlatform>> platforms;  // absent: every platform

    bool operator==(const PermissionDef&) const = default;
};

// A named bundle of permissions; also the shape of every default set. A member is an identifier
// of the same catalog, or a full reference ("core:path:default") in the root catalog.
struct PermissionSetDef {
    std::string identifier;
    std::string description;
    std::vector<std::string> members;

    bool operator==(const PermissionSetDef&) const = default;
};

struct PermissionCatalog {
    // Stored only here: "default" is never a key of `permissions` or `permission_sets`.
    std::optional<PermissionSetDef> default_set;
    std::map<std::string, PermissionDef, std::less<>> permissions;
    std::map<std::string, PermissionSetDef, std::less<>> permission_sets;
    std::optional<ScopeItem> global_scope_schema;

    bool operator==(const PermissionCatalog&) const = default;
};

// Catalog key ("core", "core:app", ..., "fs", ...) → catalog.
using PermissionCatalogTable = std::map<std::string, PermissionCatalog, std::less<>>;

// Builds the fifteen catalogs of the shell's services and plug-ins.
PermissionCatalogTable build_permission_catalogs();

// What a reference ("fs:default", "core:window:default", "fs:write-all") names: a permission or a
// set, together with the catalog it lives in.
struct ResolvedEntry {
    std::string catalog_key;
    std::variant<const PermissionDef*, const PermissionSetDef*> entry;
};

// Splits a reference at its last colon; the identifier "default" names the catalog's default set.
std::expected<ResolvedEntry, std::string> resolve_reference(const PermissionCatalogTable& catalogs,
                                                            std::string_view reference);

// One permission reached by expanding a reference, with the catalog it belongs to.
struct ReachedPermission {
    std::string catalog_key;
    const PermissionDef* permission;
};

// Expands a reference to the permissions it reaches, in order: a set expands member by member, a
// member without a colon naming an entry of the set's own catalog. Fails on an unknown catalog or
// identifier, and on a set that reaches itself.
std::expected<std::vector<ReachedPermission>, std::string> expand_reference(
    const PermissionCatalogTable& catalogs, std::string_view reference);

// The service a catalog's commands belong to: the catalog key without a leading "core:".
std::string service_of_catalog(std::string_view catalog_key);

}  // namespace kadenza::context
