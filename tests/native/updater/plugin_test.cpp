// The "updater" plug-in as the shell drives it: settings at start, then check, download,
// download_and_install and install, with pending updates and archives in the resource table and
// download events on the page's channel.

#include "context/app_context.h"
#include "shell/app.h"
#include "shell/bridge/testing.h"
#include "shell/plugins/updater/errors.h"
#include "shell/plugins/updater/release.h"
#include "shell/plugins/updater/settings.h"
#include "shell/plugins/updater/updater_plugin.h"
#include "support.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <stdexcept>
#include <thread>

using namespace kadenza;
using namespace kadenza::shell;
using namespace updater_test;
using nlohmann::json;
namespace fs = std::filesystem;
using Kind = TarEntry::Kind;

namespace {

// Just enough of the shell: a resource table, workers on threads, a main queue the test drains,
// and recorded channel events.
class FakeApp final : public App {
public:
    // The version the plug-in reads as current. It matches the last segment of kPath, so the
    // server answers a check that fills it in this way.
    FakeApp() { m_context.package.version = SemanticVersion::parse("0.1.1").value(); }
    ~FakeApp() override
    {
        // Worker threads run to their end before the fake is destroyed, so none keeps running
        // after it is gone.
        for (auto& t : m_workers)
            t.join();
    }

    context::AppContext const& context() const override { return m_context; }
    ResourceTable& resources() override { return m_resources; }
    // Throwing makes any use of a file scope or a dialog fail the test.
    FileScope& file_scope() override { throw std::logic_error("the updater uses no file scope"); }
    DialogBackend& dialogs() override { throw std::logic_error("the updater shows no dialog"); }
    GtkWindow* main_window() override { return nullptr; }
    void set_menu_bar(GtkWidget*) override { }

    // Work is only queued here. It runs when a test thread calls wait, which stands in for the
    // main loop.
    void run_on_main(std::function<void()> work) override
    {
        std::lock_guard lock(m_mutex);
        m_main.push_back(std::move(work));
    }
    // Each worker is its own thread, started at once and joined in the destructor.
    void run_on_worker(std::function<void()> work) override { m_workers.emplace_back(std::move(work)); }
    // Events are kept with their channel under the mutex, so events() can copy them while other
    // threads add more.
    void emit(PageId, std::uint32_t channel, json message) override
    {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(channel, std::move(message));
    }

    fs::path executable_path() const override { return executable; }
    std::vector<std::string> arguments() const override { return {}; }
    void exit(int) override { }

    // Runs main-thread work until the answer is there.
    Answer const& wait(CapturedAnswer& answer)
    {
        // Swaps the queue out under the lock and runs it outside the lock, so queued work can
        // queue more main work without deadlocking. The 1 ms sleep keeps the loop from spinning
        // while a worker or the server is busy.
        while (!answer.ready()) {
            std::deque<std::function<void()>> work;
            {
                std::lock_guard lock(m_mutex);
                work.swap(m_main);
            }
            for (auto& w : work)
                w();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return answer.wait();
    }

    // Returns a copy, so callers read it without holding the lock.
    std::vector<std::pair<std::uint32_t, json>> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    fs::path executable;

private:
    context::AppContext m_context {};
    ResourceTable m_resources;
    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_main;
    std::vector<std::pair<std::uint32_t, json>> m_events;
};

// The plug-in fills these placeholders in; kPath is the only expansion the test server routes, so
// any other filling finds no manifest.
constexpr char const* kTemplate = "/v1/kadenza/update/{{target}}/{{arch}}/{{current_version}}";
constexpr char const* kPath = "/v1/kadenza/update/darwin/x86_64/0.1.1";
// An arbitrary channel id; event_names checks that every event went to it.
constexpr std::uint32_t kChannel = 42;

std::vector<TarEntry> release(std::string const& version)
{
    return {
        { Kind::Directory, "Kadenza.app", "", 0755 },
        { Kind::Directory, "Kadenza.app/Contents", "", 0755 },
        { Kind::Directory, "Kadenza.app/Contents/MacOS", "", 0755 },
        { Kind::File, "Kadenza.app/Contents/MacOS/kadenza", "#!/bin/sh\necho " + version + "\n", 0755 },
        { Kind::File, "Kadenza.app/Contents/Info.plist", "<plist>" + version + "</plist>", 0644 },
    };
}

class UpdaterPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        key = make_minisign_key(dir.path(), "release");
        // Incompressible and large enough to arrive in more than one piece.
        std::string padding;
        // Each step multiplies and adds with 32-bit wraparound and keeps the top 8 bits. The fixed
        // seed 7 gives the same 200,000 bytes on every run.
        for (std::uint32_t x = 7; padding.size() < 200'000;)
            padding += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
        auto big = release("0.2.0");
        big.push_back({ Kind::File, "Kadenza.app/Contents/Resources.bin", padding, 0644 });
        archive = make_tar_gz(big);
        write_file(dir / "release.tar.gz", std::string(archive.begin(), archive.end()));
        // The manifest carries the Base64 of the whole minisign file, which the real tool made
        // over the archive as written to disk.
        signature = base64(minisign_sign(key, dir / "release.tar.gz", false));

        // Both handlers read `archive` and `manifest` when a request arrives, so a test can change
        // them after setup. Each handler first stops at the gate.
        server.routes().Get("/archive", [this](auto const&, httplib::Response& res) {
            pass_gate();
            res.set_content(std::string(archive.begin(), archive.end()), "application/gzip");
        });
        server.routes().Get(kPath, [this](auto const&, httplib::Response& res) {
            pass_gate();
            res.set_content(manifest.dump(), "application/json");
        });
        server.start();
        // The date has a fraction of .250, which a check reports as .25. The check only succeeds
        // if the plug-in picks this platform key for its target.
        manifest = { { "version", "v0.2.0" }, { "notes", "Faster export" }, { "pub_date", "2025-03-01T10:00:00.250+09:00" },
            { "platforms", { { "darwin-x86_64-app", { { "url", server.url("/archive") }, { "signature", signature } } } } } };

        // A bundle name with non-ASCII characters, so installs run on such a path; it holds the
        // 0.1.1 release that installs replace.
        bundle = dir / "Applications" / "Kadenza（SRT）.app";
        fs::create_directories(bundle / "Contents/MacOS");
        write_file(bundle / "Contents/MacOS/kadenza", "#!/bin/sh\necho 0.1.1\n");
        write_file(bundle / "Contents/Info.plist", "<plist>0.1.1</plist>");
        // The executable sits in the bundle's Contents/MacOS, as in a real app.
        app.executable = bundle / "Contents/MacOS/kadenza";
        // The temporary root the hooks point at; tests expect it to be empty after every install.
        fs::create_directories(dir / "tmp");
    }

    json settings(json endpoints = nullptr)
    {
        // Null means the single HTTPS endpoint of the test server.
        if (endpoints.is_null())
            endpoints = json::array({ server.url(kTemplate) });
        return { { "endpoints", endpoints }, { "pubkey", key.public_setting() }, { "windows", { { "installMode", "passive" } } } };
    }

    std::unique_ptr<Plugin> plugin(json entry = nullptr, UpdaterTestHooks hooks = {})
    {
        if (entry.is_null())
            entry = settings();
        // The test server's certificate comes from the test CA, which is added unless a test sets
        // its own.
        if (!hooks.extra_ca_pem)
            hooks.extra_ca_pem = test_certificates().ca_pem;
        hooks.temp_root = dir / "tmp";
        // Background jobs are only stored, so a test can see what is left before it calls
        // run_background.
        hooks.in_background = [this](std::function<void()> job) {
            std::lock_guard lock(background_mutex);
            background.push_back(std::move(job));
        };
        auto p = make_updater_plugin(std::move(hooks));
        // If setup fails, the failure is reported but the plug-in is still returned.
        auto ready = p->setup(app, &entry);
        EXPECT_TRUE(ready.has_value()) << ready.error();
        return p;
    }

    Answer call(Plugin& p, std::string const& command, json args = json::object(), PageId page = 0)
    {
        // Blocks, draining the main queue, until the answer is ready.
        return app.wait(*start(p, command, std::move(args), page));
    }

    std::shared_ptr<CapturedAnswer> start(Plugin& p, std::string const& command, json args, PageId page)
    {
        Invocation invocation;
        invocation.key = "plugin:updater|" + command;
        invocation.plugin = "updater";
        invocation.command = command;
        invocation.webview_label = "main";
        invocation.page = page;
        // The arguments travel as JSON text in the body bytes.
        std::string body = args.dump();
        invocation.body.assign(body.begin(), body.end());
        auto [responder, captured] = capture_responder();
        // handle returns whether the plug-in knows the command; the answer arrives later through
        // the captured responder.
        EXPECT_TRUE(p.handle(app, invocation, responder)) << command;
        return captured;
    }

    // While held, the server's answers wait at the gate; `arrived` counts the requests there.
    void pass_gate()
    {
        // Runs on a server thread. It counts itself in, wakes any wait_at_gate, then waits for as
        // long as the gate is held.
        std::unique_lock lock(gate.mutex);
        ++gate.arrived;
        gate.changed.notify_all();
        gate.changed.wait(lock, [this] { return !gate.held; });
    }
    void hold_gate(bool held)
    {
        std::lock_guard lock(gate.mutex);
        // notify_all wakes both requests parked in pass_gate and tests in wait_at_gate; each
        // rechecks its own condition.
        gate.held = held;
        gate.changed.notify_all();
    }
    void wait_at_gate(int arrived)
    {
        std::unique_lock lock(gate.mutex);
        // `arrived` only grows, so callers pass the count they saw before plus the number of new
        // requests.
        gate.changed.wait(lock, [&] { return gate.arrived >= arrived; });
    }

    struct {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        int arrived = 0;
    } gate;

    static std::string error_of(Answer const& a)
    {
        // Any answer that is not an error reads as "(no error)", so a comparison with an expected
        // message fails plainly.
        auto const* e = std::get_if<Answer::Error>(&a.value);
        return e ? e->message : "(no error)";
    }
    static json json_of(Answer const& a)
    {
        // An answer carries JSON either as text or as a value; both become a value, and anything
        // else becomes a string that matches no expectation.
        if (auto const* text = std::get_if<Answer::JsonText>(&a.value))
            return json::parse(text->text);
        auto const* j = std::get_if<json>(&a.value);
        return j ? *j : json("(not json)");
    }

    // Runs what the plug-in handed to the background so far; how many there were.
    std::size_t run_background()
    {
        // Swaps the jobs out under the lock and runs them outside it, so a job may queue another.
        std::vector<std::function<void()>> jobs;
        {
            std::lock_guard lock(background_mutex);
            jobs.swap(background);
        }
        for (auto& job : jobs)
            job();
        return jobs.size();
    }

    std::vector<std::string> event_names()
    {
        std::vector<std::string> names;
        for (auto const& [channel, event] : app.events()) {
            EXPECT_EQ(channel, kChannel);
            names.push_back(event["event"]);
        }
        return names;
    }

    TempDir dir;
    FakeApp app;
    HttpsServer server;
    MinisignKey key;
    Bytes archive;
    std::string signature;
    json manifest;
    fs::path bundle;
    std::mutex background_mutex;
    std::vector<std::function<void()>> background;
};

// The argument form the plug-in accepts as an event channel; events must come back on kChannel.
json channel_arg() { return { { "__kadenzaChannel", kChannel } }; }

}

TEST_F(UpdaterPluginTest, ChecksThenDownloadsAndInstallsWithEventsInOrder)
{
    auto p = plugin();
    EXPECT_EQ(p->name(), "updater");

    // The manifest's "v" prefix is dropped and .250 is trimmed to .25; rawJson is the manifest
    // unchanged.
    auto record = json_of(call(*p, "check"));
    ASSERT_TRUE(record.is_object()) << record.dump();
    EXPECT_EQ(record["currentVersion"], "0.1.1");
    EXPECT_EQ(record["version"], "0.2.0");
    EXPECT_EQ(record["date"], "2025-03-01T10:00:00.25+09:00");
    EXPECT_EQ(record["body"], "Faster export");
    EXPECT_EQ(record["rawJson"], manifest);
    auto rid = record["rid"].get<std::uint32_t>();
    // The rid names a PendingUpdate in the resource table.
    EXPECT_NE(app.resources().get<updater::PendingUpdate>(rid), nullptr);

    auto done = call(*p, "download_and_install", { { "rid", rid }, { "onEvent", channel_arg() } });
    EXPECT_EQ(json_of(done), nullptr) << error_of(done);

    auto names = event_names();
    ASSERT_GE(names.size(), 4u); // Started, at least two pieces, Finished
    EXPECT_EQ(names.front(), "Started");
    EXPECT_EQ(names.back(), "Finished");
    // Every event between the first and the last is Progress.
    EXPECT_TRUE(std::all_of(names.begin() + 1, names.end() - 1, [](auto const& n) { return n == "Progress"; }));
    // Started carries the full length of the archive as served.
    EXPECT_EQ(app.events().front().second["data"]["contentLength"], archive.size());

    EXPECT_EQ(read_text(bundle / "Contents/Info.plist"), "<plist>0.2.0</plist>");
    // Nothing is left in the temporary root once the install is done.
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    // The pending update stays registered.
    EXPECT_NE(app.resources().get<updater::PendingUpdate>(rid), nullptr);
}

TEST_F(UpdaterPluginTest, DownloadThenInstallReleasesTheBytesOnlyOnSuccess)
{
    auto p = plugin();
    auto rid = json_of(call(*p, "check"))["rid"].get<std::uint32_t>();
    // download answers with the resource id of the verified bytes, not with the bytes themselves.
    auto bytes = json_of(call(*p, "download", { { "rid", rid }, { "onEvent", channel_arg() } }));
    ASSERT_TRUE(bytes.is_number_unsigned()) << bytes.dump();
    auto bytes_rid = bytes.get<std::uint32_t>();

    // The bundle is gone for a moment: the install fails and the bytes stay for another try.
    fs::rename(bundle, dir / "aside.app");
    auto failed = call(*p, "install", { { "updateRid", rid }, { "bytesRid", bytes_rid } });
    // The message is the operating system's for a missing path.
    EXPECT_EQ(error_of(failed), "No such file or directory (os error 2)");
    fs::rename(dir / "aside.app", bundle);

    auto installed = call(*p, "install", { { "updateRid", rid }, { "bytesRid", bytes_rid } });
    EXPECT_EQ(json_of(installed), nullptr) << error_of(installed);
    EXPECT_EQ(read_text(bundle / "Contents/Info.plist"), "<plist>0.2.0</plist>");

    // A successful install consumes the bytes resource, so the same id is invalid the second time.
    auto again = call(*p, "install", { { "updateRid", rid }, { "bytesRid", bytes_rid } });
    EXPECT_EQ(error_of(again), updater::errors::invalid_resource(bytes_rid));
}

TEST_F(UpdaterPluginTest, InstallsOnlyIntoAnAppBundle)
{
    struct Case {
        char const* name;
        fs::path executable;
        fs::path reported; // the folder a check names as the bundle
    };
    // Each executable sits outside a real Contents/MacOS: in a plain folder, in MacOSX, or one
    // folder below MacOS.
    Case const cases[] = {
        { "a folder of programs", dir / "bin/kadenza", dir / "bin" },
        { "folders that only look like a bundle's", dir / "Tools/Contents/MacOSX/prog", dir / "Tools" },
        { "a bundle's folders further up", dir / "Tools/Contents/MacOS/bin/prog", dir / "Tools/Contents" },
    };
    for (auto const& c : cases) {
        fs::path folder = c.executable.parent_path();
        fs::create_directories(folder);
        write_file(c.executable, "#!/bin/sh\necho 0.1.1\n");
        // Files beside the program and in the reported folder show that a refused install touches
        // nothing there.
        write_file(folder / "other-program", "not ours");
        write_file(c.reported / "beside", "not ours either");
        app.executable = c.executable;
        auto p = plugin();

        auto record = json_of(call(*p, "check"));
        ASSERT_TRUE(record.is_object()) << c.name << ": " << record.dump();
        EXPECT_EQ(record["version"], "0.2.0") << c.name;
        auto rid = record["rid"].get<std::uint32_t>();
        auto pending = app.resources().get<updater::PendingUpdate>(rid);
        ASSERT_NE(pending, nullptr);
        // The check still names a folder and still offers the update; the refusal comes only when
        // installing.
        EXPECT_EQ(pending->bundle_path, c.reported) << c.name;
        EXPECT_EQ(
            error_of(call(*p, "download_and_install", { { "rid", rid }, { "onEvent", channel_arg() } })), updater::errors::kNoExtractPath)
            << c.name;
        // Downloading works even where installing cannot.
        auto bytes = json_of(call(*p, "download", { { "rid", rid }, { "onEvent", channel_arg() } }));
        ASSERT_TRUE(bytes.is_number_unsigned()) << bytes.dump();
        EXPECT_EQ(error_of(call(*p, "install", { { "updateRid", rid }, { "bytesRid", bytes } })), updater::errors::kNoExtractPath)
            << c.name;

        EXPECT_EQ(read_text(folder / "other-program"), "not ours") << c.name;
        EXPECT_EQ(read_text(c.reported / "beside"), "not ours either") << c.name;
        EXPECT_EQ(read_text(c.executable), "#!/bin/sh\necho 0.1.1\n") << c.name;
        EXPECT_FALSE(fs::exists(c.reported / "Contents/Info.plist")) << c.name;
        // The refused installs leave nothing in the temporary root.
        EXPECT_TRUE(fs::is_empty(dir / "tmp")) << c.name;
    }
}

TEST_F(UpdaterPluginTest, EachOfferedCheckRegistersANewUpdate)
{
    auto p = plugin();
    auto first = json_of(call(*p, "check"))["rid"];
    auto second = json_of(call(*p, "check"))["rid"];
    // Each check that offers an update registers a new resource.
    EXPECT_NE(first, second);

    // With the served version equal to the current one, check answers null.
    manifest["version"] = "0.1.1";
    EXPECT_EQ(json_of(call(*p, "check")), nullptr);
}

TEST_F(UpdaterPluginTest, RefusesBadCalls)
{
    auto p = plugin();
    auto rid = json_of(call(*p, "check"))["rid"].get<std::uint32_t>();
    struct Case {
        std::string command;
        json args;
        std::string error;
    };
    // Resources are typed: a pending update's rid passed as bytesRid is refused as invalid.
    // Argument errors name the argument, the command and what was expected.
    Case const cases[] = {
        { "download_and_install", { { "rid", 999 }, { "onEvent", channel_arg() } }, "resource id 999 is invalid" },
        { "download", { { "onEvent", channel_arg() } }, "invalid args `rid` for command `download`: missing field `rid`" },
        { "download", { { "rid", rid } }, "invalid args `onEvent` for command `download`: expected an event channel" },
        { "download", { { "rid", "1" }, { "onEvent", channel_arg() } },
            "invalid args `rid` for command `download`: invalid type: string \"1\", expected a resource id" },
        { "install", { { "updateRid", rid }, { "bytesRid", rid } }, "resource id " + std::to_string(rid) + " is invalid" },
        { "install", { { "updateRid", 999 }, { "bytesRid", 1 } }, "resource id 999 is invalid" },
        { "check", { { "allowDowngrades", "yes" } },
            "invalid args `allowDowngrades` for command `check`: invalid type: string \"yes\", expected a boolean" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(error_of(call(*p, c.command, c.args)), c.error) << c.command << " " << c.args.dump();

    // An unknown command is not handled at all: handle returns false instead of answering with an
    // error.
    Invocation unknown;
    unknown.command = "uninstall";
    auto [responder, captured] = capture_responder();
    EXPECT_FALSE(p->handle(app, unknown, responder));
}

TEST_F(UpdaterPluginTest, AFailedDownloadLeavesThePendingUpdateForAnotherTry)
{
    auto p = plugin();
    auto rid = json_of(call(*p, "check"))["rid"].get<std::uint32_t>();
    auto good = archive;
    // The served bytes change after the check, so the signature from the manifest no longer
    // matches them.
    archive[archive.size() / 2] ^= 0xff;
    EXPECT_EQ(
        error_of(call(*p, "download_and_install", { { "rid", rid }, { "onEvent", channel_arg() } })), updater::errors::kVerificationFailed);
    // A failed verification installs nothing.
    EXPECT_EQ(read_text(bundle / "Contents/Info.plist"), "<plist>0.1.1</plist>");
    archive = good;
    // The same rid works again once the served bytes are restored.
    EXPECT_EQ(json_of(call(*p, "download_and_install", { { "rid", rid }, { "onEvent", channel_arg() } })), nullptr);
    EXPECT_EQ(read_text(bundle / "Contents/Info.plist"), "<plist>0.2.0</plist>");
}

TEST_F(UpdaterPluginTest, NoSettingLoosensTransportSecurity)
{
    std::string const unreadable(updater::kSettingsUnreadable);
    struct Case {
        std::string name;
        json entry; // null: no entry at all
        std::string error;
    };
    json http_endpoint = settings(json::array({ "http://updates.example.com/v1/kadenza/update/{{target}}/{{arch}}/{{current_version}}" }));
    json insecure_allowed = http_endpoint;
    insecure_allowed["dangerousInsecureTransportProtocol"] = true;
    json dashed = http_endpoint;
    dashed["dangerous-insecure-transport-protocol"] = true;
    json bad_mode = settings();
    bad_mode["windows"]["installMode"] = "silent";
    json bad_switch = settings();
    bad_switch["dangerousAcceptInvalidCerts"] = "yes";
    json no_key = settings();
    no_key.erase("pubkey");

    // Neither spelling of the insecure-transport switch lets an http endpoint through, and every
    // error starts with kSettingsUnreadable.
    Case const cases[] = {
        { "no entry", nullptr, unreadable + "there is no \"updater\" entry" },
        { "http endpoint", http_endpoint, unreadable + std::string(updater::kInsecureEndpoint) },
        { "http endpoint, insecure transport allowed", insecure_allowed, unreadable + std::string(updater::kInsecureEndpoint) },
        { "http endpoint, dashed switch", dashed, unreadable + std::string(updater::kInsecureEndpoint) },
        { "endpoint not a URL", settings(json::array({ "updates" })), unreadable + "relative URL without a base" },
        { "unknown install mode", bad_mode, unreadable + "unknown variant `silent`, expected one of `basicUi`, `quiet`, `passive`" },
        { "switch not a boolean", bad_switch, unreadable + "invalid type: string \"yes\", expected a boolean" },
        { "no public key", no_key, unreadable + "missing field `pubkey`" },
    };
    for (auto const& c : cases) {
        auto p = make_updater_plugin();
        // Made without hooks, so only the checks on the settings themselves are exercised.
        auto result = p->setup(app, c.entry.is_null() ? nullptr : &c.entry);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }

    // The certificate switches are read, and certificates and host names are still checked.
    HttpsServer wrong_host(HttpsServer::Certificate::WrongHost);
    // This server's certificate does not match its host name.
    wrong_host.routes().Get(kPath, [this](auto const&, httplib::Response& res) { res.set_content(manifest.dump(), "application/json"); });
    wrong_host.start();
    json loose = settings(json::array({ wrong_host.url(kTemplate) }));
    // Both certificate switches are set, one in each spelling.
    loose["dangerousAcceptInvalidCerts"] = true;
    loose["dangerous-accept-invalid-hostnames"] = true;
    auto p = plugin(loose);
    // The request fails and the server records none, so the connection is dropped before any HTTP
    // request is sent.
    EXPECT_EQ(error_of(call(*p, "check")), "error sending request for url (" + wrong_host.url(kPath) + ")");
    EXPECT_TRUE(wrong_host.requests().empty());

    // An empty endpoint list passes setup; only a check reports it.
    auto empty = plugin(settings(json::array()));
    EXPECT_EQ(error_of(call(*empty, "check")), updater::errors::kNoEndpoints);
}

TEST_F(UpdaterPluginTest, TestHooksReplaceEndpointsAndBundle)
{
    fs::path elsewhere = dir / "Elsewhere.app";
    fs::create_directories(elsewhere);
    UpdaterTestHooks hooks;
    hooks.endpoints = std::vector<std::string> { server.url(kTemplate) };
    hooks.bundle_path = elsewhere;
    // The endpoint in the settings is never used; the hooks' endpoints and bundle path replace it.
    auto p = plugin(settings(json::array({ "https://updates.invalid/{{target}}" })), hooks);
    auto rid = json_of(call(*p, "check"))["rid"].get<std::uint32_t>();
    EXPECT_EQ(json_of(call(*p, "download_and_install", { { "rid", rid }, { "onEvent", channel_arg() } })), nullptr);
    EXPECT_EQ(read_text(elsewhere / "Contents/Info.plist"), "<plist>0.2.0</plist>");
    // The bundle beside the executable stays at 0.1.1.
    EXPECT_EQ(read_text(bundle / "Contents/Info.plist"), "<plist>0.1.1</plist>");

    UpdaterTestHooks plain;
    // Endpoints from hooks are held to the same HTTPS rule and refused at setup.
    plain.endpoints = std::vector<std::string> { "http://127.0.0.1/" };
    auto refused = make_updater_plugin(plain);
    json entry = settings();
    EXPECT_EQ(refused->setup(app, &entry).error(), std::string(updater::kSettingsUnreadable) + std::string(updater::kInsecureEndpoint));
}

TEST_F(UpdaterPluginTest, RemovesWhatEarlierInstallsLeftOnceStartedAndAfterEachInstall)
{
    // Working folders that earlier installs left, in the temporary folder and beside the bundle.
    std::vector<fs::path> const left = { dir / "tmp/kadenza-release-Ab12Cd", dir / "Applications/.kadenza-previous-Ef34Gh" };
    auto leave = [&] {
        fs::create_directories(left[0] / "Contents/MacOS");
        fs::create_directories(left[1] / "replaced_app/Contents");
    };
    // Counts how many of the two leftover folders still exist.
    auto still_there = [&] { return std::ranges::count_if(left, [](auto const& p) { return fs::exists(p); }); };

    leave();
    // Starting the plug-in hands exactly one cleanup job to the background.
    auto p = plugin();
    // Handed to the background as the plug-in starts, not done while it starts.
    EXPECT_EQ(still_there(), 2);
    EXPECT_EQ(run_background(), 1u);
    EXPECT_EQ(still_there(), 0);

    leave();
    auto rid = json_of(call(*p, "check"))["rid"].get<std::uint32_t>();
    EXPECT_EQ(json_of(call(*p, "download_and_install", { { "rid", rid }, { "onEvent", channel_arg() } })), nullptr);
    EXPECT_EQ(read_text(bundle / "Contents/Info.plist"), "<plist>0.2.0</plist>");
    // The install itself leaves the leftovers alone and queues one new cleanup job after it.
    EXPECT_EQ(still_there(), 2);
    EXPECT_EQ(run_background(), 1u);
    EXPECT_EQ(still_there(), 0);
}

// A check or download of a page that is gone by the time it ends registers nothing: the number it
// answers (to nobody) names no resource of the page loaded since.
TEST_F(UpdaterPluginTest, WorkEndingAfterItsPageIsGoneRegistersNothing)
{
    struct Case {
        char const* command;
        bool needs_update;
    };
    for (auto const& c : { Case { "check", false }, Case { "download", true } }) {
        SCOPED_TRACE(c.command);
        auto p = plugin();
        // Resources registered from here on belong to page 1.
        app.resources().begin_page(1);
        json args = json::object();
        if (c.needs_update) {
            // For download, a pending update registered on page 1 is needed first.
            auto record = call(*p, "check", json::object(), 1);
            ASSERT_TRUE(json_of(record).is_object()) << error_of(record);
            args = { { "rid", json_of(record)["rid"] }, { "onEvent", channel_arg() } };
        }
        // The count before the command, so wait_at_gate waits for this command's own request.
        int before = gate.arrived;
        hold_gate(true);
        auto answer = start(*p, c.command, args, 1);
        // The request is parked at the server, so the command has not ended when the page changes.
        wait_at_gate(before + 1);
        // Page 2 replaces page 1 while the command is still running.
        app.resources().begin_page(2);
        hold_gate(false);
        // The late answer still carries a number, either as the check's rid or as the download's
        // id.
        auto late = json_of(app.wait(*answer));
        ASSERT_TRUE(late.is_number_unsigned() || late.is_object()) << late.dump();
        auto rid = (late.is_object() ? late["rid"] : late).get<std::uint32_t>();
        // What the late number would be: a pending update to download, or bytes to install.
        Answer use = c.needs_update
            ? call(*p, "install", { { "updateRid", json_of(call(*p, "check", json::object(), 2))["rid"] }, { "bytesRid", rid } }, 2)
            : call(*p, "download", { { "rid", rid }, { "onEvent", channel_arg() } }, 2);
        // Neither a download of the late check's rid nor an install of the late download's bytes
        // finds a resource on page 2.
        EXPECT_EQ(error_of(use), updater::errors::invalid_resource(rid));
    }
}
