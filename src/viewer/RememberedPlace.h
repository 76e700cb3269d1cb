#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

namespace Viewer {

// Where a document was left: page, zoom and turn. Kept per file (by its name in the bytes
// the file system knows it by, with its size so that a changed file starts again at the
// first page) in the group "viewer" of the program's settings file, which is rewritten
// atomically.
struct Place {
    int page = 0;
    std::optional<double> zoom;  // absent: fitted to the width
    int rotation = 0;
};

std::optional<Place> ReadPlace(const QString& settingsFile, const QByteArray& fileName, qint64 size);
void WritePlace(const QString& settingsFile, const QByteArray& fileName, qint64 size, const Place& place);

}  // namespace Viewer
