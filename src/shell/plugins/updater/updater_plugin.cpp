/*
 * Serves the page's updater commands by wrapping one shared, immutable Updater built in setup from
 * the settings, the package version and any test hooks. handle sends each command to a method that
 * reads and checks its arguments on the calling thread, rejecting early, and then runs the
 * blocking work on a worker; each worker holds its own copy of the Updater pointer. State that
 * lasts between calls lives in the page's resource table: check registers a PendingUpdate,
 * download registers a VerifiedArchive, and install takes both ids. The expected orders are check,
 * download, install, or check then download_and_install.
 */
#include "shell/plugins/updater/updater_plugin.h"

#include "context/app_context.h"
#include "shell/app.h"
#include "shell/plugins/updater/errors.h"
#include "shell/plugins/updater/settings.h"
#include "shell/plugins/updater/updater.h"

namespace kadenza::shell {

namespace {

    using nlohmann::json;
    using updater::PendingUpdate;

    // The executable a test's bundle is taken to hold when the running one lies in no bundle.
    std::filesystem::path const kTestBundleExecutable = "Contents/MacOS/kadenza";

    // Archive bytes whose signature verified, kept for a later install.
    struct VerifiedArchive {
        std::vector<std::uint8_t> bytes;
    };

    // A non-object `args` is treated as having no such field, so it gets the "missing field" error
    // rather than a type error.
    std::expected<ResourceId, std::string> read_rid(json const& args, char const* field, std::string_view command)
    {
        auto it = args.is_object() ? args.find(field) : args.end();
        if (it == args.end())
            return std::unexpected(updater::errors::invalid_args(field, command, "missing field `" + std::string(field) + "`"));
        auto rid = id_from_json<ResourceId>(*it);
        if (!rid)
            return std::unexpected(updater::errors::invalid_args(field, command, updater::invalid_type(*it, "a resource id")));
        return *rid;
    }

    // m_updater stays null until setup succeeds; each command rejects when it is null instead of
    // failing.
    class UpdaterPlugin final : public Plugin {
    public:
        explicit UpdaterPlugin(UpdaterTestHooks hooks)
            : m_hooks(std::move(hooks))
        {
        }

        std::string_view name() const override { return "updater"; }

        // A settings error is passed back unchanged and leaves the plug-in without an Updater.
        std::expected<void, std::string> setup(App& app, json const* entry) override
        {
            auto settings = updater::read_updater_settings(entry);
            if (!settings)
                return std::unexpected(settings.error());

            updater::UpdaterConfig config;
            config.endpoints = std::move(settings->endpoints);
            // Test endpoints replace the configured list entirely rather than adding to it. Each
            // one must pass read_endpoint, and the first that fails aborts setup with the
            // settings-unreadable prefix.
            if (m_hooks.endpoints) {
                config.endpoints.clear();
                for (auto const& text : *m_hooks.endpoints) {
                    auto url = updater::read_endpoint(text);
                    if (!url)
                        return std::unexpected(std::string(updater::kSettingsUnreadable) + url.error());
                    config.endpoints.push_back(std::move(*url));
                }
            }
            config.pubkey = std::move(settings->pubkey);
            config.current_version = app.context().package.version;

            // Without a test mover, the administrator step posts its work to the main thread
            // through app.run_on_main. The lambda holds `app` by reference, so the App must
            // outlive this mover.
            std::shared_ptr<updater::AdminMover> admin = m_hooks.admin;
            if (!admin)
                admin
                    = std::make_shared<updater::ShellAdminMover>([&app](std::function<void()> work) { app.run_on_main(std::move(work)); });
            updater::InstallSettings install;
            install.temp_root = m_hooks.temp_root;
            install.admin = std::move(admin);
            // A test hook replaces the background runner; otherwise run_in_background is used.
            install.in_background = m_hooks.in_background ? m_hooks.in_background : updater::run_in_background;
            // What earlier installs left goes once the application runs, without holding up its start.
            if (auto bundle = installed_bundle(app))
                updater::start_removing_abandoned_working_folders(*bundle, install);
            // The Updater is shared as const, so workers may use it concurrently. Each worker
            // copies the pointer, so a later setup that replaces m_updater leaves running work on
            // the old instance.
            m_updater = std::make_shared<updater::Updater const>(
                std::move(config), updater::HttpClient(m_hooks.extra_ca_pem), std::move(install));
            return {};
        }

        // Any other command returns false and leaves the responder untouched.
        bool handle(App& app, Invocation const& call, Responder responder) override
        {
            if (call.command == "check")
                check(app, call, std::move(responder));
            else if (call.command == "download" || call.command == "download_and_install")
                download(app, call, std::move(responder));
            else if (call.command == "install")
                install(app, call, std::move(responder));
            else
                return false;
            return true;
        }

    private:
        // The bundle that installs replace, where the running executable lies in one.
        std::optional<std::filesystem::path> installed_bundle(App& app) const
        {
            // A test bundle path wins even when the executable lies in a real bundle.
            if (m_hooks.bundle_path)
                return m_hooks.bundle_path;
            // Both checks must pass: the executable has to lie inside a bundle, and
            // bundle_path_for has to succeed. If either fails there is nothing to clean up.
            if (!updater::executable_in_bundle(app.executable_path()))
                return std::nullopt;
            auto bundle = updater::bundle_path_for(app.executable_path());
            return bundle ? std::optional(*bundle) : std::nullopt;
        }

        // Argument errors are rejected right away on the calling thread; only the network and file
        // work goes to the worker.
        void check(App& app, Invocation const& call, Responder responder)
        {
            auto args = call.json_args();
            if (!args)
                return responder.reject(args.error());
            auto options = updater::CheckOptions::from_args(*args, call.command);
            if (!options)
                return responder.reject(options.error());

            app.run_on_worker([&app, updater = m_updater, bundle_override = m_hooks.bundle_path, options = std::move(*options),
                                  page = call.page, responder = std::move(responder)] {
                // A missing Updater and an empty endpoint list are both reported to the page as
                // "no endpoints".
                if (!updater)
                    return responder.reject(std::string(updater::errors::kNoEndpoints));
                if (updater->config().endpoints.empty())
                    return responder.reject(std::string(updater::errors::kNoEndpoints));
                // Without the test hook the bundle comes from the running executable's path, and
                // failing to find it rejects the check.
                auto bundle = bundle_override ? std::expected<std::filesystem::path, std::string>(*bundle_override)
                                              : updater::bundle_path_for(app.executable_path());
                if (!bundle)
                    return responder.reject(bundle.error());
                // With a test bundle and an executable outside any bundle, the release is expected
                // to hold kTestBundleExecutable.
                auto executable = updater::executable_in_bundle(app.executable_path());
                if (bundle_override && !executable)
                    executable = kTestBundleExecutable;

                auto offered = updater->check(options, *bundle, std::move(executable));
                if (!offered)
                    return responder.reject(offered.error());
                // No release on offer resolves to null rather than rejecting.
                if (!*offered)
                    return responder.resolve(nullptr);

                // The record is made before the update is registered, so a failed check registers nothing.
                auto pending = std::make_shared<PendingUpdate>(std::move(**offered));
                if (auto probe = updater::update_record(0, *pending); !probe)
                    return responder.reject(probe.error());
                // The update is owned by the page's resource table; its id goes into the record
                // the page receives.
                ResourceId rid = app.resources().add_for(page, pending);
                auto record = updater::update_record(rid, *pending);
                if (!record)
                    return responder.reject(record.error());
                responder.resolve_json_text(record->dump());
            });
        }

        // Serves both download commands; `and_install` decides whether the verified bytes are kept
        // or installed at once.
        void download(App& app, Invocation const& call, Responder responder)
        {
            auto args = call.json_args();
            if (!args)
                return responder.reject(args.error());
            auto rid = read_rid(*args, "rid", call.command);
            if (!rid)
                return responder.reject(rid.error());

            // onEvent is required. A missing argument and one that Channel::from_arg cannot read
            // both give the same rejection.
            auto channel_arg = args->find("onEvent");
            std::optional<Channel> channel = channel_arg == args->end() ? std::nullopt : Channel::from_arg(app, *channel_arg);
            if (!channel)
                return responder.reject(updater::errors::invalid_args("onEvent", call.command, "expected an event channel"));

            updater::DownloadOverrides overrides;
            // A null headers value counts as absent, so the check's headers stay in force.
            if (auto headers = args->find("headers"); headers != args->end() && !headers->is_null()) {
                auto read = updater::read_headers(*headers, call.command);
                if (!read)
                    return responder.reject(read.error());
                overrides.headers = std::move(*read);
            }
            if (auto timeout = args->find("timeout"); timeout != args->end() && !timeout->is_null()) {
                // The value must be a non-negative integer before it is read as unsigned: -5 and
                // 1.5 are both rejected.
                if (!timeout->is_number_integer() || timeout->get<std::int64_t>() < 0)
                    return responder.reject(updater::errors::invalid_args(
                        "timeout", call.command, updater::invalid_type(*timeout, "a whole number of milliseconds")));
                overrides.timeout_ms = timeout->get<std::uint64_t>();
            }

            // The update is looked up before the worker starts. A closed id, or one holding
            // another type, is rejected as an invalid resource.
            auto pending = app.resources().get<PendingUpdate>(*rid);
            if (!pending || !m_updater)
                return responder.reject(updater::errors::invalid_resource(*rid));

            bool and_install = call.command == "download_and_install";
            // The download works on its own copy; the registered update stays as it was.
            app.run_on_worker([&app, updater = m_updater, update = *pending, overrides = std::move(overrides), channel = *channel,
                                  and_install, page = call.page, responder = std::move(responder)] {
                // Each download event is serialised and sent on the page's channel as it arrives.
                auto archive = updater->download(
                    update, overrides, [&channel](nlohmann::ordered_json event) { channel.send_json_text(event.dump()); });
                if (!archive)
                    return responder.reject(archive.error());
                if (!and_install) {
                    // The verified bytes are registered under the page, and the page gets their id
                    // to pass to install as bytesRid.
                    ResourceId bytes = app.resources().add_for(page, std::make_shared<VerifiedArchive>(std::move(*archive)));
                    return responder.resolve(bytes);
                }
                // On this path the bytes are installed straight away and never registered.
                if (auto installed = updater->install(update, *archive); !installed)
                    return responder.reject(installed.error());
                responder.resolve(nullptr);
            });
        }

        // Takes the update from check (updateRid) and the bytes from download (bytesRid); both
        // must still be registered.
        void install(App& app, Invocation const& call, Responder responder)
        {
            auto args = call.json_args();
            if (!args)
                return responder.reject(args.error());
            auto update_rid = read_rid(*args, "updateRid", call.command);
            if (!update_rid)
                return responder.reject(update_rid.error());
            auto bytes_rid = read_rid(*args, "bytesRid", call.command);
            if (!bytes_rid)
                return responder.reject(bytes_rid.error());
            auto pending = app.resources().get<PendingUpdate>(*update_rid);
            if (!pending || !m_updater)
                return responder.reject(updater::errors::invalid_resource(*update_rid));
            auto archive = app.resources().get<VerifiedArchive>(*bytes_rid);
            if (!archive)
                return responder.reject(updater::errors::invalid_resource(*bytes_rid));

            app.run_on_worker([&app, updater = m_updater, pending, archive, bytes_rid = *bytes_rid, responder = std::move(responder)] {
                if (auto installed = updater->install(*pending, archive->bytes); !installed)
                    return responder.reject(installed.error());
                // The archive's id is closed only after a successful install, so a failed install
                // leaves the bytes for a retry. The pending update stays registered.
                app.resources().close(bytes_rid);
                responder.resolve(nullptr);
            });
        }

        UpdaterTestHooks m_hooks;
        std::shared_ptr<updater::Updater const> m_updater;
    };

}

// Production form with no test hooks, so every default in setup applies.
std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(UpdaterTestHooks {}); }

std::unique_ptr<Plugin> make_updater_plugin(UpdaterTestHooks hooks) { return std::make_unique<UpdaterPlugin>(std::move(hooks)); }

}
