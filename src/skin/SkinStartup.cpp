#include "skin/SkinStartup.h"

namespace Skin {

// Placeholder until the skin engine lands: the program runs unskinned.
bool ApplySkin(std::optional<int>, std::optional<int>) { return false; }

}  // namespace Skin
