#pragma once
#include <span>

namespace Skin {

// Constants of the program, generated at build time from the files they stand for, so
// that nothing of the skin is read from a file at run time.

// The image of the skin engine, a shared library (libtavrin_skin_engine.so) that is
// mapped from memory at start.
extern const std::span<const unsigned char> SkinLibraryImage;

// The program's one skin, in the skin engine's own format; the program hands it to the
// engine without reading it.
extern const std::span<const unsigned char> SkinData;

}  // namespace Skin
