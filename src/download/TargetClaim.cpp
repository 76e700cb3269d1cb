/*
 * Keeps one process-wide set of claimed target paths under a single mutex. Take inserts a path and
 * hands back the only claim object for it. Destroying that object, or move-assigning over it,
 * erases the path again, and a moved-from claim holds nothing.
 */
#include "download/TargetClaim.h"

#include <mutex>
#include <set>

namespace Download {
namespace {

// Function-local statics are built on first use, so a claim taken during static initialisation
// still finds them.
std::mutex& ClaimsLock() {
    static std::mutex lock;
    return lock;
}

std::set<Text>& Claims() {
    static std::set<Text> claims;
    return claims;
}

}  // namespace

std::optional<TargetClaim> TargetClaim::Take(const Text& targetPath) {
    std::lock_guard guard(ClaimsLock());
    // Insertion fails for a path already in the set; paths are compared as exact text, so two
    // spellings of one file count as different names.
    if (!Claims().insert(targetPath).second) return std::nullopt;
    return TargetClaim(targetPath);
}

TargetClaim::TargetClaim(TargetClaim&& other) noexcept : targetPath_(std::move(other.targetPath_)) {
    // A moved-from std::optional stays engaged, so it is reset here or its destructor would
    // release the new owner's claim.
    other.targetPath_.reset();
}

TargetClaim& TargetClaim::operator=(TargetClaim&& other) noexcept {
    if (this != &other) {
        Release();
        targetPath_ = std::move(other.targetPath_);
        other.targetPath_.reset();
    }
    return *this;
}

TargetClaim::~TargetClaim() { Release(); }

void TargetClaim::Release() {
    if (!targetPath_) return;
    std::lock_guard guard(ClaimsLock());
    Claims().erase(*targetPath_);
    targetPath_.reset();
}

}  // namespace Download
