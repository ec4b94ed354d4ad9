// The access check in front of every page call, over the compiled-in tables.
#include "context/grants.h"
#include "context/permissions.h"
#include "granted_keys.h"
#include "shell/access/access_authority.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

namespace kadenza::shell {
namespace {

using context::CommandGrant;
using context::CommandGrantTable;

const CallOrigin kMainLocal{"main", "main", true, "kadenza://localhost/"};

AccessAuthority& authority() {
    static AccessAuthority instance(context::build_permission_catalogs(),
                                    context::build_command_grant_table(),
                                    context::build_denied_command_table(), {},
                                    context::build_global_scope_table());
    return instance;
}

// Each refused key must fail from the most favoured origin, and its error must embed the key
// verbatim, e.g. "Command plugin:fs|open not allowed by ACL". The extra check covers a key that
// may be absent from the refused list.
TEST(AccessCheck, RefusedKeysGetTheirExactText) {
    for (const std::string& key : access_test::refused_keys()) {
        auto result = authority().check(key, kMainLocal);
        ASSERT_FALSE(result) << key;
        EXPECT_EQ(result.error(), "Command " + key + " not allowed by ACL");
    }
    EXPECT_EQ(authority().check("plugin:fs|open", kMainLocal).error(),
              "Command plugin:fs|open not allowed by ACL");
}

// Every granted key must pass from kMainLocal and fail from each near-miss origin. The near misses
// include a window label differing only in case, suffix or leading space, an empty label, and
// "main" with the local flag cleared. The flag, not the address, decides locality: the last origin
// keeps the local address yet is refused.
TEST(AccessCheck, GrantedKeysPassOnlyFromMainOnALocalPage) {
    const std::vector<CallOrigin> refused_origins{
        {"other", "other", true, "kadenza://localhost/"},
        {"Main", "Main", true, "kadenza://localhost/"},
        {"main2", "main2", true, "kadenza://localhost/"},
        {" main", " main", true, "kadenza://localhost/"},
        {"", "", true, "kadenza://localhost/"},
        {"main", "main", false, "https://example.com/"},
        {"main", "main", false, "kadenza://localhost/"},
    };
    for (const std::string& key : access_test::granted_keys()) {
        auto granted = authority().check(key, kMainLocal);
        ASSERT_TRUE(granted) << key;
        // Two keys have two matching grant entries, and the result carries both. Every other
        // granted key yields exactly one.
        EXPECT_EQ(granted->size(), key == "plugin:fs|mkdir" || key == "plugin:process|restart" ? 2u : 1u)
            << key;
        for (const CallOrigin& origin : refused_origins) {
            auto result = authority().check(key, origin);
            ASSERT_FALSE(result) << key << " from " << origin.window_label;
            // A key refused for its origin gets the same text as a key that is never granted, so
            // the error does not reveal whether the key exists.
            EXPECT_EQ(result.error(), not_allowed_text(key));
        }
    }
}

// Key matching is byte-exact: changing the case of any single part of a granted key is enough for
// refusal.
TEST(AccessCheck, KeysDifferingInLetterCaseAreRefused) {
    for (const char* key : {"plugin:app|Version", "plugin:App|version", "PLUGIN:app|version",
                            "plugin:fs|WRITE_FILE", "plugin:Process|restart"}) {
        auto result = authority().check(key, kMainLocal);
        ASSERT_FALSE(result) << key;
        EXPECT_EQ(result.error(), "Command " + std::string(key) + " not allowed by ACL");
    }
}

// Bytes that do not form valid UTF-8 appear in the error as \xHH escapes, while valid multi-byte
// characters pass through unchanged. A literal backslash in the key is doubled, so the text \xFF
// and the byte 0xFF cannot be confused.
TEST(AccessCheck, KeysThatAreNotUtf8AreShownWithTheirBytesEscaped) {
    struct Case {
        std::string key;
        std::string shown;
    };
    for (const Case& c : {
             Case{"plugin:fs|\xFF\xFEopen", "plugin:fs|\\xFF\\xFEopen"},
             Case{"plugin:fs|\xC0\xAF", "plugin:fs|\\xC0\\xAF"},
             Case{"plugin:fs|字幕\xE5\xAD", "plugin:fs|字幕\\xE5\\xAD"},
             // The text "\xFF" itself reads differently from the byte.
             Case{"plugin:fs|\\xFF\xFE", "plugin:fs|\\\\xFF\\xFE"},
         }) {
        auto result = authority().check(c.key, kMainLocal);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Command " + c.shown + " not allowed by ACL");
    }
}

TEST(AccessCheck, VersionFromMainYieldsExactlyOneGrant) {
    // Only the window label and the local flag matter here: the empty webview label and URL do not
    // stop the grant.
    auto granted = authority().check("plugin:app|version", {"main", "", true, ""});
    ASSERT_TRUE(granted);
    ASSERT_EQ(granted->size(), 1u);
    // The single grant is for a local page, window "main", with no webview patterns and no scope.
    EXPECT_EQ(granted->front(), (CommandGrant{context::LocalPage{}, {"main"}, {}, std::nullopt}));

    auto restart = authority().check("plugin:process|restart", kMainLocal);
    ASSERT_TRUE(restart);
    ASSERT_EQ(restart->size(), 2u);
    // The two grants for restart are equal; duplicates are kept rather than merged.
    EXPECT_EQ((*restart)[0], (*restart)[1]);
}

TEST(AccessCheck, ScopeNamePassesButNamesNoCommand) {
    const std::string key = "plugin:fs|scope-app-index";
    // A scope name listed in the table passes the check like a command. command_name_of keeps only
    // the text after '|', or the whole key when there is none, so the later lookup reports
    // "scope-app-index" as not found.
    EXPECT_TRUE(authority().check(key, kMainLocal));
    EXPECT_EQ(not_found_text(command_name_of(key)), "Command scope-app-index not found");
    EXPECT_EQ(command_name_of("plugin:app|version"), "version");
    EXPECT_EQ(command_name_of("bare"), "bare");
}

TEST(AccessCheck, TheConfiguredTablesAreHeldUnchanged) {
    // The authority must hold its tables exactly as passed. The compiled denied table turns out
    // empty, the fourth table was passed as {}, and 15 catalogs are present.
    EXPECT_EQ(authority().global_scopes(), context::build_global_scope_table());
    EXPECT_EQ(authority().grants(), context::build_command_grant_table());
    EXPECT_TRUE(authority().denied().empty());
    EXPECT_TRUE(authority().command_scopes().empty());
    EXPECT_EQ(authority().catalogs().size(), 15u);
}

// Small hand-made tables for the parts of the check the application's own table never uses.
TEST(AccessCheck, DeniedTableWinsWebviewPatternsAndRemotePages) {
    const CommandGrant local_main{context::LocalPage{}, {"main"}, {}, std::nullopt};
    const CommandGrant by_webview{context::LocalPage{}, {"nowhere"}, {"view-*"}, std::nullopt};
    const CommandGrant remote{context::RemotePage{"https://example.com/*"}, {"main"}, {},
                              std::nullopt};
    CommandGrantTable grants{{"plugin:a|x", {local_main}},
                             {"plugin:a|y", {by_webview}},
                             {"plugin:a|z", {remote}}};
    CommandGrantTable denied{{"plugin:a|x", {local_main}}};
    // A hand-made authority with no catalogs or scopes, so only the grant and denied tables drive
    // the result.
    AccessAuthority custom({}, grants, denied, {}, {});

    // plugin:a|x is both granted and denied with identical entries; the denied entry wins.
    EXPECT_EQ(custom.check("plugin:a|x", kMainLocal).error(), not_allowed_text("plugin:a|x"));
    // The window label "other" fails the grant's window list, yet the webview label "view-1"
    // matches the pattern "view-*" and passes on its own. "views" lacks the hyphen and does not
    // match.
    EXPECT_TRUE(custom.check("plugin:a|y", {"other", "view-1", true, ""}));
    EXPECT_FALSE(custom.check("plugin:a|y", {"other", "views", true, ""}));
    // A remote grant passes only for a non-local page whose URL matches its pattern.
    EXPECT_TRUE(custom.check("plugin:a|z", {"main", "main", false, "https://example.com/page"}));
    EXPECT_FALSE(custom.check("plugin:a|z", {"main", "main", false, "https://evil.com/"}));
    // A remote grant never covers a local page, whatever its address.
    EXPECT_FALSE(custom.check("plugin:a|z", {"main", "main", true, "https://example.com/page"}));
}

// Four threads share the one static authority. (round + t) % 2 alternates between "main" and
// "other", so in any round some threads expect a pass while others expect a refusal. Mismatches
// are counted atomically.
TEST(AccessCheck, ConcurrentChecksAgree) {
    const std::vector<std::string> keys = access_test::granted_keys();
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                for (const std::string& key : keys) {
                    const bool from_main = (round + t) % 2 == 0;
                    auto result = authority().check(
                        key, {from_main ? "main" : "other", "", true, ""});
                    if (result.has_value() != from_main) ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Random keys, labels and pages: exactly the granted keys from "main" on a local page pass.
TEST(AccessCheck, FuzzOnlyGrantedCombinationsPass) {
    // The fixed seed makes every run draw the same 5000 cases, so a failure can be reproduced.
    std::mt19937 random(20240611);
    const std::vector<std::string> granted = access_test::granted_keys();
    const std::set<std::string> granted_set(granted.begin(), granted.end());
    const std::string alphabet = "abcdefgimnprstuvwxyz_-|:ACMP *?[]\\";

    // pick(n) draws uniformly from 0 to n-1, so n must be at least 1. Each call site passes a
    // non-empty size or a size plus one.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    auto random_text = [&](std::size_t max) {
        std::string text;
        for (std::size_t i = pick(max + 1); i > 0; --i) text += alphabet[pick(alphabet.size())];
        return text;
    };
    auto mutate = [&](std::string key) {
        switch (pick(5)) {
        // XOR with 0x20 swaps the case of letters but turns other bytes into different characters,
        // e.g. '|' (0x7C) becomes '\' (0x5C).
        case 0: key[pick(key.size())] ^= 0x20; break;  // flip letter case (or worse)
        case 1: key.erase(pick(key.size()), 1); break;
        case 2: key.insert(pick(key.size() + 1), 1, alphabet[pick(alphabet.size())]); break;
        case 3: key += ' '; break;
        // Keeps the part up to and including '|' and appends "*", so a wildcard in the key cannot
        // stand for a command. Without a '|', find returns npos, npos + 1 wraps to 0, and the key
        // becomes just "*".
        default: key = key.substr(0, key.find('|') + 1) + "*"; break;
        }
        return key;
    };
    // "main" is listed twice so that it is drawn more often. The rest are near misses and pattern
    // characters that must not act as wildcards.
    const std::vector<std::string> windows{"main", "main", "Main", "main ", "mai", "main2", "*",
                                           "", "other", "m?in", "[m]ain"};

    std::size_t passed = 0;
    for (int i = 0; i < 5000; ++i) {
        std::string key;
        switch (pick(4)) {
        case 0: key = granted[pick(granted.size())]; break;
        case 1: key = mutate(granted[pick(granted.size())]); break;
        case 2: key = access_test::refused_keys()[pick(access_test::refused_keys().size())]; break;
        default: key = "plugin:" + random_text(8) + "|" + random_text(12); break;
        }
        // The webview label and URL are random and play no part in the expected result: under the
        // compiled table only the window label and the local flag matter.
        const CallOrigin origin{pick(3) ? windows[pick(windows.size())] : random_text(6),
                                pick(2) ? "main" : random_text(6), pick(4) != 0,
                                pick(2) ? "kadenza://localhost/" : "https://" + random_text(10)};

        // Expectation comes from set membership, so a mutation that happens to produce another
        // granted key is still judged correctly.
        const bool expected = granted_set.contains(key) && origin.window_label == "main" &&
                              origin.local_page;
        auto result = authority().check(key, origin);
        ASSERT_EQ(result.has_value(), expected)
            << "key '" << key << "' window '" << origin.window_label << "' local "
            << origin.local_page;
        if (!result) {
            EXPECT_EQ(result.error(), not_allowed_text(key));
        }
        passed += expected;
    }
    // About 114 passes are expected on average: 1250 exact granted keys times 4/33 for a "main"
    // label times 3/4 for a local page.
    EXPECT_GT(passed, 100u);  // the granted combinations were exercised too
}

}  // namespace
}  // namespace kadenza::shell
