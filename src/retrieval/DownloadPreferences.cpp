/*
 * Reads and writes the download settings in the "download" group of a QSettings store. Reading
 * starts from DownloadPreferences' own defaults, clamps each stored number into its allowed range,
 * and keeps the default for a value that is missing or not a number. Writing stores all three
 * values and syncs at once.
 */
#include "retrieval/DownloadPreferences.h"

#include <QSettings>
#include <algorithm>

namespace Retrieval {
namespace {

constexpr char kGroup[] = "download";
constexpr char kConcurrentKey[] = "concurrent";
constexpr char kRateLimitKey[] = "rateLimitKBps";
constexpr char kResumeQueueKey[] = "resumeQueue";

int ReadInt(QSettings& settings, const char* key, int fallback, int low, int high) {
    bool ok = false;
    const int value = settings.value(QString::fromLatin1(key)).toInt(&ok);
    // A stored "abc", or no value at all, gives ok false and the default. A number outside [low,
    // high] is pulled to the nearer bound, so a negative rate limit reads as 0.
    return ok ? std::clamp(value, low, high) : fallback;
}

}  // namespace

DownloadPreferences ReadDownloadPreferences(QSettings& settings) {
    DownloadPreferences preferences;
    settings.beginGroup(QString::fromLatin1(kGroup));
    preferences.concurrent = ReadInt(settings, kConcurrentKey, preferences.concurrent,
                                     DownloadPreferences::kMinConcurrent, DownloadPreferences::kMaxConcurrent);
    preferences.rateLimitKBps =
        ReadInt(settings, kRateLimitKey, preferences.rateLimitKBps, 0, DownloadPreferences::kMaxRateLimitKBps);
    const QVariant resume = settings.value(QString::fromLatin1(kResumeQueueKey));
    if (resume.isValid()) {
        // Only "true"/"1" or "false"/"0", in any case and with blanks around them, change the
        // default; "yes" leaves it as it was.
        const QString text = resume.toString().trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("1")) preferences.resumeQueue = true;
        if (text == QLatin1String("false") || text == QLatin1String("0")) preferences.resumeQueue = false;
    }
    settings.endGroup();
    return preferences;
}

void WriteDownloadPreferences(QSettings& settings, const DownloadPreferences& preferences) {
    settings.beginGroup(QString::fromLatin1(kGroup));
    settings.setValue(QString::fromLatin1(kConcurrentKey), preferences.concurrent);
    settings.setValue(QString::fromLatin1(kRateLimitKey), preferences.rateLimitKBps);
    settings.setValue(QString::fromLatin1(kResumeQueueKey), preferences.resumeQueue);
    settings.endGroup();
    // Writes the group to permanent storage now instead of leaving it for later.
    settings.sync();
}

}  // namespace Retrieval
