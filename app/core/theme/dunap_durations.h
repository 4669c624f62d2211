#pragma once

#include <chrono>

// The timings the whole client shares, so a press feels the same on every surface.
namespace DunapDurations {
// How long a left press is held before it counts as a long press rather than a tap.
inline constexpr std::chrono::milliseconds longPress{500};
}  // namespace DunapDurations
