#include "retrieval/OnlineAtlas.h"

#include <future>
#include <system_error>

#include "http/TextHelpers.h"
#include "http/WebAccess.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/Wait.h"
#include "retrieval/AtlasFileName.h"
#include "model/PdfViewer.h"
#include "model/TreeModel.h"

namespace Retrieval {

// "文件链接获取错误，可能是蓝奏云链接失效，请联系作者修改或多次打开软件重试"
const char kLinkErrorMessage[] =
    "\xCE\xC4\xBC\xFE\xC1\xB4\xBD\xD3\xBB\xF1\xC8\xA1\xB4\xED\xCE\xF3\xA3\xAC\xBF\xC9\xC4\xDC\xCA\xC7\xC0\xB6"
    "\xD7\xE0\xD4\xC6\xC1\xB4\xBD\xD3\xCA\xA7\xD0\xA7\xA3\xAC\xC7\xEB\xC1\xAA\xCF\xB5\xD7\xF7\xD5\xDF\xD0\xDE"
    "\xB8\xC4\xBB\xF2\xB6\xE0\xB4\xCE\xB4\xF2\xBF\xAA\xC8\xED\xBC\xFE\xD6\xD8\xCA\xD4";

const char kBrowserHeaders[] =
    "accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,image/apng,*/*;q=0.8\r\n"
    "accept-encoding: deflate, br\r\n"
    "accept-language: zh-CN,zh;q=0.9\r\n"
    "cache-control: max-age=0\r\n"
    "upgrade-insecure-requests: 1\r\n"
    "user-agent: Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/70.0.3538.25 Safari/537.36 Core/1.70.3756.400 QQBrowser/10.5.4039.400";

namespace {

// "无法打开图集文件："
constexpr char kNotOpenedHead[] = "\xCE\xDE\xB7\xA8\xB4\xF2\xBF\xAA\xCD\xBC\xBC\xAF\xCE\xC4\xBC\xFE\xA3\xBA";
// "\r\n文件可能不完整或已损坏，请删除“运行目录/网络下载PDF/”中的该文件后重新打开"
constexpr char kNotOpenedTail[] =
    "\r\n\xCE\xC4\xBC\xFE\xBF\xC9\xC4\xDC\xB2\xBB\xCD\xEA\xD5\xFB\xBB\xF2\xD2\xD1\xCB\xF0\xBB\xB5\xA3\xAC\xC7\xEB"
    "\xC9\xBE\xB3\xFD\xA1\xB0\xD4\xCB\xD0\xD0\xC4\xBF\xC2\xBC/\xCD\xF8\xC2\xE7\xCF\xC2\xD4\xD8PDF/\xA1\xB1\xD6\xD0"
    "\xB5\xC4\xB8\xC3\xCE\xC4\xBC\xFE\xBA\xF3\xD6\xD8\xD0\xC2\xB4\xF2\xBF\xAA";

// Sections "0" and "1" of the catalogue carry no link: item i takes link number i - 1,
// counted from 1, which is element i - 2.
constexpr std::int32_t kFirstLinkedItem = 2;
constexpr std::chrono::milliseconds kPollInterval{15};

// One open at a time on the window thread; a selection during it is noted here.
struct OpenState {
    bool running = false;
    bool reselected = false;
};
thread_local OpenState openState;

struct RunningFlag {
    RunningFlag() { openState.running = true; }
    ~RunningFlag() { openState.running = false; }
    RunningFlag(const RunningFlag&) = delete;
    RunningFlag& operator=(const RunningFlag&) = delete;
};

void Wait(std::chrono::milliseconds ms) { Platform::DelayWithEvents(static_cast<std::int32_t>(ms.count())); }

// Runs `work` on a helper thread while the window thread keeps handling its events, and
// returns its result. When no thread can be started the work runs here instead.
template <class Work>
auto RunWithEvents(Work work) -> decltype(work()) {
    std::future<decltype(work())> result;
    try {
        result = std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        return work();
    }
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) Wait(kPollInterval);
    return result.get();
}

const Text* LinkOfItem(const Catalogue::ShareLinkList& links, std::int32_t index) {
    if (index < kFirstLinkedItem) return nullptr;
    const auto element = static_cast<std::size_t>(index - kFirstLinkedItem);
    return element < links.size() ? &links[element] : nullptr;
}

OpenOutcome OpenItem(OnlineAtlasContext& context, std::int32_t index) {
    Platform::CreateFolder(Catalogue::DownloadFolder(context.runDirectory));
    const Text* link = LinkOfItem(context.shareLinks, index);
    if (!link) return OpenOutcome::NoLink;
    if (link->empty()) {
        // Nothing could be resolved from it; say so now instead of after the download checks.
        Platform::ShowMessage(kLinkErrorMessage);
        return OpenOutcome::NotDownloaded;
    }
    if (context.showBusyIndicator) context.showBusyIndicator(true);
    context.current.shareLink = *link;
    FetchAtlasFileName(context);
    return DownloadAndShowAtlas(context, index);
}

}  // namespace

Text AtlasFilePath(const Text& runDirectory, const Text& fileName) {
    return Catalogue::DownloadFolder(runDirectory) + "/" + fileName;
}

Text NotOpenedMessage(const Text& fileName) { return kNotOpenedHead + fileName + kNotOpenedTail; }

OpenOutcome OpenOnlineAtlas(OnlineAtlasContext& context) {
    if (openState.running) {
        openState.reselected = true;
        return OpenOutcome::Deferred;
    }
    RunningFlag running;
    std::int32_t index = context.tree.SelectedIndex();
    for (;;) {
        openState.reselected = false;
        const OpenOutcome outcome = OpenItem(context, index);
        const std::int32_t selected = context.tree.SelectedIndex();
        if (!openState.reselected || selected == index) return outcome;
        index = selected;
    }
}

void FetchAtlasFileName(OnlineAtlasContext& context) {
    struct Fetched {
        Text directLink;
        Text fileName;
    };
    // The helper thread works on copies; the globals are written back here, on the window thread.
    const Text shareLink = context.current.shareLink;
    const Text root = context.shareServiceRoot;
    const ProbeTimeouts probe = context.probeTimeouts;
    const Fetched fetched = RunWithEvents([shareLink, root, probe] {
        Fetched out;
        out.directLink = ResolveShareLink(shareLink, root, probe);
        Text headers = kBrowserHeaders;
        Http::WebAccessArgs args;
        args.extraHeaders = &headers;
        const Bytes page = Http::WebAccess(shareLink, args);
        out.fileName = CutAtlasFileName(Http::Utf8ToText(page));
        return out;
    });
    context.current.directLink = fetched.directLink;
    context.current.fileName = fetched.fileName;
}

OpenOutcome DownloadAndShowAtlas(OnlineAtlasContext& context, std::int32_t index) {
    if (context.showBusyIndicator) context.showBusyIndicator(false);
    const OpenTimings& timings = context.timings;
    const Text fileName = context.current.fileName;
    const Text directLink = context.current.directLink;
    // The name comes from a remote page and becomes part of a path.
    if (!IsSafeAtlasFileName(fileName)) {
        Platform::ShowMessage(kLinkErrorMessage);
        return OpenOutcome::UnsafeName;
    }
    const Text path = AtlasFilePath(context.runDirectory, fileName);

    // Repeated starts are refused while the first one runs; the file appears as soon as
    // the first data arrive.
    for (std::int32_t checks = 0; !Platform::FileExists(path);) {
        if (context.startDownload) context.startDownload(directLink, path);
        Wait(timings.checkDelay);
        if (++checks >= timings.downloadChecks) {
            Platform::ShowMessage(kLinkErrorMessage);
            return OpenOutcome::NotDownloaded;
        }
    }

    // The item that was opened, not whatever is selected now.
    const Text labelBefore = context.tree.ItemText(index);
    context.tree.SetItemText(index, PresentLabel(labelBefore));

    // The file may still be arriving: it is retried while its download runs, and for a
    // bounded number of attempts after that.
    context.viewer.SetWorkFolder(context.runDirectory);
    std::int32_t idleFailures = 0;
    while (context.viewer.OpenDocument(path) == -1) {
        const bool arriving = context.downloadRunning && context.downloadRunning();
        if (!arriving && ++idleFailures >= timings.openAttemptsWhenIdle) {
            if (!Platform::FileExists(path)) {
                // The download broke off and took its partial file with it: the atlas is
                // not present after all.
                context.tree.SetItemText(index, labelBefore);
                Platform::ShowMessage(kLinkErrorMessage);
                return OpenOutcome::NotDownloaded;
            }
            Platform::ShowMessage(NotOpenedMessage(fileName));
            return OpenOutcome::NotOpened;
        }
        Wait(timings.openDelay);
    }
    context.viewer.FinishOpenFirst();
    context.viewer.FinishOpenSecond();
    return OpenOutcome::Opened;
}

}  // namespace Retrieval
