/*
 * Builds the download settings dialog from a DownloadPreferences value, reads the edited values
 * back from its controls, and runs the menu command around it. OpenDownloadSettings loads the
 * stored preferences, shows the dialog modally and, only when 确定 closes it, writes the new values
 * to the settings file and then applies them to the main window's downloads. Preferences() reads
 * the live controls, so it must be called while the dialog still exists.
 */
#include "app/DownloadSettingsWindow.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/MainWindow.h"
#include "app/OnlineAtlasHooks.h"
#include "platform/SettingsFile.h"

namespace App {

DownloadSettingsWindow::DownloadSettingsWindow(const Retrieval::DownloadPreferences& preferences, QWidget* parent)
    : QDialog(parent) {
    using Retrieval::DownloadPreferences;
    setObjectName(QStringLiteral("下载设置窗口"));
    setWindowTitle(QStringLiteral("下载设置"));

    concurrent_ = new QSpinBox(this);
    concurrent_->setObjectName(QStringLiteral("同时下载数"));
    // QSpinBox clamps setValue to this range, so a stored count outside the DownloadPreferences
    // bounds is shown clamped.
    concurrent_->setRange(DownloadPreferences::kMinConcurrent, DownloadPreferences::kMaxConcurrent);
    concurrent_->setValue(preferences.concurrent);
    concurrent_->setAccessibleName(QStringLiteral("同时下载数"));

    rateLimit_ = new QSpinBox(this);
    rateLimit_->setObjectName(QStringLiteral("限速"));
    rateLimit_->setRange(0, DownloadPreferences::kMaxRateLimitKBps);
    // The arrows move the cap in 100 KB/s steps, e.g. 0 → 100 → 200.
    rateLimit_->setSingleStep(100);
    rateLimit_->setSuffix(QStringLiteral(" KB/s"));
    // Shown in place of "0 KB/s" because 0 is the range minimum.
    rateLimit_->setSpecialValueText(QStringLiteral("不限速"));
    rateLimit_->setValue(preferences.rateLimitKBps);
    rateLimit_->setAccessibleName(QStringLiteral("限速"));

    resumeQueue_ = new QCheckBox(QStringLiteral("启动时继续未完成的下载"), this);
    resumeQueue_->setObjectName(QStringLiteral("启动时继续未完成的下载"));
    resumeQueue_->setChecked(preferences.resumeQueue);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("同时下载数："), concurrent_);
    form->addRow(QStringLiteral("限速（0 为不限速）："), rateLimit_);
    form->addRow(resumeQueue_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

// Takes its values from the controls as they are now, not from the preferences the dialog was
// built with.
Retrieval::DownloadPreferences DownloadSettingsWindow::Preferences() const {
    Retrieval::DownloadPreferences preferences;
    preferences.concurrent = concurrent_->value();
    preferences.rateLimitKBps = rateLimit_->value();
    preferences.resumeQueue = resumeQueue_->isChecked();
    return preferences;
}

// Opens a new settings object on each call, so it sees whatever OpenDownloadSettings wrote last.
Retrieval::DownloadPreferences StoredDownloadPreferences() {
    const std::unique_ptr<QSettings> settings = Platform::OpenSettings();
    return Retrieval::ReadDownloadPreferences(*settings);
}

void OpenDownloadSettings(MainWindow& window) {
    DownloadSettingsWindow dialog(StoredDownloadPreferences(), &window);
    dialog.setWindowModality(Qt::ApplicationModal);
    // Cancel, Esc or the close box leave both the stored settings and the running downloads
    // unchanged.
    if (dialog.exec() != QDialog::Accepted) return;
    const Retrieval::DownloadPreferences preferences = dialog.Preferences();
    {
        const std::unique_ptr<QSettings> settings = Platform::OpenSettings();
        Retrieval::WriteDownloadPreferences(*settings, preferences);
    }
    ApplyDownloadPreferences(window, preferences);
}

}  // namespace App
