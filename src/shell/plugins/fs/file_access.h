#pragma once
// Whole-file reads and writes for the page, with the exact error texts the page shows. Each call
// checks the path against the file scope, opens it without following a link anywhere, judges the
// file it really opened against the scope again, and works only through that descriptor; only
// regular files are read or written. A write goes to an unnamed temporary file in the target's
// folder that gets a name only once complete and is then renamed over the target, so a write that
// fails part-way (disk full, a killed process) leaves the previous file as it was and nothing beside
// it. Where the folder forbids new files but the target may be written, the target is rewritten in
// place instead: the room it needs is reserved first (its holes and what lies past its end, blocks
// shared with another file made its own; on a file system that writes out of place, the file is
// emptied first and its new length reserved), and the old content of a file that can be read is
// kept to put back, so a failed write leaves the file and the disk's free space as they were. Where
// nothing can promise the room (no reservation ahead, the old content not to be kept), nothing is
// written unless the disk shows room for it. A write killed part-way still leaves the file part new
// and part old. A temporary file that cannot be removed after a failure (NTFS refuses while the
// disk is full) is emptied, closed and removed again; one that still stays is named in the error.
//
// The page's calls go through `FileOrder` (file_order.h): they look their file up first, then
// read or write it in their turn.

#include "common/text.h"
#include "shell/access/file_scope.h"
#include "shell/plugin.h"
#include "shell/plugins/fs/file_order.h"
#include "shell/plugins/fs/no_follow_open.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kadenza::shell::fs_access {

inline constexpr std::string_view kOpenFailed = "failed to open file at path: ";
inline constexpr std::string_view kReadFailed = "failed to read file as text at path: ";
inline constexpr std::string_view kWriteFailed = "failed to write bytes to file at path: ";
inline constexpr std::string_view kWithError = " with error: ";
inline constexpr std::string_view kMissingFilePath = "missing file path";
inline constexpr std::string_view kPathNotUtf8 = "path is not a valid UTF-8";
inline constexpr std::string_view kUnexpectedBody = "unexpected invoke body";
// In place of the system's text: a pipe, device or socket, and a file beyond what a read takes.
inline constexpr std::string_view kNotRegularFile = "not a regular file";
inline constexpr std::string_view kTooLarge = "file is larger than 1 GiB";
inline constexpr std::size_t kReadLimit = std::size_t { 1 } << 30;
// After a failed write's text, where its temporary file stays when it could not be removed.
inline constexpr std::string_view kTemporaryLeftAt = "; its temporary file could not be removed: ";

// The system's text for an error number: "No such file or directory (os error 2)".
std::string system_error_text(int error);

using kadenza::is_valid_utf8;
using kadenza::percent_decode;

// The `options` header of a write. Absent or unreadable options mean: create the file if it is
// missing and replace its content.
struct WriteOptions {
    bool append = false;
    bool create = true;
    bool create_new = false;
};
WriteOptions parse_write_options(std::string const* header);

struct WriteRequest {
    std::string path; // decoded, valid UTF-8
    WriteOptions options;
};

// Reads the headers of a raw-body write call. A call whose body was sent as JSON arguments is
// refused ("unexpected invoke body"), as are a missing or empty `path` header ("missing file
// path") and a path that does not decode to UTF-8 ("path is not a valid UTF-8").
std::expected<WriteRequest, std::string> parse_write_request(Invocation const& call);

// Where a write's temporary file comes from: unnamed until complete, or named from the start. An
// unnamed one falls back to a named one by itself where the file system has none; naming the
// fall-back here is for trying it where it would not be needed.
enum class Temporary { Unnamed, Named };

// `path` as the page gave it: checked against `scope`, and shown in the error texts. These look the
// file up and work on it at once, in no order with other calls.
std::expected<Bytes, std::string> read_file(FileScope const& scope, std::string_view path);
std::expected<void, std::string> write_file(FileScope const& scope, std::string_view path, std::span<std::uint8_t const> bytes,
    WriteOptions options, Temporary temporary = Temporary::Unnamed);

// The two steps of each, for calls that wait for their turn in between.
struct ReadTarget {
    FileDescriptor file; // opened as a path only
    FileKey key;
};
std::expected<ReadTarget, std::string> look_up_read(FileScope const& scope, std::string_view path);
std::expected<Bytes, std::string> read_from(ReadTarget const& target, std::string_view path);

// The folder, opened without following links, and the file's name there; which file stands there now.
struct WriteTarget {
    FileDescriptor folder;
    std::string name;
    FileKey key;
};
std::expected<WriteTarget, std::string> look_up_write(FileScope const& scope, std::string_view path);
// `turn` is told of every inode the write puts under the name or changes in place; may be null.
std::expected<void, std::string> write_to(WriteTarget const& target, std::string_view path, std::span<std::uint8_t const> bytes,
    WriteOptions options, WriteTurn* turn, Temporary temporary = Temporary::Unnamed);

}
