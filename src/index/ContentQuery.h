#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

namespace Index {

class Database;

// One page that holds every word of a query.
struct ContentHit {
    QByteArray path;      // the atlas file below the data folder
    int page = 0;         // 0-based
    QString atlasName;    // its file name without the "[√]" mark and ".pdf"
    QString snippet;      // a stretch of the page's text around the first hit, on one line
    QString snippetHtml;  // the same, escaped, with every hit in <b>
    QString marked;       // the page's own text of the first hit, for the viewer's find
};

// At most this many pages per query.
inline constexpr int kMaxHits = 200;
// Words of fewer characters than this (CharacterCount) cannot use the trigram index; a
// query made only of such words reads the stored page texts one by one instead.
inline constexpr int kIndexedWordLength = 3;

struct QueryOutcome {
    int hits = 0;
    bool complete = false;  // ran to its end (or to the cap); false when cancelled or failed
    QString error;          // why it failed (the index could not be read); empty otherwise
};

// Runs a query with the tree search's rules (every blank-separated word, case folded, in
// the form the texts are stored in: QueryForm) over the stored page texts, in the order the atlases were indexed. Hits come to
// `deliver` in batches as they are found, the first soon, so a list can show them while
// the rest are looked for. `cancelled` is asked between pages; a caller on another thread
// also interrupts the connection (sqlite3_interrupt) so a long step ends at once.
QueryOutcome RunContentQuery(Database& db, const QString& typed, int limit,
                             const std::function<void(std::vector<ContentHit>&&)>& deliver,
                             const std::function<bool()>& cancelled = {});

// The name an atlas file is listed under: "[√]甲图集.pdf" -> "甲图集".
QString AtlasNameOfPath(const QByteArray& path);

}  // namespace Index
