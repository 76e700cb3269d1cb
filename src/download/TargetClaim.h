#pragma once
#include <optional>

#include "platform/Text.h"

namespace Download {

// A download's hold on its target name (and with it the ".part" and ".part.info" beside
// it) for as long as it runs. Only one download of this process holds a name at a time:
// two writers of one part would append the same bytes twice and rename a file longer than
// the real one into place.
class TargetClaim {
public:
    // Nothing while another download holds the name.
    static std::optional<TargetClaim> Take(const Text& targetPath);

    TargetClaim(TargetClaim&& other) noexcept;
    TargetClaim& operator=(TargetClaim&& other) noexcept;
    TargetClaim(const TargetClaim&) = delete;
    TargetClaim& operator=(const TargetClaim&) = delete;
    ~TargetClaim();

private:
    explicit TargetClaim(Text targetPath) : targetPath_(std::move(targetPath)) {}
    void Release();

    std::optional<Text> targetPath_;
};

}  // namespace Download
