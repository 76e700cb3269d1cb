/*
 * Gives the program one engine host, created on first use for the embedded engine image, and sends
 * both public calls through it. Each call first checks the TAVRIN_NO_SKIN switch, so a
 * switched-off run never maps the engine.
 */
#include "skin/SkinStartup.h"

#include <cstdlib>
#include <string_view>

#include "skin/EmbeddedSkin.h"
#include "skin/SkinEngineHost.h"

namespace Skin {

namespace {

SkinEngineHost& ProgramSkinEngine() {
    // Never destroyed: the engine stays mapped until the process ends.
    static auto* host = new SkinEngineHost(SkinLibraryImage);
    return *host;
}

bool SkinSwitchedOff() {
    const char* value = std::getenv("TAVRIN_NO_SKIN");
    // The variable is read on every call; an unset variable, an empty value or "0" keeps the skin
    // on.
    return value != nullptr && std::string_view(value) != "" && std::string_view(value) != "0";
}

}  // namespace

bool ApplySkin(std::optional<int> hue, std::optional<int> adjustment) {
    if (SkinSwitchedOff()) return false;
    return ProgramSkinEngine().ApplySkin(SkinData, hue, adjustment);
}

bool AdjustSkinHSV(std::optional<int> hue, std::optional<int> adjustment) {
    if (SkinSwitchedOff()) return false;
    return ProgramSkinEngine().AdjustSkinHSV(hue, adjustment);
}

}  // namespace Skin
