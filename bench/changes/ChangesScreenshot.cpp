// Takes the pictures of what a refresh changed, for the README: the main window on the
// emulator's sample catalogue refreshed to a changed one served by the local emulator (the
// "新" tags and the line over the tree), and the window of 菜单 > 目录变化….
//   changes_screenshot <main.png> <changes.png> <ZXData.ini>
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "ServiceEmulator.h"
#include "app/CatalogueChangesWindow.h"
#include "app/CatalogueHooks.h"
#include "app/Globals.h"
#include "app/MainWindow.h"
#include "app/ProgramSetup.h"
#include "catalogue/CatalogueChanges.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/ProfileFile.h"
#include "platform/RunDirectory.h"
#include "ui/PdfViewerComponent.h"

namespace {

int Fail(const char* what) {
    std::fprintf(stderr, "changes_screenshot: %s\n", what);
    return 1;
}

Text Gbk(const char* utf8) { return Platform::Utf8ToTextLossless(utf8); }

// The sample catalogue as a later version of it: one atlas re-linked, one renamed, one
// gone and two new ones. New entries go at the end; a parent number counts the items as
// they stand when the entry is added, so the first new atlas moves 混凝土结构 from 13 to 14.
Bytes ChangedCatalogue(const Bytes& sample) {
    Platform::ProfileFile file;
    file.Parse(sample);
    const Text key = "test";
    const Text link = file.String("11", key);
    file.SetValue("11", key, link.substr(0, link.size() - 1) + "Z");  // 15J401 钢梯, another link
    const Text renamed = file.String("8", key);
    file.SetValue("8", key, Gbk("16J607 建筑节能门窗（2020年版）") + renamed.substr(renamed.find("@@")));
    // The last entry, 12系列建筑标准设计图集（合订本）, is dropped for the first new one.
    file.SetValue("36", key, Gbk("22J403-1 楼梯 栏杆 栏板（2022年版）@@9%%http://127.0.0.1:18081/iN3wStair22"));
    file.SetValue("37", key, Gbk("22G101-1 混凝土结构施工图平面整体表示方法制图规则和构造详图（2022年版）@@14%%"
                                 "http://127.0.0.1:18081/iN3wFrame22"));
    return file.Serialize();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <main.png> <changes.png> <ZXData.ini>\n", argv[0]);
        return 2;
    }
    App::UseChineseFont();
    // Nobody is there to close the refresh's message.
    Platform::SetMessageHandler([](const Text&) {});
    if (!Ui::LoadPdfViewerComponent(QCoreApplication::applicationDirPath()).loaded)
        return Fail("cannot load the viewer component");
    Bytes sample;
    if (!Platform::ReadWholeFile(argv[3], sample) || sample.empty()) return Fail("cannot read the catalogue");

    Emulator::Options options;
    options.serverPort = options.sharePort = options.pushPort = 0;
    options.shareTlsPort = -1;
    Emulator::ServiceEmulator emulator(options);
    if (!emulator.Start()) return Fail(emulator.StartFailure().c_str());
    emulator.SetCatalogue(ChangedCatalogue(sample));

    QTemporaryDir run;
    if (!run.isValid()) return Fail("cannot make a run folder");
    const Text runDirectory = Platform::FromQString(run.path());
    if (!Platform::WriteFileAtomically(runDirectory + "/ZXData.ini", sample)) return Fail("cannot write the catalogue");
    Platform::SetRunDirectory(runDirectory);

    App::Globals globals;
    App::MainWindow window(globals);
    App::CatalogueFetchOf(window).SetUrl("http://" + emulator.ServerHost() + "/ZXData.ini");
    window.StartUp();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return Fail("the window was never shown");
    App::RefreshCatalogue(window);
    if (!QTest::qWaitFor([&] { return !App::LastCatalogueChanges(window).Empty(); }, 20000))
        return Fail("the refresh brought no changes");
    QTest::qWait(500);
    if (!window.grab().save(QString::fromLocal8Bit(argv[1]))) return Fail("cannot write the main picture");

    App::OpenCatalogueChangesWindow(window);
    App::CatalogueChangesWindow* changes = App::FindCatalogueChangesWindow(window);
    if (!changes || !QTest::qWaitForWindowExposed(changes)) return Fail("the changes window was never shown");
    QTest::qWait(300);
    if (!changes->grab().save(QString::fromLocal8Bit(argv[2]))) return Fail("cannot write the changes picture");
    return 0;
}
