// Saves one of the program's files over and over, alternating between two contents, until
// it is killed. The crash-consistency test kills it at random moments and looks at what
// is left on disk.
//
//   crash_saver library <folder>     Data.ini through the local library's file writer
//   crash_saver catalogue <folder>   ZXData.ini through the catalogue refresh, the new file
//                                    fetched by the download engine from a local server
// The contents are the ones CrashContents.h describes; the first save writes version B
// over the A the test put there.
#include <unistd.h>
#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <optional>

#include "catalogue/CatalogueRefresh.h"
#include "download/DownloadTaskList.h"
#include "faults/CrashContents.h"
#include "faults/FaultServer.h"
#include "library/LibraryFile.h"
#include "platform/MessageBox.h"
#include "model/TreeModel.h"

namespace {

// Tells the test (on standard output) that the saves begin now, so that its kill delays
// count from here and not from a process start that a loaded machine makes slow.
void SayReady() {
    const char ready = 'R';
    (void)!::write(1, &ready, 1);
}

int SaveLibrary(const Text& folder) {
    const Text path = folder + "/Data.ini";
    const auto versions = {Faults::LibraryRecords(1), Faults::LibraryRecords(0)};
    SayReady();
    for (;;)
        for (const auto& records : versions)
            if (!Library::WriteLibraryFile(path, records)) return 2;
}

int ReplaceCatalogue(const Text& folder) {
    // Two servers, one per version, both giving their whole body (no fault on this path).
    Faults::FaultServer serverA(Faults::Fault::LongBody, Faults::CatalogueBytes(0));
    Faults::FaultServer serverB(Faults::Fault::LongBody, Faults::CatalogueBytes(1));
    Platform::SetMessageHandler([](const Text&) {});
    Download::DownloadTaskList tasks;
    // The shell's fetch: the new catalogue lands under its name only when whole.
    Catalogue::CatalogueFetch fetch(folder, Catalogue::DownloadsOn(tasks));
    SayReady();
    for (int round = 1;; ++round) {
        fetch.SetUrl((round % 2 ? serverB : serverA).Url("/ZXData.ini"));
        std::optional<Catalogue::FetchEnd> end;
        if (!fetch.Start([&end](Catalogue::FetchEnd e) { end = e; })) return 3;
        while (!end) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (end != Catalogue::FetchEnd::Arrived) return 3;
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) return 1;
    if (std::strcmp(argv[1], "library") == 0) return SaveLibrary(argv[2]);
    if (std::strcmp(argv[1], "catalogue") == 0) return ReplaceCatalogue(argv[2]);
    return 1;
}
