#include "shell/bridge/request_body.h"

#include <algorithm>

namespace kadenza::shell {

namespace {

    // Most calls carry a few hundred bytes of JSON; a workbook grows the buffer by doubling.
    constexpr std::size_t kFirstCapacity = 64 * 1024;
    // Each read fills at most this much of the spare capacity, so the zeroed but unread tail stays small.
    constexpr std::size_t kLargestRead = 8 * 1024 * 1024;

    // The read error's text, the error freed.
    std::string failure(GError* error)
    {
        std::string text = std::string(kBodyReadFailed) + (error ? error->message : "unknown error");
        g_clear_error(&error);
        return text;
    }

}

std::expected<BodyStart, std::string> start_request_body(GInputStream* stream, std::size_t limit)
{
    BodyStart start;
    if (!G_IS_POLLABLE_INPUT_STREAM(stream) || !g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream)))
        return start;
    std::size_t const most = std::min(kFirstCapacity, limit + 1);
    start.bytes.resize(most);
    std::size_t used = 0;
    while (used < most) {
        GError* error = nullptr;
        gssize got = g_pollable_input_stream_read_nonblocking(
            G_POLLABLE_INPUT_STREAM(stream), start.bytes.data() + used, most - used, nullptr, &error);
        if (got < 0) {
            bool waiting = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
            auto failed = failure(error);
            if (!waiting)
                return std::unexpected(std::move(failed));
            break;
        }
        if (got == 0) {
            start.complete = true;
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    start.bytes.resize(used);
    if (used > limit)
        return std::unexpected(std::string(kBodyTooLarge));
    return start;
}

std::expected<Bytes, std::string> read_request_body(GInputStream* stream, Bytes body, std::size_t limit)
{
    body.reserve(std::min(std::max(kFirstCapacity, body.size() * 2), limit + 1));
    for (;;) {
        if (body.size() == body.capacity())
            body.reserve(std::min(body.capacity() * 2, limit + 1));
        std::size_t used = body.size();
        // One byte past the limit tells a body of exactly the limit from a larger one.
        std::size_t room = std::min({ kLargestRead, body.capacity() - used, limit + 1 - used });
        body.resize(used + room);
        GError* error = nullptr;
        gssize got = g_input_stream_read(stream, body.data() + used, room, nullptr, &error);
        if (got < 0)
            return std::unexpected(failure(error));
        body.resize(used + static_cast<std::size_t>(got));
        if (body.size() > limit)
            return std::unexpected(std::string(kBodyTooLarge));
        if (got == 0)
            return body;
    }
}

}
