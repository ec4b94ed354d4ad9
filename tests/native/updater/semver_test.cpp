/*
 * Checks that SemanticVersion::parse reads strict semver text into its parts, that to_string
 * writes the same text back, that malformed text fails with an exact error message, and that
 * compare_precedence orders versions by semver precedence. Each test builds its versions through
 * the helper v.
 */
#include "common/semver.h"

#include <gtest/gtest.h>

using kadenza::SemanticVersion;

namespace {

// Records a failed parse as a non-fatal failure and still returns a default-constructed version,
// so the calling test keeps running and reports every bad input.
SemanticVersion v(std::string_view text)
{
    auto parsed = SemanticVersion::parse(text);
    // error() is read only when parsing failed; a successful parse streams an empty string
    // instead.
    EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error());
    return parsed.value_or(SemanticVersion {});
}

}

TEST(SemanticVersion, ReadsEveryPartAndWritesItBack)
{
    // Round-tripping must keep build metadata exactly as written, including leading zeros ("001")
    // and runs of hyphens, and must accept the largest u64 as the major number.
    for (auto text : { "0.1.1", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92", "1.0.0+20130313144700",
             "1.0.0-beta+exp.sha.5114f85", "1.0.0+21AF26D3----117B344092BD", "1.0.0+001", "18446744073709551615.0.0" })
        EXPECT_EQ(v(text).to_string(), text);

    auto full = v("1.2.3-rc.1+build.2");
    EXPECT_EQ(full.major, 1u);
    EXPECT_EQ(full.minor, 2u);
    EXPECT_EQ(full.patch, 3u);
    // Pre-release and build text are split on '.' into identifiers, without the leading '-' or
    // '+'.
    EXPECT_EQ(full.pre_release, (std::vector<std::string> { "rc", "1" }));
    EXPECT_EQ(full.build, (std::vector<std::string> { "build", "2" }));
    // core_string keeps only major.minor.patch and drops the pre-release and build parts.
    EXPECT_EQ(full.core_string(), "1.2.3");
}

TEST(SemanticVersion, RefusesTextThatIsNotStrictSemver)
{
    struct Case {
        char const* text;
        char const* error;
    };
    // Messages are compared exactly, so any change to the parser's wording must be made here too;
    // the last case is one more than the u64 maximum.
    Case const cases[] = {
        { "", "empty string, expected a semver version" },
        { "V0.2.0", "unexpected character 'V' while parsing major version number" },
        { "v1.0.0", "unexpected character 'v' while parsing major version number" },
        { "1.0", "unexpected end of input while parsing minor version number" },
        { "1", "unexpected end of input while parsing major version number" },
        { "1.0.", "unexpected end of input while parsing patch version number" },
        { "01.0.0", "invalid leading zero in major version number" },
        { "1.02.0", "invalid leading zero in minor version number" },
        { "1.0.0-01", "invalid leading zero in pre-release identifier" },
        { "1.0.0-", "empty identifier segment in pre-release identifier" },
        { "1.0.0-a..b", "empty identifier segment in pre-release identifier" },
        { "1.0.0+", "empty identifier segment in build metadata" },
        { "1.0.0+a+b", "unexpected character '+' while parsing build metadata" },
        { "1.0.0-a_b", "unexpected character '_' while parsing pre-release identifier" },
        { "1.0.0 ", "unexpected character ' ' after patch version number" },
        { " 1.0.0", "unexpected character ' ' while parsing major version number" },
        { "1.0.0.0", "unexpected character '.' after patch version number" },
        { "1,0.0", "unexpected character ',' after major version number, expected '.'" },
        { "18446744073709551616.0.0", "value of major version number exceeds u64::MAX" },
    };
    for (auto const& c : cases) {
        auto parsed = SemanticVersion::parse(c.text);
        // ASSERT stops at the first text that was wrongly accepted, so error() is never read on a
        // parsed value.
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
}

TEST(SemanticVersion, PrecedenceFollowsTheSemverOrder)
{
    // Each is lower than the next.
    char const* const ascending[] = { "0.1.0", "0.1.1-rc.1", "0.1.1", "0.2.0-beta.1", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0", "10.0.0" };
    // Each adjacent pair is checked in both directions, which covers numeric identifiers ordered
    // as numbers (beta.2 before beta.11) and any pre-release ordered below its release.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_EQ(compare_precedence(v(ascending[i]), v(ascending[i + 1])), std::strong_ordering::less)
            << ascending[i] << " < " << ascending[i + 1];
        EXPECT_EQ(compare_precedence(v(ascending[i + 1]), v(ascending[i])), std::strong_ordering::greater);
    }
    // Build metadata plays no part in precedence, even when the pre-release parts match.
    EXPECT_EQ(compare_precedence(v("1.0.0+a"), v("1.0.0+b")), std::strong_ordering::equal);
    EXPECT_EQ(compare_precedence(v("1.0.0-1+x"), v("1.0.0-1")), std::strong_ordering::equal);
}
