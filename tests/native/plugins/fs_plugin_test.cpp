// The file service as the page calls it: scope first, then the file; bad input gets a clear text
// and writes nothing.

#include "shell/plugins/fs/file_access.h"
#include "shell/plugins/plugins.h"
#include "test_app.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kadenza::shell {
namespace {

    namespace fs = std::filesystem;
    using testing::body_call;
    using testing::json_call;
    using testing::raw_call;
    using testing::read_bytes;
    using testing::TempDir;
    using testing::TestApp;
    using testing::to_bytes;
    using testing::write_bytes;

    // Percent-encodes each byte except letters, digits and "-_.~", writing the high half and then
    // the low half as hex. This is the form the raw write calls below put in their "path" header.
    // For example, "/" (0x2F) becomes "%2F", and each UTF-8 byte of a non-ASCII name becomes its
    // own "%XX".
    std::string encode(std::string_view path)
    {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : path) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
        return out;
    }

    // Each test gets a fresh app whose file scope allows nothing, a new fs plugin and an empty
    // temporary folder. Every test therefore grants its own paths before calling.
    struct FsFixture : ::testing::Test {
        TestApp app;
        std::unique_ptr<Plugin> plugin = make_fs_plugin();
        TempDir dir;
    };

    TEST_F(FsFixture, ReadsAPickedFileAndRefusesOthers)
    {
        auto picked = dir / "字幕.srt";
        // The bytes are a byte-order mark, CRLF line ends and a lone 0xFF. The answer must equal
        // them exactly, so the read does no decoding or line-ending changes. The literal is split
        // so that "1" is not taken as a further hex digit of "\xBF".
        std::string bytes = "\xEF\xBB\xBF"
                            "1\r\n00:00:01,000 --> 00:00:02,000\r\n\xFF\r\n";
        write_bytes(picked, bytes);
        write_bytes(dir / "other.srt", "x");
        app.file_scope().allow_file(picked);

        auto read = testing::call(*plugin, app, json_call("fs", "read_text_file", { { "path", picked.native() } }));
        ASSERT_TRUE(read.handled);
        auto bytes_answer = read.answer->bytes();
        EXPECT_EQ(std::string(bytes_answer.begin(), bytes_answer.end()), bytes);

        auto other = (dir / "other.srt").native();
        auto refused = testing::call(*plugin, app, json_call("fs", "read_text_file", { { "path", other } }));
        EXPECT_EQ(refused.answer->error(), "forbidden path: " + other);
    }

    TEST_F(FsFixture, WritesExactlyTheSentBytesToAPickedPath)
    {
        auto target = dir / "書き出し 1.xlsx";
        app.file_scope().allow_file(target);
        // Giving the length keeps the bytes from the embedded NUL onward, which a bare literal
        // would cut off.
        std::string bytes("PK\x03\x04\0\xFF\xFE", 7);
        auto written = testing::call(
            *plugin, app, raw_call("fs", "write_file", to_bytes(bytes), { { "path", encode(target.native()) }, { "options", "{}" } }));
        // A successful write answers JSON null. On failure the error text is printed to explain
        // why.
        EXPECT_TRUE(written.answer->json().is_null()) << written.answer->error();
        EXPECT_EQ(read_bytes(target), bytes);

        auto elsewhere = (dir / "elsewhere.xlsx").native();
        auto refused = testing::call(*plugin, app, raw_call("fs", "write_file", to_bytes("x"), { { "path", encode(elsewhere) } }));
        EXPECT_EQ(refused.answer->error(), "forbidden path: " + elsewhere);
        // A refused write must not even create the file.
        EXPECT_FALSE(fs::exists(elsewhere));
    }

    // Saves of one file sent at once, by several of its names, largest first: each answers as it
    // would alone and the file ends as the whole content of the save that arrived last.
    TEST_F(FsFixture, SavesOfOneFileAtOnceEndAsTheLastToArrive)
    {
        auto target = dir / "list.xlsx";
        write_bytes(target, "old");
        fs::create_symlink(target, dir / "link.xlsx");
        fs::create_directory_symlink(dir.path(), dir / "folder link");
        // Three ways to name one file: its own path, a link to it, and a path through a link to
        // its folder. Each is picked on its own.
        std::vector<fs::path> const names { target, dir / "link.xlsx", dir / "folder link" / "list.xlsx" };
        for (auto const& name : names)
            app.file_scope().allow_file(name);
        for (int round = 0; round < 10; ++round) {
            std::vector<std::shared_ptr<CapturedAnswer>> answers;
            std::string last;
            for (int i = 0; i < 4; ++i) {
                auto [responder, answer] = capture_responder();
                // The sizes are 4 MiB shifted right by 0, 2, 4 and 6, giving 4 MiB of 'a', 1 MiB
                // of 'b', 256 KiB of 'c' and 64 KiB of 'd'. Since each later save is smaller, any
                // bytes left over from an earlier, larger save would show up as a longer file.
                last = std::string((std::size_t { 4 } << 20) >> (2 * i), static_cast<char>('a' + i));
                // `(round + i) % 3` rotates the names, so the save that arrives last uses a
                // different name from one round to the next.
                auto const& name = names[static_cast<std::size_t>(round + i) % names.size()];
                plugin->handle(app, raw_call("fs", "write_file", to_bytes(last), { { "path", encode(name.native()) } }), responder);
                answers.push_back(answer);
            }
            // All four calls are handed over without waiting. The workers are joined and the main
            // queue drained before any answer or the file is examined.
            app.join_workers();
            app.drain_main();
            for (auto const& answer : answers)
                EXPECT_TRUE(answer->json().is_null()) << answer->error();
            auto now = read_bytes(target);
            ASSERT_TRUE(now == last) << "round " << round << ": " << now.size() << " bytes of '" << now.front() << "'";
        }
        // Three entries means the file and its two links, with no temporary file left behind by
        // any save.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3) << "something beside the file";
    }

    TEST_F(FsFixture, ErrorTextsOfTheFileItself)
    {
        auto missing = (dir / "gone.srt").native();
        app.file_scope().allow_directory(dir.path(), true);
        auto read = testing::call(*plugin, app, json_call("fs", "read_text_file", { { "path", missing } }));
        // The text the test expects for a missing file carries the system's own message and
        // number.
        EXPECT_EQ(read.answer->error(), "failed to open file at path: " + missing + " with error: No such file or directory (os error 2)");

        auto into_missing_folder = (dir / "no" / "out.xlsx").native();
        // Writing into a folder that does not exist does not create the folder; it fails at open
        // with the same text.
        auto write = testing::call(*plugin, app, raw_call("fs", "write_file", to_bytes("x"), { { "path", encode(into_missing_folder) } }));
        EXPECT_EQ(write.answer->error(),
            "failed to open file at path: " + into_missing_folder + " with error: No such file or directory (os error 2)");
    }

    // A pipe would hold a worker until a writer came and a device would be read without end; both
    // are refused at once, and an ordinary read right after them still answers.
    TEST_F(FsFixture, OnlyRegularFilesAreReadOrWritten)
    {
        auto pipe = dir / "pipe.srt";
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
        auto socket_path = dir / "socket.srt";
        int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // The address starts zeroed, and at most `sizeof sun_path - 1` bytes are copied, so the
        // socket path stays NUL-terminated.
        sockaddr_un address { .sun_family = AF_UNIX, .sun_path = {} };
        socket_path.native().copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        write_bytes(dir / "cue.srt", "1\n");
        // The non-recursive folder pick covers the pipe, the socket and cue.srt. The two devices
        // are picked by name, so the refusal below comes from the kind of file, not from the
        // scope.
        app.file_scope().allow_directory(dir.path(), false);
        for (auto const* device : { "/dev/zero", "/dev/null" })
            app.file_scope().allow_file(device);

        // Each special file must give the same refusal for a read, an overwrite and an append.
        for (std::string path : { std::string("/dev/zero"), std::string("/dev/null"), socket_path.native(), pipe.native() }) {
            SCOPED_TRACE(path);
            std::string refused = "failed to open file at path: " + path + " with error: not a regular file";
            EXPECT_EQ(testing::call(*plugin, app, json_call("fs", "read_text_file", { { "path", path } })).answer->error(), refused);
            auto write = raw_call("fs", "write_file", to_bytes("x"), { { "path", encode(path) } });
            EXPECT_EQ(testing::call(*plugin, app, write).answer->error(), refused);
            auto append = raw_call("fs", "write_file", to_bytes("x"), { { "path", encode(path) }, { "options", R"({"append":true})" } });
            EXPECT_EQ(testing::call(*plugin, app, append).answer->error(), refused);
        }
        // This read after the special files shows that no worker was left held by them.
        auto read = testing::call(*plugin, app, json_call("fs", "read_text_file", { { "path", (dir / "cue.srt").native() } }));
        auto bytes = read.answer->bytes();
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "1\n") << read.answer->error();
        ::close(listener);
    }

    TEST_F(FsFixture, BadInputGetsAClearTextAndWritesNothing)
    {
        app.file_scope().allow_directory(dir.path(), true);
        auto target = dir / "out.xlsx";
        struct Case {
            char const* name;
            Invocation invocation;
            std::string text;
        };
        // Wrong type, missing key and non-object arguments all give the same "expected a text".
        // Non-UTF-8 bytes inside JSON count as malformed. write_file takes only a raw body with a
        // "path" header: an empty header is treated as missing, a header that decodes to a
        // non-UTF-8 byte is refused, and JSON arguments are refused as an unexpected body.
        std::vector<Case> cases {
            { "malformed JSON arguments", body_call("fs", "read_text_file", "{\"path\": ", "application/json"),
                "invalid args for command `read_text_file`: malformed JSON" },
            { "path of the wrong type", json_call("fs", "read_text_file", { { "path", 7 } }),
                "invalid args `path` for command `read_text_file`: expected a text" },
            { "no path at all", json_call("fs", "read_text_file", nlohmann::json::object()),
                "invalid args `path` for command `read_text_file`: expected a text" },
            { "arguments that are not an object", json_call("fs", "read_text_file", nlohmann::json::array()),
                "invalid args `path` for command `read_text_file`: expected a text" },
            { "JSON text that is not UTF-8", body_call("fs", "read_text_file", "{\"path\":\"/tmp/\xFF\"}", "application/json"),
                "invalid args for command `read_text_file`: malformed JSON" },
            { "missing path header", raw_call("fs", "write_file", to_bytes("data"), {}), "missing file path" },
            { "empty path header", raw_call("fs", "write_file", to_bytes("data"), { { "path", "" } }), "missing file path" },
            { "path not UTF-8", raw_call("fs", "write_file", to_bytes("data"), { { "path", encode(dir.path().native()) + "%2F%FF.xlsx" } }),
                "path is not a valid UTF-8" },
            { "write sent as JSON arguments", json_call("fs", "write_file", { { "path", target.native() }, { "data", { 1, 2 } } }),
                "unexpected invoke body" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto result = testing::call(*plugin, app, c.invocation);
            ASSERT_TRUE(result.handled);
            EXPECT_EQ(result.answer->error(), c.text);
        }
        // The folder is allowed recursively and still holds zero entries, so none of the refusals
        // happened after something had been created.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0) << "something was written";
    }

    TEST_F(FsFixture, UnknownCommandsAreNotHandled)
    {
        // Each of these names gets `handled` false, meaning this plugin does not answer it.
        for (auto command : { "open", "read", "seek", "fstat", "scope-app-index", "write_text_file" })
            EXPECT_FALSE(testing::call(*plugin, app, json_call("fs", command, nlohmann::json::object())).handled) << command;
    }

}
}
