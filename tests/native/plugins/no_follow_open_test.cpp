// Opening a resolved path without following links, by either walk: a link anywhere on the way is
// refused, also while another thread swaps a folder and a link back and forth, and what was
// opened is named by the kernel's own path for the descriptor.

#include "shell/plugins/fs/no_follow_open.h"
#include "test_app.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace kadenza::shell::fs_access {
namespace {

    namespace fs = std::filesystem;
    using testing::read_bytes;
    using testing::TempDir;
    using testing::write_bytes;

    // Each test runs once per walk; the kernel walk is skipped where kernel_walk_available says
    // no.
    constexpr Walk kBothWalks[] = { Walk::Kernel, Walk::Components };
    char const* name_of(Walk walk) { return walk == Walk::Kernel ? "kernel walk" : "component walk"; }

    // Exchanges two paths over and over on a thread of its own, as a hostile local process would.
    class Swapper {
    public:
        // The thread starts inside the initializer. m_running and m_swaps are declared before
        // m_thread, so they are initialized before the thread first reads them; reordering the
        // fields would break this.
        Swapper(fs::path a, fs::path b)
            : m_thread([this, a = std::move(a), b = std::move(b)] {
                while (m_running.load()) {
                    // RENAME_EXCHANGE swaps the two names in one step, so either name always
                    // exists. Failed exchanges are simply retried and not counted.
                    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
                        ++m_swaps;
                }
            })
        {
        }
        ~Swapper() { stop(); }
        // The joinable check lets stop run twice, once by hand and once from the destructor. It
        // returns the number of exchanges that succeeded.
        long stop()
        {
            m_running = false;
            if (m_thread.joinable())
                m_thread.join();
            return m_swaps.load();
        }

    private:
        std::atomic<bool> m_running { true };
        std::atomic<long> m_swaps { 0 };
        std::thread m_thread;
    };

    // Opening a plain temp folder with the kernel walk is the probe; any failure counts as
    // unavailable.
    bool kernel_walk_available()
    {
        TempDir dir;
        return open_no_follow(dir.path(), Walk::Kernel).has_value();
    }

    TEST(NoFollowOpen, LinksAnywhereOnTheWayAreRefused)
    {
        TempDir dir;
        fs::create_directories(dir / "real" / "sub");
        write_bytes(dir / "real" / "sub" / "cue.srt", "cue");
        // folder-link points at real, and file-link at the file, so each link case uses a path
        // that would open if links were followed.
        fs::create_directory_symlink(dir / "real", dir / "folder-link");
        fs::create_symlink(dir / "real" / "sub" / "cue.srt", dir / "real" / "file-link");
        struct Case {
            char const* name;
            fs::path path;
            int error; // 0: opens
        };
        for (auto walk : kBothWalks) {
            if (walk == Walk::Kernel && !kernel_walk_available())
                continue;
            for (auto const& c : {
                     Case { "plain file", dir / "real" / "sub" / "cue.srt", 0 },
                     Case { "plain folder", dir / "real" / "sub", 0 },
                     Case { "link to a folder on the way", dir / "folder-link" / "sub" / "cue.srt", ELOOP },
                     Case { "link to a folder at the end", dir / "folder-link", ELOOP },
                     Case { "link to a file at the end", dir / "real" / "file-link", ELOOP },
                     Case { "missing", dir / "real" / "gone.srt", ENOENT },
                     Case { "a file on the way", dir / "real" / "sub" / "cue.srt" / "x", ENOTDIR },
                 }) {
                SCOPED_TRACE(std::string(c.name) + ", " + name_of(walk));
                auto opened = open_no_follow(c.path, walk);
                if (c.error) {
                    ASSERT_FALSE(opened);
                    EXPECT_EQ(opened.error(), c.error);
                    continue;
                }
                ASSERT_TRUE(opened) << opened.error();
                // The kernel's path for the descriptor must equal the requested path exactly;
                // nothing was resolved elsewhere.
                auto real = opened_path(opened->get());
                ASSERT_TRUE(real);
                EXPECT_EQ(*real, c.path);
            }
        }
    }

    TEST(NoFollowOpen, ReopenReadsTheOpenedFile)
    {
        TempDir dir;
        write_bytes(dir / "cue.srt", "the cue");
        auto opened = open_no_follow(dir / "cue.srt");
        ASSERT_TRUE(opened);
        // Renaming the file afterwards changes nothing about which file is read.
        fs::rename(dir / "cue.srt", dir / "moved.srt");
        write_bytes(dir / "cue.srt", "a newcomer");
        // reopen works from the existing descriptor, so it reaches the renamed file, not the
        // newcomer now at the old name.
        auto fd = reopen(opened->get(), O_RDONLY);
        ASSERT_TRUE(fd);
        char buffer[32] = {};
        auto got = ::read(fd->get(), buffer, sizeof buffer);
        // A failed read returns -1; the max turns that into an empty string rather than a huge
        // length.
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0))), "the cue");
        EXPECT_EQ(*opened_path(fd->get()), dir / "moved.srt");
    }

    // The swap race: while a thread swaps the picked folder and a link to a folder never picked, not
    // one open ends in the never-picked folder.
    TEST(NoFollowOpen, AFolderSwappedForALinkNeverLeadsOut)
    {
        TempDir dir;
        fs::create_directory(dir / "pick");
        fs::create_directory(dir / "secret");
        write_bytes(dir / "pick" / "cue.srt", "picked");
        write_bytes(dir / "secret" / "cue.srt", "secret");
        // The link target is relative, so decoy resolves to dir/secret.
        fs::create_directory_symlink("secret", dir / "decoy");
        auto picked = dir / "pick" / "cue.srt";

        for (auto walk : kBothWalks) {
            if (walk == Walk::Kernel && !kernel_walk_available())
                continue;
            SCOPED_TRACE(name_of(walk));
            int opened = 0, refused = 0, escaped = 0;
            // The swapper is built per walk and stopped before the layout is restored below.
            Swapper swapper(dir / "pick", dir / "decoy");
            for (int i = 0; i < 20000; ++i) {
                auto fd = open_no_follow(picked, walk);
                if (!fd) {
                    ++refused;
                    continue;
                }
                auto real = opened_path(fd->get());
                // An open whose parent is the secret folder counts as escaped. Any other open
                // counts as opened, even one whose path could not be read.
                ++(real && real->parent_path() == dir / "secret" ? escaped : opened);
            }
            long swaps = swapper.stop();
            EXPECT_EQ(escaped, 0) << opened << " opened, " << refused << " refused";
            // At least one refusal is required, which shows the swap really raced the opens;
            // otherwise a zero escape count would prove nothing.
            EXPECT_GT(refused, 0) << "the swap never raced the opens (" << swaps << " swaps)";
            // After an odd number of swaps pick is the link; swapping back gives the next walk the
            // same starting layout.
            if (fs::is_symlink(dir / "pick"))
                ASSERT_EQ(::renameat2(AT_FDCWD, (dir / "pick").c_str(), AT_FDCWD, (dir / "decoy").c_str(), RENAME_EXCHANGE), 0);
        }
        EXPECT_EQ(read_bytes(dir / "secret" / "cue.srt"), "secret");
    }

}
}
