#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <vector>

#include "catalogue/Catalogue.h"
#include "download/Progress.h"
#include "platform/Text.h"
#include "retrieval/AtlasDownloads.h"
#include "retrieval/AtlasRecords.h"
#include "retrieval/DeferredStore.h"
#include "retrieval/ShareLinkResolver.h"

namespace Model {
class PdfViewer;
class TreeModel;
}  // namespace Model

namespace Retrieval {

enum class OpenOutcome {
    Opened,         // the file is shown in the viewer
    Resolving,      // the share link is being resolved; the open completes later
    Downloading,    // the atlas downloads or waits for a slot; it opens when whole if still selected
    Present,        // the atlas became present while another item was selected: marked, not shown
    NoLink,         // the selected item has no share link (a category): nothing was requested
    UnsafeName,     // the share page named no usable file: refused with the link error
    NotDownloaded,  // no file came: the link gave nothing, or the download failed
    NotOpened,      // the viewer did not accept the file: message shown
    Cancelled,      // its download was cancelled
};

// What the online atlases need from the main window and the shell. The window is reached
// only through these, so this area stays free of widgets. Every routine is called on the
// window thread.
struct OnlineAtlasContext {
    Model::TreeModel& tree;    // the online tree (树型框1)
    Model::PdfViewer& viewer;  // the online viewer (PDF浏览器1)
    const Catalogue::ShareLinkList& shareLinks;
    Text runDirectory;
    // Shows or hides the busy indicator 图片框1, which lies over the progress bar.
    std::function<void(bool visible)> showBusyIndicator;
    ShareService shareService;
    // Shows the latest report of the selected atlas, or an idle display (bar 0, no text)
    // when it has none.
    std::function<void(const std::optional<Download::ProgressReport>& report)> showProgress;
    // The download state of the item changed (its icon).
    std::function<void(std::int32_t index)> itemStateChanged;
    // An open of the item came to an end, whichever way (also for an item no longer selected).
    std::function<void(std::int32_t index, OpenOutcome outcome)> concluded;
};

// The online atlases of one window: opens the selected atlas, downloads atlases beside
// the user (at most three at once, the rest queued in the order they were selected), and
// keeps marks, viewer and progress display in step with what ends.
//
// An atlas whose file is on disk opens at once, without a request: under the name its
// share page gave when it was downloaded (kept per link in AtlasRecords.ini), else under
// the catalogue's name, where its mark looks. Any other selection never blocks the window
// either: its share link is resolved on a helper thread while the busy indicator shows; a
// file found present then opens; otherwise its download starts or queues, and the atlas
// opens when the whole file is in place and it is still the selected item. An atlas that
// finishes while another item is selected only changes its mark; one that fails then is
// reported once, naming it.
class OnlineAtlases {
public:
    // `settings.shareService` is taken from the context.
    OnlineAtlases(OnlineAtlasContext context, Download::DownloadTaskList& tasks,
                  AtlasDownloadsSettings settings = DefaultSettings());
    ~OnlineAtlases();
    OnlineAtlases(const OnlineAtlases&) = delete;
    OnlineAtlases& operator=(const OnlineAtlases&) = delete;

    // Atlases download whole into their place: a part file beside it until then.
    static AtlasDownloadsSettings DefaultSettings();

    // Opens the selected item: what the tree asks for when the user clicks an item, presses
    // Enter on it, or rests on it after selecting it with the keyboard.
    OpenOutcome OpenSelected();
    // Handler of the online tree's SelectionChanged: the selection moved, not yet opened.
    // The atlas that the last open started to resolve gives its resolve up unless its
    // download has started (the user moved on); the display shows the new item's progress.
    void SelectionMoved();
    // 取消下载: true when the item's download was running or queued and is being stopped,
    // or its link is being resolved (then nothing is downloaded for it).
    bool CancelDownload(std::int32_t index);
    // 删除已下载文件: removes the item's file (and any part of it) and marks it "[×]";
    // false when it downloads or has no file. Only files inside 网络下载PDF are touched, and
    // the viewer is emptied when it showed the file.
    bool DeleteDownloadedFile(std::int32_t index);
    // Stops every download and resolve and stores the records and the queue; nothing is
    // reported afterwards.
    void Close();
    // Writes the records file now if a change is still due (it is otherwise written off
    // the window thread, at most every half second) and waits for the write.
    void FlushRecords();

    AtlasState StateOfItem(std::int32_t index) const;
    // RetryNote of the item's download while it waits for or runs a retry; empty otherwise.
    Text RetryNoteOfItem(std::int32_t index) const;
    // DownloadFailedNote of the item's last download while it is idle after a failure;
    // empty otherwise.
    Text FailureNoteOfItem(std::int32_t index) const;
    // True when a download of the item itself is on disk, from another link than the one
    // the catalogue gives it now: the catalogue may point at a newer file. The download is
    // known by its record: one made at the item's place in the catalogue (or, for a record
    // older than places, under the item's name when no other item has that name), from a
    // link that no item of the catalogue has now. An item never downloaded has none.
    bool MayHaveNewerVersion(std::int32_t index) const;
    // 重新下载: downloads such an atlas again from the catalogue's link. The old file stays
    // until the new one is whole; then the new one takes its place and the record follows.
    // False when the item has no such file or is busy.
    bool Redownload(std::int32_t index);
    // At start-up: takes up the downloads that ran or waited when the last run ended, in
    // their order (their links are resolved again), or, when `resume` is false, forgets them.
    std::vector<Text> RestoreQueue(bool resume);
    // After the catalogue was read into the tree: marks "[√]" every item whose link has a
    // recorded download still on disk under its share page's name, which the marks made
    // from catalogue names alone cannot see when the two names differ.
    void MarkRecordedAtlases();
    // Whether the item has a downloaded file that DeleteDownloadedFile would remove.
    bool HasDownloadedFile(std::int32_t index) const;
    // The share link of the item, or null for an item without one.
    const Text* LinkOfItem(std::int32_t index) const;
    // The item that has `link` now (a refresh may have moved it), or -1.
    std::int32_t ItemOfLink(const Text& link) const;
    AtlasDownloads& Downloads() { return downloads_; }
    const AtlasRecords& Records() const { return records_; }

private:
    struct FileOnDisk {
        Text path;
        Text fileName;  // as the viewer's messages name it
    };
    std::optional<FileOnDisk> FindFileOnDisk(std::int32_t index, const Text& link) const;
    // The record of the item's atlas on disk that came from another link than the item's
    // (newest first), if the item is idle and has one: what MayHaveNewerVersion tells of.
    std::optional<AtlasRecord> OlderDownloadOf(std::int32_t index) const;
    // Writes the link's record: the share page's name and the item's name now.
    // `keepEarlierTime` keeps the time of an earlier record of the same file.
    void Remember(std::int32_t index, const Text& link, const Text& shareName, bool keepEarlierTime);
    bool IsSelected(const Text& link) const;
    void ShowProgressOf(const Text* link);
    void Conclude(std::int32_t index, OpenOutcome outcome);
    void ReportFailure(std::int32_t index, bool selected);
    OpenOutcome ShowInViewer(std::int32_t index, const Text& path, const Text& fileName);
    void OnResolved(const Text& link, const ResolvedAtlas& resolved);
    void OnEnded(const Text& link, AtlasDownloadEnd end, const Text& path);
    std::vector<Text> FilesOfItem(std::int32_t index) const;
    Text PlaceOf(std::int32_t index) const;
    bool IsLinkOfAnItem(const Text& link) const;
    bool NameIsUnique(const Text& name) const;

    OnlineAtlasContext context_;
    AtlasRecords records_;
    DeferredStore recordsStore_;  // after records_: its last store reads them
    // The link that the last open started to resolve, while that resolve may be dropped.
    std::optional<Text> openedLink_;
    std::map<Text, Text> fileNames_;  // per link: the name its share page last gave
    Text shownPath_;  // the file the viewer shows, empty when it shows none of ours
    std::set<Text> cancelledResolves_;  // links whose download was cancelled while resolving
    // Links being downloaded again (重新下载), with the record of the file they replace.
    std::map<Text, AtlasRecord> redownloads_;
    AtlasDownloads downloads_;
};

// "重试中（<retry> / <retries>）": the tooltip of an atlas whose download is tried again.
Text RetryNote(int retry, int retries);
// "下载失败：<reason>": the tooltip of an atlas whose download failed, with the download's
// own words for why.
Text DownloadFailedNote(const std::string& reason);
// "可能有新版本"
extern const char kMayHaveNewerVersionText[];
// The file that keeps the download queue between runs, in the run directory.
Text QueueRecordPath(const Text& runDirectory);

// Where the item stands in the tree's catalogue (see kPlaceSeparator); empty for no item.
Text CataloguePlace(const Model::TreeModel& tree, std::int32_t index);

// The atlas file: 网络下载PDF + "/" + the name, used unchanged.
Text AtlasFilePath(const Text& runDirectory, const Text& fileName);

// "文件链接获取错误，可能是蓝奏云链接失效，请联系作者修改或多次打开软件重试"
extern const char kLinkErrorMessage[];
// "图集下载失败：" + name + "\r\n" + the link error: an atlas that was not selected any more.
Text DownloadFailedMessage(const Text& atlasName);
// "无法打开图集文件：" + name + "\r\n文件可能不完整或已损坏，请删除“运行目录/网络下载PDF/”中的该文件后重新打开"
Text NotOpenedMessage(const Text& fileName);

// The browser header block sent when the share page is read for the file name.
extern const char kBrowserHeaders[];

}  // namespace Retrieval
