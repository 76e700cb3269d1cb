// Loading the online catalogue at the sizes 1,000, 10,000 and 100,000 entries.
//
// What each benchmark measures (files are generated once, before timing, and stay in the
// page cache):
// - LoadCatalogue/N: the start-up path as the program runs it: read ZXData.ini, fill the
//   tree and the link list, put the presence marks on. The number of entries read is the
//   number of section names the platform's 204800-byte name list holds, so a file of
//   100,000 entries yields 35,985 items (see the "items" counter); this row shows the real
//   cost, not a linear series.
// - ReadProfile/N: parse the whole file and look up "test" in every one of its N sections:
//   the reader on the full file, uncapped.
// - FillTreeUncapped/N: the same work as LoadCatalogue on an already parsed file, with the
//   name list made large enough for all N entries, plus the marks: the tree fill of N items.
// Linear cost shows as a ratio of about 10 between the /100000 and /10000 rows of
// ReadProfile and FillTreeUncapped.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "catalogue/Catalogue.h"
#include "platform/CodePage.h"
#include "platform/ProfileFile.h"
#include "model/TreeModel.h"

namespace {

namespace fs = std::filesystem;

// GBK text from a UTF-8 literal.
Text Gbk(const std::string& utf8) { return Platform::Utf8ToTextLossless(utf8); }

struct BenchFolder {
    BenchFolder() {
        std::string pattern = (fs::temp_directory_path() / "tavrin-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path = pattern;
    }
    ~BenchFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string path;
};

BenchFolder& Folder() {
    static BenchFolder folder;
    return folder;
}

// A catalogue in pre-order as the server's author keeps it: a root heading, categories
// beneath it, sub-categories, and atlases with long names; every entry from section 2 on
// carries a share link (categories included), sections 0 and 1 none. One atlas in a
// hundred is already downloaded.
std::string MakeRunDirectory(int entries) {
    const std::string dir = Folder().path + "/" + std::to_string(entries);
    const std::string downloads = dir + "/网络下载PDF";
    fs::create_directories(downloads);

    const Text atlasWords = Gbk("混凝土结构施工图平面整体表示方法制图规则和构造详图（现浇混凝土框架、剪力墙、梁、板）");
    const Text link = "https://wwi.lanzoui.com/iAbCdEf";
    std::string out;
    out.reserve(static_cast<std::size_t>(entries) * 160);
    int category = 0, subCategory = 0;
    for (int k = 0; k < entries; ++k) {
        Text name;
        int parent;
        if (k == 0) {
            name = Gbk("国家建筑标准设计图集");
            parent = -1;
        } else if (k == 1 || k % 200 == 0) {
            name = Gbk("专业分类") + std::to_string(k);
            parent = 0;
            category = k;
        } else if (k % 25 == 0) {
            name = Gbk("分册") + std::to_string(k);
            parent = category;
            subCategory = k;
        } else {
            name = std::to_string(22 + k % 3) + "G" + std::to_string(100 + k) + "-" + std::to_string(k % 4) + atlasWords;
            parent = subCategory > category ? subCategory : category;
            if (k % 100 == 7) std::ofstream(downloads + "/" + Platform::TextToUtf8(name) + ".pdf") << "%PDF";
        }
        out += "[" + std::to_string(k) + "]\r\ntest=" + name + "@@" + std::to_string(parent);
        if (k >= 2) out += "%%" + link + std::to_string(k);
        out += "\r\n";
    }
    std::ofstream(dir + "/ZXData.ini", std::ios::binary) << out;
    return dir;
}

const std::string& RunDirectory(int entries) {
    static std::map<int, std::string> dirs;
    auto it = dirs.find(entries);
    if (it == dirs.end()) it = dirs.emplace(entries, MakeRunDirectory(entries)).first;
    return it->second;
}

void LoadCatalogue(benchmark::State& state) {
    const Text runDir = Platform::Utf8ToTextLossless(RunDirectory(static_cast<int>(state.range(0))));
    std::int64_t items = 0, links = 0;
    for (auto _ : state) {
        Model::TreeModel tree;
        Catalogue::ShareLinkList linkList;
        Catalogue::LoadCatalogue(tree, linkList, runDir, nullptr);
        items = tree.ItemCount();
        links = static_cast<std::int64_t>(linkList.size());
        benchmark::DoNotOptimize(tree.ItemText(items - 1));
    }
    state.counters["entries_in_file"] = static_cast<double>(state.range(0));
    state.counters["items"] = static_cast<double>(items);
    state.counters["links"] = static_cast<double>(links);
}

void ReadProfile(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    const Text path = Catalogue::CataloguePath(Platform::Utf8ToTextLossless(RunDirectory(entries)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        Platform::ProfileFile file;
        file.Load(path);
        for (int k = 0; k < file.SectionCount(); ++k) bytes += file.String(std::to_string(k), "test").size();
    }
    benchmark::DoNotOptimize(bytes);
    state.counters["sections"] = static_cast<double>(entries);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(Platform::TextToUtf8(path))));
}

void FillTreeUncapped(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    const Text runDir = Platform::Utf8ToTextLossless(RunDirectory(entries));
    Platform::ProfileFile file;
    file.Load(Catalogue::CataloguePath(runDir));
    std::int64_t items = 0;
    for (auto _ : state) {
        Model::TreeModel tree;
        Catalogue::ShareLinkList links;
        Catalogue::FillFromProfile(file, tree, links, std::size_t{1} << 30);
        Catalogue::MarkPresence(tree, runDir);
        items = tree.ItemCount();
    }
    state.counters["items"] = static_cast<double>(items);
}

BENCHMARK(LoadCatalogue)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadProfile)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(FillTreeUncapped)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
