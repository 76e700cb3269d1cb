#pragma once
#include <string_view>

#include "platform/Text.h"

// Searches, cuts and conversions that the network code applies to what it sends and
// receives. Every routine here works on program text (code page 936 bytes): a text ends at
// its first NUL byte, positions are 1-based and a failed search yields -1. Matches start on
// character boundaries only (a double-byte character is stepped over as one unit) and
// ignoring case folds ASCII letters only, so a marker never matches half of a Chinese
// character. All routines are stateless and safe on any thread.
namespace Http {

// The code page 936 form of a UTF-8 body. Malformed UTF-8 becomes U+FFFD, and every
// character that code page 936 lacks (U+FFFD included) becomes "?", as the platform encoder
// does with its default character. A NUL in the input ends the result.
Text Utf8ToText(const Bytes& utf8);

// The piece of `text` between the first `startMarker` found at or after `startPosition`
// and the first `endMarker` after it; empty when either is missing. In both markers the
// placeholder "#引号" stands for one double-quote character.
Text TextBetween(const Text& text, const Text& startMarker, const Text& endMarker,
                 int startPosition = 1, bool ignoreCase = false);

// Like TextBetween from position 1, without the placeholder, optionally keeping the markers.
Text TextBetweenEx(const Text& text, const Text& startMarker, const Text& endMarker,
                   bool includeStartMarker = false, bool includeEndMarker = false,
                   bool ignoreCase = false);

// 1-based position of `marker` in `text` at or after `startPosition` (below 1 counts as 1),
// or -1. An empty marker is found at position 1 while any text is left at the start.
int FindText(const Text& text, const Text& marker, int startPosition = 1, bool ignoreCase = false);
inline bool ContainsText(const Text& text, const Text& marker, bool ignoreCase = false) {
    return FindText(text, marker, 1, ignoreCase) > 0;
}

// Every occurrence of `from` replaced by `to`, scanning from the start (search rule above).
Text ReplaceText(const Text& text, const Text& from, const Text& to, bool ignoreCase = false);

// Removes half-width blanks (0x20) and full-width blanks (A1 A1) from both ends; tabs, CR
// and LF stay.
Text TrimBlanks(const Text& text);

// ASCII letters only; the bytes of double-byte characters are left alone.
Text AsciiLower(const Text& text);
Text AsciiUpper(const Text& text);

// The text as the program sees it: everything before the first NUL byte.
std::string_view TextView(const Text& text);

}  // namespace Http
