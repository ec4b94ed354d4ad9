// The native start-up. Everything it needs is compiled in; arguments, environment and files are
// not read.

#include "lib.h"

#include "out_of_memory.h"
#include "shell/dialog_backend.h"
#include "shell/plugins/plugins.h"
#include "shell/plugins/updater/updater_plugin.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <source_location>
#include <unistd.h>

namespace tamsel_lib {

namespace {

// Filled once by enter from argv before the body runs; process_arguments and run read it
// afterwards.
std::vector<std::string> g_arguments;

// The default argument captures the caller's line and column, so the report names the failing call
// site. The thrown FatalFailure is caught by enter, which prints the report and returns 101.
[[noreturn]] void fail(std::string const& message, std::source_location where = std::source_location::current())
{
    throw FatalFailure { std::string("thread '") + kMainThreadName + "' panicked at src/lib.cpp:" + std::to_string(where.line()) + ":"
        + std::to_string(where.column()) + ":\n" + message + "\n" };
}

struct ContextTask {
    std::function<kadenza::context::AppContext(kadenza::context::AssetRecord)> build;
    kadenza::context::AssetRecord assets;
    std::optional<kadenza::context::AppContext> result;
};

// The thread body catches everything itself, because an exception leaving a pthread start routine
// would terminate the process. On any failure other than memory, it writes a report and leaves
// `result` empty, which makes run_with exit with 101.
void* create_context(void* data)
{
    auto* task = static_cast<ContextTask*>(data);
    pthread_setname_np(pthread_self(), kContextThreadName);
    // While this guard lives, operator new aborts with the failed request's size instead of
    // throwing. The bad_alloc handler below only sees allocations made in other ways, so it has no
    // size to report.
    OutOfMemoryEndsProcess out_of_memory;
    try {
        task->result.emplace(task->build(std::move(task->assets)));
    } catch (std::bad_alloc const&) {
        end_out_of_memory(std::nullopt);
    } catch (std::exception const& error) {
        std::fprintf(stderr, "thread '%s' panicked at src/context/build_context.cpp:\n%s\n", kContextThreadName, error.what());
    } catch (...) {
        std::fprintf(stderr, "thread '%s' panicked at src/context/build_context.cpp:\nBox<dyn Any>\n", kContextThreadName);
    }
    return nullptr;
}

kadenza::shell::Builder register_services(kadenza::shell::Builder builder, StartupSeams const& seams)
{
    using namespace kadenza::shell;
    return std::move(builder)
        .plugin(make_process_plugin())
        .plugin(make_dialog_plugin())
        .plugin(make_fs_plugin())
        .plugin(make_opener_plugin())
        .plugin(seams.make_updater ? seams.make_updater() : make_updater_plugin());
}

}

std::vector<std::string> const& process_arguments() { return g_arguments; }

void run_with(StartupSeams const& seams, std::vector<std::string> arguments)
{
    // 1-2. the builder with the services
    auto builder = register_services(kadenza::shell::Builder {}, seams);
    if (seams.adjust_builder)
        builder = seams.adjust_builder(std::move(builder));

    // 3. the asset record, from static data
    auto assets = kadenza::context::generated_asset_record();

    // 4-6. the context, built on its own thread with an 8 MiB stack
    ContextTask task { seams.build_context, assets, std::nullopt };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextThreadStack);
    pthread_t thread;
    // pthread_create returns its error code rather than setting errno, hence strerror(error) in
    // the message.
    int error = seams.create_thread(&thread, &attributes, create_context, &task);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error) + " (os error " + std::to_string(error) + ")");
    // Joining orders the thread's write of `result` before the read below.
    pthread_join(thread, nullptr);
    if (!task.result) {
        std::fputs("the generated context panicked during creation\n", stderr);
        std::fflush(stderr);
        // _exit skips destructors and atexit handlers and does not flush stdio, so the message is
        // flushed first.
        _exit(101);
    }

    // 7-8. the shell
    auto ran = std::move(builder).run(std::move(*task.result), std::move(arguments));
    if (!ran)
        fail("error while running the application: ShellError { message: \"" + ran.error().message + "\" }");
}

// Runs with the default seams on a copy of the stored arguments.
void run() { run_with(StartupSeams {}, g_arguments); }

int enter(int argc, char** argv, std::function<void()> const& body)
{
    g_arguments.assign(argv, argv + argc);
    // open returns the lowest free descriptor. Going from 0 upward, each closed standard
    // descriptor gets /dev/null at its own number; for example, with only 1 closed, open returns
    // 1.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1)
            open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    }
    // With SIGPIPE ignored, writing to a closed pipe fails with EPIPE instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    // Only FatalFailure becomes status 101; any other exception leaves enter uncaught.
    try {
        body();
    } catch (FatalFailure const& failure) {
        std::fputs(failure.report.c_str(), stderr);
        return 101;
    }
    return 0;
}

}

namespace tamsel {
void main() { tamsel_lib::run(); }
}
