#include "app/UpdateWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <atomic>
#include <memory>
#include <optional>

#include "download/DownloadTaskList.h"
#include "platform/CodePage.h"
#include "platform/MessageBox.h"
#include "ui/ProgressDisplay.h"
#include "update/UpdateTexts.h"

namespace App {
namespace {

QString Lines(const Text& text) {
    return Platform::ToQString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// The status text's first line ("下载中：123.457 KB/S,") is wider than the label and wraps,
// so the two lines take three: shrink the font until three lines fit the label's height.
void FitThreeLines(QLabel* label) {
    QFont font = label->font();
    int pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontMetrics(font).height();
    while (pixels > 8 && QFontMetrics(font).lineSpacing() * 3 > label->height()) font.setPixelSize(--pixels);
    label->setFont(font);
}

}  // namespace

Update::BusySignal WaitCursorSignal() {
    return [](bool busy) {
        if (busy) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
        } else {
            QApplication::restoreOverrideCursor();
        }
    };
}

UpdateWindow::UpdateWindow(Download::DownloadTaskList& tasks, Update::UpdateContext context, QWidget* owner)
    : QDialog(owner),
      tasks_(tasks),
      context_(std::move(context)),
      label1_(new QLabel(this)),
      updateButton_(new QPushButton(this)),
      progressBar1_(new QProgressBar(this)),
      label2_(new QLabel(this)) {
    setObjectName(QStringLiteral("UpdateWindow"));
    setWindowTitle(QString());
    setFixedSize(kWidth, kHeight);
    if (!context_.busy) context_.busy = WaitCursorSignal();

    label1_->setObjectName(QStringLiteral("标签1"));
    label1_->setGeometry(0, 0, 496, 168);
    label1_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label1_->setWordWrap(true);

    // The design gives the button no caption of its own; a blank button tells the user
    // nothing, so it shows its name, which says what it does.
    updateButton_->setObjectName(QStringLiteral("点击更新"));
    updateButton_->setGeometry(8, 176, 96, 40);
    updateButton_->setText(QStringLiteral("点击更新"));
    updateButton_->setAccessibleName(QStringLiteral("点击更新"));

    progressBar1_->setObjectName(QStringLiteral("进度条1"));
    progressBar1_->setGeometry(120, 176, 280, 32);
    progressBar1_->setRange(0, 100);
    progressBar1_->setValue(0);

    label2_->setObjectName(QStringLiteral("标签2"));
    label2_->setGeometry(416, 176, 80, 40);
    label2_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label2_->setWordWrap(true);
    FitThreeLines(label2_);

    connect(updateButton_, &QPushButton::clicked, this, &UpdateWindow::DownloadUpdate);
}

UpdateWindow::~UpdateWindow() = default;

void UpdateWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The shown event of the design fires once, when the window first appears.
    if (notesShown_ || event->spontaneous()) return;
    notesShown_ = true;
    // Fetched from the window's own event loop rather than inside the show: a window closed
    // during the fetch (Esc) would otherwise be hidden before its modal loop begins, and
    // that loop would then never end.
    QTimer::singleShot(0, this, &UpdateWindow::ShowReleaseNotes);
}

void UpdateWindow::ShowReleaseNotes() { label1_->setText(Lines(Update::ReleaseNotesText(context_))); }

namespace {

// What the download threads tell the window thread about one archive download.
struct DownloadWatch {
    std::atomic<bool> reported{false};  // a progress report came: 标签2 told how it went
    std::atomic<bool> ended{false};     // the archive has been checked (or the transfer failed)
    // Both written before `ended`.
    Download::DownloadOutcome outcome = Download::DownloadOutcome::Pending;
    std::optional<Update::ArchiveVerdict> verdict;
};

}  // namespace

void UpdateWindow::DownloadUpdate() {
    auto watch = std::make_shared<DownloadWatch>();
    Download::ProgressRoutine display = Ui::ShowUpdateProgress(progressBar1_, label2_);
    Download::ProgressRoutine routine = [display, watch](const Download::ProgressReport& report) {
        watch->reported.store(true);
        display(report);
    };
    Update::ArchiveEndRoutine onEnd = [watch](const Update::ArchiveEnd& end) {
        watch->outcome = end.outcome;
        watch->verdict = end.verdict;
        watch->ended.store(true, std::memory_order_release);
    };
    if (Update::DownloadUpdate(tasks_, routine, context_, std::move(onEnd)) != Update::DownloadStart::Started) return;
    // The watch belongs to the application, not to this window: the download outlives a
    // closed window, and an archive deleted by its check must still be told.
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(kWatchIntervalMs);
    connect(timer, &QTimer::timeout, timer, [timer, watch] {
        if (!watch->ended.load(std::memory_order_acquire)) return;
        timer->stop();
        timer->deleteLater();
        if (watch->verdict) {
            if (const auto message = Update::ArchiveVerdictMessage(*watch->verdict)) Platform::ShowMessage(*message);
            return;
        }
        // A download that opened its file has said how it ended in 标签2; one that ended
        // before any data (no connection, an error status) has said nothing at all. One
        // cancelled has been ended by the program's close.
        if (watch->outcome != Download::DownloadOutcome::Cancelled && !watch->reported.load()) Platform::ShowMessage(Update::kDownloadFailedMessage);
    });
    timer->start();
}

void UpdateWindow::Open(Download::DownloadTaskList& tasks, Update::UpdateContext context) {
    UpdateWindow window(tasks, std::move(context));
    window.setWindowModality(Qt::ApplicationModal);
    window.exec();
}

}  // namespace App
