// Application information: the version the page shows and the updater compares against.

#include "context/app_context.h"
#include "shell/app.h"
#include "shell/plugins/plugins.h"

namespace kadenza::shell {

namespace {

    class AppPlugin final : public Plugin {
    public:
        std::string_view name() const override { return "app"; }

        bool handle(App& app, Invocation const& call, Responder responder) override
        {
            // Any other command is declined with false, and the responder is left untouched.
            if (call.command != "version")
                return false;
            // The call must carry no arguments; otherwise it is rejected with the reason
            // expect_none gives, and the answer is the package version as text.
            if (auto none = arguments::expect_none(call); !none)
                responder.reject(none.error());
            else
                responder.resolve(app.context().package.version.to_string());
            return true;
        }
    };

}

std::unique_ptr<Plugin> make_app_plugin() { return std::make_unique<AppPlugin>(); }

}
