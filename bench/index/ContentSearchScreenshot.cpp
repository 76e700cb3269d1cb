// Takes the picture of the content search for the README: the main window on the
// emulator's sample catalogue with four atlases on disk (three downloaded, one local) that
// carry drawing text, "KZ-1" typed into 内容搜索框 and the first hit opened at its page.
//   content_search_screenshot <out.png> <ZXData.ini>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPdfWriter>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "app/ContentSearch.h"
#include "app/Globals.h"
#include "app/MainWindow.h"
#include "index/ContentIndex.h"
#include "platform/CodePage.h"
#include "platform/RunDirectory.h"
#include "ui/PdfViewerComponent.h"

namespace {

// A landscape sheet per entry: a frame, a title block and the lines of the entry.
bool WriteAtlas(const QString& path, const QList<QStringList>& sheets) {
    // The writer holds one page from the start, so each sheet after the first calls newPage before
    // it is drawn.
    QPdfWriter writer(path);
    // A3 landscape with no margins at 150 dpi makes the viewport the whole sheet, about 2480 by
    // 1754 pixels, and the fixed offsets below are pixels of that sheet.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A3), QPageLayout::Landscape, QMarginsF()));
    writer.setResolution(150);
    QPainter painter(&writer);
    // The painter is inactive when the file cannot be written, for example when its folder does
    // not exist; main then names the atlas and stops.
    if (!painter.isActive()) return false;
    const QRect page = painter.viewport();
    for (qsizetype i = 0; i < sheets.size(); ++i) {
        if (i > 0) writer.newPage();
        painter.setPen(QPen(Qt::black, 3));
        painter.drawRect(page.adjusted(60, 60, -60, -60));
        // The title block is 840 by 240 and sits 60 from the right and bottom edges, on the inner
        // frame, which is inset by the same 60.
        painter.drawRect(QRect(page.right() - 900, page.bottom() - 300, 840, 240));
        QFont font = painter.font();
        font.setPixelSize(44);
        painter.setFont(font);
        int y = 220;
        for (const QString& line : sheets[i]) {
            painter.drawText(QPoint(160, y), line);
            y += 90;
        }
        // value(0) gives the sheet's first line as its title, or an empty string for an empty
        // sheet such as the local atlas's fourth.
        painter.drawText(QPoint(page.right() - 860, page.bottom() - 160), sheets[i].value(0));
        painter.setPen(QPen(Qt::gray, 2));
        // The grey lines stop 1000 from the right edge, so they stay clear of the title block,
        // which starts 900 from it.
        for (int x = 200; x < page.width() - 1000; x += 160) painter.drawLine(x, y + 60, x, page.bottom() - 200);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <out.png> <ZXData.ini>\n", argv[0]);
        return 2;
    }
    QTemporaryDir run;
    // The catalogue is copied into a fresh temporary folder, so the run never touches the file
    // given on the command line.
    if (!run.isValid() || !QFile::copy(QString::fromLocal8Bit(argv[2]), run.filePath(QStringLiteral("ZXData.ini")))) {
        std::fprintf(stderr, "cannot prepare a run folder\n");
        return 1;
    }
    // Both atlas folders must exist before WriteAtlas runs, since it does not create them.
    QDir(run.path()).mkpath(QStringLiteral("网络下载PDF"));
    QDir(run.path()).mkpath(QStringLiteral("本地储存PDF"));
    const struct {
        const char* file;
        QList<QStringList> sheets;
    } atlases[] = {
        {"网络下载PDF/22G101-1 混凝土结构施工图平面整体表示方法制图规则和构造详图.pdf",
         {{"总说明", "本图集适用于现浇混凝土框架、剪力墙、梁、板"},
          {"柱平法施工图制图规则", "KZ-1 框架柱 截面 600x600", "KZ-2 框架柱 截面 500x500"},
          {"梁平法施工图", "KL-3 框架梁 300x700"},
          {"柱纵向钢筋连接构造", "KZ-1 纵筋 12C25 箍筋 C10@100/200"}}},
        {"网络下载PDF/18G901-1 混凝土结构施工钢筋排布规则与构造详图.pdf",
         {{"框架柱钢筋排布", "KZ-1 柱纵筋排布示意"}, {"框架梁钢筋排布", "KL-1 箍筋排布"}}},
        {"网络下载PDF/22G101-2 现浇混凝土板式楼梯.pdf", {{"楼梯 TB-3 平面"}, {"AT 型楼梯板配筋构造", "TB-3 板厚 120"}}},
        {"本地储存PDF/某住宅楼结构施工图.pdf",
         {{"结构设计总说明"}, {"基础平面布置图"}, {"柱定位图", "KZ-1 位于 1/A 轴交点"}, {}}},
    };
    // Any atlas that cannot be written stops the run, so a picture is never taken with fewer files
    // than the wait below expects.
    for (const auto& atlas : atlases)
        if (!WriteAtlas(run.filePath(QString::fromUtf8(atlas.file)), atlas.sheets)) {
            std::fprintf(stderr, "cannot write %s\n", atlas.file);
            return 1;
        }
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
    App::ContentSearch& search = window.ContentSearch();
    Index::ContentIndex& index = *search.ContentIndexOrNull();
    // Four files are written above; the wait ends only when all four are indexed and indexing has
    // stopped, or after 60 s.
    if (!QTest::qWaitFor([&] { const auto& s = index.CurrentStatus(); return s.files == 4 && s.done == 4 && !s.indexing; }, 60000)) {
        std::fprintf(stderr, "the atlases were not indexed\n");
        return 1;
    }
    search.Enter();
    auto* field = window.findChild<QLineEdit*>(QStringLiteral("内容搜索框"));
    auto* list = window.findChild<QListView*>(QStringLiteral("内容搜索结果"));
    QTest::keyClicks(field, QStringLiteral("KZ-1"));
    // "KZ-1" is on four sheets in all: two in 22G101-1, one in 18G901-1 and one in the local
    // atlas. A count of at least four therefore means every one of them was found.
    if (!QTest::qWaitFor([&] { return list->model()->rowCount() >= 4; }, 10000)) {
        std::fprintf(stderr, "the search found too little\n");
        return 1;
    }
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    // The 1.5 s wait gives the opened hit time to show before the window is grabbed.
    QTest::qWait(1500);
    if (!window.grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
