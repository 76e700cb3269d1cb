#pragma once
#include <QString>
#include <QStringView>

namespace Index {

// The form page texts are stored in, and queries are brought to before they are split into
// words: compatibility forms folded (NFKC: ligatures such as "ﬀ" as "ff", full-width
// letters and digits, the ideographic space), so a word finds the page however its font
// set it. Case is folded later, by the tree search's rules.
QString StoredForm(const QString& text);

// A typed or pasted query in the stored form, control characters out of it: line ends and
// tabs separate words as blanks do, the others (NUL among them) are dropped.
QString QueryForm(const QString& typed);

// A word's length as the index counts it: in characters, a character outside the Basic
// Multilingual Plane (two UTF-16 units) counting once.
int CharacterCount(QStringView word);

}  // namespace Index
