#pragma once
#include <QString>
#include <memory>

class QSettings;

namespace Platform {

// The program's own preferences (window size and splitter, the viewer's last page per
// atlas, ...): "Settings.ini" in the run directory, UTF-8 INI. Every area that keeps a
// preference opens it through here, so they all share one file. QSettings replaces the
// file through a temporary and a rename when it syncs, so a crash never leaves half of it.
inline constexpr char kSettingsFileName[] = "Settings.ini";
QString SettingsFilePath();
std::unique_ptr<QSettings> OpenSettings();
// The same for a settings file named by its path (the viewer component, which learns the
// run directory from the program rather than deciding it).
std::unique_ptr<QSettings> OpenSettingsFile(const QString& path);

}  // namespace Platform
