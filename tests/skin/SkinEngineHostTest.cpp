/*
 * Tests SkinEngineHost against images built for the tests. Each test has a host map a recording
 * library and calls ApplySkin or AdjustSkinHSV. It then reads the library's exported "Recorded"
 * object to see which routines ran and with which argument words. The cases cover clamping of hue
 * and adjustment, reuse of one mapping across calls, mapping on a first adjustment, an image that
 * cannot be mapped, an engine lacking the adjust export, and the real engine without a widget
 * application.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "skin/EmbeddedSkin.h"
#include "skin/MemoryLibrary.h"
#include "skin/ProcessInspection.h"
#include "skin/SkinEngineHost.h"
#include "skin/TestImages.h"
#include "skin/recording/RecordedCalls.h"

namespace Skin::Test {
namespace {

// The literal's size counts its terminating zero, so sizeof kSkin, the expected length word,
// includes that byte.
const unsigned char kSkin[] = "TavrinSkin 1\nname = test\n";

// Copies the fixed word array into a vector so one EXPECT_EQ compares every word and prints them
// all on failure.
std::vector<ExportWord> Words(const RecordedCall& call) {
    return std::vector<ExportWord>(std::begin(call.words), std::end(call.words));
}

// Reads the record through the host's own mapping, so the count reflects only calls that reached
// that mapping.
const RecordedCalls& RecordedBy(const SkinEngineHost& host) {
    return *static_cast<const RecordedCalls*>(FindExport(host.Library(), "Recorded"));
}

// One clamp case: the optional values handed to ApplySkin and the words the engine must receive
// for them; the name is the test suffix and what PrintTo shows.
struct ClampCase {
    const char* name;
    std::optional<int> hue;
    std::optional<int> adjustment;
    ExportWord passedHue;
    ExportWord passedAdjustment;
    friend void PrintTo(const ClampCase& c, std::ostream* out) { *out << c.name; }
};

class ApplySkinClampTest : public ::testing::TestWithParam<ClampCase> {};

// The skin is attached first (data address, length, null password, each marked
// given), then the clamped colour adjustment follows with both values marked given.
TEST_P(ApplySkinClampTest, AttachesThenAdjustsWithClampedValues) {
    SkinEngineHost host(RecordingLibraryImage);

    EXPECT_TRUE(host.ApplySkin(kSkin, GetParam().hue, GetParam().adjustment));

    const RecordedCalls& recorded = RecordedBy(host);
    ASSERT_EQ(recorded.count, 2);
    EXPECT_EQ(recorded.calls[0].routine, kAttachRes);
    EXPECT_EQ(Words(recorded.calls[0]), (std::vector<ExportWord>{reinterpret_cast<ExportWord>(kSkin), 1,
                                                                 ExportWord{sizeof kSkin}, 1, 0, 1, 0, 0, 0, 0, 0, 0,
                                                                 0, 0}));
    EXPECT_EQ(recorded.calls[1].routine, kAdjustHsv);
    EXPECT_EQ(Words(recorded.calls[1]), (std::vector<ExportWord>{GetParam().passedHue, 1, GetParam().passedAdjustment,
                                                                 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// For example, hue 200 arrives as 180 and adjustment -150 as -100. Omitting both still makes the
// adjust call, with zeros marked given. OnlyHueGiven shows an omitted adjustment arriving as 0
// with its mark set.
INSTANTIATE_TEST_SUITE_P(
    Values, ApplySkinClampTest,
    ::testing::Values(ClampCase{"StartUpCallPassesZeros", std::nullopt, std::nullopt, 0, 0},
                      ClampCase{"HueAboveRange", 200, 0, 180, 0},
                      ClampCase{"HueBelowRange", -200, 0, -180, 0},
                      ClampCase{"AdjustmentAboveRange", 0, 150, 0, 100},
                      ClampCase{"AdjustmentBelowRange", 0, -150, 0, -100},
                      ClampCase{"BothFarOutside", 100000, -100000, 180, -100},
                      ClampCase{"BoundsPassUnchanged", -180, 100, -180, 100},
                      ClampCase{"OtherBoundsPassUnchanged", 180, -100, 180, -100},
                      ClampCase{"WithinRangePassesUnchanged", 37, -42, 37, -42},
                      ClampCase{"OnlyHueGiven", 90, std::nullopt, 90, 0}),
    [](const ::testing::TestParamInfo<ClampCase>& info) { return info.param.name; });

TEST(SkinEngineHostTest, LibraryIsMappedOnlyOnce) {
    // Counted before the host maps anything, so the final check sees this host add exactly one
    // memory file, whatever earlier tests left mapped.
    const int mappings = CountMappedFiles(kMemoryLibraryMapName);
    SkinEngineHost host(RecordingLibraryImage);

    EXPECT_TRUE(host.ApplySkin(kSkin));
    const MemoryLibrary* first = host.Library();
    EXPECT_TRUE(host.AdjustSkinHSV(10, 20));
    EXPECT_TRUE(host.ApplySkin(kSkin, 5, 5));

    // The calls add up to 2 + 1 + 2 = 5 records: each ApplySkin attaches and then adjusts, while
    // AdjustSkinHSV only adjusts.
    EXPECT_EQ(host.Library(), first);
    // Every call reached the one mapping: a second mapping would have counted afresh.
    EXPECT_EQ(RecordedBy(host).count, 5);
    EXPECT_EQ(CountMappedFiles(kMemoryLibraryMapName), mappings + 1);
}

TEST(SkinEngineHostTest, AdjustMapsTheLibraryWhenNothingWasAttached) {
    SkinEngineHost host(RecordingLibraryImage);
    // Construction alone maps nothing; the image is mapped on the first call that needs the
    // engine.
    EXPECT_EQ(host.Library(), nullptr);

    EXPECT_TRUE(host.AdjustSkinHSV(10, 20));

    ASSERT_NE(host.Library(), nullptr);
    // Only the adjust routine ran: AdjustSkinHSV does not attach a skin first.
    EXPECT_EQ(RecordedBy(host).count, 1);
}

// AdjustSkinHSV passes its values as given, so an omitted one arrives without its
// presence mark, and it does not clamp (only ApplySkin does).
TEST(SkinEngineHostTest, AdjustPassesOmittedValuesWithoutPresenceMark) {
    SkinEngineHost host(RecordingLibraryImage);

    EXPECT_TRUE(host.AdjustSkinHSV(std::nullopt, 300));

    // The word pairs are value and mark: the omitted hue arrives as 0 with mark 0. The 300 passes
    // unclamped, above the 100 that ApplySkin would have passed.
    EXPECT_EQ(Words(RecordedBy(host).calls[0]), (std::vector<ExportWord>{0, 0, 300, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(SkinEngineHostTest, ImageThatCannotBeMappedLeavesTheProgramUnskinned) {
    // A short text that is no loadable image, so mapping fails; both calls then return false and
    // the host keeps no library.
    const unsigned char notALibrary[] = "MZ this is not a library";
    SkinEngineHost host(notALibrary);

    EXPECT_FALSE(host.ApplySkin(kSkin));
    EXPECT_FALSE(host.AdjustSkinHSV(0, 0));
    EXPECT_EQ(host.Library(), nullptr);
}

TEST(SkinEngineHostTest, EngineWithoutAdjustExportReportsFailureAfterAttaching) {
    // This image lacks the adjust export. The attach is still made and recorded and the mapping
    // kept, but ApplySkin returns false because its second step cannot be found.
    SkinEngineHost host(PartialLibraryImage);

    EXPECT_FALSE(host.ApplySkin(kSkin));

    ASSERT_NE(host.Library(), nullptr);
    EXPECT_EQ(RecordedBy(host).count, 1);
    EXPECT_EQ(RecordedBy(host).calls[0].routine, kAttachRes);
}

// Without a QApplication (this test has only a QCoreApplication) the real engine has
// nothing to skin and refuses; the program's start-up then goes on unskinned.
TEST(SkinEngineHostTest, RealEngineRefusesWithoutWidgetApplication) {
    SkinEngineHost host(SkinLibraryImage);

    // SkinData is the program's own embedded skin; the engine refuses it here, yet the mapping is
    // kept.
    EXPECT_FALSE(host.ApplySkin(SkinData));

    EXPECT_NE(host.Library(), nullptr);
}

}  // namespace
}  // namespace Skin::Test
