// Assembles the AppContext from compiled-in values, in a fixed order. Every conversion here works on
// a constant and cannot fail in practice; if one did, the exception ends the context-creation thread
// and the start-up reports it.

#include "context/app_context.h"
#include "context/grants.h"
#include "context/permissions.h"
#include "context/settings.h"
#include "context/window_icon.h"
#include "shell/access/access_authority.h"
#include "shell/access/glob.h"

#include <charconv>
#include <stdexcept>

namespace kadenza::context {

namespace {

DevServerAddress parse_dev_server(std::string_view text)
{
    auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos)
        throw std::invalid_argument("relative URL without a base");
    DevServerAddress address;
    address.scheme = std::string(text.substr(0, scheme_end));
    auto rest = text.substr(scheme_end + 3);
    auto path_start = rest.find('/');
    auto authority = rest.substr(0, path_start);
    address.path = path_start == std::string_view::npos ? "/" : std::string(rest.substr(path_start));
    auto colon = authority.rfind(':');
    if (colon == std::string_view::npos || authority.empty())
        throw std::invalid_argument("invalid port number");
    address.host = std::string(authority.substr(0, colon));
    auto port_text = authority.substr(colon + 1);
    auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), address.port);
    if (error != std::errc() || end != port_text.data() + port_text.size() || address.port > 65535 || address.host.empty())
        throw std::invalid_argument("invalid port number");
    return address;
}

WindowSettings main_window()
{
    WindowSettings window;
    window.label = std::string(settings::kWindowLabel);
    window.url = "index.html";
    window.title = std::string(settings::kProductName);
    window.width = settings::kWindowWidth;
    window.height = settings::kWindowHeight;
    return window;
}

nlohmann::json updater_settings()
{
    nlohmann::json updater = nlohmann::json::object();
    updater["endpoints"] = nlohmann::json::array({ std::string(settings::kUpdateEndpoint) });
    updater["pubkey"] = std::string(settings::kUpdatePublicKey);
    updater["windows"] = { { "installMode", "passive" } };
    return updater;
}

}

AppContext build_context(AssetRecord assets)
{
    AppConfig config;
    // 1. identity
    config.product_name = std::string(settings::kProductName);
    config.version = std::string(settings::kVersion);
    config.identifier = std::string(settings::kIdentifier);
    // 2-3. the window, the security settings (all unset) and the window list
    config.app.windows.push_back(main_window());
    config.app.security = SecuritySettings {};
    // 4. build settings
    config.build.dev_url = parse_dev_server(settings::kDevServer);
    config.build.frontend_dist = std::string(settings::kFrontendDist);
    // 5. bundle settings
    for (auto icon : settings::kBundleIcons)
        config.bundle.icons.emplace_back(icon);
    config.bundle.packaging = { { "macOS", nlohmann::json::object() }, { "iOS", nlohmann::json::object() }, { "rpm", nlohmann::json::object() } };
    // 6. plug-in settings
    config.plugins.emplace("updater", updater_settings());

    AppContext context;
    // 7-8. the finished configuration, the asset record on the heap
    context.config = std::move(config);
    context.assets = std::make_unique<AssetRecord>(assets);

    // 9. package identity, the version parsed from a fresh copy of the text
    context.package.display_name = context.config.product_name;
    std::string version_text(settings::kVersion);
    auto version = SemanticVersion::parse(version_text);
    if (!version)
        throw std::invalid_argument(version.error());
    context.package.version = std::move(*version);
    context.package.author = settings::kAuthor;
    context.package.description = settings::kProductName;
    context.package.module_name = settings::kModuleName;

    // 10-13. the access tables and the authority that takes them over
    auto catalogs = build_permission_catalogs();
    auto grants = build_command_grant_table();
    for (auto const& [key, list] : grants) {
        for (auto const& grant : list) {
            for (auto const& pattern : grant.window_patterns) {
                if (!shell::glob_is_valid(pattern))
                    throw std::invalid_argument("invalid window pattern: " + pattern);
            }
        }
    }
    GlobalScopeTable global_scopes;
    global_scopes.emplace("fs", PathScope {});
    context.authority = std::make_shared<shell::AccessAuthority>(
        std::move(catalogs), std::move(grants), CommandGrantTable {}, CommandScopeTable {}, std::move(global_scopes));

    // 14. no application icon; the default window icon points at static pixels
    context.app_icon = std::nullopt;
    context.default_window_icon = WindowIcon { kWindowIconSize, kWindowIconSize, window_icon_rgba() };
    return context;
}

}
