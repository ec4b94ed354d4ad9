#pragma once
// Our window shell: an application builder that takes service plug-ins and runs the one window of
// the configuration, with the page served from the asset table and calls routed through the bridge.

#include "context/app_context.h"
#include "shell/plugin.h"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace kadenza::shell {

class DialogBackend;

struct ShellError {
    std::string message;
};

class Builder {
public:
    Builder() = default;
    Builder(Builder&&) = default;
    Builder& operator=(Builder&&) = default;
    ~Builder();

    Builder plugin(std::unique_ptr<Plugin> plugin) &&;

    // Seams for the window tests' driver; the application itself uses the defaults.
    Builder dialog_backend(std::unique_ptr<DialogBackend> backend) &&;
    Builder on_web_view(std::function<void(WebKitWebView*, WebKitUserContentManager*)> hook) &&;

    std::vector<std::string> plugin_names() const;

    // Runs the event loop until the application quits. An error means the application could not
    // be set up (a plug-in failed to start, the window failed to open). `arguments` are the
    // process's own, program name first: the shell does not interpret them and a restart passes
    // them on unchanged.
    std::expected<void, ShellError> run(context::AppContext context, std::vector<std::string> arguments) &&;

private:
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    std::unique_ptr<DialogBackend> m_dialogs;
    std::function<void(WebKitWebView*, WebKitUserContentManager*)> m_web_view_hook;
};

inline constexpr char const* kAssetScheme = "kadenza";
inline constexpr char const* kIpcScheme = "kadenza-ipc";
inline constexpr char const* kPageOrigin = "kadenza://localhost";

}
