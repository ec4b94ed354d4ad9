// Whole-file reads and writes: exact bytes, exact error texts, and writes that never leave the
// previous file truncated.

#include "shell/plugins/fs/file_access.h"
#include "test_app.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kadenza::shell::fs_access {
namespace {

    namespace fs = std::filesystem;
    using testing::read_bytes;
    using testing::TempDir;
    using testing::to_bytes;
    using testing::write_bytes;

    // Builds the text a failure gives: a prefix constant, the path, " with error: ", then the
    // system's message for the error number.
    std::string expected_text(std::string_view what, fs::path const& path, int error)
    {
        return std::string(what) + path.native() + " with error: " + system_error_text(error);
    }

    mode_t mode_of(fs::path const& path)
    {
        struct stat info { };
        ::stat(path.c_str(), &info);
        // Keeps only the permission bits, including the set-id and sticky bits, and drops the file
        // type. A failed stat leaves the zeroed struct, so the answer is then 0.
        return info.st_mode & 07777;
    }

    std::size_t entries_in(fs::path const& folder)
    {
        // Counts only the folder's direct entries. The tests use it to show that no temporary file
        // is left beside the target.
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    // Every write test runs once with each temporary kind, so both must meet the same
    // expectations.
    constexpr Temporary kBothTemporaries[] = { Temporary::Unnamed, Temporary::Named };
    // Gives SCOPED_TRACE a label so a failure names the kind in use.
    char const* name_of(Temporary kind) { return kind == Temporary::Unnamed ? "unnamed temporary" : "named temporary"; }

    // Everything in a fresh folder may be read and written.
    struct FileAccess : ::testing::Test {
        TempDir dir;
        FileScope scope;
        // The whole temporary folder is allowed recursively, so any failure comes from the file
        // system and not from the scope.
        FileAccess() { scope.allow_directory(dir.path(), true); }

        std::expected<Bytes, std::string> read(fs::path const& path) { return read_file(scope, path.native()); }
        // Defaults to default WriteOptions and an unnamed temporary; the bytes go through to_bytes
        // first.
        std::expected<void, std::string> write(
            fs::path const& path, std::string_view bytes, WriteOptions options = {}, Temporary kind = Temporary::Unnamed)
        {
            return write_file(scope, path.native(), to_bytes(bytes), options, kind);
        }
    };

    TEST_F(FileAccess, SystemErrorTextNamesTheNumber)
    {
        // The C library's message is followed by the error number in parentheses; for example,
        // ENOENT is 2.
        EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
        EXPECT_EQ(system_error_text(EISDIR), "Is a directory (os error 21)");
    }

    TEST_F(FileAccess, ReadGivesTheBytesUnchanged)
    {
        // A BOM, invalid UTF-8, a NUL and CR LF: the page decodes; the shell passes bytes through.
        std::string bytes = "\xEF\xBB\xBF"
                            "1\r\n\xFF\xFE\x00\x80 cue\r\n";
        // The pushed NUL ends the content with a zero byte, which the read must keep.
        bytes.push_back('\0');
        write_bytes(dir / "cue.srt", bytes);
        auto read = this->read(dir / "cue.srt");
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(std::string(read->begin(), read->end()), bytes);

        write_bytes(dir / "empty.srt", "");
        auto empty = this->read(dir / "empty.srt");
        // An empty file reads as an empty byte list, not as an error.
        ASSERT_TRUE(empty);
        EXPECT_TRUE(empty->empty());
    }

    TEST_F(FileAccess, ReadOfAFileLargerThanOneBuffer)
    {
        // 3 MiB plus 17 bytes, that is 3145745, so no power-of-two buffer divides the size and the
        // last chunk is partial.
        std::string bytes(3 * 1024 * 1024 + 17, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 31 + 7);
        write_bytes(dir / "big.bin", bytes);
        auto read = this->read(dir / "big.bin");
        ASSERT_TRUE(read);
        EXPECT_EQ(read->size(), bytes.size());
        // Compares inside EXPECT_TRUE so that a mismatch does not print megabytes of content.
        EXPECT_TRUE(std::string(read->begin(), read->end()) == bytes);
    }

    TEST_F(FileAccess, ReadErrorTexts)
    {
        fs::create_directory(dir / "folder");
        // The link's target is missing. The expected ELOOP at open shows that the final open does
        // not follow a link, even though the folder is allowed.
        fs::create_symlink(dir / "missing", dir / "link");
        struct Case {
            char const* name;
            fs::path path;
            std::string text;
        };
        // A folder opens but fails when read with EISDIR, so it carries the read-failed prefix,
        // while the other two fail at open.
        for (auto const& c : {
                 Case { "missing", dir / "missing.srt", expected_text(kOpenFailed, dir / "missing.srt", ENOENT) },
                 Case { "a folder", dir / "folder", expected_text(kReadFailed, dir / "folder", EISDIR) },
                 Case { "a symlink swapped in", dir / "link", expected_text(kOpenFailed, dir / "link", ELOOP) },
             }) {
            SCOPED_TRACE(c.name);
            auto read = this->read(c.path);
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), c.text);
        }
    }

    TEST_F(FileAccess, WriteCreatesWithExactBytes)
    {
        std::string bytes = "PK\x03\x04\x00\xFF binary";
        // umask can only be read by setting it, so it is set to 0 and restored at once; the mask
        // is needed for the expected mode.
        mode_t mask = ::umask(0);
        ::umask(mask);
        for (auto kind : kBothTemporaries) {
            SCOPED_TRACE(name_of(kind));
            auto target = dir / "out.xlsx";
            ASSERT_TRUE(write(target, bytes, {}, kind));
            EXPECT_EQ(read_bytes(target), bytes);
            // A new file gets the usual permissions (0666 less the umask), not a temporary file's 0600.
            EXPECT_EQ(mode_of(target), 0666 & ~mask);
            // Nothing is left beside it.
            EXPECT_EQ(entries_in(dir.path()), 1u);
            // Removed so that the next kind again creates a new file rather than replacing one.
            fs::remove(target);
        }
    }

    TEST_F(FileAccess, WriteReplacesContentAndKeepsPermissions)
    {
        for (auto kind : kBothTemporaries) {
            SCOPED_TRACE(name_of(kind));
            auto target = dir / "out.xlsx";
            // The old content is far longer than the new, so a write that did not truncate would
            // leave trailing 'o' bytes.
            write_bytes(target, std::string(10000, 'o'));
            ::chmod(target.c_str(), 0640);
            ASSERT_TRUE(write(target, "short", {}, kind));
            EXPECT_EQ(read_bytes(target), "short");
            EXPECT_EQ(mode_of(target), 0640u);
            // An empty write must also truncate the file to zero bytes.
            ASSERT_TRUE(write(target, "", {}, kind));
            EXPECT_EQ(read_bytes(target), "");
            EXPECT_EQ(entries_in(dir.path()), 1u);
        }
    }

    TEST_F(FileAccess, WriteThroughASymlinkKeepsTheLink)
    {
        write_bytes(dir / "real.xlsx", "old");
        fs::create_symlink(dir / "real.xlsx", dir / "link.xlsx");
        // The scope resolves the link; the link stays a link.
        ASSERT_TRUE(write(dir / "link.xlsx", "new"));
        // Replacing the link path by rename would turn the link into a plain file; instead the
        // content must reach the link's target.
        EXPECT_TRUE(fs::is_symlink(dir / "link.xlsx"));
        EXPECT_EQ(read_bytes(dir / "real.xlsx"), "new");
    }

    TEST_F(FileAccess, WriteErrorTexts)
    {
        fs::create_directory(dir / "folder");
        write_bytes(dir / "exists", "x");
        struct Case {
            char const* name;
            fs::path path;
            WriteOptions options;
            std::string text;
        };
        for (auto kind : kBothTemporaries) {
            for (auto const& c : {
                     // Each failure is reported as an open failure carrying the system's error
                     // number, for both temporary kinds.
                     Case { "folder missing", dir / "nowhere" / "out.xlsx", {},
                         expected_text(kOpenFailed, dir / "nowhere" / "out.xlsx", ENOENT) },
                     Case { "target is a folder", dir / "folder", {}, expected_text(kOpenFailed, dir / "folder", EISDIR) },
                     Case { "create off, file missing", dir / "absent", { .create = false },
                         expected_text(kOpenFailed, dir / "absent", ENOENT) },
                     Case { "create new, file exists", dir / "exists", { .create_new = true },
                         expected_text(kOpenFailed, dir / "exists", EEXIST) },
                 }) {
                SCOPED_TRACE(std::string(c.name) + ", " + name_of(kind));
                auto written = write(c.path, "data", c.options, kind);
                ASSERT_FALSE(written);
                EXPECT_EQ(written.error(), c.text);
            }
        }
        // After every failure the existing file is unchanged and the folder still holds only
        // "folder" and "exists", so no temporary survived.
        EXPECT_EQ(read_bytes(dir / "exists"), "x");
        EXPECT_EQ(entries_in(dir.path()), 2u);
    }

    TEST_F(FileAccess, WriteOptions)
    {
        auto target = dir / "log.txt";
        // The first append creates the file because create defaults to true; the second adds to
        // it, giving "onetwo".
        ASSERT_TRUE(write(target, "one", { .append = true }));
        ASSERT_TRUE(write(target, "two", { .append = true }));
        EXPECT_EQ(read_bytes(target), "onetwo");
        for (auto kind : kBothTemporaries) {
            SCOPED_TRACE(name_of(kind));
            // create_new on a missing file succeeds with either kind and leaves just log.txt and
            // fresh.
            ASSERT_TRUE(write(dir / "fresh", "n", { .create_new = true }, kind));
            EXPECT_EQ(read_bytes(dir / "fresh"), "n");
            EXPECT_EQ(entries_in(dir.path()), 2u);
            fs::remove(dir / "fresh");
        }

        struct Case {
            char const* header;
            bool append, create, create_new;
        };
        // The header is JSON text. Invalid JSON or a non-object gives the defaults (create true,
        // the others false). A field whose value is not a boolean, such as append "yes", keeps its
        // default while the other fields in the same object still apply; the key is createNew in
        // camel case.
        for (auto const& c : {
                 Case { "{}", false, true, false },
                 Case { "not json", false, true, false },
                 Case { "[1]", false, true, false },
                 Case { R"({"append":true,"create":false})", true, false, false },
                 Case { R"({"createNew":true,"append":"yes"})", false, true, true },
             }) {
            std::string header = c.header;
            auto options = parse_write_options(&header);
            EXPECT_EQ(options.append, c.append) << c.header;
            EXPECT_EQ(options.create, c.create) << c.header;
            EXPECT_EQ(options.create_new, c.create_new) << c.header;
        }
        // A missing header gives the same defaults.
        auto absent = parse_write_options(nullptr);
        EXPECT_TRUE(absent.create);
        EXPECT_FALSE(absent.append);
    }

    // A write that fails part-way must leave the old file whole: here the file-size limit stops the
    // write after some bytes, as a full disk would.
    TEST_F(FileAccess, FailedWriteLeavesThePreviousFileWhole)
    {
        auto target = dir / "work.xlsx";
        std::string previous(4096, 'p');
        write_bytes(target, previous);

        for (auto kind : kBothTemporaries) {
            SCOPED_TRACE(name_of(kind));
            // The limit and the ignored signal are set only in a child, so the test process keeps
            // its own limits.
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::signal(SIGXFSZ, SIG_IGN);
                // 8192 bytes is above the 4096-byte old file but far below the 1 MiB
                // (1048576-byte) new content, so the write fails part-way.
                struct rlimit limit {
                    8192, 8192
                };
                ::setrlimit(RLIMIT_FSIZE, &limit);
                auto written = write(target, std::string(1 << 20, 'n'), {}, kind);
                // The child reports through its exit code, because gtest assertions made in a
                // forked child do not reach the parent.
                bool expected = !written && written.error() == expected_text(kWriteFailed, target, EFBIG);
                ::_exit(expected ? 0 : 1);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should fail with the file-size error";
            // The parent checks that the old bytes remain and that no temporary is left.
            EXPECT_EQ(read_bytes(target), previous);
            EXPECT_EQ(entries_in(dir.path()), 1u) << "temporary file left behind";
        }
    }

    // Runs `work` in a child process as a user who is not root (root may write anything), and
    // answers its exit status: 0 when `work` held, 1 when not, 2 when no such user could be had.
    int as_unprivileged(std::function<bool()> const& work)
    {
        pid_t child = ::fork();
        if (child < 0)
            return 2;
        if (child == 0) {
            // Only root drops privileges, and in this order: supplementary groups, then group,
            // then user, because after setuid the group could no longer be changed. A runner that
            // is not root runs work as itself.
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(2);
            ::_exit(work() ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child ended by a signal counts as failed work (1).
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }

    // A rename would happily replace a file the user may not write; the write must refuse it as an
    // in-place write would.
    TEST_F(FileAccess, ReadOnlyTargetIsNotReplaced)
    {
        auto target = dir / "locked.xlsx";
        write_bytes(target, "keep");
        ::chmod(target.c_str(), 0444);
        ::chmod(dir.path().c_str(), 0777);

        int status = as_unprivileged([&] {
            auto written = write(target, "new");
            // The refusal must be EACCES at open, the same as an in-place open of a read-only file
            // gives.
            return !written && written.error() == expected_text(kOpenFailed, target, EACCES);
        });
        if (status == 2)
            GTEST_SKIP() << "no unprivileged user to write as";
        EXPECT_EQ(status, 0);
        EXPECT_EQ(read_bytes(target), "keep");
    }

    // As a user who is not root: a folder that takes new files gets them as usual; where no
    // temporary file can be made beside a file the user may write (a read-only folder), or where it
    // cannot replace the file (a sticky folder, the file another's), the file is rewritten in place;
    // a new file in a read-only folder stays refused.
    TEST_F(FileAccess, UnprivilegedWritesWhereTheFolderForbidsTemporaryFiles)
    {
        struct Case {
            char const* name;
            mode_t folder_mode;
            bool existing;
            int error; // 0: written
        };
        for (auto kind : kBothTemporaries) {
            for (auto const& c : {
                     Case { "open folder, new file", 0777, false, 0 },
                     Case { "open folder, existing file", 0777, true, 0 },
                     Case { "read-only folder, existing file", 0555, true, 0 },
                     Case { "read-only folder, new file", 0555, false, EACCES },
                     Case { "sticky folder, another's file", 01777, true, 0 },
                 }) {
                SCOPED_TRACE(std::string(c.name) + ", " + name_of(kind));
                auto folder = dir / "folder";
                fs::create_directory(folder);
                auto target = folder / "list.xlsx";
                if (c.existing) {
                    write_bytes(target, std::string(10000, 'o'));
                    ::chmod(target.c_str(), 0666);
                }
                ::chmod(folder.c_str(), c.folder_mode);
                // The content names the case, so a file left from another round would not match.
                std::string bytes = std::string("PK\x03\x04 ") + c.name;
                int status = as_unprivileged([&] {
                    auto written = write(target, bytes, {}, kind);
                    if (c.error)
                        return !written && written.error() == expected_text(kOpenFailed, target, c.error);
                    return written.has_value();
                });
                if (status == 2)
                    GTEST_SKIP() << "no unprivileged user to write as";
                EXPECT_EQ(status, 0);
                // A refused new file leaves the folder empty; otherwise only the target is there,
                // so no temporary stays.
                EXPECT_EQ(entries_in(folder), c.error ? 0u : 1u) << "something beside the file";
                if (!c.error)
                    EXPECT_EQ(read_bytes(target), bytes);
                // The existing file's mode must survive being rewritten.
                if (c.existing)
                    EXPECT_EQ(mode_of(target), 0666u);
                ::chmod(folder.c_str(), 0777);
                fs::remove_all(folder);
            }
        }
    }

    // A folder where files can be made but not removed (append-only): a save's temporary file
    // cannot go once made. It is emptied, and the failure says where it stays; the old file is
    // untouched. Needs root to mark the folder.
    TEST_F(FileAccess, ATemporaryFileThatCannotBeRemovedIsEmptiedAndNamed)
    {
        auto folder = dir / "append-only";
        fs::create_directory(folder);
        // The folder is opened as a directory only so that ioctl can read and change its attribute
        // flags.
        FileDescriptor marked(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        int flags = 0;
        // A file system without attribute flags fails this ioctl, and the test is skipped.
        if (::ioctl(marked.get(), FS_IOC_GETFLAGS, &flags) != 0)
            GTEST_SKIP() << "the file system keeps no file attributes";
        auto set_append_only = [&](bool on) {
            // Only the append-only bit changes; the other flags read earlier are kept.
            int changed = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
            return ::ioctl(marked.get(), FS_IOC_SETFLAGS, &changed) == 0;
        };
        struct Case {
            char const* name;
            bool existing;
        };
        for (auto kind : kBothTemporaries) {
            for (auto const& c : { Case { "a new file", false }, Case { "an existing file", true } }) {
                SCOPED_TRACE(std::string(c.name) + ", " + name_of(kind));
                auto target = folder / "list.xlsx";
                if (c.existing)
                    write_bytes(target, "old");
                if (!set_append_only(true))
                    GTEST_SKIP() << "marking a folder append-only needs root";
                // In an append-only folder the temporary can be created but not removed or
                // renamed, so the write must fail after making it.
                auto written = write(target, std::string(100000, 'n'), {}, kind);
                std::vector<fs::path> left;
                for (auto const& entry : fs::directory_iterator(folder)) {
                    if (entry.path() != target)
                        left.push_back(entry.path());
                }
                // Exactly one entry other than the target is the temporary, and it must have been
                // emptied to zero bytes.
                ASSERT_EQ(left.size(), 1u);
                EXPECT_EQ(fs::file_size(left.front()), 0u) << "the temporary file still takes room";
                ASSERT_FALSE(written);
                // The error is the write failure with EPERM, followed by kTemporaryLeftAt and the
                // temporary's path.
                EXPECT_EQ(
                    written.error(), expected_text(kWriteFailed, target, EPERM) + std::string(kTemporaryLeftAt) + left.front().native());
                if (c.existing)
                    EXPECT_EQ(read_bytes(target), "old");
                // The flag must be cleared before the folder can be removed; a fresh folder and a
                // new descriptor start the next case.
                ASSERT_TRUE(set_append_only(false));
                fs::remove_all(folder);
                fs::create_directory(folder);
                marked = FileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            }
        }
    }

    // Reads stop at a limit far above any subtitle file rather than growing without end.
    TEST_F(FileAccess, ReadsStopAtTheSizeLimit)
    {
        auto huge = dir / "huge.srt";
        write_bytes(huge, "");
        // One byte over kReadLimit, so the size check ends the read before any data is taken; the
        // error states the limit as 1 GiB.
        fs::resize_file(huge, kReadLimit + 1); // sparse: takes no room on the disk
        auto read = this->read(huge);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), std::string(kReadFailed) + huge.native() + " with error: file is larger than 1 GiB");
    }

    // Another program keeps changing a picked file's name while the page works on it: replacing it
    // by rename, or removing it. The page then gets what was read or the system's error, never a
    // refusal of the path the user picked.
    struct Interference {
        // Cleared by stop to end the loop; atomic because the worker thread reads it.
        std::atomic<bool> running { true };
        std::atomic<long> changes { 0 };
        std::thread thread;

        // Starts the thread at once and calls change repeatedly until stop; changes counts only
        // the calls that returned true.
        explicit Interference(std::function<bool()> change)
            : thread([this, change = std::move(change)] {
                while (running.load()) {
                    if (change())
                        ++changes;
                }
            })
        {
        }
        // Must run before destruction, since destroying a thread that is still joinable ends the
        // program.
        long stop()
        {
            running = false;
            thread.join();
            return changes.load();
        }
    };

    TEST(FileAccessRace, APickedFileReplacedByRenameIsReadNotRefused)
    {
        TempDir dir;
        auto picked = dir / "cue.srt";
        // Two valid subtitle texts of different lengths, so a read that mixed them would match
        // neither.
        std::string const versions[] = { "1\n00:00:01,000 --> 00:00:02,000\nold\n", "1\n00:00:01,000 --> 00:00:02,000\nnew one\n" };
        write_bytes(picked, versions[0]);
        FileScope scope;
        scope.allow_file(picked);

        int next = 1;
        // Each change writes the other version to a staged file and renames it over the picked
        // one, so the name always exists while its file keeps changing.
        Interference replacer([&] {
            auto staged = dir / "cue.srt.staged";
            write_bytes(staged, versions[next]);
            // Flips next between 1 and 0.
            next ^= 1;
            return ::rename(staged.c_str(), picked.c_str()) == 0;
        });
        int refused = 0, other = 0;
        std::string sample;
        // 2500 reads give the renames time to interleave with them. A refusal by the scope, any
        // other error, or content other than the two versions each counts against the test.
        for (int i = 0; i < 2500; ++i) {
            auto read = read_file(scope, picked.native());
            if (read) {
                std::string got(read->begin(), read->end());
                if (got != versions[0] && got != versions[1])
                    ++other, sample = "read " + got;
            } else if (read.error().starts_with(kForbiddenPathPrefix)) {
                ++refused;
            } else {
                ++other, sample = read.error();
            }
        }
        long renames = replacer.stop();
        // Without at least one rename the race was never exercised.
        EXPECT_GT(renames, 0) << "the file was never replaced";
        EXPECT_EQ(refused, 0) << "reads refused as forbidden while the file was replaced " << renames << " times";
        EXPECT_EQ(other, 0) << sample;
    }

    TEST(FileAccessRace, ANewFileWriteRacingAnUnlinkIsNotRefused)
    {
        TempDir dir;
        auto picked = dir / "list.xlsx";
        FileScope scope;
        scope.allow_file(picked);
        // The picked file starts missing, and the remover unlinks it again whenever a write makes
        // it.
        Interference remover([&] { return ::unlink(picked.c_str()) == 0; });

        WriteOptions create_new;
        create_new.create_new = true;
        // EEXIST at open is expected when an earlier write's file still stands, so it counts as
        // neither a refusal nor another error.
        auto exists = expected_text(kOpenFailed, picked, EEXIST);
        int refused = 0, written = 0, other = 0;
        std::string sample;
        for (int i = 0; i < 3000; ++i) {
            // create_new makes each write create a new file while racing the unlink.
            auto result = write_file(scope, picked.native(), to_bytes("PK new"), create_new);
            if (result)
                ++written;
            else if (result.error().starts_with(kForbiddenPathPrefix))
                ++refused, sample = result.error();
            else if (result.error() != exists)
                ++other, sample = result.error();
        }
        long unlinks = remover.stop();
        EXPECT_GT(unlinks, 0) << "the file was never removed";
        // At least one write must land while the file is gone.
        EXPECT_GT(written, 0);
        EXPECT_EQ(refused, 0) << "writes refused as forbidden while the file was removed " << unlinks << " times: " << sample;
        EXPECT_EQ(other, 0) << sample;
    }

    TEST_F(FileAccess, PercentDecodingAndUtf8)
    {
        EXPECT_EQ(percent_decode("%2Ftmp%2F%E5%AD%97%E5%B9%95.srt"), "/tmp/字幕.srt");
        EXPECT_EQ(percent_decode("100%"), "100%");
        // A lone % at the end, %zz and a cut-off %4 are kept as written rather than decoded.
        EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
        EXPECT_EQ(percent_decode("a%20b"), "a b");

        EXPECT_TRUE(is_valid_utf8("/tmp/字幕 ✓ 😀"));
        // Each of these byte strings must be rejected.
        for (std::string bad : { "\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE5\xAD", "\x80" })
            EXPECT_FALSE(is_valid_utf8(bad)) << ::testing::PrintToString(bad);
    }

}
}
