#include "platform/SettingsFile.h"

#include <QSettings>

#include "platform/CodePage.h"
#include "platform/RunDirectory.h"

namespace Platform {

QString SettingsFilePath() { return QString::fromUtf8(TextToUtf8(RunDirectory() + "/Settings.ini")); }

std::unique_ptr<QSettings> OpenSettings() {
    auto settings = std::make_unique<QSettings>(SettingsFilePath(), QSettings::IniFormat);
    settings->setAtomicSyncRequired(true);
    return settings;
}

}  // namespace Platform
