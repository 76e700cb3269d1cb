#include "retrieval/OnlineAtlas.h"

#include "platform/CodePage.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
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

const char kMayHaveNewerVersionText[] = "\xBF\xC9\xC4\xDC\xD3\xD0\xD0\xC2\xB0\xE6\xB1\xBE";

Text RetryNote(int retry, int retries) {
    // "重试中（" ... "）", fullwidth parentheses around ASCII figures.
    return "\xD6\xD8\xCA\xD4\xD6\xD0\xA3\xA8" + std::to_string(retry) + " / " + std::to_string(retries) + "\xA3\xA9";
}

Text DownloadFailedNote(const std::string& reason) {
    // "下载失败："
    return "\xCF\xC2\xD4\xD8\xCA\xA7\xB0\xDC\xA3\xBA" + Platform::Utf8ToTextLossless(reason);
}

Text QueueRecordPath(const Text& runDirectory) { return runDirectory + "/" + kQueueRecordFileName; }

namespace {

// "无法打开图集文件："
constexpr char kNotOpenedHead[] = "\xCE\xDE\xB7\xA8\xB4\xF2\xBF\xAA\xCD\xBC\xBC\xAF\xCE\xC4\xBC\xFE\xA3\xBA";
// "\r\n文件可能不完整或已损坏，请删除“运行目录/网络下载PDF/”中的该文件后重新打开"
constexpr char kNotOpenedTail[] =
    "\r\n\xCE\xC4\xBC\xFE\xBF\xC9\xC4\xDC\xB2\xBB\xCD\xEA\xD5\xFB\xBB\xF2\xD2\xD1\xCB\xF0\xBB\xB5\xA3\xAC\xC7\xEB"
    "\xC9\xBE\xB3\xFD\xA1\xB0\xD4\xCB\xD0\xD0\xC4\xBF\xC2\xBC/\xCD\xF8\xC2\xE7\xCF\xC2\xD4\xD8PDF/\xA1\xB1\xD6\xD0"
    "\xB5\xC4\xB8\xC3\xCE\xC4\xBC\xFE\xBA\xF3\xD6\xD8\xD0\xC2\xB4\xF2\xBF\xAA";

// "图集下载失败："
constexpr char kDownloadFailedHead[] = "\xCD\xBC\xBC\xAF\xCF\xC2\xD4\xD8\xCA\xA7\xB0\xDC\xA3\xBA";

// Sections "0" and "1" of the catalogue carry no link: item i takes link number i - 1,
// counted from 1, which is element i - 2.
constexpr std::int32_t kFirstLinkedItem = 2;

// The item's text behind its mark: "[×]A" gives "A"; a text without "]" stays whole.
Text NameOfLabel(const Text& label) {
    const std::size_t close = label.find(']');
    return close == Text::npos ? label : label.substr(close + 1);
}

bool IsFile(const Text& path) { return Platform::FileExists(path) && !Platform::IsDirectory(path); }

void RemoveFile(const Text& path) {
    if (IsFile(path)) Platform::DeleteFile(path);
}

}  // namespace

Text CataloguePlace(const Model::TreeModel& tree, std::int32_t index) {
    std::vector<const Model::TreeModel::Item*> chain;
    for (const Model::TreeModel::Item* item = tree.ItemAt(index); item; item = item->parent) chain.push_back(item);
    Text place;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (it != chain.rbegin()) place += kPlaceSeparator;
        place += NameOfLabel((*it)->text);
    }
    return place;
}

Text AtlasFilePath(const Text& runDirectory, const Text& fileName) {
    return Catalogue::DownloadFolder(runDirectory) + "/" + fileName;
}

Text NotOpenedMessage(const Text& fileName) { return kNotOpenedHead + fileName + kNotOpenedTail; }

Text DownloadFailedMessage(const Text& atlasName) {
    return kDownloadFailedHead + atlasName + "\r\n" + kLinkErrorMessage;
}

AtlasDownloadsSettings OnlineAtlases::DefaultSettings() {
    AtlasDownloadsSettings settings;
    settings.downloadOptions.writeMode = Download::WriteMode::Resumable;
    // Nobody needs to watch a download: what fails on the way is tried again by itself.
    settings.downloadOptions.retry = Download::RetryPolicy{};
    return settings;
}

namespace {

AtlasDownloadsSettings WithContext(AtlasDownloadsSettings settings, const OnlineAtlasContext& context) {
    settings.shareService = context.shareService;
    if (settings.queueRecordPath.empty()) settings.queueRecordPath = QueueRecordPath(context.runDirectory);
    return settings;
}

}  // namespace

OnlineAtlases::OnlineAtlases(OnlineAtlasContext context, Download::DownloadTaskList& tasks,
                             AtlasDownloadsSettings settings)
    : context_(std::move(context)),
      records_(AtlasRecords::PathIn(context_.runDirectory)),
      recordsStore_(records_.Path(),
                    [this] {
                        return [records = records_.All()]() -> DeferredStore::Content {
                            return SerializeAtlasRecords(records);
                        };
                    }),
      downloads_(tasks, WithContext(std::move(settings), context_),
                 AtlasDownloadsEvents{
                     .resolved = [this](const Text& link, const ResolvedAtlas& r) { OnResolved(link, r); },
                     .stateChanged =
                         [this](const Text& link, AtlasState) {
                             const std::int32_t index = ItemOfLink(link);
                             if (index >= 0 && context_.itemStateChanged) context_.itemStateChanged(index);
                         },
                     .progress =
                         [this](const Text& link, const Download::ProgressReport& report) {
                             if (IsSelected(link) && context_.showProgress) context_.showProgress(report);
                         },
                     .ended = [this](const Text& link, AtlasDownloadEnd end, const Text& path) {
                         OnEnded(link, end, path);
                     },
                     .retrying =
                         [this](const Text& link, int, int) {
                             const std::int32_t index = ItemOfLink(link);
                             if (index >= 0 && context_.itemStateChanged) context_.itemStateChanged(index);
                         },
                 }) {
    // A download ending, or a resolve finding its file, must not wait for the disk.
    records_.StoreLater([this] { recordsStore_.Changed(); });
}

OnlineAtlases::~OnlineAtlases() { Close(); }

void OnlineAtlases::Close() {
    downloads_.CancelAll();
    FlushRecords();
}

void OnlineAtlases::FlushRecords() { recordsStore_.Flush(); }

const Text* OnlineAtlases::LinkOfItem(std::int32_t index) const {
    if (index < kFirstLinkedItem) return nullptr;
    const auto element = static_cast<std::size_t>(index - kFirstLinkedItem);
    return element < context_.shareLinks.size() ? &context_.shareLinks[element] : nullptr;
}

std::int32_t OnlineAtlases::ItemOfLink(const Text& link) const {
    if (link.empty()) return -1;
    const auto& links = context_.shareLinks;
    const auto it = std::find(links.begin(), links.end(), link);
    if (it == links.end()) return -1;
    const auto index = static_cast<std::int32_t>(it - links.begin()) + kFirstLinkedItem;
    return index < context_.tree.ItemCount() ? index : -1;
}

bool OnlineAtlases::IsSelected(const Text& link) const {
    const Text* selected = LinkOfItem(context_.tree.SelectedIndex());
    return selected && !selected->empty() && *selected == link;
}

AtlasState OnlineAtlases::StateOfItem(std::int32_t index) const {
    const Text* link = LinkOfItem(index);
    return link && !link->empty() ? downloads_.StateOf(*link) : AtlasState::Idle;
}

Text OnlineAtlases::RetryNoteOfItem(std::int32_t index) const {
    const Text* link = LinkOfItem(index);
    if (!link || link->empty()) return {};
    const AtlasDownloads::Retry retry = downloads_.RetryOf(*link);
    return retry.retry > 0 ? RetryNote(retry.retry, retry.retries) : Text();
}

Text OnlineAtlases::FailureNoteOfItem(std::int32_t index) const {
    const Text* link = LinkOfItem(index);
    if (!link || link->empty() || downloads_.StateOf(*link) != AtlasState::Idle) return {};
    const std::string reason = downloads_.FailureOf(*link);
    return reason.empty() ? Text() : DownloadFailedNote(reason);
}

std::optional<AtlasRecord> OnlineAtlases::OlderDownloadOf(std::int32_t index) const {
    const Text* link = LinkOfItem(index);
    if (!link || link->empty() || downloads_.StateOf(*link) != AtlasState::Idle) return std::nullopt;
    // Downloaded from the link it has now: that is the catalogue's file.
    if (records_.Find(*link)) return std::nullopt;
    const Text name = NameOfLabel(context_.tree.ItemText(index));
    if (name.empty()) return std::nullopt;
    const std::vector<AtlasRecord> namesakes = records_.WithCatalogueName(name);
    if (namesakes.empty()) return std::nullopt;
    const Text place = PlaceOf(index);
    for (const AtlasRecord& record : namesakes) {
        // A download of this item, not of another item of its name: made at its place, or,
        // recorded before places were kept, under a name that no other item bears.
        if (record.cataloguePlace.empty() ? !NameIsUnique(name) : record.cataloguePlace != place) continue;
        // A link that an item has now is that item's download, wherever it stands.
        if (IsLinkOfAnItem(record.link)) continue;
        if (IsSafeAtlasFileName(record.shareName) && IsFile(AtlasFilePath(context_.runDirectory, record.shareName)))
            return record;
    }
    return std::nullopt;
}

Text OnlineAtlases::PlaceOf(std::int32_t index) const { return CataloguePlace(context_.tree, index); }

bool OnlineAtlases::IsLinkOfAnItem(const Text& link) const {
    // Only asked for a record found at an item's place: one pass over the links.
    return std::find(context_.shareLinks.begin(), context_.shareLinks.end(), link) != context_.shareLinks.end();
}

bool OnlineAtlases::NameIsUnique(const Text& name) const {
    // Categories count too: they carry links like atlases do.
    int bearers = 0;
    for (std::int32_t i = 0; i < context_.tree.ItemCount() && bearers < 2; ++i)
        if (NameOfLabel(context_.tree.ItemAt(i)->text) == name) ++bearers;
    return bearers == 1;
}

bool OnlineAtlases::MayHaveNewerVersion(std::int32_t index) const { return OlderDownloadOf(index).has_value(); }

bool OnlineAtlases::Redownload(std::int32_t index) {
    const std::optional<AtlasRecord> old = OlderDownloadOf(index);
    if (!old) return false;
    const Text link = *LinkOfItem(index);
    Platform::CreateFolder(Catalogue::DownloadFolder(context_.runDirectory));
    redownloads_[link] = *old;
    if (!downloads_.Resolve(link)) {
        redownloads_.erase(link);
        return false;
    }
    return true;
}

std::vector<Text> OnlineAtlases::RestoreQueue(bool resume) {
    if (!resume) {
        downloads_.ForgetKeptQueue();
        return {};
    }
    Platform::CreateFolder(Catalogue::DownloadFolder(context_.runDirectory));
    return downloads_.Restore();
}

void OnlineAtlases::ShowProgressOf(const Text* link) {
    if (!context_.showProgress) return;
    context_.showProgress(link && !link->empty() ? downloads_.LastReport(*link) : std::nullopt);
}

void OnlineAtlases::Conclude(std::int32_t index, OpenOutcome outcome) {
    if (context_.concluded) context_.concluded(index, outcome);
}

void OnlineAtlases::ReportFailure(std::int32_t index, bool selected) {
    if (selected || index < 0) {
        Platform::ShowMessage(kLinkErrorMessage);
    } else {
        Platform::ShowMessage(DownloadFailedMessage(NameOfLabel(context_.tree.ItemText(index))));
    }
}

void OnlineAtlases::SelectionMoved() {
    const Text* link = LinkOfItem(context_.tree.SelectedIndex());
    if (openedLink_ && !(link && *link == *openedLink_)) {
        // Moved on before its download started: nothing of it is wanted any more. One whose
        // download runs or waits for a slot goes on.
        if (downloads_.DropResolve(*openedLink_)) cancelledResolves_.erase(*openedLink_);
        openedLink_.reset();
    }
    ShowProgressOf(link);
    const bool resolving = link && !link->empty() && downloads_.StateOf(*link) == AtlasState::Resolving;
    if (context_.showBusyIndicator) context_.showBusyIndicator(resolving);
}

OpenOutcome OnlineAtlases::OpenSelected() {
    Platform::CreateFolder(Catalogue::DownloadFolder(context_.runDirectory));
    const std::int32_t index = context_.tree.SelectedIndex();
    const Text* link = LinkOfItem(index);
    ShowProgressOf(link);
    if (!link) {
        if (context_.showBusyIndicator) context_.showBusyIndicator(false);
        return OpenOutcome::NoLink;
    }
    switch (link->empty() ? AtlasState::Idle : downloads_.StateOf(*link)) {
    case AtlasState::Queued:
    case AtlasState::Downloading:
        // It opens when it is whole, if it is still the selected item then.
        if (context_.showBusyIndicator) context_.showBusyIndicator(false);
        return OpenOutcome::Downloading;
    case AtlasState::Resolving:
        if (context_.showBusyIndicator) context_.showBusyIndicator(true);
        return OpenOutcome::Resolving;
    case AtlasState::Idle:
        break;
    }
    // A file on disk needs nothing from the network: it opens also where no service can
    // be reached.
    if (const std::optional<FileOnDisk> file = FindFileOnDisk(index, *link)) {
        if (context_.showBusyIndicator) context_.showBusyIndicator(false);
        context_.tree.SetItemText(index, PresentLabel(context_.tree.ItemText(index)));
        const OpenOutcome outcome = ShowInViewer(index, file->path, file->fileName);
        Conclude(index, outcome);
        return outcome;
    }
    if (link->empty()) {
        // Nothing could be resolved from it; say so now instead of after a wait.
        if (context_.showBusyIndicator) context_.showBusyIndicator(false);
        Platform::ShowMessage(kLinkErrorMessage);
        Conclude(index, OpenOutcome::NotDownloaded);
        return OpenOutcome::NotDownloaded;
    }
    if (context_.showBusyIndicator) context_.showBusyIndicator(true);
    if (downloads_.Resolve(*link)) openedLink_ = *link;
    return OpenOutcome::Resolving;
}

std::optional<OnlineAtlases::FileOnDisk> OnlineAtlases::FindFileOnDisk(std::int32_t index, const Text& link) const {
    // Under the share page's name: the one learned in this run, else the recorded one. The
    // record file lies in the data folder and may have been edited, so its name is checked
    // as a name from the page is.
    std::vector<Text> shareNames;
    if (const auto name = fileNames_.find(link); name != fileNames_.end()) shareNames.push_back(name->second);
    if (const std::optional<AtlasRecord> record = records_.Find(link)) shareNames.push_back(record->shareName);
    for (const Text& name : shareNames) {
        if (!IsSafeAtlasFileName(name)) continue;
        const Text path = AtlasFilePath(context_.runDirectory, name);
        if (IsFile(path)) return FileOnDisk{path, name};
    }
    // Under the catalogue's name, where the item's mark looks.
    const Text name = NameOfLabel(context_.tree.ItemText(index));
    if (!Catalogue::IsSafeItemName(name)) return std::nullopt;
    const Text path = Catalogue::PresencePath(context_.runDirectory, name);
    if (IsFile(path)) return FileOnDisk{path, name + ".pdf"};
    return std::nullopt;
}

void OnlineAtlases::Remember(std::int32_t index, const Text& link, const Text& shareName, bool keepEarlierTime) {
    AtlasRecord record{
        .link = link,
        .shareName = shareName,
        .catalogueName = index >= 0 ? NameOfLabel(context_.tree.ItemText(index)) : Text(),
        .downloadedAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()),
        .cataloguePlace = index >= 0 ? PlaceOf(index) : Text(),
    };
    if (keepEarlierTime) {
        const std::optional<AtlasRecord> earlier = records_.Find(link);
        if (earlier && earlier->shareName == shareName && earlier->downloadedAt)
            record.downloadedAt = earlier->downloadedAt;
    }
    // A record that cannot be stored is only missed offline, where the catalogue's name
    // is still tried; it is logged, not shown.
    records_.Put(std::move(record));
}

void OnlineAtlases::OnResolved(const Text& link, const ResolvedAtlas& resolved) {
    // Resolved: whatever comes of it now was asked for.
    if (openedLink_ == link) openedLink_.reset();
    const bool selected = IsSelected(link);
    const std::int32_t index = ItemOfLink(link);
    if (selected) {
        if (context_.showBusyIndicator) context_.showBusyIndicator(false);
    }
    const bool again = redownloads_.count(link) > 0;
    if (cancelledResolves_.erase(link) > 0) {
        redownloads_.erase(link);
        Conclude(index, OpenOutcome::Cancelled);
        return;
    }
    // The name comes from a remote page and becomes part of a path.
    if (!IsSafeAtlasFileName(resolved.fileName)) {
        redownloads_.erase(link);
        ReportFailure(index, selected);
        Conclude(index, OpenOutcome::UnsafeName);
        return;
    }
    fileNames_[link] = resolved.fileName;
    const Text path = AtlasFilePath(context_.runDirectory, resolved.fileName);
    // Downloaded again, a file of the same name is the old one: it stays until the new one
    // is whole and renamed over it.
    if (!again && Platform::FileExists(path)) {
        Remember(index, link, resolved.fileName, true);
        if (index >= 0) context_.tree.SetItemText(index, PresentLabel(context_.tree.ItemText(index)));
        Conclude(index, selected ? ShowInViewer(index, path, resolved.fileName) : OpenOutcome::Present);
        return;
    }
    if (resolved.directLink.empty()) {
        redownloads_.erase(link);
        ReportFailure(index, selected);
        Conclude(index, OpenOutcome::NotDownloaded);
        return;
    }
    if (!downloads_.Enqueue(link, resolved.directLink, path)) redownloads_.erase(link);
    if (selected) ShowProgressOf(&link);
}

void OnlineAtlases::OnEnded(const Text& link, AtlasDownloadEnd end, const Text& path) {
    const bool selected = IsSelected(link);
    const std::int32_t index = ItemOfLink(link);
    std::optional<AtlasRecord> replaced;
    if (const auto again = redownloads_.find(link); again != redownloads_.end()) {
        replaced = again->second;
        redownloads_.erase(again);
    }
    if (end == AtlasDownloadEnd::Completed && replaced) {
        // The new file is whole in its place: the old one, under another name, goes now.
        const Text oldPath = AtlasFilePath(context_.runDirectory, replaced->shareName);
        // Another link's download under the same name is that atlas's file, not this one's.
        const bool sharedWithAnother =
            std::any_of(records_.All().begin(), records_.All().end(), [&](const AtlasRecord& record) {
                return record.link != replaced->link && record.link != link && record.shareName == replaced->shareName;
            });
        if (oldPath != path && !sharedWithAnother && IsSafeAtlasFileName(replaced->shareName)) {
            RemoveFile(oldPath);
            if (shownPath_ == oldPath && !selected) {
                context_.viewer.OpenDocument(Text());
                shownPath_.clear();
            }
        }
        if (replaced->link != link) records_.Remove(replaced->link);
    }
    switch (end) {
    case AtlasDownloadEnd::Completed: {
        if (index >= 0) context_.tree.SetItemText(index, PresentLabel(context_.tree.ItemText(index)));
        const auto name = fileNames_.find(link);
        if (name != fileNames_.end()) Remember(index, link, name->second, false);
        Conclude(index, selected ? ShowInViewer(index, path, name == fileNames_.end() ? Text() : name->second)
                                 : OpenOutcome::Present);
        return;
    }
    case AtlasDownloadEnd::Failed:
        // Concluded before the message, which waits for the user: whoever is told of the
        // end (a desktop notification for a user away from the window) is told now.
        Conclude(index, OpenOutcome::NotDownloaded);
        ReportFailure(index, selected);
        return;
    case AtlasDownloadEnd::Cancelled:
        if (selected) ShowProgressOf(&link);
        Conclude(index, OpenOutcome::Cancelled);
        return;
    case AtlasDownloadEnd::NotPdf:
        Conclude(index, OpenOutcome::NotDownloaded);
        Platform::ShowMessage(NotPdfMessage(path.substr(path.rfind('/') + 1)));
        return;
    }
}

OpenOutcome OnlineAtlases::ShowInViewer(std::int32_t index, const Text& path, const Text& fileName) {
    context_.viewer.SetWorkFolder(context_.runDirectory);
    shownPath_.clear();
    if (context_.viewer.OpenDocument(path) == -1) {
        if (!Platform::FileExists(path)) {
            // The file went away before the viewer took it: the atlas is not present after all.
            if (index >= 0) {
                context_.tree.SetItemText(index,
                                          Catalogue::kCrossMark + NameOfLabel(context_.tree.ItemText(index)));
            }
            Platform::ShowMessage(kLinkErrorMessage);
            return OpenOutcome::NotDownloaded;
        }
        Platform::ShowMessage(NotOpenedMessage(fileName));
        return OpenOutcome::NotOpened;
    }
    context_.viewer.FinishOpenFirst();
    context_.viewer.FinishOpenSecond();
    shownPath_ = path;
    return OpenOutcome::Opened;
}

bool OnlineAtlases::CancelDownload(std::int32_t index) {
    const Text* link = LinkOfItem(index);
    if (!link || link->empty()) return false;
    if (downloads_.StateOf(*link) == AtlasState::Resolving) {
        cancelledResolves_.insert(*link);
        return true;
    }
    return downloads_.Cancel(*link);
}

std::vector<Text> OnlineAtlases::FilesOfItem(std::int32_t index) const {
    std::vector<Text> files;
    const Text* link = LinkOfItem(index);
    if (!link) return files;
    // Under the share page's name (where it was downloaded to: learned in this run, or
    // recorded), and under the catalogue's name (what the presence mark looks for). Each
    // only when it names a file in the download folder itself.
    const auto add = [&files](const Text& path) {
        if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
    };
    if (const auto name = fileNames_.find(*link); name != fileNames_.end() && IsSafeAtlasFileName(name->second))
        add(AtlasFilePath(context_.runDirectory, name->second));
    if (const std::optional<AtlasRecord> record = records_.Find(*link); record && IsSafeAtlasFileName(record->shareName))
        add(AtlasFilePath(context_.runDirectory, record->shareName));
    const Text catalogueName = NameOfLabel(context_.tree.ItemText(index));
    if (Catalogue::IsSafeItemName(catalogueName)) add(Catalogue::PresencePath(context_.runDirectory, catalogueName));
    return files;
}

void OnlineAtlases::MarkRecordedAtlases() {
    if (records_.All().empty()) return;
    // A handful of records against a catalogue of up to a hundred thousand links: one pass
    // over the links, each looked up among the records.
    std::unordered_map<std::string_view, const AtlasRecord*> byLink;
    for (const AtlasRecord& record : records_.All()) byLink.emplace(record.link, &record);
    std::vector<AtlasRecord> placedNow;
    std::unordered_set<std::string_view> placedLinks;  // a link twice in the catalogue: its first place
    const auto& links = context_.shareLinks;
    for (std::size_t element = 0; element < links.size(); ++element) {
        const auto found = byLink.find(links[element]);
        if (found == byLink.end()) continue;
        const auto index = static_cast<std::int32_t>(element) + kFirstLinkedItem;
        if (index >= context_.tree.ItemCount()) break;
        if (found->second->cataloguePlace.empty() && placedLinks.insert(found->first).second) {
            // A record from before places were kept: its link tells where it stands.
            AtlasRecord placed = *found->second;
            placed.cataloguePlace = PlaceOf(index);
            placedNow.push_back(std::move(placed));
        }
        const Text& shareName = found->second->shareName;
        const Text& text = context_.tree.ItemText(index);
        if (text.rfind(Catalogue::kCheckMark, 0) == 0) continue;
        if (IsSafeAtlasFileName(shareName) && IsFile(AtlasFilePath(context_.runDirectory, shareName)))
            context_.tree.SetItemText(index, PresentLabel(text));
    }
    // After the pass: a Put may move the records the map points into.
    for (AtlasRecord& placed : placedNow) records_.Put(std::move(placed));
}

bool OnlineAtlases::HasDownloadedFile(std::int32_t index) const {
    const AtlasState state = StateOfItem(index);
    if (state == AtlasState::Queued || state == AtlasState::Downloading) return false;
    for (const Text& file : FilesOfItem(index)) {
        if (IsFile(file)) return true;
        if (Platform::FileExists(file + ".part")) return true;
    }
    return false;
}

bool OnlineAtlases::DeleteDownloadedFile(std::int32_t index) {
    if (!HasDownloadedFile(index)) return false;
    bool wasShown = false;
    for (const Text& file : FilesOfItem(index)) {
        wasShown = wasShown || (!shownPath_.empty() && file == shownPath_);
        RemoveFile(file);
        RemoveFile(file + ".part");
        RemoveFile(file + ".part.info");
    }
    records_.Remove(*LinkOfItem(index));
    if (wasShown) {
        // An empty path only empties the viewer: it must not go on showing a file that is gone.
        context_.viewer.OpenDocument(Text());
        shownPath_.clear();
    }
    context_.tree.SetItemText(index, Catalogue::kCrossMark + NameOfLabel(context_.tree.ItemText(index)));
    if (context_.tree.SelectedIndex() == index) ShowProgressOf(nullptr);
    return true;
}

}  // namespace Retrieval
