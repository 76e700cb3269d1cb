#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace Retrieval {

// Positions of texts kept elsewhere (a vector of records, a file's bytes), found by the text:
// a flat table of (hash, position) pairs, open addressing. A node-based hash map of tens of
// thousands of links spreads over the heap and costs an allocation per text and a cache
// miss per look-up, which made reading a large queue or record file grow faster than the
// file. `TextAt(position)` gives the text of a position; the texts must stay where they are
// while the index is used.
class TextIndex {
public:
    using TextAt = std::function<std::string_view(std::size_t position)>;

    // Room for `expected` texts without growing.
    TextIndex(std::size_t expected, TextAt textAt)
        : textAt_(std::move(textAt)), slots_(std::bit_ceil(std::max<std::size_t>(expected * 2, 16))) {}

    // The position of `text`, if it was added.
    std::optional<std::size_t> Find(std::string_view text) const {
        const std::uint64_t hash = Hash(text);
        for (std::size_t i = hash & Mask();; i = (i + 1) & Mask()) {
            const Slot& slot = slots_[i];
            if (slot.position == kFree) return std::nullopt;
            if (slot.hash == static_cast<std::uint32_t>(hash) && textAt_(slot.position) == text) return slot.position;
        }
    }
    // Adds `text` at `position` unless it is there already (the first one stays); true
    // when it was added.
    bool Add(std::string_view text, std::size_t position) {
        if ((used_ + 1) * 2 > slots_.size()) Grow();
        const std::uint64_t hash = Hash(text);
        std::size_t i = hash & Mask();
        for (; slots_[i].position != kFree; i = (i + 1) & Mask()) {
            if (slots_[i].hash == static_cast<std::uint32_t>(hash) && textAt_(slots_[i].position) == text) return false;
        }
        slots_[i] = {static_cast<std::uint32_t>(hash), static_cast<std::uint32_t>(position)};
        ++used_;
        return true;
    }

private:
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t position = kFree;
    };
    static constexpr std::uint32_t kFree = 0xFFFFFFFFu;

    static std::uint64_t Hash(std::string_view text) { return std::hash<std::string_view>{}(text); }
    std::size_t Mask() const { return slots_.size() - 1; }
    void Grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.position == kFree) continue;
            std::size_t i = slot.hash & Mask();
            while (slots_[i].position != kFree) i = (i + 1) & Mask();
            slots_[i] = slot;
        }
    }

    TextAt textAt_;
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

}  // namespace Retrieval
