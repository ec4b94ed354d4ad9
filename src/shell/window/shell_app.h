#pragma once
// The running shell: owns the context, the plug-ins, the window and the web view.

#include "context/assets.h"
#include "shell/app.h"
#include "shell/bridge/bridge.h"
#include "shell/dialog_backend.h"
#include "shell/access/file_scope.h"
#include "shell/shell.h"

#include <deque>
#include <gtk/gtk.h>
#include <mutex>
#include <optional>
#include <webkit2/webkit2.h>

namespace kadenza::shell {

class ShellApp final : public App {
public:
    // `arguments`: the process's own, program name first.
    ShellApp(context::AppContext context, std::vector<std::unique_ptr<Plugin>> plugins, std::unique_ptr<DialogBackend> dialogs,
        std::vector<std::string> arguments);
    ~ShellApp() override;

    // Scripts added to every frame at document start, and hooks run on the web view widget.
    void add_page_script(std::string source) { m_page_scripts.push_back(std::move(source)); }
    void add_view_hook(std::function<void(GtkWidget*)> hook) { m_view_hooks.push_back(std::move(hook)); }
    void set_dialogs(std::unique_ptr<DialogBackend> dialogs) { m_dialogs = std::move(dialogs); }
    // This run's secret that the bridge script sends with every call.
    std::string const& bridge_key() const { return m_bridge_key; }

    std::expected<void, ShellError> start(std::function<void(WebKitWebView*, WebKitUserContentManager*)> const& hook);
    int run_loop();
    // Why the event loop was left, where the shell could not go on.
    std::optional<ShellError> const& failure() const { return m_failure; }

    context::AppContext const& context() const override { return m_context; }
    ResourceTable& resources() override { return m_resources; }
    FileScope& file_scope() override { return m_file_scope; }
    DialogBackend& dialogs() override { return *m_dialogs; }
    GtkWindow* main_window() override { return m_window; }
    void set_menu_bar(GtkWidget* menu_bar) override;
    void run_on_main(std::function<void()> work) override;
    void run_on_worker(std::function<void()> work) override;
    PageId page() const override { return m_page_id; }
    void emit(PageId page, std::uint32_t channel_id, nlohmann::json message) override;
    void emit_json_text(PageId page, std::uint32_t channel_id, std::string message) override;
    std::filesystem::path executable_path() const override { return m_executable; }
    std::vector<std::string> arguments() const override { return m_arguments; }
    void exit(int code) override;

private:
    void drain_main_queue();
    void handle_asset_request(WebKitURISchemeRequest*);
    void handle_ipc_request(WebKitURISchemeRequest*);
    CallOrigin origin_of(std::map<std::string, std::string> const& headers) const;
    void web_process_ended(WebKitWebProcessTerminationReason reason);
    void begin_page();

    // The web process may end this many times within the span before the shell gives up.
    static constexpr std::size_t kProcessEndingsBeforeGivingUp = 3;
    static constexpr gint64 kProcessEndingsSpan = 60 * G_USEC_PER_SEC;

    context::AppContext m_context;
    context::Assets m_assets;
    ResourceTable m_resources;
    FileScope m_file_scope;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    std::unique_ptr<DialogBackend> m_dialogs;
    Bridge m_bridge;
    std::string m_bridge_key;

    std::vector<std::string> m_page_scripts;
    std::vector<std::function<void(GtkWidget*)>> m_view_hooks;
    std::string m_window_label;
    GtkWindow* m_window = nullptr;
    GtkWidget* m_box = nullptr;
    GtkWidget* m_menu_bar = nullptr;
    WebKitWebView* m_view = nullptr;
    GdkPixbuf* m_icon = nullptr;

    GThreadPool* m_pool = nullptr;
    std::mutex m_queue_mutex;
    std::deque<std::function<void()>> m_queue;
    bool m_drain_scheduled = false;

    std::filesystem::path m_executable;
    std::vector<std::string> m_arguments;
    int m_exit_code = 0;
    std::optional<ShellError> m_failure;
    std::string m_page;
    // Main thread only: read and changed there, so it cannot change under a call being routed or
    // an event being delivered.
    PageId m_page_id = 0;
    std::deque<gint64> m_process_endings;
};

}
