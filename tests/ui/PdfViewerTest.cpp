#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "platform/CodePage.h"
#include "support/TempDir.h"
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
                                           OpenCase{"all but the end marker", false},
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

TEST_F(PdfViewerFixture, AFailedOpenKeepsTheDocumentShown) {
    ASSERT_GE(Open(Write("atlas.pdf", MakePdf(3))), 0);
    EXPECT_EQ(Open(dir.AsText() + "/absent.pdf"), -1);
    EXPECT_EQ(PageBox()->maximum(), 3);
    ASSERT_GE(Open(Write("other.pdf", MakePdf(2))), 0);
    EXPECT_EQ(PageBox()->maximum(), 2);
}

}  // namespace
