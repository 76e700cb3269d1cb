// Downloads one URL into one file through the program's download engine, the way an
// atlas is fetched (a background task with a progress routine), and waits for the end.
// Usage: download_bench_client <url> <target>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "download/DownloadTaskList.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <url> <target>\n", argv[0]);
        return 2;
    }
    std::atomic<int> reports{0};
    std::atomic<long long> received{0};
    {
        Download::DownloadTaskList tasks;
        Download::StartDownload(
            tasks, argv[1], argv[2],
            [&](const Download::ProgressReport& report) {
                ++reports;
                received = report.received;
            },
            Download::kAtlasTaskId);
        tasks.WaitUntilEmpty(std::chrono::hours(1));
    }
    std::printf("reports=%d received=%lld\n", reports.load(), received.load());
    return 0;
}
