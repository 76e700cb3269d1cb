// Takes the picture of atlases downloading beside the user, for the README: the main
// window on the emulator's sample catalogue, one atlas already on disk opened in the
// viewer, then two atlases selected in turn while the emulator sends slowly, so
// both show their download icon in the tree and the bar and status follow the second.
//   online_screenshot <out.png> <ZXData.ini>
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "SamplePdf.h"
#include "ServiceEmulator.h"
#include "app/Globals.h"
#include "app/MainWindow.h"
#include "app/OnlineAtlasHooks.h"
#include "app/ProgramSetup.h"
#include "model/PdfViewer.h"
#include "model/TreeModel.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/RunDirectory.h"
#include "retrieval/OnlineAtlas.h"
#include "retrieval/ShareLinkResolver.h"
#include "ui/PdfViewerComponent.h"
#include "ui/TreeView.h"

namespace {

// Items of the sample catalogue: 12G614-1 (on disk, shown), 04S206 (thick, several MB,
// downloading for a minute) and 14D504 (made thicker here, so it still downloads when the
// picture is taken; selected).
constexpr std::int32_t kShownItem = 21;
constexpr std::int32_t kFirstDownload = 23;
constexpr std::int32_t kSecondDownload = 28;
constexpr char kSecondShareId[] = "iwmZ3fl8sXy";
constexpr std::size_t kRateBytesPerSecond = 64 * 1024;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

QByteArray ReadFile(const char* path) {
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int Fail(const char* what) {
    std::fprintf(stderr, "online_screenshot: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <out.png> <ZXData.ini>\n", argv[0]);
        return 2;
    }
    App::UseChineseFont();
    if (!Ui::LoadPdfViewerComponent(QCoreApplication::applicationDirPath()).loaded)
        return Fail("cannot load the viewer component");

    Emulator::Options options;
    options.serverPort = options.sharePort = options.pushPort = 0;
    options.shareTlsPort = -1;
    options.domScheme = "http";
    options.rateBytesPerSecond = kRateBytesPerSecond;
    Emulator::ServiceEmulator emulator(options);
    if (!emulator.Start()) return Fail(emulator.StartFailure().c_str());
    // The sample catalogue names the service at its usual port; this one listens elsewhere.
    std::string catalogue = ReadFile(argv[2]).toStdString();
    if (catalogue.empty()) return Fail("cannot read the catalogue");
    const std::string usual = "http://127.0.0.1:18081/";
    for (auto at = catalogue.find(usual); at != std::string::npos; at = catalogue.find(usual, at))
        catalogue.replace(at, usual.size(), emulator.ShareRoot());
    emulator.AddSharesFromCatalogue(catalogue);
    Emulator::Share second;
    second.fileName = "14D504 接地装置安装.pdf";
    second.pdf = Emulator::MakeSamplePdf("14D504", 9, 60);
    emulator.AddShare(kSecondShareId, second);

    QTemporaryDir run;
    if (!run.isValid()) return Fail("cannot make a run folder");
    const Text runDirectory = Platform::FromQString(run.path());
    if (!Platform::WriteFileAtomically(runDirectory + "/ZXData.ini", catalogue))
        return Fail("cannot write the catalogue");
    Platform::SetRunDirectory(runDirectory);

    App::Globals globals;
    globals.shareService.root = emulator.ShareRoot();
    App::MainWindow window(globals);
    window.StartUp();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return Fail("the window was never shown");
    Retrieval::OnlineAtlases& atlases = App::OnlineAtlasesOf(window);
    Model::TreeModel& tree = window.OnlineTree();
    if (tree.ItemCount() <= kSecondDownload) return Fail("the catalogue has too few items");

    // The atlas to show is on disk already under the name its share page gives.
    const Text label = tree.ItemText(kShownItem);
    const Text name = label.substr(label.find(']') + 1) + ".pdf";
    Platform::CreateFolder(Catalogue::DownloadFolder(runDirectory));
    if (!Platform::WriteFileAtomically(Retrieval::AtlasFilePath(runDirectory, name),
                                       Emulator::MakeSamplePdf("12G614-1", 5, 24)))
        return Fail("cannot write the atlas on disk");
    auto shownPages = [&] { return window.PdfViewer1().Widget()->property("pageCount").toInt(); };
    window.TreeBox1()->SelectByKeyboard(kShownItem);
    if (!WaitUntil([&] { return shownPages() > 0; },
                   std::chrono::seconds(20)))
        return Fail("the atlas on disk was not opened");
    QTest::qWait(1500);

    window.TreeBox1()->SelectByKeyboard(kFirstDownload);
    if (!WaitUntil([&] { return atlases.StateOfItem(kFirstDownload) == Retrieval::AtlasState::Downloading; },
                   std::chrono::seconds(20)))
        return Fail("the first atlas did not start downloading");
    QTest::qWait(1000);
    window.TreeBox1()->SelectByKeyboard(kSecondDownload);
    const Text* link = atlases.LinkOfItem(kSecondDownload);
    if (!WaitUntil(
            [&] {
                const auto report = atlases.Downloads().LastReport(*link);
                return report && report->fraction >= 0.4;
            },
            std::chrono::seconds(60)))
        return Fail("the second atlas made no progress");
    if (atlases.StateOfItem(kFirstDownload) != Retrieval::AtlasState::Downloading)
        return Fail("the first atlas is no longer downloading");
    if (atlases.StateOfItem(kSecondDownload) != Retrieval::AtlasState::Downloading)
        return Fail("the second atlas is no longer downloading");
    const bool saved = window.grab().save(QString::fromLocal8Bit(argv[1]));
    App::CloseOnlineAtlases(window);
    if (!saved) return Fail("cannot write the picture");
    return 0;
}
