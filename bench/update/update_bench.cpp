// Download + verify + install of a 50 MB release archive from a local HTTPS server.
//
// The driver makes the archive, signs it with the real minisign tool in both formats, serves it,
// and starts itself again as the client, so the client's peak memory is the updater's own and not
// the server's. It prints times, the peak memory against the archive size, and our verification time
// against `minisign -V` on the same file in the same run. It never fails on a number.
//
//   update_bench [megabytes]      (default 50)

#include "shell/plugins/updater/minisign.h"
#include "shell/plugins/updater/updater.h"
#include "support.h"
#include "test_server.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

// posix_spawnp takes the environment explicitly, so the spawned minisign gets this process's
// environment, PATH included for the lookup.
extern char** environ;

using namespace kadenza::updater;
using namespace updater_test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// ru_maxrss is the high-water mark over the whole life of the process, so a later reading never
// falls below an earlier one; on Linux it is in kilobytes.
long peak_rss_kib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

// Runs a program and waits; the wall time in seconds, or a negative value on failure.
double timed_run(std::vector<std::string> const& args)
{
    // posix_spawnp wants a null-terminated array of char pointers; the strings are only read, so
    // casting away const does not change them.
    std::vector<char*> argv;
    for (auto const& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output goes to /dev/null, so nothing minisign prints reaches this
    // process's output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    auto start = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    double elapsed = seconds_since(start);
    // A non-zero exit or death by a signal counts as failure, so only clean runs yield a time.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

// Best of `runs`, so one slow start-up does not decide the comparison.
template<typename F> double best_of(int runs, F&& f)
{
    // The starting value is far above any real run, so the first call always replaces it; with
    // zero runs it would be returned unchanged.
    double best = 1e9;
    for (int i = 0; i < runs; ++i)
        best = std::min(best, f());
    return best;
}

// A bundle whose main payload is incompressible, so the archive is about `megabytes` large.
Bytes make_release_archive(std::size_t megabytes)
{
    std::string payload(megabytes * 1024 * 1024, '\0');
    // Xorshift needs a non-zero state, since zero maps to zero forever; any fixed non-zero seed
    // makes the payload the same on every run.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < payload.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        // The copy is cut to the bytes left, so a length that is not a multiple of 8 would not be
        // overrun; a whole number of MiB is always a multiple of 8.
        std::memcpy(&payload[i], &x, std::min<std::size_t>(8, payload.size() - i));
    }
    return make_tar_gz({
        { TarEntry::Kind::Directory, "Kadenza.app", "", 0755 },
        { TarEntry::Kind::Directory, "Kadenza.app/Contents", "", 0755 },
        { TarEntry::Kind::Directory, "Kadenza.app/Contents/MacOS", "", 0755 },
        { TarEntry::Kind::File, "Kadenza.app/Contents/MacOS/kadenza", "#!/bin/sh\necho 0.2.0\n", 0755 },
        { TarEntry::Kind::File, "Kadenza.app/Contents/Info.plist", "<plist>0.2.0</plist>", 0644 },
        { TarEntry::Kind::File, "Kadenza.app/Contents/Resources/payload.bin", payload, 0644 },
    });
}

// The client: one download_and_install as the plug-in does it, then a second verification on the
// same bytes for the comparison. Prints "key value" lines for the driver.
int client(char** argv)
{
    // The arguments come in the order the driver's command puts them; main only enters here with
    // at least nine of them.
    std::string url = argv[2], pubkey = argv[3], signature = argv[4], legacy_signature = argv[5];
    fs::path bundle = argv[6], temp_root = argv[7];
    std::string ca = read_text(argv[8]);

    // Taken before the updater exists, so peak minus baseline is what the download and install
    // add.
    long baseline = peak_rss_kib();
    UpdaterConfig config;
    config.pubkey = pubkey;
    InstallSettings settings;
    settings.temp_root = temp_root;
    Updater updater(std::move(config), HttpClient(ca), std::move(settings));
    PendingUpdate update;
    // value() throws if the driver's URL does not parse, ending the client with no report.
    update.download_url = Url::parse(url).value();
    update.signature = signature;
    update.bundle_path = bundle;
    update.executable = "Contents/MacOS/kadenza";

    std::size_t events = 0;
    auto start = Clock::now();
    // The callback only counts progress events; the downloaded archive stays in memory for install
    // and for the timings below.
    auto archive = updater.download(update, {}, [&](nlohmann::json) { ++events; });
    double download = seconds_since(start);
    if (!archive) {
        std::fprintf(stderr, "download failed: %s\n", archive.error().c_str());
        return 1;
    }
    start = Clock::now();
    auto installed = updater.install(update, *archive);
    double install = seconds_since(start);
    if (!installed) {
        std::fprintf(stderr, "install failed: %s\n", installed.error().c_str());
        return 1;
    }
    // Read after install, so the peak covers both holding the archive and installing it.
    long peak = peak_rss_kib();

    std::span<std::uint8_t const> bytes(archive->data(), archive->size());
    double verify_prehashed = best_of(3, [&] {
        auto t = Clock::now();
        (void)verify_release(bytes, pubkey, signature).value();
        return seconds_since(t);
    });
    double verify_legacy = best_of(3, [&] {
        auto t = Clock::now();
        (void)verify_release(bytes, pubkey, legacy_signature).value();
        return seconds_since(t);
    });

    std::printf("download_and_verify %f\ninstall %f\nevents %zu\nbaseline_kib %ld\npeak_kib %ld\n"
                "verify_prehashed %f\nverify_legacy %f\n",
        download, install, events, baseline, peak, verify_prehashed, verify_legacy);
    return 0;
}

// Each line is split at its first space into key and number, e.g. "install 0.512000" gives
// values["install"] = 0.512; lines without a space are ignored and a last line with no newline is
// still read.
std::map<std::string, double> parse_report(std::string const& text)
{
    std::map<std::string, double> values;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end - start);
        auto space = line.find(' ');
        if (space != std::string::npos)
            values[line.substr(0, space)] = std::atof(line.c_str() + space + 1);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return values;
}

}

int main(int argc, char** argv)
{
    // The same binary is the client when started with "--client" and the seven values it needs.
    if (argc >= 9 && std::string(argv[1]) == "--client")
        return client(argv);

    // A non-numeric argument parses as 0, giving an archive with an empty payload.
    std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
    TempDir dir;
    std::printf("making a %zu MB release archive...\n", megabytes);
    Bytes archive = make_release_archive(megabytes);
    fs::path archive_path = dir / "Kadenza.app.tar.gz";
    write_file(archive_path, std::string(archive.begin(), archive.end()));
    // One key signs the same archive twice, once per format, so both verifications below check the
    // same bytes against the same public key.
    auto key = make_minisign_key(dir.path(), "bench");
    std::string prehashed = minisign_sign(key, archive_path, false);
    write_file(dir / "prehashed.minisig", prehashed);
    std::string legacy = minisign_sign(key, archive_path, true);
    write_file(dir / "legacy.minisig", legacy);

    // minisign's time includes starting a process, which the in-process verification in the client
    // does not pay.
    double minisign_prehashed = best_of(3, [&] {
        return timed_run({ "minisign", "-V", "-q", "-p", key.public_file, "-m", archive_path, "-x", (dir / "prehashed.minisig").string() });
    });
    double minisign_legacy = best_of(3, [&] {
        return timed_run({ "minisign", "-V", "-q", "-p", key.public_file, "-m", archive_path, "-x", (dir / "legacy.minisig").string() });
    });

    HttpsServer server;
    std::string body(archive.begin(), archive.end());
    // The handler serves a copy of the archive from memory, so each request is answered without
    // touching the file.
    server.routes().Get("/archive", [&](auto const&, httplib::Response& res) { res.set_content(body, "application/gzip"); });
    server.start();
    fs::create_directories(dir / "tmp");
    // An existing bundle with an older Info.plist is put at the path the client installs to, so
    // install has a bundle to replace.
    fs::create_directories(dir / "Applications/Kadenza.app/Contents");
    write_file(dir / "Applications/Kadenza.app/Contents/Info.plist", "<plist>0.1.1</plist>");
    write_file(dir / "ca.pem", test_certificates().ca_pem);

    std::string report_path = (dir / "report.txt").string();
    // The client is this executable again, found through /proc/self/exe; every argument is
    // shell-quoted, the signatures travel base64-encoded as single words, and its output is
    // redirected into the report file.
    std::string command = shell_quote(fs::read_symlink("/proc/self/exe")) + " --client " + shell_quote(server.url("/archive")) + " "
        + shell_quote(key.public_setting()) + " " + shell_quote(base64(prehashed)) + " " + shell_quote(base64(legacy)) + " "
        + shell_quote((dir / "Applications/Kadenza.app").string()) + " " + shell_quote((dir / "tmp").string()) + " "
        + shell_quote((dir / "ca.pem").string()) + " > " + shell_quote(report_path);
    if (run(command) != 0) {
        std::fprintf(stderr, "the client failed\n");
        return 1;
    }
    // operator[] on the map yields 0 for any key the client did not print, so a missing value
    // shows as zero instead of failing.
    auto r = parse_report(read_text(report_path));
    double size = static_cast<double>(archive.size());
    // The report gives kibibytes; multiplying by 1024 puts peak and baseline in bytes, like the
    // archive size.
    double peak = r["peak_kib"] * 1024.0;
    double baseline = r["baseline_kib"] * 1024.0;

    std::printf("\narchive                  %.1f MiB\n", mib(size));
    std::printf("download + verify        %.3f s (%zu events)\n", r["download_and_verify"], static_cast<std::size_t>(r["events"]));
    std::printf("install                  %.3f s\n", r["install"]);
    // The ratio is peak over archive size; e.g. a 75 MiB peak for a 50 MiB archive prints 1.50 x;
    // the peak includes the baseline.
    std::printf("peak memory              %.1f MiB (%.2f x archive; %.1f MiB before the download)  aim < 2 x\n", mib(peak), peak / size,
        mib(baseline));
    // A ratio below 1 means the in-process verification beat minisign -V on the same file.
    std::printf("verify, pre-hashed (ED)  ours %.3f s, minisign -V %.3f s, ratio %.2f  aim <= 1.5\n", r["verify_prehashed"],
        minisign_prehashed, r["verify_prehashed"] / minisign_prehashed);
    std::printf("verify, legacy (Ed)      ours %.3f s, minisign -V %.3f s, ratio %.2f  aim <= 1.5\n", r["verify_legacy"], minisign_legacy,
        r["verify_legacy"] / minisign_legacy);
    return 0;
}
