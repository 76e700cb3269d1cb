#pragma once
#include <optional>
#include <span>

namespace Skin {

struct MemoryLibrary;

// Talks to a skin engine carried as a library image: maps the image on first use and
// keeps the mapping for the rest of the run, since the engine keeps the state of the
// skin it applied. The program has one host (for SkinLibraryImage, see SkinStartup.h);
// tests make their own for other images.
class SkinEngineHost {
public:
    explicit SkinEngineHost(std::span<const unsigned char> libraryImage);
    // Deliberately leaves the library mapped: a skin engine is never unloaded.
    ~SkinEngineHost() = default;
    SkinEngineHost(const SkinEngineHost&) = delete;
    SkinEngineHost& operator=(const SkinEngineHost&) = delete;

    // Hands `skinData` to the engine (SkinH_AttachRes: data address, length, no
    // password), then sets its colour adjustment with hue clamped to -180..180 and
    // adjustment to -100..100 (an omitted value counts as 0). Returns false when the
    // library cannot be mapped, an export is missing or the engine refuses a call;
    // the program then runs unskinned.
    bool ApplySkin(std::span<const unsigned char> skinData, std::optional<int> hue = std::nullopt,
                   std::optional<int> adjustment = std::nullopt);
    // SkinH_AdjustHSV with the values as given: an omitted one reaches the engine
    // without its presence mark.
    bool AdjustSkinHSV(std::optional<int> hue, std::optional<int> adjustment);

    // The mapped library, or null before the first successful mapping.
    const MemoryLibrary* Library() const { return library_; }

private:
    bool EnsureMapped();

    std::span<const unsigned char> image_;
    MemoryLibrary* library_ = nullptr;
};

}  // namespace Skin
