// Window-test driver: the real start-up and shell, with the scripted dialog backend as the only seam.
// After the page has loaded it runs a scenario script in the page; the scenario drives the page and
// the bridge, answers dialogs through `kadenzaTest`, and ends by reporting a JSON result, which the
// driver prints on standard output. Exit status: 0 when the scenario reports ok, 1 otherwise.
//
// usage: kadenza_window_driver <scenario.js> [key=value ...]   (values reach the scenario as test.env)
//
// Whatever reaches the engine's own print window and script dialogs is recorded, whoever answers
// it, for the scenario to see exactly what did.
//
// Besides dialogs, a scenario can start a helper thread that swaps two paths back and forth (as a
// hostile local process would while the shell works) and can have the driver kill itself with
// SIGKILL the moment a file write is under way, and can hold every open of chosen files until it
// lets each go (read_gate.h), as a slow network share holds a read.

#include "../gtk_message_dialogs.h"
#include "lib.h"
#include "read_gate.h"
#include "shell/dialog_backend.h"
#include "shell/plugins/updater/updater_plugin.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtk/gtk.h>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace {

using kadenza::shell::ScriptedDialogBackend;
using kadenza::shell::testing::message_text;
using kadenza::shell::testing::visible_message_dialogs;

ScriptedDialogBackend* g_dialogs = nullptr;
std::string g_scenario;
nlohmann::json g_env = nlohmann::json::object();
bool g_started = false;
// Every document the window itself committed, by address: a scenario that tries to navigate the
// window away sees whether it went.
nlohmann::json g_committed_pages = nlohmann::json::array();
// The window's menu labels as each document committed, before any script of it ran.
nlohmann::json g_menus_at_commit = nlohmann::json::array();
WebKitWebView* g_view = nullptr;
int g_status = 1;
nlohmann::json g_stash;

// Exchanges two paths atomically, over and over, until stopped; counts the exchanges made.
struct Swapper {
    std::atomic<bool> running { true };
    std::atomic<long> swaps { 0 };
    std::thread thread;

    Swapper(std::string a, std::string b)
        : thread([this, a = std::move(a), b = std::move(b)] {
            while (running.load()) {
                if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
                    ++swaps;
            }
        })
    {
    }
    long stop()
    {
        running = false;
        thread.join();
        return swaps.load();
    }
};
std::unique_ptr<Swapper> g_swapper;
kadenza::testing::ReadGate g_read_gate;

// What reached the engine's own print window and script dialogs, which the shell should have
// stopped before. Recorded by emission hooks, which run before any handler: the shell's own
// handlers stop both signals. What no handler of the shell stopped is marked "shown" (the engine
// would have opened it) and answered here at once, so that a scenario never blocks on one.
nlohmann::json g_engine_dialogs = nlohmann::json::array();

gboolean on_unstopped(WebKitWebView*, gpointer, gpointer)
{
    if (!g_engine_dialogs.empty())
        g_engine_dialogs.back()["shown"] = true;
    return TRUE;
}

gboolean on_engine_print(GSignalInvocationHint*, guint, GValue const*, gpointer)
{
    g_engine_dialogs.push_back({ { "kind", "print" }, { "shown", false } });
    return TRUE;
}

gboolean on_engine_script_dialog(GSignalInvocationHint*, guint count, GValue const* values, gpointer)
{
    if (count < 2)
        return TRUE;
    auto* dialog = static_cast<WebKitScriptDialog*>(g_value_get_boxed(&values[1]));
    char const* kinds[] = { "alert", "confirm", "prompt", "beforeunload" };
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    char const* message = webkit_script_dialog_get_message(dialog);
    g_engine_dialogs.push_back({ { "kind", kinds[static_cast<int>(type)] }, { "message", message ? message : "" }, { "shown", false } });
    return TRUE;
}

// `view`'s handlers come after the shell's.
void record_engine_dialogs(WebKitWebView* view)
{
    g_signal_connect(view, "print", G_CALLBACK(on_unstopped), nullptr);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_unstopped), nullptr);
    g_signal_add_emission_hook(g_signal_lookup("print", WEBKIT_TYPE_WEB_VIEW), 0, on_engine_print, nullptr, nullptr);
    g_signal_add_emission_hook(g_signal_lookup("script-dialog", WEBKIT_TYPE_WEB_VIEW), 0, on_engine_script_dialog, nullptr, nullptr);
}

// Kills the process once it holds a descriptor of a file in `folder` other than `spared`: a write
// under way, whatever form its temporary file takes.
void kill_when_writing(std::string folder, std::string spared)
{
    std::thread([folder = folder + "/", spared = folder + "/" + spared] {
        for (;;) {
            DIR* fds = ::opendir("/proc/self/fd");
            if (!fds)
                continue;
            while (auto* entry = ::readdir(fds)) {
                char target[4096];
                std::string link = std::string("/proc/self/fd/") + entry->d_name;
                ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
                if (n <= 0)
                    continue;
                std::string_view seen(target, static_cast<std::size_t>(n));
                if (seen.starts_with(folder) && seen != spared)
                    ::kill(::getpid(), SIGKILL);
            }
            ::closedir(fds);
        }
    }).detach();
}

// The longest time the main loop went without running a 10 ms heartbeat: how long the window
// stood still (no drawing, no calls answered) since the scenario last asked.
struct Heartbeat {
    gint64 last = 0;
    gint64 longest = 0;

    void start()
    {
        last = g_get_monotonic_time();
        g_timeout_add(10, [](gpointer self) -> gboolean {
            auto* beat = static_cast<Heartbeat*>(self);
            gint64 now = g_get_monotonic_time();
            beat->longest = std::max(beat->longest, now - beat->last);
            beat->last = now;
            return G_SOURCE_CONTINUE;
        }, this);
    }
    // Milliseconds; counting starts again.
    double take()
    {
        gint64 now = g_get_monotonic_time();
        double ms = static_cast<double>(std::max(longest, now - last)) / 1000.0;
        longest = 0;
        return ms;
    }
};
Heartbeat g_heartbeat;

// A scheme of the driver's own that answers every request at once without reading its body: what
// the web engine alone costs the main loop for a request, beside which the shell's cost shows.
constexpr char const* kProbeScheme = "kadenza-probe";

void answer_probe(WebKitURISchemeRequest* request, gpointer)
{
    auto* stream = g_memory_input_stream_new();
    auto* response = webkit_uri_scheme_response_new(stream, 0);
    g_object_unref(stream);
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

constexpr char const* kTestApi = R"JS(
window.test = {
  env: __ENV__,
  post(message) { return window.webkit.messageHandlers.kadenzaTest.postMessage(message); },
  answerOpen(path) { return this.post({ op: "answerOpen", value: path }); },
  answerSave(path) { return this.post({ op: "answerSave", value: path }); },
  dialogRequests() { return this.post({ op: "dialogRequests" }); },
  messageDialogs() { return this.post({ op: "messageDialogs" }); },
  closeMessageDialog() { return this.post({ op: "closeMessageDialog" }); },
  engineDialogs() { return this.post({ op: "engineDialogs" }); },
  committedPages() { return this.post({ op: "committedPages" }); },
  engineRequests() { return this.post({ op: "engineRequests" }); },
  input(event) { return this.post({ op: "input", value: event }); },
  killWebProcess() { return this.post({ op: "killWebProcess" }); },
  stash(value) { return this.post({ op: "stash", value }); },
  report(result) { return this.post({ op: "report", value: result }); },
  longestStall() { return this.post({ op: "longestStall" }); },
  startSwapping(a, b) { return this.post({ op: "startSwapping", value: { a, b } }); },
  stopSwapping() { return this.post({ op: "stopSwapping" }); },
  killWhenWriting(folder, spared) { return this.post({ op: "killWhenWriting", value: { folder, spared } }); },
  done(result) { return this.post({ op: "done", value: result }); },
  progress(text) { return this.post({ op: "progress", value: String(text) }); },
  sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); },
  async waitFor(predicate, what, timeoutMs = 20000) {
    const start = Date.now();
    for (;;) {
      const value = predicate();
      if (value) return value;
      if (Date.now() - start > timeoutMs) throw new Error("timed out waiting for " + what);
      await this.sleep(20);
    }
  },
};
)JS";

// A child frame named "kadenza-probe" (a scenario makes one of another origin) tries the browser
// features the shell takes over and one call to the shell, and posts what happened to its parent.
constexpr char const* kFrameProbe = R"JS(
if (window !== window.top && window.name === "kadenza-probe") {
  const results = { bridge: typeof window.__KADENZA__ };
  results.alert = alert("よその枠") === undefined;
  results.confirm = confirm("よその枠") === false;
  results.prompt = prompt("よその枠") === null;
  results.print = print() === undefined;
  const call = window.__KADENZA__ ? window.__KADENZA__.invoke("plugin:dialog|message", { message: "よその呼び出し" }) : Promise.reject("no bridge");
  call.then(() => "ran", () => "refused").then((outcome) => { results.call = outcome; window.parent.postMessage(results, "*"); });
}
)JS";

std::string read_file(char const* path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// What else of the page's reached the engine beyond its own document: choosers, permission
// requests and queries, new windows, fullscreen, notifications, the inspector, context menus (the
// actions the engine offered, and those left to show when the shell did not stop the menu) and
// downloads (their address and how each ended). An entry stays "stopped" unless a handler of the
// driver's, which comes after the shell's, was reached; that handler then refuses it itself.
nlohmann::json g_engine_requests = nlohmann::json::array();

nlohmann::json menu_actions(WebKitContextMenu* menu)
{
    nlohmann::json actions = nlohmann::json::array();
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next)
        actions.push_back(static_cast<int>(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(item->data))));
    return actions;
}

gboolean on_engine_request(GSignalInvocationHint* hint, guint count, GValue const* values, gpointer)
{
    nlohmann::json entry = { { "kind", g_signal_name(hint->signal_id) }, { "stopped", true } };
    GObject* subject = count >= 2 && G_VALUE_HOLDS_OBJECT(&values[1]) ? G_OBJECT(g_value_get_object(&values[1])) : nullptr;
    if (subject)
        entry["type"] = G_OBJECT_TYPE_NAME(subject);
    if (subject && WEBKIT_IS_CONTEXT_MENU(subject))
        entry["offered"] = menu_actions(WEBKIT_CONTEXT_MENU(subject));
    if (subject && WEBKIT_IS_NAVIGATION_POLICY_DECISION(subject)) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(subject));
        entry["uri"] = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    }
    if (subject && WEBKIT_IS_RESPONSE_POLICY_DECISION(subject))
        entry["uri"] = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(subject)));
    g_engine_requests.push_back(entry);
    return TRUE;
}

void reached_driver(char const* kind, nlohmann::json extra = nlohmann::json::object())
{
    for (auto it = g_engine_requests.rbegin(); it != g_engine_requests.rend(); ++it) {
        if ((*it)["kind"] == kind) {
            (*it)["stopped"] = false;
            it->update(extra);
            return;
        }
    }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer)
{
    WebKitURIRequest* request = webkit_download_get_request(download);
    g_engine_requests.push_back({ { "kind", "download" }, { "uri", request ? webkit_uri_request_get_uri(request) : "" }, { "ended", nullptr } });
    auto index = new std::size_t(g_engine_requests.size() - 1);
    g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer at) {
        g_engine_requests[*static_cast<std::size_t*>(at)]["ended"] = "failed";
    }), index);
    g_signal_connect_data(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer at) {
        auto& entry = g_engine_requests[*static_cast<std::size_t*>(at)];
        if (entry["ended"].is_null())
            entry["ended"] = "finished";
    }), index, [](gpointer at, GClosure*) { delete static_cast<std::size_t*>(at); }, G_CONNECT_DEFAULT);
    g_signal_connect(download, "created-destination", G_CALLBACK(+[](WebKitDownload*, char* destination, gpointer at) {
        g_engine_requests[*static_cast<std::size_t*>(at)]["destination"] = destination;
    }), index);
}

// `view`'s and its context's handlers come after the shell's.
void record_engine_requests(WebKitWebView* view)
{
    for (char const* name : { "run-file-chooser", "run-color-chooser", "permission-request", "query-permission-state", "show-notification",
             "enter-fullscreen", "create", "context-menu", "close", "decide-policy" })
        g_signal_add_emission_hook(g_signal_lookup(name, WEBKIT_TYPE_WEB_VIEW), 0, on_engine_request, nullptr, nullptr);
    g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_INSPECTOR));
    for (char const* name : { "open-window", "attach" })
        g_signal_add_emission_hook(g_signal_lookup(name, WEBKIT_TYPE_WEB_INSPECTOR), 0, on_engine_request, nullptr, nullptr);
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(+[](WebKitWebView*, WebKitFileChooserRequest* request, gpointer) -> gboolean {
        reached_driver("run-file-chooser");
        webkit_file_chooser_request_cancel(request);
        return TRUE;
    }), nullptr);
    g_signal_connect(view, "run-color-chooser", G_CALLBACK(+[](WebKitWebView*, WebKitColorChooserRequest* request, gpointer) -> gboolean {
        reached_driver("run-color-chooser");
        webkit_color_chooser_request_cancel(request);
        return TRUE;
    }), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
        reached_driver("permission-request");
        webkit_permission_request_deny(request);
        return TRUE;
    }), nullptr);
    g_signal_connect(view, "query-permission-state", G_CALLBACK(+[](WebKitWebView*, WebKitPermissionStateQuery* query, gpointer) -> gboolean {
        reached_driver("query-permission-state");
        webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_PROMPT);
        return TRUE;
    }), nullptr);
    g_signal_connect(view, "show-notification", G_CALLBACK(+[](WebKitWebView*, WebKitNotification*, gpointer) -> gboolean {
        reached_driver("show-notification");
        return TRUE;
    }), nullptr);
    g_signal_connect(view, "enter-fullscreen", G_CALLBACK(+[](WebKitWebView*, gpointer) -> gboolean {
        reached_driver("enter-fullscreen");
        return TRUE;
    }), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
        reached_driver("create");
        return nullptr;
    }), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) -> gboolean {
        reached_driver("context-menu", { { "left", menu_actions(menu) } });
        return TRUE;
    }), nullptr);
    g_signal_connect(webkit_web_view_get_context(view), "download-started", G_CALLBACK(on_download_started), nullptr);
}

// A click or a key press as the user would make it: the engine takes it for a user's gesture.
void synthesize_input(nlohmann::json const& input)
{
    GtkWidget* widget = GTK_WIDGET(g_view);
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    if (input.value("type", "") == "key") {
        for (GdkEventType type : { GDK_KEY_PRESS, GDK_KEY_RELEASE }) {
            GdkEvent* event = gdk_event_new(type);
            event->key.window = GDK_WINDOW(g_object_ref(window));
            event->key.send_event = TRUE;
            event->key.time = GDK_CURRENT_TIME;
            event->key.keyval = gdk_keyval_from_name(input.value("key", "").c_str());
            event->key.state = (input.value("ctrl", false) ? GDK_CONTROL_MASK : 0) | (input.value("shift", false) ? GDK_SHIFT_MASK : 0);
            GdkKeymapKey* keys = nullptr;
            gint found = 0;
            if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(widget)), event->key.keyval, &keys, &found) && found > 0)
                event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
            g_free(keys);
            gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
            gtk_main_do_event(event);
            gdk_event_free(event);
        }
        return;
    }
    for (GdkEventType type : { GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE }) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = input.value("x", 0.0);
        event->button.y = input.value("y", 0.0);
        event->button.button = input.value("button", 1u);
        gdk_event_set_device(event, gdk_seat_get_pointer(seat));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

// The live web processes of this window: children of ours, zombies left out.
std::vector<int> web_process_ids()
{
    std::vector<int> ids;
    std::string const parent = std::to_string(getpid());
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        std::string stat = read_file((entry.path() / "stat").c_str());
        auto close = stat.rfind(')');
        auto open = stat.find('(');
        if (open == std::string::npos || close == std::string::npos || stat.substr(open + 1, close - open - 1) != "WebKitWebProces")
            continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == parent && state != "Z")
            ids.push_back(std::stoi(entry.path().filename().string()));
    }
    return ids;
}

// Each killed as the kernel would kill one.
nlohmann::json kill_web_processes()
{
    nlohmann::json killed = nlohmann::json::array();
    for (int pid : web_process_ids()) {
        if (::kill(pid, SIGKILL) == 0)
            killed.push_back(pid);
    }
    return killed;
}

nlohmann::json dialog_request_json(ScriptedDialogBackend::Request const& request)
{
    return std::visit(
        [](auto const& options) -> nlohmann::json {
            using T = std::decay_t<decltype(options)>;
            auto filters = [](auto const& list) {
                nlohmann::json out = nlohmann::json::array();
                for (auto const& f : list)
                    out.push_back({ { "name", f.name }, { "extensions", f.extensions } });
                return out;
            };
            if constexpr (std::is_same_v<T, kadenza::shell::OpenDialogOptions>) {
                return { { "kind", "open" }, { "multiple", options.multiple }, { "directory", options.directory },
                    { "filters", filters(options.filters) }, { "defaultPath", options.default_path.value_or("") } };
            } else if constexpr (std::is_same_v<T, kadenza::shell::SaveDialogOptions>) {
                return { { "kind", "save" }, { "filters", filters(options.filters) }, { "defaultPath", options.default_path.value_or("") } };
            } else {
                char const* kinds[] = { "info", "warning", "error" };
                return { { "kind", "message" }, { "message", options.message }, { "title", options.title.value_or("") },
                    { "messageKind", kinds[static_cast<int>(options.kind)] } };
            }
        },
        request);
}

// The resident and peak memory of this window's web process (a child process of ours), in bytes;
// with `reset` the peak starts again from the resident size, so a later peak measures one step.
nlohmann::json web_process_memory(bool reset)
{
    for (int pid : web_process_ids()) {
        std::filesystem::path proc = "/proc/" + std::to_string(pid);
        if (reset)
            std::ofstream(proc / "clear_refs") << "5";
        nlohmann::json memory = { { "pid", pid } };
        std::istringstream status(read_file((proc / "status").c_str()));
        for (std::string line; std::getline(status, line);) {
            for (auto const& [key, name] : { std::pair { "VmRSS:", "rss" }, std::pair { "VmHWM:", "peak" } }) {
                if (line.starts_with(key))
                    memory[name] = std::stoll(line.substr(std::string_view(key).size())) * 1024;
            }
        }
        return memory;
    }
    return nullptr;
}

GtkMenuItem* find_menu_item(GtkWidget* widget, std::string const& label)
{
    if (GTK_IS_MENU_ITEM(widget)) {
        char const* text = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
        if (text && label == text)
            return GTK_MENU_ITEM(widget);
        if (auto* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) {
            if (auto* found = find_menu_item(submenu, label))
                return found;
        }
    }
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkMenuItem* found = nullptr;
    for (GList* child = children; child && !found; child = child->next)
        found = find_menu_item(GTK_WIDGET(child->data), label);
    g_list_free(children);
    return found;
}

// The labels of every item of the window's menus, submenus included, in order.
void collect_menu_labels(GtkWidget* widget, nlohmann::json& labels)
{
    if (GTK_IS_MENU_ITEM(widget)) {
        if (char const* text = gtk_menu_item_get_label(GTK_MENU_ITEM(widget)))
            labels.push_back(text);
        if (auto* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)))
            collect_menu_labels(submenu, labels);
    }
    if (!GTK_IS_CONTAINER(widget))
        return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child; child = child->next)
        collect_menu_labels(GTK_WIDGET(child->data), labels);
    g_list_free(children);
}

nlohmann::json menu_labels()
{
    nlohmann::json labels = nlohmann::json::array();
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
        // A submenu's own popup window is reached through its item.
        if (gtk_window_get_window_type(GTK_WINDOW(w->data)) == GTK_WINDOW_TOPLEVEL)
            collect_menu_labels(GTK_WIDGET(w->data), labels);
    }
    g_list_free(windows);
    return labels;
}

void finish(int status)
{
    g_status = status;
    std::cout.flush();
    std::fflush(nullptr);
    _exit(g_status);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer)
{
    char* text = jsc_value_to_json(value, 0);
    auto message = nlohmann::json::parse(text ? text : "null", nullptr, false);
    g_free(text);
    nlohmann::json answer = nullptr;
    std::string op = message.is_object() ? message.value("op", "") : "";
    if (op == "answerOpen") {
        auto const& v = message["value"];
        if (v.is_null())
            g_dialogs->answer_open(std::nullopt);
        else if (v.is_array())
            g_dialogs->answer_open(std::vector<std::filesystem::path>(v.begin(), v.end()));
        else
            g_dialogs->answer_open(std::vector<std::filesystem::path> { v.get<std::string>() });
    } else if (op == "answerSave") {
        auto const& v = message["value"];
        g_dialogs->answer_save(v.is_null() ? kadenza::shell::PickedPath {} : kadenza::shell::PickedPath { v.get<std::string>() });
    } else if (op == "dialogRequests") {
        answer = nlohmann::json::array();
        for (auto const& request : g_dialogs ? g_dialogs->requests() : std::vector<ScriptedDialogBackend::Request> {})
            answer.push_back(dialog_request_json(request));
    } else if (op == "messageDialogs") {
        answer = nlohmann::json::array();
        for (auto* dialog : visible_message_dialogs())
            answer.push_back(message_text(dialog));
    } else if (op == "closeMessageDialog") {
        auto open = visible_message_dialogs();
        if (!open.empty()) {
            answer = message_text(open.front());
            gtk_dialog_response(GTK_DIALOG(open.front()), GTK_RESPONSE_OK);
        }
    } else if (op == "startSwapping") {
        g_swapper = std::make_unique<Swapper>(message["value"]["a"].get<std::string>(), message["value"]["b"].get<std::string>());
    } else if (op == "stopSwapping") {
        answer = g_swapper ? g_swapper->stop() : 0;
        g_swapper.reset();
    } else if (op == "holdReads") {
        auto refused = g_read_gate.hold(message["value"].get<std::string>());
        answer = refused ? nlohmann::json(*refused) : nlohmann::json(nullptr);
    } else if (op == "heldReads") {
        answer = g_read_gate.held(message["value"].get<std::string>());
    } else if (op == "releaseRead") {
        answer = g_read_gate.release(message["value"].get<std::string>());
    } else if (op == "gateFailures") {
        answer = g_read_gate.failures();
    } else if (op == "writeText") {
        std::ofstream out(message["value"]["path"].get<std::string>(), std::ios::binary | std::ios::trunc);
        out << message["value"]["text"].get<std::string>();
        answer = static_cast<bool>(out.flush());
    } else if (op == "killWhenWriting") {
        kill_when_writing(message["value"]["folder"].get<std::string>(), message["value"]["spared"].get<std::string>());
    } else if (op == "activateMenuItem") {
        GtkMenuItem* item = nullptr;
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w && !item; w = w->next)
            item = find_menu_item(GTK_WIDGET(w->data), message["value"].get<std::string>());
        g_list_free(windows);
        if (item)
            gtk_menu_item_activate(item);
        answer = item != nullptr;
    } else if (op == "menuLabels") {
        answer = menu_labels();
    } else if (op == "menusAtCommit") {
        answer = g_menus_at_commit;
    } else if (op == "readText") {
        answer = read_file(message["value"].get<std::string>().c_str());
    } else if (op == "longestStall") {
        answer = g_heartbeat.take();
    } else if (op == "progress") {
        // For scenarios that run for minutes: a line on standard error, so a run can be followed.
        std::cerr << message.value("value", "") << std::endl;
    } else if (op == "engineDialogs") {
        answer = g_engine_dialogs;
    } else if (op == "committedPages") {
        answer = g_committed_pages;
    } else if (op == "engineRequests") {
        answer = g_engine_requests;
    } else if (op == "input") {
        synthesize_input(message["value"]);
    } else if (op == "killWebProcess") {
        answer = kill_web_processes();
    } else if (op == "stash") {
        // Kept across the page's loads: a scenario that sees its page load again goes on from here.
        if (!message["value"].is_null())
            g_stash = message["value"];
        answer = g_stash;
    } else if (op == "report") {
        std::cout << message["value"].dump() << std::endl;
    } else if (op == "webProcessMemory") {
        answer = web_process_memory(message.value("value", false));
    } else if (op == "windowGeometry") {
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next) {
            if (!gtk_widget_get_visible(GTK_WIDGET(w->data)))
                continue;
            int width = 0, height = 0;
            gtk_window_get_size(GTK_WINDOW(w->data), &width, &height);
            answer = { { "title", gtk_window_get_title(GTK_WINDOW(w->data)) ? gtk_window_get_title(GTK_WINDOW(w->data)) : "" },
                { "width", width }, { "height", height } };
        }
        g_list_free(windows);
    } else if (op == "screenshot") {
        struct Pending {
            WebKitScriptMessageReply* reply;
            std::string path;
        };
        auto* pending = new Pending { webkit_script_message_reply_ref(reply), message["value"].get<std::string>() };
        webkit_web_view_get_snapshot(g_view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                bool saved = surface && cairo_surface_write_to_png(surface, pending->path.c_str()) == CAIRO_STATUS_SUCCESS;
                if (surface)
                    cairo_surface_destroy(surface);
                auto* context = jsc_context_new();
                auto* value = jsc_value_new_boolean(context, saved);
                webkit_script_message_reply_return_value(pending->reply, value);
                g_object_unref(value);
                g_object_unref(context);
                webkit_script_message_reply_unref(pending->reply);
            },
            pending);
        return TRUE;
    } else if (op == "done") {
        auto const& result = message["value"];
        std::cout << result.dump(2) << std::endl;
        finish(result.is_object() && result.value("ok", false) ? 0 : 1);
    }
    auto* context = jsc_value_get_context(value);
    auto* reply_value = jsc_value_new_from_json(context, answer.dump().c_str());
    webkit_script_message_reply_return_value(reply, reply_value);
    g_object_unref(reply_value);
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_COMMITTED) {
        g_committed_pages.push_back(webkit_web_view_get_uri(view));
        g_menus_at_commit.push_back(menu_labels());
    }
    // With rerun=1 the scenario runs again each time the window's page loads again.
    if (event != WEBKIT_LOAD_FINISHED || (g_started && !g_env.contains("rerun")))
        return;
    g_started = true;
    std::string wrapped = "(async () => { try { " + g_scenario
        + "\n} catch (e) { await test.done({ ok: false, failures: ['uncaught: ' + (e && e.stack ? e.stack : String(e))] }); } })();";
    webkit_web_view_evaluate_javascript(view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: kadenza_window_driver <scenario.js> [key=value ...]\n";
        return 2;
    }
    g_scenario = read_file(argv[1]);
    for (int i = 2; i < argc; ++i) {
        std::string pair = argv[i];
        auto eq = pair.find('=');
        if (eq != std::string::npos)
            g_env[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    int timeout_seconds = g_env.contains("timeout") ? std::stoi(g_env["timeout"].get<std::string>()) : 120;

    tamsel_lib::StartupSeams seams;
    // An update scenario points the updater at a local server, its test CA, a throw-away bundle
    // and a test key.
    if (g_env.contains("endpoint")) {
        seams.make_updater = [] {
            kadenza::shell::UpdaterTestHooks hooks;
            hooks.extra_ca_pem = read_file(g_env["ca"].get<std::string>().c_str());
            hooks.endpoints = std::vector<std::string> { g_env["endpoint"].get<std::string>() };
            hooks.bundle_path = g_env["bundle"].get<std::string>();
            hooks.temp_root = g_env["tmp"].get<std::string>();
            return kadenza::shell::make_updater_plugin(std::move(hooks));
        };
        seams.build_context = [](kadenza::context::AssetRecord assets) {
            auto context = kadenza::context::build_context(assets);
            context.config.plugins["updater"]["pubkey"] = g_env["pubkey"].get<std::string>();
            return context;
        };
    }
    seams.adjust_builder = [timeout_seconds](kadenza::shell::Builder builder) {
        // With dialogs=gtk the user's own GTK dialogs open, for the scenario to see and close.
        if (g_env.value("dialogs", "") != "gtk") {
            auto dialogs = std::make_unique<ScriptedDialogBackend>();
            g_dialogs = dialogs.get();
            builder = std::move(builder).dialog_backend(std::move(dialogs));
        }
        return std::move(builder).on_web_view([timeout_seconds](WebKitWebView* view, WebKitUserContentManager* content) {
            std::string api = kTestApi;
            api.replace(api.find("__ENV__"), 7, g_env.dump());
            auto* script = webkit_user_script_new(
                api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(content, script);
            webkit_user_script_unref(script);
            auto* probe = webkit_user_script_new(
                kFrameProbe, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(content, probe);
            webkit_user_script_unref(probe);
            g_signal_connect(content, "script-message-with-reply-received::kadenzaTest", G_CALLBACK(on_message), nullptr);
            webkit_user_content_manager_register_script_message_handler_with_reply(content, "kadenzaTest", nullptr);
            g_view = view;
            g_heartbeat.start();
            auto* web_context = webkit_web_view_get_context(view);
            webkit_web_context_register_uri_scheme(web_context, kProbeScheme, answer_probe, nullptr, nullptr);
            auto* security = webkit_web_context_get_security_manager(web_context);
            webkit_security_manager_register_uri_scheme_as_secure(security, kProbeScheme);
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kProbeScheme);
            g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
            record_engine_dialogs(view);
            record_engine_requests(view);
            g_timeout_add_seconds(timeout_seconds, [](gpointer) -> gboolean {
                nlohmann::json result = { { "ok", false }, { "failures", { "the scenario timed out; the window committed " + g_committed_pages.dump() } } };
                std::cout << result.dump() << std::endl;
                finish(1);
                return G_SOURCE_REMOVE;
            }, nullptr);
        });
    };
    return tamsel_lib::enter(argc, argv, [&] { tamsel_lib::run_with(seams, tamsel_lib::process_arguments()); });
}
