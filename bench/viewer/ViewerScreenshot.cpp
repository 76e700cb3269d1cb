// Takes the viewer's pictures for the README: loads the component from its own folder,
// opens a PDF in a window of the main window's viewer size and saves
//   find    <out.png> <file.pdf> <text>   a search for <text> shortly after it started
//   outline <out.png> <file.pdf> <entry>  the side panel open on the outline, at the
//                                         page of the first top-level entry holding <entry>
// Used by scripts/screenshot-viewer.sh.
#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLibrary>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <cstdio>

#include "model/PdfViewer.h"
#include "platform/CodePage.h"

namespace {

void Wait(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: %s find|outline out.png file.pdf text\n", argv[0]);
        return 2;
    }
    QLibrary library(QDir(app.applicationDirPath()).filePath(QString::fromLatin1(Model::kPdfViewerLibraryName)));
    auto factory = reinterpret_cast<Model::PdfViewerFactory>(library.resolve(Model::kPdfViewerFactoryName));
    if (!factory) {
        std::fprintf(stderr, "cannot load the viewer: %s\n", qPrintable(library.errorString()));
        return 1;
    }
    QWidget window;
    window.setWindowTitle(QStringLiteral("Tavrin viewer"));
    window.resize(1128, 696);
    Model::PdfViewer* viewer = factory(&window);
    viewer->Widget()->setGeometry(0, 0, 1128, 696);
    window.show();
    Wait(200);
    QTemporaryDir work;
    viewer->SetWorkFolder(Platform::Utf8ToTextLossless(work.path().toStdString()));
    if (viewer->OpenDocument(Platform::Utf8ToTextLossless(args[3].toStdString())) < 0) {
        std::fprintf(stderr, "the viewer did not open %s\n", qPrintable(args[3]));
        return 1;
    }
    viewer->FinishOpenFirst();
    viewer->FinishOpenSecond();
    Wait(300);
    QWidget* root = viewer->Widget();
    if (args[1] == QLatin1String("find")) {
        auto* field = root->findChild<QLineEdit*>(QStringLiteral("查找框"));
        field->setFocus();
        QTest::keyClicks(field, args[4]);
        QTest::keyClick(field, Qt::Key_Return);
        Wait(700);
        QTest::keyClick(field, Qt::Key_Return);
        Wait(300);
    } else {
        auto* toggle = root->findChild<QToolButton*>(QStringLiteral("侧边栏开关"));
        QTest::mouseClick(toggle, Qt::LeftButton);
        // The outline is read in the background; the panel shows it once it has come.
        auto* outline = root->findChild<QTreeView*>(QStringLiteral("目录"));
        for (int waited = 0; waited < 30000 && !outline->isVisible(); waited += 100) Wait(100);
        Wait(300);
        QAbstractItemModel* model = outline->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex entry = model->index(row, 0);
            if (!entry.data().toString().contains(args[4])) continue;
            outline->expand(entry);
            outline->scrollTo(entry, QAbstractItemView::PositionAtTop);
            outline->setCurrentIndex(entry);
            QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, outline->visualRect(entry).center());
            break;
        }
        Wait(500);
    }
    if (!window.grab().save(args[2])) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(args[2]));
        return 1;
    }
    return 0;
}
