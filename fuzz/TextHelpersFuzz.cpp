// TextBetween, TextBetweenEx, Utf8ToText and the searches under them, on what a page or a
// reply may hold.
#include <cstdint>

#include "FuzzInput.h"
#include "http/TextHelpers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The flags byte packs the options. Bit 0 is ignoreCase, and bits 1 and 2 go to TextBetweenEx.
    // Bits 3 to 7 give a start position from -4 to 27; e.g. flags 0x28 gives 5 - 4 = 1, so zero
    // and negative starts are tried too.
    const Fuzz::Input input = Fuzz::Split(data, size, true);
    const Text& text = input.Field(0);
    const Text& start = input.Field(1);
    const Text& end = input.Field(2);
    const bool ignoreCase = input.Flag(0);
    const int startPosition = static_cast<int>(input.flags >> 3) - 4;

    const Text between = Http::TextBetween(text, start, end, startPosition, ignoreCase);
    Fuzz::Check(between.size() <= text.size());
    const Text betweenEx = Http::TextBetweenEx(text, start, end, input.Flag(1), input.Flag(2), ignoreCase);
    Fuzz::Check(betweenEx.size() <= text.size());

    const int found = Http::FindText(text, start, startPosition, ignoreCase);
    // A result is either -1 or between 1 and text.size() + 1 inclusive.
    Fuzz::Check(found == -1 || (found >= 1 && static_cast<std::size_t>(found) <= text.size() + 1));
    (void)Http::ReplaceText(text, start, end, ignoreCase);
    (void)Http::TrimBlanks(text);

    const Text converted = Http::Utf8ToText(text);
    // Input bytes may include NUL, but the converted text must not.
    Fuzz::Check(converted.find('\0') == Text::npos);
    return 0;
}
