#pragma once
#include <cstdint>
#include <memory>

#include "platform/Text.h"

namespace Script {

struct SearchOptions {
    bool caseSensitive = false;
    bool multiLine = true;
    bool global = true;
    // Every "#引号" in the pattern stands for a double quote, which is awkward to write
    // inside the program's own quoted texts.
    bool quotePlaceholder = false;
};

// Runs a regular expression (ECMAScript syntax; "." matches anything but a line feed)
// over a text and keeps the matches for reading. Matches and capture groups count from 1.
// Texts are code page 936; positions are byte offsets into the subject, from 0. Nothing
// here raises or reports: a failed search or a number outside the matches gives the
// empty text, 0 or false. An object belongs to the thread that created it; Copy() shares
// the expression and the matches of the last search.
class RegexMatcher {
public:
    RegexMatcher();
    ~RegexMatcher();
    RegexMatcher(RegexMatcher&&) noexcept;
    RegexMatcher& operator=(RegexMatcher&&) noexcept;
    RegexMatcher(const RegexMatcher&) = delete;
    RegexMatcher& operator=(const RegexMatcher&) = delete;

    RegexMatcher Copy() const;
    // True when the pattern compiled, whether or not anything matched.
    bool Search(const Text& pattern, const Text& subject, const SearchOptions& options = {});
    void Reserved() {}
    Text GetPattern() const;
    // The subject with every match (or only the first when the search was not global)
    // replaced; "$1".."$99", "$&", "$`", "$'" and "$$" work as in the script language.
    Text Replace(const Text& replacement) const;
    std::int32_t MatchCount() const;
    Text MatchText(std::int32_t match) const;
    // bytePosition is -1 when there is no such match, and when the match holds bytes the
    // subject could not decode (its text then differs from the subject's bytes).
    Text MatchText(std::int32_t match, std::int32_t& bytePosition) const;
    // An existing group that took no part in the match gives the empty text.
    Text SubmatchText(std::int32_t match, std::int32_t group) const;
    // The group's position is where its text first occurs from the start of its match.
    Text SubmatchText(std::int32_t match, std::int32_t group, std::int32_t& bytePosition) const;
    // Capture groups of the first match; 0 without a match.
    std::int32_t SubmatchCount() const;

private:
    struct Engine;
    struct Expression;
    struct Matches;

    Text Group(std::int32_t match, std::int32_t group, std::int32_t* bytePosition) const;

    std::shared_ptr<Engine> engine_;
    std::shared_ptr<Expression> expression_;
    std::shared_ptr<Matches> matches_;
    Text subject_;
};

}  // namespace Script
