#pragma once
#include <optional>

namespace Skin {

// Maps the skin engine (once per run) and applies the program's skin to the running
// application; then shifts hue and adjusts saturation and brightness when given.
// Returns false when the skin could not be applied; the program then runs unskinned.
//
// With the environment variable TAVRIN_NO_SKIN set to anything but "" or "0" the skin
// is left out (the engine is not even mapped), to compare or debug the plain look.
bool ApplySkin(std::optional<int> hue = std::nullopt, std::optional<int> adjustment = std::nullopt);

// Sets the colour adjustment of the skin engine (mapping it if that has not happened
// yet): hue in degrees, adjustment scaling saturation and brightness. Returns false when
// the engine is not available.
bool AdjustSkinHSV(std::optional<int> hue, std::optional<int> adjustment);

}  // namespace Skin
