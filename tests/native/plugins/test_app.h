#pragma once
// A small App for plug-in tests: real file scope, resource table and scripted dialogs; workers are
// real threads; main-thread work waits in a queue until the test drains it.

#include "context/app_context.h"
#include "shell/app.h"
#include "shell/dialog_backend.h"
#include "shell/access/file_scope.h"
#include "shell/bridge/testing.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

namespace kadenza::shell::testing {

class TestApp final : public App {
public:
    TestApp();
    ~TestApp() override;

    context::AppContext const& context() const override { return m_context; }
    context::AppContext& mutable_context() { return m_context; }
    ResourceTable& resources() override { return m_resources; }
    FileScope& file_scope() override { return m_scope; }
    DialogBackend& dialogs() override { return m_dialogs; }
    ScriptedDialogBackend& scripted_dialogs() { return m_dialogs; }

    GtkWindow* main_window() override { return m_window; }
    void set_main_window(GtkWindow* window) { m_window = window; }
    void set_menu_bar(GtkWidget* menu_bar) override;
    GtkWidget* menu_bar() const { return m_menu_bar; }
    int menu_bar_changes() const { return m_menu_bar_changes; }

    void run_on_main(std::function<void()> work) override;
    void run_on_worker(std::function<void()> work) override;
    void emit(PageId page, std::uint32_t channel_id, nlohmann::json message) override;

    std::filesystem::path executable_path() const override { return m_executable; }
    std::vector<std::string> arguments() const override { return m_arguments; }
    void set_executable(std::filesystem::path path, std::vector<std::string> arguments)
    {
        m_executable = std::move(path);
        m_arguments = std::move(arguments);
    }
    void exit(int code) override;

    // Runs queued main-thread work until none is left.
    void drain_main();
    void join_workers();

    std::vector<std::pair<std::uint32_t, nlohmann::json>> events() const;
    std::optional<int> exit_code() const;

private:
    context::AppContext m_context;
    ResourceTable m_resources;
    FileScope m_scope;
    ScriptedDialogBackend m_dialogs;
    GtkWindow* m_window = nullptr;
    GtkWidget* m_menu_bar = nullptr;
    int m_menu_bar_changes = 0;

    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_main_queue;
    std::vector<std::thread> m_workers;
    std::vector<std::pair<std::uint32_t, nlohmann::json>> m_events;
    std::optional<int> m_exit_code;
    std::filesystem::path m_executable;
    std::vector<std::string> m_arguments;
};

// A call as the bridge hands it over: JSON arguments, or a raw body with headers.
Invocation json_call(std::string plugin, std::string command, nlohmann::json args);
Invocation body_call(std::string plugin, std::string command, std::string body, std::string content_type);
Invocation raw_call(std::string plugin, std::string command, Bytes body, std::map<std::string, std::string> headers);

struct Call {
    bool handled;
    std::shared_ptr<CapturedAnswer> answer;
};
Call call(Plugin& plugin, TestApp& app, Invocation const& invocation);

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

void write_bytes(std::filesystem::path const& path, std::string_view bytes);
std::string read_bytes(std::filesystem::path const& path);
Bytes to_bytes(std::string_view text);

// GTK on a display of its own: an Xvfb the tests start when none is given. False when GTK cannot
// start at all, so display tests can say why they skip.
bool ensure_gtk();
// Runs the GTK main loop until `done` holds or `seconds` pass.
bool spin_until(std::function<bool()> done, double seconds = 10);

}
