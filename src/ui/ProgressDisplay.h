#pragma once
#include <QFont>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <memory>

#include "download/Progress.h"

class QLabel;
class QProgressBar;

namespace Ui {

// Shows the reports of one task id on a progress bar and a status label. Reports arrive
// on download threads; each routine's reports go through a relay of its own
// (Download::ProgressRelay) to the window thread with queued calls, and only there touch
// the controls. The routine may outlive the display (a download keeps
// running after its window closed): reports that arrive afterwards are dropped.
class ProgressDisplay : public QObject {
    Q_OBJECT
public:
    // The display becomes a child of `label` and goes with it.
    ProgressDisplay(QProgressBar* bar, QLabel* label, std::int32_t ownTaskId);
    ~ProgressDisplay() override;

    Download::ProgressRoutine Routine() const;
    std::int32_t OwnTaskId() const { return ownTaskId_; }

    // Window thread only. Shows a report as this display's own, whatever task it came
    // from (the main window follows the atlas that is selected), or the idle display: bar
    // at 0 and no status.
    void ShowReport(const Download::ProgressReport& report);
    void Clear();

private:
    struct Relay;
    void Show(const Download::ProgressReport& report);

    QPointer<QProgressBar> bar_;
    QPointer<QLabel> label_;
    std::int32_t ownTaskId_;
    std::shared_ptr<Relay> relay_;
    QFont labelFont_;  // the label's own font; each status is fitted starting from it
};

// The main window's display: task id 1, 进度条1 and 透明标签1.
ProgressDisplay* DownloadProgressDisplay(QProgressBar* bar, QLabel* label);
// The update window's display: task id 2, its 进度条1 and 标签2.
Download::ProgressRoutine ShowUpdateProgress(QProgressBar* bar, QLabel* label);

}  // namespace Ui
