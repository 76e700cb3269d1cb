#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <array>
#include <string>

#include "model/TreeFilter.h"
#include "model/TreeModel.h"
#include "platform/CodePage.h"
#include "ui/TreeFilterProxy.h"
#include "ui/TreeView.h"

namespace {

// A catalogue shaped like the real one: series categories of 50 atlases each, every
// item marked, named by code and title ("[×]16G101-1 混凝土结构施工图…").
void FillCatalogue(Model::TreeModel& model, int count) {
    static const std::array<const char*, 8> kSeries = {"G", "J", "S", "D", "K", "SG", "GJ", "JS"};
    static const std::array<const char*, 6> kYears = {"16", "22", "12", "05", "18", "15"};
    static const std::array<const char*, 8> kTitles = {
        "混凝土结构施工图平面整体表示方法制图规则和构造详图", "现浇混凝土板式楼梯", "平屋面建筑构造",
        "室内装修", "建筑防火通用构造", "给水排水标准图集", "钢梯", "楼地面建筑构造"};
    static const std::array<const char*, 4> kRegions = {"", "西南", "苏", "国标"};
    std::array<Text, kTitles.size()> titles;
    for (std::size_t i = 0; i < kTitles.size(); ++i) titles[i] = Platform::Utf8ToTextLossless(kTitles[i]);
    std::array<Text, kRegions.size()> regions;
    for (std::size_t i = 0; i < kRegions.size(); ++i) regions[i] = Platform::Utf8ToTextLossless(kRegions[i]);
    const Text cross = Platform::Utf8ToTextLossless("[×]");
    std::int32_t category = -1;
    for (int i = 0; i < count; ++i) {
        if (i % 51 == 0) {
            category = model.AddItem(std::nullopt, cross + regions[(i / 51) % regions.size()] + kSeries[(i / 51) % kSeries.size()] +
                                                       " series " + std::to_string(i / 51));
            continue;
        }
        const std::string code = std::string(kYears[(i / 7) % kYears.size()]) + kSeries[(i / 3) % kSeries.size()] +
                                 std::to_string(100 + i % 900) + "-" + std::to_string(1 + i % 4);
        model.AddItem(category, cross + regions[i % regions.size()] + code + " " + titles[i % titles.size()]);
    }
    for (std::int32_t i = 0; i < model.ItemCount(); ++i) model.ExpandItem(i);
}

struct ShownCatalogue {
    explicit ShownCatalogue(int count) {
        FillCatalogue(model, count);
        view.resize(224, 720);
        view.show();
        QApplication::processEvents();
    }
    void Show() {
        QApplication::processEvents();
        view.viewport()->repaint();
    }
    Model::TreeModel model;
    Ui::TreeView view{model};
};

// The keystrokes of typing "16G101" into the search of a shown, expanded catalogue and
// then clearing it, each measured alone: the filter over all items, then the view's
// layout and paint of what is left. The argument is the keystroke (0: "1" on an empty
// field ... 5: "16G101", 6: clearing "16G101"). Item forms are decoded before.
const std::array<QString, 7> kTyped = {QStringLiteral("1"),     QStringLiteral("16"),     QStringLiteral("16G"),
                                       QStringLiteral("16G1"),  QStringLiteral("16G10"), QStringLiteral("16G101"),
                                       QString()};

void Keystroke(benchmark::State& state) {
    ShownCatalogue catalogue(static_cast<int>(state.range(0)));
    const auto step = static_cast<std::size_t>(state.range(1));
    const QString before = step == 0 ? QString() : kTyped[step - 1];
    catalogue.view.SetSearch(QStringLiteral("x"));  // decodes every item's form once
    for (auto _ : state) {
        state.PauseTiming();
        catalogue.view.SetSearch(before);
        catalogue.Show();
        state.ResumeTiming();
        catalogue.view.SetSearch(kTyped[step]);
        catalogue.Show();
    }
    state.counters["shown_matches"] = catalogue.view.Filter().MatchCount();
}

BENCHMARK(Keystroke)
    ->ArgsProduct({{10000, 100000}, {0, 1, 2, 3, 4, 5, 6}})
    ->ArgNames({"items", "key"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same keystrokes up to the view's layout: the filter, the new rows announced to the
// shown view and the ancestors expanded, without the layout and paint that follow.
void KeystrokeWithoutLayout(benchmark::State& state) {
    ShownCatalogue catalogue(static_cast<int>(state.range(0)));
    const auto step = static_cast<std::size_t>(state.range(1));
    const QString before = step == 0 ? QString() : kTyped[step - 1];
    catalogue.view.SetSearch(QStringLiteral("x"));
    for (auto _ : state) {
        state.PauseTiming();
        catalogue.view.SetSearch(before);
        catalogue.Show();
        state.ResumeTiming();
        catalogue.view.SetSearch(kTyped[step]);
    }
}

BENCHMARK(KeystrokeWithoutLayout)
    ->ArgsProduct({{100000}, {0, 1, 2, 3, 6}})
    ->ArgNames({"items", "key"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Only the match pass of the filter (no view): what a keystroke costs before any layout.
void MatchPassOnly(benchmark::State& state) {
    Model::TreeModel model;
    FillCatalogue(model, static_cast<int>(state.range(0)));
    Ui::TreeView view(model);  // not shown: the proxy filters, nothing is laid out
    bool flip = false;
    for (auto _ : state) {
        view.Filter().SetQuery(flip ? QStringLiteral("16G") : QStringLiteral("16G1"));
        flip = !flip;
    }
}

BENCHMARK(MatchPassOnly)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first search decodes every item's text once (later ones reuse the forms).
void DecodeAllForms(benchmark::State& state) {
    Model::TreeModel model;
    FillCatalogue(model, static_cast<int>(state.range(0)));
    std::vector<std::string_view> texts;
    for (std::int32_t i = 0; i < model.ItemCount(); ++i) texts.push_back(model.ItemAt(i)->text);
    for (auto _ : state) benchmark::DoNotOptimize(Model::SearchForms(texts));
}

BENCHMARK(DecodeAllForms)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
