/*
 * Parses absolute URL text into a Url and writes it back out. Url::parse cleans the input, reads
 * the scheme, cuts off the fragment and then the query, splits userinfo, host and port wherever an
 * authority is present, checks the host according to the kind of scheme, and finally normalises or
 * encodes the path. The helpers are free functions on string views that hold no state; each
 * failure returns one of the fixed messages below. There is no base URL, so relative input fails.
 * A port equal to the scheme's default is dropped, so to_string omits it.
 */
#include "shell/plugins/updater/url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace kadenza::updater {

namespace {

    constexpr char const* kRelativeUrl = "relative URL without a base";
    constexpr char const* kEmptyHost = "empty host";
    constexpr char const* kInvalidPort = "invalid port number";
    constexpr char const* kInvalidIpv4 = "invalid IPv4 address";
    constexpr char const* kInvalidIpv6 = "invalid IPv6 address";
    constexpr char const* kInvalidDomainCharacter = "invalid domain character";
    constexpr char const* kInternationalDomain = "invalid international domain name";

    // A scheme with a non-empty authority and special path rules; `default_port` is dropped from
    // parsed URLs.
    struct SpecialScheme {
        std::string_view name;
        std::optional<std::uint16_t> default_port;
    };

    constexpr std::array kSpecialSchemes {
        SpecialScheme { "ftp", 21 },
        SpecialScheme { "file", std::nullopt },
        SpecialScheme { "http", 80 },
        SpecialScheme { "https", 443 },
        SpecialScheme { "ws", 80 },
        SpecialScheme { "wss", 443 },
    };

    SpecialScheme const* special_scheme(std::string_view scheme)
    {
        for (auto const& s : kSpecialSchemes)
            if (s.name == scheme)
                return &s;
        return nullptr;
    }

    bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    bool is_digit(char c) { return c >= '0' && c <= '9'; }
    char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
    bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

    enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

    bool needs_encoding(unsigned char c, EncodeSet set)
    {
        // Controls, DEL and every byte at or above 0x80 are encoded in every set. Each set only
        // adds printable characters.
        if (c < 0x20 || c > 0x7e)
            return true;
        auto in = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
        switch (set) {
        case EncodeSet::C0Control:
            return false;
        case EncodeSet::Fragment:
            return in(" \"<>`");
        case EncodeSet::Query:
            return in(" \"#<>");
        case EncodeSet::SpecialQuery:
            return in(" \"#<>'");
        case EncodeSet::Path:
            return in(" \"#<>?`{}");
        case EncodeSet::Userinfo:
            return in(" \"#<>?`{}/:;=@[\\]^|");
        }
        return false;
    }

    // Each byte needing encoding becomes "%" plus two upper-case hex digits: a space gives "%20",
    // and the byte 0xC3 gives "%C3".
    std::string percent_encode(std::string_view text, EncodeSet set)
    {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string out;
        out.reserve(text.size());
        for (char ch : text) {
            auto c = static_cast<unsigned char>(ch);
            if (!needs_encoding(c, set)) {
                out += ch;
                continue;
            }
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
        return out;
    }

    int hex_value(char c)
    {
        if (is_digit(c))
            return c - '0';
        c = to_lower(c);
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    }

    std::string percent_decode(std::string_view text)
    {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // The escape is decoded only if both following characters are hex digits; otherwise
            // the "%" is kept as a literal.
            if (text[i] == '%' && i + 2 < text.size()) {
                int hi = hex_value(text[i + 1]);
                int lo = hex_value(text[i + 2]);
                if (hi >= 0 && lo >= 0) {
                    out += static_cast<char>(hi * 16 + lo);
                    i += 2;
                    continue;
                }
            }
            out += text[i];
        }
        return out;
    }

    // One IPv4 part: decimal, 0x-hexadecimal or 0-octal, as browsers read them.
    std::optional<std::uint64_t> ipv4_number(std::string_view part)
    {
        // "0x" and a lone "0" prefix both leave nothing after the prefix and read as zero. "08"
        // fails because 8 is not an octal digit, and so does any part with a sign or other
        // non-digit.
        if (part.empty())
            return std::nullopt;
        int base = 10;
        if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
            base = 16;
            part.remove_prefix(2);
        } else if (part.size() >= 2 && part[0] == '0') {
            base = 8;
            part.remove_prefix(1);
        }
        if (part.empty())
            return 0;
        std::uint64_t value = 0;
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value, base);
        if (error != std::errc {} || end != part.data() + part.size())
            return std::nullopt;
        return value;
    }

    // Always returns at least one part, and empty parts are kept: "a..b" gives "a", "", "b".
    std::vector<std::string_view> split(std::string_view text, char separator)
    {
        std::vector<std::string_view> parts;
        std::size_t start = 0;
        while (true) {
            auto at = text.find(separator, start);
            parts.push_back(text.substr(start, at - start));
            if (at == std::string_view::npos)
                return parts;
            start = at + 1;
        }
    }

    // Decides whether the host must be read as IPv4. One trailing dot is ignored, so
    // "example.com." gives false and "host.5." gives true, as does a last label such as "0x1f".
    bool ends_in_number(std::string_view domain)
    {
        auto parts = split(domain, '.');
        if (parts.back().empty()) {
            if (parts.size() == 1)
                return false;
            parts.pop_back();
        }
        auto last = parts.back();
        if (!last.empty() && std::ranges::all_of(last, is_digit))
            return true;
        return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')
            && std::ranges::all_of(last.substr(2), [](char c) { return hex_value(c) >= 0; });
    }

    std::expected<std::string, std::string> parse_ipv4(std::string_view domain)
    {
        auto parts = split(domain, '.');
        // A trailing dot is dropped. An empty part anywhere else fails in ipv4_number.
        if (parts.back().empty() && parts.size() > 1)
            parts.pop_back();
        if (parts.size() > 4)
            return std::unexpected(std::string(kInvalidIpv4));
        std::vector<std::uint64_t> numbers;
        for (auto part : parts) {
            auto n = ipv4_number(part);
            if (!n)
                return std::unexpected(std::string(kInvalidIpv4));
            numbers.push_back(*n);
        }
        for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
            if (numbers[i] > 255)
                return std::unexpected(std::string(kInvalidIpv4));
        std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
        if (numbers.back() >= limit)
            return std::unexpected(std::string(kInvalidIpv4));
        std::uint64_t address = numbers.back();
        for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
            address += numbers[i] << (8 * (3 - i));
        return std::to_string((address >> 24) & 0xff) + "." + std::to_string((address >> 16) & 0xff) + "."
            + std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
    }

    std::expected<std::string, std::string> parse_ipv6(std::string_view inside)
    {
        std::string text(inside);
        // inet_pton both validates and canonicalises; inet_ntop writes the standard compressed
        // form back, so "[0:0::1]" comes out as "[::1]".
        in6_addr address {};
        if (inet_pton(AF_INET6, text.c_str(), &address) != 1)
            return std::unexpected(std::string(kInvalidIpv6));
        char buffer[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, &address, buffer, sizeof buffer);
        std::string host = "[";
        host += buffer;
        host += ']';
        return host;
    }

    // The explicit length makes the leading NUL part of the set instead of ending the literal.
    bool is_forbidden_host_char(char c) { return std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17).find(c) != std::string_view::npos; }

    bool is_forbidden_domain_char(char c)
    {
        auto u = static_cast<unsigned char>(c);
        return is_forbidden_host_char(c) || u < 0x20 || c == '%' || u == 0x7f;
    }

    // Hosts of special schemes: IPv6 in brackets, IPv4 in any of its forms, or an ASCII domain.
    // Non-ASCII names would need IDNA processing, which this parser does not do.
    std::expected<std::string, std::string> parse_special_host(std::string_view input)
    {
        if (input.empty())
            return std::unexpected(std::string(kEmptyHost));
        if (input.front() == '[') {
            if (input.back() != ']')
                return std::unexpected(std::string(kInvalidIpv6));
            return parse_ipv6(input.substr(1, input.size() - 2));
        }
        // The host is decoded before it is checked, so an encoded forbidden character is still
        // caught by the checks below.
        std::string domain = percent_decode(input);
        for (char& c : domain) {
            if (static_cast<unsigned char>(c) > 0x7f)
                return std::unexpected(std::string(kInternationalDomain));
            c = to_lower(c);
        }
        if (domain.empty())
            return std::unexpected(std::string(kEmptyHost));
        if (std::ranges::any_of(domain, is_forbidden_domain_char))
            return std::unexpected(std::string(kInvalidDomainCharacter));
        if (ends_in_number(domain))
            return parse_ipv4(domain);
        return domain;
    }

    // Hosts of other schemes are not decoded or lowercased; only controls and high bytes are
    // escaped. An empty host is allowed.
    std::expected<std::string, std::string> parse_opaque_host(std::string_view input)
    {
        if (!input.empty() && input.front() == '[') {
            if (input.back() != ']')
                return std::unexpected(std::string(kInvalidIpv6));
            return parse_ipv6(input.substr(1, input.size() - 2));
        }
        if (std::ranges::any_of(input, is_forbidden_host_char))
            return std::unexpected(std::string(kInvalidDomainCharacter));
        return percent_encode(input, EncodeSet::C0Control);
    }

    // Dot segments may be written percent-encoded, in either case.
    bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

    bool is_double_dot(std::string_view s)
    {
        std::string lower;
        for (char c : s)
            lower += to_lower(c);
        return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
    }

    // A hierarchical path: segments encoded, "." dropped and ".." folded, always starting with "/".
    std::string normalise_path(std::string_view input, bool special)
    {
        // One leading separator is dropped so that the first segment is not empty. For special
        // schemes a backslash also separates segments.
        std::vector<std::string> segments;
        if (!input.empty() && (input.front() == '/' || (special && input.front() == '\\')))
            input.remove_prefix(1);
        std::size_t start = 0;
        while (true) {
            std::size_t end = start;
            while (end < input.size() && !(input[end] == '/' || (special && input[end] == '\\')))
                ++end;
            auto segment = input.substr(start, end - start);
            bool last = end >= input.size();
            // A final "." or ".." leaves an empty segment, so a trailing slash survives: "a/b/.."
            // becomes "/a/". A ".." at the root is simply dropped.
            if (is_double_dot(segment)) {
                if (!segments.empty())
                    segments.pop_back();
                if (last)
                    segments.emplace_back();
            } else if (is_single_dot(segment)) {
                if (last)
                    segments.emplace_back();
            } else {
                segments.push_back(percent_encode(segment, EncodeSet::Path));
            }
            if (last)
                break;
            start = end + 1;
        }
        std::string path;
        for (auto const& s : segments) {
            path += '/';
            path += s;
        }
        // An empty input still yields one empty segment, so the result is "/".
        return path.empty() ? "/" : path;
    }

    std::expected<std::optional<std::uint16_t>, std::string> parse_port(std::string_view text)
    {
        // An empty port, as in "host:", counts as no port rather than as an error.
        if (text.empty())
            return std::nullopt;
        if (!std::ranges::all_of(text, is_digit))
            return std::unexpected(std::string(kInvalidPort));
        unsigned long value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // Digits only, at most 65535. A value too large for unsigned long fails in from_chars.
        if (error != std::errc {} || value > 65535)
            return std::unexpected(std::string(kInvalidPort));
        return static_cast<std::uint16_t>(value);
    }

    // Splits "[userinfo@]host[:port]".
    struct Authority {
        std::string_view userinfo, host, port;
        bool has_port = false;
    };

    Authority split_authority(std::string_view authority)
    {
        Authority parts;
        // The last "@" splits, so userinfo may itself contain "@".
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            parts.userinfo = authority.substr(0, at);
            authority.remove_prefix(at + 1);
        }
        std::size_t colon = std::string_view::npos;
        bool in_brackets = false;
        // A colon inside brackets belongs to an IPv6 address; the last colon outside them starts
        // the port.
        for (std::size_t i = 0; i < authority.size(); ++i) {
            if (authority[i] == '[')
                in_brackets = true;
            else if (authority[i] == ']')
                in_brackets = false;
            else if (authority[i] == ':' && !in_brackets)
                colon = i;
        }
        parts.host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            parts.port = authority.substr(colon + 1);
            parts.has_port = true;
        }
        return parts;
    }

    // Strips controls and spaces at both ends, then removes every tab, CR and LF, wherever they
    // occur.
    std::string clean_input(std::string_view text)
    {
        while (!text.empty() && is_c0_or_space(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && is_c0_or_space(text.back()))
            text.remove_suffix(1);
        std::string out;
        for (char c : text)
            if (c != '\t' && c != '\n' && c != '\r')
                out += c;
        return out;
    }

}

std::expected<Url, std::string> Url::parse(std::string_view raw)
{
    std::string input = clean_input(raw);
    std::string_view rest = input;

    std::size_t scheme_end = 0;
    // The scheme must start with a letter and end at ":", otherwise the text is taken as relative
    // and rejected.
    if (rest.empty() || !is_alpha(rest.front()))
        return std::unexpected(std::string(kRelativeUrl));
    while (scheme_end < rest.size()
        && (is_alpha(rest[scheme_end]) || is_digit(rest[scheme_end]) || rest[scheme_end] == '+' || rest[scheme_end] == '-'
            || rest[scheme_end] == '.'))
        ++scheme_end;
    if (scheme_end >= rest.size() || rest[scheme_end] != ':')
        return std::unexpected(std::string(kRelativeUrl));

    Url url;
    for (char c : rest.substr(0, scheme_end))
        url.scheme += to_lower(c);
    rest.remove_prefix(scheme_end + 1);
    SpecialScheme const* special = special_scheme(url.scheme);

    // Fragment and query first: they end the other parts whatever the scheme.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::Fragment);
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        url.query = percent_encode(rest.substr(question + 1), special ? EncodeSet::SpecialQuery : EncodeSet::Query);
        rest = rest.substr(0, question);
    }

    // Backslashes count as slashes only for special schemes.
    auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
    bool has_authority = false;
    // Special non-file schemes take any run of slashes as the start of the authority. Other
    // schemes, file included, need exactly "//".
    if (special && special->name != "file") {
        while (!rest.empty() && is_slash(rest.front()))
            rest.remove_prefix(1);
        has_authority = true;
    } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
        rest.remove_prefix(2);
        has_authority = true;
    }

    if (has_authority) {
        std::size_t end = 0;
        while (end < rest.size() && !is_slash(rest[end]))
            ++end;
        auto authority = split_authority(rest.substr(0, end));
        rest.remove_prefix(end);
        bool file = special && special->name == "file";
        if (file && authority.has_port)
            return std::unexpected(std::string(kInvalidPort));
        if (auto colon = authority.userinfo.find(':'); colon != std::string_view::npos)
            url.userinfo = percent_encode(authority.userinfo.substr(0, colon), EncodeSet::Userinfo) + ":"
                + percent_encode(authority.userinfo.substr(colon + 1), EncodeSet::Userinfo);
        else
            url.userinfo = percent_encode(authority.userinfo, EncodeSet::Userinfo);
        if (special && !file) {
            auto host = parse_special_host(authority.host);
            if (!host)
                return std::unexpected(host.error());
            url.host = *host;
        } else if (file) {
            auto host
                = authority.host.empty() ? std::expected<std::string, std::string>(std::string()) : parse_special_host(authority.host);
            if (!host)
                return std::unexpected(host.error());
            // For file URLs "localhost" means the local machine and is stored as an empty host.
            url.host = *host == "localhost" ? std::string() : *host;
        } else {
            auto host = parse_opaque_host(authority.host);
            if (!host)
                return std::unexpected(host.error());
            url.host = *host;
        }
        auto port = parse_port(authority.port);
        if (!port)
            return std::unexpected(port.error());
        if (*port && !(special && special->default_port == **port))
            url.port = *port;
    } else if (special) {
        url.host = std::string(); // "file:/path"
    }

    if (special)
        url.path = normalise_path(rest, true);
    else if (has_authority || (!rest.empty() && rest.front() == '/'))
        url.path = rest.empty() ? std::string() : normalise_path(rest, false);
    else
        url.path = percent_encode(rest, EncodeSet::C0Control); // opaque path, e.g. "mailto:x@y"
    return url;
}

std::string Url::to_string() const
{
    std::string text = scheme;
    text += ':';
    // "//" and the authority are written whenever a host is stored, even an empty one. Userinfo is
    // written only when it is not empty.
    if (host) {
        text += "//";
        if (!userinfo.empty()) {
            text += userinfo;
            text += '@';
        }
        text += *host;
        if (port) {
            text += ':';
            text += std::to_string(*port);
        }
    }
    text += path;
    if (query) {
        text += '?';
        text += *query;
    }
    if (fragment) {
        text += '#';
        text += *fragment;
    }
    return text;
}

}
