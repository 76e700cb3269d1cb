// What a start-up costs the window thread to take up a kept download queue
// (DownloadQueue.txt: read, parse, every link asked to resolve again) and to read the atlas
// records (AtlasRecords.ini), at 4,000 and at 40,000 entries. Reading must grow in step with
// the entries: the ratio of the two sizes' times is printed (goal: 10x entries <= 12x time),
// beside `wc -l` and `sort` reading the same files in the same run.
//
//     build/bench/queue_read_bench [runs]
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "download/DownloadTaskList.h"
#include "net/Stop.h"
#include "platform/FileSystem.h"
#include "retrieval/AtlasDownloads.h"
#include "retrieval/AtlasRecords.h"

namespace {

// Processor time, not wall time: the build machine is shared, and a run of half a second is
// always interrupted by other work where one of a millisecond rarely is, which would make
// the larger sizes look slower than they are.
double ThreadCpuMs() {
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double ChildrenCpuMs() {
    rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double BestMs(int runs, const std::function<void()>& run, const std::function<double()>& clock = ThreadCpuMs) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const double start = clock();
        run();
        best = std::min(best, clock() - start);
    }
    return best;
}

// Share links and paths as long as the real ones.
std::string Link(int n) { return "https://share.example.com/i" + std::to_string(1000000 + n) + "abcdef"; }
std::string Path(int n) { return "/home/user/.local/share/tavrin/\xCD\xF8\xC2\xE7\xCF\xC2\xD4\xD8PDF/" + std::to_string(n) + ".pdf"; }

void WriteQueue(const std::string& path, int entries) {
    std::vector<Retrieval::KeptAtlas> kept;
    for (int n = 0; n < entries; ++n)
        kept.push_back({Link(n), "https://dl.example.com/file/?" + std::to_string(n) + "token", Path(n)});
    Platform::WriteFileAtomically(path, Retrieval::SerializeKeptQueue(kept));
}

void WriteRecords(const std::string& path, int entries) {
    std::vector<Retrieval::AtlasRecord> records;
    for (int n = 0; n < entries; ++n) {
        records.push_back({.link = Link(n),
                           .shareName = std::to_string(n) + " \xCD\xBC\xBC\xAF.pdf",
                           .catalogueName = std::to_string(n) + " \xCD\xBC\xBC\xAF",
                           .downloadedAt = std::chrono::sys_seconds(std::chrono::seconds(1700000000 + n)),
                           .cataloguePlace = "\xB1\xEA\xD7\xBC\x1F" + std::to_string(n)});
    }
    Platform::WriteFileAtomically(path, Retrieval::SerializeAtlasRecords(records));
}

struct Figures {
    double parseQueue = 0;
    double restoreQueue = 0;
    double readRecords = 0;
    double wc = 0;
    double sort = 0;
};

Figures Measure(const std::string& folder, int entries, int runs) {
    const std::string queue = folder + "/" + Retrieval::kQueueRecordFileName;
    const std::string records = Retrieval::AtlasRecords::PathIn(folder);
    WriteQueue(queue, entries);
    WriteRecords(records, entries);
    Figures f;
    f.parseQueue = BestMs(runs, [&] {
        Bytes bytes;
        Platform::ReadWholeFile(queue, bytes);
        if (Retrieval::ParseKeptQueue(bytes).size() != static_cast<std::size_t>(entries)) std::abort();
    });
    // The queue taken up as a start does: each link asked to resolve again (three run, the
    // rest wait; the resolves here wait until they are stopped, so the figure is the window
    // thread's part alone). The record is left as it was: nothing is written meanwhile.
    f.restoreQueue = BestMs(runs, [&] {
        Download::DownloadTaskList tasks;
        Retrieval::AtlasDownloadsSettings settings;
        settings.queueRecordPath = queue;
        settings.resolve = [](const Text&) {
            while (!Net::StopRaised()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return Retrieval::ResolvedAtlas{};
        };
        Retrieval::AtlasDownloads downloads(tasks, settings, {});
        if (downloads.Restore().size() != static_cast<std::size_t>(entries)) std::abort();
        downloads.CancelAll();
    });
    f.readRecords = BestMs(runs, [&] {
        const Retrieval::AtlasRecords read(records);
        if (read.All().size() != static_cast<std::size_t>(entries)) std::abort();
    });
    const std::string both = "'" + queue + "' '" + records + "'";
    // The peers' own processor time (the shell that starts them included).
    f.wc = BestMs(
        runs, [&] { if (std::system(("wc -l " + both + " > /dev/null").c_str()) != 0) std::abort(); },
        ChildrenCpuMs);
    f.sort = BestMs(
        runs,
        [&] { if (std::system(("LC_ALL=C sort --parallel=1 " + both + " > /dev/null").c_str()) != 0) std::abort(); },
        ChildrenCpuMs);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    // Freed memory stays with the process between runs, as in a program that reads these
    // files once: otherwise every run of the larger sizes pays the first touch of each page
    // again (the system hands large blocks back at once, small ones stay), which on this
    // virtual machine costs more than the reading itself. TAVRIN_BENCH_COLD_HEAP keeps the
    // allocator's defaults.
    if (!std::getenv("TAVRIN_BENCH_COLD_HEAP")) {
        ::mallopt(M_MMAP_THRESHOLD, 1 << 30);
        ::mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    }
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char folder[] = "/tmp/tavrin-queue-bench-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    const Figures small = Measure(folder, 4000, runs);
    const Figures large = Measure(folder, 40000, runs);
    const Figures huge = Measure(folder, 400000, std::max(1, runs / 2));
    std::printf("best of %d runs, processor ms  4,000     40,000   400,000   ratio 4k-40k  40k-400k (goal <= 12)\n",
                runs);
    const auto row = [](const char* what, double a, double b, double c) {
        std::printf("%-28s %8.2f %9.2f %9.2f %10.1f %9.1f\n", what, a, b, c, b / a, c / b);
    };
    row("queue read and parsed", small.parseQueue, large.parseQueue, huge.parseQueue);
    row("queue taken up (Restore)", small.restoreQueue, large.restoreQueue, huge.restoreQueue);
    row("records read", small.readRecords, large.readRecords, huge.readRecords);
    row("wc -l of both files", small.wc, large.wc, huge.wc);
    row("sort of both files", small.sort, large.sort, huge.sort);
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
    return 0;
}
