// Figures of the content index (a scenario tool, not a Google Benchmark):
//   index_bench --make-drawing <out.pdf> <pages>   a generated drawing set
//   index_bench --index <file.pdf>                  the helper reads one atlas into a fresh
//                                                   index: pages, seconds, pages/s, the
//                                                   text's and the index's bytes, the
//                                                   helper's peak resident size
//   index_bench --query <pages>                     queries over an index of that many pages:
//                                                   first answer and whole list, ms
//   index_bench --stall <file.pdf>...               the main window's longest stall while
//                                                   the helper indexes the files
//   index_bench --time <program> <args>...          runs a program: wall and CPU seconds
//
// --index reports the CPU time of the helper and of the process it makes for the second
// half of a long file as well (cpu_seconds), so runs on a busy machine can be compared.
#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "SamplePdf.h"
#include "app/ContentSearch.h"
#include "app/Globals.h"
#include "app/MainWindow.h"
#include "index/ContentIndex.h"
#include "index/ContentQuery.h"
#include "index/FolderScan.h"
#include "index/IndexDatabase.h"
#include "index/PageStore.h"
#include "platform/CodePage.h"
#include "platform/RunDirectory.h"
#include "ui/PdfViewerComponent.h"

namespace fs = std::filesystem;

namespace {

// mkdtemp creates a new folder in place of the six X; every mode that uses one removes it with
// remove_all before returning.
std::string TempFolder() {
    char name[] = "/tmp/index-bench-XXXXXX";
    return mkdtemp(name);
}

// RUSAGE_CHILDREN covers only children that have ended and been waited for, so it is read after
// waitForFinished; user and system time are added together.
double ChildrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// argv here starts at the program to run, since main passes argv + 2, and the remaining arguments
// go to it unchanged.
int Time(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    QProcess program;
    QElapsedTimer clock;
    clock.start();
    program.start(QString::fromLocal8Bit(argv[0]), args);
    program.waitForFinished(-1);
    std::printf("seconds %.3f\ncpu_seconds %.3f\n", clock.nsecsElapsed() / 1e9, ChildrenCpuSeconds());
    // The program's exit code is passed on, so a script sees its failure through this wrapper.
    return program.exitCode();
}

// An error gives 0, so a missing index.sqlite-wal adds nothing to the reported index size.
std::int64_t FileSize(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

int MakeDrawing(const char* out, int pages) {
    QFile file(QString::fromLocal8Bit(out));
    if (!file.open(QIODevice::WriteOnly)) return 1;
    const std::string pdf = Emulator::MakeSamplePdf("KZ-1 DRAWING SET", 7, pages);
    file.write(pdf.data(), static_cast<qint64>(pdf.size()));
    return 0;
}

// The atlas is copied into the online folder so the folder scan finds it; Reconcile records it in
// the database before the helper starts, and the figures are read back from the database once the
// helper has finished.
int IndexOne(const char* pdf) {
    const std::string data = TempFolder();
    fs::create_directories(data + "/" + Index::kOnlineFolder);
    const std::string target = data + "/" + Index::kOnlineFolder + "/atlas.pdf";
    fs::copy_file(pdf, target);
    Index::Database db;
    if (db.Open(data + "/index.sqlite") != Index::Database::Opened::Ready) return 1;
    Index::Reconcile(db, Index::ScanAtlasFolders(data));
    QProcess helper;
    QElapsedTimer clock;
    clock.start();
    // The helper is tavrin-indexer next to this program and gets the data folder as its one
    // argument.
    helper.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tavrin-indexer")),
                 {QString::fromStdString(data)});
    helper.waitForFinished(-1);
    const double seconds = clock.nsecsElapsed() / 1e9;
    // Checkpointing with TRUNCATE moves the WAL into the main file before anything is read and
    // measured.
    db.Execute("PRAGMA wal_checkpoint(TRUNCATE)");
    // CAST to BLOB makes length count bytes rather than characters; the pages subquery reads a
    // single row of files, which holds here because only one atlas was copied in.
    Index::Statement s(db.Handle(), "SELECT (SELECT pages FROM files), (SELECT sum(length(CAST(body AS BLOB))) FROM page_text)");
    s.Step();
    const std::int64_t pages = s.Int(0);
    const std::int64_t textBytes = s.Int(1);
    rusage usage{};
    // ru_maxrss is the largest peak among the waited children, not their sum, and is in kilobytes
    // on Linux, so dividing by 1024 gives MB.
    getrusage(RUSAGE_CHILDREN, &usage);  // the helper, or the process it reads half the pages with
    std::printf("pages %lld\nseconds %.3f\npages_per_s %.1f\ncpu_seconds %.3f\ntext_bytes %lld\nindex_bytes %lld\n"
                "peak_rss_mb %.1f\n",
                static_cast<long long>(pages), seconds, pages / seconds, ChildrenCpuSeconds(), static_cast<long long>(textBytes),
                static_cast<long long>(FileSize(data + "/index.sqlite") + FileSize(data + "/index.sqlite-wal")),
                usage.ru_maxrss / 1024.0);
    db.Close();
    fs::remove_all(data);
    return helper.exitCode();
}

// Page texts as drawing sets carry them: a title block with the sheet's code, notes, a
// schedule of members with their codes and sizes.
QString SyntheticPage(std::mt19937& rng, int atlas, int page) {
    // There are 15 terms and 8 codes, which matches the ranges 0..14 and 0..7 below.
    static const char* kTerms[] = {"柱平法施工图", "梁配筋", "楼梯", "节点详图", "基础", "剪力墙", "板配筋", "说明",
                                   "混凝土", "钢筋", "保护层厚度", "构造", "锚固长度", "箍筋加密区", "预埋件"};
    static const char* kCodes[] = {"KZ", "KL", "TB", "LL", "GZ", "QL", "JC", "WKL"};
    std::uniform_int_distribution<int> term(0, 14), code(0, 7), number(1, 60), size(200, 900);
    QString text = QStringLiteral("图集 %1 第 %2 页\n").arg(atlas).arg(page + 1);
    // Each of the 24 lines looks like "KZ-17 梁配筋 300x650 构造": a member code, a term, a size and a
    // second term.
    for (int line = 0; line < 24; ++line)
        text += QStringLiteral("%1-%2 %3 %4x%5 %6\n")
                    .arg(QString::fromLatin1(kCodes[code(rng)]))
                    .arg(number(rng))
                    .arg(QString::fromUtf8(kTerms[term(rng)]))
                    .arg(size(rng))
                    .arg(size(rng))
                    .arg(QString::fromUtf8(kTerms[term(rng)]));
    return text;
}

int Query(int totalPages) {
    const std::string data = TempFolder();
    Index::Database db;
    if (db.Open(data + "/index.sqlite") != Index::Database::Opened::Ready) return 1;
    const int pagesPerAtlas = 200;
    // The number of atlases is rounded up. 100000 pages gives 500 atlases of 200 pages, and 1001
    // gives 6, so 1200 pages are built.
    const int atlases = (totalPages + pagesPerAtlas - 1) / pagesPerAtlas;
    std::vector<Index::DiskFile> disk;
    for (int a = 0; a < atlases; ++a)
        disk.push_back({QByteArray(Index::kOnlineFolder) + "/图集" + QByteArray::number(a) + ".pdf", a + 1, 1});
    Index::Reconcile(db, disk);
    // A fixed seed builds the same text on every run, so hit counts and timings can be compared
    // across runs.
    std::mt19937 rng(1);
    QElapsedTimer build;
    build.start();
    for (int a = 0; a < atlases; ++a) {
        // Each round takes the next file the database hands out, one per atlas reconciled above,
        // and stores 200 pages for it.
        const auto file = Index::NextPendingFile(db);
        std::vector<QString> pages;
        for (int p = 0; p < pagesPerAtlas; ++p) pages.push_back(SyntheticPage(rng, a, p));
        Index::StorePages(db, *file, pages);
    }
    db.Execute("PRAGMA wal_checkpoint(TRUNCATE)");
    Index::Statement text(db.Handle(), "SELECT sum(length(CAST(body AS BLOB))), count(*) FROM page_text");
    text.Step();
    std::printf("index of %lld pages built in %.1f s: text %.1f MB, index %.1f MB\n", static_cast<long long>(text.Int(1)),
                build.elapsed() / 1000.0, text.Int(0) / 1e6, FileSize(data + "/index.sqlite") / 1e6);
    // A fresh connection, as the searcher has: nothing of the build in its cache.
    Index::Database reader;
    reader.OpenForReading(data + "/index.sqlite");
    std::printf("%-22s %6s %10s %10s\n", "query", "hits", "first_ms", "whole_ms");
    // "图集 417 第 3 页" matches a page header only when there are at least 418 atlases, as with the
    // default 100000 pages; the last query is meant to find nothing.
    for (const char* q : {"KZ-12", "柱平法 KZ-3", "锚固长度 WKL-60", "图集 417 第 3 页", "节点 7", "梁", "不存在的编号"}) {
        std::vector<double> firsts, wholes;
        int hits = 0;
        // Five rounds are run and sorted, and index 2 is their median, which keeps one cold or
        // disturbed round out of the figure.
        for (int round = 0; round < 5; ++round) {
            QElapsedTimer clock;
            clock.start();
            double first = -1;
            hits = 0;
            Index::RunContentQuery(reader, QString::fromUtf8(q), Index::kMaxHits, [&](std::vector<Index::ContentHit>&& h) {
                // This is the time until the first batch of hits; when no batch comes, first stays
                // -1 and the whole time is used instead.
                if (first < 0) first = clock.nsecsElapsed() / 1e6;
                hits += static_cast<int>(h.size());
            });
            const double whole = clock.nsecsElapsed() / 1e6;
            firsts.push_back(first < 0 ? whole : first);
            wholes.push_back(whole);
        }
        std::sort(firsts.begin(), firsts.end());
        std::sort(wholes.begin(), wholes.end());
        std::printf("%-22s %6d %10.1f %10.1f\n", q, hits, firsts[2], wholes[2]);
    }
    reader.Close();
    db.Close();
    fs::remove_all(data);
    return 0;
}

// argc and argv here are only the PDF files. The copies and an empty ZXData.ini make a run folder
// whose atlases are exactly those files.
int Stall(int argc, char** argv) {
    const std::string data = TempFolder();
    fs::create_directories(data + "/" + Index::kOnlineFolder);
    fs::create_directories(data + "/" + Index::kLocalFolder);
    for (int i = 0; i < argc; ++i)
        fs::copy_file(argv[i], data + "/" + Index::kOnlineFolder + "/atlas" + std::to_string(i) + ".pdf");
    QFile(QString::fromStdString(data + "/ZXData.ini")).open(QIODevice::WriteOnly);
    Ui::LoadPdfViewerComponent(QCoreApplication::applicationDirPath());
    Platform::SetRunDirectory(Platform::Utf8ToTextLossless(data));
    App::Globals globals;
    int result = 0;
    {
        App::MainWindow window(globals);
        window.StartUp();
        window.show();
        Index::ContentIndex& index = *window.ContentSearch().ContentIndexOrNull();
        window.ContentSearch().Enter();
        auto* field = window.findChild<QLineEdit*>(QStringLiteral("内容搜索框"));
        // A tick every 5 ms on the window thread; the longest gap is its longest stall.
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed();
        double longest = 0;
        QTimer ticker;
        ticker.setInterval(5);
        // With a 5 ms interval a gap near 5 ms is normal, and anything longer is time the window
        // thread spent on other work.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, (now - last) / 1e6);
            last = now;
        });
        // The user types on while the index grows: each query answers on the window thread.
        const QStringList queries{QStringLiteral("KZ"), QStringLiteral("KZ-1"), QStringLiteral("Sheet 1"),
                                  QStringLiteral("notes"), QStringLiteral("Grade")};
        int typed = 0;
        QTimer typer;
        typer.setInterval(200);
        // Every 200 ms the next of the five queries goes into the field, cycling through them;
        // typed counts how many were set.
        QObject::connect(&typer, &QTimer::timeout, [&] { field->setText(queries[typed++ % queries.size()]); });
        QTest::qWait(500);  // start-up done
        std::fprintf(stderr, "ticks start\n");
        // last is reset just before the ticker starts, so the 500 ms start-up wait is not counted
        // as a stall.
        last = clock.nsecsElapsed();
        ticker.start();
        typer.start();
        QElapsedTimer indexing;
        indexing.start();
        const bool done = QTest::qWaitFor([&] {
            const auto& s = index.CurrentStatus();
            return s.available && s.files == argc && s.done == s.files && !s.indexing;
        }, 600000);
        ticker.stop();
        typer.stop();
        std::printf("indexed %d files in %.1f s (%s); %d queries typed meanwhile\n", argc, indexing.elapsed() / 1000.0,
                    done ? "done" : "timed out", typed);
        std::printf("longest window-thread stall while indexing (goal <= 50 ms): %.1f ms\n", longest);
        result = done ? 0 : 1;
    }
    fs::remove_all(data);
    return result;
}

}  // namespace

// With TAVRIN_BENCH_SLOW_EVENTS=<ms>, names every event that holds the window thread that
// long, and what received it.
class TracingApplication : public QApplication {
public:
    using QApplication::QApplication;
    // The threshold is read once. When it is unset or not positive, events pass straight through
    // with no timing.
    bool notify(QObject* receiver, QEvent* event) override {
        static const int threshold = qEnvironmentVariableIntValue("TAVRIN_BENCH_SLOW_EVENTS");
        if (threshold <= 0) return QApplication::notify(receiver, event);
        QElapsedTimer clock;
        clock.start();
        const int type = event->type();
        const bool result = QApplication::notify(receiver, event);
        // The start point is set on the first traced event, so "at" times count from then, not
        // from program start.
        static QElapsedTimer sinceStart;
        if (!sinceStart.isValid()) sinceStart.start();
        if (clock.elapsed() >= threshold)
            std::fprintf(stderr, "slow event %d to %s \"%s\" at %lld ms: %lld ms\n", type, receiver->metaObject()->className(),
                         receiver->objectName().toUtf8().constData(), static_cast<long long>(sinceStart.elapsed()),
                         static_cast<long long>(clock.elapsed()));
        return result;
    }
};

// Every mode runs inside a TracingApplication. Modes that take arguments get argc - 2 and argv +
// 2, only the words after the mode; --query defaults to 100000 pages; anything else prints usage
// and exits with 64.
int main(int argc, char** argv) {
    TracingApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--make-drawing" && argc > 3) return MakeDrawing(argv[2], std::atoi(argv[3]));
    if (mode == "--index" && argc > 2) return IndexOne(argv[2]);
    if (mode == "--query") return Query(argc > 2 ? std::atoi(argv[2]) : 100000);
    if (mode == "--stall" && argc > 2) return Stall(argc - 2, argv + 2);
    if (mode == "--time" && argc > 2) return Time(argc - 2, argv + 2);
    std::fprintf(stderr, "usage: see the head of IndexBench.cpp\n");
    return 64;
}
