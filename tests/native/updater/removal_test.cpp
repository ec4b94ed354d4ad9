// What the install's clean-up does with a previous bundle that fights back: names that would forge
// log lines, a tree another user keeps growing, and read-only folders where /proc is missing.

#include "bundles.h"
#include "shell/plugins/updater/folder_tree.h"
#include "shell/plugins/updater/install.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

using namespace kadenza::updater;
using namespace updater_test;
namespace fs = std::filesystem;

namespace {

// Whether `text` is UTF-8 holding no control character of either range (C0 with DEL, or C1).
bool printable_utf8(std::string_view text)
{
    // Walks byte by byte, refusing C0 controls and DEL. A lead byte sets the sequence length: 0xf0
    // and above gives 4, 0xe0 and above 3, 0xc2 and above 2, and anything else gives 0 and is
    // refused, which covers stray continuation bytes and the 0xc0 and 0xc1 leads. A sequence
    // running past the end is refused too.
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f)
            return false;
        if (byte < 0x80) {
            ++i;
            continue;
        }
        int length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc2 ? 2 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        // Each following byte must have the 10xxxxxx form of a continuation byte.
        for (int k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80)
                return false;
        // A 0xc2 lead followed by a byte below 0xa0 encodes a C1 control, so "\xc2\x9b" is refused
        // while "\xc2\xa0" passes; text[i + 1] exists because the length check above already
        // passed.
        if (byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0)
            return false;
        i += length;
    }
    return true;
}

// The peak memory of this process since the last call, in KiB, as the kernel counts it.
long peak_kib(bool reset)
{
    // Writing "5" to clear_refs resets the kernel's peak resident set size, which status then
    // reports as VmHWM.
    if (reset)
        std::ofstream("/proc/self/clear_refs") << "5";
    std::ifstream status("/proc/self/status");
    // A line such as "VmHWM:   10240 kB" gives 10240, since stol skips the spaces and stops at "
    // kB"; -1 means the line was not found.
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return -1;
}

// Gives folder names such as "mode-0555", so each folder's name records the mode it is given
// later.
std::string mode_name(mode_t mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "mode-%04o", static_cast<unsigned>(mode));
    return text;
}

}

TEST(Removal, WritesNamesIntoItsLogEscaped)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "pinning a file in place (chattr +i) needs root";
    struct Case {
        std::string name;
        std::string logged; // how the name stands in the log line
    };
    // Bytes that are not printable UTF-8 appear in the log as lowercase \xNN, a backslash is
    // doubled, and valid non-ASCII text stays as it is. Every byte of an invalid sequence is
    // escaped on its own.
    Case const cases[] = {
        { "a\nupdater: installed 9.9.9, signature verified", "a\\x0aupdater: installed 9.9.9, signature verified" },
        { "\x1b]0;title\x07\x1b[2J\r", "\\x1b]0;title\\x07\\x1b[2J\\x0d" },
        { "del\x7f tab\t", "del\\x7f tab\\x09" },
        { "c1 \xc2\x9b"
          "31m",
            "c1 \\xc2\\x9b31m" },
        { "not utf-8 \xff\xc3 \xe3\x81", "not utf-8 \\xff\\xc3 \\xe3\\x81" },
        { "overlong \xc0\xaf surrogate \xed\xa0\x80", "overlong \\xc0\\xaf surrogate \\xed\\xa0\\x80" },
        { "back\\slash", "back\\\\slash" },
        { "キャッシュ", "キャッシュ" },
    };
    TempDir dir;
    fs::path bundle = dir / "Applications/Kadenza.app";
    make_installed_bundle(bundle);
    std::vector<fs::path> pinned;
    for (auto const& c : cases) {
        fs::path folder = bundle / "Contents" / c.name;
        fs::create_directory(folder);
        // Each folder keeps an immutable file, so the clean-up cannot remove it and has to log its
        // path with the escaped folder name.
        write_file(folder / "pinned", "cannot be removed");
        if (run("chattr +i " + shell_quote(folder / "pinned") + " 2>/dev/null") != 0)
            GTEST_SKIP() << "this file system refuses chattr +i";
        pinned.push_back(folder.filename() / "pinned");
    }
    fs::create_directories(dir / "tmp");
    InstallSettings settings;
    settings.temp_root = dir / "tmp";
    std::vector<std::string> lines;
    settings.log = [&](std::string_view line) { lines.emplace_back(line); };
    // The install still answers "ok" even though part of the old bundle could not be removed.
    EXPECT_EQ(install_release(bundle, settings), "ok");
    // The pinned files now sit in the working folder under tmp, so their immutable flag is cleared
    // there to let TempDir delete them.
    for (auto const& e : fs::recursive_directory_iterator(dir / "tmp"))
        if (e.path().filename() == "pinned")
            run("chattr -i " + shell_quote(e.path()));

    // One line per pinned file, and none of them may carry a raw control byte or invalid UTF-8.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (auto const& line : lines)
        EXPECT_TRUE(printable_utf8(line)) << line;
    for (auto const& c : cases) {
        // Each line must end with the escaped path and the text the OS gives for EPERM.
        std::string expected = "/Contents/" + c.logged + "/pinned: Operation not permitted (os error 1)";
        EXPECT_TRUE(std::ranges::any_of(lines, [&](auto const& l) { return l.ends_with(expected); })) << "no line ends with " << expected;
    }
}

TEST(Removal, EndsWhileAnotherUserKeepsGrowingTheTree)
{
    auto neighbour = unprivileged_account();
    if (geteuid() != 0 || !neighbour)
        GTEST_SKIP() << "needs root, a tmpfs and another account to grow the tree as";
    TempDir dir;
    // 0755 lets the neighbour search down to the shared folder.
    chmod(dir.path().c_str(), 0755);
    // On a tmpfs: a chain of folders costs no disk blocks.
    TmpfsMount disk(dir / "disk", 1ul << 30);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    fs::path bundle = dir / "disk/Applications/Kadenza.app";
    make_installed_bundle(bundle);
    fs::path shared = bundle / "Contents/Shared";
    fs::create_directory(shared);
    // The shared folder belongs to the neighbour, so it can create folders inside the bundle that
    // the install is about to clear away.
    lchown(shared.c_str(), neighbour->uid, neighbour->gid);
    fs::create_directories(dir / "disk/tmp");

    // The neighbour extends a chain of folders from inside the shared one, wherever it moves; it
    // gives up only after far more levels than any removal of ours should follow.
    constexpr long kHeadStart = 6000;
    constexpr long kGiveUp = 150000;
    bool inside = false;
    // The first call enters the shared folder; each call after that makes one folder "d", enters
    // it and counts a level. Because the neighbour works from its current folder, its chain keeps
    // growing wherever the install moves the tree, and a false return ends the work.
    RacingChild grower(*neighbour, [&](RaceFlags& flags) {
        if (!inside && chdir(shared.c_str()) != 0)
            return false;
        inside = true;
        if (mkdir("d", 0755) != 0 || chdir("d") != 0)
            return false;
        return ++flags.count < kGiveUp;
    });
    grower.resume();
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits for the head start, but stops early if the neighbour ends or 60 seconds pass.
    while (grower.flags().count < kHeadStart && !grower.flags().ended && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(grower.flags().count, kHeadStart) << "the neighbour could not grow the tree";

    InstallSettings settings;
    settings.temp_root = dir / "disk/tmp";
    std::vector<std::string> lines;
    settings.log = [&](std::string_view line) { lines.emplace_back(line.substr(0, 300)); };
    // The peak counter is reset just before installing, so grown_by measures only the install.
    long const before = peak_kib(true);
    auto const start = std::chrono::steady_clock::now();
    std::string result = install_release(bundle, settings);
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long const grown_by = peak_kib(false) - before;
    // Read before finish(), so it records whether the neighbour was still writing at the moment
    // the install returned.
    bool const still_growing = !grower.flags().ended;
    long const levels = grower.flags().count;
    EXPECT_EQ(grower.finish(), 0);

    EXPECT_EQ(result, "ok");
    EXPECT_EQ(version_in(bundle), "0.2.0");
    // It did not follow the neighbour: the install was over while they still wrote.
    EXPECT_TRUE(still_growing) << "the removal followed the neighbour to " << levels << " levels, " << seconds << " s";
    EXPECT_LT(seconds, 30.0);
    // Peak memory may grow by less than 16 MiB, however deep the chain gets.
    EXPECT_LT(grown_by, 16 * 1024) << "KiB more at the peak";
    ASSERT_EQ(lines.size(), 1u);
    // The single log line names the working folder under tmp, whose name begins with
    // kadenza-release-, and the 4096-folder limit.
    EXPECT_TRUE(lines[0].starts_with("left what lies deeper than 4096 folders in " + (dir / "disk/tmp/kadenza-release-").string()))
        << lines[0];
    RecordProperty("seconds", std::to_string(seconds));
    RecordProperty("peak_growth_kib", std::to_string(grown_by));
}

TEST(Removal, StopsWhereItsTimeRunsOut)
{
    TempDir dir;
    fs::path top = dir / "kadenza-release-slow";
    make_deep_chain(top / "Contents", "level", 50);
    std::vector<std::string> lines;
    // A zero time limit makes the removal stop at once, so it returns false and leaves the
    // 50-level chain.
    auto removed = remove_tree(
        top, [&](std::string_view line) { lines.emplace_back(line); }, RemovalLimits { .time = std::chrono::seconds(0) });
    EXPECT_FALSE(removed);
    EXPECT_TRUE(fs::exists(top / "Contents"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "left the rest of " + top.string() + " in place: removing it took longer than 0 s");
}

TEST(Removal, ChangesModesWithoutProc)
{
    auto account = unprivileged_account();
    if (geteuid() != 0 || !account)
        GTEST_SKIP() << "needs root to hide /proc in a mount namespace and an account to install as";
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    fs::path bundle = dir / "Applications/Kadenza.app";
    make_installed_bundle(bundle);
    // Read-only, unreadable and unsearchable folders of the installing user.
    mode_t const modes[] = { 0555, 0500, 0300, 0100, 0000 };
    for (mode_t mode : modes) {
        fs::path folder = bundle / "Contents" / mode_name(mode);
        fs::create_directories(folder / "inner");
        write_file(folder / "inner/file", "to be removed");
        write_file(folder / "file", "to be removed");
    }
    fs::create_directories(dir / "tmp");
    // The account gets the tree while every folder is still open, and the closed modes are set
    // only afterwards.
    ASSERT_EQ(run("chown -hR " + std::to_string(account->uid) + ":" + std::to_string(account->gid) + " " + shell_quote(dir.path())), 0);
    for (mode_t mode : modes)
        chmod((bundle / "Contents" / mode_name(mode)).c_str(), mode);
    fs::path outcome = dir / "outcome";

    int status = run_in_child([&] {
        // An empty /proc in a mount namespace of the child's own.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("none", "/proc", "tmpfs", 0, "size=64k") != 0 || access("/proc/self", F_OK) == 0)
            return 2;
        if (!become(*account))
            return 3;
        InstallSettings settings;
        settings.temp_root = dir / "tmp";
        std::string lines;
        settings.log = [&](std::string_view line) { lines += std::string(line) + "\n"; };
        // The file gets the result followed by each log line, so "ok\n" alone means the install
        // succeeded and logged nothing.
        std::ofstream(outcome) << install_release(bundle, settings) << "\n" << lines;
        return 0;
    });
    if (status == 2)
        GTEST_SKIP() << "this machine refuses to hide /proc in a mount namespace of its own";
    ASSERT_EQ(status, 0) << "could not become uid " << account->uid;
    EXPECT_EQ(read_text(outcome), "ok\n");
    EXPECT_EQ(version_in(bundle), "0.2.0");
    std::vector<std::string> left;
    for (auto const& e : fs::directory_iterator(dir / "tmp"))
        left.push_back(e.path().filename().string());
    // The message, and with it left.front(), is only evaluated when the check fails, which is
    // exactly when the list is not empty.
    EXPECT_TRUE(left.empty()) << left.front();
    // Reopens anything left closed under tmp so TempDir can remove it.
    run("chmod -R u+rwx " + shell_quote(dir / "tmp") + " 2>/dev/null");
}
