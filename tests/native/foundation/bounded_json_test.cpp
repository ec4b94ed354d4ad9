// JSON from outside read with a bound on nesting: the manifest reader's and the bridge's.

#include "common/bounded_json.h"
#include "shell/plugin.h"

#include <gtest/gtest.h>

using kadenza::JsonRefusal;
using kadenza::kMaxJsonDepth;
using kadenza::parse_bounded_json;

namespace {

// Builds `levels` nested empty arrays, so the count equals the nesting depth.
std::string arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Reduces a parse to one of three words, so each table row can state its expected outcome.
std::string outcome(std::string_view text)
{
    auto parsed = parse_bounded_json(text);
    if (parsed)
        return "ok";
    return parsed.error() == JsonRefusal::TooDeep ? "too deep" : "malformed";
}

}

TEST(BoundedJson, RefusesNestingBeyondTheLimitAndNothingElse)
{
    struct Case {
        std::string text;
        char const* outcome;
    };
    // One object level plus kMaxJsonDepth - 1 array levels reaches exactly the limit, so objects
    // count toward depth just as arrays do.
    std::string in_object = "{\"a\":" + arrays(kMaxJsonDepth - 1) + "}";
    // 2000 brackets, an escaped quote and a brace, all meant to sit inside a string literal.
    std::string brackets = std::string(2000, '[') + "\\\"{";
    // Depth is judged before well-formedness: limit + 1 opening brackets with no closing ones give
    // "too deep", not "malformed".
    Case const cases[] = {
        { arrays(kMaxJsonDepth), "ok" },
        { arrays(kMaxJsonDepth + 1), "too deep" },
        { arrays(100'000), "too deep" },
        { in_object, "ok" },
        { "{\"a\":" + arrays(kMaxJsonDepth) + "}", "too deep" },
        // Brackets inside strings, escaped quotes among them, are text.
        { "[\"" + brackets + "\", {\"k\\\"[\": [1]}]", "ok" },
        { std::string(kMaxJsonDepth + 1, '[') + "1", "too deep" },
        { "{\"a\": [1, 2}", "malformed" },
        { "", "malformed" },
        { "42", "ok" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(outcome(c.text), c.outcome) << c.text.substr(0, 60);
    EXPECT_EQ(parse_bounded_json(in_object).value()["a"].size(), 1u);
}

// json_args applies the same bound to a call's body. An empty body reads without error, and each
// refusal is prefixed with the command name and says which limit or fault applied.
TEST(BoundedJson, BoundsTheArgumentsOfEveryCall)
{
    struct Case {
        std::string body;
        std::string error; // empty: read
    };
    Case const cases[] = {
        { "{\"path\": \"/a\"}", "" },
        { "", "" },
        { "{\"path\": ", "invalid args for command `read_text_file`: malformed JSON" },
        { "{\"options\":" + arrays(100'000) + "}", "invalid args for command `read_text_file`: nested deeper than 512 levels" },
    };
    for (auto const& c : cases) {
        kadenza::shell::Invocation call;
        call.command = "read_text_file";
        call.body.assign(c.body.begin(), c.body.end());
        auto args = call.json_args();
        EXPECT_EQ(args ? "" : args.error(), c.error) << c.body.substr(0, 40);
    }
}
