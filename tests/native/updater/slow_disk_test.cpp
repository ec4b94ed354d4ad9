// What installs leave on a slow disk, where removing a large previous bundle takes longer than an
// install may wait: an ext4 image on a loop device whose reads are limited by a cgroup, nothing
// of it cached when an update starts. Needs root; elsewhere the program says why and exits 77.

#include "bundles.h"
#include "shell/plugins/updater/install.h"
#include "support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>

using namespace kadenza::updater;
using namespace updater_test;
namespace fs = std::filesystem;

namespace {

// A hard disk reading at random, nothing cached: the install's own removal of the previous bundle
// stops at its bound long before it is through.
constexpr int kReadsPerSecond = 150;
constexpr int kFolders = 300;
constexpr int kFilesPerFolder = 100; // 30,000 small files in all

fs::path const kBlkioV1 = "/sys/fs/cgroup/blkio";
fs::path const kCgroupV2 = "/sys/fs/cgroup";

bool write_to(fs::path const& file, std::string const& text)
{
    std::ofstream out(file);
    out << text;
    out.flush();
    return bool(out);
}

std::string output_of(std::string const& command)
{
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        pclose(pipe);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Why this machine cannot limit a disk's reads; empty when it can.
std::string why_no_slow_disk()
{
    if (geteuid() != 0)
        return "a loop device, a mount and a cgroup need root";
    if (run("command -v losetup mkfs.ext4 >/dev/null") != 0)
        return "losetup or mkfs.ext4 is missing";
    if (fs::exists(kBlkioV1 / "blkio.throttle.read_iops_device"))
        return "";
    std::ifstream controllers(kCgroupV2 / "cgroup.controllers");
    std::string line;
    std::getline(controllers, line);
    if (line.find("io") != std::string::npos)
        return "";
    return "no cgroup here limits a disk's reads (neither blkio.throttle.read_iops_device nor io.max)";
}

// An ext4 image on a loop device, mounted at `mount_point`, whose reads by a process that joined
// its cgroup are limited to `reads_per_second`.
class SlowDisk {
public:
    SlowDisk(fs::path const& dir, int reads_per_second)
        : mount_point(dir / "disk")
        , m_image(dir / "disk.img")
    {
        fs::create_directories(mount_point);
        if (run("truncate -s 1G " + shell_quote(m_image) + " && mkfs.ext4 -q -F -N 262144 -E lazy_itable_init=0,lazy_journal_init=0 "
                + shell_quote(m_image))
            != 0)
            return;
        m_loop = output_of("losetup -f --show --direct-io=on " + shell_quote(m_image) + " 2>/dev/null");
        if (m_loop.empty())
            m_loop = output_of("losetup -f --show " + shell_quote(m_image));
        struct stat device { };
        if (m_loop.empty() || stat(m_loop.c_str(), &device) != 0 || !mount_disk())
            return;
        std::string const number = std::to_string(major(device.st_rdev)) + ":" + std::to_string(minor(device.st_rdev));
        std::string const name = "kadenza-slow-disk-" + std::to_string(getpid());
        if (fs::exists(kBlkioV1 / "blkio.throttle.read_iops_device")) {
            m_cgroup = kBlkioV1 / name;
            ready = fs::create_directory(m_cgroup)
                && write_to(m_cgroup / "blkio.throttle.read_iops_device", number + " " + std::to_string(reads_per_second));
        } else {
            write_to(kCgroupV2 / "cgroup.subtree_control", "+io");
            m_cgroup = kCgroupV2 / name;
            ready = fs::create_directory(m_cgroup) && write_to(m_cgroup / "io.max", number + " riops=" + std::to_string(reads_per_second));
        }
    }

    ~SlowDisk()
    {
        if (m_mounted)
            umount2(mount_point.c_str(), MNT_DETACH);
        if (!m_loop.empty())
            run("losetup -d " + shell_quote(m_loop));
        if (!m_cgroup.empty())
            rmdir(m_cgroup.c_str());
    }

    SlowDisk(SlowDisk const&) = delete;
    SlowDisk& operator=(SlowDisk const&) = delete;

    // Mounts the file system again, so that nothing of it stays cached: as days after the last update.
    bool cool()
    {
        if (umount(mount_point.c_str()) != 0)
            return false;
        m_mounted = false;
        return mount_disk();
    }

    // Called in a child: from now on its reads of the disk are limited, or no longer.
    bool throttle_this_process() { return write_to(m_cgroup / "cgroup.procs", std::to_string(getpid())); }
    bool lift_throttle() { return write_to(m_cgroup.parent_path() / "cgroup.procs", std::to_string(getpid())); }

    fs::path const mount_point;
    bool ready = false;

private:
    bool mount_disk()
    {
        m_mounted = mount(m_loop.c_str(), mount_point.c_str(), "ext4", 0, nullptr) == 0;
        return m_mounted;
    }

    fs::path m_image;
    std::string m_loop;
    fs::path m_cgroup;
    bool m_mounted = false;
};

// An installed bundle of 30,000 small files; how many entries it has.
std::size_t make_large_bundle(fs::path const& bundle)
{
    make_installed_bundle(bundle);
    std::size_t entries = 0;
    for (auto const& e : fs::recursive_directory_iterator(bundle)) {
        (void)e;
        ++entries;
    }
    for (int folder = 0; folder < kFolders; ++folder) {
        fs::path path = bundle / "Contents/Resources" / std::to_string(folder);
        fs::create_directories(path);
        ++entries;
        for (int file = 0; file < kFilesPerFolder; ++file) {
            int fd = open((path / std::to_string(file)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            (void)!write(fd, "resource\n", 9);
            close(fd);
            ++entries;
        }
    }
    return entries + 1; // Contents/Resources
}

// The working folders in `places` by name, each with the number of entries under it.
std::map<fs::path, std::size_t> working_folders_in(std::vector<fs::path> const& places)
{
    std::map<fs::path, std::size_t> found;
    for (auto const& place : places) {
        for (auto const& e : fs::directory_iterator(place)) {
            std::string name = e.path().filename().string();
            if (!name.starts_with("kadenza-") && !name.starts_with(".kadenza-"))
                continue;
            std::size_t entries = 0;
            for (auto const& inner : fs::recursive_directory_iterator(e.path())) {
                (void)inner;
                ++entries;
            }
            found[e.path()] = entries;
        }
    }
    return found;
}

std::size_t entries_in(std::map<fs::path, std::size_t> const& folders)
{
    std::size_t total = 0;
    for (auto const& [path, entries] : folders)
        total += entries;
    return total;
}

struct Outcome {
    std::string text; // what the work answered, or why it could not run
    std::string log; // the removal's lines, one a line
};

// Runs `work` in a child whose reads of the disk are limited. What the install hands to the
// background is run after it when `background_runs`, with the limit lifted so the test keeps to its
// time (how long the background takes is not what it shows); otherwise the child ends first, as a
// restart ends the process right after the install.
Outcome on_slow_disk(SlowDisk& disk, fs::path const& dir, bool background_runs, std::function<std::string(InstallSettings&)> const& work,
    InstallSettings settings)
{
    fs::path const outcome = dir / "outcome";
    fs::path const log = dir / "log";
    fs::remove(log);
    int status = run_in_child([&] {
        if (!disk.throttle_this_process())
            return 4;
        std::vector<std::function<void()>> background;
        settings.in_background = [&](std::function<void()> job) { background.push_back(std::move(job)); };
        settings.log = [&](std::string_view line) { std::ofstream(log, std::ios::app) << line << "\n"; };
        std::string text = work(settings);
        if (background_runs && !background.empty() && !disk.lift_throttle())
            return 5;
        for (auto& job : background)
            if (background_runs)
                job();
        write_file(outcome, text);
        return 0;
    });
    if (status != 0)
        return { "the child ended with " + std::to_string(status), "" };
    return { read_text(outcome), fs::exists(log) ? read_text(log) : "" };
}

}

TEST(SlowDisk, RemainsOfOneUpdateAreGoneAfterTheNext)
{
    struct Case {
        char const* name;
        bool temp_on_disk; // otherwise on another file system, so the working folders lie beside the bundle
    };
    Case const cases[] = {
        { "the temporary folder on the bundle's disk", true },
        { "the temporary folder on another file system", false },
    };
    for (auto const& c : cases) {
        TempDir dir;
        SlowDisk disk(dir.path(), kReadsPerSecond);
        ASSERT_TRUE(disk.ready) << "could not set up the throttled loop-mounted disk";
        fs::path apps = disk.mount_point / "Applications";
        fs::path bundle = apps / "Kadenza.app";
        fs::path temp_root = c.temp_on_disk ? disk.mount_point / "tmp" : dir / "tmp";
        fs::create_directories(apps);
        fs::create_directories(temp_root);
        std::vector<fs::path> const places = { temp_root, apps };
        InstallSettings settings;
        settings.temp_root = temp_root;
        settings.log = [](std::string_view) {};

        // The last update's process ends right after it, before its background run, as the restart ends it.
        constexpr int kUpdates = 3;
        std::map<fs::path, std::size_t> before;
        for (int update = 1; update <= kUpdates; ++update) {
            fs::remove_all(bundle);
            std::size_t const bundle_entries = make_large_bundle(bundle);
            ASSERT_TRUE(disk.cool());
            auto installed = on_slow_disk(
                disk, dir.path(), update < kUpdates, [&](InstallSettings& s) { return install_release(bundle, s); }, settings);
            ASSERT_EQ(installed.text, "ok") << c.name << ", update " << update;
            EXPECT_EQ(version_in(bundle), "0.2.0");
            // The install itself did not wait for the whole previous bundle to go.
            EXPECT_NE(installed.log.find("in place: removing it took longer than 5 s"), std::string::npos)
                << c.name << ", update " << update << ": the disk was fast enough to remove the previous bundle at once: " << installed.log;
            auto after = working_folders_in(places);
            // What one update left is gone after the next; no more than one update's remains are left.
            for (auto const& [path, entries] : before)
                EXPECT_FALSE(after.contains(path))
                    << c.name << ", update " << update << ": " << path << " is still there, " << entries << " entries before";
            EXPECT_LE(entries_in(after), bundle_entries) << c.name << ", update " << update << ": " << after.size() << " working folders";
            RecordProperty(std::string(c.temp_on_disk ? "same" : "other") + "_update_" + std::to_string(update) + "_left",
                std::to_string(entries_in(after)));
            before = std::move(after);
        }
        EXPECT_GT(entries_in(before), 0u) << c.name << ": the last update left nothing for the start to remove";

        // The next start removes what the last update left.
        ASSERT_TRUE(disk.cool());
        auto started = on_slow_disk(
            disk, dir.path(), true,
            [&](InstallSettings& s) {
                start_removing_abandoned_working_folders(bundle, s);
                return std::string("started");
            },
            settings);
        ASSERT_EQ(started.text, "started");
        auto left = working_folders_in(places);
        EXPECT_TRUE(left.empty()) << c.name << ": " << left.size() << " working folders, " << entries_in(left)
                                  << " entries after the start: " << started.log;
    }
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (std::string why = why_no_slow_disk(); !why.empty()) {
        std::printf("skipped: %s\n", why.c_str());
        return 77;
    }
    return RUN_ALL_TESTS();
}
