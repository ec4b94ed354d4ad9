#pragma once
// The updater's texts that reach the page, in one place so the code and its tests share them.

#include <cstring>
#include <string>
#include <string_view>

namespace kadenza::updater::errors {

inline constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view kNoExtractPath = "Failed to determine updater package extract path.";
inline constexpr std::string_view kBuilder = "builder error";
inline constexpr std::string_view kSending = "error sending request";
inline constexpr std::string_view kDecodingBody = "error decoding response body";
inline constexpr std::string_view kReadingBody = "error reading response body";
inline constexpr std::string_view kNoReleaseJson = "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kUrlNotSet = "the `url` field was not set on the updater response";
inline constexpr std::string_view kSignatureNotSet = "the `signature` field was not set on the updater response";
inline constexpr std::string_view kFormatDate = "Failed to format date";
inline constexpr std::string_view kDownloadStatus = "Download request failed with status: ";
inline constexpr std::string_view kInvalidMinisign = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnsupportedAlgorithm = "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kDifferentKey = "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";
inline constexpr std::string_view kNotGzipTar = "the release archive is not a gzip-compressed tar file";
inline constexpr std::string_view kAdminMoveFailed = "Failed to move the new app into place";
inline constexpr std::string_view kInvalidHeaderName = "invalid HTTP header name";
inline constexpr std::string_view kInvalidHeaderValue = "failed to parse header value";

// "<what> for url (<url>)", the form every request failure takes.
inline std::string for_url(std::string_view what, std::string_view url)
{
    return std::string(what) + " for url (" + std::string(url) + ")";
}

// "<description> (os error <n>)", the way system failures reach the page.
inline std::string os_error_text(int error_number)
{
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

// A signature or key whose Base64 decodes to something that is not text.
inline std::string not_text(std::string_view base64)
{
    return "The signature " + std::string(base64)
        + " could not be decoded, please check if it is a valid base64 string. The signature must be the "
          "contents of the `.sig` file that the release packaging step generated, as a string.";
}

// A release whose bundle lacks the running executable, so it could not start.
inline std::string no_executable(std::string_view path)
{
    return "the new app has no executable file at `" + std::string(path) + "`";
}

// A release whose way to the executable that its restart starts goes through a symbolic link: the
// restart would run whatever the link leads to, under a name the next update no longer finds.
inline std::string linked_in_release(std::string_view path) { return "the new app's `" + std::string(path) + "` is a symbolic link"; }

// A release whose owner could not reach its executable. An empty path is the new app's own folder.
inline std::string closed_in_release(std::string_view path)
{
    if (path.empty())
        return "the new app's own folder may not be read and searched by its owner";
    return "the new app's folder `" + std::string(path) + "` may not be read and searched by its owner";
}

inline std::string fallback_platforms_not_found(std::string_view key_list)
{
    return "None of the fallback platforms `" + std::string(key_list) + "` were found in the response `platforms` object";
}

inline std::string platform_not_found(std::string_view key)
{
    return "the platform `" + std::string(key) + "` was not found in the response `platforms` object";
}

inline std::string invalid_resource(unsigned long rid) { return "resource id " + std::to_string(rid) + " is invalid"; }

inline std::string invalid_args(std::string_view field, std::string_view command, std::string_view reason)
{
    return "invalid args `" + std::string(field) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

}
