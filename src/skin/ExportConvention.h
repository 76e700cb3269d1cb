#pragma once
#include <cstdint>

namespace Skin {

// How the program calls a routine exported by a library it mapped from memory.
//
// A routine takes up to kExportValueCount optional values and is entered with two
// argument words per value, in order: the value (0 when omitted), then a presence
// mark (1 when the value was given, 0 when omitted). Every routine is entered with all
// the words, so an export declares all of them (it may ignore the ones it does not use).
// A word is as wide as a pointer, so an address travels as one value; the result is
// a 32-bit int.
using ExportWord = std::intptr_t;
inline constexpr int kExportValueCount = 7;
inline constexpr int kExportWordCount = 2 * kExportValueCount;

using ExportRoutine = std::int32_t (*)(ExportWord, ExportWord, ExportWord, ExportWord, ExportWord, ExportWord,
                                       ExportWord, ExportWord, ExportWord, ExportWord, ExportWord, ExportWord,
                                       ExportWord, ExportWord);

}  // namespace Skin
