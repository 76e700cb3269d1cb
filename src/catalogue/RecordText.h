#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/Text.h"

// The text rules of the tree records stored in the catalogue and the local library file
// ("name@@parent", optionally followed by "%%link").
namespace Catalogue {

// Cuts `text` at every `separator`. Double-byte characters are stepped over whole, so a
// separator is never matched across a character boundary (a trail byte 0x40 followed by
// "@" is no "@@"). Every separator ends a piece (two in a row give an empty piece); the
// rest after the last separator is a piece only when it is not empty; empty text gives no
// pieces. An empty separator gives the whole text as the only piece.
std::vector<Text> CutText(const Text& text, const Text& separator);

// True when `separator` occurs in `text` under the same stepping rule.
bool ContainsSeparator(const Text& text, const Text& separator);

// Where the first two "@@" and the first two "%%" of a record's value start (npos where
// it has fewer), found in one pass with the stepping of CutText: the pieces of cutting the
// value at either separator lie between them, without cutting anything.
struct RecordSeparators {
    std::size_t field[2] = {std::string_view::npos, std::string_view::npos};  // "@@"
    std::size_t link[2] = {std::string_view::npos, std::string_view::npos};   // "%%"
};
RecordSeparators FindRecordSeparators(std::string_view value);

// The link piece of `value`, whose separators `at` gives: the text after the first "%%" up
// to the next one or the end. Empty when there is no "%%", and also for "%%" with nothing
// after it (tell them apart by at.link[0]).
std::string_view RecordLink(std::string_view value, const RecordSeparators& at);

// The leading decimal integer of `text`: optional blanks (half- or full-width), an optional
// sign ("+" or "-", half- or full-width), then digits, where full-width digits count as
// digits; reading stops at the first other character. No digits gives 0. A number beyond
// the int32 range is held at the nearest end of the range (it names no item either way).
std::int32_t LeadingInteger(std::string_view text);

// The parent a record's parent field names: nothing (top level) when the field is exactly
// "-1", else its leading integer.
std::optional<std::int32_t> ParentOfField(std::string_view field);

}  // namespace Catalogue
