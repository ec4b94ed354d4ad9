/*
 * Builds the argument-error texts that the plug-ins share, and checks that a command meant to take
 * no arguments got none, passing parse errors from json_args through unchanged.
 */
#include "shell/plugins/plugins.h"

namespace kadenza::shell::arguments {

std::string invalid_text(std::string_view command, std::string_view key, std::string_view reason)
{
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += reason;
    return text;
}

std::expected<void, std::string> expect_none(Invocation const& call)
{
    auto args = call.json_args();
    if (!args)
        return std::unexpected(args.error());
    if (args->is_null() || (args->is_object() && args->empty()))
        return {};
    return std::unexpected("invalid args for command `" + call.command + "`: the command takes no arguments");
}

}
