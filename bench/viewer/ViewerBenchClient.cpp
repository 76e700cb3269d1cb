// Loads the viewer component from its own folder, as the program does, opens one PDF in
// a viewer of the main window's size and reports, as "key value" lines:
//   first_paint_ms  from the call to OpenDocument to the first page drawn on the screen
//   rss_first_kb    resident size once the first page is shown
//   rss_all_kb      resident size after every page has been shown in turn (--all-pages)
//   first_hit_ms, all_hits_ms, hits   with --find TEXT: from Enter in the find field to
//                   the first hit shown, and to the end of the search
//   find_stall_ms   the longest gap between the beats of a 2 ms timer on the window
//                   thread during that search
// With --make-drawing it writes a vector drawing of N landscape A1 sheets instead.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QLibrary>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "model/PdfViewer.h"
#include "platform/CodePage.h"
#include "platform/HeapPages.h"

namespace {

long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Sheets like a building drawing: a grid of axes, many short wall and hatch lines, and
// dimension texts, all as vectors.
int MakeDrawing(const QString& path, int sheets) {
    QPdfWriter writer(path);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A1), QPageLayout::Landscape, QMarginsF()));
    writer.setResolution(300);
    QPainter painter(&writer);
    QRandomGenerator random(16);
    const QRect area = painter.viewport();
    for (int sheet = 0; sheet < sheets; ++sheet) {
        if (sheet > 0) writer.newPage();
        painter.setPen(QPen(Qt::black, 2));
        for (int x = area.left(); x < area.right(); x += 600) painter.drawLine(x, area.top(), x, area.bottom());
        for (int y = area.top(); y < area.bottom(); y += 600) painter.drawLine(area.left(), y, area.right(), y);
        QPainterPath hatch;
        for (int i = 0; i < 4000; ++i) {
            const QPointF a(random.bounded(area.width()), random.bounded(area.height()));
            hatch.moveTo(a);
            hatch.lineTo(a + QPointF(random.bounded(200) - 100, random.bounded(200) - 100));
        }
        painter.setPen(QPen(Qt::darkGray, 1));
        painter.drawPath(hatch);
        QFont font = painter.font();
        font.setPointSize(8);
        painter.setFont(font);
        for (int i = 0; i < 200; ++i)
            painter.drawText(QPointF(random.bounded(area.width()), random.bounded(area.height())),
                             QStringLiteral("A-%1 %2").arg(sheet + 1).arg(random.bounded(10000)));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // As the program's main does first; TAVRIN_BENCH_SMALL_PAGES=1 leaves the heap as it is.
    if (!std::getenv("TAVRIN_BENCH_SMALL_PAGES")) Platform::UseLargeHeapPages();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args[1] == QLatin1String("--make-drawing")) return MakeDrawing(args[2], args[3].toInt());
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: %s file.pdf [--all-pages] [--find text] | --make-drawing out.pdf sheets\n", argv[0]);
        return 2;
    }
    const bool allPages = args.contains(QLatin1String("--all-pages"));
    const qsizetype findAt = args.indexOf(QLatin1String("--find"));
    const QString findText = findAt > 0 && findAt + 1 < args.size() ? args[findAt + 1] : QString();
    QLibrary library(QDir(app.applicationDirPath()).filePath(QString::fromLatin1(Model::kPdfViewerLibraryName)));
    auto factory = reinterpret_cast<Model::PdfViewerFactory>(library.resolve(Model::kPdfViewerFactoryName));
    if (!factory) {
        std::fprintf(stderr, "cannot load the viewer: %s\n", qPrintable(library.errorString()));
        return 1;
    }
    QWidget window;
    window.resize(1128, 696);
    Model::PdfViewer* viewer = factory(&window);
    viewer->Widget()->setGeometry(0, 0, 1128, 696);
    window.show();
    app.processEvents();

    // The remembered place goes to a folder of its own, so every run starts alike.
    QTemporaryDir work;
    bool painted = false;
    // A loop of its own: ending the application's would close the window.
    QEventLoop untilPainted;
    QObject::connect(viewer->Widget(), SIGNAL(PagePainted(int)), &untilPainted, SLOT(quit()));
    QElapsedTimer clock;
    clock.start();
    viewer->SetWorkFolder(Platform::Utf8ToTextLossless(work.path().toStdString()));
    const std::int32_t pages = viewer->OpenDocument(Platform::Utf8ToTextLossless(args[1].toStdString()));
    if (pages < 0) {
        std::fprintf(stderr, "the viewer did not open %s\n", qPrintable(args[1]));
        return 1;
    }
    const double opened = clock.nsecsElapsed() / 1e6;
    viewer->FinishOpenFirst();
    viewer->FinishOpenSecond();
    untilPainted.exec();  // until the first page is drawn
    const double firstPaint = clock.nsecsElapsed() / 1e6;
    painted = true;
    std::printf("open_ms %.1f\n", opened);
    std::printf("pages %d\nfirst_paint_ms %.1f\nrss_first_kb %ld\n", pages, firstPaint, ResidentKb());
    if (allPages) {
        QObject::disconnect(viewer->Widget(), SIGNAL(PagePainted(int)), &untilPainted, SLOT(quit()));
        // Each page is shown until its picture is drawn, which comes from the viewer's
        // render thread.
        QSignalSpy drawn(viewer->Widget(), SIGNAL(PagePainted(int)));
        for (int page = 0; page < pages; ++page) {
            drawn.clear();
            viewer->Widget()->setProperty("currentPage", page);
            QElapsedTimer wait;
            wait.start();
            while (std::none_of(drawn.begin(), drawn.end(), [page](const QList<QVariant>& a) { return a[0].toInt() == page; }) &&
                   wait.elapsed() < 10000) {
                app.processEvents(QEventLoop::WaitForMoreEvents, 50);
            }
        }
        std::printf("rss_all_kb %ld\n", ResidentKb());
    }
    if (!findText.isEmpty()) {
        auto* field = viewer->Widget()->findChild<QLineEdit*>(QStringLiteral("查找框"));
        field->setText(findText);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QElapsedTimer search;
        search.start();
        QApplication::sendEvent(field, &enter);
        double firstHit = -1;
        // A 2 ms beat on the window thread: the longest gap between two beats is the longest
        // the window was held. The loop sleeps between events, so it takes no time from a
        // search that runs on another thread.
        double longestStall = 0;
        QElapsedTimer sinceBeat;
        sinceBeat.start();
        QTimer beat;
        beat.setInterval(2);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            longestStall = std::max(longestStall, sinceBeat.nsecsElapsed() / 1e6);
            sinceBeat.restart();
        });
        beat.start();
        while (viewer->Widget()->property("searching").toBool() && search.elapsed() < 600000) {
            app.processEvents(QEventLoop::WaitForMoreEvents);
            if (firstHit < 0 && viewer->Widget()->property("currentHit").toInt() >= 0) firstHit = search.nsecsElapsed() / 1e6;
        }
        std::printf("first_hit_ms %.1f\nall_hits_ms %.1f\nhits %d\nfind_stall_ms %.1f\n", firstHit,
                    search.nsecsElapsed() / 1e6, viewer->Widget()->property("hitCount").toInt(), longestStall);
    }
    return painted ? 0 : 1;
}
