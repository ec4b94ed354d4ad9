#pragma once
// What a plug-in may use of the running shell. The GTK implementation lives in shell/window/shell_app.*;
// unit tests can derive a small fake.

#include "shell/plugin.h"
#include "shell/resource_table.h"

#include <filesystem>
#include <functional>
#include <optional>

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;

namespace kadenza::context {
struct AppContext;
}

namespace kadenza::shell {

class DialogBackend;
class FileScope;

// A page-side event channel. Events sent on one channel reach the page in the order sent,
// whatever thread sends them. A channel belongs to the page that made it: once that page is gone
// its events reach no other page, though the new page's callback may have the same number.
class Channel {
public:
    Channel(App* app, std::uint32_t id, PageId page) : m_app(app), m_id(id), m_page(page) { }
    std::uint32_t id() const { return m_id; }
    PageId page() const { return m_page; }
    void send(nlohmann::json message) const;
    // An event already written as JSON text, delivered as it stands (its key order kept).
    void send_json_text(std::string message) const;

    // A channel travels in call arguments as {"__kadenzaChannel": <id>}.
    static std::optional<Channel> from_arg(App&, nlohmann::json const& arg);

private:
    App* m_app;
    std::uint32_t m_id;
    PageId m_page;
};

class App {
public:
    virtual ~App() = default;

    virtual context::AppContext const& context() const = 0;
    virtual ResourceTable& resources() = 0;
    virtual FileScope& file_scope() = 0;
    virtual DialogBackend& dialogs() = 0;

    // The one window; null before it exists.
    virtual GtkWindow* main_window() = 0;
    // Shows `menu_bar` as the application menu (replacing the one shown before); null removes it.
    virtual void set_menu_bar(GtkWidget* menu_bar) = 0;

    // Thread hand-offs. run_on_main may be called from any thread; work queued from one thread runs
    // in the order queued.
    virtual void run_on_main(std::function<void()> work) = 0;
    virtual void run_on_worker(std::function<void()> work) = 0;

    // The page now loaded (main thread). Each load of it, the first, a reload and one after a lost
    // web process, is a new page; the calls, channels and resources of an earlier one are not its own.
    virtual PageId page() const { return 0; }

    // Delivers one event to `page`'s channel callback (any thread; ordered); dropped when that page
    // is no longer loaded.
    virtual void emit(PageId page, std::uint32_t channel_id, nlohmann::json message) = 0;
    // The same for an event already written as JSON text; by default it is read back and emitted.
    virtual void emit_json_text(PageId page, std::uint32_t channel_id, std::string message);

    // The running executable and the arguments it was started with (argv[1..]), for a relaunch.
    virtual std::filesystem::path executable_path() const = 0;
    virtual std::vector<std::string> arguments() const = 0;

    // Ends the process after the event loop has been left.
    virtual void exit(int code) = 0;
};

}
