#pragma once
#include "skin/ExportConvention.h"

// What the recording library saw: it is exported as the object "Recorded", so a
// test reads it through FindExport on the very mapping it called.
namespace Skin::Test {

enum RecordedRoutine : int { kAttachRes = 1, kAdjustHsv = 2, kEcho = 3 };

struct RecordedCall {
    int routine = 0;
    ExportWord words[kExportWordCount] = {};
};

struct RecordedCalls {
    int count = 0;
    RecordedCall calls[32];
};

// Results of the routines, so a test can tell which one answered.
inline constexpr int kAttachResResult = 11;
inline constexpr int kAdjustHsvResult = 22;

}  // namespace Skin::Test
