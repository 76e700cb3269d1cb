// The skin engine: a shared library that the program carries as bytes and maps from
// memory at start. It exports two routines, entered with value and presence-mark pairs
// (skin/ExportConvention.h), and skins the running QApplication of the process that
// mapped it. It links the same shared Qt libraries as the program, so the dynamic
// loader binds it to the Qt already loaded there and qApp is the program's own.
#include <QApplication>
#include <QByteArray>
#include <QStyle>
#include <QStyleFactory>
#include <QThread>
#include <QToolTip>

#include <algorithm>
#include <optional>

#include "SkinFile.h"
#include "SkinLook.h"
#include "skin/ExportConvention.h"

using Skin::ExportWord;

namespace {

// A skin bigger than this is not a skin of ours; refusing it keeps a wrong length
// from reading far past the data.
constexpr ExportWord kMaxSkinSize = 1 << 20;

struct EngineState {
    std::optional<SkinEngine::SkinFile> skin;
    int hue = 0;
    int adjustment = 0;
    bool styleSet = false;
};

EngineState& State() {
    static EngineState state;
    return state;
}

QApplication* WindowApplication() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Styles, palettes and fonts belong to the window thread.
    if (app == nullptr || QThread::currentThread() != app->thread()) return nullptr;
    return app;
}

void ApplyLook(QApplication* app, EngineState& state) {
    const SkinEngine::SkinLook look = SkinEngine::MakeSkinLook(*state.skin, state.hue, state.adjustment);
    // Fusion draws from the palette alone, so the skin looks the same whatever style
    // the desktop would pick. Set once: the style sheet wraps the style afterwards.
    if (!state.styleSet) {
        if (QStyle* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
        state.styleSet = true;
    }
    QApplication::setFont(look.font);
    QApplication::setPalette(look.palette);
    QToolTip::setPalette(look.palette);
    app->setStyleSheet(look.styleSheet);
}

}  // namespace

// Takes the skin (data address, length) and an optional password, which skins of this
// engine do not use. Returns 1 when the skin was applied; 0 leaves the look unchanged.
extern "C" __attribute__((visibility("default"))) std::int32_t SkinH_AttachRes(
    ExportWord data, ExportWord dataGiven, ExportWord length, ExportWord lengthGiven, ExportWord /*password*/,
    ExportWord /*passwordGiven*/, ExportWord, ExportWord, ExportWord, ExportWord, ExportWord, ExportWord, ExportWord,
    ExportWord) {
    try {
        if (dataGiven != 1 || lengthGiven != 1 || data == 0 || length <= 0 || length > kMaxSkinSize) return 0;
        QApplication* app = WindowApplication();
        if (app == nullptr) return 0;
        auto skin = SkinEngine::ParseSkinFile(
            QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length)));
        if (!skin) return 0;
        EngineState& state = State();
        state.skin = std::move(*skin);
        ApplyLook(app, state);
        return 1;
    } catch (...) {
        return 0;
    }
}

// Shifts the attached skin's hue by `hue` degrees (-180..180) and scales its saturation
// and brightness by `adjustment` (-100..100), both counted from the skin as attached, so
// calls do not accumulate. A value passed without its presence mark keeps its current
// setting. Returns 1 when the skin was redrawn; 0 when no skin is attached.
extern "C" __attribute__((visibility("default"))) std::int32_t SkinH_AdjustHSV(
    ExportWord hue, ExportWord hueGiven, ExportWord adjustment, ExportWord adjustmentGiven, ExportWord, ExportWord,
    ExportWord, ExportWord, ExportWord, ExportWord, ExportWord, ExportWord, ExportWord, ExportWord) {
    try {
        EngineState& state = State();
        QApplication* app = WindowApplication();
        if (app == nullptr || !state.skin) return 0;
        if (hueGiven == 1) state.hue = static_cast<int>(std::clamp<ExportWord>(hue, -180, 180));
        if (adjustmentGiven == 1) {
            state.adjustment = static_cast<int>(std::clamp<ExportWord>(adjustment, -100, 100));
        }
        ApplyLook(app, state);
        return 1;
    } catch (...) {
        return 0;
    }
}
