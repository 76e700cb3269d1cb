#pragma once
#include <QColor>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace SkinEngine {

// A skin in the engine's own format: UTF-8 text, one "key = value" per line, "#" starts
// a comment line. The first other line is the format mark "TavrinSkin 1". Keys:
//   name            the skin's name (free text)
//   font.families   comma-separated font families, the first installed one is used
//   font.pixelSize  the application font's size in pixels (8..32)
//   radius          corner radius of buttons, fields and bars in pixels (0..12)
//   color.<role>    "#rrggbb" for every role in ColourRoles()
// Unknown keys are ignored, so newer skins still load; a missing or malformed value
// rejects the whole skin, so a broken skin never half-applies.
struct SkinFile {
    QString name;
    QStringList fontFamilies;
    int fontPixelSize = 12;
    int radius = 4;
    QMap<QString, QColor> colours;
};

// The colour roles every skin sets.
const QStringList& ColourRoles();

std::optional<SkinFile> ParseSkinFile(const QByteArray& data);

}  // namespace SkinEngine
