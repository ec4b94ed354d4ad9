// Which working folders the removal of what earlier installs left takes, and which it leaves: never
// one that an install running now still uses, another user's, or a previous bundle that may be the
// only copy.

#include "bundles.h"
#include "shell/plugins/updater/install.h"
#include "shell/plugins/updater/working_folders.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <optional>

using namespace kadenza::updater;
using namespace updater_test;
namespace fs = std::filesystem;

namespace {

int refuse_exchange(fs::path const&, fs::path const&) { return EINVAL; }

// The two ways an install puts the release in place.
struct Route {
    char const* name;
    decltype(InstallSettings::exchange) exchange;
};
Route const kRoutes[] = { { "through the exchange", nullptr }, { "through the two renames", refuse_exchange } };

// An installed bundle of 0.1.1 and an empty temporary folder beside it.
struct Place {
    TempDir dir;
    fs::path temp_root = dir / "tmp";
    fs::path bundle = dir / "Applications/Kadenza.app";
    Place()
    {
        fs::create_directories(temp_root);
        make_installed_bundle(bundle);
    }
};

void run_at_once(std::function<void()> job) { job(); }

// The names in `folder` that start with `prefix`, sorted.
std::vector<std::string> names_in(fs::path const& folder, std::string_view prefix)
{
    std::vector<std::string> names;
    for (auto const& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(prefix))
            names.push_back(e.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// Every entry under `root` with its content, to tell one bundle from another.
std::map<std::string, std::string> tree_of(fs::path const& root)
{
    std::map<std::string, std::string> tree;
    if (!fs::exists(fs::symlink_status(root)))
        return tree;
    for (auto const& e : fs::recursive_directory_iterator(root))
        tree[fs::relative(e.path(), root).string()] = fs::is_regular_file(fs::symlink_status(e.path())) ? read_text(e.path()) : "";
    return tree;
}

// A process that holds the lock of `folder`, as a running install holds its working folders',
// until it is killed.
class LockHolder {
public:
    explicit LockHolder(fs::path const& folder)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            char held = (fd >= 0 && flock(fd, LOCK_EX) == 0) ? 1 : 0;
            (void)!write(ready[1], &held, 1);
            while (true)
                pause();
        }
        close(ready[1]);
        char held = 0;
        m_holding = read(ready[0], &held, 1) == 1 && held == 1;
        close(ready[0]);
    }
    ~LockHolder() { kill_now(); }
    LockHolder(LockHolder const&) = delete;
    LockHolder& operator=(LockHolder const&) = delete;
    bool holding() const { return m_holding; }
    // Ends the holder as a kill -9 ends an install: nothing of it runs after.
    void kill_now()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    bool m_holding = false;
};

}

TEST(WorkingFolders, TheRemovalTakesOnlyAbandonedFoldersOfOurs)
{
    TempDir dir;
    fs::path temp_root = dir / "tmp";
    fs::path apps = dir / "Applications";
    fs::path bundle = apps / "Kadenza.app";
    make_installed_bundle(bundle);
    fs::create_directories(temp_root);
    fs::create_directories(dir / "outside");
    write_file(dir / "outside/file", "not an install's");
    auto other = unprivileged_account();
    bool const as_root = geteuid() == 0 && other;

    struct Case {
        fs::path path;
        bool removed;
        std::function<void(fs::path const&)> make; // none: a folder with a file in it
    };
    auto with = [](std::string const& inner) {
        return [inner](fs::path const& p) {
            fs::create_directories(p / inner / "Contents");
            write_file(p / inner / "Contents/Info.plist", "<plist>0.1.1</plist>");
        };
    };
    std::vector<Case> cases = {
        { temp_root / "kadenza-release-Ab12Cd", true, {} },
        { temp_root / "kadenza-previous-Ab12Cd", true, {} },
        { apps / ".kadenza-release-Ab12Cd", true, {} },
        { apps / ".kadenza-previous-Ab12Cd", true, with("replaced_app") },
        // A previous bundle that no release replaced, perhaps the only copy left.
        { temp_root / "kadenza-previous-Cu12Ap", false, with("current_app") },
        { apps / ".kadenza-previous-Cu12Ap", false, with("current_app") },
        // Names that no install gives, or not in the place where it gives them.
        { temp_root / "kadenza-release-Ab12", false, {} },
        { temp_root / "kadenza-release-Ab12Cde", false, {} },
        { temp_root / "kadenza-release-Ab_2Cd", false, {} },
        { temp_root / ".kadenza-release-Ab12Cd", false, {} },
        { apps / "kadenza-release-Ab12Cd", false, {} },
        { dir / "kadenza-release-Ab12Cd", false, {} },
        // A link is never followed.
        { temp_root / "kadenza-release-Li12Nk", false, [&](fs::path const& p) { fs::create_directory_symlink(dir / "outside", p); } },
    };
    if (as_root) {
        // Another user's, in a temporary folder that all users share.
        cases.push_back({ temp_root / "kadenza-release-Ot12Er", false, [&](fs::path const& p) {
                             fs::create_directories(p);
                             write_file(p / "theirs", "another user's");
                             run("chown -R " + std::to_string(other->uid) + " " + shell_quote(p));
                         } });
    }
    // A file system mounted where a working folder would be.
    std::optional<TmpfsMount> mounted;
    if (as_root) {
        fs::path at = temp_root / "kadenza-release-Mo12Nt";
        mounted.emplace(at, 1 << 20);
        if (mounted->mounted())
            cases.push_back({ at, false, [](fs::path const& p) { write_file(p / "mounted", "on a file system of its own"); } });
    }
    for (auto const& c : cases) {
        if (c.make) {
            c.make(c.path);
        } else {
            fs::create_directories(c.path / "Contents");
            write_file(c.path / "Contents/file", "left by an install");
        }
    }
    // Held by an install that runs now, until it is killed.
    fs::path running = temp_root / "kadenza-release-Ru12Nn";
    fs::create_directories(running / "Contents");
    LockHolder install(running);
    ASSERT_TRUE(install.holding());

    InstallSettings settings;
    settings.temp_root = temp_root;
    settings.in_background = run_at_once;
    std::vector<std::string> lines;
    settings.log = [&](std::string_view line) { lines.emplace_back(line); };
    start_removing_abandoned_working_folders(bundle, settings);

    for (auto const& c : cases)
        EXPECT_EQ(!fs::exists(fs::symlink_status(c.path)), c.removed) << c.path;
    EXPECT_EQ(read_text(dir / "outside/file"), "not an install's");
    EXPECT_EQ(version_in(bundle), "0.1.1");
    EXPECT_TRUE(fs::exists(running / "Contents")) << "the folder of an install that runs now was taken";
    EXPECT_TRUE(lines.empty()) << lines.front();

    // Its lock goes with the install however it ends; the next removal takes what it left.
    install.kill_now();
    start_removing_abandoned_working_folders(bundle, settings);
    EXPECT_FALSE(fs::exists(running));
}

TEST(WorkingFolders, WhatAKilledInstallLeftGoesAtTheNextStart)
{
    for (auto const& c : kRoutes) {
        Place place;
        auto const& [dir, temp_root, bundle] = place;
        auto const previous = tree_of(bundle);
        InstallSettings settings;
        settings.temp_root = temp_root;
        settings.exchange = c.exchange;
        settings.in_background = run_at_once;
        settings.log = [](std::string_view) {};

        for (int stop = 1;; ++stop) {
            int reached = 0;
            settings.on_step = [&](std::string_view) {
                if (++reached == stop)
                    raise(SIGKILL);
            };
            int status = run_in_child([&] { return install_release(bundle, settings) == "ok" ? 0 : 1; });
            settings.on_step = {};
            start_removing_abandoned_working_folders(bundle, settings);
            auto left = names_in(temp_root, "kadenza-");
            if (fs::exists(bundle)) {
                EXPECT_TRUE(left.empty()) << c.name << ", killed at step " << stop << ": " << left.front();
            } else {
                // Killed between the two renames: the previous bundle stays where it was moved to.
                ASSERT_EQ(left.size(), 1u) << c.name << ", killed at step " << stop;
                EXPECT_EQ(tree_of(temp_root / left[0] / "current_app"), previous) << c.name << ", killed at step " << stop;
                fs::rename(temp_root / left[0] / "current_app", bundle);
                fs::remove(temp_root / left[0]);
            }
            if (status != 128 + SIGKILL) {
                EXPECT_EQ(status, 0) << c.name;
                EXPECT_EQ(version_in(bundle), "0.2.0") << c.name;
                break;
            }
            fs::remove_all(bundle);
            make_installed_bundle(bundle);
        }
    }
}

TEST(WorkingFolders, AnInstallRunningNowKeepsItsFolders)
{
    for (auto const& c : kRoutes) {
        Place place;
        auto const& [dir, temp_root, bundle] = place;
        InstallSettings removal;
        removal.temp_root = temp_root;
        removal.in_background = run_at_once;
        std::vector<std::string> lines;
        removal.log = [&](std::string_view line) { lines.emplace_back(line); };

        // At every step of the install, a removal of abandoned folders runs, as another process's would.
        InstallSettings settings = removal;
        settings.exchange = c.exchange;
        int removals = 0;
        int changed = 0;
        settings.on_step = [&](std::string_view) {
            auto before = tree_of(temp_root);
            start_removing_abandoned_working_folders(bundle, removal);
            changed += tree_of(temp_root) != before;
            ++removals;
        };
        EXPECT_EQ(install_release(bundle, settings), "ok") << c.name;
        EXPECT_EQ(version_in(bundle), "0.2.0") << c.name;
        EXPECT_GT(removals, 3) << c.name;
        EXPECT_EQ(changed, 0) << c.name << ": a removal took from the working folders of the install";
        EXPECT_TRUE(lines.empty()) << c.name << ": " << lines.front();
        EXPECT_TRUE(names_in(temp_root, "kadenza-").empty()) << c.name;
    }
}
