// Removing folder trees that other users may write into while the removal walks them.

#include "shell/plugins/updater/folder_tree.h"
#include "support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

using namespace kadenza::updater;
using namespace updater_test;
namespace fs = std::filesystem;

namespace {

// A folder's mode, owner and every file in it with its content.
std::string describe(fs::path const& folder)
{
    struct stat status { };
    if (lstat(folder.c_str(), &status) != 0)
        return "missing";
    std::string text = "mode " + std::to_string(status.st_mode & 07777) + " owner " + std::to_string(status.st_uid);
    std::map<std::string, std::string> files;
    for (auto const& e : fs::directory_iterator(folder))
        files[e.path().filename().string()] = read_text(e.path());
    for (auto const& [name, content] : files)
        text += "\n" + name + ": " + content;
    return text;
}

// What the swapping child tells the test, in memory it shares with it.
struct SwapCounters {
    std::atomic<bool> stop { false };
    std::atomic<bool> pause { true }; // while the test makes a round's tree, which must not meet the link
    std::atomic<bool> paused { false };
    std::atomic<long> swaps { 0 }; // times the folder stood replaced by the link
    std::atomic<long> links_taken { 0 }; // times the link was gone when the child came to put the folder back
};

void spin(int rounds)
{
    for (int i = 0; i < rounds; ++i)
        asm volatile("" ::: "memory");
}

}

TEST(RemoveTree, NeverReachesOutsideWhateverIsSwappedDuringTheWalk)
{
    auto account = unprivileged_account();
    if (!account)
        GTEST_SKIP() << "no account other than root to swap folders as (no `nobody`)";
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    // Root's folder beside the working folder, which no removal may touch.
    fs::path outside = dir / "outside";
    fs::create_directories(outside);
    chmod(outside.c_str(), 0755);
    for (int i = 0; i < 50; ++i)
        write_file(outside / ("file-" + std::to_string(i)), "kept " + std::to_string(i));
    auto const before = describe(outside);

    // The previous bundle, with a folder that the other user may write into.
    fs::path working = dir / "kadenza-release-race";
    fs::path shared = working / "Contents/Shared";
    fs::path sub = shared / "Sub";
    fs::path aside = shared / "Sub.aside";
    auto make_round = [&] {
        fs::create_directories(sub);
        for (int i = 0; i < 10; ++i)
            write_file(sub / ("ours-" + std::to_string(i)), "ours");
        chown(shared.c_str(), account->uid, account->gid);
        chown(sub.c_str(), account->uid, account->gid);
        // Without owner rights, so the removal grants itself some before listing it.
        chmod(sub.c_str(), 0077);
    };

    auto* counters
        = static_cast<SwapCounters*>(mmap(nullptr, sizeof(SwapCounters), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(counters, MAP_FAILED);
    new (counters) SwapCounters;
    pid_t swapper = fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        if (!become(*account))
            _exit(3);
        while (!counters->stop) {
            counters->paused = counters->pause.load();
            if (counters->paused)
                continue;
            if (rename(sub.c_str(), aside.c_str()) != 0)
                continue;
            if (symlink(outside.c_str(), sub.c_str()) == 0) {
                counters->swaps++;
                spin(2000);
                if (unlink(sub.c_str()) != 0 && errno == ENOENT)
                    counters->links_taken++;
            }
            rename(aside.c_str(), sub.c_str());
            spin(500);
        }
        _exit(0);
    }

    constexpr int kRounds = 300;
    int rounds_with_damage = 0;
    for (int round = 0; round < kRounds; ++round) {
        counters->pause = true;
        while (!counters->paused && !counters->stop)
            std::this_thread::yield();
        // What the child kept swapping in during the last round goes first.
        run("rm -rf " + shell_quote(working));
        make_round();
        counters->pause = false;
        // Start only once the child is swapping in this round.
        for (long seen = counters->swaps, tries = 0; counters->swaps == seen && tries < 1'000'000; ++tries)
            std::this_thread::yield();
        (void)remove_tree(working);
        if (describe(outside) != before) {
            ++rounds_with_damage;
            ADD_FAILURE() << "round " << round << " changed the outside folder:\n" << describe(outside);
            break;
        }
    }
    counters->stop = true;
    int status = 0;
    waitpid(swapper, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the swapping child could not become uid " << account->uid;
    EXPECT_EQ(rounds_with_damage, 0);
    EXPECT_EQ(describe(outside), before);
    RecordProperty("links_taken", std::to_string(counters->links_taken.load()));
    // The race did happen: the walk met the link where it had listed a folder and removed it.
    EXPECT_GT(counters->links_taken.load(), 0) << counters->swaps << " swaps";
    munmap(counters, sizeof(SwapCounters));
}

TEST(RemoveTree, RemovesATreeDeeperThanPathsReachWithFewDescriptors)
{
    TempDir dir;
    fs::path top = dir / "kadenza-release-deep";
    // 2000 levels of 18 bytes: twice as long as the longest path the system takes.
    make_deep_chain(top / "Contents", "a-deep-folder-name", 2000);
    // In a child that may open only a few files at once.
    int status = run_in_child([&] {
        rlimit limit { 48, 48 };
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return 2;
        auto removed = remove_tree(top, [](std::string_view line) { fprintf(stderr, "%.300s\n", std::string(line).c_str()); });
        return removed ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
    run("rm -rf " + shell_quote(top));
}
