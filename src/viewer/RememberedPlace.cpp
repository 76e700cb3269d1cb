#include "viewer/RememberedPlace.h"

#include <QSettings>
#include <QStringList>

#include "platform/CodePage.h"
#include "platform/SettingsFile.h"

namespace Viewer {
namespace {

// The key is the file's name; '/' and '\\' would open sub-groups, so they are replaced.
// A name that is not UTF-8 would come back from a string as replacement characters, the
// same for every such file; it is kept as its bytes, percent-encoded, in a sub-group of
// its own that no UTF-8 name reaches (none holds a '/' by then).
QString Key(const QByteArray& fileName) {
    if (!Platform::IsValidUtf8(fileName.toStdString()))
        return QStringLiteral("viewer/bytes/") + QString::fromLatin1(fileName.toPercentEncoding());
    QString key = QString::fromUtf8(fileName);
    key.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    return QStringLiteral("viewer/") + key;
}

}  // namespace

std::optional<Place> ReadPlace(const QString& settingsFile, const QByteArray& fileName, qint64 size) {
    if (settingsFile.isEmpty() || fileName.isEmpty()) return std::nullopt;
    const std::unique_ptr<QSettings> settings = Platform::OpenSettingsFile(settingsFile);
    // "size page zoom rotation", zoom "fit" or a factor.
    const QStringList fields = settings->value(Key(fileName)).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() != 4) return std::nullopt;
    bool ok = false;
    if (fields[0].toLongLong(&ok) != size || !ok) return std::nullopt;
    Place place;
    place.page = fields[1].toInt(&ok);
    if (!ok || place.page < 0) return std::nullopt;
    if (fields[2] != QLatin1String("fit")) {
        const double zoom = fields[2].toDouble(&ok);
        if (!ok || !(zoom > 0)) return std::nullopt;
        place.zoom = zoom;
    }
    place.rotation = fields[3].toInt(&ok);
    if (!ok || place.rotation % 90 != 0) return std::nullopt;
    return place;
}

void WritePlace(const QString& settingsFile, const QByteArray& fileName, qint64 size, const Place& place) {
    if (settingsFile.isEmpty() || fileName.isEmpty()) return;
    const std::unique_ptr<QSettings> settings = Platform::OpenSettingsFile(settingsFile);
    const QString zoom = place.zoom ? QString::number(*place.zoom, 'g', 6) : QStringLiteral("fit");
    settings->setValue(Key(fileName), QStringLiteral("%1 %2 %3 %4").arg(size).arg(place.page).arg(zoom).arg(place.rotation));
    settings->sync();
}

}  // namespace Viewer
