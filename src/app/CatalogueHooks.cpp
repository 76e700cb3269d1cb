#include "app/CatalogueHooks.h"

#include <QLabel>

#include "app/MainWindow.h"
#include "download/DownloadTaskList.h"
#include "platform/CodePage.h"
#include "platform/MessageBox.h"
#include "platform/RunDirectory.h"
#include "platform/Wait.h"
#include "ui/EdgeAnchors.h"
#include "ui/TreeView.h"

namespace App {
namespace {

constexpr char kStatusLineName[] = "目录状态";
constexpr int kStatusLineMargin = 4;
constexpr int kStatusLineHeight = 64;

// The catalogue lands under its name only when whole, so a reader never sees half of it.
void StartCatalogueDownload(Download::DownloadTaskList& tasks, const Text& url, const Text& path) {
    Download::DownloadOptions options;
    options.writeMode = Download::WriteMode::ReplaceWhenComplete;
    Download::StartDownload(tasks, url, path, std::nullopt, Download::kCatalogueTaskId, options);
}

void ShowStatusLine(MainWindow& window, const Text& text) {
    QLabel* line = CatalogueStatusLine(window);
    if (!line) {
        QWidget* tree = window.TreeBox1();
        line = new QLabel(tree);
        line->setObjectName(QString::fromUtf8(kStatusLineName));
        line->setWordWrap(true);
        line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Clicks go to the tree below, which has nothing to select.
        line->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->setGeometry(kStatusLineMargin, kStatusLineMargin, tree->width() - 2 * kStatusLineMargin,
                          kStatusLineHeight);
        // As wide as the tree however it is resized (the window, the splitter).
        (new Ui::EdgeAnchors(*tree))->Anchor(line, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
    }
    const QString shown = Platform::ToQString(text);
    line->setText(shown);
    line->setAccessibleName(shown);
    line->show();
    line->raise();
}

void HideStatusLine(MainWindow& window) {
    if (QLabel* line = CatalogueStatusLine(window)) line->hide();
}

void FetchEnded(MainWindow& window, bool refresh, Catalogue::FetchEnd end) {
    window.HoldBusySign(MainWindow::BusyWith::CatalogueFetch, false);
    const Text runDirectory = CatalogueFetchOf(window).RunDirectory();
    if (end == Catalogue::FetchEnd::Arrived) {
        HideStatusLine(window);
        Catalogue::RebuildFromCatalogue(window.OnlineTree(), window.State().shareLinkList, runDirectory);
        // At start-up the tree simply fills, as it does from a catalogue on disk.
        if (refresh) Platform::ShowMessage(Catalogue::kRefreshedMessage);
        return;
    }
    if (Platform::PathExists(Catalogue::CataloguePath(runDirectory))) {
        // Only a refresh gets here: the tree keeps the catalogue it showed.
        if (refresh) Platform::ShowMessage(Catalogue::kKeptOldMessage);
        return;
    }
    ShowStatusLine(window, Catalogue::kCatalogueUnavailableMessage);
    if (refresh) Platform::ShowMessage(Catalogue::kCatalogueUnavailableMessage);
}

void BeginFetch(MainWindow& window, bool refresh) {
    // The fetch is a child of the window, so its report never outlives the window.
    const bool started = CatalogueFetchOf(window).Start(
        [&window, refresh](Catalogue::FetchEnd end) { FetchEnded(window, refresh, end); });
    if (!started) {
        Platform::ShowMessage(Catalogue::kStillFetchingMessage);
        return;
    }
    window.HoldBusySign(MainWindow::BusyWith::CatalogueFetch, true);
}

}  // namespace

Catalogue::CatalogueFetch& CatalogueFetchOf(MainWindow& window) {
    if (auto* fetch = window.findChild<Catalogue::CatalogueFetch*>(QString(), Qt::FindDirectChildrenOnly))
        return *fetch;
    Download::DownloadTaskList& tasks = window.State().downloadTasks;
    Catalogue::CatalogueDownloads downloads;
    downloads.start = [&tasks](const Text& url, const Text& path) { StartCatalogueDownload(tasks, url, path); };
    downloads.running = [&tasks](const Text& path) { return tasks.IsDownloading(path); };
    return *new Catalogue::CatalogueFetch(Platform::RunDirectory(), std::move(downloads), &window);
}

QLabel* CatalogueStatusLine(MainWindow& window) {
    return window.TreeBox1()->findChild<QLabel*>(QString::fromUtf8(kStatusLineName), Qt::FindDirectChildrenOnly);
}

void LoadCatalogueInBackground(MainWindow& window) {
    Catalogue::CatalogueFetch& fetch = CatalogueFetchOf(window);
    const Text& runDirectory = fetch.RunDirectory();
    if (Platform::PathExists(Catalogue::CataloguePath(runDirectory))) {
        // A catalogue on disk is used as it is, however old.
        Catalogue::LoadCatalogue(window.OnlineTree(), window.State().shareLinkList, runDirectory, nullptr);
        return;
    }
    BeginFetch(window, false);
}

void RefreshCatalogue(MainWindow& window) { BeginFetch(window, true); }

}  // namespace App
