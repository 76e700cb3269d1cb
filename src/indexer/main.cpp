// tavrin-indexer <data folder> [budget]: reads the pending atlases of the content index in
// the data folder one by one and stores their page texts, until none is left. The budget
// of one file is given as ReadBudget::ToArguments writes it.
//
// It tells the program where it is on its standard output, one line each:
//   FILE <id>        starts on a file (a crash or hang from here on is that file's)
//   PAGE <id> <n>    starts on page n (0-based): the program's watchdog restarts
//   DONE <id>        the file is stored (or recorded unreadable)
//   TURN <id>        its turn is over: stored as far as it was read, the others come first
//   FAIL <id>        the index could not be written; the helper ends with status 2
//   IDLE             nothing left; it ends with status 0
//
// Pages are stored in batches as they are read, so a helper ended mid-file (by the
// program's end, or a crash) goes on after the last batch the next time.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "index/IndexDatabase.h"
#include "index/PageStore.h"
#include "index/ReadBudget.h"
#include "index/TextForm.h"
#include "indexer/PageTextReader.h"
#include "platform/Sanitized.h"

namespace {

// A batch is stored when it has this many pages, this much text, or has waited this long.
constexpr std::size_t kBatchPages = 64;
constexpr std::int64_t kBatchBytes = 4 * 1024 * 1024;
constexpr qint64 kBatchMs = 1000;

void Say(const std::string& line) {
    const std::string out = line + "\n";
    (void)!::write(STDOUT_FILENO, out.data(), out.size());
}

// For the tests of the program's side: TAVRIN_INDEXER_FAULT="crash:<part of a name>" or
// "hang:<part of a name>" makes the helper crash or hang on such a file, as the PDF engine
// might on a damaged one.
void ActOutFault(const QByteArray& path) {
    const char* asked = std::getenv("TAVRIN_INDEXER_FAULT");
    if (!asked) return;
    const QByteArray fault(asked);
    const qsizetype colon = fault.indexOf(':');
    if (colon < 0 || !path.contains(fault.mid(colon + 1))) return;
    if (fault.left(colon) == "crash") std::abort();
    if (fault.left(colon) == "hang")
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

constexpr bool kSanitized = Platform::kSanitizedBuild;

// The PDF engine builds a page's whole text before any of it can be cut: a page that draws
// millions of characters would take the memory of the machine. Past the limit an
// allocation fails and the helper ends on that file, which the program then records
// unreadable. (A sanitizer's shadow memory is data too: no limit under one.)
void LimitMemory(std::int64_t bytes) {
    if (kSanitized) return;
    const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    ::setrlimit(RLIMIT_DATA, &limit);
}

enum class Outcome { Done, Turn, Failed };

Outcome ReadFile(Index::Database& db, Index::PendingFile file, const std::string& dataFolder,
                 const Index::ReadBudget& budget) {
    const std::string id = std::to_string(file.id);
    QElapsedTimer clock;
    clock.start();
    const std::int64_t spentBefore = file.spentMs;
    auto spent = [&] { return spentBefore + clock.elapsed(); };

    const std::string path = dataFolder + "/" + file.path.toStdString();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Indexer::PageTextReader reader;
    const bool opened = fd >= 0 && reader.Open(fd);
    auto conclude = [&](Index::StoreResult stored) {
        if (fd >= 0) ::close(fd);
        return stored == Index::StoreResult::Failed ? Outcome::Failed : Outcome::Done;
    };
    if (!opened) return conclude(Index::MarkUnreadable(db, file, QStringLiteral("无法打开")));

    const int count = reader.PageCount();
    const int end = std::min({count, budget.filePages, Index::kMaxPages + 1});
    QString overBudget;
    bool turnOver = false;  // it is the other files' turn; this one stays pending
    if (spent() >= budget.fileMilliseconds)
        overBudget = QStringLiteral("读取超过 %1 秒").arg(budget.fileMilliseconds / 1000.0);

    Index::PageBatch batch{file.pagesStored, {}, file.textBytes, spent()};
    QElapsedTimer sinceBatch;
    sinceBatch.start();
    Index::StoreResult stored = Index::StoreResult::Stored;
    auto flush = [&] {
        if (batch.texts.empty() || stored != Index::StoreResult::Stored) return;
        batch.spentMs = spent();
        stored = Index::StoreBatch(db, file, batch);
        batch.firstPage = file.pagesStored;
        batch.texts.clear();
        sinceBatch.restart();
    };
    Indexer::PageTextReader::End ended = Indexer::PageTextReader::End::Stopped;
    if (overBudget.isEmpty()) {
        ended = reader.Read(
            file.pagesStored, end, static_cast<std::size_t>(budget.pageTextBytes),
            [&id](int page) { Say("PAGE " + id + " " + std::to_string(page)); },
            [&](int, std::string&& raw) {
                QByteArray text = Index::StoredForm(QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()))).toUtf8();
                // Folding may lengthen a text (a ligature, a squared unit): cut it again.
                std::string cut = text.toStdString();
                Indexer::CutUtf8(cut, static_cast<std::size_t>(budget.pageTextBytes));
                text = QByteArray::fromStdString(cut);
                if (batch.textBytes + text.size() > budget.fileTextBytes) {
                    overBudget = QStringLiteral("文字超过 %1 MB").arg(budget.fileTextBytes / (1024.0 * 1024.0));
                    return false;
                }
                batch.textBytes += text.size();
                batch.texts.push_back(std::move(text));
                if (batch.texts.size() >= kBatchPages || batch.textBytes - file.textBytes >= kBatchBytes ||
                    sinceBatch.elapsed() >= kBatchMs)
                    flush();
                if (stored != Index::StoreResult::Stored) return false;
                if (spent() >= budget.fileMilliseconds) {
                    overBudget = QStringLiteral("读取超过 %1 秒").arg(budget.fileMilliseconds / 1000.0);
                    return false;
                }
                if (clock.elapsed() >= budget.turnMilliseconds) {
                    turnOver = true;
                    return false;
                }
                return true;
            });
    }
    flush();
    // Changed or gone while it was read (it comes again), or the index cannot be written.
    if (stored != Index::StoreResult::Stored) return conclude(stored);
    if (ended == Indexer::PageTextReader::End::Damaged)
        return conclude(Index::MarkUnreadable(db, file, QStringLiteral("读取时出错")));
    if (!overBudget.isEmpty()) return conclude(Index::MarkUnreadable(db, file, overBudget));
    if (turnOver) {
        conclude(Index::StoreResult::Stored);
        return Outcome::Turn;
    }
    if (end < count && file.pagesStored >= end)
        return conclude(Index::MarkUnreadable(db, file, QStringLiteral("超过 %1 页").arg(end)));
    return conclude(Index::FinishFile(db, file, count));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tavrin-indexer <data folder> [--file-ms=N] [--turn-ms=N] [--file-pages=N] [--page-text=N] "
                             "[--file-text=N] [--memory=N]\n");
        return 64;
    }
    // Whoever started it: the window and the viewer come first.
    if (::getpriority(PRIO_PROCESS, 0) < 10) ::setpriority(PRIO_PROCESS, 0, 15);
    QCoreApplication app(argc, argv);
    const std::string dataFolder = argv[1];
    const Index::ReadBudget budget = Index::ReadBudget::FromArguments(QCoreApplication::arguments().mid(2));
    Index::Database db;
    // The program makes and repairs the index; the helper only writes into a good one.
    if (db.Open(dataFolder + "/" + Index::kIndexFileName, false) == Index::Database::Opened::Failed) {
        std::fprintf(stderr, "tavrin-indexer: no index: %s\n", db.Error().toLocal8Bit().constData());
        return 2;
    }
    LimitMemory(budget.memoryBytes);
    while (const std::optional<Index::PendingFile> file = Index::NextPendingFile(db)) {
        const std::string id = std::to_string(file->id);
        Say("FILE " + id);
        ActOutFault(file->path);
        const Outcome outcome = ReadFile(db, *file, dataFolder, budget);
        if (outcome == Outcome::Failed) {
            Say("FAIL " + id);
            std::fprintf(stderr, "tavrin-indexer: cannot write the index: %s\n", db.Error().toLocal8Bit().constData());
            return 2;
        }
        if (outcome == Outcome::Turn) {
            Say("TURN " + id);
            continue;
        }
        // What an earlier version of the file had beyond its new pages.
        db.GiveBackSpace();
        Say("DONE " + id);
    }
    Say("IDLE");
    return 0;
}
