/*
 * Plain data types that nest into AppConfig: window and security settings under app, the
 * dev-server address and page folder under build, icons and packaging JSON under bundle, and
 * plug-in JSON keyed by name. The member initializers are the values left when nothing assigns a
 * field. Only DevServerAddress::to_string and plugin_settings add behaviour.
 */
#pragma once
// The configuration the shell starts with, compiled in. Fields are declared in the order they are
// filled; anything the application does not choose stays at the shell's default.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kadenza::context {

struct WindowSettings {
    std::string label = "main";
    std::string url = "index.html";
    std::string title = "Tamsel";
    double width = 800;
    double height = 600;
    bool create = true;
    // An empty optional means the setting was not given, as opposed to a chosen value.
    std::optional<double> x, y;
    bool center = false;
    std::optional<double> min_width, min_height, max_width, max_height;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool focus = true;
    bool focusable = true;
    bool visible = true;
    bool decorations = true;
    std::string title_bar_style = "Visible";
    bool hidden_title = false;
    bool transparent = false;
    bool shadow = true;
    std::optional<std::string> theme;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool drag_drop_enabled = true;
    bool accept_first_mouse = false;
    std::optional<std::string> background_color;
    // The three states (unset, true, false) let "not chosen" be told apart from an explicit off.
    std::optional<bool> devtools;
    bool javascript_disabled = false;
    bool zoom_hotkeys_enabled = false;
    bool allow_link_preview = true;
    bool general_autofill_enabled = true;
    std::optional<std::string> user_agent;
    bool incognito = false;
    bool use_https_scheme = false;
    bool browser_extensions_enabled = false;
    // Keys that stay absent or off for this window.
    bool prevent_overflow = false;
    std::optional<std::string> window_classname;
    std::optional<std::string> traffic_light_position;
    std::optional<std::string> tabbing_identifier;
    std::optional<std::string> additional_browser_args;
    std::optional<std::string> window_effects;
    std::optional<std::string> parent;
    std::optional<std::string> proxy_url;
    std::optional<std::string> background_throttling;
    bool disable_input_accessory_view = false;
    std::optional<std::string> data_directory;
    std::optional<std::string> data_store_identifier;
    std::string scroll_bar_style = "Default";
    std::optional<std::string> activity_name;
    std::optional<std::string> created_by_activity_name;
    std::optional<std::string> requested_by_scene_identifier;
};

// Direct is the default in SecuritySettings.
enum class BridgePattern { Direct, Isolation };

struct SecuritySettings {
    std::optional<std::string> csp;     // none: pages are served unchanged
    std::optional<std::string> dev_csp; // none
    bool freeze_prototype = false;
    bool dangerous_disable_asset_csp_modification = false;
    bool asset_protocol_enabled = false;
    std::vector<std::string> asset_protocol_scope; // empty
    BridgePattern pattern = BridgePattern::Direct;
    std::map<std::string, std::string> headers; // none
};

struct AppSettings {
    std::vector<WindowSettings> windows;
    SecuritySettings security;
    std::optional<std::string> tray_icon; // none
};

struct DevServerAddress {
    std::string scheme, host;
    // port has no initializer, so a default-constructed address holds no defined port until one is
    // assigned.
    unsigned port;
    std::string path;
    std::string to_string() const;
};

struct BuildSettings {
    DevServerAddress dev_url;
    std::string frontend_dist; // relative to the configuration's folder
};

struct BundleSettings {
    std::vector<std::string> icons;
    // Packaging records and switches take effect only when the application is packaged.
    nlohmann::json packaging = nlohmann::json::object();
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    AppSettings app;
    BuildSettings build;
    BundleSettings bundle;
    // Plug-in name → its settings, in ascending key order.
    std::map<std::string, nlohmann::json> plugins;

    // Returns a pointer into the map rather than a copy; it stays valid while that entry stays in
    // `plugins`, and is nullptr for an unknown name.
    nlohmann::json const* plugin_settings(std::string const& name) const
    {
        auto it = plugins.find(name);
        return it == plugins.end() ? nullptr : &it->second;
    }
};

}
