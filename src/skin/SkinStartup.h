#pragma once
#include <optional>

namespace Skin {

// Maps the skin engine (once per run) and applies the program's skin to the running
// application; then shifts hue and adjusts saturation and brightness when given.
// Returns false when the skin could not be applied; the program then runs unskinned.
bool ApplySkin(std::optional<int> hue = std::nullopt, std::optional<int> adjustment = std::nullopt);

}  // namespace Skin
