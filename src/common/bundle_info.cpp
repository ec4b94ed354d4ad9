/*
 * Reads the string entries of a property list's top-level dict with a small XML reader, then takes
 * the bundle's executable name from them, accepting only a plain file name. read_plist_strings
 * runs PlistParser, which moves one cursor through a borrowed string_view: the document is walked
 * as plist, dict, then key and value pairs, and nested arrays and dicts are read only to be
 * skipped, up to a depth bound. Any unexpected token makes the whole read fail rather than yield
 * part of a map. executable_named_in first reads the file relative to an open folder descriptor,
 * taking only a regular file of at most 1 MiB.
 */
#include "common/bundle_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kadenza::bundle_info {

namespace {

    // Bound on read_value's recursion; read_dict passes 1 for a value, so containers nested 64
    // deep under a key are read and one more level fails.
    constexpr int kMaxDepth = 64;
    // Info.plist files are a few kilobytes; more is not a bundle's list.
    constexpr std::size_t kMaxPlistBytes = 1 << 20;

    bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // Colons and dots are allowed so that prefixed names are read whole.
    bool is_name_char(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':' || c == '.';
    }

    // Encodes one code point; e.g. 0xE9 gives the two bytes C3 A9. entity only passes values up to
    // 0x10FFFF that are neither zero nor surrogates.
    void append_utf8(std::string& out, unsigned long code)
    {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Just enough XML for property lists: elements, text with the predefined and numeric entities,
    // CDATA sections, comments, processing instructions and a document type declaration.
    class PlistParser {
    public:
        // Only the view is kept, so the text must outlive the parser.
        explicit PlistParser(std::string_view text)
            : m_text(text)
        {
        }

        // The order is fixed: <plist>, a <dict>, its entries, then </plist>; an empty <dict/>
        // yields an empty map, and nothing after </plist> is looked at.
        std::optional<std::map<std::string, std::string>> top_level_strings()
        {
            skip_misc();
            auto plist = open_tag();
            if (!plist || plist->name != "plist" || plist->empty)
                return std::nullopt;
            skip_misc();
            auto dict = open_tag();
            if (!dict || dict->name != "dict")
                return std::nullopt;
            std::map<std::string, std::string> strings;
            if (!dict->empty && !read_dict(strings))
                return std::nullopt;
            skip_misc();
            if (!close_tag("plist"))
                return std::nullopt;
            return strings;
        }

    private:
        struct Tag {
            std::string name;
            bool empty; // <tag/>
        };

        bool at_end() const { return m_pos >= m_text.size(); }
        bool looking_at(std::string_view what) const { return m_text.substr(m_pos).starts_with(what); }

        // On failure the cursor stays put; callers then move it to the end themselves.
        bool skip_past(std::string_view terminator)
        {
            auto found = m_text.find(terminator, m_pos);
            if (found == std::string_view::npos)
                return false;
            m_pos = found + terminator.size();
            return true;
        }

        // Whitespace, comments, processing instructions and the document type declaration.
        void skip_misc()
        {
            // Loops so that any mix of spaces, comments and declarations is skipped; an
            // unterminated one moves to the end, where the next open_tag fails.
            for (;;) {
                while (!at_end() && is_space(m_text[m_pos]))
                    ++m_pos;
                if (looking_at("<!--")) {
                    if (!skip_past("-->"))
                        m_pos = m_text.size();
                } else if (looking_at("<?")) {
                    if (!skip_past("?>"))
                        m_pos = m_text.size();
                } else if (looking_at("<!DOCTYPE")) {
                    if (!skip_past(">"))
                        m_pos = m_text.size();
                } else {
                    return;
                }
            }
        }

        std::optional<Tag> open_tag()
        {
            // A closing tag is not an opening one, so a caller meeting "</" gets nothing and can
            // look for a close instead.
            if (!looking_at("<") || looking_at("</"))
                return std::nullopt;
            ++m_pos;
            Tag tag;
            while (!at_end() && is_name_char(m_text[m_pos]))
                tag.name += m_text[m_pos++];
            if (tag.name.empty())
                return std::nullopt;
            // Attributes are not needed; skip to the end of the tag, minding quoted values.
            char quote = 0;
            // A '>' inside a quoted attribute value does not end the tag.
            while (!at_end()) {
                char c = m_text[m_pos++];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    // Self-closing when the character before '>' is '/'; e.g. "<true/>" reads the
                    // name "true", the loop consumes '/', then '>'.
                    tag.empty = m_pos >= 2 && m_text[m_pos - 2] == '/';
                    return tag;
                }
            }
            // Text that ends inside a tag gives no tag.
            return std::nullopt;
        }

        // The name is matched as a prefix, but a longer name then fails the check for '>'; e.g.
        // "</dictx>" does not close "dict". Whitespace before '>' is allowed.
        bool close_tag(std::string_view name)
        {
            if (!looking_at("</"))
                return false;
            m_pos += 2;
            if (!looking_at(name))
                return false;
            m_pos += name.size();
            while (!at_end() && is_space(m_text[m_pos]))
                ++m_pos;
            if (!looking_at(">"))
                return false;
            ++m_pos;
            return true;
        }

        // Called with the cursor on '&'; the name is what lies between it and the next ';', at
        // most 11 characters, e.g. "&#x41;" appends 'A'. Unknown names fail.
        bool entity(std::string& out)
        {
            auto end = m_text.find(';', m_pos);
            if (end == std::string_view::npos || end - m_pos > 12)
                return false;
            auto name = m_text.substr(m_pos + 1, end - m_pos - 1);
            m_pos = end + 1;
            if (name == "amp")
                out += '&';
            else if (name == "lt")
                out += '<';
            else if (name == "gt")
                out += '>';
            else if (name == "quot")
                out += '"';
            else if (name == "apos")
                out += '\'';
            else if (name.size() > 1 && name[0] == '#') {
                bool hex = name[1] == 'x' || name[1] == 'X';
                auto digits = name.substr(hex ? 2 : 1);
                if (digits.empty())
                    return false;
                unsigned long code = 0;
                for (char c : digits) {
                    int value = (c >= '0' && c <= '9')  ? c - '0'
                        : (hex && c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (hex && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                        : -1;
                    if (value < 0)
                        return false;
                    code = code * (hex ? 16 : 10) + static_cast<unsigned long>(value);
                    // Checked after each digit, so the value stops at the first one that would
                    // pass the Unicode range and never grows large enough to overflow.
                    if (code > 0x10FFFF)
                        return false;
                }
                // NUL and UTF-16 surrogates are refused; a NUL in a name is also refused later by
                // executable_name.
                if (code == 0 || (code >= 0xD800 && code <= 0xDFFF))
                    return false;
                append_utf8(out, code);
            } else {
                return false;
            }
            return true;
        }

        // The text content of an element up to its closing tag.
        std::optional<std::string> text_until_close(std::string_view name)
        {
            std::string out;
            while (!at_end()) {
                // Any "</" ends the text, and it must close this element, so "<string>a</key>"
                // fails.
                if (looking_at("</"))
                    return close_tag(name) ? std::optional(out) : std::nullopt;
                if (looking_at("<![CDATA[")) {
                    m_pos += 9;
                    auto end = m_text.find("]]>", m_pos);
                    if (end == std::string_view::npos)
                        return std::nullopt;
                    out += m_text.substr(m_pos, end - m_pos);
                    m_pos = end + 3;
                } else if (looking_at("<!--")) {
                    if (!skip_past("-->"))
                        return std::nullopt;
                } else if (m_text[m_pos] == '<') {
                    return std::nullopt;
                } else if (m_text[m_pos] == '&') {
                    if (!entity(out))
                        return std::nullopt;
                } else {
                    out += m_text[m_pos++];
                }
            }
            return std::nullopt;
        }

        // Consumes one value whose open tag was read; its text when it is a <string>.
        bool read_value(Tag const& tag, std::optional<std::string>& text, int depth)
        {
            if (depth > kMaxDepth)
                return false;
            // An empty <string/> is the empty string; other empty elements such as <true/> carry
            // no text.
            if (tag.empty) {
                if (tag.name == "string")
                    text = std::string();
                return true;
            }
            if (tag.name == "dict" || tag.name == "array") {
                for (;;) {
                    skip_misc();
                    if (looking_at("</"))
                        return close_tag(tag.name);
                    auto child = open_tag();
                    std::optional<std::string> ignored;
                    if (!child || !read_value(*child, ignored, depth + 1))
                        return false;
                }
            }
            auto content = text_until_close(tag.name);
            if (!content)
                return false;
            if (tag.name == "string")
                text = std::move(content);
            return true;
        }

        // Keys and values must alternate; only string values enter the map, a repeated key keeps
        // its last string, and <key/> gives the empty key.
        bool read_dict(std::map<std::string, std::string>& strings)
        {
            for (;;) {
                skip_misc();
                if (looking_at("</"))
                    return close_tag("dict");
                auto key_tag = open_tag();
                if (!key_tag || key_tag->name != "key")
                    return false;
                std::string key;
                if (!key_tag->empty) {
                    auto text = text_until_close("key");
                    if (!text)
                        return false;
                    key = std::move(*text);
                }
                skip_misc();
                auto value_tag = open_tag();
                if (!value_tag)
                    return false;
                std::optional<std::string> text;
                if (!read_value(*value_tag, text, 1))
                    return false;
                if (text)
                    strings.insert_or_assign(std::move(key), std::move(*text));
            }
        }

        std::string_view m_text;
        // The one cursor shared by every method; each moves it past what it consumed, and a failed
        // step may leave it partway.
        std::size_t m_pos = 0;
    };

    std::optional<std::string> read_small_file(int folder, std::filesystem::path const& name)
    {
        // Non-blocking, so that a pipe in the list's place is refused instead of waited on.
        int fd = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return std::nullopt;
        struct stat status { };
        std::optional<std::string> text;
        if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
            // In pieces: a list is small, and its bound is no reason to touch a megabyte.
            std::string read_so_far;
            // Read in 16 KiB pieces, and the loop stops once the text passes the bound, so at most
            // one piece beyond 1 MiB is ever held.
            char piece[16 * 1024];
            ssize_t got = 0;
            while (read_so_far.size() <= kMaxPlistBytes && (got = read(fd, piece, sizeof piece)) > 0)
                read_so_far.append(piece, static_cast<std::size_t>(got));
            // A read error or an oversize file gives nothing; e.g. exactly 1 MiB is accepted and
            // one byte more is refused.
            if (got >= 0 && read_so_far.size() <= kMaxPlistBytes)
                text = std::move(read_so_far);
        }
        // Closed on every path once the open succeeded, including a file that is not regular.
        close(fd);
        return text;
    }

}

// A fresh parser per call, so no position carries over between texts.
std::optional<std::map<std::string, std::string>> read_plist_strings(std::string_view xml) { return PlistParser(xml).top_level_strings(); }

std::optional<std::string> executable_name(std::string_view xml)
{
    auto strings = read_plist_strings(xml);
    if (!strings)
        return std::nullopt;
    auto it = strings->find("CFBundleExecutable");
    if (it == strings->end())
        return std::nullopt;
    // Only a file of that name inside "MacOS": a name with a separator would lead elsewhere.
    auto const& name = it->second;
    // Also refuses "." and "..", which would name MacOS itself or its parent.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        return std::nullopt;
    return name;
}

// The file is opened relative to the folder descriptor, and nothing is parsed unless the bounded
// read succeeds.
std::optional<std::string> executable_named_in(int folder, std::filesystem::path const& name)
{
    auto text = read_small_file(folder, name);
    if (!text)
        return std::nullopt;
    return executable_name(*text);
}

}
