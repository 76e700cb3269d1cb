#include <QApplication>
#include <cstdio>

#include "app/Globals.h"
#include "app/MainWindow.h"
#include "app/OnlineAtlasHooks.h"
#include "app/ProgramSetup.h"
#include "app/SingleInstance.h"
#include "catalogue/Catalogue.h"
#include "platform/FileSystem.h"
#include "platform/HeapPages.h"
#include "platform/RunDirectory.h"
#include "platform/MessageBox.h"
#include "platform/TerminationSignals.h"
#include "ui/PdfViewerComponent.h"

int main(int argc, char** argv) {
    // Before anything of size is allocated: a large catalogue then fills in few pages.
    Platform::UseLargeHeapPages();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavrin-atlas"));
    // Lets the desktop match the window with the installed menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.tavrin.AtlasManager"));
    App::UseChineseFont();
    App::InstallMessageBox();

    // A second start on the same data folder shows the window that is there and ends.
    const App::SingleInstance instance(QString::fromStdString(Platform::DiskPath(Platform::RunDirectory())));
    if (!instance.IsFirst()) {
        if (!instance.AskFirstToShow())
            std::fprintf(stderr, "tavrin-atlas: the program already runs on this data folder and did not answer\n");
        return 0;
    }

    // This copy alone writes the data folder now: what a write left there when an earlier
    // run died half-way is of no use to anyone.
    App::RemoveLeftTemporaries(Platform::RunDirectory());

    // The viewer component comes from the program's own folder (installed: its library
    // folder), before any window.
    const Ui::PdfViewerLoadResult viewer = Ui::LoadPdfViewerComponent(QCoreApplication::applicationDirPath());
    if (!viewer.loaded) {
        Platform::ShowMessage(App::MissingViewerMessage(viewer));
        return 1;
    }

    // Declared before the window so that it outlives it: the window's last handler
    // (saving the local library) still reads it.
    App::Globals globals;
    App::MainWindow window(globals);
    QObject::connect(&instance, &App::SingleInstance::ShowRequested, &window, [&window] { App::BringToFront(&window); });
    // A message box closed during start-up, before the main window is shown, must not
    // count as the last window closing.
    QApplication::setQuitOnLastWindowClosed(false);
    window.StartUp();
    window.show();
    QApplication::setQuitOnLastWindowClosed(true);
    App::SelectItemFromEnvironment(window);
    // Ending the session (or kill) closes the windows the usual way, so what the program
    // keeps on close is stored.
    const Platform::TerminationSignalWatch termination([] {
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });
    return QApplication::exec();
}
