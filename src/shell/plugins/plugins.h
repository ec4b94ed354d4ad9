#pragma once
// The shell's service plug-ins: application information, native dialogs, file access, the
// application menu, process control and the opener. The start-up registers the ones it wants; the
// shell adds "app" and "menu" itself.

#include "shell/plugin.h"

#include <memory>
#include <string>
#include <string_view>

namespace kadenza::shell {

std::unique_ptr<Plugin> make_app_plugin();
std::unique_ptr<Plugin> make_dialog_plugin();
std::unique_ptr<Plugin> make_fs_plugin();
std::unique_ptr<Plugin> make_menu_plugin();
std::unique_ptr<Plugin> make_process_plugin();
std::unique_ptr<Plugin> make_opener_plugin();

// The page script of the opener's link handling: outward links the user opens in a new window
// (target "_blank", or Ctrl/Shift held) go to the opener instead of replacing the page.
std::string_view opener_link_script();

// Texts shared by the plug-ins for calls whose arguments do not fit the command.
namespace arguments {

    // "invalid args `path` for command `read_text_file`: expected a text"
    std::string invalid_text(std::string_view command, std::string_view key, std::string_view reason);

    // For commands that take no arguments: an empty body or an empty JSON object is accepted; any
    // other body is refused with a clear text instead of being ignored.
    std::expected<void, std::string> expect_none(Invocation const& call);

}

}
