#include "shell/bridge/bridge_script.h"
#include "shell/access/drop_scope.h"
#include "shell/plugins/plugins.h"
#include "shell/window/shell_app.h"

#include <cstdio>
#include <unistd.h>

namespace kadenza::shell {

namespace {

// GTK sees the program name only: options of its own on the command line (a display, a window
// class, modules to load, fatal warnings) must not change what the application does.
bool init_gtk(std::vector<std::string> const& arguments)
{
    if (arguments.empty())
        return gtk_init_check(nullptr, nullptr);
    std::string program = arguments.front();
    char* gtk_argv_storage[] = { program.data(), nullptr };
    int gtk_argc = 1;
    char** gtk_argv = gtk_argv_storage;
    return gtk_init_check(&gtk_argc, &gtk_argv);
}

}

Builder::~Builder() = default;

Builder Builder::plugin(std::unique_ptr<Plugin> plugin) &&
{
    m_plugins.push_back(std::move(plugin));
    return std::move(*this);
}

Builder Builder::dialog_backend(std::unique_ptr<DialogBackend> backend) &&
{
    m_dialogs = std::move(backend);
    return std::move(*this);
}

Builder Builder::on_web_view(std::function<void(WebKitWebView*, WebKitUserContentManager*)> hook) &&
{
    m_web_view_hook = std::move(hook);
    return std::move(*this);
}

std::vector<std::string> Builder::plugin_names() const
{
    std::vector<std::string> names;
    for (auto const& plugin : m_plugins)
        names.emplace_back(plugin->name());
    return names;
}

std::expected<void, ShellError> Builder::run(context::AppContext context, std::vector<std::string> arguments) &&
{
    if (!init_gtk(arguments))
        return std::unexpected(ShellError { "failed to initialise GTK: no display" });

    // The shell's own services come after the registered ones.
    m_plugins.push_back(make_app_plugin());
    m_plugins.push_back(make_menu_plugin());
    bool link_handling = false;
    for (auto const& plugin : m_plugins)
        link_handling = link_handling || plugin->name() == "opener";

    auto app = std::make_unique<ShellApp>(std::move(context), std::move(m_plugins), nullptr, std::move(arguments));
    app->set_dialogs(m_dialogs ? std::move(m_dialogs) : std::make_unique<GtkDialogBackend>(*app));
    app->add_page_script(bridge_script(app->bridge_key()));
    if (link_handling)
        app->add_page_script(std::string(opener_link_script()));
    app->add_view_hook([raw = app.get()](GtkWidget* view) { install_drop_scope(view, raw->file_scope()); });
    if (auto started = app->start(m_web_view_hook); !started)
        return std::unexpected(started.error());
    int code = app->run_loop();
    // A shell that cannot go on reports why, for the start-up to end the process with it; worker
    // threads may still be using the application, so it is left as it is.
    if (auto failure = app->failure()) {
        static_cast<void>(app.release());
        return std::unexpected(*failure);
    }
    // The shell ends the process itself once the application quits; worker threads may still be
    // finishing, so static destructors are not run.
    std::fflush(nullptr);
    _exit(code);
}

}
