// Loading the online catalogue at the sizes 1,000, 10,000 and 100,000 entries.
//
// What each benchmark measures (files are generated once, before timing, and stay in the
// page cache):
// - LoadCatalogue/N: the start-up path as the program runs it: read ZXData.ini, fill the
//   tree and the link list with all N entries, put the presence marks on.
// - ReadAndConvert/N: the floor for LoadCatalogue: read the same file whole and convert it
//   from code page 936 to UTF-16 (the text the tree view shows) in one iconv call into a
//   buffer of the right size, with no parsing at all. LoadCatalogue/N divided by this row
//   is the ratio to watch.
// - ReadOnly/N: the read alone, without the conversion.
// - ReadProfile/N: parse the whole file and look up "test" in every one of its N sections.
// - FillTree/N: fill the tree and the link list from an already parsed file (no marks).
// - MarkPresence/N: put the presence marks on an already filled tree of N items.
// Linear cost shows as a ratio of about 10 between the /100000 and /10000 rows.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <malloc.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "../CatalogueShape.h"
#include "catalogue/Catalogue.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/ProfileFile.h"
#include "model/TreeModel.h"

namespace {

namespace fs = std::filesystem;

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

// The shared generated catalogue, one folder per size.
std::string MakeRunDirectory(int entries) {
    const std::string dir = Folder().path + "/" + std::to_string(entries);
    Bench::WriteCatalogue(dir, entries);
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
        Platform::ProfileFile file;
        file.Load(Catalogue::CataloguePath(runDir));
        Catalogue::LoadCatalogue(tree, linkList, runDir, file);
        items = tree.ItemCount();
        links = static_cast<std::int64_t>(linkList.size());
        benchmark::DoNotOptimize(tree.ItemText(items - 1));
    }
    state.counters["entries_in_file"] = static_cast<double>(state.range(0));
    state.counters["items"] = static_cast<double>(items);
    state.counters["links"] = static_cast<double>(links);
}

void ReadOnly(benchmark::State& state) {
    const Text path = Catalogue::CataloguePath(Platform::Utf8ToTextLossless(RunDirectory(static_cast<int>(state.range(0)))));
    std::size_t bytes = 0;
    for (auto _ : state) {
        Bytes content;
        Platform::ReadWholeFile(path, content);
        bytes += content.size();
        benchmark::DoNotOptimize(content.data());
    }
    benchmark::DoNotOptimize(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(Platform::TextToUtf8(path))));
}

// Code page 936 (read as GB18030, as the program does) to UTF-16 in one iconv call into a
// buffer of the right size: every input byte gives at most two output bytes.
std::size_t ConvertToUtf16(const Bytes& in, std::u16string& out) {
    out.resize(in.size());
    iconv_t cd = iconv_open("UTF-16LE", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1)) std::abort();
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = reinterpret_cast<char*>(out.data());
    std::size_t dstLeft = out.size() * sizeof(char16_t);
    while (srcLeft > 0 && iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1)) {
        if (errno == E2BIG) std::abort();
        ++src;  // a byte it cannot read: skip it, as the program's conversion does
        --srcLeft;
    }
    iconv_close(cd);
    out.resize(out.size() - dstLeft / sizeof(char16_t));
    return out.size();
}

void ReadAndConvert(benchmark::State& state) {
    const Text path = Catalogue::CataloguePath(Platform::Utf8ToTextLossless(RunDirectory(static_cast<int>(state.range(0)))));
    std::size_t units = 0;
    for (auto _ : state) {
        Bytes content;
        Platform::ReadWholeFile(path, content);
        std::u16string converted;
        units += ConvertToUtf16(content, converted);
        benchmark::DoNotOptimize(converted.data());
    }
    benchmark::DoNotOptimize(units);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(Platform::TextToUtf8(path))));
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

void FillTree(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    const Text runDir = Platform::Utf8ToTextLossless(RunDirectory(entries));
    Platform::ProfileFile file;
    file.Load(Catalogue::CataloguePath(runDir));
    std::int64_t items = 0;
    for (auto _ : state) {
        Model::TreeModel tree;
        Catalogue::ShareLinkList links;
        Catalogue::FillFromProfile(file, tree, links);
        items = tree.ItemCount();
    }
    state.counters["items"] = static_cast<double>(items);
}

void MarkPresence(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    const Text runDir = Platform::Utf8ToTextLossless(RunDirectory(entries));
    Platform::ProfileFile file;
    file.Load(Catalogue::CataloguePath(runDir));
    std::int64_t items = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = std::make_unique<Model::TreeModel>();
        Catalogue::ShareLinkList links;
        Catalogue::FillFromProfile(file, *tree, links);
        state.ResumeTiming();
        Catalogue::MarkPresence(*tree, runDir);
        items = tree->ItemCount();
        state.PauseTiming();
        tree.reset();
        state.ResumeTiming();
    }
    state.counters["items"] = static_cast<double>(items);
}

BENCHMARK(LoadCatalogue)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadOnly)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadAndConvert)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadProfile)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(FillTree)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(MarkPresence)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Freed memory stays with the process, so that a row does not pay for handing a large
    // buffer back and faulting it in again on the next iteration: on the build machine's
    // virtual machine a page fault costs so much that a 16 MB read would otherwise be
    // measured at 30 times its cost, and by the order the rows happen to run in.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
