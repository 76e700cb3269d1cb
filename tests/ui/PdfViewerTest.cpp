#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QAbstractScrollArea>
#include <QDeadlineTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QWheelEvent>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <fcntl.h>
#include <unistd.h>

#include "platform/CodePage.h"
#include "support/PdfObjects.h"
#include "support/TempDir.h"
#include "support/TextPdf.h"
#include "model/PdfViewer.h"
#include "ui/PdfViewerComponent.h"

using TestSupport::Gbk;

namespace {

QByteArray MakePdf(int pages) {
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        QPainter painter(&writer);
        for (int page = 0; page < pages; ++page) {
            if (page > 0) writer.newPage();
            painter.drawText(QPointF(200, 200), QStringLiteral("page %1").arg(page + 1));
        }
    }
    return bytes;
}

// One page per entry, each line of text drawn in a large font so that hits show.
QByteArray MakeTextPdf(const QList<QStringList>& pages) { return TestSupport::MakeTextPdf(pages, {28, 1600}); }

// An upright A4 sheet followed by landscape A3 sheets.
QByteArray MixedPdf(int pages) {
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        QPainter painter(&writer);
        for (int page = 0; page < pages; ++page) {
            if (page > 0) {
                writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A3), QPageLayout::Landscape, QMarginsF()));
                writer.newPage();
            }
            painter.drawText(QPointF(200, 200), QStringLiteral("sheet %1").arg(page + 1));
        }
    }
    return bytes;
}

// An outline entry: its title, its (0-based) page and how far down that page it points.
struct OutlineEntry {
    QString title;
    int page;
    int pointsFromTop = 0;
};

// A PDF written by hand with empty US Letter pages and an outline.
QByteArray OutlinedPdf(int pages, const QList<OutlineEntry>& entries) {
    const int entryCount = static_cast<int>(entries.size());
    const int firstEntry = 4;
    const int firstPage = firstEntry + entryCount;
    auto ref = [](int n) { return QByteArray::number(n) + " 0 R"; };
    QList<QByteArray> objects;
    objects << "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>";
    QByteArray kids;
    for (int i = 0; i < pages; ++i) kids += ref(firstPage + i) + " ";
    objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>";
    objects << "<< /Type /Outlines /First " + ref(firstEntry) + " /Last " + ref(firstEntry + entryCount - 1) +
                   " /Count " + QByteArray::number(entryCount) + " >>";
    for (int i = 0; i < entryCount; ++i) {
        QByteArray title = "FEFF";
        for (const QChar c : entries[i].title) title += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
        QByteArray entry = "<< /Title <" + title + "> /Parent 3 0 R /Dest [" + ref(firstPage + entries[i].page) +
                           " /XYZ 0 " + QByteArray::number(792 - entries[i].pointsFromTop) + " 0]";
        if (i > 0) entry += " /Prev " + ref(firstEntry + i - 1);
        if (i + 1 < entryCount) entry += " /Next " + ref(firstEntry + i + 1);
        objects << entry + " >>";
    }
    for (int i = 0; i < pages; ++i) objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";
    return TestSupport::AssemblePdf(objects);
}

bool HasInk(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 200 && qAlpha(image.pixel(x, y)) > 128) return true;
    return false;
}

// Processes window events until `done` holds, for at most ten seconds.
bool WaitUntil(const std::function<bool()>& done) {
    const QDeadlineTimer deadline(10000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(5);
    }
    return true;
}

// A whole PDF whose header says it is linearized, stating `length` as the file's length
// (-1: its real length). A download cut after the first part of a linearized file ends
// with an end marker too; only the stated length tells it is not whole.
QByteArray LinearizedHead(const QByteArray& pdf, qsizetype length) {
    const qsizetype headerEnd = pdf.indexOf('\n') + 1;
    // Padded to a fixed width so the stated length does not change the file's length.
    auto comment = [](qsizetype n) { return QByteArray("%/Linearized 1/L ") + QByteArray::number(n).rightJustified(12, '0') + "\n"; };
    QByteArray out = pdf.left(headerEnd) + comment(0) + pdf.mid(headerEnd);
    return pdf.left(headerEnd) + comment(length < 0 ? out.size() : length) + pdf.mid(headerEnd);
}

// The component as the program loads it, from the build's bin folder, and one viewer
// shown at the size of the online viewer.
class PdfViewerFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const QString bin = qEnvironmentVariable("TAVRIN_BIN_DIR");
        ASSERT_TRUE(Ui::LoadPdfViewerComponent(bin).loaded) << bin.toStdString();
    }
    void SetUp() override {
        parent = std::make_unique<QWidget>();
        parent->resize(1128, 696);
        viewer = Ui::CreatePdfViewer(parent.get());
        ASSERT_NE(viewer, nullptr);
        viewer->Widget()->setGeometry(0, 0, 1128, 696);
        parent->show();
        QApplication::processEvents();
    }
    Text Write(const std::string& name, const QByteArray& bytes) {
        return Gbk(dir.Write(name, bytes.toStdString()));
    }
    std::int32_t Open(const Text& path) {
        viewer->SetWorkFolder(dir.AsText());
        const std::int32_t result = viewer->OpenDocument(path);
        viewer->FinishOpenFirst();
        viewer->FinishOpenSecond();
        QApplication::processEvents();
        return result;
    }
    QToolButton* Button(const QString& toolTip) const {
        for (QToolButton* b : viewer->Widget()->findChildren<QToolButton*>())
            if (b->toolTip() == toolTip) return b;
        return nullptr;
    }
    QSpinBox* PageBox() const { return viewer->Widget()->findChild<QSpinBox*>(); }
    QVariant Property(const char* name) const { return viewer->Widget()->property(name); }
    void GoToPageByBox(int page) {
        PageBox()->setValue(page);
        QApplication::processEvents();
    }

    TestSupport::TempDir dir;
    std::unique_ptr<QWidget> parent;
    Model::PdfViewer* viewer = nullptr;
};

struct OpenCase {
    const char* name;
    bool accepted;
};

class PdfViewerOpen : public PdfViewerFixture, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(PdfViewerOpen, AcceptsOnlyWholePdfFiles) {
    const QByteArray pdf = MakePdf(3);
    const std::string name = GetParam().name;
    Text path;
    if (name == "whole") path = Write("atlas.pdf", pdf);
    else if (name == "chinese name") path = Write("网络下载PDF/[√]甲图集.pdf", pdf);
    else if (name == "missing") path = dir.AsText() + "/absent.pdf";
    else if (name == "folder") path = dir.AsText();
    else if (name == "half downloaded") path = Write("partial.pdf", pdf.left(pdf.size() / 2));
    else if (name == "all but the end marker") path = Write("tail.pdf", pdf.left(pdf.lastIndexOf("%%EOF")));
    else if (name == "followed by zero bytes") path = Write("padded.pdf", pdf + QByteArray(4000, '\0'));
    else if (name == "not a pdf") path = Write("notes.pdf", QByteArray(4096, 'x') + "%%EOF\n");
    else if (name == "damaged body") path = Write("damaged.pdf", "%PDF-1.4\n" + QByteArray(4096, 'x') + "\n%%EOF\n");
    else if (name == "empty") path = Write("empty.pdf", QByteArray());
    else if (name == "linearized first part") path = Write("first.pdf", LinearizedHead(pdf, pdf.size() + 5000));
    else if (name == "linearized whole") path = Write("linear.pdf", LinearizedHead(pdf, -1));
    const std::int32_t result = Open(path);
    if (GetParam().accepted)
        EXPECT_GE(result, 0);
    else
        EXPECT_EQ(result, -1);
}

INSTANTIATE_TEST_SUITE_P(Files, PdfViewerOpen,
                         ::testing::Values(OpenCase{"whole", true}, OpenCase{"chinese name", true},
                                           OpenCase{"missing", false}, OpenCase{"folder", false},
                                           OpenCase{"half downloaded", false},
                                           OpenCase{"all but the end marker", true},
                                           OpenCase{"followed by zero bytes", true},
                                           OpenCase{"not a pdf", false}, OpenCase{"damaged body", false},
                                           OpenCase{"empty", false}, OpenCase{"linearized first part", false},
                                           OpenCase{"linearized whole", true}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (c == ' ') c = '_';
                             return n;
                         });

TEST_F(PdfViewerFixture, PagesForwardAndBackWithTheToolBar) {
    ASSERT_GE(Open(Write("atlas.pdf", MakePdf(3))), 0);
    QSpinBox* page = PageBox();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->value(), 1);
    EXPECT_EQ(page->maximum(), 3);
    QToolButton* next = Button(QStringLiteral("下一页"));
    QToolButton* previous = Button(QStringLiteral("上一页"));
    ASSERT_TRUE(next && previous);
    EXPECT_FALSE(previous->isEnabled());
    QTest::mouseClick(next, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(page->value(), 2);
    QTest::mouseClick(next, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(page->value(), 3);
    EXPECT_FALSE(next->isEnabled());
    QTest::mouseClick(previous, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(page->value(), 2);
}

TEST_F(PdfViewerFixture, ZoomsInAndOutAndBackToTheWidth) {
    ASSERT_GE(Open(Write("atlas.pdf", MakePdf(2))), 0);
    QLabel* zoom = nullptr;
    for (QLabel* label : viewer->Widget()->findChildren<QLabel*>())
        if (label->text().endsWith(QLatin1Char('%'))) zoom = label;
    ASSERT_NE(zoom, nullptr);
    const int fit = zoom->text().chopped(1).toInt();
    QTest::mouseClick(Button(QStringLiteral("放大")), Qt::LeftButton);
    const int larger = zoom->text().chopped(1).toInt();
    EXPECT_GT(larger, fit);
    QTest::mouseClick(Button(QStringLiteral("缩小")), Qt::LeftButton);
    QTest::mouseClick(Button(QStringLiteral("缩小")), Qt::LeftButton);
    EXPECT_LT(zoom->text().chopped(1).toInt(), fit);
    QTest::mouseClick(Button(QStringLiteral("适合宽度")), Qt::LeftButton);
    // The scroll bar may come or go with the zoom, which moves the width by a few pixels.
    EXPECT_NEAR(zoom->text().chopped(1).toInt(), fit, 2);
}

// A file that does not open must not leave the previous atlas on the screen, where the
// user would take it for the one just chosen.
struct FailureCase {
    const char* name;
    const char* file;
    QByteArray bytes;  // null: no file at all
    const char* reason;
};

class PdfViewerFailure : public PdfViewerFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PdfViewerFailure, ClearsTheViewerAndNamesTheFile) {
    ASSERT_GE(Open(Write("atlas.pdf", MakePdf(3))), 0);
    const FailureCase& c = GetParam();
    const Text path = c.bytes.isNull() ? dir.AsText() + "/" + Gbk(c.file) : Write(c.file, c.bytes);
    EXPECT_EQ(Open(path), -1);
    EXPECT_EQ(Property("pageCount").toInt(), 0);
    EXPECT_EQ(PageBox()->maximum(), 0);
    const QString message = Property("message").toString();
    EXPECT_TRUE(message.contains(QString::fromUtf8(c.file))) << message.toStdString();
    EXPECT_TRUE(message.contains(QString::fromUtf8(c.reason))) << message.toStdString();
    ASSERT_GE(Open(Write("other.pdf", MakePdf(2))), 0);
    EXPECT_EQ(PageBox()->maximum(), 2);
    EXPECT_EQ(Property("message").toString(), QString());
}

INSTANTIATE_TEST_SUITE_P(
    Files, PdfViewerFailure,
    ::testing::Values(FailureCase{"missing", "不在.pdf", QByteArray(), "找不到文件"},
                      FailureCase{"empty", "空.pdf", QByteArray(""), "无法打开"},
                      FailureCase{"not_a_pdf", "说明.pdf", QByteArray(4096, 'x'), "无法打开"},
                      FailureCase{"damaged", "坏.pdf", QByteArray("%PDF-1.4\n") + QByteArray(4096, 'x'), "无法打开"}),
    [](const auto& info) { return std::string(info.param.name); });

// The engine is handed only files that say they are PDFs: one whose header lost its
// marker is refused, however well the rest of it would read.
TEST_F(PdfViewerFixture, AFileWithoutThePdfMarkerIsNotHandedToTheEngine) {
    QByteArray bytes = MakePdf(3);
    ASSERT_TRUE(bytes.startsWith("%PDF-"));
    bytes.replace(0, 5, "%PDF ");
    EXPECT_EQ(Open(Write("unmarked.pdf", bytes)), -1);
    EXPECT_TRUE(Property("message").toString().contains(QStringLiteral("无法打开")));
}

TEST_F(PdfViewerFixture, APathThatNamesNoPdfOnlyClears) {
    // What the local tree passes for a category: its name, which is no file.
    ASSERT_GE(Open(Write("atlas.pdf", MakePdf(3))), 0);
    EXPECT_EQ(Open(dir.AsText() + "/" + Gbk("[√]结构")), -1);
    EXPECT_EQ(Property("pageCount").toInt(), 0);
    EXPECT_EQ(Property("message").toString(), QString());
}

// ---- Find ----

TEST_F(PdfViewerFixture, FindsEveryHitInDocumentOrderAndStepsThroughThem) {
    // Hits on pages 2 and 4 (twice), none elsewhere; the search ignores case.
    ASSERT_GE(Open(Write("drawing.pdf", MakeTextPdf({{"general notes"},
                                                     {"see detail A-12 here"},
                                                     {"nothing"},
                                                     {"a-12 top", "and A-12 bottom"},
                                                     {"end"}}))),
              0);
    QLineEdit* field = viewer->Widget()->findChild<QLineEdit*>(QStringLiteral("查找框"));
    QLabel* count = viewer->Widget()->findChild<QLabel*>(QStringLiteral("查找结果"));
    ASSERT_TRUE(field && count);
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("A-12"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return !Property("searching").toBool(); }));
    EXPECT_EQ(Property("hitCount").toInt(), 3);
    struct Step {
        Qt::KeyboardModifiers modifiers;
        int page;  // 0-based
        const char* count;
    };
    // The first hit is shown as soon as it is found; Enter goes on, Shift+Enter back, and
    // both wrap around.
    EXPECT_EQ(Property("currentPage").toInt(), 1);
    EXPECT_EQ(count->text(), QStringLiteral("第 1 / 3 处"));
    const Step steps[] = {{Qt::NoModifier, 3, "第 2 / 3 处"},    {Qt::NoModifier, 3, "第 3 / 3 处"},
                          {Qt::NoModifier, 1, "第 1 / 3 处"},    {Qt::ShiftModifier, 3, "第 3 / 3 处"},
                          {Qt::ShiftModifier, 3, "第 2 / 3 处"}, {Qt::ShiftModifier, 1, "第 1 / 3 处"}};
    for (const Step& step : steps) {
        QTest::keyClick(field, Qt::Key_Return, step.modifiers);
        EXPECT_EQ(Property("currentPage").toInt(), step.page) << step.count;
        EXPECT_EQ(count->text(), QString::fromUtf8(step.count));
    }
}

TEST_F(PdfViewerFixture, MarksTheHitsOnThePage) {
    ASSERT_GE(Open(Write("drawing.pdf", MakeTextPdf({{"XXXXXXXX detail XXXXXXXX"}}))), 0);
    QWidget* pages = viewer->Widget()->findChild<QWidget*>(QStringLiteral("pages"));
    ASSERT_NE(pages, nullptr);
    auto yellowish = [&] {
        const QImage shot = pages->grab().toImage();
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.red() > 200 && c.green() > 100 && c.blue() < 150) ++n;
            }
        return n;
    };
    EXPECT_EQ(yellowish(), 0);
    QLineEdit* field = viewer->Widget()->findChild<QLineEdit*>(QStringLiteral("查找框"));
    QTest::keyClicks(field, QStringLiteral("XXXXXXXX"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return !Property("searching").toBool(); }));
    EXPECT_EQ(Property("hitCount").toInt(), 2);
    // The marks' places are worked out away from the window thread once the page asks.
    EXPECT_TRUE(WaitUntil([&] { return yellowish() > 100; }));
}

// The search goes on away from the window thread; what it had in hand when the query or
// the file changed must never be counted for the new one.
TEST_F(PdfViewerFixture, AnswersOfAnEarlierSearchOrFileAreDropped) {
    const Text longFile = Write("long.pdf", MakePdf(300));
    const Text shortFile = Write("short.pdf", MakePdf(3));
    QLineEdit* field = viewer->Widget()->findChild<QLineEdit*>(QStringLiteral("查找框"));
    ASSERT_NE(field, nullptr);
    struct Case {
        const char* what;
        std::function<void()> change;  // done at once after the first search started
        int hits;
    };
    const Case cases[] = {
        // "page 29" and "page 290" to "page 299".
        {"another query",
         [&] {
             field->setText(QStringLiteral("page 29"));
             QTest::keyClick(field, Qt::Key_Return);
         },
         11},
        {"another file",
         [&] {
             ASSERT_GE(Open(shortFile), 0);
             field->setText(QStringLiteral("page"));
             QTest::keyClick(field, Qt::Key_Return);
         },
         3},
    };
    for (const Case& c : cases) {
        ASSERT_GE(Open(longFile), 0) << c.what;
        field->setText(QStringLiteral("page 1"));
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(Property("searching").toBool()) << c.what;
        c.change();
        ASSERT_TRUE(WaitUntil([&] { return !Property("searching").toBool(); })) << c.what;
        EXPECT_EQ(Property("hitCount").toInt(), c.hits) << c.what;
        // Let anything still under way arrive: the count stays.
        QTest::qWait(200);
        EXPECT_EQ(Property("hitCount").toInt(), c.hits) << c.what;
    }
}

TEST_F(PdfViewerFixture, CtrlFPutsTheFocusInTheFindField) {
    ASSERT_GE(Open(Write("atlas.pdf", MakePdf(2))), 0);
    QWidget* pages = viewer->Widget()->findChild<QWidget*>(QStringLiteral("pages"));
    parent->activateWindow();
    pages->setFocus();
    QTest::keyClick(pages, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), viewer->Widget()->findChild<QLineEdit*>(QStringLiteral("查找框")));
}

// ---- Side panel: outline, or page pictures ----

TEST_F(PdfViewerFixture, TheOutlineGoesToItsPlace) {
    ASSERT_GE(Open(Write("outlined.pdf", OutlinedPdf(4, {{QStringLiteral("总说明"), 0},
                                                          {QStringLiteral("节点详图"), 2},
                                                          {QStringLiteral("节点详图（下）"), 2, 400}}))),
              0);
    QWidget* panel = viewer->Widget()->findChild<QWidget*>(QStringLiteral("侧边栏"));
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->isVisible());
    QTest::mouseClick(Button(QStringLiteral("侧边栏")), Qt::LeftButton);
    EXPECT_TRUE(panel->isVisible());
    // The outline is read off the window thread; the panel says so until it comes.
    auto* reading = viewer->Widget()->findChild<QLabel*>(QStringLiteral("读取目录"));
    ASSERT_NE(reading, nullptr);
    EXPECT_TRUE(reading->isVisible());
    EXPECT_EQ(reading->text(), QStringLiteral("正在读取目录…"));
    auto* outline = viewer->Widget()->findChild<QTreeView*>(QStringLiteral("目录"));
    ASSERT_NE(outline, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return outline->isVisible(); }));
    EXPECT_FALSE(reading->isVisible());
    QAbstractItemModel* model = outline->model();
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("总说明"));
    EXPECT_EQ(model->index(1, 0).data().toString(), QStringLiteral("节点详图"));
    auto* pages = viewer->Widget()->findChild<QAbstractScrollArea*>(QStringLiteral("pages"));
    auto click = [&](int row) {
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, outline->visualRect(model->index(row, 0)).center());
        return pages->verticalScrollBar()->value();
    };
    const int top = click(1);
    EXPECT_EQ(Property("currentPage").toInt(), 2);
    const int lower = click(2);
    EXPECT_EQ(Property("currentPage").toInt(), 2);
    const double pixelsPerPoint = Property("zoom").toDouble() * pages->logicalDpiY() / 72.0;
    EXPECT_NEAR(lower - top, 400 * pixelsPerPoint, 10);
    click(0);
    EXPECT_EQ(Property("currentPage").toInt(), 0);
    QTest::mouseClick(Button(QStringLiteral("侧边栏")), Qt::LeftButton);
    EXPECT_FALSE(panel->isVisible());
}

// An outline still being read when another file opens is not shown for that file.
TEST_F(PdfViewerFixture, AnOutlineReadForTheFileBeforeIsNotShown) {
    ASSERT_GE(Open(Write("outlined.pdf", OutlinedPdf(2, {{QStringLiteral("总说明"), 0}}))), 0);
    QTest::mouseClick(Button(QStringLiteral("侧边栏")), Qt::LeftButton);
    ASSERT_GE(Open(Write("plain.pdf", MakeTextPdf({{"1"}, {"2"}, {"3"}}))), 0);
    auto* pictures = viewer->Widget()->findChild<QListView*>(QStringLiteral("缩略图"));
    ASSERT_TRUE(WaitUntil([&] { return pictures->isVisible(); }));
    QTest::qWait(200);  // anything late has come
    EXPECT_TRUE(pictures->isVisible());
    EXPECT_EQ(viewer->Widget()->findChild<QTreeView*>(QStringLiteral("目录"))->model()->rowCount(), 0);
    EXPECT_EQ(pictures->model()->rowCount(), 3);
}

TEST_F(PdfViewerFixture, WithoutAnOutlineThePanelShowsPagePictures) {
    ASSERT_GE(Open(Write("plain.pdf", MakeTextPdf({{"WWWWWWWW"}, {"2"}, {"3"}, {"4"}}))), 0);
    QTest::mouseClick(Button(QStringLiteral("侧边栏")), Qt::LeftButton);
    auto* pictures = viewer->Widget()->findChild<QListView*>(QStringLiteral("缩略图"));
    ASSERT_NE(pictures, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return pictures->isVisible(); }));
    ASSERT_EQ(pictures->model()->rowCount(), 4);
    const QRect third = pictures->visualRect(pictures->model()->index(2, 0));
    QTest::mouseClick(pictures->viewport(), Qt::LeftButton, {}, third.center());
    EXPECT_EQ(Property("currentPage").toInt(), 2);
    // The pictures follow the pages.
    QTest::keyClick(viewer->Widget()->findChild<QWidget*>(QStringLiteral("pages")), Qt::Key_PageDown);
    EXPECT_EQ(pictures->currentIndex().row(), 3);
    // The pictures are drawn while the window is idle.
    EXPECT_TRUE(WaitUntil([&] {
        const QImage picture = pictures->model()->index(0, 0).data(Qt::DecorationRole).value<QImage>();
        return HasInk(picture);
    }));
}

// ---- Remembered place ----

TEST_F(PdfViewerFixture, ReopensAFileAtItsPageAndZoomButAChangedFileAtTheStart) {
    dir.Write("Settings.ini", "[window]\ngeometry=kept\n");
    const Text first = Write("网络下载PDF/甲.pdf", MakePdf(6));
    const Text second = Write("网络下载PDF/乙.pdf", MakePdf(3));
    ASSERT_GE(Open(first), 0);
    GoToPageByBox(4);
    QTest::mouseClick(Button(QStringLiteral("放大")), Qt::LeftButton);
    QTest::mouseClick(Button(QStringLiteral("向右旋转")), Qt::LeftButton);
    const double zoom = Property("zoom").toDouble();
    ASSERT_EQ(Property("currentPage").toInt(), 3);
    ASSERT_GE(Open(second), 0);
    EXPECT_EQ(Property("currentPage").toInt(), 0);
    EXPECT_EQ(Property("rotation").toInt(), 0);
    EXPECT_TRUE(Property("fitsWidth").toBool());

    ASSERT_GE(Open(first), 0);
    EXPECT_EQ(Property("currentPage").toInt(), 3);
    EXPECT_NEAR(Property("zoom").toDouble(), zoom, 1e-3);
    EXPECT_EQ(Property("rotation").toInt(), 90);
    const std::string settings = dir.Read("Settings.ini");
    EXPECT_NE(settings.find("[viewer]"), std::string::npos) << settings;
    EXPECT_NE(settings.find("geometry=kept"), std::string::npos) << settings;

    // The same name with other contents is another atlas.
    ASSERT_GE(Open(second), 0);
    Write("网络下载PDF/甲.pdf", MakePdf(7));
    ASSERT_GE(Open(first), 0);
    EXPECT_EQ(Property("currentPage").toInt(), 0);
    EXPECT_TRUE(Property("fitsWidth").toBool());
}

TEST_F(PdfViewerFixture, RemembersThePlaceWhenTheViewerGoes) {
    const Text file = Write("atlas.pdf", MakePdf(5));
    ASSERT_GE(Open(file), 0);
    GoToPageByBox(3);
    parent.reset();  // the program closes with the atlas open
    SetUp();
    ASSERT_GE(Open(file), 0);
    EXPECT_EQ(Property("currentPage").toInt(), 2);
}

// ---- Passwords ----

class PdfViewerPassword : public PdfViewerFixture {
protected:
    // The file encrypted with qpdf; empty passwords are allowed.
    Text Encrypted(const std::string& name, const QString& user, const QString& owner) {
        const std::string plain = dir.Write("plain-" + name, MakePdf(2).toStdString());
        const std::string out = dir.Path() + "/" + name;
        QProcess qpdf;
        qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), user, owner, QStringLiteral("256"),
                                            QStringLiteral("--"), QString::fromStdString(plain), QString::fromStdString(out)});
        EXPECT_TRUE(qpdf.waitForFinished(30000));
        EXPECT_EQ(qpdf.exitCode(), 0) << qpdf.readAllStandardError().toStdString();
        return Gbk(out);
    }
    // Answers with `answer` and counts the questions.
    void Answer(std::optional<std::string> answer) {
        viewer->SetPasswordPrompt([this, answer](const Text&) {
            ++asked;
            return answer;
        });
    }
    int asked = 0;
};

TEST_F(PdfViewerPassword, AsksOnceForTheUserPassword) {
    const Text file = Encrypted("locked.pdf", QStringLiteral("user"), QStringLiteral("owner"));
    Answer(std::string("user"));
    EXPECT_EQ(Open(file), 2);
    EXPECT_EQ(asked, 1);
}

TEST_F(PdfViewerPassword, AFileWithOnlyAnOwnerPasswordOpensWithoutAsking) {
    const Text file = Encrypted("published.pdf", QString(), QStringLiteral("owner"));
    Answer(std::nullopt);
    EXPECT_EQ(Open(file), 2);
    EXPECT_EQ(asked, 0);
}

struct RefusalCase {
    const char* name;
    std::optional<std::string> answer;
    const char* reason;
};

class PdfViewerPasswordRefused : public PdfViewerPassword, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PdfViewerPasswordRefused, SaysWhyAndDoesNotAskAgainWhileTheCallerRetries) {
    ASSERT_GE(Open(Write("atlas.pdf", MakePdf(3))), 0);
    const Text file = Encrypted("锁.pdf", QStringLiteral("user"), QStringLiteral("owner"));
    Answer(GetParam().answer);
    EXPECT_EQ(Open(file), -1);
    EXPECT_EQ(Property("pageCount").toInt(), 0);
    const QString message = Property("message").toString();
    EXPECT_TRUE(message.contains(QStringLiteral("锁.pdf"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QString::fromUtf8(GetParam().reason))) << message.toStdString();
    // The online open calls again every half second while a download runs.
    EXPECT_EQ(viewer->OpenDocument(file), -1);
    EXPECT_EQ(viewer->OpenDocument(file), -1);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Property("message").toString(), message);
    // A new open (the user chooses the atlas again) asks again.
    EXPECT_EQ(Open(file), -1);
    EXPECT_EQ(asked, 2);
}

INSTANTIATE_TEST_SUITE_P(Answers, PdfViewerPasswordRefused,
                         ::testing::Values(RefusalCase{"none", std::nullopt, "没有输入密码"},
                                           RefusalCase{"wrong", std::string("guess"), "密码不正确"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Keys, zoom, turning, a long document ----

TEST_F(PdfViewerFixture, PageKeysMoveAsInOtherReaders) {
    ASSERT_GE(Open(Write("atlas.pdf", MakePdf(6))), 0);
    QWidget* pages = viewer->Widget()->findChild<QWidget*>(QStringLiteral("pages"));
    struct Key {
        Qt::Key key;
        int page;
    };
    const Key keys[] = {{Qt::Key_PageDown, 1}, {Qt::Key_PageDown, 2}, {Qt::Key_PageUp, 1},
                        {Qt::Key_End, 5},      {Qt::Key_PageDown, 5}, {Qt::Key_Home, 0},
                        {Qt::Key_PageUp, 0}};
    for (const Key& k : keys) {
        QTest::keyClick(pages, k.key);
        EXPECT_EQ(Property("currentPage").toInt(), k.page) << k.key;
        EXPECT_EQ(PageBox()->value(), k.page + 1);
    }
}

TEST_F(PdfViewerFixture, CtrlKeysZoomAndFitTheWidthAgain) {
    ASSERT_GE(Open(Write("atlas.pdf", MakePdf(2))), 0);
    QWidget* pages = viewer->Widget()->findChild<QWidget*>(QStringLiteral("pages"));
    const double fit = Property("zoom").toDouble();
    QTest::keyClick(pages, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_NEAR(Property("zoom").toDouble(), fit * 1.25, 1e-6);
    EXPECT_FALSE(Property("fitsWidth").toBool());
    QTest::keyClick(pages, Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(pages, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_NEAR(Property("zoom").toDouble(), fit / 1.25, 1e-6);
    QTest::keyClick(pages, Qt::Key_0, Qt::ControlModifier);
    EXPECT_TRUE(Property("fitsWidth").toBool());
    EXPECT_NEAR(Property("zoom").toDouble(), fit, 1e-6);
}

TEST_F(PdfViewerFixture, CtrlWheelZoomsAroundThePointer) {
    ASSERT_GE(Open(Write("atlas.pdf", MakePdf(3))), 0);
    auto* pages = viewer->Widget()->findChild<QAbstractScrollArea*>(QStringLiteral("pages"));
    ASSERT_NE(pages, nullptr);
    GoToPageByBox(2);
    const double fit = Property("zoom").toDouble();
    const int before = pages->verticalScrollBar()->value();
    // Over a point 300 pixels down the view: that point of the page stays under the pointer,
    // so the view scrolls by 300 * (1.25 - 1) pixels more than the page's top moves.
    const QPointF at(200, 300);
    QWheelEvent wheel(at, pages->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(pages->viewport(), &wheel);
    EXPECT_NEAR(Property("zoom").toDouble(), fit * 1.25, 1e-6);
    EXPECT_EQ(Property("currentPage").toInt(), 1);
    const double expected = (before + 300) * 1.25 - 300;
    // Page gaps do not grow with the zoom; allow for them.
    EXPECT_NEAR(pages->verticalScrollBar()->value(), expected, 12);
}

TEST_F(PdfViewerFixture, TurningAnUprightSheetFitsItsLongSideToTheWidth) {
    ASSERT_GE(Open(Write("atlas.pdf", MakePdf(2))), 0);
    const double upright = Property("zoom").toDouble();
    QTest::mouseClick(Button(QStringLiteral("向右旋转")), Qt::LeftButton);
    EXPECT_EQ(Property("rotation").toInt(), 90);
    // A4: 210 mm across upright, 297 mm turned.
    EXPECT_NEAR(Property("zoom").toDouble() / upright, 210.0 / 297.0, 0.01);
    QTest::mouseClick(Button(QStringLiteral("向左旋转")), Qt::LeftButton);
    QTest::mouseClick(Button(QStringLiteral("向左旋转")), Qt::LeftButton);
    EXPECT_EQ(Property("rotation").toInt(), 270);
}

TEST_F(PdfViewerFixture, ALongDocumentMeasuresOnlyThePagesItShows) {
    // An upright first sheet, then 199 landscape ones: every later page lies elsewhere than
    // the first page's size predicts until it has been measured.
    ASSERT_GE(Open(Write("long.pdf", MixedPdf(200))), 0);
    EXPECT_EQ(Property("pageCount").toInt(), 200);
    EXPECT_LT(Property("pagesMeasured").toInt(), 10);
    GoToPageByBox(151);
    QTest::qWait(50);
    EXPECT_EQ(Property("currentPage").toInt(), 150);
    QWidget* pages = viewer->Widget()->findChild<QWidget*>(QStringLiteral("pages"));
    QTest::keyClick(pages, Qt::Key_PageDown);
    QTest::qWait(50);
    EXPECT_EQ(Property("currentPage").toInt(), 151);
    QTest::keyClick(pages, Qt::Key_PageUp);
    QTest::keyClick(pages, Qt::Key_PageUp);
    QTest::qWait(50);
    EXPECT_EQ(Property("currentPage").toInt(), 149);
    EXPECT_LT(Property("pagesMeasured").toInt(), 20);
}

// A page of a drawing can take the PDF engine a tenth of a second; a paint never waits
// for it. The first paint after an open shows a blank sheet and asks for the picture,
// which follows by itself; after a zoom the old picture stands in, scaled, meanwhile.
TEST_F(PdfViewerFixture, PaintsWithoutWaitingForThePdfEngine) {
    // Lines of text all down the page, so that some show at any zoom.
    const QStringList lines(8, QStringLiteral("WWWWWWWW WWWWWWWW"));
    const Text path = Write("drawing.pdf", MakeTextPdf({lines, {"2"}}));
    viewer->SetWorkFolder(dir.AsText());
    ASSERT_GE(viewer->OpenDocument(path), 0);
    auto* pages = viewer->Widget()->findChild<QAbstractScrollArea*>(QStringLiteral("pages"));
    ASSERT_NE(pages, nullptr);
    // Text is black; the page's edge and the ground around it are grey.
    auto textShown = [&] {
        const QImage shot = pages->viewport()->grab().toImage();
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (qGray(shot.pixel(x, y)) < 64) ++n;
        return n > 50;
    };
    EXPECT_FALSE(textShown());
    EXPECT_TRUE(WaitUntil(textShown));
    QSignalSpy painted(viewer->Widget(), SIGNAL(PagePainted(int)));
    QTest::mouseClick(Button(QStringLiteral("放大")), Qt::LeftButton);
    EXPECT_TRUE(textShown());
    EXPECT_EQ(painted.count(), 0);
    // The picture at the new zoom comes by itself.
    EXPECT_TRUE(WaitUntil([&] { return painted.count() > 0; }));
    EXPECT_TRUE(textShown());
}

TEST_F(PdfViewerFixture, PagingThroughAWholeLongDocumentRenewsItAndKeepsWorking) {
    ASSERT_GE(Open(Write("long.pdf", MakePdf(250))), 0);
    auto* pages = viewer->Widget()->findChild<QAbstractScrollArea*>(QStringLiteral("pages"));
    // Every page is shown: its picture is drawn before the next key.
    QSignalSpy painted(viewer->Widget(), SIGNAL(PagePainted(int)));
    for (int page = 1; page < 250; ++page) {
        painted.clear();
        QTest::keyClick(pages, Qt::Key_PageDown);
        ASSERT_EQ(Property("currentPage").toInt(), page);
        ASSERT_TRUE(WaitUntil([&] {
            return std::any_of(painted.begin(), painted.end(), [page](const QList<QVariant>& a) { return a[0].toInt() == page; });
        })) << page;
    }
    EXPECT_TRUE(WaitUntil([&] { return Property("renewals").toInt() >= 2; }));
    EXPECT_TRUE(HasInk(pages->viewport()->grab().toImage()));
    // Find works in the renewed document: "page 17" and "page 170" to "page 179".
    QLineEdit* field = viewer->Widget()->findChild<QLineEdit*>(QStringLiteral("查找框"));
    QTest::keyClicks(field, QStringLiteral("page 17"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return !Property("searching").toBool(); }));
    EXPECT_EQ(Property("hitCount").toInt(), 11);
    EXPECT_EQ(Property("currentPage").toInt(), 16);
}

// ---- A failed open, as a screen reader meets it ----

// Depth first through what assistive technology sees below `from`.
QAccessibleInterface* FindAccessibleByName(QAccessibleInterface* from, const QString& name, int depth = 0) {
    if (!from || depth > 32) return nullptr;
    if (from->text(QAccessible::Name) == name) return from;
    for (int i = 0; i < from->childCount(); ++i)
        if (QAccessibleInterface* found = FindAccessibleByName(from->child(i), name, depth + 1)) return found;
    return nullptr;
}

TEST_F(PdfViewerFixture, TheLineNamingAFileThatDoesNotOpenIsReadByScreenReaders) {
    ASSERT_EQ(Open(dir.AsText() + "/" + Gbk("不在.pdf")), -1);
    const QString message = QStringLiteral("找不到文件“不在.pdf”。");
    EXPECT_EQ(Property("message").toString(), message);
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(parent.get());
    ASSERT_NE(window, nullptr);
    QAccessibleInterface* line = FindAccessibleByName(window, message);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->role(), QAccessible::StaticText);
    EXPECT_FALSE(line->state().invisible);
    QWidget* pages = viewer->Widget()->findChild<QWidget*>(QStringLiteral("pages"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(pages)->text(QAccessible::Description), message);

    // With a document shown there is nothing to read out.
    ASSERT_GE(Open(Write("atlas.pdf", MakePdf(1))), 0);
    EXPECT_EQ(FindAccessibleByName(window, message), nullptr);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(pages)->text(QAccessible::Description).isEmpty());
}

// ---- Files whose names are not UTF-8 ----

// Descriptors on a file, taking the lowest free numbers: those that a descriptor closed
// a moment ago gives to the next file opened.
class OpenDescriptors {
public:
    OpenDescriptors(const std::string& path, int count) {
        for (int i = 0; i < count; ++i) fds_.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    }
    ~OpenDescriptors() {
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    OpenDescriptors(const OpenDescriptors&) = delete;
    OpenDescriptors& operator=(const OpenDescriptors&) = delete;

private:
    std::vector<int> fds_;
};

// 甲.pdf, 乙.pdf and 丙.pdf in GBK, as unpacked from an archive made on Windows.
const std::string kJia = "\xBC\xD7.pdf";
const std::string kYi = "\xD2\xD2.pdf";
const std::string kBing = "\xB1\xFB.pdf";

class RawNamedFiles : public PdfViewerFixture {
protected:
    // Writes a file under the name given in its own bytes; its path as program text.
    Text WriteRaw(const std::string& name, const QByteArray& bytes) {
        dir.Write(name, bytes.toStdString());
        return dir.AsText() + "/" + name;
    }
};

// The outline is read after the open returned, by opening the file again: it must be the
// shown file that is read even when other files are opened meanwhile.
TEST_F(RawNamedFiles, TheOutlineIsThatOfTheShownFile) {
    const Text shown = WriteRaw(kJia, OutlinedPdf(2, {{QStringLiteral("甲目录"), 0}}));
    const std::string other = dir.Write("other.pdf", OutlinedPdf(2, {{QStringLiteral("乙目录"), 0}}).toStdString());
    ASSERT_GE(Open(shown), 0);
    const OpenDescriptors meanwhile(other, 32);
    QTest::mouseClick(Button(QStringLiteral("侧边栏")), Qt::LeftButton);
    auto* outline = viewer->Widget()->findChild<QTreeView*>(QStringLiteral("目录"));
    auto* pictures = viewer->Widget()->findChild<QListView*>(QStringLiteral("缩略图"));
    ASSERT_TRUE(WaitUntil([&] { return outline->isVisible() || pictures->isVisible(); }));
    ASSERT_EQ(outline->model()->rowCount(), 1);
    EXPECT_EQ(outline->model()->index(0, 0).data().toString(), QStringLiteral("甲目录"));
}

// The document is loaded anew after many pages; the new load must be the shown file too.
TEST_F(RawNamedFiles, ARenewalLoadsTheShownFile) {
    constexpr int kPages = 110;
    QList<QStringList> shownPages, otherPages;
    for (int i = 0; i < kPages; ++i) {
        shownPages << QStringList{QStringLiteral("SHOWN")};
        otherPages << QStringList{QStringLiteral("OTHER")};
    }
    const Text shown = WriteRaw(kYi, MakeTextPdf(shownPages));
    const std::string other = dir.Write("other.pdf", MakeTextPdf(otherPages).toStdString());
    ASSERT_EQ(Open(shown), kPages);
    const OpenDescriptors meanwhile(other, 32);
    auto* pages = viewer->Widget()->findChild<QAbstractScrollArea*>(QStringLiteral("pages"));
    QSignalSpy painted(viewer->Widget(), SIGNAL(PagePainted(int)));
    for (int page = 1; page < kPages && Property("renewals").toInt() == 0; ++page) {
        painted.clear();
        QTest::keyClick(pages, Qt::Key_PageDown);
        ASSERT_TRUE(WaitUntil([&] {
            return std::any_of(painted.begin(), painted.end(), [page](const QList<QVariant>& a) { return a[0].toInt() == page; });
        })) << page;
    }
    ASSERT_TRUE(WaitUntil([&] { return Property("renewals").toInt() >= 1; }));
    QLineEdit* field = viewer->Widget()->findChild<QLineEdit*>(QStringLiteral("查找框"));
    QTest::keyClicks(field, QStringLiteral("SHOWN"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return !Property("searching").toBool(); }));
    EXPECT_EQ(Property("hitCount").toInt(), kPages);
}

// Each file keeps its own place, and a missing one is named as the program shows it.
TEST_F(RawNamedFiles, KeepPlacesOfTheirOwn) {
    const QByteArray pdf = MakePdf(6);
    const Text jia = WriteRaw(kJia, pdf);
    const Text yi = WriteRaw(kYi, pdf);  // the same size: only the name tells them apart
    ASSERT_GE(Open(jia), 0);
    GoToPageByBox(4);
    ASSERT_GE(Open(yi), 0);
    EXPECT_EQ(Property("currentPage").toInt(), 0);
    GoToPageByBox(2);
    ASSERT_GE(Open(jia), 0);
    EXPECT_EQ(Property("currentPage").toInt(), 3);
    ASSERT_GE(Open(yi), 0);
    EXPECT_EQ(Property("currentPage").toInt(), 1);

    EXPECT_EQ(Open(dir.AsText() + "/" + kBing), -1);
    EXPECT_EQ(Property("message").toString(), QStringLiteral("找不到文件“丙.pdf”。"));
}

}  // namespace
