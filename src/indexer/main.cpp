// tavrin-indexer <data folder>: reads the pending atlases of the content index in the
// data folder one by one and stores their page texts, until none is left.
//
// It tells the program where it is on its standard output, one line each:
//   FILE <id>        starts on a file (a crash or hang from here on is that file's)
//   PAGE <id> <n>    starts on page n (0-based): the program's watchdog restarts
//   DONE <id>        the file is stored (or recorded unreadable)
//   FAIL <id>        the index could not be written; the helper ends with status 2
//   IDLE             nothing left; it ends with status 0
#include <QCoreApplication>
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
#include "indexer/PageTextReader.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tavrin-indexer <data folder>\n");
        return 64;
    }
    // Whoever started it: the window and the viewer come first.
    if (::getpriority(PRIO_PROCESS, 0) < 10) ::setpriority(PRIO_PROCESS, 0, 15);
    QCoreApplication app(argc, argv);
    const std::string dataFolder = argv[1];
    Index::Database db;
    // The program makes and repairs the index; the helper only writes into a good one.
    if (db.Open(dataFolder + "/" + Index::kIndexFileName, false) == Index::Database::Opened::Failed) {
        std::fprintf(stderr, "tavrin-indexer: no index: %s\n", db.Error().toLocal8Bit().constData());
        return 2;
    }
    while (const std::optional<Index::PendingFile> file = Index::NextPendingFile(db)) {
        const std::string id = std::to_string(file->id);
        Say("FILE " + id);
        ActOutFault(file->path);
        const std::string path = dataFolder + "/" + file->path.toStdString();
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::optional<std::vector<QString>> pages;
        if (fd >= 0) {
            pages = Indexer::ReadPageTexts(fd, [&id](int page) { Say("PAGE " + id + " " + std::to_string(page)); });
            ::close(fd);
        }
        const Index::StoreResult stored = pages ? Index::StorePages(db, *file, *pages) : Index::MarkUnreadable(db, *file);
        if (stored == Index::StoreResult::Failed) {
            Say("FAIL " + id);
            std::fprintf(stderr, "tavrin-indexer: cannot write the index: %s\n", db.Error().toLocal8Bit().constData());
            return 2;
        }
        Say("DONE " + id);
    }
    Say("IDLE");
    return 0;
}
