#pragma once
#include "platform/Text.h"

namespace Platform {

// The folder that holds the program's file, without a trailing separator. Every file
// and folder of the program is addressed by appending a fixed text ("/ZXData.ini") to it.
// Tests point it elsewhere with SetRunDirectory.
Text RunDirectory();
void SetRunDirectory(const Text& folder);

}  // namespace Platform
