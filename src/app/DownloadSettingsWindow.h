#pragma once
#include <QDialog>

#include "retrieval/DownloadPreferences.h"

class QCheckBox;
class QSpinBox;

namespace App {

class MainWindow;

// 下载设置窗口: how many atlases download at once (同时下载数), the speed cap of them all
// (限速, KB/s, 0 for none) and whether the last run's queue is taken up at start.
class DownloadSettingsWindow : public QDialog {
    Q_OBJECT
public:
    explicit DownloadSettingsWindow(const Retrieval::DownloadPreferences& preferences, QWidget* parent = nullptr);
    Retrieval::DownloadPreferences Preferences() const;

private:
    QSpinBox* concurrent_ = nullptr;
    QSpinBox* rateLimit_ = nullptr;
    QCheckBox* resumeQueue_ = nullptr;
};

// 菜单 > 下载设置…: shows the window; on 确定 the choice is stored in the settings file and
// applies at once to the running and queued downloads.
void OpenDownloadSettings(MainWindow& window);

// The stored choice, as the downloads and the start-up read it.
Retrieval::DownloadPreferences StoredDownloadPreferences();

}  // namespace App
