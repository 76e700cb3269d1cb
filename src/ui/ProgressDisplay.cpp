#include "ui/ProgressDisplay.h"

#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <mutex>

#include "download/ProgressText.h"
#include "platform/CodePage.h"

namespace Ui {

// Shared between the display and every routine handed out; the display clears `target`
// when it goes, under the lock, so no report can post to it afterwards.
struct ProgressDisplay::Relay {
    std::mutex mutex;
    ProgressDisplay* target = nullptr;
};

ProgressDisplay::ProgressDisplay(QProgressBar* bar, QLabel* label, std::int32_t ownTaskId)
    : QObject(label), bar_(bar), label_(label), ownTaskId_(ownTaskId), relay_(std::make_shared<Relay>()) {
    relay_->target = this;
}

ProgressDisplay::~ProgressDisplay() {
    std::lock_guard guard(relay_->mutex);
    relay_->target = nullptr;
}

Download::ProgressRoutine ProgressDisplay::Routine() const {
    return [relay = relay_, ownTaskId = ownTaskId_](const Download::ProgressReport& report) {
        // Reports of other tasks are dropped here, before anything is posted.
        if (report.taskId != ownTaskId) return;
        std::lock_guard guard(relay->mutex);
        if (!relay->target) return;
        ProgressDisplay* target = relay->target;
        // Queued: runs on the display's (the window's) thread; dropped if it is gone by then.
        QMetaObject::invokeMethod(target, [target, report] { target->Show(report); }, Qt::QueuedConnection);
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
        label_->setText(text);
    }
}

namespace {

Download::ProgressRoutine DisplayRoutine(QProgressBar* bar, QLabel* label, std::int32_t taskId) {
    // One display per label and task, however often a handler asks for the routine.
    for (auto* display : label->findChildren<ProgressDisplay*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (display->OwnTaskId() == taskId) return display->Routine();
    }
    return (new ProgressDisplay(bar, label, taskId))->Routine();
}

}  // namespace

Download::ProgressRoutine ShowDownloadProgress(QProgressBar* bar, QLabel* label) {
    return DisplayRoutine(bar, label, Download::kAtlasTaskId);
}

Download::ProgressRoutine ShowUpdateProgress(QProgressBar* bar, QLabel* label) {
    return DisplayRoutine(bar, label, Download::kUpdateTaskId);
}

}  // namespace Ui
