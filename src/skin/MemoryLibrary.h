#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>

#include "platform/Text.h"
#include "skin/ExportConvention.h"

namespace Skin {

// A shared library that was mapped from bytes held in memory. Opaque: made only by
// LoadLibraryFromMemory and released only by FreeMemoryLibrary.
struct MemoryLibrary;

// Maps the image of a shared library (the bytes of the .so file) into the process and
// runs its initialisers. The bytes never touch the disk: they go into an anonymous
// memory file that the dynamic loader opens, so the library's own dependencies are
// resolved against the libraries the program has already loaded.
//
// An image that is not a shared object for this machine (ELF magic, class, byte order,
// type and machine of this build) gives null before anything is allocated; an image
// that the dynamic loader refuses gives null with everything released. The image needs
// to stay readable for the duration of the call only.
MemoryLibrary* LoadLibraryFromMemory(std::span<const unsigned char> image);

// The address of the routine or object that the library itself exports under exactly
// `name` (case-sensitive), or nullptr. Symbols of the libraries it depends on and
// hidden symbols are not its exports and give nullptr, as does a null library.
void* FindExport(const MemoryLibrary* library, const Text& name);

// Calls `routine` with up to kExportValueCount optional values as value and presence
// pairs (see ExportConvention.h) and returns its result. A null routine, or more values
// than a routine can take, gives 0 without a call.
std::int32_t CallExport(void* routine, std::initializer_list<std::optional<ExportWord>> values = {});
std::int32_t CallExport(void* routine, std::span<const std::optional<ExportWord>> values);

// Unloads the library and releases everything the mapping holds. Nothing happens for
// null. The program never unloads a library it still uses; this undoes a mapping that
// is no longer wanted.
void FreeMemoryLibrary(MemoryLibrary* library);

}  // namespace Skin
