// The check and the download against a real local HTTPS server, with archives signed by the real
// minisign tool.

#include "common/bounded_json.h"
#include "shell/plugins/updater/errors.h"
#include "shell/plugins/updater/updater.h"
#include "support.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

using namespace kadenza::updater;
using namespace updater_test;
using kadenza::SemanticVersion;
using nlohmann::json;

namespace {

// The updater fills in the template's placeholders; kPath is what the template becomes in these
// tests for current version 0.1.1.
constexpr char const* kTemplate = "/v1/kadenza/update/{{target}}/{{arch}}/{{current_version}}";
constexpr char const* kPath = "/v1/kadenza/update/darwin/x86_64/0.1.1";

// Each test gets a fresh folder, HTTPS server and signing key. The small archive is written and
// signed once in SetUp.
class Exchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        key = make_minisign_key(dir.path(), "release");
        archive_path = dir / "Kadenza.app.tar.gz";
        write_file(archive_path, "pretend archive bytes\n");
        archive = read_file(archive_path);
        // The signature is stored base64-encoded, the form the manifest carries.
        signature = base64(minisign_sign(key, archive_path, false));
    }

    void serve_json(std::string const& path, json const& body, int status = 200)
    {
        // Body and status are captured by value, so the handler stays valid after this returns.
        server.routes().Get(path, [body, status](httplib::Request const&, httplib::Response& res) {
            res.status = status;
            res.set_content(body.dump(), "application/json");
        });
    }

    void serve_status(std::string const& path, int status)
    {
        server.routes().Get(path, [status](httplib::Request const&, httplib::Response& res) {
            res.status = status;
            res.set_content("nothing here", "text/plain");
        });
    }

    json manifest(std::string version = "0.2.0")
    {
        // The only platform entry is darwin-x86_64-app, pointing at the server's /archive with the
        // signature from SetUp.
        return { { "version", version }, { "notes", "Faster export" }, { "pub_date", "2025-03-01T10:00:00+09:00" },
            { "platforms", { { "darwin-x86_64-app", { { "url", server.url("/archive") }, { "signature", signature } } } } } };
    }

    // With no endpoints given it uses the template on this server. The client trusts the test
    // authority, so the server's certificate passes.
    Updater updater(std::vector<std::string> endpoints = {}, std::string current = "0.1.1")
    {
        if (endpoints.empty())
            endpoints = { server.url(kTemplate) };
        UpdaterConfig config;
        for (auto const& e : endpoints)
            config.endpoints.push_back(Url::parse(e).value());
        config.pubkey = key.public_setting();
        config.current_version = SemanticVersion::parse(current).value();
        return Updater(std::move(config), HttpClient(test_certificates().ca_pem), InstallSettings {});
    }

    // "ok:<version>", "null" or the error text.
    std::string check(Updater const& u, json options = json::object())
    {
        // Option errors come back before any request is sent.
        auto parsed = CheckOptions::from_args(options, "check");
        if (!parsed)
            return parsed.error();
        auto result = u.check(*parsed, dir.path(), "Contents/MacOS/kadenza");
        if (!result)
            return result.error();
        // A successful check holds an optional update; an empty one means nothing newer and is
        // shown as null.
        return *result ? "ok:" + (*result)->version.to_string() : "null";
    }

    TempDir dir;
    HttpsServer server;
    MinisignKey key;
    std::filesystem::path archive_path;
    Bytes archive;
    std::string signature;
};

}

TEST_F(Exchange, NoContentEndsTheCheckAtOnce)
{
    // A 204 from the first endpoint ends the check with no update, so /second is never asked.
    serve_status(kPath, 204);
    serve_json("/second", manifest());
    server.start();
    EXPECT_EQ(check(updater({ server.url(kTemplate), server.url("/second") })), "null");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Exchange, EndpointsThatGiveNoManifest)
{
    serve_status(kPath, 404);
    server.routes().Get("/not-json", [](auto const&, httplib::Response& res) { res.set_content("<html>", "text/html"); });
    serve_json("/good", manifest());
    serve_json("/bad-manifest", json { { "version", "V1.0.0" } });
    server.start();
    // closed_port yields a port with nothing listening, so connecting there fails.
    int closed = closed_port();
    std::string unreachable = "https://127.0.0.1:" + std::to_string(closed) + "/v1/kadenza/update/darwin/x86_64/0.1.1";

    // A 404 alone leaves no manifest and gives the no-release error.
    EXPECT_EQ(check(updater()), errors::kNoReleaseJson);
    EXPECT_EQ(check(updater({ unreachable })), "error sending request for url (" + unreachable + ")");
    // A failure before any status is remembered; a later 404 does not replace it.
    EXPECT_EQ(check(updater({ unreachable, server.url(kTemplate) })), "error sending request for url (" + unreachable + ")");
    // An unreadable body fails the whole check, even with a good endpoint after it.
    EXPECT_EQ(check(updater({ server.url("/not-json"), server.url("/good") })),
        "error decoding response body for url (" + server.url("/not-json") + ")");
    // A manifest that cannot be read is remembered, and forgotten once another endpoint gives one.
    EXPECT_EQ(check(updater({ server.url("/bad-manifest") })), "unexpected character 'V' while parsing major version number");
    // The unreadable manifest's error is kept past the unreachable endpoint and dropped when /good
    // answers.
    EXPECT_EQ(check(updater({ server.url("/bad-manifest"), unreachable, server.url("/good") })), "ok:0.2.0");
}

TEST_F(Exchange, RefusesAManifestNestedDeeperThanTheLimit)
{
    // A valid manifest with one more key, nested `levels` arrays deep (the manifest itself is one level).
    auto nested = [&](int levels) {
        // Drops the closing brace of the dumped manifest and appends the extra key; with 2 levels
        // the text ends in ,"extra":[[]]}.
        std::string text = manifest().dump();
        text.pop_back();
        return text + ",\"extra\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    // 100,000 levels is far past the limit, while kMaxJsonDepth - 1 arrays plus the manifest
    // object reach it exactly.
    for (auto [path, levels] : { std::pair { "/deep", 100'000 }, std::pair { "/at-the-limit", kadenza::kMaxJsonDepth - 1 } }) {
        std::string body = nested(levels);
        server.routes().Get(path, [body](auto const&, httplib::Response& res) { res.set_content(body, "application/json"); });
    }
    server.start();
    EXPECT_EQ(check(updater({ server.url("/deep") })), "error decoding response body for url (" + server.url("/deep") + ")");
    EXPECT_EQ(check(updater({ server.url("/at-the-limit") })), "ok:0.2.0");
}

TEST_F(Exchange, JudgesTheOfferedVersion)
{
    struct Case {
        json manifest;
        std::string outcome;
    };
    auto with = [&](std::string version) { return manifest(version); };
    json named = manifest();
    named.erase("version");
    named["name"] = "v0.3.0";
    json no_keys = with("0.1.1");
    // Only a windows-x86_64 entry is left, so neither fallback key for this platform is found.
    no_keys["platforms"] = { { "windows-x86_64", no_keys["platforms"]["darwin-x86_64-app"] } };

    // A leading v is dropped, even twice, but V is not, and name stands in for a missing version.
    // The same version, a pre-release of it and an older version give null. A newer pre-release
    // and the current version with build metadata are offered.
    Case const cases[] = {
        { with("v0.2.0"), "ok:0.2.0" },
        { with("vv0.2.0"), "ok:0.2.0" },
        { with("V0.2.0"), "unexpected character 'V' while parsing major version number" },
        { named, "ok:0.3.0" },
        { with("0.1.1"), "null" },
        { with("0.1.1-rc.1"), "null" },
        { with("0.2.0-beta.1"), "ok:0.2.0-beta.1" },
        { with("0.1.1+build.2"), "ok:0.1.1+build.2" },
        { with("0.1.0"), "null" },
        { no_keys,
            "None of the fallback platforms `[\"darwin-x86_64-app\", \"darwin-x86_64\"]` were found in the response `platforms` object" },
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        serve_json("/case/" + std::to_string(i), cases[i].manifest);
    serve_json("/downgrade", with("0.1.0"));
    server.start();
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(check(updater({ server.url("/case/" + std::to_string(i)) })), cases[i].outcome) << cases[i].manifest.dump();
    // allowDowngrades turns the older offer into an update.
    EXPECT_EQ(check(updater({ server.url("/downgrade") }), { { "allowDowngrades", true } }), "ok:0.1.0");
}

// The manifest gives url and signature at the top level instead of under platforms, and the check
// still accepts it.
TEST_F(Exchange, KeepsWhatTheInstallNeeds)
{
    server.start();
    json top_level = { { "version", "0.2.0" }, { "url", server.url("/top") }, { "signature", "c2ln" } };
    serve_json(kPath, top_level);
    auto u = updater();
    // The first value() unwraps the check result, and the second unwraps the update it found.
    auto pending = u.check(CheckOptions {}, dir / "Kadenza.app", "Contents/MacOS/kadenza").value().value();
    EXPECT_EQ(pending.download_url.to_string(), server.url("/top"));
    EXPECT_EQ(pending.signature, "c2ln");
    EXPECT_EQ(pending.bundle_path, dir / "Kadenza.app");
    EXPECT_EQ(pending.executable, std::filesystem::path("Contents/MacOS/kadenza"));
    EXPECT_EQ(pending.current_version.to_string(), "0.1.1");
    EXPECT_EQ(pending.raw_json, top_level);
    auto record = update_record(3, pending).value();
    // The manifest had no pub_date or notes, so the record's date and body are null.
    EXPECT_EQ(record["date"], nullptr);
    EXPECT_EQ(record["body"], nullptr);
}

TEST_F(Exchange, SendsTheExpectedRequest)
{
    server.start();
    auto entry = json { { "url", server.url("/archive") }, { "signature", "c2ln" } };
    serve_json(kPath, manifest());
    // Routes are regular expressions, so the dots and the plus are escaped to match literally.
    serve_json("/v1/kadenza/update/darwin/x86_64/1\\.0\\.0\\+build", manifest("2.0.0"));
    serve_json("/v1/kadenza/update/linux/x86_64/0.1.1", json { { "version", "0.2.0" }, { "platforms", { { "linux-x86_64", entry } } } });
    serve_json("/v1/kadenza/update/custom/x86_64/0.1.1", json { { "version", "0.2.0" }, { "platforms", { { "custom", entry } } } });

    EXPECT_EQ(check(updater()), "ok:0.2.0");
    // With a current version of 1.0.0+build the plus is sent percent-encoded, as requests[1]
    // shows.
    EXPECT_EQ(check(updater({}, "1.0.0+build")), "ok:2.0.0");
    auto headers = json::array({ json::array({ "X-Channel", "beta" }), json::array({ "accept", "application/vnd.release+json" }) });
    // Headers given to the check are sent, and an accept among them replaces the default instead
    // of adding a second one.
    EXPECT_EQ(check(updater(), { { "headers", headers } }), "ok:0.2.0");
    // `target` replaces "darwin" in the address, and the key search by itself.
    EXPECT_EQ(check(updater(), { { "target", "linux" } }), "the platform `linux` was not found in the response `platforms` object");
    EXPECT_EQ(check(updater(), { { "target", "custom" } }), "ok:0.2.0");

    auto requests = server.requests();
    // Five checks, one request each.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].target, kPath);
    EXPECT_EQ(requests[0].header("accept"), "application/json");
    EXPECT_EQ(requests[0].header_count("accept"), 1u);
    EXPECT_EQ(requests[0].header("user-agent"), kUserAgent);
    EXPECT_EQ(requests[1].target, "/v1/kadenza/update/darwin/x86_64/1.0.0%2Bbuild");
    EXPECT_EQ(requests[2].header("x-channel"), "beta");
    EXPECT_EQ(requests[2].header("accept"), "application/vnd.release+json");
    EXPECT_EQ(requests[2].header_count("accept"), 1u);
    EXPECT_EQ(requests[3].target, "/v1/kadenza/update/linux/x86_64/0.1.1");
    EXPECT_EQ(requests[4].target, "/v1/kadenza/update/custom/x86_64/0.1.1");
}

TEST_F(Exchange, RefusesBadOptions)
{
    server.start();
    auto u = updater();
    auto pairs = [](json pair) { return json::array({ std::move(pair) }); };
    // Each bad option is refused before anything is sent, as the empty request list below
    // confirms.
    EXPECT_EQ(check(u, { { "headers", pairs(json::array({ "Bad Name", "x" })) } }), errors::kInvalidHeaderName);
    EXPECT_EQ(check(u, { { "headers", pairs(json::array({ "X-Ok", "line\r\nInjected: yes" })) } }), errors::kInvalidHeaderValue);
    EXPECT_EQ(check(u, { { "headers", pairs(json::array({ "X-Ok" })) } }),
        "invalid args `headers` for command `check`: invalid type: sequence, expected a list of [name, value] pairs");
    EXPECT_EQ(check(u, { { "timeout", -1 } }),
        "invalid args `timeout` for command `check`: invalid type: integer `-1`, expected a whole number of milliseconds");
    EXPECT_EQ(check(u, { { "proxy", "not a proxy" } }), "relative URL without a base");
    EXPECT_TRUE(server.requests().empty());

    UpdaterConfig none;
    // A default client and no endpoints give the no-endpoints error.
    Updater without(std::move(none), HttpClient(), InstallSettings {});
    EXPECT_EQ(check(without), errors::kNoEndpoints);
}

TEST_F(Exchange, ChecksCertificatesAndHostNames)
{
    serve_json(kPath, manifest());
    server.start();
    HttpsServer wrong_host(HttpsServer::Certificate::WrongHost);
    HttpsServer untrusted(HttpsServer::Certificate::Untrusted);
    for (auto* s : { &wrong_host, &untrusted }) {
        s->routes().Get(kPath, [&](auto const&, httplib::Response& res) { res.set_content(manifest().dump(), "application/json"); });
        s->start();
    }

    // localhost_url uses a host name instead of the address, and the certificate accepts it.
    EXPECT_EQ(check(updater({ server.localhost_url(kTemplate) })), "ok:0.2.0");
    for (auto* s : { &wrong_host, &untrusted }) {
        std::string url = s->url(kPath);
        EXPECT_EQ(check(updater({ s->url(kTemplate) })), "error sending request for url (" + url + ")");
        // The handshake fails, so neither server ever records a request.
        EXPECT_TRUE(s->requests().empty());
    }

    // Without the test authority only the system's store is trusted, which does not know it.
    UpdaterConfig config;
    config.endpoints = { Url::parse(server.url(kTemplate)).value() };
    config.current_version = SemanticVersion::parse("0.1.1").value();
    Updater system_store(std::move(config), HttpClient(), InstallSettings {});
    EXPECT_EQ(check(system_store), "error sending request for url (" + server.url(kPath) + ")");
}

TEST_F(Exchange, RedirectsAndTimeLimits)
{
    // This redirect stays on HTTPS and is followed; the next route redirects to plain HTTP on the
    // same port.
    server.routes().Get("/moved", [&](auto const&, httplib::Response& res) { res.set_redirect(server.url(kPath)); });
    server.routes().Get("/to-plain-http",
        [&](auto const&, httplib::Response& res) { res.set_redirect("http://127.0.0.1:" + std::to_string(server.port()) + kPath); });
    server.routes().Get("/slow", [&](auto const&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        res.set_content(manifest().dump(), "application/json");
    });
    serve_json(kPath, manifest());
    server.start();

    EXPECT_EQ(check(updater({ server.url("/moved") })), "ok:0.2.0");
    // The feed may not leave https, not even through a redirect.
    EXPECT_EQ(check(updater({ server.url("/to-plain-http") })), "error following redirect for url (" + server.url("/to-plain-http") + ")");
    // The slow route sleeps 1500 ms against a 200 ms timeout.
    EXPECT_EQ(
        check(updater({ server.url("/slow") }), { { "timeout", 200 } }), "error sending request for url (" + server.url("/slow") + ")");
    int closed = closed_port();
    // A proxy on a port with nothing listening makes the request fail, with the feed's address in
    // the message.
    EXPECT_EQ(check(updater(), { { "proxy", "http://127.0.0.1:" + std::to_string(closed) } }),
        "error sending request for url (" + server.url(kPath) + ")");
}

namespace {

struct Download {
    std::vector<json> events;
    std::string outcome; // "ok" or the error
    Bytes bytes;
};

Download run_download(Updater const& u, PendingUpdate const& update, DownloadOverrides overrides = {})
{
    Download d;
    // Events arrive as ordered_json and are kept as json, so comparisons ignore key order; the
    // exact text is tested separately.
    auto result = u.download(update, overrides, [&](nlohmann::ordered_json event) { d.events.push_back(json(event)); });
    d.outcome = result ? "ok" : result.error();
    if (result)
        d.bytes = std::move(*result);
    return d;
}

// Sums chunkLength over the Progress events, to compare with the body's length.
std::uint64_t progress_total(std::vector<json> const& events)
{
    std::uint64_t total = 0;
    for (auto const& e : events)
        if (e["event"] == "Progress")
            total += e["data"]["chunkLength"].get<std::uint64_t>();
    return total;
}

}

TEST_F(Exchange, DownloadsAndVerifiesTheArchive)
{
    // 300,000 bytes with a signature of their own; the Started event must carry that length.
    std::string big(300'000, 'k');
    write_file(dir / "big.tar.gz", big);
    std::string big_signature = base64(minisign_sign(key, dir / "big.tar.gz", true));
    std::string content(archive.begin(), archive.end());

    server.routes().Get("/archive", [&](auto const&, httplib::Response& res) { res.set_content(big, "application/gzip"); });
    server.routes().Get("/chunked", [&](auto const&, httplib::Response& res) {
        // A chunked body has no Content-Length, so Started carries null. The body is written in
        // two parts: 5 bytes, then the rest.
        res.set_chunked_content_provider("application/gzip", [content](std::size_t, httplib::DataSink& sink) {
            sink.write(content.data(), 5);
            sink.write(content.data() + 5, content.size() - 5);
            sink.done();
            return true;
        });
    });
    server.routes().Get("/empty", [](auto const&, httplib::Response& res) { res.set_content("", "application/gzip"); });
    server.start();

    auto u = updater();
    PendingUpdate update;
    update.download_url = Url::parse(server.url("/archive")).value();
    update.signature = big_signature;
    // A header kept from the check, expected again on the download request.
    update.request.headers = { { "X-Kept", "from the check" } };

    auto d = run_download(u, update);
    EXPECT_EQ(d.outcome, "ok");
    EXPECT_EQ(d.bytes.size(), big.size());
    // At least Started, one Progress and Finished.
    ASSERT_GE(d.events.size(), 3u);
    EXPECT_EQ(d.events.front(), json::parse(R"({"event":"Started","data":{"contentLength":300000}})"));
    EXPECT_EQ(d.events.back(), json::parse(R"({"event":"Finished"})"));
    EXPECT_EQ(progress_total(d.events), big.size());
    EXPECT_EQ(d.events.back().dump(), R"({"event":"Finished"})");

    auto request = server.requests().back();
    // The download asks for octet-stream and sends the kept header and the user agent.
    EXPECT_EQ(request.header("accept"), "application/octet-stream");
    EXPECT_EQ(request.header("x-kept"), "from the check");
    EXPECT_EQ(request.header("user-agent"), kUserAgent);

    // Headers given to the download replace the kept ones.
    run_download(u, update, { HeaderList { { "X-Other", "1" } }, std::nullopt });
    request = server.requests().back();
    EXPECT_EQ(request.header("x-other"), "1");
    EXPECT_EQ(request.header_count("x-kept"), 0u);

    update.download_url = Url::parse(server.url("/chunked")).value();
    update.signature = signature;
    d = run_download(u, update);
    EXPECT_EQ(d.outcome, "ok");
    EXPECT_EQ(d.events.front(), json::parse(R"({"event":"Started","data":{"contentLength":null}})"));
    EXPECT_EQ(progress_total(d.events), archive.size());

    update.download_url = Url::parse(server.url("/empty")).value();
    d = run_download(u, update);
    EXPECT_EQ(d.outcome, errors::kVerificationFailed);
    // An empty body fails verification, and the events hold only Finished, with no Started or
    // Progress.
    EXPECT_EQ(d.events, (std::vector<json> { json::parse(R"({"event":"Finished"})") }));
}

TEST_F(Exchange, DownloadFailures)
{
    MinisignKey other = make_minisign_key(dir.path(), "other");
    std::string content(archive.begin(), archive.end());
    std::string altered = content;
    // Flips one bit in one byte, so the signature no longer matches.
    altered[3] ^= 0x20;
    server.routes().Get("/archive", [&](auto const&, httplib::Response& res) { res.set_content(content, "application/gzip"); });
    server.routes().Get("/altered", [&](auto const&, httplib::Response& res) { res.set_content(altered, "application/gzip"); });
    serve_status("/missing", 404);
    serve_status("/odd", 599);
    server.routes().Get("/breaks-off", [&](auto const&, httplib::Response& res) {
        // Promises 1000 bytes, writes 7 and then stops, so the body ends early.
        res.set_content_provider(1000, "application/gzip", [](std::size_t, std::size_t, httplib::DataSink& sink) {
            sink.write("partial", 7);
            return false;
        });
    });
    server.start();

    struct Case {
        std::string path, signature, outcome;
        bool finished;
    };
    std::string other_signature = base64(minisign_sign(other, archive_path, false));
    // Failures while fetching end without a Finished event. Signature failures come after the
    // whole body, so Finished is sent first. The !! signature is not base64 and fails while being
    // decoded.
    Case const cases[] = {
        { "/missing", signature, "`Download request failed with status: 404 Not Found`", false },
        { "/odd", signature, "`Download request failed with status: 599 <unknown status code>`", false },
        { "/breaks-off", signature, "error reading response body for url (" + server.url("/breaks-off") + ")", false },
        { "/archive", other_signature, std::string(errors::kDifferentKey), true },
        { "/altered", signature, std::string(errors::kVerificationFailed), true },
        { "/archive", "!!", "Invalid symbol 33, offset 0.", true },
    };
    auto u = updater();
    for (auto const& c : cases) {
        PendingUpdate update;
        update.download_url = Url::parse(server.url(c.path)).value();
        update.signature = c.signature;
        auto d = run_download(u, update);
        EXPECT_EQ(d.outcome, c.outcome) << c.path;
        // Whether the last event is Finished separates failures during fetching from failures
        // after it.
        EXPECT_EQ(!d.events.empty() && d.events.back()["event"] == "Finished", c.finished) << c.path;
    }
}

TEST_F(Exchange, ADownloadThatDoesNotFitInMemoryNamesItsUrl)
{
    // 256 MiB served in 64 KiB blocks of zeros.
    constexpr std::size_t kSize = 256u << 20;
    server.routes().Get("/huge", [](auto const&, httplib::Response& res) {
        res.set_content_provider(kSize, "application/gzip", [](std::size_t, std::size_t length, httplib::DataSink& sink) {
            static std::string const zeros(1 << 16, '\0');
            return sink.write(zeros.data(), std::min(length, zeros.size()));
        });
    });
    server.start();
    auto u = updater();
    PendingUpdate update;
    update.download_url = Url::parse(server.url("/huge")).value();
    update.signature = signature;
    auto outcome = dir / "outcome";
    // In a child whose address space ends 64 MiB above what it already uses.
    int status = run_in_child([&] {
        std::ifstream statm("/proc/self/statm");
        std::size_t pages = 0;
        statm >> pages;
        rlimit limit {};
        // The first field of statm is the total size in pages, and the limit adds 64 MiB to it.
        // With 10,000 pages of 4096 bytes, for example, the limit is about 41 MB plus 64 MiB.
        limit.rlim_cur = limit.rlim_max = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + (64u << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            return 2;
        // The outcome goes through a file because the parent cannot see the child's memory.
        write_file(outcome, run_download(u, update).outcome);
        return 0;
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(read_text(outcome), "the download does not fit in memory for url (" + server.url("/huge") + ")");
}

TEST_F(Exchange, ArchivesMayComeOverPlainHttp)
{
    httplib::Server plain;
    std::string content(archive.begin(), archive.end());
    plain.Get("/archive", [&](auto const&, httplib::Response& res) { res.set_content(content, "application/gzip"); });
    // bind_to_any_port returns the port it chose, and the loop below waits until the server runs
    // before the download starts.
    int port = plain.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { plain.listen_after_bind(); });
    while (!plain.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));

    PendingUpdate update;
    update.download_url = Url::parse("http://127.0.0.1:" + std::to_string(port) + "/archive").value();
    update.signature = signature;
    auto d = run_download(updater(), update);
    // stop makes listen_after_bind return, so the thread can be joined.
    plain.stop();
    serving.join();
    EXPECT_EQ(d.outcome, "ok");
    EXPECT_EQ(d.bytes, archive);
}

TEST(DownloadEvents, AreWrittenWithTheEventFirstAndNoBlanks)
{
    // dump gives the exact text: event first, then data, with no spaces.
    EXPECT_EQ(started_event(5).dump(), R"({"event":"Started","data":{"contentLength":5}})");
    EXPECT_EQ(started_event(std::nullopt).dump(), R"({"event":"Started","data":{"contentLength":null}})");
    EXPECT_EQ(progress_event(4096).dump(), R"({"event":"Progress","data":{"chunkLength":4096}})");
    EXPECT_EQ(finished_event().dump(), R"({"event":"Finished"})");
}
