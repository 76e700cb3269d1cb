#pragma once
#include <QDialog>

#include "update/UpdateCheck.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace Download {
class DownloadTaskList;
}

namespace App {

// A busy signal that shows the wait cursor while a handler waits for the network.
Update::BusySignal WaitCursorSignal();

// The update window, 517 x 248, without a title: the release notes in 标签1, the button
// 点击更新 that downloads the new release's archive, and the archive download's progress
// in 进度条1 and 标签2. Opened modally by the update check when the server's edition is
// newer. A download started here keeps running when the window closes, and its end is
// still told: a failed download, or an archive that was deleted by its check.
class UpdateWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 517;
    static constexpr int kHeight = 248;
    // How often the window looks whether the archive download has ended (and been checked).
    static constexpr int kWatchIntervalMs = 250;

    // `context` names the update document and the run directory; its busy signal is set
    // by the window (a wait cursor).
    explicit UpdateWindow(Download::DownloadTaskList& tasks, Update::UpdateContext context = {},
                          QWidget* owner = nullptr);
    ~UpdateWindow() override;

    QLabel* Label1() const { return label1_; }
    QPushButton* UpdateButton() const { return updateButton_; }  // 点击更新
    QProgressBar* ProgressBar1() const { return progressBar1_; }
    QLabel* Label2() const { return label2_; }

    // The shown event: fills 标签1 from the update document, fetched right after the window
    // has appeared while it keeps handling events.
    void ShowReleaseNotes();
    // 点击更新.
    void DownloadUpdate();

    // Opens the window modally and returns when it has been closed.
    static void Open(Download::DownloadTaskList& tasks, Update::UpdateContext context = {});

protected:
    void showEvent(QShowEvent* event) override;

private:
    Download::DownloadTaskList& tasks_;
    Update::UpdateContext context_;
    QLabel* label1_;
    QPushButton* updateButton_;
    QProgressBar* progressBar1_;
    QLabel* label2_;
    bool notesShown_ = false;
};

}  // namespace App
