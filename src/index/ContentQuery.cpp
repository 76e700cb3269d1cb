/*
 * Runs a typed content query over the stored page texts and turns each matching page into a hit
 * with its path, page, listed name and a marked snippet. RunContentQuery prefilters in SQL, either
 * with an FTS5 MATCH of the quoted words long enough for the trigram index or, when every word is
 * short, with instr/LIKE conditions over every row. Each row is then checked again with the tree
 * query's own Matches on the folded body. Paths are looked up once per file and cached. Hits go to
 * `deliver` in batches, and the last batch is sent only when the statement ended without
 * cancellation or error. MakeSnippet maps hits found in the folded text back to the page's own
 * positions.
 */
#include "index/ContentQuery.h"

#include <sqlite3.h>

#include <QElapsedTimer>
#include <QHash>
#include <algorithm>

#include "index/IndexDatabase.h"
#include "index/TextForm.h"
#include "model/TreeFilter.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"

namespace Index {
namespace {

// AtlasNameOfPath removes this mark from the front of a name as its three UTF-16 code units.
constexpr char16_t kCheckMark[] = u"[√]";
// Text shown before the first hit and in all.
constexpr qsizetype kLeadChars = 18;
// Length of the snippet window, counted in characters of the page's own text from its start;
// ellipses are added outside it.
constexpr qsizetype kSnippetChars = 64;
// The first batch goes out after this many hits or this long, whichever comes first, so
// the list fills at once; later ones gather more.
constexpr int kFirstBatch = 20;
// Milliseconds since the last batch, measured by sinceBatch in RunContentQuery.
constexpr qint64 kBatchMs = 10;

// Each long-enough word becomes an FTS5 string: it is wrapped in double quotes with any inner
// quote doubled, and the strings are joined with AND. Words below kIndexedWordLength are dropped
// because the trigram index cannot look them up. For example {"ab", "steel"} gives "steel" in
// quotes; all-short words give an empty string, which sends the caller to the page-by-page read.
QString MatchExpression(const QStringList& words) {
    QStringList quoted;
    for (const QString& word : words) {
        if (CharacterCount(word) < kIndexedWordLength) continue;
        QString q = word;
        q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        quoted << QLatin1Char('"') + q + QLatin1Char('"');
    }
    return quoted.join(QStringLiteral(" AND "));
}

// Whether comparing the stored (width-folded) text byte for byte finds every place the
// folded word occurs: true for words without letters that have a case.
bool CaselessWord(const QString& word) {
    for (const QChar c : word)
        if (c.toUpper() != c || c.toLower() != c || c.toCaseFolded() != c) return false;
    return true;
}
// Only ASCII words get a LIKE condition because SQLite's LIKE folds case for ASCII letters alone.
// A word that is neither caseless nor ASCII adds no SQL condition and is checked only by Matches.
bool AsciiWord(const QString& word) {
    for (const QChar c : word)
        if (c.unicode() >= 0x80) return false;
    return true;
}

// The folded form of `text` and, when folding changed its length (rare letters fold into
// two), where each folded character came from.
struct Folded {
    QString form;
    std::vector<qsizetype> origin;  // empty when positions are the same
    // With no origin table the positions agree one for one; otherwise a folded index looks up the
    // index of the original character that produced it.
    qsizetype Original(qsizetype at) const {
        if (origin.empty()) return at;
        return at < static_cast<qsizetype>(origin.size()) ? origin[static_cast<std::size_t>(at)] : origin.size();
    }
};

Folded Fold(const QString& text) {
    Folded f{Model::FoldForSearch(text), {}};
    // Same length is taken to mean position i maps to i. Otherwise each character is folded alone:
    // one at index 3 that folds into two characters pushes 3 twice, so both folded characters
    // point back to it.
    if (f.form.size() == text.size()) return f;
    f.form.clear();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QString one = Model::FoldForSearch(QString(text[i]));
        f.form += one;
        for (qsizetype k = 0; k < one.size(); ++k) f.origin.push_back(i);
    }
    return f;
}

// Whitespace is replaced one for one, so the length and every hit position stay valid.
QString OneLine(QString text) {
    for (QChar& c : text)
        if (c.isSpace()) c = QLatin1Char(' ');
    return text;
}

void MakeSnippet(const QString& text, const QStringList& words, ContentHit& hit) {
    const Folded folded = Fold(text);
    // Every hit of every word, in the original text's positions.
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    for (const QString& word : words) {
        // The search resumes after each hit, so one occurrence is never counted twice. The word is
        // compared as given against the folded text.
        for (qsizetype at = folded.form.indexOf(word); at >= 0; at = folded.form.indexOf(word, at + word.size())) {
            const qsizetype start = folded.Original(at);
            spans.emplace_back(start, folded.Original(at + word.size()) - start);
        }
    }
    // Sorted by start, then by length, so the walk below goes left to right.
    std::sort(spans.begin(), spans.end());
    if (spans.empty()) return;
    // The first hit of the first word is the one the viewer marks.
    const QString& first = words.front();
    const qsizetype firstAt = folded.form.indexOf(first);
    const qsizetype markStart = folded.Original(firstAt);
    hit.marked = text.mid(markStart, folded.Original(firstAt + first.size()) - markStart);

    // Example: with the earliest hit at 50 in a 100-character page, from is 32 and to is 96, so
    // the snippet gets an ellipsis at both ends.
    qsizetype from = std::max<qsizetype>(0, spans.front().first - kLeadChars);
    const qsizetype to = std::min(text.size(), from + kSnippetChars);
    QString plain;
    QString html;
    if (from > 0) {
        plain += QChar(0x2026);
        html += QChar(0x2026);
    }
    qsizetype at = from;
    for (const auto& [start, length] : spans) {
        // Hits starting past the window end the walk. A hit starting inside a stretch already
        // copied is skipped, and a bold part is cut at `to`.
        if (start >= to) break;
        if (start < at) continue;  // overlaps one already marked
        const QString before = OneLine(text.mid(at, start - at));
        const QString inside = OneLine(text.mid(start, std::min(length, to - start)));
        plain += before + inside;
        html += before.toHtmlEscaped() + QStringLiteral("<b>") + inside.toHtmlEscaped() + QStringLiteral("</b>");
        at = start + std::min(length, to - start);
    }
    const QString rest = OneLine(text.mid(at, to - at));
    plain += rest;
    html += rest.toHtmlEscaped();
    if (to < text.size()) {
        plain += QChar(0x2026);
        html += QChar(0x2026);
    }
    // simplified trims and collapses runs of spaces in the plain form only; the HTML form keeps
    // them.
    hit.snippet = plain.simplified();
    hit.snippetHtml = html;
}

}  // namespace

// The name is the bytes after the last slash, or the whole path when there is none. Bytes that are
// not valid UTF-8 go through Platform::NameFromDisk. The ".pdf" ending is removed in any case.
QString AtlasNameOfPath(const QByteArray& path) {
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    QString shown = Platform::IsValidUtf8(name.toStdString())
                        ? QString::fromUtf8(name)
                        : Platform::ToQString(Platform::NameFromDisk(name.toStdString()));
    if (shown.startsWith(QStringView(kCheckMark))) shown.remove(0, 3);
    if (shown.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) shown.chop(4);
    return shown;
}

QueryOutcome RunContentQuery(Database& db, const QString& typed, int limit,
                             const std::function<void(std::vector<ContentHit>&&)>& deliver,
                             const std::function<bool()>& cancelled) {
    QueryOutcome outcome;
    const Model::TreeQuery query(QueryForm(typed));
    // An empty query or a limit of zero or less completes at once with no hits and no call to
    // deliver.
    if (query.IsEmpty() || limit <= 0) {
        outcome.complete = true;
        return outcome;
    }
    const QStringList& words = query.Words();
    const QString match = MatchExpression(words);
    QString sql;
    std::vector<QByteArray> parameters;
    // The MATCH narrows by the long words only; short words in the same query are left to Matches
    // below.
    if (!match.isEmpty()) {
        sql = QStringLiteral("SELECT rowid, body FROM page_text WHERE page_text MATCH ?1");
        parameters.push_back(match.toUtf8());
    } else {
        // Short words only: every stored page is read, the engine sorting out what it can.
        sql = QStringLiteral("SELECT rowid, body FROM page_text");
        // Parameter numbers follow the order of `parameters`, so the first condition binds ?1, the
        // next ?2.
        QStringList conditions;
        for (const QString& word : words) {
            if (CaselessWord(word)) {
                parameters.push_back(word.toUtf8());
                conditions << QStringLiteral("instr(body, ?%1) > 0").arg(parameters.size());
            } else if (AsciiWord(word)) {
                QString pattern = word;
                // The backslash is escaped first so the escapes added for % and _ are not doubled:
                // "a_b" becomes "%a\_b%".
                pattern.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
                    .replace(QLatin1Char('%'), QStringLiteral("\\%"))
                    .replace(QLatin1Char('_'), QStringLiteral("\\_"));
                parameters.push_back((QLatin1Char('%') + pattern + QLatin1Char('%')).toUtf8());
                conditions << QStringLiteral("body LIKE ?%1 ESCAPE '\\'").arg(parameters.size());
            }
        }
        // With no condition, every row is read and Matches decides alone.
        if (!conditions.isEmpty()) sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    }
    const QByteArray sqlBytes = sql.toUtf8();
    Statement pages(db.Handle(), sqlBytes.constData());
    if (!pages.Valid()) {
        outcome.error = QString::fromUtf8(sqlite3_errmsg(db.Handle()));
        return outcome;
    }
    for (std::size_t i = 0; i < parameters.size(); ++i) pages.BindText(static_cast<int>(i) + 1, parameters[i]);
    Statement fileOf(db.Handle(), "SELECT path FROM files WHERE id=?1");
    // Maps a file id to its path. An empty path is stored for a file missing from files, so it is
    // looked up only once.
    QHash<std::int64_t, QByteArray> paths;

    std::vector<ContentHit> batch;
    QElapsedTimer sinceBatch;
    sinceBatch.start();
    bool firstSent = false;
    // The moved-from vector is cleared before reuse, and the timer restarts for the next batch.
    auto send = [&] {
        if (batch.empty()) return;
        deliver(std::move(batch));
        batch.clear();
        firstSent = true;
        sinceBatch.restart();
    };
    int rc;
    while ((rc = pages.Step()) == SQLITE_ROW) {
        // Asked before each row. A cancelled query returns incomplete without delivering the batch
        // it holds.
        if (cancelled && cancelled()) return outcome;
        const std::int64_t row = pages.Int(0);
        const QString body = pages.String(1);
        // The SQL filters are only a prefilter, and words without a condition were not checked at
        // all, so the tree query's rules decide here.
        if (!query.Matches(Model::FoldForSearch(body))) continue;
        const std::int64_t file = FileOfRow(row);
        auto path = paths.find(file);
        if (path == paths.end()) {
            QByteArray p;
            // Reset after each lookup so the statement can be bound again for the next file.
            if (fileOf.Bind(1, file).Step() == SQLITE_ROW) p = fileOf.Blob(0);
            fileOf.Reset();
            path = paths.insert(file, p);
        }
        if (path->isEmpty()) continue;  // its file went while the query ran
        ContentHit hit;
        hit.path = *path;
        hit.page = PageOfRow(row);
        hit.atlasName = AtlasNameOfPath(hit.path);
        MakeSnippet(body, words, hit);
        batch.push_back(std::move(hit));
        ++outcome.hits;
        // The count rises before this test, so no more than `limit` hits are produced. The break
        // leaves rc as SQLITE_ROW, which is treated as success below.
        if (outcome.hits >= limit) break;
        if ((!firstSent && static_cast<int>(batch.size()) >= kFirstBatch) || sinceBatch.elapsed() >= kBatchMs) send();
    }
    if (cancelled && cancelled()) return outcome;
    // SQLITE_INTERRUPT comes from sqlite3_interrupt and ends the query incomplete but without an
    // error message.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        if (rc != SQLITE_INTERRUPT) outcome.error = QString::fromUtf8(sqlite3_errmsg(db.Handle()));
        return outcome;
    }
    send();
    outcome.complete = true;
    return outcome;
}

}  // namespace Index
