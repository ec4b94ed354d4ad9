#pragma once
// The shell's default window icon: 32 × 32 RGBA, rows from the top, no header.

#include <cstdint>
#include <span>

namespace kadenza::context {

inline constexpr unsigned kWindowIconSize = 32;

std::span<std::uint8_t const> window_icon_rgba();

}
