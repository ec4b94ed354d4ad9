#include "shell/bridge/bridge_script.h"
#include "shell/access/drop_scope.h"
#include "shell/plugins/plugins.h"
#include "shell/window/shell_app.h"

#include <cstdio>
#include <unistd.h>

namespace kadenza::shell {

namespace {

bool is_application_page(char const* uri)
{
    std::string_view text = uri ? uri : "";
    std::string prefix = std::string(kPageOrigin) + "/";
    return text.substr(0, prefix.size()) == prefix;
}

// Content a page made itself, which a frame may load: refused, the frame would keep its first
// empty document, which never gets the page scripts. The window's own document is kept when the
// response arrives, the first point that tells which frame navigates. A srcdoc gets no response
// decision, so it stays refused (the window itself would show its empty document); the page
// scripts load a frame's srcdoc as a blob: instead.
bool is_page_made_content(char const* uri)
{
    std::string_view text = uri ? uri : "";
    return text.starts_with("data:") || text.starts_with("blob:");
}

// The window shows the application's page and nothing else: a dropped file, a link or a page
// script must not navigate it away (the user's loaded list would be gone), and no page opens new
// windows.
bool keeps_application_page(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        return !webkit_response_policy_decision_is_main_frame_main_resource(response)
            || is_application_page(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response)));
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return false;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return is_application_page(uri) || is_page_made_content(uri);
}

void keep_application_page(GtkWidget* view)
{
    g_signal_connect(view, "decide-policy",
        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) -> gboolean {
            if (keeps_application_page(decision, type))
                return FALSE;
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }),
        nullptr);
}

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
    app->add_view_hook(keep_application_page);
    if (auto started = app->start(m_web_view_hook); !started)
        return std::unexpected(started.error());
    int code = app->run_loop();
    // The shell ends the process itself once the application quits; worker threads may still be
    // finishing, so static destructors are not run.
    std::fflush(nullptr);
    _exit(code);
}

}
