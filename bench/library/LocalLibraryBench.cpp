// Entering local mode with a library of N atlases: N PDFs in the local folder and a
// Data.ini of N items (one category per 50 items, 49 atlases under each), run with
//   build/bench/library_bench
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "library/LibraryFile.h"
#include "library/LibraryTexts.h"
#include "library/LocalFolder.h"
#include "library/LocalLibrary.h"
#include "platform/CodePage.h"
#include "platform/RunDirectory.h"
#include "model/TreeModel.h"
#include "ui/TreeView.h"

namespace {

namespace fs = std::filesystem;

// A run directory under the system's temporary folder, removed at the end.
class RunFolder {
public:
    RunFolder() {
        std::string pattern = (fs::temp_directory_path() / "tavrin-bench-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
        local_ = path_ + "/" + Platform::TextToUtf8(Library::kLocalFolderName);
        fs::create_directory(local_);
        Platform::SetRunDirectory(Platform::Utf8ToTextLossless(path_));
    }
    ~RunFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& Local() const { return local_; }
    Text DataIni() const { return Library::LibraryFilePath(Platform::Utf8ToTextLossless(path_)); }

private:
    std::string path_;
    std::string local_;
};

// The shell's global state that the library writes.
struct Globals {
    std::int32_t currentLocalItem = 0;
    Text inputPurpose;
    Text inputText;
};

std::string AtlasName(int i) { return "GB50010-" + std::to_string(i) + " 混凝土结构设计规范.pdf"; }

// N records: every 50th a category, the 49 after it atlases below it.
std::vector<Library::LibraryRecord> Records(int n, std::vector<std::string>& atlasNames) {
    std::vector<Library::LibraryRecord> records;
    int category = -1;
    for (int i = 0; i < n; ++i) {
        if (i % 50 == 0) {
            category = i;
            records.push_back({Platform::Utf8ToTextLossless("分类 " + std::to_string(i)), -1});
        } else {
            atlasNames.push_back(AtlasName(i));
            records.push_back({Platform::Utf8ToTextLossless(atlasNames.back()), category});
        }
    }
    return records;
}

void Touch(const std::string& path) { std::ofstream(path, std::ios::binary) << "%PDF"; }

// Every atlas is known: the stored tree is read and the folder holds only marked files.
void BM_EnterLocalMode(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    RunFolder run;
    std::vector<std::string> atlases;
    Library::WriteLibraryFile(run.DataIni(), Records(n, atlases));
    const std::string mark = Platform::TextToUtf8(Library::kCheckMark);
    for (const std::string& name : atlases) Touch(run.Local() + "/" + mark + name);
    // Fill up to N files in the folder with marked files that no item names.
    for (int i = static_cast<int>(atlases.size()); i < n; ++i) Touch(run.Local() + "/" + mark + "extra " + std::to_string(i) + ".pdf");

    for (auto _ : state) {
        Model::TreeModel tree;
        Globals globals;
        Library::LocalLibrary library(tree, globals.currentLocalItem, globals.inputPurpose, globals.inputText);
        library.Load();
        benchmark::DoNotOptimize(tree.ItemCount());
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_EnterLocalMode)->Arg(500)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond)->Complexity();

// A later entry in the run with the local tree shown in its view, as in the program: the
// tree is rebuilt from the run's copy, stored in Data.ini first, and the view follows.
void BM_EnterLocalModeWithView(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    RunFolder run;
    std::vector<std::string> atlases;
    Library::WriteLibraryFile(run.DataIni(), Records(n, atlases));
    const std::string mark = Platform::TextToUtf8(Library::kCheckMark);
    for (const std::string& name : atlases) Touch(run.Local() + "/" + mark + name);
    for (int i = static_cast<int>(atlases.size()); i < n; ++i) Touch(run.Local() + "/" + mark + "extra " + std::to_string(i) + ".pdf");

    Model::TreeModel tree;
    Ui::TreeView view(tree);
    view.resize(224, 760);
    view.show();
    Globals globals;
    Library::LocalLibrary library(tree, globals.currentLocalItem, globals.inputPurpose, globals.inputText);
    for (auto _ : state) {
        tree.ClearItems();
        library.Load();
        QApplication::processEvents();  // let the view lay out and paint the new rows
        benchmark::DoNotOptimize(tree.ItemCount());
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_EnterLocalModeWithView)->Arg(500)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond)->Complexity();

// First entry: N new files, no Data.ini. Each is added, stored, then renamed with the mark;
// the renames are undone outside the timing.
void BM_FirstEntryWithNewFiles(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    RunFolder run;
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
        names.push_back(AtlasName(i));
        Touch(run.Local() + "/" + names.back());
    }
    const std::string mark = Platform::TextToUtf8(Library::kCheckMark);
    for (auto _ : state) {
        Model::TreeModel tree;
        Globals globals;
        Library::LocalLibrary library(tree, globals.currentLocalItem, globals.inputPurpose, globals.inputText);
        library.Load();
        benchmark::DoNotOptimize(tree.ItemCount());
        state.PauseTiming();
        for (const std::string& name : names) fs::rename(run.Local() + "/" + mark + name, run.Local() + "/" + name);
        fs::remove(Platform::TextToUtf8(run.DataIni()));
        state.ResumeTiming();
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_FirstEntryWithNewFiles)->Arg(500)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond)->Complexity();

// The close-time save of an N-item tree (atomic replacement of Data.ini).
void BM_SaveLocalLibrary(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    RunFolder run;
    std::vector<std::string> atlases;
    Library::WriteLibraryFile(run.DataIni(), Records(n, atlases));
    Model::TreeModel tree;
    Globals globals;
    Library::LocalLibrary library(tree, globals.currentLocalItem, globals.inputPurpose, globals.inputText);
    library.Load();
    for (auto _ : state) benchmark::DoNotOptimize(library.Save());
    state.SetComplexityN(n);
}
BENCHMARK(BM_SaveLocalLibrary)->Arg(500)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
