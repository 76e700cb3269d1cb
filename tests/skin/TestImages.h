#pragma once
#include <span>

namespace Skin::Test {

// Images of the stand-in engine (recording/RecordingLibrary.cpp), generated at build
// time. The partial one lacks SkinH_AdjustHSV; the unresolved one imports a routine
// that no library defines.
extern const std::span<const unsigned char> RecordingLibraryImage;
extern const std::span<const unsigned char> PartialLibraryImage;
extern const std::span<const unsigned char> UnresolvedLibraryImage;

}  // namespace Skin::Test
