#pragma once
// The dialog calls' arguments as the page sends them, and the answer for what the user picked.

#include "shell/dialog_backend.h"
#include "shell/plugin.h"

#include <expected>
#include <string>

namespace kadenza::shell::dialog_options {

inline constexpr std::string_view kPathNotUtf8 = "path is not a valid UTF-8";

// `options` { multiple, directory, recursive, filters: [{ name, extensions }], defaultPath }.
std::expected<OpenDialogOptions, std::string> parse_open(Invocation const& call);
// `options` { filters, defaultPath }.
std::expected<SaveDialogOptions, std::string> parse_save(Invocation const& call);
// `message`, `title`, `kind`.
std::expected<MessageDialogOptions, std::string> parse_message(Invocation const& call);

// The chosen path as a text, or every chosen path with `multiple`. A path that is not UTF-8 cannot
// reach the page intact, so it is refused rather than mangled.
std::expected<nlohmann::json, std::string> picked_answer(std::vector<std::filesystem::path> const& paths, bool multiple);

}
