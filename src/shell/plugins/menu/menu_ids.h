#pragma once
// Identifiers of the shell's default menu that the page relies on. The page keeps a copy of
// kHelpMenuId as `helpMenuId`; change both together.

#include <string_view>

namespace kadenza::shell {

inline constexpr std::string_view kHelpMenuId = "kadenza-help";

}
