#include "ui/ProgressDisplay.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <mutex>

#include "download/ProgressRelay.h"
#include "download/ProgressText.h"
#include "platform/CodePage.h"

namespace Ui {
namespace {

// The status ("结束下载：7805.19 KB/S, " over "已下载3.81MB") is wider than the labels the
// windows give it. Let it wrap at its blanks and shrink the font until it fits the label,
// so no figure is cut off.
QFont FontThatFits(const QFont& start, const QString& text, const QSize& box) {
    QFont font = start;
    int pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontMetrics(font).height();
    const QRect area(0, 0, box.width(), 100000);
    for (;;) {
        const QRect needed = QFontMetrics(font).boundingRect(area, Qt::TextWordWrap, text);
        if (pixels <= 8 || (needed.width() <= box.width() && needed.height() <= box.height())) return font;
        font.setPixelSize(--pixels);
    }
}

}  // namespace

// Shared between the display and every routine handed out; the display clears `target`
// when it goes, under the lock, so no report can post to it afterwards.
struct ProgressDisplay::Relay {
    std::mutex mutex;
    ProgressDisplay* target = nullptr;
};

ProgressDisplay::ProgressDisplay(QProgressBar* bar, QLabel* label, std::int32_t ownTaskId)
    : QObject(label), bar_(bar), label_(label), ownTaskId_(ownTaskId), relay_(std::make_shared<Relay>()) {
    relay_->target = this;
    if (label_) {
        labelFont_ = label_->font();
        label_->setWordWrap(true);
    }
}

ProgressDisplay::~ProgressDisplay() {
    std::lock_guard guard(relay_->mutex);
    relay_->target = nullptr;
}

Download::ProgressRoutine ProgressDisplay::Routine() const {
    // One relay per routine, that is per download: its reports come in order, the newest
    // Running one in place of any the window has not shown yet.
    Download::ProgressRoutine push = Download::ProgressRelay::Routine(
        [relay = relay_](std::shared_ptr<Download::ProgressRelay> reports) {
            std::lock_guard guard(relay->mutex);
            if (!relay->target) return;
            ProgressDisplay* target = relay->target;
            // Queued: runs on the display's (the window's) thread; dropped if it is gone by then.
            QMetaObject::invokeMethod(
                target,
                [target, reports] {
                    for (const Download::ProgressReport& report : reports->Take()) target->Show(report);
                },
                Qt::QueuedConnection);
        });
    return [push = std::move(push), ownTaskId = ownTaskId_](const Download::ProgressReport& report) {
        // Reports of other tasks are dropped here, before anything is posted.
        if (report.taskId == ownTaskId) push(report);
    };
}

void ProgressDisplay::Show(const Download::ProgressReport& report) {
    const auto view = Download::ProgressViewFor(report, ownTaskId_);
    if (!view) return;
    if (bar_) bar_->setValue(view->barPosition);
    if (label_ && view->status) {
        // The status keeps its CR LF; a label breaks the line at the LF.
        QString text = Platform::ToQString(*view->status);
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        label_->setFont(FontThatFits(labelFont_, text, label_->size()));
        label_->setText(text);
    }
}

void ProgressDisplay::ShowReport(const Download::ProgressReport& report) {
    Download::ProgressReport own = report;
    own.taskId = ownTaskId_;
    Show(own);
}

void ProgressDisplay::Clear() {
    if (bar_) bar_->setValue(0);
    if (label_) label_->clear();
}

namespace {

ProgressDisplay* DisplayOf(QProgressBar* bar, QLabel* label, std::int32_t taskId) {
    // One display per label and task, however often a handler asks for it.
    for (auto* display : label->findChildren<ProgressDisplay*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (display->OwnTaskId() == taskId) return display;
    }
    return new ProgressDisplay(bar, label, taskId);
}

Download::ProgressRoutine DisplayRoutine(QProgressBar* bar, QLabel* label, std::int32_t taskId) {
    return DisplayOf(bar, label, taskId)->Routine();
}

}  // namespace

ProgressDisplay* DownloadProgressDisplay(QProgressBar* bar, QLabel* label) {
    return DisplayOf(bar, label, Download::kAtlasTaskId);
}

Download::ProgressRoutine ShowUpdateProgress(QProgressBar* bar, QLabel* label) {
    return DisplayRoutine(bar, label, Download::kUpdateTaskId);
}

}  // namespace Ui
