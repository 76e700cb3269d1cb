// Downloads one URL into one file through the program's download engine, the way an
// atlas is fetched (a background task with a progress routine), and waits for the end.
// Usage: download_bench_client <url> <target> [resumable]
// With "resumable" the download writes target.part and its record and renames the whole
// file at the end, as an online atlas is fetched.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "download/DownloadTaskList.h"

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "resumable")) {
        std::fprintf(stderr, "usage: %s <url> <target> [resumable]\n", argv[0]);
        return 2;
    }
    Download::DownloadOptions options;
    if (argc == 4) options.writeMode = Download::WriteMode::Resumable;
    std::atomic<int> reports{0};
    std::atomic<long long> received{0};
    {
        Download::DownloadTaskList tasks;
        Download::StartDownload(tasks, {.url = argv[1],
                                        .targetPath = argv[2],
                                        .options = options,
                                        .taskId = Download::kAtlasTaskId,
                                        .progress = [&](const Download::ProgressReport& report) {
                                            ++reports;
                                            received = report.received;
                                        }});
        tasks.WaitUntilEmpty(std::chrono::hours(1));
    }
    std::printf("reports=%d received=%lld\n", reports.load(), received.load());
    return 0;
}
