/*
 * Answers a page request from the asset table. The request path is percent-decoded and stripped of
 * one leading slash, and an empty path becomes index.html. The result is then tried against a
 * fixed chain of keys, and the first key that holds bytes supplies the answer. The content type
 * comes from sniffing those bytes, unless they say nothing or only plain text, in which case the
 * path's extension decides.
 */
#include "shell/window/asset_serving.h"

#include "common/text.h"

#include <algorithm>
#include <array>
#include <glib.h>

namespace kadenza::shell {

namespace {

bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Only the last path segment is searched for a dot, and the result is lower-cased: "a.b/c" gives
// empty, and "x/App.JS" gives "js".
std::string extension_of(std::string_view path)
{
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// Any extension not listed, or none at all, is taken as HTML.
std::string type_from_extension(std::string_view path)
{
    auto ext = extension_of(path);
    if (ext == "css" || ext == "less" || ext == "sass" || ext == "styl")
        return "text/css";
    if (ext == "csv")
        return "text/csv";
    if (ext == "html")
        return "text/html";
    if (ext == "ico")
        return "image/vnd.microsoft.icon";
    if (ext == "js" || ext == "mjs")
        return "text/javascript";
    if (ext == "json")
        return "application/json";
    if (ext == "jsonld")
        return "application/ld+json";
    if (ext == "mp4")
        return "video/mp4";
    if (ext == "bin")
        return "application/octet-stream";
    if (ext == "rtf")
        return "application/rtf";
    if (ext == "svg")
        return "image/svg+xml";
    if (ext == "txt")
        return "text/plain";
    return "text/html";
}

// ASCII case-insensitive match at offset `at`. It is false when the bytes end before the pattern
// does.
bool starts_with_ci(std::span<std::uint8_t const> bytes, std::size_t at, std::string_view pattern)
{
    if (bytes.size() < at + pattern.size())
        return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (std::tolower(bytes[at + i]) != std::tolower(static_cast<unsigned char>(pattern[i])))
            return false;
    }
    return true;
}

}

std::string percent_decode_lossy(std::string_view text)
{
    std::string raw = percent_decode(text);
    gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

std::string sniff_content_type(std::span<std::uint8_t const> bytes)
{
    std::size_t at = 0;
    // Leading whitespace is skipped only for the markup checks; the magic numbers below are
    // compared from byte 0.
    while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\n' || bytes[at] == '\r' || bytes[at] == '\f'))
        ++at;
    static constexpr std::array html_starts { "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT",
        "<TABLE", "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--" };
    for (std::string_view start : html_starts) {
        if (!starts_with_ci(bytes, at, start))
            continue;
        std::size_t next = at + start.size();
        // A tag name counts only when a space or '>' follows it. So "<BR>" fails "<B" but matches
        // "<BR", while "<!--" needs no delimiter.
        if (start == "<!--" || (next < bytes.size() && (bytes[next] == ' ' || bytes[next] == '>')))
            return "text/html";
    }
    if (starts_with_ci(bytes, at, "<?xml"))
        return "text/xml";
    auto begins = [&](std::string_view magic) {
        return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin(), [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    };
    if (begins("%PDF-"))
        return "application/pdf";
    if (begins("\x89PNG\r\n\x1a\n"))
        return "image/png";
    if (begins("GIF87a") || begins("GIF89a"))
        return "image/gif";
    if (begins("\xff\xd8\xff"))
        return "image/jpeg";
    // No bytes means no type, so content_type_for falls back to the extension.
    if (bytes.empty())
        return {};
    // Control bytes other than tab, LF, FF, CR and ESC make the whole buffer binary.
    bool binary = std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) {
        return b <= 0x08 || b == 0x0b || (b >= 0x0e && b <= 0x1a) || (b >= 0x1c && b <= 0x1f);
    });
    return binary ? "application/octet-stream" : "text/plain";
}

std::string content_type_for(std::string_view path, std::span<std::uint8_t const> bytes)
{
    // Only a lower-case ".svg" suffix is matched. It is checked before sniffing, since an SVG's
    // text would otherwise sniff as XML or plain text.
    if (ends_with(path, ".svg"))
        return "image/svg+xml";
    auto sniffed = sniff_content_type(bytes);
    // Example: "app.js" holding script sniffs as text/plain, so the extension turns it into
    // text/javascript.
    if (sniffed.empty() || sniffed == "text/plain")
        return type_from_extension(path);
    return sniffed;
}

std::expected<ServedAsset, std::string> serve_asset(context::Assets const& assets, std::string_view request_path)
{
    std::string path = percent_decode_lossy(request_path);
    if (!path.empty() && path.front() == '/')
        path.erase(0, 1);
    if (path.empty())
        path = "index.html";

    // Example: "docs" tries /docs, /docs.html, /docs/index.html and finally /index.html. The last
    // key lets an unknown path still get the page.
    std::array<std::string, 4> candidates { "/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html" };
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        auto bytes = assets.get(candidates[i]);
        if (!bytes)
            continue;
        // The fallback is logged only when the request was not for index.html itself.
        if (i == candidates.size() - 1 && candidates[0] != "/index.html")
            g_debug("asset %s not found; falling back to index.html", path.c_str());
        ServedAsset served;
        // The type is judged from the decoded request path, not the key that answered, together
        // with the bytes that key supplied.
        served.content_type = content_type_for(path, *bytes);
        served.bytes = std::move(*bytes);
        served.key = candidates[i];
        return served;
    }
    return std::unexpected("asset not found: " + path);
}

}
