#include "index/TextForm.h"

namespace Index {

QString StoredForm(const QString& text) {
    // NFKC takes full-width ASCII and the ideographic space to their plain forms as well,
    // which is what the tree search's width folding does.
    return text.normalized(QString::NormalizationForm_KC);
}

QString QueryForm(const QString& typed) {
    QString kept;
    kept.reserve(typed.size());
    for (const QChar c : typed) {
        if (c.category() != QChar::Other_Control) kept += c;
        else if (c.isSpace()) kept += QLatin1Char(' ');
    }
    return StoredForm(kept);
}

int CharacterCount(QStringView word) {
    int count = 0;
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (word[i].isHighSurrogate() && i + 1 < word.size() && word[i + 1].isLowSurrogate()) ++i;
        ++count;
    }
    return count;
}

}  // namespace Index
