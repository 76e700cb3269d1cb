/*
 * Checks in one left-to-right pass whether a UTF-16 text is exactly one JSON text, and whether its
 * top value is a string. A Checker holds the text and a cursor that every helper advances. Run
 * skips an optional byte-order mark and blanks, notes whether the value starts with a quote, lets
 * Values consume one value, then requires only blanks to remain. Values keeps open containers as a
 * stack of their expected closing characters.
 */
#include "script/JsonGrammar.h"

#include <vector>

namespace Script {
namespace {

class Checker {
public:
    explicit Checker(std::u16string_view text) : text_(text) {}

    JsonTextKind Run() {
        // The mark is skipped only before any blank; after one, Number rejects it.
        if (pos_ < text_.size() && text_[pos_] == u'\xFEFF') ++pos_;
        SkipBlanks();
        // Looking at the first character is enough, since a valid text starting with a quote is a
        // single string: "\"a\"" gives String, "[\"a\"]" gives Other.
        if (pos_ < text_.size() && text_[pos_] == u'"') topIsString_ = true;
        if (!Values()) return JsonTextKind::Invalid;
        SkipBlanks();
        // Anything left besides blanks, as in "1 2" or "{}x", makes the text invalid.
        if (pos_ != text_.size()) return JsonTextKind::Invalid;
        return topIsString_ ? JsonTextKind::String : JsonTextKind::Other;
    }

private:
    bool AtEnd() const { return pos_ >= text_.size(); }
    char16_t Peek() const { return AtEnd() ? u'\0' : text_[pos_]; }

    void SkipBlanks() {
        while (!AtEnd()) {
            const char16_t c = text_[pos_];
            if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r') break;
            ++pos_;
        }
    }

    bool Literal(std::u16string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    static bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
    static bool IsHex(char16_t c) {
        return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    }

    bool String() {
        ++pos_;  // opening quote
        while (!AtEnd()) {
            const char16_t c = text_[pos_++];
            if (c == u'"') return true;
            // Raw characters below U+0020 must appear escaped.
            if (c < 0x20) return false;
            if (c != u'\\') continue;
            if (AtEnd()) return false;
            const char16_t e = text_[pos_++];
            if (e == u'u') {
                for (int i = 0; i < 4; ++i)
                    if (AtEnd() || !IsHex(text_[pos_++])) return false;
            } else if (e != u'"' && e != u'\\' && e != u'/' && e != u'b' && e != u'f' &&
                       e != u'n' && e != u'r' && e != u't') {
                return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    bool Number() {
        if (Peek() == u'-') ++pos_;
        // A leading zero stands alone: in "01" the "1" is left for Values, which finds no comma,
        // closer or end there.
        if (Peek() == u'0') {
            ++pos_;
        } else if (IsDigit(Peek())) {
            while (IsDigit(Peek())) ++pos_;
        } else {
            return false;
        }
        if (Peek() == u'.') {
            ++pos_;
            // "1." and "1.e5" fail, since a fraction needs a digit.
            if (!IsDigit(Peek())) return false;
            while (IsDigit(Peek())) ++pos_;
        }
        if (Peek() == u'e' || Peek() == u'E') {
            ++pos_;
            if (Peek() == u'+' || Peek() == u'-') ++pos_;
            // "1e" and "1e+" fail here.
            if (!IsDigit(Peek())) return false;
            while (IsDigit(Peek())) ++pos_;
        }
        return true;
    }

    // An object member's name and colon; the value follows.
    bool MemberName() {
        SkipBlanks();
        // Names must be quoted strings, so a trailing comma such as {"a":1,} fails on the "}".
        if (Peek() != u'"' || !String()) return false;
        SkipBlanks();
        if (Peek() != u':') return false;
        ++pos_;
        return true;
    }

    // One value with everything nested in it. Containers are kept on `open` rather than on
    // the call stack.
    bool Values() {
        std::vector<char16_t> open;
        for (;;) {
            // A value is expected here.
            SkipBlanks();
            const char16_t c = Peek();
            // False when a non-empty container was just opened; the loop then reads its first
            // element before any closing.
            bool scalarDone = true;
            if (c == u'{') {
                ++pos_;
                SkipBlanks();
                if (Peek() == u'}') {
                    ++pos_;
                } else {
                    // Pushing the closer lets "[1}" fail, as '}' is neither ']' nor ','.
                    open.push_back(u'}');
                    if (!MemberName()) return false;
                    scalarDone = false;
                }
            } else if (c == u'[') {
                ++pos_;
                SkipBlanks();
                if (Peek() == u']') {
                    ++pos_;
                } else {
                    open.push_back(u']');
                    scalarDone = false;
                }
            } else if (c == u'"') {
                if (!String()) return false;
            } else if (c == u't') {
                if (!Literal(u"true")) return false;
            } else if (c == u'f') {
                if (!Literal(u"false")) return false;
            } else if (c == u'n') {
                if (!Literal(u"null")) return false;
            } else if (!Number()) {
                return false;
            }
            if (!scalarDone) continue;

            // A value has ended: close containers until one wants another element.
            for (;;) {
                // The top-level value is complete; Run checks what follows.
                if (open.empty()) return true;
                SkipBlanks();
                const char16_t next = Peek();
                if (next == open.back()) {
                    ++pos_;
                    open.pop_back();
                    continue;
                }
                if (next != u',') return false;
                ++pos_;
                // Each comma inside an object must be followed by a name and colon before the next
                // value.
                if (open.back() == u'}' && !MemberName()) return false;
                break;
            }
        }
    }

    std::u16string_view text_;
    std::size_t pos_ = 0;
    bool topIsString_ = false;
};

}  // namespace

JsonTextKind CheckJsonText(std::u16string_view text) {
    // A fresh Checker per call, so calls share no state.
    return Checker(text).Run();
}

}  // namespace Script
