/*
 * Tests LoadLibraryFromMemory, which maps a shared-object image held in bytes into the process,
 * together with FindExport, CallExport and FreeMemoryLibrary. Each load holds one mapping named
 * kMemoryLibraryMapName until it is freed. A rejected image must leave the counts of descriptors
 * and mappings as they were. The test library exports a RecordedCalls object that logs each
 * routine entered and the words it received, so CallExport's packing of optional values into
 * value-and-presence word pairs can be checked. Further tests cover exact-name lookup, separate
 * data per load, reuse of a freed descriptor number, and null arguments.
 */
#include <gtest/gtest.h>

#include <elf.h>
#include <link.h>

#include <cstring>
#include <functional>
#include <vector>

#include "skin/MemoryLibrary.h"
#include "skin/ProcessInspection.h"
#include "skin/TestImages.h"
#include "skin/recording/RecordedCalls.h"

namespace Skin::Test {
namespace {

using Image = std::vector<unsigned char>;

// Returns a mutable copy of the test library image so each case can damage its own bytes.
Image RecordingImage() { return Image(RecordingLibraryImage.begin(), RecordingLibraryImage.end()); }

// Views the start of the image as the ELF header sized for this process; the image must hold at
// least that many bytes.
ElfW(Ehdr) * Header(Image& image) { return reinterpret_cast<ElfW(Ehdr)*>(image.data()); }

struct RejectedImageCase {
    const char* name;
    std::function<Image()> make;
    // Lets gtest print the case by its name instead of the bytes of the std::function.
    friend void PrintTo(const RejectedImageCase& c, std::ostream* out) { *out << c.name; }
};

class RejectedImageTest : public ::testing::TestWithParam<RejectedImageCase> {};

// Whatever is wrong with the image, the result is null and nothing stays behind: no
// descriptor, no memory file, no mapping.
TEST_P(RejectedImageTest, GivesNullAndLeavesNothingBehind) {
    const Image image = GetParam().make();
    const int descriptors = CountOpenDescriptors();
    const int mappings = CountMappedFiles(kMemoryLibraryMapName);

    EXPECT_EQ(LoadLibraryFromMemory(image), nullptr);

    EXPECT_EQ(CountOpenDescriptors(), descriptors);
    EXPECT_EQ(CountMappedFiles(kMemoryLibraryMapName), mappings);
}

INSTANTIATE_TEST_SUITE_P(
    NotALibraryForThisProcess, RejectedImageTest,
    ::testing::Values(
        RejectedImageCase{"Empty", [] { return Image{}; }},
        RejectedImageCase{"ShorterThanAHeader",
                          [] {
                              Image image = RecordingImage();
                              // One byte short of a full header for this process's word size.
                              image.resize(sizeof(ElfW(Ehdr)) - 1);
                              return image;
                          }},
        RejectedImageCase{"WindowsImage",
                          [] {
                              Image image = RecordingImage();
                              // MZ overwrites the first two magic bytes.
                              image[0] = 'M';
                              image[1] = 'Z';
                              return image;
                          }},
        RejectedImageCase{"WrongMagic",
                          [] {
                              Image image = RecordingImage();
                              image[EI_MAG3] = 'X';
                              return image;
                          }},
        RejectedImageCase{"WrongClass",
                          [] {
                              Image image = RecordingImage();
                              // Switches to whichever ELF class does not match this process's
                              // pointer size.
                              image[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64;
                              return image;
                          }},
        RejectedImageCase{"WrongByteOrder",
                          [] {
                              Image image = RecordingImage();
                              // Flips little-endian to big-endian and back, so the byte order no
                              // longer matches the data.
                              image[EI_DATA] = image[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB;
                              return image;
                          }},
        RejectedImageCase{"WrongMachine",
                          [] {
                              Image image = RecordingImage();
                              // Picks x86-64 for an AArch64 image and AArch64 otherwise, so the
                              // machine always differs from the image's own.
                              Header(image)->e_machine = Header(image)->e_machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
                              return image;
                          }},
        RejectedImageCase{"ExecutableNotSharedObject",
                          [] {
                              Image image = RecordingImage();
                              // Marks the file as an executable rather than a shared object.
                              Header(image)->e_type = ET_EXEC;
                              return image;
                          }},
        // The header is sound but a segment lies past the end of the image.
        RejectedImageCase{"TruncatedAfterTheHeader",
                          [] {
                              Image image = RecordingImage();
                              image.resize(image.size() / 3);
                              return image;
                          }},
        // Passes every check of the image; the dynamic loader refuses it, so the memory
        // file made for it must be released again.
        RejectedImageCase{"ImportThatCannotBeResolved",
                          [] { return Image(UnresolvedLibraryImage.begin(), UnresolvedLibraryImage.end()); }}),
    [](const ::testing::TestParamInfo<RejectedImageCase>& info) { return info.param.name; });

class MappedLibraryTest : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body. TearDown still runs, and FreeMemoryLibrary accepts
    // null, as the last test shows.
    void SetUp() override {
        library_ = LoadLibraryFromMemory(RecordingLibraryImage);
        ASSERT_NE(library_, nullptr);
        // Recorded is a data object exported by the test library, and the library logs each call
        // into it.
        recorded_ = static_cast<const RecordedCalls*>(FindExport(library_, "Recorded"));
        ASSERT_NE(recorded_, nullptr);
    }
    void TearDown() override { FreeMemoryLibrary(library_); }

    // Requires at least one recorded call, since a count of 0 would index calls[-1].
    const RecordedCall& LastCall() const { return recorded_->calls[recorded_->count - 1]; }
    std::vector<ExportWord> LastWords() const {
        return std::vector<ExportWord>(std::begin(LastCall().words), std::end(LastCall().words));
    }

    MemoryLibrary* library_ = nullptr;
    const RecordedCalls* recorded_ = nullptr;
};

TEST_F(MappedLibraryTest, ExportIsEnteredWithValueAndPresencePairs) {
    void* echo = FindExport(library_, "Echo");
    ASSERT_NE(echo, nullptr);

    // Given values count once each plus 1000 per presence mark: 5 + 7 + 2000.
    EXPECT_EQ(CallExport(echo, {5, std::nullopt, 7}), 2012);

    ASSERT_EQ(recorded_->count, 1);
    EXPECT_EQ(LastCall().routine, kEcho);
    // Each value becomes a value word and a presence word. 5 gives 5,1, the missing value gives
    // 0,0, and 7 gives 7,1. The unused pairs stay zero, for 14 words in all.
    EXPECT_EQ(LastWords(), (std::vector<ExportWord>{5, 1, 0, 0, 7, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(MappedLibraryTest, AddressesTravelWholeAndSevenValuesFillEveryWord) {
    const char marker[] = "skin";
    // The address is passed as one whole ExportWord, not split across words.
    const auto address = reinterpret_cast<ExportWord>(marker);

    EXPECT_EQ(CallExport(FindExport(library_, "SkinH_AttachRes"), {address, 1, 2, 3, 4, 5, -6}), kAttachResResult);

    EXPECT_EQ(LastCall().routine, kAttachRes);
    // Seven values fill all seven pairs, and the address and -6 arrive unchanged.
    EXPECT_EQ(LastWords(), (std::vector<ExportWord>{address, 1, 1, 1, 2, 1, 3, 1, 4, 1, 5, 1, -6, 1}));
}

TEST_F(MappedLibraryTest, CallWithoutValuesPassesOnlyZeroWords) {
    EXPECT_EQ(CallExport(FindExport(library_, "Echo")), 0);
    // With no values every one of the kExportWordCount words is zero, and Echo returns 0.
    EXPECT_EQ(LastWords(), std::vector<ExportWord>(kExportWordCount, 0));
}

TEST_F(MappedLibraryTest, MoreValuesThanARoutineTakesAreRefusedWithoutACall) {
    // Eight values exceed the seven pairs, so CallExport returns 0 and the library records no
    // call.
    EXPECT_EQ(CallExport(FindExport(library_, "Echo"), {1, 2, 3, 4, 5, 6, 7, 8}), 0);
    EXPECT_EQ(recorded_->count, 0);
}

struct ExportNameCase {
    const char* label;
    Text name;
    bool found;
    friend void PrintTo(const ExportNameCase& c, std::ostream* out) { *out << c.label; }
};

class ExportNameTest : public MappedLibraryTest, public ::testing::WithParamInterface<ExportNameCase> {};

TEST_P(ExportNameTest, OnlyTheLibrarysOwnExportUnderItsExactNameIsFound) {
    // Lookup is exact and case-sensitive, and it covers exported data as well as routines. It is
    // not cut short at an embedded NUL. It does not reach hidden symbols or those of the library's
    // dependencies.
    EXPECT_EQ(FindExport(library_, GetParam().name) != nullptr, GetParam().found) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, ExportNameTest,
    ::testing::Values(ExportNameCase{"AttachRes", "SkinH_AttachRes", true},
                      ExportNameCase{"AdjustHsv", "SkinH_AdjustHSV", true},
                      ExportNameCase{"ExportedObject", "Recorded", true},
                      ExportNameCase{"LowerCase", "skinh_attachres", false},
                      ExportNameCase{"OneLetterDiffersInCase", "SkinH_AdjustHsv", false},
                      ExportNameCase{"UpperCase", "SKINH_ATTACHRES", false},
                      ExportNameCase{"Prefix", "SkinH_Attach", false},
                      ExportNameCase{"TrailingSpace", "SkinH_AttachRes ", false},
                      ExportNameCase{"EmbeddedNul", Text("SkinH_AttachRes\0X", 17), false},
                      ExportNameCase{"Empty", "", false},
                      ExportNameCase{"HiddenSymbol", "HiddenRoutine", false},
                      ExportNameCase{"SymbolOfADependency", "malloc", false}),
    [](const ::testing::TestParamInfo<ExportNameCase>& info) { return info.param.label; });

TEST_F(MappedLibraryTest, EachMappingIsAnInstanceOfItsOwn) {
    MemoryLibrary* second = LoadLibraryFromMemory(RecordingLibraryImage);
    ASSERT_NE(second, nullptr);
    const auto* secondRecorded = static_cast<const RecordedCalls*>(FindExport(second, "Recorded"));
    ASSERT_NE(secondRecorded, nullptr);
    // A second load gets its own copy of the exported data, at a different address.
    EXPECT_NE(secondRecorded, recorded_);

    CallExport(FindExport(second, "Echo"), {1});

    // The call on the second instance is counted there only; the first instance still has none.
    EXPECT_EQ(secondRecorded->count, 1);
    EXPECT_EQ(recorded_->count, 0);
    FreeMemoryLibrary(second);
}

TEST(MemoryLibraryTest, FreeReleasesTheMappingAndItsDescriptor) {
    const int descriptors = CountOpenDescriptors();
    const int mappings = CountMappedFiles(kMemoryLibraryMapName);

    MemoryLibrary* library = LoadLibraryFromMemory(RecordingLibraryImage);
    ASSERT_NE(library, nullptr);
    // Loading adds exactly one mapping under kMemoryLibraryMapName.
    EXPECT_EQ(CountMappedFiles(kMemoryLibraryMapName), mappings + 1);
    FreeMemoryLibrary(library);

    EXPECT_EQ(CountOpenDescriptors(), descriptors);
    EXPECT_EQ(CountMappedFiles(kMemoryLibraryMapName), mappings);
}

// A descriptor number freed by one library and reused by the next must not bring the
// first library back: the loader would otherwise match it by its path.
TEST(MemoryLibraryTest, ImageMappedAfterAnotherWasFreedIsItself) {
    MemoryLibrary* partial = LoadLibraryFromMemory(PartialLibraryImage);
    ASSERT_NE(partial, nullptr);
    // The partial image lacks SkinH_AdjustHSV, which the full image exports. Finding it after the
    // reload shows the new image was mapped rather than the freed one.
    EXPECT_EQ(FindExport(partial, "SkinH_AdjustHSV"), nullptr);
    FreeMemoryLibrary(partial);

    MemoryLibrary* full = LoadLibraryFromMemory(RecordingLibraryImage);
    ASSERT_NE(full, nullptr);
    EXPECT_NE(FindExport(full, "SkinH_AdjustHSV"), nullptr);
    FreeMemoryLibrary(full);
}

TEST(MemoryLibraryTest, NullLibraryAndNullRoutineAreHarmless) {
    // A null library gives null, a null routine gives 0, and freeing null does nothing.
    EXPECT_EQ(FindExport(nullptr, "SkinH_AttachRes"), nullptr);
    EXPECT_EQ(CallExport(nullptr, {1, 2}), 0);
    FreeMemoryLibrary(nullptr);
}

}  // namespace
}  // namespace Skin::Test
