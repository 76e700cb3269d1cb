#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QString>
#include <atomic>
#include <string>
#include <vector>

#include "index/ContentQuery.h"
#include "index/ContentSearcher.h"
#include "index/FolderScan.h"
#include "index/IndexDatabase.h"
#include "index/PageStore.h"
#include "support/TempDir.h"

namespace {

using Index::ContentHit;

// An index filled directly, without the helper: each file's page texts as given.
class QueryFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(db.Open(Path()), Index::Database::Opened::Ready); }
    std::string Path() const { return dir.Path() + "/index.sqlite"; }

    void AddFile(const QByteArray& path, const std::vector<QString>& pages) {
        disk.push_back(Index::DiskFile{path, static_cast<std::int64_t>(disk.size() + 1) * 1000, 1});
        ASSERT_TRUE(Index::Reconcile(db, disk));
        const std::optional<Index::PendingFile> file = Index::NextPendingFile(db);
        ASSERT_TRUE(file);
        ASSERT_EQ(Index::StorePages(db, *file, pages), Index::StoreResult::Stored);
    }

    std::vector<ContentHit> Query(const QString& text, int limit = Index::kMaxHits) {
        std::vector<ContentHit> all;
        const Index::QueryOutcome outcome = Index::RunContentQuery(db, text, limit, [&](std::vector<ContentHit>&& hits) {
            for (ContentHit& h : hits) all.push_back(std::move(h));
        });
        EXPECT_TRUE(outcome.complete) << text.toStdString();
        EXPECT_EQ(outcome.hits, static_cast<int>(all.size()));
        return all;
    }

    static std::vector<std::string> Places(const std::vector<ContentHit>& hits) {
        std::vector<std::string> out;
        for (const ContentHit& h : hits) out.push_back(h.atlasName.toStdString() + " " + std::to_string(h.page + 1));
        return out;
    }

    TestSupport::TempDir dir;
    Index::Database db;
    std::vector<Index::DiskFile> disk;
};

class QueryRules : public QueryFixture {
protected:
    void SetUp() override {
        QueryFixture::SetUp();
        AddFile("本地储存PDF/[√]甲图集.pdf",
                {QStringLiteral("KZ-1 柱平法施工图"), QStringLiteral("楼梯 TB-3 详图"), QStringLiteral("ＫＺ－２ 全角编号"),
                 QStringLiteral("Detail Node 7\nsee sheet 2")});
        AddFile("网络下载PDF/乙图集.pdf", {QStringLiteral("节点 7 做法 kz-1"), QStringLiteral("柱"), QString()});
    }
};

TEST_F(QueryRules, FollowTheTreeSearch) {
    struct Case {
        const char* query;
        std::vector<std::string> places;  // "<atlas> <page from 1>", in index order
    };
    const Case cases[] = {
        {"KZ-1", {"甲图集 1", "乙图集 1"}},          // case folded both ways
        {"kz-1 柱平法", {"甲图集 1"}},               // every word
        {"柱平法  KZ-1", {"甲图集 1"}},              // any order, blanks in a row
        {"KZ-2", {"甲图集 3"}},                      // full width on the page
        {"ｔｂ－３", {"甲图集 2"}},                  // full width typed
        {"柱", {"甲图集 1", "乙图集 2"}},            // one character: read page by page
        {"节点　7", {"乙图集 1"}},                   // short words only, ideographic blank
        {"node 7", {"甲图集 4"}},                    // a long word indexed, a short one checked
        {"tb", {"甲图集 2"}},                        // two letters, either case
        {"sheet 2 detail", {"甲图集 4"}},            // across a line break
        {"不存在的编号", {}},
        {"KZ-1 不存在", {}},
        {"   ", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Places(Query(QString::fromUtf8(c.query))), c.places) << c.query;
}

// What PDFs hold and what users type beyond plain words: compatibility forms (TeX sets
// "ff" as one ligature glyph), characters outside the Basic Multilingual Plane, control
// characters pasted along, and the FTS5 query's own quote character inside a word.
TEST_F(QueryFixture, FindsWordsHoweverTheyAreSetOrTyped) {
    AddFile("网络下载PDF/甲.pdf", {QStringLiteral("a di\uFB00erent ﬁnish"), QStringLiteral("编号 𠀀K 见详图"),
                                  QStringLiteral("柱 KZ\"1 节点"), QStringLiteral("柱 KZ1 节点 KZ 1"),
                                  QStringLiteral("Ｂ型 ㎏ 单位")});
    struct Case {
        const char* what;
        QString query;
        std::vector<std::string> places;
    };
    const Case cases[] = {
        {"a ligature on the page", QStringLiteral("different"), {"甲 1"}},
        {"a ligature typed", QStringLiteral("\uFB01nish"), {"甲 1"}},
        {"a ligature typed, short", QStringLiteral("\uFB01"), {"甲 1"}},
        {"two characters, one outside the BMP", QStringLiteral("𠀀K"), {"甲 2"}},
        {"the same in lower case", QStringLiteral("𠀀k"), {"甲 2"}},
        {"three characters, one outside the BMP", QStringLiteral("𠀀K 见详图"), {"甲 2"}},
        {"a NUL typed", QStringLiteral("KZ-") + QChar(u'\0') + QStringLiteral("柱"), {}},
        {"a NUL inside a word", QStringLiteral("diff") + QChar(u'\0') + QStringLiteral("erent"), {"甲 1"}},
        {"a tab between words", QStringLiteral("节点\tkz1"), {"甲 4"}},
        {"a quote in a word", QStringLiteral("KZ\"1"), {"甲 3"}},
        {"a quote in a three-character word", QStringLiteral("Z\"1"), {"甲 3"}},
        {"quotes around a word", QStringLiteral("\"KZ\"1\""), {}},
        {"a squared unit on the page", QStringLiteral("kg 单位"), {"甲 5"}},
        {"a full-width letter on the page", QStringLiteral("b型"), {"甲 5"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Places(Query(c.query)), c.places) << c.what;
}

TEST_F(QueryRules, SnippetsMarkEveryHitInBold) {
    struct Case {
        const char* query;
        const char* html;
        const char* marked;
    };
    const Case cases[] = {
        {"kz-1", "<b>KZ-1</b> 柱平法施工图", "KZ-1"},
        {"施工 kz", "<b>KZ</b>-1 柱平法<b>施工</b>图", "施工"},
        {"node", "Detail <b>Node</b> 7 see sheet 2", "Node"},
    };
    for (const Case& c : cases) {
        const std::vector<ContentHit> hits = Query(QString::fromUtf8(c.query));
        ASSERT_FALSE(hits.empty()) << c.query;
        EXPECT_EQ(hits.front().snippetHtml.toStdString(), c.html) << c.query;
        EXPECT_EQ(hits.front().marked.toStdString(), c.marked) << c.query;
    }
}

TEST_F(QueryRules, MarkupInThePageTextIsShownAsText) {
    AddFile("本地储存PDF/丙.pdf", {QStringLiteral("<i>A&B</i> 节点详图")});
    const std::vector<ContentHit> hits = Query(QStringLiteral("a&b"));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].snippetHtml.toStdString(), "&lt;i&gt;<b>A&amp;B</b>&lt;/i&gt; 节点详图");
    EXPECT_EQ(hits[0].atlasName.toStdString(), "丙");
}

TEST_F(QueryFixture, AtMostTwoHundredPagesAndTheFirstSoon) {
    std::vector<QString> pages;
    for (int i = 0; i < 250; ++i) pages.push_back(QStringLiteral("图号 G-%1 common").arg(i));
    AddFile("网络下载PDF/大图集.pdf", pages);
    for (const char* text : {"common", "g-"}) {  // through the index, and page by page
        std::vector<std::size_t> batches;
        std::size_t total = 0;
        Index::RunContentQuery(db, QString::fromUtf8(text), Index::kMaxHits, [&](std::vector<ContentHit>&& hits) {
            batches.push_back(hits.size());
            total += hits.size();
        });
        EXPECT_EQ(total, 200u) << text;
        ASSERT_FALSE(batches.empty());
        EXPECT_LE(batches.front(), 20u) << text;  // the list has something to show at once
    }
}

TEST_F(QueryFixture, ACancelledQueryStopsAndSaysSo) {
    std::vector<QString> pages(50, QStringLiteral("KZ-1 柱"));
    AddFile("网络下载PDF/甲.pdf", pages);
    for (const char* text : {"KZ-1", "柱"}) {
        int asked = 0;
        int delivered = 0;
        const Index::QueryOutcome outcome = Index::RunContentQuery(
            db, QString::fromUtf8(text), Index::kMaxHits, [&](std::vector<ContentHit>&& hits) { delivered += int(hits.size()); },
            [&] { return ++asked > 3; });
        EXPECT_FALSE(outcome.complete) << text;
        EXPECT_LT(delivered, 50) << text;
    }
}

// The searcher answers only its newest query: an earlier one still running is cut short
// and nothing of it comes after the newer one started.
TEST_F(QueryFixture, TheNewestQueryWins) {
    std::vector<QString> pages;
    for (int i = 0; i < 3000; ++i) pages.push_back(QStringLiteral("第 %1 张 KZ-1 柱平法").arg(i));
    AddFile("网络下载PDF/甲.pdf", pages);
    std::mutex mutex;
    std::vector<Index::ContentSearcher::Answer> answers;
    std::atomic<bool> newestFinished{false};
    int newest = 0;
    {
        Index::ContentSearcher searcher(Path(), [&](Index::ContentSearcher::Answer&& a) {
            std::lock_guard lock(mutex);
            if (a.finished && a.query == newest) newestFinished = true;
            answers.push_back(std::move(a));
        });
        for (const char* text : {"K", "KZ", "KZ-", "KZ-1", "KZ-1 柱"}) {
            std::lock_guard lock(mutex);
            newest = searcher.Search(QString::fromUtf8(text), 100000);
        }
        for (int i = 0; i < 500 && !newestFinished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(newestFinished);
    std::size_t newestHits = 0;
    bool seenNewest = false;
    for (const auto& a : answers) {
        if (a.query == newest) {
            seenNewest = true;
            newestHits += a.hits.size();
        } else {
            EXPECT_FALSE(seenNewest) << "an answer of query " << a.query << " after the newest";
            EXPECT_LT(a.query, newest);
        }
    }
    EXPECT_EQ(newestHits, 3000u);
}

}  // namespace

namespace {

// What the helper read is stored only for the file as it still is: one that changed or
// went meanwhile comes again, and never takes another file's place.
TEST_F(QueryFixture, PagesOfAFileThatChangedWhileReadAreNotStored) {
    disk.push_back(Index::DiskFile{"网络下载PDF/甲.pdf", 100, 1});
    ASSERT_TRUE(Index::Reconcile(db, disk));
    const std::optional<Index::PendingFile> read = Index::NextPendingFile(db);
    ASSERT_TRUE(read);
    disk.back().size = 200;  // rewritten while the helper read it
    ASSERT_TRUE(Index::Reconcile(db, disk));
    EXPECT_EQ(Index::StorePages(db, *read, {QStringLiteral("OLD-TEXT")}), Index::StoreResult::Outdated);
    EXPECT_TRUE(Query(QStringLiteral("OLD-TEXT")).empty());
    EXPECT_EQ(Index::MarkUnreadable(db, *read, QStringLiteral("damaged")), Index::StoreResult::Outdated);
    const std::optional<Index::PendingFile> again = Index::NextPendingFile(db);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size, 200);
    EXPECT_EQ(Index::StorePages(db, *again, {QStringLiteral("NEW-TEXT")}), Index::StoreResult::Stored);
    EXPECT_EQ(Places(Query(QStringLiteral("new-text"))), std::vector<std::string>{"甲 1"});
}

// Page rows are numbered within their file's range; a file with more pages than the range
// holds keeps the pages that fit, and none spills into the next file's.
TEST_F(QueryFixture, PagesBeyondTheRangeOfAFileAreLeftOut) {
    disk.push_back(Index::DiskFile{"网络下载PDF/甲.pdf", 100, 1});
    disk.push_back(Index::DiskFile{"网络下载PDF/乙.pdf", 200, 1});
    ASSERT_TRUE(Index::Reconcile(db, disk));
    Index::Statement ids(db.Handle(), "SELECT id, path, size, mtime FROM files ORDER BY id");
    std::vector<Index::PendingFile> files;
    while (ids.Step() == SQLITE_ROW) files.push_back({ids.Int(0), ids.Blob(1), ids.Int(2), ids.Int(3)});
    ASSERT_EQ(files.size(), 2u);
    ASSERT_EQ(Index::StorePages(db, files[1], {QStringLiteral("second")}), Index::StoreResult::Stored);
    std::vector<QString> pages(1048577);  // one more than a file's range holds
    pages.back() = QStringLiteral("SPILLED");
    EXPECT_EQ(Index::StorePages(db, files[0], pages), Index::StoreResult::Stored);
    EXPECT_TRUE(Query(QStringLiteral("SPILLED")).empty());
    EXPECT_EQ(Places(Query(QStringLiteral("second"))), std::vector<std::string>{"乙 1"});
}

}  // namespace

namespace {

std::int64_t Pragma(Index::Database& db, const char* sql) {
    Index::Statement s(db.Handle(), sql);
    return s.Step() == SQLITE_ROW ? s.Int(0) : -1;
}

// Atlases removed from the disk give their pages' space back to the file system.
TEST_F(QueryFixture, SpaceFreedByRemovedAtlasesIsGivenBack) {
    std::vector<QString> pages;
    for (int page = 0; page < 200; ++page) {
        QString text;
        for (int word = 0; word < 400; ++word) text += QStringLiteral("W%1-%2 ").arg(page).arg(word * 7919 % 100003);
        pages.push_back(text);
    }
    AddFile("网络下载PDF/大.pdf", pages);
    AddFile("网络下载PDF/小.pdf", {QStringLiteral("KEEP-1")});
    const std::int64_t full = Pragma(db, "PRAGMA page_count");
    disk.erase(disk.begin());
    ASSERT_TRUE(Index::Reconcile(db, disk));
    EXPECT_EQ(Pragma(db, "PRAGMA freelist_count"), 0);
    EXPECT_LT(Pragma(db, "PRAGMA page_count") * 4, full);
    EXPECT_EQ(Places(Query(QStringLiteral("keep-1"))), std::vector<std::string>{"小 1"});
}

// An index made before page texts were stored folded, and before the budget's columns:
// it opens, gains what it lacks, gives space back from then on, keeps its old text
// searchable and has every atlas read again.
TEST(IndexFormat, AnIndexOfTheFirstFormatOpensAndHasItsAtlasesReadAgain) {
    TestSupport::TempDir dir;
    const std::string path = dir.Path() + "/index.sqlite";
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        const char* first =
            "PRAGMA journal_mode=WAL;"
            "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
            "CREATE TABLE files(id INTEGER PRIMARY KEY, path BLOB NOT NULL UNIQUE, size INTEGER NOT NULL, "
            "mtime INTEGER NOT NULL, state INTEGER NOT NULL DEFAULT 0, pages INTEGER NOT NULL DEFAULT 0, "
            "scanned INTEGER NOT NULL DEFAULT 0);"
            "CREATE INDEX files_state ON files(state);"
            "CREATE VIRTUAL TABLE page_text USING fts5(body, tokenize='trigram');"
            "INSERT INTO meta VALUES('format', 'tavrin-content-index 1');"
            "INSERT INTO files(id, path, size, mtime, state, pages) VALUES(1, CAST('网络下载PDF/甲.pdf' AS BLOB), 100, 1, 1, 2);"
            "INSERT INTO files(id, path, size, mtime, state, pages) VALUES(2, CAST('网络下载PDF/乙.pdf' AS BLOB), 200, 1, 2, 0);"
            "INSERT INTO page_text(rowid, body) VALUES(1048577, 'KZ-1 di\xEF\xAC\x80" "erent');";
        ASSERT_EQ(sqlite3_exec(raw, first, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
    }
    Index::Database db;
    ASSERT_EQ(db.Open(path), Index::Database::Opened::Ready);
    EXPECT_EQ(Pragma(db, "PRAGMA auto_vacuum"), 2);  // incremental
    EXPECT_EQ(Pragma(db, "SELECT count(*) FROM pragma_table_info('files') WHERE name IN ('text_bytes', 'spent_ms', 'reason')"), 3);
    EXPECT_EQ(Pragma(db, "SELECT count(*) FROM files WHERE state=0 AND pages=0"), 2);
    std::vector<ContentHit> hits;
    const Index::QueryOutcome outcome = Index::RunContentQuery(db, QStringLiteral("kz-1"), Index::kMaxHits,
                                                               [&](std::vector<ContentHit>&& h) { hits = std::move(h); });
    EXPECT_TRUE(outcome.complete);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].atlasName.toStdString(), "甲");

    // Read again, the ligature is folded.
    const std::optional<Index::PendingFile> file = Index::NextPendingFile(db);
    ASSERT_TRUE(file);
    ASSERT_EQ(Index::StorePages(db, *file, {QStringLiteral("KZ-1 di\uFB00erent")}), Index::StoreResult::Stored);
    hits.clear();
    Index::RunContentQuery(db, QStringLiteral("different"), Index::kMaxHits,
                           [&](std::vector<ContentHit>&& h) { hits = std::move(h); });
    EXPECT_EQ(hits.size(), 1u);
    // Opened again, nothing more is done to it.
    db.Close();
    ASSERT_EQ(db.Open(path), Index::Database::Opened::Ready);
    EXPECT_EQ(Pragma(db, "SELECT count(*) FROM files WHERE state=0"), 1);
}

}  // namespace
