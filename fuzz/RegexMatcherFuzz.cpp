// RegexMatcher::Search with a pattern and a subject, and reading its matches back.
#include <cstdint>

#include "FuzzApplication.h"
#include "FuzzInput.h"
#include "script/RegexMatcher.h"

// Input byte 0 is the flags; bits 0 to 3 set the four search options and bits 4 to 7 are ignored.
// The fields are the pattern, the subject and the replacement text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fuzz::Input input = Fuzz::Split(data, size, true);
    Script::SearchOptions options;
    options.caseSensitive = input.Flag(0);
    options.multiLine = input.Flag(1);
    options.global = input.Flag(2);
    options.quotePlaceholder = input.Flag(3);
    Script::RegexMatcher matcher;
    const Text& subject = input.Field(1);
    if (!matcher.Search(input.Field(0), subject, options)) {
        Fuzz::Check(matcher.MatchCount() == 0, "a failed search has no matches");
        return 0;
    }
    const std::int32_t count = matcher.MatchCount();
    // Match numbers start at 1. At most 8 matches and 4 groups per match are read back, which
    // bounds the work on inputs with many matches.
    for (std::int32_t m = 1; m <= count && m <= 8; ++m) {
        // -2 is neither the "no position" value -1 nor a real offset, so a call that never sets it
        // fails the check below rather than passing as "no position".
        std::int32_t position = -2;
        const Text text = matcher.MatchText(m, position);
        // A position given is where the match's text stands in the subject.
        Fuzz::Check(position == -1 || subject.compare(static_cast<std::size_t>(position), text.size(), text) == 0,
                    "a match's position holds its text");
        for (std::int32_t g = 1; g <= matcher.SubmatchCount() && g <= 4; ++g) {
            const Text group = matcher.SubmatchText(m, g, position);
            Fuzz::Check(position == -1 || subject.compare(static_cast<std::size_t>(position), group.size(), group) == 0,
                        "a group's position holds its text");
        }
    }
    (void)matcher.MatchText(count + 1);
    (void)matcher.Replace(input.Field(2));
    return 0;
}
