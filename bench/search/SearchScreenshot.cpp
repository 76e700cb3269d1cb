// Takes the picture of the online tree filtered by a search, for the README: the main
// window on the emulator's sample catalogue, the query typed into the search field.
//   search_screenshot <out.png> <ZXData.ini> <query>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "app/Globals.h"
#include "app/MainWindow.h"
#include "platform/CodePage.h"
#include "platform/RunDirectory.h"
#include "ui/PdfViewerComponent.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <out.png> <ZXData.ini> <query>\n", argv[0]);
        return 2;
    }
    QTemporaryDir run;
    if (!run.isValid() || !QFile::copy(QString::fromLocal8Bit(argv[2]), run.filePath(QStringLiteral("ZXData.ini")))) {
        std::fprintf(stderr, "cannot prepare a run folder\n");
        return 1;
    }
    // One atlas already downloaded, so both presence marks show.
    QDir(run.path()).mkpath(QStringLiteral("网络下载PDF"));
    QFile downloaded(run.filePath(QString::fromUtf8(
        "网络下载PDF/16G101-2 混凝土结构施工图平面整体表示方法制图规则和构造详图（现浇混凝土板式楼梯）.pdf")));
    downloaded.open(QIODevice::WriteOnly);
    downloaded.close();
    Platform::SetRunDirectory(Platform::FromQString(run.path()));
    if (!Ui::LoadPdfViewerComponent(QCoreApplication::applicationDirPath()).loaded) {
        std::fprintf(stderr, "cannot load the viewer component\n");
        return 1;
    }
    App::Globals globals;
    App::MainWindow window(globals);
    window.StartUp();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the window was never shown\n");
        return 1;
    }
    window.SearchField()->setFocus();
    QTest::keyClicks(window.SearchField(), QString::fromUtf8(argv[3]));
    QTest::qWait(500);
    if (!window.grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
