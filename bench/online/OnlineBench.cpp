// How the main window answers while a 1 GiB atlas downloads from a local server and three
// more share links are resolved: the longest gap between ticks of a 5 ms timer on the
// window thread (its longest stall), and the time from selecting an atlas already on disk,
// during that download, to its document being loaded in the viewer.
//
//   QT_QPA_PLATFORM=offscreen build/bin/online_bench [size in MiB, default 1024]
#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <httplib.h>
#include <thread>

#include "SamplePdf.h"
#include "ServiceEmulator.h"
#include "app/Globals.h"
#include "app/MainWindow.h"
#include "app/OnlineAtlasHooks.h"
#include "model/PdfViewer.h"
#include "model/TreeModel.h"
#include "platform/CodePage.h"
#include "platform/RunDirectory.h"
#include "retrieval/OnlineAtlas.h"
#include "retrieval/ShareLinkResolver.h"
#include "ui/PdfViewerComponent.h"
#include "ui/TreeView.h"

namespace {

Text Gbk(const std::string& utf8) { return Platform::FromQString(QString::fromStdString(utf8)); }

// Names every event that holds the window thread for long, with what received it, so a
// stall can be traced to its cause (TAVRIN_BENCH_SLOW_EVENTS=<ms>).
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    double slowMs = 0;
    bool notify(QObject* receiver, QEvent* event) override {
        if (slowMs <= 0) return QApplication::notify(receiver, event);
        QElapsedTimer timer;
        timer.start();
        const int type = event->type();
        const QString name = receiver->objectName();
        const char* className = receiver->metaObject()->className();
        const QObject* parent = receiver->parent();
        const char* parentClass = parent ? parent->metaObject()->className() : "-";
        ++depth_;
        const bool result = QApplication::notify(receiver, event);
        --depth_;
        const double ms = timer.nsecsElapsed() / 1e6;
        if (ms >= slowMs)
            std::fprintf(stderr, "slow event: %.1f ms, depth %d, type %d, to %s \"%s\" in %s\n", ms, depth_, type,
                         className, qPrintable(name), parentClass);
        return result;
    }

private:
    int depth_ = 0;
};

void Spin(const std::function<bool()>& done) {
    while (!done()) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

int main(int argc, char** argv) {
    TimedApplication app(argc, argv);
    app.slowMs = qEnvironmentVariableIntValue("TAVRIN_BENCH_SLOW_EVENTS");
    const std::int64_t size = (argc > 1 ? std::atoll(argv[1]) : 1024) * 1024 * 1024;
    if (!Ui::LoadPdfViewerComponent(QCoreApplication::applicationDirPath() + "/../bin").loaded &&
        !Ui::LoadPdfViewerComponent(QCoreApplication::applicationDirPath()).loaded) {
        std::fprintf(stderr, "online_bench: the viewer component is not beside the program or in ../bin\n");
        return 1;
    }

    // The big atlas comes from a server of its own that makes its bytes as it sends them.
    const std::string head = Emulator::MakeSamplePdf("big", 1, 1);
    httplib::Server big;
    big.Get("/file/", [&big](const httplib::Request& req, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "http://127.0.0.1:" + std::to_string(req.local_port) + "/big.pdf");
    });
    big.Get("/big.pdf", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(static_cast<std::size_t>(size), "application/pdf",
                                 [&head](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     static const std::string filler(256 * 1024, '\n');
                                     if (offset < head.size())
                                         return sink.write(head.data() + offset, std::min(length, head.size() - offset));
                                     return sink.write(filler.data(), std::min(length, filler.size()));
                                 });
    });
    const int bigPort = big.bind_to_any_port("127.0.0.1");
    std::thread bigThread([&big] { big.listen_after_bind(); });

    Emulator::Options options;
    options.serverPort = options.sharePort = options.pushPort = 0;
    options.shareTlsPort = -1;
    options.domScheme = "http";
    Emulator::ServiceEmulator emulator(options);
    if (!emulator.Start()) return 1;
    std::string catalogue = "[0]\r\ntest=标准图集@@-1\r\n[1]\r\ntest=建筑@@0\r\n";
    const char* const names[] = {"大图集", "甲图集", "乙图集", "丙图集", "本地图集"};
    for (int i = 0; i < 5; ++i) {
        Emulator::Share share;
        share.fileName = std::string(names[i]) + ".pdf";
        share.pdf = Emulator::MakeSamplePdf(names[i], 2, 3);
        if (i == 0) share.dom = "http:\\/\\/127.0.0.1:" + std::to_string(bigPort);
        const std::string id = "id" + std::to_string(i);
        emulator.AddShare(id, share);
        catalogue += "[" + std::to_string(i + 2) + "]\r\ntest=" + names[i] + "@@1%%" + emulator.ShareLink(id) + "\r\n";
    }
    const std::filesystem::path run = std::filesystem::temp_directory_path() / ("online_bench." + std::to_string(::getpid()));
    std::filesystem::create_directories(run / "网络下载PDF");
    { std::FILE* f = std::fopen((run / "ZXData.ini").c_str(), "wb"); const Text t = Gbk(catalogue); std::fwrite(t.data(), 1, t.size(), f); std::fclose(f); }
    { std::FILE* f = std::fopen((run / "网络下载PDF" / "本地图集.pdf").c_str(), "wb"); const std::string pdf = Emulator::MakeSamplePdf("on disk", 4, 12); std::fwrite(pdf.data(), 1, pdf.size(), f); std::fclose(f); }
    Platform::SetRunDirectory(run.string());

    double longestStallMs = 0;
    {
        App::Globals globals;
        globals.shareService.root = emulator.ShareRoot();
        App::MainWindow window(globals);
        window.StartUp();
        window.show();
        QApplication::processEvents();
        Retrieval::OnlineAtlases& atlases = App::OnlineAtlasesOf(window);
        // The pages the online viewer shows, read from the control as scripts read it.
        auto shownPages = [&] { return window.PdfViewer1().Widget()->property("pageCount").toInt(); };

        QElapsedTimer clock;
        clock.start();
        qint64 lastTick = clock.nsecsElapsed();
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longestStallMs = std::max(longestStallMs, (now - lastTick) / 1e6);
            lastTick = now;
        });
        ticker.start(5);

        // Each atlas opened as a click opens it (a keyboard selection would wait for its rest).
        const auto open = [&](int item) {
            window.TreeBox1()->SelectByKeyboard(item);
            window.TreeBox1()->OpenSelection();
        };
        open(2);
        Spin([&] { return atlases.StateOfItem(2) == Retrieval::AtlasState::Downloading; });
        // Three more links resolved while the big one downloads; each is left only once its
        // download has started, since moving on before that gives its resolve up.
        for (int item : {3, 4, 5}) {
            open(item);
            Spin([&] { return atlases.StateOfItem(item) != Retrieval::AtlasState::Resolving; });
        }
        Spin([&] {
            for (int item : {3, 4, 5})
                if (window.OnlineTree().ItemText(item).rfind(Catalogue::kCheckMark, 0) != 0) return false;
            return true;
        });
        const double stallWhileResolving = longestStallMs;
        longestStallMs = 0;
        // An atlas on disk, selected during the download.
        // Timed to its first page drawn, not only to its document loaded: the viewer draws
        // pages after the load, off the window thread.
        QSignalSpy painted(window.PdfViewer1().Widget(), SIGNAL(PagePainted(int)));
        QElapsedTimer toPage;
        toPage.start();
        open(6);
        Spin([&] {
            return shownPages() == 12 && painted.count() > 0;
        });
        const double openMs = toPage.nsecsElapsed() / 1e6;
        const double stallAtOpen = longestStallMs;
        longestStallMs = 0;
        Spin([&] { return atlases.StateOfItem(2) == Retrieval::AtlasState::Idle; });
        const double seconds = clock.nsecsElapsed() / 1e9;
        std::printf("atlas size %lld MiB, downloaded in %.1f s (%.0f MiB/s with the window running)\n",
                    static_cast<long long>(size >> 20), seconds, (size >> 20) / seconds);
        std::printf("on-disk atlas selected during the download: first page drawn after %.1f ms (goal <= 300 ms)\n",
                    openMs);
        std::printf("longest window-thread stall (goal <= 50 ms): %.1f ms while the big atlas started and three links "
                    "were resolved, downloaded and one of them shown; %.1f ms around the open of the atlas on disk; "
                    "%.1f ms for the rest of the download\n",
                    stallWhileResolving, stallAtOpen, longestStallMs);
        App::CloseOnlineAtlases(window);
    }
    big.stop();
    bigThread.join();
    std::filesystem::remove_all(run);
    return 0;
}
