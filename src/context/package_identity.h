#pragma once
// The application's package information; its version is what the version query reports and what
// the updater compares against.

#include "common/semver.h"

#include <string>
#include <string_view>

namespace kadenza::context {

struct PackageIdentity {
    std::string display_name;
    SemanticVersion version;
    std::string_view author;
    std::string_view description;
    std::string_view module_name;
};

}
