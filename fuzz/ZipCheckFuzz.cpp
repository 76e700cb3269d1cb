// The update archive's zip check on bytes from the network: every size, count and offset
// in them is hostile. Besides not crashing, the check must never inflate beyond its limit
// and must give the same answer twice.
#include <cstdint>
#include <string_view>

#include "FuzzInput.h"
#include "update/ZipCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view archive(reinterpret_cast<const char*>(data), size);
    Update::ZipLimits limits;
    limits.maxInflatedTotal = 1 << 20;  // keeps each run short; the cap is what is checked
    const Update::ZipCheckResult result = Update::CheckZip(archive, limits);
    // One output buffer may run past an entry's declared size before the check stops it.
    Fuzz::Check(result.inflatedBytes <= limits.maxInflatedTotal + 64 * 1024, "inflated beyond the limit");
    Fuzz::Check(!result.Whole() || result.entries > 0, "a whole archive of nothing");
    Fuzz::Check(!result.Whole() || size >= 22, "whole without an end record");
    const Update::ZipCheckResult again = Update::CheckZip(archive, limits);
    Fuzz::Check(again.fault == result.fault && again.inflatedBytes == result.inflatedBytes, "not repeatable");
    return 0;
}
