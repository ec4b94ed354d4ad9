// Where the file system cannot exchange two paths in one step, the install moves the previous bundle
// aside and the release in; whatever then stands in the way, the previous bundle is never lost.

#include "bundles.h"
#include "shell/plugins/updater/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

using namespace kadenza::updater;
using namespace updater_test;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKeptAt = "; the previous app was kept at ";

int refuse_exchange(fs::path const&, fs::path const&) { return EINVAL; }

// Where the failure text says the previous bundle was kept; empty when it says nothing of it.
fs::path kept_at(std::string const& failure)
{
    auto at = failure.find(kKeptAt);
    return at == std::string::npos ? fs::path() : fs::path(failure.substr(at + kKeptAt.size()));
}

// Makes `account` the owner of `root` and everything in it.
void give_tree(fs::path const& root, Account const& account)
{
    lchown(root.c_str(), account.uid, account.gid);
    for (auto const& e : fs::recursive_directory_iterator(root))
        lchown(e.path().c_str(), account.uid, account.gid);
}

}

TEST(Fallback, KeepsThePreviousBundleWhenSomethingImmovableTakesItsPlace)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a file immutable (chattr +i) needs root";
    struct Case {
        char const* name;
        std::function<void(fs::path const&)> make;
    };
    Case const cases[] = {
        { "a file", [](fs::path const& p) { write_file(p, "in the way"); } },
        { "an empty folder", [](fs::path const& p) { fs::create_directory(p); } },
    };
    for (auto const& c : cases) {
        TempDir dir;
        fs::path bundle = dir / "Applications/Kadenza.app";
        make_installed_bundle(bundle);
        fs::create_directories(dir / "tmp");
        std::vector<std::string> lines;
        InstallSettings settings;
        settings.temp_root = dir / "tmp";
        settings.exchange = refuse_exchange;
        settings.log = [&](std::string_view line) { lines.emplace_back(line); };
        bool immutable = false;
        settings.on_step = [&](std::string_view step) {
            if (step != "moved aside")
                return;
            c.make(bundle);
            immutable = run("chattr +i " + shell_quote(bundle) + " 2>/dev/null") == 0;
        };
        std::string result = install_release(bundle, settings);
        if (!immutable)
            GTEST_SKIP() << "this file system refuses chattr +i";
        run("chattr -i " + shell_quote(bundle));

        fs::path kept = kept_at(result);
        ASSERT_FALSE(kept.empty()) << c.name << ": " << result;
        EXPECT_TRUE(result.starts_with("Operation not permitted (os error 1)")) << c.name << ": " << result;
        EXPECT_EQ(version_in(kept), "0.1.1") << c.name;
        EXPECT_TRUE(std::ranges::any_of(lines, [&](auto const& l) { return l.starts_with("kept the previous app at " + kept.string()); }))
            << c.name << ": " << (lines.empty() ? "no lines" : lines.back());
    }
}

TEST(Fallback, ANeighbourRacingForTheBundlePathNeverCostsThePreviousBundle)
{
    auto installer = unprivileged_account();
    auto neighbour = neighbour_account();
    if (!installer || !neighbour)
        GTEST_SKIP() << "needs root to act as two accounts other than root";
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    // A folder everyone may write into, with the sticky bit: nobody removes or replaces another's entry.
    fs::path shared = dir / "Shared";
    fs::create_directory(shared);
    chmod(shared.c_str(), 01777);
    fs::path bundle = shared / "Kadenza.app";
    fs::path own = dir / "installer";
    fs::create_directories(own / "tmp");

    // The neighbour takes the bundle path whenever it stands empty.
    RacingChild squatter(*neighbour, [&](RaceFlags& flags) {
        if (mkdir(bundle.c_str(), 0755) == 0)
            flags.count++;
        return true;
    });

    constexpr int kRounds = 60;
    int lost = 0;
    int contested = 0;
    for (int round = 0; round < kRounds && lost == 0; ++round) {
        squatter.pause_and_wait();
        fs::remove_all(bundle);
        fs::remove_all(own / "tmp");
        fs::create_directory(own / "tmp");
        make_installed_bundle(bundle);
        give_tree(bundle, *installer);
        give_tree(own, *installer);
        long wins = squatter.flags().count;
        squatter.resume();

        fs::path outcome = own / "outcome";
        int status = run_in_child([&] {
            if (!become(*installer))
                return 3;
            InstallSettings settings;
            settings.temp_root = own / "tmp";
            settings.exchange = refuse_exchange;
            settings.log = [](std::string_view) {};
            std::ofstream(outcome) << install_release(bundle, settings);
            return 0;
        });
        ASSERT_EQ(status, 0) << "could not become uid " << installer->uid;
        squatter.pause_and_wait();
        std::string result = read_text(outcome);
        if (squatter.flags().count != wins)
            ++contested;
        if (result == "ok") {
            EXPECT_EQ(version_in(bundle), "0.2.0") << "round " << round;
            continue;
        }
        // Failed: the previous bundle is at its place or where the failure says.
        fs::path kept = kept_at(result);
        if (version_in(bundle) != "0.1.1" && (kept.empty() || version_in(kept) != "0.1.1")) {
            ++lost;
            ADD_FAILURE() << "round " << round << " lost the previous bundle: " << result;
        }
    }
    ASSERT_EQ(squatter.finish(), 0) << "the neighbour could not become uid " << neighbour->uid;
    EXPECT_EQ(lost, 0);
    RecordProperty("contested", std::to_string(contested));
    // The race did happen: the neighbour took the bundle path during some install.
    EXPECT_GT(contested, 0);
}
