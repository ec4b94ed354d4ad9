// Whole-label glob matching.
#include "shell/access/glob.h"

#include <gtest/gtest.h>

namespace kadenza::shell {
namespace {

// One table row: a pattern, a text, and whether the pattern must accept that whole text.
struct Case {
    const char* pattern;
    const char* text;
    bool matches;
};

TEST(Glob, MatchesWholeTexts) {
    const Case cases[] = {
        {"main", "main", true},        {"main", "Main", false},      {"main", "main2", false},
        {"main", "mai", false},        {"main", " main", false},     {"main", "", false},
        {"", "", true},                {"*", "", true},              {"*", "any/thing", true},
        {"m*", "main", true},          {"*n", "main", true},         {"m*n", "mn", true},
        {"m*n", "mains", false},       {"*a*b*", "xaybz", true},     {"*a*b", "ab_a_b", true},
        {"?", "", false},              {"ma?n", "main", true},       {"ma?n", "maxxn", false},
        {"?", "é", true},              {"??", "é", false},           {"[mn]ain", "nain", true},
        {"[mn]ain", "pain", false},    {"[!m]ain", "pain", true},    {"[!m]ain", "main", false},
        {"[^m]ain", "main", false},    {"[a-c]", "b", true},         {"[a-c]", "d", false},
        {"[a-]", "-", true},           {"[]]", "]", true},           {"[!]]", "]", false},
        {"\\*", "*", true},            {"\\*", "a", false},          {"[\\]]", "]", true},
        {"main-*", "main-2", true},    {"[0-9]*", "7up", true},      {"w[ä-ö]", "wö", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " vs " << c.text;
}

// Each pattern ends inside an escape or an unclosed bracket. Such a pattern fails even against its
// own text. "[]]" stays valid because a "]" right after the opening bracket is a member of the
// set.
TEST(Glob, InvalidPatternsMatchNothing) {
    for (const char* pattern : {"[main", "main\\", "[!", "[]"}) {
        EXPECT_FALSE(glob_is_valid(pattern)) << pattern;
        EXPECT_FALSE(glob_match(pattern, pattern)) << pattern;
    }
    EXPECT_TRUE(glob_is_valid("main"));
    EXPECT_TRUE(glob_is_valid("[]]"));
}

// A byte that is not valid UTF-8 counts as one unit: it matches itself and can be taken by "?". A
// text ending in a lone lead byte does not match the letters that would complete it.
TEST(Glob, BytesThatAreNotUtf8MatchOnlyThemselves) {
    EXPECT_TRUE(glob_match("a\xff", "a\xff"));
    EXPECT_FALSE(glob_match("a\xff", "a\xfe"));
    EXPECT_TRUE(glob_match("a?", "a\xff"));
    EXPECT_FALSE(glob_match("main", "ma\xc3"));
}

}  // namespace
}  // namespace kadenza::shell
