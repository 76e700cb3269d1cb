// Downloads one URL into one target in the resumable mode and waits for the end; the
// resume test kills this process in the middle of the transfer.
#include <cstdio>

#include "download/HttpDownloader.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <url> <target>\n", argv[0]);
        return 2;
    }
    Download::HttpDownloader downloader;
    Download::CompletionEvent completion;
    Download::DownloadOptions options;
    options.writeMode = Download::WriteMode::Resumable;
    downloader.Start(argv[1], argv[2], std::nullopt, 1, completion, options);
    completion.Wait();
    downloader.Stop();
    return downloader.Outcome() == Download::DownloadOutcome::Completed ? 0 : 1;
}
