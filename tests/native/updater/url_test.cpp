/*
 * Table-driven checks of Url::parse: each accepted input must serialise to exactly the expected
 * text, and each refused input must give exactly the expected error string.
 */
#include "shell/plugins/updater/url.h"

#include <gtest/gtest.h>

using kadenza::updater::Url;

TEST(Url, SerialisesTheWayBrowsersDo)
{
    struct Case {
        char const* input;
        char const* serialised;
    };
    Case const cases[] = {
        { "https://updates.example.com/v1/kadenza/update/{{target}}/{{arch}}/{{current_version}}",
            "https://updates.example.com/v1/kadenza/update/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D" },
        { "HTTPS://Updates.Example.COM:443/a/./b/../c", "https://updates.example.com/a/c" },
        { "https://example.com", "https://example.com/" },
        { "https://example.com:8443/x?q={{target}} y#frag ment", "https://example.com:8443/x?q={{target}}%20y#frag%20ment" },
        { "  https://example.com/a b\n", "https://example.com/a%20b" },
        { "https://127.0.0.1:9/", "https://127.0.0.1:9/" },
        { "http://0x7f.1/", "http://127.0.0.1/" },
        { "https://[::1]:4433/p", "https://[::1]:4433/p" },
        { "https://user:pw@example.com/", "https://user:pw@example.com/" },
        { "https://example.com/\xc3\xa9", "https://example.com/%C3%A9" },
        { "socks5://proxy.local:1080", "socks5://proxy.local:1080" },
        { "mailto:someone@example.com", "mailto:someone@example.com" },
        { "file:///tmp/x", "file:///tmp/x" },
    };
    for (auto const& c : cases) {
        auto url = Url::parse(c.input);
        // ASSERT stops at the first refused input, before the dereference below.
        ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error();
        EXPECT_EQ(url->to_string(), c.serialised) << c.input;
    }
    auto parts = Url::parse("https://example.com:8443/p?q").value();
    EXPECT_EQ(parts.scheme, "https");
    EXPECT_EQ(parts.host, "example.com");
    // 8443 is not the https default, so the port is kept.
    EXPECT_EQ(parts.port, 8443);
}

TEST(Url, RefusesWhatIsNotAnAbsoluteUrl)
{
    struct Case {
        char const* input;
        char const* error;
    };
    // Errors are compared as exact strings, so any change of wording fails these cases.
    Case const cases[] = {
        { "", "relative URL without a base" },
        { "not a url", "relative URL without a base" },
        { "/v1/update", "relative URL without a base" },
        { "https://", "empty host" },
        { "https://?q", "empty host" },
        { "https://example.com:99999/", "invalid port number" },
        { "https://example.com:12a/", "invalid port number" },
        { "https://256.1.1.1/", "invalid IPv4 address" },
        { "https://1.2.3.4.5/", "invalid IPv4 address" },
        { "https://[::g]/", "invalid IPv6 address" },
        { "https://exa mple.com/", "invalid domain character" },
        { "https://exa%25mple.com/", "invalid domain character" },
        { "https://b\xc3\xbc"
          "cher.example/",
            "invalid international domain name" },
    };
    for (auto const& c : cases) {
        auto url = Url::parse(c.input);
        // The streamed message runs only when the assertion fails, that is when url holds a value,
        // so to_string there is valid.
        ASSERT_FALSE(url.has_value()) << c.input << " gave " << url->to_string();
        EXPECT_EQ(url.error(), c.error) << c.input;
    }
}
