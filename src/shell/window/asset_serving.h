#pragma once
// How the application scheme answers a page request from the asset table: the path rules, the
// fallback chain and the content type.

#include "context/assets.h"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kadenza::shell {

struct ServedAsset {
    std::vector<std::uint8_t> bytes;
    std::string content_type;
    std::string key; // the key that supplied the bytes
};

// `request_path` is the URL's path as it arrived (still percent-encoded).
std::expected<ServedAsset, std::string> serve_asset(context::Assets const&, std::string_view request_path);

// Content type from the bytes alone; empty when nothing is recognised.
std::string sniff_content_type(std::span<std::uint8_t const> bytes);
std::string content_type_for(std::string_view path, std::span<std::uint8_t const> bytes);

// Percent-decoding; malformed UTF-8 in the result becomes U+FFFD.
std::string percent_decode_lossy(std::string_view text);

}
