// Whole-file reads and writes: exact bytes, exact error texts, and writes that never leave the
// previous file truncated.

#include "shell/plugins/fs/file_access.h"
#include "test_app.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kadenza::shell::fs_access {
namespace {

    namespace fs = std::filesystem;
    using testing::read_bytes;
    using testing::TempDir;
    using testing::to_bytes;
    using testing::write_bytes;

    std::string expected_text(std::string_view what, fs::path const& path, int error)
    {
        return std::string(what) + path.native() + " with error: " + system_error_text(error);
    }

    mode_t mode_of(fs::path const& path)
    {
        struct stat info { };
        ::stat(path.c_str(), &info);
        return info.st_mode & 07777;
    }

    TEST(FileAccess, SystemErrorTextNamesTheNumber)
    {
        EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
        EXPECT_EQ(system_error_text(EISDIR), "Is a directory (os error 21)");
    }

    TEST(FileAccess, ReadGivesTheBytesUnchanged)
    {
        TempDir dir;
        // A BOM, invalid UTF-8, a NUL and CR LF: the page decodes; the shell passes bytes through.
        std::string bytes = "\xEF\xBB\xBF"
                            "1\r\n\xFF\xFE\x00\x80 cue\r\n";
        bytes.push_back('\0');
        write_bytes(dir / "cue.srt", bytes);
        auto read = read_file(dir / "cue.srt", "shown");
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(std::string(read->begin(), read->end()), bytes);

        write_bytes(dir / "empty.srt", "");
        auto empty = read_file(dir / "empty.srt", "shown");
        ASSERT_TRUE(empty);
        EXPECT_TRUE(empty->empty());
    }

    TEST(FileAccess, ReadOfAFileLargerThanOneBuffer)
    {
        TempDir dir;
        std::string bytes(3 * 1024 * 1024 + 17, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 31 + 7);
        write_bytes(dir / "big.bin", bytes);
        auto read = read_file(dir / "big.bin", "big");
        ASSERT_TRUE(read);
        EXPECT_EQ(read->size(), bytes.size());
        EXPECT_TRUE(std::string(read->begin(), read->end()) == bytes);
    }

    TEST(FileAccess, ReadErrorTexts)
    {
        TempDir dir;
        fs::create_directory(dir / "folder");
        fs::create_symlink(dir / "missing", dir / "link");
        struct Case {
            char const* name;
            fs::path path;
            std::string text;
        };
        for (auto const& c : {
                 Case { "missing", dir / "missing.srt", expected_text(kOpenFailed, dir / "missing.srt", ENOENT) },
                 Case { "a folder", dir / "folder", expected_text(kReadFailed, dir / "folder", EISDIR) },
                 Case { "a symlink swapped in", dir / "link", expected_text(kOpenFailed, dir / "link", ELOOP) },
             }) {
            SCOPED_TRACE(c.name);
            auto read = read_file(c.path, c.path.native());
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), c.text);
        }
    }

    TEST(FileAccess, WriteCreatesWithExactBytes)
    {
        TempDir dir;
        std::string bytes = "PK\x03\x04\x00\xFF binary";
        ASSERT_TRUE(write_file(dir / "out.xlsx", "out", to_bytes(bytes), {}));
        EXPECT_EQ(read_bytes(dir / "out.xlsx"), bytes);
        // A new file gets the usual permissions (0666 less the umask), not a temporary file's 0600.
        mode_t mask = ::umask(0);
        ::umask(mask);
        EXPECT_EQ(mode_of(dir / "out.xlsx"), 0666 & ~mask);
        // Nothing is left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }

    TEST(FileAccess, WriteReplacesContentAndKeepsPermissions)
    {
        TempDir dir;
        auto target = dir / "out.xlsx";
        write_bytes(target, std::string(10000, 'o'));
        ::chmod(target.c_str(), 0640);
        ASSERT_TRUE(write_file(target, "out", to_bytes("short"), {}));
        EXPECT_EQ(read_bytes(target), "short");
        EXPECT_EQ(mode_of(target), 0640u);
        ASSERT_TRUE(write_file(target, "out", {}, {}));
        EXPECT_EQ(read_bytes(target), "");
    }

    TEST(FileAccess, WriteThroughASymlinkKeepsTheLink)
    {
        TempDir dir;
        write_bytes(dir / "real.xlsx", "old");
        fs::create_symlink(dir / "real.xlsx", dir / "link.xlsx");
        // The scope hands over the resolved path; the link stays a link.
        ASSERT_TRUE(write_file(fs::canonical(dir / "link.xlsx"), "link", to_bytes("new"), {}));
        EXPECT_TRUE(fs::is_symlink(dir / "link.xlsx"));
        EXPECT_EQ(read_bytes(dir / "real.xlsx"), "new");
    }

    TEST(FileAccess, WriteErrorTexts)
    {
        TempDir dir;
        fs::create_directory(dir / "folder");
        write_bytes(dir / "exists", "x");
        struct Case {
            char const* name;
            fs::path path;
            WriteOptions options;
            std::string text;
        };
        for (auto const& c : {
                 Case {
                     "folder missing", dir / "nowhere" / "out.xlsx", {}, expected_text(kOpenFailed, dir / "nowhere" / "out.xlsx", ENOENT) },
                 Case { "target is a folder", dir / "folder", {}, expected_text(kOpenFailed, dir / "folder", EISDIR) },
                 Case {
                     "create off, file missing", dir / "absent", { .create = false }, expected_text(kOpenFailed, dir / "absent", ENOENT) },
                 Case { "create new, file exists", dir / "exists", { .create_new = true },
                     expected_text(kOpenFailed, dir / "exists", EEXIST) },
             }) {
            SCOPED_TRACE(c.name);
            auto written = write_file(c.path, c.path.native(), to_bytes("data"), c.options);
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error(), c.text);
        }
        EXPECT_EQ(read_bytes(dir / "exists"), "x");
    }

    TEST(FileAccess, WriteOptions)
    {
        TempDir dir;
        auto target = dir / "log.txt";
        ASSERT_TRUE(write_file(target, "log", to_bytes("one"), { .append = true }));
        ASSERT_TRUE(write_file(target, "log", to_bytes("two"), { .append = true }));
        EXPECT_EQ(read_bytes(target), "onetwo");
        ASSERT_TRUE(write_file(dir / "fresh", "fresh", to_bytes("n"), { .create_new = true }));
        EXPECT_EQ(read_bytes(dir / "fresh"), "n");

        struct Case {
            char const* header;
            bool append, create, create_new;
        };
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
        auto absent = parse_write_options(nullptr);
        EXPECT_TRUE(absent.create);
        EXPECT_FALSE(absent.append);
    }

    // A write that fails part-way must leave the old file whole: here the file-size limit stops the
    // write after some bytes, as a full disk would.
    TEST(FileAccess, FailedWriteLeavesThePreviousFileWhole)
    {
        TempDir dir;
        auto target = dir / "work.xlsx";
        std::string previous(4096, 'p');
        write_bytes(target, previous);

        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {
                8192, 8192
            };
            ::setrlimit(RLIMIT_FSIZE, &limit);
            auto written = write_file(target, target.native(), Bytes(1 << 20, 'n'), {});
            bool expected = !written && written.error() == expected_text(kWriteFailed, target, EFBIG);
            ::_exit(expected ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should fail with the file-size error";
        EXPECT_EQ(read_bytes(target), previous);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "temporary file left behind";
    }

    // A rename would happily replace a file the user may not write; the write must refuse it as an
    // in-place write would. Root may write anything, so the check runs as an unprivileged user.
    TEST(FileAccess, ReadOnlyTargetIsNotReplaced)
    {
        TempDir dir;
        auto target = dir / "locked.xlsx";
        write_bytes(target, "keep");
        ::chmod(target.c_str(), 0444);
        ::chmod(dir.path().c_str(), 0777);

        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(2);
            auto written = write_file(target, "locked", to_bytes("new"), {});
            bool expected = !written && written.error() == std::string(kOpenFailed) + "locked with error: " + system_error_text(EACCES);
            ::_exit(expected ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(read_bytes(target), "keep");
    }

    TEST(FileAccess, PercentDecodingAndUtf8)
    {
        EXPECT_EQ(percent_decode("%2Ftmp%2F%E5%AD%97%E5%B9%95.srt"), "/tmp/字幕.srt");
        EXPECT_EQ(percent_decode("100%"), "100%");
        EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
        EXPECT_EQ(percent_decode("a%20b"), "a b");

        EXPECT_TRUE(is_valid_utf8("/tmp/字幕 ✓ 😀"));
        for (std::string bad : { "\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE5\xAD", "\x80" })
            EXPECT_FALSE(is_valid_utf8(bad)) << ::testing::PrintToString(bad);
    }

}
}
