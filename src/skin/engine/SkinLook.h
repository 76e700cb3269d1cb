#pragma once
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

#include "SkinFile.h"

namespace SkinEngine {

// What the engine gives the application: the palette for everything the style draws,
// a style sheet for the controls whose shape the skin changes, and the font.
struct SkinLook {
    QPalette palette;
    QString styleSheet;
    QFont font;
};

// Shifts the hue by `hue` degrees and scales the saturation by (100 + adjustment) %
// and the brightness by (100 + adjustment / 2) %, both within their ranges. Greys stay
// grey. The brightness moves at half the rate so that text keeps its contrast at
// the extremes of the adjustment.
QColor AdjustColour(const QColor& colour, int hue, int adjustment);

// `hue` is taken to -180..180 and `adjustment` to -100..100 first.
SkinLook MakeSkinLook(const SkinFile& skin, int hue, int adjustment);

}  // namespace SkinEngine
