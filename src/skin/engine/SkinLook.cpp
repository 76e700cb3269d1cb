/*
 * Turns a parsed skin plus a hue shift and an adjustment into a palette, a style sheet and a font.
 * MakeSkinLook first passes every skin colour through AdjustColour. It then fills palette roles
 * from those colours and puts the same colours, and the radius, into the %...% placeholders of
 * kStyleSheet. Last it picks the first installed font family. Because palette and sheet come from
 * one set of adjusted colours, controls drawn by the style and by the sheet stay in step.
 */
#include "SkinLook.h"

#include <QFontDatabase>

#include <algorithm>
#include <cmath>

namespace SkinEngine {

namespace {

// %role% stands for a colour of the skin, %radius% and %innerRadius% for its corner
// radius. Only the controls whose look the skin changes are named: a rule for every
// QWidget would also reach into the PDF viewer's page area.
constexpr const char* kStyleSheet = R"(
QMainWindow, QDialog { background: %window%; }
QToolTip { background: %tooltip%; color: %tooltipText%; border: 1px solid %border%; padding: 3px; }

QPushButton, QToolButton {
    background: %button%; color: %buttonText%;
    border: 1px solid %border%; border-radius: %radius%px; padding: 2px 1px;
}
QPushButton:hover, QToolButton:hover { background: %buttonHover%; border-color: %accent%; }
QPushButton:pressed, QToolButton:pressed { background: %buttonPressed%; }
QPushButton:focus, QToolButton:focus { border-color: %accent%; }
/* Flat when disabled, so an unusable button does not look like one to press. */
QPushButton:disabled, QToolButton:disabled { background: transparent; border-color: transparent; color: %mutedText%; }

QTreeView, QListView {
    background: %panel%; alternate-background-color: %alternatePanel%; color: %text%;
    border: 1px solid %border%; border-radius: %radius%px; outline: 0;
    selection-background-color: %accent%; selection-color: %accentText%;
}
QTreeView::item, QListView::item { padding: 1px 2px; border: 0; }
QTreeView::item:hover, QListView::item:hover { background: %hover%; }
QTreeView::item:selected, QListView::item:selected { background: %accent%; color: %accentText%; }
QTreeView::item:selected:!active, QListView::item:selected:!active {
    background: %inactiveSelection%; color: %inactiveSelectionText%;
}

QProgressBar {
    background: %progressTrack%; color: %progressText%;
    border: 1px solid %border%; border-radius: %radius%px;
    text-align: center; font-weight: bold;
}
QProgressBar::chunk { background: %progressChunk%; border-radius: %innerRadius%px; margin: 1px; }

QLineEdit, QTextEdit, QPlainTextEdit {
    background: %panel%; color: %text%;
    border: 1px solid %border%; border-radius: %radius%px; padding: 2px;
    selection-background-color: %accent%; selection-color: %accentText%;
}
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus { border-color: %accent%; }

QMenuBar { background: %window%; color: %windowText%; border-bottom: 1px solid %border%; }
QMenuBar::item { background: transparent; padding: 4px 10px; }
QMenuBar::item:selected { background: %hover%; }
QMenuBar::item:pressed { background: %accent%; color: %accentText%; }
QMenu { background: %panel%; color: %text%; border: 1px solid %border%; padding: 4px 0; }
QMenu::item { padding: 5px 24px 5px 16px; }
QMenu::item:selected { background: %accent%; color: %accentText%; }
QMenu::item:disabled { color: %mutedText%; }
QMenu::separator { height: 1px; background: %border%; margin: 4px 8px; }

QScrollBar:vertical { background: %window%; width: 10px; margin: 0; }
QScrollBar:horizontal { background: %window%; height: 10px; margin: 0; }
QScrollBar::handle { background: %scrollHandle%; border-radius: 3px; margin: 2px; }
QScrollBar::handle:vertical { min-height: 28px; }
QScrollBar::handle:horizontal { min-width: 28px; }
QScrollBar::handle:hover { background: %scrollHandleHover%; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
)";

// Returns the first family the font database reports as installed.
QString PickFamily(const QStringList& families) {
    for (const QString& family : families) {
        if (QFontDatabase::hasFamily(family)) return family;
    }
    // None installed: the first still tells the font matcher what the skin prefers.
    return families.value(0);
}

}  // namespace

QColor AdjustColour(const QColor& colour, int hue, int adjustment) {
    // With nothing to change the colour is only converted to RGB, so the returned spec is the same
    // whether or not it was adjusted.
    if (hue == 0 && adjustment == 0) return colour.toRgb();
    float h = 0, s = 0, v = 0, a = 0;
    colour.toHsv().getHsvF(&h, &s, &v, &a);
    // A grey has no hue (-1) and stays grey.
    if (h >= 0) h = std::fmod(std::fmod(h + hue / 360.0f, 1.0f) + 1.0f, 1.0f);
    // Example: adjustment 50 scales saturation by 1.5 and value by 1.25. Adjustment -100 makes
    // saturation 0, so the colour turns grey, and halves the value. Both results are clamped to
    // 0..1.
    s = std::clamp(s * (100 + adjustment) / 100.0f, 0.0f, 1.0f);
    v = std::clamp(v * (200 + adjustment) / 200.0f, 0.0f, 1.0f);
    // The alpha read from the original colour is passed back unchanged.
    return QColor::fromHsvF(h, s, v, a).toRgb();
}

SkinLook MakeSkinLook(const SkinFile& skin, int hue, int adjustment) {
    // Clamped here too, because the engine entry points are not the only callers.
    hue = std::clamp(hue, -180, 180);
    adjustment = std::clamp(adjustment, -100, 100);
    QMap<QString, QColor> colours;
    for (auto it = skin.colours.cbegin(); it != skin.colours.cend(); ++it) {
        colours.insert(it.key(), AdjustColour(it.value(), hue, adjustment));
    }
    // A role missing from the map gives a default, invalid QColor; ParseSkinFile only returns
    // skins that have every role in ColourRoles.
    const auto c = [&](const char* role) { return colours.value(QLatin1StringView(role)); };

    SkinLook look;
    QPalette& p = look.palette;
    p.setColor(QPalette::Window, c("window"));
    p.setColor(QPalette::WindowText, c("windowText"));
    p.setColor(QPalette::Base, c("panel"));
    p.setColor(QPalette::AlternateBase, c("alternatePanel"));
    p.setColor(QPalette::Text, c("text"));
    p.setColor(QPalette::Button, c("button"));
    p.setColor(QPalette::ButtonText, c("buttonText"));
    p.setColor(QPalette::BrightText, c("accentText"));
    p.setColor(QPalette::Highlight, c("accent"));
    p.setColor(QPalette::HighlightedText, c("accentText"));
    p.setColor(QPalette::ToolTipBase, c("tooltip"));
    p.setColor(QPalette::ToolTipText, c("tooltipText"));
    p.setColor(QPalette::PlaceholderText, c("mutedText"));
    p.setColor(QPalette::Link, c("link"));
    // Shades the format has no key for are derived from its colours: darker(120) divides the value
    // by 1.2, lighter(112) multiplies it by 1.12.
    p.setColor(QPalette::LinkVisited, c("link").darker(120));
    p.setColor(QPalette::Light, c("button").lighter(112));
    p.setColor(QPalette::Midlight, c("button").lighter(106));
    p.setColor(QPalette::Mid, c("border"));
    p.setColor(QPalette::Dark, c("border").darker(112));
    p.setColor(QPalette::Shadow, c("border").darker(160));
    // Only the Inactive group gets its own selection colours, so a selection in an unfocused
    // window uses the skin's inactiveSelection pair.
    p.setColor(QPalette::Inactive, QPalette::Highlight, c("inactiveSelection"));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, c("inactiveSelectionText"));
    // Disabled text in all three text roles takes the muted colour.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, c("mutedText"));
    }

    QString sheet = QString::fromLatin1(kStyleSheet);
    for (auto it = colours.cbegin(); it != colours.cend(); ++it) {
        // The pattern includes the closing '%', so replacing "%accent%" leaves "%accentText%"
        // alone. HexRgb writes "#rrggbb", which drops alpha.
        sheet.replace('%' + it.key() + '%', it.value().name(QColor::HexRgb));
    }
    sheet.replace("%radius%", QString::number(skin.radius));
    // The progress chunk sits 1 px inside its bar, so its corners are one pixel tighter; a radius
    // of 0 gives 0, not -1.
    sheet.replace("%innerRadius%", QString::number(std::max(0, skin.radius - 1)));
    look.styleSheet = sheet;

    look.font = QFont(PickFamily(skin.fontFamilies));
    // The skin gives the size in pixels, so it is set as a pixel size, not a point size.
    look.font.setPixelSize(skin.fontPixelSize);
    look.font.setStyleStrategy(QFont::PreferAntialias);
    return look;
}

}  // namespace SkinEngine
