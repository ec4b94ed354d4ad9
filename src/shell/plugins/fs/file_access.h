#pragma once
// Whole-file reads and writes for the page, with the exact error texts the page shows. A write goes
// to a temporary file in the target's folder and is renamed over the target, so a write that fails
// part-way (disk full, a killed process) leaves the previous file as it was.

#include "common/text.h"
#include "shell/plugin.h"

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

// `file` is the resolved path to work on; `shown` is the path as the page gave it, for the texts.
std::expected<Bytes, std::string> read_file(std::filesystem::path const& file, std::string_view shown);
std::expected<void, std::string> write_file(
    std::filesystem::path const& file, std::string_view shown, std::span<std::uint8_t const> bytes, WriteOptions options);

}
