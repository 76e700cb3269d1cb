/*
 * Tests Viewer::Document under a bare QCoreApplication against PDFs written by hand. It covers the
 * outcomes of opening, page sizes, rendering a region, page text, search, and the dropping of
 * answers once a document is replaced or closed. The document answers through queued callbacks
 * aimed at a receiver QObject, so every test spins the event loop until the answer arrives or 10
 * seconds pass. It does this through Await, QTest::qWaitFor or QSignalSpy::wait. SheetsPdf builds
 * the files, and the encrypted ones come from running the qpdf tool, which must be installed.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <optional>
#include <string>
#include <vector>

#include "support/PdfObjects.h"
#include "support/TempDir.h"
#include "viewer/Document.h"
#include "viewer/TextSearch.h"

namespace {

using Viewer::Document;
using Viewer::OpenOutcome;
using Viewer::OpenResult;

// One page: its size in points and its lines of text (Helvetica, drawn from the top).
struct SheetSpec {
    int width = 612;
    int height = 792;
    QList<QByteArray> lines;
};

// A PDF written by hand, so that no font database (nor a QGuiApplication) is needed.
QByteArray SheetsPdf(const QList<SheetSpec>& sheets) {
    // The fixed references assume objects numbered from 1 in list order: 1 is the catalog, 2 the
    // page tree and 3 the font. Page i is then object 4 + 2i, with its content stream right after
    // at 5 + 2i.
    const int firstPage = 4;
    auto ref = [](qsizetype n) { return QByteArray::number(n) + " 0 R"; };
    QList<QByteArray> objects;
    objects << "<< /Type /Catalog /Pages 2 0 R >>";
    QByteArray kids;
    for (qsizetype i = 0; i < sheets.size(); ++i) kids += ref(firstPage + 2 * i) + " ";
    objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(sheets.size()) + " >>";
    objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    for (qsizetype i = 0; i < sheets.size(); ++i) {
        const SheetSpec& sheet = sheets[i];
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(sheet.width) + " " +
                       QByteArray::number(sheet.height) + "] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                       ref(firstPage + 2 * i + 1) + " >>";
        QByteArray content;
        // PDF y grows upward, so the first baseline lies 72 points below the top edge. On a
        // 792-point page the lines sit at y 720, 684 and so on, 36 apart, at 24-point size.
        int y = sheet.height - 72;
        for (const QByteArray& line : sheet.lines) {
            // The line bytes go unescaped into a PDF literal string, so they must hold no
            // parentheses or backslashes.
            content += "BT /F1 24 Tf 72 " + QByteArray::number(y) + " Td (" + line + ") Tj ET\n";
            y -= 36;
        }
        // /Length must give the exact byte count of the content between the stream and endstream
        // keywords.
        objects << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream";
    }
    return TestSupport::AssemblePdf(objects);
}

// Three pages of different sizes: US Letter, A4 and A4 across.
const QList<SheetSpec> kThreeSheets = {
    {612, 792, {"Title page", "needle one"}},
    {595, 842, {"Second page text", "no match here"}},
    {842, 595, {"NEEDLE twice", "and a needle again"}},
};

// Starts an asynchronous request by handing ask a callback that stores its answer, then runs the
// event loop until the answer is set or 10 seconds pass. nullopt means that no answer came.
template <typename T>
std::optional<T> Await(const std::function<void(std::function<void(const T&)>)>& ask) {
    std::optional<T> answer;
    ask([&answer](const T& value) { answer = value; });
    if (!QTest::qWaitFor([&] { return answer.has_value(); }, 10000)) return std::nullopt;
    return answer;
}

class DocumentTest : public ::testing::Test {
protected:
    QString Write(const std::string& name, const QByteArray& bytes) {
        return QString::fromStdString(dir.Write(name, bytes.toStdString()));
    }
    // `plain` encrypted with qpdf; an empty password is allowed.
    QString Encrypted(const std::string& name, const QString& user, const QString& owner) {
        // Writes the three-sheet PDF in plain form under a plain- prefix, then has qpdf encrypt it
        // into name with the user and then the owner password at key length 256.
        const QString plain = Write("plain-" + name, SheetsPdf(kThreeSheets));
        const QString out = QString::fromStdString(dir.Path() + "/" + name);
        QProcess qpdf;
        qpdf.start(QStringLiteral("qpdf"),
                   {QStringLiteral("--encrypt"), user, owner, QStringLiteral("256"), QStringLiteral("--"), plain, out});
        // These checks are not fatal, so a missing or failing qpdf shows in the output and the
        // open cases then fail on their own checks.
        EXPECT_TRUE(qpdf.waitForFinished(30000));
        EXPECT_EQ(qpdf.exitCode(), 0) << qpdf.readAllStandardError().toStdString();
        return out;
    }
    OpenResult Open(const QString& fileName, std::optional<QString> password = std::nullopt) {
        const auto result = Await<OpenResult>([&](auto done) {
            document.Open(fileName, std::move(password), nullptr, &receiver, std::move(done));
        });
        EXPECT_TRUE(result.has_value()) << "no answer to the open";
        // With no answer it returns Superseded and 0 pages, an outcome no open case expects, so
        // the case fails on its checks too.
        return result.value_or(OpenResult{OpenOutcome::Superseded, 0, QSizeF()});
    }

    // Members are destroyed in reverse: the document first, then the receiver its answers are
    // aimed at, then the directory with the files.
    TestSupport::TempDir dir;
    QObject receiver;
    Document document;
};

TEST(DocumentCore, RunsUnderACoreApplicationAlone) {
    // The test main gives this binary a QCoreApplication: the document needs no widget.
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    // inherits checks by class name and also matches subclasses, so a QApplication would fail here
    // as well.
    EXPECT_FALSE(QCoreApplication::instance()->inherits("QGuiApplication"));
}

struct OpenCase {
    const char* name;
    OpenOutcome outcome;
    int pages;
};

class DocumentOpen : public DocumentTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(DocumentOpen, ReportsWhatCameOfTheOpen) {
    const std::string name = GetParam().name;
    const QByteArray pdf = SheetsPdf(kThreeSheets);
    QString file;
    std::optional<QString> password;
    // The case name picks how the file is made. For the locked cases the comma operator also sets
    // the password, and nullopt means that none is given.
    if (name == "good") file = Write("good.pdf", pdf);
    else if (name == "missing") file = QString::fromStdString(dir.Path() + "/absent.pdf");
    else if (name == "folder") file = QString::fromStdString(dir.Path());
    else if (name == "not_a_pdf") file = Write("notes.pdf", QByteArray(4096, 'x') + "%%EOF\n");
    else if (name == "empty") file = Write("empty.pdf", QByteArray());
    else if (name == "damaged") file = Write("damaged.pdf", "%PDF-1.4\n" + QByteArray(4096, 'x') + "\n%%EOF\n");
    else if (name == "half") file = Write("half.pdf", pdf.left(pdf.size() / 2));
    else if (name == "locked_no_password") file = Encrypted("locked.pdf", "user", "owner");
    else if (name == "locked_right_password") file = Encrypted("locked.pdf", "user", "owner"), password = "user";
    else if (name == "locked_wrong_password") file = Encrypted("locked.pdf", "user", "owner"), password = "guess";
    else if (name == "locked_empty_password") file = Encrypted("locked.pdf", "user", "owner"), password = "";
    else if (name == "owner_password_only") file = Encrypted("published.pdf", "", "owner");
    const OpenResult result = Open(file, password);
    EXPECT_EQ(result.outcome, GetParam().outcome);
    EXPECT_EQ(result.pages, GetParam().pages);
    EXPECT_EQ(document.PageCount(), GetParam().pages);
    if (GetParam().outcome == OpenOutcome::Opened) {
        // The first sheet is US Letter, 612 by 792 points.
        EXPECT_EQ(result.firstPage, QSizeF(612, 792));
    }
}

// An empty password is not the same as none. With the user password set, none gives PasswordNeeded
// while "" gives WrongPassword, and a file with only an owner password opens without one.
INSTANTIATE_TEST_SUITE_P(
    Files, DocumentOpen,
    ::testing::Values(OpenCase{"good", OpenOutcome::Opened, 3}, OpenCase{"missing", OpenOutcome::NotFound, 0},
                      OpenCase{"folder", OpenOutcome::NotPdf, 0}, OpenCase{"not_a_pdf", OpenOutcome::NotPdf, 0},
                      OpenCase{"empty", OpenOutcome::NotPdf, 0}, OpenCase{"damaged", OpenOutcome::Damaged, 0},
                      OpenCase{"half", OpenOutcome::Damaged, 0},
                      OpenCase{"locked_no_password", OpenOutcome::PasswordNeeded, 0},
                      OpenCase{"locked_right_password", OpenOutcome::Opened, 3},
                      OpenCase{"locked_wrong_password", OpenOutcome::WrongPassword, 0},
                      OpenCase{"locked_empty_password", OpenOutcome::WrongPassword, 0},
                      OpenCase{"owner_password_only", OpenOutcome::Opened, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DocumentTest, GivesEachPageItsOwnSize) {
    ASSERT_EQ(Open(Write("sheets.pdf", SheetsPdf(kThreeSheets))).outcome, OpenOutcome::Opened);
    const QList<QSizeF> expected = {QSizeF(612, 792), QSizeF(595, 842), QSizeF(842, 595)};
    for (int page = 0; page < 3; ++page) {
        // Each size arrives through its own callback, so the pages are asked for and checked one
        // at a time.
        const auto size = Await<QSizeF>([&](auto done) { document.PageSize(page, &receiver, std::move(done)); });
        EXPECT_EQ(size, expected[page]) << page;
    }
    // A view's wish to measure comes back as a signal.
    QSignalSpy measured(&document, &Document::PageMeasured);
    document.Want({Viewer::PageJob::Measure(2)});
    ASSERT_TRUE(measured.wait(10000));
    // The signal carries the page index and then its size; page 2 is A4 across, 842 by 595.
    EXPECT_EQ(measured[0][0].toInt(), 2);
    EXPECT_EQ(measured[0][1].toSizeF(), QSizeF(842, 595));
}

TEST_F(DocumentTest, RendersTheRegionAViewWants) {
    ASSERT_EQ(Open(Write("sheets.pdf", SheetsPdf(kThreeSheets))).outcome, OpenOutcome::Opened);
    std::optional<Viewer::PageTile> tile;
    QObject::connect(&document, &Document::PageRendered, &receiver, [&tile](const Viewer::PageTile& t) { tile = t; });
    const QRect top(0, 0, 612, 100);  // the first line of text lies in the top 100 points
    document.Want({Viewer::PageJob{true, 0, 1.0, 0, top, QSize(612, 792), 1}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile.has_value(); }, 10000));
    EXPECT_EQ(tile->page, 0);
    EXPECT_EQ(tile->region, top);
    // The tile matches the asked region pixel for pixel: 612 by 100.
    ASSERT_EQ(tile->image.size(), QSize(612, 100));
    // Counts pixels that are both dark (gray below 100) and mostly opaque. More than 50 shows that
    // the first line's glyphs were drawn, rather than a blank or transparent tile.
    int dark = 0;
    for (int y = 0; y < tile->image.height(); ++y)
        for (int x = 0; x < tile->image.width(); ++x) dark += qGray(tile->image.pixel(x, y)) < 100 && qAlpha(tile->image.pixel(x, y)) > 128;
    EXPECT_GT(dark, 50);
}

TEST_F(DocumentTest, ReadsTheTextOfAPage) {
    ASSERT_EQ(Open(Write("sheets.pdf", SheetsPdf(kThreeSheets))).outcome, OpenOutcome::Opened);
    // Page index 1 is the second sheet, and its text must not include the first sheet's.
    const auto text = Await<QString>([&](auto done) { document.PageText(1, &receiver, std::move(done)); });
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->contains(QStringLiteral("Second page text"))) << text->toStdString();
    EXPECT_FALSE(text->contains(QStringLiteral("Title page"))) << text->toStdString();
}

TEST_F(DocumentTest, FindsEveryHitInPageOrderIgnoringCase) {
    ASSERT_EQ(Open(Write("sheets.pdf", SheetsPdf(kThreeSheets))).outcome, OpenOutcome::Opened);
    const auto slice = Await<Viewer::FindSlice>(
        [&](auto done) { document.Find(QStringLiteral("needle"), 0, 60000, &receiver, std::move(done)); });
    ASSERT_TRUE(slice.has_value());
    // next comes back as 3, the document's page count, once the slice has covered all three pages.
    EXPECT_EQ(slice->next, 3);
    std::vector<int> pages;
    for (const Viewer::FoundText& hit : slice->hits) pages.push_back(hit.page);
    // Page 0 has "needle one", page 1 has none, and page 2 has both "NEEDLE twice" and "a needle
    // again", so the lower-case query must also match upper case.
    EXPECT_EQ(pages, (std::vector<int>{0, 2, 2}));
    ASSERT_EQ(slice->hits.size(), 3u);
    EXPECT_EQ(slice->hits[1].start, 0);  // "NEEDLE twice" begins the page's text

    // The find over the document gives the same hits, and places them on their page.
    Viewer::TextSearch search(&document);
    QSignalSpy finished(&search, &Viewer::TextSearch::Finished);
    // Searching "Needle" with a capital must give the same three hits.
    search.Start(document.PageCount(), QStringLiteral("Needle"));
    ASSERT_TRUE(finished.wait(10000));
    ASSERT_EQ(search.Hits().size(), 3u);
    QSignalSpy placed(&search, &Viewer::TextSearch::Placed);
    EXPECT_TRUE(search.RectsOnPage(2).isEmpty());  // asked for now
    ASSERT_TRUE(placed.wait(10000));
    // On the 595-point-high page the two baselines lie 72 and 108 points below the top, so both
    // hits start above 120 and the first above the second.
    const QList<QRectF> rects = search.RectsOnPage(2);
    ASSERT_EQ(rects.size(), 2);
    // Both lie in the top band of the page across (595 points high), in order down it.
    EXPECT_LT(rects[0].top(), 120);
    EXPECT_LT(rects[0].top(), rects[1].top());
}

TEST_F(DocumentTest, AnswersForADocumentNoLongerOpenAreDropped) {
    const QString first = Write("first.pdf", SheetsPdf(kThreeSheets));
    const QString second = Write("second.pdf", SheetsPdf({{612, 792, {"other"}}}));
    // An open answered after another open began is superseded.
    std::vector<OpenOutcome> outcomes;
    document.Open(first, std::nullopt, nullptr, &receiver, [&](const OpenResult& r) { outcomes.push_back(r.outcome); });
    // The second Open starts before the first answers, so the first answer arrives as Superseded
    // and the document ends up with the second file's single page.
    document.Open(second, std::nullopt, nullptr, &receiver, [&](const OpenResult& r) { outcomes.push_back(r.outcome); });
    // The loads run on the document's thread; the answers come back by queued calls only.
    EXPECT_TRUE(outcomes.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcomes.size() == 2; }, 10000));
    EXPECT_EQ(outcomes, (std::vector<OpenOutcome>{OpenOutcome::Superseded, OpenOutcome::Opened}));
    EXPECT_EQ(document.PageCount(), 1);

    // Text asked of it before a close never comes.
    bool answered = false;
    // This request is still pending when Close runs, and the answered flag shows that its callback
    // is never called.
    document.PageText(0, &receiver, [&](const QString&) { answered = true; });
    document.Close();
    EXPECT_EQ(document.PageCount(), 0);
    // A request made after the close is still answered, with empty text.
    const auto closed = Await<QString>([&](auto done) { document.PageText(0, &receiver, std::move(done)); });
    ASSERT_TRUE(closed.has_value());
    EXPECT_TRUE(closed->isEmpty());
    EXPECT_FALSE(answered);
}

}  // namespace
