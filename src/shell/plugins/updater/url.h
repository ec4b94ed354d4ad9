#pragma once
// Absolute URLs as the updater meets them: endpoint templates, manifest addresses and the proxy
// option. Parsing follows the WHATWG URL rules closely enough for these inputs and gives the
// serialised form (lower-case scheme and host, default port dropped, path percent-encoded); what it
// cannot represent it refuses with a short reason instead of guessing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kadenza::updater {

struct Url {
    std::string scheme; // lower case, without ':'
    std::string userinfo; // "user:pass" as written (already encoded), or empty
    std::optional<std::string> host; // none for URLs without an authority
    std::optional<std::uint16_t> port; // none when absent or the scheme's default
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    static std::expected<Url, std::string> parse(std::string_view text);
    std::string to_string() const;
};

}
