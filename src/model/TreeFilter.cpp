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

bool IsBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c.unicode() == kIdeographicSpace; }

std::string_view WithoutMark(std::string_view itemText) {
    if (itemText.substr(0, kCheckMark.size()) == kCheckMark || itemText.substr(0, kCrossMark.size()) == kCrossMark)
        itemText.remove_prefix(kCheckMark.size());
    return itemText;
}

}  // namespace

QString FoldWidth(QString folded) {
    for (QChar& c : folded) {
        const char16_t u = c.unicode();
        if (u >= kFullWidthFirst && u <= kFullWidthLast) c = QChar(static_cast<char16_t>(u - kFullWidthOffset));
        else if (u == kIdeographicSpace) c = QLatin1Char(' ');
    }
    return folded;
}

QString FoldForSearch(QString folded) { return FoldWidth(std::move(folded)).toCaseFolded(); }

QString SearchForm(const Text& itemText) { return FoldForSearch(Platform::ToQString(Text(WithoutMark(itemText)))); }

namespace {

// Decodes one run of texts and appends their forms to `list`.
void AppendForms(const std::vector<std::string_view>& texts, std::size_t first, std::size_t end, const Text& joined,
                 SearchFormList& list) {
    const QString folded = FoldForSearch(Platform::ToQString(joined));
    const qsizetype base = list.forms.size();
    const std::size_t before = list.pieces.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < folded.size(); ++i) {
        if (folded[i] != QChar(u'\0')) continue;
        list.pieces.push_back({base + start, i - start});
        start = i + 1;
    }
    if (list.pieces.size() - before == end - first && start == folded.size()) {
        list.forms += folded;
        return;
    }
    // A text held a NUL after all: take these one by one.
    list.pieces.resize(before);
    for (std::size_t k = first; k < end; ++k) {
        const QString form = SearchForm(Text(texts[k]));
        list.pieces.push_back({list.forms.size(), form.size()});
        list.forms += form;
    }
}

}  // namespace

SearchFormList SearchForms(const std::vector<std::string_view>& itemTexts) {
    // Texts are joined with NUL, which no item text holds and which ends any multi-byte
    // character before it, so each piece decodes as it would alone. Runs of about 16 KiB
    // keep the conversion's buffers small enough to come from the heap: fresh pages for a
    // whole catalogue at once cost more than the decoding itself.
    constexpr std::size_t kRunBytes = 16 * 1024;
    SearchFormList list;
    std::size_t total = 0;
    for (std::string_view text : itemTexts) total += text.size() + 1;
    list.forms.reserve(static_cast<qsizetype>(total));  // never more UTF-16 units than bytes
    list.pieces.reserve(itemTexts.size());
    Text joined;
    std::size_t first = 0;
    for (std::size_t k = 0; k < itemTexts.size(); ++k) {
        joined.append(WithoutMark(itemTexts[k]));
        joined.push_back('\0');
        if (joined.size() >= kRunBytes || k + 1 == itemTexts.size()) {
            AppendForms(itemTexts, first, k + 1, joined, list);
            joined.clear();
            first = k + 1;
        }
    }
    return list;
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

bool TreeQuery::Matches(QStringView searchForm) const {
    for (const QString& word : words_) {
        if (!searchForm.contains(word, Qt::CaseSensitive)) return false;
    }
    return true;
}

}  // namespace Model
