// Native dialogs for the page: open, save and message. What the user picks in an open or save
// dialog joins the file scope, so the page can then read or write exactly that.

#include "shell/app.h"
#include "shell/dialog_backend.h"
#include "shell/access/file_scope.h"
#include "shell/plugins/dialog/dialog_options.h"
#include "shell/plugins/plugins.h"

namespace kadenza::shell {

namespace {

    class DialogPlugin final : public Plugin {
    public:
        std::string_view name() const override { return "dialog"; }

        // Returns false only for commands other than open, save and message; each of those has
        // taken the responder.
        bool handle(App& app, Invocation const& call, Responder responder) override
        {
            if (call.command == "open")
                open(app, call, std::move(responder));
            else if (call.command == "save")
                save(app, call, std::move(responder));
            else if (call.command == "message")
                message(app, call, std::move(responder));
            else
                return false;
            return true;
        }

    private:
        static void open(App& app, Invocation const& call, Responder responder)
        {
            auto options = dialog_options::parse_open(call);
            // Bad arguments are rejected before any dialog opens.
            if (!options)
                return responder.reject(options.error());
            // The options are copied into the callback, because the parsed value is local and the
            // dialog answers later; the responder is moved in, since the callback completes it.
            app.dialogs().open(*options, [&app, options = *options, responder = std::move(responder)](PickedPaths picked) {
                if (!picked)
                    return responder.resolve(nullptr);
                auto answer = dialog_options::picked_answer(*picked, options.multiple);
                if (!answer)
                    return responder.reject(answer.error());
                // Paths join the file scope only after the answer was built, so a path refused for
                // not being UTF-8 grants nothing; folders are allowed recursively only when
                // recursive was asked for.
                for (auto const& path : *picked) {
                    if (options.directory)
                        app.file_scope().allow_directory(path, options.recursive);
                    else
                        app.file_scope().allow_file(path);
                }
                responder.resolve(std::move(*answer));
            });
        }

        static void save(App& app, Invocation const& call, Responder responder)
        {
            auto options = dialog_options::parse_save(call);
            if (!options)
                return responder.reject(options.error());
            app.dialogs().save(*options, [&app, responder = std::move(responder)](PickedPath picked) {
                if (!picked)
                    return responder.resolve(nullptr);
                auto answer = dialog_options::picked_answer({ *picked }, false);
                if (!answer)
                    return responder.reject(answer.error());
                // The file is allowed before the page gets its answer, so a write that follows the
                // answer finds it in scope.
                app.file_scope().allow_file(*picked);
                responder.resolve(std::move(*answer));
            });
        }

        static void message(App& app, Invocation const& call, Responder responder)
        {
            auto options = dialog_options::parse_message(call);
            if (!options)
                return responder.reject(options.error());
            // Dismissing the message resolves with null, and there is no other outcome.
            app.dialogs().message(*options, [responder = std::move(responder)] { responder.resolve(nullptr); });
        }
    };

}

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}
