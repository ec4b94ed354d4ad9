// Reading manifests and judging releases, without a network.

#include "shell/plugins/updater/errors.h"
#include "shell/plugins/updater/release.h"

#include <gtest/gtest.h>

using namespace kadenza::updater;
using kadenza::SemanticVersion;
using nlohmann::json;

namespace {

// Unwraps with value(), so a mistyped version literal ends the test with an exception instead of
// comparing something else.
SemanticVersion v(std::string_view text) { return SemanticVersion::parse(text).value(); }

// Every entry carries the same signature text, so only the URL tells entries apart.
json platform_entry(std::string url = "https://dl.example.com/a.tar.gz") { return { { "url", url }, { "signature", "c2ln" } }; }

// Starts from a valid manifest (version 0.2.0, one "darwin-x86_64-app" entry) and applies each
// field on top. A null removes the key, except for notes and pub_date, where an explicit JSON null
// is written. So { "version", nullptr } yields a manifest with no version at all, and {
// "platforms", nullptr } one with no platforms.
json manifest_with(json fields)
{
    json m = { { "version", "0.2.0" }, { "platforms", { { "darwin-x86_64-app", platform_entry() } } } };
    for (auto& [key, value] : fields.items()) {
        if (value.is_null() && key != "notes" && key != "pub_date")
            m.erase(key);
        else
            m[key] = value;
    }
    return m;
}

}

TEST(Manifest, StripsLowerCaseVeesAndReadsNameAsVersion)
{
    struct Case {
        json fields;
        std::string version;
    };
    // Leading lowercase v's are stripped however many there are, pre-release and build parts are
    // kept, and with version removed the name field is read as the version instead.
    Case const cases[] = {
        { { { "version", "v0.2.0" } }, "0.2.0" },
        { { { "version", "vv0.2.0" } }, "0.2.0" },
        { { { "version", "0.2.0-beta.1+exp" } }, "0.2.0-beta.1+exp" },
        { { { "version", nullptr }, { "name", "v1.0.0" } }, "1.0.0" },
    };
    for (auto const& c : cases) {
        auto m = ReleaseManifest::read(manifest_with(c.fields));
        ASSERT_TRUE(m.has_value()) << c.fields.dump() << ": " << m.error();
        EXPECT_EQ(m->version.to_string(), c.version);
    }
}

TEST(Manifest, GivesTheReaderTextsForBadShapes)
{
    struct Case {
        json manifest;
        std::string error;
    };
    // Each case checks the exact text the reader gives. A top-level url is checked even when
    // platforms is present, since "::" fails there too. With platforms removed, a missing url is
    // reported before a missing signature, and an empty expected text marks a manifest that must
    // be accepted.
    Case const cases[] = {
        { manifest_with({ { "version", "V0.2.0" } }), "unexpected character 'V' while parsing major version number" },
        { manifest_with({ { "version", nullptr } }), "missing field `version`" },
        { manifest_with({ { "version", 2 } }), "invalid type: integer `2`, expected a semantic version string" },
        { manifest_with({ { "notes", 5 } }), "invalid type: integer `5`, expected a string" },
        { manifest_with({ { "pub_date", "2024-02-30T00:00:00Z" } }), "invalid RFC 3339 date-time: day out of range" },
        { manifest_with({ { "pub_date", "yesterday" } }), "invalid RFC 3339 date-time: the year is not four digits followed by '-'" },
        { manifest_with({ { "platforms", { { "darwin-x86_64", platform_entry("no url") } } } }), "relative URL without a base" },
        { manifest_with({ { "platforms", { { "darwin-x86_64", { { "url", "https://x.example/" } } } } } }), "missing field `signature`" },
        { manifest_with({ { "platforms", { { "darwin-x86_64", { { "signature", "s" } } } } } }), "missing field `url`" },
        { manifest_with({ { "platforms", json::array() } }), "invalid type: sequence, expected a map of platform entries" },
        { manifest_with({ { "url", "https://x.example/a" } }) /* platforms present: still validated */, "" },
        { manifest_with({ { "url", "::" } }), "relative URL without a base" },
        { manifest_with({ { "platforms", nullptr } }), std::string(errors::kUrlNotSet) },
        { manifest_with({ { "platforms", nullptr }, { "signature", "s" } }), std::string(errors::kUrlNotSet) },
        { manifest_with({ { "platforms", nullptr }, { "url", "https://x.example/a" } }), std::string(errors::kSignatureNotSet) },
        { json::array(), "invalid type: sequence, expected a release manifest object" },
    };
    for (auto const& c : cases) {
        auto m = ReleaseManifest::read(c.manifest);
        // An empty expected error marks a case that must read successfully.
        if (c.error.empty()) {
            EXPECT_TRUE(m.has_value()) << c.manifest.dump();
            continue;
        }
        ASSERT_FALSE(m.has_value()) << c.manifest.dump();
        EXPECT_EQ(m.error(), c.error) << c.manifest.dump();
    }
}

TEST(Manifest, RewritesThePublicationTimeWithTheSameInstantAndOffset)
{
    struct Case {
        char const* in;
        char const* out;
    };
    // Formatting keeps the instant and offset while normalising the text. Lowercase t and z become
    // uppercase, trailing fraction zeros go (.500 becomes .5), a +00:00 offset is written as Z,
    // and a real leap day is kept.
    Case const cases[] = {
        { "2020-06-22T19:25:57Z", "2020-06-22T19:25:57Z" },
        { "2020-06-22t19:25:57z", "2020-06-22T19:25:57Z" },
        { "2020-06-22T19:25:57.500+09:00", "2020-06-22T19:25:57.5+09:00" },
        { "2020-06-22T19:25:57.123456789-05:30", "2020-06-22T19:25:57.123456789-05:30" },
        { "2020-06-22T19:25:57+00:00", "2020-06-22T19:25:57Z" },
        { "2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z" },
    };
    for (auto const& c : cases) {
        auto t = Rfc3339Time::parse(c.in);
        ASSERT_TRUE(t.has_value()) << c.in << ": " << t.error();
        EXPECT_EQ(t->format().value(), c.out);
    }
    // Refused in order: a leap day in a non-leap year, a space separator, hour 24, no offset, an
    // offset without a colon, an empty fraction and trailing text.
    for (auto bad : { "2023-02-29T00:00:00Z", "2020-06-22 19:25:57Z", "2020-06-22T24:00:00Z", "2020-06-22T19:25:57",
             "2020-06-22T19:25:57+0900", "2020-06-22T19:25:57.Z", "2020-06-22T19:25:57Zjunk" })
        EXPECT_FALSE(Rfc3339Time::parse(bad).has_value()) << bad;
}

TEST(Release, OrderIncludesPreReleasesAndBuildMetadata)
{
    struct Case {
        char const* current;
        char const* release;
        bool downgrades;
        bool offered;
    };
    // Without downgrades a release is offered only when it orders above the current version, and
    // build metadata takes part in that order: +build.10 is offered over +build.2, and even +001
    // over +01. With downgrades allowed every differing pair listed is offered, while the
    // identical one is not.
    Case const cases[] = {
        { "0.1.1", "0.1.1", false, false },
        { "0.1.1", "0.1.1-rc.1", false, false },
        { "0.1.1", "0.2.0-beta.1", false, true },
        { "0.1.1", "0.1.1+build.2", false, true },
        { "0.1.1+build.2", "0.1.1+build.10", false, true },
        { "0.1.1+build.2", "0.1.1+build.2", false, false },
        { "0.1.1+01", "0.1.1+001", false, true },
        { "0.1.1+2", "0.1.1+10", false, true },
        { "0.1.1+1", "0.1.1+a", false, true },
        { "0.1.1+a", "0.1.1+a.b", false, true },
        { "0.1.1", "0.1.0", false, false },
        { "0.1.1", "0.1.0", true, true },
        { "0.1.1", "0.1.1", true, false },
        { "0.1.1+a", "0.1.1+b", true, true },
        { "0.1.1", "0.1.1-rc.1", true, true },
    };
    for (auto const& c : cases)
        EXPECT_EQ(should_offer(v(c.current), v(c.release), c.downgrades), c.offered)
            << c.current << " -> " << c.release << (c.downgrades ? " (downgrades allowed)" : "");
}

TEST(Release, ExpandsTheEndpointTemplate)
{
    // {{target}} appears twice, and both occurrences must be replaced.
    auto tmpl = Url::parse(
        "https://updates.example.com/v1/kadenza/update/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}&t={{target}}")
                    .value();
    // A default Platform expands to darwin, x86_64 and the "app" bundle type.
    Platform platform;
    EXPECT_EQ(expand_endpoint(tmpl, v("0.1.1"), platform)->to_string(),
        "https://updates.example.com/v1/kadenza/update/darwin/x86_64/0.1.1?kind=app&t=darwin");
    // The "+" of build metadata is percent-encoded as %2B in the path, while "-" of a pre-release
    // passes unchanged.
    EXPECT_EQ(expand_endpoint(tmpl, v("1.0.0+build"), platform)->to_string(),
        "https://updates.example.com/v1/kadenza/update/darwin/x86_64/1.0.0%2Bbuild?kind=app&t=darwin");
    platform.target = "linux";
    EXPECT_EQ(expand_endpoint(tmpl, v("0.1.1-rc.1"), platform)->to_string(),
        "https://updates.example.com/v1/kadenza/update/linux/x86_64/0.1.1-rc.1?kind=app&t=linux");

    auto host_template = Url::parse("https://{{target}}.example.com/").value();
    platform.target = "a b";
    // A placeholder in the host is expanded before the host is checked, so a space there fails
    // with the URL parser's domain error.
    EXPECT_EQ(expand_endpoint(host_template, v("0.1.1"), platform).error(), "invalid domain character");
}

TEST(Release, KnowsWhichPackageKindsBelongToOtherSystems)
{
    // The build's own package kind and "dmg" both map to "app"; other kinds come back unchanged.
    EXPECT_EQ(bundle_type_for(kBuildPackageKind), "app");
    EXPECT_EQ(bundle_type_for("dmg"), "app");
    EXPECT_EQ(bundle_type_for("deb"), "deb");
    EXPECT_EQ(bundle_type_for("nsis"), "nsis");
}

TEST(Release, LooksUpThePlatformKeys)
{
    Platform platform;
    auto read = [](json m) { return ReleaseManifest::read(m).value(); };

    auto both = read(manifest_with({ { "platforms",
        { { "darwin-x86_64", platform_entry("https://dl.example.com/plain") },
            { "darwin-x86_64-app", platform_entry("https://dl.example.com/app") } } } }));
    // With no explicit target the "-app" key wins over the plain one when both are present.
    EXPECT_EQ(choose_archive(both, platform, std::nullopt)->url.to_string(), "https://dl.example.com/app");

    auto plain = read(manifest_with({ { "platforms", { { "darwin-x86_64", platform_entry("https://dl.example.com/plain") } } } }));
    EXPECT_EQ(choose_archive(plain, platform, std::nullopt)->url.to_string(), "https://dl.example.com/plain");

    auto arm = read(manifest_with({ { "platforms", { { "darwin-aarch64", platform_entry() } } } }));
    // The error lists the fallback keys in the order they are tried, the "-app" key first.
    EXPECT_EQ(choose_archive(arm, platform, std::nullopt).error(),
        "None of the fallback platforms `[\"darwin-x86_64-app\", \"darwin-x86_64\"]` were found in the response "
        "`platforms` object");
    // An explicit target is looked up as given, bypassing the fallbacks, and failing only if that
    // exact key is absent.
    EXPECT_EQ(choose_archive(arm, platform, "darwin-aarch64")->url.to_string(), "https://dl.example.com/a.tar.gz");
    EXPECT_EQ(choose_archive(both, platform, "linux-x86_64").error(),
        "the platform `linux-x86_64` was not found in the response `platforms` object");

    auto top = read(manifest_with({ { "platforms", nullptr }, { "url", "https://dl.example.com/top" }, { "signature", "top-sig" } }));
    // With no platforms object the top-level url and signature are chosen whatever target is asked
    // for.
    auto chosen = choose_archive(top, platform, "anything");
    EXPECT_EQ(chosen->url.to_string(), "https://dl.example.com/top");
    EXPECT_EQ(chosen->signature, "top-sig");

    // With platforms present the top-level pair is not used.
    auto mixed = read(manifest_with({ { "url", "https://dl.example.com/top" }, { "signature", "top-sig" },
        { "platforms", { { "darwin-aarch64", platform_entry() } } } }));
    EXPECT_FALSE(choose_archive(mixed, platform, std::nullopt).has_value());
}

TEST(Release, RecordCarriesTheOfferedRelease)
{
    PendingUpdate update;
    update.current_version = v("0.1.1");
    update.version = v("0.2.0");
    update.raw_json = { { "version", "v0.2.0" } };
    // The raw JSON is carried as given ("v0.2.0"), while version is the normalised value; the
    // unset date and notes go out as null.
    auto record = update_record(7, update).value();
    // The fields go out in this order.
    EXPECT_EQ(record.dump(), R"({"rid":7,"currentVersion":"0.1.1","version":"0.2.0","date":null,"body":null,"rawJson":{"version":"v0.2.0"}})");

    update.notes = "Fixes";
    // The date is written back with its own +01:00 offset rather than converted.
    update.date = Rfc3339Time::parse("2024-01-02T03:04:05+01:00").value();
    record = update_record(8, update).value();
    EXPECT_EQ(record["date"], "2024-01-02T03:04:05+01:00");
    EXPECT_EQ(record["body"], "Fixes");
}
