#pragma once
// Reading the body of a page call. The body can be large (a whole workbook, or whatever a hostile
// script sends), so it is read only once the call has passed the access check, never on the main
// loop, and only up to a limit: a larger one is refused before it is held whole.

#include "shell/plugin.h"

#include <expected>
#include <gio/gio.h>
#include <string>
#include <string_view>

namespace kadenza::shell {

// The largest body a call may carry: as much as a file read may give the page.
inline constexpr std::size_t kBodyLimit = std::size_t { 1 } << 30;
inline constexpr std::string_view kBodyTooLarge = "invoke body is larger than 1 GiB";
inline constexpr std::string_view kBodyReadFailed = "failed to read the invoke body: ";

// What can be read of `stream` at once, without waiting, on the main loop: the whole body when it
// is small and already there (most calls carry a few hundred bytes), otherwise the bytes so far,
// the rest to be read by read_request_body on a worker.
struct BodyStart {
    Bytes bytes;
    bool complete = false;
};
std::expected<BodyStart, std::string> start_request_body(GInputStream* stream, std::size_t limit = kBodyLimit);

// Reads the rest of `stream` after `so_far` with blocking reads, so for a worker thread. Stops and
// refuses (kBodyTooLarge) as soon as more than `limit` bytes have come; a failed read answers
// kBodyReadFailed followed by the stream's error.
std::expected<Bytes, std::string> read_request_body(GInputStream* stream, Bytes so_far = {}, std::size_t limit = kBodyLimit);

}
