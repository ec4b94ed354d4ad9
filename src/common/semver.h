#pragma once
// Semantic versions (semver.org 2.0.0): parsing, precedence and the text form.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kadenza {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::vector<std::string> build;

    // Strict semver 2.0.0 text; the error says why the text is not a version.
    static std::expected<SemanticVersion, std::string> parse(std::string_view text);

    std::string to_string() const; // major.minor.patch[-pre][+build]
    std::string core_string() const; // major.minor.patch

    // Precedence: build metadata does not take part.
    friend std::strong_ordering compare_precedence(SemanticVersion const&, SemanticVersion const&);
};

}
