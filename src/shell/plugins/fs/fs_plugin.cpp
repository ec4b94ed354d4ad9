// The file service: whole-file reads and writes of paths in the file scope. The file system is
// touched only on workers; the scope checks run there too, since resolving a path reads the disk.
// A write takes its place in the file order as its call arrives here, on the main thread; each
// call then looks its file up on a worker and waits there for its turn (file_order.h).

#include "shell/app.h"
#include "shell/access/file_scope.h"
#include "shell/plugins/fs/file_access.h"
#include "shell/plugins/plugins.h"

namespace kadenza::shell {

namespace {

    constexpr std::string_view kExpectedText = "expected a text";

    class FsPlugin final : public Plugin {
    public:
        std::string_view name() const override { return "fs"; }

        bool handle(App& app, Invocation const& call, Responder responder) override
        {
            if (call.command == "read_text_file")
                read_text_file(app, call, std::move(responder));
            else if (call.command == "write_file")
                write_file(app, call, std::move(responder));
            else
                return false;
            return true;
        }

    private:
        void read_text_file(App& app, Invocation const& call, Responder responder)
        {
            auto args = call.json_args();
            if (!args)
                return responder.reject(args.error());
            auto path = args->is_object() ? args->find("path") : args->end();
            if (!args->is_object() || path == args->end() || !path->is_string())
                return responder.reject(arguments::invalid_text(call.command, "path", kExpectedText));

            app.run_on_worker([&app, &order = m_order, shown = path->get<std::string>(), responder = std::move(responder)] {
                auto target = fs_access::look_up_read(app.file_scope(), shown);
                if (!target)
                    return responder.reject(target.error());
                auto key = target->key;
                order.read(key, [shown, target = std::move(*target), responder] {
                    auto bytes = fs_access::read_from(target, shown);
                    if (!bytes)
                        return responder.reject(bytes.error());
                    responder.resolve_bytes(std::move(*bytes));
                });
            });
        }

        void write_file(App& app, Invocation const& call, Responder responder)
        {
            auto request = fs_access::parse_write_request(call);
            if (!request)
                return responder.reject(request.error());

            auto ticket = std::make_shared<fs_access::FileOrder::Ticket>(m_order.arrive());
            app.run_on_worker([&app, &order = m_order, ticket, request = std::move(*request), body = call.take_body(),
                                  responder = std::move(responder)]() mutable {
                auto target = fs_access::look_up_write(app.file_scope(), request.path);
                if (!target)
                    return responder.reject(target.error());
                auto key = target->key;
                order.write(std::move(*ticket), key,
                    [target = std::move(*target), request = std::move(request), body = std::move(body), responder](
                        fs_access::WriteTurn& turn) {
                        auto written = fs_access::write_to(target, request.path, body, request.options, &turn);
                        if (!written)
                            return responder.reject(written.error());
                        responder.resolve(nullptr);
                    });
            });
        }

        fs_access::FileOrder m_order;
    };

}

std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}
