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
