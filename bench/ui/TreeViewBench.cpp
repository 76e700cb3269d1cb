#include <benchmark/benchmark.h>

#include <QAccessible>
#include <QApplication>
#include <QScrollBar>
#include <string>

#include "ui/TreeItemModel.h"
#include "model/TreeModel.h"
#include "ui/TreeView.h"

namespace {

// What loading a catalogue does to the online tree while it is shown: add every entry
// (categories of 50 atlases each), prefix every item with its mark, expand every item;
// then the view lays out and scrolls to the last item. The time must grow linearly.
// The second argument turns accessibility on: 1 with a client that ignores the view's
// reports, 2 with one that asks for the row count on each report, as a screen reader
// does, which makes the view lay itself out again each time.
void LoadIntoShownTree(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const bool accessible = state.range(1) != 0;
    QAccessible::UpdateHandler previous = nullptr;
    if (accessible) {
        if (state.range(1) == 1) {
            previous = QAccessible::installUpdateHandler([](QAccessibleEvent*) {});
        } else {
            previous = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
                QAccessibleInterface* target = event->accessibleInterface();
                if (target && target->tableInterface()) benchmark::DoNotOptimize(target->tableInterface()->rowCount());
            });
        }
        QAccessible::setActive(true);
    }
    for (auto _ : state) {
        Model::TreeModel model;
        Ui::TreeView view(model);
        view.resize(224, 776);
        view.show();
        QApplication::processEvents();

        std::int32_t category = -1;
        for (int i = 0; i < count; ++i) {
            if (i % 51 == 0)
                category = model.AddItem(std::nullopt, "category " + std::to_string(i));
            else
                model.AddItem(category, "atlas " + std::to_string(i));
        }
        for (std::int32_t i = 1; i < model.ItemCount(); ++i) model.SetItemText(i, "[x]" + model.ItemText(i));
        for (std::int32_t i = 0; i < model.ItemCount(); ++i) model.ExpandItem(i);
        QApplication::processEvents();
        view.scrollTo(view.ViewIndex(model.ItemCount() - 1));
        view.viewport()->repaint();
        benchmark::DoNotOptimize(view.verticalScrollBar());
    }
    if (accessible) {
        QAccessible::setActive(false);
        QAccessible::installUpdateHandler(previous);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(LoadIntoShownTree)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1, 2}})
    ->ArgNames({"items", "accessible"})
    ->Unit(benchmark::kMillisecond);

// Every item's text changes in a tree the view has already laid out (as when all marks
// are put on again): each change alone makes the view look up the item's row.
void RemarkALaidOutTree(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Model::TreeModel model;
    Ui::TreeView view(model);
    view.resize(224, 776);
    view.show();
    for (int i = 0; i < count; ++i) model.AddItem(i % 51 == 0 ? std::nullopt : std::optional<std::int32_t>(i - i % 51), "item");
    for (std::int32_t i = 0; i < model.ItemCount(); ++i) model.ExpandItem(i);
    QApplication::processEvents();
    view.scrollTo(view.ViewIndex(0));
    for (auto _ : state) {
        for (std::int32_t i = 0; i < model.ItemCount(); ++i) model.SetItemText(i, "[x]item");
        QApplication::processEvents();
        view.viewport()->repaint();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(RemarkALaidOutTree)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Single edits after the load, as category editing makes them: each is one row signal.
void SingleEditsInALargeTree(benchmark::State& state) {
    Model::TreeModel model;
    Ui::TreeView view(model);
    view.resize(224, 776);
    view.show();
    for (int i = 0; i < 100000; ++i) model.AddItem(i % 51 == 0 ? std::nullopt : std::optional<std::int32_t>(i - i % 51), "item");
    for (std::int32_t i = 0; i < model.ItemCount(); ++i) model.ExpandItem(i);
    QApplication::processEvents();
    for (auto _ : state) {
        const std::int32_t added = model.AddItem(std::nullopt, "new", true);
        model.DeleteItem(added);
        QApplication::processEvents();
    }
}

BENCHMARK(SingleEditsInALargeTree)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
