/*
 * Tests the program's skin inside a running Qt widget application. The start-up functions in Skin
 * apply the embedded skin through the engine. The tests compare the application's palette, style
 * sheet, font and grabbed widget pixels against the colours ParseSkinFile reads from the same
 * embedded bytes. Other groups check that adjustments count from the attached skin, the
 * environment switch that skips skinning, refusal of an unreadable skin, text contrast for pairs
 * of colour roles, and which skin texts the parser accepts. ProgramSkinTest applies the skin in
 * SetUp and resets the adjustment in TearDown, so each case starts from the unadjusted skin.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include <cmath>
#include <cstdlib>
#include <optional>

#include "SkinFile.h"
#include "SkinLook.h"
#include "skin/EmbeddedSkin.h"
#include "skin/ProcessInspection.h"
#include "skin/SkinEngineHost.h"
#include "skin/SkinStartup.h"

namespace Skin::Test {
namespace {

using SkinEngine::ParseSkinFile;
using SkinEngine::SkinFile;

// The bytes SkinData holds, as a QByteArray for ParseSkinFile and for building altered texts.
QByteArray ProgramSkinBytes() { return QByteArray(reinterpret_cast<const char*>(SkinData.data()), SkinData.size()); }

// Reparses on every call. A parse failure marks the test failed and returns a default SkinFile so
// the test can run on.
SkinFile ProgramSkin() {
    auto skin = ParseSkinFile(ProgramSkinBytes());
    EXPECT_TRUE(skin.has_value());
    return skin.value_or(SkinFile{});
}

// Colours are compared as RGBA values: a QColor also compares its colour model.
QColor Role(const char* role) { return QColor::fromRgba(ProgramSkin().colours.value(QLatin1StringView(role)).rgba()); }
// Packed RGBA, so colours from different models compare by their channel values alone.
QRgb Rgba(const QColor& colour) { return colour.rgba(); }

// The running application carries the program's skin, at whatever adjustment is set.
class ProgramSkinTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every case of this fixture needs the skin applied; if start-up fails, the case stops
        // here instead of comparing against Qt's default look.
        ASSERT_TRUE(Skin::ApplySkin());
    }
    // Resets to zero adjustment so a shift made by one case does not carry into the next.
    void TearDown() override { Skin::AdjustSkinHSV(0, 0); }
};

TEST_F(ProgramSkinTest, StartUpSkinsTheRunningApplication) {
    EXPECT_EQ(Rgba(qApp->palette().color(QPalette::Active, QPalette::Highlight)), Rgba(Role("accent")));
    EXPECT_EQ(Rgba(qApp->palette().color(QPalette::Window)), Rgba(Role("window")));
    // Shows that the skin's style sheet was installed, not only its palette.
    EXPECT_TRUE(qApp->styleSheet().contains("QProgressBar::chunk"));
    EXPECT_EQ(QApplication::font().pixelSize(), ProgramSkin().fontPixelSize);
    // Any family the skin lists passes, so the check does not depend on which of them is
    // installed.
    EXPECT_TRUE(ProgramSkin().fontFamilies.contains(QApplication::font().family()));
}

TEST_F(ProgramSkinTest, EngineIsMappedOnceAndUsesTheProgramsQt) {
    const int mappings = CountMappedFiles(kMemoryLibraryMapName);
    // SetUp has already applied the skin, so its engine mapping must already be there.
    ASSERT_GE(mappings, 1);

    EXPECT_TRUE(Skin::ApplySkin(30, 10));
    EXPECT_TRUE(Skin::AdjustSkinHSV(0, 0));
    EXPECT_TRUE(Skin::ApplySkin());

    // Repeated apply and adjust calls add no mapping. Each Qt library appearing once shows the
    // engine runs on the program's copy of Qt.
    EXPECT_EQ(CountMappedFiles(kMemoryLibraryMapName), mappings);
    EXPECT_EQ(CountMappedFiles("libQt6Core.so"), 1);
    EXPECT_EQ(CountMappedFiles("libQt6Widgets.so"), 1);
}

TEST_F(ProgramSkinTest, AdjustmentsAreCountedFromTheAttachedSkin) {
    // A hue shift of 180 turns an accent of hue 200 into (200 + 180) % 360 = 20; a tolerance of 1
    // allows for integer rounding in the colour conversion.
    ASSERT_TRUE(Skin::AdjustSkinHSV(180, 0));
    const QColor shifted = qApp->palette().color(QPalette::Active, QPalette::Highlight);
    EXPECT_NEAR(shifted.hsvHue(), (Role("accent").hsvHue() + 180) % 360, 1);
    EXPECT_NEAR(shifted.hsvSaturation(), Role("accent").hsvSaturation(), 1);

    // The same shift again gives the same colour, because each adjustment counts from the attached
    // skin. Adding up would make 360, which is the original accent instead.
    ASSERT_TRUE(Skin::AdjustSkinHSV(180, 0));
    EXPECT_EQ(Rgba(qApp->palette().color(QPalette::Active, QPalette::Highlight)), Rgba(shifted));

    // An adjustment of -100 removes all saturation, leaving the highlight grey.
    ASSERT_TRUE(Skin::AdjustSkinHSV(0, -100));
    EXPECT_EQ(qApp->palette().color(QPalette::Active, QPalette::Highlight).hsvSaturation(), 0);

    // Zero restores the exact accent, so no rounding from the earlier shifts remains.
    ASSERT_TRUE(Skin::AdjustSkinHSV(0, 0));
    EXPECT_EQ(Rgba(qApp->palette().color(QPalette::Active, QPalette::Highlight)), Rgba(Role("accent")));
}

// What a user looks for first: which atlas is selected, and how far a download is.
TEST_F(ProgramSkinTest, SelectedTreeItemAndProgressChunkShowTheSkinColours) {
    // A real tree with a selected leaf item. The pixel sampled lies 4 px inside the row's right
    // edge, at its vertical centre.
    QTreeWidget tree;
    tree.setHeaderHidden(true);
    tree.resize(224, 120);
    auto* category = new QTreeWidgetItem(&tree, QStringList{QString::fromUtf8("国标图集")});
    auto* atlas = new QTreeWidgetItem(category, QStringList{QString::fromUtf8("[√]12J201 平屋面建筑构造")});
    tree.expandAll();
    tree.show();
    tree.activateWindow();
    tree.setFocus();
    tree.setCurrentItem(atlas);
    QApplication::processEvents();
    const QRect row = tree.visualItemRect(atlas);
    const QImage treeImage = tree.viewport()->grab().toImage();
    const QColor selected = treeImage.pixelColor(row.right() - 4, row.center().y());
    // The row is painted in the active selection colour if the window got focus and in the
    // inactive one otherwise, so either passes.
    EXPECT_TRUE(Rgba(selected) == Rgba(Role("accent")) || Rgba(selected) == Rgba(Role("inactiveSelection")))
        << selected.name().toStdString();

    QProgressBar bar;
    bar.resize(248, 32);
    // At 50% on a 248-px bar, x = 8 lies in the filled chunk and x = 240 in the empty track, both
    // at the vertical centre y = 16.
    bar.setValue(50);
    bar.show();
    QApplication::processEvents();
    const QImage barImage = bar.grab().toImage();
    EXPECT_EQ(Rgba(barImage.pixelColor(8, 16)), Rgba(Role("progressChunk")));
    EXPECT_EQ(Rgba(barImage.pixelColor(240, 16)), Rgba(Role("progressTrack")));
}

TEST(SkinStartupTest, EnvironmentSwitchLeavesTheSkinOut) {
    // Saved first, so the last check proves the calls changed nothing while the switch was set.
    const QPalette before = qApp->palette();
    // The variable is unset again afterwards, so later tests in the same process skin normally.
    ASSERT_EQ(::setenv("TAVRIN_NO_SKIN", "1", 1), 0);

    EXPECT_FALSE(Skin::ApplySkin());
    EXPECT_FALSE(Skin::AdjustSkinHSV(90, 0));

    ::unsetenv("TAVRIN_NO_SKIN");
    EXPECT_EQ(qApp->palette(), before);
}

// A skin the engine cannot read changes nothing: a second engine mapping refuses it.
TEST(SkinEngineTest, UnreadableSkinLeavesTheLookUnchanged) {
    const QPalette before = qApp->palette();
    const QString sheet = qApp->styleSheet();
    SkinEngineHost host(SkinLibraryImage);
    // "#12" is too short to be a colour, as in the ColourShort parse case.
    const unsigned char broken[] = "TavrinSkin 1\ncolor.window = #12\n";

    EXPECT_FALSE(host.ApplySkin(broken));
    EXPECT_EQ(qApp->palette(), before);
    EXPECT_EQ(qApp->styleSheet(), sheet);
}

// Relative luminance of an sRGB colour. Each channel in 0..1 is linearised (divided by 12.92 at or
// below 0.03928, otherwise raised to 2.4) and then weighted 0.2126, 0.7152 and 0.0722. White gives
// 1 and black 0.
double Luminance(const QColor& colour) {
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// Lighter luminance over darker, with 0.05 added to each. Black on white gives 1.05 / 0.05 = 21,
// equal colours give 1, and the order of the arguments does not matter.
double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A text colour role and the ground role it is drawn on, both keys in the skin's colour table.
struct ContrastCase {
    const char* text;
    const char* ground;
    friend void PrintTo(const ContrastCase& c, std::ostream* out) { *out << c.text << " on " << c.ground; }
};

class SkinContrastTest : public ::testing::TestWithParam<ContrastCase> {};

// Small Chinese labels need the contrast of normal body text (4.5:1) wherever text
// is drawn on the skin's grounds, the progress percentage over both halves of the bar
// included.
TEST_P(SkinContrastTest, TextIsReadableOnItsGround) {
    EXPECT_GE(Contrast(Role(GetParam().text), Role(GetParam().ground)), 4.5)
        << GetParam().text << " on " << GetParam().ground;
}

INSTANTIATE_TEST_SUITE_P(
    ProgramSkin, SkinContrastTest,
    ::testing::Values(ContrastCase{"windowText", "window"}, ContrastCase{"text", "panel"},
                      ContrastCase{"text", "alternatePanel"}, ContrastCase{"text", "hover"},
                      ContrastCase{"mutedText", "panel"}, ContrastCase{"buttonText", "button"},
                      ContrastCase{"buttonText", "buttonHover"}, ContrastCase{"buttonText", "buttonPressed"},
                      ContrastCase{"accentText", "accent"},
                      ContrastCase{"inactiveSelectionText", "inactiveSelection"},
                      ContrastCase{"progressText", "progressChunk"}, ContrastCase{"progressText", "progressTrack"},
                      ContrastCase{"tooltipText", "tooltip"}, ContrastCase{"link", "panel"}),
    [](const ::testing::TestParamInfo<ContrastCase>& info) {
        // For example "windowTextOnwindow"; each text-and-ground pair occurs once, so names do not
        // collide.
        return std::string(info.param.text) + "On" + info.param.ground;
    });

struct SkinFileCase {
    const char* name;
    const char* change;  // appended to the program's skin, or a whole text when it starts with "!"
    bool accepted;
    friend void PrintTo(const SkinFileCase& c, std::ostream* out) { *out << c.name; }
};

class SkinFileTest : public ::testing::TestWithParam<SkinFileCase> {};

TEST_P(SkinFileTest, ReadsWellFormedSkinsAndRejectsBrokenOnes) {
    // A leading "!" makes the rest the whole text, so "!" alone gives an empty text. Otherwise the
    // change is appended, and its lines come after the program skin's own.
    QByteArray text = GetParam().change[0] == '!' ? QByteArray(GetParam().change + 1)
                                                  : ProgramSkinBytes() + GetParam().change;
    EXPECT_EQ(ParseSkinFile(text).has_value(), GetParam().accepted);
}

// Appending acts on a known good skin. LaterValueWins shows that a repeated key is accepted, while
// a single bad colour, size or line anywhere rejects the whole file. OnlyFormatMark shows the
// header line alone is rejected.
INSTANTIATE_TEST_SUITE_P(
    Texts, SkinFileTest,
    ::testing::Values(SkinFileCase{"ProgramSkin", "", true},
                      SkinFileCase{"UnknownKeyIsIgnored", "\nshadow.depth = 3\n", true},
                      SkinFileCase{"LaterValueWins", "\ncolor.accent = #336699\n", true},
                      SkinFileCase{"ColourNotHex", "\ncolor.accent = teal\n", false},
                      SkinFileCase{"ColourShort", "\ncolor.accent = #369\n", false},
                      SkinFileCase{"FontTooSmall", "\nfont.pixelSize = 3\n", false},
                      SkinFileCase{"RadiusNotANumber", "\nradius = round\n", false},
                      SkinFileCase{"LineWithoutEquals", "\ncolor.accent\n", false},
                      SkinFileCase{"MissingFormatMark", "!name = x\n", false},
                      SkinFileCase{"OnlyFormatMark", "!TavrinSkin 1\n", false},
                      SkinFileCase{"OtherFormat", "!.SHE binary skin", false},
                      SkinFileCase{"Empty", "!", false}),
    [](const ::testing::TestParamInfo<SkinFileCase>& info) { return info.param.name; });

TEST(SkinFileTest, WindowsLineEndsAreRead) {
    QByteArray text = ProgramSkinBytes();
    // Every "\n" becomes "\r\n", so each line ends in a carriage return the parser must drop; the
    // accent must still match and the name must still read as UTF-8.
    text.replace("\n", "\r\n");
    const auto skin = ParseSkinFile(text);
    ASSERT_TRUE(skin.has_value());
    EXPECT_EQ(Rgba(skin->colours.value("accent")), Rgba(Role("accent")));
    EXPECT_EQ(skin->name, QString::fromUtf8("宣纸"));
}

}  // namespace
}  // namespace Skin::Test
