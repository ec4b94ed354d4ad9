#pragma once
// Routes one page call: the access check first (before any argument is read), then the plug-in
// named in the key. Transport-independent, so tests can drive it without a web view.

#include "shell/access/access_authority.h"
#include "shell/plugin.h"

#include <memory>
#include <vector>

namespace kadenza::shell {

struct CommandKey {
    std::string plugin;  // empty for a key that names no plug-in
    std::string command;
};

// "plugin:<name>|<command>"; any other text is a bare command name.
CommandKey parse_command_key(std::string_view key);

class Bridge {
public:
    Bridge(App& app, AccessAuthority const& authority, std::vector<std::unique_ptr<Plugin>> const& plugins)
        : m_app(app)
        , m_authority(authority)
        , m_plugins(plugins)
    {
    }

    // The access check, from the key and the caller alone: the call's body is not read before it
    // passes. The refusal text otherwise.
    std::expected<void, std::string> judge(std::string const& key, CallOrigin const& origin) const;

    // Main thread, for a call that passed judge(). The responder is always completed, now or later.
    void route(Invocation call, Responder responder);

private:
    App& m_app;
    AccessAuthority const& m_authority;
    std::vector<std::unique_ptr<Plugin>> const& m_plugins;
};

}
