/*
 * Parses the engine's text skin format into a SkinFile, one line at a time. The first bad line
 * rejects the whole skin. After the last line it checks that every required key and every colour
 * role was set. ColourRoles is the single list of roles, used both to decide which parsed colours
 * are kept and which are required.
 */
#include "SkinFile.h"

#include <QByteArray>
#include <QList>

namespace SkinEngine {

namespace {

constexpr QByteArrayView kFormatMark = "TavrinSkin 1";

// Gives nullopt for text that is not an integer or lies outside low..high inclusive; for example
// "40" with 8..32 gives nullopt.
std::optional<int> ParseInt(const QString& text, int low, int high) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high) return std::nullopt;
    return value;
}

}  // namespace

const QStringList& ColourRoles() {
    static const QStringList roles = {
        "window",        "windowText",         "panel",        "alternatePanel",    "text",
        "mutedText",     "button",             "buttonText",   "buttonHover",       "buttonPressed",
        "border",        "accent",             "accentText",   "inactiveSelection", "inactiveSelectionText",
        "hover",         "progressTrack",      "progressChunk", "progressText",     "scrollHandle",
        "scrollHandleHover", "tooltip",        "tooltipText",  "link",
    };
    return roles;
}

std::optional<SkinFile> ParseSkinFile(const QByteArray& data) {
    SkinFile skin;
    bool marked = false;
    bool sizeSet = false;
    bool radiusSet = false;
    // Splits on '\n' only; trimmed() then removes a trailing '\r' left by CRLF line ends.
    for (const QByteArray& rawLine : data.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        // The first line that is neither empty nor a comment must equal the format mark exactly,
        // or the skin is rejected.
        if (!marked) {
            if (line != QLatin1StringView(kFormatMark)) return std::nullopt;
            marked = true;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        // indexOf gives -1 when there is no '=' and 0 for a line starting with '='; both mean no
        // key, so the skin is rejected.
        if (equals <= 0) return std::nullopt;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == "name") {
            skin.name = value;
        } else if (key == "font.families") {
            // A second font.families line appends to the list rather than replacing it.
            for (const QString& family : value.split(',', Qt::SkipEmptyParts)) {
                if (!family.trimmed().isEmpty()) skin.fontFamilies << family.trimmed();
            }
        } else if (key == "font.pixelSize") {
            const auto size = ParseInt(value, 8, 32);
            if (!size) return std::nullopt;
            skin.fontPixelSize = *size;
            sizeSet = true;
        } else if (key == "radius") {
            const auto radius = ParseInt(value, 0, 12);
            if (!radius) return std::nullopt;
            skin.radius = *radius;
            radiusSet = true;
        } else if (key.startsWith("color.")) {
            // mid(6) drops the "color." prefix, so "color.accent" gives the role "accent".
            const QString role = key.mid(6);
            // Only #rrggbb: names and other notations would make a skin depend on the
            // Qt version that reads it.
            if (value.size() != 7 || !value.startsWith('#')) return std::nullopt;
            const QColor colour = QColor::fromString(value);
            if (!colour.isValid()) return std::nullopt;
            // A colour for an unknown role must still be well formed, but it is not stored.
            if (ColourRoles().contains(role)) skin.colours.insert(role, colour);
        }
    }
    // The name is optional, but size and radius are required, so the defaults in SkinFile never
    // reach a parsed skin.
    if (!marked || !sizeSet || !radiusSet || skin.fontFamilies.isEmpty()) return std::nullopt;
    for (const QString& role : ColourRoles()) {
        if (!skin.colours.contains(role)) return std::nullopt;
    }
    return skin;
}

}  // namespace SkinEngine
