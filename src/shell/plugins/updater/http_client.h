#pragma once
// The updater's HTTP client on libcurl with OpenSSL. Certificates and host names are always checked
// against the system's trust store; no setting turns that off. Tests may add their own certificate
// authority through the constructor, which then serves as the trust store.

#include "shell/plugins/updater/release.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kadenza::updater {

// "name/version" of the updater component, sent with every request.
inline constexpr std::string_view kUserAgent = "kadenza-updater/0.1.1";

struct HttpRequest {
    std::string url;
    HeaderList headers;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<std::string> proxy;
    // The release feed stays on https through redirects; archive downloads are signature-checked,
    // so they may also use plain http.
    bool https_only = true;
};

struct HttpResponseHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;
};

struct HttpFailure {
    enum class Kind {
        Setup, // the client could not be set up
        Sending, // no status arrived: no connection, TLS failure, time limit, refused redirect
        Body, // the status arrived but the body broke off
    } kind;
    std::string message; // already in the "<what> for url (<url>)" form
};

class HttpClient {
public:
    // `extra_ca_pem`: certificate authorities to trust in place of the system's store (tests only).
    explicit HttpClient(std::optional<std::string> extra_ca_pem = std::nullopt);

    // Called once with the final response's status and headers, before any body piece (or at the
    // end when there is no body); returning false stops the transfer, which is then no failure.
    using HeadHandler = std::function<bool(HttpResponseHead const&)>;
    // Called for every piece of body as the network delivers it; returning false stops too.
    using ChunkHandler = std::function<bool(std::span<std::uint8_t const>)>;

    std::expected<void, HttpFailure> get(HttpRequest const&, HeadHandler const&, ChunkHandler const&) const;

private:
    std::optional<std::string> m_extra_ca_pem;
};

// The HTTP layer's check of a header given by the page; the error is the text the page sees.
std::expected<void, std::string> validate_header(std::string_view name, std::string_view value);

// The standard reason phrase, or "<unknown status code>".
std::string_view reason_phrase(long status);

// A Content-Length value: decimal digits with an optional leading "+"; anything else announces nothing.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}
