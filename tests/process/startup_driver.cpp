// Runs the real start-up with one step made to fail, so a test can see the report and the status.
// usage: kadenza_startup_driver thread|context|out-of-memory|bad-alloc|http-endpoint
//        kadenza_startup_driver restart <record> [arguments ...]
//   restart: the page asks for a restart once it has loaded; the started copy of the driver finds
//   <record> already there and writes the arguments it got into <record>.arguments, one a line.

#include "lib.h"
#include "shell/dialog_backend.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <new>
#include <stdexcept>
#include <webkit2/webkit2.h>

namespace {

// More than any address space holds, so the allocation fails at once.
constexpr std::size_t kImpossibleAllocation = std::size_t { 1 } << 62;
std::uint8_t* volatile g_sink = nullptr;

constexpr char const* kRestartScript = R"JS(window.__KADENZA__.invoke("plugin:process|restart"))JS";

int record_arguments(std::string const& record, int argc, char** argv)
{
    std::string part = record + ".arguments.part";
    {
        std::ofstream out(part, std::ios::binary);
        for (int i = 1; i < argc; ++i)
            out << argv[i] << '\n';
        if (!out)
            return 1;
    }
    return std::rename(part.c_str(), (record + ".arguments").c_str()) == 0 ? 0 : 1;
}

}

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
    } else if (mode == "out-of-memory") {
        seams.build_context = [](kadenza::context::AssetRecord assets) {
            g_sink = new std::uint8_t[kImpossibleAllocation];
            return kadenza::context::build_context(assets);
        };
    } else if (mode == "bad-alloc") {
        seams.build_context = [](kadenza::context::AssetRecord) -> kadenza::context::AppContext { throw std::bad_alloc(); };
    } else if (mode == "http-endpoint") {
        seams.build_context = [](kadenza::context::AssetRecord assets) {
            auto context = kadenza::context::build_context(assets);
            context.config.plugins["updater"]["endpoints"] = { "http://updates.example/v1/{{target}}" };
            return context;
        };
    } else if (mode == "restart" && argc > 2) {
        std::string record = argv[2];
        if (std::ifstream(record))
            return record_arguments(record, argc, argv);
        if (!std::ofstream(record))
            return 2;
        seams.adjust_builder = [](kadenza::shell::Builder builder) {
            return std::move(builder).on_web_view([](WebKitWebView* view, WebKitUserContentManager*) {
                g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                    if (event == WEBKIT_LOAD_FINISHED)
                        webkit_web_view_evaluate_javascript(view, kRestartScript, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
                }),
                    nullptr);
            });
        };
    } else {
        return 2;
    }
    return tamsel_lib::enter(argc, argv, [&] { tamsel_lib::run_with(seams, tamsel_lib::process_arguments()); });
}
