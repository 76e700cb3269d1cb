#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "CraftedPdf.h"
#include "index/ContentIndex.h"
#include "index/IndexDatabase.h"
#include "index/PageStore.h"
#include "support/TextPdf.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Index::ContentHit;
using Index::ContentIndex;

const std::string kOnline = "网络下载PDF/";
const std::string kLocal = "本地储存PDF/";

std::string Pdf(const QList<QStringList>& pages) { return TestSupport::MakeTextPdf(pages).toStdString(); }

// A data folder with both atlas folders, and the index of it kept by the real helper.
class ContentIndexFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir.Path() + "/" + kOnline);
        fs::create_directories(dir.Path() + "/" + kLocal);
    }
    void TearDown() override {
        index.reset();
        unsetenv("TAVRIN_INDEXER_FAULT");
    }
    void Start() {
        index = std::make_unique<ContentIndex>(dir.Path(), qEnvironmentVariable("TAVRIN_BIN_DIR") + "/tavrin-indexer");
        index->Start();
    }
    void Put(const std::string& relative, const std::string& bytes) { dir.Write(relative, bytes); }

    // The atlas names and pages (from 1) a query finds now.
    std::vector<std::string> Find(const QString& text) {
        std::vector<std::string> found;
        bool finished = false;
        const QMetaObject::Connection c =
            QObject::connect(index.get(), &ContentIndex::Answered, [&](int, const std::vector<ContentHit>& hits, bool last) {
                for (const ContentHit& h : hits) found.push_back(h.atlasName.toStdString() + " " + std::to_string(h.page + 1));
                finished = last;
            });
        index->Search(text);
        QTest::qWaitFor([&] { return finished; }, 5000);
        QObject::disconnect(c);
        return found;
    }
    // Waits until the query finds exactly `expected` (the index follows the disk a moment
    // later).
    bool Finds(const char* text, const std::vector<std::string>& expected) {
        std::vector<std::string> last;
        const bool ok = QTest::qWaitFor(
            [&] {
                last = Find(QString::fromUtf8(text));
                return last == expected;
            },
            20000);
        if (!ok) {
            std::string got;
            for (const std::string& s : last) got += "[" + s + "] ";
            ADD_FAILURE() << text << " found " << got;
        }
        return ok;
    }
    bool Settled() {
        return QTest::qWaitFor(
            [&] {
                const ContentIndex::Status& s = index->CurrentStatus();
                return s.available && !s.indexing && s.done == s.files;
            },
            20000);
    }
    // The file's state in the index: 0 pending, 1 read, 2 unreadable, -1 not there.
    int StateOf(const std::string& relative) {
        Index::Database db;
        if (!db.OpenForReading(dir.Path() + "/index.sqlite")) return -1;
        Index::Statement s(db.Handle(), "SELECT state FROM files WHERE path=?1");
        s.Bind(1, QByteArray::fromStdString(relative));
        return s.Step() == SQLITE_ROW ? static_cast<int>(s.Int(0)) : -1;
    }

    TestSupport::TempDir dir;
    std::unique_ptr<ContentIndex> index;
};

TEST_F(ContentIndexFixture, FollowsEveryKindOfChangeInTheFolders) {
    Put(kOnline + "甲图集.pdf", Pdf({{"general notes"}, {"KZ-1 柱平法施工图"}}));
    Put(kLocal + "[√]乙图集.pdf", Pdf({{"楼梯 TB-3"}}));
    Start();
    ASSERT_TRUE(Finds("KZ-1", {"甲图集 2"}));
    ASSERT_TRUE(Finds("tb-3", {"乙图集 1"}));

    struct Step {
        const char* what;
        std::function<void()> change;
        const char* query;
        std::vector<std::string> found;
    };
    const Step steps[] = {
        {"new file", [&] { Put(kLocal + "丙图集.pdf", Pdf({{"nothing"}, {"节点 7 KZ-1"}})); }, "KZ-1",
         {"甲图集 2", "丙图集 2"}},
        {"changed file", [&] { Put(kLocal + "丙图集.pdf", Pdf({{"节点 8 做法"}})); }, "KZ-1", {"甲图集 2"}},
        {"changed file's new text", [] {}, "节点 8", {"丙图集 1"}},
        // Written over in place: no entry of the folder changes.
        {"overwritten in place",
         [&] {
             const std::string bytes = Pdf({{"节点 9 做法"}});
             std::FILE* f = std::fopen((dir.Path() + "/" + kLocal + "丙图集.pdf").c_str(), "r+b");
             std::fwrite(bytes.data(), 1, bytes.size(), f);
             std::fflush(f);
             ASSERT_EQ(::ftruncate(fileno(f), static_cast<off_t>(bytes.size())), 0);
             std::fclose(f);
         },
         "节点 9", {"丙图集 1"}},
        {"deleted file", [&] { fs::remove(fs::u8path(dir.Path() + "/" + kOnline + "甲图集.pdf")); }, "KZ-1", {}},
        {"renamed file",
         [&] {
             fs::rename(fs::u8path(dir.Path() + "/" + kLocal + "丙图集.pdf"),
                        fs::u8path(dir.Path() + "/" + kLocal + "丁图集.pdf"));
         },
         "节点 9", {"丁图集 1"}},
        // A download's part file and its record, and a temporary, are never read; the file
        // written after them shows the index got that far.
        {"part files",
         [&] {
             Put(kOnline + "戊图集.pdf.part", Pdf({{"PART-9"}}));
             Put(kOnline + "戊图集.pdf.part.info", "url");
             Put(kOnline + "戊图集.pdf.tmp", Pdf({{"PART-9"}}));
             Put(kOnline + ".戊图集.pdf", Pdf({{"PART-9"}}));
             Put(kOnline + "己图集.pdf", Pdf({{"MARK-5"}}));
         },
         "MARK-5", {"己图集 1"}},
        {"part files stay out", [] {}, "PART-9", {}},
        {"download finished", [&] {
             fs::rename(fs::u8path(dir.Path() + "/" + kOnline + "戊图集.pdf.part"),
                        fs::u8path(dir.Path() + "/" + kOnline + "戊图集.pdf"));
         }, "PART-9", {"戊图集 1"}},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_TRUE(Finds(step.query, step.found)) << step.what;
    }
    ASSERT_TRUE(Settled());
    EXPECT_EQ(index->CurrentStatus().files, 4);  // 乙, 丁, 己, 戊
}

TEST_F(ContentIndexFixture, CountsTheAtlasesWithScannedSheets) {
    Put(kOnline + "甲.pdf", Pdf({{"text"}, {}}));
    Put(kOnline + "乙.pdf", Pdf({{"text"}}));
    Put(kLocal + "丙.pdf", Pdf({{}, {}}));
    Start();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(index->CurrentStatus().files, 3);
    EXPECT_EQ(index->CurrentStatus().scannedAtlases, 2);
}

// What the helper stores of each page is the page's text and nothing of the engine's own
// (no page-end form feed or line ends), a long file's second half (read by the second
// process) included; a page without text stores no row.
TEST_F(ContentIndexFixture, StoresEachPageAsItsTextAlone) {
    struct Case {
        const char* what;
        QList<QStringList> pages;
        std::vector<std::string> bodies;
    };
    const QList<QStringList> longFile = [] {
        QList<QStringList> pages;
        for (int page = 0; page < 30; ++page) pages.push_back({QStringLiteral("LONG-%1").arg(page)});
        return pages;
    }();
    std::vector<std::string> longBodies;
    for (int page = 0; page < 30; ++page) longBodies.push_back("LONG-" + std::to_string(page));
    const Case cases[] = {
        {"one line", {{"KZ-1 柱平法施工图"}}, {"KZ-1 柱平法施工图"}},
        {"two lines", {{"general notes", "楼梯 TB-3"}}, {"general notes\n楼梯 TB-3"}},
        {"a page without text", {{"text"}, {}}, {"text"}},
        {"long file", longFile, longBodies},
    };
    for (const Case& c : cases) Put(kOnline + c.what + ".pdf", Pdf(c.pages));
    Start();
    ASSERT_TRUE(Settled());
    Index::Database db;
    ASSERT_TRUE(db.OpenForReading(dir.Path() + "/index.sqlite"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Index::Statement file(db.Handle(), "SELECT id FROM files WHERE path=?1");
        file.Bind(1, QByteArray::fromStdString(kOnline + c.what + ".pdf"));
        ASSERT_EQ(file.Step(), SQLITE_ROW);
        const std::int64_t id = file.Int(0);
        Index::Statement s(db.Handle(), "SELECT body FROM page_text WHERE rowid BETWEEN ?1 AND ?2 ORDER BY rowid");
        s.Bind(1, Index::PageRowId(id, 0)).Bind(2, Index::PageRowId(id, Index::kMaxPages));
        std::vector<std::string> bodies;
        // Compatibility forms as the font maps them (a CJK radical for its character): the
        // index folds them, so they are folded here too.
        while (s.Step() == SQLITE_ROW)
            bodies.push_back(QString::fromUtf8(s.Blob(0)).normalized(QString::NormalizationForm_KC).toStdString());
        EXPECT_EQ(bodies, c.bodies);
    }
}

// What the helper stores is folded as queries are: a word the PDF sets with a ligature
// glyph is found as typed, and the stored text holds the plain letters.
TEST_F(ContentIndexFixture, StoresCompatibilityFormsFolded) {
    Put(kOnline + "甲.pdf", Pdf({{QStringLiteral("a di\uFB00erent ＫＺ－９ view")}}));
    Start();
    ASSERT_TRUE(Finds("different kz-9", {"甲 1"}));
    Index::Database db;
    ASSERT_TRUE(db.OpenForReading(dir.Path() + "/index.sqlite"));
    Index::Statement s(db.Handle(), "SELECT body FROM page_text");
    ASSERT_EQ(s.Step(), SQLITE_ROW);
    EXPECT_EQ(s.String(0).toStdString(), "a different KZ-9 view");
}

// A damaged file, and files on which the helper crashes or hangs, are recorded unreadable,
// the others are read, and none of them is tried again until it changes.
TEST_F(ContentIndexFixture, SurvivesDamagedFilesAndTriesThemAgainOnlyWhenChanged) {
    struct Case {
        const char* what;
        const char* fault;  // TAVRIN_INDEXER_FAULT for the helper, or none
        std::string damaged;
        int helperFailures;  // HelperFailed signals for it
        const char* reason;  // recorded for it
    };
    const Case cases[] = {
        {"not a pdf", nullptr, "%PDF-1.4\n" + std::string(4096, 'x') + "\n%%EOF\n", 0, "无法打开"},
        {"crash", "crash:坏", Pdf({{"CRASH-1"}}), 1, "读取时出错"},
        {"hang", "hang:坏", Pdf({{"HANG-1"}}), 1, "读取一页超过 3 秒"},
        // A long file is read by two processes; the second one dying is the file's fault
        // as well, and the helper itself goes on.
        {"crash in the second half", "crash-second-half", Pdf(QList<QStringList>(30, QStringList{QStringLiteral("LONG-1")})), 0,
         "读取时出错"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        index.reset();
        fs::remove(fs::u8path(dir.Path() + "/index.sqlite"));
        for (const auto& entry : fs::directory_iterator(fs::u8path(dir.Path() + "/" + kLocal))) fs::remove(entry.path());
        if (c.fault) setenv("TAVRIN_INDEXER_FAULT", c.fault, 1);
        else unsetenv("TAVRIN_INDEXER_FAULT");
        Put(kLocal + "坏.pdf", c.damaged);
        Put(kLocal + "好.pdf", Pdf({{"GOOD-1"}}));
        Start();
        index->SetPageTimeout(3000);
        QSignalSpy failures(index.get(), &ContentIndex::HelperFailed);
        ASSERT_TRUE(Finds("GOOD-1", {"好 1"}));
        ASSERT_TRUE(Settled());
        EXPECT_EQ(StateOf(kLocal + "坏.pdf"), 2);
        EXPECT_EQ(failures.count(), c.helperFailures);
        {
            Index::Database db;
            ASSERT_TRUE(db.OpenForReading(dir.Path() + "/index.sqlite"));
            EXPECT_EQ(Index::UnreadableReason(db, QByteArray::fromStdString(kLocal + "坏.pdf")).toStdString(), c.reason);
        }

        // Another file comes: the helper runs again but leaves the unreadable one alone.
        Put(kLocal + "新.pdf", Pdf({{"NEW-1"}}));
        ASSERT_TRUE(Finds("NEW-1", {"新 1"}));
        ASSERT_TRUE(Settled());
        EXPECT_EQ(StateOf(kLocal + "坏.pdf"), 2);
        EXPECT_EQ(failures.count(), c.helperFailures);

        // Changed, it is tried again.
        Put(kLocal + "坏.pdf", c.damaged + "\n");
        ASSERT_TRUE(QTest::qWaitFor([&] { return failures.count() == 2 * c.helperFailures && StateOf(kLocal + "坏.pdf") == 2; }, 20000));
        ASSERT_TRUE(Settled());
    }
}

// A file whose page tree names one node again and again claims 100,000 pages that each
// take a while: it holds the files after it up for no longer than its turn, and ends when
// its budget of time or pages is spent, recorded unreadable with the reason and searchable
// as far as it was read.
TEST_F(ContentIndexFixture, AFileThatClaimsEndlessSlowPagesHoldsUpNoOtherFile) {
    const std::string slow = TestSupport::SharedPageTreePdf(5, 10, 5, 10, "SLOW PAGE").toStdString();
    struct Case {
        const char* what;
        Index::ReadBudget budget;
        int state;           // of the slow file once the normal one is found
        const char* reason;  // recorded for it
    };
    auto budget = [](std::int64_t fileMs, std::int64_t turnMs, int pages) {
        Index::ReadBudget b;
        b.fileMilliseconds = fileMs;
        b.turnMilliseconds = turnMs;
        b.filePages = pages;
        return b;
    };
    const Case cases[] = {
        {"its time spent", budget(1500, 600000, 20000), 2, "读取超过 1.5 秒"},
        {"its pages read", budget(600000, 600000, 3), 2, "超过 3 页"},
        // With the default budget it would go on for ten minutes: the others come first.
        {"its turn over", budget(600000, 1000, 20000), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        index.reset();
        fs::remove(fs::u8path(dir.Path() + "/index.sqlite"));
        // The online folder is taken in first: the slow file comes before the normal one.
        Put(kOnline + "慢.pdf", slow);
        Put(kLocal + "好.pdf", Pdf({{"plan"}, {"详图 KZ-7"}}));
        index = std::make_unique<ContentIndex>(dir.Path(), qEnvironmentVariable("TAVRIN_BIN_DIR") + "/tavrin-indexer");
        index->SetReadBudget(c.budget);
        index->Start();
        ASSERT_TRUE(Finds("KZ-7", {"好 2"}));
        EXPECT_EQ(StateOf(kOnline + "慢.pdf"), c.state);
        const std::vector<std::string> slowHits = Find(QStringLiteral("slow page"));
        ASSERT_FALSE(slowHits.empty());
        EXPECT_EQ(slowHits.front(), "慢 1");
        Index::Database db;
        ASSERT_TRUE(db.OpenForReading(dir.Path() + "/index.sqlite"));
        EXPECT_EQ(Index::UnreadableReason(db, QByteArray::fromStdString(kOnline + "慢.pdf")).toStdString(), c.reason);
    }
}

TEST_F(ContentIndexFixture, SetsAsideAnIndexThatIsNotOursAndBuildsANewOne) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> make;
    };
    const Case cases[] = {
        {"garbage", [](const std::string& path) { std::FILE* f = std::fopen(path.c_str(), "wb"); std::fputs(std::string(8192, 'z').c_str(), f); std::fclose(f); }},
        {"damaged header",
         [](const std::string& path) {
             std::FILE* f = std::fopen(path.c_str(), "wb");
             const std::string bytes = std::string("SQLite format 3") + '\0' + std::string(4080, '\xff');
             std::fwrite(bytes.data(), 1, bytes.size(), f);
             std::fclose(f);
         }},
        {"another program's database",
         [](const std::string& path) {
             sqlite3* db = nullptr;
             sqlite3_open(path.c_str(), &db);
             sqlite3_exec(db, "CREATE TABLE notes(text); INSERT INTO notes VALUES('keep me')", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         }},
    };
    Put(kOnline + "甲.pdf", Pdf({{"KZ-1"}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        index.reset();
        const std::string path = dir.Path() + "/index.sqlite";
        fs::remove(path);
        fs::remove(path + ".bad");
        c.make(path);
        const std::string before = dir.Read("index.sqlite");
        Start();
        ASSERT_TRUE(Finds("KZ-1", {"甲 1"}));
        // Kept as it was, beside the new index.
        EXPECT_EQ(dir.Read("index.sqlite.bad"), before);
    }
}

}  // namespace
