// The GTK + WebKitGTK side of the shell: the window, the web view, the two custom schemes (page
// assets and calls), the main-thread queue and the worker pool.

#include "shell/window/shell_app.h"

#include "common/text.h"
#include "shell/bridge/answer.h"
#include "shell/window/asset_serving.h"
#include "shell/bridge/bridge_script.h"
#include "shell/bridge/request_body.h"
#include "shell/window/ways_out.h"

#include <cstdio>
#include <sys/random.h>
#include <unistd.h>

namespace kadenza::shell {

namespace {

constexpr guint kWorkerThreads = 4;

struct RequestRef {
    WebKitURISchemeRequest* request;
    explicit RequestRef(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) { }
    RequestRef(RequestRef const&) = delete;
    ~RequestRef() { g_object_unref(request); }
};

void finish_with(WebKitURISchemeRequest* request, int status, std::string const& content_type, Bytes bytes)
{
    // The buffer moves into the GBytes rather than being copied.
    auto* owned = new Bytes(std::move(bytes));
    auto* data = g_bytes_new_with_free_func(owned->data(), owned->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, owned);
    auto* stream = g_memory_input_stream_new_from_bytes(data);
    auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
    g_bytes_unref(data);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", kPageOrigin);
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST, OPTIONS");
    soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Content-Type");
    soup_message_headers_append(headers, "Access-Control-Max-Age", "86400");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

std::map<std::string, std::string> read_headers(WebKitURISchemeRequest* request)
{
    std::map<std::string, std::string> headers;
    SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request);
    if (!soup)
        return headers;
    soup_message_headers_foreach(
        soup,
        [](char const* name, char const* value, gpointer data) {
            std::string key(name);
            for (auto& c : key)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            (*static_cast<std::map<std::string, std::string>*>(data))[key] = value;
        },
        &headers);
    return headers;
}

void finish_with_answer(WebKitURISchemeRequest* request, Answer answer)
{
    if (auto* error = std::get_if<Answer::Error>(&answer.value)) {
        finish_with(request, 400, "text/plain; charset=utf-8", Bytes(error->message.begin(), error->message.end()));
    } else if (auto* text = std::get_if<Answer::JsonText>(&answer.value)) {
        finish_with(request, 200, "application/json", Bytes(text->text.begin(), text->text.end()));
    } else if (auto* bytes = std::get_if<Bytes>(&answer.value)) {
        finish_with(request, 200, "application/octet-stream", std::move(*bytes));
    } else {
        auto text = std::get<nlohmann::json>(answer.value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        finish_with(request, 200, "application/json", Bytes(text.begin(), text.end()));
    }
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// 128 random bits as hex, from the kernel's generator.
std::string random_key()
{
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0)
            got += static_cast<std::size_t>(n);
    }
    std::string key;
    for (unsigned char byte : bytes) {
        key += "0123456789abcdef"[byte >> 4];
        key += "0123456789abcdef"[byte & 0xf];
    }
    return key;
}

// Takes the bridge key out of the headers and tells whether it was this run's, in time that does
// not depend on where a guess goes wrong.
bool take_bridge_key(std::map<std::string, std::string>& headers, std::string const& expected)
{
    auto node = headers.extract(std::string(kBridgeKeyHeader));
    if (node.empty() || node.mapped().size() != expected.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(node.mapped()[i] ^ expected[i]);
    return difference == 0;
}

}

ShellApp::ShellApp(context::AppContext context, std::vector<std::unique_ptr<Plugin>> plugins, std::unique_ptr<DialogBackend> dialogs,
    std::vector<std::string> arguments)
    : m_context(std::move(context))
    , m_assets(*m_context.assets)
    , m_plugins(std::move(plugins))
    , m_dialogs(std::move(dialogs))
    , m_bridge(*this, *m_context.authority, m_plugins)
    , m_bridge_key(random_key())
{
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0)
        m_executable = std::string(buffer, static_cast<std::size_t>(n));
    else if (!arguments.empty())
        m_executable = std::filesystem::absolute(arguments.front());
    if (!arguments.empty())
        m_arguments.assign(std::make_move_iterator(arguments.begin() + 1), std::make_move_iterator(arguments.end()));
    m_pool = g_thread_pool_new(
        [](gpointer data, gpointer) {
            std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(data));
            (*work)();
        },
        nullptr, kWorkerThreads, FALSE, nullptr);
}

ShellApp::~ShellApp() = default;

void ShellApp::run_on_main(std::function<void()> work)
{
    bool schedule = false;
    {
        std::lock_guard lock(m_queue_mutex);
        m_queue.push_back(std::move(work));
        schedule = !m_drain_scheduled;
        m_drain_scheduled = true;
    }
    if (!schedule)
        return;
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            static_cast<ShellApp*>(data)->drain_main_queue();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void ShellApp::drain_main_queue()
{
    for (;;) {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(m_queue_mutex);
            if (m_queue.empty()) {
                m_drain_scheduled = false;
                return;
            }
            batch.swap(m_queue);
        }
        for (auto& work : batch)
            work();
    }
}

void ShellApp::run_on_worker(std::function<void()> work)
{
    g_thread_pool_push(m_pool, new std::function<void()>(std::move(work)), nullptr);
}

void ShellApp::emit(PageId page, std::uint32_t channel_id, nlohmann::json message)
{
    emit_json_text(page, channel_id, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void ShellApp::emit_json_text(PageId page, std::uint32_t channel_id, std::string message)
{
    std::string script = "window.__KADENZA__ && window.__KADENZA__.dispatch(" + std::to_string(channel_id) + "," + message + ");";
    run_on_main([this, page, script = std::move(script)] {
        if (m_view && page == m_page_id)
            webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

void ShellApp::set_menu_bar(GtkWidget* menu_bar)
{
    if (m_menu_bar == menu_bar)
        return;
    if (m_menu_bar)
        gtk_container_remove(GTK_CONTAINER(m_box), m_menu_bar);
    m_menu_bar = menu_bar;
    if (m_menu_bar) {
        gtk_box_pack_start(GTK_BOX(m_box), m_menu_bar, FALSE, FALSE, 0);
        gtk_box_reorder_child(GTK_BOX(m_box), m_menu_bar, 0);
        gtk_widget_show_all(m_menu_bar);
    }
}

void ShellApp::exit(int code)
{
    m_exit_code = code;
    gtk_main_quit();
}

CallOrigin ShellApp::origin_of(std::map<std::string, std::string> const& headers) const
{
    CallOrigin origin;
    origin.window_label = m_window_label;
    origin.webview_label = m_window_label;
    char const* uri = m_view ? webkit_web_view_get_uri(m_view) : nullptr;
    origin.url = uri ? uri : "";
    std::string page_prefix = std::string(kPageOrigin) + "/";
    bool local = starts_with(origin.url, page_prefix);
    // A fetch from another origin carries that origin; only our own page may call.
    auto it = headers.find("origin");
    if (it != headers.end() && it->second != kPageOrigin)
        local = false;
    origin.local_page = local;
    return origin;
}

void ShellApp::handle_asset_request(WebKitURISchemeRequest* request)
{
    auto ref = std::make_shared<RequestRef>(request);
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
    run_on_worker([this, ref, path] {
        auto served = serve_asset(m_assets, path);
        run_on_main([ref, served = std::move(served)]() mutable {
            if (!served) {
                GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
                webkit_uri_scheme_request_finish_error(ref->request, error);
                g_error_free(error);
                return;
            }
            finish_with(ref->request, 200, served->content_type, std::move(served->bytes));
        });
    });
}

void ShellApp::handle_ipc_request(WebKitURISchemeRequest* request)
{
    char const* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::string_view(method) == "OPTIONS") {
        finish_with(request, 204, "text/plain", {});
        return;
    }
    auto headers = read_headers(request);
    auto origin = origin_of(headers);
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
    if (!path.empty() && path.front() == '/')
        path.erase(0, 1);

    Invocation call;
    // The key's own bytes: one that is no UTF-8 matches no grant and is refused showing its bytes.
    call.key = percent_decode(path);
    call.webview_label = m_window_label;
    call.page = m_page_id;
    call.headers = std::move(headers);

    auto ref = std::make_shared<RequestRef>(request);
    auto state = std::make_shared<Responder::State>();
    state->deliver = [this, ref](Answer answer) {
        run_on_main([ref, answer = std::move(answer)]() mutable { finish_with_answer(ref->request, std::move(answer)); });
    };
    Responder responder(state);
    // A refused call is answered without its body ever being read.
    if (auto granted = m_bridge.judge(call.key, origin); !granted)
        return responder.reject(granted.error());
    // Nor is one that did not come through the bridge: its body may hold a Blob, which the web
    // engine cannot hand over here and crashes trying.
    if (!take_bridge_key(call.headers, m_bridge_key))
        return responder.reject(std::string(kNotThroughBridge));
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (!body)
        return m_bridge.route(std::move(call), std::move(responder));
    auto start = start_request_body(body);
    if (!start || start->complete) {
        g_object_unref(body);
        if (!start)
            return responder.reject(start.error());
        call.body = std::move(start->bytes);
        return m_bridge.route(std::move(call), std::move(responder));
    }
    // The rest of a large body is read on a worker, so the window keeps drawing and answering while
    // it arrives.
    run_on_worker([this, body, so_far = std::move(start->bytes), call = std::move(call), responder = std::move(responder)]() mutable {
        auto read = read_request_body(body, std::move(so_far));
        run_on_main([this, body, read = std::move(read), call = std::move(call), responder = std::move(responder)]() mutable {
            g_object_unref(body);
            if (!read)
                return responder.reject(read.error());
            if (call.page != m_page_id)
                return responder.reject(std::string(kPageGone));
            call.body = std::move(*read);
            m_bridge.route(std::move(call), std::move(responder));
        });
    });
}

std::expected<void, ShellError> ShellApp::start(std::function<void(WebKitWebView*, WebKitUserContentManager*)> const& hook)
{
    for (auto& plugin : m_plugins) {
        auto settings = m_context.config.plugin_settings(std::string(plugin->name()));
        if (auto started = plugin->setup(*this, settings); !started)
            return std::unexpected(ShellError { started.error() });
    }
    if (m_context.config.app.windows.empty())
        return std::unexpected(ShellError { "the configuration defines no window" });
    auto const& settings = m_context.config.app.windows.front();
    m_window_label = settings.label;

    auto* web_context = webkit_web_context_get_default();
    auto* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, kIpcScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);
    webkit_web_context_register_uri_scheme(
        web_context, kAssetScheme, [](WebKitURISchemeRequest* r, gpointer self) { static_cast<ShellApp*>(self)->handle_asset_request(r); },
        this, nullptr);
    webkit_web_context_register_uri_scheme(
        web_context, kIpcScheme, [](WebKitURISchemeRequest* r, gpointer self) { static_cast<ShellApp*>(self)->handle_ipc_request(r); },
        this, nullptr);

    auto* content = webkit_user_content_manager_new();
    // Every frame, not only the top one: a child frame would otherwise keep the engine's own
    // features. Its calls are judged by its own origin.
    for (auto const& source : m_page_scripts) {
        auto* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    decide_ways_out(m_view, [this](WebKitWebProcessTerminationReason reason) { web_process_ended(reason); });
    // Before the new document exists, so nothing of it is made under the page before.
    g_signal_connect(m_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        if (event == WEBKIT_LOAD_STARTED)
            static_cast<ShellApp*>(self)->begin_page();
    }), this);
    if (hook)
        hook(m_view, webkit_web_view_get_user_content_manager(m_view));

    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    if (!m_window)
        return std::unexpected(ShellError { "failed to create the window" });
    gtk_window_set_title(m_window, settings.title.c_str());
    gtk_window_set_default_size(m_window, static_cast<int>(settings.width), static_cast<int>(settings.height));
    gtk_window_set_resizable(m_window, settings.resizable);
    gtk_window_set_decorated(m_window, settings.decorations);
    gtk_window_set_role(m_window, settings.label.c_str());
    auto const& icon = m_context.default_window_icon;
    m_icon = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(m_window, m_icon);
    g_signal_connect(m_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<ShellApp*>(self)->exit(0); }), this);

    m_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(m_window), m_box);
    gtk_box_pack_end(GTK_BOX(m_box), GTK_WIDGET(m_view), TRUE, TRUE, 0);
    for (auto const& hook_fn : m_view_hooks)
        hook_fn(GTK_WIDGET(m_view));

    m_page = std::string(kPageOrigin) + "/" + settings.url;
    webkit_web_view_load_uri(m_view, m_page.c_str());
    gtk_widget_show_all(GTK_WIDGET(m_window));
    if (settings.focus)
        gtk_window_present(m_window);
    return {};
}

int ShellApp::run_loop()
{
    gtk_main();
    return m_exit_code;
}

// A lost web process (a crash, or the kernel ending it for memory) leaves the window empty: the page
// loads again, fresh, as nothing of it was unsaved that the user cannot load again. One that keeps
// ending would only be reloaded for ever.
void ShellApp::web_process_ended(WebKitWebProcessTerminationReason reason)
{
    char const* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it used more memory than allowed"
        : reason == WEBKIT_WEB_PROCESS_CRASHED                            ? "it crashed"
                                                                          : "it was ended";
    gint64 now = g_get_monotonic_time();
    m_process_endings.push_back(now);
    while (now - m_process_endings.front() > kProcessEndingsSpan)
        m_process_endings.pop_front();
    if (m_process_endings.size() >= kProcessEndingsBeforeGivingUp) {
        m_failure = ShellError { "the page's web process ended " + std::to_string(m_process_endings.size()) + " times within a minute, the last time because "
            + why };
        gtk_main_quit();
        return;
    }
    std::fprintf(stderr, "the page's web process ended (%s); loading the page again\n", why);
    std::fflush(stderr);
    // At once, not only when the load starts: nothing more of the lost page is delivered meanwhile.
    begin_page();
    webkit_web_view_load_uri(m_view, m_page.c_str());
}

// Every load of the window's page (the first, one the page asks for itself, one after a lost web
// process) is a new page, and what the shell holds for the page before it is decided here, in one
// place:
// - its event channels (a running download's events, the menu items' choices) carry the page
//   that made them, and emit delivers nothing for an earlier one: the fresh page numbers its
//   callbacks from 1 again, so the numbers alone would reach the new page's callbacks;
// - its resources (menus and their items, pending updates, downloaded archives) are released,
//   and one that a still-running call of it makes later is never registered;
// - its calls: one whose body was still arriving is not routed; one already routed answers its
//   own request, which the engine ties to the page that sent it, so no answer reaches the fresh
//   page; an open or save dialog still showing stays until the user answers it, and what they
//   pick joins the file scope as any pick does;
// - the plug-ins drop what they keep for it (page_left): the menu it set goes, so the fresh page
//   builds and sets its own, as the first page did, and no stale item stays in the window.
void ShellApp::begin_page()
{
    if (m_page_id > 0) {
        for (auto& plugin : m_plugins)
            plugin->page_left(*this);
    }
    ++m_page_id;
    m_resources.begin_page(m_page_id);
}

}
