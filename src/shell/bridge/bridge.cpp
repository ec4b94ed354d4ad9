/*
 * Turns a call key into a plug-in name and command, asks the access authority about a caller, and
 * hands each routed call to the plug-in named in its key.
 */
#include "shell/bridge/bridge.h"

namespace kadenza::shell {

CommandKey parse_command_key(std::string_view key)
{
    constexpr std::string_view prefix = "plugin:";
    // No "plugin:" prefix or no "|" gives an empty plug-in, which route() rejects as not found;
    // "plugin:dialog|message" gives "dialog" and "message".
    if (key.substr(0, prefix.size()) != prefix)
        return { {}, std::string(key) };
    auto rest = key.substr(prefix.size());
    auto bar = rest.find('|');
    if (bar == std::string_view::npos)
        return { {}, std::string(key) };
    return { std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1)) };
}

std::expected<void, std::string> Bridge::judge(std::string const& key, CallOrigin const& origin) const
{
    auto granted = m_authority.check(key, origin);
    if (!granted)
        return std::unexpected(std::move(granted.error()));
    return {};
}

void Bridge::route(Invocation call, Responder responder)
{
    auto [plugin, command] = parse_command_key(call.key);
    call.plugin = plugin;
    call.command = command;
    // Only the first plug-in with that name is asked; if it declines, the loop stops and the call
    // is rejected.
    for (auto const& candidate : m_plugins) {
        if (plugin.empty() || candidate->name() != plugin)
            continue;
        if (candidate->handle(m_app, call, responder))
            return;
        break;
    }
    responder.reject(not_found_text(command));
}

}
