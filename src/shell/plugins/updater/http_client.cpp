/*
 * Runs one HTTP GET through libcurl and streams its result to the caller: `get` builds an easy
 * handle and a header list, then shares a `Transfer` with the `on_header` and `on_body` callbacks
 * for the length of `curl_easy_perform`. `on_header` keeps the Content-Length text of the latest
 * header block. `on_body` hands the response head to the caller once, before the first chunk, then
 * passes each chunk on. After the transfer, curl's result and the status are mapped to an
 * `HttpFailure` kind. `validate_header`, `reason_phrase` and `parse_content_length` are helpers
 * that stand apart from it.
 */
#include "shell/plugins/updater/http_client.h"

#include "shell/plugins/updater/errors.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <memory>
#include <mutex>

namespace kadenza::updater {

namespace {

    // Joined with the URL when curl gives up after too many redirects, or when a redirect leads to
    // a protocol that is not allowed.
    constexpr std::string_view kRedirect = "error following redirect";
    // Past ten followed redirects curl fails with CURLE_TOO_MANY_REDIRECTS, which `get` reports as
    // a redirect error.
    constexpr long kMaxRedirects = 10;

    // curl_global_init must run before any handle exists and not concurrently with other curl
    // calls, so call_once runs it a single time; its result is not checked.
    void global_init()
    {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }

    struct EasyDeleter {
        void operator()(CURL* c) const { curl_easy_cleanup(c); }
    };
    struct ListDeleter {
        void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    };

    // The characters a header name may be made of: letters, digits and the listed symbols. A space
    // or a colon makes `validate_header` reject the name.
    bool is_tchar(char c)
    {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            return true;
        return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    }

    // Compares byte by byte, ignoring case, so "Content-Length" equals "content-length". The cast
    // to unsigned char keeps tolower defined for bytes above 127.
    bool iequals(std::string_view a, std::string_view b)
    {
        return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
        });
    }

    // Header lines arrive from curl with their line end, so the back also drops CR and LF: "
    // 1234\r\n" becomes "1234".
    std::string_view trim(std::string_view s)
    {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
            s.remove_suffix(1);
        return s;
    }

    // State of one transfer, shared with curl's callbacks.
    struct Transfer {
        // The handler pointers refer to the caller's handlers and are valid only while `get` runs.
        CURL* curl = nullptr;
        HttpClient::HeadHandler const* on_head = nullptr;
        HttpClient::ChunkHandler const* on_chunk = nullptr;
        // Kept as raw text and parsed only in `deliver_head`. It is reset at each status line, so
        // only the final response's value counts.
        std::optional<std::string> content_length; // of the latest header block
        bool head_delivered = false;
        bool stopped = false; // a handler asked to stop

        // Reads the status from curl and parses the length; a malformed length gives none. A false
        // answer from the handler sets `stopped`, which makes `get` return success whatever curl
        // reports. `head_delivered` is set first, so the head is delivered at most once.
        bool deliver_head()
        {
            head_delivered = true;
            HttpResponseHead head;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
            if (content_length)
                head.content_length = parse_content_length(*content_length);
            if (!(*on_head)(head)) {
                stopped = true;
                return false;
            }
            return true;
        }
    };

    // Called once per header line, the status line and the blank closing line included. Answering
    // the full size lets the transfer go on.
    std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto* t = static_cast<Transfer*>(user);
        std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            // A new response (after a redirect or an interim 1xx) starts a new header block.
            t->content_length.reset();
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            // Only the first Content-Length of a block is kept; later duplicates are ignored.
            if (iequals(line.substr(0, colon), "content-length") && !t->content_length)
                t->content_length = std::string(trim(line.substr(colon + 1)));
        }
        return size * count;
    }

    // Curl hands over only the final response's body; followed redirects' bodies are skipped.
    std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto* t = static_cast<Transfer*>(user);
        std::size_t length = size * count;
        // The head is delivered with the first body data, when the status is that of the final
        // response after any redirects.
        if (!t->head_delivered && !t->deliver_head())
            return CURL_WRITEFUNC_ERROR;
        // An empty call reaches no handler. Returning 0 matches its length, so curl goes on.
        if (length == 0)
            return 0;
        // A false answer aborts the transfer. `stopped` tells `get` that the abort was asked for
        // rather than failed.
        if (!(*t->on_chunk)({ reinterpret_cast<std::uint8_t const*>(data), length })) {
            t->stopped = true;
            return CURL_WRITEFUNC_ERROR;
        }
        return length;
    }

}

// The optional extra PEM certificate bundle is added to curl's trust store on every request.
HttpClient::HttpClient(std::optional<std::string> extra_ca_pem)
    : m_extra_ca_pem(std::move(extra_ca_pem))
{
}

std::expected<void, HttpFailure> HttpClient::get(HttpRequest const& request, HeadHandler const& on_head, ChunkHandler const& on_chunk) const
{
    global_init();
    auto setup_failure = [] { return std::unexpected(HttpFailure { HttpFailure::Kind::Setup, std::string(errors::kBuilder) }); };

    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl)
        return setup_failure();

    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (auto const& [name, value] : request.headers) {
        // "Name;" is curl's way to send a header with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown)
            return setup_failure();
        (void)headers.release();
        // curl_slist_append answers the list's head, which after the first append is the list
        // already owned. Ownership is released before the head is taken back, so that list is not
        // freed.
        headers.reset(grown);
    }

    // Lives on the stack for the whole of `curl_easy_perform`; both callbacks get its address.
    Transfer transfer;
    transfer.curl = curl.get();
    transfer.on_head = &on_head;
    transfer.on_chunk = &on_chunk;

    // The same list limits the first request and every redirect. A request limited to https that
    // is redirected to http fails with CURLE_UNSUPPORTED_PROTOCOL and a 3xx status, which is
    // reported as a redirect error below.
    char const* protocols = request.https_only ? "https" : "http,https";
    CURL* c = curl.get();
    // The chain stops at the first option curl refuses. NOSIGNAL keeps curl from using signals for
    // its timeouts.
    bool ok = curl_easy_setopt(c, CURLOPT_URL, request.url.c_str()) == CURLE_OK && curl_easy_setopt(c, CURLOPT_HTTPGET, 1L) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK
        // Always on; nothing in the settings or the page's options reaches these two.
        && curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK && curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, 1L) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST, 2L) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(kUserAgent).c_str()) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer) == CURLE_OK && curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    // The option takes a long, so a larger timeout is clamped to LONG_MAX.
    if (ok && request.timeout_ms)
        ok = curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::min<std::uint64_t>(*request.timeout_ms, LONG_MAX))) == CURLE_OK;
    if (ok && request.proxy)
        ok = curl_easy_setopt(c, CURLOPT_PROXY, request.proxy->c_str()) == CURLE_OK;
    // With CURL_BLOB_COPY curl copies the PEM, so the blob need not outlive the setopt call.
    curl_blob ca {};
    if (ok && m_extra_ca_pem) {
        ca.data = const_cast<char*>(m_extra_ca_pem->data());
        ca.len = m_extra_ca_pem->size();
        ca.flags = CURL_BLOB_COPY;
        ok = curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &ca) == CURLE_OK;
    }
    if (!ok)
        return setup_failure();

    // Runs the callbacks on this thread until the transfer ends.
    CURLcode result = curl_easy_perform(c);
    // A stop asked for by a handler counts as success, whatever error curl reports for it.
    if (transfer.stopped)
        return {};

    // Stays 0 when no response status arrived.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (result == CURLE_OK) {
        // A response without a body never reaches `on_body`, so its head is delivered here.
        if (!transfer.head_delivered)
            transfer.deliver_head();
        return {};
    }
    if (result == CURLE_TOO_MANY_REDIRECTS || (result == CURLE_UNSUPPORTED_PROTOCOL && status >= 300 && status < 400))
        return std::unexpected(HttpFailure { HttpFailure::Kind::Sending, errors::for_url(kRedirect, request.url) });
    // No status means the request failed before any response arrived, for example on connecting,
    // on TLS or on a timeout.
    if (status == 0)
        return std::unexpected(HttpFailure { HttpFailure::Kind::Sending, errors::for_url(errors::kSending, request.url) });
    // The status arrived, then the body broke off. The head still counts, so a failing status is
    // reported as such.
    if (!transfer.head_delivered && !transfer.deliver_head())
        return {};
    // The head was delivered, so the body broke off after the response began.
    return std::unexpected(HttpFailure { HttpFailure::Kind::Body, errors::for_url(errors::kReadingBody, request.url) });
}

// A name must be a non-empty run of token characters. A value may not contain control bytes other
// than tab, or DEL; bytes from 0x80 up pass. The value "a\r\nb" is rejected because of its CR.
std::expected<void, std::string> validate_header(std::string_view name, std::string_view value)
{
    if (name.empty() || !std::ranges::all_of(name, is_tchar))
        return std::unexpected(std::string(errors::kInvalidHeaderName));
    for (char ch : value) {
        auto b = static_cast<unsigned char>(ch);
        if ((b < 0x20 && b != '\t') || b == 0x7f)
            return std::unexpected(std::string(errors::kInvalidHeaderValue));
    }
    return {};
}

// Statuses not listed, such as 299, get the placeholder text.
std::string_view reason_phrase(long status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 102:
        return "Processing";
    case 103:
        return "Early Hints";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non Authoritative Information";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 206:
        return "Partial Content";
    case 207:
        return "Multi-Status";
    case 208:
        return "Already Reported";
    case 226:
        return "IM Used";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 305:
        return "Use Proxy";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 418:
        return "I'm a teapot";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Entity";
    case 423:
        return "Locked";
    case 424:
        return "Failed Dependency";
    case 425:
        return "Too Early";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 506:
        return "Variant Also Negotiates";
    case 507:
        return "Insufficient Storage";
    case 508:
        return "Loop Detected";
    case 510:
        return "Not Extended";
    case 511:
        return "Network Authentication Required";
    default:
        return "<unknown status code>";
    }
}

// A single leading plus is allowed, then only digits. "+42" gives 42 and "4 2" gives none.
// "18446744073709551616" also gives none, because from_chars reports it out of range for 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value)
{
    if (value.starts_with('+'))
        value.remove_prefix(1);
    if (value.empty() || !std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t n = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (error != std::errc {} || end != value.data() + value.size())
        return std::nullopt;
    return n;
}

}
