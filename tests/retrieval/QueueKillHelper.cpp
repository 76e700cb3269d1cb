// Asks for three atlas downloads, one at a time, keeping the queue in a record, and runs
// until it is killed; the queue test kills it with SIGKILL in the middle of the first.
#include <QCoreApplication>
#include <cstdio>
#include <string>

#include "download/DownloadTaskList.h"
#include "retrieval/AtlasDownloads.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <server root> <folder>\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    const std::string root = argv[1];
    const std::string folder = argv[2];
    Download::DownloadTaskList tasks;
    Retrieval::AtlasDownloadsSettings settings;
    settings.maxRunning = 1;
    settings.downloadOptions.writeMode = Download::WriteMode::Resumable;
    settings.queueRecordPath = folder + "/" + Retrieval::kQueueRecordFileName;
    settings.resolve = [root](const Text& link) {
        const std::string n = link.substr(link.rfind('-') + 1);
        return Retrieval::ResolvedAtlas{root + "/" + n, n + ".pdf"};
    };
    Retrieval::AtlasDownloads* downloads = nullptr;
    Retrieval::AtlasDownloads manager(
        tasks, settings,
        Retrieval::AtlasDownloadsEvents{.resolved = [&downloads, folder](const Text& link,
                                                                         const Retrieval::ResolvedAtlas& resolved) {
            downloads->Enqueue(link, resolved.directLink, folder + "/" + resolved.fileName);
        }});
    downloads = &manager;
    for (const char* link : {"link-1", "link-2", "link-3"}) manager.Resolve(link);
    return app.exec();
}
