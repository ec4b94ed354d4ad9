// A call's body read whole, up to the limit; a larger one is refused without being read further.

#include "shell/bridge/request_body.h"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace kadenza::shell {
namespace {

    // A deleter so unique_ptr releases a GIO stream with g_object_unref.
    struct StreamUnref {
        void operator()(GInputStream* stream) const { g_object_unref(stream); }
    };
    using Stream = std::unique_ptr<GInputStream, StreamUnref>;

    // Each byte depends on its index and shifts again every 251 bytes, so a dropped, repeated or
    // reordered chunk shows up as a mismatch.
    Bytes pattern(std::size_t size)
    {
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
        return bytes;
    }

    // The memory stream keeps its own reference to the GBytes, so dropping this one right away
    // leaves the data alive for the stream's lifetime.
    Stream memory_stream(Bytes const& bytes)
    {
        GBytes* data = g_bytes_new(bytes.data(), bytes.size());
        Stream stream(g_memory_input_stream_new_from_bytes(data));
        g_bytes_unref(data);
        return stream;
    }

    TEST(RequestBody, ReadsTheWholeBodyUpToTheLimit)
    {
        struct Case {
            char const* name;
            std::size_t size;
            std::size_t limit;
        };
        // The sizes cover an empty body, a small one, one over 21 MiB that needs many reads and
        // regrowths, and one exactly at the limit, which must still be accepted.
        for (auto const& c : {
                 Case { "empty", 0, kBodyLimit },
                 Case { "a small JSON call", 120, kBodyLimit },
                 Case { "many reads and regrowths", 21 * 1024 * 1024 + 7, kBodyLimit },
                 Case { "exactly the limit", 300 * 1024, 300 * 1024 },
             }) {
            SCOPED_TRACE(c.name);
            auto bytes = pattern(c.size);
            auto stream = memory_stream(bytes);
            // {} is an empty prefix; the later test passes the bytes that start_request_body
            // already read.
            auto body = read_request_body(stream.get(), {}, c.limit);
            ASSERT_TRUE(body) << body.error();
            EXPECT_TRUE(*body == bytes);
        }
    }

    TEST(RequestBody, ALargerBodyIsRefusedWithoutReadingOn)
    {
        std::size_t const limit = 300 * 1024;
        auto stream = memory_stream(pattern(4 * limit));
        auto body = read_request_body(stream.get(), {}, limit);
        ASSERT_FALSE(body);
        EXPECT_EQ(body.error(), "invoke body is larger than 1 GiB");
        // The stream position must be limit + 1: one byte past the limit is read to show the body
        // is larger, and nothing after that.
        EXPECT_EQ(g_seekable_tell(G_SEEKABLE(stream.get())), static_cast<goffset>(limit + 1)) << "read on past the limit";
    }

    // On the main loop only what is there at once, and no more than a small call's worth; the rest
    // follows with blocking reads.
    TEST(RequestBody, ASmallBodyIsReadAtOnceALargeOneStartedThere)
    {
        struct Case {
            char const* name;
            std::size_t size;
            bool complete;
        };
        for (auto const& c : {
                 Case { "empty", 0, true },
                 Case { "a small JSON call", 120, true },
                 Case { "a workbook", 5 * 1024 * 1024 + 3, false },
             }) {
            SCOPED_TRACE(c.name);
            auto bytes = pattern(c.size);
            auto stream = memory_stream(bytes);
            // start_request_body reads what is available at once, at most 64 KiB as checked below.
            // complete is true only when that read covered the whole body.
            auto start = start_request_body(stream.get());
            ASSERT_TRUE(start) << start.error();
            EXPECT_EQ(start->complete, c.complete);
            if (c.complete) {
                EXPECT_TRUE(start->bytes == bytes);
                continue;
            }
            EXPECT_LE(start->bytes.size(), 64u * 1024) << "read more than a small call's worth at once";
            // The partial bytes go back in as the prefix, and the blocking read appends the rest
            // with the limit argument left out.
            auto body = read_request_body(stream.get(), std::move(start->bytes));
            ASSERT_TRUE(body) << body.error();
            EXPECT_TRUE(*body == bytes);
        }
    }

    TEST(RequestBody, AFailedReadSaysWhy)
    {
        // Reading a folder fails with the system's text.
        int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        // TRUE makes the stream close the descriptor when it is released.
        Stream stream(g_unix_input_stream_new(folder, TRUE));
        auto body = read_request_body(stream.get());
        ASSERT_FALSE(body);
        // The error joins the kBodyReadFailed prefix with GLib's message for the failed read.
        EXPECT_EQ(body.error(), std::string(kBodyReadFailed) + "Error reading from file descriptor: Is a directory");
    }

}
}
