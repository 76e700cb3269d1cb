/*
 * Tests the update window, the submission window and the main window's button that opens the
 * latter, all run against the service emulator that EmulatorFixture starts. The update tests cover
 * the layout, the release notes fetched when the window is shown, the modal opening from
 * CheckForUpdate, and download progress. They also cover the message told after the archive is
 * checked; ArchiveOfferTest runs that check once per served archive and signature. A modal window
 * blocks the test thread, so OnNextModalWindow inspects and closes it from a timer. Messages are
 * read back from the fixture's recorder.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

#include "app/Globals.h"
#include "app/MainWindow.h"
#include "app/SubmissionWindow.h"
#include "app/UpdateWindow.h"
#include "platform/RunDirectory.h"
#include "ui/PdfViewerComponent.h"
#include "support/LocalServer.h"
#include "update/UpdateFixture.h"

namespace {

using TestSupport::Gbk;
using UpdateTest::EmulatorFixture;

// Upper bound in milliseconds for every wait here: the qWaitFor polls, draining the task list, and
// the deadline for a modal window's ready check.
constexpr int kWaitMs = 20000;

// Runs `check` on the first modal window that opens, once `ready` says so, then closes
// that window. The looks come from a timer and never wait, since the window may be in the
// middle of a wait of its own.
void OnNextModalWindow(std::function<void(QWidget*)> check, std::function<bool(QWidget*)> ready = {}) {
    // The timer has no parent and deletes itself once it has handled a window, so it outlives this
    // function and fires inside the modal window's own event loop.
    auto* timer = new QTimer;
    // Shared so that every copy of the lambda sees one deadline, started now; once it expires,
    // `ready` is ignored and `check` runs on whatever modal window is present.
    auto deadline = std::make_shared<QDeadlineTimer>(kWaitMs);
    QObject::connect(timer, &QTimer::timeout, [timer, check, ready, deadline] {
        QWidget* modal = QApplication::activeModalWidget();
        // Keeps polling while no modal window exists, or while `ready` says no and time remains;
        // with no `ready` given, the first modal window found is taken.
        if (!modal || (ready && !ready(modal) && !deadline->hasExpired())) return;
        // Stopped and queued for deletion before `check` runs, so exactly one window is handled;
        // closing it then ends its modal loop and lets the blocked caller go on.
        timer->stop();
        timer->deleteLater();
        check(modal);
        modal->close();
    });
    // Polls every 10 ms.
    timer->start(10);
}

// Looks a child up by object name, given as a UTF-8 literal; yields nullptr when no child of type
// T has that name.
template <typename T>
T* Child(QWidget& window, const char* utf8Name) {
    return window.findChild<T*>(QString::fromUtf8(utf8Name));
}

// ---------------------------------------------------------------------------------------
class UpdateWindowTest : public EmulatorFixture {
protected:
    // Counts the server requests whose path begins with /gx.html, which these tests treat as
    // fetches of the update document.
    int DocumentFetches() const { return RequestsFor("/gx.html"); }
    // Waits with events processed until the status label shows `prefix`.
    bool WaitForStatus(QLabel* label, const QString& prefix) {
        // qWaitFor processes events while it polls, so queued progress reports reach the label;
        // returns false after kWaitMs.
        return QTest::qWaitFor([&] { return label->text().startsWith(prefix); }, kWaitMs);
    }
};

TEST_F(UpdateWindowTest, ControlsSitWhereTheDesignPutsThem) {
    App::UpdateWindow window(tasks, Context());
    EXPECT_EQ(window.size(), QSize(517, 248));
    EXPECT_TRUE(window.windowTitle().isEmpty());

    struct Expected {
        const char* name;
        QWidget* control;
        QRect geometry;
    };
    // Each entry pairs an object name with its accessor, so the loop checks both that lookup by
    // name finds that same widget and that the widget sits at the given geometry.
    const Expected controls[] = {
        {"标签1", window.Label1(), QRect(0, 0, 496, 168)},
        {"点击更新", window.UpdateButton(), QRect(8, 176, 96, 40)},
        {"进度条1", window.ProgressBar1(), QRect(120, 176, 280, 32)},
        {"标签2", window.Label2(), QRect(416, 176, 80, 40)},
    };
    for (const Expected& expected : controls) {
        EXPECT_EQ(Child<QWidget>(window, expected.name), expected.control) << expected.name;
        EXPECT_EQ(expected.control->geometry(), expected.geometry) << expected.name;
    }
    // The button shows its name, so it is never a blank button.
    EXPECT_EQ(window.UpdateButton()->text(), QStringLiteral("点击更新"));
    // The progress bar runs from 0 to 100 and starts empty.
    EXPECT_EQ(window.ProgressBar1()->minimum(), 0);
    EXPECT_EQ(window.ProgressBar1()->maximum(), 100);
    EXPECT_EQ(window.ProgressBar1()->value(), 0);
    EXPECT_TRUE(window.Label1()->text().isEmpty());
    EXPECT_TRUE(window.Label2()->text().isEmpty());
    // Created, not shown: nothing fetched yet.
    EXPECT_EQ(DocumentFetches(), 0);
}

TEST_F(UpdateWindowTest, ShownEventFillsTheReleaseNotesOncePieceALine) {
    // Pieces are split on '@': "修复下载@@新增图集@" shows as "修复下载\n\n新增图集", so the empty piece between
    // the two '@' stays as a blank line and the trailing '@' adds nothing.
    SetDocument("1.1", "修复下载@@新增图集@", ReleaseUrl("x.zip"));
    App::UpdateWindow window(tasks, Context());
    window.show();
    // Fetched right after the window appears, while it keeps handling events.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.Label1()->text().isEmpty(); }, kWaitMs));
    EXPECT_EQ(window.Label1()->text(), QStringLiteral("修复下载\n\n新增图集"));
    window.hide();
    window.show();
    // Gives a second show time to start another fetch; the count must still be 1.
    QTest::qWait(50);
    EXPECT_EQ(DocumentFetches(), 1);
}

TEST_F(UpdateWindowTest, CheckOpensTheWindowModallyAndContinuesWhenItCloses) {
    SetDocument("1.1", "a@b", ReleaseUrl("x.zip"));
    QString notes;
    bool modal = false;
    OnNextModalWindow(
        [&](QWidget* window) {
            notes = Child<QLabel>(*window, "标签1")->text();
            // The object name confirms that the modal window is the update window and not some
            // other dialog.
            modal = window->objectName() == QStringLiteral("UpdateWindow");
        },
        // The notes are fetched just after the window appears.
        [](QWidget* window) {
            QLabel* label = Child<QLabel>(*window, "标签1");
            return label && !label->text().isEmpty();
        });
    // Running edition 1.0 against a document saying 1.1 gives NewerEdition; the callback's Open
    // blocks modally until the timer closes the window.
    const auto outcome = Update::CheckForUpdate("1.0", [&] { App::UpdateWindow::Open(tasks, Context()); }, Context());
    EXPECT_EQ(outcome, Update::CheckOutcome::NewerEdition);
    EXPECT_TRUE(modal);
    EXPECT_EQ(notes, QStringLiteral("a\nb"));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(UpdateWindowTest, ClickDownloadsTheArchiveAndShowsItsProgress) {
    // The document points at other.zip, yet the archive is saved under a fixed name in the run
    // directory.
    SetSignedDocument("1.1", "a", ReleaseUrl("other.zip"));
    App::UpdateWindow window(tasks, Context());
    window.show();
    QTest::mouseClick(window.UpdateButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitForStatus(window.Label2(), QStringLiteral("结束下载：")));
    // The 64 KiB archive is 65536 / 1048576 = 0.0625 MB, shown to two decimals as 0.06MB.
    EXPECT_TRUE(window.Label2()->text().endsWith(QStringLiteral("\n已下载0.06MB")));
    EXPECT_EQ(window.ProgressBar1()->value(), 100);
    ASSERT_TRUE(tasks.WaitUntilEmpty(std::chrono::milliseconds(kWaitMs)));
    EXPECT_EQ(dir.Read("Tavrin图集管理系统.zip").size(), 64u * 1024u);
    // Waits two watch intervals so any late message would have been recorded by now.
    QTest::qWait(2 * App::UpdateWindow::kWatchIntervalMs);
    EXPECT_TRUE(Messages().empty());
}

// ---------------------------------------------------------------------------------------
// The archive is checked before it is offered; the user hears why one was deleted.
struct OfferCase {
    const char* name;
    // Turns the emulator's release archive into the bytes the local server hands out.
    std::function<std::string(const std::string& archive)> served;
    // An empty signature leaves the member out of the document.
    std::string signature;  // "{signature}": the emulator's own
    std::string message;    // empty: the archive is offered
};

class ArchiveOfferTest : public UpdateWindowTest, public ::testing::WithParamInterface<OfferCase> {};

TEST_P(ArchiveOfferTest, TheWindowTellsWhyAnArchiveWasDeleted) {
    const OfferCase& c = GetParam();
    // Built once and captured by value, so every request gets the same bytes.
    const std::string served = c.served(emulator.ReleaseArchive());
    TestSupport::LocalHttpServer server;
    server.Routes().Get("/new.zip", [served](const httplib::Request&, httplib::Response& response) {
        response.set_content(served, "application/zip");
    });
    server.Start();
    // No digest is given here, so only the signature member varies between cases.
    SetDocument("1.1", "a", server.Url("/new.zip"), "", c.signature);
    {
        App::UpdateWindow window(tasks, Context());
        window.show();
        QTest::mouseClick(window.UpdateButton(), Qt::LeftButton);
        ASSERT_TRUE(tasks.WaitUntilEmpty(std::chrono::milliseconds(kWaitMs)));
        // Closed before the end is told: the message comes all the same.
    }
    if (c.message.empty()) {
        QTest::qWait(2 * App::UpdateWindow::kWatchIntervalMs);
        EXPECT_TRUE(Messages().empty());
        EXPECT_EQ(dir.Read("Tavrin图集管理系统.zip"), served);
    } else {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Messages().empty(); }, kWaitMs));
        EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
        EXPECT_FALSE(dir.Exists("Tavrin图集管理系统.zip"));
    }
    // The unchecked copy never remains, whether the archive was offered or deleted.
    EXPECT_FALSE(dir.Exists("Tavrin图集管理系统.zip.unchecked"));
}

INSTANTIATE_TEST_SUITE_P(
    Archives, ArchiveOfferTest,
    ::testing::Values(
        OfferCase{"Whole", [](const std::string& a) { return a; }, "{signature}", ""},
        OfferCase{"Truncated", [](const std::string& a) { return a.substr(0, a.size() - 100); }, "{signature}",
                  "更新文件不完整，请稍后重试"},
        OfferCase{"FlippedByte",
                  [](const std::string& a) {
                      std::string b = a;
                      // Flips one bit of the middle byte; the length is unchanged, yet it is told
                      // the same way as a truncated archive.
                      b[b.size() / 2] ^= 0x40;
                      return b;
                  },
                  "{signature}", "更新文件不完整，请稍后重试"},
        OfferCase{"SignatureMissing", [](const std::string& a) { return a; }, "", "更新文件校验失败，已删除"},
        OfferCase{"SignatureByAnotherKey", [](const std::string& a) { return a; },
                  Emulator::SignReleaseHex("1.1", Emulator::MakeReleaseArchive(64 * 1024),
                                           "0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0"),
                  "更新文件校验失败，已删除"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateWindowTest, ArchiveCutOffEndsShowingTheError) {
    // The reply promises 5000 bytes but sends 1000 and closes the connection, so the transfer ends
    // short.
    TestSupport::RawHttpServer server([](const std::string&) {
        return std::vector<TestSupport::RawChunk>{
            {"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n" + std::string(1000, 'z'), 0}};
    });
    SetDocument("1.1", "a", server.Url("/new.zip"));
    App::UpdateWindow window(tasks, Context());
    window.show();
    QTest::mouseClick(window.UpdateButton(), Qt::LeftButton);
    ASSERT_TRUE(tasks.WaitUntilEmpty(std::chrono::milliseconds(kWaitMs)));
    // The task has ended, so every report is queued by now: the last one must say so.
    ASSERT_TRUE(WaitForStatus(window.Label2(), QStringLiteral("下载错误：")));
    // One more event pass after the match; any report queued behind the error would now show, so
    // the label must still start with the error.
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.Label2()->text().startsWith(QStringLiteral("下载错误：")));
    EXPECT_FALSE(dir.Exists("Tavrin图集管理系统.zip"));
    // A cut-off transfer is told only in the status label, while a missing archive below is told
    // by message and leaves the label empty.
    EXPECT_TRUE(Messages().empty());
}

TEST_F(UpdateWindowTest, ArchiveThatNeverArrivesIsToldByMessage) {
    // A path the emulator does not serve.
    SetDocument("1.1", "a", "http://" + emulator.ServerHost() + "/no-such-archive.zip");
    App::UpdateWindow window(tasks, Context());
    window.show();
    QTest::mouseClick(window.UpdateButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Messages().empty(); }, kWaitMs));
    EXPECT_EQ(Messages(), std::vector<std::string>{"更新下载失败，请稍后重试"});
    EXPECT_TRUE(window.Label2()->text().isEmpty());
    EXPECT_FALSE(dir.Exists("Tavrin图集管理系统.zip"));
}

// ---------------------------------------------------------------------------------------
class SubmissionWindowTest : public EmulatorFixture {
protected:
    // The requests the emulator recorded on its push service.
    std::vector<Emulator::Request> Pushes() const { return emulator.RequestsTo("push"); }
};

TEST_F(SubmissionWindowTest, ControlsSitWhereTheDesignPutsThem) {
    App::SubmissionWindow window(emulator.PushEndpoint());
    EXPECT_EQ(window.size(), QSize(424, 146));
    EXPECT_TRUE(window.windowTitle().isEmpty());

    struct Expected {
        const char* name;
        QWidget* control;
        QRect geometry;
        QString text;  // for the edit boxes: empty at start
    };
    const Expected controls[] = {
        {"标签1", window.Label1(), QRect(8, 8, 56, 24), QStringLiteral("图集名")},
        {"编辑框1", window.EditBox1(), QRect(64, 8, 336, 24), QString()},
        {"标签2", window.Label2(), QRect(8, 40, 48, 24), QStringLiteral("图集链接")},
        {"编辑框2", window.EditBox2(), QRect(64, 40, 328, 24), QString()},
        {"按钮1", window.Button1(), QRect(16, 72, 176, 32), QStringLiteral("提交需求（仅提供图集名）\n审核时间长")},
        {"按钮2", window.Button2(), QRect(208, 72, 192, 32),
         QStringLiteral("提交图集（提供图集名以及链接）\n审核时间短")},
    };
    for (const Expected& expected : controls) {
        EXPECT_EQ(Child<QWidget>(window, expected.name), expected.control) << expected.name;
        EXPECT_EQ(expected.control->geometry(), expected.geometry) << expected.name;
        // Reading the "text" property compares labels, edit boxes and buttons the same way; the
        // edit boxes are expected empty.
        const QVariant text = expected.control->property("text");
        EXPECT_EQ(text.toString(), expected.text) << expected.name;
    }
}

TEST_F(SubmissionWindowTest, ButtonsSendWhatTheBoxesHoldAndKeepTheWindowAsItIs) {
    App::SubmissionWindow window(emulator.PushEndpoint());
    window.show();
    window.EditBox1()->setText(QStringLiteral("11G101-1 梁&柱 #2"));
    window.EditBox2()->setText(QStringLiteral("https://share.example/iAbC?pwd=1&x=2"));

    // Button1 sends only "text" from the first box; Button2 adds "desp" from the second. The '&',
    // '#' and spaces arrive intact in both.
    QTest::mouseClick(window.Button1(), Qt::LeftButton);
    QTest::mouseClick(window.Button2(), Qt::LeftButton);

    const auto pushes = Pushes();
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_EQ(pushes[0].params.at("text"), "11G101-1 梁&柱 #2");
    EXPECT_EQ(pushes[0].params.count("desp"), 0u);
    EXPECT_EQ(pushes[1].params.at("text"), "11G101-1 梁&柱 #2");
    EXPECT_EQ(pushes[1].params.at("desp"), "https://share.example/iAbC?pwd=1&x=2");
    EXPECT_EQ(Messages(), (std::vector<std::string>{"已收到您发送的图集名称，请等待作者审核",
                                                    "已收到您发送的图集名称以及图集链接，请等待作者审核"}));
    // After sending, the window stays open and both boxes keep what was typed.
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.EditBox1()->text(), QStringLiteral("11G101-1 梁&柱 #2"));
    EXPECT_FALSE(window.EditBox2()->text().isEmpty());
}

TEST_F(SubmissionWindowTest, EmptyBoxesAreToldAndSendNothing) {
    App::SubmissionWindow window(emulator.PushEndpoint());
    window.show();
    // An empty name is refused first; then a name without a link is refused by Button2; neither
    // reaches the push service.
    QTest::mouseClick(window.Button1(), Qt::LeftButton);
    window.EditBox1()->setText(QStringLiteral("图集"));
    QTest::mouseClick(window.Button2(), Qt::LeftButton);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"请输入内容后提交", "请提交图集链接，如无链接请点击【提交需求】"}));
    EXPECT_TRUE(Pushes().empty());
}

TEST_F(SubmissionWindowTest, EnterInAnEditBoxSendsNothing) {
    App::SubmissionWindow window(emulator.PushEndpoint());
    window.show();
    window.activateWindow();
    window.EditBox1()->setText(QStringLiteral("a"));
    // Return in an edit box must not trigger either button.
    QTest::keyClick(window.EditBox1(), Qt::Key_Return);
    EXPECT_TRUE(Pushes().empty());
    EXPECT_TRUE(Messages().empty());
}

TEST(SubmissionHookTest, Button4OpensTheSubmissionWindowModally) {
    // The main window needs the PDF viewer component, loaded from the directory in TAVRIN_BIN_DIR;
    // the run directory is set before Globals is created.
    ASSERT_TRUE(Ui::LoadPdfViewerComponent(qEnvironmentVariable("TAVRIN_BIN_DIR")).loaded);
    TestSupport::TempDir dir;
    Platform::SetRunDirectory(dir.AsText());
    App::Globals globals;
    App::MainWindow window(globals);
    QString opened;
    // No ready check, so the first modal window that opens is recorded and closed.
    OnNextModalWindow([&](QWidget* modal) { opened = modal->objectName(); });
    window.Button4()->click();
    EXPECT_EQ(opened, QStringLiteral("SubmissionWindow"));
}

}  // namespace
