/*
 * Opens the program's INI preferences through QSettings, at a path built from the run directory.
 */
#include "platform/SettingsFile.h"

#include <QSettings>

#include "platform/CodePage.h"
#include "platform/RunDirectory.h"

namespace Platform {

// The run directory is code page text, so it passes through UTF-8 to become a QString.
QString SettingsFilePath() { return QString::fromUtf8(TextToUtf8(RunDirectory() + "/" + kSettingsFileName)); }

std::unique_ptr<QSettings> OpenSettings() { return OpenSettingsFile(SettingsFilePath()); }

std::unique_ptr<QSettings> OpenSettingsFile(const QString& path) {
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    settings->setAtomicSyncRequired(true);
    return settings;
}

}  // namespace Platform
