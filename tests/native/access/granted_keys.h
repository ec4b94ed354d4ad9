// The command keys the application grants, by service, and the ones its page calls.
#pragma once

#include "context/grants.h"

#include <map>
#include <string>
#include <vector>

namespace kadenza::access_test {

// Maps each service to the command names granted under "plugin:<service>|". The grant-table test
// counts prefixed keys per service against these lists and compares the full key set, so this map
// and the compiled table must agree exactly. The map is built once and returned by reference.
inline const std::map<std::string, std::vector<std::string>>& granted_commands() {
    static const std::map<std::string, std::vector<std::string>> table{
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "version", "shell_version"}},
        {"dialog", {"message", "open", "save"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"fs",
         {"copy_file", "create", "exists", "ftruncate", "mkdir", "read_dir", "read_file",
          "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "remove", "rename",
          "scope-app-index", "scope-app-recursive", "truncate", "write", "write_file",
          "write_text_file"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
          "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
          "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
          "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"process", {"exit", "restart"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name", "available_monitors", "current_monitor", "cursor_position",
          "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
          "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
          "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
          "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
          "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
    };
    return table;
}

// Flattens the service map into full keys through command_key, in map order: services sorted by
// name, then commands in their listed order. It returns by value, so each call rebuilds the
// vector.
inline std::vector<std::string> granted_keys() {
    std::vector<std::string> keys;
    for (const auto& [service, commands] : granted_commands())
        for (const std::string& command : commands)
            keys.push_back(context::command_key(service, command));
    return keys;
}

// Keys the application's page calls. The grant-table test requires each of them to be in the
// table, including one entry for each of the two dialog, menu and updater commands listed here.
inline const std::vector<std::string>& page_keys() {
    static const std::vector<std::string> keys{
        "plugin:app|version",         "plugin:dialog|open",
        "plugin:dialog|save",         "plugin:dialog|message",
        "plugin:fs|read_text_file",   "plugin:fs|write_file",
        "plugin:menu|create_default", "plugin:menu|new",
        "plugin:menu|items",          "plugin:menu|insert",
        "plugin:menu|set_as_app_menu", "plugin:updater|check",
        "plugin:updater|download_and_install", "plugin:process|restart",
    };
    return keys;
}

// Keys the page's client code or the shell's own page scripts can form, none of them granted.
inline const std::vector<std::string>& refused_keys() {
    // These must stay out of the grant table. That includes the opener key, whose whole service
    // has no grants, and dialog confirm, which the derivation test shows a deny permission can
    // target.
    static const std::vector<std::string> keys{
        "plugin:fs|open",        "plugin:fs|read",         "plugin:fs|seek",
        "plugin:fs|fstat",       "plugin:dialog|confirm",  "plugin:webview|print",
        "plugin:opener|open_url",
    };
    return keys;
}

}  // namespace kadenza::access_test
