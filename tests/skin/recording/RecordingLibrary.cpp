// A stand-in skin engine for the tests of the loader and of the skin start-up: its
// exports record the argument words they were entered with. Built three times: the
// partial build lacks SkinH_AdjustHSV (an engine missing an export), the unresolved
// build imports a routine that no library defines.
#include "RecordedCalls.h"

using Skin::ExportWord;
using Skin::Test::RecordedCall;
using Skin::Test::kAttachRes;
using Skin::Test::kAdjustHsv;
using Skin::Test::kEcho;

#define RECORDING_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
__attribute__((visibility("default"))) Skin::Test::RecordedCalls Recorded{};
}

namespace {

void Record(int routine, const ExportWord (&words)[Skin::kExportWordCount]) {
    auto& calls = Recorded;
    if (calls.count >= static_cast<int>(sizeof calls.calls / sizeof calls.calls[0])) return;
    RecordedCall& call = calls.calls[calls.count++];
    call.routine = routine;
    for (int i = 0; i < Skin::kExportWordCount; ++i) call.words[i] = words[i];
}

}  // namespace

// Visible only inside the library: FindExport must not find it.
extern "C" __attribute__((visibility("hidden"))) int HiddenRoutine() { return 99; }

RECORDING_EXPORT int SkinH_AttachRes(ExportWord w0, ExportWord w1, ExportWord w2, ExportWord w3, ExportWord w4,
                                     ExportWord w5, ExportWord w6, ExportWord w7, ExportWord w8, ExportWord w9,
                                     ExportWord w10, ExportWord w11, ExportWord w12, ExportWord w13) {
    Record(kAttachRes, {w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, w12, w13});
    return Skin::Test::kAttachResResult;
}

#ifndef RECORDING_WITHOUT_ADJUST
RECORDING_EXPORT int SkinH_AdjustHSV(ExportWord w0, ExportWord w1, ExportWord w2, ExportWord w3, ExportWord w4,
                                     ExportWord w5, ExportWord w6, ExportWord w7, ExportWord w8, ExportWord w9,
                                     ExportWord w10, ExportWord w11, ExportWord w12, ExportWord w13) {
    Record(kAdjustHsv, {w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, w12, w13});
    return Skin::Test::kAdjustHsvResult;
}
#endif

#ifdef RECORDING_WITH_UNRESOLVED_IMPORT
// Defined nowhere: the dynamic loader must refuse this build, as a Windows loader
// refuses an image with an import it cannot resolve.
extern "C" int DefinedNowhere();
RECORDING_EXPORT int CallsNowhere() { return DefinedNowhere(); }
#endif

// Returns the sum of the values that were given, plus 1000 times the number of presence
// marks, so one result shows both halves of every pair.
RECORDING_EXPORT int Echo(ExportWord w0, ExportWord w1, ExportWord w2, ExportWord w3, ExportWord w4, ExportWord w5,
                          ExportWord w6, ExportWord w7, ExportWord w8, ExportWord w9, ExportWord w10, ExportWord w11,
                          ExportWord w12, ExportWord w13) {
    const ExportWord words[] = {w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, w12, w13};
    Record(kEcho, {w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, w12, w13});
    ExportWord result = 0;
    for (int i = 0; i < Skin::kExportWordCount; i += 2) {
        if (words[i + 1] == 1) result += words[i] + 1000;
    }
    return static_cast<int>(result);
}
