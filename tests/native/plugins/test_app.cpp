/*
 * Implements the test App and its helpers. Work for the main thread waits in a queue until
 * drain_main runs it, and workers are real threads kept until join_workers. Emitted events and the
 * exit code are recorded, all under one mutex so that workers may call in. call() hands an
 * invocation to a plugin, then joins the workers and drains the queue, so a test sees answers
 * given from either side. The rest makes temporary folders, reads and writes files, and prepares
 * GTK, starting Xvfb when no display is set.
 */
#include "test_app.h"

#include <csignal>
#include <fstream>
#include <gtk/gtk.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace kadenza::shell::testing {

namespace fs = std::filesystem;

TestApp::TestApp()
{
    m_context.config.product_name = "Kadenza（SRT）";
    m_context.package.version = SemanticVersion { 0, 1, 1, {}, {} };
}

TestApp::~TestApp()
{
    // Workers are joined first, since they may still use the queue and the members destroyed after
    // this.
    join_workers();
    if (m_menu_bar)
        g_object_unref(m_menu_bar);
}

void TestApp::set_menu_bar(GtkWidget* menu_bar)
{
    if (m_menu_bar)
        g_object_unref(m_menu_bar);
    // ref_sink takes over a floating reference, so the app owns the widget until it is replaced or
    // the app ends. The count goes up even for null.
    m_menu_bar = menu_bar ? GTK_WIDGET(g_object_ref_sink(menu_bar)) : nullptr;
    ++m_menu_bar_changes;
}

void TestApp::run_on_main(std::function<void()> work)
{
    std::lock_guard lock(m_mutex);
    m_main_queue.push_back(std::move(work));
}

void TestApp::run_on_worker(std::function<void()> work)
{
    std::lock_guard lock(m_mutex);
    m_workers.emplace_back(std::move(work));
}

void TestApp::emit(PageId, std::uint32_t channel_id, nlohmann::json message)
{
    std::lock_guard lock(m_mutex);
    m_events.emplace_back(channel_id, std::move(message));
}

void TestApp::exit(int code)
{
    std::lock_guard lock(m_mutex);
    m_exit_code = code;
}

void TestApp::drain_main()
{
    // Takes one item at a time and runs it outside the lock. Work may therefore queue more work,
    // which this same drain then runs.
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(m_mutex);
            if (m_main_queue.empty())
                return;
            work = std::move(m_main_queue.front());
            m_main_queue.pop_front();
        }
        work();
    }
}

void TestApp::join_workers()
{
    // The threads are swapped out and joined without holding the lock, so a worker can start
    // another worker. The loop repeats until a round finds none.
    for (;;) {
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(m_mutex);
            workers.swap(m_workers);
        }
        if (workers.empty())
            return;
        for (auto& worker : workers)
            worker.join();
    }
}

std::vector<std::pair<std::uint32_t, nlohmann::json>> TestApp::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::optional<int> TestApp::exit_code() const
{
    std::lock_guard lock(m_mutex);
    return m_exit_code;
}

namespace {

    Invocation base_call(std::string plugin, std::string command)
    {
        Invocation invocation;
        invocation.key = "plugin:" + plugin + "|" + command;
        invocation.plugin = std::move(plugin);
        invocation.command = std::move(command);
        invocation.webview_label = "main";
        return invocation;
    }

}

Invocation json_call(std::string plugin, std::string command, nlohmann::json args)
{
    return body_call(std::move(plugin), std::move(command), args.dump(), "application/json");
}

Invocation body_call(std::string plugin, std::string command, std::string body, std::string content_type)
{
    auto invocation = base_call(std::move(plugin), std::move(command));
    invocation.body = to_bytes(body);
    invocation.headers["content-type"] = std::move(content_type);
    return invocation;
}

Invocation raw_call(std::string plugin, std::string command, Bytes body, std::map<std::string, std::string> headers)
{
    auto invocation = base_call(std::move(plugin), std::move(command));
    invocation.body = std::move(body);
    invocation.headers = std::move(headers);
    // emplace leaves in place a content-type the caller gave; the default is added only when that
    // exact key is missing.
    invocation.headers.emplace("content-type", "application/octet-stream");
    return invocation;
}

Call call(Plugin& plugin, TestApp& app, Invocation const& invocation)
{
    auto [responder, answer] = capture_responder();
    bool handled = plugin.handle(app, invocation, responder);
    // Workers are joined before the queue is drained, since a worker may queue main-thread work,
    // which the drain then runs.
    app.join_workers();
    app.drain_main();
    return { handled, answer };
}

TempDir::TempDir()
{
    std::random_device random;
    m_path = fs::temp_directory_path() / ("kadenza-plugins-" + std::to_string(random()) + std::to_string(::getpid()));
    fs::create_directories(m_path);
    // canonical leaves the stored path with no symbolic links or relative parts.
    m_path = fs::canonical(m_path);
}

TempDir::~TempDir()
{
    std::error_code error;
    // Folders a test made unreadable must be opened up again to be removed.
    for (auto it = fs::recursive_directory_iterator(m_path, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // Symbolic links are not followed, so permissions outside the folder are never touched.
        if (it->is_directory(error) && !it->is_symlink(error))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    fs::remove_all(m_path, error);
}

void write_bytes(fs::path const& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_bytes(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

namespace {

    pid_t g_xvfb = 0;

    void stop_xvfb()
    {
        if (g_xvfb > 0) {
            ::kill(g_xvfb, SIGTERM);
            ::waitpid(g_xvfb, nullptr, 0);
            g_xvfb = 0;
        }
    }

    // Starts Xvfb on a free display number, which it reports through -displayfd.
    bool start_xvfb()
    {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0)
            return false;
        pid_t pid = ::fork();
        if (pid < 0)
            return false;
        // In the child the read end is closed and the write end's number is handed to Xvfb. Exit
        // code 127 follows only when execlp could not start it.
        if (pid == 0) {
            ::close(pipe_fds[0]);
            std::string fd = std::to_string(pipe_fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr);
            ::_exit(127);
        }
        ::close(pipe_fds[1]);
        std::string number;
        char c;
        // Reads the display number one byte at a time up to the newline. The parent has closed its
        // own write end, so a child that dies ends the read with end of file.
        while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(pipe_fds[0]);
        // No number means Xvfb did not start, so the child is reaped and the caller goes on
        // without a display.
        if (number.empty()) {
            ::waitpid(pid, nullptr, 0);
            return false;
        }
        g_xvfb = pid;
        std::atexit(stop_xvfb);
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }

}

bool ensure_gtk()
{
    // The lambda runs once and its result is kept, so a failed start is not retried. setenv with 0
    // keeps any value already set.
    static bool const ready = [] {
        // No session bus: without one GLib would autolaunch a bus tied to the display, and end this
        // process (SIGTERM) when that bus goes away with the display. Nor accessibility or GVfs.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kadenza-tests-bus", 0);
        ::setenv("NO_AT_BRIDGE", "1", 0);
        ::setenv("GIO_USE_VFS", "local", 0);
        char const* display = std::getenv("DISPLAY");
        if ((!display || !*display) && !start_xvfb())
            return false;
        return static_cast<bool>(gtk_init_check(nullptr, nullptr));
    }();
    return ready;
}

bool spin_until(std::function<bool()> done, double seconds)
{
    // The deadline is in microseconds: the default 10 seconds adds 10,000,000.
    gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
    while (!done()) {
        if (g_get_monotonic_time() > deadline)
            return false;
        // Handles at most one pending source without blocking, and sleeps 1 ms when nothing else
        // is pending so the wait does not spin.
        g_main_context_iteration(nullptr, FALSE);
        if (!g_main_context_pending(nullptr))
            g_usleep(1000);
    }
    return true;
}

}
