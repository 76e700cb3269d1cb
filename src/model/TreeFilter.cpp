#include "model/TreeFilter.h"

#include <string_view>

#include "platform/CodePage.h"

namespace Model {
namespace {

// The presence marks in code page 936 (the catalogue's and the local library's).
constexpr std::string_view kCheckMark = "[\xA1\xCC]";  // "[√]"
constexpr std::string_view kCrossMark = "[\xA1\xC1]";  // "[×]"

constexpr char16_t kFullWidthFirst = 0xFF01;  // "！", full-width "!"
constexpr char16_t kFullWidthLast = 0xFF5E;   // "～", full-width "~"
constexpr char16_t kFullWidthOffset = 0xFF01 - 0x21;
constexpr char16_t kIdeographicSpace = 0x3000;

bool StartsWith(const Text& text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::string_view(text).substr(0, prefix.size()) == prefix;
}

bool IsBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c.unicode() == kIdeographicSpace; }

}  // namespace

QString FoldForSearch(const QString& text) {
    QString folded = text;
    for (QChar& c : folded) {
        const char16_t u = c.unicode();
        if (u >= kFullWidthFirst && u <= kFullWidthLast) c = QChar(static_cast<char16_t>(u - kFullWidthOffset));
        else if (u == kIdeographicSpace) c = QLatin1Char(' ');
    }
    return folded.toCaseFolded();
}

QString SearchForm(const Text& itemText) {
    std::string_view rest(itemText);
    if (StartsWith(itemText, kCheckMark) || StartsWith(itemText, kCrossMark)) rest.remove_prefix(kCheckMark.size());
    return FoldForSearch(Platform::ToQString(Text(rest)));
}

TreeQuery::TreeQuery(const QString& typed) {
    const QString folded = FoldForSearch(typed);
    qsizetype start = -1;
    for (qsizetype i = 0; i <= folded.size(); ++i) {
        const bool blank = i == folded.size() || IsBlank(folded[i]);
        if (!blank && start < 0) start = i;
        if (blank && start >= 0) {
            words_.append(folded.mid(start, i - start));
            start = -1;
        }
    }
}

bool TreeQuery::Matches(const QString& searchForm) const {
    for (const QString& word : words_) {
        if (!searchForm.contains(word, Qt::CaseSensitive)) return false;
    }
    return true;
}

}  // namespace Model
