// Process control for the page: restart (start the application again with the arguments it got,
// then end this process with status 0) and exit with a given status. Both answer the page first;
// the process ends on the main loop's next turn.

#include "shell/app.h"
#include "shell/plugins/plugins.h"
#include "shell/plugins/process/relaunch.h"

#include <climits>

namespace kadenza::shell {

namespace {

    class ProcessPlugin final : public Plugin {
    public:
        std::string_view name() const override { return "process"; }

        bool handle(App& app, Invocation const& call, Responder responder) override
        {
            if (call.command == "restart")
                restart(app, call, std::move(responder));
            else if (call.command == "exit")
                exit(app, call, std::move(responder));
            else
                return false;
            return true;
        }

    private:
        static void restart(App& app, Invocation const& call, Responder responder)
        {
            if (auto none = arguments::expect_none(call); !none)
                return responder.reject(none.error());
            responder.resolve(nullptr);
            app.run_on_main([&app] {
                // A failure to start the new process is not reported: this one ends either way.
                if (auto executable = app.executable_path(); !executable.empty())
                    relaunch::spawn_detached(relaunch::relaunch_target(executable), app.arguments());
                app.exit(0);
            });
        }

        static void exit(App& app, Invocation const& call, Responder responder)
        {
            auto args = call.json_args();
            if (!args)
                return responder.reject(args.error());
            auto code = args->is_object() ? args->value("code", nlohmann::json()) : nlohmann::json();
            bool fits = code.is_number_unsigned() ? code.get<std::uint64_t>() <= INT_MAX
                : code.is_number_integer()        ? code.get<std::int64_t>() >= INT_MIN && code.get<std::int64_t>() <= INT_MAX
                                                  : false;
            if (!fits)
                return responder.reject(arguments::invalid_text(call.command, "code", "expected a whole number"));
            responder.resolve(nullptr);
            app.run_on_main([&app, status = code.get<int>()] { app.exit(status); });
        }
    };

}

std::unique_ptr<Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

}
