// The catalogs of the shell's core services. Every permission here comes from the naming rule,
// except the maximize pair of "core:window".
#include "context/catalogs/catalog_source.h"

namespace kadenza::context::catalogs {

namespace {

// The command that reports the window shell's own version.
constexpr std::string_view kShellVersionCommand = "shell_version";
// The command behind the maximize pair of "core:window"; nothing grants it.
constexpr std::string_view kMaximizeCommand = "maximize";

// This source has no commands, so build_catalog gives it no permissions and its catalog is only
// the default set. Its members name the nine service catalogs' default sets with the catalog key
// in front, unlike the bare identifiers in the service defaults below; build_catalog copies them
// unchanged.
CatalogSource root_catalog() {
    return {
        .key = "core",
        .default_members = {"core:path:default", "core:event:default", "core:window:default",
                            "core:webview:default", "core:app:default", "core:image:default",
                            "core:resources:default", "core:menu:default", "core:tray:default"},
    };
}

CatalogSource app_catalog() {
    // Fifteen commands give thirty rule permissions. kShellVersionCommand is hyphenated like the
    // literals into allow-shell-version, the name the default list uses. The default takes eight
    // allows and leaves out app_hide, app_show, default_window_icon, the two data store commands,
    // set_app_theme and set_dock_visibility.
    return {
        .key = "core:app",
        .commands = {"app_hide", "app_show", "bundle_type", "default_window_icon",
                     "fetch_data_store_identifiers", "identifier", "name", "register_listener",
                     "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
                     "supports_multiple_windows", "version", kShellVersionCommand},
        .default_members = {"allow-version", "allow-name", "allow-shell-version", "allow-identifier",
                            "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
                            "allow-supports-multiple-windows"},
    };
}

// Four commands give eight permissions, and every allow is a default member. The set keeps the
// members in the order written here, because build_catalog copies them one by one.
CatalogSource event_catalog() {
    return {
        .key = "core:event",
        .commands = {"emit", "emit_to", "listen", "unlisten"},
        .default_members = {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"},
    };
}

// Five commands give ten permissions, and all five allows are default members. allow-new and
// deny-new also arise in menu and tray, but each source builds its own catalog, so the identifiers
// do not collide.
CatalogSource image_catalog() {
    return {
        .key = "core:image",
        .commands = {"from_bytes", "from_path", "new", "rgba", "size"},
        .default_members = {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba",
                            "allow-size"},
    };
}

// Twenty-two commands give forty-four permissions, and every allow is in the default set. Because
// hyphenated touches only underscores, set_as_help_menu_for_nsapp becomes
// allow-set-as-help-menu-for-nsapp, which matches the default entry letter for letter.
CatalogSource menu_catalog() {
    return {
        .key = "core:menu",
        .commands = {"append", "create_default", "get", "insert", "is_checked", "is_enabled",
                     "items", "new", "popup", "prepend", "remove", "remove_at", "set_accelerator",
                     "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
                     "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                     "set_text", "text"},
        .default_members = {"allow-new", "allow-append", "allow-prepend", "allow-insert",
                            "allow-remove", "allow-remove-at", "allow-items", "allow-get",
                            "allow-popup", "allow-create-default", "allow-set-as-app-menu",
                            "allow-set-as-window-menu", "allow-text", "allow-set-text",
                            "allow-is-enabled", "allow-set-enabled", "allow-set-accelerator",
                            "allow-set-as-windows-menu-for-nsapp",
                            "allow-set-as-help-menu-for-nsapp", "allow-is-checked",
                            "allow-set-checked", "allow-set-icon"},
    };
}

// Eight commands, and the default set lists all eight allow permissions.
CatalogSource path_catalog() {
    return {
        .key = "core:path",
        .commands = {"basename", "dirname", "extname", "is_absolute", "join", "normalize",
                     "resolve", "resolve_directory"},
        .default_members = {"allow-resolve-directory", "allow-resolve", "allow-normalize",
                            "allow-join", "allow-dirname", "allow-extname", "allow-basename",
                            "allow-is-absolute"},
    };
}

// The single command close yields allow-close and deny-close. core:window produces the same two
// identifiers in its own separate catalog.
CatalogSource resources_catalog() {
    return {
        .key = "core:resources",
        .commands = {"close"},
        .default_members = {"allow-close"},
    };
}

// Twelve commands give twenty-four permissions, and all twelve allows are default members,
// including the three icon-template and left-click variants.
CatalogSource tray_catalog() {
    return {
        .key = "core:tray",
        .commands = {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                     "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                     "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
        .default_members = {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon",
                            "allow-set-menu", "allow-set-tooltip", "allow-set-title",
                            "allow-set-visible", "allow-set-temp-dir-path",
                            "allow-set-icon-as-template", "allow-set-icon-with-as-template",
                            "allow-set-show-menu-on-left-click"},
    };
}

// Of the eighteen commands, the default takes only four: the two web view getters,
// get_all_webviews and internal_toggle_devtools. Creating, closing, showing, hiding, reparenting,
// printing and every set_ command stay outside it.
CatalogSource webview_catalog() {
    return {
        .key = "core:webview",
        .commands = {"clear_all_browsing_data", "create_webview", "create_webview_window",
                     "get_all_webviews", "internal_toggle_devtools", "print", "reparent",
                     "set_webview_auto_resize", "set_webview_background_color",
                     "set_webview_focus", "set_webview_position", "set_webview_size",
                     "set_webview_zoom", "webview_close", "webview_hide", "webview_position",
                     "webview_show", "webview_size"},
        .default_members = {"allow-get-all-webviews", "allow-webview-position",
                            "allow-webview-size", "allow-internal-toggle-devtools"},
    };
}

// The default takes twenty-eight allows: the queries plus internal_toggle_maximize. No set_, show,
// hide, close, create, destroy or dragging command is among them. "maximize" is not in the command
// list, so its pair is built directly under the names the rule would give. toggle_maximize,
// internal_toggle_maximize and unmaximize hyphenate to other names and never clash with it. If
// "maximize" were added to the commands, build_catalog would still let this extra pair replace the
// generated one, because extras are inserted last.
CatalogSource window_catalog() {
    return {
        .key = "core:window",
        .commands = {"activity_name", "available_monitors", "center", "close", "create",
                     "current_monitor", "cursor_position", "destroy", "get_all_windows", "hide",
                     "inner_position", "inner_size", "internal_toggle_maximize",
                     "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
                     "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                     "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize",
                     "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
                     "request_user_attention", "scale_factor", "scene_identifier",
                     "set_always_on_bottom", "set_always_on_top", "set_background_color",
                     "set_badge_count", "set_badge_label", "set_closable",
                     "set_content_protected", "set_cursor_grab", "set_cursor_icon",
                     "set_cursor_position", "set_cursor_visible", "set_decorations",
                     "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen",
                     "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable",
                     "set_min_size", "set_minimizable", "set_overlay_icon", "set_position",
                     "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen",
                     "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme",
                     "set_title", "set_title_bar_style", "set_visible_on_all_workspaces", "show",
                     "start_dragging", "start_resize_dragging", "theme", "title",
                     "toggle_maximize", "unmaximize", "unminimize"},
        .extra_permissions = {allow_permission("allow-maximize", {std::string(kMaximizeCommand)}),
                              deny_permission("deny-maximize", {std::string(kMaximizeCommand)})},
        .default_members = {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position",
                            "allow-outer-position", "allow-inner-size", "allow-outer-size",
                            "allow-is-fullscreen", "allow-is-minimized", "allow-is-maximized",
                            "allow-is-focused", "allow-is-decorated", "allow-is-resizable",
                            "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable",
                            "allow-is-visible", "allow-is-enabled", "allow-title",
                            "allow-current-monitor", "allow-primary-monitor",
                            "allow-monitor-from-point", "allow-available-monitors",
                            "allow-cursor-position", "allow-theme", "allow-is-always-on-top",
                            "allow-activity-name", "allow-scene-identifier",
                            "allow-internal-toggle-maximize"},
    };
}

}  // namespace

// The root's key "core" sorts before every "core:" key, so pushing it first and then the nine
// services alphabetically keeps the list in ascending key order. Each call builds all ten sources
// anew from the functions above.
std::vector<CatalogSource> core_catalog_sources() {
    std::vector<CatalogSource> sources;
    sources.push_back(root_catalog());
    sources.push_back(app_catalog());
    sources.push_back(event_catalog());
    sources.push_back(image_catalog());
    sources.push_back(menu_catalog());
    sources.push_back(path_catalog());
    sources.push_back(resources_catalog());
    sources.push_back(tray_catalog());
    sources.push_back(webview_catalog());
    sources.push_back(window_catalog());
    return sources;
}

}  // namespace kadenza::context::catalogs
