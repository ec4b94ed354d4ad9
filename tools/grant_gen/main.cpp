// grant_gen: derives the command grant table from the capabilities and the permission catalogs
// and writes it as C++. Run by the build; it fails (and so the build fails) when a reference
// does not resolve or the derived table does not have the counts the build expects.
//
//   grant_gen --output FILE.cpp --capability FILE.json [--capability ...]
//             [--expect-keys N] [--expect-grants N] [--expect-denied N]
//             [--expect-multiple KEY=N]... [--expect-key KEY]... [--expect-global SERVICE]...
#include "context/grants_derivation.h"
#include "context/permissions.h"

#include <nlohmann/json.hpp>

#include <bit>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace kadenza::context;
using nlohmann::json;

struct Options {
    std::string output;
    std::vector<std::string> capability_files;
    std::optional<std::size_t> keys, grants, denied;
    std::map<std::string, std::size_t> multiple;  // keys holding more than one grant
    std::vector<std::string> present;
    std::optional<std::set<std::string>> global_services;
};

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "grant_gen: " << message << '\n';
    std::exit(1);
}

std::size_t parse_count(std::string_view text) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        fail("not a count: " + std::string(text));
    return value;
}

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc) fail("missing value after " + std::string(flag));
        const std::string value = argv[++i];
        if (flag == "--output") {
            options.output = value;
        } else if (flag == "--capability") {
            options.capability_files.push_back(value);
        } else if (flag == "--expect-keys") {
            options.keys = parse_count(value);
        } else if (flag == "--expect-grants") {
            options.grants = parse_count(value);
        } else if (flag == "--expect-denied") {
            options.denied = parse_count(value);
        } else if (flag == "--expect-multiple") {
            const std::size_t eq = value.rfind('=');
            if (eq == std::string::npos) fail("--expect-multiple wants KEY=N");
            options.multiple[value.substr(0, eq)] = parse_count(value.substr(eq + 1));
        } else if (flag == "--expect-key") {
            options.present.push_back(value);
        } else if (flag == "--expect-global") {
            if (!options.global_services) options.global_services.emplace();
            options.global_services->insert(value);
        } else {
            fail("unknown option " + std::string(flag));
        }
    }
    if (options.output.empty() || options.capability_files.empty())
        fail("usage: grant_gen --output FILE --capability FILE.json ...");
    return options;
}

std::vector<std::string> string_list(const json& value, const std::string& what) {
    if (!value.is_array()) fail(what + " must be a list of texts");
    std::vector<std::string> out;
    for (const json& item : value) {
        if (!item.is_string()) fail(what + " must be a list of texts");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// A capability file: identifier, description, windows, webviews, local, remote.urls,
// permissions. Unknown fields are an error, so a misspelt one cannot silently grant nothing
// (or more).
Capability read_capability(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path);
    json doc;
    try {
        doc = json::parse(in);
    } catch (const json::exception& e) {
        fail(path + ": " + e.what());
    }
    if (!doc.is_object()) fail(path + ": a capability is an object");

    Capability capability;
    for (const auto& [field, value] : doc.items()) {
        const std::string where = path + ": " + field;
        if (field == "identifier" || field == "description") {
            if (!value.is_string()) fail(where + " must be a text");
            (field == "identifier" ? capability.identifier : capability.description) =
                value.get<std::string>();
        } else if (field == "windows") {
            capability.windows = string_list(value, where);
        } else if (field == "webviews") {
            capability.webviews = string_list(value, where);
        } else if (field == "local") {
            if (!value.is_boolean()) fail(where + " must be true or false");
            capability.local = value.get<bool>();
        } else if (field == "remote") {
            if (!value.is_object() || value.size() != 1 || !value.contains("urls"))
                fail(where + " must be an object with the one field \"urls\"");
            capability.remote_urls = string_list(value["urls"], where + ".urls");
        } else if (field == "permissions") {
            capability.permissions = string_list(value, where);
        } else {
            fail(where + ": unknown field");
        }
    }
    if (capability.identifier.empty()) fail(path + ": identifier missing");
    return capability;
}

void check_expectations(const Options& options, const AccessTables& tables) {
    std::size_t grant_count = 0;
    for (const auto& [key, grants] : tables.grants) {
        grant_count += grants.size();
        const auto expected = options.multiple.find(key);
        if (expected == options.multiple.end() && grants.size() != 1 && !options.multiple.empty())
            fail(key + " has " + std::to_string(grants.size()) + " grants, expected 1");
    }
    for (const auto& [key, count] : options.multiple) {
        const auto found = tables.grants.find(key);
        const std::size_t actual = found == tables.grants.end() ? 0 : found->second.size();
        if (actual != count)
            fail(key + " has " + std::to_string(actual) + " grants, expected " +
                 std::to_string(count));
    }
    if (options.keys && tables.grants.size() != *options.keys)
        fail("derived " + std::to_string(tables.grants.size()) + " keys, expected " +
             std::to_string(*options.keys));
    if (options.grants && grant_count != *options.grants)
        fail("derived " + std::to_string(grant_count) + " grants, expected " +
             std::to_string(*options.grants));
    if (options.denied && tables.denied.size() != *options.denied)
        fail("derived " + std::to_string(tables.denied.size()) + " denied keys, expected " +
             std::to_string(*options.denied));
    for (const std::string& key : options.present)
        if (!tables.grants.contains(key)) fail("derived table lacks " + key);
    if (options.global_services) {
        std::set<std::string> services;
        for (const auto& [service, scope] : tables.global_scopes) services.insert(service);
        if (services != *options.global_services) fail("unexpected global scope services");
    }
}

// --- C++ emission -------------------------------------------------------------------------

// Octal escapes never swallow the character after them, unlike hexadecimal ones.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c >= 0x20 && c < 0x7F && c != '?') {
            out += ch;
        } else {
            char buffer[5];
            std::snprintf(buffer, sizeof buffer, "\\%03o", c);
            out += buffer;
        }
    }
    return out;
}

std::string view_literal(std::string_view text) { return "\"" + escaped(text) + "\"sv"; }
std::string string_literal(std::string_view text) {
    return "std::string(" + view_literal(text) + ")";
}

std::string strings(const std::vector<std::string>& list) {
    std::string out = "std::vector<std::string>{";
    for (std::size_t i = 0; i < list.size(); ++i)
        out += (i ? ", " : "") + string_literal(list[i]);
    return out + "}";
}

std::string scope_item(const ScopeItem& item);

std::string scope_items(const std::vector<ScopeItem>& items) {
    std::string out = "std::vector<ScopeItem>{";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + scope_item(items[i]);
    return out + "}";
}

std::string scope_item(const ScopeItem& item) {
    struct Emit {
        std::string operator()(ScopeItem::Null) const { return "ScopeItem()"; }
        std::string operator()(bool b) const { return b ? "ScopeItem(true)" : "ScopeItem(false)"; }
        std::string operator()(std::int64_t n) const {
            if (n == std::numeric_limits<std::int64_t>::min())
                return "ScopeItem(std::numeric_limits<std::int64_t>::min())";
            return "ScopeItem(std::int64_t{" + std::to_string(n) + "})";
        }
        // Written as its bits so every value, NaN and infinities included, comes back exact.
        std::string operator()(double d) const {
            return "ScopeItem(std::bit_cast<double>(std::uint64_t{" +
                   std::to_string(std::bit_cast<std::uint64_t>(d)) + "u}))";
        }
        std::string operator()(const std::string& s) const {
            return "ScopeItem(" + string_literal(s) + ")";
        }
        std::string operator()(const ScopeItem::List& list) const {
            std::string out = "ScopeItem(ScopeItem::List{";
            for (std::size_t i = 0; i < list.size(); ++i)
                out += (i ? ", " : "") + scope_item(list[i]);
            return out + "})";
        }
        std::string operator()(const ScopeItem::Map& map) const {
            std::string out = "ScopeItem(ScopeItem::Map{";
            bool first = true;
            for (const auto& [key, value] : map) {
                out += (first ? "{" : ", {") + string_literal(key) + ", " + scope_item(value) + "}";
                first = false;
            }
            return out + "})";
        }
    };
    return std::visit(Emit{}, item.value);
}

std::string grant_expression(const CommandGrant& grant) {
    std::string page = std::holds_alternative<LocalPage>(grant.page_kind)
                           ? "LocalPage{}"
                           : "RemotePage{" +
                                 string_literal(std::get<RemotePage>(grant.page_kind).url_pattern) +
                                 "}";
    std::string scope = grant.scope_id ? "std::uint64_t{" + std::to_string(*grant.scope_id) + "u}"
                                       : "std::nullopt";
    return "CommandGrant{" + page + ", " + strings(grant.window_patterns) + ", " +
           strings(grant.webview_patterns) + ", " + scope + "}";
}

std::size_t shape_index(std::vector<CommandGrant>& shapes, const CommandGrant& grant) {
    for (std::size_t i = 0; i < shapes.size(); ++i)
        if (shapes[i] == grant) return i;
    shapes.push_back(grant);
    return shapes.size() - 1;
}

std::string rows(const char* name, const CommandGrantTable& table,
                 std::vector<CommandGrant>& shapes) {
    std::vector<std::string> lines;
    for (const auto& [key, grants] : table)
        for (const CommandGrant& grant : grants)
            lines.push_back("    {" + view_literal(key) + ", " +
                            std::to_string(shape_index(shapes, grant)) + "},\n");
    std::string out = "constexpr std::array<Row, " + std::to_string(lines.size()) + "> " + name +
                      "{{\n";
    for (const std::string& line : lines) out += line;
    return out + "}};\n";
}

std::string emit(const Options& options, const AccessTables& tables) {
    std::vector<CommandGrant> shapes;
    const std::string grant_rows = rows("kGrantRows", tables.grants, shapes);
    const std::string denied_rows = rows("kDeniedRows", tables.denied, shapes);

    std::ostringstream out;
    out << "// Generated by grant_gen (tools/grant_gen) from";
    for (const std::string& file : options.capability_files)
        out << ' ' << (std::filesystem::path(file).parent_path().filename() / std::filesystem::path(file).filename()).string();
    out << "\n// and the permission catalogs (src/context/catalogs). Do not edit; rebuild instead.\n"
        << "#include \"context/grants.h\"\n\n"
        << "#include <array>\n#include <bit>\n#include <cstdint>\n#include <limits>\n"
        << "#include <string>\n#include <string_view>\n#include <vector>\n\n"
        << "namespace kadenza::context {\n\nnamespace {\n\nusing namespace std::string_view_literals;\n\n"
        << "// Every distinct grant; the rows below refer to them by index.\n"
        << "std::vector<CommandGrant> grant_shapes() {\n    return {\n";
    for (const CommandGrant& grant : shapes) out << "        " << grant_expression(grant) << ",\n";
    out << "    };\n}\n\n"
        << "struct Row {\n    std::string_view key;\n    std::size_t shape;\n};\n\n"
        << "// One row per grant, in key order.\n"
        << grant_rows << "\n" << denied_rows << "\n"
        << "template <std::size_t N>\nCommandGrantTable table_from(const std::array<Row, N>& rows) {\n"
        << "    const std::vector<CommandGrant> shapes = grant_shapes();\n"
        << "    CommandGrantTable table;\n"
        << "    for (const Row& row : rows) table[std::string(row.key)].push_back(shapes[row.shape]);\n"
        << "    return table;\n}\n\n}  // namespace\n\n"
        << "CommandGrantTable build_command_grant_table() { return table_from(kGrantRows); }\n\n"
        << "CommandGrantTable build_denied_command_table() { return table_from(kDeniedRows); }\n\n"
        << "GlobalScopeTable build_global_scope_table() {\n    GlobalScopeTable table;\n";
    for (const auto& [service, scope] : tables.global_scopes)
        out << "    table.emplace(" << string_literal(service) << ", PathScope{"
            << scope_items(scope.allow) << ", " << scope_items(scope.deny) << "});\n";
    out << "    return table;\n}\n\n}  // namespace kadenza::context\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);

    std::vector<Capability> capabilities;
    for (const std::string& file : options.capability_files)
        capabilities.push_back(read_capability(file));

    const PermissionCatalogTable catalogs = build_permission_catalogs();
    auto tables = derive_access_tables(catalogs, capabilities);
    if (!tables) fail(tables.error());
    if (!tables->command_scopes.empty()) fail("command scopes are not compiled in");
    check_expectations(options, *tables);

    // Written beside the target and renamed, so a failed run never leaves a half table behind.
    const std::string temporary = options.output + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << emit(options, *tables);
        if (!out.flush()) fail("cannot write " + temporary);
    }
    std::error_code error;
    std::filesystem::rename(temporary, options.output, error);
    if (error) fail("cannot write " + options.output + ": " + error.message());
    return 0;
}
