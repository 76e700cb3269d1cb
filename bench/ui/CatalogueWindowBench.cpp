// The catalogue as the running program shows it: the real main window (offscreen) reads a
// generated ZXData.ini of N entries into its online tree, and the process's CPU time for
// that is set against a bare read of the same file converted whole by iconv, in the same
// run, rounds alternating.
//
//   QT_QPA_PLATFORM=offscreen build/bin/catalogue_window_bench [rounds, default 5] [sizes...]
//
// Figures (medians of the rounds, process CPU time):
// - iconv: read ZXData.ini whole and convert it from GB18030 to UTF-8 in one iconv call.
// - start-up: MainWindow::StartUp (skin, catalogue read, marks, every item expanded), the
//   window shown, the tree laid out and painted; the window is made beforehand, untimed.
// - window alone: the same start-up on a catalogue without sections, so the share of the
//   window itself can be told apart.
// - rebuild: a catalogue arriving while the window is shown (what a fetch or a refresh
//   does): tree and links emptied and filled again, marked, expanded, laid out, painted.
// The first round of each size is also given alone: it is the one that meets fresh memory,
// as a program that has just started does (page faults are dear on a virtual machine).
#include <QApplication>
#include <QScrollBar>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iconv.h>
#include <sys/resource.h>
#include <string>
#include <vector>

#include "../CatalogueShape.h"
#include "app/Globals.h"
#include "app/MainWindow.h"
#include "catalogue/Catalogue.h"
#include "catalogue/CatalogueRefresh.h"
#include "model/TreeModel.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/HeapPages.h"
#include "platform/RunDirectory.h"
#include "ui/PdfViewerComponent.h"
#include "ui/TreeView.h"

namespace {

namespace fs = std::filesystem;

double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Page faults of the process so far (first touches of memory).
double Faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The floor, as the iconv command reads a file: in blocks into one buffer, each block
// converted into one output buffer used again and again, so the figure is the reading and
// the conversion and not the first touch of memory.
std::size_t ReadWithIconv(const Text& path) {
    constexpr std::size_t kBlock = 256 * 1024;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) std::abort();
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1)) std::abort();
    std::vector<char> in(kBlock + 16);
    std::vector<char> out(kBlock * 2);
    std::size_t kept = 0;  // an incomplete character carried to the next block
    std::size_t converted = 0;
    for (;;) {
        const std::size_t got = std::fread(in.data() + kept, 1, kBlock, file);
        if (got == 0) break;
        char* src = in.data();
        std::size_t srcLeft = kept + got;
        while (srcLeft > 0) {
            char* dst = out.data();
            std::size_t dstLeft = out.size();
            const std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
            converted += out.size() - dstLeft;
            if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
            if (errno == EINVAL) break;  // the rest of a character is in the next block
            ++src;                       // a byte it cannot read: skipped
            --srcLeft;
        }
        std::copy(src, src + srcLeft, in.data());
        kept = srcLeft;
    }
    iconv_close(cd);
    std::fclose(file);
    return converted;
}

// Until the tree has laid out every row and painted the last one.
void ShowTreeDone(App::MainWindow& window) {
    QApplication::processEvents();
    Ui::TreeView* tree = window.TreeBox1();
    tree->scrollTo(tree->ViewIndex(window.OnlineTree().ItemCount() - 1));
    tree->viewport()->repaint();
    QApplication::processEvents();
}

struct Round {
    double iconvMs = 0;
    double startUpMs = 0;
    double rebuildMs = 0;
    double startUpFaults = 0;
    double rebuildFaults = 0;
};

Round MeasureRound(const fs::path& dir) {
    Round round;
    Platform::SetRunDirectory(dir.string());
    const Text runDirectory = Platform::RunDirectory();
    double t = CpuMs();
    const std::size_t converted = ReadWithIconv(Catalogue::CataloguePath(runDirectory));
    round.iconvMs = CpuMs() - t;
    if (converted == 0 && fs::file_size(dir / "ZXData.ini") > 0) std::abort();

    App::Globals globals;
    App::MainWindow window(globals);
    QApplication::processEvents();
    double faults = Faults();
    t = CpuMs();
    window.StartUp();
    window.show();
    ShowTreeDone(window);
    round.startUpMs = CpuMs() - t;
    round.startUpFaults = Faults() - faults;

    faults = Faults();
    t = CpuMs();
    Catalogue::RebuildFromCatalogue(window.OnlineTree(), globals.shareLinkList, runDirectory);
    ShowTreeDone(window);
    round.rebuildMs = CpuMs() - t;
    round.rebuildFaults = Faults() - faults;
    window.close();
    QApplication::processEvents();
    return round;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the program's main does first; TAVRIN_BENCH_SMALL_PAGES=1 leaves the heap as it is.
    if (qEnvironmentVariableIsEmpty("TAVRIN_BENCH_SMALL_PAGES")) Platform::UseLargeHeapPages();
    QApplication app(argc, argv);
    if (!Ui::LoadPdfViewerComponent(QCoreApplication::applicationDirPath()).loaded) {
        std::fprintf(stderr, "catalogue_window_bench: the viewer component is not beside the program\n");
        return 1;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {10000, 100000};

    const fs::path base = fs::temp_directory_path() / ("catalogue_window_bench." + std::to_string(::getpid()));
    const fs::path empty = base / "empty";
    fs::create_directories(empty);
    std::ofstream(empty / "ZXData.ini", std::ios::binary) << "";
    std::vector<double> alone;
    for (int r = 0; r < rounds; ++r) alone.push_back(MeasureRound(empty).startUpMs);
    std::printf("window alone (catalogue without sections): start-up %.1f ms\n", Median(alone));

    for (const int entries : sizes) {
        const fs::path dir = base / std::to_string(entries);
        Bench::WriteCatalogue(dir, entries);
        std::vector<double> iconvMs, startUpMs, rebuildMs, startUpFaults, rebuildFaults;
        for (int r = 0; r < rounds; ++r) {
            const Round round = MeasureRound(dir);
            iconvMs.push_back(round.iconvMs);
            startUpMs.push_back(round.startUpMs);
            rebuildMs.push_back(round.rebuildMs);
            startUpFaults.push_back(round.startUpFaults);
            rebuildFaults.push_back(round.rebuildFaults);
        }
        const double floor = Median(iconvMs);
        std::printf("%d entries (%.1f MB): iconv %.2f ms | start-up %.1f ms (%.1fx) | rebuild in the shown tree "
                    "%.1f ms (%.1fx) | first round: start-up %.1f ms, rebuild %.1f ms | page faults: start-up %.0f "
                    "(first %.0f), rebuild %.0f\n",
                    entries, fs::file_size(dir / "ZXData.ini") / 1e6, floor, Median(startUpMs),
                    Median(startUpMs) / floor, Median(rebuildMs), Median(rebuildMs) / floor, startUpMs.front(),
                    rebuildMs.front(), Median(startUpFaults), startUpFaults.front(), Median(rebuildFaults));
        std::fflush(stdout);
    }
    std::error_code ec;
    fs::remove_all(base, ec);
    return 0;
}
