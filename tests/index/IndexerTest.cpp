// The helper tavrin-indexer on its own, run as the program runs it, on files made to cost
// it much: what it stores, what it records, how large it grows, and where it goes on.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "platform/Sanitized.h"
#include "CraftedPdf.h"
#include "index/FolderScan.h"
#include "index/IndexDatabase.h"
#include "index/PageStore.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

const std::string kOnline = "网络下载PDF/";

struct FileRow {
    std::int64_t id = 0;
    int state = -1;
    int pages = 0;
    QString reason;
    std::vector<std::int64_t> pageBytes;  // each stored page's text, in page order
};

class IndexerFixture : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(fs::u8path(dir.Path() + "/" + kOnline)); }
    void TearDown() override {
        if (helper.state() != QProcess::NotRunning) {
            helper.kill();
            helper.waitForFinished(5000);
        }
    }
    std::string IndexPath() const { return dir.Path() + "/index.sqlite"; }

    // The files on disk taken into the index, as the program does before it starts the
    // helper.
    void TakeIn() {
        Index::Database db;
        ASSERT_EQ(db.Open(IndexPath()), Index::Database::Opened::Ready);
        ASSERT_TRUE(Index::Reconcile(db, Index::ScanAtlasFolders(dir.Path())));
    }
    void StartHelper(const QStringList& budget = {}) {
        helper.setProcessChannelMode(QProcess::SeparateChannels);
        helper.start(qEnvironmentVariable("TAVRIN_BIN_DIR") + "/tavrin-indexer",
                     QStringList{QString::fromStdString(dir.Path())} + budget);
        ASSERT_TRUE(helper.waitForStarted(10000));
    }
    // Lines of the helper until one starts with `prefix` (that one included).
    QList<QByteArray> LinesUntil(const QByteArray& prefix, int ms = 30000) {
        QList<QByteArray> lines;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            while (helper.canReadLine()) {
                lines << helper.readLine().trimmed();
                if (lines.back().startsWith(prefix)) return lines;
            }
            if (helper.state() == QProcess::NotRunning) break;
            helper.waitForReadyRead(200);
        }
        ADD_FAILURE() << "no line " << prefix.constData();
        return lines;
    }
    FileRow Row(const std::string& relative) {
        FileRow row;
        Index::Database db;
        if (!db.OpenForReading(IndexPath())) return row;
        Index::Statement s(db.Handle(), "SELECT id, state, pages, reason FROM files WHERE path=?1");
        s.Bind(1, QByteArray::fromStdString(relative));
        if (s.Step() != SQLITE_ROW) return row;
        row = {s.Int(0), static_cast<int>(s.Int(1)), static_cast<int>(s.Int(2)), s.String(3), {}};
        Index::Statement texts(db.Handle(),
                               "SELECT length(CAST(body AS BLOB)) FROM page_text WHERE rowid BETWEEN ?1 AND ?2 ORDER BY rowid");
        texts.Bind(1, Index::PageRowId(row.id, 0)).Bind(2, Index::PageRowId(row.id, Index::kMaxPages));
        while (texts.Step() == SQLITE_ROW) row.pageBytes.push_back(texts.Int(0));
        return row;
    }

    TestSupport::TempDir dir;
    QProcess helper;
};

// A helper built with a sanitizer carries the sanitizer's own memory (shadow, quarantine)
// and sets no limit: its size says nothing about the helper the program ships.
constexpr bool kSanitized = Platform::kSanitizedBuild;

// The largest resident size of any process this test process has waited for (the helpers,
// and through them the processes they make), in bytes.
std::int64_t LargestChildResident() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
}

// One deflated page of 72,000 bytes of text shown 40 times: each page's text is cut to
// 64 KiB, the file's to its limit, and the helper (and the process it reads the other
// runs of pages with) stays small.
TEST_F(IndexerFixture, TheFortyFoldPageIsCutToItsLimitsAndTheHelperStaysSmall) {
    const QByteArray pdf = TestSupport::FoldedPagesPdf(40, 144, 250, "FOLD-40");
    ASSERT_LT(pdf.size(), 5 * 1024);
    struct Case {
        const char* what;
        QStringList budget;
        int state;
        std::size_t pages;       // pages stored
        const char* reason;
    };
    const Case cases[] = {
        {"default budget", {}, 1, 40, ""},
        {"a file limit of 1 MiB", {"--file-text=1048576"}, 2, 16, "文字超过 1 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(fs::u8path(IndexPath()));
        dir.Write(kOnline + "四十.pdf", pdf.toStdString());
        TakeIn();
        StartHelper(c.budget);
        LinesUntil("IDLE");
        ASSERT_TRUE(helper.waitForFinished(10000));
        EXPECT_EQ(helper.exitCode(), 0);
        const FileRow row = Row(kOnline + "四十.pdf");
        EXPECT_EQ(row.state, c.state);
        EXPECT_EQ(row.reason.toStdString(), c.reason);
        ASSERT_EQ(row.pageBytes.size(), c.pages);
        // Cut at a character's start: a two-byte letter may not fit the last byte.
        for (const std::int64_t bytes : row.pageBytes) {
            EXPECT_LE(bytes, 65536);
            EXPECT_GE(bytes, 65535);
        }
    }
    if (!kSanitized) EXPECT_LT(LargestChildResident(), std::int64_t{300} * 1024 * 1024);
}

// One page that shows one deflated content 300 times: the PDF engine would hold 6 million
// characters at once (about 500 MB, and half a minute). The helper's memory limit ends it
// on that page instead, which the program then records unreadable.
TEST_F(IndexerFixture, APageThatWouldTakeAllMemoryEndsTheHelperWithinItsLimit) {
    if (kSanitized) GTEST_SKIP() << "no memory limit under a sanitizer";
    dir.Write(kOnline + "满.pdf", TestSupport::FoldedPagesPdf(1, 115, 180, "FULL-1", 300, 6).toStdString());
    TakeIn();
    StartHelper();
    ASSERT_TRUE(helper.waitForFinished(30000));
    EXPECT_FALSE(helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0);
    const QList<QByteArray> lines = helper.readAllStandardOutput().trimmed().split('\n');
    // Its last word names the file and the page, so the program knows whom to blame.
    EXPECT_EQ(lines.back().left(5).toStdString(), "PAGE ");
    EXPECT_EQ(Row(kOnline + "满.pdf").state, 0);
    EXPECT_LT(LargestChildResident(), std::int64_t{300} * 1024 * 1024);
}

// A file whose page tree names one node again and again claims 100,000 pages, each slow:
// the helper stores what it reads in batches, so when it is ended mid-file the next one
// starts after the last batch, not at page 0.
TEST_F(IndexerFixture, AHelperEndedMidFileGoesOnFromItsLastBatch) {
    dir.Write(kOnline + "慢.pdf", TestSupport::SharedPageTreePdf(5, 10, 4, 10, "SLOW PAGE").toStdString());
    TakeIn();
    StartHelper();
    const QByteArray file = LinesUntil("FILE").value(0);
    ASSERT_FALSE(file.isEmpty());
    QElapsedTimer clock;
    clock.start();
    while (Row(kOnline + "慢.pdf").pages == 0 && clock.elapsed() < 20000) QThread::msleep(50);
    helper.kill();  // as the program's end takes it
    ASSERT_TRUE(helper.waitForFinished(5000));
    const FileRow stored = Row(kOnline + "慢.pdf");
    ASSERT_GT(stored.pages, 0);
    EXPECT_EQ(stored.state, 0);
    EXPECT_EQ(stored.pageBytes.size(), static_cast<std::size_t>(stored.pages));

    StartHelper();
    const QList<QByteArray> lines = LinesUntil("PAGE");
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.back().toStdString(),
              "PAGE " + file.mid(5).toStdString() + " " + std::to_string(stored.pages));
    helper.kill();
    ASSERT_TRUE(helper.waitForFinished(5000));
    // What the first one stored is still there.
    EXPECT_GE(Row(kOnline + "慢.pdf").pageBytes.size(), static_cast<std::size_t>(stored.pages));
}

}  // namespace
