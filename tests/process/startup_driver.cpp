// Runs the real start-up with one step made to fail, so a test can see the report and the status.
// usage: kadenza_startup_driver thread|context|http-endpoint

#include "lib.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    tamsel_lib::StartupSeams seams;
    if (mode == "thread") {
        seams.create_thread = [](pthread_t*, pthread_attr_t const*, void* (*)(void*), void*) { return EAGAIN; };
    } else if (mode == "context") {
        seams.build_context = [](kadenza::context::AssetRecord) -> kadenza::context::AppContext {
            throw std::invalid_argument("invalid port number");
        };
    } else if (mode == "http-endpoint") {
        seams.build_context = [](kadenza::context::AssetRecord assets) {
            auto context = kadenza::context::build_context(assets);
            context.config.plugins["updater"]["endpoints"] = { "http://updates.example/v1/{{target}}" };
            return context;
        };
    } else {
        return 2;
    }
    return tamsel_lib::enter(argc, argv, [&] { tamsel_lib::run_with(seams, argc, argv); });
}
