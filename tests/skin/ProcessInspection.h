#pragma once
#include <string>

namespace Skin::Test {

// Open file descriptors of this process: a mapping that fails must leave none behind.
int CountOpenDescriptors();

// Distinct files mapped into this process whose path holds `pathPart` (counted by
// device and inode, so the several segments of one library count once).
int CountMappedFiles(const std::string& pathPart);

// The name under which the loader's memory files appear in /proc/self/maps.
inline constexpr const char* kMemoryLibraryMapName = "/memfd:tavrin-memory-library";

}  // namespace Skin::Test
