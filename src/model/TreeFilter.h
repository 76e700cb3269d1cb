#pragma once
#include <QString>
#include <QStringList>
#include <QStringView>
#include <string_view>
#include <vector>

#include "platform/Text.h"

namespace Model {

// The rules of the tree search, apart from any view. Users look an atlas up by its code
// ("16G101"), a word of its title or its region, typed in either width and case, so both
// the item texts and the query are brought to one form before they are compared:
// - the presence mark an item starts with ("[√]" or "[×]") is not part of its name;
// - letters are compared without case;
// - full-width ASCII characters (１６Ｇ, ＡＢ, －) count as their half-width forms.

// The form an item's text (code page 936) is searched in. Decodes the text, so a caller
// that filters many times keeps the result per item.
QString SearchForm(const Text& itemText);
// The search forms of many texts, each the same as its SearchForm, made in one decoding
// pass into one string: the first search of a large catalogue decodes every item at once
// instead of allocating a string per item.
struct SearchFormList {
    struct Piece {
        qsizetype start = 0;
        qsizetype length = 0;
    };
    QString forms;              // the forms one after another
    std::vector<Piece> pieces;  // where each text's form lies in `forms`

    QStringView Form(std::size_t i) const { return QStringView(forms).mid(pieces[i].start, pieces[i].length); }
};
SearchFormList SearchForms(const std::vector<std::string_view>& itemTexts);
// Case and width folding of decoded text; SearchForm applies it after dropping the mark.
QString FoldForSearch(QString text);
// The width half of FoldForSearch alone (full-width ASCII and the ideographic space to
// their half-width forms), for text that is shown as well as searched. Keeps the length.
QString FoldWidth(QString text);

// A query: the words of the typed text, split at half- and full-width blanks. An item
// matches when its search form contains every word; an empty query matches everything.
class TreeQuery {
public:
    TreeQuery() = default;
    explicit TreeQuery(const QString& typed);

    bool IsEmpty() const { return words_.isEmpty(); }
    const QStringList& Words() const { return words_; }
    // `searchForm` is what SearchForm made of the item's text.
    bool Matches(QStringView searchForm) const;

    bool operator==(const TreeQuery& other) const { return words_ == other.words_; }
    bool operator!=(const TreeQuery& other) const { return !(*this == other); }

private:
    QStringList words_;
};

}  // namespace Model
