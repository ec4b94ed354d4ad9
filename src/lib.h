#pragma once
// The start-up: registers the five services, builds the context on its own thread and runs the shell.

#include "context/app_context.h"
#include "shell/shell.h"

#include <functional>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace tamsel_lib {

// A start-up failure that ends the process with status 101 once it reaches the entry.
struct FatalFailure {
    std::string report;
};

// What a test may replace; the application runs with the defaults.
struct StartupSeams {
    std::function<int(pthread_t*, pthread_attr_t const*, void* (*)(void*), void*)> create_thread = ::pthread_create;
    std::function<kadenza::context::AppContext(kadenza::context::AssetRecord)> build_context = kadenza::context::build_context;
    std::function<std::unique_ptr<kadenza::shell::Plugin>()> make_updater;
    std::function<kadenza::shell::Builder(kadenza::shell::Builder)> adjust_builder;
};

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
inline constexpr char const* kContextThreadName = "create-context";
// The name the failure reports give the thread that runs the start-up. The operating system's
// name of that thread stays the process's own: on Linux renaming it renames the process.
inline constexpr char const* kMainThreadName = "main";

void run();
// `arguments`: the process's own, program name first; only a restart uses them.
void run_with(StartupSeams const& seams, std::vector<std::string> arguments);

// The entry's work around `body`: the arguments copied before anything can change them, the three
// standard streams made sure open, the broken-pipe signal ignored; a FatalFailure becomes its
// report and status 101.
int enter(int argc, char** argv, std::function<void()> const& body);

// The process's arguments as the entry received them; never interpreted.
std::vector<std::string> const& process_arguments();

}

namespace tamsel {
void main();
}
